#include "shell/file_size.h"

#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "script/automation_object.h"

namespace liverec {
namespace {

// "字节" in code page 936.
constexpr std::string_view kByteUnit = "\xD7\xD6\xBD\xDA";

std::int64_t DirectFileSize(const std::string& utf8Path) {
  const std::int64_t size = FileSize(utf8Path);
  return size < 0 ? 0 : size;
}

// `name` is the path as the file-system object reads it: a string whose UTF-8
// form is the file's name on disk.
std::int64_t FileSystemObjectSize(const AutomationArg& name) {
  AutomationObject fileSystem;
  if (!fileSystem.Create("scripting.FileSystemObject")) return 0;
  const AutomationObject file = fileSystem.CallObject("GetFile", {name});
  return static_cast<std::int64_t>(file.ReadNumber("Size"));
}

// The size text of the file named `utf8Path` on disk, and `name` for the
// file-system object.
std::string SizeText(const std::string& utf8Path, const AutomationArg& name, bool formatted) {
  // The direct query is cheap; the file-system object is asked only when it
  // gives 0 (which it also does for an empty file).
  std::int64_t size = DirectFileSize(utf8Path);
  if (size == 0) size = FileSystemObjectSize(name);
  if (!formatted) return std::to_string(size);
  std::string text = ByteSizeText(size);
  if (text == "0 " + std::string(kByteUnit)) return "0";
  return ReplaceAll(text, kByteUnit, "B");
}

}  // namespace

std::string FileSizeText(const std::string& path, bool formatted) {
  return SizeText(AnsiToUtf8(path), path, formatted);
}

std::string FileSizeText(const FileName& file, bool formatted) {
  // UTF-16 holds every character of the name, where a code page 936 text would not.
  return SizeText(file.OnDisk(), Variant(Utf8ToUtf16(file.OnDisk())), formatted);
}

std::string ByteSizeText(std::int64_t bytes) {
  if (bytes < 0) return "";
  if (bytes < 1024) return std::to_string(bytes) + " " + std::string(kByteUnit);
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  unsigned __int128 unitSize = 1;
  for (int k = 0; k < 6; ++k) {
    unitSize *= 1024;
    if (static_cast<unsigned __int128>(bytes) >= 1000 * unitSize && k < 5) continue;
    // Hundredths of the unit, truncated.
    const auto hundredths = static_cast<long long>(static_cast<unsigned __int128>(bytes) * 100 / unitSize);
    std::string number;
    if (hundredths < 1000) {
      number = std::to_string(hundredths / 100) + "." + std::to_string(hundredths % 100 / 10) +
               std::to_string(hundredths % 10);
    } else if (hundredths < 10000) {
      number = std::to_string(hundredths / 100) + "." + std::to_string(hundredths / 10 % 10);
    } else {
      number = std::to_string(hundredths / 100);
    }
    return number + " " + kUnits[k];
  }
  return "";
}

}  // namespace liverec
