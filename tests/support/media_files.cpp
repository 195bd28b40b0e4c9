#include "tests/support/media_files.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace liverec::test {
namespace {

// `text` in single quotes for the shell.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs `command` with the shell; its standard output, and standard error in
// `errors`. False when it did not end with status 0.
bool Run(const std::string& command, std::string* output, std::string* errors) {
  char errorFile[] = "/tmp/liverec-probe-XXXXXX";
  const int fd = ::mkstemp(errorFile);
  if (fd < 0) return false;
  ::close(fd);
  FILE* pipe = ::popen((command + " 2>" + Quoted(errorFile)).c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[4096];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, count);
  const int status = ::pclose(pipe);
  std::ifstream file(errorFile);
  std::ostringstream text;
  text << file.rdbuf();
  *errors = text.str();
  std::remove(errorFile);
  return status == 0;
}

// The value of `key=` in a line of ffprobe's "default" output.
bool Value(const std::string& line, const std::string& key, std::string* value) {
  if (line.rfind(key + "=", 0) != 0) return false;
  *value = line.substr(key.size() + 1);
  return true;
}

}  // namespace

bool MakeSampleFlv(const std::string& path, int seconds, int kbps, int offsetSeconds) {
  const std::string plain = path + ".plain.flv";
  std::string output, errors;
  const bool made = Run(Quoted(std::string(LIVEREC_SOURCE_DIR) + "/tools/demo-platform/make-sample.sh") + " " +
                            Quoted(plain) + " " + std::to_string(kbps) + " " + std::to_string(seconds),
                        &output, &errors) &&
                    Run("ffmpeg -hide_banner -loglevel error -nostdin -y -i " + Quoted(plain) +
                            " -c copy -flvflags no_duration_filesize -output_ts_offset " + std::to_string(offsetSeconds) + " " +
                            Quoted(path),
                        &output, &errors);
  std::remove(plain.c_str());
  return made;
}

MediaProbe ProbeMedia(const std::string& path) {
  MediaProbe probe;
  std::string output;
  const bool ran = Run("ffprobe -v error -count_packets -show_entries "
                       "stream=codec_type,nb_read_packets:format=format_name,start_time,duration -of default " +
                           Quoted(path),
                       &output, &probe.errors);
  std::istringstream lines(output);
  std::string line, value, kind;
  bool anyStream = false;
  while (std::getline(lines, line)) {
    if (Value(line, "codec_type", &value)) {
      kind = value;
      anyStream = true;
      ++probe.streams;
    } else if (Value(line, "nb_read_packets", &value)) {
      const int count = std::stoi(value);
      if (kind == "video") probe.videoPackets += count;
      if (kind == "audio") probe.audioPackets += count;
    } else if (Value(line, "format_name", &value)) {
      probe.format = value;
    } else if (Value(line, "start_time", &value) && value != "N/A") {
      probe.startSeconds = std::stod(value);
    } else if (Value(line, "duration", &value) && value != "N/A") {
      probe.durationSeconds = std::stod(value);
    }
  }
  probe.valid = ran && anyStream;

  std::string first, ignored;
  Run("ffprobe -v error -select_streams v:0 -read_intervals %+#1 -show_entries packet=flags -of csv=p=0 " +
          Quoted(path),
      &first, &ignored);
  probe.startsWithKeyframe = first.rfind('K', 0) == 0;

  std::string packets;
  Run("ffprobe -v error -show_entries packet=pts_time,duration_time -of csv=p=0 " + Quoted(path), &packets, &ignored);
  std::istringstream times(packets);
  double earliest = 0, latest = 0;
  bool any = false;
  while (std::getline(times, line)) {
    double pts = 0, duration = 0;
    if (std::sscanf(line.c_str(), "%lf,%lf", &pts, &duration) < 1) continue;
    earliest = any ? std::min(earliest, pts) : pts;
    latest = any ? std::max(latest, pts + duration) : pts + duration;
    any = true;
  }
  probe.mediaSeconds = latest - earliest;
  return probe;
}

std::vector<std::string> Mp4TopLevelBoxes(const std::string& path) {
  std::vector<std::string> boxes;
  std::ifstream file(path, std::ios::binary);
  file.seekg(0, std::ios::end);
  const auto end = static_cast<std::uint64_t>(file.tellg());
  std::uint64_t at = 0;
  while (file && at + 8 <= end) {
    file.seekg(static_cast<std::streamoff>(at));
    unsigned char head[16] = {};
    file.read(reinterpret_cast<char*>(head), 8);
    std::uint64_t size = std::uint64_t{head[0]} << 24 | head[1] << 16 | head[2] << 8 | head[3];
    boxes.emplace_back(reinterpret_cast<const char*>(head + 4), 4);
    if (size == 1) {  // a 64-bit size follows the type
      file.read(reinterpret_cast<char*>(head + 8), 8);
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | head[i];
    } else if (size == 0) {  // the box runs to the end of the file
      size = end - at;
    }
    if (size < 8) break;
    at += size;
  }
  return boxes;
}

}  // namespace liverec::test
