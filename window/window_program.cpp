#include "window/window_program.h"

#include <QApplication>
#include <string>
#include <vector>

#include "cli/exit_code.h"
#include "platform/log.h"
#include "shell/recording.h"
#include "window/kept_rooms.h"
#include "window/main_window.h"
#include "window/message_box.h"
#include "window/qt_translations.h"
#include "window/row_actions.h"
#include "window/window_globals.h"
#include "window/window_view.h"

namespace liverec {
namespace {

// Runs ReleaseWindowGlobals when it goes out of scope: after the window (declared
// later) has been destroyed and before the application object (declared earlier) is.
class GlobalsRelease {
 public:
  GlobalsRelease() = default;
  ~GlobalsRelease() { ReleaseWindowGlobals(); }
  GlobalsRelease(const GlobalsRelease&) = delete;
  GlobalsRelease& operator=(const GlobalsRelease&) = delete;
};

}  // namespace

int RunWindowInProcess(const CommandLine& commandLine, int argc, char* argv[]) {
  if (!ApplyOptions(commandLine)) return static_cast<int>(ExitCode::kUsage);
  // QApplication keeps references to both for its lifetime.
  std::vector<std::string> arguments = {argc > 0 ? argv[0] : "liverec"};
  arguments.insert(arguments.end(), commandLine.toolkitArguments.begin(), commandLine.toolkitArguments.end());
  std::vector<char*> toolkitArgv;
  for (std::string& argument : arguments) toolkitArgv.push_back(argument.data());
  toolkitArgv.push_back(nullptr);
  int toolkitArgc = static_cast<int>(arguments.size());
  QApplication app(toolkitArgc, toolkitArgv.data());
  // Without the file the window works as ever, with Qt's buttons in English.
  std::string problem;
  if (!InstallQtChineseTranslations(app, &problem)) Log(LogLevel::kWarning, "window", problem);
  const MessageBoxInstalled messageBox;
  InitializeWindowGlobals();
  const GlobalsRelease release;
  MainWindow window;
  WindowRecordingView view(window);
  // The rooms waited for are kept in the room store; those it holds come back.
  KeptRooms kept(window, view, commandLine.database);
  ConnectSubmit(window, view, &kept);
  ConnectRowActions(window, view, &kept);
  if (!commandLine.links.empty()) {
    window.controls().编辑框1->setText(QString::fromLocal8Bit(commandLine.links.front()));
  }
  window.show();
  // Closing the last window ends the loop; its result is not the program's.
  QApplication::exec();
  // What the user did last reaches the store before anything can end the process.
  kept.FinishStoreCalls();
  // Recording threads use the view, the window and the globals: end them first.
  EndRecordings();
  return 0;
}

}  // namespace liverec
