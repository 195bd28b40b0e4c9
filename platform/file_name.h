#pragma once
// A file's name on disk together with the text that the program's lists show for
// it. The name on disk is the bytes Linux stores (UTF-8 here); the display text is
// a code page 936 text derived from it. A FileName is made only from the name on
// disk, so the two cannot be swapped: code that opens, measures or deletes the
// file uses OnDisk(), code that shows it uses DisplayText(), and a name on disk is
// never rebuilt from a display text (which may have lost characters that code
// page 936 cannot hold).
//
// Immutable; copies may cross threads.

#include <string>

#include "platform/codepage.h"

namespace liverec {

class FileName {
 public:
  FileName() = default;
  explicit FileName(std::string onDisk) : onDisk_(std::move(onDisk)) {}

  const std::string& OnDisk() const { return onDisk_; }
  std::string DisplayText() const { return Utf8ToAnsi(onDisk_); }
  bool empty() const { return onDisk_.empty(); }

  friend bool operator==(const FileName&, const FileName&) = default;

 private:
  std::string onDisk_;
};

}  // namespace liverec
