#include "app/shell/OwnFiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSet>

#include <string>

#include "app/shell/Dialogs.h"
#include "platform/KRVRegularFile.h"

namespace {

QSet<QString>& ToldFiles() {
  static QSet<QString> told;
  return told;
}

TKRVFileKind KindAt(const QString& fileName) { return KRVFileKindAt(QFile::encodeName(fileName).toStdString()); }

}  // namespace

void TellOwnFileOnce(const QString& fileName, const QString& text) {
  if (ToldFiles().contains(fileName)) return;
  ToldFiles().insert(fileName);
  Dialogs().MessageBox(nullptr, text, QApplication::applicationDisplayName(), TMsgKind::Warning, TMsgButtons::Ok);
}

void TellNotRegularFile(const QString& fileName, const char* instead) {
  if (ToldFiles().contains(fileName)) return;
  const std::string name = QDir::toNativeSeparators(fileName).toStdString();
  TellOwnFileOnce(fileName,
                  QString::fromStdString(KRVNotRegularFileText(name, instead ? instead : kOwnFileLeftOut)));
}

void ForgetToldFiles() { ToldFiles().clear(); }

bool OwnFileThere(const QString& fileName, const char* instead) {
  switch (KindAt(fileName)) {
    case TKRVFileKind::Regular: return true;
    case TKRVFileKind::NotRegular: TellNotRegularFile(fileName, instead); return false;
    default: return false;
  }
}

bool OwnFileUsable(const QString& fileName, const char* instead) {
  return KindAt(fileName) == TKRVFileKind::Missing || OwnFileThere(fileName, instead);
}

bool SettingsFileUsable(const QString& fileName) {
  if (KRVSettingsFileUsable(QFile::encodeName(fileName).toStdString())) return true;
  // Which of the two it is, told.
  return OwnFileUsable(fileName) && OwnFileUsable(fileName + QStringLiteral(".lock"));
}

bool DocumentThere(QWidget* parent, const QString& what, const QString& path) {
  switch (KindAt(path)) {
    case TKRVFileKind::Regular: return true;
    case TKRVFileKind::Missing: ShowFileMissing(parent, what, path); return false;
    default: break;
  }
  const std::string text = KRVNotRegularFileText(QDir::toNativeSeparators(path).toStdString(), "it is not opened.");
  Dialogs().MessageBox(parent, what + QStringLiteral(" cannot be opened: ") + QString::fromStdString(text),
                       QApplication::applicationDisplayName(), TMsgKind::Warning, TMsgButtons::Ok);
  return false;
}
