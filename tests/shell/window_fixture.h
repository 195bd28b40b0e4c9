#pragma once
// The program as RunProgram builds it (window, submit flow, row actions), on Qt's
// offscreen platform, with the messages it shows collected instead of shown and
// recordings written into a folder of the test's own; and the hands of a user:
// typing a share link, pressing 提交, answering a question box, choosing from a
// row's context menu, pressing Delete, double-clicking a row.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTableWidget>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "demo_server.h"
#include "window/kept_rooms.h"
#include "window/main_window.h"
#include "window/window_view.h"

namespace liverec::test {

using Clock = std::chrono::steady_clock;

// Code page 936 -> UTF-8.
std::string Utf8(const std::string& ansi);
bool StartsWith(const std::string& text, const std::string& prefix);

// Keeps the UI thread's events flowing until `done` holds or `limit` has passed.
bool WaitFor(const std::function<bool()>& done, Clock::duration limit);

// Stands in for the desktop's file manager (QDesktopServices::setUrlHandler with
// the method "Open"): keeps the addresses it is asked to open. UI thread.
class OpenedUrls : public QObject {
  Q_OBJECT

 public:
  Q_INVOKABLE void Open(const QUrl& url) { urls.push_back(url); }
  std::vector<QUrl> urls;
};

class RecordingEndToEnd : public ::testing::Test {
 protected:
  // With `storeUrl`, the window keeps the rooms waited for in that room store
  // (KeptRooms), as the program does.
  explicit RecordingEndToEnd(std::optional<std::string> storeUrl = std::nullopt);
  ~RecordingEndToEnd() override;

  // Closes the window as the program ends (its tasks stopped, its globals
  // released) and starts it again, with the same store; `whileClosed` runs in
  // between.
  void Restart(const std::function<void()>& whileClosed = nullptr);

  void SetUpDemo(const DemoOptions& options = {});

  // Types the room's share link and presses 提交.
  void Submit(const std::string& room);

  std::vector<std::string> Messages();
  bool WaitForMessages(std::size_t count);
  QTableWidget* List() const { return window_->controls().超级列表框1; }
  // A cell's text (UTF-8); "" for an empty cell.
  std::string Cell(int row, int column) const;
  std::string Status(int row) const { return Cell(row, MainWindow::kStatusColumn); }
  std::string ToolTip(int row) const;
  bool ButtonEnabled() const { return window_->controls().按钮1->isEnabled(); }

  // The next question box is answered with `button`; its text is kept (Questions).
  void AnswerNextQuestion(QMessageBox::StandardButton button);
  std::vector<std::string> Questions() const { return questions_; }

  // Opens row `row`'s context menu and chooses `action` (UTF-8) when it is
  // enabled; returns the menu's actions with whether each was enabled, e.g.
  // {"停止录制", true}.
  std::vector<std::pair<std::string, bool>> ChooseFromRowMenu(int row, const std::string& action);
  // Selects row `row` and presses Delete.
  void PressDelete(int row);
  void DoubleClick(int row);

  int argc_ = 1;
  char name_[16] = "shell_test";
  char* argv_[2] = {name_, nullptr};
  QApplication app_;
  const std::optional<std::string> storeUrl_;
  TempDir out_;
  std::unique_ptr<DemoPlatform> demo_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<WindowRecordingView> view_;
  std::unique_ptr<KeptRooms> kept_;  // with a store only
  std::mutex mutex_;
  std::vector<std::string> messages_;   // guarded by mutex_
  std::vector<std::string> questions_;  // UI thread

 private:
  void OpenWindow();
  void CloseWindow();
};

}  // namespace liverec::test
