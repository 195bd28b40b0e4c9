/*
 * Reads the config file into Settings. LoadConfigFile rejects a missing required path or a folder,
 * reads at most one byte beyond kMaxConfigBytes and hands the text to ParseConfig. ParseConfig
 * walks the text one line at a time with TakeLine and trims each line with Trimmed. It skips blank
 * and '#' lines, splits each other line at its first '=', and lets the matching SettingEntry's
 * read function store the value, stopping at the first bad line.
 */
#include "cli/config.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/paths.h"

namespace liverec {
namespace {

// Only spaces and tabs are trimmed, and an all-blank text gives an empty view: "  a=b \t" becomes
// "a=b".
std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// A line of `text` with its end-of-line characters; `text` loses the line.
std::string_view TakeLine(std::string_view& text) {
  // With no '\n' left, end is npos: substr takes the rest and remove_prefix empties text, which
  // ends ParseConfig's loop.
  const auto end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);  // written on Windows
  return line;
}

}  // namespace

std::string DefaultConfigFile() { return ConfigDirectory() + "/liverec/config"; }

bool ParseConfig(std::string_view text, std::string_view fileName, Settings* settings, std::string* error) {
  // Editors on some systems start a UTF-8 file with a byte-order mark.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Every line is counted, blank and comment lines too, so the error names the file's real line.
  for (int lineNumber = 1; !text.empty(); ++lineNumber) {
    const std::string_view line = Trimmed(TakeLine(text));
    if (line.empty() || line.front() == '#') continue;
    const std::string where = std::string(fileName) + ":" + std::to_string(lineNumber) + ": ";
    // Only the first '=' splits the line, so a value may contain '=': "k=a=b" gives key "k" and
    // value "a=b".
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
      *error = where + "expected KEY=VALUE, not \"" + std::string(line) + "\"";
      return false;
    }
    const std::string_view key = Trimmed(line.substr(0, equals));
    const SettingEntry* setting = FindSetting(key);
    if (setting == nullptr) {
      *error = where + "unknown key \"" + std::string(key) + "\"";
      return false;
    }
    std::string reason;
    // An empty value is still handed to the setting's reader, which decides whether it is allowed.
    if (!setting->read(Trimmed(line.substr(equals + 1)), *settings, &reason)) {
      *error = where + std::string(key) + " " + reason;
      return false;
    }
  }
  return true;
}

bool LoadConfigFile(const std::string& path, ConfigPresence presence, Settings* settings,
                    std::string* error) {
  std::error_code statusError;
  // The error_code overload does not throw; a path that is neither missing nor a folder goes on to
  // the open below, which reports its own failure.
  const std::filesystem::file_type type = std::filesystem::status(path, statusError).type();
  if (type == std::filesystem::file_type::not_found) {
    if (presence == ConfigPresence::kOptional) return true;
    *error = "the config file " + path + " does not exist";
    return false;
  }
  if (type == std::filesystem::file_type::directory) {
    *error = "the config file " + path + " is a folder";
    return false;
  }
  // Cleared so that strerror reports what the failed open left in errno, not an earlier error.
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot read the config file " + path + ": " + std::strerror(errno);
    return false;
  }
  // One byte more than allowed tells a file that is too long.
  std::string text(kMaxConfigBytes + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (file.bad()) {
    *error = "cannot read the config file " + path;
    return false;
  }
  // gcount is how many bytes the read took, so a short file's text shrinks to its length and loses
  // the zero fill.
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (text.size() > kMaxConfigBytes) {
    *error = "the config file " + path + " is longer than " + std::to_string(kMaxConfigBytes) + " bytes";
    return false;
  }
  return ParseConfig(text, path, settings, error);
}

}  // namespace liverec
