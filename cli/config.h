#pragma once
// The config file: settings that every run starts from, so that a user need not
// repeat them on each command line. Qt-free; any thread.
//
// The file holds one `KEY=VALUE` per line, with the keys of SettingTable()
// (settings.h), which are the long options' names without "--":
//
//   # where the recordings go
//   output = ~/Videos/live
//   api-host=127.0.0.1
//
// Spaces and tabs around the key and the value are dropped; blank lines and lines
// whose first other character is '#' are skipped (a '#' later in a line belongs
// to the value). A key given twice keeps its last value. Every key is accepted
// for every command, and a command ignores the keys it does not use.

#include <cstddef>
#include <string>
#include <string_view>

#include "cli/settings.h"

namespace liverec {

// Longest config file read; a longer one is refused rather than read whole.
inline constexpr std::size_t kMaxConfigBytes = 1 << 20;

// $XDG_CONFIG_HOME/liverec/config, else ~/.config/liverec/config.
std::string DefaultConfigFile();

// Reads the lines of `text` into `settings`. On an unknown key or a bad value
// returns false, with "FILE:LINE: reason" in `error` (FILE is `fileName`);
// `settings` then holds the lines before the bad one.
bool ParseConfig(std::string_view text, std::string_view fileName, Settings* settings, std::string* error);

enum class ConfigPresence {
  kOptional,  // the default file: a missing one is no error
  kRequired,  // a file the user named
};

// Reads the file at `path` and parses it into `settings`. False, with the reason
// and the path in `error`, when it cannot be read (except a missing optional
// file, which leaves `settings` as it was), is longer than kMaxConfigBytes or
// does not parse.
bool LoadConfigFile(const std::string& path, ConfigPresence presence, Settings* settings, std::string* error);

}  // namespace liverec
