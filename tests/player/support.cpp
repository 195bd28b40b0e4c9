/*
 * Supplies the player tests' shared helpers: one QApplication made by a global gtest environment
 * after the offscreen platform, a private runtime folder and null audio are set, plus
 * event-pumping waits, ffmpeg-made sample files, file writes, a sized player area and the
 * process's CPU time. WaitUntil checks its condition between 20 ms runs of the Qt event loop, so
 * work queued by other threads reaches the UI thread while a test waits.
 */
#include "support.h"

#include <sys/resource.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "player/player_control.h"

namespace liverec::test {
namespace {

// One QApplication for every test of the process, on the offscreen platform.
// The environment is set before any thread starts.
class ApplicationEnvironment : public ::testing::Environment {
 public:
  // The variables are set before the QApplication is constructed, because Qt reads the platform
  // choice at construction.
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    setenv("XDG_RUNTIME_DIR", RuntimeDirectory().c_str(), 1);
    SetPlayerAudioOutput("null");
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[16] = "player_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

// Registered during static initialisation, so gtest owns the environment and runs its SetUp before
// the first test.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

}  // namespace

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // The deadline is checked only after the condition fails, so a condition already true returns
    // true even with a zero timeout.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    RunEvents(std::chrono::milliseconds(20));
  }
  return true;
}

void RunEvents(std::chrono::milliseconds duration) {
  QEventLoop loop;
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  loop.exec();
}

bool MakeSampleFlv(const std::string& path, int seconds, const std::string& extraOptions) {
  const std::string command =
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 "
      "-f lavfi -i sine=frequency=440:sample_rate=44100 -t " + std::to_string(seconds) +
      " -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -b:a 48k " + extraOptions +
      " -f flv '" + path + "'";
  // Any non-zero result, whether ffmpeg's exit status or a shell that could not run, counts as
  // failure.
  return std::system(command.c_str()) == 0;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream state reports open and write failures alike.
  return static_cast<bool>(file);
}

PlayerArea::PlayerArea() : area(new QWidget(&window)) {
  window.resize(819, 882);
  area->setGeometry(32, 200, 768, 632);
  window.show();
}

void LoadPlayer(PlayerObject& player, PlayerArea& area) {
  player.Load(area.area, area.area->width(), area.area->height());
}

const std::string& RuntimeDirectory() {
  // A function-local static: the folder is made on the first call and kept until the process ends.
  static const TempDir folder;
  return folder.path();
}

std::chrono::milliseconds ProcessCpuTime() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) {
    // Microseconds are truncated to whole milliseconds.
    return std::chrono::milliseconds(t.tv_sec * 1000LL + t.tv_usec / 1000);
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

}  // namespace liverec::test
