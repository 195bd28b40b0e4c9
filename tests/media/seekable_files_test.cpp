// Seekable recordings end to end: `liverec record` (its default --index yes)
// against the demo platform, with a split and a reconnect, and killed with
// SIGKILL; and `liverec fix` on files recorded before: cut, with jumps, no FLV
// at all, and with more keyframes than an index holds. ffprobe checks the files
// and their MP4s.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "capture/flv_metadata.h"
#include "demo_server.h"
#include "tests/support/flv_tags.h"
#include "tests/support/media_files.h"

namespace liverec::test {
namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that plays from 0: its first tags at 0, only audio and video, its
// header's duration that of its media.
void ExpectSeekable(const std::string& path) {
  SCOPED_TRACE(path);
  const MediaProbe probe = ProbeMedia(path);
  ASSERT_TRUE(probe.valid) << probe.errors;
  EXPECT_EQ(probe.errors, "");
  EXPECT_EQ(probe.streams, 2) << "audio and video, no data stream";
  EXPECT_LT(probe.startSeconds, 0.1);
  EXPECT_TRUE(probe.startsWithKeyframe);
  EXPECT_NEAR(probe.durationSeconds, probe.mediaSeconds, 0.5);
  const std::vector<FlvTagInfo> tags = FlvTags(ReadFile(path));
  ASSERT_FALSE(tags.empty());
  EXPECT_EQ(tags[0].timestamp_ms, 0u);
  ExpectCompleteIndex(path, probe.mediaSeconds);
}

// A split recording whose connection is cut and reconnects: every part and the
// reconnect's file start at 0 with their own index, and each is remuxed to an
// MP4 with the same packets.
TEST(SeekableFiles, SplitPartsAndAReconnectsFileStartAtZeroAndRemux) {
  DemoPlatform demo({.flakyAfterSeconds = 6});
  ASSERT_TRUE(demo.started());
  TempDir out;
  const ProcessResult result =
      RunProcess({LIVEREC_BINARY, "record", "--api-host", demo.host(), "-o", out.path(), "--duration", "10",
                  "--split-time", "4", "--remux", "mp4", demo.ShareLink("flaky")});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::vector<std::string> files = out.Files(".flv");
  // The first connection (cut at 6 s): a part of 4 s and one of about 2 s; then
  // the reconnect's file, of about 3 s.
  ASSERT_GE(files.size(), 3u) << result.out;
  ASSERT_GE(demo.SentFiles().size(), 2u);
  int packets = 0;
  for (const std::string& file : files) {
    ExpectSeekable(file);
    const MediaProbe flv = ProbeMedia(file);
    const MediaProbe mp4 = ProbeMedia(file.substr(0, file.size() - 4) + ".mp4");
    ASSERT_TRUE(mp4.valid) << file << mp4.errors;
    EXPECT_EQ(mp4.videoPackets, flv.videoPackets) << file;
    EXPECT_EQ(mp4.audioPackets, flv.audioPackets) << file;
    // (A part of a few frames, cut by the duration, ends with a frame whose length
    // the two containers count differently.)
    if (flv.mediaSeconds > 1) {
      EXPECT_NEAR(mp4.mediaSeconds, flv.mediaSeconds, 0.05) << file;
    }
    packets += flv.videoPackets;
  }
  EXPECT_GT(packets, 25 * 7);
}

// A recording killed with SIGKILL never fills its index, yet its file plays
// with every tag written.
TEST(SeekableFiles, ARecordingKilledWithSigkillStillPlays) {
  DemoPlatform demo;
  ASSERT_TRUE(demo.started());
  TempDir out;
  RunOptions options;
  options.signalNumber = SIGKILL;
  options.signalAfter = std::chrono::milliseconds(4000);
  options.signalAfterFirstOutput = true;
  const ProcessResult result = RunProcess(
      {LIVEREC_BINARY, "record", "--api-host", demo.host(), "-o", out.path(), demo.ShareLink("live")}, options);
  EXPECT_EQ(result.exitCode, -1);
  const std::vector<std::string> files = out.Files(".flv");
  ASSERT_EQ(files.size(), 1u);
  const MediaProbe probe = ProbeMedia(files[0]);
  ASSERT_TRUE(probe.valid) << probe.errors;
  EXPECT_EQ(probe.streams, 2);
  EXPECT_GT(probe.videoPackets, 50);
  EXPECT_TRUE(probe.startsWithKeyframe);
  const std::string file = ReadFile(files[0]);
  const std::vector<FlvTagInfo> tags = FlvTags(file);
  ASSERT_FALSE(tags.empty());
  const std::optional<ReadFacts> facts = ReadMetadataFacts(file.substr(tags[0].offset, tags[0].size));
  ASSERT_TRUE(facts.has_value());
  EXPECT_FALSE(facts->duration_seconds.has_value()) << "the index is missing";
  // `liverec fix` then adds what the kill left out.
  const ProcessResult fixed = RunProcess({LIVEREC_BINARY, "fix", files[0]});
  ASSERT_EQ(fixed.exitCode, 0) << fixed.err;
  ExpectSeekable(files[0].substr(0, files[0].size() - 4) + ".fixed.flv");
}

class FixCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    samples_ = new TempDir();
    const std::string path = samples_->File("sample.flv");
    ASSERT_TRUE(MakeSampleFlv(path, 12, 400, 100));
    sample_ = ReadFile(path);
  }
  static void TearDownTestSuite() { delete samples_; }

  TempDir dir_;
  static TempDir* samples_;
  static std::string sample_;
};

TempDir* FixCommand::samples_ = nullptr;
std::string FixCommand::sample_;

// A recording cut inside its last tag whose clock went back 5 s at 4 s and
// leapt ahead 100 s at 8 s comes out whole, from 0, continuous, indexed; the
// old file is left alone, or with --in-place replaced.
TEST_F(FixCommand, ACutFileWithJumpsComesOutWholeContinuousAndIndexed) {
  std::string damaged = sample_;
  for (const FlvTagInfo& tag : FlvTags(damaged)) {
    std::uint32_t time = tag.timestamp_ms;
    if (time >= 108000) {
      time += 100000 - 5000;
    } else if (time >= 104000) {
      time -= 5000;
    }
    SetFlvTimestamp(damaged, tag, time);
  }
  const FlvTagInfo last = FlvTags(damaged).back();
  damaged.resize(last.offset + last.size / 2);
  const std::string path = dir_.File("old.flv");
  WriteFile(path, damaged);

  const ProcessResult result = RunProcess({LIVEREC_BINARY, "fix", "-v", path});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find(path + " -> " + dir_.File("old.fixed.flv")), std::string::npos) << result.out;
  // The log says where each jump was.
  EXPECT_NE(result.err.find("timestamps jump from 103"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("ms to 203"), std::string::npos) << result.err;
  EXPECT_NE(result.out.find("made continuous at 2 places"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("a cut last tag left out (" + std::to_string(last.size - last.size / 2) + " bytes)"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("the first frame was at 99.9"), std::string::npos) << result.out;
  EXPECT_TRUE(ReadFile(path) == damaged) << "the old file is left as it was";
  const std::string fixed = dir_.File("old.fixed.flv");
  ExpectSeekable(fixed);
  const MediaProbe probe = ProbeMedia(fixed);
  EXPECT_NEAR(probe.mediaSeconds, 12, 0.5);
  std::uint32_t latest = 0;
  for (const FlvTagInfo& tag : FlvTags(ReadFile(fixed))) {
    if (!tag.frame) continue;
    EXPECT_LE(tag.timestamp_ms, latest + 1000) << tag.offset;
    latest = std::max(latest, tag.timestamp_ms);
  }

  // In place: the file itself is the repaired one, and nothing else is left.
  const ProcessResult inPlace = RunProcess({LIVEREC_BINARY, "fix", "--in-place", path});
  ASSERT_EQ(inPlace.exitCode, 0) << inPlace.err;
  ExpectSeekable(path);
  EXPECT_EQ(dir_.Files("").size(), 2u) << "old.flv and old.fixed.flv only";
}

// A file that is no FLV is refused with its reason and nothing is written; the
// other files of the command are still repaired.
TEST_F(FixCommand, AFileThatIsNoFlvIsRefusedAndNothingIsWritten) {
  const std::string text = dir_.File("notes.flv");
  WriteFile(text, "FLX this is no video\n");
  const std::string good = dir_.File("good.flv");
  WriteFile(good, sample_);
  const ProcessResult result = RunProcess({LIVEREC_BINARY, "fix", text, dir_.File("missing.flv"), good});
  EXPECT_EQ(result.exitCode, 10);
  EXPECT_NE(result.err.find("fix " + text + ": not an FLV file"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("fix " + dir_.File("missing.flv") + ": the file cannot be read"), std::string::npos)
      << result.err;
  EXPECT_EQ(dir_.Files("").size(), 3u) << "notes.flv, good.flv and good.fixed.flv";
  ExpectSeekable(dir_.File("good.fixed.flv"));
}

// A file with more keyframes than the index holds: its index keeps evenly
// spaced ones, the first and the last among them, each at a true keyframe.
TEST_F(FixCommand, AFileWhoseIndexWouldNotFitKeepsEvenlySpacedKeyframes) {
  // The sample's head, then 30000 small keyframes 40 ms apart.
  const std::vector<FlvTagInfo> tags = FlvTags(sample_);
  const auto firstFrame = std::find_if(tags.begin(), tags.end(), [](const FlvTagInfo& tag) { return tag.frame; });
  ASSERT_NE(firstFrame, tags.end());
  std::string file = sample_.substr(0, firstFrame->offset);
  constexpr int kKeyframes = 30000;
  const std::string picture("\x17\x01\x00\x00\x00\x00\x00\x00\x02\x09\x10", 11);
  for (int i = 0; i < kKeyframes; ++i) {
    std::string tag(11, '\0');
    tag[0] = 9;
    tag[3] = static_cast<char>(picture.size());
    FlvTagInfo info;
    tag += picture;
    tag += std::string("\0\0\0", 3) + static_cast<char>(11 + picture.size());
    file += tag;
    info.offset = file.size() - tag.size();
    SetFlvTimestamp(file, info, static_cast<std::uint32_t>(i * 40));
  }
  const std::string path = dir_.File("many.flv");
  WriteFile(path, file);
  const ProcessResult result = RunProcess({LIVEREC_BINARY, "fix", path});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("an index of " + std::to_string(kIndexCapacity) + " keyframes (evenly spaced, of " +
                            std::to_string(kKeyframes)),
            std::string::npos)
      << result.out;
  const std::string fixed = ReadFile(dir_.File("many.fixed.flv"));
  const std::vector<FlvTagInfo> fixedTags = FlvTags(fixed);
  std::vector<double> keyframes;
  for (const FlvTagInfo& tag : fixedTags) {
    if (tag.keyframe) keyframes.push_back(static_cast<double>(tag.offset));
  }
  ASSERT_EQ(keyframes.size(), static_cast<std::size_t>(kKeyframes));
  const std::optional<ReadFacts> facts =
      ReadMetadataFacts(std::string_view(fixed).substr(fixedTags[0].offset, fixedTags[0].size));
  ASSERT_TRUE(facts.has_value());
  ASSERT_EQ(facts->positions.size(), kIndexCapacity);
  EXPECT_EQ(facts->positions.front(), keyframes.front());
  EXPECT_EQ(facts->positions.back(), keyframes.back());
  // The keyframes are equal in size: evenly spaced ones lie one or two apart.
  const double step = keyframes[1] - keyframes[0];
  for (std::size_t i = 0; i < facts->positions.size(); ++i) {
    ASSERT_TRUE(std::binary_search(keyframes.begin(), keyframes.end(), facts->positions[i])) << i;
    if (i > 0) {
      const double gap = facts->positions[i] - facts->positions[i - 1];
      ASSERT_TRUE(gap == step || gap == 2 * step) << "evenly spaced, at " << i << ": " << gap;
    }
  }
  EXPECT_NEAR(*facts->duration_seconds, (kKeyframes - 1) * 0.04, 0.1);
}

}  // namespace
}  // namespace liverec::test
