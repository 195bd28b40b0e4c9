// Webhooks against a real receiver on loopback (webhook_receiver.py): what arrives
// and how it is signed, the retries, a stalled, a refusing and an absent receiver,
// the bounded queue, and the signature and URL labels on their own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log.h"
#include "service/event_hub.h"
#include "service/webhook_channel.h"
#include "service/webhook_signature.h"
#include "service/webhooks.h"
#include "webhook_receiver.h"

namespace liverec {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::ReceivedWebhook;
using test::WebhookReceiver;

// Standard error redirected into a temporary file while the object lives, so a
// test can read the log lines written so far, from any thread.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    saved_ = dup(2);
    file_ = std::tmpfile();
    dup2(fileno(file_), 2);
  }
  ~StderrCapture() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    std::fclose(file_);
  }
  std::string Text() const {
    std::fflush(stderr);
    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
      const ssize_t got = pread(fileno(file_), buffer, sizeof buffer, offset);
      if (got <= 0) return text;
      text.append(buffer, static_cast<size_t>(got));
      offset += got;
    }
  }

 private:
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

// Polls `condition` every 20 ms until it holds or `bound` passes.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
  const Clock::time_point deadline = Clock::now() + bound;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A loopback port that nothing listens on: bound, read and closed again.
int RefusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Test options: short delays, so five tries take well under a second.
WebhookOptions FastOptions(std::vector<std::string> urls) {
  WebhookOptions options;
  options.urls = std::move(urls);
  options.firstRetryDelay = 100ms;
  return options;
}

std::unique_ptr<Webhooks> StartOrFail(const WebhookOptions& options, EventHub& hub) {
  std::string error;
  std::unique_ptr<Webhooks> webhooks = Webhooks::Start(options, hub, &error);
  EXPECT_NE(webhooks, nullptr) << error;
  return webhooks;
}

class WebhookTest : public testing::Test {
 protected:
  void SetUp() override { SetLogLevel(LogLevel::kWarning); }
  void TearDown() override { SetLogLevel(LogLevel::kOff); }

  EventHub hub_;
};

// Every event reaches every URL whole, in order, as JSON; signed with the secret
// when one is set (checked against Python's hmac), and without the header when not.
TEST_F(WebhookTest, EveryUrlGetsEveryEventWholeAndInOrder) {
  const std::vector<std::string> events = {
      R"({"event":"start","file":"/tmp/直播 \"quoted\".flv"})",
      // Above 1 KiB: no "Expect: 100-continue" pause, no cut.
      R"({"event":"progress","title":")" + std::string(5000, 'x') + R"("})",
      "{}",
  };
  for (const std::string secret : {"", "s3cret ключ"}) {
    SCOPED_TRACE("secret \"" + secret + "\"");
    WebhookReceiver receiver(secret);
    WebhookOptions options = FastOptions({receiver.Url("/ok/a"), receiver.Url("/ok/b")});
    options.secret = secret;
    const std::unique_ptr<Webhooks> webhooks = StartOrFail(options, hub_);
    for (const std::string& event : events) hub_.Publish(event);

    std::vector<std::string> toA;
    std::vector<std::string> toB;
    for (size_t i = 0; i < 2 * events.size(); ++i) {
      const std::optional<ReceivedWebhook> got = receiver.Next(10s);
      ASSERT_TRUE(got) << "request " << i << " did not come";
      EXPECT_EQ(got->contentType, "application/json");
      if (secret.empty()) {
        EXPECT_EQ(got->signature, "-");
      } else {
        EXPECT_EQ(got->signature, got->expectedSignature);
      }
      (got->path == "/ok/a" ? toA : toB).push_back(got->body);
    }
    EXPECT_EQ(toA, events);
    EXPECT_EQ(toB, events);
    EXPECT_FALSE(receiver.Next(300ms)) << "an event was sent twice";
  }
}

// A receiver that answers 500 gets the event five times, the gaps growing as the
// delay doubles (100, 200, 400, 800 ms here), and nothing more; the failure is logged.
TEST_F(WebhookTest, RefusedEventIsTriedFiveTimesWithGrowingGapsThenLogged) {
  const StderrCapture log;
  WebhookReceiver receiver;
  const std::unique_ptr<Webhooks> webhooks = StartOrFail(FastOptions({receiver.Url("/fail")}), hub_);
  hub_.Publish(R"({"event":"end","reason":"stopped"})");

  std::vector<double> arrivals;
  for (int i = 0; i < 5; ++i) {
    const std::optional<ReceivedWebhook> got = receiver.Next(10s);
    ASSERT_TRUE(got) << "try " << i + 1 << " did not come";
    EXPECT_EQ(got->body, R"({"event":"end","reason":"stopped"})");
    arrivals.push_back(got->seconds);
  }
  // Each gap is at least its delay; timing under load is loose, so only the
  // growth from the first gap to the last (8x the delay) is checked beyond that.
  for (size_t i = 1; i < arrivals.size(); ++i) {
    EXPECT_GE(arrivals[i] - arrivals[i - 1], 0.09 * (1 << (i - 1))) << "gap " << i;
  }
  EXPECT_GT(arrivals[4] - arrivals[3], 3 * (arrivals[1] - arrivals[0])) << "the gaps did not grow";
  EXPECT_FALSE(receiver.Next(1500ms)) << "a sixth try came";
  EXPECT_TRUE(WaitFor([&] { return log.Text().find("given up after 5 tries") != std::string::npos; }, 2s));
  EXPECT_NE(log.Text().find("the receiver refused it (HTTP 500)"), std::string::npos) << log.Text();
}

// A receiver that takes the request and never answers, or one that refuses it
// (the next try 10 s away), holds back neither Publish nor the end: the destructor
// cuts the transfer or the wait and returns at once, and logs what the full queue
// dropped and what was left undelivered.
TEST_F(WebhookTest, StalledOrRefusingReceiverBlocksNeitherPublishNorStop) {
  for (const std::string path : {"/stall", "/fail"}) {
    SCOPED_TRACE(path);
    const StderrCapture log;
    WebhookReceiver receiver;
    WebhookOptions options = FastOptions({receiver.Url(path)});
    options.firstRetryDelay = 10s;
    std::unique_ptr<Webhooks> webhooks = StartOrFail(options, hub_);
    hub_.Publish(R"({"n":0})");
    ASSERT_TRUE(receiver.Next(10s)) << "the first event did not come";

    const Clock::time_point publishStart = Clock::now();
    for (int i = 1; i <= 5000; ++i) hub_.Publish(R"({"n":)" + std::to_string(i) + "}");
    EXPECT_LT(Clock::now() - publishStart, 1s);

    const Clock::time_point stopStart = Clock::now();
    webhooks.reset();
    EXPECT_LT(Clock::now() - stopStart, 2s);
    // 1000 waiting and the one being tried were not delivered; 4000 were dropped.
    const std::string text = log.Text();
    EXPECT_NE(text.find("dropped the 4000 oldest event(s)"), std::string::npos) << text;
    EXPECT_NE(text.find("stopped with 1001 event(s) not delivered, the first {\"n\":0}"), std::string::npos)
        << text;
  }
}

// When the queue is full the oldest waiting events go, the newest are delivered,
// still in order.
TEST_F(WebhookTest, FullQueueDropsTheOldestAndKeepsOrder) {
  WebhookReceiver receiver;
  WebhookOptions options = FastOptions({receiver.Url("/slow-first")});
  options.queueCapacity = 3;
  const std::unique_ptr<Webhooks> webhooks = StartOrFail(options, hub_);
  hub_.Publish("1");
  ASSERT_TRUE(receiver.Next(10s)) << "the first event did not come";
  for (int i = 2; i <= 10; ++i) hub_.Publish(std::to_string(i));

  std::vector<std::string> later;
  for (int i = 0; i < 3; ++i) {
    const std::optional<ReceivedWebhook> got = receiver.Next(10s);
    ASSERT_TRUE(got);
    later.push_back(got->body);
  }
  EXPECT_EQ(later, (std::vector<std::string>{"8", "9", "10"}));
  EXPECT_FALSE(receiver.Next(300ms));
}

// Nothing listens: each try is refused at once, the event is given up within the
// retry delays, and the log names the URL without its path.
TEST_F(WebhookTest, AbsentReceiverFailsQuicklyAndIsLogged) {
  const StderrCapture log;
  WebhookOptions options = FastOptions({"http://127.0.0.1:" + std::to_string(RefusedPort()) + "/hook/T0K3N"});
  options.firstRetryDelay = 20ms;  // 20 + 40 + 80 + 160 ms between the tries
  const std::unique_ptr<Webhooks> webhooks = StartOrFail(options, hub_);
  hub_.Publish(R"({"event":"live"})");
  EXPECT_TRUE(WaitFor([&] { return log.Text().find("given up after 5 tries") != std::string::npos; }, 2s))
      << log.Text();
  const std::string text = log.Text();
  EXPECT_NE(text.find("(connection failed"), std::string::npos) << text;
  EXPECT_NE(text.find("#1 http://127.0.0.1:"), std::string::npos) << text;
  EXPECT_EQ(text.find("T0K3N"), std::string::npos) << "the URL's path reached the log: " << text;
}

TEST_F(WebhookTest, StartNeedsHttpUrls) {
  std::string error = "untouched";
  EXPECT_EQ(Webhooks::Start(WebhookOptions{}, hub_, &error), nullptr);
  EXPECT_EQ(error, "untouched") << "no URL is not an error";

  WebhookOptions options;
  options.urls = {"http://127.0.0.1:1/", "ftp://files.example/s3cret"};
  EXPECT_EQ(Webhooks::Start(options, hub_, &error), nullptr);
  EXPECT_EQ(error, "webhook URL #2 ftp://files.example/… is not http:// or https://");
}

// RFC 4231's HMAC-SHA256 test cases 1, 2 and 6 (a key longer than a block).
TEST(WebhookSignatureTest, MatchesKnownHmacSha256Values) {
  struct Case {
    std::string key;
    std::string data;
    std::string hex;
  };
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  ASSERT_EQ(WebhookSigningProblem(), "");
  for (const Case& c : cases) EXPECT_EQ(WebhookSignature(c.key, c.data), c.hex) << c.data;
}

TEST(WebhookUrlLabelTest, KeepsOnlyTheOrigin) {
  const struct {
    int number;
    std::string url;
    std::string label;
  } cases[] = {
      {1, "http://127.0.0.1:8080", "#1 http://127.0.0.1:8080"},
      {1, "http://receiver.lan/", "#1 http://receiver.lan"},
      {2, "https://user:pass@hooks.example:8443/T000/B000/XXXX?k=v", "#2 https://hooks.example:8443/…"},
      {3, "https://hooks.example?token=1", "#3 https://hooks.example/…"},
      {4, "not a url", "#4"},
  };
  for (const auto& c : cases) EXPECT_EQ(WebhookUrlLabel(c.number, c.url), c.label) << c.url;
}

}  // namespace
}  // namespace liverec
