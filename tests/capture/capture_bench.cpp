// Records one HTTP-FLV stream with FlvDownloader until the server closes it.
//
//   capture_bench URL OUTPUT
//
// Exit status 0 when the stream was recognised and recorded to its end, 1 when
// Start failed, 2 when the server did not close within 10 minutes.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "capture/flv_downloader.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s URL OUTPUT\n", argv[0]);
    return 64;
  }
  liverec::FlvDownloader downloader;
  const std::shared_ptr<liverec::SocketClient> connection = downloader.TakeConnection();
  std::atomic<bool> closed{false};
  const bool started = downloader.Start(argv[1], argv[2], [&](const liverec::ConnectionEvent* event) {
    downloader.HandleEvent(connection.get(), event);
    if (liverec::SocketClient::GetEventKind(event) == static_cast<int>(liverec::EventKind::Closed)) {
      closed = true;
    }
  });
  if (!started) {
    std::fprintf(stderr, "capture_bench: no FLV stream at %s\n", argv[1]);
    return 1;
  }
  const auto deadline = std::chrono::steady_clock::now() + 10min;
  while (!closed && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  downloader.Close();
  return closed ? 0 : 2;
}
