#include "player/mpv_player.h"

#include <QImage>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/ui.h"
#include "player/growing_file.h"
#include "player/growing_stream.h"
#include "player/mpv_library.h"
#include "player/movie.h"

namespace liverec {
namespace {

constexpr std::string_view kGrowingProtocol = "liverec-growing";

// libmpv's entry points; only called once MpvPlayer::Create has found them loaded.
const MpvLibrary& Mpv() { return MpvLibrary::Instance(); }

// reply_userdata of observed properties and of seek commands.
enum Reply : std::uint64_t { kTimePos = 1, kDuration, kPausedForCache, kEofReached, kStreamPos, kFileSize, kSeek };

struct HandleDeleter {
  void operator()(mpv_handle* handle) const { Mpv().mpv_terminate_destroy(handle); }
};
struct RenderContextDeleter {
  void operator()(mpv_render_context* context) const { Mpv().mpv_render_context_free(context); }
};

// The audio drivers tried when none was chosen: PulseAudio (which PipeWire
// desktops serve too), then ALSA, then none at all, so that on a machine without
// sound the video plays on silently. ALSA's library writes pages of errors to the
// terminal when it finds no sound card, so ALSA is tried only when the kernel has
// one; libmpv's own messages stay off the terminal anyway.
std::string DefaultAudioOutput() {
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/dev/snd", error), end; !error && entry != end;
       entry.increment(error)) {
    if (entry->path().filename().string().starts_with("pcmC")) return "pulse,alsa,null";
  }
  return "pulse,null";
}

}  // namespace

// Posted calls reach the player through this object: libmpv's callbacks run on
// libmpv's threads and only set a flag and post; the posted call runs on the UI
// thread and finds the player, or nothing once the player has gone.
struct WakeTarget : std::enable_shared_from_this<WakeTarget> {
  // Any thread: posts one call that drains the events or takes the new frame; a
  // call already posted and not yet run covers later wake-ups.
  void PostEvents() { Post(eventsPosted, &MpvPlayer::DrainEvents); }
  void PostFrame() { Post(framePosted, &MpvPlayer::TakeFrame); }

  MpvPlayer* player = nullptr;  // UI thread only

 private:
  void Post(std::atomic<bool>& posted, void (MpvPlayer::*work)()) {
    if (posted.exchange(true)) return;
    // libmpv's core and its video output wake us from two threads. Qt guards its
    // queue of posted events with a lock that ThreadSanitizer cannot see, so the
    // two post one after the other under a lock it does see.
    std::lock_guard lock(postMutex);
    PostToUiThread([target = shared_from_this(), &posted, work] {
      posted = false;
      // Without an application the call would run on libmpv's own thread.
      if (IsUiThread() && target->player) (target->player->*work)();
    });
  }

  std::atomic<bool> eventsPosted{false};
  std::atomic<bool> framePosted{false};
  std::mutex postMutex;  // held while posting
};

struct MpvPlayer::Core {
  MediaCallbacks callbacks;                      // UI thread only
  std::shared_ptr<WakeTarget> wake;              // immutable pointer
  CurrentReader reader;                          // thread-safe
  bool sourceIsUrl = false;                      // UI thread only
  bool waitedForData = false;                    // UI thread only
  // A URL's read position and size, as last observed: the UI thread also renders,
  // and a synchronous property read there could wait for the renderer itself.
  std::int64_t streamPos = 0;                    // UI thread only
  std::int64_t fileSize = 0;                     // UI thread only
  bool openGl = false;                           // UI thread only: the renderer's kind
  // Declared last so that they go first: the render context must be freed before
  // the core, and the core (which calls the stream callbacks) before `reader`.
  std::unique_ptr<mpv_handle, HandleDeleter> handle;
  std::unique_ptr<mpv_render_context, RenderContextDeleter> render;
};

namespace {

void OnWakeup(void* context) { static_cast<WakeTarget*>(context)->PostEvents(); }
void OnRenderUpdate(void* context) { static_cast<WakeTarget*>(context)->PostFrame(); }

}  // namespace

std::unique_ptr<MpvPlayer> MpvPlayer::Create(const MediaOptions& options, MediaCallbacks callbacks) {
  // libmpv parses and prints numbers with the C library and refuses to start
  // under a locale whose decimal separator is not ".".
  std::setlocale(LC_NUMERIC, "C");
  if (!Mpv().Loaded()) return nullptr;
  auto core = std::make_unique<Core>();
  core->callbacks = std::move(callbacks);
  core->wake = std::make_shared<WakeTarget>();
  core->handle.reset(Mpv().mpv_create());
  mpv_handle* handle = core->handle.get();
  if (!handle) return nullptr;

  const std::string buffer = MovieNumberText(options.bufferSeconds);
  char background[8];
  std::snprintf(background, sizeof background, "#%06X", options.backgroundRgb & 0xFFFFFFu);
  const std::pair<const char*, std::string> settings[] = {
      {"vo", "libmpv"},
      {"ao", options.audioOutput.empty() ? DefaultAudioOutput() : options.audioOutput},
      {"audio-fallback-to-null", "yes"},
      {"idle", "yes"},
      // Stay on the last frame at the end, so that the position and seeking keep
      // working as they do while the movie plays.
      {"keep-open", "yes"},
      {"keep-open-pause", "no"},
      {"cache", "yes"},
      {"cache-pause-initial", "yes"},
      {"cache-pause-wait", buffer},
      {"sws-scaler", options.smoothing ? "bilinear" : "point"},
      {"zimg-scaler", options.smoothing ? "bilinear" : "point"},
      {"background", background},
      {"osd-level", "0"},
      {"ytdl", "no"},
      {"load-scripts", "no"},
      {"load-stats-overlay", "no"},
      {"load-osd-console", "no"},
      {"load-auto-profiles", "no"},
      {"input-default-bindings", "no"},
      {"volume-max", "100"},
  };
  for (const auto& [name, value] : settings) {
    if (value.empty()) continue;
    if (Mpv().mpv_set_option_string(handle, name, value.c_str()) < 0) return nullptr;
  }
  if (Mpv().mpv_initialize(handle) < 0) return nullptr;
  if (Mpv().mpv_stream_cb_add_ro(handle, kGrowingProtocol.data(), &core->reader, OpenGrowingStream) < 0) {
    return nullptr;
  }

  Mpv().mpv_observe_property(handle, kTimePos, "time-pos", MPV_FORMAT_DOUBLE);
  Mpv().mpv_observe_property(handle, kDuration, "duration", MPV_FORMAT_DOUBLE);
  Mpv().mpv_observe_property(handle, kPausedForCache, "paused-for-cache", MPV_FORMAT_FLAG);
  Mpv().mpv_observe_property(handle, kEofReached, "eof-reached", MPV_FORMAT_FLAG);
  Mpv().mpv_observe_property(handle, kStreamPos, "stream-pos", MPV_FORMAT_INT64);
  Mpv().mpv_observe_property(handle, kFileSize, "file-size", MPV_FORMAT_INT64);

  std::unique_ptr<MpvPlayer> player(new MpvPlayer(std::move(core)));
  WakeTarget* wake = player->core_->wake.get();
  wake->player = player.get();
  Mpv().mpv_set_wakeup_callback(handle, OnWakeup, wake);
  return player;
}

bool MpvPlayer::StartRendering(const OpenGlAccess* gl) {
  if (core_->render) return false;
  mpv_opengl_init_params glParams{};
  if (gl != nullptr) glParams = {gl->getProcAddress, gl->context};
  mpv_render_param params[] = {
      {MPV_RENDER_PARAM_API_TYPE,
       const_cast<char*>(gl != nullptr ? MPV_RENDER_API_TYPE_OPENGL : MPV_RENDER_API_TYPE_SW)},
      {gl != nullptr ? MPV_RENDER_PARAM_OPENGL_INIT_PARAMS : MPV_RENDER_PARAM_INVALID, &glParams},
      {MPV_RENDER_PARAM_INVALID, nullptr},
  };
  mpv_render_context* render = nullptr;
  if (Mpv().mpv_render_context_create(&render, core_->handle.get(), params) < 0) return false;
  core_->render.reset(render);
  core_->openGl = gl != nullptr;
  Mpv().mpv_render_context_set_update_callback(render, OnRenderUpdate, core_->wake.get());
  return true;
}

void MpvPlayer::StopRendering() {
  if (!core_->render) return;
  // No update callback runs once this returns; a frame call already posted
  // finds no renderer.
  Mpv().mpv_render_context_set_update_callback(core_->render.get(), nullptr, nullptr);
  core_->render.reset();
}

bool MpvPlayer::Rendering() const { return core_->render != nullptr; }

MpvPlayer::MpvPlayer(std::unique_ptr<Core> core) : core_(std::move(core)) {}

MpvPlayer::~MpvPlayer() {
  // No callback runs once these return (libmpv calls them under the locks these
  // take); calls already posted find no player.
  StopRendering();
  Mpv().mpv_set_wakeup_callback(core_->handle.get(), nullptr, nullptr);
  core_->wake->player = nullptr;
}

void MpvPlayer::LoadFile(const FileName& file, std::optional<double> startSeconds) {
  core_->sourceIsUrl = false;
  const std::string target = std::string(kGrowingProtocol) + "://" + file.OnDisk();
  LoadTarget(target, startSeconds ? "start=" + MovieNumberText(*startSeconds) : "");
}

void MpvPlayer::LoadUrl(const std::string& url, std::optional<double> startSeconds) {
  core_->sourceIsUrl = true;
  LoadTarget(startSeconds ? url + "?start=" + MovieNumberText(*startSeconds) : url, "");
}

void MpvPlayer::LoadTarget(const std::string& target, const std::string& fileOptions) {
  core_->waitedForData = false;
  core_->streamPos = 0;
  core_->fileSize = 0;
  std::vector<const char*> command = {"loadfile", target.c_str(), "replace"};
  if (!fileOptions.empty()) {
    // From client API 2.3 on, an insertion index comes before the options.
    if (Mpv().mpv_client_api_version() >= MPV_MAKE_VERSION(2, 3)) command.push_back("-1");
    command.push_back(fileOptions.c_str());
  }
  command.push_back(nullptr);
  Mpv().mpv_command_async(core_->handle.get(), 0, command.data());
  // A new source plays unless the movie pauses it again.
  SetPaused(false);
}

void MpvPlayer::SetPaused(bool paused) {
  int flag = paused ? 1 : 0;
  Mpv().mpv_set_property_async(core_->handle.get(), 0, "pause", MPV_FORMAT_FLAG, &flag);
}

void MpvPlayer::Stop() {
  const char* command[] = {"stop", nullptr};
  Mpv().mpv_command_async(core_->handle.get(), 0, command);
}

void MpvPlayer::Seek(double seconds) {
  const std::string position = MovieNumberText(seconds);
  const char* command[] = {"seek", position.c_str(), "absolute", nullptr};
  Mpv().mpv_command_async(core_->handle.get(), kSeek, command);
}

void MpvPlayer::SetVolume(double volume) {
  Mpv().mpv_set_property_async(core_->handle.get(), 0, "volume", MPV_FORMAT_DOUBLE, &volume);
}

std::int64_t MpvPlayer::BytesLoaded() const {
  if (!core_->sourceIsUrl) {
    const auto reader = core_->reader.Get();
    return reader ? reader->BytesLoaded() : 0;
  }
  return core_->streamPos;
}

std::int64_t MpvPlayer::BytesTotal() const {
  if (!core_->sourceIsUrl) {
    const auto reader = core_->reader.Get();
    return reader ? reader->BytesTotal() : 0;
  }
  return core_->fileSize;
}

bool MpvPlayer::Render(QImage& image) {
  if (!core_->render || core_->openGl) return false;
  if (image.isNull() || image.format() != QImage::Format_RGB32) return false;
  int size[2] = {image.width(), image.height()};
  std::size_t stride = static_cast<std::size_t>(image.bytesPerLine());
  // QImage::Format_RGB32 keeps each pixel as 0xffRRGGBB in a native 32-bit word:
  // blue, green, red, unused in memory on a little-endian machine.
  char format[] = "bgr0";
  // Render at once instead of sleeping until the frame's display time: the UI
  // thread renders, and waiting there would hold up every other event.
  int blockForTargetTime = 0;
  mpv_render_param params[] = {
      {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &blockForTargetTime},
      {MPV_RENDER_PARAM_SW_SIZE, size},
      {MPV_RENDER_PARAM_SW_FORMAT, format},
      {MPV_RENDER_PARAM_SW_STRIDE, &stride},
      {MPV_RENDER_PARAM_SW_POINTER, image.bits()},
      {MPV_RENDER_PARAM_INVALID, nullptr},
  };
  return Mpv().mpv_render_context_render(core_->render.get(), params) >= 0;
}

bool MpvPlayer::RenderOpenGl(int framebuffer, int width, int height) {
  if (!core_->render || !core_->openGl) return false;
  mpv_opengl_fbo target{framebuffer, width, height, 0};
  // OpenGL counts rows from the bottom; the frame is wanted the right way up.
  int flipY = 1;
  int blockForTargetTime = 0;
  mpv_render_param params[] = {
      {MPV_RENDER_PARAM_OPENGL_FBO, &target},
      {MPV_RENDER_PARAM_FLIP_Y, &flipY},
      {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &blockForTargetTime},
      {MPV_RENDER_PARAM_INVALID, nullptr},
  };
  return Mpv().mpv_render_context_render(core_->render.get(), params) >= 0;
}

void MpvPlayer::TakeFrame() {
  if (!core_->render) return;
  const std::uint64_t flags = Mpv().mpv_render_context_update(core_->render.get());
  if ((flags & MPV_RENDER_UPDATE_FRAME) && core_->callbacks.frame) core_->callbacks.frame();
}

void MpvPlayer::DrainEvents() {
  const MediaCallbacks& on = core_->callbacks;
  for (;;) {
    const mpv_event* event = Mpv().mpv_wait_event(core_->handle.get(), 0);
    switch (event->event_id) {
      case MPV_EVENT_NONE:
      case MPV_EVENT_SHUTDOWN:
        return;
      case MPV_EVENT_FILE_LOADED:
        on.event(MediaEvent::kLoaded);
        break;
      case MPV_EVENT_PLAYBACK_RESTART:
        on.event(MediaEvent::kPlaybackStarted);
        break;
      case MPV_EVENT_SEEK:
        on.event(MediaEvent::kSeekStarted);
        break;
      case MPV_EVENT_COMMAND_REPLY:
        if (event->reply_userdata == kSeek && event->error < 0) on.event(MediaEvent::kSeekFailed);
        break;
      case MPV_EVENT_END_FILE: {
        const auto* end = static_cast<const mpv_event_end_file*>(event->data);
        if (end->reason == MPV_END_FILE_REASON_EOF) {
          on.event(MediaEvent::kEndOfStream);
        } else if (end->reason == MPV_END_FILE_REASON_ERROR) {
          on.event(end->error == MPV_ERROR_LOADING_FAILED ? MediaEvent::kNotFound
                                                          : MediaEvent::kUnplayable);
        }
        break;
      }
      case MPV_EVENT_PROPERTY_CHANGE: {
        const auto* property = static_cast<const mpv_event_property*>(event->data);
        const bool has = property->format != MPV_FORMAT_NONE && property->data;
        switch (event->reply_userdata) {
          case kTimePos:
            if (has) on.time(*static_cast<const double*>(property->data));
            break;
          case kDuration:
            if (has) on.duration(*static_cast<const double*>(property->data));
            break;
          case kPausedForCache:
            if (!has) break;
            if (*static_cast<const int*>(property->data)) {
              core_->waitedForData = true;
              on.event(MediaEvent::kBufferEmpty);
            } else if (core_->waitedForData) {
              core_->waitedForData = false;
              on.event(MediaEvent::kBufferFull);
            }
            break;
          case kStreamPos:
            core_->streamPos = has ? *static_cast<const std::int64_t*>(property->data) : 0;
            break;
          case kFileSize:
            core_->fileSize = has ? *static_cast<const std::int64_t*>(property->data) : 0;
            break;
          case kEofReached:
            if (has && *static_cast<const int*>(property->data)) on.event(MediaEvent::kEndOfStream);
            break;
          default:
            break;
        }
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace liverec
