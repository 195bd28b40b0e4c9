#pragma once
// Connections kept open between the web requests of one piece of work (the three
// requests of a share link's resolution).
//
// A WebRequest given a WebConnections leaves its connection, its TLS session and
// its name lookup here when it ends, and the next request to the same host, port,
// scheme and proxy takes them up instead of connecting and shaking hands again.
// Nothing else is shared: cookies travel only in each request's header block, and
// every request sets its own headers, timeouts and caps. The connections are
// closed when the object goes. The multi handle that drives the transfers is kept
// too, since making one makes a socket pair (its wake-up channel) and its end
// closes it again.
//
// Threads: an object belongs to the thread that made it; its requests run there,
// one at a time (libcurl is given no locks for it).

namespace liverec {

class WebConnections {
 public:
  WebConnections();
  ~WebConnections();
  WebConnections(const WebConnections&) = delete;
  WebConnections& operator=(const WebConnections&) = delete;

  // The libcurl share handle (CURLSH*), made at the first call: WebRequest asks
  // for it once libcurl has been loaded and initialised (CurlLibrary). Null when it cannot be made, and
  // then each request connects on its own, as without this object.
  void* Handle();

  // The kept multi handle (CURLM*), lent to one request at a time: null while a
  // request has it (a request started from an event processed during a transfer
  // then makes its own) or when it cannot be made. The request removes its easy
  // handle from it and gives it back with ReturnMulti before it ends.
  void* BorrowMulti();
  void ReturnMulti();

 private:
  void* share_ = nullptr;
  bool tried_ = false;
  void* multi_ = nullptr;
  bool multiLent_ = false;
};

}  // namespace liverec
