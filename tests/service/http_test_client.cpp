/*
 * Test-side HTTP client over plain POSIX sockets. Connect turns "host:port" or "[v6]:port" into a
 * connected socket. FetchRaw sends the bytes, reads until the peer closes or ten seconds pass, and
 * hands the result to Parse. Fetch builds a request ending in "Connection: close" so that the
 * server's close ends that read. HttpStream keeps one socket; ReadUntil and WaitForClose both
 * append to its received_ across calls.
 */
#include "tests/service/http_test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace liverec::test {
namespace {

// Bounds the whole read in FetchRaw, not each wait in it.
constexpr std::chrono::seconds kReplyLimit(10);

int Connect(const std::string& address) {
  // The last colon is taken so that a bracketed IPv6 host keeps its colons: "[::1]:8080" gives
  // host "[::1]" and port 8080.
  const std::size_t colon = address.rfind(':');
  std::string host = address.substr(0, colon);
  const int port = std::atoi(address.c_str() + colon + 1);
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (host.starts_with('[')) {
    // Drops the brackets, "[::1]" becoming "::1".
    host = host.substr(1, host.size() - 2);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr);
    length = sizeof *v6;
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &v4->sin_addr);
    length = sizeof *v4;
  }
  // The family set above picks IPv4 or IPv6 for the socket.
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail here instead of raising SIGPIPE, which
    // would end the test process.
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads into `out` until the peer closes, `limit` passes or `stop` says enough.
template <typename Stop>
bool ReadSome(int fd, std::string& out, std::chrono::milliseconds limit, Stop stop) {
  // One deadline for the whole loop, so many small pieces cannot stretch the wait past `limit`.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[16384];
  while (!stop()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // A poll that times out or fails returns false, keeping what was appended so far.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // recv returning 0 (orderly close) or an error both end the read as success.
    if (n <= 0) return true;  // closed (or reset)
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// Each chunk is "hex size\r\ndata\r\n". "5\r\nhello\r\n0\r\n\r\n" appends "hello", moves pos to
// the "0" line, and stops there. Trailers are dropped.
std::string Dechunk(const std::string& body) {
  std::string out;
  std::size_t pos = 0;
  while (pos < body.size()) {
    const std::size_t lineEnd = body.find("\r\n", pos);
    if (lineEnd == std::string::npos) break;
    const std::size_t size = std::strtoul(body.substr(pos, lineEnd - pos).c_str(), nullptr, 16);
    if (size == 0) break;
    out += body.substr(lineEnd + 2, size);
    pos = lineEnd + 2 + size + 2;
  }
  return out;
}

HttpReply Parse(const std::string& raw) {
  HttpReply reply;
  const std::size_t headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos || !raw.starts_with("HTTP/1.")) return reply;
  // Status starts after "HTTP/1.x ", so "HTTP/1.1 404 Not Found" gives 404.
  reply.status = std::atoi(raw.c_str() + 9);
  std::size_t pos = raw.find("\r\n") + 2;
  while (pos < headEnd) {
    const std::size_t end = raw.find("\r\n", pos);
    const std::string line = raw.substr(pos, end - pos);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      // emplace keeps the first value when a header name repeats.
      reply.headers.emplace(name, value);
    }
    pos = end + 2;
  }
  reply.body = raw.substr(headEnd + 4);
  // The value must be exactly "chunked", in that case.
  if (reply.Header("transfer-encoding") == "chunked") reply.body = Dechunk(reply.body);
  return reply;
}

}  // namespace

// Lookup is case-sensitive against the lower-cased names, so callers pass lower case; a missing
// header gives "".
std::string HttpReply::Header(const std::string& name) const {
  const auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

HttpReply FetchRaw(const std::string& address, const std::string& raw) {
  const int fd = Connect(address);
  if (fd < 0) return {};
  std::string received;
  // A stop that never fires reads until close or kReplyLimit; a timeout's partial answer is still
  // parsed.
  if (SendAll(fd, raw)) ReadSome(fd, received, kReplyLimit, [] { return false; });
  ::close(fd);
  return Parse(received);
}

HttpReply Fetch(const std::string& address, const std::string& method, const std::string& target,
                const std::vector<std::string>& headers, const std::string& body) {
  std::string raw = method + " " + target + " HTTP/1.1\r\n";
  bool hasHost = false;
  for (const std::string& header : headers) {
    // Only a header starting exactly "Host:" counts; "host:" would add a second Host.
    hasHost = hasHost || header.starts_with("Host:");
    raw += header + "\r\n";
  }
  if (!hasHost) raw += "Host: " + address + "\r\n";
  // A POST with no body still sends "Content-Length: 0".
  if (!body.empty() || method == "POST") raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  raw += "Connection: close\r\n\r\n" + body;
  return FetchRaw(address, raw);
}

// fd_ stays negative when the connection fails; every method checks it.
HttpStream::HttpStream(const std::string& address) : fd_(Connect(address)) {}

HttpStream::~HttpStream() {
  if (fd_ >= 0) ::close(fd_);
}

bool HttpStream::Send(const std::string& raw) { return fd_ >= 0 && SendAll(fd_, raw); }

bool HttpStream::ReadUntil(const std::string& text, std::chrono::milliseconds limit) {
  if (fd_ < 0) return false;
  // Only what arrived since the last look is searched again, so a long stream
  // read piece by piece costs time in proportion to its length.
  std::size_t from = 0;
  const auto found = [&] {
    if (received_.find(text, from) != std::string::npos) return true;
    // The last text.size() bytes are searched again, so a `text` split across two reads is still
    // found.
    from = received_.size() > text.size() ? received_.size() - text.size() : 0;
    return false;
  };
  ReadSome(fd_, received_, limit, found);
  // ReadSome's result does not say whether `text` arrived, since it also ends on close or timeout,
  // so the buffer is checked once more.
  return found();
}

bool HttpStream::WaitForClose(std::chrono::milliseconds limit) {
  // No connection counts as closed.
  if (fd_ < 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[16384];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
    received_.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace liverec::test
