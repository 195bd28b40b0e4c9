// The recording engine's slots: the claiming rules, and recordings that reach
// their own files and report their own ends, against the capture tests' TLS server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture/failure_detail.h"
#include "capture/unique_fd.h"
#include "recorder/recorder.h"
#include "tests/capture/support.h"

namespace liverec {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The ends the recorder reports: slot and reason, in order.
class Ends {
 public:
  Recorder::EndHook Hook() {
    return [this](int slot, RecordingEnd end) {
      std::lock_guard lock(mutex_);
      ends_.emplace_back(slot, std::string(RecordingEndText(end)));
    };
  }
  std::vector<std::pair<int, std::string>> Get() const {
    std::lock_guard lock(mutex_);
    return ends_;
  }
  bool WaitFor(std::size_t count, std::chrono::seconds limit) const {
    const auto deadline = Clock::now() + limit;
    while (Get().size() < count) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<int, std::string>> ends_;  // guarded by mutex_
};

using EndList = std::vector<std::pair<int, std::string>>;

// A conversation of the test server: an FLV stream of `count` pattern bytes,
// closed after them when `closes`.
std::string Stream(std::size_t count, bool closes) {
  return "send: HTTP/1.1 200 OK\\r\\n\\r\\nFLV\\x01\nsend-pattern: " + std::to_string(count) + "\n" +
         (closes ? "close\n" : "");
}

std::string StreamBytes(std::size_t count) { return std::string("FLV\x01") + test::Pattern(count); }

TEST(RecorderSlots, AClaimTakesTheLowestFreeSlotAndAnyReleasedSlotComesBack) {
  test::UsePrivateDataHome();
  std::atomic<int> claimed{7};
  Recorder recorder(claimed);
  EXPECT_EQ(claimed, 0);
  EXPECT_EQ(recorder.ClaimSlot(), 1);
  EXPECT_EQ(recorder.ClaimSlot(), 2);
  EXPECT_EQ(recorder.ClaimSlot(), 3);
  recorder.ReleaseSlot(2);
  EXPECT_EQ(claimed, 2) << "the count is of the slots held now";
  recorder.ReleaseSlot(2);
  EXPECT_EQ(claimed, 2) << "a slot nobody holds is not released twice";
  EXPECT_EQ(recorder.ClaimSlot(), 2) << "the lowest free slot is claimed next";
  EXPECT_EQ(recorder.ClaimSlot(), 4);
  for (const int slot : {1, 2, 3, 4}) recorder.ReleaseSlot(slot);
  EXPECT_EQ(claimed, 0);

  // Claims and releases from many threads at once: each claim gets a slot nobody
  // else holds, none beyond the pools, and every released slot is claimed again.
  std::mutex mutex;
  std::set<int> held;  // guarded by mutex
  bool shared = false;  // guarded by mutex
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        const int slot = recorder.ClaimSlot();
        if (slot == 0) continue;
        {
          std::lock_guard lock(mutex);
          shared = shared || !held.insert(slot).second || slot > kPoolSize;
        }
        {
          std::lock_guard lock(mutex);
          held.erase(slot);
        }
        recorder.ReleaseSlot(slot);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(shared) << "two claims held the same slot";
  EXPECT_EQ(claimed, 0);

  // With every slot held, a claim gets none until one comes back.
  std::vector<int> all;
  for (int i = 0; i < kPoolSize; ++i) all.push_back(recorder.ClaimSlot());
  EXPECT_EQ(std::set<int>(all.begin(), all.end()).size(), static_cast<std::size_t>(kPoolSize));
  EXPECT_EQ(recorder.ClaimSlot(), 0);
  EXPECT_EQ(claimed, kPoolSize);
  recorder.ReleaseSlot(17);
  EXPECT_EQ(recorder.ClaimSlot(), 17);
}

// Two recordings at once, each on a slot of its own: every byte of each stream
// reaches its own file, each end reaches its own slot's hook once, and a slot whose
// recording has ended records again into a new file.
TEST(Recorder, EachSlotRecordsItsOwnStreamAndHearsItsOwnEnd) {
  test::UsePrivateDataHome();
  test::TempDir dir;
  test::TempDir first_dir;
  test::TempDir second_dir;
  test::TestServer first(90, first_dir, Stream(300000, true));
  test::TestServer second(91, second_dir, Stream(120000, true));
  ASSERT_TRUE(first.ready() && second.ready());

  std::atomic<int> claimed{0};
  Recorder recorder(claimed);
  Ends ends;
  const int a = recorder.ClaimSlot();
  const int b = recorder.ClaimSlot();
  ASSERT_EQ(recorder.StartSlot(a, "https://" + first.address() + "/a.flv", dir.File("a.flv"), ends.Hook()),
            CaptureError::kOk);
  ASSERT_EQ(recorder.StartSlot(b, "https://" + second.address() + "/b.flv", dir.File("b.flv"), ends.Hook()),
            CaptureError::kOk);
  ASSERT_TRUE(ends.WaitFor(2, 20s));
  EndList got = ends.Get();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (EndList{{a, "stream ended"}, {b, "stream ended"}}));
  EXPECT_TRUE(test::ReadFile(dir.File("a.flv")) == StreamBytes(300000));
  EXPECT_TRUE(test::ReadFile(dir.File("b.flv")) == StreamBytes(120000));

  // The ended slot records again, into a new file; the old file stays as it was.
  ASSERT_EQ(recorder.StartSlot(a, "https://" + second.address() + "/b.flv", dir.File("a2.flv"), ends.Hook()),
            CaptureError::kOk);
  ASSERT_TRUE(ends.WaitFor(3, 20s));
  EXPECT_EQ(ends.Get().back(), (std::pair<int, std::string>{a, "stream ended"}));
  EXPECT_TRUE(test::ReadFile(dir.File("a2.flv")) == StreamBytes(120000));
  EXPECT_TRUE(test::ReadFile(dir.File("a.flv")) == StreamBytes(300000));
  EXPECT_EQ(claimed, 2);
}

TEST(Recorder, AFailedStartGivesItsReasonAndNoEnd) {
  test::UsePrivateDataHome();
  test::TempDir dir;
  test::TestServer server(92, dir, "send: HTTP/1.1 404 Not Found\\r\\n\\r\\n<h1>gone</h1>\n");
  ASSERT_TRUE(server.ready());
  std::atomic<int> claimed{0};
  Recorder recorder(claimed);
  Ends ends;
  const int slot = recorder.ClaimSlot();
  EXPECT_EQ(recorder.StartSlot(slot, "https://" + server.address() + "/a.flv", dir.File("a.flv"), ends.Hook()),
            CaptureError::kHttpStatus);
  EXPECT_EQ(recorder.StartSlot(slot, "https://" + test::LoopbackAddress(9) + "/a.flv", dir.File("a.flv"),
                               ends.Hook()),
            CaptureError::kRefused);
  recorder.StopAll();
  EXPECT_TRUE(ends.Get().empty());
  EXPECT_FALSE(test::FileExists(dir.File("a.flv")));
}

// StopSlot ends one recording and leaves the others running, ReleaseSlot stops the
// recording of the slot it gives back, StopAll ends the rest and refuses later
// starts. Every recording ends once, as "stopped".
TEST(Recorder, StoppingOneRecordingOrAllEndsEachOnceAsStopped) {
  test::UsePrivateDataHome();
  test::TempDir dir;
  // Streams that never end by themselves.
  test::TestServer server(93, dir, Stream(20000, false));
  ASSERT_TRUE(server.ready());
  const std::string url = "https://" + server.address() + "/a.flv";

  std::atomic<int> claimed{0};
  Recorder recorder(claimed);
  Ends ends;
  const int a = recorder.ClaimSlot();
  const int b = recorder.ClaimSlot();
  const int c = recorder.ClaimSlot();
  ASSERT_EQ(recorder.StartSlot(a, url, dir.File("a.flv"), ends.Hook()), CaptureError::kOk);
  ASSERT_EQ(recorder.StartSlot(b, url, dir.File("b.flv"), ends.Hook()), CaptureError::kOk);

  recorder.StopSlot(a);
  EXPECT_EQ(ends.Get(), (EndList{{a, "stopped"}})) << "the end is reported before StopSlot returns";
  recorder.StopSlot(a);
  recorder.StopSlot(c);  // never started: nothing to stop

  // The other recording still receives its stream.
  const auto deadline = Clock::now() + 10s;
  while (test::ReadFile(dir.File("b.flv")).size() < StreamBytes(20000).size() && Clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(test::ReadFile(dir.File("b.flv")) == StreamBytes(20000));

  // A slot given back while it records stops its recording first.
  recorder.ReleaseSlot(b);
  EXPECT_EQ(ends.Get(), (EndList{{a, "stopped"}, {b, "stopped"}}));
  EXPECT_EQ(claimed, 2);
  ASSERT_EQ(recorder.StartSlot(a, url, dir.File("a2.flv"), ends.Hook()), CaptureError::kOk);

  recorder.StopAll();
  recorder.StopAll();
  EXPECT_EQ(ends.Get(), (EndList{{a, "stopped"}, {b, "stopped"}, {a, "stopped"}}));
  EXPECT_EQ(recorder.StartSlot(c, url, dir.File("c.flv"), ends.Hook()), CaptureError::kStopped);
  EXPECT_FALSE(test::FileExists(dir.File("c.flv")));
  EXPECT_EQ(ends.Get().size(), 3u);
}

// The stall limit belongs to each start: a recording whose stream goes quiet ends
// as "stalled" with every byte kept, while one started without a limit of its own
// (30 s) on the same quiet stream records on.
TEST(Recorder, AStallLimitGivenToAStartEndsThatRecordingAsStalled) {
  test::UsePrivateDataHome();
  test::TempDir dir;
  test::TestServer server(95, dir, Stream(5000, false));
  ASSERT_TRUE(server.ready());
  const std::string url = "https://" + server.address() + "/a.flv";
  std::atomic<int> claimed{0};
  Recorder recorder(claimed);
  Ends ends;
  const int patient = recorder.ClaimSlot();
  const int strict = recorder.ClaimSlot();
  ASSERT_EQ(recorder.StartSlot(patient, url, dir.File("patient.flv"), ends.Hook()), CaptureError::kOk);
  StreamOptions stallsSoon;
  stallsSoon.stall_limit_ms = 500;
  ASSERT_EQ(recorder.StartSlot(strict, url, dir.File("strict.flv"), ends.Hook(), stallsSoon), CaptureError::kOk);
  ASSERT_TRUE(ends.WaitFor(1, 20s));
  EXPECT_EQ(ends.Get(), (EndList{{strict, "stalled"}}));
  EXPECT_TRUE(test::ReadFile(dir.File("strict.flv")) == StreamBytes(5000));
  recorder.StopAll();
  EXPECT_EQ(ends.Get(), (EndList{{strict, "stalled"}, {patient, "stopped"}}));
  EXPECT_TRUE(test::ReadFile(dir.File("patient.flv")) == StreamBytes(5000));
}

// What a start came to when StopAll came `delay` after it began: its outcome, what
// the end hook heard, and whether the recording's file was left.
struct StoppedStart {
  CaptureError started = CaptureError::kOk;
  EndList ends;
  bool fileLeft = false;
};

StoppedStart StopAStartAfter(const std::string& address, const test::TempDir& dir, std::chrono::milliseconds delay) {
  std::atomic<int> claimed{0};
  Recorder recorder(claimed);
  Ends ends;
  const int slot = recorder.ClaimSlot();
  std::atomic<CaptureError> started{CaptureError::kOk};
  std::thread owner([&] {
    started = recorder.StartSlot(slot, "https://" + address + "/a.flv", dir.File("a.flv"), ends.Hook());
  });
  std::this_thread::sleep_for(delay);
  recorder.StopAll();
  owner.join();
  return {started.load(), ends.Get(), test::FileExists(dir.File("a.flv"))};
}

// StopAll while a start waits for the stream's answer: the wait ends at once, the
// start says kStopped, no recording begins and no file is left. (Left to wait, the
// start would have recognised the stream that comes after the pause.)
TEST(Recorder, AStopDuringAStartCutsItsWaitForTheAnswerShort) {
  test::UsePrivateDataHome();
  test::TempDir dir;
  // The server takes its time before it answers, well within the start's wait.
  test::TestServer server(94, dir, "pause: 3000\n" + Stream(1000, false));
  ASSERT_TRUE(server.ready());
  const StoppedStart result = StopAStartAfter(server.address(), dir, 200ms);
  EXPECT_EQ(result.started, CaptureError::kStopped);
  EXPECT_TRUE(result.ends.empty());
  EXPECT_FALSE(result.fileLeft);
}

// A server whose listener takes the connection but never answers the TLS
// handshake: the start would wait out the handshake's limit. A stop cuts it short:
// kStopped, rather than the handshake's time-out that a wait to the end gives.
TEST(Recorder, AStopDuringAHandshakeCutsItShort) {
  test::UsePrivateDataHome();
  test::TempDir dir;
  const std::string address = test::LoopbackAddress(96);
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener.valid());
  const int reuse = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(443);
  ASSERT_EQ(::inet_pton(AF_INET, address.c_str(), &where.sin_addr), 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where), 0) << ErrnoText(errno);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  const StoppedStart result = StopAStartAfter(address, dir, 300ms);
  EXPECT_EQ(result.started, CaptureError::kStopped) << CaptureErrorText(result.started);
  EXPECT_TRUE(result.ends.empty());
  EXPECT_FALSE(result.fileLeft);
}

}  // namespace
}  // namespace liverec
