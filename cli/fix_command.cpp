/*
 * Runs the fix command. Each path is repaired by RepairFlvFile, either beside the file or in place
 * with --in-place. Changes turns the repair's report into indented lines printed after "path ->
 * output". A failed repair prints its reason on standard error and sets kNotRepaired, and the loop
 * then goes on to the next path.
 */
#include "cli/fix_command.h"

#include <cstdio>
#include <string>

#include "capture/flv_repair.h"

namespace liverec {
namespace {

std::string Seconds(double seconds) {
  char text[32];
  // Three decimals with a unit: 1.5 becomes "1.500 s".
  std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

// The lines that say what the repair of one file changed.
std::string Changes(const RepairResult& result) {
  const FlvWriteReport& report = result.report;
  const SeekablePartSummary& file = report.last_part;
  std::string text = "  duration " + Seconds(file.duration_seconds) + ", " + std::to_string(file.file_size_bytes) +
                     " bytes, an index of " + std::to_string(file.indexed_keyframes) + " keyframes";
  // The index holds fewer keyframes than the file has, so the line says the indexed ones were
  // spread evenly.
  if (file.indexed_keyframes < file.keyframes) {
    text += " (evenly spaced, of " + std::to_string(file.keyframes) + ": more than the index holds)";
  }
  text += "\n";
  // A first frame at 2500 ms prints "the first frame was at 2.500 s".
  if (report.first_frame_sent_ms > 0) {
    text += "  timestamps start at 0 (the first frame was at " + Seconds(report.first_frame_sent_ms / 1000.0) + ")\n";
  }
  if (report.jumps > 0) {
    text += "  timestamps made continuous at " + std::to_string(report.jumps) +
            (report.jumps == 1 ? " place" : " places") + " (-v says where)\n";
  }
  if (report.dropped_tail_bytes > 0) {
    text += "  a cut last tag left out (" + std::to_string(report.dropped_tail_bytes) + " bytes)\n";
  }
  if (report.metadata_tags_left_out > 0) {
    text += "  " + std::to_string(report.metadata_tags_left_out) + " later metadata tag(s) left out\n";
  }
  if (!file.stream_metadata_kept) text += "  no metadata of the stream kept (it had none or none readable)\n";
  return text;
}

}  // namespace

ExitCode RunFixCommand(const CommandLine& commandLine) {
  ExitCode code = ExitCode::kOk;
  const RepairTarget target = commandLine.inPlace ? RepairTarget::kInPlace : RepairTarget::kBeside;
  for (const std::string& path : commandLine.links) {
    const RepairResult result = RepairFlvFile(path, target);
    if (result.error != RepairError::kOk) {
      std::fprintf(stderr, "liverec: fix %s: %s%s\n", path.c_str(), RepairErrorText(result.error),
                   result.detail.empty() ? "" : (" (" + result.detail + ")").c_str());
      code = ExitCode::kNotRepaired;
      continue;
    }
    std::printf("%s -> %s\n%s", path.c_str(), result.output_path.c_str(), Changes(result).c_str());
    // Flushed after each file so that each result shows as soon as its repair ends.
    std::fflush(stdout);
  }
  return code;
}

}  // namespace liverec
