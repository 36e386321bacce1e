#include "engine/disk/KRVDatabaseFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#include "engine/disk/KRVDiskMessages.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/foundation/KRVModules.h"
#include "platform/KRVRegularFile.h"

int TKRVDatabaseFile::ReopenSleepMs = 1000;
std::function<int(const char*)> TKRVDatabaseFile::FaultHook;
std::function<int64_t(int64_t)> TKRVDatabaseFile::WriteCutHook;

namespace {

using namespace KRVShareLock;
constexpr int kGateTries = 200;  // x 5 ms: the gate is held only for a few calls
constexpr int kGateSleepMs = 5;

int Injected(const char* call) {
  const auto& hook = TKRVDatabaseFile::FaultHook;
  return hook ? hook(call) : 0;
}

bool SetLock(int fd, short type, int64_t position, int64_t count) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = position;
  fl.l_len = count;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Whether another opener holds a lock on the share-mode byte.
bool HeldByOther(int fd, int64_t which) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kBase + which;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

bool TakeGate(int fd) {
  for (int i = 0; i < kGateTries; ++i) {
    if (SetLock(fd, F_WRLCK, kBase + kGate, 1)) return true;
    if (errno != EAGAIN && errno != EACCES) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kGateSleepMs));
  }
  return false;
}

void ReleaseGate(int fd) { SetLock(fd, F_UNLCK, kBase + kGate, 1); }

// Takes the share-mode locks for an opener with these modes, or answers
// EBUSY when another opener's access or share mode conflicts.
int ClaimShareMode(int fd, uint8_t accessMode, uint8_t shareMode, bool gate) {
  if (gate && !TakeGate(fd)) return EBUSY;
  const bool wantsWrite = accessMode == kKRVAccessReadWrite;
  const bool deniesRead = shareMode == kKRVShareExclusive;
  const bool deniesWrite = shareMode != kKRVShareReadWrite;
  int result = 0;
  if (HeldByOther(fd, kDeniesRead) || (wantsWrite && HeldByOther(fd, kDeniesWrite)) ||
      (deniesRead && HeldByOther(fd, kHasRead)) || (deniesWrite && HeldByOther(fd, kHasWrite))) {
    result = EBUSY;
  } else {
    const int64_t base = kBase;
    bool ok = SetLock(fd, F_RDLCK, base + kHasRead, 1);
    if (ok && wantsWrite) ok = SetLock(fd, F_RDLCK, base + kHasWrite, 1);
    if (ok && deniesRead) ok = SetLock(fd, F_RDLCK, base + kDeniesRead, 1);
    if (ok && deniesWrite) ok = SetLock(fd, F_RDLCK, base + kDeniesWrite, 1);
    if (!ok) result = errno ? errno : EBUSY;
  }
  if (gate) ReleaseGate(fd);
  return result;
}

bool Overlaps(int64_t aPos, int64_t aCount, int64_t bPos, int64_t bCount) {
  return aPos < bPos + bCount && bPos < aPos + aCount;
}

}  // namespace

TKRVDatabaseFile::~TKRVDatabaseFile() {
  if (FOpened) {
    try {
      CloseFile();
    } catch (...) {
    }
  }
}

bool TKRVDatabaseFile::IsNetworkError(int error) {
  switch (error) {
    case EIO:
    case ESTALE:
    case EBADF:
    case ENOTCONN:
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case ECONNABORTED:
    case ECONNRESET:
    case ECONNREFUSED:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENOLINK:
    case EREMOTEIO:
    case ETIMEDOUT:
    case ENXIO:
    case ENODEV:
      return true;
    default:
      return false;
  }
}

void TKRVDatabaseFile::NeedOpen(const char* operation) const {
  if (!FOpened) KRVRaise(gDiskMessages, 30376, {operation});
}

void TKRVDatabaseFile::NeedClosed(const char* operation) const {
  if (FOpened) KRVRaise(gDiskMessages, 30377, {operation});
}

int TKRVDatabaseFile::OpenNamed(int flags, bool create) {
  if (create) return ::open(FFileName.c_str(), flags, 0600);  // a new file: regular by its making
  // An existing file is opened without waiting, and only when it is a
  // regular file: a named pipe at the name would hold the open or the
  // first read for good.
  const TKRVRegularFile file = KRVOpenRegularFile(FFileName, flags);
  FNotRegular = file.NotRegular;
  errno = file.NotRegular ? EINVAL : file.Error;
  return file.Handle;
}

std::string TKRVDatabaseFile::OpenErrorText(int error) const {
  return FNotRegular ? "Not a regular file (a named pipe, a device or a folder)" : std::strerror(error);
}

int TKRVDatabaseFile::OpenHandle(bool create) {
  // Never through a symbolic link (a link planted in a shared folder would
  // send the writes elsewhere); a new file is the owner's alone, whatever
  // the umask, because it holds what the database holds.
  int flags = O_CLOEXEC | O_NOFOLLOW;
  if (create) flags |= O_CREAT | O_EXCL;
  // A read-only opener still opens read-write where it may, because an
  // exclusive byte-range lock needs a writable descriptor; writes are
  // refused by this object itself.
  int fd = OpenNamed(flags | O_RDWR, create);
  bool gate = true;
  if (fd < 0 && FAccessMode == kKRVAccessReadOnly && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    fd = OpenNamed(flags | O_RDONLY, create);
    gate = false;
  }
  if (fd < 0) return errno;
  int error = ClaimShareMode(fd, FAccessMode, FShareMode, gate);
  if (error != 0) {
    ::close(fd);
    return error;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  FHandle = fd;
  FHeld.clear();
  FReleasedWhileLost.clear();
  return 0;
}

void TKRVDatabaseFile::DropHandle() {
  if (FHandle >= 0) ::close(FHandle);
  FHandle = -1;
  FHeld.clear();
  FReleasedWhileLost.clear();
}

void TKRVDatabaseFile::CreateFile(const std::string& fileName) {
  NeedClosed("CreateFile");
  if (fileName.empty()) KRVRaise(gDiskMessages, 30374);
  FFileName = fileName;
  int error = 0;
  struct stat st {};
  if (::lstat(fileName.c_str(), &st) == 0) {
    // Refuse to delete a file that another opener holds (a link is only
    // removed, never followed).
    int probe = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (probe >= 0) {
      if (HeldByOther(probe, kHasRead)) error = EBUSY;
      ::close(probe);
    }
    if (error == 0) {
      if (!S_ISLNK(st.st_mode)) ::chmod(fileName.c_str(), (st.st_mode & 07777) | S_IWUSR);
      if (::unlink(fileName.c_str()) != 0) error = errno;
    }
  }
  if (error == 0) {
    FAccessMode = kKRVAccessReadWrite;
    FShareMode = kKRVShareExclusive;
    error = OpenHandle(true);
  }
  if (error != 0) KRVRaise(gDiskMessages, 30361, {fileName, error, std::strerror(error)});
  FOpened = true;
  FPosition = 0;
  FConnectionLost = false;
}

void TKRVDatabaseFile::OpenFile(const std::string& fileName, uint8_t accessMode, uint8_t shareMode) {
  NeedClosed("OpenFile");
  if (accessMode > kKRVAccessReadWrite) KRVRaise(gDiskMessages, 30366, {static_cast<int>(accessMode)});
  if (shareMode > kKRVShareRead) KRVRaise(gDiskMessages, 30367, {static_cast<int>(shareMode)});
  FFileName = fileName;
  FAccessMode = accessMode;
  FShareMode = shareMode;
  int error = OpenHandle(false);
  if (error != 0) {
    FLastError = error;
    KRVRaise(gDiskMessages, 30364, {fileName, error, OpenErrorText(error)});
  }
  FOpened = true;
  FPosition = 0;
  FConnectionLost = false;
}

void TKRVDatabaseFile::CloseFile() {
  NeedOpen("CloseFile");
  int error = 0;
  if (FHandle >= 0 && ::close(FHandle) != 0) error = errno;
  FHandle = -1;
  FHeld.clear();
  FReleasedWhileLost.clear();
  FOpened = false;
  if (error != 0) KRVRaise(gDiskMessages, 30365, {FFileName, error, std::strerror(error)});
}

void TKRVDatabaseFile::AcquireOpen() {
  if (FOpenCount == 0) OpenFile(FFileName, FAccessMode, FShareMode);
  ++FOpenCount;
}

void TKRVDatabaseFile::ReleaseOpen() {
  if (FOpenCount < 1) return;
  if (--FOpenCount == 0) CloseFile();
}

bool TKRVDatabaseFile::TrySize(int64_t& size) {
  if (int e = Injected("size")) {
    FLastError = e;
    return false;
  }
  struct stat st {};
  if (::fstat(FHandle, &st) != 0) {
    FLastError = errno;
    return false;
  }
  size = st.st_size;
  return true;
}

int64_t TKRVDatabaseFile::SizeOrMinusOne() {
  int64_t size = -1;
  int saved = FLastError;
  if (!TrySize(size)) size = -1;
  FLastError = saved;
  return size;
}

bool TKRVDatabaseFile::ReopenAfterFailure() {
  int64_t size;
  if (TrySize(size)) return true;
  // The byte-range locks went with the lost handle. They are taken again on
  // the new one; when another opener got one of them in between, the handle
  // counts as not restored, so the caller's operation fails instead of going
  // on without a lock it believes it holds.
  const std::vector<TRange> held = FHeld;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ReopenSleepMs));
    DropHandle();
    if (OpenHandle(false) == 0) {
      // The handle is restored: an earlier lost connection no longer stands,
      // so a lock refused from now on is reported as refused.
      FConnectionLost = false;
      bool allRetaken = true;
      for (const TRange& r : held) {
        if (SetLock(FHandle, F_WRLCK, r.Position, r.Count)) {
          FHeld.push_back(r);
        } else {
          FLastError = errno;
          allRetaken = false;
        }
      }
      return allRetaken;
    }
  }
  return false;
}

bool TKRVDatabaseFile::Seek(int64_t position) {
  NeedOpen("Seek");
  if (position < 0) {
    FLastError = EINVAL;
    return false;
  }
  FPosition = position;
  return true;
}

void TKRVDatabaseFile::SeekChecked(int32_t errorCode, int64_t position) {
  if (Seek(position)) return;
  throw EKRVException::CreateFmt(errorCode == 0 ? 30372 : errorCode, kKRVMsgCannotSetPosition,
                                 {static_cast<long long>(position), FFileName, static_cast<long long>(FPosition),
                                  static_cast<long long>(SizeOrMinusOne())});
}

void TKRVDatabaseFile::SetPosition(int64_t position) {
  NeedOpen("SetPosition");
  SeekChecked(0, position);
}

int64_t TKRVDatabaseFile::GetPosition() {
  NeedOpen("GetPosition");
  return FPosition;
}

void TKRVDatabaseFile::SetSize(int64_t size) {
  NeedOpen("SetSize");
  SeekChecked(0, size);
  auto attempt = [&] {
    if (int e = Injected("truncate")) {
      FLastError = e;
      return false;
    }
    if (::ftruncate(FHandle, size) != 0) {
      FLastError = errno;
      return false;
    }
    return true;
  };
  if (attempt() || (ReopenAfterFailure() && attempt())) return;
  KRVRaise(gDiskMessages, 30370,
           {FFileName, static_cast<long long>(size), FLastError, std::strerror(FLastError)});
}

int64_t TKRVDatabaseFile::GetSize() {
  NeedOpen("GetSize");
  int64_t size = 0;
  if (TrySize(size) || (ReopenAfterFailure() && TrySize(size))) return size;
  KRVRaise(gDiskMessages, 30371, {FFileName, FLastError, std::strerror(FLastError)});
}

bool TKRVDatabaseFile::TryRead(void* buffer, int64_t position, int64_t count) {
  if (int e = Injected("read")) {
    FLastError = e;
    return false;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(FHandle, out + done, static_cast<size_t>(count - done), position + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      FLastError = errno;
      return false;
    }
    if (n == 0) break;  // end of file: the rest of the buffer stays as it was
    done += n;
  }
  FPosition = position + done;
  if (FConnectionLost) ConnectionBack();
  return true;
}

void TKRVDatabaseFile::ConnectionBack() {
  // The handle works again without a reopen. Locks answered as granted while
  // it was lost are taken now where still free (taking one already held
  // through this handle changes nothing); one another opener got meanwhile
  // is no longer this object's. From now on a refused lock is refused. While
  // locking itself still meets a lost-connection error, nothing changes.
  // Unlocks answered as done while it was lost are done now, before the
  // held ranges are taken again (one may have been locked anew meanwhile).
  for (const TRange& r : FReleasedWhileLost)
    if (!SetLock(FHandle, F_UNLCK, r.Position, r.Count) && IsNetworkError(errno)) return;
  FReleasedWhileLost.clear();
  std::vector<TRange> kept;
  for (const TRange& r : FHeld) {
    if (SetLock(FHandle, F_WRLCK, r.Position, r.Count)) {
      kept.push_back(r);
    } else if (IsNetworkError(errno)) {
      return;
    }
  }
  FHeld = std::move(kept);
  FConnectionLost = false;
}

bool TKRVDatabaseFile::ReadBuffer(void* buffer, int64_t position, int64_t count) {
  NeedOpen("ReadBuffer");
  if (!Seek(position) || count < 0) return false;
  return TryRead(buffer, position, count) || (ReopenAfterFailure() && TryRead(buffer, position, count));
}

void TKRVDatabaseFile::ReadBufferChecked(void* buffer, int32_t errorCode, int64_t position, int64_t count) {
  NeedOpen("ReadBuffer");
  auto stepOne = [&] {
    if (ReadBuffer(buffer, position, count)) return true;
    IsRegionLocked(count, position);  // only for its effect on the connection-lost flag
    return ReadBuffer(buffer, position, count);
  };
  if (stepOne() || (ReopenAfterFailure() && stepOne())) return;
  const int error = FLastError;
  throw EKRVException::CreateFmt(
      errorCode, kKRVMsgCannotRead,
      {FFileName, static_cast<long long>(position), static_cast<long long>(count), static_cast<long long>(FPosition),
       static_cast<long long>(SizeOrMinusOne()), error, std::strerror(error)});
}

bool TKRVDatabaseFile::MayWrite() {
  if (FAccessMode == kKRVAccessReadOnly) {
    FLastError = EBADF;
    return false;
  }
  if (int e = Injected("write")) {
    FLastError = e;
    return false;
  }
  return true;
}

bool TKRVDatabaseFile::TryWrite(const void* buffer, int64_t position, int64_t count) {
  if (!MayWrite()) return false;
  const TPiece piece{buffer, count};
  return WritePieces(&piece, 1, position, count, count);
}

bool TKRVDatabaseFile::TryWriteGathered(const TPiece* pieces, int count, int64_t position, int64_t total) {
  if (!MayWrite()) return false;
  int64_t limit = total;
  if (WriteCutHook) limit = std::clamp<int64_t>(WriteCutHook(total), 0, total);
  return WritePieces(pieces, count, position, total, limit);
}

bool TKRVDatabaseFile::WritePieces(const TPiece* pieces, int count, int64_t position, int64_t total, int64_t limit) {
  // Up to kBatch pieces per system call; a short count goes on from where
  // the system stopped.
  constexpr int kBatch = 1024;
  iovec iov[kBatch];
  int next = 0;             // the first piece not yet in `iov`
  int64_t nextOffset = 0;   // bytes of that piece already written
  int64_t done = 0;
  while (done < limit) {
    int n = 0;
    int64_t batch = 0;
    for (int i = next; i < count && n < kBatch && done + batch < limit; ++i) {
      const int64_t skip = i == next ? nextOffset : 0;
      const int64_t length = std::min(pieces[i].Count - skip, limit - done - batch);
      if (length <= 0) continue;
      iov[n++] = {const_cast<uint8_t*>(static_cast<const uint8_t*>(pieces[i].Buffer)) + skip,
                  static_cast<size_t>(length)};
      batch += length;
    }
    const ssize_t written = ::pwritev(FHandle, iov, n, position + done);
    if (written < 0) {
      if (errno == EINTR) continue;
      FLastError = errno;
      return false;
    }
    if (written == 0) {  // nothing written and no error: report it as a full disk
      FLastError = ENOSPC;
      return false;
    }
    done += written;
    // Where the next call starts.
    for (int64_t left = written; left > 0;) {
      const int64_t rest = pieces[next].Count - nextOffset;
      if (left < rest) {
        nextOffset += left;
        break;
      }
      left -= rest;
      ++next;
      nextOffset = 0;
    }
  }
  FPosition = position + done;
  if (done < total) {
    FLastError = EIO;
    return false;
  }
  if (FConnectionLost) ConnectionBack();
  return true;
}

void TKRVDatabaseFile::WriteBuffers(const TPiece* pieces, int count, int32_t errorCode, int64_t position) {
  NeedOpen("WriteBuffer");
  SeekChecked(errorCode, position);
  int64_t total = 0;
  bool valid = count >= 0;
  for (int i = 0; valid && i < count; ++i) {
    valid = pieces[i].Count >= 0;
    total += pieces[i].Count;
  }
  if (valid && (TryWriteGathered(pieces, count, position, total) ||
                (ReopenAfterFailure() && TryWriteGathered(pieces, count, position, total))))
    return;
  const int error = valid ? FLastError : EINVAL;
  throw EKRVException::CreateFmt(
      errorCode, kKRVMsgCannotWrite,
      {FFileName, static_cast<long long>(position), static_cast<long long>(total), static_cast<long long>(FPosition),
       static_cast<long long>(SizeOrMinusOne()), error, std::strerror(error)});
}

void TKRVDatabaseFile::WriteBuffer(const void* buffer, int32_t errorCode, int64_t position, int64_t count) {
  NeedOpen("WriteBuffer");
  SeekChecked(errorCode, position);
  if (count >= 0 &&
      (TryWrite(buffer, position, count) || (ReopenAfterFailure() && TryWrite(buffer, position, count))))
    return;
  const int error = count < 0 ? EINVAL : FLastError;
  throw EKRVException::CreateFmt(
      errorCode, kKRVMsgCannotWrite,
      {FFileName, static_cast<long long>(position), static_cast<long long>(count), static_cast<long long>(FPosition),
       static_cast<long long>(SizeOrMinusOne()), error, std::strerror(error)});
}

void TKRVDatabaseFile::FlushFileBuffers() {
  NeedOpen("FlushFileBuffers");
  auto attempt = [&] {
    if (int e = Injected("flush")) {
      FLastError = e;
      return false;
    }
    if (::fdatasync(FHandle) != 0) {
      FLastError = errno;
      return false;
    }
    return true;
  };
  // Not tried again: once a flush has failed, the system may already have
  // dropped the unwritten data, and a second flush (on this handle or a
  // reopened one) would report success for writes that never reached the
  // disk. A commit must see the failure.
  if (attempt()) return;
  KRVRaise(gDiskMessages, 30379, {FFileName, FLastError, std::strerror(FLastError)});
}

bool TKRVDatabaseFile::LockAttempt(int64_t count, int64_t position) {
  int error = 0;
  if (count <= 0 || position < 0) {
    error = EINVAL;
  } else if (std::any_of(FHeld.begin(), FHeld.end(),
                         [&](const TRange& r) { return Overlaps(r.Position, r.Count, position, count); })) {
    error = EAGAIN;  // not re-entrant through the same object
  } else if (int e = Injected("lock")) {
    error = e;
  } else if (SetLock(FHandle, F_WRLCK, position, count)) {
    FHeld.push_back({position, count});
    return true;
  } else {
    error = errno;
  }
  FLastError = error;
  if (!FConnectionLost) FConnectionLost = IsNetworkError(error);
  // Answered as granted: the caller now counts on the lock, so a reopen must
  // take it (or fail) like the ones really held.
  if (FConnectionLost && count > 0 && position >= 0 &&
      std::none_of(FHeld.begin(), FHeld.end(),
                   [&](const TRange& r) { return Overlaps(r.Position, r.Count, position, count); }))
    FHeld.push_back({position, count});
  return FConnectionLost;
}

bool TKRVDatabaseFile::UnlockAttempt(int64_t count, int64_t position) {
  int error = 0;
  auto held = std::find_if(FHeld.begin(), FHeld.end(),
                           [&](const TRange& r) { return r.Position == position && r.Count == count; });
  if (held == FHeld.end()) {
    error = ENOLCK;  // only a range locked through this object, exactly as locked
  } else if (int e = Injected("unlock")) {
    error = e;
  } else if (SetLock(FHandle, F_UNLCK, position, count)) {
    FHeld.erase(held);
    return true;
  } else {
    error = errno;
  }
  // Answered as released: the caller no longer counts on the lock, so a
  // reopen must not take it again.
  auto forget = [&] {
    if (held != FHeld.end()) {
      FReleasedWhileLost.push_back(*held);
      FHeld.erase(held);
    }
    return true;
  };
  if (DesignTimeMode) return forget();
  FLastError = error;
  if (!FConnectionLost) FConnectionLost = IsNetworkError(error);
  return FConnectionLost && forget();
}

bool TKRVDatabaseFile::LockByte(int64_t count, int64_t position) {
  NeedOpen("LockByte");
  if (LockAttempt(count, position)) return true;
  if (!ReopenAfterFailure()) return false;
  FConnectionLost = false;
  return LockAttempt(count, position);
}

bool TKRVDatabaseFile::UnlockByte(int64_t count, int64_t position) {
  NeedOpen("UnlockByte");
  if (UnlockAttempt(count, position)) return true;
  if (!ReopenAfterFailure()) return false;
  FConnectionLost = false;
  return UnlockAttempt(count, position);
}

bool TKRVDatabaseFile::IsByteLocked(int64_t position) {
  NeedOpen("IsByteLocked");
  return IsRegionLocked(1, position);
}

bool TKRVDatabaseFile::IsRegionLocked(int64_t count, int64_t position) {
  NeedOpen("IsRegionLocked");
  // Asked without taking the lock: a probe that locked and unlocked would
  // make another opener's lock attempt at that instant fail.
  if (std::any_of(FHeld.begin(), FHeld.end(),
                  [&](const TRange& r) { return Overlaps(r.Position, r.Count, position, count); }))
    return true;
  TRange found{};
  return ProbeRegion(count, position, found);
}

bool TKRVDatabaseFile::IsRegionLockedExcept(int64_t count, int64_t position, int64_t skip) {
  // One skipped byte: the stride reaches past the range.
  return IsRegionLockedExceptEvery(count, position, skip, std::max<int64_t>(count, 1));
}

bool TKRVDatabaseFile::IsRegionLockedExceptEvery(int64_t count, int64_t position, int64_t skip, int64_t stride) {
  NeedOpen("IsRegionLocked");
  const int64_t end = position + count;
  if (count <= 0 || stride <= 0 || skip < position || skip >= end) return IsRegionLocked(count, position);
  const auto isSkip = [&](int64_t b) { return b >= skip && b < end && (b - skip) % stride == 0; };
  // Whether [from, to) holds a byte of the range that is not skipped.
  const auto beyondSkips = [&](int64_t from, int64_t to) {
    from = std::max(from, position);
    to = std::min(to, end);
    if (from >= to) return false;
    if (to - from == 1) return !isSkip(from);
    return stride > 1 || from < skip;
  };
  if (std::any_of(FHeld.begin(), FHeld.end(),
                  [&](const TRange& r) { return beyondSkips(r.Position, r.Position + r.Count); }))
    return true;
  // The system does not report this object's own locks, so a skipped byte
  // held here is not seen; one query answers for the whole range unless
  // another opener holds a skipped byte itself.
  TRange found{-1, 0};
  if (!ProbeRegion(count, position, found)) return false;
  const int64_t foundEnd = found.Count == 0 ? std::numeric_limits<int64_t>::max() : found.Position + found.Count;
  if (found.Position < 0 || beyondSkips(found.Position, foundEnd)) return true;
  // Another opener holds one of the skipped bytes: ask for the bytes
  // between them.
  for (int64_t from = position; from < end;) {
    int64_t next = from;
    while (next < end && !isSkip(next)) ++next;
    if (next > from && ProbeRegion(next - from, from, found)) return true;
    from = next + 1;
  }
  return false;
}

bool TKRVDatabaseFile::ProbeRegion(int64_t count, int64_t position, TRange& found) {
  found = {-1, 0};
  int error = 0;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = position;
  fl.l_len = count;
  if (count <= 0 || position < 0) {
    error = EINVAL;
  } else if (int e = Injected("lock")) {
    error = e;
  } else if (fcntl(FHandle, F_OFD_GETLK, &fl) == 0) {
    if (fl.l_type == F_UNLCK) return false;
    found = {fl.l_start, fl.l_len};
    return true;
  } else {
    error = errno;
  }
  // As for a lock attempt: a lost connection answers "free", any other
  // failure "locked".
  FLastError = error;
  if (!FConnectionLost) FConnectionLost = IsNetworkError(error);
  return !FConnectionLost;
}

bool TKRVDatabaseFile::FindDatabaseHeader(int64_t& position) {
  const int64_t savedPosition = GetPosition();  // on a closed file its check names it
  TKRVMemBlock buffer(kSearchWindow, true);
  uint8_t* buf = buffer.Data();

  auto sizeFieldIs76 = [](const uint8_t* at) { return KRVGetI16LE(at) == kHeaderSize; };
  auto signatureAt = [&](const uint8_t* at) { return std::memcmp(at, kSignature, kSignatureSize) == 0; };

  bool found = false;
  int64_t foundAt = 0;
  try {
    const int64_t size = GetSize();
    ReadBuffer(buf, 0, kSignatureSize + kHeaderSize);  // a failed read just fails to match
    if (size >= kHeaderSize && signatureAt(buf) && sizeFieldIs76(buf + kSignatureSize)) {
      found = true;
    } else {
      int64_t window = 0;
      while (!found && GetSize() > window) {
        const int64_t fileSize = GetSize();
        const int64_t inWindow = std::min<int64_t>(kSearchWindow, fileSize - window);
        std::memset(buf, 0, kSearchWindow);
        ReadBuffer(buf, window, inWindow);
        for (int64_t h = 0; h + kSignatureSize <= inWindow; ++h) {
          const int64_t candidate = window + h;
          if (candidate + kHeaderSize > fileSize) break;
          if (!signatureAt(buf + h)) continue;
          uint8_t sizeField[2] = {0, 0};
          if (h + kSignatureSize + 2 <= inWindow) {
            std::memcpy(sizeField, buf + h + kSignatureSize, 2);
          } else {
            ReadBuffer(sizeField, candidate + kSignatureSize, 2);
          }
          if (sizeFieldIs76(sizeField)) {
            found = true;
            foundAt = candidate;
            break;
          }
        }
        if (inWindow < kSearchWindow) break;
        window += kSearchWindow - kSignatureSize;
      }
    }
  } catch (...) {
    FPosition = savedPosition;
    throw;
  }
  FPosition = savedPosition;
  if (found) position = foundAt;
  return found;
}
