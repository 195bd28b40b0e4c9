#include "shell/window_view.h"

#include <QMessageBox>
#include <QTableWidgetItem>

#include <array>

#include "platform/ui.h"
#include "player/growing_file.h"
#include "shell/file_size.h"
#include "shell/globals.h"
#include "shell/qt_text.h"
#include "shell/submit.h"

namespace liverec {
namespace {

// The list's columns this view writes.
enum Column { kAddress = 1, kPath = 2, kSize = 3, kStartTime = 4 };

void SetCell(QTableWidget* list, int row, int column, const std::string& text) {
  if (row < 0 || row >= list->rowCount()) return;
  list->setItem(row, column, new QTableWidgetItem(FromAnsi(text)));
}

// Every cell of the row shows the row's tooltip.
void UpdateToolTip(MainWindow& window, RecordingRows& rows, int row) {
  QTableWidget* list = window.controls().超级列表框1;
  if (row < 0 || row >= list->rowCount()) return;
  const QString tip = rows.ToolTip(row);
  for (int column = 0; column < list->columnCount(); ++column) {
    if (QTableWidgetItem* item = list->item(row, column)) item->setToolTip(tip);
  }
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
    if (window) window->controls().按钮1->setEnabled(enabled);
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
    record.shareLink = row.shareLink;
    if (!row.file.empty()) record.files.push_back({row.file, {}});
    rows->Add(index, std::move(record));
    UpdateToolTip(*window, *rows, index);
  });
  return index;
}

void WindowRecordingView::SetRowSize(int rowIndex, const std::string& sizeText) {
  PostToUiThread([window = window_, rows = rows_, rowIndex, sizeText] {
    if (!window || !rows) return;
    SetCell(window->controls().超级列表框1, rowIndex, kSize, sizeText);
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
    SetCell(list, rowIndex, kSize, "0KB");
    SetCell(list, rowIndex, kStartTime, start.startTime);
    UpdateToolTip(*window, *rows, rowIndex);
  });
}

void WindowRecordingView::FileEnded(int rowIndex, const FileName& file) {
  EndGrowingFile(file);
  PostToUiThread([window = window_, rows = rows_, rowIndex, file, size = FileSizeText(file, true)] {
    if (!window || !rows) return;
    RecordingRows::Row* row = rows->At(rowIndex);
    if (row == nullptr) return;
    for (RecordingRows::File& known : row->files) {
      if (known.name == file) known.finalSize = size;
    }
    UpdateToolTip(*window, *rows, rowIndex);
  });
}

void WindowRecordingView::PlayFile(const FileName& file) {
  PostToUiThread([window = window_, file] {
    if (window) Player.SetFile(file);
  });
}

void WindowRecordingView::TaskFailed(TaskFailure) {}

void ConnectSubmit(MainWindow& window, WindowRecordingView& view) {
  QObject::connect(&window, &MainWindow::SubmitClicked, &window, [&window, &view] {
    const std::string link = ToAnsi(window.controls().编辑框1->text());
    const Resolution resolution = OnSubmitClick(link, view);
    if (resolution != Resolution::kEnded && resolution != Resolution::kNoStreamUrl) return;
    if (!AskToWaitForLive()) return;
    SubmitOptions options;
    options.whenNotLive = WhenNotLive::kWait;
    options.task.wait = WaitMode::kMonitor;
    // Asked again: the room may have gone live while the question was open, and
    // then it records at once.
    OnSubmitClick(link, view, options);
  });
}

}  // namespace liverec
