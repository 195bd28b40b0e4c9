#include "shell/utilities.h"

#include <unistd.h>

#include <cmath>
#include <ctime>
#include <future>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "script/automation_object.h"

namespace liverec {
namespace {

// ---- Thread registry ------------------------------------------------------------

struct ThreadRecord {
  std::uint32_t systemId = 0;
  bool running = true;
  std::thread thread;  // until JoinThreads takes it
};

// Handles and what became of their threads. Records are kept for the whole run,
// as a handle that nobody closes stays valid. Guarded by `mutex`.
struct ThreadRegistry {
  std::mutex mutex;
  std::int32_t lastHandle = 0;
  std::map<std::int32_t, ThreadRecord> records;
};

ThreadRegistry& Threads() {
  // Never destroyed: it holds threads not yet joined, and destroying a joinable
  // std::thread ends the program; threads also report their end here while the
  // program's static objects are being destroyed at exit.
  static ThreadRegistry* registry = new ThreadRegistry;
  return *registry;
}

// Takes the threads out of the registry for joining: all of them, or only those
// whose procedure has returned (they are at most finishing their thread-exit
// clean-up, so joining them does not wait for long).
std::vector<std::thread> TakeThreads(bool endedOnly) {
  std::vector<std::thread> threads;
  ThreadRegistry& registry = Threads();
  std::lock_guard lock(registry.mutex);
  for (auto& [handle, record] : registry.records) {
    if (record.thread.joinable() && !(endedOnly && record.running)) {
      threads.push_back(std::move(record.thread));
    }
  }
  return threads;
}

void JoinEach(std::vector<std::thread> threads) {
  for (std::thread& thread : threads) thread.join();
}

// ---- Dates ------------------------------------------------------------------------

// Days from 1899-12-30 (day 0 of OLE dates) to 1970-01-01.
constexpr long long kOleDaysBefore1970 = 25569;
constexpr double kFirstOleDate = -657434.0;          // 0100-01-01
constexpr double kLastOleDate = 2958466.0;           // 10000-01-01, excluded
constexpr int kSecondsPerDay = 24 * 60 * 60;

// The longest wait: about 31 years, far below what a clock can add without overflow.
constexpr long long kLongestDelayMs = 1'000'000'000'000;

struct DateTimeFields {
  long long year;
  int month;    // 1 to 12
  int day;      // 1 to 31
  int weekday;  // 0 Sunday to 6 Saturday
  int hour;
  int minute;
  int second;
};

// Proleptic Gregorian calendar date of a day counted from 1970-01-01.
void CivilFromDays(long long days, DateTimeFields* out) {
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long dayOfEra = days - era * 146097;
  const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long long monthIndex = (5 * dayOfYear + 2) / 153;
  out->day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  out->month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  out->year = yearOfEra + era * 400 + (out->month <= 2 ? 1 : 0);
}

long long DaysFromCivil(long long year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const long long yearOfEra = year - era * 400;
  const long long dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// An OLE date split into fields. The whole part counts days (also backwards
// from day 0); the fraction is the time of that day even for negative dates,
// rounded to the second.
bool SplitOleDate(double date, DateTimeFields* out) {
  if (!(date >= kFirstOleDate && date < kLastOleDate)) return false;
  long long day = static_cast<long long>(std::trunc(date));
  long long seconds = std::llround(std::fabs(date - std::trunc(date)) * kSecondsPerDay);
  if (seconds >= kSecondsPerDay) {
    ++day;
    seconds -= kSecondsPerDay;
  }
  const long long unixDays = day - kOleDaysBefore1970;
  CivilFromDays(unixDays, out);
  if (out->year > 9999) return false;
  out->weekday = static_cast<int>(((unixDays % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  out->hour = static_cast<int>(seconds / 3600);
  out->minute = static_cast<int>(seconds / 60 % 60);
  out->second = static_cast<int>(seconds % 60);
  return true;
}

// zh-CN names, as UTF-8 in the source.
const char* const kWeekdayShort[] = {"周日", "周一", "周二", "周三", "周四", "周五", "周六"};
const char* const kWeekdayLong[] = {"星期日", "星期一", "星期二", "星期三",
                                    "星期四", "星期五", "星期六"};
const char* const kMonthLong[] = {"一月", "二月", "三月", "四月",   "五月",   "六月",
                                  "七月", "八月", "九月", "十月", "十一月", "十二月"};
const char* const kMonthSuffix = "月";
const char* const kMarkerLong[] = {"上午", "下午"};
const char* const kMarkerShort[] = {"上", "下"};

std::string Ansi(const char* utf8) { return Utf16ToAnsi(Utf8ToUtf16(utf8)); }

std::string Number(long long value, int digits) {
  std::string text = std::to_string(value);
  if (static_cast<int>(text.size()) < digits) text.insert(0, digits - text.size(), '0');
  return text;
}

enum class PictureKind { Date, Time };

// One picture element: `letter` repeated `count` times.
std::string Element(PictureKind kind, char letter, int count, const DateTimeFields& t,
                    bool force24Hour) {
  const int two = count >= 2 ? 2 : 1;
  if (kind == PictureKind::Date) {
    switch (letter) {
      case 'd':
        if (count >= 4) return Ansi(kWeekdayLong[t.weekday]);
        if (count == 3) return Ansi(kWeekdayShort[t.weekday]);
        return Number(t.day, two);
      case 'M':
        if (count >= 4) return Ansi(kMonthLong[t.month - 1]);
        if (count == 3) return std::to_string(t.month) + Ansi(kMonthSuffix);
        return Number(t.month, two);
      case 'y':
        if (count >= 3) return Number(t.year, 4);
        return Number(t.year % 100, two);
    }
  } else {
    switch (letter) {
      case 'h':
        if (!force24Hour) return Number(t.hour % 12 == 0 ? 12 : t.hour % 12, two);
        return Number(t.hour, two);
      case 'H':
        return Number(t.hour, two);
      case 'm':
        return Number(t.minute, two);
      case 's':
        return Number(t.second, two);
      case 't':
        return Ansi(count >= 2 ? kMarkerLong[t.hour >= 12] : kMarkerShort[t.hour >= 12]);
    }
  }
  return std::string(count, letter);
}

bool IsElementLetter(PictureKind kind, char c) {
  return kind == PictureKind::Date ? (c == 'd' || c == 'M' || c == 'y')
                                   : (c == 'h' || c == 'H' || c == 'm' || c == 's' || c == 't');
}

std::string FormatPicture(PictureKind kind, const std::string& picture, const DateTimeFields& t,
                          bool force24Hour) {
  std::string out;
  std::size_t i = 0;
  while (i < picture.size()) {
    const char c = picture[i];
    if (GbkCharSize(picture, i) == 2) {
      out.append(picture, i, 2);
      i += 2;
    } else if (c == '\'') {
      if (i + 1 < picture.size() && picture[i + 1] == '\'') {
        out.push_back('\'');
        i += 2;
        continue;
      }
      // Quoted literal up to the closing apostrophe ('' inside is one apostrophe).
      ++i;
      while (i < picture.size()) {
        if (picture[i] == '\'') {
          if (i + 1 < picture.size() && picture[i + 1] == '\'') {
            out.push_back('\'');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        const std::size_t size = GbkCharSize(picture, i);
        out.append(picture, i, size);
        i += size;
      }
    } else if (IsElementLetter(kind, c)) {
      std::size_t end = i;
      while (end < picture.size() && picture[end] == c) ++end;
      out += Element(kind, c, static_cast<int>(end - i), t, force24Hour);
      i = end;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

// ---- Sizes ----------------------------------------------------------------------------

// "字节" in code page 936.
constexpr std::string_view kByteUnit = "\xD7\xD6\xBD\xDA";

std::int64_t DirectFileSize(const std::string& utf8Path) {
  const std::int64_t size = FileSize(utf8Path);
  return size < 0 ? 0 : size;
}

std::int64_t FileSystemObjectSize(const std::string& path) {
  AutomationObject fileSystem;
  if (!fileSystem.Create("scripting.FileSystemObject")) return 0;
  const AutomationObject file = fileSystem.CallObject("GetFile", {path});
  return static_cast<std::int64_t>(file.ReadNumber("Size"));
}

}  // namespace

std::int32_t StartThread(std::function<void()> procedure, std::uint32_t* threadId) {
  // Threads that ended since the last start give back their stacks now.
  JoinEach(TakeThreads(/*endedOnly=*/true));
  ThreadRegistry& registry = Threads();
  std::int32_t handle = 0;
  {
    std::lock_guard lock(registry.mutex);
    if (registry.lastHandle == INT32_MAX) return 0;
    handle = ++registry.lastHandle;
    registry.records[handle] = ThreadRecord{};
  }
  // The new thread owns the promise; this thread only waits for its value.
  std::promise<std::uint32_t> started;
  std::future<std::uint32_t> systemId = started.get_future();
  try {
    std::thread thread([handle, started = std::move(started), procedure = std::move(procedure)]() mutable {
      const auto id = static_cast<std::uint32_t>(::gettid());
      {
        ThreadRegistry& registry = Threads();
        std::lock_guard lock(registry.mutex);
        registry.records[handle].systemId = id;
      }
      started.set_value(id);
      procedure();
      ThreadRegistry& registry = Threads();
      std::lock_guard lock(registry.mutex);
      registry.records[handle].running = false;
    });
    std::lock_guard lock(registry.mutex);
    registry.records[handle].thread = std::move(thread);
  } catch (const std::system_error&) {
    std::lock_guard lock(registry.mutex);
    registry.records.erase(handle);
    return 0;
  }
  const std::uint32_t id = systemId.get();
  if (threadId) *threadId = id;
  return handle;
}

ThreadState QueryThread(std::int32_t handle) {
  ThreadRegistry& registry = Threads();
  std::lock_guard lock(registry.mutex);
  const auto found = registry.records.find(handle);
  if (found == registry.records.end()) return ThreadState::Unknown;
  return found->second.running ? ThreadState::Running : ThreadState::Finished;
}

void JoinThreads() { JoinEach(TakeThreads(/*endedOnly=*/false)); }

std::string MillisecondTimestamp() {
  AutomationObject script;
  if (!script.Create("ScriptControl")) return "";
  script.Write("Language", {"JScript"});
  script.Call("ExecuteStatement", {"function time(){return new Date().getTime()}"});
  return script.CallText("Run", {"time"});
}

double CurrentDateTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const long long days =
      DaysFromCivil(local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday) + kOleDaysBefore1970;
  const int seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return static_cast<double>(days) + static_cast<double>(seconds) / kSecondsPerDay;
}

std::string FormatDateTime(double dateTime, const std::string& datePicture,
                           const std::string& timePicture, int force24Hour) {
  DateTimeFields fields{};
  if (!SplitOleDate(dateTime, &fields)) return "";
  std::string text;
  if (datePicture.size() >= 3) text += FormatPicture(PictureKind::Date, datePicture, fields, false);
  if (timePicture.size() >= 3) {
    text += FormatPicture(PictureKind::Time, timePicture, fields, force24Hour == 1);
  }
  return text;
}

long long DelayMilliseconds(int duration, long long unit) {
  long long multiplier = unit;
  if (unit == 0) multiplier = 1;
  if (unit == 1) multiplier = 1000;
  if (unit == 2) multiplier = 60'000;
  if (unit == 3) multiplier = 3'600'000;
  const double milliseconds = static_cast<double>(duration) * static_cast<double>(multiplier);
  if (!(milliseconds > 0)) return 0;
  return milliseconds >= kLongestDelayMs ? kLongestDelayMs : static_cast<long long>(milliseconds);
}

bool DelayWithEvents(int duration, long long unit) {
  const long long milliseconds = DelayMilliseconds(duration, unit);
  if (milliseconds > 0) WaitWithEvents(milliseconds);
  return true;
}

std::string FileSizeText(const std::string& path, bool formatted) {
  // The direct query is cheap; the file-system object is asked only when it
  // gives 0 (which it also does for an empty file).
  std::int64_t size = DirectFileSize(Utf16ToUtf8(AnsiToUtf16(path)));
  if (size == 0) size = FileSystemObjectSize(path);
  if (!formatted) return std::to_string(size);
  std::string text = ByteSizeText(size);
  if (text == "0 " + std::string(kByteUnit)) return "0";
  return ReplaceAll(text, kByteUnit, "B");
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
      number = std::to_string(hundredths / 100) + "." + Number(hundredths % 100, 2);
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
