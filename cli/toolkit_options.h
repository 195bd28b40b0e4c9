#pragma once
// The options that Qt documents for every application with widgets
// (QGuiApplication and QApplication), which the window accepts and hands to Qt
// unchanged. Qt takes "--name" as "-name" too, and so do these. Qt-free, so that
// the command line is read before Qt starts; the table is immutable.

#include <span>
#include <string_view>

namespace liverec {

struct ToolkitOption {
  enum class Value {
    kNone,                // a flag: -reverse
    kNextArgument,        // -platform offscreen
    kNextOrAfterEquals,   // -style fusion or -style=fusion
  };
  std::string_view name;       // without the dash
  Value value;
  std::string_view valueName;  // for the help
  std::string_view help;       // one line
};

std::span<const ToolkitOption> ToolkitOptions();

// The option that `argument` names ("-style=fusion" names style), or nullptr.
// `valueIncluded` says whether the value came with it after "=".
const ToolkitOption* FindToolkitOption(std::string_view argument, bool* valueIncluded);

}  // namespace liverec
