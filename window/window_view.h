#pragma once
// The recording tasks' view in the main window: the list 超级列表框1 (six columns
// and the status column 状态), the button 按钮1 and the player. Tasks call it on
// their own threads; every widget and player call is handed to the UI thread
// (platform/ui.h), so the UI thread never waits for StateLock. A call that reaches
// the UI thread after the window has gone does nothing.
//
// Each row's tooltip names its share link and lists its files with their sizes
// (the size cell's tells of the remux of its latest file instead).
// When a recording goes on in a new file (a reconnect) while the player plays its
// previous file, the player follows it into the new one.

#include <QPointer>

#include "window/kept_rooms.h"
#include "window/main_window.h"
#include "shell/recording.h"
#include "window/recording_rows.h"

namespace liverec {

class WindowRecordingView : public RecordingView {
 public:
  // UI thread.
  explicit WindowRecordingView(MainWindow& window);

  void SetSubmitEnabled(bool enabled) override;
  // Waits for the UI thread, which inserts the row; -1 when the window has gone.
  // A row with a file marks it as growing (player/growing_file.h).
  int AddRow(RecordingRow row) override;
  void SetRowSize(int rowIndex, const std::string& sizeText) override;
  void SetRowStatus(int rowIndex, const TaskStatus& status) override;
  void FileStarted(int rowIndex, const RecordingFileStart& start) override;
  // Ends the file's growing mark (the player plays it to its end) and notes its
  // final size for the tooltip.
  void FileEnded(int rowIndex, const FileName& file) override;
  // Marks `next` as growing and ends the finished part's mark; the player plays
  // the finished part on into the next one when it plays it.
  void PartStarted(int rowIndex, const FileName& finished, const FileName& next) override;
  // The row's size column says how the remux of its latest file stands
  // ("转为MP4…", "已转为MP4", "转MP4失败"), with the MP4 or the reason as the
  // cell's tool tip, until the next state.
  void RemuxStateChanged(int rowIndex, const RemuxReport& report) override;
  // Has the player play `file` by its name on disk (PlayerObject::SetFile).
  void PlayFile(const FileName& file) override;
  void TaskFailed(TaskFailure failure) override;

  // What the window knows of its rows, for the row actions. UI thread.
  RecordingRows* Rows() const { return rows_; }

 private:
  // Read by any thread, used on the UI thread only.
  const QPointer<MainWindow> window_;
  const QPointer<RecordingRows> rows_;
};

// Connects 按钮1's click to the submit flow: OnSubmitClick with the text of
// 编辑框1, starting recordings that show themselves through `view`. A room that is
// not live brings its message and then the question whether to wait for the live
// (等待开播并自动录制?); Yes adds a row that waits for every live of the room
// (WaitMode::kMonitor) until it is stopped. With `keptRooms`, a room waited for
// is kept in the room store (KeptRooms::Keep), and its row is watched there.
// UI thread.
void ConnectSubmit(MainWindow& window, WindowRecordingView& view, KeptRooms* keptRooms = nullptr);

}  // namespace liverec
