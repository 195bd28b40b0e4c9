#include "capture/flv_downloader.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "capture/client_credentials.h"
#include "capture/failure_detail.h"
#include "capture/tls_library.h"
#include "capture/write_all.h"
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

// First IPv4 address of `host` as dotted text; empty when it does not resolve, and
// then `error` says why.
std::string ResolveHost(const std::string& host, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); status != 0 || found == nullptr) {
    *error = status != 0 ? ::gai_strerror(status) : "no address";
    return "";
  }
  char text[INET_ADDRSTRLEN] = {};
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  const bool ok = ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr;
  ::freeaddrinfo(found);
  return ok ? text : "";
}

// The status code of a response head ("HTTP/1.1 404 Not Found" gives 404); 0 when
// the head does not begin with a status line.
int StatusCode(std::string_view head) {
  if (!head.starts_with("HTTP/")) return 0;
  const std::size_t space = head.find(' ');
  if (space == std::string_view::npos || head.size() < space + 4) return 0;
  int code = 0;
  for (const char digit : head.substr(space + 1, 3)) {
    if (digit < '0' || digit > '9') return 0;
    code = code * 10 + (digit - '0');
  }
  return code;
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

void OnConnectionEvent(const ConnectionEvent* event) {
  if (event != nullptr && event->receiver != nullptr) {
    static_cast<FlvDownloader*>(event->receiver)->HandleEvent(event);
  }
}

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

CaptureError FlvDownloader::Start(const std::string& url, const std::string& output_path, EndHook on_end,
                                  Splitting splitting) {
  const auto not_started = [&url](CaptureError error, const std::string& detail) {
    LogCaptureWarning("stream " + url + " not started: " + std::string(CaptureErrorText(error)) +
               (detail.empty() ? "" : " (" + detail + ")"));
    return error;
  };
  if (!UsableInRequestLine(url)) return not_started(CaptureError::kBadAddress, "");
  const std::string host = UrlHost(url);
  if (host.empty()) return not_started(CaptureError::kBadAddress, "no host");
  const std::string request =
      ReplaceAll(ReplaceAll(kRequestTemplate, "$host$", host), "$url$", url);
  std::string lookup_error;
  const std::string address = ResolveHost(host, &lookup_error);
  if (address.empty()) return not_started(CaptureError::kNameLookup, host + ": " + lookup_error);

  // End the previous recording first, so that none of its events can touch the
  // state set up below.
  Close();
  {
    std::lock_guard lock(mutex_);
    ResetResponse();
    end_hook_ = std::move(on_end);
    splitter_.reset();
    if (splitting.limits.Active()) splitter_.emplace(splitting.limits, output_path);
    part_hook_ = std::move(splitting.on_part);
  }

  ConnectOptions options;
  options.verify = AcceptAnyCertificate;
  options.server_name = host;
  // The connection has logged why it failed.
  CaptureError error = connection_->Connect(address, kStreamPort, OnConnectionEvent, this, options);
  const bool connected = error == CaptureError::kOk;
  std::string detail;

  if (connected) {
    std::lock_guard lock(mutex_);
    // Other programs (the player, the size display) may open the file while it grows.
    output_.reset(::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!output_.valid()) {
      error = CaptureError::kFileCreation;
      detail = output_path + ": " + ErrnoText(errno);
    } else if (phase_ == Phase::Ended) {
      error = rejection_;  // a close that came in the meantime ended the response
    }
  }
  if (error == CaptureError::kOk && connection_->Send(request) <= 0) error = CaptureError::kSendFailed;
  if (error == CaptureError::kOk) {
    for (int look = 0; look < kWaitLooks && !response_done_; ++look) {
      std::this_thread::sleep_for(kWaitStep);
    }
  }

  EndHook dropped;  // released once unlocked: it belongs to a recording that never began
  {
    std::lock_guard lock(mutex_);
    // Judged under the lock: an acceptance racing the end of the wait either counts
    // or is stopped here. An accepted stream that has ended since still counts.
    if (response_ok_) return CaptureError::kOk;
    phase_ = Phase::Ended;
    dropped = std::exchange(end_hook_, nullptr);
    if (error == CaptureError::kOk) error = rejection_ != CaptureError::kOk ? rejection_ : CaptureError::kNoAnswer;
    if (error == CaptureError::kHttpStatus) detail = "status " + std::to_string(status_);
    if (output_.valid()) {
      output_.reset();
      DeleteFile(output_path);
    }
  }
  connection_->Close();
  return connected ? not_started(error, detail) : error;
}

void FlvDownloader::ResetResponse() {
  phase_ = Phase::AwaitingResponse;
  rejection_ = CaptureError::kOk;
  status_ = 0;
  head_.clear();
  body_start_.clear();
  chunked_ = false;
  decoder_ = ChunkedDecoder();
  close_connection_ = false;
  response_ok_ = false;
  response_done_ = false;
}

void FlvDownloader::HandleEvent(const ConnectionEvent* event) {
  if (!connection_->OwnsEvent(event)) return;
  std::optional<RecordingEnd> end;
  EndHook hook;
  bool close_connection = false;
  std::vector<FinishedPart> parts;
  PartHook part_hook;
  {
    std::lock_guard lock(mutex_);
    if (event->kind == EventKind::Closed) {
      if (phase_ == Phase::Recording) {
        end = event->failed ? RecordingEnd::kConnectionFailed : RecordingEnd::kStreamEnded;
      } else if (phase_ != Phase::Ended) {
        // A close ends a wait that has not been judged yet.
        phase_ = Phase::Ended;
        rejection_ = CaptureError::kClosedEarly;
        response_ok_ = false;
        response_done_ = true;
      }
    } else if (event->kind == EventKind::Data) {
      const Bytes data = SocketClient::GetEventData(event);
      switch (phase_) {
        case Phase::Recording:
          if (const CaptureError written = WriteBody(data); written == CaptureError::kBadFraming) {
            end = RecordingEnd::kBadFraming;
          } else if (written != CaptureError::kOk) {
            end = RecordingEnd::kWriteFailed;
          }
          break;
        case Phase::AwaitingResponse:
        case Phase::CollectingHead:
        case Phase::AwaitingBody:
          ClassifyData(data);
          break;
        case Phase::Ended:
          break;
      }
      // The last chunk of a chunked body ends the stream, whatever the connection does.
      if (!end && phase_ == Phase::Recording && chunked_ && decoder_.Finished()) end = RecordingEnd::kStreamEnded;
      if (end) close_connection_ = true;
    }
    if (end) hook = EndRecording();
    close_connection = std::exchange(close_connection_, false);
    if (splitter_) {
      parts = splitter_->TakeFinishedParts();
      if (!parts.empty()) part_hook = part_hook_;
    }
  }
  // From the receive thread this stops the thread after this event, without joining.
  if (close_connection) connection_->Close();
  if (part_hook) {
    for (const FinishedPart& part : parts) part_hook(part.path, part.next_path);
  }
  if (end && hook) hook(*end);
}

FlvDownloader::EndHook FlvDownloader::EndRecording() {
  // The start of a tag head that never completed still belongs to the file.
  if (splitter_ && output_.valid() && splitter_->Finish(output_) != CaptureError::kOk) {
    LogCaptureWarning("writing the recording failed: " + ErrnoText(errno));
  }
  phase_ = Phase::Ended;
  output_.reset();
  return std::exchange(end_hook_, nullptr);
}

void FlvDownloader::ClassifyData(Bytes data) {
  if (phase_ == Phase::AwaitingBody) {
    JudgeBody(data);
    return;
  }
  if (phase_ == Phase::CollectingHead) {
    // The head end may straddle two pieces: search from just before the new bytes.
    const std::size_t from = head_.size() >= 3 ? head_.size() - 3 : 0;
    head_.append(AsText(data));
    const std::size_t end = head_.find(kHeadEnd, from);
    if (end == std::string::npos) {
      if (head_.size() > kMaxHeadBytes) Reject(CaptureError::kNotFlv);
      return;
    }
    const std::string head = head_.substr(0, end + kHeadEnd.size());
    const std::string rest = head_.substr(head.size());
    head_.clear();
    HeadComplete(head, AsBytes(rest));
    return;
  }
  const std::string_view text = AsText(data);
  const std::size_t end = text.find(kHeadEnd);
  if (end != std::string_view::npos) {
    HeadComplete(text.substr(0, end + kHeadEnd.size()), data.subspan(end + kHeadEnd.size()));
  } else if (text.starts_with("HTTP")) {
    head_.assign(text);
    phase_ = Phase::CollectingHead;
  } else if (const CaptureError written = WriteBody(data); written != CaptureError::kOk) {
    Reject(written);
  } else if (text.starts_with(kFlvSignature)) {
    // Data without a head goes to the file as it is; it counts as the stream when it
    // begins with the signature.
    Accept();
  }
}

void FlvDownloader::HeadComplete(std::string_view head, Bytes rest) {
  status_ = StatusCode(head);
  chunked_ = HeadSaysChunked(head);
  phase_ = Phase::AwaitingBody;
  if (!rest.empty()) JudgeBody(rest);
}

void FlvDownloader::JudgeBody(Bytes raw) {
  if (chunked_) {
    std::vector<Bytes> pieces;
    const bool valid = decoder_.Decode(raw, pieces);
    for (const Bytes& piece : pieces) body_start_.append(AsText(piece));
    if (!valid) {
      Reject(CaptureError::kBadFraming);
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
  if (!body.starts_with(kFlvSignature)) {
    // An error page: its status says more than its missing signature.
    const bool error_status = status_ != 0 && (status_ < 200 || status_ > 299);
    Reject(error_status ? CaptureError::kHttpStatus : CaptureError::kNotFlv);
  } else if (!Append({&bytes, 1})) {
    LogCaptureWarning("writing the recording failed: " + ErrnoText(errno));
    Reject(CaptureError::kWriteFailed);
  } else {
    Accept();
  }
  body_start_.clear();
}

void FlvDownloader::Accept() {
  phase_ = Phase::Recording;
  response_ok_ = true;
  response_done_ = true;
}

void FlvDownloader::Reject(CaptureError reason) {
  phase_ = Phase::Ended;
  rejection_ = reason;
  response_ok_ = false;
  response_done_ = true;
  close_connection_ = true;
}

CaptureError FlvDownloader::WriteBody(Bytes raw) {
  bool valid = true;
  bool written = false;
  if (chunked_) {
    std::vector<Bytes> pieces;
    valid = decoder_.Decode(raw, pieces);
    written = Append(pieces);
  } else {
    written = Append({&raw, 1});
  }
  // Bytes decoded before a framing fault are in the file already.
  if (!written) {
    LogCaptureWarning("writing the recording failed: " + ErrnoText(errno));
    return CaptureError::kWriteFailed;
  }
  if (!valid) {
    LogCaptureWarning("the stream's chunked framing broke");
    return CaptureError::kBadFraming;
  }
  return CaptureError::kOk;
}

bool FlvDownloader::Append(std::span<const Bytes> pieces) {
  if (splitter_) return splitter_->Write(pieces, output_) == CaptureError::kOk;
  return WriteAll(output_.get(), pieces);
}

void FlvDownloader::Close() {
  connection_->Close();
  EndHook hook;
  bool was_recording = false;
  {
    std::lock_guard lock(mutex_);
    was_recording = phase_ == Phase::Recording;
    hook = EndRecording();
  }
  if (was_recording && hook) hook(RecordingEnd::kStopped);
}

}  // namespace liverec
