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

void SetCell(QTableWidget* list, int row, int column, const std::string& text) {
  if (row < 0 || row >= list->rowCount()) return;
  list->setItem(row, column, new QTableWidgetItem(FromAnsi(text)));
}

}  // namespace

WindowRecordingView::WindowRecordingView(MainWindow& window) : window_(&window) {}

void WindowRecordingView::SetSubmitEnabled(bool enabled) {
  PostToUiThread([window = window_, enabled] {
    if (window) window->controls().按钮1->setEnabled(enabled);
  });
}

int WindowRecordingView::AddRow(RecordingRow row) {
  int index = -1;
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
    if (window) SetCell(window->controls().超级列表框1, rowIndex, 3, sizeText);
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

void WindowRecordingView::TaskFailed(TaskFailure) {}

void ConnectSubmit(MainWindow& window, WindowRecordingView& view) {
  QObject::connect(&window, &MainWindow::SubmitClicked, &window, [&window, &view] {
    OnSubmitClick(ToAnsi(window.controls().编辑框1->text()), view);
  });
}

}  // namespace liverec
