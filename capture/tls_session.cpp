#include "capture/tls_session.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "capture/failure_detail.h"

namespace liverec {
namespace {

std::atomic<std::uint64_t> g_next_connection{1};

// Set while a thread runs a data callback, to the SocketClient whose connection it
// serves, so that a Close inside the callback knows not to wait for it. An
// identity only, never dereferenced.
thread_local const SocketClient* t_in_callback_of = nullptr;

// Called by the TLS layer after each of its reads of the socket, inside SSL_read
// (so with the session's mutex held): a read that brought fewer bytes than it
// asked for left the socket empty.
long NoteSocketRead(BIO* bio, int operation, const char* /*data*/, std::size_t asked, int /*argi*/,
                    long /*argl*/, int result, std::size_t* received) {
  if (operation == (BIO_CB_READ | BIO_CB_RETURN)) {
    auto* session = reinterpret_cast<TlsSession*>(TlsLibrary::Instance().BIO_get_callback_arg(bio));
    session->socket_emptied = result <= 0 || *received < asked;
  }
  return result;
}

}  // namespace

std::uint8_t* EventBuffer::Tail(std::size_t bytes) {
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

TlsSession::TlsSession(UniqueFd socket_fd, SSL* tls_connection, DataCallback data_callback, void* event_receiver,
                       const SocketClient* owner_client, ReceiveLoop* serving_loop, std::string peer_text,
                       int stall_limit_ms)
    : id(g_next_connection.fetch_add(1)),
      fd_number(socket_fd.get()),
      callback(data_callback),
      receiver(event_receiver),
      owner(owner_client),
      peer(std::move(peer_text)),
      stall_limit(stall_limit_ms),
      loop(serving_loop),
      socket(std::move(socket_fd)),
      ssl(tls_connection) {
  if (ssl != nullptr) {
    BIO* socket_bio = tls.SSL_get_rbio(ssl);
    tls.BIO_set_callback_arg(socket_bio, reinterpret_cast<char*>(this));
    tls.BIO_set_callback_ex(socket_bio, &NoteSocketRead);
  }
}

// The thread's TLS error queue is not cleared here. SSL_get_error judges a failed
// call by that queue, so it must be empty before each SSL_read; it is, because
// nothing leaves an entry behind on a receiving thread: a successful SSL_read adds
// none, nor do the WANT_READ, WANT_WRITE and ZERO_RETURN results, every other
// result ends the connection with the queue taken (TakeTlsErrors), and Deliver
// clears it after each data callback, the only foreign code that runs there.
// Clearing it before every read cost a measurable share of the CPU.
ReadResult TlsSession::Read(EventBuffer& buffer) {
  constexpr int kPiece = SocketClient::kReadPieceBytes;
  std::lock_guard lock(mutex);
  if (ssl == nullptr) return {.closed = true};
  ReadResult result;
  socket_emptied = false;
  while (buffer.size() + kPiece <= SocketClient::kMaxEventBytes) {
    const int count = tls.SSL_read(ssl, buffer.Tail(kPiece), kPiece);
    if (count > 0) {
      buffer.Grow(static_cast<std::size_t>(count));
      result.bytes += static_cast<std::size_t>(count);
      // Everything that had arrived is read: asking on would only cost a read of
      // the empty socket. What comes later, epoll shows.
      if (socket_emptied && tls.SSL_has_pending(ssl) == 0) return result;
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
  result.full = true;
  return result;
}

void TlsSession::Deliver(EventKind kind, std::span<const std::uint8_t> data, CloseCause cause) {
  if (callback == nullptr) return;
  ConnectionEvent event;
  event.socket = fd_number;
  event.connection = id;
  event.callback = callback;
  event.kind = kind;
  event.data = data;
  event.receiver = receiver;
  event.cause = cause;
  const SocketClient* outer = std::exchange(t_in_callback_of, owner);
  callback(&event);
  t_in_callback_of = outer;
  tls.ERR_clear_error();
}

void TlsSession::Release() {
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

bool TlsSession::InCallbackOf(const SocketClient* client) { return t_in_callback_of == client; }

}  // namespace liverec
