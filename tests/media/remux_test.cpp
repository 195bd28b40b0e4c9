// The remux to MP4 on live-like FLV files (a 30-second H.264 + AAC stream whose
// timestamps start at one hour), checked with ffprobe: the same packets and
// duration with the index first, a recording cut inside a tag, times that go back,
// the deletion of a checked FLV, failures that leave the FLV alone, and the
// worker queue.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "media/remux.h"
#include "media/remux_queue.h"
#include "tests/support/files.h"
#include "tests/support/media_files.h"

namespace liverec {
namespace {

using test::MediaProbe;
using test::ProbeMedia;
using test::ReadFile;
using test::TempDir;

// One video frame at 25 frames per second.
constexpr double kFrameSeconds = 0.04;

// The stream is a temporary, so it is flushed and closed at the end of this statement and the file
// is complete when the function returns.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// True for an entry of any kind, directories included, which matters where NAME.mp4.part is made
// as a folder.
bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Big-endian 24-bit value: bytes 00 01 02 give 258. FLV uses it for a tag's data size at offset 1
// and the low bits of its time at offset 4.
std::uint32_t Be24(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint8_t>(bytes[at]) << 16 | static_cast<std::uint8_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint8_t>(bytes[at + 2]);
}

// The offsets of the FLV's tags.
std::vector<std::size_t> TagOffsets(const std::string& flv) {
  std::vector<std::size_t> offsets;
  // Tags start after the 9-byte header and its 4-byte back-pointer; each tag is an 11-byte head,
  // its data and a 4-byte back-pointer, so a tag at 13 with 100 bytes of data is followed by one
  // at 128. Only a whole head is required, so the last offset may belong to a tag cut short.
  for (std::size_t at = 13; at + 11 <= flv.size(); at += 15 + Be24(flv, at + 1)) offsets.push_back(at);
  return offsets;
}

// The sample FLV is made once for the suite; each test gets its own dir_ for the files it writes.
class RemuxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // samples_ is created here and deleted in TearDownTestSuite, so the sample file stays on disk
    // for every test; live_ keeps its bytes so tests can copy or cut them without reading the file
    // again.
    samples_ = new TempDir();
    ASSERT_TRUE(test::MakeSampleFlv(samples_->File("live.flv"), 30, 400, 3600));
    live_ = ReadFile(samples_->File("live.flv"));
  }
  static void TearDownTestSuite() { delete samples_; }

  // `bytes` as dir/NAME.flv.
  std::string Flv(const std::string& name, const std::string& bytes) {
    // WriteFile truncates, so a case loop that reuses one name overwrites the file each time.
    const std::string path = dir_.File(name + ".flv");
    WriteFile(path, bytes);
    return path;
  }

  TempDir dir_;
  static TempDir* samples_;
  static std::string live_;
};

TempDir* RemuxTest::samples_ = nullptr;
std::string RemuxTest::live_;

TEST_F(RemuxTest, TheMp4HoldsTheFlvsPacketsAndDurationWithItsIndexFirst) {
  const std::string flv = Flv("1700000000000", live_);
  const RemuxOutcome outcome = RemuxToMp4(flv, SourceAfterRemux::kKeep);
  ASSERT_EQ(outcome.error, RemuxError::kOk) << outcome.detail;
  EXPECT_EQ(outcome.mp4_path, dir_.File("1700000000000.mp4"));
  EXPECT_FALSE(outcome.source_deleted);
  // With kKeep the FLV is left byte for byte as it was.
  EXPECT_EQ(ReadFile(flv), live_);
  EXPECT_FALSE(Exists(outcome.mp4_path + ".part"));

  const MediaProbe before = ProbeMedia(flv);
  const MediaProbe after = ProbeMedia(outcome.mp4_path);
  ASSERT_TRUE(after.valid) << after.errors;
  EXPECT_EQ(after.errors, "");
  // rfind from position 0 is a prefix test on the format name.
  EXPECT_EQ(after.format.rfind("mov,mp4", 0), 0u) << after.format;
  EXPECT_EQ(after.videoPackets, before.videoPackets);
  EXPECT_EQ(after.audioPackets, before.audioPackets);
  EXPECT_EQ(outcome.packets, before.videoPackets + before.audioPackets);
  EXPECT_NEAR(after.mediaSeconds, before.mediaSeconds, kFrameSeconds);
  EXPECT_NEAR(after.durationSeconds, before.mediaSeconds, kFrameSeconds);
  EXPECT_NEAR(outcome.duration_seconds, before.mediaSeconds, kFrameSeconds);
  // The live stream's hour is gone: the MP4 starts at 0.
  EXPECT_NEAR(before.startSeconds, 3600, 1);
  EXPECT_NEAR(after.startSeconds, 0, kFrameSeconds);
  EXPECT_TRUE(after.startsWithKeyframe);

  const std::vector<std::string> boxes = test::Mp4TopLevelBoxes(outcome.mp4_path);
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  ASSERT_NE(moov, boxes.end());
  ASSERT_NE(mdat, boxes.end());
  // Iterators into the same vector compare by position, so this checks that moov is listed before
  // mdat.
  EXPECT_LT(moov, mdat) << "the index must come before the media data";
}

TEST_F(RemuxTest, ARecordingCutInsideATagGivesEveryWholePacket) {
  const std::vector<std::size_t> tags = TagOffsets(live_);
  // A tag from the middle of the stream, well past the metadata and sequence headers.
  const std::size_t tag = tags[tags.size() / 2];
  const struct {
    const char* name;
    std::size_t length;
  } cases[] = {
      {"at a tag's start", tag},
      {"inside a tag's head", tag + 5},
      {"inside a tag's data", tag + 11 + Be24(live_, tag + 1) / 2},
      {"inside the back-pointer", tag + 11 + Be24(live_, tag + 1) + 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string flv = Flv("cut", live_.substr(0, c.length));
    const RemuxOutcome outcome = RemuxToMp4(flv, SourceAfterRemux::kDeleteWhenChecked);
    ASSERT_EQ(outcome.error, RemuxError::kOk) << outcome.detail;
    const MediaProbe mp4 = ProbeMedia(outcome.mp4_path);
    ASSERT_TRUE(mp4.valid) << mp4.errors;
    // Every tag whose data is whole is a packet of the MP4 (the stream's first
    // three are its metadata and sequence headers).
    const auto whole = std::count_if(tags.begin(), tags.end(),
                                     [&](std::size_t at) { return at + 11 + Be24(live_, at + 1) <= c.length; });
    // A tag counts as whole once its head and data fit, even when its back-pointer is cut. For a
    // tag at 50000 with 1000 bytes of data, the cases cut at 50000, 50005, 50511 and 51013, and
    // the last one keeps that tag. The 3 subtracted are the leading tags that are not packets.
    EXPECT_EQ(mp4.videoPackets + mp4.audioPackets, whole - 3);
    ::unlink(outcome.mp4_path.c_str());
  }
}

TEST_F(RemuxTest, TimesThatGoBackWithinAStreamAreMended) {
  // A few audio and video tags go 30 to 70 ms back behind the tag of their kind
  // before them, as live streams' tags sometimes do.
  std::string odd = live_;
  const std::vector<std::size_t> tags = TagOffsets(odd);
  // Indexed by the tag type (8, 9 or 18 after the mask), so each kind has its own previous time.
  std::uint32_t previous[32] = {};
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const std::size_t at = tags[i];
    const auto type = static_cast<std::uint8_t>(odd[at]) & 0x1F;
    // An FLV time is 24 low bits at offset 4 and the high 8 bits at offset 7; the write below
    // keeps the same layout.
    const std::uint32_t time = Be24(odd, at + 4) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(odd[at + 7])) << 24;
    // Tags 200, 201 and 300 to 302 are moved back.
    if (i == 200 || i == 201 || (i >= 300 && i < 303)) {
      // previous holds the original time of the tag before it, so two moved tags in a row are each
      // set 30 ms below their predecessor's unmoved time, not below its moved one.
      const std::uint32_t back = previous[type] - 30;
      odd[at + 4] = static_cast<char>(back >> 16), odd[at + 5] = static_cast<char>(back >> 8);
      odd[at + 6] = static_cast<char>(back), odd[at + 7] = static_cast<char>(back >> 24);
    }
    previous[type] = time;
  }
  const std::string flv = Flv("odd", odd);
  const RemuxOutcome outcome = RemuxToMp4(flv, SourceAfterRemux::kDeleteWhenChecked);
  ASSERT_EQ(outcome.error, RemuxError::kOk) << outcome.detail;
  // Comparing with the unaltered sample shows that no packet was dropped and the duration was
  // kept.
  const MediaProbe whole = ProbeMedia(samples_->File("live.flv"));
  const MediaProbe mp4 = ProbeMedia(outcome.mp4_path);
  EXPECT_EQ(mp4.videoPackets, whole.videoPackets);
  EXPECT_EQ(mp4.audioPackets, whole.audioPackets);
  EXPECT_NEAR(mp4.mediaSeconds, whole.mediaSeconds, kFrameSeconds);
}

TEST_F(RemuxTest, DeletesTheFlvOnlyOnceTheMp4HasBeenChecked) {
  const std::string flv = Flv("delete", live_);
  const RemuxOutcome outcome = RemuxToMp4(flv, SourceAfterRemux::kDeleteWhenChecked);
  ASSERT_EQ(outcome.error, RemuxError::kOk) << outcome.detail;
  EXPECT_TRUE(outcome.source_deleted);
  // kDeleteWhenChecked removes the FLV only after a successful remux; the MP4 is then probed to
  // show it still matches the reported packet count.
  EXPECT_FALSE(Exists(flv));
  const MediaProbe mp4 = ProbeMedia(outcome.mp4_path);
  EXPECT_TRUE(mp4.valid);
  EXPECT_EQ(mp4.videoPackets + mp4.audioPackets, outcome.packets);
}

TEST_F(RemuxTest, AFailureLeavesTheFlvAndNoMp4) {
  // Already set, so the remux is asked to cancel from its start.
  const std::atomic<bool> cancelled{true};
  const struct {
    const char* name;
    std::string flv_bytes;
    const char* existing_mp4;   // a file already named NAME.mp4
    bool part_is_a_folder;      // NAME.mp4.part cannot be created
    const std::atomic<bool>* cancel;
    RemuxError error;
  } cases[] = {
      {"not FLV", "<html>404 Not Found</html>", nullptr, false, nullptr, RemuxError::kOpenInput},
      {"empty", "", nullptr, false, nullptr, RemuxError::kOpenInput},
      {"only the FLV header", live_.substr(0, 13), nullptr, false, nullptr, RemuxError::kOpenInput},
      {"only the metadata", live_.substr(0, TagOffsets(live_)[1]), nullptr, false, nullptr, RemuxError::kNoMedia},
      {"no frame after the sequence headers", live_.substr(0, TagOffsets(live_)[3]), nullptr, false, nullptr,
       RemuxError::kNoMedia},
      {"the MP4 exists", live_, "someone's own file", false, nullptr, RemuxError::kOutputExists},
      {"the MP4 cannot be created", live_, nullptr, true, nullptr, RemuxError::kCreateOutput},
      {"cancelled", live_, nullptr, false, &cancelled, RemuxError::kCancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string flv = dir.File("rec.flv");
    const std::string mp4 = dir.File("rec.mp4");
    WriteFile(flv, c.flv_bytes);
    if (c.existing_mp4 != nullptr) WriteFile(mp4, c.existing_mp4);
    if (c.part_is_a_folder) {
      // A directory where the temporary output would go, so creating it fails.
      ASSERT_EQ(::mkdir((mp4 + ".part").c_str(), 0755), 0);
    }
    const RemuxOutcome outcome = RemuxToMp4(flv, SourceAfterRemux::kDeleteWhenChecked, c.cancel);
    EXPECT_EQ(outcome.error, c.error) << outcome.detail;
    // Even with kDeleteWhenChecked, no failure case may delete or change the FLV.
    EXPECT_FALSE(outcome.source_deleted);
    EXPECT_TRUE(ReadFile(flv) == c.flv_bytes) << "the FLV changed";
    if (c.existing_mp4 != nullptr) {
      EXPECT_EQ(ReadFile(mp4), c.existing_mp4);
    } else {
      EXPECT_FALSE(Exists(mp4));
    }
    // The folder was made by this test, so it is expected to remain.
    if (!c.part_is_a_folder) {
      EXPECT_FALSE(Exists(mp4 + ".part"));
    }
  }
}

TEST_F(RemuxTest, TheQueueRemuxesInTurnAndStopCancelsWhatIsLeft) {
  // The first 300 tags, so each queued remux is short.
  const std::string short_stream = live_.substr(0, TagOffsets(live_)[300]);
  std::mutex mutex;
  std::vector<std::string> events;  // guarded by mutex
  const auto job = [&](const std::string& name) {
    RemuxQueue::Job job;
    job.flv_path = Flv(name, short_stream);
    // Each callback copies name and reaches events through the mutex, because it may run while the
    // test also reads events.
    job.on_start = [&, name] {
      std::lock_guard lock(mutex);
      events.push_back("start " + name);
    };
    job.on_done = [&, name](const RemuxOutcome& outcome) {
      std::lock_guard lock(mutex);
      events.push_back("done " + name + " " + std::string(RemuxErrorText(outcome.error)));
    };
    return job;
  };

  RemuxQueue queue;
  for (const char* name : {"a", "b", "c"}) queue.Add(job(name));
  // Waiting until idle before reading events makes the full sequence of the first three jobs
  // visible.
  queue.WaitUntilIdle();
  {
    std::lock_guard lock(mutex);
    // Each start is followed by its own done before the next start, so jobs are remuxed one at a
    // time in the order they were added.
    EXPECT_EQ(events, (std::vector<std::string>{"start a", "done a no error", "start b", "done b no error", "start c",
                                                "done c no error"}));
    events.clear();
  }
  for (const char* name : {"a", "b", "c"}) EXPECT_TRUE(ProbeMedia(dir_.File(std::string(name) + ".mp4")).valid);

  // Stop with jobs waiting: each is reported once, as done or cancelled, and no
  // half-written MP4 stays; a job added after Stop is cancelled at once.
  for (const char* name : {"d", "e", "f", "g"}) queue.Add(job(name));
  queue.Stop();
  queue.Add(job("h"));
  // No wait here: the test expects Stop to have reported d to g by the time it returns, and Add
  // after Stop to report h at once.
  std::lock_guard lock(mutex);
  for (const char* name : {"d", "e", "f", "g", "h"}) {
    const auto done = std::count_if(events.begin(), events.end(), [&](const std::string& event) {
      return event.rfind("done " + std::string(name) + " ", 0) == 0;
    });
    // Exactly one done event per job, whether it finished or was cancelled.
    EXPECT_EQ(done, 1) << name;
    EXPECT_FALSE(Exists(dir_.File(std::string(name) + ".mp4.part")));
  }
  // h was added last and is cancelled without ever starting.
  EXPECT_EQ(events.back(), "done h cancelled");
}

}  // namespace
}  // namespace liverec
