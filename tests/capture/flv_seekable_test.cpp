// Seekable recordings: a real 30-second FLV (H.264 with a keyframe every 2 s,
// AAC, timestamps starting at one hour) written through the split writer in its
// seekable form, fed in pieces of random sizes. ffprobe reads each file's
// duration from its header and sees it start at 0 with no stream but audio and
// video; the index holds every keyframe at its true position; timestamps that
// jump come out continuous; a file whose end was never reached still plays; an
// index that does not fit keeps evenly spaced keyframes.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <cstdlib>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "capture/flv_downloader.h"
#include "capture/flv_metadata.h"
#include "capture/flv_split_writer.h"
#include "support.h"
#include "tests/support/files.h"
#include "tests/support/flv_tags.h"
#include "tests/support/media_files.h"

namespace liverec {
namespace {

using test::MediaProbe;
using test::ProbeMedia;
using test::TempDir;

constexpr int kStreamSeconds = 30;

using Tag = test::FlvTagInfo;
using test::ExpectCompleteIndex;

std::vector<Tag> Tags(const std::string& file) { return test::FlvTags(file); }

class FlvSeekableTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    samples_ = new TempDir();
    const std::string path = samples_->File("stream.flv");
    ASSERT_TRUE(test::MakeSampleFlv(path, kStreamSeconds, 400, 3600));
    stream_ = test::ReadFile(path);
    whole_ = ProbeMedia(path);
    ASSERT_TRUE(whole_.valid);
  }
  static void TearDownTestSuite() { delete samples_; }

  struct Written {
    std::vector<std::string> paths;
    FlvWriteReport report;
  };

  // Writes `stream` seekable into dir/rec.flv and its parts, in pieces of 1 to
  // 20000 bytes; `finish` false leaves the end out, as a killed process does.
  Written Write(const std::string& stream, SplitLimits limits = {}, bool finish = true,
                std::size_t capacity = kIndexCapacity) {
    Written written;
    const std::string first = dir_.File("rec.flv");
    UniqueFd file(::open(first.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    EXPECT_TRUE(file.valid());
    FlvSplitWriter writer(limits, first, FlvFileForm::kSeekable, CutTail::kKeep, capacity);
    written.paths = {first};
    std::mt19937 random(11);
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t size = std::min(stream.size() - at, std::size_t{1} + random() % 20000);
      const FlvSplitWriter::Bytes piece(reinterpret_cast<const std::uint8_t*>(stream.data()) + at, size);
      EXPECT_EQ(writer.Write({&piece, 1}, file), CaptureError::kOk);
      for (const FinishedPart& part : writer.TakeFinishedParts()) written.paths.push_back(part.next_path);
      at += size;
    }
    if (finish) {
      EXPECT_EQ(writer.Finish(file), CaptureError::kOk);
    }
    written.report = writer.report();
    return written;
  }

  TempDir dir_;
  static TempDir* samples_;
  static std::string stream_;
  static MediaProbe whole_;
};

TempDir* FlvSeekableTest::samples_ = nullptr;
std::string FlvSeekableTest::stream_;
MediaProbe FlvSeekableTest::whole_;

TEST_F(FlvSeekableTest, AFinishedFileStartsAtZeroWithItsDurationAndEveryKeyframeIndexed) {
  const Written written = Write(stream_);
  ASSERT_EQ(written.paths.size(), 1u);
  const MediaProbe probe = ProbeMedia(written.paths[0]);
  ASSERT_TRUE(probe.valid) << probe.errors;
  EXPECT_EQ(probe.errors, "");
  EXPECT_EQ(probe.streams, 2) << "audio and video only, no data stream";
  // The first frame (a sound) is at 0; the first picture is shown within a frame.
  EXPECT_LT(probe.startSeconds, 0.1);
  // ffprobe takes the duration from the header, which says the media's length.
  EXPECT_NEAR(probe.durationSeconds, whole_.mediaSeconds, 0.5);
  EXPECT_EQ(probe.videoPackets, whole_.videoPackets);
  EXPECT_EQ(probe.audioPackets, whole_.audioPackets);
  EXPECT_TRUE(probe.startsWithKeyframe);
  ExpectCompleteIndex(written.paths[0], whole_.mediaSeconds);
  EXPECT_EQ(written.report.jumps, 0);
  const std::vector<Tag> sent_tags = Tags(stream_);
  EXPECT_EQ(written.report.first_frame_sent_ms,
            std::find_if(sent_tags.begin(), sent_tags.end(), [](const Tag& tag) { return tag.frame; })->timestamp_ms);

  // Only the timestamps changed: each tag of the stream is in the file, in order.
  const std::string file = test::ReadFile(written.paths[0]);
  std::vector<std::string> sent, kept;
  for (const Tag& tag : sent_tags) {
    if (tag.type != 18) sent.push_back(stream_.substr(tag.offset + 8, tag.size - 8));
  }
  for (const Tag& tag : Tags(file)) {
    if (tag.type != 18) kept.push_back(file.substr(tag.offset + 8, tag.size - 8));
  }
  EXPECT_TRUE(sent == kept);
}

TEST_F(FlvSeekableTest, EachPartOfASplitRecordingStartsAtZeroWithItsOwnIndex) {
  const Written written = Write(stream_, {.media_ms = 8000});
  ASSERT_EQ(written.paths.size(), 4u);
  int video = 0, audio = 0;
  for (const std::string& path : written.paths) {
    SCOPED_TRACE(path);
    const MediaProbe probe = ProbeMedia(path);
    ASSERT_TRUE(probe.valid) << probe.errors;
    EXPECT_EQ(probe.errors, "");
    EXPECT_EQ(probe.streams, 2);
    EXPECT_LT(probe.startSeconds, 0.1);
    EXPECT_TRUE(probe.startsWithKeyframe);
    EXPECT_NEAR(probe.durationSeconds, probe.mediaSeconds, 0.5);
    ExpectCompleteIndex(path, probe.mediaSeconds);
    // Its first frame and every head tag before it are at 0.
    const std::vector<Tag> tags = Tags(test::ReadFile(path));
    for (const Tag& tag : tags) {
      EXPECT_EQ(tag.timestamp_ms, 0u);
      if (tag.frame) break;
    }
    video += probe.videoPackets;
    audio += probe.audioPackets;
  }
  EXPECT_EQ(video, whole_.videoPackets);
  EXPECT_EQ(audio, whole_.audioPackets);
}

TEST_F(FlvSeekableTest, TimestampsThatJumpComeOutContinuous) {
  // At 10 s the stream's clock goes back 9 s, at 20 s it leaps ahead by a minute.
  std::string stream = stream_;
  for (const Tag& tag : Tags(stream)) {
    std::uint32_t time = tag.timestamp_ms;
    if (time >= 3620000) {
      time += 60000 - 9000;
    } else if (time >= 3610000) {
      time -= 9000;
    }
    test::SetFlvTimestamp(stream, tag, time);
  }
  const Written written = Write(stream);
  EXPECT_EQ(written.report.jumps, 2);
  const std::string file = test::ReadFile(written.paths[0]);
  std::uint32_t last = 0;
  for (const Tag& tag : Tags(file)) {
    if (!tag.frame) continue;
    EXPECT_LE(tag.timestamp_ms, last + 1000) << "at byte " << tag.offset;
    EXPECT_GE(tag.timestamp_ms + 1000, last) << "at byte " << tag.offset;
    last = std::max(last, tag.timestamp_ms);
  }
  const MediaProbe probe = ProbeMedia(written.paths[0]);
  ASSERT_TRUE(probe.valid) << probe.errors;
  EXPECT_NEAR(probe.durationSeconds, whole_.mediaSeconds, 0.5);
  EXPECT_NEAR(probe.mediaSeconds, whole_.mediaSeconds, 0.5);
  ExpectCompleteIndex(written.paths[0], whole_.mediaSeconds);
}

TEST_F(FlvSeekableTest, AFileWhoseEndNeverCameStillPlaysWithoutItsIndex) {
  const Written written = Write(stream_, {}, /*finish=*/false);
  const MediaProbe probe = ProbeMedia(written.paths[0]);
  ASSERT_TRUE(probe.valid) << probe.errors;
  EXPECT_EQ(probe.errors, "");
  EXPECT_EQ(probe.streams, 2);
  EXPECT_EQ(probe.videoPackets, whole_.videoPackets);
  const std::string file = test::ReadFile(written.paths[0]);
  const std::optional<ReadFacts> facts = ReadMetadataFacts(std::string_view(file).substr(13, Tags(file)[0].size));
  ASSERT_TRUE(facts.has_value());
  EXPECT_FALSE(facts->duration_seconds.has_value());
  EXPECT_TRUE(facts->positions.empty());
}

TEST_F(FlvSeekableTest, AnIndexThatDoesNotFitKeepsEvenlySpacedKeyframes) {
  const Written written = Write(stream_, {}, true, 4);
  const std::string file = test::ReadFile(written.paths[0]);
  const std::vector<Tag> tags = Tags(file);
  std::vector<double> keyframes;
  for (const Tag& tag : tags) {
    if (tag.keyframe) keyframes.push_back(static_cast<double>(tag.offset));
  }
  ASSERT_EQ(keyframes.size(), 15u);
  const std::optional<ReadFacts> facts = ReadMetadataFacts(std::string_view(file).substr(13, tags[0].size));
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->positions, (std::vector<double>{keyframes[0], keyframes[4], keyframes[9], keyframes[14]}));
  EXPECT_EQ(written.report.last_part.keyframes, 15u);
  EXPECT_EQ(written.report.last_part.indexed_keyframes, 4u);
  const MediaProbe probe = ProbeMedia(written.paths[0]);
  EXPECT_NEAR(probe.durationSeconds, whole_.mediaSeconds, 0.5);
}

// The downloader writes a split recording seekable as the stream arrives, on its
// connection's receive loop: each part starts at 0 with its own complete index
// once the stream has ended.
TEST_F(FlvSeekableTest, TheDownloaderWritesSeekablePartsAsTheStreamArrives) {
  test::UsePrivateDataHome();
  const std::string stream_path = samples_->File("stream.flv");
  test::TestServer server(82, dir_, "send: HTTP/1.1 200 OK\\r\\nTransfer-Encoding: chunked\\r\\n\\r\\n\nsend-file-chunked: " +
                                        stream_path + "\nsend: 0\\r\\n\\r\\n\n");
  ASSERT_TRUE(server.ready());
  const std::string first = dir_.File("live.flv");
  std::mutex mutex;
  std::condition_variable ended;
  std::optional<RecordingEnd> end;  // guarded by mutex
  FlvDownloader downloader;
  StreamOptions options;
  options.split.media_ms = 12000;
  options.form = FlvFileForm::kSeekable;
  ASSERT_EQ(downloader.Start("https://" + server.address() + "/live.flv", first,
                             [&](RecordingEnd reason) {
                               std::lock_guard lock(mutex);
                               end = reason;
                               ended.notify_all();
                             },
                             options),
            CaptureError::kOk);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(ended.wait_for(lock, std::chrono::seconds(20), [&] { return end.has_value(); }));
    EXPECT_EQ(*end, RecordingEnd::kStreamEnded);
  }
  downloader.Close();
  int video = 0;
  for (const std::string& path : {first, SplitPartPath(first, 2), SplitPartPath(first, 3)}) {
    const MediaProbe probe = ProbeMedia(path);
    ASSERT_TRUE(probe.valid) << path << probe.errors;
    EXPECT_EQ(probe.streams, 2) << path;
    EXPECT_LT(probe.startSeconds, 0.1) << path;
    ExpectCompleteIndex(path, probe.mediaSeconds);
    video += probe.videoPackets;
  }
  EXPECT_EQ(video, whole_.videoPackets);
}

// A stream without video is indexed by its sound: a frame every 2 s, each entry
// at an audio tag of the file with its time.
TEST_F(FlvSeekableTest, AStreamWithoutVideoIsIndexedByItsSound) {
  const std::string audio_path = samples_->File("audio.flv");
  const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y -i '" + samples_->File("stream.flv") +
                              "' -vn -c copy -flvflags no_duration_filesize '" + audio_path + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const Written written = Write(test::ReadFile(audio_path));
  const std::string file = test::ReadFile(written.paths[0]);
  const std::vector<Tag> tags = Tags(file);
  ASSERT_FALSE(tags.empty());
  const std::optional<ReadFacts> facts = ReadMetadataFacts(std::string_view(file).substr(tags[0].offset, tags[0].size));
  ASSERT_TRUE(facts.has_value());
  ASSERT_GE(facts->positions.size(), 14u);
  for (std::size_t i = 0; i < facts->positions.size(); ++i) {
    const auto tag = std::find_if(tags.begin(), tags.end(), [&](const Tag& t) { return t.offset == facts->positions[i]; });
    ASSERT_NE(tag, tags.end()) << i;
    EXPECT_EQ(tag->type, 8);
    EXPECT_EQ(tag->timestamp_ms / 1000.0, facts->times[i]);
    if (i > 0) {
      EXPECT_GE(facts->times[i] - facts->times[i - 1], 2.0);
      EXPECT_LT(facts->times[i] - facts->times[i - 1], 2.1);
    }
  }
  const MediaProbe probe = ProbeMedia(written.paths[0]);
  ASSERT_TRUE(probe.valid) << probe.errors;
  EXPECT_NEAR(probe.durationSeconds, probe.mediaSeconds, 0.5);
}

}  // namespace
}  // namespace liverec
