#include "cli/window_module.h"

#include <cstdio>
#include <string>

#include "platform/paths.h"
#include "platform/shared_library.h"
#include "cli/exit_code.h"

namespace liverec {
namespace {

constexpr char kModuleName[] = "liverec-window.so";
constexpr char kEntryName[] = "liverec_run_window";

using WindowEntry = int (*)(int argc, char* argv[]);

}  // namespace

int LaunchWindowModule(const CommandLine& /*commandLine*/, int argc, char* argv[]) {
  // The module's symbols stay local to it: it carries its own copy of everything
  // it uses, so nothing of it can bind to the executable's copy or the reverse.
  std::string problem;
  const std::string programDirectory = ProgramDirectory();
  for (const std::string& folder : {programDirectory, programDirectory + "/" LIVEREC_WINDOW_MODULE_DIR}) {
    const std::string path = folder + "/" + kModuleName;
    if (!FileExists(path)) continue;
    SharedLibrary module(path.c_str());
    WindowEntry entry = nullptr;
    if (!module.Bind(kEntryName, entry)) {
      problem = module.Problem();
      break;
    }
    return entry(argc, argv);
  }
  if (problem.empty()) problem = std::string(kModuleName) + " was not found beside the program or in " + LIVEREC_WINDOW_MODULE_DIR;
  std::fprintf(stderr,
               "liverec: the window cannot be shown: %s\n"
               "record without it: liverec record LINK, or see liverec --help\n",
               problem.c_str());
  return static_cast<int>(ExitCode::kUsage);
}

}  // namespace liverec
