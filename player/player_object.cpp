#include "player/player_object.h"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/paths.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "player/mpv_library.h"
#include "player/player_movie.h"

namespace liverec {
namespace {

// A query answer as an integer: an optional sign and the leading decimal digits;
// 0 when the text does not begin with a number. Values beyond int saturate.
int LeadingInteger(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min<long long>(value * 10 + (text[i] - '0'), std::numeric_limits<int>::max() + 1LL);
  }
  value = negative ? -value : std::min<long long>(value, std::numeric_limits<int>::max());
  return static_cast<int>(value);
}

// "minutes:seconds" in seconds; 0 unless the text splits into exactly two pieces.
int MinutesSecondsText(const std::string& text) {
  const std::vector<std::string> pieces = SplitText(text, ":");
  if (pieces.size() != 2) return 0;
  const long long seconds = LeadingInteger(pieces[0]) * 60LL + LeadingInteger(pieces[1]);
  return static_cast<int>(std::clamp<long long>(seconds, std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()));
}

// Sets a movie variable on the UI thread, which the control belongs to. From
// another thread the posted call holds its own reference to the control, so it
// does not depend on the player object still being there when it runs.
template <typename Value>
void SetVariableOnUiThread(const FlashControl& control, const char* name, const Value& value) {
  if (IsUiThread()) {
    control.SetVariable(name, value);
    return;
  }
  PostToUiThread([control, name, value] { control.SetVariable(name, value); });
}

// The movie file of this process. Each running program writes its own, so two
// programs loading at once never write or delete each other's file.
FileName MovieFileName(const std::string& folder) {
  return FileName(folder + "/Play-" + std::to_string(::getpid()) + ".Swf");
}

}  // namespace

std::string PlayerObject::Unavailable() { return MpvLibrary::Instance().Problem(); }

void PlayerObject::Load(QWidget* parent, int width, int height) {
  const std::string folder = WorkingFilesDirectory();
  moviePath_ = folder.empty() ? FileName() : MovieFileName(folder);
  const std::string& path = moviePath_.OnDisk();
  if (!path.empty()) {
    if (FileExists(path)) DeleteFile(path);
    if (!FileExists(path)) {
      const std::string_view movie = PlayerMovie();
      WriteWholeFile(path, movie.data(), movie.size());
    }
  }
  control_.Create(parent, -1, -1, width + 1, height + 1);
  control_.Set(flash::AllowFullScreen, std::string("true"));
  control_.Set(flash::Movie, moviePath_);
  if (!path.empty()) DeleteFile(path);
}

void PlayerObject::Play() const { control_.SetVariable("playkz", "play"); }

void PlayerObject::Stop() const { control_.SetVariable("playkz", "stop"); }

void PlayerObject::SetUrl(const std::string& fileOrUrl) const {
  SetVariableOnUiThread(control_, "flvurl", fileOrUrl);
}

void PlayerObject::SetFile(const FileName& file) const {
  SetVariableOnUiThread(control_, "flvurl", file);
}

void PlayerObject::SetVolume(int volume) const {
  control_.SetVariable("playvolume", std::to_string(volume));
}

void PlayerObject::Seek(int seconds) const {
  control_.SetVariable("playkj", std::to_string(seconds));
}

std::string PlayerObject::BetweenMarkers(std::string_view text, std::string_view left,
                                         std::string_view right) {
  const int start = FindText(text, left, 1, CaseMode::IgnoreAscii);
  if (start < 0) return "";
  const std::string_view after = text.substr(static_cast<std::size_t>(start - 1) + left.size());
  const int end = FindText(after, right, 1, CaseMode::IgnoreAscii);
  if (end < 0) return "";
  return std::string(after.substr(0, static_cast<std::size_t>(end - 1)));
}

std::string PlayerObject::Query(std::string_view callback) const {
  const std::string request = "<invoke name='" + std::string(callback) + "' returntype='xml'></invoke>";
  return BetweenMarkers(control_.Call(flash::CallFunction, request), "<string>", "</string>");
}

int PlayerObject::PlayState() const { return LeadingInteger(Query("qbfzt")); }
std::string PlayerObject::CurrentUrl() const { return Query("qurl"); }
std::string PlayerObject::DurationText() const { return Query("qbfzsj"); }
std::string PlayerObject::PositionText() const { return Query("qbfsj"); }
std::string PlayerObject::ProgressText() const { return Query("qbfsjwb"); }
std::string PlayerObject::StreamStatus() const { return Query("flvbfzt"); }
int PlayerObject::BufferPercent() const { return LeadingInteger(Query("huanchong")); }
int PlayerObject::DurationSeconds() const { return MinutesSecondsText(DurationText()); }
int PlayerObject::PositionSeconds() const { return MinutesSecondsText(PositionText()); }

int PlayerObject::Status() const {
  int code = 0;
  if (PlayState() == 1) {
    if (StreamStatus() == "NetStream.Buffer.Full") {
      code = 1;
    } else {
      code = StreamStatus() == "NetStream.Buffer.Empty" ? 3 : 5;
    }
  }
  if (PlayState() == 2) code = 2;
  if (PlayState() == 3) code = 3;
  if (PlayState() == 4) code = 4;
  return code;
}

void PlayerObject::Release() {
  control_.ReleaseControl();
  moviePath_ = FileName();
}

}  // namespace liverec
