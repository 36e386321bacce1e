#include "platform/KRVLeftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <thread>

namespace {

constexpr int kSuffixLength = 6;
// A file or folder still without its mark is being made for at most this long.
constexpr time_t kMakingSeconds = 60;
// Nested folders removed at most this deep (a list view's folder has none).
constexpr int kMaxDepth = 8;
// How often a new file's lock is tried while a sweep looks at the file.
constexpr int kLockTries = 50;

bool TakeLock(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// A sweep holds a new file's lock only while it looks at the file (which
// it leaves, having no mode yet): the maker tries again, a bounded number
// of times. A file system without such locks makes the file all the same.
void LockNewFile(int fd) {
  for (int i = 0; i < kLockTries && !TakeLock(fd); ++i) {
    if (errno != EAGAIN && errno != EACCES) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string RandomSuffix() {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  std::string suffix;
  for (int i = 0; i < kSuffixLength; ++i) suffix += kLetters[pick(generator)];
  return suffix;
}

bool OfOurNaming(const char* name, const std::string& prefix) {
  if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0 || std::strlen(name) != prefix.size() + kSuffixLength)
    return false;
  for (const char* c = name + prefix.size(); *c; ++c)
    if (!((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9'))) return false;
  return true;
}

bool Old(const struct stat& st) { return std::time(nullptr) - st.st_mtime >= kMakingSeconds; }

bool Same(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A new file at `path` (nothing there before), locked, then given `mode`.
int MakeLocked(const std::string& path, unsigned mode) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  LockNewFile(fd);
  if (::fchmod(fd, mode & 07777) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Whether the file `name` in `dirFd` is a dead run's: a regular file of
// this account whose lock is free (`fd` then holds it), or one never given
// its mode and a minute old (its maker died making it; `fd` is -1).
bool FindDeadFile(int dirFd, const char* name, int& fd) {
  fd = -1;
  struct stat seen {};
  if (::fstatat(dirFd, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
      seen.st_uid != ::geteuid())
    return false;
  if ((seen.st_mode & 07777) == 0) return Old(seen);
  fd = ::openat(dirFd, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && Same(st, seen) && TakeLock(fd)) return true;
  ::close(fd);
  fd = -1;
  return false;
}

// Whether `name` in `dirFd` is still the file open as `fd`.
bool StillNamed(int dirFd, const char* name, int fd) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && Same(held, named);
}

// Removes everything in the folder open as `dirFd`, never through a link.
void RemoveContents(int dirFd, int depth) {
  const int listFd = ::dup(dirFd);
  if (listFd < 0) return;
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    ::close(listFd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat st {};
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth >= kMaxDepth) continue;
      const int sub = ::openat(dirFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      RemoveContents(sub, depth + 1);
      ::close(sub);
      ::unlinkat(dirFd, entry->d_name, AT_REMOVEDIR);
    } else {
      ::unlinkat(dirFd, entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

// Whether the folder open as `dirFd` is a dead run's; `mark` then holds
// its mark's lock (-1 when it has none) until the folder is gone.
bool DeadFolder(int dirFd, int& mark) {
  struct stat folder {};
  if (::fstat(dirFd, &folder) != 0 || folder.st_uid != ::geteuid()) return false;
  if (FindDeadFile(dirFd, kKRVLiveMark, mark)) return true;
  struct stat st {};
  // No mark at all: a run killed before it marked the folder, or a run of
  // an older build; a folder just made is left to its maker.
  return ::fstatat(dirFd, kKRVLiveMark, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT && Old(folder);
}

}  // namespace

int KRVMakeLockedFile(const std::string& prefix, unsigned mode, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = prefix + RandomSuffix();
    const int fd = MakeLocked(name, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

int KRVRemoveDeadFiles(const std::string& folder, const std::string& prefix) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return 0;
  const int dirFd = ::dirfd(dir);
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (!OfOurNaming(entry->d_name, prefix)) continue;
    int fd = -1;
    if (!FindDeadFile(dirFd, entry->d_name, fd)) continue;
    if ((fd < 0 || StillNamed(dirFd, entry->d_name, fd)) && ::unlinkat(dirFd, entry->d_name, 0) == 0) ++removed;
    if (fd >= 0) ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

int KRVMarkLiveFolder(const std::string& folder) { return MakeLocked(folder + "/" + kKRVLiveMark, 0600); }

int KRVRemoveDeadFolders(const std::string& parent, const std::string& prefix) {
  DIR* dir = ::opendir(parent.empty() ? "." : parent.c_str());
  if (!dir) return 0;
  const int parentFd = ::dirfd(dir);
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (!OfOurNaming(entry->d_name, prefix)) continue;
    const int dirFd = ::openat(parentFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) continue;
    int mark = -1;
    if (DeadFolder(dirFd, mark) && StillNamed(parentFd, entry->d_name, dirFd)) {
      RemoveContents(dirFd, 0);
      if (::unlinkat(parentFd, entry->d_name, AT_REMOVEDIR) == 0) ++removed;
    }
    if (mark >= 0) ::close(mark);
    ::close(dirFd);
  }
  ::closedir(dir);
  return removed;
}
