/*
 * Shows text in a blocking, application-modal box, and installs that box as the UI bridge's
 * message handler for as long as a MessageBoxInstalled lives.
 */
#include "window/message_box.h"

#include <QMessageBox>

#include "platform/ui.h"
#include "window/qt_text.h"

namespace liverec {

void ShowMessageBox(const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("信息："), FromAnsi(text), QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

MessageBoxInstalled::MessageBoxInstalled() { SetMessageBox(ShowMessageBox); }

MessageBoxInstalled::~MessageBoxInstalled() { SetMessageBox(nullptr); }

}  // namespace liverec
