/*
 * Keeps row records in a vector indexed by list row, growing it on Add and answering null or empty
 * for rows it lacks.
 */
#include "window/recording_rows.h"

#include "window/qt_text.h"

namespace liverec {

void RecordingRows::Add(int index, Row row) {
  if (index < 0) return;
  // An index past the end grows the vector with default rows: Add(5) on 3 rows makes 6, and rows 3
  // and 4 stay default.
  if (static_cast<std::size_t>(index) >= rows_.size()) rows_.resize(static_cast<std::size_t>(index) + 1);
  rows_[static_cast<std::size_t>(index)] = std::move(row);
}

RecordingRows::Row* RecordingRows::At(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= rows_.size()) return nullptr;
  return &rows_[static_cast<std::size_t>(index)];
}

FileName RecordingRows::CurrentFile(int index) {
  const Row* row = At(index);
  // The last file in the list is the current one.
  return row == nullptr || row->files.empty() ? FileName() : row->files.back().name;
}

QString RecordingRows::ToolTip(int index) {
  const Row* row = At(index);
  if (row == nullptr) return {};
  QString text;
  // Without a share link the text begins at the file heading's newline.
  if (!row->shareLink.empty()) text += QStringLiteral("分享地址：") + FromAnsi(row->shareLink);
  if (!row->files.empty()) {
    text += QStringLiteral("\n文件：");
    for (const File& file : row->files) {
      // The real name, whatever characters it holds.
      text += QStringLiteral("\n") + QString::fromUtf8(file.name.OnDisk()) + QStringLiteral("  ") +
              (file.finalSize.empty() ? QStringLiteral("录制中") : FromAnsi(file.finalSize));
    }
  }
  return text;
}

}  // namespace liverec
