#include "platform/KRVSharedFile.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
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
// The most bytes a note tells (more than any page holds): a writer of more
// makes no note, and a longer note is no note.
constexpr off_t kLongestNote = off_t(16) << 20;
// A note's first line; the second holds the file's inode, the offset the
// noted bytes start at and their count, in decimal, and then come the
// bytes themselves.
constexpr char kNoteHead[] = "UB-04 batch file write in progress\n";

// The offset just after the last form-feed line (a form feed alone on its
// line, ended by CR LF or LF) of the open file `handle` of `size` bytes; 0
// when it holds none, -1 when it cannot be read. Read back from the end, a
// piece at a time, as far as that line.
off_t LastPageEnd(int handle, off_t size) {
  // A file of pages ends with that line: the first piece read is small.
  off_t step = 256;
  std::string bytes;
  // Candidate form feeds at [low, high), read with the byte before the
  // range and the two after it.
  for (off_t high = size; high > 0; step = off_t(1) << 16) {
    const off_t low = std::max<off_t>(0, high - step);
    const off_t from = std::max<off_t>(0, low - 1);
    const off_t to = std::min(size, high + 2);
    if (!ReadAt(handle, from, size_t(to - from), bytes)) return -1;
    const auto at = [&](off_t i) { return bytes[size_t(i - from)]; };
    for (off_t i = high - 1; i >= low; --i) {
      if (at(i) != '\x0c' || (i > 0 && at(i - 1) != '\n')) continue;
      if (i + 1 < size && at(i + 1) == '\n') return i + 2;
      if (i + 2 < size && at(i + 1) == '\r' && at(i + 2) == '\n') return i + 3;
    }
    high = low;
  }
  return 0;
}

// What the end of the open file `handle` of `size` bytes needs before a
// page can follow it: the form-feed line that starts a file when it is
// empty, nothing (`unended` 0, `joint` empty) when its last line is a
// form-feed line. Otherwise `unended` counts the
// bytes after its last form-feed line, and `joint` is what goes between
// them and the page: the line end their last line lacks (CR LF; LF alone
// after a closing CR) and then a form-feed line, unless that last line is
// one. False when the file cannot be read.
bool JointAfter(int handle, off_t size, off_t& unended, std::string& joint) {
  unended = 0;
  joint.clear();
  if (size == 0) {
    joint = kFormFeedLine;
    return true;
  }
  const off_t pagesEnd = LastPageEnd(handle, size);
  if (pagesEnd < 0) return false;
  if (pagesEnd == size) return true;
  unended = size - pagesEnd;
  std::string last;
  const off_t from = std::max<off_t>(0, size - 3);
  if (!ReadAt(handle, from, size_t(size - from), last)) return false;
  // The last line once its line end is complete: a form feed alone?
  const auto startsLine = [&](size_t i) { return i + size_t(from) == 0 || (i > 0 && last[i - 1] == '\n'); };
  const size_t n = last.size();
  bool formFeedLine = false;  // a line ended by LF is none: the pages would end there
  if (last[n - 1] == '\r') {
    joint = "\n";
    formFeedLine = n >= 2 && last[n - 2] == '\x0c' && startsLine(n - 2);
  } else if (last[n - 1] != '\n') {
    joint = "\r\n";
    formFeedLine = last[n - 1] == '\x0c' && startsLine(n - 1);
  }
  if (!formFeedLine) joint += kFormFeedLine;
  return true;
}

// The note of the writer that put or puts bytes into a file: read from
// `path` when it is a regular file of a note's shape (false otherwise).
struct TNote {
  uid_t Owner = 0;
  uint64_t Inode = 0;
  off_t Start = 0;
  std::string Bytes;
};

bool ReadNote(const std::string& path, TNote& note) {
  const int handle = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (handle < 0) return false;
  struct stat st {};
  std::string text;
  const bool read = ::fstat(handle, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kLongestNote + 256 &&
                    ReadAt(handle, 0, size_t(st.st_size), text);
  ::close(handle);
  const size_t head = sizeof kNoteHead - 1;
  if (!read || text.compare(0, head, kNoteHead) != 0) return false;
  const size_t line = text.find('\n', head);
  if (line == std::string::npos) return false;
  unsigned long long inode = 0, start = 0, count = 0;
  char rest = 0;
  const std::string numbers = text.substr(head, line - head);
  if (std::sscanf(numbers.c_str(), "%llu %llu %llu%c", &inode, &start, &count, &rest) != 3) return false;
  if (count != text.size() - line - 1 || start > uint64_t(INT64_MAX) - count) return false;
  note.Owner = st.st_uid;
  note.Inode = inode;
  note.Start = off_t(start);
  note.Bytes = text.substr(line + 1);
  return true;
}

// The most bytes the note of `size` noted bytes takes (0: such a note is
// not made).
off_t NoteSize(size_t size) {
  if (off_t(size) > kLongestNote) return 0;
  return off_t(sizeof kNoteHead + 3 * 21 + size);
}

// Leaves at `path` the note that `lead` and then `size` bytes of `data`
// go into the batch file `file` (its stat) from `start` on. The note's
// permission bits are no wider than the batch file's, and it has the
// batch file's group or none of the group's bits. False when it cannot be
// made (no note is then there).
bool PutNote(const std::string& path, const struct stat& file, off_t start, const std::string& lead, const void* data,
             size_t size) {
  // One made by another user is replaced, never written into: removed
  // first, then made anew (a link planted at the name is not followed).
  ::unlink(path.c_str());
  if (NoteSize(lead.size() + size) == 0) return false;
  const mode_t mode = file.st_mode & 0666;
  const int handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (handle < 0) return false;
  // Made in another group (the writer's own, or the folder's): the batch
  // file's group, or no group bits.
  struct stat made {};
  bool guarded = (mode & 0060) == 0 || (::fstat(handle, &made) == 0 &&
                                        (made.st_gid == file.st_gid || ::fchown(handle, uid_t(-1), file.st_gid) == 0 ||
                                         ::fchmod(handle, made.st_mode & 0606) == 0));
  const std::string head = kNoteHead + std::to_string(file.st_ino) + ' ' + std::to_string(start) + ' ' +
                           std::to_string(lead.size() + size) + '\n';
  const bool written = guarded && KRVWriteAll(handle, head.data(), head.size()) &&
                       KRVWriteAll(handle, lead.data(), lead.size()) && KRVWriteAll(handle, data, size);
  if (::close(handle) != 0 || !written) {
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

// Whether `uid` is a member of the group `gid` (its own group or one of
// its others), as the user database tells.
bool InGroup(uid_t uid, gid_t gid) {
  std::vector<char> buffer(16384);
  passwd entry {};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  if (found->pw_gid == gid) return true;
  std::vector<gid_t> groups(256);
  int count = int(groups.size());
  if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    groups.resize(size_t(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) return false;
  }
  return std::find(groups.begin(), groups.begin() + count, gid) != groups.begin() + count;
}

// Whether the user `uid` could write the file `file` (its stat) by its
// permission bits: its owner by the owner's write bit, a member of its
// group by the group's, anyone else by the others'; root always.
bool CouldWrite(uid_t uid, const struct stat& file) {
  if (uid == 0) return true;
  if (uid == file.st_uid) return (file.st_mode & S_IWUSR) != 0;
  if (InGroup(uid, file.st_gid)) return (file.st_mode & S_IWGRP) != 0;
  return (file.st_mode & S_IWOTH) != 0;
}

void DropNote(const std::string& path) { ::unlink(path.c_str()); }

// The piece of a page at the end of the open file `handle` (`file`: its
// stat) that the note at `path` tells: a writer of this program was
// putting the noted bytes there when it stopped, the note was made by
// this user or one who could have written the file, the file ends inside
// the noted bytes, and every byte from their start on is the noted one.
// Its length, 0 when there is none (no note, another file's, one planted
// by a user who may not write the file, a file that ends before or after
// the noted bytes or differs from them); -1 with errno when the file
// cannot be read.
off_t NotedPiece(int handle, const std::string& path, const struct stat& file) {
  TNote note;
  const off_t size = file.st_size;
  if (!ReadNote(path, note) || note.Inode != uint64_t(file.st_ino)) return 0;
  if (note.Start >= size || size - note.Start >= off_t(note.Bytes.size())) return 0;
  if (note.Owner != ::geteuid() && !CouldWrite(note.Owner, file)) return 0;
  const off_t piece = size - note.Start;
  std::string bytes;
  if (!ReadAt(handle, note.Start, size_t(piece), bytes)) return -1;
  return note.Bytes.compare(0, size_t(piece), bytes) == 0 ? piece : 0;
}

// The extended attribute that each overwrite gives the file anew, so that
// a run can tell its piece from the same bytes another overwrite put at
// the same place.
constexpr char kOverwriteMark[] = "user.ub04.overwritten";

// The overwrite mark of the open file `handle`; "" where it has none (never
// overwritten, or a file system that keeps no extended attributes).
std::string OverwriteMark(int handle) {
  char value[64];
  const ssize_t n = ::fgetxattr(handle, kOverwriteMark, value, sizeof value);
  return n > 0 ? std::string(value, size_t(n)) : std::string();
}

// Gives the open file `handle` a new overwrite mark, where its file system
// keeps one (nothing is said where it does not).
void PutOverwriteMark(int handle) {
  static std::mt19937_64 numbers(std::random_device{}() ^
                                 uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
  char mark[17];
  std::snprintf(mark, sizeof mark, "%016llx", static_cast<unsigned long long>(numbers()));
  ::fsetxattr(handle, kOverwriteMark, mark, 16, 0);
}

// The checksum a tracked piece keeps of its bytes.
uint64_t PieceSum(const void* data, size_t size) {
  return std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(data), size));
}

// Makes sure there is room for a file of `size` bytes and a note of
// `noteSize` bytes beside it (0: none) where the open file `handle`
// (`before`: its stat) is, growing nothing: the blocks are kept beyond its
// end (emptying the file lets them go again, for the note and the file).
// Where the file system keeps no blocks ahead, its free space is asked
// instead. False with errno (EFBIG beyond the process's file-size limit,
// ENOSPC, EDQUOT, a fault), the file as it was.
bool RoomFor(int handle, const struct stat& before, off_t size, off_t noteSize) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && rlim_t(size) > limit.rlim_cur) {
    errno = EFBIG;
    return false;
  }
  // Whole blocks: the note's own, and one more for what a new file takes.
  const off_t block = before.st_blksize > 0 ? off_t(before.st_blksize) : 4096;
  const auto blocks = [block](off_t n) { return (n + block - 1) / block * block; };
  const off_t need = blocks(size) + (noteSize > 0 ? blocks(noteSize) + block : 0);
  const off_t had = std::max<off_t>(before.st_size, off_t(before.st_blocks) * 512);
  if (need <= had) return true;
  int answer = 0;
  do answer = ::fallocate(handle, FALLOC_FL_KEEP_SIZE, 0, need);
  while (answer != 0 && errno == EINTR);
  if (answer == 0) return true;
  if (errno != EOPNOTSUPP && errno != ENOSYS) {
    // Blocks kept before the disk was full go again.
    const int reason = errno;
    CutTo(handle, before.st_size);
    errno = reason;
    return false;
  }
  struct statvfs space {};
  // Nothing to ask either: the writes themselves tell.
  if (::fstatvfs(handle, &space) != 0) return true;
  if (uint64_t(space.f_bavail) * space.f_frsize >= uint64_t(need - had)) return true;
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
  FError = KRVNotRegularFileText(FName, kNotRegularConsequence);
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
  const std::string note = NoteName(FName);
  if (::fstat(handle, &before) != 0) {
    result = Fail("Cannot write " + FName);
  } else {
    CheckPieces(handle, before);
    off_t end = before.st_size;
    // A piece of a page this program was writing when it stopped goes
    // first, where its note tells it. (A handle that cannot read tells
    // nothing, and the page is appended as it comes.)
    const off_t piece = FHandleReads ? NotedPiece(handle, note, before) : 0;
    std::string joint;
    if (piece < 0) {
      result = Fail("Cannot read the end of " + FName);
    } else if (piece > 0 && !CutTo(handle, end - piece)) {
      result = Fail("Cannot write " + FName);
      FError += " (its last " + std::to_string(piece) +
                " bytes, a piece of a page this program was writing when it stopped, could not be taken back)";
    } else {
      FTakenBack = piece;
      end -= piece;
      // Whatever else ends the file is kept: the page starts on a line of
      // its own after a form-feed line. An end that cannot be read is not
      // taken for whole pages: nothing is written.
      if (FHandleReads && !JointAfter(handle, end, FUnended, joint)) {
        FUnended = 0;
        result = Fail("Cannot read the end of " + FName);
      } else if (!FHandleReads && end == 0) {
        joint = kFormFeedLine;
      }
    }
    if (result == TWrite::Written) {
      std::string left;
      if (AppendPiece(handle, before, end, joint, data, size, left)) {
        RecordPiece(handle, before, end + off_t(joint.size()), data, size);
      } else {
        result = Fail("Cannot write " + FName);
        FError += left;
      }
    }
  }
  ::flock(handle, LOCK_UN);
  return result;
}

bool TKRVSharedFile::AppendPiece(int handle, const struct stat& file, off_t end, const std::string& joint,
                                 const void* data, size_t size, std::string& left) {
  const std::string note = NoteName(FName);
  bool noted = PutNote(note, file, end, joint, data, size);
  for (;;) {
    bool written = false;
    if (joint.empty()) {
      written = KRVWriteAll(handle, data, size);
    } else {
      std::string bytes = joint;
      bytes.append(static_cast<const char*>(data), size);
      written = KRVWriteAll(handle, bytes.data(), bytes.size());
    }
    if (written) {
      if (noted) DropNote(note);
      return true;
    }
    const int reason = errno;
    // A piece of the page is taken back: the file ends as it did.
    if (!CutTo(handle, end)) {
      left = noted ? "\nA piece of the page is left at the end of the file; the next page written to it takes that "
                     "piece back."
                   : "\nA piece of the page is left at the end of the file; the next page written to it starts on a "
                     "line of its own after that piece.";
      errno = reason;
      return false;
    }
    if (noted) DropNote(note);
    // The note took the room the page needed: the page goes without it.
    if (!noted || (reason != ENOSPC && reason != EDQUOT)) {
      errno = reason;
      return false;
    }
    noted = false;
  }
}

void TKRVSharedFile::RecordPiece(int handle, const struct stat& file, off_t start, const void* data, size_t size) {
  if (!FRun) return;
  std::vector<TRunFile>& files = FRun->Files;
  // A file is recorded once for each name it was written at: one moved
  // and then chosen at its new name counts the pieces written at each.
  const auto isFile = [&](const TRunFile& f) {
    return f.Device == uint64_t(file.st_dev) && f.Inode == uint64_t(file.st_ino) && f.Name == FName;
  };
  auto into = std::find_if(files.begin(), files.end(), isFile);
  if (into == files.end()) {
    // Kept open for the run: whatever becomes of the name, this descriptor
    // stays this file (and its inode number cannot go to another file).
    TRunFile kept;
    kept.Name = FName;
    kept.Device = uint64_t(file.st_dev);
    kept.Inode = uint64_t(file.st_ino);
    kept.Handle = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
    kept.Reads = FHandleReads;
    files.push_back(std::move(kept));
    into = files.end() - 1;
  }
  TPiece piece;
  piece.File = size_t(into - files.begin());
  piece.Start = start;
  piece.Size = off_t(size);
  piece.Sum = PieceSum(data, size);
  piece.Mark = OverwriteMark(handle);
  FRun->Pieces.push_back(std::move(piece));
}

void TKRVSharedFile::CheckPieces(int handle, const struct stat& file) {
  if (!FRun || !FHandleReads) return;
  const std::string mark = OverwriteMark(handle);
  std::string bytes;
  for (auto piece = FRun->Pieces.rbegin(); piece != FRun->Pieces.rend(); ++piece) {
    if (piece->Place != TPlace::Held) continue;
    const TRunFile& into = FRun->Files[piece->File];
    // A piece of another file is told at the run's end.
    if (into.Device != uint64_t(file.st_dev) || into.Inode != uint64_t(file.st_ino)) continue;
    if (piece->Mark == mark && piece->Start + piece->Size <= file.st_size) {
      // A piece that cannot be read back is not told gone.
      if (!ReadAt(handle, piece->Start, size_t(piece->Size), bytes)) return;
      if (PieceSum(bytes.data(), bytes.size()) == piece->Sum) return;
    }
    piece->Place = TPlace::Cut;
  }
}

TKRVSharedFile::TRun::~TRun() { Clear(); }

TKRVSharedFile::TRun::TRun(TRun&& other) noexcept
    : Pieces(std::move(other.Pieces)), Files(std::move(other.Files)) {
  other.Pieces.clear();
  other.Files.clear();
}

TKRVSharedFile::TRun& TKRVSharedFile::TRun::operator=(TRun&& other) noexcept {
  if (this != &other) {
    Clear();
    Pieces = std::move(other.Pieces);
    Files = std::move(other.Files);
    other.Pieces.clear();
    other.Files.clear();
  }
  return *this;
}

void TKRVSharedFile::TRun::Clear() {
  for (TRunFile& file : Files)
    if (file.Handle >= 0) ::close(file.Handle);
  Files.clear();
  Pieces.clear();
}

size_t TKRVSharedFile::TRun::Held() const {
  return size_t(std::count_if(Pieces.begin(), Pieces.end(), [](const TPiece& p) { return p.Place == TPlace::Held; }));
}

namespace {

// Where the open file `handle` is now, as the system tells it ("" when it
// cannot, or the file has no name).
std::string PathOf(int handle) {
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(handle);
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path);
  if (n <= 0 || size_t(n) >= sizeof path) return {};
  std::string named(path, size_t(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (named.empty() || named[0] != '/' || std::string_view(named).ends_with(kDeleted)) return {};
  return named;
}

}  // namespace

bool TKRVSharedFile::CheckRunFile(size_t index) {
  TRunFile& run = FRun->Files[index];
  const auto ofFile = [&](auto&& act) {
    for (TPiece& piece : FRun->Pieces)
      if (piece.File == index && piece.Place == TPlace::Held) act(piece);
  };
  TKRVSharedFile probe(run.Name);
  bool notRegular = false;
  const int handle = probe.OpenLocked(O_RDONLY, notRegular);
  if (handle < 0 && (notRegular || (errno != ENOENT && errno != EACCES))) {
    if (notRegular) NotRegular();
    else Fail("Cannot read " + run.Name);
    return false;
  }
  // A user who may not read the file at the name cannot tell what it
  // holds: the pieces are as the run's writes found them.
  if (handle < 0 && errno == EACCES) return true;
  struct stat named {};
  const bool atName = handle >= 0 && ::fstat(handle, &named) == 0 && uint64_t(named.st_dev) == run.Device &&
                      uint64_t(named.st_ino) == run.Inode;
  struct stat kept {};
  if (atName) {
    CheckPieces(handle, named);
  } else if (run.Handle >= 0 && ::fstat(run.Handle, &kept) == 0 && kept.st_nlink > 0) {
    // Moved or renamed: the pieces went with it.
    run.MovedTo = PathOf(run.Handle);
    ofFile([](TPiece& piece) { piece.Place = TPlace::Moved; });
  } else {
    // Removed, or replaced by another file: held only where the file now
    // at the name holds each piece at its place, byte for byte.
    std::string bytes;
    ofFile([&](TPiece& piece) {
      const bool copied = handle >= 0 && ::fstat(handle, &named) == 0 && piece.Start + piece.Size <= named.st_size &&
                          ReadAt(handle, piece.Start, size_t(piece.Size), bytes) &&
                          PieceSum(bytes.data(), bytes.size()) == piece.Sum;
      if (!copied) piece.Place = TPlace::Removed;
    });
  }
  if (handle >= 0) {
    ::flock(handle, LOCK_UN);
    ::close(handle);
  }
  return true;
}

bool TKRVSharedFile::CheckRun() {
  Reset();
  if (!FRun || FRun->Pieces.empty()) return true;
  const bool reads = std::exchange(FHandleReads, true);
  bool checked = true;
  for (size_t index = 0; index < FRun->Files.size(); ++index) checked = CheckRunFile(index) && checked;
  FHandleReads = reads;
  return checked;
}

std::string TKRVSharedFile::NoteName(const std::string& name) {
  const size_t slash = name.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  return name.substr(0, base) + '.' + name.substr(base) + ".writing";
}

void TKRVSharedFile::Reset() {
  FError.clear();
  FTakenBack = 0;
  FUnended = 0;
  FNewBytesKept = false;
}

TKRVSharedFile::TWrite TKRVSharedFile::Append(const void* data, size_t size) {
  Reset();
  if (FHandle >= 0) {
    if (!LockWithin(FHandle)) return Fail("Cannot write " + FName);
    if (LockedIsAtName(FHandle)) return AppendLocked(FHandle, data, size);
    // The kept file lost its name: its lock goes (a run may keep a
    // descriptor of it, which would keep the lock).
    ::flock(FHandle, LOCK_UN);
    Close();
  }
  bool notRegular = false;
  // Opened to read too, so that its end can be looked at; a file the user
  // may only write is appended to all the same.
  FHandle = OpenLocked(O_RDWR | O_APPEND, notRegular);
  FHandleReads = true;
  if (FHandle < 0 && !notRegular && errno == EACCES) {
    FHandle = OpenLocked(O_WRONLY | O_APPEND, notRegular);
    FHandleReads = false;
  }
  if (FHandle < 0) {
    if (notRegular) return NotRegular();
    if (errno == ENOENT) return TWrite::Missing;
    return Fail("Cannot open " + FName);
  }
  return AppendLocked(FHandle, data, size);
}

bool TKRVSharedFile::MakeNew(const std::string& head, bool replace) {
  TKRVFileBeside beside(FName, 0666 & ~KRVProcessUmask());
  if (beside.Open() && beside.Write(head.data(), head.size()) && (replace ? beside.Commit() : beside.CommitNew()))
    return true;
  FError = beside.Error();
  errno = beside.ErrorNumber();
  return false;
}

TKRVSharedFile::TWrite TKRVSharedFile::Create(const std::string& head, const void* data, size_t size) {
  Reset();
  Close();
  // The new file takes the name holding the head alone (the file a killed
  // writer leaves beside the name holds no page); the page is appended to
  // it. Another workstation made the file meanwhile (or something else
  // has the name): the page goes into it, or is refused there.
  if (MakeNew(head, false) || errno == EEXIST) return Append(data, size);
  return TWrite::Failed;
}

TKRVSharedFile::TWrite TKRVSharedFile::OverwriteLocked(int handle, const std::string& head, const void* data,
                                                       size_t size) {
  // In this order, so that a writer that dies at any step leaves the old
  // bytes, nothing, a beginning of the new ones or all of them, never a
  // mix: the room for the new bytes is made sure of while the old ones
  // are still whole; the file is emptied, and that is put on disk before
  // a new byte is written (a power cut cannot then bring back old bytes
  // behind new ones); the note of the new bytes is left, so that the next
  // appender can take back a beginning of them; the new bytes are written
  // from the start and put on disk before the lock is let go.
  TWrite result = TWrite::Written;
  struct stat before {};
  size_t done = 0;
  const std::string note = NoteName(FName);
  const off_t newSize = off_t(head.size() + size);
  bool noted = false;
  const auto writeNew = [&] {
    // Whatever a tracked run put into this file is gone with it.
    if (FRun)
      for (TPiece& piece : FRun->Pieces) {
        const TRunFile& into = FRun->Files[piece.File];
        if (into.Device == uint64_t(before.st_dev) && into.Inode == uint64_t(before.st_ino)) piece.Place = TPlace::Cut;
      }
    PutOverwriteMark(handle);
    if (!SyncData(handle)) return false;
    noted = PutNote(note, before, 0, head, data, size);
    return WriteAt(handle, 0, head.data(), head.size(), done) &&
           WriteAt(handle, off_t(head.size()), data, size, done) && SyncData(handle);
  };
  if (::fstat(handle, &before) != 0) {
    result = Fail("Cannot write " + FName);
  } else if (!RoomFor(handle, before, newSize, NoteSize(size_t(newSize)))) {
    result = Fail("Cannot write " + FName);
  } else if (!CutTo(handle, 0)) {
    result = Fail("Cannot write " + FName);
    struct stat now {};
    if (::fstat(handle, &now) != 0 || now.st_size != before.st_size)
      FError += OldBytesLost(handle, head.size(), newSize, false);
  } else if (!writeNew()) {
    result = Fail("Cannot write " + FName);
    // Not a piece of the new page: the head alone, or nothing.
    CutTo(handle, done >= head.size() ? off_t(head.size()) : 0);
    // The note stays only where the file holds a beginning of the new
    // bytes after the head, for the next appender to take back.
    struct stat now {};
    if (noted && (::fstat(handle, &now) != 0 || now.st_size <= off_t(head.size()) || now.st_size >= newSize)) {
      DropNote(note);
      noted = false;
    }
    FError += OldBytesLost(handle, head.size(), newSize, noted);
  } else {
    if (noted) DropNote(note);
    RecordPiece(handle, before, off_t(head.size()), data, size);
    if (WhileOverwriting) WhileOverwriting();
  }
  ::flock(handle, LOCK_UN);
  ::close(handle);
  return result;
}

std::string TKRVSharedFile::OldBytesLost(int handle, size_t headSize, off_t newSize, bool noted) {
  std::string text = "\nThe pages the file held could not be kept";
  struct stat now {};
  if (::fstat(handle, &now) != 0) return text + ".";
  if (now.st_size == 0) return text + "; it is now empty.";
  if (now.st_size <= off_t(headSize)) return text + "; it now holds no page.";
  if (now.st_size == newSize) {
    FNewBytesKept = true;
    return text + "; it now holds the new page alone, which may not have reached the disk.";
  }
  if (noted) return text + "; it now holds a beginning of the new page, which the next page written to it takes back.";
  return text +
         "; it now holds a beginning of the new page, after which the next page written to it starts on a line of "
         "its own.";
}

TKRVSharedFile::TWrite TKRVSharedFile::Overwrite(const std::string& head, const void* data, size_t size) {
  Reset();
  Close();
  for (int tries = 0; tries < kReopenTries; ++tries) {
    bool notRegular = false;
    const int handle = OpenLocked(O_RDWR, notRegular);
    if (handle >= 0) return OverwriteLocked(handle, head, data, size);
    if (notRegular) return NotRegular();
    // A link at the name is replaced, never followed.
    if (errno == ELOOP) return MakeNew(head, true) ? Append(data, size) : TWrite::Failed;
    if (errno != ENOENT) return Fail("Cannot open " + FName);
    // Removed meanwhile: a new file, unless another workstation made one
    // meanwhile, which is then overwritten.
    if (MakeNew(head, false)) return Append(data, size);
    if (errno != EEXIST) return TWrite::Failed;
  }
  errno = EWOULDBLOCK;
  return Fail("Cannot open " + FName);
}
