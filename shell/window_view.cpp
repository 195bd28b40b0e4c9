/*
 * Carries the recording tasks' calls from their own threads into the main window's list, submit
 * button and player. Every widget step runs on the UI thread: most calls are posted and return at
 * once, but AddRow blocks until the row exists because the task needs its index. Texts arrive as
 * code page 936 and become QString only at the cell. The size cell keeps the plain size and the
 * remux note in separate data roles, so a size update keeps the note and a remux update keeps the
 * size.
 */
#include "shell/window_view.h"

#include <QTableWidgetItem>

#include <array>

#include "platform/codepage.h"
#include "platform/ui.h"
#include "player/growing_file.h"
#include "shell/globals.h"
#include "shell/submit.h"

namespace liverec {
namespace {

QString FromAnsi(const std::string& text) {
  const std::u16string utf16 = AnsiToUtf16(text);
  return QString::fromStdU16String(utf16);
}

std::string ToAnsi(const QString& text) { return Utf16ToAnsi(text.toStdU16String()); }

// Rows out of range are ignored; the table takes ownership of the new item.
void SetCell(QTableWidget* list, int row, int column, const std::string& text) {
  if (row < 0 || row >= list->rowCount()) return;
  list->setItem(row, column, new QTableWidgetItem(FromAnsi(text)));
}

constexpr int kSizeColumn = 3;
// Where a row keeps its remux note (on its size cell), which size updates keep.
constexpr int kRemuxNoteRole = Qt::UserRole + 1;

// Writes the size column of `row`: the size, then the remux note when there is one.
void ShowSize(QTableWidget* list, int row, const QString& size, const QString& note, const QString& tip) {
  if (row < 0 || row >= list->rowCount()) return;
  // Example: size "1.20 MB" with note "已转为MP4" shows "1.20 MB  已转为MP4", while UserRole keeps "1.20
  // MB" alone for the next remux update.
  auto* item = new QTableWidgetItem(note.isEmpty() ? size : size + QStringLiteral("  ") + note);
  item->setData(Qt::UserRole, size);
  item->setData(kRemuxNoteRole, note);
  item->setToolTip(tip);
  list->setItem(row, kSizeColumn, item);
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
  // Any other state gives an empty note, so ShowSize writes the size alone.
  return {};
}

}  // namespace

WindowRecordingView::WindowRecordingView(MainWindow& window) : window_(&window) {}

void WindowRecordingView::SetSubmitEnabled(bool enabled) {
  // The caller does not wait; window is a QPointer and reads null once the window is destroyed.
  PostToUiThread([window = window_, enabled] {
    if (window) window->controls().按钮1->setEnabled(enabled);
  });
}

int WindowRecordingView::AddRow(RecordingRow row) {
  int index = -1;
  // Blocks because the index must be returned; row and index are captured by reference, which
  // holds only because this call waits. The id is the 1-based position: index 0 gets id "1".
  RunOnUiThreadBlocking([window = window_, &row, &index] {
    if (!window) return;
    QTableWidget* list = window->controls().超级列表框1;
    index = list->rowCount();
    row.id = std::to_string(index + 1);
    list->insertRow(index);
    const std::array<const std::string*, 6> columns = {
        &row.id, &row.address, &row.path, &row.size, &row.startTime, &row.threadHandle};
    for (int column = 0; column < static_cast<int>(columns.size()); ++column) {
      SetCell(list, index, column, *columns[column]);
    }
  });
  return index;
}

void WindowRecordingView::SetRowSize(int rowIndex, const std::string& sizeText) {
  PostToUiThread([window = window_, rowIndex, sizeText] {
    if (!window) return;
    QTableWidget* list = window->controls().超级列表框1;
    // The old cell's note and tool tip are carried into the new one; a negative index skips the
    // lookup and ShowSize drops the update.
    const QTableWidgetItem* old = rowIndex >= 0 ? list->item(rowIndex, kSizeColumn) : nullptr;
    ShowSize(list, rowIndex, FromAnsi(sizeText), old != nullptr ? old->data(kRemuxNoteRole).toString() : QString(),
             old != nullptr ? old->toolTip() : QString());
  });
}

void WindowRecordingView::PlayFile(const FileName& file) {
  // The player waits at the end of a growing file instead of ending playback.
  BeginGrowingFile(file);
  PostToUiThread([window = window_, file] {
    if (window) Player.SetFile(file);
  });
}

void WindowRecordingView::StreamEnded(int, const FileName& file, RecordingEnd) { EndGrowingFile(file); }

void WindowRecordingView::PartStarted(int, const FileName& finished, const FileName& next) {
  PostToUiThread([window = window_, finished, next] {
    // Only a player that shows this recording follows it into its next part.
    if (window && Player.CurrentUrl() == finished.DisplayText()) {
      BeginGrowingFile(next);
      Player.SetFile(next);
    }
    EndGrowingFile(finished);
  });
}

void WindowRecordingView::RemuxStateChanged(int rowIndex, const RemuxReport& report) {
  PostToUiThread([window = window_, rowIndex, report] {
    if (!window) return;
    QTableWidget* list = window->controls().超级列表框1;
    const QTableWidgetItem* old = rowIndex >= 0 && rowIndex < list->rowCount() ? list->item(rowIndex, kSizeColumn)
                                                                                 : nullptr;
    // Prefers the plain size kept in UserRole, falls back to the cell's whole text, and uses an
    // empty size when there is no cell.
    const QString size = old == nullptr                        ? QString()
                         : old->data(Qt::UserRole).isValid() ? old->data(Qt::UserRole).toString()
                                                             : old->text();
    // The tool tip is the MP4's path when done, the reason when failed, and the FLV's path
    // otherwise.
    const QString tip = QString::fromStdString(report.state == RemuxState::kDone     ? report.mp4.OnDisk()
                                               : report.state == RemuxState::kFailed ? report.reason
                                                                                     : report.flv.OnDisk());
    ShowSize(list, rowIndex, size, RemuxNote(report.state), tip);
  });
}

// Failures are not shown in the window.
void WindowRecordingView::TaskFailed(TaskFailure) {}

void ConnectSubmit(MainWindow& window, WindowRecordingView& view) {
  // The window is the context object, so the connection ends with it; view is captured by
  // reference and must outlive the window.
  QObject::connect(&window, &MainWindow::SubmitClicked, &window, [&window, &view] {
    OnSubmitClick(ToAnsi(window.controls().编辑框1->text()), view);
  });
}

}  // namespace liverec
