#pragma once
// What the command-line tests share: running liverec as a child process and
// reading what it printed and recorded.

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "demo_server.h"

namespace liverec::test {

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

inline ProcessResult Liverec(std::vector<std::string> args, RunOptions options = {}) {
  args.insert(args.begin(), LIVEREC_BINARY);
  return RunProcess(args, options);
}

inline bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

inline std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

inline bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The contents of `paths`, sorted: two sets of files compared one to one.
inline std::vector<std::string> SortedContents(const std::vector<std::string>& paths) {
  std::vector<std::string> contents;
  for (const auto& path : paths) contents.push_back(ReadFile(path));
  std::sort(contents.begin(), contents.end());
  return contents;
}

}  // namespace liverec::test
