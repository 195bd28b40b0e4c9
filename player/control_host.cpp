/*
 * Builds a native child widget that creates a control through CreateServer and, when the control
 * also implements HostedControl, embeds its view. HostedControlOf later recovers the control from
 * such a widget by its concrete type.
 */
#include "player/control_host.h"

#include <QPointer>
#include <QResizeEvent>
#include <QWidget>

namespace liverec {
namespace {

class ControlHostWindow final : public QWidget {
 public:
  ControlHostWindow(QWidget* parent, std::string_view classId) : QWidget(parent) {
    setAttribute(Qt::WA_NativeWindow);
    setFocusPolicy(Qt::TabFocus);
    control_ = CreateServer(classId);
    // A control that does not implement HostedControl, or an empty one, gets no view, and the host
    // window stays blank.
    if (auto* hosted = dynamic_cast<HostedControl*>(control_.get())) {
      view_ = hosted->CreateView(this);
    }
  }

  const DispatchPtr& control() const { return control_; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    // The view is placed at the origin with the new size on every resize, so it keeps filling the
    // host.
    if (view_) view_->setGeometry(0, 0, event->size().width(), event->size().height());
  }

 private:
  DispatchPtr control_;      // the host's own reference to its control
  QPointer<QWidget> view_;   // a child of this window
};

}  // namespace

QWidget* CreateControlHost(QWidget* parent, std::string_view classId, int x, int y, int width,
                           int height) {
  if (!parent) return nullptr;
  auto* host = new ControlHostWindow(parent, classId);
  host->setGeometry(x, y, width, height);
  host->show();
  return host;
}

DispatchPtr HostedControlOf(const QWidget* window) {
  const auto* host = dynamic_cast<const ControlHostWindow*>(window);
  return host ? host->control() : nullptr;
}

}  // namespace liverec
