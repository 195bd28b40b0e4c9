/*
 * Loads Qt's zh_CN translation from Qt's translations folder into the application.
 */
#include "window/qt_translations.h"

#include <QLibraryInfo>
#include <QTranslator>

namespace liverec {

bool InstallQtChineseTranslations(QCoreApplication& app, std::string* problem) {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  auto* translator = new QTranslator(&app);
  // On failure the translator is deleted rather than left as a child of the application, and
  // `problem` names the file looked for.
  if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder) || !QCoreApplication::installTranslator(translator)) {
    delete translator;
    *problem = "cannot load " + (folder + QStringLiteral("/qtbase_zh_CN.qm")).toStdString() +
               " (Debian package qt6-translations-l10n)";
    return false;
  }
  return true;
}

}  // namespace liverec
