// The player as the program uses it: PlayerObject and FlashControl with the
// player control on libmpv, in a window on the offscreen platform, playing sample
// FLV files made by ffmpeg.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/paths.h"
#include "player/flash_control.h"
#include "player/player_object.h"
#include "support.h"

namespace liverec {
namespace {

using namespace std::chrono_literals;
using test::LoadPlayer;
using test::PlayerArea;
using test::RunEvents;
using test::WaitUntil;

std::string Request(const std::string& callback) {
  return "<invoke name='" + callback + "' returntype='xml'></invoke>";
}

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadPlayer(player, area);
    ASSERT_FALSE(player.control().Control().IsEmpty()) << "the player control was not created";
  }

  std::string Sample(int seconds, const std::string& name = "sample.flv") {
    const std::string path = scratch.File(name);
    EXPECT_TRUE(test::MakeSampleFlv(path, seconds)) << "ffmpeg failed";
    return path;
  }

  bool PlaysPast(int seconds, std::chrono::milliseconds timeout = 15s) {
    return WaitUntil([&] { return player.PositionSeconds() >= seconds; }, timeout);
  }

  test::ScratchDirectory scratch;
  PlayerArea area;
  PlayerObject player;
};

TEST(PlayerLoad, WritesItsMovieFileIntoAPrivateWorkingFolderAndLeavesNone) {
  PlayerArea area;
  PlayerObject player;
  LoadPlayer(player, area);
  // The test process's runtime folder (tests/player/support.h), never the
  // program's folder, which an installed program cannot write.
  const std::string folder = test::RuntimeDirectory() + "/liverec";
  const std::string movieFile = player.moviePath().OnDisk();
  EXPECT_EQ(std::filesystem::path(movieFile).parent_path().string(), folder);
  EXPECT_EQ(player.control().Get(flash::Movie), movieFile) << "the control read another file";
  EXPECT_NE(movieFile.find(std::to_string(::getpid())), std::string::npos)
      << movieFile << " is not this program's own name: two programs would share it";
  EXPECT_FALSE(FileExists(movieFile));
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(test::FilesIn(ProgramDirectory(), ".Swf").empty());
  EXPECT_EQ(player.control().Get(flash::AllowFullScreen), "true");
  // The movie runs: its callbacks answer.
  EXPECT_EQ(player.control().Call(flash::CallFunction, Request("qbfsj")), "<string>00:00</string>");
  EXPECT_EQ(player.ParentWindow(), area.area);
}

TEST(PlayerLoad, ReplacesALeftOverMovieFile) {
  PlayerArea area;
  PlayerObject first;
  LoadPlayer(first, area);
  const std::string movieFile = first.moviePath().OnDisk();
  // Not a movie: loaded as it stands it would leave the player empty.
  ASSERT_TRUE(test::WriteFile(movieFile, "a movie left over from an earlier run"));

  PlayerObject player;
  LoadPlayer(player, area);
  EXPECT_EQ(player.moviePath().OnDisk(), movieFile);
  EXPECT_FALSE(FileExists(movieFile));
  EXPECT_EQ(player.control().Call(flash::CallFunction, Request("qbfsj")), "<string>00:00</string>");
}

TEST(PlayerLoad, PutsTheControlOnePixelBeyondThePlayerArea) {
  PlayerArea area;
  PlayerObject player;
  LoadPlayer(player, area);
  const auto children = area.area->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  ASSERT_EQ(children.size(), 1);
  EXPECT_EQ(children.front()->geometry(), QRect(-1, -1, 769, 633));
  EXPECT_TRUE(children.front()->testAttribute(Qt::WA_NativeWindow));
  // Create does not set the stored position; Move does, and moves the window.
  EXPECT_EQ(player.control().Left() + player.control().Top() + player.control().Width() +
                player.control().Height(),
            0);
  player.Move(10, 20, 300, 200);
  EXPECT_EQ(children.front()->geometry(), QRect(10, 20, 300, 200));
  EXPECT_EQ(player.control().Width(), 300);
}

TEST(PlayerLoad, WithoutALoadedPlayerEveryQueryIsEmpty) {
  PlayerObject player;
  player.SetUrl("/nowhere.flv");
  player.Play();
  EXPECT_EQ(player.CurrentUrl(), "");
  EXPECT_EQ(player.PlayState(), 0);
  EXPECT_EQ(player.Status(), 0);
  EXPECT_EQ(player.DurationSeconds(), 0);
}

TEST(FlashControlHost, CreateNeedsAParent) {
  FlashControl control;
  EXPECT_FALSE(control.Create(nullptr, 0, 0, 100, 100));
  EXPECT_EQ(control.ParentWindow(), nullptr);
  // Every wrapper of a control that was not created yields its empty value.
  EXPECT_EQ(control.Get(flash::ReadyState), 0);
  EXPECT_FALSE(control.Get(flash::Playing));
  EXPECT_EQ(control.Get(flash::Movie), "");
  EXPECT_EQ(control.Call(flash::CallFunction, Request("qurl")), "");
  EXPECT_EQ(control.Call(flash::TGetPropertyNum, std::string("/"), 2), 0.0);
  EXPECT_FALSE(control.Set(flash::Movie, std::string("/x")));

  // A later Create without a parent uses the parent of the earlier one.
  PlayerArea area;
  ASSERT_TRUE(control.Create(area.area, 0, 0, 100, 100));
  ASSERT_TRUE(control.Create(nullptr, 5, 5, 50, 50));
  EXPECT_EQ(control.ParentWindow(), area.area);
}

TEST_F(PlayerTest, MembersTheControlLacksFailLikeAnyAutomationCall) {
  const FlashControl& control = player.control();
  EXPECT_EQ(control.Get(flash::TotalFrames), 0);
  EXPECT_EQ(control.Get(flash::GetSetVariable, std::string("flvurl")), "");
  EXPECT_EQ(control.Call(flash::GetVariable, std::string("filename")), "");
  EXPECT_FALSE(control.Set(flash::Playing, true));
  EXPECT_EQ(control.Call(flash::CallFunction, Request("nosuchcallback")), "");
  EXPECT_EQ(control.Call(flash::CallFunction, std::string("qurl")), "");
  // "huanchong" answers a number element, which the string queries do not read.
  EXPECT_EQ(control.Call(flash::CallFunction, Request("huanchong")), "<number>0</number>");
  EXPECT_EQ(player.BufferPercent(), 0);
}

TEST_F(PlayerTest, BeforeAnyFileNothingPlays) {
  EXPECT_EQ(player.CurrentUrl(), "");
  EXPECT_EQ(player.PlayState(), 0);
  EXPECT_EQ(player.Status(), 0);
  EXPECT_EQ(player.PositionText(), "00:00");
  EXPECT_EQ(player.ProgressText(), "00:00/00:00");
  player.Play();  // nothing to play yet
  EXPECT_EQ(player.PlayState(), 0);
}

TEST_F(PlayerTest, PlaysAFileAndShowsItsVideo) {
  const std::string file = Sample(10);
  player.SetUrl(file);
  EXPECT_EQ(player.CurrentUrl(), file);
  EXPECT_EQ(player.PlayState(), 1);
  ASSERT_TRUE(PlaysPast(2)) << player.PositionText();
  EXPECT_EQ(player.DurationText(), "00:10");
  EXPECT_EQ(player.DurationSeconds(), 10);
  EXPECT_EQ(player.ProgressText(), player.PositionText() + "/00:10");
  EXPECT_EQ(player.Status(), 1);  // playing with a full buffer
  EXPECT_EQ(player.StreamStatus(), "NetStream.Buffer.Full");

  // The test picture's colour bars reach the player area.
  const QImage shot = area.area->grab().toImage();
  int coloured = 0;
  for (int y = 0; y < shot.height(); y += 8) {
    for (int x = 0; x < shot.width(); x += 8) {
      const QColor c = shot.pixelColor(x, y);
      if (std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 60) {
        ++coloured;
      }
    }
  }
  EXPECT_GT(coloured, 500) << "the video does not show in the player area";
}

TEST_F(PlayerTest, AUrlReportsHowMuchOfItHasBeenRead) {
  player.SetUrl("file://" + Sample(5));
  // "huanchong" answers "<number>N</number>"; libmpv reads ahead of playback, so
  // most of a short file is read within seconds.
  const auto percent = [&] {
    const std::string xml = player.control().Call(flash::CallFunction, Request("huanchong"));
    return std::atoi(xml.c_str() + std::min<std::size_t>(xml.size(), std::strlen("<number>")));
  };
  EXPECT_TRUE(WaitUntil([&] { return percent() >= 90; }, 10s)) << percent();
}

TEST_F(PlayerTest, PlayTogglesPauseAndStopStops) {
  player.SetUrl(Sample(20));
  ASSERT_TRUE(PlaysPast(1));

  player.Play();
  EXPECT_EQ(player.PlayState(), 2);
  EXPECT_EQ(player.Status(), 2);
  RunEvents(300ms);
  const std::string paused = player.PositionText();
  RunEvents(1500ms);
  EXPECT_EQ(player.PositionText(), paused) << "the position moved while paused";

  player.Play();
  EXPECT_EQ(player.PlayState(), 1);
  const int resumedAt = player.PositionSeconds();
  ASSERT_TRUE(PlaysPast(resumedAt + 1)) << "playback did not resume";

  player.Stop();
  EXPECT_EQ(player.PlayState(), 0);
  EXPECT_EQ(player.Status(), 0);
  RunEvents(500ms);
  EXPECT_EQ(player.PlayState(), 0);
  EXPECT_EQ(player.PositionText(), "00:00");
  player.Seek(5);  // nothing is open to seek in: the player stays stopped
  RunEvents(2000ms);
  EXPECT_EQ(player.PlayState(), 0);
  EXPECT_EQ(player.PositionText(), "00:00");

  player.Play();  // from "0" the same file plays again, from its start
  EXPECT_EQ(player.PlayState(), 1);
  ASSERT_TRUE(PlaysPast(1));
  EXPECT_LT(player.PositionSeconds(), resumedAt + 5);
}

TEST_F(PlayerTest, SeekMovesThePosition) {
  player.SetUrl(Sample(20));
  ASSERT_TRUE(PlaysPast(1));
  player.Seek(12);
  ASSERT_TRUE(PlaysPast(12, 5s)) << player.PositionText();
  EXPECT_LT(player.PositionSeconds(), 16);
  player.Seek(3);
  EXPECT_TRUE(WaitUntil([&] { return player.PositionSeconds() < 6; }, 5s)) << player.PositionText();
}

TEST_F(PlayerTest, DurationTextOfAnHourAndMoreCountsMinutesPastFiftyNine) {
  // A short file whose metadata says it lasts 4503.6 seconds.
  const std::string path = Sample(3);
  std::string bytes = test::ReadFile(path);
  const std::string key("\x00\x08" "duration\x00", 11);
  const std::size_t at = bytes.find(key);
  ASSERT_NE(at, std::string::npos);
  const double duration = 4503.6;
  std::uint64_t bits;
  std::memcpy(&bits, &duration, sizeof bits);
  for (int i = 0; i < 8; ++i) bytes[at + key.size() + i] = static_cast<char>(bits >> (56 - 8 * i));
  ASSERT_TRUE(test::WriteFile(path, bytes));

  player.SetUrl(path);
  ASSERT_TRUE(WaitUntil([&] { return !player.DurationText().empty(); }));
  EXPECT_EQ(player.DurationText(), "75:03");
  EXPECT_EQ(player.DurationSeconds(), 4503);
}

TEST_F(PlayerTest, AtTheEndTheStreamStops) {
  player.SetUrl(Sample(3));
  ASSERT_TRUE(WaitUntil([&] { return player.StreamStatus() == "NetStream.Play.Stop"; }, 15s))
      << player.StreamStatus();
  // At the end the position text equals the duration text, which stops the movie.
  EXPECT_EQ(player.PositionText(), player.DurationText());
  EXPECT_EQ(player.PlayState(), 0);
}

TEST_F(PlayerTest, AMissingFileIsRetriedAtAGentlePaceUntilItAppears) {
  const std::string path = scratch.File("later.flv");
  player.SetUrl(path);
  ASSERT_TRUE(WaitUntil([&] { return player.Status() == 4; }, 5s)) << player.StreamStatus();
  EXPECT_EQ(player.StreamStatus(), "NetStream.Play.StreamNotFound");
  EXPECT_EQ(player.CurrentUrl(), path);

  // While the file stays missing the player keeps retrying without keeping the
  // processor busy: a spinning retry would use about the whole wall time.
  const auto cpuBefore = test::ProcessCpuTime();
  RunEvents(3s);
  const auto cpuUsed = test::ProcessCpuTime() - cpuBefore;
  EXPECT_LT(cpuUsed, 900ms) << "CPU time over 3 s of retries";
  EXPECT_EQ(player.PlayState(), 4);

  // Once the file exists, a retry finds it and it plays.
  ASSERT_TRUE(test::MakeSampleFlv(scratch.File("made.flv"), 10));
  ASSERT_EQ(::rename(scratch.File("made.flv").c_str(), path.c_str()), 0);
  ASSERT_TRUE(PlaysPast(1, 10s)) << player.StreamStatus();
  EXPECT_EQ(player.PlayState(), 1);
  EXPECT_EQ(player.CurrentUrl(), path);
}

TEST_F(PlayerTest, StopEndsTheRetries) {
  const std::string path = scratch.File("never.flv");
  player.SetUrl(path);
  ASSERT_TRUE(WaitUntil([&] { return player.PlayState() == 4; }, 5s));
  player.Stop();
  ASSERT_TRUE(test::MakeSampleFlv(path, 5));
  RunEvents(2500ms);
  EXPECT_EQ(player.PlayState(), 0);
  EXPECT_EQ(player.PositionSeconds(), 0);
}

TEST_F(PlayerTest, ARecordingThreadHandsItsFileToTheUiThread) {
  const std::string file = Sample(5);
  std::thread recording([&] { player.SetUrl(file); });
  recording.join();
  ASSERT_TRUE(WaitUntil([&] { return player.CurrentUrl() == file; }, 5s));
  EXPECT_TRUE(PlaysPast(1));
}

// Recordings are named after the folder the user chose. The player opens a file
// by its name on disk, whatever characters it holds, and answers its display text.
TEST_F(PlayerTest, PlaysAFileByItsNameOnDisk) {
  const char* const names[] = {
      "录制 文件夹/回放.flv",
      "café ☃/100%20 #1?.flv",  // ☃ is not in code page 936; the rest means something in URLs
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const FileName file(scratch.File(name));
    std::filesystem::create_directories(std::filesystem::path(file.OnDisk()).parent_path());
    ASSERT_TRUE(test::MakeSampleFlv(file.OnDisk(), 5));
    player.SetFile(file);
    EXPECT_EQ(player.CurrentUrl(), file.DisplayText());
    EXPECT_TRUE(PlaysPast(1)) << player.StreamStatus();
  }

  // A code page 936 text names the file whose name on disk is its UTF-8 form.
  const FileName chinese(scratch.File(names[0]));
  player.SetUrl(chinese.DisplayText());
  EXPECT_EQ(player.CurrentUrl(), chinese.DisplayText());
  EXPECT_TRUE(PlaysPast(1)) << player.StreamStatus();
}

TEST_F(PlayerTest, APathWithXmlCharactersComesBackEscaped) {
  const std::string file = Sample(2, "a&b.flv");
  player.SetUrl(file);
  EXPECT_EQ(player.CurrentUrl(), scratch.File("a&amp;b.flv"));
  EXPECT_TRUE(PlaysPast(1));
}

}  // namespace
}  // namespace liverec
