/*
 * Opens the room store for a command and turns store failures, times and table cells into
 * standard-error messages and text. Anything shown from outside passes through
 * EscapeControlCharacters first.
 */
#include "cli/store_commands.h"

#include <cstdio>
#include <ctime>

#include "platform/log.h"
#include "store/open_store.h"

namespace liverec {

std::unique_ptr<Store> OpenStoreForCommand(const CommandLine& commandLine) {
  std::string error;
  std::unique_ptr<Store> store = OpenStore(commandLine.database, &error);
  if (!store) std::fprintf(stderr, "liverec: %s\n", EscapeControlCharacters(error).c_str());
  return store;
}

ExitCode StoreFailed(const std::string& error) {
  std::fprintf(stderr, "liverec: the room store failed: %s\n", EscapeControlCharacters(error).c_str());
  return ExitCode::kStoreFailed;
}

std::string LocalTimeText(std::optional<std::int64_t> unixMs) {
  if (!unixMs) return "-";
  // Milliseconds become whole seconds, so 1700000000123 becomes 1700000000. localtime_r then
  // splits that in the local zone, and a time it cannot convert shows as "-".
  const std::time_t time = static_cast<std::time_t>(*unixMs / 1000);
  std::tm parts{};
  if (localtime_r(&time, &parts) == nullptr) return "-";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

std::string CellText(std::string_view text) { return text.empty() ? "-" : EscapeControlCharacters(text); }

}  // namespace liverec
