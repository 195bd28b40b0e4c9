#pragma once
// What the user can do with a row of the recording list:
//  - the context menu: 停止录制 (stops the row's task: a recording ends and its
//    file keeps every byte, a waiting row stops waiting), 播放 (plays the row's
//    current file), 打开所在文件夹 (opens the file's folder in the desktop's file
//    manager) and 复制路径 (puts the file's real path on the clipboard);
//  - the Delete key stops the selected row's task;
//  - a double-click plays the row's current file.
// Actions that need a file are disabled while the row has none; 停止录制 once
// the row's task has ended. Stopping the row of a room kept in the room store
// stops monitoring the room (KeptRooms::Stopped), when `keptRooms` is given.
//
// Threads: UI thread.

#include "window/kept_rooms.h"
#include "window/main_window.h"
#include "window/window_view.h"

namespace liverec {

void ConnectRowActions(MainWindow& window, WindowRecordingView& view, KeptRooms* keptRooms = nullptr);

}  // namespace liverec
