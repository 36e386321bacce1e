#include "app/shell/RegularQFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

TKRVRegularFile OpenRegularFileToRead(const QString& fileName, QFile& file) {
  TKRVRegularFile opened = KRVOpenRegularFile(QFile::encodeName(fileName).toStdString(), O_RDONLY);
  if (opened.Handle >= 0 && !file.open(opened.Handle, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    // The handle was not taken.
    ::close(opened.Handle);
    opened.Handle = -1;
    opened.Error = EBADF;
  }
  return opened;
}
