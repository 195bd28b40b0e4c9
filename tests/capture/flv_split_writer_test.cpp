// The split writer on a real 30-second FLV (H.264 with a keyframe every 2 s, AAC,
// timestamps starting at one hour), fed in pieces of random sizes, and the
// downloader splitting the same stream sent by the test server: the parts each
// play from a keyframe, hold the stream's packets once, and together with their
// heads taken off are the stream byte for byte.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "capture/flv_downloader.h"
#include "capture/flv_split_writer.h"
#include "support.h"
#include "tests/support/files.h"
#include "tests/support/media_files.h"

namespace liverec {
namespace {

using test::MediaProbe;
using test::ProbeMedia;
using test::TempDir;

constexpr int kStreamSeconds = 30;

class FlvSplitWriterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    samples_ = new TempDir();
    stream_path_ = samples_->File("stream.flv");
    ASSERT_TRUE(test::MakeSampleFlv(stream_path_, kStreamSeconds, 400, 3600));
    stream_ = test::ReadFile(stream_path_);
    whole_ = ProbeMedia(stream_path_);
    ASSERT_TRUE(whole_.valid);
  }
  static void TearDownTestSuite() { delete samples_; }

  // Writes the stream through a split writer into dir/rec.flv and its parts, in
  // pieces of 1 to `largest` bytes; the paths of the files, in order.
  std::vector<std::string> Split(SplitLimits limits, std::size_t largest, std::size_t length = std::string::npos) {
    const std::string first = dir_.File("rec.flv");
    UniqueFd file(::open(first.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    EXPECT_TRUE(file.valid());
    FlvSplitWriter writer(limits, first);
    std::vector<std::string> paths = {first};
    std::mt19937 random(7);
    const std::string_view stream = std::string_view(stream_).substr(0, length);
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t size = std::min(stream.size() - at, std::size_t{1} + random() % largest);
      const FlvSplitWriter::Bytes piece(reinterpret_cast<const std::uint8_t*>(stream.data()) + at, size);
      EXPECT_EQ(writer.Write({&piece, 1}, file), CaptureError::kOk);
      for (const FinishedPart& part : writer.TakeFinishedParts()) {
        EXPECT_EQ(part.path, paths.back());
        paths.push_back(part.next_path);
      }
      at += size;
    }
    EXPECT_EQ(writer.Finish(file), CaptureError::kOk);
    EXPECT_EQ(writer.current_path(), paths.back());
    return paths;
  }

  TempDir dir_;
  static TempDir* samples_;
  static std::string stream_path_;
  static std::string stream_;
  static MediaProbe whole_;
};

TempDir* FlvSplitWriterTest::samples_ = nullptr;
std::string FlvSplitWriterTest::stream_path_;
std::string FlvSplitWriterTest::stream_;
MediaProbe FlvSplitWriterTest::whole_;

std::uint32_t Be24(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint8_t>(bytes[at]) << 16 | static_cast<std::uint8_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint8_t>(bytes[at + 2]);
}

// A part without its head: the FLV header and the metadata and sequence-header
// tags before its first frame.
std::string WithoutHead(const std::string& part) {
  std::size_t at = 13;
  while (at + 13 <= part.size()) {
    const auto type = static_cast<std::uint8_t>(part[at]);
    const auto first = static_cast<std::uint8_t>(part[at + 11]);
    const auto second = static_cast<std::uint8_t>(part[at + 12]);
    const bool config = type == 18 || ((type == 8 || type == 9) && second == 0 && (type == 8 || (first & 0x0F) == 7));
    if (!config) break;
    at += 15 + Be24(part, at + 1);
  }
  return part.substr(at);
}

TEST_F(FlvSplitWriterTest, ByMediaTimeEveryPartPlaysAndTheyHoldTheStreamOnce) {
  const std::vector<std::string> parts = Split({.media_ms = 8000}, 20000);
  // Keyframes every 2 s: cuts at 8, 16 and 24 s.
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[1], dir_.File("rec.part002.flv"));
  EXPECT_EQ(parts[3], dir_.File("rec.part004.flv"));

  std::string joined;
  int video = 0, audio = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(parts[i]);
    const MediaProbe part = ProbeMedia(parts[i]);
    ASSERT_TRUE(part.valid) << part.errors;
    EXPECT_EQ(part.errors, "");
    EXPECT_TRUE(part.startsWithKeyframe);
    video += part.videoPackets;
    audio += part.audioPackets;
    if (i + 1 < parts.size()) {
      // A part ends at the first keyframe at or after 8 s of media: within one
      // group of pictures (2 s) over. (ffprobe's duration of a live FLV is the
      // time of its last tag.)
      EXPECT_GE(part.durationSeconds - part.startSeconds, 7.9);
      EXPECT_LE(part.durationSeconds - part.startSeconds, 10.1);
    }
    const std::string bytes = test::ReadFile(parts[i]);
    joined += i == 0 ? bytes : WithoutHead(bytes);
  }
  EXPECT_EQ(video, whole_.videoPackets);
  EXPECT_EQ(audio, whole_.audioPackets);
  EXPECT_TRUE(joined == stream_) << "the parts, heads taken off, differ from the stream";
}

TEST_F(FlvSplitWriterTest, BySizeEveryPartIsNearTheLimit) {
  constexpr std::int64_t kLimit = 200 * 1000;
  const std::vector<std::string> parts = Split({.size_bytes = kLimit}, 70000);
  ASSERT_GE(parts.size(), 5u);
  // The largest group of pictures of the stream: bytes from a keyframe to the next.
  std::int64_t largestGroup = 0;
  std::int64_t lastKey = -1;
  for (std::size_t at = 13; at + 13 <= stream_.size(); at += 15 + Be24(stream_, at + 1)) {
    const bool key = stream_[at] == 9 && static_cast<std::uint8_t>(stream_[at + 11]) == 0x17 && stream_[at + 12] == 1;
    if (!key) continue;
    if (lastKey >= 0) largestGroup = std::max(largestGroup, static_cast<std::int64_t>(at) - lastKey);
    lastKey = static_cast<std::int64_t>(at);
  }
  int video = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(parts[i]);
    struct stat info {};
    ASSERT_EQ(::stat(parts[i].c_str(), &info), 0);
    if (i + 1 < parts.size()) {
      EXPECT_GE(info.st_size, kLimit);
      EXPECT_LE(info.st_size, kLimit + largestGroup);
    }
    const MediaProbe part = ProbeMedia(parts[i]);
    EXPECT_TRUE(part.valid && part.startsWithKeyframe) << part.errors;
    video += part.videoPackets;
  }
  EXPECT_EQ(video, whole_.videoPackets);
}

TEST_F(FlvSplitWriterTest, AStreamCutInsideATagHeadKeepsEveryByte) {
  // The stream breaks off six bytes into a tag's head, after the first cut.
  std::size_t at = 13;
  std::size_t cutAt = 0;
  while (at + 15 <= stream_.size() && at < stream_.size() / 2) at += 15 + Be24(stream_, at + 1);
  cutAt = at + 6;
  const std::vector<std::string> parts = Split({.media_ms = 8000}, 5000, cutAt);
  ASSERT_GE(parts.size(), 2u);
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string bytes = test::ReadFile(parts[i]);
    joined += i == 0 ? bytes : WithoutHead(bytes);
  }
  EXPECT_TRUE(joined == stream_.substr(0, cutAt));
}

TEST_F(FlvSplitWriterTest, APartThatCannotBeCreatedLeavesTheStreamInTheCurrentOne) {
  // The folder goes away once the first file is open: no part can be made, and
  // the whole stream reaches the first file.
  const std::string folder = dir_.File("gone");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string first = folder + "/rec.flv";
  UniqueFd file(::open(first.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(file.valid());
  ASSERT_EQ(::unlink(first.c_str()), 0);
  ASSERT_EQ(::rmdir(folder.c_str()), 0);
  FlvSplitWriter writer({.media_ms = 4000}, first);
  const FlvSplitWriter::Bytes all(reinterpret_cast<const std::uint8_t*>(stream_.data()), stream_.size());
  EXPECT_EQ(writer.Write({&all, 1}, file), CaptureError::kOk);
  EXPECT_EQ(writer.Finish(file), CaptureError::kOk);
  EXPECT_TRUE(writer.TakeFinishedParts().empty());
  struct stat info {};
  ASSERT_EQ(::fstat(file.get(), &info), 0);
  EXPECT_EQ(info.st_size, static_cast<off_t>(stream_.size()));
}

// What a split recording's hooks report, in order, and whether each came on a
// thread other than the test's (its connection's receive loop).
class HookLog {
 public:
  FlvDownloader::EndHook EndHook() {
    return [this](RecordingEnd end) {
      std::lock_guard lock(mutex_);
      events_.push_back("end " + std::string(RecordingEndText(end)));
      ended_.notify_all();
    };
  }
  StreamOptions::PartHook PartHook() {
    return [this](const std::string& finished, const std::string& next) {
      std::lock_guard lock(mutex_);
      events_.push_back("part " + finished + " " + next);
    };
  }
  bool WaitForEnd() {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, std::chrono::seconds(20),
                           [this] { return !events_.empty() && events_.back().starts_with("end "); });
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<std::string> events_;  // guarded by mutex_
};

// The downloader records a split stream sent at full speed, plain and chunked:
// the same parts as the writer alone, every part reported before the end.
TEST_F(FlvSplitWriterTest, TheDownloaderSplitsAStreamAsItArrives) {
  test::UsePrivateDataHome();
  const struct {
    const char* name;
    int host;
    std::string conversation;
  } cases[] = {
      {"plain", 80, "send: HTTP/1.1 200 OK\\r\\n\\r\\n\nsend-file: " + stream_path_ + "\nclose\n"},
      {"chunked", 81,
       "send: HTTP/1.1 200 OK\\r\\nTransfer-Encoding: chunked\\r\\n\\r\\n\nsend-file-chunked: " + stream_path_ +
           "\nsend: 0\\r\\n\\r\\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    test::TestServer server(c.host, dir, c.conversation);
    ASSERT_TRUE(server.ready());
    const std::string first = dir.File("rec.flv");
    HookLog log;
    FlvDownloader downloader;
    StreamOptions options;
    options.split.media_ms = 8000;
    options.on_part = log.PartHook();
    ASSERT_EQ(downloader.Start("https://" + server.address() + "/live.flv", first, log.EndHook(), options),
              CaptureError::kOk);
    ASSERT_TRUE(log.WaitForEnd());
    downloader.Close();
    const std::vector<std::string> parts = {first, SplitPartPath(first, 2), SplitPartPath(first, 3),
                                            SplitPartPath(first, 4)};
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"part " + parts[0] + " " + parts[1],
                                                      "part " + parts[1] + " " + parts[2],
                                                      "part " + parts[2] + " " + parts[3], "end stream ended"}));
    std::string joined;
    int video = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const MediaProbe part = ProbeMedia(parts[i]);
      EXPECT_TRUE(part.valid && part.startsWithKeyframe) << parts[i] << part.errors;
      video += part.videoPackets;
      const std::string bytes = test::ReadFile(parts[i]);
      joined += i == 0 ? bytes : WithoutHead(bytes);
    }
    EXPECT_EQ(video, whole_.videoPackets);
    EXPECT_TRUE(joined == stream_) << "the parts, heads taken off, differ from the stream";
  }
}

TEST(SplitPartPath, NumbersPartsSoThatTheySort) {
  EXPECT_EQ(SplitPartPath("/r/1700000000000.flv", 2), "/r/1700000000000.part002.flv");
  EXPECT_EQ(SplitPartPath("/r/1700000000000-2.flv", 12), "/r/1700000000000-2.part012.flv");
  EXPECT_EQ(SplitPartPath("/r/name", 1000), "/r/name.part1000.flv");
}

}  // namespace
}  // namespace liverec
