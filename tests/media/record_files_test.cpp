// `liverec record` splitting and remuxing against the demo platform (its sample
// has a keyframe every 2 s): what it prints, the parts and MP4s it leaves, and
// that together they hold the stream the platform sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>

#include "demo_server.h"
#include "tests/support/media_files.h"

namespace liverec::test {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Printed(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A part without its head: the FLV header and the metadata and sequence-header
// tags before its first frame.
std::string WithoutHead(const std::string& part) {
  const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(part[at]); };
  std::size_t at = 13;
  while (at + 13 <= part.size()) {
    const bool config = byte(at) == 18 || ((byte(at) == 8 || byte(at) == 9) && byte(at + 12) == 0);
    if (!config) break;
    at += 15 + (byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3));
  }
  return part.substr(at);
}

// Each FLV has its MP4 with the same packets, index first, starting with a keyframe.
void ExpectMp4Of(const std::string& flv, const MediaProbe& flvProbe) {
  const std::string mp4 = flv.substr(0, flv.size() - 4) + ".mp4";
  const MediaProbe probe = ProbeMedia(mp4);
  ASSERT_TRUE(probe.valid) << mp4 << ": " << probe.errors;
  EXPECT_EQ(probe.videoPackets, flvProbe.videoPackets) << mp4;
  EXPECT_EQ(probe.audioPackets, flvProbe.audioPackets) << mp4;
  EXPECT_NEAR(probe.mediaSeconds, flvProbe.mediaSeconds, 0.05) << mp4;
  EXPECT_TRUE(probe.startsWithKeyframe) << mp4;
  const std::vector<std::string> boxes = Mp4TopLevelBoxes(mp4);
  EXPECT_LT(std::find(boxes.begin(), boxes.end(), "moov"), std::find(boxes.begin(), boxes.end(), "mdat")) << mp4;
}

TEST(RecordFiles, EachPartBeginsWithAKeyframeAndIsRemuxedWhileRecordingGoesOn) {
  DemoPlatform demo;
  ASSERT_TRUE(demo.started());
  TempDir out;
  const ProcessResult result = RunProcess({LIVEREC_BINARY, "record", "--api-host", demo.host(), "-o", out.path(),
                                           "--duration", "13", "--split-time", "4", "--remux", "mp4", "--index",
                                           "no", demo.ShareLink("live")});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::vector<std::string> lines = Lines(result.out);
  const std::vector<std::string> parts = out.Files(".flv");
  // 13 s cut at the keyframes after 4, 8 and 12 s.
  ASSERT_GE(parts.size(), 3u);
  ASSERT_LE(parts.size(), 4u);
  EXPECT_EQ(lines.front(), parts.front());
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(parts[i]);
    if (i > 0) {
      EXPECT_EQ(parts[i], parts[0].substr(0, parts[0].size() - 4) + ".part00" + std::to_string(i + 1) + ".flv");
    }
    const MediaProbe probe = ProbeMedia(parts[i]);
    ASSERT_TRUE(probe.valid) << probe.errors;
    EXPECT_TRUE(probe.startsWithKeyframe);
    if (i + 1 < parts.size()) {
      EXPECT_NEAR(probe.mediaSeconds, 4, 1.1);
    }
    ExpectMp4Of(parts[i], probe);
    EXPECT_TRUE(Printed(lines, parts[i]));
    EXPECT_TRUE(Printed(lines, parts[i].substr(0, parts[i].size() - 4) + ".mp4"));
    const std::string bytes = ReadFile(parts[i]);
    joined += i == 0 ? bytes : WithoutHead(bytes);
  }
  // The parts hold the start of what the platform sent, each byte once.
  const auto sent = demo.SentFiles();
  ASSERT_EQ(sent.size(), 1u);
  const std::string stream = ReadFile(sent[0]);
  EXPECT_GT(joined.size(), 400000u);
  EXPECT_TRUE(stream.compare(0, joined.size(), joined) == 0) << "the parts differ from the stream sent";
}

TEST(RecordFiles, RemuxDeleteLeavesCheckedMp4sOfAStreamThatEnded) {
  DemoPlatform demo({.dropAfterSeconds = 6, .bitrateKbps = 400, .chunked = true});
  ASSERT_TRUE(demo.started());
  TempDir out;
  const ProcessResult result =
      RunProcess({LIVEREC_BINARY, "record", "--no-reconnect", "--api-host", demo.host(), "-o", out.path(),
                  "--split-time", "4", "--remux", "mp4", "--remux-delete", demo.ShareLink("drop")});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(out.Files(".flv").empty()) << "the FLVs are deleted once their MP4s are checked";
  const std::vector<std::string> mp4s = out.Files(".mp4");
  ASSERT_EQ(mp4s.size(), 2u);
  int packets = 0;
  for (const std::string& mp4 : mp4s) {
    const MediaProbe probe = ProbeMedia(mp4);
    EXPECT_TRUE(probe.valid && probe.startsWithKeyframe) << mp4 << probe.errors;
    packets += probe.videoPackets + probe.audioPackets;
    EXPECT_TRUE(Printed(Lines(result.out), mp4));
  }
  // The stream ended by itself (room "drop" stays live, so the recording does not
  // reconnect): the MP4s hold every packet the platform sent.
  const auto sent = demo.SentFiles();
  ASSERT_EQ(sent.size(), 1u);
  const MediaProbe stream = ProbeMedia(sent[0]);
  EXPECT_EQ(packets, stream.videoPackets + stream.audioPackets);
}

TEST(RecordFiles, WithoutFfmpegsLibrariesTheRemuxFailsAndTheRecordingIsKept) {
  DemoPlatform demo;
  ASSERT_TRUE(demo.started());
  TempDir out;
  RunOptions options;
  options.extraEnv = WithoutTlsLibraries(NO_AV_PRELOAD);  // the preload, with the sanitizers' options
  const ProcessResult result = RunProcess(
      {LIVEREC_BINARY, "record", "--api-host", demo.host(), "-o", out.path(), "--duration", "3", "--remux", "mp4",
       demo.ShareLink("live")},
      options);
  EXPECT_EQ(result.exitCode, 8) << result.out << result.err;
  const std::vector<std::string> flvs = out.Files(".flv");
  ASSERT_EQ(flvs.size(), 1u);
  const MediaProbe probe = ProbeMedia(flvs[0]);
  EXPECT_TRUE(probe.valid && probe.mediaSeconds > 1) << probe.errors;
  EXPECT_TRUE(out.Files(".mp4").empty());
  EXPECT_TRUE(out.Files(".part").empty());
  const std::string said = result.out + result.err;
  EXPECT_NE(said.find("to MP4 failed: FFmpeg's libraries could not be loaded (libavutil.so."), std::string::npos)
      << said;
}

}  // namespace
}  // namespace liverec::test
