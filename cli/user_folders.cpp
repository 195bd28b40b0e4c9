#include "cli/user_folders.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/paths.h"

namespace liverec {
namespace {

// XDG_VIDEOS_DIR as the desktop's user-dirs.dirs sets it, in a line
// XDG_VIDEOS_DIR="$HOME/Videos" or XDG_VIDEOS_DIR="/absolute/path"; "" when
// the file does not say.
std::string VideosFolderFromUserDirs() {
  std::ifstream file(ConfigDirectory() + "/user-dirs.dirs");
  const std::string prefix = "XDG_VIDEOS_DIR=\"";
  std::string line;
  std::string found;
  while (std::getline(file, line)) {
    if (!line.starts_with(prefix) || line.size() < prefix.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    if (value == "$HOME" || value.starts_with("$HOME/")) {
      value = HomeDirectory() + value.substr(5);
    } else if (!value.starts_with("/")) {
      continue;
    }
    found = value;  // the last line wins, as when a shell sources the file
  }
  return found;
}

}  // namespace

std::string VideosFolder() {
  const char* videos = std::getenv("XDG_VIDEOS_DIR");
  if (videos != nullptr && videos[0] == '/') return videos;
  const std::string named = VideosFolderFromUserDirs();
  return named.empty() ? HomeDirectory() + "/Videos" : named;
}

std::string DefaultRecordingFolder(Command command) {
  switch (command) {
    case Command::kWindow: {
      const std::string program = ProgramDirectory();
      if (::access(program.c_str(), W_OK) == 0) return program;
      return VideosFolder() + "/liverec";
    }
    // A service has no folder of its own to record into: the user's videos.
    case Command::kServe:
      return VideosFolder() + "/liverec";
    case Command::kRecord: {
      std::error_code error;
      const std::filesystem::path current = std::filesystem::current_path(error);
      return error ? std::string() : current.string();
    }
    case Command::kResolve:
    case Command::kRoomsAdd:
    case Command::kRoomsList:
    case Command::kRoomsRemove:
    case Command::kRecordings:
    case Command::kNodes:
    case Command::kFix:
    case Command::kHelp:
    case Command::kVersion:
      return {};
  }
  return {};
}

}  // namespace liverec
