#pragma once
// The window's own global: the player below the list. Together with the program's
// globals (shell/globals.h) it is set up and released in one step, so the window,
// its tests and the player's demo start and end it the same way.

#include "player/player_object.h"

namespace liverec {

// UI thread only. Empty until the window loads it (MainWindow::LoadPlayer).
extern PlayerObject Player;

// InitializeGlobals, then an empty player.
void InitializeWindowGlobals();

// Releases the player, then ReleaseGlobals. No recording thread may run any more
// (EndRecordings).
void ReleaseWindowGlobals();

}  // namespace liverec
