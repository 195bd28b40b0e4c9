// `liverec rooms ...` and `liverec recordings` run as child processes: what they
// print, their exit codes, a store they must not use, and two of them writing one
// store at once. HOME and XDG_DATA_HOME point into a temporary folder, so no test
// touches the store of the person running it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "cli_support.h"
#include "store/cluster_store.h"
#include "store/open_store.h"
#include "store/schema.h"
#include "tests/support/files.h"
#include "tests/support/postgres_server.h"

namespace liverec::test {
namespace {

// A home of its own for each test: the default store lives below it.
class StoreCommands : public ::testing::Test {
 protected:
  ProcessResult Run(std::vector<std::string> args) {
    RunOptions options;
    options.extraEnv = {"HOME=" + home_.path(), "XDG_DATA_HOME=" + home_.File("data"),
                        "XDG_CONFIG_HOME=" + home_.File("config"), "TZ=UTC"};
    options.limit = std::chrono::seconds(60);
    return Liverec(std::move(args), options);
  }
  // Parses `json` with Python's strict reader and prints what `expression` (of
  // the parsed value `v`) gives.
  static std::string Python(const std::string& json, const std::string& expression) {
    const ProcessResult run =
        RunProcess({"python3", "-c", "import json,sys\nv=json.loads(sys.argv[1])\nprint(" + expression + ")", json});
    EXPECT_EQ(run.exitCode, 0) << run.err << json;
    return run.out;
  }
  std::string DefaultStore() const { return home_.File("data") + "/liverec/liverec.db"; }

  TempDir home_;
};

TEST_F(StoreCommands, RoomsAreAddedOnceListedAndRemoved) {
  const ProcessResult added = Run({"rooms", "add", "--name", "{room}-{date}", "-o", "rel/folder", "--split-time", "600",
                                   "--remux", "mp4", "https://h.test/s/a/", "https://h.test/s/b/"});
  EXPECT_EQ(added.exitCode, 0) << added.err;
  EXPECT_EQ(added.out, "1\n2\n");
  EXPECT_TRUE(std::filesystem::exists(DefaultStore())) << "the default store, below XDG_DATA_HOME";

  const ProcessResult again = Run({"rooms", "add", "https://h.test/s/b/", "https://h.test/s/c/"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out, "2\n3\n") << "a stored link gives its id and is not added twice";
  EXPECT_NE(again.err.find("https://h.test/s/b/ is in the store already (room 2)"), std::string::npos) << again.err;

  const ProcessResult json = Run({"rooms", "list", "--json"});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(Python(json.out, "[(r['id'], r['link'], r['state'], r['monitored'], r['title']) for r in v]"),
            "[(1, 'https://h.test/s/a/', 'waiting', True, None), (2, 'https://h.test/s/b/', 'waiting', True, None), "
            "(3, 'https://h.test/s/c/', 'waiting', True, None)]\n");
  // The options given; a relative folder is taken from where the command ran.
  EXPECT_EQ(Python(json.out, "json.dumps(v[0]['options'], sort_keys=True)"),
            "{\"name\": \"{room}-{date}\", \"output\": \"" + std::filesystem::current_path().string() +
                "/rel/folder\", \"remux\": \"mp4\", \"split_size\": null, \"split_time\": 600.0, "
                "\"stall_timeout\": null}\n");
  EXPECT_EQ(Python(json.out, "json.dumps(v[2]['options'], sort_keys=True)"),
            "{\"name\": null, \"output\": null, \"remux\": null, \"split_size\": null, \"split_time\": null, "
            "\"stall_timeout\": null}\n");

  const ProcessResult table = Run({"rooms", "list"});
  EXPECT_EQ(table.exitCode, 0) << table.err;
  const std::vector<std::string> lines = Lines(table.out);
  ASSERT_EQ(lines.size(), 4u) << table.out;
  EXPECT_TRUE(StartsWith(lines[0], "ID  STATE    MONITORED  NODE  LAST LIVE")) << lines[0];
  EXPECT_TRUE(StartsWith(lines[1], "1   waiting  yes        -     -")) << lines[1];
  EXPECT_NE(lines[1].find("https://h.test/s/a/  --name {room}-{date} -o "), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("--split-time 600 --remux mp4"), std::string::npos) << lines[1];

  const ProcessResult removed = Run({"rooms", "remove", "1", "https://h.test/s/c/", "99", "https://h.test/s/zz/"});
  EXPECT_EQ(removed.exitCode, 1) << "an id or link not in the store";
  EXPECT_EQ(removed.out, "1\n3\n");
  EXPECT_NE(removed.err.find("no room 99 in the store"), std::string::npos) << removed.err;
  EXPECT_NE(removed.err.find("no room https://h.test/s/zz/ in the store"), std::string::npos) << removed.err;
  EXPECT_EQ(Python(Run({"rooms", "list", "--json"}).out, "[r['id'] for r in v]"), "[2]\n");

  EXPECT_EQ(Run({"rooms", "remove", "2"}).exitCode, 0);
  const ProcessResult empty = Run({"rooms", "list"});
  EXPECT_EQ(empty.exitCode, 0);
  EXPECT_EQ(empty.out, "No rooms in the store; add one with: liverec rooms add LINK\n");
  EXPECT_EQ(Run({"rooms", "list", "--json"}).out, "[]\n");

  // A link that cannot be a room's is a usage error, and nothing is added.
  const ProcessResult bad = Run({"rooms", "add", "https://h.test/s/ok/", "https://h.test/s/with space/"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.err.find("holds no spaces or control characters"), std::string::npos) << bad.err;
  EXPECT_EQ(Run({"rooms", "list", "--json"}).out, "[]\n");
}

// `nodes` lists every node that joined the store, alive or gone, with the rooms
// it holds; the rooms list names each room's holder.
TEST_F(StoreCommands, NodesAreListedWithTheRoomsTheyHold) {
  const std::string database = home_.File("cluster.db");
  EXPECT_EQ(Run({"nodes", "--database", database}).out, "No nodes: no liverec serve has recorded this store.\n");
  {
    std::string error;
    const std::unique_ptr<Store> store = OpenStore(database, &error);
    ASSERT_NE(store, nullptr) << error;
    ClusterStore& cluster = *store->Cluster();
    ASSERT_TRUE(store->AddRoom("https://h.test/s/a/", {}).ok());
    ASSERT_TRUE(store->AddRoom("https://h.test/s/b/", {}).ok());
    ASSERT_EQ(cluster.JoinNode("east", "one", 20, 30'000, nullptr).value, true);
    ASSERT_EQ(cluster.JoinNode("west", "two", 50, 30'000, nullptr).value, true);
    ASSERT_EQ(cluster.ClaimRooms("east", 1, 30'000).value->size(), 1u);
    ASSERT_EQ(cluster.LeaveNode("west", "two").value, true);
  }
  const ProcessResult json = Run({"nodes", "--database", database, "--json"});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(Python(json.out, "[(n['name'], n['alive'], n['capacity'], n['rooms'], n['recordings']) for n in v]"),
            "[('east', True, 20, 1, 0), ('west', False, 50, 0, 0)]\n");
  const std::vector<std::string> table = Lines(Run({"nodes", "--database", database}).out);
  ASSERT_EQ(table.size(), 3u);
  EXPECT_TRUE(StartsWith(table[0], "NAME  ALIVE  HEARTBEAT            CAPACITY  ROOMS  RECORDINGS")) << table[0];
  EXPECT_TRUE(StartsWith(table[2], "west  no")) << table[2];
  const ProcessResult rooms = Run({"rooms", "list", "--database", database, "--json"});
  EXPECT_EQ(Python(rooms.out, "sorted(str(r['node']) for r in v)"), "['None', 'east']\n");
}

TEST_F(StoreCommands, RecordingsAreListedNewestFirst) {
  const std::string database = home_.File("history.db");
  {
    std::string error;
    const std::unique_ptr<Store> store = OpenStore(database, &error);
    ASSERT_NE(store, nullptr) << error;
    const StoreId room = store->AddRoom("https://h.test/s/a/", {}).value->id;
    const StoreId first = *store->AddRecording(room, "/v/first.flv", 1797146498123).value;
    store->EndRecording(first, 1797150098123, 3 * 1048576, 3600.4, "live_ended");
    store->SetRecordingMp4(first, "/v/first.mp4");
    store->AddRecording(room + 1, "/v/other \x1b[31m.flv", 1797146500000);
    store->AddRecording(room, "/v/running.flv", 1797146600000);
  }
  const ProcessResult all = Run({"recordings", "--database", database, "--json"});
  EXPECT_EQ(all.exitCode, 0) << all.err;
  EXPECT_EQ(Python(all.out, "[(r['id'], r['room'], r['ended'], r['reason'], r['mp4']) for r in v]"),
            "[(3, 1, None, None, None), (2, 2, None, None, None), "
            "(1, 1, '2026-12-13T08:21:38.123Z', 'live_ended', '/v/first.mp4')]\n");
  const ProcessResult one = Run({"recordings", "--database", "sqlite:" + database, "--room", "1", "--json"});
  EXPECT_EQ(Python(one.out, "[r['id'] for r in v]"), "[3, 1]\n");

  const ProcessResult table = Run({"recordings", "--database", database});
  EXPECT_EQ(table.exitCode, 0) << table.err;
  const std::vector<std::string> lines = Lines(table.out);
  ASSERT_EQ(lines.size(), 4u) << table.out;
  EXPECT_TRUE(StartsWith(lines[0], "ID  ROOM  NODE  STARTED              LENGTH   SIZE     END")) << lines[0];
  EXPECT_NE(lines[1].find("recording"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("/v/other \\x1b[31m.flv"), std::string::npos) << "a control character is escaped";
  EXPECT_TRUE(
      StartsWith(lines[3], "1   1     -     2026-12-13 07:21:38  1:00:00  3.00 MB  live_ended  /v/first.flv  "))
      << lines[3];
  EXPECT_TRUE(lines[3].ends_with("  /v/first.mp4")) << lines[3];
  EXPECT_EQ(Run({"recordings", "--database", database, "--room", "7"}).out, "No recordings of room 7 in the store.\n");
}

// Columns on a terminal, where each Chinese character takes two.
std::size_t TerminalColumns(const std::string& utf8) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if ((byte & 0xC0) == 0x80) continue;
    columns += byte >= 0xE0 ? 2 : 1;  // the three-byte characters here are all wide
  }
  return columns;
}

// The table stays aligned on a terminal with titles in Chinese, and a title
// cannot steer the terminal.
TEST_F(StoreCommands, TheRoomTableIsAlignedForWideCharacters) {
  const std::string database = home_.File("titles.db");
  {
    std::string error;
    const std::unique_ptr<Store> store = OpenStore(database, &error);
    ASSERT_NE(store, nullptr) << error;
    store->NoteRoomFacts(store->AddRoom("https://h.test/s/a/", {}).value->id, "直播间的标题", "1001");
    store->NoteRoomFacts(store->AddRoom("https://h.test/s/b/", {}).value->id, "ab\x1b]0;x\x07", "22");
    store->NoteRoomFacts(store->AddRoom("https://h.test/s/c/", {}).value->id, "", "");
  }
  const ProcessResult table = Run({"rooms", "list", "--database", database});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_EQ(table.out.find('\x1b'), std::string::npos) << "no raw escape reaches the terminal";
  const std::vector<std::string> lines = Lines(table.out);
  ASSERT_EQ(lines.size(), 4u) << table.out;
  const std::size_t linkColumn = TerminalColumns(lines[0].substr(0, lines[0].find("LINK")));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t at = lines[i].find("https://");
    ASSERT_NE(at, std::string::npos) << lines[i];
    EXPECT_EQ(TerminalColumns(lines[i].substr(0, at)), linkColumn) << lines[i];
  }
  EXPECT_NE(lines[1].find("1001     直播间的标题"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("ab\\x1b]0;x\\x07"), std::string::npos) << lines[2];
}

// A store that cannot be used ends each command with 9 and one line saying why;
// the file keeps every byte.
TEST_F(StoreCommands, AStoreThatCannotBeUsedExitsWithNine) {
  const std::string damaged = home_.File("damaged.db");
  std::ofstream(damaged, std::ios::binary) << std::string(3000, 'x');
  const std::string newer = home_.File("newer.db");
  {
    std::string error;
    const std::unique_ptr<Store> store = OpenStore(newer, &error);
    ASSERT_NE(store, nullptr) << error;
  }
  // The schema of a later program: its version is raised in place.
  ASSERT_EQ(RunProcess({"python3", "-c",
                        "import sqlite3,sys\nc=sqlite3.connect(sys.argv[1])\n"
                        "c.execute('UPDATE schema_version SET version=version+5')\nc.commit()\nc.close()",
                        newer})
                .exitCode,
            0);
  struct Case {
    std::string database;
    std::string message;
  };
  const std::vector<Case> cases = {
      {damaged, "cannot be used: it is damaged or is no database"},
      {newer, "is newer than this liverec knows"},
      {home_.path(), "cannot be used"},
      {"postgresql://postgres@127.0.0.1:1/liverec",
       "cannot be used: connection to server at \"127.0.0.1\", port 1 failed"},
  };
  for (const Case& c : cases) {
    const std::string before = ReadFile(c.database);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"rooms", "list", "--database", c.database},
          std::vector<std::string>{"rooms", "add", "--database", c.database, "https://h.test/s/a/"},
          std::vector<std::string>{"rooms", "remove", "--database", c.database, "1"},
          std::vector<std::string>{"recordings", "--json", "--database", c.database}}) {
      const ProcessResult run = Run(args);
      EXPECT_EQ(run.exitCode, 9) << args[0] << " " << c.database << run.err;
      EXPECT_EQ(run.out, "") << args[0] << " " << c.database;
      EXPECT_EQ(Count(run.err, "\n"), 1u) << run.err;
      EXPECT_NE(run.err.find(c.message), std::string::npos) << args[0] << " " << c.database << ": " << run.err;
    }
    EXPECT_EQ(ReadFile(c.database), before) << c.database << " was changed";
  }
}

// Two programs add rooms to one store at the same moment: every room arrives
// once, and a link both add gets one id.
TEST_F(StoreCommands, TwoProcessesAddRoomsAtOnce) {
  const std::string database = home_.File("shared.db");
  std::vector<std::string> first = {"rooms", "add", "--database", database};
  std::vector<std::string> second = first;
  for (int i = 0; i < 40; ++i) {
    first.push_back("https://h.test/s/one-" + std::to_string(i) + "/");
    second.push_back("https://h.test/s/two-" + std::to_string(i) + "/");
  }
  for (int i = 0; i < 10; ++i) {
    first.push_back("https://h.test/s/both-" + std::to_string(i) + "/");
    second.push_back("https://h.test/s/both-" + std::to_string(i) + "/");
  }
  ProcessResult one;
  ProcessResult two;
  std::thread runOne([&] { one = Run(first); });
  std::thread runTwo([&] { two = Run(second); });
  runOne.join();
  runTwo.join();
  ASSERT_EQ(one.exitCode, 0) << one.err;
  ASSERT_EQ(two.exitCode, 0) << two.err;
  const std::vector<std::string> oneIds = Lines(one.out);
  const std::vector<std::string> twoIds = Lines(two.out);
  ASSERT_EQ(oneIds.size(), 50u);
  ASSERT_EQ(twoIds.size(), 50u);
  for (std::size_t i = 40; i < 50; ++i) EXPECT_EQ(oneIds[i], twoIds[i]) << "the shared link " << i - 40;
  const ProcessResult listed = Run({"rooms", "list", "--json", "--database", database});
  EXPECT_EQ(Python(listed.out, "(len(v), len(set(r['link'] for r in v)))"), "(90, 90)\n");
}

// The same commands on a PostgreSQL store, and a server that is down is a store
// that cannot be used.
TEST_F(StoreCommands, TheCommandsWorkOnAPostgresqlStore) {
  PostgresServer& server = PostgresServer::Shared();
  if (server.unavailable()) GTEST_SKIP() << "no PostgreSQL server here: " << server.problem();
  ASSERT_TRUE(server.running()) << server.problem();
  const std::string url = server.CreateDatabase();
  ASSERT_NE(url, "") << server.problem();

  const ProcessResult added =
      Run({"rooms", "add", "--database", url, "--split-time", "600", "https://h.test/s/a/", "https://h.test/s/b/"});
  EXPECT_EQ(added.exitCode, 0) << added.err;
  EXPECT_EQ(added.out, "1\n2\n");
  const ProcessResult again = Run({"rooms", "add", "--database", url, "https://h.test/s/b/"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out, "2\n") << "a stored link gives its id and is not added twice";
  {
    std::string error;
    const std::unique_ptr<Store> store = OpenStore(url, &error);
    ASSERT_NE(store, nullptr) << error;
    const StoreId first = *store->AddRecording(1, "/v/first.flv", 1797146498123).value;
    store->EndRecording(first, 1797150098123, 3 * 1048576, 3600.4, "live_ended");
    store->AddRecording(2, "/v/running.flv", 1797146600000);
  }
  const ProcessResult rooms = Run({"rooms", "list", "--json", "--database", url});
  EXPECT_EQ(rooms.exitCode, 0) << rooms.err;
  EXPECT_EQ(Python(rooms.out, "[(r['id'], r['link'], r['options']['split_time']) for r in v]"),
            "[(1, 'https://h.test/s/a/', 600.0), (2, 'https://h.test/s/b/', 600.0)]\n");
  const ProcessResult table = Run({"rooms", "list", "--database", url});
  EXPECT_EQ(table.exitCode, 0) << table.err;
  EXPECT_EQ(Lines(table.out).size(), 3u) << table.out;
  const ProcessResult recordings = Run({"recordings", "--json", "--database", url});
  EXPECT_EQ(recordings.exitCode, 0) << recordings.err;
  EXPECT_EQ(Python(recordings.out, "[(r['id'], r['room'], r['ended'], r['reason']) for r in v]"),
            "[(2, 2, None, None), (1, 1, '2026-12-13T08:21:38.123Z', 'live_ended')]\n");
  EXPECT_EQ(Run({"rooms", "remove", "--database", url, "1"}).exitCode, 0);
  EXPECT_EQ(Python(Run({"rooms", "list", "--json", "--database", url}).out, "[r['id'] for r in v]"), "[2]\n");

  ASSERT_TRUE(server.Stop()) << server.problem();
  const ProcessResult down = Run({"rooms", "list", "--database", url});
  EXPECT_TRUE(server.Start()) << server.problem();
  EXPECT_EQ(down.exitCode, 9) << down.err;
  EXPECT_EQ(Count(down.err, "\n"), 1u) << down.err;
  EXPECT_NE(down.err.find("the store " + url + " cannot be used: "), std::string::npos) << down.err;
}

}  // namespace
}  // namespace liverec::test
