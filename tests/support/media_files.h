#pragma once
// Media files for the tests that check recordings, their parts and their MP4
// copies: a sample FLV made with ffmpeg, what ffprobe says of a file (packets per
// kind, duration, whether the video begins with a keyframe), and the order of an
// MP4 file's top-level boxes.

#include <string>
#include <vector>

namespace liverec::test {

// Makes `path`: a live-like FLV of `seconds` (H.264 at 25 frames per second with a
// keyframe every 2 s, AAC) at about `kbps`, by tools/demo-platform/make-sample.sh,
// with every timestamp moved `offsetSeconds` later and no duration in its
// metadata, as a live stream joined late has them. False when ffmpeg failed.
bool MakeSampleFlv(const std::string& path, int seconds, int kbps, int offsetSeconds);

struct MediaProbe {
  bool valid = false;          // ffprobe read the file and found a stream
  std::string format;          // ffprobe's format name ("flv", "mov,mp4,m4a,3gp,3g2,mj2")
  int streams = 0;             // streams of every kind (a data stream counts)
  int videoPackets = 0;
  int audioPackets = 0;
  double startSeconds = 0;     // the container's start time
  double durationSeconds = 0;  // the container's duration
  // From the earliest presentation time of any packet to the latest end of one:
  // the length of a live FLV, whose container duration means little.
  double mediaSeconds = 0;
  bool startsWithKeyframe = false;  // the first video packet is a keyframe
  std::string errors;          // what ffprobe wrote on standard error
};

// Runs ffprobe on `path`, counting every packet.
MediaProbe ProbeMedia(const std::string& path);

// The types of the top-level boxes of an MP4 file, in file order ("ftyp", "moov",
// ...); empty when the file cannot be read.
std::vector<std::string> Mp4TopLevelBoxes(const std::string& path);

}  // namespace liverec::test
