#pragma once
// One TLS connection's state, shared by its SocketClient and the receive loop that
// serves it (capture/receive_loop.h), so that either may outlive the other: the
// socket and the TLS object, the reads of the receive path, the hand-over of an
// event to the data callback, and the loop's bookkeeping of the connection.
//
// Threads and locks:
//   - `serve_mutex` is held by whichever thread reads the connection and calls its
//     callback: its loop, or the owner's thread when Close takes the last bytes.
//     So the callbacks of one connection never overlap and come in order.
//   - `mutex` guards the socket and the TLS object: the receiving side reads while
//     the owner may write (Send). Lock order: serve_mutex, then mutex.
//   - `receive` belongs to the loop's thread alone.

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "capture/socket_client.h"
#include "capture/tls_library.h"
#include "capture/unique_fd.h"

namespace liverec {

class ReceiveLoop;

// A block for one event's bytes: one heap block that grows, in whole pieces, up to
// SocketClient::kMaxEventBytes and is reused for every event of its thread.
class EventBuffer {
 public:
  // Room for `bytes` more bytes after what the buffer holds.
  std::uint8_t* Tail(std::size_t bytes);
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
  bool want_write = false;  // the TLS layer must write before it can read on
  bool full = false;        // the buffer holds kMaxEventBytes: the rest comes next
  std::size_t bytes = 0;    // bytes read by this call
  std::string detail{};
};

// What the loop knows of a connection between its wake-ups. Loop thread only.
struct ReceiveState {
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::time_point kNever = Clock::time_point::max();

  std::uint32_t interest = 0;  // the epoll events asked for now
  bool handed_on_before = false;
  bool want_write = false;
  // Gathering: the first bytes of a quiet moment wait in the socket until then.
  bool gathering = false;
  Clock::time_point gather_end{};
  // The stall limit runs out then unless a byte arrives first; the loop's timer for
  // it is at stall_timer (never later), kNever when it has none.
  Clock::time_point stall_deadline = kNever;
  Clock::time_point stall_timer = kNever;
  // The bytes handed on since rate_since, and whether the last full window of
  // kGatherWindow made the stream a fast one (kFastBytesPerSecond) or a slow one
  // (kSlowBytesPerSecond); before its first, it is neither.
  Clock::time_point rate_since{};
  std::size_t rate_bytes = 0;
  bool fast = false;
  bool slow = false;
  // The socket's receive buffer has been fixed at kSlowStreamReceiveBuffer.
  bool buffer_fixed = false;
};

class TlsSession {
 public:
  // `owner` identifies the SocketClient whose Close may run inside a callback; it
  // is compared, never dereferenced, since the session may outlive it. `loop`
  // serves the connection once attached (null for a plain one).
  TlsSession(UniqueFd socket_fd, SSL* tls_connection, DataCallback data_callback, void* event_receiver,
             const SocketClient* owner, ReceiveLoop* loop, std::string peer_text, int stall_limit_ms);
  ~TlsSession() { Release(); }
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // Reads everything the connection holds now, in pieces, after what `buffer`
  // holds already, until the TLS layer and the socket have nothing more or the
  // buffer holds kMaxEventBytes. Called with serve_mutex held.
  ReadResult Read(EventBuffer& buffer);

  // Calls the data callback with one event, marking this thread as inside a
  // callback of the owner (InCallbackOf), then clears the thread's TLS error
  // queue. Called with serve_mutex held.
  void Deliver(EventKind kind, std::span<const std::uint8_t> data, CloseCause cause = CloseCause::kEnded);

  // Shuts the TLS connection down, frees it and closes the socket; later calls do
  // nothing.
  void Release();

  // True while the calling thread runs a callback of `client`'s connection.
  static bool InCallbackOf(const SocketClient* client);

  // Immutable.
  const TlsLibrary& tls = TlsLibrary::Instance();
  const std::uint64_t id;
  const int fd_number;  // the socket's number while it is open, for events and epoll
  const DataCallback callback;
  void* const receiver;
  const SocketClient* const owner;
  const std::string peer;                       // "address:port", for the log
  const std::chrono::milliseconds stall_limit;  // 0 or negative: none
  ReceiveLoop* const loop;  // loops live as long as the process

  // Set by the owner's Close before it waits for serve_mutex: the loop then leaves
  // the connection alone and the owner takes its last bytes.
  std::atomic<bool> closing{false};

  // Guarded by serve_mutex.
  std::mutex serve_mutex;
  bool finished = false;            // no read and no callback any more; socket closed
  bool closed_in_callback = false;  // Close ran inside a callback: end after it

  // Guarded by mutex; every call on `ssl` is made holding it.
  std::mutex mutex;
  UniqueFd socket;
  SSL* ssl = nullptr;
  bool failed = false;  // a fatal TLS error: no shutdown alert may be sent
  // The TLS layer's last read of the socket, in this Read, left it empty.
  bool socket_emptied = false;

  // The loop's thread only.
  ReceiveState receive;
};

}  // namespace liverec
