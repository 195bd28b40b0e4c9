// Three `liverec serve` nodes on one PostgreSQL store (a server of the test's
// own) recording 30 rooms of the demo platform: the rooms spread evenly, a room
// removed through one node stops on the node that records it, a node killed
// outright has its rooms recorded again elsewhere, a node cut off from the store
// ends its recordings as "lease lost" before its leases run out and, back, takes
// no room another node holds; over the whole run no room is ever streamed to
// two nodes at once (the demo platform's log of its stream connections). And
// live rooms that wait for a slot on a node whose slots are full go to a node
// with free slots.
//
// The nodes run with the real lease times (30 s, renewed every 10 s, given up
// after 20 s without a renewal), so the scenarios follow each other in one run.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "store/cluster_store.h"
#include "store/open_store.h"
#include "tests/support/postgres_server.h"

extern char** environ;

namespace liverec::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRooms = 30;
constexpr std::int64_t kAliveMs = 30'000;
const std::string kHelpers = std::string(LIVEREC_TESTS_DIR) + "/cluster_helpers.py";

// A child process in the background, its output in files; killed with SIGKILL
// if it still runs when the object goes away.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, const std::string& out,
        const std::string& err) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> args, envp;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(outFd, 1);
      dup2(errFd, 2);
      const int devNull = open("/dev/null", O_RDONLY);
      dup2(devNull, 0);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void Signal(int number) const {
    if (pid_ > 0) kill(pid_, number);
  }
  // The exit code, or -1 (killed by a signal, or still running after `limit`).
  int Wait(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (pid_ > 0 && Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

// Polls `condition` every 200 ms up to `limit`; true once it holds.
bool WaitFor(std::chrono::milliseconds limit, const std::function<bool()>& condition) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(200ms);
  }
}

// The text of the first line of `path` after `marker`, up to `stop`; "" when none.
std::string Find(const std::string& path, const std::string& marker, char stop) {
  const std::string text = ReadFile(path);
  const std::size_t at = text.find(marker);
  if (at == std::string::npos) return {};
  const std::size_t begin = at + marker.size();
  return text.substr(begin, text.find(stop, begin) - begin);
}

struct Stream {
  std::string room;  // "live#N"
  double start = 0;
  double end = -1;   // -1 while open
};

class Cluster : public ::testing::Test {
 protected:
  void SetUp() override {
    PostgresServer& server = PostgresServer::Shared();
    if (server.unavailable()) GTEST_SKIP() << "no PostgreSQL server here: " << server.problem();
    ASSERT_TRUE(server.running()) << server.problem();
    url_ = server.CreateDatabase();
    ASSERT_FALSE(url_.empty()) << server.problem();
    std::string error;
    store_ = OpenStore(url_, &error);
    ASSERT_TRUE(store_) << error;
  }

  // A node named `name` on the store at `url`, with `extra` options.
  std::unique_ptr<Child> StartNode(const std::string& name, const std::string& url, const DemoPlatform& demo,
                                   const std::vector<std::string>& extra = {}) {
    std::vector<std::string> command{LIVEREC_BINARY, "serve", "--database", url, "--node", name, "--listen",
                                     "127.0.0.1:0", "--api-host", demo.host(), "-o", out_.path(), "--poll", "5"};
    command.insert(command.end(), extra.begin(), extra.end());
    return std::make_unique<Child>(std::move(command),
                                   std::vector<std::string>{"XDG_DATA_HOME=" + work_.File("default"), "LIVEREC_LOG=info"},
                                   work_.File(name + ".out"), work_.File(name + ".err"));
  }

  // `count` live rooms of the demo platform in the store.
  std::set<StoreId> AddLiveRooms(const DemoPlatform& demo, int count) {
    std::set<StoreId> rooms;
    for (int i = 1; i <= count; ++i) {
      const auto added = store_->AddRoom(demo.ShareLink("live") + "?n=" + std::to_string(i), {});
      EXPECT_TRUE(added.ok()) << added.error;
      if (!added.ok()) break;
      rooms.insert(added.value->id);
      labels_[added.value->id] = "live#" + std::to_string(i);
    }
    return rooms;
  }

  // Over the whole run, never two streams of one room at once, and every stream ended.
  void ExpectNoRoomStreamedTwiceAtOnce(const DemoPlatform& demo) {
    std::map<std::string, std::vector<Stream>> byRoom;
    for (const Stream& stream : Streams(demo)) byRoom[stream.room].push_back(stream);
    for (auto& [room, streams] : byRoom) {
      std::ranges::sort(streams, {}, &Stream::start);
      for (std::size_t i = 1; i < streams.size(); ++i) {
        EXPECT_GE(streams[i - 1].end, 0) << room << " stream " << i - 1 << " never ended";
        EXPECT_LE(streams[i - 1].end, streams[i].start) << room << ": two streams at once";
      }
    }
  }

  // How many streams are open now.
  std::size_t OpenStreams(const DemoPlatform& demo) {
    return static_cast<std::size_t>(std::ranges::count_if(Streams(demo), [](const Stream& stream) { return stream.end < 0; }));
  }

  // The address of the node's API, once it serves.
  std::string ApiOf(const std::string& name) {
    std::string address;
    WaitFor(20s, [&] { return !(address = Find(work_.File(name + ".err"), "web page on http://", '/')).empty(); });
    return address;
  }

  std::map<std::string, NodeInfo> Nodes() {
    std::map<std::string, NodeInfo> nodes;
    const auto listed = store_->Cluster()->Nodes(kAliveMs);
    if (listed.ok()) {
      for (const NodeInfo& node : *listed.value) nodes[node.name] = node;
    }
    return nodes;
  }

  // Room id -> the node that holds it ("" : none).
  std::map<StoreId, std::string> Holders() {
    std::map<StoreId, std::string> holders;
    const auto rooms = store_->Rooms();
    EXPECT_TRUE(rooms.ok()) << rooms.error;
    if (rooms.ok()) {
      for (const Room& room : *rooms.value) holders[room.id] = room.node;
    }
    return holders;
  }

  std::vector<Stream> Streams(const DemoPlatform& demo) {
    const ProcessResult result = RunProcess({"python3", kHelpers, "streams", demo.host()});
    std::vector<Stream> streams;
    std::istringstream lines(result.out);
    Stream stream;
    while (lines >> stream.room >> stream.start >> stream.end) streams.push_back(stream);
    return streams;
  }

  // Whether each room among `rooms` is being streamed now.
  bool Streaming(const DemoPlatform& demo, const std::set<StoreId>& rooms, bool wanted) {
    std::set<std::string> open;
    for (const Stream& stream : Streams(demo)) {
      if (stream.end < 0) open.insert(stream.room);
    }
    return std::ranges::all_of(rooms, [&](StoreId id) { return open.contains(labels_[id]) == wanted; });
  }

  std::set<StoreId> HeldBy(const std::string& node) {
    std::set<StoreId> held;
    for (const auto& [id, holder] : Holders()) {
      if (holder == node) held.insert(id);
    }
    return held;
  }

  std::string url_;
  std::unique_ptr<Store> store_;
  TempDir work_;
  TempDir out_;
  std::map<StoreId, std::string> labels_;  // room id -> its streams' name in the demo's log
};

TEST_F(Cluster, NodesShareTheRoomsTakeOverFromTheDeadAndNeverRecordARoomTwice) {
  DemoOptions options;
  options.bitrateKbps = 100;
  DemoPlatform demo(options);
  ASSERT_TRUE(demo.started());

  // Node c reaches the store through a proxy that the test can cut.
  Child proxy({"/usr/bin/python3", kHelpers, "proxy", "0", std::to_string(PostgresServer::Shared().port())}, {},
              work_.File("proxy.out"), work_.File("proxy.err"));
  std::string proxyPort;
  ASSERT_TRUE(WaitFor(10s, [&] { return !(proxyPort = Find(work_.File("proxy.out"), "PORT ", '\n')).empty(); }));
  const std::string serverPort = ":" + std::to_string(PostgresServer::Shared().port()) + "/";
  std::string proxiedUrl = url_;
  proxiedUrl.replace(proxiedUrl.find(serverPort), serverPort.size(), ":" + proxyPort + "/");

  auto a = StartNode("a", url_, demo);
  auto b = StartNode("b", url_, demo);
  auto c = StartNode("c", proxiedUrl, demo);
  ASSERT_TRUE(WaitFor(20s, [&] {
    const auto nodes = Nodes();
    return nodes.size() == 3 && std::ranges::all_of(nodes, [](const auto& node) { return node.second.alive; });
  })) << ReadFile(work_.File("a.err"));
  const std::string apiA = ApiOf("a");
  const std::string apiC = ApiOf("c");
  ASSERT_FALSE(apiA.empty());
  ASSERT_FALSE(apiC.empty());
  Child events({"/usr/bin/python3", kHelpers, "events", "http://" + apiC + "/api/events", work_.File("c.events")}, {},
               work_.File("events.out"), work_.File("events.err"));

  // A second node under a name that is alive is refused.
  RunOptions twinOptions;
  twinOptions.extraEnv = {"XDG_DATA_HOME=" + work_.File("default")};
  twinOptions.limit = 30s;
  const ProcessResult twin = Liverec({"serve", "--database", url_, "--node", "a", "--listen", "127.0.0.1:0",
                                      "--api-host", demo.host(), "-o", out_.path()},
                                     twinOptions);
  EXPECT_EQ(twin.exitCode, 9) << twin.err;
  EXPECT_NE(twin.err.find("a node named a is running already"), std::string::npos) << twin.err;

  std::set<StoreId> rooms = AddLiveRooms(demo, kRooms);
  ASSERT_EQ(rooms.size(), static_cast<std::size_t>(kRooms));

  // 10/10/10, give or take one, every room recording.
  const bool spread = WaitFor(40s, [&] {
    const auto holders = Holders();
    std::map<std::string, int> counts;
    for (const auto& [id, node] : holders) ++counts[node];
    return !counts.contains("") && counts.size() == 3 &&
           std::ranges::all_of(counts, [](const auto& count) { return count.second >= 9 && count.second <= 11; }) &&
           Streaming(demo, rooms, true);
  });
  ASSERT_TRUE(spread) << "a " << HeldBy("a").size() << ", b " << HeldBy("b").size() << ", c " << HeldBy("c").size()
                      << "\na: " << ReadFile(work_.File("a.err")).substr(0, 4000)
                      << "\nb: " << ReadFile(work_.File("b.err")).substr(0, 4000);
  const auto listed = Nodes();
  EXPECT_EQ(listed.at("a").rooms + listed.at("b").rooms + listed.at("c").rooms, kRooms);
  // Any node's API shows every room with its holder, and the nodes.
  const ProcessResult viaC = RunProcess({"python3", kHelpers, "get", "http://" + apiC + "/api/rooms",
                                         "sorted(set(r['node'] for r in v)), len(v)"});
  EXPECT_EQ(viaC.out, "(['a', 'b', 'c'], 30)\n") << viaC.err;
  const ProcessResult nodesViaA = RunProcess({"python3", kHelpers, "get", "http://" + apiA + "/api/nodes",
                                              "[(n['name'], n['alive'], n['rooms']) for n in v]"});
  EXPECT_EQ(Count(nodesViaA.out, "True"), 3u) << nodesViaA.out << nodesViaA.err;

  // A room that b records, removed through a: its stream ends within 2 s.
  const StoreId removed = *HeldBy("b").begin();
  const auto removeStart = Clock::now();
  const ProcessResult deleted =
      RunProcess({"python3", kHelpers, "delete", "http://" + apiA + "/api/rooms/" + std::to_string(removed)});
  EXPECT_EQ(deleted.out, "200\n") << deleted.err;
  EXPECT_TRUE(WaitFor(3s, [&] { return Streaming(demo, {removed}, false); }));
  const auto removeTook = Clock::now() - removeStart;
  EXPECT_LE(removeTook, 2500ms) << "the stop reached b after "
                                << std::chrono::duration_cast<std::chrono::milliseconds>(removeTook).count() << " ms";
  rooms.erase(removed);
  std::printf("remove through a: b's stream ended after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(removeTook).count()));

  // b dies: its rooms are held elsewhere within 45 s, recording within 60 s.
  const std::set<StoreId> ofB = HeldBy("b");
  b->Signal(SIGKILL);
  b->Wait(5s);
  const auto killed = Clock::now();
  EXPECT_TRUE(WaitFor(45s, [&] {
    auto holders = Holders();
    return std::ranges::all_of(ofB, [&](StoreId id) { return holders[id] == "a" || holders[id] == "c"; });
  }));
  EXPECT_TRUE(WaitFor(std::chrono::duration_cast<std::chrono::milliseconds>(60s - (Clock::now() - killed)), [&] { return Streaming(demo, ofB, true); }));
  const auto failover = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - killed).count();
  EXPECT_LE(failover, 60) << "b's rooms recorded again after " << failover << " s";
  std::printf("failover: b's rooms recorded again %lld s after its death\n", static_cast<long long>(failover));

  // c cut off from the store: its recordings end, as "lease lost", before its
  // leases (renewed at most 10 s before the cut, for 30 s) can run out.
  ASSERT_TRUE(WaitFor(20s, [&] { return HeldBy("a").size() + HeldBy("c").size() == rooms.size(); }));
  const std::set<StoreId> ofC = HeldBy("c");
  ASSERT_FALSE(ofC.empty());
  proxy.Signal(SIGKILL);
  proxy.Wait(5s);
  const auto cut = Clock::now();
  EXPECT_TRUE(WaitFor(24s, [&] { return Streaming(demo, ofC, false); }));
  const auto stoppedAfter = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - cut).count();
  EXPECT_LE(stoppedAfter, 22) << "c stopped its recordings " << stoppedAfter << " s after the cut";
  std::printf("cut off: c's recordings ended %lld s after the cut\n", static_cast<long long>(stoppedAfter));
  EXPECT_GE(Count(ReadFile(work_.File("c.events")), "\"reason\":\"lease lost\""), ofC.size())
      << ReadFile(work_.File("c.events")).substr(0, 4000);
  // ... and a, alone now, records them once those leases ran out.
  EXPECT_TRUE(WaitFor(50s, [&] { return HeldBy("a").size() == rooms.size() && Streaming(demo, rooms, true); }));
  std::printf("cut off: a records c's rooms %lld s after the cut\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - cut).count()));

  // c back: it joins again and takes no room that a holds.
  Child proxyAgain({"/usr/bin/python3", kHelpers, "proxy", proxyPort, std::to_string(PostgresServer::Shared().port())},
                   {}, work_.File("proxy2.out"), work_.File("proxy2.err"));
  EXPECT_TRUE(WaitFor(20s, [&] { return Nodes()["c"].alive; })) << ReadFile(work_.File("c.err"));
  // The ends that c could not write while cut off reach the store now.
  const auto endedAsLeaseLost = [&] {
    const auto recordings = store_->Recordings(std::nullopt);
    std::set<StoreId> ended;
    for (const RecordingEntry& recording : recordings.ok() ? *recordings.value : std::vector<RecordingEntry>{}) {
      if (recording.node == "c" && recording.endedMs && recording.reason == "lease lost") ended.insert(recording.room);
    }
    return std::ranges::includes(ended, ofC);
  };
  EXPECT_TRUE(WaitFor(15s, endedAsLeaseLost));
  EXPECT_EQ(HeldBy("a").size(), rooms.size());
  EXPECT_TRUE(HeldBy("c").empty());

  a->Signal(SIGTERM);
  c->Signal(SIGTERM);
  EXPECT_EQ(a->Wait(30s), 0) << ReadFile(work_.File("a.err"));
  EXPECT_EQ(c->Wait(30s), 0) << ReadFile(work_.File("c.err"));

  ExpectNoRoomStreamedTwiceAtOnce(demo);

  // Each node wrote into its own folder, and the history names it.
  const auto recordings = store_->Recordings(std::nullopt);
  ASSERT_TRUE(recordings.ok());
  std::set<std::string> writers;
  for (const RecordingEntry& recording : *recordings.value) {
    writers.insert(recording.node);
    EXPECT_TRUE(recording.file.starts_with(out_.path() + "/" + recording.node + "/")) << recording.file;
  }
  EXPECT_EQ(writers, (std::set<std::string>{"a", "b", "c"}));
}

// A node whose one slot records hands its other live rooms, which wait for a
// slot, to a node that joins with free slots, instead of keeping them waiting.
TEST_F(Cluster, LiveRoomsWaitingForASlotGoToANodeWithFreeSlots) {
  DemoOptions options;
  options.bitrateKbps = 100;
  DemoPlatform demo(options);
  ASSERT_TRUE(demo.started());
  const std::set<StoreId> rooms = AddLiveRooms(demo, 4);
  ASSERT_EQ(rooms.size(), 4u);

  auto a = StartNode("a", url_, demo, {"--max-recordings", "1"});
  ASSERT_TRUE(WaitFor(30s, [&] { return HeldBy("a").size() == 4 && OpenStreams(demo) == 1; }))
      << HeldBy("a").size() << " rooms held\n" << ReadFile(work_.File("a.err")).substr(0, 4000);
  auto b = StartNode("b", url_, demo, {"--max-recordings", "5"});
  EXPECT_TRUE(WaitFor(30s, [&] { return Streaming(demo, rooms, true); }))
      << "a " << HeldBy("a").size() << ", b " << HeldBy("b").size() << "\na: "
      << ReadFile(work_.File("a.err")).substr(0, 4000) << "\nb: " << ReadFile(work_.File("b.err")).substr(0, 4000);
  EXPECT_EQ(HeldBy("a").size(), 1u);
  EXPECT_EQ(HeldBy("b").size(), 3u);

  a->Signal(SIGTERM);
  b->Signal(SIGTERM);
  EXPECT_EQ(a->Wait(30s), 0) << ReadFile(work_.File("a.err"));
  EXPECT_EQ(b->Wait(30s), 0) << ReadFile(work_.File("b.err"));
  ExpectNoRoomStreamedTwiceAtOnce(demo);
}

}  // namespace
}  // namespace liverec::test
