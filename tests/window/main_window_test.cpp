// The main window built from its template, on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>

#include <memory>
#include <string>
#include <vector>

#include "shell/globals.h"
#include "window/main_window.h"
#include "window/window_globals.h"
#include "window/window_view.h"

namespace liverec {
namespace {

class MainWindowTest : public ::testing::Test {
 protected:
  // Start-up order: the application, the globals, then the window.
  MainWindowTest() : app_(argc_, argv_) {
    InitializeWindowGlobals();
    window_ = std::make_unique<MainWindow>();
  }
  ~MainWindowTest() override {
    window_.reset();
    ReleaseWindowGlobals();
  }

  QWidget* Control(const char* utf8Name) const {
    return window_->findChild<QWidget*>(QString::fromUtf8(utf8Name));
  }

  int argc_ = 1;
  char name_[16] = "window_test";
  char* argv_[2] = {name_, nullptr};
  QApplication app_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowTest, ControlsHaveTheTemplateNamesKindsParentsAndGeometry) {
  struct Expected {
    const char* name;
    const char* className;
    const char* parent;
    QRect geometry;
  };
  const std::vector<Expected> controls = {
      {"外形框1", "QFrame", "MainWindow", QRect(32, 200, 768, 632)},
      {"标签1", "QLabel", "MainWindow", QRect(20, 156, 48, 24)},
      {"编辑框1", "QLineEdit", "MainWindow", QRect(80, 155, 488, 24)},
      {"按钮1", "QPushButton", "MainWindow", QRect(648, 154, 112, 24)},
      {"分组框1", "QGroupBox", "MainWindow", QRect(6, 7, 786, 137)},
      {"超级列表框1", "QTableWidget", "分组框1", QRect(10, 21, 760, 92)},
  };
  for (const Expected& c : controls) {
    QWidget* control = Control(c.name);
    ASSERT_NE(control, nullptr) << c.name;
    EXPECT_STREQ(control->metaObject()->className(), c.className) << c.name;
    EXPECT_EQ(control->parentWidget()->objectName(), QString::fromUtf8(c.parent)) << c.name;
    EXPECT_EQ(control->geometry(), c.geometry) << c.name;
  }
  EXPECT_EQ(window_->objectName(), QString("MainWindow"));
  EXPECT_EQ(window_->pos(), QPoint(50, 50));
  EXPECT_EQ(window_->size(), QSize(819, 882));
  EXPECT_TRUE(window_->windowTitle().isEmpty());
  EXPECT_TRUE(window_->isWindow());
}

TEST_F(MainWindowTest, ControlsCarryTheirTexts) {
  EXPECT_EQ(qobject_cast<QLabel*>(Control("标签1"))->text(), QString::fromUtf8("分享地址："));
  EXPECT_EQ(qobject_cast<QPushButton*>(Control("按钮1"))->text(), QString::fromUtf8("提交"));
  EXPECT_EQ(qobject_cast<QGroupBox*>(Control("分组框1"))->title(), QString::fromUtf8("数据"));
  const QString link = qobject_cast<QLineEdit*>(Control("编辑框1"))->text();
  EXPECT_TRUE(link.startsWith("https://")) << link.toStdString();
  EXPECT_EQ(window_->controls().编辑框1, Control("编辑框1"));
}

// The template's six columns keep their titles, order and widths; the status
// column follows them.
TEST_F(MainWindowTest, ListIsAnEmptyReportViewWithTheSixColumnsAndTheStatus) {
  auto* list = qobject_cast<QTableWidget*>(Control("超级列表框1"));
  ASSERT_NE(list, nullptr);
  struct Column {
    const char* title;
    int width;
  };
  const std::vector<Column> columns = {{"ID", 50},          {"地址", 200},     {"保存路径", 200},
                                       {"当前文件大小", 100}, {"开始时间", 100}, {"线程ID", 100},
                                       {"状态", 0}};
  ASSERT_EQ(list->columnCount(), static_cast<int>(columns.size()));
  for (int i = 0; i < list->columnCount(); ++i) {
    QTableWidgetItem* header = list->horizontalHeaderItem(i);
    ASSERT_NE(header, nullptr) << i;
    EXPECT_EQ(header->text(), QString::fromUtf8(columns[i].title)) << i;
    if (columns[i].width > 0) {
      EXPECT_EQ(list->columnWidth(i), columns[i].width) << i;
    }
    EXPECT_EQ(header->textAlignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeading) << i;
    EXPECT_TRUE(header->icon().isNull()) << i;
  }
  EXPECT_EQ(list->rowCount(), 0);
  EXPECT_TRUE(list->horizontalHeader()->isVisibleTo(list));
  EXPECT_TRUE(list->horizontalHeader()->sectionsClickable());
  EXPECT_FALSE(list->isSortingEnabled());
  EXPECT_FALSE(list->verticalHeader()->isVisibleTo(list));
  EXPECT_TRUE(list->showGrid());
  EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(list->frameShape(), QFrame::Box);
  EXPECT_EQ(list->lineWidth(), 1);
  EXPECT_FALSE(list->hasMouseTracking());
  const QPalette palette = list->palette();
  EXPECT_EQ(palette.color(QPalette::Active, QPalette::Text), QColor(Qt::black));
  EXPECT_EQ(palette.color(QPalette::Active, QPalette::Base), QColor(Qt::white));
  // The selection shows only while the list has the focus.
  EXPECT_EQ(palette.color(QPalette::Inactive, QPalette::Highlight), QColor(Qt::white));
  EXPECT_EQ(palette.color(QPalette::Inactive, QPalette::HighlightedText), QColor(Qt::black));
}

TEST_F(MainWindowTest, ButtonIsEnabledAndReportsClicks) {
  auto* button = qobject_cast<QPushButton*>(Control("按钮1"));
  EXPECT_TRUE(button->isEnabled());
  int clicks = 0;
  QObject::connect(window_.get(), &MainWindow::SubmitClicked, [&] { ++clicks; });
  button->click();
  EXPECT_EQ(clicks, 1);
}

// The window resizes from its template's size: the list and the player area
// take the room it gains (the list a third of the height), the share-link line
// moves down with the list and the button keeps to the right edge; the player
// fills its area. It shrinks down to its minimum, off the player area alone.
TEST_F(MainWindowTest, ControlsFollowTheWindowsSize) {
  window_->LoadPlayer();
  window_->show();
  QWidget* area = Control("外形框1");
  ASSERT_NE(Player.ParentWindow(), nullptr) << "the player is loaded";
  ASSERT_EQ(Player.ParentWindow(), area);
  struct Case {
    QSize window;
    QRect list, group, link, button, player;
  };
  const std::vector<Case> cases = {
      {{1119, 1182}, {10, 21, 1060, 192}, {6, 7, 1086, 237}, {80, 255, 788, 24}, {948, 254, 112, 24},
       {32, 300, 1068, 832}},
      {{819, 882}, {10, 21, 760, 92}, {6, 7, 786, 137}, {80, 155, 488, 24}, {648, 154, 112, 24},
       {32, 200, 768, 632}},
      {{560, 420}, {10, 21, 501, 92}, {6, 7, 527, 137}, {80, 155, 229, 24}, {389, 154, 112, 24},
       {32, 200, 509, 170}},
      // Smaller than the minimum: the window stays at its minimum.
      {{300, 200}, {10, 21, 501, 92}, {6, 7, 527, 137}, {80, 155, 229, 24}, {389, 154, 112, 24},
       {32, 200, 509, 170}},
  };
  for (const Case& c : cases) {
    window_->resize(c.window);
    QApplication::processEvents();
    const std::string at = std::to_string(c.window.width()) + "x" + std::to_string(c.window.height());
    EXPECT_EQ(Control("超级列表框1")->geometry(), c.list) << at;
    EXPECT_EQ(Control("分组框1")->geometry(), c.group) << at;
    EXPECT_EQ(Control("标签1")->geometry(), QRect(20, c.link.y() + 1, 48, 24)) << at;
    EXPECT_EQ(Control("编辑框1")->geometry(), c.link) << at;
    EXPECT_EQ(Control("按钮1")->geometry(), c.button) << at;
    EXPECT_EQ(area->geometry(), c.player) << at;
    // The player's window covers the area as it did when it was loaded.
    const QList<QWidget*> hosts = area->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(hosts.size(), 1) << at;
    EXPECT_EQ(hosts.front()->geometry(), QRect(-1, -1, c.player.width() + 1, c.player.height() + 1)) << at;
  }
}

// At the starting width the six columns fill the list, so a row's state is said
// in the status line (for the row that changed last or the one the user chose)
// and in its tooltip; a wider window gives the status column the rest of the
// list's width, so that nothing scrolls sideways.
TEST_F(MainWindowTest, TheRowsStateIsReadableAtEveryWidth) {
  WindowRecordingView view(*window_);
  window_->show();
  auto* list = qobject_cast<QTableWidget*>(Control("超级列表框1"));
  auto* line = qobject_cast<QLabel*>(Control("状态栏"));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->geometry(), QRect(32, 846, 768, 24));
  for (int i = 0; i < 2; ++i) {
    RecordingRow row;
    row.address = "https://127.0.0.1/room/" + std::to_string(i);
    row.status.state = TaskState::kWaiting;
    ASSERT_EQ(view.AddRow(row), i);
  }
  QApplication::processEvents();
  EXPECT_EQ(line->text(), QString::fromUtf8("ID 2  状态：等待开播  https://127.0.0.1/room/1"));
  EXPECT_TRUE(list->item(1, 1)->toolTip().startsWith(QString::fromUtf8("状态：等待开播")))
      << list->item(1, 1)->toolTip().toStdString();

  TaskStatus recording;
  recording.state = TaskState::kRecording;
  view.SetRowStatus(0, recording);
  QApplication::processEvents();
  EXPECT_EQ(line->text(), QString::fromUtf8("ID 1  状态：录制中  https://127.0.0.1/room/0"));
  EXPECT_TRUE(list->item(0, 0)->toolTip().startsWith(QString::fromUtf8("状态：录制中")));
  list->selectRow(1);
  EXPECT_EQ(line->text(), QString::fromUtf8("ID 2  状态：等待开播  https://127.0.0.1/room/1"));

  struct Case {
    int windowWidth;
    bool wholeColumnInView;
  };
  for (const Case& c : {Case{819, false}, Case{1000, true}, Case{1400, true}}) {
    window_->resize(c.windowWidth, 882);
    QApplication::processEvents();
    const int statusEnd = list->horizontalHeader()->sectionViewportPosition(MainWindow::kStatusColumn) +
                          list->columnWidth(MainWindow::kStatusColumn);
    EXPECT_EQ(statusEnd <= list->viewport()->width(), c.wholeColumnInView) << c.windowWidth;
    EXPECT_GE(list->columnWidth(MainWindow::kStatusColumn), 120) << c.windowWidth;
    EXPECT_EQ(line->geometry(), QRect(32, 846, 768 + c.windowWidth - 819, 24)) << c.windowWidth;
    if (c.wholeColumnInView) {
      EXPECT_FALSE(list->horizontalScrollBar()->isVisible()) << c.windowWidth;
    }
  }
  // The other columns keep their widths.
  EXPECT_EQ(list->columnWidth(5), 100);
}

// A new row is scrolled into view, however many rows came before it.
TEST_F(MainWindowTest, TheListShowsEachNewRow) {
  WindowRecordingView view(*window_);
  window_->show();
  auto* list = qobject_cast<QTableWidget*>(Control("超级列表框1"));
  for (int i = 0; i < 40; ++i) {
    RecordingRow row;
    row.address = "https://127.0.0.1/stream/" + std::to_string(i) + ".flv";
    ASSERT_EQ(view.AddRow(row), i);
    QApplication::processEvents();
    const QRect shown = list->visualItemRect(list->item(i, 0));
    EXPECT_TRUE(list->viewport()->rect().contains(shown)) << "row " << i;
  }
  EXPECT_FALSE(list->viewport()->rect().intersects(list->visualItemRect(list->item(0, 0))))
      << "the first rows have scrolled out of view";
}

TEST_F(MainWindowTest, CreationMakesTheStateLock) {
  ASSERT_NE(StateLock, nullptr);
  EXPECT_TRUE(EnterLock(StateLock));
  EXPECT_TRUE(LeaveLock(StateLock));
}

TEST(Globals, StartEmptyAndTheLockOnlyWithTheWindow) {
  CurrentStreamUrl = "old";
  LastThreadHandle = 7;
  TaskCount = 3;
  StateLock = CreateLock();
  InitializeGlobals();
  EXPECT_EQ(StateLock, nullptr);
  EXPECT_EQ(CurrentStreamUrl, "");
  EXPECT_EQ(LastThreadHandle, 0);
  EXPECT_EQ(TaskCount, 0);
  // An empty lock variable is refused rather than dereferenced.
  EXPECT_FALSE(EnterLock(StateLock));
  EXPECT_FALSE(LeaveLock(StateLock));
  {
    ScopedLock scoped(StateLock);
    EXPECT_FALSE(scoped.held());
  }
  StateLock = CreateLock();
  {
    ScopedLock scoped(StateLock);
    EXPECT_TRUE(scoped.held());
    EXPECT_FALSE(StateLock->try_lock());
  }
  EXPECT_TRUE(StateLock->try_lock());
  StateLock->unlock();
  ReleaseGlobals();
  EXPECT_EQ(StateLock, nullptr);
  EXPECT_EQ(CurrentStreamUrl, "");
}

}  // namespace
}  // namespace liverec
