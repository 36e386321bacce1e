#include "platform/KRVFileBeside.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/KRVLeftovers.h"
#include "platform/KRVRegularFile.h"

TKRVFileBeside::TKRVFileBeside(std::string target, unsigned mode) : FTarget(std::move(target)), FMode(mode) {}

TKRVFileBeside::~TKRVFileBeside() { Discard(); }

bool TKRVFileBeside::Fail(const std::string& what) {
  FErrorNumber = errno;
  FError = what + ": " + std::strerror(errno);
  Discard();
  return false;
}

bool TKRVFileBeside::RefuseTarget() {
  struct stat st {};
  if (::lstat(FTarget.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return false;
  FNotRegular = true;
  FErrorNumber = EEXIST;  // the name is taken, by no file
  FError = KRVNotRegularFileText(FTarget, "nothing is written there, and it is left as it is.");
  Discard();
  return true;
}

bool TKRVFileBeside::Open() {
  Discard();
  FError.clear();
  FErrorNumber = 0;
  FNotRegular = false;
  if (RefuseTarget()) return false;
  const size_t slash = FTarget.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : FTarget.substr(0, slash + 1);
  if (FTarget.size() == folder.size()) {
    errno = EISDIR;
    return Fail("Cannot write " + FTarget);
  }
  // Hidden while it is written, named after the target and its maker, and
  // locked until it has the target's name: a write into this folder, under
  // whatever name, first removes what killed writers of this host left,
  // and never a live writer's piece nor a file of anyone else's making.
  KRVRemoveDeadPieces(folder);
  std::string name;
  FHandle = KRVMakePiece(FTarget, FMode, name);
  if (FHandle < 0) {
    FErrorNumber = errno;
    FError = "Cannot create a file in the folder of " + FTarget + ": " + std::strerror(errno);
    return false;
  }
  FNewName = name;
  return true;
}

bool KRVWriteAll(int handle, const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(handle, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    at += n;
    size -= size_t(n);
  }
  return true;
}

bool TKRVFileBeside::Write(const void* data, size_t size) {
  return KRVWriteAll(FHandle, data, size) || Fail("Cannot write " + FTarget);
}

bool TKRVFileBeside::Finish() {
  if (FHandle < 0) {
    errno = EBADF;
    return Fail("Cannot write " + FTarget);
  }
  return ::fsync(FHandle) == 0 || Fail("Cannot write " + FTarget);
}

bool TKRVFileBeside::Close() {
  FNewName.clear();
  if (::close(std::exchange(FHandle, -1)) == 0) return true;
  FErrorNumber = errno;
  FError = "Cannot write " + FTarget + ": " + std::strerror(errno);
  return false;
}

bool TKRVFileBeside::Commit() {
  if (!Finish()) return false;
  // What came to the name while the file was written is checked again.
  if (RefuseTarget()) return false;
  // rename replaces whatever has the name, a link too, and follows none.
  // The piece keeps its lock until it has the name.
  if (::rename(FNewName.c_str(), FTarget.c_str()) != 0) return Fail("Cannot replace " + FTarget);
  return Close();
}

bool TKRVFileBeside::CommitNew() {
  if (!Finish()) return false;
  int done = ::renameat2(AT_FDCWD, FNewName.c_str(), AT_FDCWD, FTarget.c_str(), RENAME_NOREPLACE);
  if (done != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the flag: a second name made by link() is
    // refused just as well when the target exists.
    done = ::link(FNewName.c_str(), FTarget.c_str());
    if (done == 0) ::unlink(FNewName.c_str());
  }
  if (done != 0) return Fail("Cannot create " + FTarget);
  return Close();
}

void TKRVFileBeside::Discard() {
  if (FHandle >= 0) ::close(std::exchange(FHandle, -1));
  if (!FNewName.empty()) {
    const int saved = errno;
    ::unlink(FNewName.c_str());
    errno = saved;
    FNewName.clear();
  }
}

unsigned KRVProcessUmask() {
  // Read where the system shows it; changing the mask to learn it would
  // race with other threads creating files.
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status))
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
    if (found) return mask & 0777;
  }
  const mode_t mask = ::umask(077);
  ::umask(mask);
  return mask & 0777;
}

unsigned KRVUserFileMode() { return 0644 & ~KRVProcessUmask(); }
