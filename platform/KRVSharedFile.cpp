#include "platform/KRVSharedFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include "platform/KRVFileBeside.h"
#include "platform/KRVRegularFile.h"

namespace {

// How often an open meets a file that was replaced before its lock was had
// before the writer gives up (another program replacing it over and over).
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

// Reads the whole open file `handle` of `size` bytes into `bytes`.
bool ReadAll(int handle, std::string& bytes, off_t size) {
  try {
    bytes.resize(size_t(size));
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return false;
  }
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::pread(handle, bytes.data() + at, bytes.size() - at, off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;  // shorter than it was said to be
    at += size_t(n);
  }
  bytes.resize(at);
  return true;
}

// Writes all of `data` into the open file `handle` from `at` on.
bool WriteAt(int handle, off_t at, const void* data, size_t size) {
  return ::lseek(handle, at, SEEK_SET) == at && KRVWriteAll(handle, data, size);
}

// Writes `head` and then `data` into the open file `handle` from `at` on.
bool WritePageAt(int handle, off_t at, const std::string& head, const void* data, size_t size) {
  return WriteAt(handle, at, head.data(), head.size()) && WriteAt(handle, at + off_t(head.size()), data, size);
}

}  // namespace

std::function<void()> TKRVSharedFile::WhileOverwriting;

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

TKRVSharedFile::TWrite TKRVSharedFile::NotRegular() {
  FError = KRVNotRegularFileText(FName);
  return TWrite::Failed;
}

bool TKRVSharedFile::LockedIsAtName(int handle) {
  struct stat held {}, named {};
  if (::fstat(handle, &held) != 0) return false;
  if (::lstat(FName.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

int TKRVSharedFile::OpenLocked(int flags, bool& notRegular) {
  notRegular = false;
  for (int tries = 0; tries < kReopenTries; ++tries) {
    const TKRVRegularFile file = KRVOpenRegularFile(FName, flags | O_NOFOLLOW);
    if (file.Handle < 0) {
      notRegular = file.NotRegular;
      errno = file.Error;
      return -1;
    }
    if (!LockWithin(file.Handle)) {
      const int reason = errno;
      ::close(file.Handle);
      errno = reason;
      return -1;
    }
    if (LockedIsAtName(file.Handle)) return file.Handle;
    // Replaced or removed while the lock was waited for: what is there now.
    ::close(file.Handle);
  }
  errno = EWOULDBLOCK;
  return -1;
}

TKRVSharedFile::TWrite TKRVSharedFile::AppendLocked(int handle, const void* data, size_t size) {
  // The size under the lock: whatever another writer did before, emptied
  // the file included, is what a write cut short goes back to.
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
  bool notRegular = false;
  FHandle = OpenLocked(O_WRONLY | O_APPEND, notRegular);
  if (FHandle < 0) {
    if (notRegular) return NotRegular();
    if (errno == ENOENT) return TWrite::Missing;
    return Fail("Cannot open " + FName);
  }
  return AppendLocked(FHandle, data, size);
}

bool TKRVSharedFile::MakeNew(const std::string& head, const void* data, size_t size, bool replace) {
  TKRVFileBeside beside(FName, 0666 & ~KRVProcessUmask());
  if (beside.Open() && beside.Write(head.data(), head.size()) && beside.Write(data, size) &&
      (replace ? beside.Commit() : beside.CommitNew()))
    return true;
  FError = beside.Error();
  errno = beside.ErrorNumber();
  return false;
}

TKRVSharedFile::TWrite TKRVSharedFile::Create(const std::string& head, const void* data, size_t size) {
  FError.clear();
  Close();
  if (MakeNew(head, data, size, false)) return TWrite::Written;
  // Another workstation made the file meanwhile (or something else has
  // the name): the page goes into it, or is refused there.
  if (errno == EEXIST) return Append(data, size);
  return TWrite::Failed;
}

TKRVSharedFile::TWrite TKRVSharedFile::OverwriteLocked(int handle, const std::string& head, const void* data,
                                                       size_t size) {
  TWrite result = TWrite::Written;
  struct stat before {};
  std::string old;
  const off_t written = off_t(head.size() + size);
  if (::fstat(handle, &before) != 0 || !ReadAll(handle, old, before.st_size)) {
    result = Fail("Cannot read " + FName);
  } else if (!WritePageAt(handle, off_t(old.size()), head, data, size)) {
    // The new bytes go after the old ones first: what the file system
    // refuses (a full disk, the file-size limit) it refuses there, and
    // taking them back leaves the file as it was.
    result = Fail("Cannot write " + FName);
    if (::ftruncate(handle, off_t(old.size())) != 0) FError += " (and the part written could not be taken back)";
  } else if (!WritePageAt(handle, 0, head, data, size) || ::ftruncate(handle, written) != 0) {
    // Written over bytes the file already has, then cut after them; if even
    // that fails, the old bytes are put back.
    result = Fail("Cannot write " + FName);
    if (!WriteAt(handle, 0, old.data(), old.size()) || ::ftruncate(handle, off_t(old.size())) != 0)
      FError += " (and the file could not be put back as it was)";
  } else if (WhileOverwriting) {
    WhileOverwriting();
  }
  ::flock(handle, LOCK_UN);
  ::close(handle);
  return result;
}

TKRVSharedFile::TWrite TKRVSharedFile::Overwrite(const std::string& head, const void* data, size_t size) {
  FError.clear();
  Close();
  for (int tries = 0; tries < kReopenTries; ++tries) {
    bool notRegular = false;
    const int handle = OpenLocked(O_RDWR, notRegular);
    if (handle >= 0) return OverwriteLocked(handle, head, data, size);
    if (notRegular) return NotRegular();
    // A link at the name is replaced, never followed.
    if (errno == ELOOP) return MakeNew(head, data, size, true) ? TWrite::Written : TWrite::Failed;
    if (errno != ENOENT) return Fail("Cannot open " + FName);
    // Removed meanwhile: a new file, unless another workstation made one
    // meanwhile, which is then overwritten.
    if (MakeNew(head, data, size, false)) return TWrite::Written;
    if (errno != EEXIST) return TWrite::Failed;
  }
  errno = EWOULDBLOCK;
  return Fail("Cannot open " + FName);
}
