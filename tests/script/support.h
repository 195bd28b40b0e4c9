#pragma once
// Helpers shared by the script and utilities tests.

#include <string>

#include "platform/codepage.h"

namespace liverec {

// Test texts are written in UTF-8 source; the program's texts are code page 936.
inline std::string Gbk(const char* utf8) { return Utf8ToAnsi(utf8); }

}  // namespace liverec
