#include "player/flash_control.h"

#include "player/control_host.h"
#include "player/player_control.h"

namespace liverec {

FlashControl::FlashControl() { RegisterPlayerControl(); }

bool FlashControl::Create(QWidget* parent, int x, int y, int width, int height) {
  if (parent) parent_ = parent;
  if (!parent_) return false;
  host_ = CreateControlHost(parent_, kPlayerControlClassId, x, y, width, height);
  control_ = AutomationObject(HostedControlOf(host_));
  return !control_.IsEmpty();
}

void FlashControl::Move(int x, int y, int width, int height) {
  left_ = x;
  top_ = y;
  width_ = width;
  height_ = height;
  if (host_) host_->setGeometry(x, y, width, height);
}

void FlashControl::SetVariable(const std::string& name, const std::string& value) const {
  control_.Write("setVariable", {name, value});
}

}  // namespace liverec
