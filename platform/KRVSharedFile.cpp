#include "platform/KRVSharedFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/KRVFileBeside.h"

namespace {

// How often an open meets a file that was replaced before its lock was had
// before the writer gives up (another writer replacing it over and over).
constexpr int kReopenTries = 8;

// Takes the exclusive lock of `handle` within TKRVSharedFile::kLockWaitMs;
// false with errno (EWOULDBLOCK: another writer kept it).
bool LockWithin(int handle) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(TKRVSharedFile::kLockWaitMs);
  for (;;) {
    if (::flock(handle, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;
    if (Clock::now() >= until) {
      errno = EWOULDBLOCK;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

TKRVSharedFile::TKRVSharedFile(std::string name) : FName(std::move(name)) {}

TKRVSharedFile::~TKRVSharedFile() { Close(); }

void TKRVSharedFile::Close() {
  if (FHandle >= 0) ::close(std::exchange(FHandle, -1));
}

TKRVSharedFile::TWrite TKRVSharedFile::Fail(const std::string& what) {
  FError = what + ": " +
           (errno == EWOULDBLOCK ? std::string("another workstation kept it locked") : std::string(std::strerror(errno)));
  return TWrite::Failed;
}

bool TKRVSharedFile::LockedIsAtName(int handle) {
  struct stat held {}, named {};
  if (::fstat(handle, &held) != 0) return false;
  if (::lstat(FName.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

int TKRVSharedFile::OpenLocked(int flags) {
  for (int tries = 0; tries < kReopenTries; ++tries) {
    const int handle = ::open(FName.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0) return -1;
    if (!LockWithin(handle)) {
      const int reason = errno;
      ::close(handle);
      errno = reason;
      return -1;
    }
    if (LockedIsAtName(handle)) return handle;
    // Replaced or removed while the lock was waited for: what is there now.
    ::close(handle);
  }
  errno = EWOULDBLOCK;
  return -1;
}

TKRVSharedFile::TWrite TKRVSharedFile::AppendLocked(int handle, const void* data, size_t size) {
  struct stat before {};
  TWrite result = TWrite::Written;
  if (::fstat(handle, &before) != 0) {
    result = Fail("Cannot write " + FName);
  } else if (!KRVWriteAll(handle, data, size)) {
    result = Fail("Cannot write " + FName);
    // A piece of a page is taken back: the file ends with whole pages.
    if (::ftruncate(handle, before.st_size) != 0) FError += " (and the part written could not be taken back)";
  }
  ::flock(handle, LOCK_UN);
  return result;
}

TKRVSharedFile::TWrite TKRVSharedFile::Append(const void* data, size_t size) {
  FError.clear();
  if (FHandle >= 0) {
    if (!LockWithin(FHandle)) return Fail("Cannot write " + FName);
    if (LockedIsAtName(FHandle)) return AppendLocked(FHandle, data, size);
    Close();  // the kept file lost its name: its lock goes with it
  }
  FHandle = OpenLocked(O_WRONLY | O_APPEND);
  if (FHandle < 0) {
    if (errno == ENOENT) return TWrite::Missing;
    return Fail("Cannot open " + FName);
  }
  return AppendLocked(FHandle, data, size);
}

TKRVSharedFile::TWrite TKRVSharedFile::Create(const std::string& head, const void* data, size_t size, bool replace) {
  FError.clear();
  Close();
  // The file being replaced stays locked until the new one has its name,
  // so its appenders wait and then append to the new one. A link at the
  // name (ELOOP) is not followed: it is replaced, or kept when nothing may
  // be replaced (the append then refuses it).
  const int old = OpenLocked(O_RDONLY);
  if (old < 0 && errno != ENOENT && errno != ELOOP) return Fail("Cannot open " + FName);
  if (old >= 0 && !replace) {
    ::close(old);
    return Append(data, size);
  }
  TKRVFileBeside beside(FName, KRVUserFileMode());
  const bool made = beside.Open() && beside.Write(head.data(), head.size()) && beside.Write(data, size) &&
                    (replace ? beside.Commit() : beside.CommitNew());
  const int reason = errno;
  if (old >= 0) ::close(old);
  if (made) return TWrite::Written;
  // Another workstation made the file meanwhile: the page goes into it.
  if (!replace && reason == EEXIST) return Append(data, size);
  FError = beside.Error();
  return TWrite::Failed;
}
