#pragma once
// `liverec recordings [--room ID] [--json]`: the history of the room store, newest
// first, as a table or one JSON array. Runs on the calling thread; returns 0, or
// 9 when the store cannot be opened or read.

#include "cli/command_line.h"

namespace liverec {

ExitCode RunRecordingsCommand(const CommandLine& commandLine);

}  // namespace liverec
