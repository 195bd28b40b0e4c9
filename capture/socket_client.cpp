#include "capture/socket_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <optional>
#include <system_error>

#include "capture/failure_detail.h"
#include "capture/tls_library.h"
#include "capture/unique_fd.h"
#include "platform/log.h"

namespace liverec {
namespace {

using Clock = std::chrono::steady_clock;
// No value: wait without limit.
using Deadline = std::optional<Clock::time_point>;

// Set on a receive thread to the connection it serves, so that Close can tell
// whether it runs on that thread. Used as an identity only, never dereferenced.
thread_local const SocketClient* t_receiving_for = nullptr;

std::atomic<std::uint64_t> g_next_connection{1};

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

// The receive thread's buffer: one heap block that grows, in whole pieces, up to
// SocketClient::kMaxEventBytes and is reused for every event.
class EventBuffer {
 public:
  // Room for `bytes` more bytes after what the buffer holds.
  std::uint8_t* Tail(std::size_t bytes) {
    const std::size_t needed = size_ + bytes;
    if (needed > capacity_) {
      const std::size_t capacity = std::max(needed, std::min(2 * capacity_, SocketClient::kMaxEventBytes));
      auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
      if (size_ > 0) std::memcpy(grown.get(), bytes_.get(), size_);
      bytes_ = std::move(grown);
      capacity_ = capacity;
    }
    return bytes_.get() + size_;
  }
  void Grow(std::size_t bytes) { size_ += bytes; }
  void Clear() { size_ = 0; }
  std::size_t size() const { return size_; }
  std::span<const std::uint8_t> View() const { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

struct ReadResult {
  bool closed = false;      // the peer ended the connection, it failed or it stalled
  bool failed = false;      // closed because the connection broke; `detail` says how
  bool stalled = false;     // closed because nothing arrived within the stall limit
  bool buffered = false;    // the TLS layer still holds bytes that poll cannot see
  bool want_write = false;  // the TLS layer must write before it can read on
  bool full = false;        // the buffer holds kMaxEventBytes: hand it on now
  std::size_t bytes = 0;    // bytes read by this call
  std::string detail{};
};

struct SslDeleter {
  void operator()(SSL* ssl) const { TlsLibrary::Instance().SSL_free(ssl); }
};

}  // namespace

// One connection, shared by the SocketClient and its receive thread so that either
// may outlive the other.
struct SocketClient::Session {
  Session(UniqueFd socket_fd, SSL* tls_connection, DataCallback data_callback, void* event_receiver,
          UniqueFd wake_fd, std::string peer_text, int stall_limit_ms)
      : id(g_next_connection.fetch_add(1)),
        fd_number(socket_fd.get()),
        callback(data_callback),
        receiver(event_receiver),
        peer(std::move(peer_text)),
        stall_limit(stall_limit_ms),
        wake(std::move(wake_fd)),
        socket(std::move(socket_fd)),
        ssl(tls_connection) {}
  ~Session() { Release(); }

  // Tells the receive thread to end, and wakes it.
  void RequestStop() {
    stop = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake.get(), &one, sizeof one);
  }

  // Shuts the TLS connection down, frees it and closes the socket; later calls do
  // nothing. Called by the owner after the receive thread has ended, or by the
  // receive thread itself.
  void Release() {
    std::lock_guard lock(mutex);
    if (ssl != nullptr) {
      if (!failed) tls.SSL_shutdown(ssl);
      tls.SSL_free(ssl);
      ssl = nullptr;
    }
    if (socket.valid()) {
      ::shutdown(socket.get(), SHUT_RDWR);
      socket.reset();
    }
  }

  // Reads everything the connection holds now, in pieces, after what `buffer`
  // holds already, until the TLS layer and the socket have nothing more or the
  // buffer holds kMaxEventBytes.
  //
  // The thread's TLS error queue is not cleared here. SSL_get_error judges a failed
  // call by that queue, so it must be empty before each SSL_read; it is, because
  // nothing leaves an entry behind on this thread: a successful SSL_read adds none,
  // nor do the WANT_READ, WANT_WRITE and ZERO_RETURN results, every other result
  // ends the connection with the queue taken (TakeTlsErrors), and the receive loop
  // clears it once after each data callback, the only foreign code that runs on
  // this thread. Clearing it before every read cost a measurable share of the CPU.
  ReadResult Read(EventBuffer& buffer) {
    std::lock_guard lock(mutex);
    if (ssl == nullptr) return {.closed = true};
    ReadResult result;
    while (buffer.size() + kReadPieceBytes <= kMaxEventBytes) {
      const int count = tls.SSL_read(ssl, buffer.Tail(kReadPieceBytes), kReadPieceBytes);
      if (count > 0) {
        buffer.Grow(static_cast<std::size_t>(count));
        result.bytes += static_cast<std::size_t>(count);
        continue;
      }
      const int error_number = errno;
      switch (tls.SSL_get_error(ssl, count)) {
        case SSL_ERROR_WANT_READ:
          return result;
        case SSL_ERROR_WANT_WRITE:
          result.want_write = true;
          return result;
        case SSL_ERROR_ZERO_RETURN:
          result.closed = true;
          return result;
        case SSL_ERROR_SYSCALL:
          failed = true;
          result.closed = result.failed = true;
          result.detail = ErrnoText(error_number);
          return result;
        default:
          failed = true;
          result.closed = result.failed = true;
          result.detail = TakeTlsErrors();
          return result;
      }
    }
    result.buffered = tls.SSL_has_pending(ssl) == 1;
    result.full = true;
    return result;
  }

  // Writes all of `bytes`, waiting for the socket where the TLS layer asks to.
  int Write(std::string_view bytes) {
    constexpr int kWriteTimeLimitMs = 3000;
    const Deadline deadline = MakeDeadline(kWriteTimeLimitMs);
    const int length = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
    std::unique_lock lock(mutex);
    for (;;) {
      if (ssl == nullptr) return -1;
      tls.ERR_clear_error();
      const int written = tls.SSL_write(ssl, bytes.data(), length);
      if (written > 0) return written;
      short wanted = 0;
      switch (tls.SSL_get_error(ssl, written)) {
        case SSL_ERROR_WANT_READ:
          wanted = POLLIN;
          break;
        case SSL_ERROR_WANT_WRITE:
          wanted = POLLOUT;
          break;
        default:
          failed = true;
          return written;
      }
      lock.unlock();
      const int waited = WaitForSocket(fd_number, wanted, deadline, nullptr);
      lock.lock();
      if (waited != 0) return 0;
    }
  }

  const TlsLibrary& tls = TlsLibrary::Instance();
  const std::uint64_t id;
  const int fd_number;  // the socket's number while it is open, for events and poll
  const DataCallback callback;
  void* const receiver;
  const std::string peer;  // "address:port", for the log
  const std::chrono::milliseconds stall_limit;  // 0 or negative: none
  const UniqueFd wake;     // eventfd that RequestStop signals
  std::atomic<bool> stop{false};

  // Guards the three fields below; every call on `ssl` is made holding it, since
  // the receive thread reads while the owner may write.
  std::mutex mutex;
  UniqueFd socket;
  SSL* ssl = nullptr;
  bool failed = false;  // a fatal TLS error: no shutdown alert may be sent
};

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

SocketClient::~SocketClient() {
  Close();
  // Only when the object goes away on its own receive thread is the thread still
  // here; it touches nothing but its session from now on and ends by itself.
  if (receiver_.joinable()) receiver_.detach();
}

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
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return ConnectFailed(CaptureError::kSystemResources, where, "eventfd: " + ErrnoText(errno));

  SSL* ssl = nullptr;
  if (options.use_tls) {
    const std::string& name = options.server_name.empty() ? host : options.server_name;
    const CaptureError error = StartTls(fd.get(), context.get(), name, where, options, &ssl);
    if (error != CaptureError::kOk) return error;
  } else if (!SetBlocking(fd.get())) {
    return ConnectFailed(CaptureError::kSystemResources, where, "fcntl: " + ErrnoText(errno));
  }

  auto session = std::make_shared<Session>(std::move(fd), ssl, callback, receiver, std::move(wake), where,
                                           options.stall_limit_ms);
  bool started = true;
  {
    std::lock_guard lock(mutex_);
    address_ = address;
    context_ = std::move(context);
    session_ = session;
    socket_ = session->fd_number;
    connection_ = session->id;
    if (ssl != nullptr) {
      try {
        receiver_ = std::thread(&SocketClient::ReceiveLoop, session, this);
      } catch (const std::system_error&) {
        started = false;
      }
    }
  }
  if (started) return CaptureError::kOk;
  Close();
  return ConnectFailed(CaptureError::kSystemResources, where, "no receive thread");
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

void SocketClient::ReceiveLoop(std::shared_ptr<Session> session, const SocketClient* owner) {
  t_receiving_for = owner;
  const TlsLibrary& tls = session->tls;
  // A new thread's error queue is empty; this makes sure of it (see Session::Read).
  tls.ERR_clear_error();
  EventBuffer buffer;
  ConnectionEvent event;
  event.socket = session->fd_number;
  event.connection = session->id;
  event.callback = session->callback;
  event.receiver = session->receiver;
  const auto dispatch = [&](EventKind kind, std::span<const std::uint8_t> data) {
    event.kind = kind;
    event.data = data;
    if (session->callback != nullptr) session->callback(&event);
    tls.ERR_clear_error();
  };
  const auto hand_on = [&] {
    dispatch(EventKind::Data, buffer.View());
    buffer.Clear();
  };
  const auto milliseconds_until = [](Clock::time_point when) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
  };

  const bool stall_limited = session->stall_limit.count() > 0;
  // When the stall limit runs out unless a byte arrives first.
  Clock::time_point stall_deadline = Clock::now() + session->stall_limit;
  // While the buffer holds bytes, they are handed on at this time at the latest.
  Clock::time_point hold_until{};
  bool handed_on_before = false;
  // The bytes handed on since rate_since, and whether the last full window of
  // kGatherWindow made the stream a fast one (kFastBytesPerSecond).
  Clock::time_point rate_since = Clock::now();
  std::size_t rate_bytes = 0;
  bool fast = false;
  ReadResult last;
  for (;;) {
    // Holding bytes, the thread sleeps until the gathering ends and wakes earlier
    // only for what must not wait: a stop, the peer's end of the stream (POLLRDHUP)
    // or an error of the socket (always reported). New bytes do not wake it.
    const bool holding = buffer.size() > 0;
    short socket_events = last.want_write ? POLLIN | POLLOUT : POLLIN;
    if (holding) socket_events = POLLRDHUP;
    pollfd entries[2] = {{session->fd_number, socket_events, 0}, {session->wake.get(), POLLIN, 0}};
    // Bytes that the TLS layer holds already do not wake poll: look without waiting.
    int timeout_ms = -1;
    if (last.buffered) {
      timeout_ms = 0;
    } else if (holding) {
      timeout_ms = milliseconds_until(stall_limited ? std::min(hold_until, stall_deadline) : hold_until);
    } else if (stall_limited) {
      timeout_ms = milliseconds_until(stall_deadline);
    }
    const int ready = ::poll(entries, 2, timeout_ms);
    if (session->stop) {
      // A stop ends the connection at once, but what has arrived by now still
      // reaches the callback, as one last event: the bytes held and what the socket
      // and the TLS layer have ready (read without waiting, at most one buffer).
      session->Read(buffer);
      if (buffer.size() > 0) hand_on();
      return;
    }
    if (ready < 0 && errno != EINTR) {
      last = ReadResult{.closed = true, .failed = true, .detail = "poll: " + ErrnoText(errno)};
    } else if (ready > 0 || last.buffered || holding) {
      last = session->Read(buffer);
    } else if (ready == 0 && stall_limited && Clock::now() >= stall_deadline) {
      last = ReadResult{.closed = true, .stalled = true};
    } else {
      continue;
    }
    if (last.bytes > 0) stall_deadline = Clock::now() + session->stall_limit;
    if (buffer.size() > 0) {
      // Bytes are handed on at the end of a gathering (a wake-up while holding is
      // one: its time, a stop, an end or an error), when the connection ends, when
      // the buffer is full, when one round brought a burst (a fast stream gains
      // nothing from waiting, and waiting would let the socket's buffer fill), and
      // the connection's first bytes, the answer's head that its owner waits for,
      // and while the stream is fast. Otherwise the first bytes of a quiet moment
      // start a gathering.
      if (holding || last.closed || last.full || last.bytes >= kBurstBytes || !handed_on_before || fast) {
        handed_on_before = true;
        rate_bytes += buffer.size();
        hand_on();
        // The callback closed the connection: its session is released already.
        if (session->stop) return;
        const auto window = Clock::now() - rate_since;
        if (window >= kGatherWindow) {
          const auto window_ms = std::chrono::duration_cast<std::chrono::milliseconds>(window).count();
          fast = rate_bytes * 1000 >= kFastBytesPerSecond * static_cast<std::size_t>(window_ms);
          rate_since = Clock::now();
          rate_bytes = 0;
        }
      } else {
        hold_until = Clock::now() + kGatherWindow;
      }
    }
    if (last.closed) {
      if (last.failed) LogCaptureWarning("connection to " + session->peer + " broke: " + last.detail);
      if (last.stalled) {
        LogCaptureWarning("connection to " + session->peer + " stalled: no byte for " +
                          std::to_string(session->stall_limit.count()) + " ms");
      }
      event.cause = last.failed ? CloseCause::kBroken : last.stalled ? CloseCause::kStalled : CloseCause::kEnded;
      // The socket is closed only after the Closed event: while the callback runs its
      // number cannot be given to another connection.
      dispatch(EventKind::Closed, {});
      session->Release();
      return;
    }
  }
}

int SocketClient::GetSocket() const { return socket_; }

void SocketClient::Close() {
  const bool on_receive_thread = t_receiving_for == this;
  std::unique_lock close_lock(close_mutex_, std::defer_lock);
  if (!on_receive_thread) close_lock.lock();

  std::shared_ptr<Session> session;
  std::thread receiver;
  {
    std::lock_guard lock(mutex_);
    session = session_;
    // The receive thread cannot join itself; it stays in receiver_ for the next Close
    // on another thread (or is detached by the destructor).
    if (!on_receive_thread) receiver = std::move(receiver_);
  }
  // The connection stays this object's current one until its receive thread has
  // ended, so that the bytes the thread hands on as it stops still count as this
  // connection's (OwnsEvent).
  if (session) session->RequestStop();
  if (receiver.joinable()) receiver.join();
  SslContext context;
  {
    std::lock_guard lock(mutex_);
    // A Close from the callback during that last hand-over has cleared it already.
    if (session_ == session) {
      session_.reset();
      context = std::move(context_);
      address_.sin_port = 0;
      address_.sin_addr.s_addr = 0;
      socket_ = -1;
      connection_ = 0;
    }
  }
  if (session) session->Release();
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
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(mutex_);
    session = session_;
  }
  if (!session) return -1;
  if (bytes.empty()) {
    std::lock_guard lock(session->mutex);
    return session->ssl != nullptr ? 0 : -1;
  }
  return session->Write(bytes);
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
