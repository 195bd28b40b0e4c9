#include "shell/program.h"

#include <QApplication>

#include "shell/globals.h"
#include "shell/main_window.h"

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
  QApplication app(argc, argv);
  InitializeGlobals();
  const GlobalsRelease release;
  MainWindow window;
  window.show();
  // Closing the last window ends the loop; its result is not the program's.
  QApplication::exec();
  return 0;
}

}  // namespace liverec
