// The room supervisor against the demo platform, with a SQLite store that the
// test also writes as another program would: rooms are recorded as they go live,
// picked up and dropped when the store changes, a stopped live is not recorded
// again, and the end leaves every file complete and ended in the table.

#include "service/room_supervisor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "demo_server.h"
#include "http/web_cancel.h"
#include "platform/paths.h"
#include "shell/flv_media_time.h"
#include "shell/globals.h"
#include "shell/locks.h"
#include "shell/recording.h"
#include "shell/remuxing.h"
#include "shell/resolve.h"
#include "store/open_store.h"

namespace liverec {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

bool WaitFor(const std::function<bool()>& done, Clock::duration limit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// An FLV file's bytes: its header, then tags of (type, timestamp, data size).
std::string Flv(const std::vector<std::tuple<int, std::uint32_t, std::size_t>>& tags) {
  std::string bytes("FLV\x01\x05\0\0\0\x09\0\0\0\0", 13);
  const auto put = [&](std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
  };
  for (const auto& [type, timestamp, size] : tags) {
    bytes += static_cast<char>(type);
    put(static_cast<std::uint32_t>(size), 3);
    put(timestamp & 0xFFFFFF, 3);
    bytes += static_cast<char>(timestamp >> 24);
    put(0, 3);
    bytes += std::string(size, static_cast<char>(type));  // data that may look like a tag's type
    put(static_cast<std::uint32_t>(11 + size), 4);
  }
  return bytes;
}

// The media time of a file: its last whole audio or video tag less its first,
// also when the file ends inside a tag or its timestamps do not start at 0.
TEST(FlvMediaSeconds, MeasuresFromTheFirstToTheLastWholeMediaTag) {
  const test::TempDir dir;
  const std::string whole = Flv({{18, 0, 300}, {9, 1000, 5000}, {8, 1010, 200}, {9, 3500, 9000}, {8, 3490, 200}});
  const std::string hours = Flv({{9, 0x01000000, 100}, {8, 0x01000000 + 7200000, 100}});
  struct Case {
    std::string name;
    std::string bytes;
    double seconds;
  };
  const Case cases[] = {
      {"whole", whole, 2.49},
      {"cut inside the last tag", whole.substr(0, whole.size() - 150), 2.5},
      {"cut inside a tag's head", whole.substr(0, whole.size() - 215 + 5), 2.5},
      {"timestamps with their extension byte", hours, 7200},
      {"metadata only", Flv({{18, 0, 300}}), 0},
      {"one media tag", Flv({{18, 0, 300}, {9, 40, 100}}), 0},
      {"no FLV", std::string(4096, 'x'), 0},
      {"empty", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("file.flv");
    ASSERT_TRUE(WriteWholeFile(path, c.bytes.data(), c.bytes.size()));
    EXPECT_DOUBLE_EQ(FlvMediaSeconds(path), c.seconds);
  }
  EXPECT_EQ(FlvMediaSeconds(dir.File("missing.flv")), 0);
}

class Supervising : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    store_ = OpenStore("sqlite:" + dir_.File("liverec.db"), &error);
    ASSERT_TRUE(store_) << error;
    SetWebRequestsCancelled(false);
    StateLock = CreateLock();
    CreatePools();
    run_.directory = out_.path();
    run_.poll = seconds(1);
  }

  void TearDown() override {
    if (supervisor_) supervisor_->Stop(seconds(10));
    StopRecordings();
    EXPECT_TRUE(WaitForTaskThreads(10000));
    // The remuxes report to the views, which go with the supervisor.
    WaitForRemuxes();
    supervisor_.reset();
    ReleasePools();
  }

  void StartDemo(const test::DemoOptions& options = {}) {
    demo_ = std::make_unique<test::DemoPlatform>(options);
    ASSERT_TRUE(demo_->started());
    SetRoomInfoHost(demo_->host());
  }

  StoreId AddRoom(const std::string& room, const RoomOptions& options = {}) {
    const StoreResult<AddedRoom> added = store_->AddRoom(demo_->ShareLink(room), options);
    EXPECT_TRUE(added.ok()) << added.error;
    return added.ok() ? added.value->id : 0;
  }

  void StartSupervisor() {
    supervisor_ = std::make_unique<RoomSupervisor>(*store_, run_, [this](const std::string& json) {
      std::lock_guard lock(mutex_);
      events_.push_back(json);
    });
    std::string error;
    ASSERT_TRUE(supervisor_->Start(&error)) << error;
  }

  std::vector<RecordingEntry> Recordings(StoreId room) {
    const auto recordings = store_->Recordings(room);
    EXPECT_TRUE(recordings.ok()) << recordings.error;
    return recordings.ok() ? *recordings.value : std::vector<RecordingEntry>{};
  }

  // The room's recording that is being written, once one is.
  bool WaitForRecording(StoreId room, Clock::duration limit = seconds(30)) {
    return WaitFor(
        [&] {
          const auto recordings = Recordings(room);
          return !recordings.empty() && !recordings.front().endedMs && FileSize(recordings.front().file) > 0;
        },
        limit);
  }

  RoomState State(StoreId room) {
    const auto found = store_->FindRoom(room);
    return found.ok() && *found.value ? (*found.value)->state : RoomState::kFailed;
  }

  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::size_t CountEvents(const std::string& part) {
    std::size_t count = 0;
    for (const std::string& event : Events()) count += event.find(part) != std::string::npos;
    return count;
  }

  // Every recording of the room has ended for `reason` and holds as many bytes
  // as its file.
  void ExpectAllEnded(StoreId room, const std::string& reason) {
    for (const RecordingEntry& recording : Recordings(room)) {
      SCOPED_TRACE(recording.file);
      EXPECT_TRUE(recording.endedMs.has_value());
      EXPECT_EQ(recording.reason, reason);
      EXPECT_GT(recording.bytes, 0);
      EXPECT_EQ(recording.bytes, FileSize(recording.file));
      EXPECT_EQ(test::ProbeStreams(recording.file), "h264,aac");
      // The demo paces its streams in real time.
      const double wallSeconds = static_cast<double>(*recording.endedMs - recording.startedMs) / 1000.0;
      if (wallSeconds > 2) {
        EXPECT_GT(recording.seconds, wallSeconds - 2);
      }
      EXPECT_LT(recording.seconds, wallSeconds + 2);
    }
  }

  test::TempDir dir_;
  test::TempDir out_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<test::DemoPlatform> demo_;
  TaskOptions run_;
  std::unique_ptr<RoomSupervisor> supervisor_;
  std::mutex mutex_;
  std::vector<std::string> events_;  // guarded by mutex_
};

// The monitored rooms are recorded, an unmonitored one is not; a room that another
// program adds to the store is recorded within a poll interval, one it removes
// ends its recording ("stopped") and is recorded no more; each file's events name
// its room and its row in the table.
TEST_F(Supervising, FollowsTheRoomsOfTheStore) {
  test::DemoOptions demo;
  demo.flakyAfterSeconds = 60;  // it records without a cut while the test looks
  StartDemo(demo);
  RoomOptions named;
  named.nameTemplate = "{room}-{ts}";
  const StoreId live = AddRoom("live", named);
  const StoreId idle = AddRoom("drop");
  ASSERT_TRUE(store_->SetMonitored(idle, false).ok());
  StartSupervisor();
  ASSERT_TRUE(WaitForRecording(live)) << ::testing::PrintToString(Events());
  const RecordingEntry first = Recordings(live).front();
  EXPECT_EQ(first.file.find(out_.File("7311111111111111111-")), 0u) << first.file;
  // The room's state is written just after its recording's row.
  EXPECT_TRUE(WaitFor([&] { return State(live) == RoomState::kRecording; }, seconds(5)));
  const auto room = store_->FindRoom(live);
  ASSERT_TRUE(room.ok() && *room.value);
  EXPECT_EQ((*room.value)->roomId, "7311111111111111111");
  EXPECT_TRUE((*room.value)->lastLiveMs.has_value());
  EXPECT_TRUE(WaitFor(
      [&] {
        return CountEvents("\"event\":\"started\",\"recording\":" + std::to_string(first.id) +
                           ",\"room\":" + std::to_string(live) + ",") == 1;
      },
      seconds(5)))
      << ::testing::PrintToString(Events());

  // Another program adds a room, then removes the first one.
  const StoreId added = AddRoom("flaky");
  EXPECT_TRUE(WaitForRecording(added, seconds(10)));
  ASSERT_TRUE(store_->RemoveRoom(live).ok());
  EXPECT_TRUE(WaitFor([&] { return Recordings(live).front().endedMs.has_value(); }, seconds(10)));
  ExpectAllEnded(live, "stopped");
  const std::size_t files = Recordings(live).size();
  std::this_thread::sleep_for(seconds(2));
  EXPECT_EQ(Recordings(live).size(), files) << "a removed room is recorded no more";
  EXPECT_TRUE(Recordings(idle).empty()) << "an unmonitored room is not recorded";

  const ServiceMetrics metrics = supervisor_->Metrics();
  EXPECT_EQ(metrics.recordingsRunning, 1);
  EXPECT_GE(metrics.filesWritten, static_cast<std::int64_t>(files));
  EXPECT_GT(metrics.bytesWritten, 0);
}

// A stop of a room's recording ends its file and keeps the room monitored, but
// the same live is not recorded again; once that live has ended, the next one is.
TEST_F(Supervising, AStoppedLiveIsNotRecordedAgainButTheNextOneIs) {
  StartDemo();
  const StoreId live = AddRoom("live");
  StartSupervisor();
  ASSERT_TRUE(WaitForRecording(live));
  const auto stopped = supervisor_->StopRoom(live);
  ASSERT_TRUE(stopped.ok() && *stopped.value) << stopped.error;
  EXPECT_TRUE(WaitFor([&] { return Recordings(live).front().endedMs.has_value(); }, seconds(10)));
  ExpectAllEnded(live, "stopped");
  EXPECT_TRUE(WaitFor([&] { return State(live) == RoomState::kWaiting; }, seconds(5)));
  // Several checks of the room, which is still live.
  std::this_thread::sleep_for(seconds(4));
  EXPECT_EQ(Recordings(live).size(), 1u);
  const auto room = store_->FindRoom(live);
  ASSERT_TRUE(room.ok() && *room.value);
  EXPECT_TRUE((*room.value)->monitored);

  ASSERT_TRUE(demo_->Control("live", "end"));
  std::this_thread::sleep_for(seconds(3));
  ASSERT_TRUE(demo_->Control("live", "live"));
  EXPECT_TRUE(WaitFor([&] { return Recordings(live).size() == 2u && FileSize(Recordings(live).front().file) > 0; },
                      seconds(15)));

  const auto unknown = supervisor_->StopRoom(live + 100);
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(*unknown.value);
}

// The supervisor's own AddRoom and RemoveRoom act at once; a room's own options
// (its folder, a split, the remux) win over the run's; the end stops every
// recording with its file complete and its row ended as stopped.
TEST_F(Supervising, ItsOwnChangesActAtOnceAndItsEndEndsEveryFile) {
  StartDemo();
  run_.poll = seconds(60);  // no reading of the store helps here
  StartSupervisor();
  const std::string folder = out_.File("room");
  RoomOptions own;
  own.outputDirectory = folder;
  own.splitSeconds = 2;
  own.remuxMp4 = true;
  const auto added = supervisor_->AddRoom(demo_->ShareLink("live"), own);
  ASSERT_TRUE(added.ok()) << added.error;
  const StoreId live = added.value->id;
  const auto again = supervisor_->AddRoom(demo_->ShareLink("live"), {});
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again.value->existed);
  EXPECT_EQ(again.value->id, live);
  const StoreId flaky = supervisor_->AddRoom(demo_->ShareLink("flaky"), {}).value.value_or(AddedRoom{}).id;
  ASSERT_TRUE(WaitForRecording(flaky));
  // A part ends as "split", its successor goes on.
  ASSERT_TRUE(WaitFor([&] { return Recordings(live).size() >= 2; }, seconds(20)));
  const auto parts = Recordings(live);
  EXPECT_EQ(parts.back().reason, "split");
  EXPECT_EQ(parts.back().file.find(folder + "/"), 0u) << parts.back().file;
  EXPECT_TRUE(WaitFor([&] { return CountEvents("\"event\":\"part\"") >= 1; }, seconds(5)));
  // The first part's MP4 is noted in its row, and said in an event.
  const StoreId firstPart = parts.back().id;
  EXPECT_TRUE(WaitFor(
      [&] {
        const auto found = store_->FindRecording(firstPart);
        return found.ok() && *found.value && !(*found.value)->mp4.empty() && FileSize((*found.value)->mp4) > 0;
      },
      seconds(20)));
  const std::string remuxed = "\"event\":\"remuxed\",\"recording\":" + std::to_string(firstPart) + ",";
  EXPECT_TRUE(WaitFor([&] { return CountEvents(remuxed) == 1; }, seconds(5))) << ::testing::PrintToString(Events());

  const auto removed = supervisor_->RemoveRoom(flaky);
  ASSERT_TRUE(removed.ok() && *removed.value);
  EXPECT_TRUE(WaitFor([&] { return Recordings(flaky).front().endedMs.has_value(); }, seconds(10)));

  supervisor_->Stop(seconds(10));
  ExpectAllEnded(flaky, "stopped");
  const auto all = Recordings(live);
  EXPECT_EQ(all.front().reason, "stopped");
  for (const RecordingEntry& recording : all) {
    EXPECT_TRUE(recording.endedMs.has_value()) << recording.file;
    EXPECT_EQ(recording.bytes, FileSize(recording.file)) << recording.file;
  }
  EXPECT_EQ(State(live), RoomState::kStopped);
  EXPECT_TRUE(WaitFor([&] { return CountEvents("\"event\":\"ended\"") >= 2; }, seconds(2)))
      << ::testing::PrintToString(Events());
}

}  // namespace
}  // namespace liverec
