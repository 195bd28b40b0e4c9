/*
 * Routes libav's messages into the program's log through a callback installed once per process.
 * Messages above AV_LOG_INFO, or at a level the log has switched off, are dropped before any
 * formatting. The rest become one line without trailing line breaks.
 */
#include "media/av_log.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "media/av_library.h"
#include "platform/log.h"

namespace liverec {
namespace {

LogLevel OurLevel(int level) {
  if (level <= AV_LOG_ERROR) return LogLevel::kWarning;
  if (level <= AV_LOG_WARNING) return LogLevel::kInfo;
  return LogLevel::kDebug;
}

void ToOurLog(void* context, int level, const char* format, va_list arguments) {
  if (level > AV_LOG_INFO || !LogEnabled(OurLevel(level))) return;
  // av_log_format_line2 cuts a longer message to fit this buffer.
  char line[1024];
  int prefix = 1;
  AvLibrary::Instance().av_log_format_line2(context, level, format, arguments, line, sizeof line, &prefix);
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!text.empty()) Log(OurLevel(level), "libav", text);
}

}  // namespace

void RouteLibavLog() {
  static std::once_flag once;
  std::call_once(once, [] { AvLibrary::Instance().av_log_set_callback(&ToOurLog); });
}

}  // namespace liverec
