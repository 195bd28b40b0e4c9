#pragma once
// The window that hosts a control. Made as a native child window, it creates the
// control named by its class-id text through the automation layer
// (automation/automation.h CreateServer), shows the control's view filling itself,
// and keeps a reference to the control for as long as it exists, as a control
// host window does.
//
// Threads: UI thread only.

#include <string_view>

#include "automation/automation.h"

class QWidget;

namespace liverec {

// What a control offers its host window besides its automation members.
class HostedControl {
 public:
  virtual ~HostedControl() = default;
  // Creates the control's view as a child of `host`, which keeps it filling
  // itself. Called once per host window.
  virtual QWidget* CreateView(QWidget* host) = 0;
};

// Creates a host window as a native, visible child of `parent` at (x, y) with the
// given size, and in it the control registered under `classId`. Returns the host
// window (owned by `parent`), or nullptr when `parent` is null. A class id that
// names no control leaves the host window empty.
QWidget* CreateControlHost(QWidget* parent, std::string_view classId, int x, int y, int width,
                           int height);

// The control of a host window made by CreateControlHost; nullptr when the host is
// empty or `window` is no host window.
DispatchPtr HostedControlOf(const QWidget* window);

}  // namespace liverec
