#include "shell/program.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>

#include "shell/command_line.h"
#include "shell/globals.h"
#include "shell/main_window.h"
#include "shell/recording.h"
#include "shell/row_actions.h"
#include "shell/window_view.h"

namespace liverec {
namespace {

// Runs ReleaseGlobals when it goes out of scope: after the window (declared later)
// has been destroyed and before the application object (declared earlier) is.
class GlobalsRelease {
 public:
  GlobalsRelease() = default;
  ~GlobalsRelease() { ReleaseGlobals(); }
  GlobalsRelease(const GlobalsRelease&) = delete;
  GlobalsRelease& operator=(const GlobalsRelease&) = delete;
};

}  // namespace

int RunProgram(int argc, char* argv[]) {
  QApplication app(argc, argv);  // takes Qt's own options out of argv
  std::string error;
  const auto commandLine = ParseCommandLine({argv + std::min(argc, 1), argv + argc}, &error);
  if (!commandLine || commandLine->command != CommandLine::Command::kWindow) {
    std::fprintf(stderr, "liverec: %s\n%s", commandLine ? "resolve and record must be the first argument" : error.c_str(),
                 UsageText().c_str());
    return 1;
  }
  if (!ApplyOptions(*commandLine)) return 1;
  InitializeGlobals();
  const GlobalsRelease release;
  MainWindow window;
  WindowRecordingView view(window);
  ConnectSubmit(window, view);
  ConnectRowActions(window, view);
  if (!commandLine->links.empty()) {
    window.controls().编辑框1->setText(QString::fromLocal8Bit(commandLine->links.front()));
  }
  window.show();
  // Closing the last window ends the loop; its result is not the program's.
  QApplication::exec();
  // Recording threads use the view, the window and the globals: end them first.
  EndRecordings();
  return 0;
}

}  // namespace liverec
