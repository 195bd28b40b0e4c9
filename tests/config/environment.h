#pragma once
// Environment variables set for the length of one test.

#include <optional>
#include <string>
#include <vector>

namespace liverec::test {

// Sets (or, for nullopt, removes) each variable, and restores the old values when
// it goes away.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::initializer_list<std::pair<std::string, std::optional<std::string>>> values);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Writes `text` into the file at `path`, making its folder; fails the test when it cannot.
void WriteTextFile(const std::string& path, const std::string& text);

}  // namespace liverec::test
