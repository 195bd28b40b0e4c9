#pragma once
// `liverec serve`: records every monitored room of the room store until SIGINT or
// SIGTERM (service/room_supervisor.h), with the HTTP API and the webhooks beside
// it (cli/serve_faces.h).
//
// Threads: the main thread; the recordings run on their tasks' threads.

#include "cli/command_line.h"
#include "cli/exit_code.h"

namespace liverec {

// Opens the store (ExitCode::kStoreFailed when it cannot be opened, or when another
// program holds its recording lock: the message names the holder), records its
// rooms and serves until a stop signal; then every file ends with every byte
// and its recording is ended in the store ("stopped"), and it returns kOk.
ExitCode RunServeCommand(const CommandLine& commandLine);

}  // namespace liverec
