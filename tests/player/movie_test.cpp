// The player movie's rules on their own, with a stream that records what the
// movie asks of it; the external-interface XML; the movie file; BetweenMarkers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/external_interface.h"
#include "player/movie.h"
#include "player/player_movie.h"
#include "player/player_object.h"

namespace liverec {
namespace {

// A MovieStream that writes each request Movie makes as one text line in `calls` and reports
// `loaded` and `total` as its byte counts. Tests can then compare what was asked for as plain
// string vectors.
class RecordingStream : public MovieStream {
 public:
  void Play(const std::u16string& source) override { calls.push_back("play " + Text(source)); }
  void Restart(const std::u16string& source, double at) override {
    // Numbers go through MovieNumberText, so 7.5 reads as "7.5" and 50 as "50", as the
    // expectations below spell them.
    calls.push_back("restart " + Text(source) + " at " + MovieNumberText(at));
  }
  void SetPaused(bool paused) override { calls.push_back(paused ? "pause" : "resume"); }
  void Close() override { calls.push_back("close"); }
  void Seek(double seconds) override { calls.push_back("seek " + MovieNumberText(seconds)); }
  void SetVolume(double volume) override { calls.push_back("volume " + MovieNumberText(volume)); }
  std::int64_t BytesLoaded() const override { return loaded; }
  std::int64_t BytesTotal() const override { return total; }

  // Narrows each UTF-16 unit to a char, which is exact only for the ASCII sources these tests use.
  static std::string Text(const std::u16string& text) { return std::string(text.begin(), text.end()); }

  std::vector<std::string> calls;
  std::int64_t loaded = 0;
  std::int64_t total = 0;
};

// Seconds are truncated, not rounded: 59.999 gives 00:59. Minutes keep counting past an hour (4503
// is 75 min 3 s, giving 75:03) and widen past two digits (6000.7 gives 100:00), while negatives
// give 00:00.
TEST(MovieTimeText, MinutesAndSecondsWithMinutesPastAnHour) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {0, "00:00"},   {9.99, "00:09"},  {59.999, "00:59"}, {60, "01:00"},     {75.5, "01:15"},
      {3600, "60:00"}, {4503, "75:03"}, {-3, "00:00"},     {6000.7, "100:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(MovieTimeText(c.seconds), c.text) << c.seconds;
}

TEST(Movie, BeforeTheFirstFileEverythingIsUndefinedAndPlayChangesNothing) {
  RecordingStream stream;
  Movie movie(stream);
  // Before any flvurl, known names answer Undefined, while the time texts already read 00:00 and
  // huanchong reads 0. Names are matched exactly, so QURL, like an unknown name, gives nullopt.
  EXPECT_EQ(movie.Callback("qurl"), MovieValue::Undefined());
  EXPECT_EQ(movie.Callback("qbfzt"), MovieValue::Undefined());
  EXPECT_EQ(movie.Callback("qbfzsj"), MovieValue::Undefined());
  EXPECT_EQ(movie.Callback("qbfsj"), MovieValue::String(u"00:00"));
  EXPECT_EQ(movie.Callback("qbfsjwb"), MovieValue::String(u"00:00/00:00"));
  EXPECT_EQ(movie.Callback("flvbfzt"), MovieValue::Undefined());
  EXPECT_EQ(movie.Callback("huanchong"), MovieValue::Number(0));
  EXPECT_EQ(movie.Callback("qurl2"), std::nullopt);
  EXPECT_EQ(movie.Callback("QURL"), std::nullopt);

  // playkz is accepted, but with no file playState stays unset and the stream is asked for
  // nothing.
  EXPECT_TRUE(movie.SetVariable("playkz", u"play"));
  EXPECT_EQ(movie.playState(), std::nullopt);
  EXPECT_TRUE(stream.calls.empty());
}

TEST(Movie, PlaykzTogglesPauseStopsAndReplays) {
  RecordingStream stream;
  Movie movie(stream);
  ASSERT_TRUE(movie.SetVariable("flvurl", u"/rec/1.flv"));
  // Setting flvurl alone sets the state to "1" and records the name that qurl reports.
  EXPECT_EQ(movie.playState(), "1");
  EXPECT_EQ(movie.Callback("qurl"), MovieValue::String(u"/rec/1.flv"));

  const struct {
    const char16_t* value;
    const char* state;
    const char* call;
  } steps[] = {
      {u"play", "2", "pause"},
      {u"play", "1", "resume"},
      {u"stop", "0", "close"},
      {u"play", "1", "play /rec/1.flv"},   // from "0" it plays the file again
      {u"anything", "0", "close"},         // any value but "play" stops
  };
  for (const auto& step : steps) {
    stream.calls.clear();
    EXPECT_TRUE(movie.SetVariable("playkz", step.value));
    EXPECT_EQ(movie.playState(), step.state);
    // Each step makes exactly one stream call, so the state changes and the stream requests stay
    // in step.
    EXPECT_EQ(stream.calls, std::vector<std::string>{step.call});
  }
  // "4" (stream not found) is not toggled.
  movie.OnStatus(kStreamNotFound);
  stream.calls.clear();
  movie.SetVariable("playkz", u"play");
  EXPECT_EQ(movie.playState(), "4");
  EXPECT_TRUE(stream.calls.empty());
}

TEST(Movie, VolumeAndSeekTakeNumbersAndIgnoreOtherTexts) {
  RecordingStream stream;
  Movie movie(stream);
  // Volumes are clamped to 0..100 (150 gives 100, -5 gives 0) and non-numbers are dropped. playkj
  // trims spaces (" 12.5 " seeks to 12.5) but ignores empty text and trailing letters, so only
  // four calls result.
  movie.SetVariable("playvolume", u"50");
  movie.SetVariable("playvolume", u"150");
  movie.SetVariable("playvolume", u"-5");
  movie.SetVariable("playvolume", u"loud");
  movie.SetVariable("playkj", u" 12.5 ");
  movie.SetVariable("playkj", u"");
  movie.SetVariable("playkj", u"12s");
  EXPECT_EQ(stream.calls, (std::vector<std::string>{"volume 50", "volume 100", "volume 0", "seek 12.5"}));
  // Variable names match case-sensitively, and unknown names return false.
  EXPECT_FALSE(movie.SetVariable("flvURL", u"x"));
  EXPECT_FALSE(movie.SetVariable("other", u"x"));
}

TEST(Movie, StatusEventsSetTheStateAsTheirTableSays) {
  const struct {
    std::string_view code;
    double position;           // t3 when the event comes
    const char* stateBefore;   // "1" after flvurl, or a state reached first
    const char* stateAfter;
    bool restarts;
  } cases[] = {
      {kBufferEmpty, 3, "2", "1", false},
      {kBufferFull, 3, "2", "1", false},
      {kBufferFlush, 3, "2", "2", false},
      {kPlayStart, 3, "0", "1", false},
      {kPlayStart, 75.4, "1", "0", false},   // the position text equals the duration text
      {kPlayStop, 12, "1", "1", false},      // stopped before the end (a growing file)
      {kPlayStop, 75.9, "1", "0", false},
      {kSeekNotify, 3, "2", "2", false},
      {kStreamNotFound, 7.5, "1", "4", true},
      {kSeekInvalidTime, 7.5, "1", "1", true},
      {"NetStream.Something.Else", 3, "1", "1", false},
  };
  for (const auto& c : cases) {
    RecordingStream stream;
    Movie movie(stream);
    movie.SetVariable("flvurl", u"http://h/x.flv");
    movie.OnMetaData(75.2);
    // States "2" and "0" are reached through playkz after flvurl, which adds a pause or close call
    // to the stream.
    if (std::string_view(c.stateBefore) == "2") movie.SetVariable("playkz", u"play");
    if (std::string_view(c.stateBefore) == "0") movie.SetVariable("playkz", u"stop");
    movie.OnTime(c.position);
    // Cleared so that only the calls caused by OnStatus are compared.
    stream.calls.clear();
    movie.OnStatus(c.code);
    EXPECT_EQ(movie.playState(), c.stateAfter) << c.code << " at " << c.position;
    // The code is stored as given, including one the table does not know.
    EXPECT_EQ(movie.streamStatus(), std::string(c.code));
    const std::vector<std::string> expected =
        c.restarts ? std::vector<std::string>{"restart http://h/x.flv at 7.5"} : std::vector<std::string>{};
    EXPECT_EQ(stream.calls, expected) << c.code;
    EXPECT_EQ(movie.filename(), u"http://h/x.flv") << "a restart keeps the file name";
  }
}

TEST(Movie, TimeTextsFollowThePositionAndTheMetadata) {
  RecordingStream stream;
  Movie movie(stream);
  movie.SetVariable("flvurl", u"a.flv");
  movie.OnTime(75.5);
  EXPECT_EQ(movie.Callback("qbfsj"), MovieValue::String(u"01:15"));
  // With no metadata the duration part reads 00:00.
  EXPECT_EQ(movie.Callback("qbfsjwb"), MovieValue::String(u"01:15/00:00"));
  movie.OnMetaData(4503.9);
  EXPECT_EQ(movie.Callback("qbfzsj"), MovieValue::String(u"75:03"));
  EXPECT_EQ(movie.Callback("qbfsjwb"), MovieValue::String(u"01:15/75:03"));
  // A NaN duration reads "NaN:NaN" on its own, but the combined text shows 00:00 in its place.
  movie.OnMetaData(std::nan(""));
  EXPECT_EQ(movie.Callback("qbfzsj"), MovieValue::String(u"NaN:NaN"));
  EXPECT_EQ(movie.Callback("qbfsjwb"), MovieValue::String(u"01:15/00:00"));

  // A new file starts at 00:00 and waits for its own duration, so that its start
  // is not taken for its end.
  movie.OnMetaData(0);
  movie.SetVariable("flvurl", u"b.flv");
  EXPECT_EQ(movie.Callback("qbfzsj"), MovieValue::Undefined());
  movie.OnStatus(kPlayStart);
  EXPECT_EQ(movie.playState(), "1");
}

// The percentage is truncated to a whole number (4999 of 5000 gives 99, not 100), and a total of 0
// gives 0 rather than a division by zero.
TEST(Movie, BufferLoadsIsThePercentageOfTheSourceLoaded) {
  const struct {
    std::int64_t loaded, total;
    double percent;
  } cases[] = {{0, 0, 0}, {0, 5000, 0}, {2500, 5000, 50}, {4999, 5000, 99}, {5000, 5000, 100},
               {600, 600, 100}, {1001, 1001, 100}};
  for (const auto& c : cases) {
    RecordingStream stream;
    stream.loaded = c.loaded;
    stream.total = c.total;
    Movie movie(stream);
    EXPECT_EQ(movie.Callback("huanchong"), MovieValue::Number(c.percent)) << c.loaded << "/" << c.total;
  }
}

// Only returntype 'xml' yields a name. Attribute order, either quote style, a self-closing tag and
// surrounding spaces are accepted, while an unclosed invoke, broken quoting or another element
// give nullopt.
TEST(ExternalInterface, RequestsNameTheirCallback) {
  const struct {
    std::u16string_view request;
    std::optional<std::u16string> name;
  } cases[] = {
      {u"<invoke name='qbfzt' returntype='xml'></invoke>", u"qbfzt"},
      {u"<invoke name=\"qurl\" returntype=\"xml\"><arguments></arguments></invoke>", u"qurl"},
      {u"  <invoke returntype='xml' name='huanchong'/>  ", u"huanchong"},
      {u"<invoke name='qbfzt' returntype='javascript'></invoke>", std::nullopt},
      {u"<invoke returntype='xml'></invoke>", std::nullopt},
      {u"<invoke name='qbfzt' returntype='xml'>", std::nullopt},
      {u"<invoke name='qbfzt returntype='xml'></invoke>", std::nullopt},
      {u"<call name='qbfzt'></call>", std::nullopt},
      {u"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InvokedName(c.request), c.name) << std::string(c.request.begin(), c.request.end());
  }
}

// Strings escape all five XML special characters, and numbers are written in their shortest form
// (57, 12.5).
TEST(ExternalInterface, AnswersCarryTheValueAsXml) {
  EXPECT_EQ(ValueXml(MovieValue::String(u"12:05")), u"<string>12:05</string>");
  EXPECT_EQ(ValueXml(MovieValue::String(u"a&b<c>\"d'")),
            u"<string>a&amp;b&lt;c&gt;&quot;d&apos;</string>");
  EXPECT_EQ(ValueXml(MovieValue::String(u"")), u"<string></string>");
  EXPECT_EQ(ValueXml(MovieValue::Number(57)), u"<number>57</number>");
  EXPECT_EQ(ValueXml(MovieValue::Number(12.5)), u"<number>12.5</number>");
  EXPECT_EQ(ValueXml(MovieValue::Undefined()), u"<undefined/>");
}

TEST(MovieFile, TheCarriedMovieParses) {
  const auto settings = ParseMovie(PlayerMovie());
  ASSERT_TRUE(settings);
  // These are the values written in the movie the program carries.
  EXPECT_EQ(settings->backgroundRgb, 0x000000u);
  EXPECT_EQ(settings->bufferSeconds, 1);
  EXPECT_TRUE(settings->smoothing);
  EXPECT_EQ(settings->retryDelayMs, 1000);
}

TEST(MovieFile, OnlyAMovieWithSoundSettingsParses) {
  // The signature line must come first, and CRLF line ends are accepted. Comments, blank lines and
  // unknown keys are skipped, but a known key with a bad value rejects the whole file: a colour
  // that is not six hex digits, a negative buffer, smoothing other than its accepted form, a zero
  // retry delay or trailing characters after a number.
  const std::string head = std::string(kMovieSignature) + "\n";
  EXPECT_TRUE(ParseMovie(head));
  EXPECT_TRUE(ParseMovie(std::string(kMovieSignature) + "\r\nbackground 102030\r\n"));
  EXPECT_TRUE(ParseMovie(head + "# comment\n\nfuture-setting 7\n"));
  EXPECT_EQ(ParseMovie(head + "background 102030\n")->backgroundRgb, 0x102030u);
  EXPECT_FALSE(ParseMovie(""));
  EXPECT_FALSE(ParseMovie("CWS\x08junk"));
  EXPECT_FALSE(ParseMovie("liverec player movie 2\n"));
  EXPECT_FALSE(ParseMovie(head + "background 12345\n"));
  EXPECT_FALSE(ParseMovie(head + "background black\n"));
  EXPECT_FALSE(ParseMovie(head + "buffer-seconds -1\n"));
  EXPECT_FALSE(ParseMovie(head + "smoothing yes\n"));
  EXPECT_FALSE(ParseMovie(head + "retry-delay-ms 0\n"));
  EXPECT_FALSE(ParseMovie(head + "retry-delay-ms 10x\n"));
}

// Markers match regardless of case, and the text between them is returned without decoding
// entities. If either marker is missing the result is empty. The right marker is searched for only
// after the left one, so a closing tag that comes earlier is skipped.
TEST(BetweenMarkers, FindsBothMarkersWithoutRegardToCase) {
  const struct {
    const char* text;
    const char* left;
    const char* right;
    const char* result;
  } cases[] = {
      {"<string>12:05</string>", "<STRING>", "</string>", "12:05"},
      {"<String>12:05</STRING>", "<string>", "</string>", "12:05"},
      {"<string>a&amp;b</string>", "<string>", "</string>", "a&amp;b"},
      {"<string></string>", "<string>", "</string>", ""},
      {"<number>57</number>", "<string>", "</string>", ""},
      {"<undefined/>", "<string>", "</string>", ""},
      {"<string>open", "<string>", "</string>", ""},
      {"x</string><string>y</string>", "<string>", "</string>", "y"},
      {"", "<string>", "</string>", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PlayerObject::BetweenMarkers(c.text, c.left, c.right), c.result) << c.text;
  }
}

}  // namespace
}  // namespace liverec
