// The downloader against the test server, one conversation file per case
// (fixtures/*.conv): what the server sends, and what Start and the file must show.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "capture/flv_downloader.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "support.h"

namespace liverec {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The expectations of a conversation file; the server lines are for the server.
struct Conversation {
  std::string url = "https://{address}/live/stream.flv";
  bool expect_start = false;
  bool expect_no_file = false;
  std::string expect_file;
  std::string expect_request;
  std::string expect_client_cert;
  std::optional<double> seconds_below;
  std::optional<double> seconds_above;
};

Conversation LoadConversation(const std::string& path) {
  Conversation conversation;
  std::ifstream file(path, std::ios::binary);
  for (std::string line; std::getline(file, line);) {
    const std::size_t colon = line.find(':');
    const std::string key = line.substr(0, colon);
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    if (value.starts_with(" ")) value.erase(0, 1);
    if (key == "url") conversation.url = value;
    if (key == "expect-start") conversation.expect_start = value == "true";
    if (key == "expect-no-file") conversation.expect_no_file = true;
    if (key == "expect-file") conversation.expect_file += test::Unescape(value);
    if (key == "expect-pattern") conversation.expect_file += test::Pattern(std::stoul(value));
    if (key == "expect-request") conversation.expect_request = test::Unescape(value);
    if (key == "expect-client-cert") conversation.expect_client_cert = value;
    if (key == "expect-seconds-below") conversation.seconds_below = std::stod(value);
    if (key == "expect-seconds-above") conversation.seconds_above = std::stod(value);
  }
  return conversation;
}

struct Case {
  std::string name;
  std::string path;
  int host;  // each conversation has its own loopback address
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::vector<Case> ListConversations() {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(test::CaptureTestsDir() + "/fixtures")) {
    if (entry.path().extension() == ".conv") paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<Case> cases;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    cases.push_back({std::filesystem::path(paths[i]).stem().string(), paths[i], 10 + static_cast<int>(i)});
  }
  return cases;
}

// Equality of two byte strings, reported by size and first difference.
testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  const auto mismatch = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  return testing::AssertionFailure() << "file has " << actual.size() << " bytes, expected "
                                     << expected.size() << "; first difference at byte "
                                     << (mismatch.first - actual.begin());
}

class DownloaderConversation : public testing::TestWithParam<Case> {};

TEST_P(DownloaderConversation, RecordsWhatTheServerSends) {
  test::UsePrivateDataHome();
  const Conversation conversation = LoadConversation(GetParam().path);
  test::TempDir dir;
  test::TestServer server(GetParam().host, GetParam().path, dir.path());
  ASSERT_TRUE(server.ready()) << test::ReadFile(dir.File("server-errors.txt"));
  const std::string url = ReplaceAll(conversation.url, "{address}", server.address());
  const std::string output = dir.File("recording.flv");

  FlvDownloader downloader;
  const std::shared_ptr<SocketClient> connection = downloader.TakeConnection();
  std::atomic<bool> closed{false};
  const auto started_at = Clock::now();
  const bool started = downloader.Start(url, output, [&](const ConnectionEvent* event) {
    downloader.HandleEvent(connection.get(), event);
    if (SocketClient::GetEventKind(event) == static_cast<int>(EventKind::Closed)) closed = true;
  });
  const double seconds = std::chrono::duration<double>(Clock::now() - started_at).count();

  EXPECT_EQ(started, conversation.expect_start);
  if (conversation.seconds_below) {
    EXPECT_LT(seconds, *conversation.seconds_below);
  }
  if (conversation.seconds_above) {
    EXPECT_GT(seconds, *conversation.seconds_above);
  }
  if (started) {
    // The recording goes on until the server closes.
    const auto deadline = Clock::now() + 20s;
    while (!closed && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(closed);
  }
  downloader.Close();

  if (conversation.expect_no_file) {
    EXPECT_FALSE(test::FileExists(output));
  }
  if (!conversation.expect_file.empty()) {
    EXPECT_TRUE(SameBytes(test::ReadFile(output), conversation.expect_file));
  }
  if (!conversation.expect_request.empty()) {
    EXPECT_EQ(test::ReadFile(dir.File("request.bin")),
              ReplaceAll(conversation.expect_request, "{address}", server.address()));
  }
  if (!conversation.expect_client_cert.empty()) {
    EXPECT_EQ(test::ReadFile(dir.File("client-cert.txt")), conversation.expect_client_cert);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DownloaderConversation, testing::ValuesIn(ListConversations()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(FlvDownloader, WritesTheCredentialFilesWithAPrivateKey) {
  test::UsePrivateDataHome();
  FlvDownloader downloader;
  const std::string folder = AppDataDirectory() + "/rtmp";
  EXPECT_TRUE(SameBytes(test::ReadFile(folder + "/client-cert.pem"),
                        test::ReadFile(std::string(LIVEREC_SOURCE_DIR) + "/resources/client-cert.pem")));
  EXPECT_TRUE(SameBytes(test::ReadFile(folder + "/client-key.pem"),
                        test::ReadFile(std::string(LIVEREC_SOURCE_DIR) + "/resources/client-key.pem")));
  struct stat info {};
  ASSERT_EQ(::stat((folder + "/client-key.pem").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(downloader.CheckTlsFiles());
}

TEST(FlvDownloader, FailsAtOnceWithoutAUsableTarget) {
  test::UsePrivateDataHome();
  test::TempDir dir;
  FlvDownloader downloader;
  const struct {
    const char* url;
    const char* why;
  } cases[] = {
      {"", "empty URL"},
      {"https://no-such-host.invalid/live/a.flv", "host that does not resolve"},
      {"https://127.0.5.9/live/a.flv", "nothing listens there: refused at once"},
      {"https://127.0.5.9/live/a.flv\r\nX-Injected: 1", "line break inside the URL"},
  };
  for (const auto& c : cases) {
    const auto started_at = Clock::now();
    EXPECT_FALSE(downloader.Start(c.url, dir.File("a.flv"), nullptr)) << c.why;
    EXPECT_LT(Clock::now() - started_at, 2s) << c.why;
    EXPECT_FALSE(test::FileExists(dir.File("a.flv"))) << c.why;
  }
}

TEST(FlvDownloader, FailsWhenTheOutputFileCannotBeCreated) {
  test::UsePrivateDataHome();
  test::TempDir dir;
  test::TestServer server(40, dir, "send: HTTP/1.1 200 OK\\r\\n\\r\\nFLV\\x01\n");
  ASSERT_TRUE(server.ready());
  FlvDownloader downloader;
  const auto started_at = Clock::now();
  EXPECT_FALSE(downloader.Start("https://" + server.address() + "/a.flv",
                                dir.File("missing-folder/a.flv"), nullptr));
  EXPECT_LT(Clock::now() - started_at, 2s);
}

TEST(FlvDownloader, AFailedWriteIsNotASuccess) {
  test::UsePrivateDataHome();
  test::TempDir dir;
  // The body's first piece is larger than the file may grow.
  test::TestServer server(41, dir, "send: HTTP/1.1 200 OK\\r\\n\\r\\nFLV" + std::string(5000, 'x') + "\n");
  ASSERT_TRUE(server.ready());
  FlvDownloader downloader;
  const std::shared_ptr<SocketClient> connection = downloader.TakeConnection();

  // Files of this process may not grow beyond 1000 bytes: the body's write fails.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const rlimit small{1000, saved.rlim_max};
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool started = downloader.Start(
      "https://" + server.address() + "/a.flv", dir.File("a.flv"),
      [&](const ConnectionEvent* event) { downloader.HandleEvent(connection.get(), event); });
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  EXPECT_FALSE(started);
  EXPECT_FALSE(test::FileExists(dir.File("a.flv")));
}

}  // namespace
}  // namespace liverec
