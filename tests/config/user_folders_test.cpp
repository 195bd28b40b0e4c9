// The default folders for recordings and the videos folder they may lie in.
#include "cli/user_folders.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "environment.h"
#include "platform/paths.h"
#include "tests/support/files.h"

namespace liverec {
namespace {

using test::ScopedEnvironment;
using test::TempDir;
using test::WriteTextFile;

// The cases show the order of lookup. An absolute XDG_VIDEOS_DIR comes first. Next is the
// XDG_VIDEOS_DIR entry of user-dirs.dirs under XDG_CONFIG_HOME, with $HOME replaced. Last is HOME
// + "/Videos", used when the file, its entry or a usable value is missing.
TEST(UserFolders, VideosFolderFromTheEnvironmentTheDesktopsFileOrHome) {
  TempDir config;
  struct Case {
    std::string name;
    std::optional<std::string> videosVariable;
    std::string userDirs;  // content of user-dirs.dirs; empty: no file
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"variable", "/media/videos", "XDG_VIDEOS_DIR=\"$HOME/视频\"\n", "/media/videos"},
      {"desktop's file below home", std::nullopt,
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\nXDG_VIDEOS_DIR=\"$HOME/视频\"\n",
       "/home/user/视频"},
      {"desktop's file, absolute", std::nullopt, "XDG_VIDEOS_DIR=\"/srv/videos\"\n", "/srv/videos"},
      {"relative variable is ignored", "videos", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n", "/home/user/Filme"},
      {"no file", std::nullopt, "", "/home/user/Videos"},
      {"file without the entry", std::nullopt, "XDG_MUSIC_DIR=\"$HOME/Music\"\n", "/home/user/Videos"},
      {"unusable entry", std::nullopt, "XDG_VIDEOS_DIR=\"relative\"\n", "/home/user/Videos"},
  };
  for (const Case& c : cases) {
    // The file is removed before every case so that a case with no file sees none left from the
    // case before it; removing a missing file just returns false.
    std::filesystem::remove(config.File("user-dirs.dirs"));
    if (!c.userDirs.empty()) WriteTextFile(config.File("user-dirs.dirs"), c.userDirs);
    // A nullopt value unsets XDG_VIDEOS_DIR, so the machine's own setting cannot leak into cases
    // that expect it absent.
    const ScopedEnvironment env(
        {{"HOME", "/home/user"}, {"XDG_CONFIG_HOME", config.path()}, {"XDG_VIDEOS_DIR", c.videosVariable}});
    EXPECT_EQ(VideosFolder(), c.expected) << c.name;
  }
}

// Window records beside the program, record in the current working directory, and resolve has no
// folder (an empty string).
TEST(UserFolders, EachCommandHasItsDefaultRecordingFolder) {
  // The test's own folder is writable, as a build folder is.
  EXPECT_EQ(DefaultRecordingFolder(Command::kWindow), ProgramDirectory());
  EXPECT_EQ(DefaultRecordingFolder(Command::kRecord), std::filesystem::current_path().string());
  EXPECT_EQ(DefaultRecordingFolder(Command::kResolve), "");
}

}  // namespace
}  // namespace liverec
