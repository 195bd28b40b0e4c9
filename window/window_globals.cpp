/*
 * Sets up the player after the program's globals and releases it before them.
 */
#include "window/window_globals.h"

#include "shell/globals.h"

namespace liverec {

PlayerObject Player;

void InitializeWindowGlobals() {
  InitializeGlobals();
  Player = PlayerObject();
}

void ReleaseWindowGlobals() {
  Player.Release();
  ReleaseGlobals();
}

}  // namespace liverec
