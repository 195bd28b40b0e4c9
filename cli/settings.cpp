/*
 * Defines the table of settings that the command line and the config file share, with one entry
 * per key. Each entry carries a key, an optional short letter, a placeholder, a bit mask of the
 * commands that accept it, help text and a reader. A reader checks one text value and either
 * stores it in a Settings field, or leaves the field unchanged and writes a one-line reason.
 * FindSetting looks up a key with a linear scan, and CommandAccepts tests a command's bit against
 * an entry's mask.
 */
#include "cli/settings.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "platform/paths.h"
#include "recorder/recorder.h"
#include "shell/name_template.h"

namespace liverec {
namespace {

bool ReadHost(std::string_view value, Settings& settings, std::string* reason) {
  if (value.empty()) {
    *reason = "needs a host name";
    return false;
  }
  for (const char c : value) {
    // Control bytes, space, DEL and '/' are refused. The cast to unsigned char makes bytes from
    // 0x80 upward compare above ' ', so non-ASCII bytes pass.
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
    // substr(1) keeps the slash: "~/rec" with home /home/u becomes /home/u/rec, and "~" alone
    // becomes the home folder. "~name/..." is stored unexpanded.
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
  // from_chars must consume the whole text, so "30s" and " 30" both fail. "nan" parses but fails
  // !(read > 0), "inf" fails the maximum, and zero fails too.
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || !(read > 0) ||
      read > maximum) {
    *reason = "needs a positive number of " + std::string(unit) + ", not \"" + std::string(value) + "\"";
    return false;
  }
  *number = read;
  return true;
}

bool ReadSeconds(std::string_view value, double* seconds, std::string* reason) {
  // Fractions are accepted, so "1.5" is a second and a half; 1e9 is the ceiling for every seconds
  // setting.
  return ReadPositive(value, 1e9, "seconds", seconds, reason);
}

// At most a terabyte.
bool ReadMegabytes(std::string_view value, double* megabytes, std::string* reason) {
  // Fractions pass here too: "0.5" is half a MiB.
  return ReadPositive(value, 1e6, "MB", megabytes, reason);
}

bool ReadRemuxFormat(std::string_view value, Settings& settings, std::string* reason) {
  if (value != "mp4" && value != "none") {
    *reason = "needs mp4 or none, not \"" + std::string(value) + "\"";
    return false;
  }
  // Only the exact lowercase words are accepted, so "MP4" is refused.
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
  // The value must be a whole number from 1 to 86400, a day in seconds. "0", "90000" and "1.5" are
  // refused; for "1.5" from_chars stops at the '.', so end falls short of the text.
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || seconds < 1 ||
      seconds > 86400) {
    *reason = "needs a whole number of seconds from 1 to 86400, not \"" + std::string(value) + "\"";
    return false;
  }
  settings.pollSeconds = seconds;
  return true;
}

bool ReadMaxRecordings(std::string_view value, Settings& settings, std::string* reason) {
  int count = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
  // The upper bound is kMaxPoolSize, and the reason quotes the same constant so the message always
  // matches the limit.
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || count < 1 ||
      count > kMaxPoolSize) {
    *reason = "needs a whole number from 1 to " + std::to_string(kMaxPoolSize) + ", not \"" + std::string(value) + "\"";
    return false;
  }
  settings.maxRecordings = count;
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

// ADDR:PORT: a host name or address (an IPv6 one in brackets) and a port.
bool ReadListen(std::string_view value, Settings& settings, std::string* reason) {
  // The last colon is used, so a bracketed IPv6 address keeps its own colons: "[::1]:8423" splits
  // before 8423. colon > 0 refuses ":8423", which has no host.
  const std::size_t colon = value.rfind(':');
  int port = -1;
  if (colon != std::string_view::npos && colon > 0) {
    const std::string_view digits = value.substr(colon + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // Only the port is read here; any port from 0 to 65535 passes, and the host text is stored as
    // given.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) port = -1;
  }
  if (port < 0 || port > 65535) {
    *reason = "needs ADDR:PORT, such as 127.0.0.1:8423, not \"" + std::string(value) + "\"";
    return false;
  }
  settings.listen = value;
  return true;
}

bool ReadTokenFile(std::string_view value, Settings& settings, std::string* reason) {
  if (value.empty()) {
    *reason = "needs a file";
    return false;
  }
  // Uses the same "~" expansion as ReadFolder: "~/t" becomes the home folder followed by "/t".
  settings.tokenFile = value == "~" || value.starts_with("~/") ? HomeDirectory() + std::string(value.substr(1))
                                                                : std::string(value);
  return true;
}

// Each one adds a URL: the config file may hold several lines.
bool ReadWebhook(std::string_view value, Settings& settings, std::string* reason) {
  const bool web = value.starts_with("http://") || value.starts_with("https://");
  const bool clean = std::ranges::none_of(value, [](char c) { return static_cast<unsigned char>(c) <= ' '; });
  if (!web || !clean || value.size() <= 8) {
    *reason = "needs an http:// or https:// URL without spaces, not \"" + std::string(value) + "\"";
    return false;
  }
  // Each call appends and never replaces, so every webhook line adds a URL and duplicates are
  // kept.
  settings.webhooks.emplace_back(value);
  return true;
}

bool ReadWebhookSecret(std::string_view value, Settings& settings, std::string* reason) {
  if (value.empty()) {
    *reason = "needs a text";
    return false;
  }
  settings.webhookSecret = value;
  return true;
}

bool ReadDatabase(std::string_view value, Settings& settings, std::string* reason) {
  if (value.empty()) {
    *reason = "needs a file, sqlite:FILE or postgresql://USER@HOST/DB";
    return false;
  }
  // Only emptiness is checked; the text is stored as given.
  settings.database = value;
  return true;
}

// A node's name names its folder of recordings too: letters, digits, '.', '_'
// and '-', not starting with a dot.
bool ReadNode(std::string_view value, Settings& settings, std::string* reason) {
  const bool clean = std::ranges::all_of(value, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
  // These are the same characters and the same 64-character limit that serve's host-name fallback
  // applies when no --node is given.
  if (value.empty() || value.size() > 64 || !clean || value.front() == '.') {
    *reason = "needs a name of up to 64 letters, digits, '.', '_' or '-' (not starting with '.'), not \"" +
              std::string(value) + "\"";
    return false;
  }
  settings.node = value;
  return true;
}

// SettingTable returns the entries in this order. The lambdas adapt the pointer-taking readers to
// the entry's (value, settings, reason) form, so one reader serves several keys.
constexpr std::array kSettings = {
    SettingEntry{"api-host", '\0', "HOST", kForWindow | kForResolve | kForRecord | kForServe,
                 "host of the room-information interface", &ReadHost},
    SettingEntry{"output", 'o', "DIR", kForWindow | kForRecord | kForRoomsAdd | kForServe,
                 "folder for the recordings, made when missing", &ReadFolder},
    SettingEntry{"name", '\0', "TEMPLATE", kForWindow | kForRecord | kForRoomsAdd | kForServe,
                 "how new files are named (see below; {ts})", &ReadNameTemplate},
    SettingEntry{"duration", '\0', "SECONDS", kForRecord, "record: end each recording after SECONDS",
                 [](std::string_view value, Settings& settings, std::string* reason) {
                   return ReadSeconds(value, &settings.durationSeconds, reason);
                 }},
    SettingEntry{"stall-timeout", '\0', "SECONDS", kForWindow | kForRecord | kForRoomsAdd | kForServe,
                 "end a recording silent for SECONDS (default 30)",
                 [](std::string_view value, Settings& settings, std::string* reason) {
                   return ReadSeconds(value, &settings.stallTimeoutSeconds, reason);
                 }},
    SettingEntry{"split-time", '\0', "SECONDS", kForWindow | kForRecord | kForRoomsAdd | kForServe,
                 "a new file at the first keyframe after SECONDS",
                 [](std::string_view value, Settings& settings, std::string* reason) {
                   return ReadSeconds(value, &settings.splitSeconds, reason);
                 }},
    SettingEntry{"split-size", '\0', "MB", kForWindow | kForRecord | kForRoomsAdd | kForServe,
                 "a new file at the first keyframe after MB (MiB)",
                 [](std::string_view value, Settings& settings, std::string* reason) {
                   return ReadMegabytes(value, &settings.splitMegabytes, reason);
                 }},
    SettingEntry{"index", '\0', "yes|no", kForWindow | kForRecord | kForServe,
                 "files from 0 with duration and keyframe index (yes)",
                 [](std::string_view value, Settings& settings, std::string* reason) {
                   return ReadYesNo(value, &settings.index, reason);
                 }},
    SettingEntry{"remux", '\0', "mp4", kForWindow | kForRecord | kForRoomsAdd | kForServe,
                 "remux each finished file to NAME.mp4",
                 &ReadRemuxFormat},
    SettingEntry{"remux-delete", '\0', "", kForWindow | kForRecord | kForServe,
                 "delete each FLV once its MP4 is checked",
                 [](std::string_view value, Settings& settings, std::string* reason) {
                   return ReadYesNo(value, &settings.remuxDelete, reason);
                 }},
    SettingEntry{"reconnect", '\0', "yes|no", kForWindow | kForRecord | kForServe,
                 "connect again while the room is live (yes)",
                 [](std::string_view value, Settings& settings, std::string* reason) {
                   return ReadYesNo(value, &settings.reconnect, reason);
                 }},
    SettingEntry{"poll", '\0', "SECONDS", kForWindow | kForRecord | kForServe,
                 "check a room that is not live every SECONDS (30)", &ReadPoll},
    SettingEntry{"max-recordings", '\0', "N", kForRecord | kForServe,
                 "record at most N lives at once (50, up to 1000)", &ReadMaxRecordings},
    SettingEntry{"node", '\0', "NAME", kForServe, "serve: its name as a node (the host name)",
                 &ReadNode},
    SettingEntry{"database", '\0', "URL", kForStore, "the room store: FILE, sqlite:FILE or postgresql://",
                 &ReadDatabase},
    SettingEntry{"listen", '\0', "ADDR:PORT", kForServe, "serve: the API's address (127.0.0.1:8423)",
                 &ReadListen},
    SettingEntry{"token-file", '\0', "FILE", kForServe, "serve: the API's token, needed off loopback",
                 &ReadTokenFile},
    SettingEntry{"webhook", '\0', "URL", kForServe, "serve: POST each event to URL (repeatable)",
                 &ReadWebhook},
    SettingEntry{"webhook-secret", '\0', "TEXT", kForServe, "serve: sign the webhooks' bodies with TEXT",
                 &ReadWebhookSecret},
};

}  // namespace

// The span views a static array, so it stays valid for the whole program.
std::span<const SettingEntry> SettingTable() { return kSettings; }

const SettingEntry* FindSetting(std::string_view key) {
  for (const SettingEntry& setting : kSettings) {
    // Keys are compared exactly; the short letter is not searched here.
    if (setting.key == key) return &setting;
  }
  return nullptr;
}

// AcceptsSetting just applies CommandAccepts to the entry's own mask.
bool AcceptsSetting(const SettingEntry& setting, Command command) { return CommandAccepts(setting.commands, command); }

// A nonzero AND means the command's bit is among the entry's bits, so a mask of 0 accepts no
// command.
bool CommandAccepts(unsigned commands, Command command) { return (commands & CommandBit(command)) != 0; }

}  // namespace liverec
