#pragma once
// The time as a millisecond timestamp and as an OLE automation date, and the text
// of such a date after date and time pictures. Texts are code page 936. Any thread
// may call these, also several at once.

#include <string>

namespace liverec {

// Milliseconds since 1970-01-01 00:00 UTC as decimal text (13 digits today),
// taken from a fresh script engine ("ScriptControl"); "" when the engine cannot
// be created or run.
std::string MillisecondTimestamp();

// The current local time as an OLE automation date: days since 1899-12-30
// 00:00, the fraction being the time of day.
double CurrentDateTime();

// The text of an OLE automation date (local time, years 100 to 9999, rounded to
// the second): the date part from `datePicture` followed directly by the time
// part from `timePicture`. A picture shorter than 3 bytes gives no part; a date
// out of range, or two short pictures, give "". `force24Hour` = 1 makes h and hh
// count hours 0 to 23.
//
// Date pictures: d dd (day), ddd dddd (weekday, zh-CN: 周五 星期五), M MM
// (month), MMM MMMM (zh-CN: 7月 七月), y yy (year in the century, without and
// with a leading zero), yyyy (the whole year). Time pictures: h hh (hour 1 to
// 12), H HH (0 to 23), m mm, s ss, t tt (上/下, 上午/下午). One letter: no
// leading zero; two: two digits. Text between apostrophes is copied as it is
// ('' is one apostrophe), and so is every other character; a double-byte
// character is never read as picture letters.
std::string FormatDateTime(double dateTime, const std::string& datePicture = "",
                           const std::string& timePicture = "", int force24Hour = 0);

}  // namespace liverec
