#pragma once
// Records one live HTTP-FLV stream into a file.
//
// A downloader owns one SocketClient. Start connects over TLS to port 443 of the
// stream's host, sends one GET request and waits up to about 5 s until the answer
// has been judged. Judging looks at the response head (which may arrive in pieces)
// and the start of its body: bytes before the first "FLV" of the body are dropped,
// and a body without "FLV" (an error page) is rejected. A body sent with
// "Transfer-Encoding: chunked" is decoded, so that the file holds exactly the FLV
// bytes. Once accepted, every later data event goes to the file whole (decoded when
// chunked) and nothing is classified any more.
//
// Threads: Start and Close run on the owner's thread (a recording task).
// HandleEvent runs on receive threads; it acts only on events of this
// downloader's own connection, which all come from that connection's one receive
// thread, so the file is written from one thread in order. mutex_ guards the file
// and the response state between the two sides; the two response flags that Start
// polls are atomics.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "capture/chunked_decoder.h"
#include "capture/socket_client.h"
#include "capture/unique_fd.h"

namespace liverec {

// The host of a URL: lower-cased, after "https://" or "http://" ("http://" is
// assumed when the URL has no scheme), up to the next "/", without a ":port".
std::string UrlHost(std::string_view url);

// TLS verify callback that accepts every server certificate.
int AcceptAnyCertificate(int preverify_ok, X509_STORE_CTX* context);

class FlvDownloader {
 public:
  // Port of every stream connection, whatever the URL says.
  static constexpr std::uint16_t kStreamPort = 443;

  // Writes the client certificate and its key (mode 0600) to "rtmp/client-cert.pem"
  // and "rtmp/client-key.pem" below the application-data folder, replacing each file
  // as a whole, and gives their paths to the connection.
  FlvDownloader();
  // Runs Close.
  ~FlvDownloader();
  FlvDownloader(const FlvDownloader&) = delete;
  FlvDownloader& operator=(const FlvDownloader&) = delete;

  // True when the TLS libraries can be loaded (program directory first, then the
  // system's search path).
  bool CheckTlsFiles() const;

  // This downloader's own connection object, shared with whoever keeps a
  // reference to it (the recording pools).
  std::shared_ptr<SocketClient> TakeConnection() const;

  // Starts recording `url` into `output_path`; `callback` becomes the connection's
  // data callback and must pass this downloader's events on to HandleEvent. True
  // once the stream has been recognised as FLV; false when the URL is unusable,
  // the host does not resolve, the connection or handshake fails, the file cannot
  // be created, or no FLV has been recognised within about 5 s (the file is then
  // closed and deleted). A previous download of this object is ended first.
  bool Start(const std::string& url, const std::string& output_path, DataCallback callback);

  // Offers an event to this downloader; events of other connections are ignored.
  // `connection` is the reference the pools keep to this downloader's connection: it
  // is closed when the response is rejected or the file cannot be written. Must not
  // be called by Start's or Close's thread while they run.
  void HandleEvent(SocketClient* connection, const ConnectionEvent* event);

  // Ends the connection (after which no event reaches HandleEvent) and closes the
  // output file, which keeps every byte written. Not to be called from HandleEvent.
  void Close();

 private:
  enum class Phase {
    AwaitingResponse,  // nothing judged yet, no head seen
    CollectingHead,    // a head that began with "HTTP" has not ended yet
    AwaitingBody,      // the head has ended; the body's first bytes decide
    Recording,         // accepted: everything goes to the file
    Ended,             // rejected, failed, closed or abandoned: nothing more is written
  };
  using Bytes = ChunkedDecoder::Bytes;

  void ResetResponse();
  void ClassifyData(SocketClient* connection, Bytes data);
  void HeadComplete(SocketClient* connection, std::string_view head, Bytes rest);
  void JudgeBody(SocketClient* connection, Bytes raw);
  void Accept();
  void Reject(SocketClient* connection);
  bool WriteBody(Bytes raw);

  const std::shared_ptr<SocketClient> connection_;

  // Written by the receive thread, polled by Start.
  std::atomic<bool> response_done_{false};
  std::atomic<bool> response_ok_{false};

  // Guarded by mutex_.
  std::mutex mutex_;
  UniqueFd output_;
  Phase phase_ = Phase::Ended;
  std::string head_;          // the response head while it is collected
  std::string body_start_;    // decoded body bytes before judgement (fewer than 3)
  bool chunked_ = false;
  ChunkedDecoder decoder_;
};

}  // namespace liverec
