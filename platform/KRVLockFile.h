// A lock on a small file of its own beside what it guards, for a job that
// several copies of the program may start at once on one folder and only
// one may do (the first start making the database). The lock is an
// exclusive open-file-description lock on the whole file: the system lets
// go of it when its holder ends, however it ends, so a holder that crashed
// never keeps the next one waiting. The file is made when missing and
// taken away by Remove; a waiter whose file was taken away meanwhile goes
// on with the file now at the name, so two holders never hold two files.
// Only a regular file is locked: anything else at the name (a named pipe,
// a device, a folder, a link) is refused at once. Not thread-safe: one
// object per holder (two objects of one process exclude each other).
#pragma once

#include <string>

class TKRVLockFile {
 public:
  // How often a waiting Lock tries again.
  static constexpr int kRetryMs = 20;

  explicit TKRVLockFile(std::string name);
  // Lets go of the lock (the file stays).
  ~TKRVLockFile();
  TKRVLockFile(const TKRVLockFile&) = delete;
  TKRVLockFile& operator=(const TKRVLockFile&) = delete;

  // Takes the lock, waiting at most `waitMs` while another holder has it.
  // False with Error() when it was not had: Busy() when another holder
  // kept it all that time, else the file could not be made or opened.
  bool Lock(int waitMs);
  bool Busy() const { return FBusy; }
  // Takes the file away while the lock is held and lets go of it.
  void Remove();
  // Lets go of the lock.
  void Unlock();
  const std::string& Name() const { return FName; }
  const std::string& Error() const { return FError; }

 private:
  // The file at the name, made when missing and opened; false with Error().
  bool Open();
  // Whether the open file is still the one at the name.
  bool StillNamed() const;
  bool Fail(const std::string& what, int error);

  std::string FName, FError;
  int FErrorNumber = 0;
  int FHandle = -1;
  bool FBusy = false;
};
