/*
 * Connects FlashControl to a host window: Create makes the host and takes its control, and
 * WindowRef lets the object hold both windows without owning them.
 */
#include "player/flash_control.h"

#include <QPointer>
#include <QWidget>

#include "player/control_host.h"
#include "player/player_control.h"

namespace liverec {

struct WindowRef::Guard {
  // QPointer turns null when the widget is destroyed, so every copy sharing this guard sees the
  // window gone.
  QPointer<QWidget> window;
};

WindowRef::WindowRef(QWidget* window) : guard_(std::make_shared<const Guard>(Guard{window})) {}

QWidget* WindowRef::get() const { return guard_ ? guard_->window.data() : nullptr; }

FlashControl::FlashControl() { RegisterPlayerControl(); }

bool FlashControl::Create(QWidget* parent, int x, int y, int width, int height) {
  // A null parent keeps the one from an earlier Create, so a second call can recreate the control
  // in the same window.
  if (parent) parent_ = WindowRef(parent);
  if (!parent_.get()) return false;
  host_ = WindowRef(CreateControlHost(parent_.get(), kPlayerControlClassId, x, y, width, height));
  control_ = AutomationObject(HostedControlOf(host_.get()));
  return !control_.IsEmpty();
}

void FlashControl::Move(int x, int y, int width, int height) {
  left_ = x;
  top_ = y;
  width_ = width;
  height_ = height;
  if (QWidget* host = host_.get()) host->setGeometry(x, y, width, height);
}

void FlashControl::SetVariable(const std::string& name, const std::string& value) const {
  control_.Write("setVariable", {name, value});
}

void FlashControl::SetVariable(const std::string& name, const FileName& file) const {
  control_.Write("setVariable", {name, FileNameVariant(file)});
}

Variant FlashControl::FileNameVariant(const FileName& file) { return Utf8ToUtf16(file.OnDisk()); }

}  // namespace liverec
