/*
 * Serves each GET /api/events client a Server-Sent Events stream fed from the EventHub. The hub
 * callback turns an event into SSE text with EventText and appends it to every client's queue
 * under mutex_. libmicrohttpd's content reader Read hands queued text out, suspends the connection
 * when the queue is empty, and WakeLocked resumes it when text arrives. The keep-alive thread
 * queues a comment at each interval until the destructor stops it. Open puts a Client into
 * clients_, and Free takes it out and deletes it.
 */
#include "service/http_event_streams.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace liverec {
namespace {

// `retry` tells EventSource to reconnect after 2 s; the comment lets the
// response's head leave at once, so the client sees the stream open.
constexpr char kStreamStart[] = "retry: 2000\n: connected\n\n";
constexpr char kKeepAlive[] = ": keep-alive\n\n";

// One event as SSE: a "data:" line for each line of the object (an object of
// ours has a single line) and the blank line that ends the event.
std::string EventText(const std::string& json) {
  // Splits on '\n' so that each line gets its own data: prefix: "x\ny" becomes "data: x\ndata:
  // y\n\n", and a one-line object becomes one data line and the blank line.
  std::string text;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = json.find('\n', start);
    text.append("data: ").append(json, start, end == std::string::npos ? std::string::npos : end - start);
    text += '\n';
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return text + "\n";
}

}  // namespace

HttpEventStreams::HttpEventStreams(const MicroHttpdLibrary& library, EventHub& events, int keepAliveSeconds)
    : library_(library), events_(events), keepAliveSeconds_(keepAliveSeconds) {
  subscription_ = events_.Subscribe([this](const std::string& json) {
    // The text is built before mutex_ is taken, so the formatting stays outside the lock; the
    // hub's own lock is already held around this call.
    const std::string text = EventText(json);
    std::lock_guard<std::mutex> lock(mutex_);
    QueueLocked(text);
  });
  keepAlive_ = std::thread([this] { KeepAlive(); });
}

HttpEventStreams::~HttpEventStreams() {
  // Unsubscribing first means no callback can queue once shutdown begins; stopping_ is then set
  // under mutex_, so the keep-alive wait cannot miss it.
  events_.Unsubscribe(subscription_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stopKeepAlive_.notify_all();
  keepAlive_.join();
}

MHD_Response* HttpEventStreams::Open(MHD_Connection* connection) {
  auto* client = new Client;
  client->owner = this;
  client->connection = connection;
  // Starting the queue with kStreamStart gives the first Read something to send at once.
  client->queued = kStreamStart;
  MHD_Response* response =
      library_.create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, &HttpEventStreams::Read, client, &HttpEventStreams::Free);
  if (response == nullptr) {
    delete client;
    return nullptr;
  }
  // The client joins clients_ only once the response exists, so a failed creation leaves no
  // pointer behind.
  std::lock_guard<std::mutex> lock(mutex_);
  clients_.insert(client);
  return response;
}

void HttpEventStreams::EndAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  ending_ = true;
  for (Client* client : clients_) WakeLocked(*client);
}

ssize_t HttpEventStreams::Read(void* cls, std::uint64_t, char* buffer, std::size_t max) {
  auto* client = static_cast<Client*>(cls);
  HttpEventStreams& self = *client->owner;
  std::lock_guard<std::mutex> lock(self.mutex_);
  if (client->dropped) return MHD_CONTENT_READER_END_WITH_ERROR;
  // An empty queue either ends the stream after EndAll, or suspends the connection and returns 0
  // bytes; the suspended flag tells WakeLocked there is something to resume.
  if (client->queued.empty()) {
    if (self.ending_) return MHD_CONTENT_READER_END_OF_STREAM;
    client->suspended = true;
    self.library_.suspend_connection(client->connection);
    return 0;
  }
  // Sends at most max bytes and keeps the rest for the next call: 5000 queued with max 4096 sends
  // 4096 and leaves 904.
  const std::size_t count = std::min(max, client->queued.size());
  std::memcpy(buffer, client->queued.data(), count);
  client->queued.erase(0, count);
  return static_cast<ssize_t>(count);
}

void HttpEventStreams::Free(void* cls) {
  auto* client = static_cast<Client*>(cls);
  {
    std::lock_guard<std::mutex> lock(client->owner->mutex_);
    client->owner->clients_.erase(client);
  }
  delete client;
}

void HttpEventStreams::QueueLocked(const std::string& text) {
  for (Client* client : clients_) {
    if (client->dropped) continue;
    // Example: a client holding 262000 bytes that gets a 200-byte event would pass 262144, so it
    // is dropped, its memory released and it is woken so that Read ends its stream with an error.
    if (client->queued.size() + text.size() > kMaxQueuedEventBytes) {
      client->dropped = true;
      client->queued.clear();
      client->queued.shrink_to_fit();
    } else {
      client->queued += text;
    }
    WakeLocked(*client);
  }
}

void HttpEventStreams::WakeLocked(Client& client) {
  if (!client.suspended) return;
  client.suspended = false;
  library_.resume_connection(client.connection);
}

void HttpEventStreams::KeepAlive() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    // wait_for returns true only once stopping_ is set; a timeout queues the keep-alive comment,
    // which is skipped after EndAll.
    if (stopKeepAlive_.wait_for(lock, std::chrono::seconds(keepAliveSeconds_), [this] { return stopping_; })) break;
    if (!ending_) QueueLocked(kKeepAlive);
  }
}

}  // namespace liverec
