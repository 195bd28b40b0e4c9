// What record writes for scripts and people: JSON events (parsed by Python's
// strict reader), the quiet paths, the progress of few or many recordings,
// files named by a template, and --duration counted for each recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "cli_support.h"
#include "demo_server.h"

namespace liverec::test {
namespace {

using std::chrono::seconds;
using Event = std::map<std::string, std::string>;

// Every line of `out` parsed as one JSON object with an "event" (strict UTF-8, no
// NaN); each object's members as text. Fails the test when a line is no such object.
std::vector<Event> ParseEvents(const std::string& out) {
  TempDir dir;
  const std::string file = dir.File("out.jsonl");
  std::ofstream(file, std::ios::binary) << out;
  const ProcessResult parsed = RunProcess(
      {"python3", "-c",
       "import json, sys\n"
       "data = open(sys.argv[1], 'rb').read()\n"
       "assert data.endswith(b'\\n'), 'the last line has no end'\n"
       "def reject(c): raise ValueError('not JSON: ' + c)\n"
       "for raw in data.split(b'\\n')[:-1]:\n"
       "    o = json.loads(raw.decode('utf-8'), parse_constant=reject)\n"
       "    assert isinstance(o, dict) and isinstance(o.get('event'), str), raw\n"
       "    print('\\t'.join(k + '=' + str(o[k]) for k in sorted(o)))\n",
       file});
  EXPECT_EQ(parsed.exitCode, 0) << parsed.err << "\n" << out;
  std::vector<Event> events;
  for (const std::string& line : Lines(parsed.out)) {
    Event event;
    std::size_t at = 0;
    while (at <= line.size()) {
      const std::size_t end = std::min(line.find('\t', at), line.size());
      const std::string member = line.substr(at, end - at);
      event[member.substr(0, member.find('='))] = member.substr(member.find('=') + 1);
      at = end + 1;
    }
    events.push_back(std::move(event));
  }
  return events;
}

std::vector<Event> OfKind(const std::vector<Event>& events, const std::string& kind) {
  std::vector<Event> found;
  for (const Event& event : events) {
    if (event.at("event") == kind) found.push_back(event);
  }
  return found;
}

double Number(const Event& event, const std::string& key) { return std::stod(event.at(key)); }

// A reconnecting recording and a link without a pull URL, as JSON: every line
// an object, the events in the order they happened, and the end's numbers those
// of the files; --duration counts from the recording's first file across the
// reconnect.
TEST(RecordOutput, JsonEventsFollowTheRun) {
  DemoPlatform demo({.dropAfterSeconds = 2});
  ASSERT_TRUE(demo.started());
  TempDir out;
  const ProcessResult result =
      Liverec({"record", "--json", "--duration", "6", "--api-host", demo.host(), "-o", out.path(),
               demo.ShareLink("drop"), demo.ShareLink("nourl")});
  EXPECT_EQ(result.exitCode, 3) << result.err;
  const std::vector<Event> events = ParseEvents(result.out);
  ASSERT_GE(events.size(), 5u) << result.out;
  const auto files = out.Files(".flv");
  ASSERT_GE(files.size(), 2u) << result.out;

  EXPECT_EQ(events[0].at("event"), "started");
  EXPECT_EQ(events[0].at("recording"), "1");
  EXPECT_EQ(events[0].at("link"), demo.ShareLink("drop"));
  EXPECT_EQ(events[0].at("file"), files[0]);
  EXPECT_EQ(events[0].at("url"), "https://" + demo.host() + "/stream/drop.flv");
  EXPECT_EQ(events[1].at("event"), "failed");
  EXPECT_EQ(events[1].at("link"), demo.ShareLink("nourl"));
  EXPECT_EQ(events[1].at("exit_code"), "3");
  EXPECT_EQ(events[1].at("cause"), "no pull URL");

  // The recording's other events after it, progress between them: a reconnect
  // into the next file, and the end last of all.
  std::vector<std::string> kinds;
  for (std::size_t i = 2; i < events.size(); ++i) {
    if (events[i].at("event") != "progress") kinds.push_back(events[i].at("event"));
  }
  ASSERT_GE(kinds.size(), 3u) << result.out;
  EXPECT_EQ(kinds[0], "reconnecting");
  EXPECT_EQ(kinds[1], "started");
  EXPECT_EQ(kinds.back(), "ended");
  EXPECT_EQ(events[2].at("event"), "progress");
  for (const Event& progress : OfKind(events, "progress")) {
    EXPECT_EQ(progress.at("recording"), "1");
    EXPECT_GE(Number(progress, "bytes"), 0);
    EXPECT_GE(Number(progress, "kbps"), 0);
    EXPECT_TRUE(progress.contains("file") && progress.contains("seconds")) << progress.at("bytes");
  }
  EXPECT_GT(Number(OfKind(events, "progress").back(), "kbps"), 100);
  const Event reconnecting = OfKind(events, "reconnecting").at(0);
  EXPECT_EQ(reconnecting.at("attempt"), "1");
  EXPECT_GT(Number(reconnecting, "wait_seconds"), 0);

  const Event ended = events.back();
  EXPECT_EQ(ended.at("event"), "ended");
  EXPECT_EQ(ended.at("reason"), "stopped");
  EXPECT_EQ(ended.at("file"), files.back());
  EXPECT_EQ(ended.at("files"), std::to_string(files.size()));
  long long bytes = 0;
  for (const std::string& file : files) bytes += static_cast<long long>(ReadFile(file).size());
  EXPECT_EQ(Number(ended, "bytes"), static_cast<double>(bytes));
  // Six seconds from the first file, the reconnect's pause included.
  EXPECT_GE(Number(ended, "seconds"), 5.9);
  EXPECT_LT(Number(ended, "seconds"), 9);
  // The event lines for people are not written as well.
  EXPECT_EQ(result.err.find("[1] started"), std::string::npos) << result.err;
}

// -q: each new file's path and nothing else, on either stream; -v: the log.
TEST(RecordOutput, QuietPrintsOnlyThePathsAndVerboseTheLog) {
  DemoPlatform demo;
  ASSERT_TRUE(demo.started());
  TempDir out;
  const ProcessResult result = Liverec({"record", "-q", "--duration", "2", "--api-host", demo.host(), "-o",
                                        out.path(), demo.ShareLink("live"), demo.ShareLink("live")});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const auto files = out.Files(".flv");
  ASSERT_EQ(files.size(), 2u);
  auto lines = Lines(result.out);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, files) << result.out;
  EXPECT_EQ(result.err, "");

  const ProcessResult verbose = Liverec({"resolve", "-v", "--api-host", demo.host(), demo.ShareLink("live")});
  EXPECT_EQ(verbose.exitCode, 0) << verbose.err;
  EXPECT_NE(verbose.err.find("liverec: debug: resolve: room id 7311111111111111111, live"), std::string::npos)
      << verbose.err;
}

// Up to four recordings show their progress each; five show one sum.
TEST(RecordOutput, ProgressPerRecordingForFewAndInTotalForMany) {
  DemoPlatform demo;
  ASSERT_TRUE(demo.started());
  for (const std::size_t links : {2u, 5u}) {
    TempDir out;
    std::vector<std::string> args = {"record", "--json", "--duration", "3", "--api-host", demo.host(), "-o",
                                     out.path()};
    for (std::size_t i = 0; i < links; ++i) args.push_back(demo.ShareLink("live"));
    const ProcessResult result = Liverec(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const auto events = ParseEvents(result.out);
    EXPECT_EQ(OfKind(events, "ended").size(), links);
    // Until the first recording ends all of them run (the duration ends them one
    // after another, as they started).
    std::vector<Event> progress;
    for (const Event& event : events) {
      if (event.at("event") == "ended") break;
      if (event.at("event") == "progress") progress.push_back(event);
    }
    ASSERT_FALSE(progress.empty()) << result.out;
    std::set<std::string> numbers;
    for (const Event& event : progress) {
      if (links <= 4) {
        EXPECT_TRUE(event.contains("file")) << result.out;
        numbers.insert(event.at("recording"));
      } else {
        EXPECT_FALSE(event.contains("recording")) << result.out;
        EXPECT_EQ(event.at("recordings"), "5");
        EXPECT_EQ(event.at("files"), "5");
      }
    }
    if (links <= 4) {
      EXPECT_EQ(numbers, (std::set<std::string>{"1", "2"}));
    }
  }
}

// --name: the room id, the title and the date, safe and unique in the folder.
TEST(RecordOutput, FilesAreNamedByTheTemplate) {
  DemoPlatform demo;
  ASSERT_TRUE(demo.started());
  TempDir out;
  const ProcessResult result =
      Liverec({"record", "--name", "{room}-{title}-{date}", "--duration", "2", "--api-host", demo.host(), "-o",
               out.path(), demo.ShareLink("live"), demo.ShareLink("live")});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const auto files = out.Files(".flv");
  ASSERT_EQ(files.size(), 2u) << result.err;
  const std::string stem = out.path() + "/7311111111111111111-\xE6\xBC\x94\xE7\xA4\xBA\xE7\x9B\xB4\xE6\x92\xAD\xE9\x97\xB4 live-";
  for (const std::string& file : files) {
    ASSERT_TRUE(StartsWith(file, stem)) << file;
    const std::string rest = file.substr(stem.size());  // YYYYMMDD.flv, YYYYMMDD-2.flv
    EXPECT_EQ(rest.find_first_not_of("0123456789"), 8u) << file;
  }
  EXPECT_EQ(files[0].substr(stem.size() + 8), "-2.flv");
  EXPECT_EQ(files[1].substr(stem.size() + 8), ".flv");
  EXPECT_EQ(ProbeStreams(files[1]), "h264,aac");
  EXPECT_EQ(Liverec({"record", "--name", "{when}", "L"}).exitCode, 1);
}

// --duration is each recording's own length: a room that goes live three seconds
// later is recorded for as long as the first one.
TEST(RecordOutput, DurationCountsEachRecordingFromItsOwnStart) {
  DemoPlatform demo({.liveAfterSeconds = 3});
  ASSERT_TRUE(demo.started());
  TempDir out;
  const ProcessResult result =
      Liverec({"record", "--json", "--wait", "--poll", "1", "--duration", "3", "--api-host", demo.host(), "-o",
               out.path(), demo.ShareLink("live"), demo.ShareLink("later")});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const auto events = ParseEvents(result.out);
  const auto started = OfKind(events, "started");
  const auto ended = OfKind(events, "ended");
  ASSERT_EQ(started.size(), 2u) << result.out;
  ASSERT_EQ(ended.size(), 2u) << result.out;
  EXPECT_EQ(started[0].at("recording"), "1");
  EXPECT_EQ(started[1].at("recording"), "2");
  EXPECT_EQ(ended[0].at("recording"), "1");
  EXPECT_EQ(ended[1].at("recording"), "2");
  for (const Event& end : ended) {
    EXPECT_EQ(end.at("reason"), "stopped");
    EXPECT_GE(Number(end, "seconds"), 2.9);
    EXPECT_LT(Number(end, "seconds"), 5);
  }
  // The later one's file holds about as much as the first one's.
  EXPECT_GT(Number(ended[1], "bytes"), 0.6 * Number(ended[0], "bytes"));
  EXPECT_GE(result.elapsed, seconds(6));
}

}  // namespace
}  // namespace liverec::test
