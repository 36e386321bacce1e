#include "app/shell/FileModes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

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

unsigned ProcessUmask() {
  // Read where the system shows it; changing the mask to learn it would
  // race with other threads creating files.
  QFile status(QStringLiteral("/proc/self/status"));
  if (status.open(QIODevice::ReadOnly)) {
    for (int i = 0; i < 64 && !status.atEnd(); ++i) {
      const QByteArray line = status.readLine(256);
      if (!line.startsWith("Umask:")) continue;
      bool ok = false;
      const unsigned mask = line.mid(6).trimmed().toUInt(&ok, 8);
      if (ok) return mask & 0777;
    }
  }
  const mode_t mask = ::umask(077);
  ::umask(mask);
  return mask & 0777;
}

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

bool LimitUserFile(QFileDevice& file) { return file.setPermissions(PermissionsOf(0644 & ~ProcessUmask())); }
