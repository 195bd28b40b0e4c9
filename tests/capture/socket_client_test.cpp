// The client connection: arguments and credentials, connect time limits, the TLS
// handshake and its details, the events of the receive thread, and Close racing a
// peer close.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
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

const std::string kClientCertificate = std::string(LIVEREC_SOURCE_DIR) + "/resources/client-cert.pem";
const std::string kClientKey = std::string(LIVEREC_SOURCE_DIR) + "/resources/client-key.pem";

ConnectOptions AcceptingOptions(int time_limit_ms = 3000) {
  ConnectOptions options;
  options.time_limit_ms = time_limit_ms;
  options.verify = AcceptAnyCertificate;
  return options;
}

// A TCP listener that completes connections (through its backlog) and never speaks.
UniqueFd SilentListener(const std::string& address) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(443);
  ::inet_pton(AF_INET, address.c_str(), &where.sin_addr);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
      ::listen(fd.get(), 16) != 0) {
    return UniqueFd();
  }
  return fd;
}

// Waits until `condition` holds, for at most `limit`.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(SocketClient, PlainConnectionAndArgumentChecks) {
  const std::string address = test::LoopbackAddress(50);
  const UniqueFd listener = SilentListener(address);
  ASSERT_TRUE(listener.valid());
  SocketClient client;
  client.SetCertificateFiles(kClientCertificate, kClientKey);
  ConnectOptions plain;
  plain.use_tls = false;
  ASSERT_TRUE(client.Connect(address, 443, nullptr, plain));
  const int socket = client.GetSocket();
  EXPECT_GE(socket, 0);
  EXPECT_EQ(client.GetPeerAddress(), address);
  EXPECT_EQ(client.Send("GET"), -1);  // no TLS connection to write on

  // Bad arguments fail without touching the connection that exists.
  EXPECT_FALSE(client.Connect("", 443, nullptr, plain));
  EXPECT_FALSE(client.Connect(address, 0, nullptr, plain));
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
      {kClientCertificate, test::CaptureTestsDir() + "/server-key.pem", "key of another certificate"},
      {"/nonexistent/cert.pem", kClientKey, "missing certificate file"},
  };
  for (const auto& c : cases) {
    SocketClient client;
    client.SetCertificateFiles(c.certificate, c.key);
    const int descriptors = test::CountDescriptors();
    // Nothing listens there: a client that got as far as a socket would be refused.
    EXPECT_FALSE(client.Connect(test::LoopbackAddress(9), 443, nullptr)) << c.why;
    EXPECT_EQ(client.GetSocket(), -1) << c.why;
    EXPECT_EQ(test::CountDescriptors(), descriptors) << c.why;
  }
}

TEST(SocketClient, ConnectEndsWithinItsTimeLimit) {
  SocketClient client;
  client.SetCertificateFiles(kClientCertificate, kClientKey);

  // A refused connection fails at once, not after the time limit.
  auto started_at = Clock::now();
  EXPECT_FALSE(client.Connect(test::LoopbackAddress(9), 443, nullptr, AcceptingOptions(3000)));
  EXPECT_LT(Clock::now() - started_at, 1s);

  // A server that takes the connection and never answers the handshake is given up
  // after the time limit.
  const std::string address = test::LoopbackAddress(51);
  const UniqueFd listener = SilentListener(address);
  ASSERT_TRUE(listener.valid());
  started_at = Clock::now();
  EXPECT_FALSE(client.Connect(address, 443, nullptr, AcceptingOptions(500)));
  const auto elapsed = Clock::now() - started_at;
  EXPECT_GE(elapsed, 450ms);
  EXPECT_LT(elapsed, 3s);
  EXPECT_EQ(client.GetSocket(), -1);
}

TEST(SocketClient, DeliversDataThenOneCloseAndEndsItsThread) {
  test::TempDir dir;
  test::TestServer server(52, dir, "send: hello \nsend-pattern: 100000\nclose\n");
  ASSERT_TRUE(server.ready());

  SocketClient client;
  client.SetCertificateFiles(kClientCertificate, kClientKey);
  std::mutex mutex;
  pid_t receiver = 0;      // guarded by mutex
  std::vector<int> kinds;  // guarded by mutex
  std::string received;    // guarded by mutex
  bool owned = true;       // guarded by mutex
  ConnectOptions options = AcceptingOptions();
  options.server_name = "stream.example";
  ASSERT_TRUE(client.Connect(server.address(), 443, [&](const ConnectionEvent* event) {
    std::lock_guard lock(mutex);
    receiver = ::gettid();
    kinds.push_back(SocketClient::GetEventKind(event));
    const auto data = SocketClient::GetEventData(event);
    received.append(reinterpret_cast<const char*>(data.data()), data.size());
    owned = owned && client.OwnsEvent(event);
  }, options));
  EXPECT_EQ(client.Send(""), 0);
  EXPECT_EQ(client.Send("GET / HTTP/1.1\r\n\r\n"), 18);

  // The receive thread ends by itself after the peer's close.
  ASSERT_TRUE(WaitUntil([&] { std::lock_guard lock(mutex); return !kinds.empty() && kinds.back() == 2; }, 5s));
  const std::string task = [&] {
    std::lock_guard lock(mutex);
    return "/proc/self/task/" + std::to_string(receiver);
  }();
  EXPECT_TRUE(WaitUntil([&] { return !test::FileExists(task); }, 5s));
  {
    std::lock_guard lock(mutex);
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.back(), 2);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 2), 1);
    EXPECT_EQ(received, "hello " + test::Pattern(100000));
    EXPECT_TRUE(owned);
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
    warm_up.SetCertificateFiles(kClientCertificate, kClientKey);
    ASSERT_TRUE(warm_up.Connect(server.address(), 443, nullptr, AcceptingOptions()));
  }
  const int threads = test::CountThreads();
  const int descriptors = test::CountDescriptors();
  // Descriptors opened after each round: a socket closed twice would likely close
  // one of these, since a new descriptor takes the lowest free number.
  std::vector<UniqueFd> sentinels;

  constexpr int kRounds = 150;
  for (int round = 0; round < kRounds; ++round) {
    const int mode = round % 3;
    std::mutex mutex;
    std::shared_ptr<SocketClient> holder = std::make_shared<SocketClient>();  // guarded by mutex
    holder->SetCertificateFiles(kClientCertificate, kClientKey);
    SocketClient* const client = holder.get();
    const auto callback = [&, client, mode](const ConnectionEvent* event) {
      if (mode == 1) {
        client->Close();  // closes its own connection from the receive thread
      } else if (mode == 2 && SocketClient::GetEventKind(event) == 1) {
        std::shared_ptr<SocketClient> last;
        std::lock_guard lock(mutex);
        last.swap(holder);  // the connection goes away on its own receive thread
      }
    };
    std::shared_ptr<SocketClient> keep;
    {
      std::lock_guard lock(mutex);
      keep = holder;
    }
    ASSERT_TRUE(keep->Connect(server.address(), 443, callback, AcceptingOptions())) << round;
    keep->Send("GET / HTTP/1.1\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::microseconds(round * 37 % 3000));
    if (mode == 2) {
      keep.reset();
      std::shared_ptr<SocketClient> last;
      std::lock_guard lock(mutex);
      last.swap(holder);
    } else {
      keep->Close();
      keep.reset();
      std::lock_guard lock(mutex);
      holder.reset();
    }
    sentinels.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  }

  for (const UniqueFd& sentinel : sentinels) EXPECT_NE(::fcntl(sentinel.get(), F_GETFD), -1);
  sentinels.clear();
  EXPECT_TRUE(WaitUntil([&] { return test::CountThreads() == threads; }, 5s))
      << test::CountThreads() << " threads, " << threads << " before";
  EXPECT_TRUE(WaitUntil([&] { return test::CountDescriptors() == descriptors; }, 5s))
      << test::CountDescriptors() << " descriptors, " << descriptors << " before";
}

}  // namespace
}  // namespace liverec
