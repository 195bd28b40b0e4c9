#pragma once
// Qt's own texts in Chinese: the standard buttons of a message box (是, 否, 确定),
// the context menus of text boxes, and so on, so that they match the window.
// Debian ships them in qt6-translations-l10n (qtbase_zh_CN.qm in Qt's
// translations folder, QLibraryInfo::TranslationsPath).
//
// Threads: UI thread, after the application object exists.

#include <QCoreApplication>

#include <string>

namespace liverec {

// Loads qtbase_zh_CN.qm and installs it into `app` (the translator is a child of
// the application and goes with it), whatever the user's locale: the window's own
// texts are Chinese. false, with the file that was looked for in `problem`, when
// it cannot be loaded; Qt's texts then stay English.
bool InstallQtChineseTranslations(QCoreApplication& app, std::string* problem);

}  // namespace liverec
