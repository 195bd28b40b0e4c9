// A small server for the web page's browser test (web_page_test.py): the real
// HttpService over the in-memory store, with a stand-in recorder that "records"
// every room added at once into a file of a temporary folder, appends to it
// every 250 ms and publishes the events `serve` would (started, progress with
// file, bytes and kbps, ended).
//
//   web_page_server [--listen ADDR:PORT] [--token-file FILE]
//
// It prints "http://ADDRESS/" on a line when it serves, and ends on SIGINT,
// SIGTERM or the end of its standard input (its parent went away).
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/json_line.h"
#include "service/event_hub.h"
#include "service/http_service.h"
#include "tests/service/service_doubles.h"

namespace liverec {
namespace {

std::atomic<bool> g_stop{false};

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Threads: the HTTP server's threads call the ServiceControl methods, the
// ticker thread appends; mutex_ guards running_ and stopping_.
class FakeRecorder : public ServiceControl {
 public:
  FakeRecorder(Store& store, EventHub& events, std::string folder)
      : store_(store), events_(events), folder_(std::move(folder)), ticker_([this] { Tick(); }) {}
  ~FakeRecorder() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    ticker_.join();
  }

  StoreResult<AddedRoom> AddRoom(std::string_view link, const RoomOptions& options) override {
    StoreResult<AddedRoom> added = store_.AddRoom(link, options);
    if (added.ok() && !added.value->existed) Begin(added.value->id, std::string(link));
    return added;
  }
  StoreResult<bool> RemoveRoom(StoreId id) override {
    End(id, "stopped");
    return store_.RemoveRoom(id);
  }
  StoreResult<bool> StopRoom(StoreId id) override {
    StoreResult<bool> known = store_.SetRoomState(id, RoomState::kWaiting);
    if (known.ok() && *known.value) End(id, "stopped");
    return known;
  }
  ServiceMetrics Metrics() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ServiceMetrics metrics;
    metrics.recordingsRunning = static_cast<int>(running_.size());
    return metrics;
  }

 private:
  struct Running {
    StoreId recording = 0;
    std::string file;
    std::int64_t bytes = 0;
    std::int64_t startedMs = 0;
  };

  void Begin(StoreId room, const std::string& link) {
    const std::int64_t now = NowMs();
    const std::string file = folder_ + "/" + std::to_string(room) + "-" + std::to_string(now) + ".flv";
    std::ofstream(file, std::ios::binary) << "FLV\x01\x05";
    const StoreId recording = *store_.AddRecording(room, file, now).value;
    store_.SetRoomState(room, RoomState::kRecording);
    store_.NoteLive(room, now);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running_[room] = Running{recording, file, 5, now};
    }
    events_.Publish(JsonLine("started").Integer("recording", room).Text("link", link).Text("file", file).Finish());
  }

  void End(StoreId room, const std::string& reason) {
    Running ended;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto found = running_.find(room);
      if (found == running_.end()) return;
      ended = found->second;
      running_.erase(found);
    }
    const double seconds = static_cast<double>(NowMs() - ended.startedMs) / 1000;
    store_.EndRecording(ended.recording, NowMs(), ended.bytes, seconds, reason);
    events_.Publish(JsonLine("ended").Integer("recording", room).Text("file", ended.file).Integer("bytes", ended.bytes)
                        .Text("reason", reason).Finish());
  }

  void Tick() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stopping_; })) {
      for (auto& [room, running] : running_) {
        const std::string chunk(25000, 'x');  // 800 kbit/s
        std::ofstream(running.file, std::ios::binary | std::ios::app) << chunk;
        running.bytes += static_cast<std::int64_t>(chunk.size());
        const double seconds = static_cast<double>(NowMs() - running.startedMs) / 1000;
        store_.UpdateRecording(running.recording, running.bytes, seconds);
        events_.Publish(JsonLine("progress")
                            .Integer("recording", room)
                            .Text("file", running.file)
                            .Integer("files", 1)
                            .Integer("bytes", running.bytes)
                            .Number("seconds", seconds, 1)
                            .Number("kbps", seconds > 0 ? static_cast<double>(running.bytes) * 8 / 1000 / seconds : 0, 1)
                            .Finish());
      }
    }
  }

  Store& store_;
  EventHub& events_;
  const std::string folder_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // Guarded by mutex_.
  std::map<StoreId, Running> running_;
  bool stopping_ = false;
  std::thread ticker_;
};

int Serve(int argc, char** argv) {
  HttpOptions options;
  options.listen = "127.0.0.1:0";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--listen") options.listen = argv[i + 1];
    if (flag == "--token-file") options.tokenFile = argv[i + 1];
  }
  char folderTemplate[] = "/tmp/liverec-web-page-XXXXXX";
  if (::mkdtemp(folderTemplate) == nullptr) return 1;
  const std::string folder = folderTemplate;

  std::signal(SIGINT, [](int) { g_stop = true; });
  std::signal(SIGTERM, [](int) { g_stop = true; });
  int status = 0;
  {
    test::MemoryStore store;
    EventHub events;
    FakeRecorder recorder(store, events, folder);
    std::string error;
    const auto service = HttpService::Start(options, store, recorder, events, &error);
    if (!service) {
      std::fprintf(stderr, "web_page_server: %s\n", error.c_str());
      status = 1;
    } else {
      std::printf("http://%s/\n", service->Address().c_str());
      std::fflush(stdout);
      while (!g_stop) {
        pollfd input{0, POLLIN, 0};
        if (::poll(&input, 1, 200) > 0) {
          char byte;
          if (::read(0, &byte, 1) <= 0) break;
        }
      }
    }
  }
  std::filesystem::remove_all(folder);
  return status;
}

}  // namespace
}  // namespace liverec

int main(int argc, char** argv) { return liverec::Serve(argc, argv); }
