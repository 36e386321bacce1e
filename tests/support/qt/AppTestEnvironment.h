// Helpers of the shell tests: a scratch folder per test, with the XDG data
// and config folders pointed into it, so what the program finds there is
// exactly what the test put there.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <ostream>

#include "KRVTestUtil.h"
#include "app/shell/CommonProcs.h"
#include "app/shell/Globals.h"
#include "app/shell/TextCipher.h"

class TScratchEnvironment {
 public:
  TScratchEnvironment() {
    FOldData = qgetenv("XDG_DATA_HOME");
    FOldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_DATA_HOME", QDir(FDir.path()).filePath("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", QDir(FDir.path()).filePath("config").toUtf8());
    ResetProgramGlobals();
    // A data folder of the scratch folder's own until a start chooses the
    // program's, so the files a screen keeps there (list layouts) land in
    // the scratch folder; the XDG folders stay untouched for the start.
    gDataFolder = QDir(FDir.path()).filePath("screens") + QLatin1Char('/');
    QDir().mkpath(gDataFolder);
    ReloadTextCipherKey();
    // The program's branding, found in the user's config folder.
    QDir().mkpath(UserConfigFolder());
    QFile brand(QDir(UserConfigFolder()).filePath("Brand.ini"));
    if (brand.open(QIODevice::WriteOnly)) brand.write("[Brand]\nURL=https://shop.example/forms\n");
  }
  // Takes the branding file away (a program installed without it).
  void RemoveBrandFile() const { QFile::remove(QDir(UserConfigFolder()).filePath("Brand.ini")); }
  ~TScratchEnvironment() {
    qputenv("XDG_DATA_HOME", FOldData);
    qputenv("XDG_CONFIG_HOME", FOldConfig);
    SetExecutableFolder(QString());
    ResetProgramGlobals();
    ReloadTextCipherKey();
  }
  QString Path(const QString& name) const { return QDir(FDir.path()).filePath(name); }

 private:
  QTemporaryDir FDir;
  QByteArray FOldData, FOldConfig;
};

// `text` with the paths under folders the test did not choose taken out
// (krvtest::WithoutOutsidePaths), for a check that looks for a word in it.
inline QString WithoutOutsidePaths(const QString& text) {
  return QString::fromStdString(krvtest::WithoutOutsidePaths(text.toStdString()));
}

// Shows QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
