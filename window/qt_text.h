#pragma once
// The one boundary between the program's code page 936 texts and Qt's strings,
// for the shell's widgets. Any thread.

#include <QString>

#include <string>

#include "platform/codepage.h"

namespace liverec {

inline QString FromAnsi(const std::string& text) { return QString::fromStdU16String(AnsiToUtf16(text)); }
inline std::string ToAnsi(const QString& text) { return Utf16ToAnsi(text.toStdU16String()); }

}  // namespace liverec
