#include "cli/serve_command.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "cli/serve_faces.h"
#include "cli/stop_signals.h"
#include "http/web_cancel.h"
#include "platform/log.h"
#include "service/node_membership.h"
#include "service/room_supervisor.h"
#include "shell/globals.h"
#include "shell/recording.h"
#include "shell/remuxing.h"
#include "store/open_store.h"
#include "store/store_location.h"

namespace liverec {
namespace {

constexpr auto kStopCheckInterval = std::chrono::milliseconds(100);
// How long the rooms' tasks have to end their files once serve stops, and then
// the store to take what they reported.
constexpr auto kEndLimit = std::chrono::seconds(10);
constexpr long long kTaskEndLimitMs = 10000;

// Hands the service's events to its faces while they run. The supervisor's writer
// publishes; the main thread detaches the faces before it destroys them.
class EventRelay {
 public:
  explicit EventRelay(ServiceFaces* faces) : faces_(faces) {}
  void Publish(const std::string& json) {
    std::lock_guard lock(mutex_);
    if (faces_ != nullptr) faces_->Publish(json);
  }
  void Detach() {
    std::lock_guard lock(mutex_);
    faces_ = nullptr;
  }

 private:
  std::mutex mutex_;
  ServiceFaces* faces_;  // guarded by mutex_
};

// The node's name: --node, else the host name with what a name may not hold
// made '-'.
std::string NodeName(const CommandLine& commandLine) {
  if (!commandLine.node.empty()) return commandLine.node;
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "node";
  std::string name(host, strnlen(host, sizeof host));
  for (char& c : name) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-' || c == '.';
    if (!kept) c = '-';
  }
  if (name.front() == '.') name.front() = '-';
  return name.substr(0, 64);
}

ExitCode Refuse(const std::string& reason) {
  std::fprintf(stderr, "liverec: %s\n", reason.c_str());
  return ExitCode::kStoreFailed;
}

}  // namespace

ExitCode RunServeCommand(const CommandLine& commandLine) {
  InstallStopSignals();
  const std::string& url = commandLine.database;
  std::string error;
  const std::unique_ptr<Store> store = OpenStore(url, &error);
  if (!store) return Refuse(error);
  // One program at a time records a store's rooms on this machine.
  const std::unique_ptr<RecordingLock> lock = LockStoreForRecording(url, &error);
  if (!lock) return Refuse(error);

  // The node renews its leases on a connection of its own: the recordings'
  // writes never queue before a renewal.
  const std::unique_ptr<Store> leaseStore = OpenStore(url, &error);
  if (!leaseStore) return Refuse(error);
  if (store->Cluster() == nullptr || leaseStore->Cluster() == nullptr) return Refuse("the store has no nodes");
  const std::string node = NodeName(commandLine);
  store->Cluster()->SetRecordingNode(node);
  // On a store that several machines share, each node writes into its own
  // subfolder of the rooms' folders.
  const bool shared = !LocateStore(url).postgresUrl.empty();

  // Without a window the lock exists from the start.
  StateLock = CreateLock();
  CreatePools(commandLine.maxRecordings);
  std::unique_ptr<ServiceFaces> faces = MakeServiceFaces();
  EventRelay relay(faces.get());
  auto supervisor = std::make_unique<RoomSupervisor>(
      *store, DefaultTaskOptions(), [&relay](const std::string& json) { relay.Publish(json); },
      shared ? node : std::string());
  NodeMembership membership(*leaseStore->Cluster(), *supervisor, node, commandLine.maxRecordings);
  ExitCode code = ExitCode::kOk;
  if (!membership.Join(&error)) {
    code = Refuse(error);
  } else {
    membership.Start();
    if (!supervisor->Start(&error)) {
      code = Refuse("cannot read the rooms of the store: " + error);
    } else if (!faces->Start(commandLine, *store, *supervisor, &error)) {
      std::fprintf(stderr, "liverec: %s\n", error.c_str());
      code = ExitCode::kUsage;
    } else {
      const std::string serving = faces->Description();
      std::fprintf(stderr, "liverec: recording the store's rooms as node %s%s%s\n", node.c_str(),
                   serving.empty() ? "" : "; ", serving.c_str());
      std::fflush(stderr);
      while (!StopRequested()) std::this_thread::sleep_for(kStopCheckInterval);
    }
  }

  // Every room's task ends its file; the API goes on answering meanwhile (it
  // changes no room now), and the events of the ends still go out.
  Log(LogLevel::kInfo, "service", "stopping");
  supervisor->Stop(kEndLimit);
  StopRecordings();
  // A task checking its room stops at once instead of finishing its requests.
  SetWebRequestsCancelled(true);
  const bool tasksEnded = WaitForTaskThreads(kTaskEndLimitMs);
  // The rooms go to the other nodes once their files here have ended.
  membership.Leave();
  // A remux would hold the stop up for as long as a file takes: its FLV stays.
  StopRemuxes();
  supervisor->Stop(kEndLimit);
  // No request reaches the supervisor once the faces are gone; every file's end
  // reaches the store before it closes.
  relay.Detach();
  faces.reset();
  supervisor.reset();
  if (!tasksEnded) {
    // A task still starting would use the pools after they are released.
    std::fflush(nullptr);
    std::_Exit(static_cast<int>(code));
  }
  ReleasePools();
  return code;
}

}  // namespace liverec
