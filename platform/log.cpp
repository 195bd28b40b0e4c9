/*
 * Writes leveled diagnostic lines to standard error: Log checks the level, builds the line from a
 * fixed prefix, the level's name and the escaped component and message, and writes it under a
 * lock. The level sits in an atomic int that stays kUnset until the first check reads LIVEREC_LOG
 * or SetLogLevel stores one.
 */
#include "platform/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/utf8.h"

namespace liverec {
namespace {

constexpr int kUnset = -1;

// The level in force; kUnset until the environment has been read.
std::atomic<int> g_level{kUnset};

int LevelFromEnvironment() {
  const char* value = std::getenv("LIVEREC_LOG");
  const std::string_view name = value != nullptr ? value : "";
  if (name == "error") return static_cast<int>(LogLevel::kError);
  if (name == "warning") return static_cast<int>(LogLevel::kWarning);
  if (name == "info") return static_cast<int>(LogLevel::kInfo);
  if (name == "debug") return static_cast<int>(LogLevel::kDebug);
  // An unset, empty or unrecognised value, including one in another letter case, keeps the log
  // off.
  return static_cast<int>(LogLevel::kOff);
}

int CurrentLevel() {
  int level = g_level.load(std::memory_order_relaxed);
  if (level == kUnset) {
    int expected = kUnset;
    // The exchange succeeds only while the value is still kUnset, so a level stored meanwhile by
    // SetLogLevel or another thread is kept, and the reload returns whichever won.
    g_level.compare_exchange_strong(expected, LevelFromEnvironment());
    level = g_level.load();
  }
  return level;
}

std::string_view LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kOff:
      return "off";
    case LogLevel::kError:
      return "error";
    case LogLevel::kWarning:
      return "warning";
    case LogLevel::kInfo:
      return "info";
    case LogLevel::kDebug:
      return "debug";
  }
  return "";
}

void AppendEscaped(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

}  // namespace

void SetLogLevel(LogLevel level) { g_level.store(static_cast<int>(level)); }

bool LogEnabled(LogLevel level) {
  // Levels rise with detail: with kWarning set, errors and warnings pass and info does not; kOff
  // is refused although its value is lowest.
  return level != LogLevel::kOff && static_cast<int>(level) <= CurrentLevel();
}

void Log(LogLevel level, std::string_view component, std::string_view message) {
  if (!LogEnabled(level)) return;
  std::string line = "liverec: ";
  line += LevelName(level);
  line += ": ";
  line += EscapeControlCharacters(component);
  line += ": ";
  line += EscapeControlCharacters(message);
  line += '\n';
  // One write per line, so lines of several threads never interleave.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string EscapeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text[0]);
    const std::size_t length = Utf8SequenceLength(text);
    // Invalid bytes, C0 controls and DEL consume one byte each, so ESC becomes \x1b and the rest
    // of an escape sequence stays harmless visible text.
    if (length == 0 || byte < 0x20 || byte == 0x7F) {
      AppendEscaped(out, byte);
      text.remove_prefix(1);
      continue;
    }
    if (byte == '\\') {
      out += "\\\\";
    } else if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0) {
      // C1 controls (U+0080..U+009F): CSI and friends on some terminals.
      AppendEscaped(out, byte);
      AppendEscaped(out, static_cast<unsigned char>(text[1]));
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace liverec
