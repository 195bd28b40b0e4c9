/*
 * Carries out rooms add, list and remove against the room store. Each subcommand opens the store
 * itself through OpenStoreForCommand. Add checks every link before the store is opened and stores
 * each link with only the room options given on the command line. List prints a table or JSON, and
 * remove accepts ids or links. Each printed id is flushed on its own, so a process reading stdout
 * gets it as soon as that room is done.
 */
#include "cli/rooms_command.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>

#include "cli/store_commands.h"
#include "cli/text_table.h"
#include "platform/log.h"
#include "store/store_json.h"

namespace liverec {
namespace {

bool Given(const CommandLine& commandLine, std::string_view key) {
  // A setting counts only when its key is in givenSettings, so a default value left in the
  // CommandLine is never copied into a room's options.
  return std::ranges::find(commandLine.givenSettings, key) != commandLine.givenSettings.end();
}

// The room options are the settings the command line gives, not the config
// file's: those stay the recording program's own.
RoomOptions OptionsFromCommandLine(const CommandLine& commandLine) {
  RoomOptions options;
  if (Given(commandLine, "name")) options.nameTemplate = commandLine.nameTemplate;
  if (Given(commandLine, "output")) {
    // The program that records the room runs elsewhere: a relative folder is
    // taken from here.
    std::error_code error;
    // absolute() resolves the folder against this process's working directory, and if it fails the
    // folder is kept as typed. lexically_normal then drops "." and ".." parts: "rec/../out" run
    // from /home/u becomes /home/u/out.
    const std::filesystem::path folder = std::filesystem::absolute(commandLine.outputDirectory, error);
    options.outputDirectory = error ? commandLine.outputDirectory : folder.lexically_normal().string();
  }
  if (Given(commandLine, "split-time")) options.splitSeconds = commandLine.splitSeconds;
  if (Given(commandLine, "split-size")) options.splitMegabytes = commandLine.splitMegabytes;
  if (Given(commandLine, "remux")) options.remuxMp4 = commandLine.remuxMp4;
  if (Given(commandLine, "stall-timeout")) options.stallTimeoutSeconds = commandLine.stallTimeoutSeconds;
  return options;
}

std::string Number(double value) {
  char text[32];
  // %g drops trailing zeros: 600 prints as "600" and 1.5 as "1.5".
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string OptionsText(const RoomOptions& options) {
  std::vector<std::string> parts;
  if (!options.nameTemplate.empty()) parts.push_back("--name " + options.nameTemplate);
  if (!options.outputDirectory.empty()) parts.push_back("-o " + options.outputDirectory);
  if (options.splitSeconds > 0) parts.push_back("--split-time " + Number(options.splitSeconds));
  if (options.splitMegabytes > 0) parts.push_back("--split-size " + Number(options.splitMegabytes));
  // remuxMp4 is optional: when it is unset nothing is shown, while a set false still shows
  // "--remux none".
  if (options.remuxMp4) parts.push_back(*options.remuxMp4 ? "--remux mp4" : "--remux none");
  if (options.stallTimeoutSeconds > 0) parts.push_back("--stall-timeout " + Number(options.stallTimeoutSeconds));
  std::string text;
  // The parts are joined by single spaces, and the result goes through CellText like every other
  // cell of the table.
  for (const std::string& part : parts) text += (text.empty() ? "" : " ") + part;
  return CellText(text);
}

ExitCode AddRooms(const CommandLine& commandLine) {
  for (const std::string& link : commandLine.links) {
    // Every link is checked before the store is opened, so a single bad link adds no room at all
    // and the command exits 1.
    if (const std::string problem = RoomLinkProblem(link); !problem.empty()) {
      std::fprintf(stderr, "liverec: rooms add: %s: \"%s\"\n", problem.c_str(), EscapeControlCharacters(link).c_str());
      return ExitCode::kUsage;
    }
  }
  const std::unique_ptr<Store> store = OpenStoreForCommand(commandLine);
  if (!store) return ExitCode::kStoreFailed;
  const RoomOptions options = OptionsFromCommandLine(commandLine);
  for (const std::string& link : commandLine.links) {
    const StoreResult<AddedRoom> added = store->AddRoom(link, options);
    // A store failure stops the loop at once. Rooms added before it stay added, and their ids have
    // already been printed.
    if (!added.ok()) return StoreFailed(added.error);
    std::printf("%lld\n", static_cast<long long>(added.value->id));
    std::fflush(stdout);
    // A link that is already stored still prints its existing id on stdout, which keeps one id per
    // link. The note that it existed goes to stderr.
    if (added.value->existed) {
      std::fprintf(stderr, "liverec: %s is in the store already (room %lld); it was not added again\n",
                   EscapeControlCharacters(link).c_str(), static_cast<long long>(added.value->id));
    }
  }
  return ExitCode::kOk;
}

ExitCode ListRooms(const CommandLine& commandLine) {
  const std::unique_ptr<Store> store = OpenStoreForCommand(commandLine);
  if (!store) return ExitCode::kStoreFailed;
  const StoreResult<std::vector<Room>> rooms = store->Rooms();
  if (!rooms.ok()) return StoreFailed(rooms.error);
  if (commandLine.output == OutputStyle::kJson) {
    std::printf("%s\n", RoomsJson(*rooms.value).c_str());
    return ExitCode::kOk;
  }
  if (rooms.value->empty()) {
    std::printf("No rooms in the store; add one with: liverec rooms add LINK\n");
    return ExitCode::kOk;
  }
  std::vector<std::vector<std::string>> table = {
      {"ID", "STATE", "MONITORED", "NODE", "LAST LIVE", "ROOM ID", "TITLE", "LINK", "OPTIONS"}};
  for (const Room& room : *rooms.value) {
    table.push_back({std::to_string(room.id), std::string(RoomStateName(room.state)), room.monitored ? "yes" : "no",
                     CellText(room.node), LocalTimeText(room.lastLiveMs), CellText(room.roomId), CellText(room.title), CellText(room.link),
                     OptionsText(room.options)});
  }
  std::fputs(FormatTable(table).c_str(), stdout);
  return ExitCode::kOk;
}

// A whole number from 1: a room's id; anything else is a link.
std::optional<StoreId> AsRoomId(const std::string& text) {
  StoreId id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  // from_chars stops at the first non-digit, so "12abc" leaves end short and is treated as a link.
  // "0", "-3" and a number too large for StoreId are links as well, while "7" is id 7.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || id < 1) return std::nullopt;
  return id;
}

ExitCode RemoveRooms(const CommandLine& commandLine) {
  const std::unique_ptr<Store> store = OpenStoreForCommand(commandLine);
  if (!store) return ExitCode::kStoreFailed;
  ExitCode code = ExitCode::kOk;
  for (const std::string& named : commandLine.links) {
    const std::optional<StoreId> id = AsRoomId(named);
    // A name that parses as an id is looked up only as an id, never also as a link.
    const StoreResult<std::optional<Room>> found = id ? store->FindRoom(*id) : store->FindRoomByLink(named);
    if (!found.ok()) return StoreFailed(found.error);
    const StoreResult<bool> removed =
        found.value->has_value() ? store->RemoveRoom((*found.value)->id) : StoreResult<bool>{false, {}};
    if (!removed.ok()) return StoreFailed(removed.error);
    if (!*removed.value) {
      std::fprintf(stderr, "liverec: no room %s in the store\n", EscapeControlCharacters(named).c_str());
      // An unknown room does not stop the rest: the other rooms are still removed, and the command
      // returns 1 at the end.
      code = ExitCode::kUsage;
      continue;
    }
    std::printf("%lld\n", static_cast<long long>((*found.value)->id));
    std::fflush(stdout);
  }
  return code;
}

}  // namespace

ExitCode RunRoomsCommand(const CommandLine& commandLine) {
  // Only the three rooms subcommands do any work; every other command falls through to kUsage.
  switch (commandLine.command) {
    case Command::kRoomsAdd:
      return AddRooms(commandLine);
    case Command::kRoomsList:
      return ListRooms(commandLine);
    case Command::kRoomsRemove:
      return RemoveRooms(commandLine);
    case Command::kWindow:
    case Command::kResolve:
    case Command::kRecord:
    case Command::kRecordings:
    case Command::kNodes:
    case Command::kServe:
    case Command::kFix:
    case Command::kHelp:
    case Command::kVersion:
      break;
  }
  return ExitCode::kUsage;
}

}  // namespace liverec
