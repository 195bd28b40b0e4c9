// The downloader against the test server, one conversation file per case
// (fixtures/*.conv): what the server sends, and what Start, the end of the
// recording and the file must show. Then the reasons of failures that need more
// than a conversation, and the ends that the owner or the file system cause.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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
  StreamOptions options;
  std::string expect_start;  // "ok" or the text of the reason Start gives
  std::string expect_end;    // the text of the recording's end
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
    if (key == "url") conversation.url = test::Unescape(value);
    if (key == "stall-limit-ms") conversation.options.stall_limit_ms = std::stoi(value);
    if (key == "expect-start") conversation.expect_start = value;
    if (key == "expect-end") conversation.expect_end = value;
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

// Waits until `path` exists (a server's mark), looking every `step`, for at most
// `limit`.
bool WaitForFile(const std::string& path, Clock::duration limit, Clock::duration step = 5ms) {
  const auto deadline = Clock::now() + limit;
  while (!test::FileExists(path)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

// The ends a downloader reports, in order, with the threads they came on.
class EndLog {
 public:
  FlvDownloader::EndHook Hook() {
    return [this](RecordingEnd end) {
      std::lock_guard lock(mutex_);
      ends_.push_back(std::string(RecordingEndText(end)));
      threads_.push_back(std::this_thread::get_id());
    };
  }
  std::vector<std::string> Ends() const {
    std::lock_guard lock(mutex_);
    return ends_;
  }
  std::vector<std::thread::id> Threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  // Waits until an end has been reported, for at most `limit`.
  bool WaitForEnd(std::chrono::seconds limit) const {
    const auto deadline = Clock::now() + limit;
    while (Ends().empty()) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> ends_;          // guarded by mutex_
  std::vector<std::thread::id> threads_;   // guarded by mutex_
};

std::string StartText(CaptureError error) {
  return error == CaptureError::kOk ? "ok" : std::string(CaptureErrorText(error));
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
  if (!conversation.expect_file.empty()) {
    // Bytes of an older file where the recording goes: the recording replaces them.
    std::ofstream(output, std::ios::binary) << "stale bytes of an older file, longer than some recordings";
  }

  FlvDownloader downloader;
  EndLog ends;
  const auto started_at = Clock::now();
  const CaptureError started = downloader.Start(url, output, ends.Hook(), conversation.options);
  const double seconds = std::chrono::duration<double>(Clock::now() - started_at).count();

  EXPECT_EQ(StartText(started), conversation.expect_start);
  if (conversation.seconds_below) {
    EXPECT_LT(seconds, *conversation.seconds_below);
  }
  if (conversation.seconds_above) {
    EXPECT_GT(seconds, *conversation.seconds_above);
  }
  if (started == CaptureError::kOk) {
    // The recording goes on until the server ends it; it ends once, before Close.
    EXPECT_TRUE(ends.WaitForEnd(20s));
    downloader.Close();
    EXPECT_EQ(ends.Ends(), std::vector<std::string>{conversation.expect_end});
  } else {
    downloader.Close();
    EXPECT_TRUE(ends.Ends().empty()) << "a recording that never began has no end";
  }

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

// The files are written when missing or wrong, not by every downloader: the
// recorder makes a hundred of them at each start of the program.
TEST(FlvDownloader, WritesTheCredentialFilesOnlyWhenMissingOrWrong) {
  test::UsePrivateDataHome();
  const std::string folder = AppDataDirectory() + "/rtmp";
  const std::string certificate = folder + "/client-cert.pem";
  const std::string key = folder + "/client-key.pem";
  const auto inode = [](const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
  };
  const std::string resources = std::string(LIVEREC_SOURCE_DIR) + "/resources";
  const auto holds_the_built_in_files = [&] {
    struct stat info {};
    return test::ReadFile(certificate) == test::ReadFile(resources + "/client-cert.pem") &&
           test::ReadFile(key) == test::ReadFile(resources + "/client-key.pem") &&
           ::stat(key.c_str(), &info) == 0 && (info.st_mode & 0777) == 0600;
  };
  { FlvDownloader first; }
  ASSERT_TRUE(holds_the_built_in_files());
  const auto certificate_inode = inode(certificate);
  const auto key_inode = inode(key);
  { FlvDownloader second; }
  EXPECT_EQ(inode(certificate), certificate_inode) << "a right file is left as it is";
  EXPECT_EQ(inode(key), key_inode) << "a right file is left as it is";

  const struct {
    const char* why;
    std::function<void()> spoil;
  } cases[] = {
      {"a key that others may read", [&] { ::chmod(key.c_str(), 0644); }},
      {"a changed certificate", [&] { std::ofstream(certificate, std::ios::app) << "x"; }},
      {"a missing key", [&] { DeleteFile(key); }},
      {"a certificate emptied", [&] { std::ofstream(certificate, std::ios::trunc); }},
  };
  for (const auto& c : cases) {
    c.spoil();
    { FlvDownloader repairing; }
    EXPECT_TRUE(holds_the_built_in_files()) << c.why;
  }
}

TEST(FlvDownloader, FailsAtOnceWithoutAUsableTarget) {
  test::UsePrivateDataHome();
  test::TempDir dir;
  FlvDownloader downloader;
  const struct {
    const char* url;
    CaptureError reason;
    const char* why;
  } cases[] = {
      {"", CaptureError::kBadAddress, "empty URL"},
      {"https:///live/a.flv", CaptureError::kBadAddress, "no host"},
      {"https://127.0.5.9/live/a.flv\r\nX-Injected: 1", CaptureError::kBadAddress, "line break inside the URL"},
      {"https://no-such-host.invalid/live/a.flv", CaptureError::kNameLookup, "host that does not resolve"},
      {"https://127.0.5.9/live/a.flv", CaptureError::kRefused, "nothing listens there: refused at once"},
  };
  for (const auto& c : cases) {
    const auto started_at = Clock::now();
    EXPECT_EQ(downloader.Start(c.url, dir.File("a.flv")), c.reason) << c.why;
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
  // Folders that cannot take the file, even for root.
  for (const std::string& output : {dir.File("missing-folder/a.flv"), std::string("/proc/a.flv")}) {
    const auto started_at = Clock::now();
    EXPECT_EQ(downloader.Start("https://" + server.address() + "/a.flv", output), CaptureError::kFileCreation)
        << output;
    EXPECT_LT(Clock::now() - started_at, 2s) << output;
  }
}

TEST(FlvDownloader, AFailedWriteIsNotASuccess) {
  test::UsePrivateDataHome();
  test::TempDir dir;
  // The body's first piece is larger than the file may grow.
  test::TestServer server(41, dir, "send: HTTP/1.1 200 OK\\r\\n\\r\\nFLV" + std::string(5000, 'x') + "\n");
  ASSERT_TRUE(server.ready());
  FlvDownloader downloader;

  // Files of this process may not grow beyond 1000 bytes: the body's write fails.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const rlimit small{1000, saved.rlim_max};
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const CaptureError started = downloader.Start("https://" + server.address() + "/a.flv", dir.File("a.flv"));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  EXPECT_EQ(started, CaptureError::kWriteFailed);
  EXPECT_FALSE(test::FileExists(dir.File("a.flv")));
}

// The owner ends a running recording, by Close or by starting the downloader
// again: the recording ends once with "stopped", on the owner's thread, and the
// file keeps what was received.
TEST(FlvDownloader, TheOwnerStoppingARecordingEndsItOnceAsStopped) {
  test::UsePrivateDataHome();
  test::TempDir dir;
  // The stream never ends by itself.
  test::TestServer server(42, dir, "send: HTTP/1.1 200 OK\\r\\n\\r\\nFLV\\x01\nsend-pattern: 10000\n");
  ASSERT_TRUE(server.ready());
  const std::string url = "https://" + server.address() + "/a.flv";
  const std::string expected = std::string("FLV\x01") + test::Pattern(10000);
  FlvDownloader downloader;

  EndLog first;
  ASSERT_EQ(downloader.Start(url, dir.File("first.flv"), first.Hook()), CaptureError::kOk);
  EndLog second;
  // Starting again stops the running recording first.
  ASSERT_EQ(downloader.Start(url, dir.File("second.flv"), second.Hook()), CaptureError::kOk);
  EXPECT_EQ(first.Ends(), std::vector<std::string>{"stopped"});
  EXPECT_EQ(first.Threads(), std::vector<std::thread::id>{std::this_thread::get_id()});
  EXPECT_TRUE(second.Ends().empty());

  // The rest of the stream is on its way: wait for all of it before stopping.
  const auto deadline = Clock::now() + 10s;
  while (test::ReadFile(dir.File("second.flv")).size() < expected.size() && Clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  downloader.Close();
  downloader.Close();
  EXPECT_EQ(second.Ends(), std::vector<std::string>{"stopped"});
  EXPECT_EQ(second.Threads(), std::vector<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(first.Ends().size(), 1u);
  EXPECT_TRUE(SameBytes(test::ReadFile(dir.File("second.flv")), expected));
}

// A file system that fills up mid-stream: the recording ends once with "write
// failed", on the connection's receive loop, and the file holds every byte that fitted, which
// is the start of the stream.
TEST(FlvDownloader, AFullDiskEndsTheRecordingAndKeepsEveryByteBeforeIt) {
  test::UsePrivateDataHome();
  test::TempDir dir;
  const test::TmpfsMount disk(dir.File("disk"), "size=64k");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  // The stream begins, then brings more than the file system holds, and no end.
  test::TestServer server(43, dir, "send: HTTP/1.1 200 OK\\r\\n\\r\\nFLV\\x01\npause: 200\nsend-pattern: 300000\n");
  ASSERT_TRUE(server.ready());
  const std::string output = disk.path() + "/a.flv";
  {
    FlvDownloader downloader;
    EndLog ends;
    ASSERT_EQ(downloader.Start("https://" + server.address() + "/a.flv", output, ends.Hook()), CaptureError::kOk);
    ASSERT_TRUE(ends.WaitForEnd(10s));
    downloader.Close();
    EXPECT_EQ(ends.Ends(), std::vector<std::string>{"write failed"});
    ASSERT_EQ(ends.Threads().size(), 1u);
    EXPECT_NE(ends.Threads()[0], std::this_thread::get_id());
  }
  const std::string recorded = test::ReadFile(output);
  const std::string sent = std::string("FLV\x01") + test::Pattern(300000);
  EXPECT_GT(recorded.size(), 4u);
  EXPECT_TRUE(SameBytes(recorded, sent.substr(0, recorded.size())));
  // Nothing that fitted was left out: the file system has no room for one byte more.
  const int probe = ::open((disk.path() + "/probe").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(probe, 0);
  EXPECT_EQ(::write(probe, "x", 1), -1);
  ::close(probe);
}

// A stream that goes quiet after a few bytes, its connection open and without a
// stall limit: the receiving side may gather small arrivals for a moment, but the
// bytes reach the file within a short bound, long before anything ends.
TEST(FlvDownloader, BytesOfAStreamThatGoesQuietReachTheFileWithinTheBound) {
  test::UsePrivateDataHome();
  test::TempDir dir;
  test::TestServer server(44, dir, "send: HTTP/1.1 200 OK\\r\\n\\r\\nFLV\\x01\npause: 300\nsend: quiet\nmark: sent\n");
  ASSERT_TRUE(server.ready());
  FlvDownloader downloader;
  EndLog ends;
  StreamOptions options;
  options.stall_limit_ms = 0;
  ASSERT_EQ(downloader.Start("https://" + server.address() + "/a.flv", dir.File("a.flv"), ends.Hook(), options),
            CaptureError::kOk);
  ASSERT_TRUE(WaitForFile(dir.File("sent"), 10s));
  // Generous against a busy machine; the gathering itself is a fraction of it.
  const auto deadline = Clock::now() + 2s;
  while (test::ReadFile(dir.File("a.flv")) != "FLV\x01quiet" && Clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(SameBytes(test::ReadFile(dir.File("a.flv")), "FLV\x01quiet"));
  EXPECT_TRUE(ends.Ends().empty());
  downloader.Close();
  EXPECT_EQ(ends.Ends(), std::vector<std::string>{"stopped"});
}

// The owner stops a recording right after the server's last write: whatever had
// arrived by then (gathered, or still in the socket) is in the file.
TEST(FlvDownloader, AStopKeepsTheBytesThatArrivedBeforeIt) {
  test::UsePrivateDataHome();
  test::TempDir dir;
  test::TestServer server(45, dir, "send: HTTP/1.1 200 OK\\r\\n\\r\\nFLV\\x01\npause: 300\nsend: tail\nmark: sent\n");
  ASSERT_TRUE(server.ready());
  FlvDownloader downloader;
  EndLog ends;
  ASSERT_EQ(downloader.Start("https://" + server.address() + "/a.flv", dir.File("a.flv"), ends.Hook()),
            CaptureError::kOk);
  // Loopback: once the server's write has returned, the bytes are at this side.
  ASSERT_TRUE(WaitForFile(dir.File("sent"), 10s, 1ms));
  downloader.Close();
  EXPECT_EQ(ends.Ends(), std::vector<std::string>{"stopped"});
  EXPECT_TRUE(SameBytes(test::ReadFile(dir.File("a.flv")), "FLV\x01tail"));
}

}  // namespace
}  // namespace liverec
