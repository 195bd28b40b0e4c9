/*
 * Builds the program's window with its submit flow and row actions, collects its messages through
 * a sink instead of showing them, and plays a user by sending Qt events straight to the widgets. A
 * question box or context menu blocks the sender in its own event loop, so each one is handled by
 * a polling timer started before the event that opens it. CloseWindow ends the tasks and waits for
 * their threads before tearing down the objects they report to, in the reverse of OpenWindow's
 * order.
 */
#include "window_fixture.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include "platform/codepage.h"
#include "platform/ui.h"
#include "shell/globals.h"
#include "shell/recording.h"
#include "shell/resolve.h"
#include "window/row_actions.h"
#include "window/window_globals.h"

namespace liverec::test {

std::string Utf8(const std::string& ansi) { return Utf16ToUtf8(AnsiToUtf16(ansi)); }

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Checks `done` before the clock, so it is evaluated at least once even with a zero limit. Events
// are pumped for 20 ms between checks, so a limit of 30 s means about 1500 checks at most.
bool WaitFor(const std::function<bool()>& done, Clock::duration limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    WaitWithEvents(20);
  }
  return true;
}

RecordingEndToEnd::RecordingEndToEnd(std::optional<std::string> storeUrl)
    : app_(argc_, argv_), storeUrl_(std::move(storeUrl)) {
  // Tasks may report from their own threads, hence the lock; text arrives in code page 936 and is
  // kept as UTF-8.
  SetMessageSink([this](const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(Utf8(text));
  });
  // A fresh TaskOptions writes into the test's temporary folder and leaves every other option at
  // its default.
  TaskOptions options;
  options.directory = out_.path();
  SetDefaultTaskOptions(options);
  OpenWindow();
}

RecordingEndToEnd::~RecordingEndToEnd() {
  CloseWindow();
  SetMessageSink(nullptr);
}

// The globals come first and the view before KeptRooms and the connections, which all take the
// window and view by reference.
void RecordingEndToEnd::OpenWindow() {
  InitializeWindowGlobals();
  window_ = std::make_unique<MainWindow>();
  view_ = std::make_unique<WindowRecordingView>(*window_);
  if (storeUrl_) kept_ = std::make_unique<KeptRooms>(*window_, *view_, *storeUrl_);
  ConnectSubmit(*window_, *view_, kept_.get());
  ConnectRowActions(*window_, *view_, kept_.get());
  window_->show();
}

void RecordingEndToEnd::CloseWindow() {
  // Pending store calls finish before the tasks stop, and every task thread ends before the view
  // and window they update are destroyed.
  if (kept_) kept_->FinishStoreCalls();
  StopRecordings();
  EXPECT_TRUE(WaitForTaskThreads(10000));
  kept_.reset();
  view_.reset();
  window_.reset();
  ReleaseWindowGlobals();
}

void RecordingEndToEnd::Restart(const std::function<void()>& whileClosed) {
  CloseWindow();
  if (whileClosed) whileClosed();
  OpenWindow();
}

void RecordingEndToEnd::SetUpDemo(const DemoOptions& options) {
  demo_ = std::make_unique<DemoPlatform>(options);
  ASSERT_TRUE(demo_->started());
  SetRoomInfoHost(demo_->host());
}

void RecordingEndToEnd::Submit(const std::string& room) {
  window_->controls().编辑框1->setText(QString::fromStdString(demo_->ShareLink(room)));
  window_->controls().按钮1->click();
}

std::vector<std::string> RecordingEndToEnd::Messages() {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

bool RecordingEndToEnd::WaitForMessages(std::size_t count) {
  return WaitFor([&] { return Messages().size() >= count; }, std::chrono::seconds(30));
}

std::string RecordingEndToEnd::Cell(int row, int column) const {
  const QTableWidgetItem* item = List()->item(row, column);
  return item == nullptr ? "" : item->text().toStdString();
}

std::string RecordingEndToEnd::ToolTip(int row) const {
  const QTableWidgetItem* item = List()->item(row, 0);
  return item == nullptr ? "" : item->toolTip().toStdString();
}

void RecordingEndToEnd::AnswerNextQuestion(QMessageBox::StandardButton button) {
  // The timer is parented to the window so it is destroyed with it. It skips any modal widget that
  // is not a message box or lacks `button`, and keeps polling every 20 ms.
  auto* timer = new QTimer(window_.get());
  QObject::connect(timer, &QTimer::timeout, [this, timer, button] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || box->button(button) == nullptr) return;
    timer->stop();
    timer->deleteLater();
    questions_.push_back(box->text().toStdString());
    box->button(button)->click();
  });
  timer->start(20);
}

std::vector<std::pair<std::string, bool>> RecordingEndToEnd::ChooseFromRowMenu(int row, const std::string& action) {
  std::vector<std::pair<std::string, bool>> actions;
  auto* timer = new QTimer(window_.get());
  // `actions` is filled while the menu runs inside the sendEvent below.
  QObject::connect(timer, &QTimer::timeout, [timer, &actions, action] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    timer->stop();
    timer->deleteLater();
    QAction* chosen = nullptr;
    for (QAction* item : menu->actions()) {
      actions.emplace_back(item->text().toStdString(), item->isEnabled());
      // Only an enabled item whose text matches is chosen; if none matches, nothing is triggered,
      // but the list is still returned.
      if (item->text().toStdString() == action && item->isEnabled()) chosen = item;
    }
    // The popup is closed before the chosen action runs, so the action does not act under an open
    // menu.
    menu->close();
    if (chosen != nullptr) chosen->trigger();
  });
  timer->start(10);
  QTableWidget* list = List();
  // Scrolling first makes the row's rectangle a visible point, e.g. row 49 of 50 when it lies
  // below the view.
  list->scrollToItem(list->item(row, 0));
  const QPoint at = list->visualItemRect(list->item(row, 0)).center();
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
  QApplication::sendEvent(list->viewport(), &event);
  return actions;
}

void RecordingEndToEnd::PressDelete(int row) {
  List()->setCurrentCell(row, 0);
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  QApplication::sendEvent(List(), &press);
}

void RecordingEndToEnd::DoubleClick(int row) {
  QTableWidget* list = List();
  list->scrollToItem(list->item(row, 0));
  const QPointF at = list->visualItemRect(list->item(row, 0)).center();
  const QPointF global = list->viewport()->mapToGlobal(at);
  // This is the sequence a real double-click delivers. A release carries no held buttons, while
  // the press and the double-click carry the left button.
  for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                                  QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, at, global, Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &event);
  }
}

}  // namespace liverec::test
