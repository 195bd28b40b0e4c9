#include "capture/socket_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <mutex>
#include <optional>

#include "capture/failure_detail.h"
#include "capture/receive_loop.h"
#include "capture/tls_library.h"
#include "capture/tls_session.h"
#include "capture/unique_fd.h"
#include "platform/log.h"

namespace liverec {
namespace {

using Clock = std::chrono::steady_clock;
// No value: wait without limit.
using Deadline = std::optional<Clock::time_point>;

Deadline MakeDeadline(int time_limit_ms) {
  if (time_limit_ms < 0) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(time_limit_ms);
}

// How often a wait that may be abandoned looks at its flag.
constexpr int kAbandonCheckMs = 50;

// Waits until `fd` is ready for `events` (or has an error to report): 0, or
// ETIMEDOUT when the deadline passes first, ECANCELED once `abandon` (may be null)
// holds true, or the errno of a failed poll.
int WaitForSocket(int fd, short events, const Deadline& deadline, const std::atomic<bool>* abandon) {
  for (;;) {
    if (abandon != nullptr && abandon->load()) return ECANCELED;
    int timeout_ms = -1;
    if (deadline) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    }
    const bool sliced = abandon != nullptr && (timeout_ms < 0 || timeout_ms > kAbandonCheckMs);
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, sliced ? kAbandonCheckMs : timeout_ms);
    if (ready > 0) return 0;
    if (ready == 0 && !sliced) return ETIMEDOUT;
    if (ready < 0 && errno != EINTR) return errno;
  }
}

// Logs why connecting to `where` failed and gives back `error`.
CaptureError ConnectFailed(CaptureError error, const std::string& where, const std::string& detail) {
  LogCaptureWarning("connecting to " + where + " failed: " + std::string(CaptureErrorText(error)) +
             (detail.empty() ? "" : " (" + detail + ")"));
  return error;
}

// A connect or handshake given up because its owner stopped it: no failure.
CaptureError Abandoned(const std::string& where) {
  Log(LogLevel::kInfo, "capture", "connecting to " + where + " stopped");
  return CaptureError::kStopped;
}

// A dotted IPv4 address as it is, or the first IPv4 address of a host name.
bool ResolveIpv4(const std::string& host, in_addr* address) {
  if (::inet_pton(AF_INET, host.c_str(), address) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return true;
}

bool IsNumericAddress(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// Non-blocking connect on a non-blocking socket, finished within the deadline: 0, or
// the errno that ended it (ETIMEDOUT when the deadline passed first). A refused
// connection is reported by the socket error at once.
int ConnectWithin(int fd, const sockaddr_in& address, const Deadline& deadline, const std::atomic<bool>* abandon) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  if (const int waited = WaitForSocket(fd, POLLOUT, deadline, abandon); waited != 0) return waited;
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

CaptureError ConnectErrorFor(int error_number) {
  switch (error_number) {
    case ECONNREFUSED:
      return CaptureError::kRefused;
    case ETIMEDOUT:
      return CaptureError::kTimeOut;
    case ECANCELED:
      return CaptureError::kStopped;
    default:
      return CaptureError::kConnectFailed;
  }
}

bool SetBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

struct SslDeleter {
  void operator()(SSL* ssl) const { TlsLibrary::Instance().SSL_free(ssl); }
};

// Writes all of `bytes` over the session's TLS connection, waiting for the socket
// where the TLS layer asks to, within a time limit.
int WriteTls(TlsSession& session, std::string_view bytes) {
  constexpr int kWriteTimeLimitMs = 3000;
  const Deadline deadline = MakeDeadline(kWriteTimeLimitMs);
  const int length = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
  const TlsLibrary& tls = session.tls;
  std::unique_lock lock(session.mutex);
  for (;;) {
    if (session.ssl == nullptr) return -1;
    tls.ERR_clear_error();
    const int written = tls.SSL_write(session.ssl, bytes.data(), length);
    if (written > 0) return written;
    short wanted = 0;
    switch (tls.SSL_get_error(session.ssl, written)) {
      case SSL_ERROR_WANT_READ:
        wanted = POLLIN;
        break;
      case SSL_ERROR_WANT_WRITE:
        wanted = POLLOUT;
        break;
      default:
        session.failed = true;
        return written;
    }
    lock.unlock();
    const int waited = WaitForSocket(session.fd_number, wanted, deadline, nullptr);
    lock.lock();
    if (waited != 0) return 0;
  }
}

}  // namespace

void SocketClient::SslContextDeleter::operator()(SSL_CTX* context) const {
  TlsLibrary::Instance().SSL_CTX_free(context);
}

SocketClient::SocketClient() {
  static std::once_flag sigpipe_once;
  std::call_once(sigpipe_once, [] { std::signal(SIGPIPE, SIG_IGN); });
  // The TLS library is opened at the first connection, not here: the pools of
  // connections are made when the window starts, which should not wait for it.
  address_.sin_family = AF_INET;
}

SocketClient::~SocketClient() { Close(); }

void SocketClient::SetCertificateFiles(std::string certificate_path, std::string key_path) {
  certificate_file_ = std::move(certificate_path);
  key_file_ = std::move(key_path);
}

SocketClient::SslContext SocketClient::LoadCredentials() const {
  const TlsLibrary& tls = TlsLibrary::Instance();
  tls.ERR_clear_error();
  SslContext context(tls.SSL_CTX_new(tls.TLS_client_method()));
  if (!context) return {};
  if (!certificate_file_.empty() &&
      tls.SSL_CTX_use_certificate_file(context.get(), certificate_file_.c_str(), SSL_FILETYPE_PEM) <= 0) {
    return {};
  }
  if (!key_file_.empty() &&
      tls.SSL_CTX_use_PrivateKey_file(context.get(), key_file_.c_str(), SSL_FILETYPE_PEM) <= 0) {
    return {};
  }
  if (tls.SSL_CTX_check_private_key(context.get()) == 0) return {};
  return context;
}

CaptureError SocketClient::Connect(const std::string& host, std::uint16_t port, DataCallback callback,
                                   void* receiver, const ConnectOptions& options) {
  const std::string where = host + ":" + std::to_string(port);
  if (host.empty() || port == 0) return ConnectFailed(CaptureError::kBadAddress, where, "");
  const TlsLibrary& tls = TlsLibrary::Instance();
  if (!tls.Loaded()) return ConnectFailed(CaptureError::kTlsLibraryMissing, where, "");
  Close();

  SslContext context = LoadCredentials();
  if (!context) {
    return ConnectFailed(CaptureError::kTlsCredentials, where,
                         certificate_file_ + ", " + key_file_ + ": " + TakeTlsErrors());
  }
  tls.SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, options.verify);
  // A server that ends the connection without the closing alert has ended it: that
  // is how stream servers end a stream.
  tls.SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // A name that does not resolve fails here: connecting to address 0 would reach
  // this machine.
  if (!ResolveIpv4(host, &address.sin_addr)) return ConnectFailed(CaptureError::kNameLookup, where, "");

  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!fd.valid()) return ConnectFailed(CaptureError::kSystemResources, where, "socket: " + ErrnoText(errno));
  if (const int error = ConnectWithin(fd.get(), address, MakeDeadline(options.time_limit_ms), options.abandon);
      error != 0) {
    if (error == ECANCELED) return Abandoned(where);
    return ConnectFailed(ConnectErrorFor(error), where,
                         ErrnoText(error) + ", limit " + std::to_string(options.time_limit_ms) + " ms");
  }
  SSL* ssl = nullptr;
  ReceiveLoop* loop = nullptr;  // serves a TLS connection's receiving
  if (options.use_tls) {
    const std::string& name = options.server_name.empty() ? host : options.server_name;
    const CaptureError error = StartTls(fd.get(), context.get(), name, where, options, &ssl);
    if (error != CaptureError::kOk) return error;
    loop = ReceiveLoop::Least();
    if (loop == nullptr) {
      tls.SSL_free(ssl);
      return ConnectFailed(CaptureError::kSystemResources, where, "no receive loop");
    }
  } else if (!SetBlocking(fd.get())) {
    return ConnectFailed(CaptureError::kSystemResources, where, "fcntl: " + ErrnoText(errno));
  }

  auto session =
      std::make_shared<TlsSession>(std::move(fd), ssl, callback, receiver, this, loop, where, options.stall_limit_ms);
  {
    std::lock_guard lock(mutex_);
    address_ = address;
    context_ = std::move(context);
    session_ = session;
    socket_ = session->fd_number;
    connection_ = session->id;
  }
  if (loop != nullptr) loop->Attach(std::move(session));
  return CaptureError::kOk;
}

CaptureError SocketClient::StartTls(int fd, SSL_CTX* context, const std::string& server_name,
                                    const std::string& where, const ConnectOptions& options, SSL** result) {
  const int time_limit_ms = options.time_limit_ms;
  const TlsLibrary& tls = TlsLibrary::Instance();
  std::unique_ptr<SSL, SslDeleter> ssl(tls.SSL_new(context));
  if (!ssl || tls.SSL_set_fd(ssl.get(), fd) != 1) {
    return ConnectFailed(CaptureError::kSystemResources, where, TakeTlsErrors());
  }
  // Read-ahead: one read of the socket fetches as many TLS records as have arrived
  // (up to kTlsReadAheadBytes) instead of a record header and then its body.
  tls.SSL_ctrl(ssl.get(), SSL_CTRL_SET_READ_AHEAD, 1, nullptr);
  tls.SSL_set_default_read_buffer_len(ssl.get(), kTlsReadAheadBytes);
  if (!server_name.empty() && !IsNumericAddress(server_name)) {
    tls.SSL_ctrl(ssl.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(server_name.c_str()));
  }

  // The handshake runs on the non-blocking socket, so that a server that never
  // answers cannot hold the caller beyond the time limit.
  const Deadline deadline = MakeDeadline(time_limit_ms);
  for (;;) {
    tls.ERR_clear_error();
    const int status = tls.SSL_connect(ssl.get());
    if (status == 1) break;
    const int error_number = errno;
    const int error = tls.SSL_get_error(ssl.get(), status);
    short wanted = 0;
    if (error == SSL_ERROR_WANT_READ) {
      wanted = POLLIN;
    } else if (error == SSL_ERROR_WANT_WRITE) {
      wanted = POLLOUT;
    } else {
      // 0 is a handshake the peer shut down: a failure as much as -1.
      std::string detail;
      if (error == SSL_ERROR_SYSCALL && error_number != 0) {
        detail = ErrnoText(error_number);
      } else if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN) {
        detail = "closed by the server";
      } else {
        detail = TakeTlsErrors();
      }
      return ConnectFailed(CaptureError::kTlsHandshake, where, detail);
    }
    if (const int waited = WaitForSocket(fd, wanted, deadline, options.abandon); waited != 0) {
      if (waited == ECANCELED) return Abandoned(where);
      return ConnectFailed(waited == ETIMEDOUT ? CaptureError::kTimeOut : CaptureError::kTlsHandshake, where,
                           "TLS handshake: " + ErrnoText(waited) + ", limit " + std::to_string(time_limit_ms) +
                               " ms");
    }
  }

  const char* cipher = tls.SSL_CIPHER_get_name(tls.SSL_get_current_cipher(ssl.get()));
  cipher_name_ = cipher != nullptr ? cipher : "";
  peer_subject_.clear();
  X509* certificate = tls.SSL_get1_peer_certificate(ssl.get());
  peer_certificate_ = certificate != nullptr;
  if (certificate != nullptr) {
    if (char* line = tls.X509_NAME_oneline(tls.X509_get_subject_name(certificate), nullptr, 0)) {
      peer_subject_ = line;
      tls.CRYPTO_free(line, __FILE__, __LINE__);
    }
    tls.X509_free(certificate);
  }
  *result = ssl.release();
  return CaptureError::kOk;
}

int SocketClient::GetSocket() const { return socket_; }

void SocketClient::Close() {
  if (TlsSession::InCallbackOf(this)) {
    // Inside a callback of this connection, on the thread that serves it and holds
    // its serving lock: that thread ends the connection once the callback returns.
    const std::shared_ptr<TlsSession> session = CurrentSession();
    if (session) session->closed_in_callback = true;
    Forget(session);
    return;
  }
  // Never taken inside a callback of this connection, which a Close holding it may
  // be waiting for.
  std::lock_guard close_lock(close_mutex_);
  const std::shared_ptr<TlsSession> session = CurrentSession();
  // The connection stays this object's current one until its last event has been
  // handed on, so that the bytes handed on at the stop count as this connection's
  // (OwnsEvent).
  if (session && session->loop != nullptr) {
    ReceiveLoop::Stop(session);
  } else if (session) {
    session->Release();
  }
  Forget(session);
}

std::shared_ptr<TlsSession> SocketClient::CurrentSession() const {
  std::lock_guard lock(mutex_);
  return session_;
}

void SocketClient::Forget(const std::shared_ptr<TlsSession>& session) {
  SslContext context;  // freed once unlocked
  std::lock_guard lock(mutex_);
  // A Close from the callback during the last hand-over has cleared it already.
  if (!session || session_ != session) return;
  session_.reset();
  context = std::move(context_);
  address_.sin_port = 0;
  address_.sin_addr.s_addr = 0;
  socket_ = -1;
  connection_ = 0;
}

std::string SocketClient::GetPeerAddress() const {
  in_addr address{};
  {
    std::lock_guard lock(mutex_);
    address = address_.sin_addr;
  }
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return "";
  return text;
}

int SocketClient::Send(std::string_view bytes) {
  const std::shared_ptr<TlsSession> session = CurrentSession();
  if (!session) return -1;
  if (bytes.empty()) {
    std::lock_guard lock(session->mutex);
    return session->ssl != nullptr ? 0 : -1;
  }
  return WriteTls(*session, bytes);
}

int SocketClient::GetEventKind(const ConnectionEvent* event) {
  return event != nullptr ? static_cast<int>(event->kind) : -1;
}

std::span<const std::uint8_t> SocketClient::GetEventData(const ConnectionEvent* event) {
  return event != nullptr ? event->data : std::span<const std::uint8_t>();
}

bool SocketClient::OwnsEvent(const ConnectionEvent* event) const {
  if (event == nullptr) return false;
  const std::uint64_t current = connection_;
  return current != 0 && event->connection == current;
}

std::string SocketClient::GetCipherName() const { return cipher_name_; }

bool SocketClient::HasPeerCertificate() const { return peer_certificate_; }

std::string SocketClient::GetPeerSubject() const { return peer_subject_; }

}  // namespace liverec
