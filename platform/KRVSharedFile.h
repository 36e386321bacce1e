// A file that copies of the program on other workstations write as well:
// the ECH batch file in a shared folder. Every write lands in the file the
// name stands for when it happens, never in a file that lost its name.
//
// The protocol every writer follows: the file at the name is written only
// under an exclusive advisory lock (flock) on that file, taken after it is
// opened and kept while its bytes are appended or replaced; once a writer
// holds the lock it checks that its handle is still the file at the name
// (same device and inode, the name itself when it is a link). Appends go
// to the file's end as it is when the lock is had (the handle appends), so
// an appender that waited while another writer emptied the file and wrote
// it anew appends to what that writer left. A writer that overwrites the
// file empties it in place, so the file keeps its inode, owner and mode:
// the other workstations' users may still write it. A program that takes
// no lock and renames another file over the name, or removes it, leaves
// the kept handles nameless: their next write opens the file now at the
// name, or finds none. So two writers appending at once, or one appending
// while another overwrites, lose no bytes and interleave none.
//
// A writer that dies while it holds the lock (a kill, a crash, a power
// cut) leaves no mix of old and new pages. An overwrite makes sure of the
// room for the new page before it touches the file, then empties it and
// puts that on disk, and only then writes the new page: at every moment
// the file holds its old pages, nothing, a beginning of the new page, or
// the new page. Every page ends with a form-feed line ("\f" CR LF), so a
// file of pages whose last bytes are not one ends with a page its writer
// did not finish; the next appender takes those bytes back, back to the
// end of the last form-feed line, before it writes (TakenBack()). A file
// that holds no form-feed line is no file of pages and is left as it is.
//
// Links at the name are never followed, and only a regular file is
// opened (a named pipe or a device at the name is refused at once, never
// waited on). Each lock is waited for at most kLockWaitMs; a writer that
// cannot have it writes nothing. Not thread-safe: one object per thread
// (two objects on one file exclude each other like two programs).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

class TKRVSharedFile {
 public:
  enum class TWrite {
    Written,  // all bytes are in the file at the name
    Missing,  // no file at the name: nothing written
    Failed,   // the new bytes are not in the file (a write cut short is taken back); Error()
  };
  static constexpr int kLockWaitMs = 10000;

  // `name`: the file's path (not opened until the first write).
  explicit TKRVSharedFile(std::string name);
  ~TKRVSharedFile();
  TKRVSharedFile(const TKRVSharedFile&) = delete;
  TKRVSharedFile& operator=(const TKRVSharedFile&) = delete;

  const std::string& Name() const { return FName; }
  // Appends `size` bytes as one piece at the end of the file at the name.
  // The handle kept from the last append is used while it is still that
  // file; otherwise the file at the name is opened anew. A page another
  // writer did not finish at the file's end is taken back first.
  TWrite Append(const void* data, size_t size);
  // Puts a new file at the name holding `head` and then `data`, written
  // beside the name and given it only while nothing has it. Its mode is
  // what the user's umask leaves of 0666: a file made for every
  // workstation to append to. A file that is at the name already, or
  // comes there meanwhile, is kept and `data` alone is appended to it.
  TWrite Create(const std::string& head, const void* data, size_t size);
  // Empties the file at the name where it is, once its writers are done,
  // so that it holds `head` and then `data` alone: inode, owner and mode
  // stay. What the file system refuses before the file is emptied (a full
  // disk, the file-size limit) leaves the file as it was. A fault after
  // that leaves it empty or holding `head` alone (a piece of the new
  // bytes when even that cut fails), and Error() says that the old bytes
  // could not be kept. No file at the name: a new one as Create makes it;
  // a link at the name is replaced by a new file, never followed.
  TWrite Overwrite(const std::string& head, const void* data, size_t size);
  // Lets go of the kept handle.
  void Close();
  const std::string& Error() const { return FError; }
  // The bytes of a page another writer did not finish that the last
  // append took back from the file's end before it wrote (0: none).
  off_t TakenBack() const { return FTakenBack; }

  // Called by Overwrite while it holds the lock, the file written anew
  // (tests let other writers come to the lock there).
  static std::function<void()> WhileOverwriting;

 private:
  // The file at the name opened with `flags` and locked, or -1 with errno
  // (ENOENT: no file at the name; ELOOP: a link there; EWOULDBLOCK: the
  // lock was not had), or -1 with `notRegular` set.
  int OpenLocked(int flags, bool& notRegular);
  bool LockedIsAtName(int handle);
  TWrite AppendLocked(int handle, const void* data, size_t size);
  TWrite OverwriteLocked(int handle, const std::string& head, const void* data, size_t size);
  // A new file beside the name given the name: over whatever is there
  // (`replace`), else only while nothing has it (false with errno EEXIST
  // when something has).
  bool MakeNew(const std::string& head, const void* data, size_t size, bool replace);
  TWrite Fail(const std::string& what);
  // What Error() adds when an overwrite emptied the file and then failed:
  // that the old bytes are gone, and what the file holds now (of a new
  // file of `newSize` bytes that starts with a head of `headSize`).
  static std::string OldBytesLost(int handle, size_t headSize, off_t newSize);
  TWrite NotRegular();

  std::string FName, FError;
  int FHandle = -1;
  off_t FTakenBack = 0;
};
