#include "player/player_control.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>

#include "automation/automation.h"
#include "platform/codepage.h"
#include "platform/file_name.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "player/control_host.h"
#include "player/external_interface.h"
#include "player/gl_video.h"
#include "player/movie.h"
#include "player/mpv_player.h"

namespace liverec {
namespace {

using Clock = std::chrono::steady_clock;

// A movie file is a few hundred bytes; anything much larger is no movie.
constexpr std::streamsize kMaxMovieBytes = 64 * 1024;
// The size the video is rendered at while no view shows it.
constexpr QSize kStageSize(320, 240);
// How long a movie waits for its OpenGL view to come up before it takes the
// software renderer: a view that is never shown never makes its context.
constexpr std::chrono::seconds kOpenGlWait(2);

struct AudioOutputSetting {
  std::mutex mutex;
  std::string driver;  // guarded by mutex
};

AudioOutputSetting& TheAudioOutput() {
  static AudioOutputSetting setting;
  return setting;
}

std::string AudioOutput() {
  AudioOutputSetting& setting = TheAudioOutput();
  std::lock_guard lock(setting.mutex);
  return setting.driver;
}

std::optional<std::string> ReadMovieFile(const FileName& name) {
  std::ifstream file(name.OnDisk(), std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(kMaxMovieBytes) + 1, '\0');
  file.read(bytes.data(), kMaxMovieBytes + 1);
  const std::streamsize count = file.gcount();
  if (count > kMaxMovieBytes || file.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(count));
  return bytes;
}

// A URL names its scheme before "://"; anything else is a local file.
bool IsUrl(std::u16string_view source) {
  const std::size_t colon = source.find(u"://");
  if (colon == std::u16string_view::npos || colon == 0) return false;
  for (const char16_t c : source.substr(0, colon)) {
    const bool schemeChar = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                            (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
    if (!schemeChar) return false;
  }
  return true;
}

// The file that an automation string names: the one whose name on disk is the
// string's UTF-8 form, as for every automation server. UTF-16 holds every
// character of a name, so nothing is lost on the way, unlike through a code page
// 936 text.
FileName FileNamed(std::u16string_view text) { return FileName(Utf16ToUtf8(text)); }

// Hands an automation result to the caller, who may not want it.
bool Give(Variant* result, Variant value) {
  if (result) *result = std::move(value);
  return true;
}

QColor ColorOf(std::uint32_t rgb) {
  return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                static_cast<int>(rgb & 0xFF));
}

class PlayerControl;

// Shows the control's current frame: the software renderer's image, or an
// OpenGL surface filling it. A child of the host window; it holds only a weak
// reference, because the host may outlive the control or the other way round.
class PlayerView final : public QWidget {
 public:
  PlayerView(QWidget* host, std::weak_ptr<PlayerControl> control);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  const std::weak_ptr<PlayerControl> control_;
};

class PlayerControl final : public Dispatch,
                            public HostedControl,
                            public MovieStream,
                            public std::enable_shared_from_this<PlayerControl> {
 public:
  PlayerControl();
  ~PlayerControl() override;
  PlayerControl(const PlayerControl&) = delete;
  PlayerControl& operator=(const PlayerControl&) = delete;

  // Dispatch
  bool Invoke(std::u16string_view member, InvokeKind kind, const std::vector<Variant>& args,
              Variant* result) override;
  // HostedControl
  QWidget* CreateView(QWidget* host) override;
  // MovieStream
  void Play(const std::u16string& source) override;
  void Restart(const std::u16string& source, double atSeconds) override;
  void SetPaused(bool paused) override;
  void Close() override;
  void Seek(double seconds) override;
  void SetVolume(double volume) override;
  std::int64_t BytesLoaded() const override;
  std::int64_t BytesTotal() const override;

  // For the view.
  const QImage& frame() const { return frame_; }
  QColor background() const { return ColorOf(settings_.backgroundRgb); }
  // Renders the current frame again at the view's size and shows it.
  void RenderFrame();
  GlVideoSurface* surface() const { return surface_; }

 private:
  // Gives the player its renderer: OpenGL once the surface's context exists,
  // else software; a source asked for before then waits for it (pending_).
  // False when the software renderer cannot start.
  bool StartRenderer();
  bool StartOpenGl(const OpenGlAccess& access);
  void FallBackToSoftware();
  void LoadPending();
  // Ends the player, its OpenGL renderer first with its context current.
  void DropPlayer();
  bool LoadMovie(const std::u16string& path);
  void OnMediaEvent(MediaEvent event);
  void LoadSource(const std::u16string& source, std::optional<double> startSeconds);
  bool HasMember(std::u16string_view member, std::string_view name) const {
    return EqualsIgnoreAsciiCase(Utf16ToAnsi(member), name);
  }

  // All UI thread.
  std::u16string moviePath_;
  std::u16string allowFullScreen_ = u"false";
  MovieSettings settings_;
  std::unique_ptr<Movie> movie_;       // null until a movie has been loaded
  std::unique_ptr<MpvPlayer> player_;  // exists exactly while movie_ does
  QPointer<PlayerView> view_;
  QPointer<GlVideoSurface> surface_;  // in view_, while OpenGL draws the video
  // A source to load once the player renders; the timer ends the wait for OpenGL.
  std::optional<std::pair<std::u16string, std::optional<double>>> pending_;
  QTimer openGlTimer_;
  QImage frame_;
  bool sourceOpen_ = false;  // between loading a source and closing it
  // The pending retry after a stream-not-found, and when the last attempt to open
  // a source began: retries keep at least settings_.retryDelayMs between attempts.
  QTimer retryTimer_;
  std::u16string retrySource_;
  double retryAt_ = 0;
  Clock::time_point lastAttempt_;
};

PlayerView::PlayerView(QWidget* host, std::weak_ptr<PlayerControl> control)
    : QWidget(host), control_(std::move(control)) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setGeometry(0, 0, host->width(), host->height());
}

void PlayerView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const auto control = control_.lock();
  if (!control || control->frame().isNull()) {
    painter.fillRect(rect(), control ? control->background() : QColor(Qt::black));
    return;
  }
  painter.fillRect(rect(), control->background());
  painter.drawImage(QPoint(0, 0), control->frame());
}

void PlayerView::resizeEvent(QResizeEvent*) {
  const auto control = control_.lock();
  if (control && control->surface()) control->surface()->container()->setGeometry(rect());
  if (control) control->RenderFrame();
}

PlayerControl::PlayerControl() {
  retryTimer_.setSingleShot(true);
  QObject::connect(&retryTimer_, &QTimer::timeout, [this] { LoadSource(retrySource_, retryAt_); });
  openGlTimer_.setSingleShot(true);
  QObject::connect(&openGlTimer_, &QTimer::timeout, [this] { FallBackToSoftware(); });
}

PlayerControl::~PlayerControl() {
  DropPlayer();
  if (surface_) delete surface_->container();
}

void PlayerControl::DropPlayer() {
  if (player_ && surface_ && surface_->isValid()) {
    surface_->makeCurrent();
    player_->StopRendering();
    surface_->doneCurrent();
  }
  player_.reset();
}

bool PlayerControl::Invoke(std::u16string_view member, InvokeKind kind,
                           const std::vector<Variant>& args, Variant* result) {
  const bool get = kind == InvokeKind::PropertyGet && args.empty();
  const bool put = kind == InvokeKind::PropertyPut && args.size() == 1;
  if (HasMember(member, "Movie")) {
    if (get) return Give(result, moviePath_);
    return put && LoadMovie(args[0].ToString());
  }
  if (HasMember(member, "AllowFullScreen")) {
    if (get) return Give(result, allowFullScreen_);
    if (put) allowFullScreen_ = args[0].ToString();
    return put;
  }
  if (HasMember(member, "setVariable")) {
    const bool set = (kind == InvokeKind::PropertyPut || kind == InvokeKind::Method) && args.size() == 2;
    return set && movie_ &&
           movie_->SetVariable(Utf16ToUtf8(args[0].ToString()), args[1].ToString());
  }
  if (HasMember(member, "CallFunction")) {
    if (kind != InvokeKind::Method || args.size() != 1 || !movie_) return false;
    const auto name = InvokedName(args[0].ToString());
    const auto value = name ? movie_->Callback(Utf16ToUtf8(*name)) : std::nullopt;
    return value && Give(result, ValueXml(*value));
  }
  return false;
}

QWidget* PlayerControl::CreateView(QWidget* host) {
  view_ = new PlayerView(host, weak_from_this());
  if (ChooseVideoRendering() == VideoRendering::kOpenGl) {
    // The hooks run on the UI thread while the surface exists; the surface goes
    // with the control (its destructor) or before it, with its window.
    GlVideoSurface::Hooks hooks;
    hooks.ready = [this](const OpenGlAccess& access) { return StartOpenGl(access); };
    hooks.paint = [this](int framebuffer, int width, int height) {
      if (player_) player_->RenderOpenGl(framebuffer, width, height);
    };
    hooks.gone = [this] {
      if (player_) player_->StopRendering();
    };
    hooks.background = background();
    surface_ = GlVideoSurface::Create(view_, std::move(hooks));
  }
  RenderFrame();
  return view_;
}

bool PlayerControl::StartRenderer() {
  if (!surface_) return player_->StartRendering(nullptr);
  if (!surface_->isValid()) {
    openGlTimer_.start(kOpenGlWait);
    return true;
  }
  surface_->makeCurrent();
  const bool started = player_->StartRendering(&GlVideoSurface::kAccess);
  surface_->doneCurrent();
  if (!started) FallBackToSoftware();
  return player_->Rendering();
}

bool PlayerControl::StartOpenGl(const OpenGlAccess& access) {
  // Without a movie yet, LoadMovie starts the renderer in the context it finds.
  if (!player_ || player_->Rendering()) return true;
  if (!player_->StartRendering(&access)) {
    FallBackToSoftware();
    return false;
  }
  openGlTimer_.stop();
  LoadPending();
  return true;
}

void PlayerControl::FallBackToSoftware() {
  openGlTimer_.stop();
  if (surface_) {
    std::fputs("liverec: OpenGL video is unavailable; the player draws with the software renderer\n", stderr);
    // The surface may be the caller (its first paint): it goes later, and calls
    // nothing of this control from now on.
    surface_->Detach();
    surface_->container()->hide();
    surface_->container()->deleteLater();
    surface_ = nullptr;
  }
  if (player_ && !player_->Rendering()) player_->StartRendering(nullptr);
  LoadPending();
  RenderFrame();
}

void PlayerControl::LoadPending() {
  if (!pending_ || !player_ || !player_->Rendering()) return;
  const auto [source, startSeconds] = std::move(*pending_);
  pending_.reset();
  LoadSource(source, startSeconds);
}

bool PlayerControl::LoadMovie(const std::u16string& path) {
  const auto bytes = ReadMovieFile(FileNamed(path));
  const auto settings = bytes ? ParseMovie(*bytes) : std::nullopt;
  if (!settings) return false;

  // A new movie replaces the running one with everything it played.
  retryTimer_.stop();
  openGlTimer_.stop();
  pending_.reset();
  DropPlayer();
  movie_.reset();
  frame_ = QImage();

  MediaOptions options;
  options.backgroundRgb = settings->backgroundRgb;
  options.bufferSeconds = settings->bufferSeconds;
  options.smoothing = settings->smoothing;
  options.audioOutput = AudioOutput();
  MediaCallbacks callbacks;
  // The player calls these on the UI thread while it exists; it is owned by
  // this control, so `this` outlives every call.
  callbacks.event = [this](MediaEvent event) { OnMediaEvent(event); };
  // Positions still queued when the stream was closed would undo the movie's
  // reset to 0 on "stop".
  callbacks.time = [this](double seconds) {
    if (sourceOpen_) movie_->OnTime(seconds);
  };
  callbacks.duration = [this](double seconds) { movie_->OnMetaData(seconds); };
  callbacks.frame = [this] { RenderFrame(); };
  auto player = MpvPlayer::Create(options, std::move(callbacks));
  if (!player) return false;
  player_ = std::move(player);
  if (!StartRenderer()) {
    DropPlayer();
    return false;
  }

  settings_ = *settings;
  moviePath_ = path;
  movie_ = std::make_unique<Movie>(*this);
  if (view_) view_->update();
  return true;
}

void PlayerControl::OnMediaEvent(MediaEvent event) {
  switch (event) {
    case MediaEvent::kLoaded:
      movie_->OnStatus(kPlayStart);
      return;
    case MediaEvent::kPlaybackStarted:
    case MediaEvent::kBufferFull:
      movie_->OnStatus(kBufferFull);
      return;
    case MediaEvent::kBufferEmpty:
      movie_->OnStatus(kBufferEmpty);
      return;
    case MediaEvent::kEndOfStream:
      movie_->OnStatus(kPlayStop);
      return;
    // A stopped stream reports nothing: a failed open queued before the stop, or
    // a seek that fails because nothing is open, must not start it again.
    case MediaEvent::kNotFound:
      if (sourceOpen_) movie_->OnStatus(kStreamNotFound);
      return;
    case MediaEvent::kUnplayable:
      movie_->OnStatus(kFileStructureInvalid);
      return;
    case MediaEvent::kSeekStarted:
      movie_->OnStatus(kSeekNotify);
      return;
    case MediaEvent::kSeekFailed:
      if (sourceOpen_) movie_->OnStatus(kSeekInvalidTime);
      return;
  }
}

void PlayerControl::LoadSource(const std::u16string& source, std::optional<double> startSeconds) {
  lastAttempt_ = Clock::now();
  sourceOpen_ = true;
  if (!player_->Rendering()) {
    pending_.emplace(source, startSeconds);
    return;
  }
  // A URL stays the program's text it came as.
  if (IsUrl(source)) {
    player_->LoadUrl(Utf16ToAnsi(source), startSeconds);
  } else {
    player_->LoadFile(FileNamed(source), startSeconds);
  }
}

void PlayerControl::Play(const std::u16string& source) {
  retryTimer_.stop();
  LoadSource(source, std::nullopt);
}

void PlayerControl::Restart(const std::u16string& source, double atSeconds) {
  retrySource_ = source;
  retryAt_ = atSeconds;
  const auto due = lastAttempt_ + std::chrono::milliseconds(settings_.retryDelayMs);
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
  retryTimer_.start(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
}

void PlayerControl::SetPaused(bool paused) { player_->SetPaused(paused); }

void PlayerControl::Close() {
  retryTimer_.stop();
  pending_.reset();
  sourceOpen_ = false;
  player_->Stop();
}

void PlayerControl::Seek(double seconds) { player_->Seek(seconds); }

void PlayerControl::SetVolume(double volume) { player_->SetVolume(volume); }

std::int64_t PlayerControl::BytesLoaded() const { return player_->BytesLoaded(); }

std::int64_t PlayerControl::BytesTotal() const { return player_->BytesTotal(); }

void PlayerControl::RenderFrame() {
  if (surface_) {
    surface_->update();
    return;
  }
  if (!player_) return;
  QSize size = kStageSize;
  qreal ratio = 1;
  if (view_ && !view_->size().isEmpty()) {
    ratio = view_->devicePixelRatioF();
    size = view_->size() * ratio;
  }
  if (frame_.size() != size) {
    frame_ = QImage(size, QImage::Format_RGB32);
    frame_.setDevicePixelRatio(ratio);
  }
  if (player_->Render(frame_) && view_) view_->update();
}

}  // namespace

void RegisterPlayerControl() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterServer(kPlayerControlClassId, []() -> DispatchPtr {
      // Widgets exist only in a QApplication, and only on its thread.
      if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || !IsUiThread()) return nullptr;
      return std::make_shared<PlayerControl>();
    });
  });
}

void SetPlayerAudioOutput(std::string driver) {
  AudioOutputSetting& setting = TheAudioOutput();
  std::lock_guard lock(setting.mutex);
  setting.driver = std::move(driver);
}

}  // namespace liverec
