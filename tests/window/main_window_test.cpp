// The main window built from its template, on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <memory>
#include <vector>

#include "shell/globals.h"
#include "shell/main_window.h"

namespace liverec {
namespace {

class MainWindowTest : public ::testing::Test {
 protected:
  // Start-up order: the application, the globals, then the window.
  MainWindowTest() : app_(argc_, argv_) {
    InitializeGlobals();
    window_ = std::make_unique<MainWindow>();
  }
  ~MainWindowTest() override {
    window_.reset();
    ReleaseGlobals();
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
                                       {"状态", 120}};
  ASSERT_EQ(list->columnCount(), static_cast<int>(columns.size()));
  for (int i = 0; i < list->columnCount(); ++i) {
    QTableWidgetItem* header = list->horizontalHeaderItem(i);
    ASSERT_NE(header, nullptr) << i;
    EXPECT_EQ(header->text(), QString::fromUtf8(columns[i].title)) << i;
    EXPECT_EQ(list->columnWidth(i), columns[i].width) << i;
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
