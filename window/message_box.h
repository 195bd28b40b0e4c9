#pragma once
// The window's message box: a modal box with the caption "信息：", the text and one
// OK button. Installed into the UI bridge (platform/ui.h, ShowMessage) while the
// window's application exists, so messages from every thread reach the user there.

#include <string>

namespace liverec {

// UI thread: shows `text` (code page 936) and returns when the box is closed.
void ShowMessageBox(const std::string& text);

// While an object of this class lives, ShowMessage shows its text in the window's
// message box. Create it on the UI thread after the QApplication, and let it end
// before the application does.
class MessageBoxInstalled {
 public:
  MessageBoxInstalled();
  ~MessageBoxInstalled();
  MessageBoxInstalled(const MessageBoxInstalled&) = delete;
  MessageBoxInstalled& operator=(const MessageBoxInstalled&) = delete;
};

}  // namespace liverec
