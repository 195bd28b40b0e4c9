/*
 * Picks software or OpenGL video and provides an OpenGL window whose drawing is handed to
 * caller-supplied hooks. ChooseVideoRendering reads LIVEREC_VIDEO and, unless software is forced,
 * probes a throw-away context for its renderer string. Create places the surface in a container
 * widget sized to the parent. Once the context exists, initializeGL registers `gone` for the
 * context's destruction and asks `ready` whether libmpv can use it. paintGL always clears to the
 * background and calls `paint` only while usable_ holds; Detach drops the hooks so that later
 * paints only clear.
 */
#include "player/gl_video.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <cstdlib>
#include <string>

namespace liverec {
namespace {

// libmpv's callback for OpenGL entry points: those of the current context.
void* GetProcAddress(void*, const char* name) {
  QOpenGLContext* context = QOpenGLContext::currentContext();
  return context != nullptr ? reinterpret_cast<void*>(context->getProcAddress(name)) : nullptr;
}

// The renderer of a throw-away OpenGL context ("" when none can be made).
std::string OpenGlRenderer() {
  QOpenGLContext context;
  QOffscreenSurface surface;
  surface.create();
  if (!context.create() || !surface.isValid() || !context.makeCurrent(&surface)) return "";
  const auto* renderer = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
  std::string name = renderer != nullptr ? renderer : "unknown";
  context.doneCurrent();
  return name;
}

}  // namespace

VideoRendering ChooseVideoRendering() {
  const char* chosen = std::getenv("LIVEREC_VIDEO");
  const std::string choice = chosen != nullptr ? chosen : "";
  if (choice == "software") return VideoRendering::kSoftware;
  const std::string renderer = OpenGlRenderer();
  // Even when "opengl" is forced, a context must still be creatable; without one the result is
  // software.
  if (renderer.empty()) return VideoRendering::kSoftware;
  if (choice == "opengl") return VideoRendering::kOpenGl;
  // A renderer string containing llvmpipe or softpipe means the processor draws, so software is
  // chosen; an "unknown" renderer counts as a GPU.
  const bool processorDrawn = renderer.find("llvmpipe") != std::string::npos ||
                              renderer.find("softpipe") != std::string::npos;
  return processorDrawn ? VideoRendering::kSoftware : VideoRendering::kOpenGl;
}

const OpenGlAccess GlVideoSurface::kAccess{GetProcAddress, nullptr};

void GlVideoSurface::Detach() {
  const QColor background = hooks_.background;
  // The background survives the reset so that later paints still clear to the same colour.
  hooks_ = Hooks{};
  hooks_.background = background;
  usable_ = false;
}

GlVideoSurface::GlVideoSurface(Hooks hooks) : hooks_(std::move(hooks)) {}

GlVideoSurface* GlVideoSurface::Create(QWidget* parent, Hooks hooks) {
  auto* surface = new GlVideoSurface(std::move(hooks));
  surface->container_ = QWidget::createWindowContainer(surface, parent);
  surface->container_->setGeometry(0, 0, parent->width(), parent->height());
  return surface;
}

void GlVideoSurface::initializeGL() {
  connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] {
    makeCurrent();
    if (hooks_.gone) hooks_.gone();
    doneCurrent();
  });
  // `ready` may detach the surface; its answer then no longer counts.
  const bool ready = hooks_.ready && hooks_.ready(kAccess);
  usable_ = ready && hooks_.paint;
}

void GlVideoSurface::paintGL() {
  QOpenGLFunctions* gl = context()->functions();
  gl->glClearColor(hooks_.background.redF(), hooks_.background.greenF(), hooks_.background.blueF(), 1);
  gl->glClear(GL_COLOR_BUFFER_BIT);
  const qreal ratio = devicePixelRatio();
  if (usable_ && hooks_.paint) {
    // Sizes are in device pixels, truncated: an 801-pixel-wide window at ratio 1.5 gives 1201.
    hooks_.paint(static_cast<int>(defaultFramebufferObject()), static_cast<int>(width() * ratio),
                 static_cast<int>(height() * ratio));
  }
}

}  // namespace liverec
