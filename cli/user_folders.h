#pragma once
// The default folder for recordings and the user's videos folder it may lie in.
// Each call reads the environment afresh. Qt-free; any thread.

#include <string>

#include "cli/settings.h"

namespace liverec {

// The user's videos folder: $XDG_VIDEOS_DIR when it is an absolute path, else
// what ConfigDirectory()/user-dirs.dirs names (a desktop in Chinese calls it
// 视频), else ~/Videos.
std::string VideosFolder();

// Where `command` records when no folder was given: the window into the
// program's folder while it is writable (a copy run from its build folder) and
// else into VideosFolder()/liverec (an installed program); record into the
// current folder; serve into VideosFolder()/liverec. "" for the other
// commands, or when the current folder is gone.
std::string DefaultRecordingFolder(Command command);

}  // namespace liverec
