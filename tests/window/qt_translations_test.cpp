// Qt's own texts in Chinese, so that a question's buttons match the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <string>

#include "window/qt_translations.h"

namespace liverec {
namespace {

TEST(QtTranslations, TheQuestionsButtonsAreChinese) {
  int argc = 1;
  char name[] = "qt_translations_test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  std::string problem;
  ASSERT_TRUE(InstallQtChineseTranslations(app, &problem)) << problem;
  QMessageBox box(QMessageBox::Question, QStringLiteral("信息："), QStringLiteral("等待开播并自动录制?"),
                  QMessageBox::Yes | QMessageBox::No);
  // The texts keep Qt's keyboard mnemonics (Alt+Y, Alt+N).
  EXPECT_EQ(box.button(QMessageBox::Yes)->text(), QString::fromUtf8("是(&Y)"));
  EXPECT_EQ(box.button(QMessageBox::No)->text(), QString::fromUtf8("否(&N)"));
}

}  // namespace
}  // namespace liverec
