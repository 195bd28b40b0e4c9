// Records one HTTP-FLV stream with FlvDownloader until the server closes it.
//
//   capture_bench URL OUTPUT
//
// Exit status 0 when the stream was recognised and recorded to its end, 1 when
// Start failed, 2 when the stream did not end within 10 minutes (or broke off).

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "capture/flv_downloader.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s URL OUTPUT\n", argv[0]);
    return 64;
  }
  liverec::FlvDownloader downloader;
  std::atomic<bool> ended{false};
  const liverec::CaptureError started =
      downloader.Start(argv[1], argv[2], [&](liverec::RecordingEnd end) {
        ended = end == liverec::RecordingEnd::kStreamEnded;
      });
  if (started != liverec::CaptureError::kOk) {
    std::fprintf(stderr, "capture_bench: no FLV stream at %s: %s\n", argv[1],
                 std::string(liverec::CaptureErrorText(started)).c_str());
    return 1;
  }
  const auto deadline = std::chrono::steady_clock::now() + 10min;
  while (!ended && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  downloader.Close();
  return ended ? 0 : 2;
}
