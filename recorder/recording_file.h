#pragma once
// Names for new recording files. Any thread, several at once.

#include <string>

namespace liverec {

// A file name in `directory` for a recording named `name` (a safe file name
// without extension, the 13-digit timestamp by default) that no other file has:
// "<name>.flv", else "<name>-2.flv", ... The file is created empty, so that no
// other task or process takes the name. "" when no file can be created in
// `directory`.
std::string ClaimRecordingFile(const std::string& directory, const std::string& name);

}  // namespace liverec
