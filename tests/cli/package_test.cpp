// The Debian package as a user gets it: made by CPack, unpacked into a scratch
// root, and the program run from there against the demo platform.
#include <gtest/gtest.h>

#include <filesystem>

#include "demo_server.h"

namespace liverec::test {
namespace {

TEST(Package, InstalledProgramRunsAndRecords) {
  TempDir work;
  const ProcessResult packed =
      RunProcess({CPACK_COMMAND, "--config", CPACK_CONFIG, "-G", "DEB", "-B", work.File("package")});
  ASSERT_EQ(packed.exitCode, 0) << packed.out << packed.err;
  const auto packages = FilesIn(work.File("package"), ".deb");
  ASSERT_EQ(packages.size(), 1u) << packed.out;
  const ProcessResult unpacked = RunProcess({"dpkg-deb", "-x", packages[0], work.File("root")});
  ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;

  // What a desktop needs to list the program with its icon.
  const std::string desktopEntry = ReadFile(work.File("root/usr/share/applications/liverec.desktop"));
  for (const std::string line : {"[Desktop Entry]", "Name=liverec", "Exec=liverec %u", "Icon=liverec",
                                 "Categories=AudioVideo;Recorder;"}) {
    EXPECT_NE(desktopEntry.find(line + "\n"), std::string::npos) << line;
  }
  EXPECT_NE(ReadFile(work.File("root/usr/share/icons/hicolor/scalable/apps/liverec.svg")).find("<svg"),
            std::string::npos);
  // The user unit that runs serve, where systemd looks for user units.
  EXPECT_NE(ReadFile(work.File("root/usr/lib/systemd/user/liverec.service")).find("\nExecStart=liverec serve\n"),
            std::string::npos);

  const std::string program = work.File("root/usr/bin/liverec");
  const ProcessResult version = RunProcess({program, "--version"});
  EXPECT_EQ(version.exitCode, 0) << version.err;
  EXPECT_EQ(version.out, "liverec " LIVEREC_VERSION "\n");
  // The installed program finds its window's module in /usr/lib/liverec: the window
  // runs until it is ended, rather than saying that it cannot be shown.
  RunOptions windowOptions;
  windowOptions.extraEnv = {"QT_QPA_PLATFORM=offscreen"};
  windowOptions.limit = std::chrono::seconds(3);
  const ProcessResult window = RunProcess({program}, windowOptions);
  EXPECT_TRUE(window.timedOut) << window.exitCode << window.err;
  EXPECT_EQ(window.err.find("cannot be shown"), std::string::npos) << window.err;

  // Run from a folder of the user's, it records there.
  DemoPlatform demo;
  ASSERT_TRUE(demo.started());
  std::filesystem::create_directories(work.File("recordings"));
  const ProcessResult recorded =
      RunProcess({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", work.File("recordings"), program, "record",
                  "--api-host", demo.host(), "--duration", "2", demo.ShareLink("live")});
  EXPECT_EQ(recorded.exitCode, 0) << recorded.err;
  const auto files = FilesIn(work.File("recordings"), ".flv");
  ASSERT_EQ(files.size(), 1u) << recorded.out;
  EXPECT_EQ(ProbeStreams(files[0]), "h264,aac");
}

}  // namespace
}  // namespace liverec::test
