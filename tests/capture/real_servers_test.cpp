// Recordings from servers that nobody here wrote: nginx serving a large .flv over
// HTTPS, and ffmpeg's own HTTPS listener, which answers with a chunked body. The
// file must hold exactly the bytes of the stream, and ffprobe must read it cleanly.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "capture/flv_downloader.h"
#include "support.h"

namespace liverec {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kServerCertificate = test::CaptureTestsDir() + "/server-cert.pem";
const std::string kServerKey = test::CaptureTestsDir() + "/server-key.pem";

bool RunQuietly(const std::vector<std::string>& argv, const std::string& error_path) {
  test::ChildProcess process(argv, error_path);
  return process.started() && process.Wait(120s) == 0;
}

// ffprobe reads the whole file (every packet) without a single complaint.
testing::AssertionResult ProbesClean(const std::string& path, const std::string& error_path) {
  if (!RunQuietly({"ffprobe", "-v", "error", "-show_packets", "-o", "/dev/null", path}, error_path)) {
    return testing::AssertionFailure() << "ffprobe failed: " << test::ReadFile(error_path);
  }
  const std::string complaints = test::ReadFile(error_path);
  if (!complaints.empty()) return testing::AssertionFailure() << "ffprobe: " << complaints;
  return testing::AssertionSuccess();
}

class RealServers : public testing::Test {
 protected:
  // One sample for the suite: 10 s of a test picture with a tone, H.264 (lossless,
  // so that it is large) and AAC in FLV, and the same looped six times.
  static void SetUpTestSuite() {
    media_ = new test::TempDir();
    const std::string errors = media_->File("ffmpeg-errors.txt");
    ASSERT_TRUE(RunQuietly({"ffmpeg", "-hide_banner", "-nostdin", "-y", "-f", "lavfi", "-i",
                            "testsrc2=size=640x360:rate=25", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=44100", "-t", "10", "-c:v", "libx264",
                            "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p", "-c:a", "aac",
                            "-f", "flv", media_->File("sample.flv")},
                           errors))
        << test::ReadFile(errors);
    ASSERT_TRUE(RunQuietly({"ffmpeg", "-hide_banner", "-nostdin", "-y", "-stream_loop", "5", "-i",
                            media_->File("sample.flv"), "-c", "copy", media_->File("large.flv")},
                           errors))
        << test::ReadFile(errors);
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }
  void SetUp() override { test::UsePrivateDataHome(); }

  // Records `url` until the server ends the stream; false when Start fails or the
  // stream does not end within the limit.
  static bool Record(const std::string& url, const std::string& output, std::chrono::seconds start_limit) {
    FlvDownloader downloader;
    std::atomic<bool> ended{false};
    const auto on_end = [&](RecordingEnd end) { ended = end == RecordingEnd::kStreamEnded; };
    // A listener that is still starting refuses the connection, which fails at once.
    bool started = false;
    for (const auto deadline = Clock::now() + start_limit; !started && Clock::now() < deadline;) {
      started = downloader.Start(url, output, on_end) == CaptureError::kOk;
      if (!started) std::this_thread::sleep_for(100ms);
    }
    if (!started) return false;
    const auto deadline = Clock::now() + 120s;
    while (!ended && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    downloader.Close();
    return ended;
  }

  static test::TempDir* media_;
  test::TempDir dir_;
};

test::TempDir* RealServers::media_ = nullptr;

TEST_F(RealServers, NginxServingALargeFlvOverHttps) {
  const std::string address = test::LoopbackAddress(60);
  const std::string config = dir_.File("nginx.conf");
  std::ofstream(config) << "daemon off;\n"
                           "master_process off;\n"
                           "worker_processes 1;\n"
                           "pid " << dir_.File("nginx.pid") << ";\n"
                           "error_log " << dir_.File("nginx-errors.txt") << ";\n"
                           "events { worker_connections 64; }\n"
                           "http {\n"
                           "  access_log off;\n"
                           "  client_body_temp_path " << dir_.path() << ";\n"
                           "  proxy_temp_path " << dir_.path() << ";\n"
                           "  fastcgi_temp_path " << dir_.path() << ";\n"
                           "  uwsgi_temp_path " << dir_.path() << ";\n"
                           "  scgi_temp_path " << dir_.path() << ";\n"
                           "  types { video/x-flv flv; }\n"
                           "  keepalive_timeout 0;\n"
                           "  server {\n"
                           "    listen " << address << ":443 ssl;\n"
                           "    ssl_certificate " << kServerCertificate << ";\n"
                           "    ssl_certificate_key " << kServerKey << ";\n"
                           "    root " << media_->path() << ";\n"
                           "  }\n"
                           "}\n";
  test::ChildProcess nginx({"nginx", "-p", dir_.path(), "-c", config, "-e", dir_.File("nginx-errors.txt")});
  ASSERT_TRUE(nginx.started());
  ASSERT_TRUE(test::WaitForListener(address, 443, 10s)) << test::ReadFile(dir_.File("nginx-errors.txt"));

  const std::string output = dir_.File("recording.flv");
  ASSERT_TRUE(Record("https://" + address + "/large.flv", output, 10s))
      << test::ReadFile(dir_.File("nginx-errors.txt"));
  const std::string source = test::ReadFile(media_->File("large.flv"));
  const std::string recorded = test::ReadFile(output);
  EXPECT_GT(source.size(), 20'000'000u);
  EXPECT_EQ(recorded.size(), source.size());
  EXPECT_TRUE(recorded == source);
  EXPECT_TRUE(ProbesClean(output, dir_.File("ffprobe-errors.txt")));
}

TEST_F(RealServers, FfmpegHttpsListenerAnsweringChunked) {
  const std::string address = test::LoopbackAddress(61);
  // What ffmpeg's FLV muxer makes of the sample on an output it cannot seek in: the
  // bytes its listener sends.
  const std::string expected = dir_.File("expected.flv");
  ASSERT_TRUE(RunQuietly({"sh", "-c", "ffmpeg -hide_banner -nostdin -i \"$0\" -map 0 -c copy -f flv - > \"$1\"",
                          media_->File("sample.flv"), expected},
                         dir_.File("ffmpeg-errors.txt")));
  test::ChildProcess ffmpeg({"ffmpeg", "-hide_banner", "-nostdin", "-i", media_->File("sample.flv"), "-map", "0",
                             "-c", "copy", "-f", "flv", "-listen", "1", "-cert_file", kServerCertificate,
                             "-key_file", kServerKey, "https://" + address + ":443/live.flv"},
                            dir_.File("listener-errors.txt"));
  ASSERT_TRUE(ffmpeg.started());

  const std::string output = dir_.File("recording.flv");
  ASSERT_TRUE(Record("https://" + address + "/live.flv", output, 15s))
      << test::ReadFile(dir_.File("listener-errors.txt"));
  const std::string recorded = test::ReadFile(output);
  const std::string sent = test::ReadFile(expected);
  EXPECT_GT(sent.size(), 1'000'000u);
  EXPECT_EQ(recorded.size(), sent.size());
  EXPECT_TRUE(recorded == sent);
  EXPECT_TRUE(ProbesClean(output, dir_.File("ffprobe-errors.txt")));
}

}  // namespace
}  // namespace liverec
