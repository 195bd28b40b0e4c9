/*
 * Lists the store's recordings, all of them or one room's, either as one JSON array or as a text
 * table with a row per recording. The store is opened and read before anything is printed, so an
 * open or read failure returns its code with no partial output.
 */
#include "cli/recordings_command.h"

#include <cmath>
#include <cstdio>

#include "cli/store_commands.h"
#include "cli/text_table.h"
#include "store/store_json.h"

namespace liverec {
namespace {

// Media seconds as H:MM:SS.
std::string LengthText(double seconds) {
  // Negative, NaN or infinite seconds show as 0:00:00, and fractions are dropped: 3725.9 seconds
  // gives 3725, which is 1:02:05.
  const long long whole = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  return text;
}

std::string SizeText(std::int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / 1048576.0);
  return text;
}

}  // namespace

ExitCode RunRecordingsCommand(const CommandLine& commandLine) {
  const std::unique_ptr<Store> store = OpenStoreForCommand(commandLine);
  if (!store) return ExitCode::kStoreFailed;
  const std::optional<StoreId> room =
      commandLine.room ? std::optional<StoreId>(static_cast<StoreId>(*commandLine.room)) : std::nullopt;
  const StoreResult<std::vector<RecordingEntry>> recordings = store->Recordings(room);
  if (!recordings.ok()) return StoreFailed(recordings.error);
  if (commandLine.output == OutputStyle::kJson) {
    std::printf("%s\n", RecordingsJson(*recordings.value).c_str());
    return ExitCode::kOk;
  }
  if (recordings.value->empty()) {
    // With --json an empty history still prints an empty array, because the JSON branch returns
    // before this check.
    std::printf("No recordings%s in the store.\n", room ? (" of room " + std::to_string(*room)).c_str() : "");
    return ExitCode::kOk;
  }
  std::vector<std::vector<std::string>> table = {
      {"ID", "ROOM", "NODE", "STARTED", "LENGTH", "SIZE", "END", "FILE", "MP4"}};
  for (const RecordingEntry& recording : *recordings.value) {
    table.push_back({std::to_string(recording.id), std::to_string(recording.room), CellText(recording.node),
                     LocalTimeText(recording.startedMs),
                     LengthText(recording.seconds), SizeText(recording.bytes),
                     recording.endedMs ? CellText(recording.reason) : "recording", CellText(recording.file),
                     CellText(recording.mp4)});
  }
  std::fputs(FormatTable(table).c_str(), stdout);
  return ExitCode::kOk;
}

}  // namespace liverec
