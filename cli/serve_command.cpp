#include "cli/serve_command.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "cli/serve_faces.h"
#include "cli/stop_signals.h"
#include "http/web_cancel.h"
#include "platform/log.h"
#include "service/room_supervisor.h"
#include "shell/globals.h"
#include "shell/recording.h"
#include "shell/remuxing.h"
#include "store/open_store.h"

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

  // Without a window the lock exists from the start.
  StateLock = CreateLock();
  CreatePools(commandLine.maxRecordings);
  std::unique_ptr<ServiceFaces> faces = MakeServiceFaces();
  EventRelay relay(faces.get());
  auto supervisor = std::make_unique<RoomSupervisor>(*store, DefaultTaskOptions(),
                                                     [&relay](const std::string& json) { relay.Publish(json); });
  ExitCode code = ExitCode::kOk;
  if (!supervisor->Start(&error)) {
    code = Refuse("cannot read the rooms of the store: " + error);
  } else if (!faces->Start(commandLine, *store, *supervisor, &error)) {
    std::fprintf(stderr, "liverec: %s\n", error.c_str());
    code = ExitCode::kUsage;
  } else {
    const std::string serving = faces->Description();
    std::fprintf(stderr, "liverec: recording the store's rooms%s%s\n", serving.empty() ? "" : "; ",
                 serving.c_str());
    std::fflush(stderr);
    while (!StopRequested()) std::this_thread::sleep_for(kStopCheckInterval);
  }

  // Every room's task ends its file; the API goes on answering meanwhile (it
  // changes no room now), and the events of the ends still go out.
  Log(LogLevel::kInfo, "service", "stopping");
  supervisor->Stop(kEndLimit);
  StopRecordings();
  // A task checking its room stops at once instead of finishing its requests.
  SetWebRequestsCancelled(true);
  const bool tasksEnded = WaitForTaskThreads(kTaskEndLimitMs);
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
