#include "cli/progress_report.h"

#include <cstdio>

#include "platform/codepage.h"
#include "shell/file_size.h"
#include "platform/json_line.h"

namespace liverec {
namespace {

double Seconds(std::chrono::steady_clock::duration length) {
  return std::chrono::duration<double>(length).count();
}

// The average bitrate; 0 in the first second, whose start-up burst means nothing.
double Kbps(long long bytes, std::chrono::steady_clock::duration length) {
  const double seconds = Seconds(length);
  return seconds >= 1 ? static_cast<double>(bytes) * 8.0 / 1000.0 / seconds : 0.0;
}

std::string SizeText(std::size_t files, long long bytes, const FileName& only) {
  if (files == 1) return AnsiToUtf8(FileSizeText(only, true));
  char text[64];
  std::snprintf(text, sizeof text, "%zu files, %.2f MB", files, static_cast<double>(bytes) / 1048576.0);
  return text;
}

std::string Line(const std::string& size, std::chrono::steady_clock::duration length, long long bytes) {
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.0f", Kbps(bytes, length));
  return "size " + size + "  elapsed " + ElapsedText(length) + "  bitrate " + rate + " kbit/s";
}

bool Summed(const ProgressState& state) { return state.recordings.size() > kRecordingsShownEach; }

}  // namespace

std::string ProgressText(const ProgressState& state) {
  if (Summed(state)) {
    return std::to_string(state.recordings.size()) + " recordings, " +
           Line(SizeText(state.totals.files, state.totals.bytes, state.totals.only), state.runLength,
                state.totals.bytes);
  }
  std::string text;
  for (const auto& recording : state.recordings) {
    if (!text.empty()) text += "  |  ";
    if (state.numbered) text += "[" + std::to_string(recording.number) + "] ";
    text += Line(SizeText(recording.files, recording.bytes, recording.file), recording.length, recording.bytes);
  }
  return text;
}

std::vector<std::string> ProgressJson(const ProgressState& state) {
  if (Summed(state)) {
    return {JsonLine("progress")
                .Integer("recordings", static_cast<long long>(state.recordings.size()))
                .Integer("files", static_cast<long long>(state.totals.files))
                .Integer("bytes", state.totals.bytes)
                .Number("seconds", Seconds(state.runLength), 3)
                .Number("kbps", Kbps(state.totals.bytes, state.runLength), 1)
                .Finish()};
  }
  std::vector<std::string> lines;
  for (const auto& recording : state.recordings) {
    lines.push_back(JsonLine("progress")
                        .Integer("recording", recording.number)
                        .Text("file", recording.file.OnDisk())
                        .Integer("files", static_cast<long long>(recording.files))
                        .Integer("bytes", recording.bytes)
                        .Number("seconds", Seconds(recording.length), 3)
                        .Number("kbps", Kbps(recording.bytes, recording.length), 1)
                        .Finish());
  }
  return lines;
}

}  // namespace liverec
