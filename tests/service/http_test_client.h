#pragma once
// A raw HTTP/1.1 client for the service's tests: it sends exactly the bytes a
// test writes (paths with "..", %2e%2e, odd headers, no headers at all), reads
// with a bound on every wait, and decodes a chunked body. A stream may also be
// left open and read a piece at a time, or not read at all (a stalled client).

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace liverec::test {

struct HttpReply {
  int status = 0;                              // 0: no answer (refused, timed out, malformed)
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;                            // decoded when chunked
  std::string Header(const std::string& name) const;
};

// One request: `method` `target` with a Host header naming `address` (unless
// `headers` has its own), `headers` ("Name: value" each) and `body`, on a fresh
// connection closed after the answer.
HttpReply Fetch(const std::string& address, const std::string& method, const std::string& target,
                const std::vector<std::string>& headers = {}, const std::string& body = "");

// Sends `raw` as it is and reads the whole answer.
HttpReply FetchRaw(const std::string& address, const std::string& raw);

// A connection kept open: Send writes, ReadUntil reads until `text` has arrived
// or `limit` has passed.
class HttpStream {
 public:
  explicit HttpStream(const std::string& address);
  ~HttpStream();
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool Send(const std::string& raw);
  // Everything received so far (head included); true when it holds `text`.
  bool ReadUntil(const std::string& text, std::chrono::milliseconds limit);
  // True when the peer closed the connection within `limit`.
  bool WaitForClose(std::chrono::milliseconds limit);
  const std::string& received() const { return received_; }

 private:
  int fd_ = -1;
  std::string received_;
};

}  // namespace liverec::test
