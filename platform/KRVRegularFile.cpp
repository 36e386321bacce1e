#include "platform/KRVRegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

TKRVRegularFile KRVOpenRegularFile(const std::string& name, int flags) {
  TKRVRegularFile file;
  flags &= ~O_CREAT;
  int fd = -1;
  do {
    fd = ::open(name.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  struct stat st {};
  if (fd < 0) {
    file.Error = errno;
    const int known = (flags & O_NOFOLLOW) != 0 ? ::lstat(name.c_str(), &st) : ::stat(name.c_str(), &st);
    if (known == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) file.NotRegular = true;
    errno = file.Error;
    return file;
  }
  const auto refuse = [&](int error) {
    file.Error = error;
    file.NotRegular = error == 0;
    ::close(fd);
    errno = error;
    return file;
  };
  if (::fstat(fd, &st) != 0) return refuse(errno);
  if (!S_ISREG(st.st_mode)) return refuse(0);
  const int got = ::fcntl(fd, F_GETFL);
  if (got < 0 || ::fcntl(fd, F_SETFL, got & ~O_NONBLOCK) != 0) return refuse(errno);
  file.Handle = fd;
  return file;
}

TKRVFileKind KRVFileKindAt(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return TKRVFileKind::Missing;
  return S_ISREG(st.st_mode) ? TKRVFileKind::Regular : TKRVFileKind::NotRegular;
}

bool KRVSettingsFileUsable(const std::string& name) {
  return KRVFileKindAt(name) != TKRVFileKind::NotRegular && KRVFileKindAt(name + ".lock") != TKRVFileKind::NotRegular;
}

std::string KRVNotRegularFileText(const std::string& name, const std::string& consequence) {
  return name + " is not a regular file (a named pipe, a device or a folder); " + consequence;
}
