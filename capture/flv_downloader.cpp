#include "capture/flv_downloader.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <span>
#include <thread>
#include <vector>

#include "capture/client_credentials.h"
#include "capture/tls_library.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/text_routines.h"

namespace liverec {
namespace {

constexpr std::string_view kRequestTemplate =
    "GET $url$ HTTP/1.1\r\n"
    "Host: $host$\r\n"
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; WOW64; rv:43.0) Gecko/20100101 Firefox/43.0\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
    "Accept-Language: zh-CN,zh;q=0.8,en-US;q=0.5,en;q=0.3\r\n"
    "\r\n";

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kFlvSignature = "FLV";
// A head that has not ended after this many bytes is not an HTTP response head.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;

// Start's wait for the judgement: up to 500 looks, 10 ms apart.
constexpr int kWaitLooks = 500;
constexpr auto kWaitStep = std::chrono::milliseconds(10);

std::string_view AsText(ChunkedDecoder::Bytes bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

ChunkedDecoder::Bytes AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A URL goes into the request line as it is, so it must not be able to end that
// line or split it.
bool UsableInRequestLine(std::string_view url) {
  return !url.empty() && std::none_of(url.begin(), url.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
  });
}

// First IPv4 address of `host` as dotted text; empty when it does not resolve.
std::string ResolveHost(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return "";
  char text[INET_ADDRSTRLEN] = {};
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  const bool ok = ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr;
  ::freeaddrinfo(found);
  return ok ? text : "";
}

// True when the head's Transfer-Encoding header names chunked.
bool HeadSaysChunked(std::string_view head) {
  for (const std::string& line : SplitText(head, "\r\n")) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (!EqualsIgnoreAsciiCase(TrimSpaces(line.substr(0, colon)), "transfer-encoding")) continue;
    if (FindText(line.substr(colon + 1), "chunked", 1, CaseMode::IgnoreAscii) > 0) return true;
  }
  return false;
}

// Writes every byte of `pieces`, in order, with as few system calls as the pieces
// allow (one for a piece that the file takes whole), looping over partial writes.
bool WriteAll(int fd, std::span<const ChunkedDecoder::Bytes> pieces) {
  constexpr int kBatch = 64;
  std::size_t index = 0;   // first piece not fully written
  std::size_t offset = 0;  // bytes of it already written
  while (index < pieces.size()) {
    iovec batch[kBatch];
    int count = 0;
    for (std::size_t i = index, skip = offset; i < pieces.size() && count < kBatch; ++i, skip = 0) {
      if (pieces[i].size() > skip) {
        batch[count++] = {const_cast<std::uint8_t*>(pieces[i].data()) + skip, pieces[i].size() - skip};
      }
    }
    if (count == 0) return true;
    const ssize_t written = ::writev(fd, batch, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto left = static_cast<std::size_t>(written);
    while (index < pieces.size()) {
      const std::size_t available = pieces[index].size() - offset;
      if (left < available) {
        offset += left;
        break;
      }
      left -= available;
      ++index;
      offset = 0;
    }
  }
  return true;
}

// Replaces `path` as a whole: readers see the old file or the new one, never a
// part, even when several downloaders (or programs) write it at once.
void ReplaceFile(const std::string& path, std::string_view content, unsigned mode) {
  static std::atomic<unsigned> counter{0};
  const std::string temporary =
      path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  if (WriteWholeFile(temporary, content.data(), content.size(), mode) &&
      std::rename(temporary.c_str(), path.c_str()) == 0) {
    return;
  }
  DeleteFile(temporary);
}

}  // namespace

std::string UrlHost(std::string_view url) {
  std::string text = AsciiLower(url);
  if (text.empty() || text.back() != '/') text += '/';
  std::string prefix = "https://";
  if (text.compare(0, prefix.size(), prefix) != 0) {
    prefix = "http://";
    if (FindText(text, prefix) < 0) text.insert(0, prefix);
  }
  std::string host = TextBetween(text, prefix, "/");
  const std::size_t colon = host.find(':');
  if (colon != std::string::npos) host.resize(colon);
  return host;
}

int AcceptAnyCertificate(int /*preverify_ok*/, X509_STORE_CTX* /*context*/) { return 1; }

FlvDownloader::FlvDownloader() : connection_(std::make_shared<SocketClient>()) {
  const std::string folder = AppDataDirectory() + "/rtmp";
  if (!DirectoryExists(folder)) CreateDirectories(folder);
  const std::string certificate = folder + "/client-cert.pem";
  const std::string key = folder + "/client-key.pem";
  ReplaceFile(certificate, kClientCertificatePem, 0644);
  ReplaceFile(key, kClientKeyPem, 0600);
  connection_->SetCertificateFiles(certificate, key);
}

FlvDownloader::~FlvDownloader() { Close(); }

bool FlvDownloader::CheckTlsFiles() const { return TlsLibrary::Instance().Loaded(); }

std::shared_ptr<SocketClient> FlvDownloader::TakeConnection() const { return connection_; }

bool FlvDownloader::Start(const std::string& url, const std::string& output_path,
                          DataCallback callback) {
  if (!UsableInRequestLine(url)) return false;
  const std::string host = UrlHost(url);
  if (host.empty()) return false;
  const std::string request =
      ReplaceAll(ReplaceAll(kRequestTemplate, "$host$", host), "$url$", url);
  const std::string address = ResolveHost(host);
  if (address.empty()) return false;

  // End the previous download first, so that none of its events can touch the
  // state set up below.
  connection_->Close();
  {
    std::lock_guard lock(mutex_);
    output_.reset();
    ResetResponse();
  }

  ConnectOptions options;
  options.verify = AcceptAnyCertificate;
  options.server_name = host;
  if (!connection_->Connect(address, kStreamPort, std::move(callback), options)) return false;

  bool opened = false;
  {
    std::lock_guard lock(mutex_);
    // Other programs (the player, the size display) may open the file while it grows.
    output_.reset(::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    // A close that came in the meantime has ended the response already.
    opened = output_.valid() && phase_ != Phase::Ended;
  }
  if (!opened || connection_->Send(request) <= 0) {
    connection_->Close();
  } else {
    for (int look = 0; look < kWaitLooks && !response_done_; ++look) {
      std::this_thread::sleep_for(kWaitStep);
    }
  }

  std::lock_guard lock(mutex_);
  // Judged under the lock: an acceptance racing the end of the wait either counts
  // or is stopped here.
  const bool ok = response_ok_ && phase_ == Phase::Recording;
  if (!ok) {
    phase_ = Phase::Ended;
    if (output_.valid()) {
      output_.reset();
      DeleteFile(output_path);
    }
  }
  return ok;
}

void FlvDownloader::ResetResponse() {
  phase_ = Phase::AwaitingResponse;
  head_.clear();
  body_start_.clear();
  chunked_ = false;
  decoder_ = ChunkedDecoder();
  response_ok_ = false;
  response_done_ = false;
}

void FlvDownloader::HandleEvent(SocketClient* connection, const ConnectionEvent* event) {
  if (!connection_->OwnsEvent(event)) return;
  const int kind = connection_->GetEventKind(event);
  std::lock_guard lock(mutex_);
  if (kind == static_cast<int>(EventKind::Closed)) {
    // A close ends a wait that has not been judged yet; an accepted recording keeps
    // its judgement and its file.
    if (phase_ != Phase::Recording && phase_ != Phase::Ended) {
      phase_ = Phase::Ended;
      response_ok_ = false;
      response_done_ = true;
    }
    return;
  }
  if (kind != static_cast<int>(EventKind::Data)) return;
  const Bytes data = connection_->GetEventData(event);
  switch (phase_) {
    case Phase::Recording:
      if (!WriteBody(data)) {
        phase_ = Phase::Ended;
        if (connection != nullptr) connection->Close();
      }
      break;
    case Phase::AwaitingResponse:
    case Phase::CollectingHead:
    case Phase::AwaitingBody:
      ClassifyData(connection, data);
      break;
    case Phase::Ended:
      break;
  }
}

void FlvDownloader::ClassifyData(SocketClient* connection, Bytes data) {
  if (phase_ == Phase::AwaitingBody) {
    JudgeBody(connection, data);
    return;
  }
  if (phase_ == Phase::CollectingHead) {
    // The head end may straddle two pieces: search from just before the new bytes.
    const std::size_t from = head_.size() >= 3 ? head_.size() - 3 : 0;
    head_.append(AsText(data));
    const std::size_t end = head_.find(kHeadEnd, from);
    if (end == std::string::npos) {
      if (head_.size() > kMaxHeadBytes) Reject(connection);
      return;
    }
    const std::string head = head_.substr(0, end + kHeadEnd.size());
    const std::string rest = head_.substr(head.size());
    head_.clear();
    HeadComplete(connection, head, AsBytes(rest));
    return;
  }
  const std::string_view text = AsText(data);
  const std::size_t end = text.find(kHeadEnd);
  if (end != std::string_view::npos) {
    HeadComplete(connection, text.substr(0, end + kHeadEnd.size()),
                 data.subspan(end + kHeadEnd.size()));
  } else if (text.starts_with("HTTP")) {
    head_.assign(text);
    phase_ = Phase::CollectingHead;
  } else {
    // Data without a head goes to the file as it is; it counts as the stream when it
    // begins with the signature.
    if (!WriteBody(data)) {
      Reject(connection);
    } else if (text.starts_with(kFlvSignature)) {
      Accept();
    }
  }
}

void FlvDownloader::HeadComplete(SocketClient* connection, std::string_view head, Bytes rest) {
  chunked_ = HeadSaysChunked(head);
  phase_ = Phase::AwaitingBody;
  if (!rest.empty()) JudgeBody(connection, rest);
}

void FlvDownloader::JudgeBody(SocketClient* connection, Bytes raw) {
  if (chunked_) {
    std::vector<Bytes> pieces;
    const bool valid = decoder_.Decode(raw, pieces);
    for (const Bytes& piece : pieces) body_start_.append(AsText(piece));
    if (!valid) {
      Reject(connection);
      return;
    }
  } else {
    body_start_.append(AsText(raw));
  }
  // The signature may still be on its way.
  if (body_start_.size() < kFlvSignature.size()) return;

  std::string_view body = body_start_;
  const std::size_t signature = body.find(kFlvSignature);
  if (signature != std::string_view::npos) body.remove_prefix(signature);
  const Bytes bytes = AsBytes(body);
  if (WriteAll(output_.get(), {&bytes, 1}) && body.starts_with(kFlvSignature)) {
    Accept();
  } else {
    Reject(connection);
  }
  body_start_.clear();
}

void FlvDownloader::Accept() {
  phase_ = Phase::Recording;
  response_ok_ = true;
  response_done_ = true;
}

void FlvDownloader::Reject(SocketClient* connection) {
  phase_ = Phase::Ended;
  response_ok_ = false;
  response_done_ = true;
  if (connection != nullptr) connection->Close();
}

bool FlvDownloader::WriteBody(Bytes raw) {
  if (!chunked_) return WriteAll(output_.get(), {&raw, 1});
  std::vector<Bytes> pieces;
  const bool valid = decoder_.Decode(raw, pieces);
  return WriteAll(output_.get(), pieces) && valid;
}

void FlvDownloader::Close() {
  connection_->Close();
  std::lock_guard lock(mutex_);
  output_.reset();
  phase_ = Phase::Ended;
}

}  // namespace liverec
