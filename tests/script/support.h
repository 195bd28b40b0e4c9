#pragma once
// Helpers shared by the script and utilities tests.

#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/codepage.h"

namespace liverec {

// Test texts are written in UTF-8 source; the program's texts are code page 936.
inline std::string Gbk(const char* utf8) { return Utf16ToAnsi(Utf8ToUtf16(utf8)); }

// A fresh directory below the system's temporary folder, removed with its
// content at the end of the test.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(const std::string& name)
      : path_(std::filesystem::temp_directory_path() /
              ("liverec-" + name + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDirectory() { std::filesystem::remove_all(path_); }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace liverec
