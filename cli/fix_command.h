#pragma once
// `liverec fix [--in-place] FILE...`: repairs FLV files recorded before
// (capture/flv_repair.h) and says for each what it changed, on standard output;
// a file that cannot be repaired is named with the reason on standard error, and
// the others are still repaired. Loads nothing but the C++ runtime's needs: no
// FFmpeg, no Qt widgets, no libmpv.

#include "cli/command_line.h"

namespace liverec {

// Runs `liverec fix` on the calling thread: 0 when every file was repaired, else
// kNotRepaired.
ExitCode RunFixCommand(const CommandLine& commandLine);

}  // namespace liverec
