#pragma once
// The media engine of the player control: one libmpv core that plays one file or
// URL at a time and renders its video, with libmpv's software renderer into an
// image or with its OpenGL renderer into a framebuffer of the current OpenGL
// context (StartRendering).
//
// Local files are read through the "liverec-growing" protocol, which follows a
// file while it is being recorded (player/growing_file.h). libmpv's events are
// turned into MediaEvents and delivered, like every other callback here, on the
// UI thread: libmpv's wake-up only posts a call (platform/ui.h PostToUiThread),
// and that call drains the event queue with mpv_wait_event(handle, 0).
//
// Threads: created, used and destroyed on the UI thread, which needs a running
// Qt application to receive the posted calls. Requires LC_NUMERIC "C", which
// Create sets.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_name.h"

class QImage;

namespace liverec {

struct WakeTarget;

enum class MediaEvent {
  kLoaded,           // the source was opened and its format recognised
  kPlaybackStarted,  // playback (re)started after a load or a seek
  kBufferEmpty,      // playback waits for data
  kBufferFull,       // enough data again after kBufferEmpty
  kEndOfStream,      // the end of the source was reached
  kNotFound,         // the source could not be opened
  kUnplayable,       // opened, but not something that can be played
  kSeekStarted,
  kSeekFailed,
};

struct MediaCallbacks {
  std::function<void(MediaEvent)> event;
  std::function<void(double seconds)> time;      // the playback position changed
  std::function<void(double seconds)> duration;  // the source's duration became known
  std::function<void()> frame;                   // a new video frame can be rendered
};

struct MediaOptions {
  std::uint32_t backgroundRgb = 0;  // beside and behind the video
  double bufferSeconds = 1;  // data buffered before playback starts or resumes
  bool smoothing = true;     // smooth (bilinear) rather than nearest-pixel scaling
  std::string audioOutput;   // libmpv's "ao"; empty: PulseAudio, ALSA, else silence
};

// What the OpenGL renderer needs of the OpenGL context it draws with.
struct OpenGlAccess {
  void* (*getProcAddress)(void* context, const char* name) = nullptr;
  void* context = nullptr;
};

class MpvPlayer {
 public:
  // nullptr when libmpv cannot be set up. The player has no renderer yet: start
  // one before the first source loads, since libmpv gives a source that opens
  // without one no video.
  static std::unique_ptr<MpvPlayer> Create(const MediaOptions& options, MediaCallbacks callbacks);

  // Starts the software renderer (`gl` null; Render) or the OpenGL renderer in
  // the OpenGL context current now (RenderOpenGl). False when libmpv refuses it
  // (an OpenGL that it cannot use); another try may follow. Once per player
  // while it renders.
  bool StartRendering(const OpenGlAccess* gl);
  // Ends the renderer; for the OpenGL renderer its context must be current.
  // The destructor ends a renderer left running, so an OpenGL renderer must be
  // stopped before its context goes.
  void StopRendering();
  bool Rendering() const;
  ~MpvPlayer();
  MpvPlayer(const MpvPlayer&) = delete;
  MpvPlayer& operator=(const MpvPlayer&) = delete;

  // Replaces what plays by the local file `file`, opened by its name on disk
  // through the "liverec-growing" protocol, from `startSeconds` (libmpv's start
  // option) when given.
  void LoadFile(const FileName& file, std::optional<double> startSeconds);
  // Replaces what plays by `url` (with a scheme such as "http://"; its bytes go to
  // libmpv as they are), from `startSeconds` when given: the URL is then asked for
  // as url + "?start=" + seconds, the request form of servers that start a
  // progressive download at a time.
  void LoadUrl(const std::string& url, std::optional<double> startSeconds);
  void SetPaused(bool paused);
  void Stop();
  void Seek(double seconds);
  void SetVolume(double volume);

  // Download progress of the current source (0 when unknown).
  std::int64_t BytesLoaded() const;
  std::int64_t BytesTotal() const;

  // Renders the current video frame into `image` (QImage::Format_RGB32, any
  // size), scaled to fit with its aspect kept. False when nothing was rendered
  // (also without the software renderer).
  bool Render(QImage& image);
  // With the OpenGL renderer, its context current: renders the current video
  // frame into `framebuffer` (its size in pixels), scaled to fit. False when
  // nothing was rendered.
  bool RenderOpenGl(int framebuffer, int width, int height);

 private:
  struct Core;
  friend struct WakeTarget;
  explicit MpvPlayer(std::unique_ptr<Core> core);
  // Loads `target` with libmpv's per-file `fileOptions` ("" for none), unpaused.
  void LoadTarget(const std::string& target, const std::string& fileOptions);
  void DrainEvents();
  void TakeFrame();

  std::unique_ptr<Core> core_;
};

}  // namespace liverec
