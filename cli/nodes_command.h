#pragma once
// `liverec nodes [--json]`: the nodes that serve the room store (every `serve`
// that ever joined it), as a table or one JSON array. Runs on the calling
// thread; returns 0, or 9 when the store cannot be opened or read.

#include "cli/command_line.h"

namespace liverec {

ExitCode RunNodesCommand(const CommandLine& commandLine);

}  // namespace liverec
