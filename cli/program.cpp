/*
 * Dispatches a parsed invocation to its command, and each command's ExitCode becomes the process
 * status. Help and version print at once. The store commands apply the options and run. The window
 * command is launched only when a display is available, and without ApplyOptions. Resolve, serve,
 * fix and record apply the options first and return the usage code when that fails.
 */
#include "cli/program.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "cli/command_line.h"
#include "cli/fix_command.h"
#include "cli/headless.h"
#include "cli/nodes_command.h"
#include "cli/recordings_command.h"
#include "cli/rooms_command.h"
#include "cli/serve_command.h"

namespace liverec {
namespace {

// Whether Qt can find a display for the window: one is named in the environment,
// or a platform plugin was chosen (offscreen, say). Without either, Qt's plugin
// would end the process with an abort.
bool DisplayAvailable(const CommandLine& commandLine) {
  // Any one non-empty variable is enough, and an empty value counts as unset.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  // Only a "-platform" or "--platform" argument counts; the value after it is not looked at.
  return std::ranges::any_of(commandLine.toolkitArguments, [](const std::string& argument) {
    return argument == "-platform" || argument == "--platform";
  });
}

}  // namespace

int RunProgram(int argc, char* argv[], WindowLauncher launchWindow) {
  std::string error;
  const std::optional<CommandLine> commandLine =
      ReadInvocation({argv + std::min(argc, 1), argv + argc}, &error);
  if (!commandLine) {
    // The parse error comes first, then the usage hint, both on standard error, with exit code 1.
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
    case Command::kRoomsAdd:
    case Command::kRoomsList:
    case Command::kRoomsRemove:
      ApplyOptions(*commandLine);
      return static_cast<int>(RunRoomsCommand(*commandLine));
    case Command::kRecordings:
      ApplyOptions(*commandLine);
      return static_cast<int>(RunRecordingsCommand(*commandLine));
    case Command::kNodes:
      ApplyOptions(*commandLine);
      return static_cast<int>(RunNodesCommand(*commandLine));
    case Command::kResolve:
    case Command::kRecord:
    case Command::kServe:
    case Command::kFix:
    case Command::kWindow:
      // These commands fall through to the display check and the option handling below.
      break;
  }
  if (commandLine->command == Command::kWindow && !DisplayAvailable(*commandLine)) {
    std::fputs(
        "liverec: no display for the window (DISPLAY and WAYLAND_DISPLAY are unset);\n"
        "record without one: liverec record LINK, or see liverec --help\n",
        stderr);
    return static_cast<int>(ExitCode::kUsage);
  }
  // The window launcher receives the raw argc and argv along with the parsed command line.
  if (commandLine->command == Command::kWindow) return launchWindow(*commandLine, argc, argv);
  if (!ApplyOptions(*commandLine)) return static_cast<int>(ExitCode::kUsage);
  if (commandLine->command == Command::kResolve) return static_cast<int>(RunResolveCommand(*commandLine));
  if (commandLine->command == Command::kServe) return static_cast<int>(RunServeCommand(*commandLine));
  if (commandLine->command == Command::kFix) return static_cast<int>(RunFixCommand(*commandLine));
  // Only kRecord reaches here, since every other command has returned above.
  return static_cast<int>(RunRecordCommand(*commandLine));
}

}  // namespace liverec
