#pragma once
// What the window knows of each row of the recording list beyond its cells: the
// task that fills it, its share link and its files. The row actions (stop, play,
// open the folder, copy the path) and the row's tooltip are built from it.
//
// Threads: UI thread only. A child of the main window, so it goes with the
// window; the recording view and the row actions reach it through a QPointer.

#include <QObject>
#include <QString>

#include <string>
#include <vector>

#include "platform/file_name.h"

namespace liverec {

class RecordingRows : public QObject {
 public:
  struct File {
    FileName name;
    std::string finalSize;  // code page 936; "" while the file grows
  };
  struct Row {
    int taskId = 0;
    std::string threadHandle;  // the 线程ID column
    std::string shareLink;  // code page 936
    std::vector<File> files;
    bool done = false;      // the task has ended
  };

  explicit RecordingRows(QObject* parent) : QObject(parent) {}

  // Records row `index` (the list's new last row).
  void Add(int index, Row row);
  // Row `index`, nullptr when the list has no such row.
  Row* At(int index);
  // The row's current (last) file; empty while it has none.
  FileName CurrentFile(int index);

  // The tooltip of row `index`: its share link and every file with its final
  // size (or 录制中 while it grows).
  QString ToolTip(int index);

 private:
  std::vector<Row> rows_;
};

}  // namespace liverec
