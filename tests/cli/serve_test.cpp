// `liverec serve` as a child process against the demo platform, on a store of
// the test's (--database) that `liverec rooms add` and the test also write.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli_support.h"
#include "platform/paths.h"
#include "store/open_store.h"

namespace liverec::test {
namespace {

class Serve : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    store_ = OpenStore(StorePath(), &error);
    ASSERT_TRUE(store_) << error;
  }

  std::string StorePath() const { return data_.File("liverec.db"); }

  // The default store is not the test's: nothing may reach it.
  std::vector<std::string> Env() const { return {"XDG_DATA_HOME=" + data_.File("default")}; }

  std::vector<std::string> Args(const DemoPlatform& demo) const {
    return {"serve",  "--database", StorePath(), "--listen", "127.0.0.1:0", "--api-host", demo.host(),
            "-o",     out_.path(), "--poll",     "1"};
  }

  StoreId AddRoom(const DemoPlatform& demo, const std::string& room) {
    const StoreResult<AddedRoom> added = store_->AddRoom(demo.ShareLink(room), {});
    EXPECT_TRUE(added.ok()) << added.error;
    return added.ok() ? added.value->id : 0;
  }

  std::vector<RecordingEntry> Recordings(StoreId room) {
    const auto recordings = store_->Recordings(room);
    return recordings.ok() ? *recordings.value : std::vector<RecordingEntry>{};
  }

  // The room has a file that has grown.
  bool Recording(StoreId room) {
    const auto recordings = Recordings(room);
    return !recordings.empty() && FileSize(recordings.front().file) > 0;
  }

  TempDir data_;
  TempDir out_;
  std::unique_ptr<Store> store_;
};

// serve records the rooms it finds, picks up a room that `liverec rooms add` adds
// while it runs, and on SIGTERM ends every file whole, its row ended as stopped,
// and exits with 0.
TEST_F(Serve, RecordsTheRoomsAndEndsEveryFileOnSigterm) {
  DemoPlatform demo;
  ASSERT_TRUE(demo.started());
  const StoreId live = AddRoom(demo, "live");
  StoreId later = 0;
  RunOptions options;
  options.extraEnv = Env();
  options.limit = std::chrono::seconds(90);
  options.watch = [&](const std::string&, const std::string&) {
    if (!Recording(live)) return 0;
    if (later == 0) {
      const ProcessResult added = Liverec({"rooms", "add", "--database", StorePath(), demo.ShareLink("flaky")});
      EXPECT_EQ(added.exitCode, 0) << added.err;
      later = std::atoll(added.out.c_str());
      if (later == 0) return SIGTERM;
    }
    return Recording(later) ? SIGTERM : 0;
  };
  const ProcessResult result = Liverec(Args(demo), options);
  EXPECT_FALSE(result.timedOut) << result.err;
  EXPECT_EQ(result.exitCode, 0) << result.err;
  ASSERT_NE(later, 0);
  for (const StoreId room : {live, later}) {
    const auto recordings = Recordings(room);
    ASSERT_FALSE(recordings.empty());
    for (const RecordingEntry& recording : recordings) {
      SCOPED_TRACE(recording.file);
      EXPECT_EQ(recording.file.find(out_.path() + "/"), 0u);
      EXPECT_TRUE(recording.endedMs.has_value());
      EXPECT_GT(recording.bytes, 0);
      EXPECT_EQ(recording.bytes, FileSize(recording.file));
      EXPECT_EQ(ProbeStreams(recording.file), "h264,aac");
    }
    EXPECT_EQ(recordings.front().reason, "stopped");
    const auto found = store_->FindRoom(room);
    ASSERT_TRUE(found.ok() && *found.value);
    EXPECT_EQ((*found.value)->state, RoomState::kStopped);
  }
}

// With more live rooms than --max-recordings, the extra one waits for a slot (its
// row says waiting_for_slot) and records as soon as another room's live ends.
TEST_F(Serve, ALiveBeyondMaxRecordingsWaitsForASlot) {
  DemoPlatform demo;
  ASSERT_TRUE(demo.started());
  const std::vector<std::string> names = {"live", "later", "cycle"};
  std::vector<StoreId> rooms;
  for (const std::string& name : names) {
    ASSERT_TRUE(demo.Control(name, "live"));
    rooms.push_back(AddRoom(demo, name));
  }
  const auto stateOf = [&](StoreId room) {
    const auto found = store_->FindRoom(room);
    return found.ok() && *found.value ? std::optional<RoomState>((*found.value)->state) : std::nullopt;
  };
  std::optional<std::size_t> waiting;  // the room that waited for a slot
  std::optional<std::size_t> ended;    // the room whose live the test ended
  RunOptions options;
  options.extraEnv = Env();
  options.limit = std::chrono::seconds(90);
  options.watch = [&](const std::string&, const std::string&) {
    if (!waiting) {
      std::vector<std::size_t> recording;
      std::optional<std::size_t> waitingNow;
      for (std::size_t i = 0; i < rooms.size(); ++i) {
        if (stateOf(rooms[i]) == RoomState::kWaitingForSlot) waitingNow = i;
        if (stateOf(rooms[i]) == RoomState::kRecording && Recording(rooms[i])) recording.push_back(i);
      }
      if (!waitingNow || recording.size() != 2) return 0;
      waiting = waitingNow;
      ended = recording.front();
      EXPECT_TRUE(demo.Control(names[*ended], "end"));
      return 0;
    }
    return Recording(rooms[*waiting]) ? SIGTERM : 0;
  };
  std::vector<std::string> args = Args(demo);
  args.insert(args.end(), {"--max-recordings", "2"});
  const ProcessResult result = Liverec(args, options);
  EXPECT_FALSE(result.timedOut) << result.err;
  EXPECT_EQ(result.exitCode, 0) << result.err;
  ASSERT_TRUE(waiting.has_value()) << result.err;
  const auto endedRecordings = Recordings(rooms[*ended]);
  ASSERT_FALSE(endedRecordings.empty());
  EXPECT_EQ(endedRecordings.back().reason, "the live has ended");
  const auto waited = Recordings(rooms[*waiting]);
  ASSERT_FALSE(waited.empty());
  EXPECT_GT(waited.front().bytes, 0);
  EXPECT_EQ(ProbeStreams(waited.front().file), "h264,aac");
}

// A second serve of the same store is refused while the first runs, naming it;
// a damaged store is refused and left as it was. Both exit with 9.
TEST_F(Serve, RefusesAStoreItCannotUse) {
  DemoPlatform demo;
  ASSERT_TRUE(demo.started());
  AddRoom(demo, "ended");
  ProcessResult second;
  bool ran = false;
  RunOptions options;
  options.extraEnv = Env();
  options.limit = std::chrono::seconds(60);
  options.watch = [&](const std::string&, const std::string& err) {
    if (err.find("recording the store's rooms") == std::string::npos) return 0;
    if (!ran) {
      RunOptions secondOptions;
      secondOptions.extraEnv = Env();
      secondOptions.limit = std::chrono::seconds(30);
      second = Liverec(Args(demo), secondOptions);
      ran = true;
    }
    return SIGTERM;
  };
  const ProcessResult first = Liverec(Args(demo), options);
  EXPECT_EQ(first.exitCode, 0) << first.err;
  ASSERT_TRUE(ran) << first.err;
  EXPECT_EQ(second.exitCode, 9) << second.err;
  EXPECT_NE(second.err.find("are recorded by"), std::string::npos) << second.err;
  EXPECT_NE(second.err.find("liverec"), std::string::npos) << second.err;

  store_.reset();
  const std::string garbage(8192, 'x');
  ASSERT_TRUE(WriteWholeFile(StorePath(), garbage.data(), garbage.size()));
  for (const std::string suffix : {"-wal", "-shm"}) DeleteFile(StorePath() + suffix);
  RunOptions damagedOptions;
  damagedOptions.extraEnv = Env();
  damagedOptions.limit = std::chrono::seconds(30);
  const ProcessResult damaged = Liverec(Args(demo), damagedOptions);
  EXPECT_EQ(damaged.exitCode, 9) << damaged.err;
  EXPECT_NE(damaged.err.find("cannot be used"), std::string::npos) << damaged.err;
  EXPECT_EQ(ReadFile(StorePath()), garbage);
  EXPECT_FALSE(FileExists(data_.File("default/liverec/liverec.db"))) << "the default store was not touched";
}

// serve takes the options of record that apply, its own, and no share links.
TEST(ServeCommandLine, TakesItsOptionsAndNoLinks) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"serve", "https://host/s/room/"}, "serve takes no share link"},
      {{"serve", "--listen", "8423"}, "--listen needs ADDR:PORT"},
      {{"serve", "--listen", "127.0.0.1:99999"}, "--listen needs ADDR:PORT"},
      {{"serve", "--webhook", "ftp://host/"}, "--webhook needs an http:// or https:// URL"},
      {{"serve", "--duration", "5"}, "--duration is no option of serve"},
      {{"serve", "--json"}, "--json is no option of serve"},
      {{"record", "--listen", "127.0.0.1:1", "https://host/s/room/"}, "--listen is no option of record"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.args));
    const ProcessResult result = Liverec(test.args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find(test.error), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace liverec::test
