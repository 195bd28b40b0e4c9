#pragma once
// `liverec rooms add|list|remove`: the standing list of rooms in the room store,
// without a window. They run on the calling thread and return the exit code:
// 0 done, 1 a link that cannot be a room's or an id or link not in the store
// (after the others are done), 9 the store cannot be opened or failed.

#include "cli/command_line.h"

namespace liverec {

// rooms add: adds each link with the room options given on the command line and
// prints each room's id, one a line (a link already stored prints its id).
// rooms list: a table of the rooms, or with --json one JSON array.
// rooms remove: removes each room named by id or link and prints its id; its
// recordings stay in the history.
ExitCode RunRoomsCommand(const CommandLine& commandLine);

}  // namespace liverec
