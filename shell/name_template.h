#pragma once
// The names of recording files: a template such as "{room}-{date}-{time}" filled
// in when a file begins, and made safe as one file name in the recordings'
// folder. The claim of the name itself (unique, -2, -3, ...) is
// ClaimRecordingFile's (recorder/recording_file.h). Pure; any thread.

#include <string>
#include <string_view>

namespace liverec {

// The template unless --name or the config file's name= says otherwise: the
// 13-digit millisecond timestamp alone.
inline constexpr char kDefaultNameTemplate[] = "{ts}";

// The longest name a template gives, in bytes (UTF-8), before "-2", ".partNNN",
// ".flv" or ".mp4" are added: a file name holds at most 255 bytes.
inline constexpr std::size_t kMaxNameBytes = 200;

// What a name may hold when a file begins.
struct NameFields {
  std::string roomId;     // {room}: the room id, "" when unknown
  std::string timestamp;  // {ts}: milliseconds since 1970, 13 digits
  std::string date;       // {date}: YYYYMMDD, local time
  std::string time;       // {time}: HHMMSS, local time
  std::string title;      // {title}: the room's title (UTF-8), "" when unknown
};

// The fields of a file that begins at `timestamp` (milliseconds since 1970 as
// decimal text): {date} and {time} are the local time of that same moment.
NameFields NameFieldsAt(const std::string& timestamp);

// Whether `nameTemplate` is one: every "{" opens one of {room}, {ts}, {date},
// {time} and {title}, and every "}" closes one. False with the reason (naming
// what is wrong) otherwise.
bool CheckNameTemplate(std::string_view nameTemplate, std::string* reason);

// The name (no folder, no extension) that a checked template gives with
// `fields`, made safe by SafeFileName; the timestamp when nothing is left.
std::string ExpandNameTemplate(std::string_view nameTemplate, const NameFields& fields);

// `name` as one safe file name: "/" and control characters become "_", invalid
// UTF-8 bytes "_" too, leading dots and the spaces at both ends are dropped, and
// it is cut to kMaxNameBytes at a character boundary. May be empty.
std::string SafeFileName(std::string_view name);

}  // namespace liverec
