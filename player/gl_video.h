#pragma once
// The player's video through OpenGL: whether to use it, and the widget that
// libmpv's OpenGL renderer draws into.
//
// Threads: UI thread only, in a running QApplication.

#include <QOpenGLWindow>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "player/mpv_player.h"

namespace liverec {

enum class VideoRendering { kSoftware, kOpenGl };

// The environment variable LIVEREC_VIDEO=software keeps the software renderer;
// LIVEREC_VIDEO=opengl takes OpenGL whenever an OpenGL context can be made.
// Otherwise OpenGL only when a context can be made and it draws on a GPU: Mesa's
// llvmpipe and softpipe (Xvfb, machines without a GPU) draw with the processor,
// slower than libmpv's software renderer.
VideoRendering ChooseVideoRendering();

// A native OpenGL window of its own inside a container widget that fills its
// parent (the player's view), so that the main window and the player's host
// window stay as they are. Once its OpenGL context exists it calls
// `ready` with the context current (false: libmpv could not use it); each paint
// clears to the background and calls `paint` with the framebuffer and its size
// in pixels; `gone` runs with the context current just before the context is
// destroyed, the last moment to free what libmpv made in it.
class GlVideoSurface final : public QOpenGLWindow {
 public:
  struct Hooks {
    std::function<bool(const OpenGlAccess&)> ready;
    std::function<void(int framebuffer, int width, int height)> paint;
    std::function<void()> gone;
    QColor background;
  };
  // The surface and its container, a child of `parent` that owns the surface.
  static GlVideoSurface* Create(QWidget* parent, Hooks hooks);
  QWidget* container() const { return container_; }

  // libmpv's way to the entry points of the OpenGL context current when it asks.
  static const OpenGlAccess kAccess;

  // From now on the surface only clears to the background and calls no hook.
  void Detach();

 protected:
  void initializeGL() override;
  void paintGL() override;

 private:
  explicit GlVideoSurface(Hooks hooks);

  Hooks hooks_;
  QPointer<QWidget> container_;
  bool usable_ = false;  // `ready` said yes
};

}  // namespace liverec
