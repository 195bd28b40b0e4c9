#pragma once
// Shared pieces of the player tests: a QApplication on the offscreen platform with
// silent audio and a runtime folder of its own, waiting while Qt events flow, and
// sample FLV files made with ffmpeg. Temporary folders and whole-file reads come from tests/support.

#include <QWidget>

#include <chrono>
#include <functional>
#include <string>

#include "player/player_object.h"
#include "tests/support/files.h"

namespace liverec::test {

// Runs Qt events until `done` is true or `timeout` has passed; returns `done()`.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Runs Qt events for `duration`.
void RunEvents(std::chrono::milliseconds duration);

// The player tests' name for the shared temporary folder.
using ScratchDirectory = TempDir;

// Writes a FLV of `seconds` seconds (320x240 test picture at 25 frames a second,
// H.264, one key frame a second, a sine tone in AAC) to `path`. `extraOptions` go
// to ffmpeg's output. False when ffmpeg failed.
bool MakeSampleFlv(const std::string& path, int seconds, const std::string& extraOptions = "");

bool WriteFile(const std::string& path, const std::string& bytes);

// The main window's player area as the template has it: 768 x 632 in a window.
struct PlayerArea {
  PlayerArea();
  QWidget window;
  QWidget* area;
};

// Player.Load into the area, as large as the area is.
void LoadPlayer(PlayerObject& player, PlayerArea& area);

// The folder that XDG_RUNTIME_DIR names for the whole test process (a temporary
// folder of its own, set before the application starts), so that the player's
// working files go there and never into the user's folders.
const std::string& RuntimeDirectory();

// Process CPU time (user + system) used so far.
std::chrono::milliseconds ProcessCpuTime();

}  // namespace liverec::test
