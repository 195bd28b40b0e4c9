#include "cli/settings.h"

#include <array>
#include <charconv>

#include "platform/paths.h"
#include "shell/name_template.h"

namespace liverec {
namespace {

bool ReadHost(std::string_view value, Settings& settings, std::string* reason) {
  if (value.empty()) {
    *reason = "needs a host name";
    return false;
  }
  for (const char c : value) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == 0x7F) {
      *reason = "needs a host name without spaces or slashes, not \"" + std::string(value) + "\"";
      return false;
    }
  }
  settings.apiHost = value;
  return true;
}

bool ReadFolder(std::string_view value, Settings& settings, std::string* reason) {
  if (value.empty()) {
    *reason = "needs a folder";
    return false;
  }
  // The config file is not read by a shell, so "~/" is expanded here.
  if (value == "~" || value.starts_with("~/")) {
    settings.outputDirectory = HomeDirectory() + std::string(value.substr(1));
    return true;
  }
  settings.outputDirectory = value;
  return true;
}

// A positive number up to `maximum`; `unit` names it in the reason of a bad one.
bool ReadPositive(std::string_view value, double maximum, std::string_view unit, double* number,
                  std::string* reason) {
  double read = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), read);
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || !(read > 0) ||
      read > maximum) {
    *reason = "needs a positive number of " + std::string(unit) + ", not \"" + std::string(value) + "\"";
    return false;
  }
  *number = read;
  return true;
}

bool ReadSeconds(std::string_view value, double* seconds, std::string* reason) {
  return ReadPositive(value, 1e9, "seconds", seconds, reason);
}

// At most a terabyte.
bool ReadMegabytes(std::string_view value, double* megabytes, std::string* reason) {
  return ReadPositive(value, 1e6, "MB", megabytes, reason);
}

bool ReadRemuxFormat(std::string_view value, Settings& settings, std::string* reason) {
  if (value != "mp4" && value != "none") {
    *reason = "needs mp4 or none, not \"" + std::string(value) + "\"";
    return false;
  }
  settings.remuxMp4 = value == "mp4";
  return true;
}

bool ReadYesNo(std::string_view value, bool* flag, std::string* reason) {
  if (value != "yes" && value != "no") {
    *reason = "needs yes or no, not \"" + std::string(value) + "\"";
    return false;
  }
  *flag = value == "yes";
  return true;
}

bool ReadPoll(std::string_view value, Settings& settings, std::string* reason) {
  int seconds = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || seconds < 1 ||
      seconds > 86400) {
    *reason = "needs a whole number of seconds from 1 to 86400, not \"" + std::string(value) + "\"";
    return false;
  }
  settings.pollSeconds = seconds;
  return true;
}

bool ReadNameTemplate(std::string_view value, Settings& settings, std::string* reason) {
  if (value.empty()) {
    *reason = "needs a template such as {room}-{date}-{time}";
    return false;
  }
  if (!CheckNameTemplate(value, reason)) {
    *reason = "\"" + std::string(value) + "\" " + *reason;
    return false;
  }
  settings.nameTemplate = value;
  return true;
}

constexpr std::array kSettings = {
    SettingEntry{"api-host", '\0', "HOST", kForWindow | kForResolve | kForRecord,
                 "host of the room-information interface", &ReadHost},
    SettingEntry{"output", 'o', "DIR", kForWindow | kForRecord,
                 "folder for the recordings, made when missing", &ReadFolder},
    SettingEntry{"name", '\0', "TEMPLATE", kForWindow | kForRecord,
                 "how new files are named (see below; {ts})", &ReadNameTemplate},
    SettingEntry{"duration", '\0', "SECONDS", kForRecord, "record: end each recording after SECONDS",
                 [](std::string_view value, Settings& settings, std::string* reason) {
                   return ReadSeconds(value, &settings.durationSeconds, reason);
                 }},
    SettingEntry{"stall-timeout", '\0', "SECONDS", kForWindow | kForRecord,
                 "end a recording silent for SECONDS (default 30)",
                 [](std::string_view value, Settings& settings, std::string* reason) {
                   return ReadSeconds(value, &settings.stallTimeoutSeconds, reason);
                 }},
    SettingEntry{"split-time", '\0', "SECONDS", kForWindow | kForRecord,
                 "a new file at the first keyframe after SECONDS",
                 [](std::string_view value, Settings& settings, std::string* reason) {
                   return ReadSeconds(value, &settings.splitSeconds, reason);
                 }},
    SettingEntry{"split-size", '\0', "MB", kForWindow | kForRecord,
                 "a new file at the first keyframe after MB (MiB)",
                 [](std::string_view value, Settings& settings, std::string* reason) {
                   return ReadMegabytes(value, &settings.splitMegabytes, reason);
                 }},
    SettingEntry{"index", '\0', "yes|no", kForWindow | kForRecord,
                 "files from 0 with duration and keyframe index (yes)",
                 [](std::string_view value, Settings& settings, std::string* reason) {
                   return ReadYesNo(value, &settings.index, reason);
                 }},
    SettingEntry{"remux", '\0', "mp4", kForWindow | kForRecord, "remux each finished file to NAME.mp4",
                 &ReadRemuxFormat},
    SettingEntry{"remux-delete", '\0', "", kForWindow | kForRecord,
                 "delete each FLV once its MP4 is checked",
                 [](std::string_view value, Settings& settings, std::string* reason) {
                   return ReadYesNo(value, &settings.remuxDelete, reason);
                 }},
    SettingEntry{"reconnect", '\0', "yes|no", kForWindow | kForRecord,
                 "connect again while the room is live (yes)",
                 [](std::string_view value, Settings& settings, std::string* reason) {
                   return ReadYesNo(value, &settings.reconnect, reason);
                 }},
    SettingEntry{"poll", '\0', "SECONDS", kForWindow | kForRecord,
                 "check a room that is not live every SECONDS (30)", &ReadPoll},
};

}  // namespace

std::span<const SettingEntry> SettingTable() { return kSettings; }

const SettingEntry* FindSetting(std::string_view key) {
  for (const SettingEntry& setting : kSettings) {
    if (setting.key == key) return &setting;
  }
  return nullptr;
}

bool AcceptsSetting(const SettingEntry& setting, Command command) { return CommandAccepts(setting.commands, command); }

bool CommandAccepts(unsigned commands, Command command) {
  switch (command) {
    case Command::kWindow:
      return (commands & kForWindow) != 0;
    case Command::kResolve:
      return (commands & kForResolve) != 0;
    case Command::kRecord:
      return (commands & kForRecord) != 0;
    case Command::kFix:
      return (commands & kForFix) != 0;
    case Command::kHelp:
    case Command::kVersion:
      return false;
  }
  return false;
}

}  // namespace liverec
