#pragma once
// The progress that `record` shows every second: each recording on its own while
// few run, one sum for all of them otherwise; as a line for people or as JSON
// events (--json). Pure; any thread.

#include <string>
#include <vector>

#include "cli/command_line_view.h"

namespace liverec {

// Up to this many recordings running at once are shown one by one.
inline constexpr std::size_t kRecordingsShownEach = 4;

struct ProgressState {
  std::vector<CommandLineView::RecordingProgress> recordings;  // CommandLineView::CurrentProgress()
  CommandLineView::Totals totals;                              // everything the run recorded
  std::chrono::steady_clock::duration runLength{};             // since the run's first file
  bool numbered = false;                                       // the run has several links
};

// One line without its end: "size 2.28 MB  elapsed 00:01:05  bitrate 2000 kbit/s",
// with "[n] " before each recording's part when `numbered`, or for more than
// kRecordingsShownEach: "6 recordings, 9 files, 12.34 MB  elapsed ...  bitrate ...".
std::string ProgressText(const ProgressState& state);

// The same as "progress" events, one JSON object per element.
std::vector<std::string> ProgressJson(const ProgressState& state);

}  // namespace liverec
