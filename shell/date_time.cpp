/*
 * Converts OLE dates, counted in days from 1899-12-30 with the time as a fraction, into calendar
 * fields. It formats them with date and time pictures in code page 936, using zh-CN weekday, month
 * and AM/PM names. SplitOleDate checks the range, rounds to the second and fills the fields with
 * CivilFromDays. FormatPicture walks a picture, copies double-byte characters and quoted text as
 * they are, and expands each run of an element letter through Element. CurrentDateTime goes the
 * other way, from the local clock through DaysFromCivil. MillisecondTimestamp reads the time from
 * a script engine instead.
 */
#include "shell/date_time.h"

#include <cmath>
#include <ctime>

#include "platform/codepage.h"
#include "platform/text.h"
#include "script/automation_object.h"

namespace liverec {
namespace {

// Days from 1899-12-30 (day 0 of OLE dates) to 1970-01-01.
constexpr long long kOleDaysBefore1970 = 25569;
constexpr double kFirstOleDate = -657434.0;          // 0100-01-01
constexpr double kLastOleDate = 2958466.0;           // 10000-01-01, excluded
constexpr int kSecondsPerDay = 24 * 60 * 60;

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
  // Shifts the day count so each counted year starts in March, putting the leap day at its end. It
  // then splits off 400-year eras of 146097 days, the year within the era, and the day within the
  // year, and maps the March-based month back to January-based.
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

// The inverse of CivilFromDays: January and February count in the previous March-based year.
// DaysFromCivil(1970, 1, 1) is 0.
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
  // The whole part is truncated toward zero, and the fraction's magnitude is the time of that day.
  // 45000.5 gives day 45000 at 43200 seconds, 12:00:00, and -1.25 gives day -1 at 06:00:00.
  long long seconds = std::llround(std::fabs(date - std::trunc(date)) * kSecondsPerDay);
  // A fraction that rounds up to 86400 seconds becomes midnight of the next day.
  if (seconds >= kSecondsPerDay) {
    ++day;
    seconds -= kSecondsPerDay;
  }
  const long long unixDays = day - kOleDaysBefore1970;
  CivilFromDays(unixDays, out);
  // A date just below kLastOleDate can round up into the year 10000, which four-digit years cannot
  // hold.
  if (out->year > 9999) return false;
  // The remainder can be negative for days before 1970; adding 11 keeps the sum positive and puts
  // day 0 at 4 (Thursday). Day -1 gives (-1 + 11) % 7 = 3, a Wednesday.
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

std::string Number(long long value, int digits) {
  std::string text = std::to_string(value);
  if (static_cast<int>(text.size()) < digits) text.insert(0, digits - text.size(), '0');
  return text;
}

enum class PictureKind { Date, Time };

// One picture element: `letter` repeated `count` times.
std::string Element(PictureKind kind, char letter, int count, const DateTimeFields& t,
                    bool force24Hour) {
  // One letter prints the number unpadded, and two or more pad it to two digits: day 5 is "5" for
  // "d" and "05" for "dd".
  const int two = count >= 2 ? 2 : 1;
  if (kind == PictureKind::Date) {
    switch (letter) {
      case 'd':
        if (count >= 4) return Utf8ToAnsi(kWeekdayLong[t.weekday]);
        if (count == 3) return Utf8ToAnsi(kWeekdayShort[t.weekday]);
        return Number(t.day, two);
      case 'M':
        if (count >= 4) return Utf8ToAnsi(kMonthLong[t.month - 1]);
        if (count == 3) return std::to_string(t.month) + Utf8ToAnsi(kMonthSuffix);
        return Number(t.month, two);
      case 'y':
        // Three or more y's give at least four digits; "y" and "yy" give the year modulo 100, so
        // 2023 prints as "23".
        if (count >= 3) return Number(t.year, 4);
        return Number(t.year % 100, two);
    }
  } else {
    switch (letter) {
      case 'h':
        // On the 12-hour clock, hours 0 and 12 both print as 12 and 13 prints as 1. force24Hour
        // makes "h" behave as "H".
        if (!force24Hour) return Number(t.hour % 12 == 0 ? 12 : t.hour % 12, two);
        return Number(t.hour, two);
      case 'H':
        return Number(t.hour, two);
      case 'm':
        return Number(t.minute, two);
      case 's':
        return Number(t.second, two);
      case 't':
        return Utf8ToAnsi(count >= 2 ? kMarkerLong[t.hour >= 12] : kMarkerShort[t.hour >= 12]);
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
    // Double-byte characters are copied whole, so a trail byte that looks like an ASCII letter is
    // never taken for an element or an apostrophe.
    if (GbkCharSize(picture, i) == 2) {
      out.append(picture, i, 2);
      i += 2;
    } else if (c == '\'') {
      // Two apostrophes outside a quote print a single apostrophe.
      if (i + 1 < picture.size() && picture[i + 1] == '\'') {
        out.push_back('\'');
        i += 2;
        continue;
      }
      // Quoted literal up to the closing apostrophe ('' inside is one apostrophe).
      ++i;
      // A quote without a closing apostrophe runs to the end of the picture, and its text is
      // copied as it is.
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

}  // namespace

std::string MillisecondTimestamp() {
  AutomationObject script;
  // Returns an empty string when the ScriptControl object cannot be created. Otherwise it defines
  // a JScript function returning the current milliseconds and runs it, returning the result as
  // text.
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
  // A picture shorter than three bytes is skipped entirely, so "d" alone formats nothing. The date
  // text and the time text are joined with no separator.
  if (datePicture.size() >= 3) text += FormatPicture(PictureKind::Date, datePicture, fields, false);
  if (timePicture.size() >= 3) {
    text += FormatPicture(PictureKind::Time, timePicture, fields, force24Hour == 1);
  }
  return text;
}

}  // namespace liverec
