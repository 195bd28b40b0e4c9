#pragma once
// The receive path of every TLS connection: a few event-loop threads (epoll), one
// per core plus one, made at the first connection and kept for the process. Each
// connection is served by one loop, the one that had the fewest connections when
// it came; the loop reads what arrives, gathers the arrivals of a live stream
// into one event a window, watches the stall limit and hands each event to the
// connection's data callback (capture/README.md, "The road of the stream's
// bytes").
//
// What a slow callback costs (a write to a full or slow disk): the other
// connections of its loop wait meanwhile, their bytes in their sockets and their
// windows and stall checks late; the connections of the other loops go on, and no
// Close waits for it but the Close of its own connection, since a Close takes its
// connection's last bytes on its own thread (Stop).
//
// Threads: Attach and Stop run on the owner's thread of the connection, EndAtExit
// on the thread that ends the process; everything else on the loop's thread. The inbox (new connections, ended ones) is guarded
// by inbox_mutex_; the table of connections, the timers and the read buffer belong
// to the loop's thread.

#include <sys/epoll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "capture/tls_session.h"
#include "capture/unique_fd.h"

namespace liverec {

class ReceiveLoop {
 public:
  // The loop with the fewest connections, the loops being made at the first call;
  // null when they could not be made (no epoll or eventfd descriptor, no thread).
  static ReceiveLoop* Least();

  // Hands a connected session made for this loop to it, which serves it from now
  // on. A session closed meanwhile (Stop) is left alone.
  void Attach(std::shared_ptr<TlsSession> session);

  // Ends the session's receiving from a thread other than its loop's: waits for
  // the callback in flight, hands what has arrived by now (at most one event's
  // bytes) to the callback as a last Data event on this thread, and closes the
  // connection. No callback of the session runs after it returns.
  static void Stop(const std::shared_ptr<TlsSession>& session);

  // Run at the process's exit, before the TLS library's own clean-up (registered
  // earlier, so run later): each loop frees its thread's TLS state and ends, so
  // that the clean-up frees nothing under a running thread. Waits at most a
  // second for a loop (one held by a slow callback is left as it is).
  static void EndAtExit();

  ReceiveLoop(const ReceiveLoop&) = delete;
  ReceiveLoop& operator=(const ReceiveLoop&) = delete;

 private:
  using Clock = ReceiveState::Clock;
  // A connection's stall timer.
  struct Timer {
    Clock::time_point when;
    std::uint64_t connection;
    bool operator>(const Timer& other) const { return when > other.when; }
  };

  ReceiveLoop() = default;
  bool Open();
  void Run();
  void Wake();
  // Admits the new connections and forgets the ended ones; true when the loop is
  // to end.
  bool TakeInbox();
  void Admit(const std::shared_ptr<TlsSession>& session);
  std::shared_ptr<TlsSession> Find(std::uint64_t connection) const;
  void OnReady(TlsSession& session, std::uint32_t events);
  void OnStallTimer(TlsSession& session, const Timer& timer);
  void EndWindows(Clock::time_point now);
  void Serve(TlsSession& session, bool stall_due);
  void StartGathering(TlsSession& session);
  void GatherOn(TlsSession& session);
  void Gather(TlsSession& session, Clock::time_point end);
  void FixReceiveBuffer(TlsSession& session);
  void SetInterest(TlsSession& session, std::uint32_t events);
  void ScheduleStall(TlsSession& session);
  int MillisecondsToNextWake() const;
  void EndHere(TlsSession& session);
  void End(TlsSession& session);

  // Immutable once the loop runs.
  UniqueFd epoll_;
  // Every connection's socket for EPOLLIN, asked without waiting when windows end
  // (EndWindows); never waited on.
  UniqueFd readable_;
  UniqueFd wake_;  // eventfd that Attach and Stop signal

  // How many connections the loop serves, for Least.
  std::atomic<int> connections_{0};

  // Guarded by inbox_mutex_.
  std::mutex inbox_mutex_;
  std::vector<std::shared_ptr<TlsSession>> arrivals_;
  std::vector<std::uint64_t> departures_;
  bool quit_ = false;   // EndAtExit asks the loop to end
  bool ended_ = false;  // the loop has freed its TLS state and ended
  std::condition_variable ended_signal_;

  // The loop's thread only.
  std::unordered_map<std::uint64_t, std::shared_ptr<TlsSession>> sessions_;
  std::vector<Timer> timers_;  // a min-heap by time; stale entries are skipped
  // The next end of the gathering windows, on their grid; kept while the loop
  // serves a connection.
  Clock::time_point next_window_end_ = ReceiveState::kNever;
  std::vector<std::uint64_t> again_;  // full reads: serve again without waiting
  EventBuffer buffer_;  // every event's block, reused
  std::vector<epoll_event> readable_events_;
};

}  // namespace liverec
