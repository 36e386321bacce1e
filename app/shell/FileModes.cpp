#include "app/shell/FileModes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QtGlobal>

#include "app/shell/CommonProcs.h"
#include "platform/KRVLeftovers.h"

namespace {

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QFileDevice::Permissions PermissionsOf(unsigned mode) {
  QFileDevice::Permissions p;
  const struct {
    unsigned bit;
    QFileDevice::Permission permission;
  } bits[] = {{S_IRUSR, QFileDevice::ReadOwner}, {S_IWUSR, QFileDevice::WriteOwner}, {S_IRGRP, QFileDevice::ReadGroup},
              {S_IWGRP, QFileDevice::WriteGroup}, {S_IROTH, QFileDevice::ReadOther}, {S_IWOTH, QFileDevice::WriteOther}};
  for (const auto& b : bits)
    if (mode & b.bit) p |= b.permission;
  // Qt reports the owner's bits twice: as the owner's and as the user's.
  if (mode & S_IRUSR) p |= QFileDevice::ReadUser;
  if (mode & S_IWUSR) p |= QFileDevice::WriteUser;
  return p;
}

}  // namespace

unsigned ProcessUmask() { return KRVProcessUmask(); }

void RemoveDeadViewFolders() {
  KRVRemoveDeadFolders(QFile::encodeName(QDir::tempPath()).toStdString(), kViewFolderPrefix);
}

void RemoveDeadPieces() {
  MakePrivateFolder(UserConfigFolder());
  KRVSetPieceRecord(QFile::encodeName(QDir(UserConfigFolder()).filePath(QStringLiteral("Pieces.lst"))).toStdString());
  std::string why;
  KRVStartRecordSweep(&why);
  if (!why.empty()) qWarning("%s", why.c_str());
}

void EndDeadPieceSweep() { KRVEndRecordSweep(); }

bool MakePrivateFolder(const QString& folder) {
  const QString path = QDir::cleanPath(QDir(folder).absolutePath());
  if (QFileInfo(path).isDir()) return true;
  QStringList missing;
  QString at = path;
  while (!QFileInfo(at).exists()) {
    missing.prepend(at);
    const QString up = QFileInfo(at).path();
    if (up == at) break;
    at = up;
  }
  for (const QString& dir : missing) {
    if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST) return false;
  }
  return QFileInfo(path).isDir();
}

bool MakePrivateFile(QFileDevice& file) { return file.setPermissions(kOwnerOnly); }

bool ReservePrivateFile(const QString& fileName) {
  const int fd = ::open(QFile::encodeName(fileName).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
  if (fd >= 0) return ::close(fd) == 0;
  return errno == EEXIST;
}

bool LimitUserFile(QFileDevice& file) { return file.setPermissions(PermissionsOf(KRVUserFileMode())); }

TFileBeside::TFileBeside(const QString& fileName, TKind kind)
    : FBeside(QFile::encodeName(fileName).toStdString(), kind == TKind::Private ? 0600u : KRVUserFileMode()) {}

TFileBeside::~TFileBeside() { cancelWriting(); }

bool TFileBeside::open() {
  if (!FBeside.Open()) {
    setErrorString(QString::fromLocal8Bit(FBeside.Error()));
    return false;
  }
  if (!QFile::open(FBeside.Handle(), QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)) {
    FBeside.Discard();
    return false;
  }
  return true;
}

qint64 TFileBeside::writeData(const char* data, qint64 size) {
  constexpr qsizetype kChunk = 64 * 1024;
  if (FWriteFailed) return -1;
  if (size <= 0) return 0;
  if (FPending.isEmpty() && size >= kChunk) return WriteOut(data, size) ? size : -1;
  FPending.append(data, size);
  if (FPending.size() >= kChunk && !WritePending()) return -1;
  return size;
}

bool TFileBeside::WriteOut(const char* data, qint64 size) {
  if (FBeside.Write(data, size_t(size))) return true;
  // The new file went with the failure; the reason is what a caller shows.
  FWriteFailed = true;
  setErrorString(QString::fromLocal8Bit(std::strerror(FBeside.ErrorNumber())));
  return false;
}

bool TFileBeside::WritePending() {
  if (FWriteFailed) return false;
  const QByteArray pending = std::exchange(FPending, QByteArray());
  return pending.isEmpty() || WriteOut(pending.constData(), pending.size());
}

bool TFileBeside::commit() {
  if (!isOpen()) return false;
  const bool written = WritePending() && flush() && error() == QFileDevice::NoError;
  const QString reason = errorString();
  QFile::close();
  if (!written) {
    FBeside.Discard();
    setErrorString(reason);
    return false;
  }
  if (!FBeside.Commit()) {
    setErrorString(QString::fromLocal8Bit(FBeside.Error()));
    return false;
  }
  return true;
}

void TFileBeside::cancelWriting() {
  FPending.clear();
  if (isOpen()) QFile::close();
  FBeside.Discard();
}
