#pragma once
// The size of a file as a short text. Texts are code page 936. Any thread may call
// these, also several at once.

#include <cstdint>
#include <string>

#include "platform/file_name.h"

namespace liverec {

// The size of the file at `path`: decimal bytes, or with `formatted` a short text
// such as "532 B", "1.20 MB" (ByteSizeText with "字节" written "B", and a zero
// size as "0"). A missing or unreadable file, or a folder, gives "0".
//
// `path` is a code page 936 text and names the file whose Linux name is its
// UTF-8 form, the way the program's texts name files everywhere. A caller that
// holds a Linux file name (UTF-8 bytes, e.g. from ProgramDirectory) converts it
// to a 936 text first.
std::string FileSizeText(const std::string& path, bool formatted = false);

// The same for `file`, measured by its name on disk: the form for callers that
// hold a FileName, so that a name with characters code page 936 cannot hold
// (which its display text writes as "?") still finds its own file.
std::string FileSizeText(const FileName& file, bool formatted = false);

// A byte count as the system writes it: below 1024 "N 字节", else three
// significant digits, truncated, with KB, MB, GB, TB, PB or EB (1024 based):
// "1.30 KB", "22.9 KB", "999 KB", "0.97 MB". A negative count gives "".
std::string ByteSizeText(std::int64_t bytes);

}  // namespace liverec
