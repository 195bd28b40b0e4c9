/*
 * Test helpers for environment and files. ScopedEnvironment saves each named variable's old value
 * before setting or removing it, and its destructor puts the saved values back. WriteTextFile
 * writes a file after making its folders.
 */
#include "environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace liverec::test {
namespace {

void Set(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnvironment::ScopedEnvironment(
    std::initializer_list<std::pair<std::string, std::optional<std::string>>> values) {
  for (const auto& [name, value] : values) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    Set(name, value);
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  // Restoring in reverse order matters when a name appears twice in the list: the first saved
  // value, the true original, is restored last.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) Set(it->first, it->second);
}

void WriteTextFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream file(path, std::ios::binary);
  file << text;
  ASSERT_TRUE(file.good()) << path;
}

}  // namespace liverec::test
