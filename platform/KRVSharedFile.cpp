#include "platform/KRVSharedFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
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

// Reads exactly `size` bytes of the open file `handle` from `at` into
// `bytes`; false with errno (EIO for a file shorter than that).
bool ReadAt(int handle, off_t at, size_t size, std::string& bytes) {
  bytes.resize(size);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(handle, bytes.data() + done, size - done, at + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

// Writes all of `data` into the open file `handle` from `at` on, adding
// the bytes that reached it to `done`; false with errno.
bool WriteAt(int handle, off_t at, const void* data, size_t size, size_t& done) {
  const char* bytes = static_cast<const char*>(data);
  for (size_t put = 0; put < size;) {
    const ssize_t n = ::pwrite(handle, bytes + put, size - put, at + off_t(put));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    put += size_t(n);
    done += size_t(n);
  }
  return true;
}

// Cuts the open file `handle` to `size` bytes; false with errno.
bool CutTo(int handle, off_t size) { return ::ftruncate(handle, size) == 0; }

bool SyncData(int handle) {
  int answer = 0;
  do answer = ::fdatasync(handle);
  while (answer != 0 && errno == EINTR);
  return answer == 0;
}

// The line that ends every page, and starts a file made or overwritten.
constexpr char kFormFeedLine[] = "\x0c\r\n";
constexpr off_t kFormFeedLineSize = 3;
// How far back from the end a page another writer did not finish is
// looked for: more than any page holds.
constexpr off_t kLongestPage = off_t(16) << 20;

// The length of the open file `handle` of `size` bytes up to the end of
// its last whole page: `size` when it is empty or ends with a form-feed
// line; the end of its last form-feed line (a form feed, CR and LF at the
// start of a line) when other bytes follow it, which a writer that died
// left; 0 when it holds a piece of that line alone. -1 when that cannot be
// told: the file holds no form-feed line near its end (no file of pages)
// or cannot be read.
off_t WholePagesEnd(int handle, off_t size) {
  if (size == 0) return 0;
  std::string bytes;
  const off_t last = std::max<off_t>(0, size - kFormFeedLineSize);
  if (!ReadAt(handle, last, size_t(size - last), bytes)) return -1;
  if (bytes == std::string(kFormFeedLine, size_t(kFormFeedLineSize))) return size;
  if (size < kFormFeedLineSize && bytes == std::string(kFormFeedLine, size_t(size))) return 0;
  // Candidate line starts `at` in [low, high), read with the byte before
  // the range and the two after it.
  constexpr off_t kStep = off_t(1) << 16;
  const off_t lowest = std::max<off_t>(0, size - kLongestPage);
  for (off_t high = size - kFormFeedLineSize + 1; high > lowest;) {
    const off_t low = std::max(lowest, high - kStep);
    const off_t from = std::max<off_t>(0, low - 1);
    const off_t to = std::min(size, high + kFormFeedLineSize - 1);
    if (!ReadAt(handle, from, size_t(to - from), bytes)) return -1;
    for (off_t at = high - 1; at >= low; --at) {
      const char* p = bytes.data() + (at - from);
      if (std::memcmp(p, kFormFeedLine, size_t(kFormFeedLineSize)) == 0 && (at == 0 || p[-1] == '\n'))
        return at + kFormFeedLineSize;
    }
    high = low;
  }
  return -1;
}

// Makes sure there is room for a file of `size` bytes where the open file
// `handle` of `had` bytes is, growing nothing: the blocks are kept beyond
// its end (emptying the file lets them go again). Where the file system
// keeps no blocks ahead, its free space is asked instead. False with errno
// (EFBIG beyond the process's file-size limit, ENOSPC, EDQUOT, a fault),
// the file as it was.
bool RoomFor(int handle, off_t had, off_t size) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && rlim_t(size) > limit.rlim_cur) {
    errno = EFBIG;
    return false;
  }
  if (size <= had) return true;
  int answer = 0;
  do answer = ::fallocate(handle, FALLOC_FL_KEEP_SIZE, 0, size);
  while (answer != 0 && errno == EINTR);
  if (answer == 0) return true;
  if (errno != EOPNOTSUPP && errno != ENOSYS) {
    // Blocks kept before the disk was full go again.
    const int reason = errno;
    CutTo(handle, had);
    errno = reason;
    return false;
  }
  struct statvfs space {};
  // Nothing to ask either: the writes themselves tell.
  if (::fstatvfs(handle, &space) != 0) return true;
  if (uint64_t(space.f_bavail) * space.f_frsize >= uint64_t(size - had)) return true;
  errno = ENOSPC;
  return false;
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
  FError = KRVNotRegularFileText(FName, "it is not used as the ECH batch file, and it is left as it is.");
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
  } else {
    // A page whose writer died before it ended goes first, so that this
    // one does not follow a piece of it. (A handle that cannot read tells
    // nothing, and the page is appended as it comes.)
    off_t end = before.st_size;
    const off_t whole = WholePagesEnd(handle, end);
    if (whole >= 0 && whole < end) {
      if (!CutTo(handle, whole)) {
        result = Fail("Cannot write " + FName);
        FError += " (its last page, which another writer did not finish, could not be taken back)";
      } else {
        FTakenBack = end - whole;
        end = whole;
      }
    }
    if (result == TWrite::Written && !KRVWriteAll(handle, data, size)) {
      result = Fail("Cannot write " + FName);
      // A piece of a page is taken back: the file ends with whole pages.
      if (!CutTo(handle, end)) FError += " (and the part written could not be taken back)";
    }
  }
  ::flock(handle, LOCK_UN);
  return result;
}

TKRVSharedFile::TWrite TKRVSharedFile::Append(const void* data, size_t size) {
  FError.clear();
  FTakenBack = 0;
  if (FHandle >= 0) {
    if (!LockWithin(FHandle)) return Fail("Cannot write " + FName);
    if (LockedIsAtName(FHandle)) return AppendLocked(FHandle, data, size);
    Close();  // the kept file lost its name: its lock goes with it
  }
  bool notRegular = false;
  // Opened to read too, so that its end can be looked at; a file the user
  // may only write is appended to all the same.
  FHandle = OpenLocked(O_RDWR | O_APPEND, notRegular);
  if (FHandle < 0 && !notRegular && errno == EACCES) FHandle = OpenLocked(O_WRONLY | O_APPEND, notRegular);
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
  FTakenBack = 0;
  Close();
  if (MakeNew(head, data, size, false)) return TWrite::Written;
  // Another workstation made the file meanwhile (or something else has
  // the name): the page goes into it, or is refused there.
  if (errno == EEXIST) return Append(data, size);
  return TWrite::Failed;
}

TKRVSharedFile::TWrite TKRVSharedFile::OverwriteLocked(int handle, const std::string& head, const void* data,
                                                       size_t size) {
  // In this order, so that a writer that dies at any step leaves the old
  // bytes, nothing, a beginning of the new ones or all of them, never a
  // mix: the room for the new bytes is made sure of while the old ones
  // are still whole; the file is emptied, and that is put on disk before
  // a new byte is written (a power cut cannot then bring back old bytes
  // behind new ones); the new bytes are written from the start and put
  // on disk before the lock is let go.
  TWrite result = TWrite::Written;
  struct stat before {};
  size_t done = 0;
  if (::fstat(handle, &before) != 0) {
    result = Fail("Cannot write " + FName);
  } else if (!RoomFor(handle, before.st_size, off_t(head.size() + size))) {
    result = Fail("Cannot write " + FName);
  } else if (!CutTo(handle, 0)) {
    result = Fail("Cannot write " + FName);
    struct stat now {};
    if (::fstat(handle, &now) != 0 || now.st_size != before.st_size)
      FError += OldBytesLost(handle, head.size(), off_t(head.size() + size));
  } else if (!SyncData(handle) || !WriteAt(handle, 0, head.data(), head.size(), done) ||
             !WriteAt(handle, off_t(head.size()), data, size, done) || !SyncData(handle)) {
    result = Fail("Cannot write " + FName);
    // Not a piece of the new page: the head alone, or nothing.
    CutTo(handle, done >= head.size() ? off_t(head.size()) : 0);
    FError += OldBytesLost(handle, head.size(), off_t(head.size() + size));
  } else if (WhileOverwriting) {
    WhileOverwriting();
  }
  ::flock(handle, LOCK_UN);
  ::close(handle);
  return result;
}

std::string TKRVSharedFile::OldBytesLost(int handle, size_t headSize, off_t newSize) {
  std::string text = "\nThe pages the file held could not be kept";
  struct stat now {};
  if (::fstat(handle, &now) != 0) return text + ".";
  if (now.st_size == 0) return text + "; it is now empty.";
  if (now.st_size <= off_t(headSize)) return text + "; it now holds no page.";
  if (now.st_size == newSize) return text + "; it now holds the new page, which may not have reached the disk.";
  return text + "; it now holds a beginning of the new page, which the next page written to it takes back.";
}

TKRVSharedFile::TWrite TKRVSharedFile::Overwrite(const std::string& head, const void* data, size_t size) {
  FError.clear();
  FTakenBack = 0;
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
