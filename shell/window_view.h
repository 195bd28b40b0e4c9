#pragma once
// The recording tasks' view in the main window: the list 超级列表框1, the button
// 按钮1 and the player. Tasks call it on their own threads; every widget and player
// call is handed to the UI thread (platform/ui.h), so the UI thread never waits for
// StateLock. A call that reaches the UI thread after the window has gone does
// nothing.

#include <QPointer>

#include "shell/main_window.h"
#include "shell/recording.h"

namespace liverec {

class WindowRecordingView : public RecordingView {
 public:
  explicit WindowRecordingView(MainWindow& window);

  void SetSubmitEnabled(bool enabled) override;
  // Waits for the UI thread, which inserts the row; -1 when the window has gone.
  int AddRow(RecordingRow row) override;
  void SetRowSize(int rowIndex, const std::string& sizeText) override;
  // Marks `file` as growing (player/growing_file.h) and has the player play it
  // by its name on disk (PlayerObject::SetFile).
  void PlayFile(const FileName& file) override;
  // Ends that mark: the player plays the file to its end.
  void StreamEnded(int rowIndex, const FileName& file, RecordingEnd end) override;
  // Ends the finished part's mark; when the player plays that part, it goes on
  // with the next one, marked as growing.
  void PartStarted(int rowIndex, const FileName& finished, const FileName& next) override;
  // The row's size column says how the remux of its latest file stands
  // ("转为MP4…", "已转为MP4", "转MP4失败"), with the MP4 or the reason as the
  // cell's tool tip, until the next state.
  void RemuxStateChanged(int rowIndex, const RemuxReport& report) override;
  void TaskFailed(TaskFailure failure) override;

 private:
  // Read by any thread, used on the UI thread only.
  const QPointer<MainWindow> window_;
};

// Connects 按钮1's click to the submit flow: OnSubmitClick with the text of
// 编辑框1, starting recordings that show themselves through `view`. UI thread.
void ConnectSubmit(MainWindow& window, WindowRecordingView& view);

}  // namespace liverec
