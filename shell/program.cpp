#include "shell/program.h"

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "shell/command_line.h"
#include "shell/globals.h"
#include "shell/headless.h"
#include "shell/main_window.h"
#include "shell/recording.h"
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

// Whether Qt can find a display for the window: one is named in the environment,
// or a platform plugin was chosen (offscreen, say). Without either, Qt's plugin
// would end the process with an abort.
bool DisplayAvailable(const CommandLine& commandLine) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return std::ranges::any_of(commandLine.toolkitArguments, [](const std::string& argument) {
    return argument == "-platform" || argument == "--platform";
  });
}

// The window, with the command line's Qt options handed to Qt.
int RunWindow(const CommandLine& commandLine, const char* programName) {
  // QApplication keeps references to both for its lifetime.
  std::vector<std::string> arguments = {programName};
  arguments.insert(arguments.end(), commandLine.toolkitArguments.begin(), commandLine.toolkitArguments.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(arguments.size());
  QApplication app(argc, argv.data());
  InitializeGlobals();
  const GlobalsRelease release;
  MainWindow window;
  WindowRecordingView view(window);
  ConnectSubmit(window, view);
  if (!commandLine.links.empty()) {
    window.controls().编辑框1->setText(QString::fromLocal8Bit(commandLine.links.front()));
  }
  window.show();
  // Closing the last window ends the loop; its result is not the program's.
  QApplication::exec();
  // Recording threads use the view, the window and the globals: end them first.
  EndRecordings();
  return 0;
}

}  // namespace

int RunProgram(int argc, char* argv[]) {
  std::string error;
  const std::optional<CommandLine> commandLine =
      ReadInvocation({argv + std::min(argc, 1), argv + argc}, &error);
  if (!commandLine) {
    std::fprintf(stderr, "liverec: %s\n%s", error.c_str(), UsageHint().c_str());
    return static_cast<int>(ExitCode::kUsage);
  }
  switch (commandLine->command) {
    case Command::kHelp:
      std::fputs(HelpText().c_str(), stdout);
      return static_cast<int>(ExitCode::kOk);
    case Command::kVersion:
      std::printf("liverec %s\n", LIVEREC_VERSION);
      return static_cast<int>(ExitCode::kOk);
    case Command::kResolve:
    case Command::kRecord:
    case Command::kWindow:
      break;
  }
  if (commandLine->command == Command::kWindow && !DisplayAvailable(*commandLine)) {
    std::fputs(
        "liverec: no display for the window (DISPLAY and WAYLAND_DISPLAY are unset);\n"
        "record without one: liverec record LINK, or see liverec --help\n",
        stderr);
    return static_cast<int>(ExitCode::kUsage);
  }
  if (!ApplyOptions(*commandLine)) return static_cast<int>(ExitCode::kUsage);
  if (commandLine->command == Command::kResolve) return static_cast<int>(RunResolveCommand(*commandLine));
  if (commandLine->command == Command::kRecord) return static_cast<int>(RunRecordCommand(*commandLine));
  return RunWindow(*commandLine, argc > 0 ? argv[0] : "liverec");
}

}  // namespace liverec
