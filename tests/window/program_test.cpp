// The program entry: start-up order, the window, exit code 0 when it is closed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <string>

#include "shell/globals.h"
#include "tests/support/files.h"
#include "cli/program.h"
#include "window/main_window.h"
#include "window/window_program.h"

namespace liverec {
namespace {

// What the window looked like when the program entry had shown it.
struct Observed {
  bool windowShown = false;
  bool lockCreated = false;
  int listRows = -1;
  bool buttonEnabled = false;
};
Observed observed;

// Runs inside QApplication's constructor: schedules a look at the shown window
// and then closes it, as a user would.
void CloseTheWindowSoon() {
  QTimer::singleShot(0, [] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* window = qobject_cast<MainWindow*>(widget);
      if (window == nullptr) continue;
      observed.windowShown = window->isVisible();
      observed.lockCreated = StateLock != nullptr;
      observed.listRows = window->controls().超级列表框1->rowCount();
      observed.buttonEnabled = window->controls().按钮1->isEnabled();
      window->close();
    }
  });
}

// The window keeps its rooms in the store --database names.
TEST(ProgramEntry, ClosingTheWindowEndsTheProgramWithExitCodeZero) {
  const test::TempDir dataHome;
  setenv("XDG_DATA_HOME", dataHome.path().c_str(), 1);
  const test::TempDir stores;
  std::string database = "sqlite:" + stores.File("rooms.db");
  qAddPreRoutine(CloseTheWindowSoon);
  char name[] = "liverec";
  char option[] = "--database";
  char* argv[] = {name, option, database.data(), nullptr};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunProgram(3, argv, RunWindowInProcess), 0);
  EXPECT_TRUE(std::filesystem::exists(stores.File("rooms.db")));
  EXPECT_FALSE(std::filesystem::exists(dataHome.File("liverec"))) << "not the default store";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_TRUE(observed.windowShown);
  EXPECT_TRUE(observed.lockCreated);
  EXPECT_EQ(observed.listRows, 0);
  EXPECT_TRUE(observed.buttonEnabled);
  EXPECT_EQ(StateLock, nullptr);  // ReleaseGlobals ran
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace liverec
