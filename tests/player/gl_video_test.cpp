// The player's OpenGL video, on a virtual X display (Xvfb, whose Mesa draws
// OpenGL with the processor): the window's player shows the video drawn through
// libmpv's OpenGL renderer when it is asked for, falls back to the software
// renderer when libmpv cannot use the OpenGL there, and keeps to the software
// renderer by itself on such a processor-drawn OpenGL.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

#include <cstdlib>
#include <set>
#include <string>

#include "support.h"

namespace liverec {
namespace {

// The distinct colours in the player area of a picture of the screen (the window
// at (50, 50), its player area at (32, 200), 768 x 632; the video in its middle).
std::size_t ColoursInThePlayerArea(const QImage& screen) {
  std::set<QRgb> colours;
  for (int y = 250 + 100; y < 250 + 532; y += 4) {
    for (int x = 82 + 100; x < 82 + 668; x += 4) {
      if (screen.valid(x, y)) colours.insert(screen.pixel(x, y));
    }
  }
  return colours.size();
}

TEST(GlVideo, ThePlayerShowsItsVideoWithOpenGlOrFallsBackToSoftware) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xvfb-run";
  test::ScratchDirectory dir;
  const std::string sample = dir.File("sample.flv");
  ASSERT_TRUE(test::MakeSampleFlv(sample, 20));
  struct Case {
    const char* name;
    const char* environment;
    bool fallsBack;
  };
  const Case cases[] = {
      {"OpenGL asked for", "LIVEREC_VIDEO=opengl", false},
      // libmpv's OpenGL renderer needs more than OpenGL 2.0.
      {"OpenGL that libmpv refuses", "LIVEREC_VIDEO=opengl MESA_GL_VERSION_OVERRIDE=2.0", true},
      {"chosen by itself", "", false},
  };
  for (const Case& c : cases) {
    const std::string picture = dir.File(std::string(c.name) + ".png");
    const std::string errors = dir.File(std::string(c.name) + ".err");
    // Under AddressSanitizer the child leaves leak checks out: the X platform's
    // D-Bus connection and the OpenGL driver (unloaded at exit, so nameless in a
    // report) keep blocks to the end; the player's own code is checked for leaks
    // in player_control_test.
    const std::string command = std::string("env -u LIVEREC_VIDEO QT_QPA_PLATFORM=xcb ") +
                                "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" " + c.environment +
                                " xvfb-run -a -s '-screen 0 1024x960x24' '" + PLAYER_DEMO + "' '" + sample +
                                "' 3 '" + picture + "' >/dev/null 2>'" + errors + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << c.name << ": " << test::ReadFile(errors);
    const QImage screen(QString::fromStdString(picture));
    ASSERT_FALSE(screen.isNull()) << c.name;
    // The test picture's bars and gradients, not one background colour.
    EXPECT_GT(ColoursInThePlayerArea(screen), 20u) << c.name;
    const bool fellBack = test::ReadFile(errors).find("OpenGL video is unavailable") != std::string::npos;
    EXPECT_EQ(fellBack, c.fallsBack) << c.name << ": " << test::ReadFile(errors);
  }
}

}  // namespace
}  // namespace liverec
