// HttpService on libmicrohttpd: the daemon, its limits, and the glue between its
// callbacks and HttpRoutes / HttpEventStreams.
//
// Threading model: a small pool of libmicrohttpd's internal polling threads
// (epoll or poll, never a thread per connection) answers every connection; a
// route's work is a store read or one ServiceControl call, and the event stream
// and file downloads never block a thread (a stream with nothing to send is
// suspended; a file is handed over as a descriptor and sent as the socket takes
// it). The
// number of connections, the memory of each (which bounds the request head) and
// the idle time of each are capped, and a request body over 64 KiB is refused.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "capture/unique_fd.h"
#include "platform/log.h"
#include "service/http_event_streams.h"
#include "service/http_library.h"
#include "service/http_routes.h"
#include "service/http_security.h"
#include "service/http_service.h"

namespace liverec {
namespace {

constexpr unsigned kThreads = 2;
// Event streams included; each costs kConnectionMemoryBytes at most.
constexpr unsigned kMaxConnections = 128;
// A connection that neither sends nor receives for this long is closed: an idle
// keep-alive connection, a client that stopped reading its event stream.
constexpr unsigned kIdleSeconds = 30;
// Each connection's memory pool, which holds its request head: a head larger
// than this is answered with 431 by the library.
constexpr std::size_t kConnectionMemoryBytes = 32 * 1024;
// A body larger than kMaxRequestBodyBytes is read on (and dropped) up to this
// many bytes, so the client can read its 413; past it the connection is closed.
constexpr std::size_t kMaxDiscardedBodyBytes = 1024 * 1024;

// What one request collects over the calls of the access handler.
struct PendingRequest {
  std::string body;
  std::size_t received = 0;
  bool tooLarge = false;
};

class MicroHttpdService final : public HttpService {
 public:
  MicroHttpdService(const MicroHttpdLibrary& library, Store& store, ServiceControl& control, EventHub& events,
                    HttpAccess access)
      : library_(library), routes_(store, control, std::move(access)), streams_(library, events) {}

  ~MicroHttpdService() override {
    if (daemon_ == nullptr) return;
    streams_.EndAll();
    library_.stop_daemon(daemon_);
  }

  bool Listen(const ListenAddress& listen, std::string* error);
  std::string Address() const override { return address_; }

 private:
  static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                           const char* version, const char* uploadData, std::size_t* uploadDataSize, void** state);
  static void Completed(void* cls, MHD_Connection* connection, void** state, MHD_RequestTerminationCode code);
  static void Logger(void* cls, const char* format, va_list arguments);

  HttpRequest Collect(MHD_Connection* connection, const char* url, const char* method, std::string body) const;
  MHD_Result Queue(MHD_Connection* connection, HttpAnswer answer);

  const MicroHttpdLibrary& library_;
  const HttpRoutes routes_;
  HttpEventStreams streams_;
  // Set by Listen on the starting thread; the daemon's threads never read them.
  MHD_Daemon* daemon_ = nullptr;
  std::string address_;
};

std::string AddressText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6.sin6_port));
  }
  const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
  inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
}

bool MicroHttpdService::Listen(const ListenAddress& listen, std::string* error) {
  UniqueFd socket(::socket(listen.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const int yes = 1;
  if (!socket.valid() || ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
      ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&listen.address), listen.length) != 0 ||
      ::listen(socket.get(), 128) != 0) {
    *error = "cannot listen on " + AddressText(listen.address) + ": " + std::strerror(errno);
    return false;
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &length);
  address_ = AddressText(bound);

  // The daemon gets a descriptor of its own for the socket, which it closes when
  // it stops; `socket` closes this function's. (Should the start fail, the
  // daemon's copy is left open rather than risk closing it twice.)
  const int daemonSocket = ::fcntl(socket.get(), F_DUPFD_CLOEXEC, 0);
  if (daemonSocket < 0) {
    *error = "cannot listen on " + address_ + ": " + std::strerror(errno);
    return false;
  }
  unsigned flags = MHD_USE_AUTO | MHD_USE_INTERNAL_POLLING_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
  if (listen.address.ss_family == AF_INET6) flags |= MHD_USE_IPv6;
  MHD_OptionItem options[] = {
      {MHD_OPTION_LISTEN_SOCKET, daemonSocket, nullptr},
      {MHD_OPTION_THREAD_POOL_SIZE, kThreads, nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, kMaxConnections, nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(kConnectionMemoryBytes), nullptr},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&MicroHttpdService::Completed), this},
      {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&MicroHttpdService::Logger), this},
      {MHD_OPTION_END, 0, nullptr},
  };
  daemon_ = library_.start_daemon(flags, 0, nullptr, nullptr, &MicroHttpdService::Access, this, MHD_OPTION_ARRAY,
                                  options, MHD_OPTION_END);
  if (daemon_ == nullptr) {
    *error = "the HTTP server did not start on " + address_;
    return false;
  }
  return true;
}

MHD_Result MicroHttpdService::Access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                     const char*, const char* uploadData, std::size_t* uploadDataSize,
                                     void** state) {
  auto& self = *static_cast<MicroHttpdService*>(cls);
  if (*state == nullptr) {
    // The head has arrived: a declared body over the cap is refused before it is read.
    *state = new PendingRequest;
    const char* declared = self.library_.lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
    if (declared != nullptr && std::strtoull(declared, nullptr, 10) > kMaxRequestBodyBytes) {
      return self.Queue(connection, ErrorAnswer(413, "the request body is larger than 64 KiB"));
    }
    return MHD_YES;
  }
  auto& pending = *static_cast<PendingRequest*>(*state);
  if (*uploadDataSize != 0) {
    pending.received += *uploadDataSize;
    if (pending.received > kMaxRequestBodyBytes) {
      pending.tooLarge = true;
      pending.body.clear();
    } else {
      pending.body.append(uploadData, *uploadDataSize);
    }
    *uploadDataSize = 0;
    return pending.received > kMaxDiscardedBodyBytes ? MHD_NO : MHD_YES;
  }
  if (pending.tooLarge) return self.Queue(connection, ErrorAnswer(413, "the request body is larger than 64 KiB"));
  return self.Queue(connection, self.routes_.Answer(self.Collect(connection, url, method, std::move(pending.body))));
}

void MicroHttpdService::Completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
  delete static_cast<PendingRequest*>(*state);
  *state = nullptr;
}

void MicroHttpdService::Logger(void*, const char* format, va_list arguments) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  Log(LogLevel::kWarning, "http-service", line);
}

HttpRequest MicroHttpdService::Collect(MHD_Connection* connection, const char* url, const char* method,
                                       std::string body) const {
  HttpRequest request;
  request.method = method;
  request.path = url;
  request.body = std::move(body);
  const auto headers = [](void* cls, MHD_ValueKind, const char* key, const char* value) {
    std::string name = key;
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    static_cast<HttpRequest*>(cls)->headers.emplace(std::move(name), value != nullptr ? value : "");
    return MHD_YES;
  };
  const auto query = [](void* cls, MHD_ValueKind, const char* key, const char* value) {
    static_cast<HttpRequest*>(cls)->query.emplace(key, value != nullptr ? value : "");
    return MHD_YES;
  };
  library_.get_connection_values(connection, MHD_HEADER_KIND, headers, &request);
  library_.get_connection_values(connection, MHD_GET_ARGUMENT_KIND, query, &request);
  return request;
}

MHD_Result MicroHttpdService::Queue(MHD_Connection* connection, HttpAnswer answer) {
  MHD_Response* response = nullptr;
  if (answer.eventStream) {
    response = streams_.Open(connection);
    answer.contentType = "text/event-stream";
    answer.headers.emplace_back("X-Accel-Buffering", "no");
  } else if (answer.file.valid() && answer.fileLength > 0) {
    // The library sends the file from its own descriptor, as the socket takes
    // it, and closes that descriptor when done.
    const int descriptor = ::fcntl(answer.file.get(), F_DUPFD_CLOEXEC, 0);
    if (descriptor >= 0) {
      response = library_.create_response_from_fd_at_offset64(answer.fileLength, descriptor, answer.fileOffset);
      if (response == nullptr) ::close(descriptor);
    }
  } else {
    // The body is handed over, not copied: a long answer (1,000 rooms, a long
    // history) goes to the socket from the text the route made or keeps, whose
    // share the library drops with the response. It only reads the buffer.
    using SharedText = std::shared_ptr<const std::string>;
    auto body = std::make_unique<SharedText>(answer.body ? answer.body : std::make_shared<const std::string>());
    response = library_.create_response_from_buffer_with_free_callback_cls(
        (*body)->size(), const_cast<char*>((*body)->data()),
        [](void* share) { delete static_cast<SharedText*>(share); }, body.get());
    if (response != nullptr) body.release();
  }
  if (response == nullptr) return MHD_NO;
  if (!answer.contentType.empty()) library_.add_response_header(response, "Content-Type", answer.contentType.c_str());
  for (const auto& [name, value] : answer.headers) library_.add_response_header(response, name.c_str(), value.c_str());
  const MHD_Result queued = library_.queue_response(connection, static_cast<unsigned>(answer.status), response);
  library_.destroy_response(response);
  return queued;
}

}  // namespace

std::unique_ptr<HttpService> HttpService::Start(const HttpOptions& options, Store& store, ServiceControl& control,
                                                EventHub& events, std::string* error) {
  const std::optional<ListenAddress> listen = ParseListenAddress(options.listen, error);
  if (!listen) return nullptr;
  HttpAccess access;
  if (!options.tokenFile.empty()) {
    std::optional<std::string> token = ReadTokenFile(options.tokenFile, error);
    if (!token) return nullptr;
    access.token = std::move(*token);
  } else if (!listen->loopback) {
    *error = "listening on " + options.listen + ", which is not a loopback address, needs --token-file";
    return nullptr;
  }
  const MicroHttpdLibrary& library = MicroHttpdLibrary::Instance();
  if (!library.Loaded()) {
    *error = "the HTTP server library cannot be used: " + library.Problem();
    return nullptr;
  }
  auto service = std::make_unique<MicroHttpdService>(library, store, control, events, std::move(access));
  if (!service->Listen(*listen, error)) return nullptr;
  return service;
}

}  // namespace liverec
