#include "platform/KRVLockFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/KRVRegularFile.h"

TKRVLockFile::TKRVLockFile(std::string name) : FName(std::move(name)) {}

TKRVLockFile::~TKRVLockFile() { Unlock(); }

bool TKRVLockFile::Fail(const std::string& what, int error) {
  FErrorNumber = error;
  FError = what + " " + FName + ": " + std::strerror(error);
  return false;
}

bool TKRVLockFile::Open() {
  // Made by whoever comes first; a file that is there is taken as it is.
  const int made = ::open(FName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (made >= 0) ::close(made);
  else if (errno != EEXIST) return Fail("Cannot create", errno);
  const TKRVRegularFile file = KRVOpenRegularFile(FName, O_RDWR | O_NOFOLLOW);
  if (file.NotRegular) {
    FErrorNumber = 0;
    FError = KRVNotRegularFileText(FName, "it cannot be locked.");
    return false;
  }
  if (file.Handle < 0) return Fail("Cannot open", file.Error);
  FHandle = file.Handle;
  return true;
}

bool TKRVLockFile::StillNamed() const {
  struct stat held {}, named {};
  return ::fstat(FHandle, &held) == 0 && ::lstat(FName.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

bool TKRVLockFile::Lock(int waitMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(waitMs);
  FBusy = false;
  FError.clear();
  for (;;) {
    if (FHandle < 0 && !Open()) {
      // Taken away between its making and its opening: made again.
      if (FErrorNumber == ENOENT && Clock::now() < until) continue;
      return false;
    }
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(FHandle, F_OFD_SETLK, &whole) == 0) {
      if (StillNamed()) return true;
      // The holder before took the file away as it let go: the next
      // holder locks the file at the name.
      ::close(std::exchange(FHandle, -1));
      if (Clock::now() < until) continue;
      FBusy = true;
      return Fail("Cannot lock", EWOULDBLOCK);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EACCES) {
      const int error = errno;
      Unlock();
      return Fail("Cannot lock", error);
    }
    if (Clock::now() >= until) {
      Unlock();
      FBusy = true;
      return Fail("Cannot lock", EWOULDBLOCK);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
  }
}

void TKRVLockFile::Remove() {
  if (FHandle >= 0 && StillNamed()) ::unlink(FName.c_str());
  Unlock();
}

void TKRVLockFile::Unlock() {
  // Closing the only descriptor of the open file lets go of its lock.
  if (FHandle >= 0) ::close(std::exchange(FHandle, -1));
}
