/*
 * Builds the progress of a record run, shown every second, from one ProgressState in two forms.
 * ProgressText joins each recording's size, elapsed time and bitrate into one line, and
 * ProgressJson makes one event string per recording. Both switch to a single sum over state.totals
 * once too many recordings run, and they decide this with the same test, so the two forms always
 * agree on which case applies.
 */
#include "cli/progress_report.h"

#include <cstdio>

#include "platform/codepage.h"
#include "shell/file_size.h"
#include "shell/recording_events.h"

namespace liverec {
namespace {

std::string SizeText(std::size_t files, long long bytes, const FileName& only) {
  // With one file, the size text comes from that file itself, converted from the ANSI code page to
  // UTF-8. With several files, bytes are divided by 1048576: 3 files holding 2621440 bytes give "3
  // files, 2.50 MB".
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

// The test is strictly more than the limit: with kRecordingsShownEach at 4, four recordings are
// still shown one by one, and a fifth turns them into one sum.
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
    return {ProgressSumEvent(state.recordings.size(), state.totals.files, state.totals.bytes, state.runLength)};
  }
  std::vector<std::string> lines;
  for (const auto& recording : state.recordings) {
    LiveTotals totals;
    totals.files = recording.files;
    totals.bytes = recording.bytes;
    totals.length = recording.length;
    lines.push_back(ProgressEvent({recording.number, std::nullopt}, recording.file, totals));
  }
  return lines;
}

}  // namespace liverec
