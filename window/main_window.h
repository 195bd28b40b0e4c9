#pragma once
// MainWindow: the program's one window, built from resources/MainWindow.ui. Its
// controls keep the template's object names: 分组框1 (group box "数据") holding
// 超级列表框1 (the recording list: the template's six columns and the status
// column 状态 after them), 标签1, 编辑框1 (the share link), 按钮1 ("提交") and 外形框1
// (the player area), and below the player area the status line 状态栏, which is
// not in the template.
//
// The window can be resized: the template's geometry is where it starts, and
// its controls follow the window's size from there (LayOut).
//
// Threads: created, used and destroyed on the UI thread only. Other threads reach
// its controls through platform/ui.h (RunOnUiThreadBlocking, PostToUiThread).

#include <QLabel>
#include <QWidget>

#include "ui_MainWindow.h"

namespace liverec {

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // Builds the window from its template at (50, 50), 819 x 882, with an empty
  // title, and then runs OnWindowCreated.
  explicit MainWindow(QWidget* parent = nullptr);

  // The template's size, where the window starts, and the smallest it may get.
  static constexpr QSize kTemplateSize{819, 882};
  static constexpr QSize kMinimumSize{560, 420};

  // The recording list's column 状态, after the template's six.
  static constexpr int kStatusColumn = 6;

  // 按钮1 is enabled when the recording tasks allow it (SetSubmitEnabled, true at
  // first) and no link is being resolved (SetResolving).
  void SetSubmitEnabled(bool enabled);
  void SetResolving(bool resolving);
  bool resolving() const { return resolving_; }

  // The status line says `text` (plain text) until the next row's state or notice.
  void ShowNotice(const QString& text);
  // The status line says row `row`'s ID, state and address; nothing happens when
  // the row has no state. The window does this by itself for the current row and
  // for each row whose state changes, so that the state is readable when the
  // status column is out of view.
  void ShowRowStatus(int row);

  // Loads the player into 外形框1 unless that has been done; the window does it by
  // itself in a queued call right after it has been created, so that it shows
  // before libmpv is opened.
  void LoadPlayer();

  // The controls, by their template names.
  const Ui::MainWindow& controls() const { return ui_; }

 signals:
  // Emitted on the UI thread when 按钮1 is clicked. The submit flow connects its
  // handler (OnSubmitClick) to it; the window itself does not resolve links.
  void SubmitClicked();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Places the controls for the window's current size: the list, its group, the
  // share-link box and the player area grow (or shrink) with the window's width;
  // of the height gained the list takes a third and the player area the rest
  // (the share-link line moves down with the list), a height lost below the
  // template's comes off the player area alone. The label stays; the button keeps
  // its distance from the right edge. At the template's size every control has
  // the template's geometry.
  void LayOut();

  // The window's created event: creates StateLock and queues LoadPlayer.
  void OnWindowCreated();

  void UpdateSubmitButton();

  Ui::MainWindow ui_;
  QLabel* statusLine_ = nullptr;  // a child of the window
  bool submitAllowed_ = true;
  bool resolving_ = false;
  bool playerRequested_ = false;
};

}  // namespace liverec
