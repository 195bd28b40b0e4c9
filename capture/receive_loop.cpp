#include "capture/receive_loop.h"

#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <system_error>

#include "capture/failure_detail.h"

namespace liverec {
namespace {

// Events taken from epoll per wake-up; more wait for the next round.
constexpr int kEventsPerWait = 64;

// The loops of the process: made once, never freed (their threads run until the
// process ends). Empty when not even one could be made.
std::vector<ReceiveLoop*>* g_loops = nullptr;

// The cores this process may run on (its affinity, which a container or taskset
// narrows), at least 1.
unsigned UsableCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (::sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&cores));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// The ends of gatherings lie on a grid of a window's length, so that one wake-up
// of a loop ends the windows of all its gathered connections.
constexpr auto kWindowGrid = SocketClient::kGatherWindow;

// The end of a window that begins at `start`: its full length, shortened to the
// grid (by less than a step).
ReceiveState::Clock::time_point WindowEnd(ReceiveState::Clock::time_point start) {
  const auto end = start + SocketClient::kGatherWindow;
  return end - end.time_since_epoch() % kWindowGrid;
}

// The receive buffer of a slow stream's socket. The kernel sizes a socket's buffer
// by what the reader takes in a round trip, which leaves a gathered stream's 64 KiB
// burst filling most of it: its advertised window then halves while the burst
// waits, and the read that empties it sends a window update, one more segment and
// its handling for every read. With this buffer a burst leaves the window more than
// half open, and reads send nothing. It is more than a slow stream's window can use
// (kSlowBytesPerSecond over a 500 ms round trip), costs memory only for what
// waits, and ends the kernel's sizing, which a slow stream does not need. The
// system's limit (net.core.rmem_max) may make it smaller.
constexpr int kSlowStreamReceiveBuffer = 1 << 20;

// Bytes waiting in the socket's receive queue (TLS records, not yet decrypted).
std::size_t QueuedBytes(int fd) {
  int queued = 0;
  return ::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0 ? static_cast<std::size_t>(queued) : 0;
}

}  // namespace

ReceiveLoop* ReceiveLoop::Least() {
  static std::once_flag made;
  std::call_once(made, [] {
    g_loops = new std::vector<ReceiveLoop*>();
    const unsigned cores = UsableCores();
    for (unsigned index = 0; index <= cores; ++index) {
      auto* loop = new ReceiveLoop();
      if (!loop->Open()) {
        delete loop;
        break;
      }
      g_loops->push_back(loop);
    }
    if (!g_loops->empty()) std::atexit(&ReceiveLoop::EndAtExit);
  });
  if (g_loops->empty()) return nullptr;
  return *std::min_element(g_loops->begin(), g_loops->end(), [](const ReceiveLoop* a, const ReceiveLoop* b) {
    return a->connections_.load(std::memory_order_relaxed) < b->connections_.load(std::memory_order_relaxed);
  });
}

bool ReceiveLoop::Open() {
  epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
  readable_.reset(::epoll_create1(EPOLL_CLOEXEC));
  wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!epoll_.valid() || !readable_.valid() || !wake_.valid()) {
    LogCaptureWarning("no receive loop: " + ErrnoText(errno));
    return false;
  }
  epoll_event watch{};
  watch.events = EPOLLIN;
  watch.data.u64 = 0;  // connection serials start at 1
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &watch) != 0) {
    LogCaptureWarning("no receive loop: " + ErrnoText(errno));
    return false;
  }
  try {
    // The loop runs as long as the process.
    std::thread(&ReceiveLoop::Run, this).detach();
  } catch (const std::system_error& error) {
    LogCaptureWarning(std::string("no receive loop: ") + error.what());
    return false;
  }
  return true;
}

void ReceiveLoop::Attach(std::shared_ptr<TlsSession> session) {
  connections_.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard lock(inbox_mutex_);
    arrivals_.push_back(std::move(session));
  }
  Wake();
}

void ReceiveLoop::Stop(const std::shared_ptr<TlsSession>& session) {
  TlsSession& s = *session;
  s.closing = true;
  {
    std::lock_guard serving(s.serve_mutex);
    if (s.finished) return;
    // What has arrived by now still reaches the callback, as one last event: what
    // the socket and the TLS layer have ready, read without waiting. The block is
    // this stop's own, since the loop's may be in use for another connection.
    EventBuffer last;
    s.tls.ERR_clear_error();
    s.Read(last);
    if (last.size() > 0) s.Deliver(EventKind::Data, last.View());
    s.loop->End(s);
  }
  {
    std::lock_guard lock(s.loop->inbox_mutex_);
    s.loop->departures_.push_back(s.id);
  }
  s.loop->Wake();
}

void ReceiveLoop::EndAtExit() {
  for (ReceiveLoop* loop : *g_loops) {
    {
      std::lock_guard lock(loop->inbox_mutex_);
      loop->quit_ = true;
    }
    loop->Wake();
  }
  for (ReceiveLoop* loop : *g_loops) {
    std::unique_lock lock(loop->inbox_mutex_);
    loop->ended_signal_.wait_for(lock, std::chrono::seconds(1), [loop] { return loop->ended_; });
  }
}

void ReceiveLoop::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
}

void ReceiveLoop::Run() {
  ::pthread_setname_np(::pthread_self(), "liverec-receive");
  // A new thread's error queue is empty; this makes sure of it (TlsSession::Read).
  TlsLibrary::Instance().ERR_clear_error();
  epoll_event events[kEventsPerWait];
  for (;;) {
    const int timeout_ms = again_.empty() ? MillisecondsToNextWake() : 0;
    int count = ::epoll_wait(epoll_.get(), events, kEventsPerWait, timeout_ms);
    if (count < 0) {
      if (errno != EINTR) LogCaptureWarning("receive loop: epoll_wait: " + ErrnoText(errno));
      count = 0;
    }
    // New connections first, so that none of their events is missed.
    for (int index = 0; index < count; ++index) {
      if (events[index].data.u64 == 0) {
        std::uint64_t signals = 0;
        [[maybe_unused]] const ssize_t read = ::read(wake_.get(), &signals, sizeof signals);
        if (TakeInbox()) {
          TlsLibrary::Instance().OPENSSL_thread_stop();
          {
            std::lock_guard lock(inbox_mutex_);
            ended_ = true;
          }
          ended_signal_.notify_all();
          return;
        }
      }
    }
    for (int index = 0; index < count; ++index) {
      if (events[index].data.u64 == 0) continue;
      if (const auto session = Find(events[index].data.u64)) OnReady(*session, events[index].events);
    }
    // Connections whose last read stopped at a full block: the TLS layer may hold
    // more, which epoll cannot see.
    const std::size_t waiting = again_.size();
    for (std::size_t index = 0; index < waiting; ++index) {
      if (const auto session = Find(again_[index])) {
        std::lock_guard serving(session->serve_mutex);
        if (!session->finished && !session->closing && !session->receive.gathering) Serve(*session, false);
      }
    }
    again_.erase(again_.begin(), again_.begin() + static_cast<std::ptrdiff_t>(waiting));
    const auto now = Clock::now();
    if (now >= next_window_end_) EndWindows(now);
    while (!timers_.empty() && timers_.front().when <= now) {
      std::pop_heap(timers_.begin(), timers_.end(), std::greater<>{});
      const Timer timer = timers_.back();
      timers_.pop_back();
      if (const auto session = Find(timer.connection)) OnStallTimer(*session, timer);
    }
  }
}

bool ReceiveLoop::TakeInbox() {
  std::vector<std::shared_ptr<TlsSession>> arrivals;
  std::vector<std::uint64_t> departures;
  {
    std::lock_guard lock(inbox_mutex_);
    if (quit_) return true;
    arrivals.swap(arrivals_);
    departures.swap(departures_);
  }
  // A connection's arrival always comes before its departure.
  for (const auto& session : arrivals) Admit(session);
  for (const std::uint64_t connection : departures) sessions_.erase(connection);
  return false;
}

void ReceiveLoop::Admit(const std::shared_ptr<TlsSession>& session) {
  TlsSession& s = *session;
  std::lock_guard serving(s.serve_mutex);
  // Its owner closed it before the loop took it in: the socket is closed already.
  if (s.finished) return;
  ReceiveState& state = s.receive;
  const auto now = Clock::now();
  state.rate_since = now;
  if (s.stall_limit.count() > 0) state.stall_deadline = now + s.stall_limit;
  epoll_event watch{};
  watch.events = EPOLLIN | EPOLLRDHUP;
  watch.data.u64 = s.id;
  epoll_event readable{};
  readable.events = EPOLLIN;
  readable.data.u64 = s.id;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, s.fd_number, &watch) != 0 ||
      ::epoll_ctl(readable_.get(), EPOLL_CTL_ADD, s.fd_number, &readable) != 0) {
    LogCaptureWarning("connection to " + s.peer + " broke: epoll_ctl: " + ErrnoText(errno));
    s.Deliver(EventKind::Closed, {}, CloseCause::kBroken);
    End(s);
    return;
  }
  state.interest = watch.events;
  sessions_.emplace(s.id, session);
  ScheduleStall(s);
}

std::shared_ptr<TlsSession> ReceiveLoop::Find(std::uint64_t connection) const {
  const auto found = sessions_.find(connection);
  return found != sessions_.end() ? found->second : nullptr;
}

void ReceiveLoop::OnReady(TlsSession& s, std::uint32_t events) {
  std::lock_guard serving(s.serve_mutex);
  if (s.finished || s.closing) return;
  const ReceiveState& state = s.receive;
  const bool ending = (events & (EPOLLRDHUP | EPOLLERR | EPOLLHUP)) != 0;
  if (state.gathering) {
    if (ending) Serve(s, false);
    return;
  }
  // Bytes go on at once when they are the connection's first (the answer its
  // owner waits for), while the stream is fast, when a burst waits (a fast stream
  // gains nothing from waiting, and waiting would let the socket's buffer fill), or
  // when the connection ends. Otherwise the first bytes of a quiet moment start a
  // gathering, and wait in the socket until it ends.
  const bool at_once = ending || !state.handed_on_before || state.fast || state.want_write ||
                       QueuedBytes(s.fd_number) >= SocketClient::kBurstBytes;
  if (at_once) {
    Serve(s, false);
  } else {
    StartGathering(s);
  }
}

void ReceiveLoop::OnStallTimer(TlsSession& s, const Timer& timer) {
  std::lock_guard serving(s.serve_mutex);
  if (s.finished || s.closing) return;
  ReceiveState& state = s.receive;
  if (state.stall_timer != timer.when) return;  // not the connection's own timer
  state.stall_timer = ReceiveState::kNever;
  if (Clock::now() >= state.stall_deadline) {
    Serve(s, true);
  } else {
    ScheduleStall(s);
  }
}

void ReceiveLoop::StartGathering(TlsSession& s) {
  ReceiveState& state = s.receive;
  const auto now = Clock::now();
  // Bytes have arrived: the stall limit counts from now.
  if (s.stall_limit.count() > 0) state.stall_deadline = now + s.stall_limit;
  Gather(s, WindowEnd(now));
}

// A gathered stream stays gathered: the next window follows the last one at once,
// its bytes read when it ends, and nothing wakes the loop for them in between. A
// byte waits at most one window either way: a window that brings nothing is
// followed by the next without a visit (EndWindows).
void ReceiveLoop::GatherOn(TlsSession& s) {
  const auto now = Clock::now();
  const auto next = s.receive.gather_end + SocketClient::kGatherWindow;
  Gather(s, next > now ? next : WindowEnd(now));
}

// Holding bytes back, the loop asks only for what must not wait: the peer's end
// of the stream (EPOLLRDHUP) and errors (always reported). New bytes do not wake it.
void ReceiveLoop::Gather(TlsSession& s, Clock::time_point end) {
  ReceiveState& state = s.receive;
  state.gathering = true;
  state.gather_end = end;
  SetInterest(s, EPOLLRDHUP);
  next_window_end_ = std::min(next_window_end_, end);
}

// Reads what the connection holds (one block at most) and hands it on, then the
// Closed event when the read showed the end. `stall_due`: the stall limit has run
// out, so a read that brings nothing ends the connection as stalled.
void ReceiveLoop::Serve(TlsSession& s, bool stall_due) {
  ReceiveState& state = s.receive;
  ReadResult last = s.Read(buffer_);
  if (last.bytes > 0 && s.stall_limit.count() > 0) state.stall_deadline = Clock::now() + s.stall_limit;
  state.gathering = false;
  if (stall_due && buffer_.size() == 0 && !last.closed) last = ReadResult{.closed = true, .stalled = true};
  if (buffer_.size() > 0) {
    state.handed_on_before = true;
    state.rate_bytes += buffer_.size();
    s.Deliver(EventKind::Data, buffer_.View());
    buffer_.Clear();
    if (s.closed_in_callback) {
      EndHere(s);
      return;
    }
    // The owner's Close is waiting: it takes what remains.
    if (s.closing) return;
    const auto window = Clock::now() - state.rate_since;
    if (window >= SocketClient::kGatherWindow) {
      const auto window_ms = std::chrono::duration_cast<std::chrono::milliseconds>(window).count();
      const std::size_t per_second = state.rate_bytes * 1000 / static_cast<std::size_t>(window_ms);
      state.fast = per_second >= SocketClient::kFastBytesPerSecond;
      state.slow = per_second < SocketClient::kSlowBytesPerSecond;
      if (state.slow && !state.buffer_fixed) FixReceiveBuffer(s);
      state.rate_since = Clock::now();
      state.rate_bytes = 0;
    }
  }
  if (last.closed) {
    if (last.failed) LogCaptureWarning("connection to " + s.peer + " broke: " + last.detail);
    if (last.stalled) {
      LogCaptureWarning("connection to " + s.peer + " stalled: no byte for " +
                        std::to_string(s.stall_limit.count()) + " ms");
    }
    // The socket is closed only after the Closed event: while the callback runs
    // its number cannot be given to another connection.
    s.Deliver(EventKind::Closed, {},
              last.failed ? CloseCause::kBroken : last.stalled ? CloseCause::kStalled : CloseCause::kEnded);
    EndHere(s);
    return;
  }
  state.want_write = last.want_write;
  if (last.full) again_.push_back(s.id);
  // Once the answer has gone on, a window is followed by the next, whatever it
  // brought: a quiet socket costs no read when its window ends (EndWindows). A
  // full block, a stream that has become fast, and a burst of a stream that is
  // not known to be slow go back to reading as bytes arrive.
  const bool burst = last.bytes >= SocketClient::kBurstBytes && !state.slow;
  if (state.handed_on_before && !last.full && !burst && !state.fast && !state.want_write) {
    GatherOn(s);
  } else {
    SetInterest(s, EPOLLIN | EPOLLRDHUP | (state.want_write ? EPOLLOUT : 0u));
  }
  ScheduleStall(s);
}

// Once per connection, when it is first seen slow. A failure only leaves the
// kernel's sizing in place.
void ReceiveLoop::FixReceiveBuffer(TlsSession& s) {
  s.receive.buffer_fixed = true;
  const int size = kSlowStreamReceiveBuffer;
  ::setsockopt(s.fd_number, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

void ReceiveLoop::SetInterest(TlsSession& s, std::uint32_t events) {
  if (s.receive.interest == events) return;
  epoll_event watch{};
  watch.events = events;
  watch.data.u64 = s.id;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, s.fd_number, &watch) == 0) s.receive.interest = events;
}

// The timer never lies after the deadline, which only moves later: when it rings
// early, it is set again for the deadline.
void ReceiveLoop::ScheduleStall(TlsSession& s) {
  ReceiveState& state = s.receive;
  if (s.stall_limit.count() <= 0 || state.stall_timer != ReceiveState::kNever) return;
  state.stall_timer = state.stall_deadline;
  timers_.push_back({state.stall_timer, s.id});
  std::push_heap(timers_.begin(), timers_.end(), std::greater<>{});
}

// The windows of the gathered connections end on one grid, so one look ends them
// all: a single system call tells which sockets have bytes, and only the
// connections among them whose window has ended are read. A window that brought
// nothing is followed by the next without a visit; bytes that arrive after this
// look wait for the next end. The grid is kept while the loop serves a connection.
void ReceiveLoop::EndWindows(Clock::time_point now) {
  next_window_end_ = sessions_.empty() ? ReceiveState::kNever : WindowEnd(now);
  const int watched = static_cast<int>(std::max<std::size_t>(sessions_.size(), 1));
  readable_events_.resize(static_cast<std::size_t>(watched));
  const int count = ::epoll_wait(readable_.get(), readable_events_.data(), watched, 0);
  for (int index = 0; index < count; ++index) {
    const auto session = Find(readable_events_[index].data.u64);
    if (!session) continue;
    std::lock_guard serving(session->serve_mutex);
    const ReceiveState& state = session->receive;
    if (session->finished || session->closing || !state.gathering || state.gather_end > now) continue;
    Serve(*session, false);
  }
}

// Until the next stall timer or the next end of the windows, whichever is first;
// -1 (no limit) when there is neither.
int ReceiveLoop::MillisecondsToNextWake() const {
  const auto next = std::min(timers_.empty() ? ReceiveState::kNever : timers_.front().when, next_window_end_);
  if (next == ReceiveState::kNever) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

void ReceiveLoop::EndHere(TlsSession& s) {
  End(s);
  sessions_.erase(s.id);
}

// Called with serve_mutex held, the socket still open: it leaves the epoll set
// before its number can be given to another connection.
void ReceiveLoop::End(TlsSession& s) {
  s.finished = true;
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, s.fd_number, nullptr);
  ::epoll_ctl(readable_.get(), EPOLL_CTL_DEL, s.fd_number, nullptr);
  s.Release();
  connections_.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace liverec
