#include "capture/flv_downloader.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/stat.h>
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

#include "capture/credential_files.h"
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

// Start's wait for the judgement: about 5 s, looking every 10 ms.
constexpr auto kJudgementWait = std::chrono::milliseconds(5000);
constexpr auto kWaitStep = std::chrono::milliseconds(10);

// A URL goes into the request line, so it must not be able to end that line; its
// spaces and bytes above 0x7F are escaped there.
bool UsableInRequestLine(std::string_view url) {
  return !url.empty() && std::none_of(url.begin(), url.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// First IPv4 address of `host` as dotted text; empty when it does not resolve, and
// then `error` says why.
// Opens `path` for writing as an empty file, creating it when missing. A file
// that is already empty (the recorder claims each recording's name by creating
// it) is not truncated: on ext4 a truncation marks the file to be flushed to disk
// when it is closed, which makes the end of a recording wait for the disk. -1 and
// errno on failure.
int OpenEmptied(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && status.st_size == 0) return fd;
  if (::ftruncate(fd, 0) == 0) return fd;
  const int error = errno;
  ::close(fd);
  errno = error;
  return -1;
}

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
  CredentialFiles files = EnsureCredentialFiles();
  connection_->SetCertificateFiles(std::move(files.certificate), std::move(files.key));
}

FlvDownloader::~FlvDownloader() { Close(); }

bool FlvDownloader::CheckTlsFiles() const { return TlsLibrary::Instance().Loaded(); }

std::shared_ptr<SocketClient> FlvDownloader::TakeConnection() const { return connection_; }

CaptureError FlvDownloader::Start(const std::string& url, const std::string& output_path, EndHook on_end,
                                  const StreamOptions& stream_options) {
  const auto not_started = [&url](CaptureError error, const std::string& detail) {
    LogCaptureWarning("stream " + url + " not started: " + std::string(CaptureErrorText(error)) +
               (detail.empty() ? "" : " (" + detail + ")"));
    return error;
  };
  if (!UsableInRequestLine(url)) return not_started(CaptureError::kBadAddress, "");
  const std::string host = UrlHost(url);
  if (host.empty()) return not_started(CaptureError::kBadAddress, "no host");
  const std::string request =
      ReplaceAll(ReplaceAll(kRequestTemplate, "$host$", host), "$url$", EscapeForRequestLine(url));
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
    if (stream_options.split.Active() || stream_options.form == FlvFileForm::kSeekable) {
      splitter_.emplace(stream_options.split, output_path, stream_options.form);
    }
    part_hook_ = stream_options.on_part;
  }

  ConnectOptions options;
  options.verify = AcceptAnyCertificate;
  options.server_name = host;
  options.stall_limit_ms = stream_options.stall_limit_ms;
  options.abandon = stream_options.abandon_start;
  // The connection has logged why it failed.
  CaptureError error = connection_->Connect(address, kStreamPort, OnConnectionEvent, this, options);
  const bool connected = error == CaptureError::kOk;
  std::string detail;

  if (connected) {
    std::lock_guard lock(mutex_);
    // Other programs (the player, the size display) may open the file while it grows.
    output_.reset(OpenEmptied(output_path));
    if (!output_.valid()) {
      error = CaptureError::kFileCreation;
      detail = output_path + ": " + ErrnoText(errno);
    } else if (phase_ == Phase::Ended) {
      error = rejection_;  // a close that came in the meantime ended the response
    }
  }
  if (error == CaptureError::kOk && connection_->Send(request) <= 0) error = CaptureError::kSendFailed;
  if (error == CaptureError::kOk) {
    // However the answer trickles in, the wait ends at its deadline.
    const auto deadline = std::chrono::steady_clock::now() + kJudgementWait;
    const auto abandoned = [&stream_options] {
      return stream_options.abandon_start != nullptr && stream_options.abandon_start->load();
    };
    while (!response_done_ && !abandoned() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kWaitStep);
    }
    if (!response_done_ && abandoned()) error = CaptureError::kStopped;
  }

  EndHook dropped;  // released once unlocked: it belongs to a recording that never began
  {
    std::lock_guard lock(mutex_);
    // Judged under the lock: an acceptance racing the end of the wait either counts
    // or is stopped here. An accepted stream that has ended since still counts.
    if (response_ok_) return CaptureError::kOk;
    phase_ = Phase::Ended;
    dropped = std::exchange(end_hook_, nullptr);
    if (error == CaptureError::kOk) {
      error = rejection_ != CaptureError::kOk ? rejection_ : response_.RejectionWithoutMore(CaptureError::kNoAnswer);
    }
    if (error == CaptureError::kHttpStatus) detail = "status " + std::to_string(response_.status());
    if (output_.valid()) {
      output_.reset();
      DeleteFile(output_path);
    }
  }
  connection_->Close();
  return connected ? not_started(error, detail) : error;
}

void FlvDownloader::ResetResponse() {
  phase_ = Phase::Judging;
  rejection_ = CaptureError::kOk;
  response_ = ResponseClassifier();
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
  StreamOptions::PartHook part_hook;
  {
    std::lock_guard lock(mutex_);
    if (event->kind == EventKind::Closed) {
      end = TakeClose(event->cause);
    } else if (event->kind == EventKind::Data) {
      end = TakeData(SocketClient::GetEventData(event));
      if (end) close_connection_ = true;
    }
    if (end) hook = EndRecording();
    close_connection = std::exchange(close_connection_, false);
    if (splitter_) {
      parts = splitter_->TakeFinishedParts();
      if (!parts.empty()) part_hook = part_hook_;
    }
  }
  // Inside the callback this only marks the connection: it ends once the event returns.
  if (close_connection) connection_->Close();
  if (part_hook) {
    for (const FinishedPart& part : parts) part_hook(part.path, part.next_path);
  }
  if (end && hook) hook(*end);
}

std::optional<RecordingEnd> FlvDownloader::TakeData(Bytes data) {
  if (phase_ == Phase::Ended) return std::nullopt;
  const bool judging = phase_ == Phase::Judging;
  file_bytes_.clear();
  const ResponseClassifier::Verdict verdict = response_.Feed(data, file_bytes_);
  // Bytes decoded before a framing fault go to the file too.
  if (!Append(file_bytes_)) {
    LogCaptureWarning("writing the recording failed: " + ErrnoText(errno));
    if (!judging) return RecordingEnd::kWriteFailed;
    Reject(CaptureError::kWriteFailed);
    return std::nullopt;
  }
  switch (verdict) {
    case ResponseClassifier::Verdict::kUndecided:
      return std::nullopt;
    case ResponseClassifier::Verdict::kRejected:
      Reject(response_.rejection());
      return std::nullopt;
    case ResponseClassifier::Verdict::kStream:
      if (judging) Accept();
      return std::nullopt;
    case ResponseClassifier::Verdict::kStreamEnded:
      // The last chunk of a chunked body ends the stream, whatever the connection does.
      if (judging) Accept();
      return RecordingEnd::kStreamEnded;
    case ResponseClassifier::Verdict::kStreamBroken:
      LogCaptureWarning("the stream's chunked framing broke");
      if (judging) Accept();
      return RecordingEnd::kBadFraming;
  }
  return std::nullopt;
}

std::optional<RecordingEnd> FlvDownloader::TakeClose(CloseCause cause) {
  if (phase_ == Phase::Recording) {
    switch (cause) {
      case CloseCause::kEnded:
        return RecordingEnd::kStreamEnded;
      case CloseCause::kBroken:
        return RecordingEnd::kConnectionFailed;
      case CloseCause::kStalled:
        return RecordingEnd::kStalled;
    }
  }
  if (phase_ == Phase::Judging) {
    // A close ends a wait that has not been judged yet; what came so far says why.
    phase_ = Phase::Ended;
    rejection_ = response_.RejectionWithoutMore(cause == CloseCause::kStalled ? CaptureError::kNoAnswer
                                                                              : CaptureError::kClosedEarly);
    response_ok_ = false;
    response_done_ = true;
  }
  return std::nullopt;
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
