#pragma once
// The player movie: the small program that runs inside the player control. It
// keeps the movie's variables, turns the host's commands (the four command
// variables) into requests on its stream, reacts to the stream's status events,
// and answers the seven query callbacks.
//
// The movie knows nothing of libmpv or Qt: it drives a MovieStream, which the
// player control implements on libmpv. That keeps its rules testable on their own.
//
// Threads: a Movie and its stream are used on one thread (the UI thread in the
// program).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace liverec {

// What the movie drives: one stream that plays one file or URL at a time.
class MovieStream {
 public:
  virtual ~MovieStream() = default;
  // Replaces whatever plays by `source` (a file path or a URL, as the host gave
  // it), from its beginning. Cancels a pending Restart.
  virtual void Play(const std::u16string& source) = 0;
  // Plays `source` again from `atSeconds` after a stream-not-found: no sooner
  // than the movie's retry delay after the previous attempt, so that a source
  // that stays unfindable never makes the player spin. Cancels a pending Restart.
  virtual void Restart(const std::u16string& source, double atSeconds) = 0;
  virtual void SetPaused(bool paused) = 0;
  // Stops and unloads; cancels a pending Restart.
  virtual void Close() = 0;
  virtual void Seek(double seconds) = 0;
  // 0 to 100.
  virtual void SetVolume(double volume) = 0;
  // Download progress of the current source: bytes loaded and bytes in total
  // (0 when unknown).
  virtual std::int64_t BytesLoaded() const = 0;
  virtual std::int64_t BytesTotal() const = 0;
};

// A value as the external interface carries it.
struct MovieValue {
  enum class Kind { Undefined, String, Number };
  Kind kind = Kind::Undefined;
  std::u16string text;  // Kind::String
  double number = 0;    // Kind::Number

  static MovieValue Undefined() { return {}; }
  static MovieValue String(std::u16string text) { return {Kind::String, std::move(text), 0}; }
  static MovieValue Number(double number) { return {Kind::Number, {}, number}; }
  bool operator==(const MovieValue&) const = default;
};

// The stream status codes the movie reacts to.
inline constexpr std::string_view kBufferEmpty = "NetStream.Buffer.Empty";
inline constexpr std::string_view kBufferFull = "NetStream.Buffer.Full";
inline constexpr std::string_view kBufferFlush = "NetStream.Buffer.Flush";
inline constexpr std::string_view kPlayStart = "NetStream.Play.Start";
inline constexpr std::string_view kPlayStop = "NetStream.Play.Stop";
inline constexpr std::string_view kSeekNotify = "NetStream.Seek.Notify";
inline constexpr std::string_view kStreamNotFound = "NetStream.Play.StreamNotFound";
inline constexpr std::string_view kSeekInvalidTime = "NetStream.Seek.InvalidTime";
inline constexpr std::string_view kFileStructureInvalid = "NetStream.Play.FileStructureInvalid";

// The time text of T seconds: M:S with S = floor(T mod 60) and M = floor(T / 60),
// each with a leading "0" below 10; M may exceed 59. Negative times count as 0.
std::string MovieTimeText(double seconds);

// A number as the movie writes it into a text: integral values without a
// fraction, others in their shortest exact decimal form ("12.5", "0.04").
std::string MovieNumberText(double number);

class Movie {
 public:
  explicit Movie(MovieStream& stream) : stream_(stream) {}

  // Setting a command variable runs its setter. Names are matched exactly, as
  // the movie's variables are; an unknown name returns false and changes nothing.
  //  "flvurl":     filename = V, play it, playkzzt = "1".
  //  "playkz":     "play" toggles pause ("1" <-> "2"), replays from "0", and does
  //                nothing in any other state; any other value stops ("0").
  //  "playvolume": the volume, 0 to 100 (a value that is no number is ignored).
  //  "playkj":     seeks to V seconds (a value that is no number is ignored).
  bool SetVariable(std::string_view name, const std::u16string& value);

  // The value of a query callback ("qurl", "qbfzt", "qbfzsj", "qbfsj", "qbfsjwb",
  // "flvbfzt", "huanchong"); std::nullopt for a name the movie did not register.
  std::optional<MovieValue> Callback(std::string_view name) const;

  // A status event of the stream, by its code.
  void OnStatus(std::string_view code);
  // The stream's current time in seconds (t3; refreshed as the stream plays).
  void OnTime(double seconds);
  // The stream's metadata: its duration in seconds.
  void OnMetaData(double durationSeconds);

  // Movie variables, for the control and for tests.
  const std::optional<std::u16string>& filename() const { return filename_; }
  const std::optional<std::string>& playState() const { return playkzzt_; }  // playkzzt
  double time() const { return t3_; }                                          // t3
  std::string positionText() const { return MovieTimeText(t3_); }             // qplaysj
  const std::optional<std::string>& durationText() const { return totalZSJ_; }  // totalZSJ
  std::string progressText() const;                                           // totalplaysj
  const std::optional<std::string>& streamStatus() const { return scplayzt_; }  // scplayzt
  double bufferLoads() const;                                                 // bufferLoads

 private:
  void PlayFile(const std::u16string& source);
  bool PositionIsDuration() const { return totalZSJ_ && positionText() == *totalZSJ_; }

  MovieStream& stream_;
  std::optional<std::u16string> filename_;
  std::optional<std::string> playkzzt_;
  double t3_ = 0;
  std::optional<double> totalTime_;  // total_time
  std::optional<std::string> totalZSJ_;
  std::optional<std::string> scplayzt_;
};

// The movie file that the player control loads: a short text that names the
// movie and carries its settings. The first line is exactly kMovieSignature;
// then one "name value" setting a line; lines starting with "#" and empty lines
// are comments; names the movie does not know are ignored.
inline constexpr std::string_view kMovieSignature = "liverec player movie 1";

struct MovieSettings {
  std::uint32_t backgroundRgb = 0x000000;  // "background RRGGBB": where no video is
  double bufferSeconds = 1;                // "buffer-seconds": buffered before playing
  bool smoothing = true;                   // "smoothing on|off": smooth video scaling
  int retryDelayMs = 1000;                 // "retry-delay-ms": pace of stream-not-found retries
};

// Parses a movie file; std::nullopt when it is no movie (wrong signature) or a
// known setting has a value out of range or of the wrong form.
std::optional<MovieSettings> ParseMovie(std::string_view bytes);

}  // namespace liverec
