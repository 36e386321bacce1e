// A file that copies of the program on other workstations write as well:
// the ECH batch file in a shared folder. Every write lands in the file the
// name stands for when it happens, never in a file that lost its name.
//
// The protocol every writer follows: the file at the name is written only
// under an exclusive advisory lock (flock) on that file, taken after it is
// opened and kept while its bytes are appended, copied or replaced; once a
// writer holds the lock it checks that its handle is still the file at the
// name (same device and inode, the name itself when it is a link). A
// writer that replaces the file writes the new one beside the name and
// renames it over the name while it holds the old file's lock; an appender
// that waited for that lock then finds its handle nameless, opens the file
// now at the name and appends there. So two writers appending at once, or
// one appending while another replaces, lose no bytes and interleave none.
//
// Links at the name are never followed. Each lock is waited for at most
// kLockWaitMs; a writer that cannot have it writes nothing. Not
// thread-safe: one object per thread (two objects on one file exclude each
// other like two programs).
#pragma once

#include <string>

class TKRVSharedFile {
 public:
  enum class TWrite {
    Written,  // all bytes are in the file at the name
    Missing,  // no file at the name: nothing written
    Failed,   // nothing written (a write cut short is taken back); Error()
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
  // file; otherwise the file at the name is opened anew.
  TWrite Append(const void* data, size_t size);
  // Puts a new file at the name holding `head` and then `data`, written
  // beside the name and renamed over it (the mode of a file the user
  // names). `replace`: whatever is at the name goes, once its writers are
  // done. Otherwise a file that is at the name already, or comes there
  // meanwhile, is kept and `data` alone is appended to it.
  TWrite Create(const std::string& head, const void* data, size_t size, bool replace);
  // Lets go of the kept handle.
  void Close();
  const std::string& Error() const { return FError; }

 private:
  // The file at the name opened with `flags` and locked, or -1 with errno
  // (ENOENT: no file at the name; EWOULDBLOCK: the lock was not had).
  int OpenLocked(int flags);
  bool LockedIsAtName(int handle);
  TWrite AppendLocked(int handle, const void* data, size_t size);
  TWrite Fail(const std::string& what);

  std::string FName, FError;
  int FHandle = -1;
};
