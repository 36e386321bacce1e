/*
 * Finds the program's folders and settings files, reads the branding values, and turns dates,
 * version words and paper sources into the forms the program stores or shows. The file helpers all
 * start from ExecutableFolder, which a set override redirects, and fall back on UserConfigFolder.
 * ReadBrandSetting builds on FindBesideExecutable and keeps the parsed file between calls in
 * function statics that have no lock of their own. A missing branding file raises, while the
 * special-folder and printer helpers answer with an empty text or -1.
 */
#include "app/shell/CommonProcs.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPrinterInfo>
#include <QStandardPaths>

#include <memory>

#include "app/shell/AppErrors.h"
#include "app/shell/OwnFiles.h"
#include "app/shell/Globals.h"
#include "app/shell/IniFile.h"

namespace {

// The vendor's support telephone number in the support line.
constexpr char kSupportPhone[] = "1-800-555-0148";

// Being a function-local static, the folder is constructed on first use, whatever the order in
// which other globals start. The reference lets SetExecutableFolder write what ExecutableFolder
// reads.
QString& ExecutableFolderOverride() {
  static QString folder;
  return folder;
}

// The size test keeps the root folder "/" whole; "/home/a//" becomes "/home/a".
QString WithoutTrailingSeparator(QString path) {
  while (path.size() > 1 && path.endsWith('/')) path.chop(1);
  return path;
}

}  // namespace

QString SupportPhone() { return QString::fromLatin1(kSupportPhone); }

QString SupportLine() {
  return QStringLiteral("\nContact our support department at \n") + kSupportPhone + " for assistance.";
}

QString ExecutableFolder() {
  if (!ExecutableFolderOverride().isEmpty()) return ExecutableFolderOverride();
  return QCoreApplication::applicationDirPath();
}

void SetExecutableFolder(const QString& folder) { ExecutableFolderOverride() = folder; }

QString UserConfigFolder() {
  return WithoutTrailingSeparator(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
}

QString BesideExecutablePath(const QString& fileName) {
  // The empty test comes first because an empty folder text must not be taken for a usable place.
  // The folder's permission is asked on each call, so the answer can change while the program
  // runs.
  QFileInfo exeFolder(ExecutableFolder());
  if (!exeFolder.filePath().isEmpty() && exeFolder.isDir() && exeFolder.isWritable()) {
    return QDir(exeFolder.filePath()).filePath(fileName);
  }
  return QDir(UserConfigFolder()).filePath(fileName);
}

QString FindBesideExecutable(const QString& fileName, const char* instead) {
  for (const QString& folder : {ExecutableFolder(), UserConfigFolder()}) {
    if (folder.isEmpty()) continue;
    QString path = QDir(folder).filePath(fileName);
    if (OwnFileThere(path, instead ? instead : kOwnFileLeftOut)) return path;
  }
  return {};
}

QString ReadBrandSetting(const QString& name) {
  QString path = FindBesideExecutable(QStringLiteral("Brand.ini"));
  if (path.isEmpty()) {
    // The start-up message, with the support line.
    throw EAppError(kErrBrandFileMissing,
                    AppErrorText(kErrBrandFileMissing, ExecutableFolder().toStdString(),
                                 UserConfigFolder().toStdString()) +
                        SupportLine().toStdString());
  }
  // Parsed once (the installer writes the file, the program only reads
  // it), again only when another file or a changed one is found.
  static std::unique_ptr<TIniFile> brand;
  static QDateTime brandTime;
  static qint64 brandSize = -1;
  const QFileInfo info(path);
  // The parsed file is reused while path, modification time and size all match. A rewrite that
  // keeps both time and size is not noticed.
  if (!brand || brand->FileName() != path || info.lastModified() != brandTime || info.size() != brandSize) {
    brand = std::make_unique<TIniFile>(path);
    brandTime = info.lastModified();
    brandSize = info.size();
  }
  if (brand->TooLarge()) AppRaise(kErrIniFileTooLarge, path.toStdString());
  return brand->ReadString(QStringLiteral("Brand"), name, QString());
}

QString ReadBrandSetting(const QString& /*registryPath*/, const QString& name) { return ReadBrandSetting(name); }

QString ExpandShortDate(const QString& text) {
  // With gCurrentYear2 at "25", "031524" becomes "03152024" and "031526" becomes "03151926". Only
  // the length is tested here, not that the characters are digits.
  if (text.size() != 6) return text;
  const QString yy = text.right(2);
  // Ordinal comparison, character by character, as the stored texts compare.
  const bool thisCentury = QString::compare(yy, QStringLiteral("00"), Qt::CaseSensitive) >= 0 &&
                           QString::compare(yy, gCurrentYear2, Qt::CaseSensitive) <= 0;
  return text.left(4) + (thisCentury ? QStringLiteral("20") : QStringLiteral("19")) + yy;
}

QString GetSpecialFolderPath(int csidl) {
  QStandardPaths::StandardLocation location;
  // Only the low byte picks the folder, so 0x801A (kCsidlAppData with the create flag) still
  // matches 0x1A. The flag is looked at again once the path is known.
  switch (csidl & 0xFF) {
    case kCsidlCommonAppData:
    case kCsidlLocalAppData: location = QStandardPaths::GenericDataLocation; break;
    case kCsidlAppData: location = QStandardPaths::GenericConfigLocation; break;
    case kCsidlPersonal: location = QStandardPaths::DocumentsLocation; break;
    case kCsidlDesktopDirectory: location = QStandardPaths::DesktopLocation; break;
    default: return {};
  }
  QString path = WithoutTrailingSeparator(QStandardPaths::writableLocation(location));
  // mkpath also succeeds when the folder is already there, so empty here means it could not be
  // made.
  if (!path.isEmpty() && (csidl & kCsidlFlagCreate) && !QDir().mkpath(path)) return {};
  return path;
}

QString FormatFileVersion(uint32_t versionMS, uint32_t versionLS) {
  return QStringLiteral("%1.%2.%3.%4")
      .arg(versionMS >> 16)
      .arg(versionMS & 0xFFFF)
      .arg(versionLS >> 16)
      .arg(versionLS & 0xFFFF);
}

QString GetExeVersionText() {
#if defined(KRV_APP_VERSION_MAJOR) && defined(KRV_APP_VERSION_MINOR) && defined(KRV_APP_VERSION_RELEASE) && \
    defined(KRV_APP_VERSION_BUILD)
  // A part above 0xFFFF would spill into the neighbouring half of its word when packed below, so
  // it stops the build instead.
  static_assert(KRV_APP_VERSION_MAJOR <= 0xFFFF && KRV_APP_VERSION_MINOR <= 0xFFFF &&
                    KRV_APP_VERSION_RELEASE <= 0xFFFF && KRV_APP_VERSION_BUILD <= 0xFFFF,
                "each part of the file version is a 16-bit number");
  return FormatFileVersion((uint32_t(KRV_APP_VERSION_MAJOR) << 16) | uint32_t(KRV_APP_VERSION_MINOR),
                           (uint32_t(KRV_APP_VERSION_RELEASE) << 16) | uint32_t(KRV_APP_VERSION_BUILD));
#else
  return {};
#endif
}

int PaperSourceToBin(QPrinter::PaperSource source) {
  switch (source) {
    case QPrinter::Cassette: return 14;
    case QPrinter::FormSource: return 15;
    case QPrinter::MaxPageSource:
    case QPrinter::CustomSource: return 256;
    // Qt counts these sources from 0 and the stored numbers start at 1, hence the added one. The
    // sources whose numbers do not follow that step have their own cases above.
    default: return int(source) + 1;  // OnlyOne (= Upper) 1 ... LargeCapacity 11
  }
}

int GetPrinterPaperSource() {
  try {
    QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) return -1;
    QPrinter printer(info);
    if (!printer.isValid()) return -1;
    return int(int16_t(uint16_t(PaperSourceToBin(printer.paperSource()))));
  } catch (...) {
    return -1;
  }
}
