#include "window/main_window.h"

#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "shell/globals.h"
#include "shell/locks.h"
#include "window/window_globals.h"

namespace liverec {
namespace {

// Widths in pixels of the recording list's columns ID, 地址, 保存路径, 当前文件大小,
// 开始时间 and 线程ID, whose titles and alignment are in the template, and of the
// status column 状态 that follows them: its least width, which it keeps when the
// list is too narrow for it (the list then scrolls sideways to it); a wider list
// gives it all the width the six leave.
constexpr std::array<int, 7> kColumnWidths = {50, 200, 200, 100, 100, 100, 120};

// The controls' geometry in the template, which LayOut starts from.
constexpr QRect kGroupRect(6, 7, 786, 137);
constexpr QRect kListRect(10, 21, 760, 92);
constexpr QRect kLabelRect(20, 156, 48, 24);
constexpr QRect kLinkRect(80, 155, 488, 24);
constexpr QRect kButtonRect(648, 154, 112, 24);
constexpr QRect kPlayerRect(32, 200, 768, 632);
// The status line, in the strip below the player area that the template leaves
// free; it keeps its distance from the window's bottom.
constexpr QRect kStatusLineRect(32, 846, 768, 24);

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
  // At the template's width the six columns fill the list, and the status column
  // starts at its right edge: the status line below the player area says the
  // state of the row that changed last or was selected, and a wider window shows
  // the whole column.
  list->horizontalHeader()->setStretchLastSection(true);

  statusLine_ = new QLabel(this);
  statusLine_->setObjectName(QStringLiteral("状态栏"));
  statusLine_->setTextFormat(Qt::PlainText);
  // The line follows the row the user selects, and any row whose state changes.
  connect(list, &QTableWidget::itemSelectionChanged, this, [this, list] {
    const QList<QTableWidgetItem*> selected = list->selectedItems();
    if (!selected.isEmpty()) ShowRowStatus(selected.front()->row());
  });
  connect(list->model(), &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
            if (topLeft.column() <= kStatusColumn && kStatusColumn <= bottomRight.column()) {
              ShowRowStatus(bottomRight.row());
            }
          });

  connect(ui_.按钮1, &QPushButton::clicked, this, &MainWindow::SubmitClicked);
  setMinimumSize(kMinimumSize);

  OnWindowCreated();
}

void MainWindow::OnWindowCreated() {
  StateLock = CreateLock();
  // The player (libmpv, opened now) comes up right after the window has shown:
  // a queued call runs once the event loop has handled the show.
  QMetaObject::invokeMethod(this, &MainWindow::LoadPlayer, Qt::QueuedConnection);
}

void MainWindow::LoadPlayer() {
  if (playerRequested_) return;
  playerRequested_ = true;
  QWidget* area = ui_.外形框1;
  const std::string problem = PlayerObject::Unavailable();
  if (!problem.empty()) {
    // Recording works without the player: the area says why it stays empty.
    std::fprintf(stderr, "liverec: the player is unavailable: %s\n", problem.c_str());
    auto* note = new QLabel(QStringLiteral("播放器不可用（无法加载 libmpv），录制不受影响。\n") +
                                QString::fromLocal8Bit(problem.c_str()),
                            area);
    note->setObjectName(QStringLiteral("播放器提示"));
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    auto* layout = new QVBoxLayout(area);
    layout->addWidget(note);
    return;
  }
  // The player moves into the player area, as large as the area is now.
  Player.Load(area, area->width(), area->height());
}

void MainWindow::ShowRowStatus(int row) {
  const QTableWidget* list = ui_.超级列表框1;
  const QTableWidgetItem* status = list->item(row, kStatusColumn);
  if (status == nullptr) return;
  const auto cell = [list, row](int column) {
    const QTableWidgetItem* item = list->item(row, column);
    return item != nullptr ? item->text() : QString();
  };
  ShowNotice(QStringLiteral("ID %1  状态：%2  %3").arg(cell(0), status->text(), cell(1)));
}

void MainWindow::ShowNotice(const QString& text) { statusLine_->setText(text); }

void MainWindow::SetSubmitEnabled(bool enabled) {
  submitAllowed_ = enabled;
  UpdateSubmitButton();
}

void MainWindow::SetResolving(bool resolving) {
  resolving_ = resolving;
  UpdateSubmitButton();
}

void MainWindow::UpdateSubmitButton() { ui_.按钮1->setEnabled(submitAllowed_ && !resolving_); }

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOut();
}

void MainWindow::LayOut() {
  const int wider = width() - kTemplateSize.width();
  const int taller = height() - kTemplateSize.height();
  const int listTaller = std::max(taller, 0) / 3;
  const int playerTaller = taller - listTaller;
  ui_.分组框1->setGeometry(kGroupRect.adjusted(0, 0, wider, listTaller));
  ui_.超级列表框1->setGeometry(kListRect.adjusted(0, 0, wider, listTaller));
  ui_.标签1->setGeometry(kLabelRect.translated(0, listTaller));
  ui_.编辑框1->setGeometry(kLinkRect.adjusted(0, listTaller, wider, listTaller));
  ui_.按钮1->setGeometry(kButtonRect.translated(wider, listTaller));
  statusLine_->setGeometry(kStatusLineRect.adjusted(0, taller, wider, taller));
  QWidget* area = ui_.外形框1;
  area->setGeometry(kPlayerRect.adjusted(0, listTaller, wider, listTaller + playerTaller));
  // The player fills its area as Load placed it, one pixel beyond it on every side.
  if (Player.ParentWindow() == area) Player.Move(-1, -1, area->width() + 1, area->height() + 1);
}


}  // namespace liverec
