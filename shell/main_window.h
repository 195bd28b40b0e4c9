#pragma once
// MainWindow: the program's one window, built from resources/MainWindow.ui. Its
// controls keep the template's object names: 分组框1 (group box "数据") holding
// 超级列表框1 (the recording list: the template's six columns and the status
// column 状态 after them), 标签1, 编辑框1 (the share link), 按钮1 ("提交") and 外形框1
// (the player area).
//
// Threads: created, used and destroyed on the UI thread only. Other threads reach
// its controls through platform/ui.h (RunOnUiThreadBlocking, PostToUiThread).

#include <QWidget>

#include "ui_MainWindow.h"

namespace liverec {

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // Builds the window from its template at (50, 50), 819 x 882, with an empty
  // title, and then runs OnWindowCreated.
  explicit MainWindow(QWidget* parent = nullptr);

  // The recording list's column 状态, after the template's six.
  static constexpr int kStatusColumn = 6;

  // The controls, by their template names.
  const Ui::MainWindow& controls() const { return ui_; }

 signals:
  // Emitted on the UI thread when 按钮1 is clicked. The submit flow connects its
  // handler (OnSubmitClick) to it; the window itself does not resolve links.
  void SubmitClicked();

 private:
  // The window's created event: creates StateLock and loads the player into 外形框1.
  void OnWindowCreated();

  Ui::MainWindow ui_;
};

}  // namespace liverec
