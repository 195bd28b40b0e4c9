// The store's rooms and recordings, and two programs using one store, on each
// backend: SQLite, and PostgreSQL on a server of the tests' own (skipped, saying
// why, where no server can run); what is SQLite's own (its default path, its
// URLs, the recording lock on a file).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "store/cluster_store.h"
#include "store/open_store.h"
#include "tests/support/files.h"
#include "tests/support/postgres_server.h"

namespace liverec {
namespace {

// Tests the store's public calls on SQLite and PostgreSQL, and the behaviour that belongs to
// SQLite alone. Each parameterised test gets a fresh URL from the fixture, opens one or more Store
// objects on it, and checks each write through a later read, often from a second connection. The
// concurrency tests give every thread its own Store and record each failure in that thread's own
// string instead of asserting inside the thread. They check those strings after joining. MustOpen
// records OpenStore's reason as a test failure but still returns the null pointer, so callers
// assert on it before using it.
std::unique_ptr<Store> MustOpen(const std::string& url) {
  std::string error;
  std::unique_ptr<Store> store = OpenStore(url, &error);
  EXPECT_NE(store, nullptr) << error;
  return store;
}

enum class Backend { kSqlite, kPostgres };

// Each test of the fixture runs on each backend; NewStore() gives the URL of a
// store no other test uses.
class StoreOnEachBackend : public ::testing::TestWithParam<Backend> {
 protected:
  // SQLite needs no setup. For PostgreSQL, a shared server that cannot run here skips the test,
  // while a server that should run but is not running fails it; the ASSERT in SetUp keeps the test
  // body from running.
  void SetUp() override {
    if (GetParam() != Backend::kPostgres) return;
    const test::PostgresServer& server = test::PostgresServer::Shared();
    if (server.unavailable()) GTEST_SKIP() << "no PostgreSQL server here: " << server.problem();
    ASSERT_TRUE(server.running()) << server.problem();
  }
  // SQLite gets a new numbered file in the fixture's folder. PostgreSQL gets a new database on the
  // shared server; an empty URL is recorded as a failure and still returned, so the MustOpen that
  // follows fails too.
  std::string NewStore() {
    if (GetParam() == Backend::kSqlite) return "sqlite:" + folder_.File("store-" + std::to_string(++stores_) + ".db");
    std::string url = test::PostgresServer::Shared().CreateDatabase();
    EXPECT_NE(url, "") << test::PostgresServer::Shared().problem();
    return url;
  }

  // Each test instance has its own folder, and stores_ numbers the files inside it, so two
  // NewStore calls in one test give store-1.db and then store-2.db.
  test::TempDir folder_;
  int stores_ = 0;
};

// The empty prefix and the lambda name the instances, so test names end in /SQLite or /PostgreSQL.
INSTANTIATE_TEST_SUITE_P(, StoreOnEachBackend, ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                           return info.param == Backend::kSqlite ? "SQLite" : "PostgreSQL";
                         });

TEST_P(StoreOnEachBackend, RoomsAreAddedOnceFoundChangedAndRemoved) {
  const std::unique_ptr<Store> store = MustOpen(NewStore());
  ASSERT_NE(store, nullptr);
  RoomOptions options;
  options.nameTemplate = "{room}-{date}";
  options.outputDirectory = "/videos/live";
  options.splitSeconds = 600;
  options.remuxMp4 = false;
  // Only some options are set; splitMegabytes is left alone, and it reads back as 0 further down.
  const auto first = store->AddRoom("https://example.test/s/a/", options);
  ASSERT_TRUE(first.ok()) << first.error;
  EXPECT_FALSE(first.value->existed);
  // Empty options leave remuxMp4 without a value, which the check on the other room shows is
  // different from false.
  const auto second = store->AddRoom("https://example.test/s/b/", {});
  ASSERT_TRUE(second.ok());
  // Each new room gets an id above every earlier one.
  EXPECT_GT(second.value->id, first.value->id);
  // Adding a link again is not an error; existed reports the duplicate and gives back the first
  // room's id.
  const auto again = store->AddRoom("https://example.test/s/a/", {});
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again.value->existed);
  EXPECT_EQ(again.value->id, first.value->id);

  // An empty link, one holding a space and one ending in a newline are all refused, and each
  // refusal must carry a reason.
  for (const std::string link : {"", "https://x/ y", "https://x/\n"}) {
    const auto refused = store->AddRoom(link, {});
    EXPECT_FALSE(refused.ok()) << link;
    EXPECT_FALSE(refused.error.empty());
  }

  const StoreId a = first.value->id;
  EXPECT_TRUE(*store->NoteRoomFacts(a, "直播 \"one\"", "12345").value);
  EXPECT_TRUE(*store->NoteRoomFacts(a, "", "").value) << "empty facts keep what is stored";
  // The live time is in milliseconds since the epoch and is stored exactly, to the last digit.
  EXPECT_TRUE(*store->NoteLive(a, 1'700'000'000'123).value);
  EXPECT_TRUE(*store->SetRoomState(a, RoomState::kRecording).value);
  EXPECT_TRUE(*store->SetMonitored(a, false).value);
  const auto found = store->FindRoomByLink("https://example.test/s/a/");
  ASSERT_TRUE(found.ok() && found.value->has_value());
  const Room& room = **found.value;
  EXPECT_EQ(room.id, a);
  EXPECT_EQ(room.title, "直播 \"one\"");
  EXPECT_EQ(room.roomId, "12345");
  EXPECT_EQ(room.lastLiveMs, 1'700'000'000'123);
  EXPECT_EQ(room.state, RoomState::kRecording);
  EXPECT_FALSE(room.monitored);
  EXPECT_EQ(room.options.nameTemplate, "{room}-{date}");
  EXPECT_EQ(room.options.outputDirectory, "/videos/live");
  EXPECT_EQ(room.options.splitSeconds, 600);
  EXPECT_EQ(room.options.splitMegabytes, 0);
  EXPECT_EQ(room.options.remuxMp4, false);
  // addedMs comes from the store's clock, so only a lower bound can be checked.
  EXPECT_GT(room.addedMs, 1'700'000'000'000);
  const auto other = store->FindRoom(second.value->id);
  ASSERT_TRUE(other.ok() && other.value->has_value());
  // An option never set stays unset after the round trip and does not turn into a default value.
  EXPECT_FALSE((*other.value)->options.remuxMp4.has_value());
  EXPECT_TRUE((*other.value)->monitored);
  EXPECT_EQ((*other.value)->state, RoomState::kWaiting);

  const auto rooms = store->Rooms();
  ASSERT_TRUE(rooms.ok());
  ASSERT_EQ(rooms.value->size(), 2u);
  // The room added first is listed first.
  EXPECT_EQ(rooms.value->at(0).id, a);

  EXPECT_TRUE(*store->RemoveRoom(a).value);
  EXPECT_FALSE(*store->RemoveRoom(a).value) << "gone already";
  // Changing a removed room reports false, not an error, just as removing it a second time does.
  EXPECT_FALSE(*store->SetMonitored(a, true).value);
  EXPECT_FALSE(store->FindRoom(a).value->has_value());
  // A link added after its room was removed is a new room with a new id: ids
  // are never reused, so the history of the old room keeps naming it alone.
  const auto readded = store->AddRoom("https://example.test/s/a/", {});
  ASSERT_TRUE(readded.ok());
  EXPECT_FALSE(readded.value->existed);
  EXPECT_GT(readded.value->id, second.value->id);
}

TEST_P(StoreOnEachBackend, RecordingsAreKeptNewestFirstAndOutliveTheirRoom) {
  const std::unique_ptr<Store> store = MustOpen(NewStore());
  ASSERT_NE(store, nullptr);
  const StoreId room = store->AddRoom("https://example.test/s/a/", {}).value->id;
  const StoreId other = store->AddRoom("https://example.test/s/b/", {}).value->id;
  // AddRecording returns the new recording's id; the start times 1000, 2000 and 3000 make the
  // third recording the newest.
  const StoreId first = *store->AddRecording(room, "/v/a1.flv", 1000).value;
  const StoreId second = *store->AddRecording(other, "/v/b1.flv", 2000).value;
  const StoreId third = *store->AddRecording(room, "/v/a2.flv", 3000).value;
  // The progress values 4096 and 1.5 are overwritten when the recording ends, so 8192 and 2.25 are
  // the values read back.
  EXPECT_TRUE(*store->UpdateRecording(first, 4096, 1.5).value);
  EXPECT_TRUE(*store->EndRecording(first, 1900, 8192, 2.25, "stream_ended").value);
  EXPECT_TRUE(*store->SetRecordingMp4(first, "/v/a1.mp4").value);
  // Ending an unknown recording reports false rather than an error.
  EXPECT_FALSE(*store->EndRecording(9999, 1, 1, 1, "stopped").value);
  // An empty path, a bare name and a path starting with .. are each refused with a message naming
  // the need for an absolute path.
  for (const std::string relative : {"", "a1.flv", "../v/a1.flv"}) {
    const auto refused = store->AddRecording(room, relative, 1);
    EXPECT_FALSE(refused.ok()) << relative;
    EXPECT_NE(refused.error.find("absolute path"), std::string::npos) << refused.error;
  }

  // nullopt lists the recordings of every room, newest first, across rooms: third, second, first.
  const auto all = store->Recordings(std::nullopt);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all.value->size(), 3u);
  EXPECT_EQ(all.value->at(0).id, third);
  EXPECT_EQ(all.value->at(1).id, second);
  EXPECT_EQ(all.value->at(2).id, first);
  const RecordingEntry& ended = all.value->at(2);
  EXPECT_EQ(ended.file, "/v/a1.flv");
  EXPECT_EQ(ended.startedMs, 1000);
  EXPECT_EQ(ended.endedMs, 1900);
  EXPECT_EQ(ended.bytes, 8192);
  EXPECT_DOUBLE_EQ(ended.seconds, 2.25);
  EXPECT_EQ(ended.reason, "stream_ended");
  EXPECT_EQ(ended.mp4, "/v/a1.mp4");
  // A recording that has not ended has no end time and an empty reason and mp4 path.
  const RecordingEntry& running = all.value->at(0);
  EXPECT_FALSE(running.endedMs.has_value());
  EXPECT_EQ(running.reason, "");
  EXPECT_EQ(running.mp4, "");

  ASSERT_TRUE(*store->RemoveRoom(room).value);
  // Filtering by the removed room's id still finds its two recordings, newest first.
  const auto kept = store->Recordings(room);
  ASSERT_TRUE(kept.ok());
  ASSERT_EQ(kept.value->size(), 2u) << "a removed room's recordings stay, with its id";
  EXPECT_EQ(kept.value->at(0).id, third);
  EXPECT_EQ(kept.value->at(0).room, room);
  EXPECT_EQ(store->FindRecording(second).value->value().file, "/v/b1.flv");
  // An unknown id is a successful lookup with an empty optional.
  EXPECT_FALSE(store->FindRecording(12345).value->has_value());
}

// Without a URL the store is $XDG_DATA_HOME/liverec/liverec.db, else under
// ~/.local/share, in a folder only its user may enter.
TEST(Store, TheDefaultStoreLivesInTheUsersDataFolder) {
  const test::TempDir home;
  // The environment is process-wide, so both variables are saved and restored at the end. The text
  // is copied because setenv may invalidate the pointer getenv returned.
  const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* savedData = std::getenv("XDG_DATA_HOME");
  const std::string savedDataText = savedData ? savedData : "";
  setenv("HOME", home.path().c_str(), 1);
  // With XDG_DATA_HOME unset, the default path falls back to HOME.
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(DefaultStorePath(), home.path() + "/.local/share/liverec/liverec.db");
  // An empty URL opens the default store, which creates the folders on the way.
  EXPECT_NE(MustOpen(""), nullptr);
  struct stat info {};
  ASSERT_EQ(stat((home.path() + "/.local/share/liverec").c_str(), &info), 0);
  // Masking with 0777 drops the file-type bits and keeps only the permission bits compared here.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((home.path() + "/.local/share/liverec/liverec.db").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the store is its user's alone";
  // Once set, XDG_DATA_HOME takes precedence over HOME.
  setenv("XDG_DATA_HOME", home.File("data").c_str(), 1);
  EXPECT_EQ(DefaultStorePath(), home.path() + "/data/liverec/liverec.db");
  setenv("HOME", savedHome.c_str(), 1);
  if (savedData != nullptr) {
    setenv("XDG_DATA_HOME", savedDataText.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

TEST(Store, UrlsThisBuildCannotOpenAreRefusedWithTheReason) {
  // Each case pairs a URL with a phrase its error must contain; both OpenStore and
  // LockStoreForRecording must refuse it the same way.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mysql://host/db", "names no database this build knows"},
      {"sqlite:", "names no file"},
  };
  for (const auto& [url, reason] : cases) {
    std::string error;
    EXPECT_EQ(OpenStore(url, &error), nullptr) << url;
    EXPECT_NE(error.find(reason), std::string::npos) << url << ": " << error;
    // Clearing the error means the second check sees only the lock's message.
    error.clear();
    EXPECT_EQ(LockStoreForRecording(url, &error), nullptr) << url;
    EXPECT_NE(error.find(reason), std::string::npos) << url << ": " << error;
  }
}

// Two connections (as two programs have) write one store at once: nothing is
// lost, and neither waits out the busy limit.
TEST_P(StoreOnEachBackend, TwoOpenersWriteOneStoreAtOnce) {
  const std::string url = NewStore();
  const std::unique_ptr<Store> one = MustOpen(url);
  const std::unique_ptr<Store> two = MustOpen(url);
  ASSERT_TRUE(one && two);
  // Each round, a thread adds its own room, adds the shared link again and records into its own
  // room, so both connections write the same tables at once.
  constexpr int kEach = 100;
  std::vector<std::string> errors(2);
  const auto write = [&](Store& store, int who) {
    for (int i = 0; i < kEach; ++i) {
      const std::string link = "https://example.test/s/" + std::to_string(who) + "-" + std::to_string(i) + "/";
      const auto added = store.AddRoom(link, {});
      const auto shared = store.AddRoom("https://example.test/s/shared/", {});
      // A recording is only tried for a room that was added; otherwise the empty result stands in
      // for it.
      const auto recording =
          added.ok()
              ? store.AddRecording(added.value->id, "/v/" + std::to_string(who) + "-" + std::to_string(i) + ".flv", i)
              : StoreResult<StoreId>{};
      if (!added.ok() || !shared.ok() || !recording.ok()) {
        // Each thread writes only its own slot, and the first failure ends that thread.
        errors[who] = added.error + shared.error + recording.error;
        return;
      }
    }
  };
  std::thread first(write, std::ref(*one), 0);
  std::thread second(write, std::ref(*two), 1);
  first.join();
  second.join();
  EXPECT_EQ(errors[0], "");
  EXPECT_EQ(errors[1], "");
  // 100 rooms from each thread plus the one shared link gives 201 rooms; 2 × 100 recordings were
  // added.
  EXPECT_EQ(one->Rooms().value->size(), 2u * kEach + 1) << "the shared link was added once";
  EXPECT_EQ(two->Recordings(std::nullopt).value->size(), 2u * kEach);
}

// The nodes of a cluster on each backend: a name is one live node's, rooms are
// claimed only while free or their lease ran out, renewals keep only leases that
// still hold, a node joining again or leaving lets go of its rooms, stops are
// counted on the row, and the lists say who holds what.
TEST_P(StoreOnEachBackend, NodesClaimRenewAndReleaseLeasesOnTheRooms) {
  const std::string url = NewStore();
  const std::unique_ptr<Store> a = MustOpen(url);
  const std::unique_ptr<Store> b = MustOpen(url);
  ASSERT_TRUE(a && b);
  // Each Store has its own cluster view, so the two nodes act through separate connections.
  ClusterStore& nodeA = *a->Cluster();
  ClusterStore& nodeB = *b->Cluster();
  constexpr std::int64_t kLeaseMs = 30'000;

  std::int64_t age = -1;
  // JoinNode takes the name, the instance, a capacity of 5 and the lease. A second instance
  // claiming a live name is refused, and age is filled in, expected under five seconds because
  // node a has only just joined.
  EXPECT_EQ(nodeA.JoinNode("a", "process-1", 5, kLeaseMs, &age).value, true);
  EXPECT_EQ(nodeB.JoinNode("a", "process-2", 5, kLeaseMs, &age).value, false) << "a live node's name";
  EXPECT_GE(age, 0);
  EXPECT_LT(age, 5000);
  EXPECT_EQ(nodeB.JoinNode("b", "process-2", 5, kLeaseMs, &age).value, true);

  std::vector<StoreId> ids;
  // Five rooms are added and the fifth is unmonitored, so only four can be claimed.
  for (int i = 0; i < 5; ++i) ids.push_back(a->AddRoom("https://example.test/s/" + std::to_string(i) + "/", {}).value->id);
  ASSERT_TRUE(a->SetMonitored(ids[4], false).ok());

  // a asks for 2 and gets 2. b asks for 10 but gets only the 2 still free, so the limit caps a
  // claim without guaranteeing it is reached.
  const std::vector<StoreId> ofA = *nodeA.ClaimRooms("a", 2, kLeaseMs).value;
  const std::vector<StoreId> ofB = *nodeB.ClaimRooms("b", 10, kLeaseMs).value;
  ASSERT_EQ(ofA.size(), 2u);
  ASSERT_EQ(ofB.size(), 2u) << "the held and the unmonitored rooms are not claimed";
  std::vector<StoreId> claimed = ofA;
  claimed.insert(claimed.end(), ofB.begin(), ofB.end());
  std::ranges::sort(claimed);
  EXPECT_EQ(claimed, (std::vector<StoreId>{ids[0], ids[1], ids[2], ids[3]}));
  // With nothing free, a claim succeeds with an empty list.
  EXPECT_EQ(nodeA.ClaimRooms("a", 3, kLeaseMs).value, std::vector<StoreId>{});
  std::map<StoreId, std::string> holders;
  const auto rooms = b->Rooms();
  ASSERT_TRUE(rooms.ok()) << rooms.error;
  // Room.node names the holder as seen from the other connection; an unheld room has an empty
  // name.
  for (const Room& room : *rooms.value) holders[room.id] = room.node;
  EXPECT_EQ(holders[ofA[0]], "a");
  EXPECT_EQ(holders[ofB[1]], "b");
  EXPECT_EQ(holders[ids[4]], "");

  // Renew returns the rooms whose lease it extended, and it fails when the instance does not match
  // the one that joined under the name.
  EXPECT_EQ(nodeA.Renew("a", "process-1", kLeaseMs).value, ofA);
  EXPECT_FALSE(nodeB.Renew("a", "process-2", kLeaseMs).ok()) << "not this instance's node";
  // Only the holder can release a room; the released room can then be claimed by b.
  EXPECT_EQ(nodeB.ReleaseRoom(ofA[0], "b").value, false);
  EXPECT_EQ(nodeA.ReleaseRoom(ofA[0], "a").value, true);
  EXPECT_EQ(nodeB.ClaimRooms("b", 1, kLeaseMs).value, std::vector<StoreId>{ofA[0]});

  // Each stop request adds to the room's count, so two requests read back as 2; an unknown room
  // gives false.
  EXPECT_EQ(nodeA.RequestStop(ofA[1]).value, true);
  EXPECT_EQ(nodeA.RequestStop(ofA[1]).value, true);
  EXPECT_EQ(nodeB.RequestStop(999999).value, false);
  // a now holds only ofA[1], because ofA[0] moved to b.
  const auto held = nodeA.HeldRooms("a");
  ASSERT_TRUE(held.ok()) << held.error;
  ASSERT_EQ(held.value->size(), 1u);
  EXPECT_EQ(held.value->front().id, ofA[1]);
  EXPECT_EQ(held.value->front().stopRequests, 2);

  const auto size = nodeA.Size(kLeaseMs);
  ASSERT_TRUE(size.ok()) << size.error;
  // All four monitored rooms are held by the two live nodes, so none are unheld.
  EXPECT_EQ(size.value->monitoredRooms, 4);
  EXPECT_EQ(size.value->aliveNodes, 2);
  EXPECT_EQ(size.value->unheldRooms, 0);
  // With one of b's rooms recording, b's entry (listed second, after a) shows 3 rooms, its two
  // plus ofA[0], and 1 recording.
  ASSERT_TRUE(a->SetRoomState(ofB[0], RoomState::kRecording).ok());
  const auto nodes = nodeA.Nodes(kLeaseMs);
  ASSERT_TRUE(nodes.ok()) << nodes.error;
  ASSERT_EQ(nodes.value->size(), 2u);
  EXPECT_EQ(nodes.value->at(0).name, "a");
  EXPECT_EQ(nodes.value->at(0).rooms, 1);
  EXPECT_EQ(nodes.value->at(0).capacity, 5);
  EXPECT_EQ(nodes.value->at(1).rooms, 3);
  EXPECT_EQ(nodes.value->at(1).recordings, 1);
  EXPECT_TRUE(nodes.value->at(1).alive);

  // A recording names the node that wrote it.
  nodeB.SetRecordingNode("b");
  // The recording is written on b's connection and read back on a's.
  const StoreId recording = *b->AddRecording(ofB[0], "/v/b.flv", 1).value;
  EXPECT_EQ(a->FindRecording(recording).value->value().node, "b");

  // Leaving lets go of every room; the node stays listed, not alive.
  EXPECT_EQ(nodeB.LeaveNode("b", "process-2").value, true);
  // b's three rooms became unheld, while a keeps its one.
  EXPECT_EQ(nodeA.HeldRooms("b").value->size(), 0u);
  EXPECT_FALSE(nodeA.Nodes(kLeaseMs).value->at(1).alive);
  EXPECT_EQ(nodeA.Size(kLeaseMs).value->aliveNodes, 1);
  EXPECT_EQ(nodeA.Size(kLeaseMs).value->unheldRooms, 3);

  // A lease that ran out is anybody's and is not renewed; joining again lets go
  // of what the name still held.
  EXPECT_EQ(nodeB.JoinNode("b", "process-3", 5, kLeaseMs, &age).value, true);
  // A 1 ms lease, then a 20 ms sleep, makes sure the lease has run out before the renewal.
  const std::vector<StoreId> briefly = *nodeB.ClaimRooms("b", 1, 1).value;
  ASSERT_EQ(briefly.size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The expired lease is not renewed, and the room's holder is cleared.
  EXPECT_EQ(nodeB.Renew("b", "process-3", kLeaseMs).value, std::vector<StoreId>{});
  EXPECT_EQ(a->FindRoom(briefly[0]).value->value().node, "");
  const std::vector<StoreId> taken = *nodeA.ClaimRooms("a", 3, kLeaseMs).value;
  EXPECT_TRUE(std::ranges::find(taken, briefly[0]) != taken.end()) << "a lease that ran out is anybody's";
  // Rejoining under the same name and instance succeeds and lets go of every room a held,
  // including the ones it just took.
  EXPECT_EQ(nodeA.JoinNode("a", "process-1", 5, kLeaseMs, &age).value, true);
  EXPECT_EQ(nodeA.HeldRooms("a").value->size(), 0u);
}

// Nodes claiming at once, each on its own connection, never claim one room twice.
TEST_P(StoreOnEachBackend, NodesClaimingAtOnceNeverShareARoom) {
  const std::string url = NewStore();
  constexpr int kNodes = 4;
  // 60 rooms claimed two at a time by 4 nodes leave many rounds in which claims can race.
  constexpr int kRooms = 60;
  {
    const std::unique_ptr<Store> store = MustOpen(url);
    ASSERT_NE(store, nullptr);
    for (int i = 0; i < kRooms; ++i) ASSERT_TRUE(store->AddRoom("https://example.test/s/" + std::to_string(i), {}).ok());
  }
  std::vector<std::vector<StoreId>> claimed(kNodes);
  std::vector<std::string> errors(kNodes);
  std::vector<std::thread> nodes;
  for (int n = 0; n < kNodes; ++n) {
    nodes.emplace_back([&, n] {
      std::string error;
      const std::unique_ptr<Store> store = OpenStore(url, &error);
      if (!store) {
        errors[n] = error;
        return;
      }
      // A node keeps claiming until it gets an empty answer, meaning no room is free.
      for (;;) {
        const auto got = store->Cluster()->ClaimRooms("node-" + std::to_string(n), 2, 30'000);
        if (!got.ok()) {
          errors[n] = got.error;
          return;
        }
        if (got.value->empty()) return;
        claimed[n].insert(claimed[n].end(), got.value->begin(), got.value->end());
      }
    });
  }
  for (std::thread& node : nodes) node.join();
  std::set<StoreId> all;
  std::size_t total = 0;
  for (int n = 0; n < kNodes; ++n) {
    EXPECT_EQ(errors[n], "");
    all.insert(claimed[n].begin(), claimed[n].end());
    total += claimed[n].size();
  }
  // The total counts duplicates and the set does not; both equalling 60 means each room was
  // claimed exactly once.
  EXPECT_EQ(total, static_cast<std::size_t>(kRooms));
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kRooms)) << "a room claimed twice";
}

// The rooms' revision stays while nothing changes the rooms (reads, a recording's
// growth) and moves with each write to them, by this store or another opener.
TEST(Store, TheRoomsRevisionMovesWithEveryChangeOfTheRooms) {
  const test::TempDir folder;
  // A bare file path, without the sqlite: prefix, is passed as the URL.
  const std::string url = folder.File("revision.db");
  const std::unique_ptr<Store> one = MustOpen(url);
  const std::unique_ptr<Store> two = MustOpen(url);
  ASSERT_TRUE(one && two);
  const StoreId room = one->AddRoom("https://example.test/s/a/", {}).value->id;
  // value_or(0) keeps the test running if the recording could not be added.
  const StoreId recording = one->AddRecording(room, "/v/a.flv", 1).value.value_or(0);

  std::optional<RoomsRevision> last = one->Revision();
  ASSERT_TRUE(last.has_value());
  // expect compares only with ==, then moves last forward, so each check covers just the write
  // before it.
  const auto expect = [&](bool moved, const char* after) {
    const std::optional<RoomsRevision> now = one->Revision();
    ASSERT_TRUE(now.has_value()) << after;
    EXPECT_EQ(!(*now == *last), moved) << after;
    last = now;
  };
  one->Rooms();
  one->UpdateRecording(recording, 100, 1.5);
  expect(false, "reads and a recording's size");
  // Each of these writes changes the rooms. Two of them come from the second connection, so the
  // revision also sees other openers' writes.
  const std::vector<std::pair<const char*, std::function<void()>>> writes = {
      {"a state", [&] { one->SetRoomState(room, RoomState::kRecording); }},
      {"facts", [&] { one->NoteRoomFacts(room, "title", "42"); }},
      {"a live", [&] { one->NoteLive(room, 5); }},
      {"monitoring", [&] { one->SetMonitored(room, false); }},
      {"another opener's state", [&] { two->SetRoomState(room, RoomState::kWaiting); }},
      {"another opener's room", [&] { two->AddRoom("https://example.test/s/b/", {}); }},
      {"a room added", [&] { one->AddRoom("https://example.test/s/c/", {}); }},
      {"a room removed", [&] { one->RemoveRoom(room); }},
  };
  for (const auto& [what, write] : writes) {
    write();
    expect(true, what);
  }
}

// Programs that start together open one new store at once: each opens it, and
// the schema is made once.
TEST_P(StoreOnEachBackend, OpenersOfOneNewStoreAtOnceAllSucceed) {
  // Five rounds, each on a fresh store, repeat the race of creating the schema.
  for (int round = 0; round < 5; ++round) {
    const std::string url = NewStore();
    constexpr int kOpeners = 4;
    std::vector<std::string> errors(kOpeners);
    std::vector<std::thread> openers;
    for (int i = 0; i < kOpeners; ++i) {
      openers.emplace_back([&url, &errors, i] {
        std::string error;
        const std::unique_ptr<Store> store = OpenStore(url, &error);
        if (!store) {
          // An empty reason is replaced, so a failed open still shows up as a non-empty error.
          errors[i] = error.empty() ? "no store and no reason" : error;
        } else if (const auto added = store->AddRoom("https://example.test/s/" + std::to_string(i) + "/", {});
                   !added.ok()) {
          errors[i] = added.error;
        }
      });
    }
    for (std::thread& opener : openers) opener.join();
    for (const std::string& error : errors) EXPECT_EQ(error, "") << "round " << round;
    // The four rooms, one from each opener, show that every opener wrote to the same store.
    EXPECT_EQ(MustOpen(url)->Rooms().value->size(), static_cast<std::size_t>(kOpeners));
  }
}

// The recording lock: a second holder is refused with the first one named, and
// the lock goes with its holder, also when that process dies.
TEST(Store, TheRecordingLockAdmitsOneHolderAndDiesWithIt) {
  const test::TempDir folder;
  const std::string url = "sqlite:" + folder.File("locked.db");
  std::string error;
  {
    // This holder keeps the lock until the end of the block.
    const std::unique_ptr<RecordingLock> lock = LockStoreForRecording(url, &error);
    ASSERT_NE(lock, nullptr) << error;
    // A second attempt, even from the same process, is refused. The message names the program, its
    // pid and the store's file.
    EXPECT_EQ(LockStoreForRecording(url, &error), nullptr);
    EXPECT_NE(error.find("are recorded by store_test (pid " + std::to_string(getpid()) + ")"), std::string::npos)
        << error;
    EXPECT_NE(error.find(folder.File("locked.db")), std::string::npos) << error;
  }
  // The lock taken here belongs to a temporary, so it is released again before the fork.
  EXPECT_NE(LockStoreForRecording(url, &error), nullptr) << "released with its object";

  // A child takes the lock, says so through a pipe, and is killed.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child reports '1' or '0', then pauses until it is killed; _exit keeps it from running the
  // test framework's teardown.
  if (child == 0) {
    std::string childError;
    const auto lock = LockStoreForRecording(url, &childError);
    const char taken = lock ? '1' : '0';
    if (write(ready[1], &taken, 1) != 1) _exit(2);
    pause();
    _exit(0);
  }
  // The parent closes its copy of the write end, keeping only the read end.
  close(ready[1]);
  char taken = 0;
  ASSERT_EQ(read(ready[0], &taken, 1), 1);
  close(ready[0]);
  EXPECT_EQ(taken, '1');
  error.clear();
  // While the child holds the lock, the refusal names the child's pid.
  EXPECT_EQ(LockStoreForRecording(url, &error), nullptr);
  EXPECT_NE(error.find("(pid " + std::to_string(child) + ")"), std::string::npos) << error;
  // SIGKILL gives the child no chance to clean up. Once waitpid has reaped it, the lock is free
  // again, so it went with the dead process.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_NE(LockStoreForRecording(url, &error), nullptr) << error;
}

}  // namespace
}  // namespace liverec
