// A file the user names (a backup, an export, a printed PDF, a batch file)
// is written whole to a new file beside it and then renamed over the name:
// a failure leaves the old file as it was and no stray new file, and a
// link found at the name is replaced, never followed, so nothing planted
// there (by another user of a shared folder too) makes the program write
// into another file. Anything else at the name (a named pipe, a device, a
// folder) is refused, by Open and again by Commit, and left as it is: the
// name is the user's mistake, not a file to replace (NotRegular tells).
#pragma once

#include <cstddef>
#include <string>

class TKRVFileBeside {
 public:
  // `mode`: the new file's permission bits, set as given.
  TKRVFileBeside(std::string target, unsigned mode);
  // A file not committed goes.
  ~TKRVFileBeside();
  TKRVFileBeside(const TKRVFileBeside&) = delete;
  TKRVFileBeside& operator=(const TKRVFileBeside&) = delete;

  // Creates the new file (a piece of the target, named after it and its
  // maker in the target's folder, opened once, by the descriptor that made
  // it, and locked until it has the target's name: KRVMakePiece). The
  // pieces that killed writers of this host left in that folder, of any
  // target, are removed first (KRVRemoveDeadPieces); a live writer's stay,
  // and so does every file not of that naming. False with Error().
  bool Open();
  // True when Open or a commit refused the target for being neither a
  // regular file nor a link; Error() then says so, naming it, and
  // ErrorNumber() is EEXIST (the name is taken, by something that is no
  // file).
  bool NotRegular() const { return FNotRegular; }
  // The new file: its descriptor (-1 when not open) and its name.
  int Handle() const { return FHandle; }
  const std::string& NewName() const { return FNewName; }
  const std::string& Target() const { return FTarget; }
  // Writes all of `data`; false with Error().
  bool Write(const void* data, size_t size);
  // Puts the new file on disk, renames it over the target and closes it.
  // False with Error(), the new file gone and the target untouched (but
  // for a close that fails once the file has the name: the target is then
  // the new file, synced).
  bool Commit();
  // As Commit, but the new file takes the name only while nothing has it:
  // a file (or a link) that came to the name meanwhile is kept, and the
  // answer is false with errno EEXIST, the new file gone.
  bool CommitNew();
  // The new file goes; the target is untouched.
  void Discard();
  const std::string& Error() const { return FError; }
  // The system's error number behind Error() (0 when none was given).
  int ErrorNumber() const { return FErrorNumber; }

 private:
  bool Fail(const std::string& what);
  // Refuses a target that is neither a regular file nor a link.
  bool RefuseTarget();
  // Puts the new file on disk, ready to take the name (still open and
  // locked).
  bool Finish();
  // Closes the new file once it has the name, letting go of its lock.
  bool Close();

  std::string FTarget, FNewName, FError;
  unsigned FMode;
  int FHandle = -1;
  int FErrorNumber = 0;
  bool FNotRegular = false;
};

// Writes all of `data` to the open file `handle`, going on after a write
// cut short; false with errno set (ENOSPC for a write that took nothing).
bool KRVWriteAll(int handle, const void* data, size_t size);

// The process's file-creation mask, read without changing it.
unsigned KRVProcessUmask();
// The mode of a file the user names: what the umask leaves of 0644 (never
// writable by others, whatever the umask).
unsigned KRVUserFileMode();
