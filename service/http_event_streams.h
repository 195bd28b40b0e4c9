#pragma once
// The clients of GET /api/events: each gets the service's events as Server-Sent
// Events (`data: JSON` and a blank line each), and a comment every 15 s that
// keeps proxies and the browser from closing a quiet stream.
//
// Nothing here ever waits for a client. Each client has a queue of at most
// kMaxQueuedEventBytes; an event that would overflow it drops the client (its
// stream ends, EventSource reconnects and the page reloads its lists), so a slow
// or stalled client costs a bounded amount of memory and never holds Publish back.
// A client with nothing to send is suspended in libmicrohttpd (no polling, no
// spinning) and resumed when something is queued for it.
//
// Threads: events arrive on any publishing thread through the EventHub; the
// server's threads call the content reader and the free callback; the keep-alive
// thread is this object's own. mutex_ guards clients_ and every Client's fields
// and ending_; libmicrohttpd's suspend and resume are called with it held, so a
// client is never resumed after its connection was freed.

#include <microhttpd.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "service/event_hub.h"
#include "service/http_library.h"

namespace liverec {

inline constexpr std::size_t kMaxQueuedEventBytes = 256 * 1024;

class HttpEventStreams {
 public:
  // Subscribes to `events` and starts the keep-alive thread; `keepAliveSeconds`
  // is 15 but for tests.
  HttpEventStreams(const MicroHttpdLibrary& library, EventHub& events, int keepAliveSeconds = 15);
  // Unsubscribes and joins the keep-alive thread. The server must be stopped
  // before (EndAll, then MHD_stop_daemon).
  ~HttpEventStreams();
  HttpEventStreams(const HttpEventStreams&) = delete;
  HttpEventStreams& operator=(const HttpEventStreams&) = delete;

  // The response for a new client on `connection` (the caller queues and
  // destroys it); nullptr when libmicrohttpd cannot make one.
  MHD_Response* Open(MHD_Connection* connection);
  // Ends every stream and lets no client suspend again: each suspended one is
  // resumed and its reader ends it. Called before stopping the server, which
  // must not find a suspended connection.
  void EndAll();

 private:
  struct Client {
    HttpEventStreams* owner = nullptr;  // immutable
    MHD_Connection* connection = nullptr;  // immutable
    std::string queued;      // text not yet handed to the server
    bool suspended = false;  // its connection waits for text
    bool dropped = false;    // fell behind: its stream ends with an error
  };

  static ssize_t Read(void* cls, std::uint64_t position, char* buffer, std::size_t max);
  static void Free(void* cls);
  // Queues `text` for every client (mutex_ held); drops one whose queue would overflow.
  void QueueLocked(const std::string& text);
  void WakeLocked(Client& client);
  void KeepAlive();

  const MicroHttpdLibrary& library_;
  EventHub& events_;
  const int keepAliveSeconds_;
  int subscription_ = 0;  // immutable after construction

  std::mutex mutex_;
  std::condition_variable stopKeepAlive_;
  // Guarded by mutex_.
  std::set<Client*> clients_;
  bool ending_ = false;
  bool stopping_ = false;

  std::thread keepAlive_;
};

}  // namespace liverec
