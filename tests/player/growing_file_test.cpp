// Reading a file while it is being recorded: the reader on its own, libmpv's
// stream callbacks over it, and the player playing a FLV file that grows by
// appended tags.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <thread>
#include <vector>

#include <mpv/client.h>
#include <mpv/stream_cb.h>

#include "player/growing_file.h"
#include "player/growing_stream.h"
#include "player/player_object.h"
#include "support.h"

namespace liverec {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void Append(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::app);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadAll(GrowingFileReader& reader) {
  std::string all;
  char buffer[4096];
  for (;;) {
    const std::int64_t count = reader.Read(buffer, sizeof buffer);
    if (count <= 0) return all;
    all.append(buffer, static_cast<std::size_t>(count));
  }
}

TEST(GrowingFileReader, AFileThatDoesNotGrowEndsAtItsEnd) {
  test::ScratchDirectory scratch;
  const std::string path = scratch.File("done.flv");
  ASSERT_TRUE(test::WriteFile(path, "FLV finished"));
  auto reader = GrowingFileReader::Open(FileName(path));
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->Size(), 12);
  EXPECT_EQ(ReadAll(*reader), "FLV finished");
  EXPECT_EQ(reader->BytesLoaded(), 12);
  EXPECT_EQ(reader->BytesTotal(), 12);
  EXPECT_EQ(reader->Seek(4), 4);
  EXPECT_EQ(ReadAll(*reader), "finished");
  EXPECT_EQ(reader->Seek(13), -1);
  EXPECT_EQ(reader->Seek(-1), -1);

  EXPECT_FALSE(GrowingFileReader::Open(FileName(scratch.File("missing.flv"))));
  EXPECT_FALSE(GrowingFileReader::Open(FileName(scratch.path())));  // a directory
}

TEST(GrowingFileReader, WaitsForAppendedDataUntilTheRecordingEnds) {
  test::ScratchDirectory scratch;
  const FileName file(scratch.File("rec.flv"));
  const std::string& path = file.OnDisk();
  ASSERT_TRUE(test::WriteFile(path, "head"));
  GrowingFileMark mark(file);
  EXPECT_TRUE(IsGrowingFile(file));
  auto reader = GrowingFileReader::Open(file);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->Size(), -1) << "the final size is not known yet";

  std::thread recorder([&] {
    std::this_thread::sleep_for(300ms);
    Append(path, "-more");
    std::this_thread::sleep_for(300ms);
    Append(path, "-last");
    mark.Finish();
  });
  const auto start = Clock::now();
  EXPECT_EQ(ReadAll(*reader), "head-more-last");
  EXPECT_LT(Clock::now() - start, 5s);
  recorder.join();
  EXPECT_FALSE(IsGrowingFile(file));
  EXPECT_EQ(reader->Size(), 14);
}

TEST(GrowingFileReader, CancelWakesAWaitingRead) {
  test::ScratchDirectory scratch;
  const FileName file(scratch.File("rec.flv"));
  ASSERT_TRUE(test::WriteFile(file.OnDisk(), ""));
  GrowingFileMark mark(file);
  auto reader = GrowingFileReader::Open(file);
  ASSERT_TRUE(reader);
  std::atomic<std::int64_t> result{1};
  std::thread demuxer([&] {
    char buffer[16];
    result = reader->Read(buffer, sizeof buffer);
  });
  std::this_thread::sleep_for(200ms);
  const auto start = Clock::now();
  reader->Cancel();
  demuxer.join();
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_EQ(result, -1);
  char buffer[4];
  EXPECT_EQ(reader->Read(buffer, sizeof buffer), -1);
}

// libmpv cancels a stream from another thread, also while its reading thread
// closes the stream and after the close has returned (the stream's cancel hook
// stays linked until libmpv frees the stream). Neither may touch a closed stream.
TEST(GrowingStream, CancelDuringAndAfterCloseIsHarmless) {
  test::ScratchDirectory scratch;
  const std::string path = scratch.File("rec.flv");
  ASSERT_TRUE(test::WriteFile(path, "FLV"));
  std::string uri = "liverec-growing://" + path;
  CurrentReader current;
  for (int round = 0; round < 200; ++round) {
    mpv_stream_cb_info info{};
    ASSERT_EQ(OpenGrowingStream(&current, uri.data(), &info), 0);
    ASSERT_TRUE(current.Get());
    std::atomic<bool> go{false};
    std::thread canceller([&] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 20; ++i) info.cancel_fn(info.cookie);
    });
    go = true;
    info.close_fn(info.cookie);
    canceller.join();
    info.cancel_fn(info.cookie);
    EXPECT_FALSE(current.Get()) << "the closed stream is still the current one";
  }
}

TEST(GrowingStream, CancelWakesAReadWaitingAtTheEndOfAGrowingFile) {
  test::ScratchDirectory scratch;
  const std::string path = scratch.File("rec.flv");
  ASSERT_TRUE(test::WriteFile(path, "FLV"));
  GrowingFileMark mark{FileName(path)};
  std::string uri = "liverec-growing://" + path;
  CurrentReader current;
  mpv_stream_cb_info info{};
  ASSERT_EQ(OpenGrowingStream(&current, uri.data(), &info), 0);
  EXPECT_EQ(info.size_fn(info.cookie), MPV_ERROR_UNSUPPORTED) << "a growing file has no size yet";
  char buffer[16];
  ASSERT_EQ(info.read_fn(info.cookie, buffer, sizeof buffer), 3);
  std::atomic<std::int64_t> result{1};
  std::thread demuxer([&] {
    char more[16];
    result = info.read_fn(info.cookie, more, sizeof more);
  });
  std::this_thread::sleep_for(200ms);
  const auto start = Clock::now();
  info.cancel_fn(info.cookie);
  demuxer.join();
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_EQ(result, -1);
  info.close_fn(info.cookie);

  std::string missing = "liverec-growing://" + scratch.File("missing.flv");
  mpv_stream_cb_info none{};
  EXPECT_EQ(OpenGrowingStream(&current, missing.data(), &none), MPV_ERROR_LOADING_FAILED);
}

// The tags of a FLV file: the file header with the first back-pointer, then each
// tag with its back-pointer, with the tag's timestamp in milliseconds.
struct FlvTag {
  std::uint32_t timestampMs;
  std::string bytes;
};

bool SplitFlv(const std::string& file, std::string* header, std::vector<FlvTag>* tags) {
  if (file.size() < 13 || file.compare(0, 3, "FLV") != 0) return false;
  *header = file.substr(0, 13);
  std::size_t at = 13;
  while (at + 11 <= file.size()) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(file[at + i])); };
    const std::uint32_t dataSize = byte(1) << 16 | byte(2) << 8 | byte(3);
    const std::uint32_t timestamp = byte(7) << 24 | byte(4) << 16 | byte(5) << 8 | byte(6);
    const std::size_t size = 11 + dataSize + 4;
    if (at + size > file.size()) return false;
    tags->push_back({timestamp, file.substr(at, size)});
    at += size;
  }
  return at == file.size();
}

TEST(GrowingFilePlayback, AFileThatGrowsWhileItPlaysKeepsPlaying) {
  test::ScratchDirectory scratch;
  test::PlayerArea area;
  PlayerObject player;
  test::LoadPlayer(player, area);

  // A recording as the downloader writes it: no duration in its metadata.
  const std::string sample = scratch.File("sample.flv");
  ASSERT_TRUE(test::MakeSampleFlv(sample, 12, "-flvflags no_duration_filesize"));
  std::string header;
  std::vector<FlvTag> tags;
  ASSERT_TRUE(SplitFlv(test::ReadFile(sample), &header, &tags));
  std::size_t opened = 0;  // the tags of the first two seconds
  std::string start = header;
  while (opened < tags.size() && tags[opened].timestampMs < 2000) start += tags[opened++].bytes;

  // Named with characters that code page 936 cannot hold: the player must open
  // the file, and find it growing, by its name on disk.
  const FileName file(scratch.File("录制 ☃ 1700000000000.flv"));
  const std::string& path = file.OnDisk();
  ASSERT_TRUE(test::WriteFile(path, start));
  GrowingFileMark recording(file);
  player.SetFile(file);

  // Playback runs dry at the end of what was there and waits for more.
  ASSERT_TRUE(test::WaitUntil([&] { return player.Status() == 3; }, 10s))
      << player.StreamStatus() << " at " << player.PositionText();
  EXPECT_EQ(player.PositionSeconds(), 1);

  std::atomic<bool> appended{false};
  std::thread recorder([&] {
    for (std::size_t i = opened; i < tags.size();) {
      std::string slice;  // about one second of the stream
      const std::uint32_t until = tags[i].timestampMs + 1000;
      while (i < tags.size() && tags[i].timestampMs < until) slice += tags[i++].bytes;
      Append(path, slice);
      std::this_thread::sleep_for(300ms);
    }
    appended = true;
  });
  const bool playedOn = test::WaitUntil([&] { return player.PositionSeconds() >= 6; }, 15s);
  EXPECT_TRUE(playedOn) << "stuck at " << player.PositionText() << ", " << player.StreamStatus();
  EXPECT_EQ(player.PlayState(), 1);
  EXPECT_TRUE(test::WaitUntil([&] { return appended.load(); }, 10s));
  recorder.join();

  // Once the recording has ended the player reaches the end of the file.
  recording.Finish();
  EXPECT_TRUE(test::WaitUntil([&] { return player.StreamStatus() == "NetStream.Play.Stop"; }, 15s))
      << player.StreamStatus() << " at " << player.PositionText();
  EXPECT_GE(player.PositionSeconds(), 11);
}

}  // namespace
}  // namespace liverec
