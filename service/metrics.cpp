/*
 * Turns a ServiceMetrics snapshot into Prometheus exposition text. Each family is written as its
 * HELP and TYPE lines by Family, followed by its samples from Sample. The rooms gauge walks the
 * fixed list kAllStates rather than the map, so every state gets a line. The failure counter gets
 * one line per reason in the map, with each reason escaped by LabelValue.
 */
#include "service/metrics.h"

#include <string_view>

#include "store/store_json.h"

namespace liverec {
namespace {

// The order of the rooms gauge's samples: the same on every scrape whatever the map holds.
constexpr RoomState kAllStates[] = {RoomState::kWaiting, RoomState::kRecording, RoomState::kReconnecting,
                                    RoomState::kStopped, RoomState::kFailed, RoomState::kWaitingForSlot};

// Called once per family, before that family's samples; the format wants a family's samples to
// follow its headers.
void Family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// An empty `labels` leaves out the braces: Sample(out, "x", "", 5) writes "x 5", and with labels
// "a=\"b\"" it writes x{a="b"} 5.
void Sample(std::string& out, std::string_view name, std::string_view labels, long long value) {
  out.append(name);
  if (!labels.empty()) out.append("{").append(labels).append("}");
  out.append(" ").append(std::to_string(value)).append("\n");
}

// A label value with backslash, double quote and line feed escaped, as the
// format asks; the reasons come from the recorder's texts, which may hold any of them.
std::string LabelValue(std::string_view value) {
  std::string out;
  // Escapes one character at a time: a reason of bad "x" followed by a line feed becomes bad
  // \"x\"\n, with a literal backslash and n.
  for (const char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string PrometheusText(const ServiceMetrics& metrics) {
  std::string out;
  Family(out, "liverec_recordings_running", "gauge", "Recordings that are running now.");
  Sample(out, "liverec_recordings_running", "", metrics.recordingsRunning);

  Family(out, "liverec_rooms", "gauge", "Rooms of the store by the state of their recording.");
  for (const RoomState state : kAllStates) {
    const auto found = metrics.roomsByState.find(state);
    // A state absent from the map is sampled as 0, not skipped.
    const int count = found == metrics.roomsByState.end() ? 0 : found->second;
    Sample(out, "liverec_rooms", "state=\"" + std::string(RoomStateName(state)) + "\"", count);
  }

  Family(out, "liverec_written_bytes_total", "counter", "Bytes written into recording files since the start.");
  Sample(out, "liverec_written_bytes_total", "", metrics.bytesWritten);

  Family(out, "liverec_reconnects_total", "counter", "Reconnections of recordings since the start.");
  Sample(out, "liverec_reconnects_total", "", metrics.reconnects);

  Family(out, "liverec_failures_total", "counter", "Recordings that failed since the start, by reason.");
  // One sample per reason, in the map's order; with no failures the family has its headers and no
  // sample.
  for (const auto& [reason, count] : metrics.failures) {
    Sample(out, "liverec_failures_total", "reason=\"" + LabelValue(reason) + "\"", count);
  }

  Family(out, "liverec_files_written_total", "counter", "Recording files completed since the start.");
  Sample(out, "liverec_files_written_total", "", metrics.filesWritten);
  return out;
}

}  // namespace liverec
