// The client connection: arguments and credentials, connect time limits, the TLS
// handshake and its details, the events of the receive loop with their receiver,
// and Close racing a peer close.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "capture/flv_downloader.h"
#include "capture/socket_client.h"
#include "capture/unique_fd.h"
#include "support.h"

namespace liverec {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;


ConnectOptions AcceptingOptions(int time_limit_ms = 3000) {
  ConnectOptions options;
  options.time_limit_ms = time_limit_ms;
  options.verify = AcceptAnyCertificate;
  return options;
}

sockaddr_in PortOf(const std::string& address) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(443);
  ::inet_pton(AF_INET, address.c_str(), &where.sin_addr);
  return where;
}

// A TCP listener on port 443 that never accepts: the kernel completes up to about
// `backlog` connections for it, and they never hear a word.
UniqueFd SilentListener(const std::string& address, int backlog = 16) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in where = PortOf(address);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
      ::listen(fd.get(), backlog) != 0) {
    return UniqueFd();
  }
  return fd;
}

// A listener whose queue of unaccepted connections is full: the kernel drops every
// further attempt to connect, which then runs into the client's time limit, as an
// address where nothing answers would.
struct FullListener {
  explicit FullListener(const std::string& address) : listener(SilentListener(address, 0)) {
    const sockaddr_in where = PortOf(address);
    for (int attempt = 0; attempt < 8; ++attempt) {
      UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where);
      pollfd entry{fd.get(), POLLOUT, 0};
      const bool completed = ::poll(&entry, 1, 200) > 0;
      queued.push_back(std::move(fd));
      if (!completed) {
        full = true;
        break;
      }
    }
  }
  UniqueFd listener;
  std::vector<UniqueFd> queued;
  bool full = false;
};

// A TCP server on port 443 that answers the first connection with plain text
// instead of a TLS handshake, then closes it.
class PlainTextServer {
 public:
  explicit PlainTextServer(const std::string& address) : listener_(SilentListener(address)) {
    if (listener_.valid()) {
      thread_ = std::thread([this] {
        UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        const std::string_view answer = "HTTP/1.1 400 Bad Request\r\n\r\n";
        [[maybe_unused]] const ssize_t sent = ::write(connection.get(), answer.data(), answer.size());
      });
    }
  }
  ~PlainTextServer() {
    if (thread_.joinable()) thread_.join();
  }
  bool listening() const { return listener_.valid(); }

 private:
  UniqueFd listener_;
  std::thread thread_;
};

TEST(SocketClient, PlainConnectionAndArgumentChecks) {
  const std::string address = test::LoopbackAddress(50);
  const UniqueFd listener = SilentListener(address);
  ASSERT_TRUE(listener.valid());
  SocketClient client;
  client.SetCertificateFiles(test::ClientCertificatePath(), test::ClientKeyPath());
  ConnectOptions plain;
  plain.use_tls = false;
  ASSERT_EQ(client.Connect(address, 443, nullptr, nullptr, plain), CaptureError::kOk);
  const int socket = client.GetSocket();
  EXPECT_GE(socket, 0);
  EXPECT_EQ(client.GetPeerAddress(), address);
  EXPECT_EQ(client.Send("GET"), -1);  // no TLS connection to write on

  // Bad arguments fail without touching the connection that exists.
  EXPECT_EQ(client.Connect("", 443, nullptr, nullptr, plain), CaptureError::kBadAddress);
  EXPECT_EQ(client.Connect(address, 0, nullptr, nullptr, plain), CaptureError::kBadAddress);
  EXPECT_EQ(client.GetSocket(), socket);

  client.Close();
  client.Close();
  EXPECT_EQ(client.GetSocket(), -1);
  EXPECT_EQ(client.GetPeerAddress(), "0.0.0.0");
  EXPECT_EQ(client.Send("GET"), -1);
}

TEST(SocketClient, CredentialsThatDoNotLoadFailBeforeAnySocket) {
  const struct {
    std::string certificate;
    std::string key;
    const char* why;
  } cases[] = {
      {"", "", "no credentials at all"},
      {test::ClientCertificatePath(), test::CaptureTestsDir() + "/server-key.pem", "key of another certificate"},
      {"/nonexistent/cert.pem", test::ClientKeyPath(), "missing certificate file"},
  };
  for (const auto& c : cases) {
    SocketClient client;
    client.SetCertificateFiles(c.certificate, c.key);
    const int descriptors = test::CountDescriptors();
    // Nothing listens there: a client that got as far as a socket would be refused.
    EXPECT_EQ(client.Connect(test::LoopbackAddress(9), 443, nullptr, nullptr), CaptureError::kTlsCredentials)
        << c.why;
    EXPECT_EQ(client.GetSocket(), -1) << c.why;
    // The plain-text server closes its side on a thread of its own.
    EXPECT_TRUE(test::WaitUntil([&] { return test::CountDescriptors() == descriptors; }, 2s)) << c.why;
  }
}

// Each way a connect can fail gives its own reason, within the time limit, and
// leaves nothing open.
TEST(SocketClient, ConnectSaysWhyItFailedWithinItsTimeLimit) {
  const std::string unanswered = test::LoopbackAddress(51);
  const FullListener full(unanswered);
  ASSERT_TRUE(full.full);
  const std::string silent = test::LoopbackAddress(54);
  const UniqueFd silent_listener = SilentListener(silent);
  ASSERT_TRUE(silent_listener.valid());
  const std::string plain = test::LoopbackAddress(55);
  const PlainTextServer plain_server(plain);
  ASSERT_TRUE(plain_server.listening());

  const struct {
    std::string host;
    int time_limit_ms;
    CaptureError reason;
    bool waits_for_limit;
    const char* why;
  } cases[] = {
      {test::LoopbackAddress(9), 3000, CaptureError::kRefused, false, "nothing listens: refused at once"},
      {"no-such-host.invalid", 3000, CaptureError::kNameLookup, false, "a name that does not resolve"},
      {unanswered, 500, CaptureError::kTimeOut, true, "the connection is never answered"},
      {silent, 500, CaptureError::kTimeOut, true, "the TLS handshake is never answered"},
      {plain, 3000, CaptureError::kTlsHandshake, false, "the server does not speak TLS"},
  };
  SocketClient client;
  client.SetCertificateFiles(test::ClientCertificatePath(), test::ClientKeyPath());
  const int descriptors = test::CountDescriptors();
  for (const auto& c : cases) {
    const auto started_at = Clock::now();
    EXPECT_EQ(client.Connect(c.host, 443, nullptr, nullptr, AcceptingOptions(c.time_limit_ms)), c.reason) << c.why;
    const auto elapsed = Clock::now() - started_at;
    if (c.waits_for_limit) {
      EXPECT_GE(elapsed, std::chrono::milliseconds(c.time_limit_ms - 50)) << c.why;
    }
    EXPECT_LT(elapsed, 3s) << c.why;
    EXPECT_EQ(client.GetSocket(), -1) << c.why;
    // The plain-text server closes its side on a thread of its own.
    EXPECT_TRUE(test::WaitUntil([&] { return test::CountDescriptors() == descriptors; }, 2s)) << c.why;
  }
}

TEST(SocketClient, DeliversDataThenOneCloseAndClosesItsSocket) {
  test::TempDir dir;
  test::TestServer server(52, dir, "send: hello \nsend-pattern: 100000\nclose\n");
  ASSERT_TRUE(server.ready());

  SocketClient client;
  client.SetCertificateFiles(test::ClientCertificatePath(), test::ClientKeyPath());
  // What the receive loop hands over, addressed to this object.
  struct Received {
    const SocketClient* client = nullptr;
    std::mutex mutex;
    pid_t thread = 0;        // guarded by mutex
    std::vector<int> kinds;  // guarded by mutex
    std::string bytes;       // guarded by mutex
    bool owned = true;       // guarded by mutex
    std::vector<CloseCause> causes;  // of Closed events; guarded by mutex

    static void OnEvent(const ConnectionEvent* event) {
      auto* self = static_cast<Received*>(event->receiver);
      std::lock_guard lock(self->mutex);
      self->thread = ::gettid();
      self->kinds.push_back(SocketClient::GetEventKind(event));
      const auto data = SocketClient::GetEventData(event);
      self->bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
      self->owned = self->owned && self->client->OwnsEvent(event) && event->callback == &OnEvent;
      if (event->kind == EventKind::Closed) self->causes.push_back(event->cause);
    }
  } received;
  received.client = &client;
  std::mutex& mutex = received.mutex;
  ConnectOptions options = AcceptingOptions();
  options.server_name = "stream.example";
  ASSERT_EQ(client.Connect(server.address(), 443, &Received::OnEvent, &received, options), CaptureError::kOk);
  EXPECT_EQ(client.Send(""), 0);
  const int descriptors = test::CountDescriptors();
  EXPECT_EQ(client.Send("GET / HTTP/1.1\r\n\r\n"), 18);

  // After the peer's close the loop closes the socket by itself; its thread stays
  // for other connections.
  ASSERT_TRUE(test::WaitUntil([&] {
    std::lock_guard lock(mutex);
    return !received.kinds.empty() && received.kinds.back() == 2;
  }, 5s));
  EXPECT_TRUE(test::WaitUntil([&] { return test::CountDescriptors() == descriptors - 1; }, 5s));
  {
    std::lock_guard lock(mutex);
    EXPECT_NE(received.thread, ::gettid());
    ASSERT_FALSE(received.kinds.empty());
    EXPECT_EQ(received.kinds.back(), 2);
    EXPECT_EQ(std::count(received.kinds.begin(), received.kinds.end(), 2), 1);
    EXPECT_EQ(received.bytes, "hello " + test::Pattern(100000));
    EXPECT_TRUE(received.owned);
    EXPECT_EQ(received.causes, std::vector<CloseCause>{CloseCause::kEnded})
        << "a close without TLS's closing alert ends the connection, it does not break it";
  }
  EXPECT_FALSE(client.GetCipherName().empty());
  EXPECT_TRUE(client.HasPeerCertificate());
  EXPECT_NE(client.GetPeerSubject().find("CN=liverec test server"), std::string::npos);
  EXPECT_EQ(test::ReadFile(dir.File("sni.txt")), "stream.example");

  ConnectionEvent stranger;
  stranger.connection = 12345678;
  EXPECT_FALSE(client.OwnsEvent(&stranger));
  EXPECT_FALSE(client.OwnsEvent(nullptr));
  EXPECT_EQ(SocketClient::GetEventKind(nullptr), -1);
  EXPECT_TRUE(SocketClient::GetEventData(nullptr).empty());
  client.Close();
  EXPECT_FALSE(client.GetCipherName().empty());  // the handshake's details stay
}

// Owner closes, peer closes, and the data callback closes (or drops the last
// reference to the connection) all race; repeated many times, nothing crashes,
// nothing is closed twice, and no thread or descriptor is left behind.
TEST(SocketClient, CloseRacesPeerCloseWithoutLeaks) {
  test::UsePrivateDataHome();
  test::TempDir dir;
  test::TestServer server(53, dir, "send-pattern: 30000\nclose\n");
  ASSERT_TRUE(server.ready());

  {  // Loads the TLS library and everything else a first connection brings.
    SocketClient warm_up;
    warm_up.SetCertificateFiles(test::ClientCertificatePath(), test::ClientKeyPath());
    ASSERT_EQ(warm_up.Connect(server.address(), 443, nullptr, nullptr, AcceptingOptions()), CaptureError::kOk);
  }
  const int threads = test::CountThreads();
  const int descriptors = test::CountDescriptors();
  // Descriptors opened after each round: a socket closed twice would likely close
  // one of these, since a new descriptor takes the lowest free number.
  std::vector<UniqueFd> sentinels;

  // One round's connection and what its data callback does to it.
  struct Round {
    int mode = 0;  // 0: only the owner closes; 1: the callback closes; 2: the callback drops it
    SocketClient* client = nullptr;
    std::mutex mutex;
    std::shared_ptr<SocketClient> holder;  // guarded by mutex

    static void OnEvent(const ConnectionEvent* event) {
      auto* round = static_cast<Round*>(event->receiver);
      if (round->mode == 1) {
        round->client->Close();  // closes its own connection inside its callback
      } else if (round->mode == 2 && SocketClient::GetEventKind(event) == 1) {
        std::shared_ptr<SocketClient> last;
        std::lock_guard lock(round->mutex);
        last.swap(round->holder);  // the connection goes away inside its own callback
      }
    }
  };

  constexpr int kRounds = 150;
  for (int index = 0; index < kRounds; ++index) {
    Round round;
    round.mode = index % 3;
    round.holder = std::make_shared<SocketClient>();
    round.holder->SetCertificateFiles(test::ClientCertificatePath(), test::ClientKeyPath());
    round.client = round.holder.get();
    std::shared_ptr<SocketClient> keep;
    {
      std::lock_guard lock(round.mutex);
      keep = round.holder;
    }
    ASSERT_EQ(keep->Connect(server.address(), 443, &Round::OnEvent, &round, AcceptingOptions()), CaptureError::kOk)
        << index;
    keep->Send("GET / HTTP/1.1\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::microseconds(index * 37 % 3000));
    if (round.mode == 2) {
      keep.reset();
      std::shared_ptr<SocketClient> last;
      std::lock_guard lock(round.mutex);
      last.swap(round.holder);
    } else {
      keep->Close();
      keep.reset();
      std::lock_guard lock(round.mutex);
      round.holder.reset();
    }
    sentinels.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  }

  for (const UniqueFd& sentinel : sentinels) EXPECT_NE(::fcntl(sentinel.get(), F_GETFD), -1);
  sentinels.clear();
  EXPECT_TRUE(test::WaitUntil([&] { return test::CountThreads() == threads; }, 5s))
      << test::CountThreads() << " threads, " << threads << " before";
  EXPECT_TRUE(test::WaitUntil([&] { return test::CountDescriptors() == descriptors; }, 5s))
      << test::CountDescriptors() << " descriptors, " << descriptors << " before";
}

}  // namespace
}  // namespace liverec
