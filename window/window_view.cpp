#include "window/window_view.h"

#include <QApplication>
#include <QMessageBox>
#include <QTableWidgetItem>

#include <array>

#include "platform/ui.h"
#include "player/growing_file.h"
#include "shell/file_size.h"
#include "shell/globals.h"
#include "shell/submit.h"
#include "window/qt_text.h"
#include "window/window_globals.h"

namespace liverec {
namespace {

// The list's columns this view writes.
enum Column { kAddress = 1, kPath = 2, kSize = 3, kStartTime = 4 };

void SetCell(QTableWidget* list, int row, int column, const std::string& text) {
  if (row < 0 || row >= list->rowCount()) return;
  list->setItem(row, column, new QTableWidgetItem(FromAnsi(text)));
}

// Where a row keeps its remux note (on its size cell), which size updates keep.
constexpr int kRemuxNoteRole = Qt::UserRole + 1;

// Writes the size column of `row`: the size, then the remux note when there is one.
void ShowSize(QTableWidget* list, int row, const QString& size, const QString& note, const QString& tip) {
  if (row < 0 || row >= list->rowCount()) return;
  auto* item = new QTableWidgetItem(note.isEmpty() ? size : size + QStringLiteral("  ") + note);
  item->setData(Qt::UserRole, size);
  item->setData(kRemuxNoteRole, note);
  item->setToolTip(tip);
  list->setItem(row, kSize, item);
}

// A new size for `row`, keeping the remux note and its tool tip.
void UpdateSize(QTableWidget* list, int row, const QString& size) {
  const QTableWidgetItem* old = row >= 0 && row < list->rowCount() ? list->item(row, kSize) : nullptr;
  ShowSize(list, row, size, old != nullptr ? old->data(kRemuxNoteRole).toString() : QString(),
           old != nullptr ? old->toolTip() : QString());
}

QString RemuxNote(RemuxState state) {
  switch (state) {
    case RemuxState::kRunning:
      return QString::fromUtf8("转为MP4…");
    case RemuxState::kDone:
      return QString::fromUtf8("已转为MP4");
    case RemuxState::kFailed:
      return QString::fromUtf8("转MP4失败");
  }
  return {};
}

// Every cell of the row but the size shows the row's tooltip, which begins with
// its state (the status column may be out of view); the size cell's names the
// remux of the row's latest file.
void UpdateToolTip(MainWindow& window, RecordingRows& rows, int row) {
  QTableWidget* list = window.controls().超级列表框1;
  if (row < 0 || row >= list->rowCount()) return;
  const QTableWidgetItem* status = list->item(row, MainWindow::kStatusColumn);
  QString tip = rows.ToolTip(row);
  if (status != nullptr) tip.prepend(QStringLiteral("状态：") + status->text() + (tip.isEmpty() ? "" : "\n"));
  for (int column = 0; column < list->columnCount(); ++column) {
    QTableWidgetItem* item = list->item(row, column);
    if (item != nullptr && column != kSize) item->setToolTip(tip);
  }
}

// The row's file `finished` is complete, at `size`.
void NoteFinalSize(RecordingRows::Row& row, const FileName& finished, const std::string& size) {
  for (RecordingRows::File& known : row.files) {
    if (known.name == finished) known.finalSize = size;
  }
}

// The window's sign that a link is being resolved: 按钮1 disabled and the busy
// cursor over the whole program, from construction until End() or destruction,
// whichever comes first, so that every outcome (a row, a message, a cancel)
// ends it. UI thread.
class ResolvingSign {
 public:
  explicit ResolvingSign(MainWindow& window) : window_(&window) {
    window.SetResolving(true);
    QApplication::setOverrideCursor(Qt::BusyCursor);
  }
  ~ResolvingSign() { End(); }
  ResolvingSign(const ResolvingSign&) = delete;
  ResolvingSign& operator=(const ResolvingSign&) = delete;

  void End() {
    if (ended_) return;
    ended_ = true;
    QApplication::restoreOverrideCursor();
    if (window_) window_->SetResolving(false);
  }

 private:
  QPointer<MainWindow> window_;
  bool ended_ = false;
};

// Submits `link` while the window shows that it resolves it.
Resolution SubmitShowingWork(MainWindow& window, const std::string& link, RecordingView& view,
                             SubmitOptions options) {
  ResolvingSign sign(window);
  options.resolved = [&sign] { sign.End(); };
  return OnSubmitClick(link, view, options);
}

// Asks whether to wait for the room to go live; true on Yes. UI thread.
bool AskToWaitForLive() {
  QMessageBox box(QMessageBox::Question, QStringLiteral("信息："), QStringLiteral("等待开播并自动录制?"),
                  QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(QMessageBox::Yes);
  box.setWindowModality(Qt::ApplicationModal);
  return box.exec() == QMessageBox::Yes;
}

}  // namespace

WindowRecordingView::WindowRecordingView(MainWindow& window)
    : window_(&window), rows_(new RecordingRows(&window)) {}

void WindowRecordingView::SetSubmitEnabled(bool enabled) {
  PostToUiThread([window = window_, enabled] {
    if (window) window->SetSubmitEnabled(enabled);
  });
}

int WindowRecordingView::AddRow(RecordingRow row) {
  // Growing before anything can play it.
  if (!row.file.empty()) BeginGrowingFile(row.file);
  int index = -1;
  RunOnUiThreadBlocking([window = window_, rows = rows_, &row, &index] {
    if (!window || !rows) return;
    QTableWidget* list = window->controls().超级列表框1;
    index = list->rowCount();
    row.id = std::to_string(index + 1);
    list->insertRow(index);
    const std::array<const std::string*, 6> columns = {
        &row.id, &row.address, &row.path, &row.size, &row.startTime, &row.threadHandle};
    for (int column = 0; column < static_cast<int>(columns.size()); ++column) {
      SetCell(list, index, column, *columns[column]);
    }
    SetCell(list, index, MainWindow::kStatusColumn, TaskStatusText(row.status));
    RecordingRows::Row record;
    record.taskId = row.taskId;
    record.threadHandle = row.threadHandle;
    record.shareLink = row.shareLink;
    if (!row.file.empty()) record.files.push_back({row.file, {}});
    rows->Add(index, std::move(record));
    UpdateToolTip(*window, *rows, index);
    // A new row is the last: the list shows it, whatever was in view before.
    list->scrollToBottom();
  });
  return index;
}

void WindowRecordingView::SetRowSize(int rowIndex, const std::string& sizeText) {
  PostToUiThread([window = window_, rows = rows_, rowIndex, sizeText] {
    if (!window || !rows) return;
    UpdateSize(window->controls().超级列表框1, rowIndex, FromAnsi(sizeText));
    UpdateToolTip(*window, *rows, rowIndex);
  });
}

void WindowRecordingView::SetRowStatus(int rowIndex, const TaskStatus& status) {
  PostToUiThread([window = window_, rows = rows_, rowIndex, text = TaskStatusText(status), last = status.last] {
    if (!window || !rows) return;
    RecordingRows::Row* row = rows->At(rowIndex);
    if (row != nullptr && last) row->done = true;
    SetCell(window->controls().超级列表框1, rowIndex, MainWindow::kStatusColumn, text);
    UpdateToolTip(*window, *rows, rowIndex);
  });
}

void WindowRecordingView::FileStarted(int rowIndex, const RecordingFileStart& start) {
  BeginGrowingFile(start.file);
  PostToUiThread([window = window_, rows = rows_, rowIndex, start] {
    if (!window || !rows) return;
    RecordingRows::Row* row = rows->At(rowIndex);
    if (row == nullptr) return;
    // The player follows the room from the file that ended into the new one.
    if (!row->files.empty() && Player.CurrentUrl() == row->files.back().name.DisplayText()) {
      Player.SetFile(start.file);
    }
    row->files.push_back({start.file, {}});
    QTableWidget* list = window->controls().超级列表框1;
    SetCell(list, rowIndex, kAddress, start.address);
    SetCell(list, rowIndex, kPath, start.file.DisplayText());
    UpdateSize(list, rowIndex, QStringLiteral("0KB"));
    SetCell(list, rowIndex, kStartTime, start.startTime);
    UpdateToolTip(*window, *rows, rowIndex);
  });
}

void WindowRecordingView::PartStarted(int rowIndex, const FileName& finished, const FileName& next) {
  BeginGrowingFile(next);
  PostToUiThread([window = window_, rows = rows_, rowIndex, finished, next, size = FileSizeText(finished, true)] {
    // The player follows the recording from the part that is complete into the next.
    if (window && Player.CurrentUrl() == finished.DisplayText()) Player.SetFile(next);
    EndGrowingFile(finished);
    if (!window || !rows) return;
    RecordingRows::Row* row = rows->At(rowIndex);
    if (row == nullptr) return;
    NoteFinalSize(*row, finished, size);
    row->files.push_back({next, {}});
    SetCell(window->controls().超级列表框1, rowIndex, kPath, next.DisplayText());
    UpdateToolTip(*window, *rows, rowIndex);
  });
}

void WindowRecordingView::FileEnded(int rowIndex, const FileName& file) {
  EndGrowingFile(file);
  PostToUiThread([window = window_, rows = rows_, rowIndex, file, size = FileSizeText(file, true)] {
    if (!window || !rows) return;
    RecordingRows::Row* row = rows->At(rowIndex);
    if (row == nullptr) return;
    NoteFinalSize(*row, file, size);
    UpdateToolTip(*window, *rows, rowIndex);
  });
}

void WindowRecordingView::RemuxStateChanged(int rowIndex, const RemuxReport& report) {
  PostToUiThread([window = window_, rowIndex, report] {
    if (!window) return;
    QTableWidget* list = window->controls().超级列表框1;
    const QTableWidgetItem* old = rowIndex >= 0 && rowIndex < list->rowCount() ? list->item(rowIndex, kSize)
                                                                                 : nullptr;
    const QString size = old == nullptr                        ? QString()
                         : old->data(Qt::UserRole).isValid() ? old->data(Qt::UserRole).toString()
                                                             : old->text();
    const QString tip = QString::fromStdString(report.state == RemuxState::kDone     ? report.mp4.OnDisk()
                                               : report.state == RemuxState::kFailed ? report.reason
                                                                                     : report.flv.OnDisk());
    ShowSize(list, rowIndex, size, RemuxNote(report.state), tip);
  });
}

void WindowRecordingView::PlayFile(const FileName& file) {
  PostToUiThread([window = window_, file] {
    if (window) Player.SetFile(file);
  });
}

void WindowRecordingView::TaskFailed(TaskFailure) {}

void ConnectSubmit(MainWindow& window, WindowRecordingView& view, KeptRooms* keptRooms) {
  QObject::connect(&window, &MainWindow::SubmitClicked, &window,
                   [&window, &view, kept = QPointer<KeptRooms>(keptRooms)] {
    const std::string link = ToAnsi(window.controls().编辑框1->text());
    const Resolution resolution = SubmitShowingWork(window, link, view, {});
    if (resolution != Resolution::kEnded && resolution != Resolution::kNoStreamUrl) return;
    if (!AskToWaitForLive()) return;
    // Kept for the next start; the program that records the store's rooms
    // records it, which is this window unless another program holds the store.
    if (kept && !kept->Keep(link)) return;
    SubmitOptions options;
    options.whenNotLive = WhenNotLive::kWait;
    options.task.wait = WaitMode::kMonitor;
    // Asked again: the room may have gone live while the question was open, and
    // then it records at once.
    const std::int32_t before = LastThreadHandle;
    SubmitShowingWork(window, link, view, options);
    if (kept && LastThreadHandle != before && LastThreadHandle != 0) {
      kept->Watch(std::to_string(LastThreadHandle), link);
    }
  });
}

}  // namespace liverec
