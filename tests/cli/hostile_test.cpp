// The hostile table: the command line against servers that misbehave at every step
// of its road (the link, the share page, the room information, the stream's head,
// its framing, TLS, stalls) and against signals and kill -9. Each case checks the
// exit code and the message, that the program neither crashed nor outlived its
// bound, that nothing unescaped reached the terminal, and what was left on disk:
// nothing where nothing was recorded, else exactly the bytes the server sent.
// Cases that take half a minute or more live in tools/bench/hostile.sh.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_support.h"
#include "demo_server.h"

namespace liverec::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

enum class Recorded {
  kNothing,    // the output folder stays empty
  kAllSent,    // a file per stream connection, byte for byte what the server sent on it
  kStartOfSent,  // one file, the start of what the server sent (ended by the client)
};

struct HostileCase {
  std::string name;
  std::string command;  // resolve or record
  // The link; {host} is the hostile server, {plain}, {silent} and {alert} its
  // other addresses. A bare case name stands for that case's share link.
  std::string link;
  std::vector<std::string> options;
  int exitCode;  // -1: killed by the test's SIGKILL
  std::string message;  // expected on standard error
  Recorded recorded = Recorded::kNothing;
  // The first 1.5 s after the first path is printed, or at once when standard
  // error (with the debug log) shows `signalWhen`; the others right after it.
  std::vector<int> signals = {};
  int boundSeconds = 20;
  std::string printed = "";  // resolve: the expected standard output
  std::string signalWhen = "";
};

const std::vector<std::string> kOnce = {"--no-reconnect"};
const std::vector<std::string> kOnceStall = {"--no-reconnect", "--stall-timeout", "1"};
const std::string kNoUrl = "无法获取推流地址. (";
const std::string kNoStream = "无法获取直播流! (";
const std::string kStreamUrl = "https://{host}/stream/good/live.flv\n";

const std::vector<HostileCase> kCases = {
    // Links
    {"link_empty", "resolve", "", {}, 3, kNoUrl + "share link: 701"},
    {"link_huge", "resolve", "https://{host}/s/" + std::string(100000, 'a') + "/", {}, 3,
     kNoUrl + "share link: 404 Not Found, no room id)"},
    {"link_control_characters", "resolve", "https://{host}/s/\x1b[2J\x07/", {}, 3, kNoUrl + "share link: 701"},
    {"link_file_scheme", "record", "file:///etc/passwd", {}, 3, kNoUrl + "share link: 701"},
    {"link_ftp_scheme", "resolve", "ftp://{host}/s/good/", {}, 3, kNoUrl + "share link: 701"},
    {"link_unresolvable_host", "resolve", "https://no-such-host.invalid/s/good/", {}, 3,
     kNoUrl + "share link: 711"},
    {"link_port_0", "resolve", "https://{host}:0/s/good/", {}, 3, kNoUrl + "share link: 701"},
    {"link_port_65536", "resolve", "https://{host}:65536/s/good/", {}, 3, kNoUrl + "share link: 701"},
    {"link_refused", "record", "https://{host}:1/s/good/", {}, 3, kNoUrl + "share link: 711"},
    {"link_plain_http_on_tls", "resolve", "https://{host}:80/s/good/", {}, 3, kNoUrl + "share link: 711"},
    {"link_tls_alert", "resolve", "https://{alert}/s/good/", {}, 3, kNoUrl + "share link: 711"},
    // Pages
    {"share_link_without_redirect", "resolve", "share-no-redirect", {}, 3,
     kNoUrl + "share link: 200 OK, no room id)"},
    {"share_link_invalid_utf8", "resolve", "share-invalid-utf8", {}, 3,
     kNoUrl + "room information: 404 Not Found, the answer is no JSON)"},
    {"share_link_hangup", "record", "share-hangup", {}, 3, kNoUrl + "share link: 712"},
    {"share_page_redirect_loop", "resolve", "page-redirect-loop", {}, 0, "share page: 712", Recorded::kNothing, {},
     20, "https://{host}/stream/page-redirect-loop/live.flv\n"},
    {"share_page_huge", "resolve", "page-huge", {}, 0, "share page: 714", Recorded::kNothing, {}, 20,
     "https://{host}/stream/page-huge/live.flv\n"},
    {"share_page_ended_as_octets", "record", "page-ended-as-octets", {}, 2, "直播已结束."},
    {"share_page_invalid_utf8", "resolve", "page-invalid-utf8", {}, 0, "", Recorded::kNothing, {}, 20,
     "https://{host}/stream/page-invalid-utf8/live.flv\n"},
    // Room information
    {"json_truncated", "resolve", "json-truncated", {}, 3, kNoUrl + "room information: 200 OK, the answer is no JSON)"},
    {"json_deeply_nested", "resolve", "json-deep", {}, 3, kNoUrl + "room information: 200 OK"},
    {"json_7_mib", "resolve", "json-big", {}, 0, "", Recorded::kNothing, {}, 20,
     "https://{host}/stream/json-big/live.flv\n"},
    {"json_9_mib", "record", "json-too-big", {}, 3, kNoUrl + "room information: 714"},
    {"json_url_number", "resolve", "json-url-number", {}, 3, kNoUrl + "room information: 200 OK, no pull URL)"},
    {"json_url_object", "resolve", "json-url-object", {}, 3, kNoUrl + "room information: 200 OK, no pull URL)"},
    {"json_data_string", "resolve", "json-data-string", {}, 3, kNoUrl + "room information: 200 OK, no pull URL)"},
    {"json_empty_object", "record", "json-empty-object", {}, 3, kNoUrl + "room information: 200 OK, no pull URL)"},
    {"json_invalid_utf8", "record", "json-invalid-utf8", kOnce, 4, kNoStream},
    {"json_url_spaces_and_quotes", "record", "json-url-spaces", kOnce, 0, "ended (the stream ended)",
     Recorded::kAllSent},
    // Control characters never reach the request line: no header can be added.
    {"json_url_line_break", "record", "json-url-crlf", kOnce, 4, kNoStream + "unusable address)"},
    {"json_url_zero_byte", "record", "json-url-nul", kOnce, 4, kNoStream + "unusable address)"},
    // Every stream goes over TLS to port 443, whatever the scheme says.
    {"json_url_file_scheme", "record", "json-url-file", kOnce, 4, kNoStream + "name lookup failed)"},
    {"json_url_without_host", "record", "json-url-no-host", kOnce, 4, kNoStream + "unusable address)"},
    // Stream heads
    // A head without a status line is still read to its empty line, never written.
    {"head_without_status_line", "record", "head-garbage", kOnce, 0, "ended (the stream ended)",
     Recorded::kAllSent},
    {"head_html_page", "record", "head-html", kOnce, 4, kNoStream + "not an FLV stream)"},
    {"head_redirect", "record", "head-redirect", kOnce, 4, kNoStream + "HTTP error status)"},
    {"head_of_1_mib", "record", "head-huge", kOnce, 4, kNoStream + "not an FLV stream)"},
    {"head_byte_by_byte", "record", "head-bytewise", kOnce, 0, "ended (the stream ended)", Recorded::kAllSent},
    {"head_length_shorter", "record", "head-length-short", kOnce, 0, "ended (the stream ended)",
     Recorded::kAllSent},
    {"head_length_longer", "record", "head-length-long", kOnce, 0, "ended (the stream ended)", Recorded::kAllSent},
    {"head_unfinished", "record", "head-unfinished", kOnce, 4, kNoStream + "no answer in time)"},
    {"head_never_sent", "record", "head-silent", kOnce, 4, kNoStream + "no answer in time)"},
    {"head_absent", "record", "head-none", kOnce, 0, "ended (the stream ended)", Recorded::kAllSent},
    {"head_http_1_0", "record", "head-http10", kOnce, 0, "ended (the stream ended)", Recorded::kAllSent},
    // An error status is judged by its body: an FLV stream is recorded.
    {"head_error_status_with_flv", "record", "head-error-with-flv", kOnce, 0, "ended (the stream ended)",
     Recorded::kAllSent},
    // Framing
    {"chunk_size_not_hex", "record", "chunk-bad-size", kOnce, 6, "failed (the stream's framing broke)",
     Recorded::kAllSent},
    {"chunk_size_overflow", "record", "chunk-size-overflow", kOnce, 6, "failed (the stream's framing broke)",
     Recorded::kAllSent},
    // A close is the stream's end, with or without the last chunk.
    {"chunk_last_missing", "record", "chunk-no-last", kOnce, 0, "ended (the stream ended)", Recorded::kAllSent},
    {"chunk_cut_short_then_silence", "record", "chunk-partial-stall", kOnceStall, 6,
     "failed (the stream stalled)", Recorded::kAllSent},
    {"stream_cut_mid_tag", "record", "cut-mid-tag", kOnce, 0, "ended (the stream ended)", Recorded::kAllSent},
    {"stream_reset", "record", "reset-mid-stream", kOnce, 6, "failed (the connection broke)", Recorded::kAllSent},
    // Stalls
    {"stream_stalls", "record", "stall-mid-stream", kOnceStall, 6, "failed (the stream stalled)",
     Recorded::kAllSent},
    // TLS
    {"tls_plain_http_stream", "record", "tls-plain-stream", kOnce, 4, kNoStream + "TLS handshake failed)"},
    {"tls_handshake_never_answered", "record", "tls-silent-stream", kOnce, 4, kNoStream + "timed out)"},
    {"tls_handshake_alert", "record", "tls-alert-stream", kOnce, 4, kNoStream + "TLS handshake failed)"},
    // Signals
    {"sigint_twice_while_recording", "record", "live", {}, 0, "ended (stopped)", Recorded::kStartOfSent,
     {SIGINT, SIGINT}},
    {"sigterm_twice_while_recording", "record", "live", {}, 0, "ended (stopped)", Recorded::kStartOfSent,
     {SIGTERM, SIGTERM}},
    {"sigint_then_sigterm_while_recording", "record", "live", {}, 0, "ended (stopped)", Recorded::kStartOfSent,
     {SIGINT, SIGTERM}},
    {"sigint_while_reconnecting", "record", "reset-mid-stream", {}, 0, "ended (stopped)", Recorded::kAllSent,
     {SIGINT}, 20, "", "] reconnecting (1) after "},
    {"sigterm_while_resolving", "record", "page-dribble", {}, 130, "", Recorded::kNothing, {SIGTERM}, 20, "",
     "/s/page-dribble/: 302 Found"},
    // A signal cuts short the start's wait for the head (about 5 s): the command
    // ends as interrupted, not as a start that found no answer, and nothing is left.
    {"sigint_while_awaiting_the_head", "record", "head-silent", kOnce, 130, "", Recorded::kNothing, {SIGINT}, 20,
     "", "live, pull URL \""},
    {"kill_9_while_recording", "record", "live", {}, -1, "] started ", Recorded::kStartOfSent, {SIGKILL}},
};

std::string Substitute(std::string text, const std::string& key, const std::string& value) {
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
  return text;
}

// The value of `key=` in the server's ready line.
std::string ReadyValue(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const std::size_t from = at + key.size() + 2;
  return line.substr(from, line.find(' ', from) - from);
}

// Bytes that a terminal would act on: every control character but the line end.
bool HoldsRawControls(const std::string& text) {
  for (const unsigned char c : text) {
    if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
  }
  return false;
}

class HostileTable : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileTable, EndsWithItsMessageAndExitCodeAndKeepsWhatWasSent) {
  const HostileCase& c = GetParam();
  DemoPlatform server(std::string(LIVEREC_TESTS_DIR) + "/hostile_server.py", {});
  ASSERT_TRUE(server.started());
  const bool named = !c.link.empty() && c.link.find(':') == std::string::npos;
  std::string link = named ? server.ShareLink(c.link) : c.link;
  for (const std::string key : {"plain", "silent", "alert"}) {
    link = Substitute(link, "{" + key + "}", ReadyValue(server.readyLine(), key));
  }
  link = Substitute(link, "{host}", server.host());

  TempDir out;
  std::vector<std::string> args = {c.command, "--api-host", server.host()};
  // Byte for byte: the files as the stream sent them.
  if (c.command == "record") args.insert(args.end(), {"-o", out.path(), "--index", "no"});
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back(link);

  RunOptions options;
  // Generous against a loaded machine and the sanitizers; the program's own bounds
  // are a few seconds for every case of the table.
  options.limit = seconds(c.boundSeconds * 3);
  options.extraEnv = {"LIVEREC_LOG=debug"};
  std::size_t sent = 0;
  Clock::time_point since{};
  const milliseconds delay(c.signalWhen.empty() ? 1500 : 0);
  options.watch = [&](const std::string& printed, const std::string& err) {
    if (sent == c.signals.size()) return 0;
    if (c.signalWhen.empty() ? printed.empty() : err.find(c.signalWhen) == std::string::npos) return 0;
    if (since == Clock::time_point{}) since = Clock::now();
    if (Clock::now() - since < delay) return 0;
    return c.signals[sent++];
  };
  const ProcessResult result = Liverec(args, options);
  const std::string said = c.name + ":\n" + result.err;
  // What happened, for the table of the report (--gtest_output=json).
  std::string line = Lines(result.err).empty() ? "" : Lines(result.err).back();
  for (const std::string& each : Lines(result.err)) {
    if (!c.message.empty() && each.find(c.message) != std::string::npos) line = each;
  }
  RecordProperty("observed", "exit " + std::to_string(result.exitCode) + ", " +
                                 std::to_string(std::chrono::duration_cast<milliseconds>(result.elapsed).count()) +
                                 " ms: " + line);

  EXPECT_FALSE(result.timedOut) << said;
  EXPECT_LT(result.elapsed, seconds(c.boundSeconds)) << said;
  // A second signal may find the program gone already.
  EXPECT_EQ(sent > 0, !c.signals.empty()) << said;
  EXPECT_EQ(result.exitCode, c.exitCode) << said;
  EXPECT_NE(result.err.find(c.message), std::string::npos) << said;
  EXPECT_FALSE(HoldsRawControls(result.err)) << said;
  EXPECT_FALSE(HoldsRawControls(result.out)) << result.out;
  if (!c.printed.empty()) {
    EXPECT_EQ(result.out, Substitute(c.printed, "{host}", server.host()));
  }
  if (c.command == "resolve") return;

  const auto files = out.Files("");
  const auto sentFiles = server.SentFiles();
  if (c.recorded == Recorded::kNothing) {
    EXPECT_TRUE(files.empty()) << "no file is left behind: " << (files.empty() ? "" : files[0]);
    return;
  }
  ASSERT_GE(files.size(), 1u) << said;
  EXPECT_EQ(Lines(result.out).at(0), files[0]);
  if (c.recorded == Recorded::kAllSent) {
    EXPECT_TRUE(SortedContents(files) == SortedContents(sentFiles)) << "each file holds what one connection sent";
  } else {
    ASSERT_EQ(files.size(), 1u) << said;
    ASSERT_EQ(sentFiles.size(), 1u);
    EXPECT_TRUE(StartsWith(ReadFile(sentFiles[0]), ReadFile(files[0])))
        << "the file holds the start of what the server sent";
  }
  for (const std::string& file : files) {
    EXPECT_GT(ReadFile(file).size(), 10000u) << file;
    EXPECT_EQ(ProbeStreams(file), "h264,aac") << file;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

}  // namespace
}  // namespace liverec::test
