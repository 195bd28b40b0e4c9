/*
 * Implements the movie's rules: command variables become MovieStream requests, stream events
 * update the movie's variables, and queries read them back. playkzzt_ is the play state that both
 * SetVariable and OnStatus move ("0" stopped, "1" playing, "2" paused, "4" after
 * stream-not-found). t3_ from OnTime feeds both the position text and the restart point.
 * OnMetaData sets the duration text, and comparing it with the position text is how a finished
 * file is recognised. ParseMovie reads the settings file line by line and rejects any known
 * setting whose value is malformed.
 */
#include "player/movie.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/codepage.h"
#include "platform/text.h"

namespace liverec {
namespace {

constexpr std::u16string_view kPlay = u"play";

// A command variable's value as a number: the whole text, surrounded by optional
// spaces, must be a decimal number.
std::optional<double> NumberOf(const std::u16string& value) {
  // from_chars skips no spaces, so the text is trimmed first; " 42 " gives 42, "42abc" stops early
  // and "inf" is not finite, so both give nullopt.
  const std::string text = TrimSpaces(Utf16ToUtf8(value));
  double number = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  if (text.empty() || error != std::errc() || stop != end || !std::isfinite(number)) {
    return std::nullopt;
  }
  return number;
}

MovieValue OptionalText(const std::optional<std::string>& text) {
  return text ? MovieValue::String(Utf8ToUtf16(*text)) : MovieValue::Undefined();
}

}  // namespace

std::string MovieTimeText(double seconds) {
  // The negated comparison also catches NaN, which fails every comparison.
  if (!(seconds > 0)) seconds = 0;  // also NaN
  const double minutes = std::floor(seconds / 60);
  // For 125.7 seconds: minutes floor(2.095) = 2 and rest floor(5.7) = 5, giving "02:05"; 6000
  // seconds gives "100:00".
  const double rest = std::floor(std::fmod(seconds, 60));
  char text[48];
  std::snprintf(text, sizeof text, "%02.0f:%02.0f", minutes, rest);
  return text;
}

std::string MovieNumberText(double number) {
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, number);
  // to_chars writes the shortest round-trip form, so 12.0 becomes "12" and 0.04 becomes "0.04".
  return error == std::errc() ? std::string(text, end) : std::string("NaN");
}

bool Movie::SetVariable(std::string_view name, const std::u16string& value) {
  if (name == "flvurl") {
    // A new source: its duration comes with its own metadata. Keeping the old
    // one would let the comparison at "NetStream.Play.Start" mark the new file
    // as already finished.
    totalTime_.reset();
    totalZSJ_.reset();
    PlayFile(value);
    return true;
  }
  if (name == "playkz") {
    // Any value other than exactly "play" stops playback and rewinds the remembered time.
    if (value != kPlay) {
      playkzzt_ = "0";
      t3_ = 0;
      stream_.Close();
    } else if (playkzzt_ == "1") {
      playkzzt_ = "2";
      stream_.SetPaused(true);
    } else if (playkzzt_ == "2") {
      playkzzt_ = "1";
      stream_.SetPaused(false);
    } else if (playkzzt_ == "0" && filename_) {
      PlayFile(*filename_);
    }
    return true;
  }
  if (name == "playvolume") {
    // Out-of-range numbers are clamped: 150 becomes 100 and -5 becomes 0.
    if (const auto volume = NumberOf(value)) stream_.SetVolume(std::clamp(*volume, 0.0, 100.0));
    return true;
  }
  if (name == "playkj") {
    if (const auto seconds = NumberOf(value)) stream_.Seek(*seconds);
    return true;
  }
  return false;
}

void Movie::PlayFile(const std::u16string& source) {
  filename_ = source;
  t3_ = 0;
  stream_.Play(source);
  playkzzt_ = "1";
}

std::optional<MovieValue> Movie::Callback(std::string_view name) const {
  if (name == "qurl") return filename_ ? MovieValue::String(*filename_) : MovieValue::Undefined();
  if (name == "qbfzt") return OptionalText(playkzzt_);
  if (name == "qbfzsj") return OptionalText(totalZSJ_);
  if (name == "qbfsj") return MovieValue::String(Utf8ToUtf16(positionText()));
  if (name == "qbfsjwb") return MovieValue::String(Utf8ToUtf16(progressText()));
  if (name == "flvbfzt") return OptionalText(scplayzt_);
  if (name == "huanchong") return MovieValue::Number(bufferLoads());
  return std::nullopt;
}

std::string Movie::progressText() const {
  // Without metadata, or with a non-finite duration, the total is shown as "00:00".
  if (!totalZSJ_ || *totalZSJ_ == "NaN:NaN") return positionText() + "/00:00";
  return positionText() + "/" + *totalZSJ_;
}

double Movie::bufferLoads() const {
  const std::int64_t loaded = stream_.BytesLoaded();
  const std::int64_t total = stream_.BytesTotal();
  // For example, 5000 of 5000 bytes gives 100, 1 of 3 gives 33 (truncated), and an unknown total
  // of 0 gives 0.
  if (loaded == total && loaded > 1000) return 100;
  if (total <= 0) return 0;
  return std::trunc(static_cast<double>(loaded) / static_cast<double>(total) * 100);
}

void Movie::OnStatus(std::string_view code) {
  scplayzt_ = std::string(code);
  if (code == kBufferEmpty || code == kBufferFull) {
    playkzzt_ = "1";
  } else if (code == kPlayStart) {
    // If the position text already equals the duration text at start, the file counts as played to
    // its end.
    playkzzt_ = PositionIsDuration() ? "0" : "1";
  } else if (code == kPlayStop) {
    // A stop before the end leaves the play state as it was.
    if (PositionIsDuration()) playkzzt_ = "0";
  } else if (code == kStreamNotFound) {
    playkzzt_ = "4";
    // Resumes at the last reported time rather than from the beginning.
    if (filename_) stream_.Restart(*filename_, t3_);
  } else if (code == kSeekInvalidTime) {
    if (filename_) stream_.Restart(*filename_, t3_);
  }
}

void Movie::OnTime(double seconds) { t3_ = seconds; }

void Movie::OnMetaData(double durationSeconds) {
  // A NaN duration stays NaN after floor, which yields the "NaN:NaN" text that progressText treats
  // as unknown.
  totalTime_ = std::floor(durationSeconds);
  totalZSJ_ = std::isfinite(*totalTime_) ? MovieTimeText(*totalTime_) : "NaN:NaN";
}

std::optional<MovieSettings> ParseMovie(std::string_view bytes) {
  std::vector<std::string> lines = SplitText(bytes, "\n");
  for (std::string& line : lines) {
    // Dropping a trailing carriage return lets files with CRLF line endings match the signature
    // and parse values.
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  if (lines.empty() || lines.front() != kMovieSignature) return std::nullopt;

  MovieSettings settings;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string line = TrimSpaces(lines[i]);
    if (line.empty() || line.front() == '#') continue;
    // The name runs up to the first space; a line without a space has an empty value, which every
    // known numeric or on/off setting rejects.
    const std::size_t space = line.find(' ');
    const std::string name = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : TrimSpaces(line.substr(space));
    const char* first = value.data();
    const char* last = value.data() + value.size();
    if (name == "background") {
      unsigned rgb = 0;
      const auto [end, error] = std::from_chars(first, last, rgb, 16);
      // Exactly six hex digits are required, so "ff8800" gives 0xFF8800, while "fff" or "ff880g"
      // make the whole file invalid.
      if (value.size() != 6 || error != std::errc() || end != last) return std::nullopt;
      settings.backgroundRgb = rgb;
    } else if (name == "buffer-seconds") {
      const auto [end, error] = std::from_chars(first, last, settings.bufferSeconds);
      // The negated comparison also rejects NaN; the accepted range is 0 to 60 seconds inclusive.
      if (error != std::errc() || end != last || !(settings.bufferSeconds >= 0) ||
          settings.bufferSeconds > 60) {
        return std::nullopt;
      }
    } else if (name == "smoothing") {
      if (value != "on" && value != "off") return std::nullopt;
      settings.smoothing = value == "on";
    } else if (name == "retry-delay-ms") {
      const auto [end, error] = std::from_chars(first, last, settings.retryDelayMs);
      // A retry delay of 0 would let a missing stream keep the player busy.
      if (error != std::errc() || end != last || settings.retryDelayMs < 100 ||
          settings.retryDelayMs > 60000) {
        return std::nullopt;
      }
    }
  }
  // Unknown names were skipped, and a setting given twice keeps its last value.
  return settings;
}

}  // namespace liverec
