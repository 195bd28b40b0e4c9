#include "shell/main_window.h"

#include <array>

#include "shell/globals.h"
#include "shell/locks.h"

namespace liverec {
namespace {

// Widths in pixels of the recording list's columns ID, 地址, 保存路径, 当前文件大小,
// 开始时间 and 线程ID, whose titles and alignment are in the template, and of the
// status column 状态 that follows them (the list scrolls sideways to it).
constexpr std::array<int, 7> kColumnWidths = {50, 200, 200, 100, 100, 100, 120};

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
  ui_.setupUi(this);
  move(50, 50);

  QTableWidget* list = ui_.超级列表框1;
  list->setColumnCount(kStatusColumn + 1);
  auto* status = new QTableWidgetItem(QStringLiteral("状态"));
  status->setTextAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  list->setHorizontalHeaderItem(kStatusColumn, status);
  for (int column = 0; column < static_cast<int>(kColumnWidths.size()); ++column) {
    list->setColumnWidth(column, kColumnWidths[column]);
  }
  // Headers can be clicked, but no sorting is attached to them.
  list->horizontalHeader()->setSectionsClickable(true);

  connect(ui_.按钮1, &QPushButton::clicked, this, &MainWindow::SubmitClicked);

  OnWindowCreated();
}

void MainWindow::OnWindowCreated() {
  StateLock = CreateLock();
  // The player moves into the player area, as large as the area was created.
  QWidget* area = ui_.外形框1;
  Player.Load(area, area->width(), area->height());
}

}  // namespace liverec
