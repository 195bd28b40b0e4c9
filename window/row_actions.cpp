/*
 * Connects the recording list's context menu, Delete key and double-click to actions on the
 * RecordingRows records. The targets are held through QPointer, so an action taken after the rows
 * or kept rooms are gone finds null and does nothing. StopRow is shared by the menu and the Delete
 * key. It tells KeptRooms about the stop only when StopRecordingTask reports success.
 */
#include "window/row_actions.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QUrl>

#include "shell/globals.h"
#include "shell/recording.h"
#include "window/window_globals.h"

namespace liverec {
namespace {

// The user's hands on the rows: what they act on.
struct RowTargets {
  QPointer<RecordingRows> rows;
  QPointer<KeptRooms> kept;  // null without a room store
};

void StopRow(const RowTargets& targets, int row) {
  const RecordingRows::Row* record = targets.rows == nullptr ? nullptr : targets.rows->At(row);
  // A row whose task could not be stopped keeps its room monitored, because Stopped is not called.
  if (record == nullptr || !StopRecordingTask(record->taskId)) return;
  if (targets.kept) targets.kept->Stopped(record->threadHandle);
}

void PlayRow(RecordingRows* rows, int row) {
  const FileName file = rows == nullptr ? FileName() : rows->CurrentFile(row);
  if (!file.empty()) Player.SetFile(file);
}

// The Delete key on the list stops the selected row's task.
class DeleteKeyStops : public QObject {
 public:
  // The list is the filter's parent, so the filter is deleted with the list.
  DeleteKeyStops(QTableWidget* list, RowTargets targets) : QObject(list), list_(list), targets_(targets) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
      // With no current row, currentRow gives -1, At returns null, and nothing is stopped.
      StopRow(targets_, list_->currentRow());
      // Returning true consumes the Delete key; other events go on to the base filter.
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QTableWidget* const list_;
  const RowTargets targets_;
};

void ShowRowMenu(QTableWidget* list, const RowTargets& targets, const QPoint& position) {
  const QPointer<RecordingRows>& rows = targets.rows;
  // rowAt gives -1 below the last row, which At turns into null, so no menu is shown.
  const int row = list->rowAt(position.y());
  const RecordingRows::Row* record = rows == nullptr ? nullptr : rows->At(row);
  if (record == nullptr) return;
  list->selectRow(row);
  // The file is read once here; 打开所在文件夹 and 复制路径 use this copy, while 播放 looks the file up again
  // when triggered.
  const FileName file = rows->CurrentFile(row);

  QMenu menu(list);
  QAction* stop = menu.addAction(QStringLiteral("停止录制"));
  stop->setEnabled(!record->done);
  // The lambda copies the targets and row index, so it does not depend on the menu's locals.
  QObject::connect(stop, &QAction::triggered, list, [targets, row] { StopRow(targets, row); });
  QAction* play = menu.addAction(QStringLiteral("播放"));
  QAction* open = menu.addAction(QStringLiteral("打开所在文件夹"));
  QAction* copy = menu.addAction(QStringLiteral("复制路径"));
  for (QAction* action : {play, open, copy}) action->setEnabled(!file.empty());
  QObject::connect(play, &QAction::triggered, list, [rows, row] { PlayRow(rows, row); });
  QObject::connect(open, &QAction::triggered, list, [file] {
    const std::string& path = file.OnDisk();
    // The path is cut after its last '/', keeping the slash: "/a/b/c.flv" gives "/a/b/"; a path
    // with no slash gives an empty string.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromUtf8(path.substr(0, path.rfind('/') + 1))));
  });
  QObject::connect(copy, &QAction::triggered, list, [file] { QGuiApplication::clipboard()->setText(QString::fromUtf8(file.OnDisk())); });
  // exec blocks until the menu closes, so the stack-held menu and its actions outlive every
  // trigger.
  menu.exec(list->viewport()->mapToGlobal(position));
}

}  // namespace

void ConnectRowActions(MainWindow& window, WindowRecordingView& view, KeptRooms* keptRooms) {
  QTableWidget* list = window.controls().超级列表框1;
  const QPointer<RecordingRows> rows = view.Rows();
  const RowTargets targets{rows, keptRooms};
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(list, &QWidget::customContextMenuRequested, list,
                   [list, targets](const QPoint& position) { ShowRowMenu(list, targets, position); });
  // The filter is owned by the list, its parent.
  list->installEventFilter(new DeleteKeyStops(list, targets));
  QObject::connect(list, &QTableWidget::cellDoubleClicked, list, [rows](int row, int) { PlayRow(rows, row); });
}

}  // namespace liverec
