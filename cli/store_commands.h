#pragma once
// What the commands on the room store share (`rooms ...`, `recordings`): opening
// the store the settings name, with the message and exit code of a failure, and
// the texts of their tables. They run on the calling thread.

#include <cstdint>
#include <memory>
#include <string>

#include "cli/command_line.h"
#include "store/store.h"

namespace liverec {

// The store of `--database` (or the config key), else the default one. nullptr
// after a message on standard error when it cannot be opened; the command then
// exits with ExitCode::kStoreFailed.
std::unique_ptr<Store> OpenStoreForCommand(const CommandLine& commandLine);

// Says on standard error that a read or write of the store failed; returns
// ExitCode::kStoreFailed.
ExitCode StoreFailed(const std::string& error);

// A time in the local time zone for a table: "2026-12-13 15:11:38"; "-" for none.
std::string LocalTimeText(std::optional<std::int64_t> unixMs);

// Text from the network or a file name as a table may show it: control
// characters escaped, "-" for an empty text.
std::string CellText(std::string_view text);

}  // namespace liverec
