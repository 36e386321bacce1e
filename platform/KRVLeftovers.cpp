#include "platform/KRVLeftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/KRVRegularFile.h"

namespace {

constexpr int kSuffixLength = 6;
// A folder still without its mark is being made for at most this long.
constexpr time_t kMakingSeconds = 60;
// Nested folders removed at most this deep (a list view's folder has none).
constexpr int kMaxDepth = 8;
// What a piece's name carries after the target's name and its dot.
constexpr char kPieceTag[] = "~ub04-";
constexpr size_t kPieceTagLength = sizeof kPieceTag - 1;
constexpr int kHostDigits = 16, kBootDigits = 8, kPidDigits = 8, kStartDigits = 12;
constexpr size_t kPieceSuffixLength =
    kPieceTagLength + kHostDigits + 1 + kBootDigits + 1 + kPidDigits + 1 + kStartDigits + 1 + kSuffixLength;
// How often a new file's lock is tried while a sweep looks at the file.
constexpr int kLockTries = 50;
// A target's name is kept in its piece's name up to this many bytes.
constexpr size_t kTargetNameBytes = 120;

bool TakeLock(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Whether a lock that could not be taken is held by another open file
// (rather than refused by a file system that takes no locks).
bool HeldElsewhere(int error) { return error == EAGAIN || error == EACCES; }

// A sweep run by root may hold a new file's lock while it looks at the
// file (which it leaves, having no mode yet): the maker tries again, a
// bounded number of times. A file system without such locks makes the
// file all the same.
void LockNewFile(int fd) {
  for (int i = 0; i < kLockTries && !TakeLock(fd); ++i) {
    if (!HeldElsewhere(errno)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string RandomSuffix() {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  std::string suffix;
  for (int i = 0; i < kSuffixLength; ++i) suffix += kLetters[pick(generator)];
  return suffix;
}

bool LetterOrDigit(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool OfOurNaming(const char* name, const std::string& prefix) {
  if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0 || std::strlen(name) != prefix.size() + kSuffixLength)
    return false;
  for (const char* c = name + prefix.size(); *c; ++c)
    if (!LetterOrDigit(*c)) return false;
  return true;
}

bool Old(const struct stat& st) { return std::time(nullptr) - st.st_mtime >= kMakingSeconds; }

bool Same(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The first line of a small system file, or "".
std::string FirstLine(const char* path) {
  std::string line;
  if (FILE* f = std::fopen(path, "re")) {
    char buffer[256];
    if (std::fgets(buffer, sizeof buffer, f)) line = buffer;
    std::fclose(f);
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

uint64_t Fnv1a(const std::string& text) {
  uint64_t h = 14695981039346656037ull;
  for (const unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

uint64_t ThisHost() {
  std::string machine = FirstLine("/etc/machine-id");
  if (machine.empty()) machine = FirstLine("/var/lib/dbus/machine-id");
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return Fnv1a(machine + '\n' + host);
}

uint32_t ThisBoot() {
  const std::string id = FirstLine("/proc/sys/kernel/random/boot_id");
  return id.size() >= 8 ? uint32_t(std::strtoul(id.substr(0, 8).c_str(), nullptr, 16)) : 0;
}

// When process `pid` started, in clock ticks since the boot; false where
// the system does not tell (no such process, or its entry hidden).
bool StartOf(uint32_t pid, uint64_t& start) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "re")) {
    char buffer[1024];
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    text.assign(buffer, n);
    std::fclose(f);
  }
  // The command name, in parentheses, may hold blanks: fields are counted
  // after its closing parenthesis (state is the 3rd field, start the 22nd).
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  const char* at = text.c_str() + close + 1;
  for (int field = 3; field < 22; ++field) {
    at = std::strchr(at + 1, ' ');
    if (!at) return false;
  }
  char* end = nullptr;
  start = std::strtoull(at + 1, &end, 10);
  return end != at + 1;
}

// Whether the process that made a piece of this boot may still run: a
// process with its id that started when it did (or whose start the system
// does not tell).
bool MakerMayRun(const TKRVMaker& maker) {
  if (maker.Pid == 0) return true;
  if (::kill(pid_t(maker.Pid), 0) != 0 && errno == ESRCH) return false;
  uint64_t start = 0;
  return maker.Start == 0 || !StartOf(maker.Pid, start) || start == maker.Start;
}

// Whether a piece made by `maker` is certainly a dead process's.
bool MakerGone(const TKRVMaker& maker) {
  static const TKRVMaker self = KRVThisMaker();
  if (maker.Host != self.Host) return false;  // another host's: never told
  if (maker.Boot != self.Boot) return true;   // an earlier boot of this host
  return !MakerMayRun(maker);
}

std::string Hex(uint64_t value, int digits) {
  std::string text(size_t(digits), '0');
  for (int i = digits - 1; i >= 0 && value; --i, value >>= 4) text[size_t(i)] = "0123456789abcdef"[value & 15];
  return text;
}

bool ReadHex(const std::string& text, size_t at, int digits, uint64_t& value) {
  value = 0;
  for (int i = 0; i < digits; ++i) {
    const char c = text[at + size_t(i)];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    value = value << 4 | uint64_t(digit);
  }
  return true;
}

// The target's name cut to kTargetNameBytes, never inside a character.
std::string TargetPart(const std::string& base) {
  if (base.size() <= kTargetNameBytes) return base;
  size_t cut = kTargetNameBytes;
  while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
  return base.substr(0, cut);
}

// A new file at `path` (nothing there before), locked, then given `mode`.
int MakeLocked(const std::string& path, unsigned mode) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  LockNewFile(fd);
  if (::fchmod(fd, mode & 07777) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Whether the file `name` in `dirFd` is a dead run's: a regular file of
// this account whose lock is free (`fd` then holds it), or one never given
// its mode and a minute old (its maker died making it; `fd` is -1).
bool FindDeadFile(int dirFd, const char* name, int& fd) {
  fd = -1;
  struct stat seen {};
  if (::fstatat(dirFd, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
      seen.st_uid != ::geteuid())
    return false;
  if ((seen.st_mode & 07777) == 0) return Old(seen);
  fd = ::openat(dirFd, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && Same(st, seen) && TakeLock(fd)) return true;
  ::close(fd);
  fd = -1;
  return false;
}

// Whether the piece `name` in `dirFd`, whose maker is gone, is free to go:
// a regular file of this account whose lock can be taken (`fd` then holds
// it) or is taken by no one on this file system (`fd` -1 when the piece,
// never given its mode, cannot be opened).
bool DeadPiece(int dirFd, const char* name, int& fd) {
  fd = -1;
  struct stat seen {};
  if (::fstatat(dirFd, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
      seen.st_uid != ::geteuid())
    return false;
  fd = ::openat(dirFd, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == EACCES && (seen.st_mode & 07777) == 0;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && Same(st, seen) && (TakeLock(fd) || !HeldElsewhere(errno))) return true;
  ::close(fd);
  fd = -1;
  return false;
}

std::string& PieceRecord() {
  static std::string path;
  return path;
}

// The record is read this far (a longer one is cut to its whole lines
// before here), and names at most this many folders: a start sweeps them
// in a moment, whatever was put at the record's name.
constexpr size_t kRecordMaxBytes = 256 * 1024;
constexpr size_t kRecordMaxFolders = 1000;

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// The record, opened as the program's own files are (KRVOpenRegularFile:
// without waiting, a regular file only), never through a link, and used
// only when it is this account's with one link (made, 0600, where nothing
// is at its name); then locked, waited for at most a second. -1 when it
// cannot be, `why` then says why and what is at the name is left as it is.
int OpenRecord(const std::string& path, std::string& why) {
  if (path.empty()) return -1;
  int fd = -1;
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    const TKRVRegularFile record = KRVOpenRegularFile(path, O_RDWR | O_NOFOLLOW);
    fd = record.Handle;
    if (fd >= 0) break;
    if (record.NotRegular) {
      why = KRVNotRegularFileText(Quoted(path), "it is left as it is and no record of folders is kept.");
      return -1;
    }
    if (record.Error == ELOOP) {
      why = Quoted(path) + " is a link; it is left as it is and no record of folders is kept.";
      return -1;
    }
    if (record.Error != ENOENT) {
      why = Quoted(path) + " cannot be opened (" + std::strerror(record.Error) + "); no record of folders is kept.";
      return -1;
    }
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) {
      why = Quoted(path) + " cannot be made (" + std::strerror(errno) + "); no record of folders is kept.";
      return -1;
    }
  }
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_nlink != 1 || st.st_uid != ::geteuid()) {
    why = Quoted(path) + (st.st_uid != ::geteuid() ? " belongs to another account" : " has another name (a hard link)") +
          "; it is left as it is and no record of folders is kept.";
    ::close(fd);
    return -1;
  }
  // The account's own record, left open to others by another program.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) {
    // Kept as it is: it names folders, never patients.
  }
  for (int i = 0; i < 1000; ++i) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::close(fd);
  return -1;
}

int OpenRecord(const std::string& path) {
  std::string why;
  return OpenRecord(path, why);
}

// The record's lines, read from the start of `fd`: the whole lines of its
// first kRecordMaxBytes, at most kRecordMaxFolders of them. `cut` is set
// when the record held more.
std::vector<std::string> RecordLines(int fd, bool& cut) {
  std::string text(kRecordMaxBytes + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  cut = got > kRecordMaxBytes;
  text.resize(std::min(got, kRecordMaxBytes));
  std::vector<std::string> lines;
  for (size_t at = 0, end = 0; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    if (lines.size() == kRecordMaxFolders) {
      cut = true;
      break;
    }
    if (end > at) lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

std::vector<std::string> RecordLines(int fd) {
  bool cut = false;
  return RecordLines(fd, cut);
}

// ---- The start's sweep of the folders the record lists.
//
// It runs on threads of its own, so that a listed folder on a share that
// does not answer (a network share whose server went away: every call on
// the folder waits in the kernel) holds neither the start nor the
// program's end. A worker sweeps the folders one after the other; the
// keeper waits for each folder's answer at most FolderWait, and a folder
// that has not answered by then is kept in the record for a later start
// while a new worker goes on with the rest (the one left waiting is never
// joined: it may wait for as long as the share is gone). Once every folder
// has answered or been left, the keeper writes the record, under its lock,
// from what the record holds then: only the folders found to hold no piece
// (or not to be swept from here) leave it. The record is read and written
// only under its lock and each time whole; the program's end stops any
// write not yet begun.

enum class TAnswer {
  Waiting,
  Drop,      // holds no piece, or is not swept from here: it leaves the record
  Keep,      // still holds a piece
  NoAnswer,  // did not answer within FolderWait: it stays for a later start
};

// At most this many workers are left waiting on folders that do not
// answer; the folders after the last are left unswept, in the record.
constexpr unsigned kMaxLeftWaiting = 4;

// One sweep, shared by the start that began it, its workers, its keeper
// and the program's end; it lives as long as any of them holds it.
struct TRecordSweep {
  std::mutex Lock;
  std::condition_variable Changed;
  std::string Record;
  std::chrono::milliseconds FolderWait{0};
  std::vector<std::string> Folders;  // as the record listed them, each once
  std::vector<TAnswer> Answers;      // one for each folder
  size_t Taken = 0;                  // folders a worker took
  size_t Answered = 0;               // answers other than Waiting
  std::chrono::steady_clock::time_point TakenAt;  // when the last was taken
  unsigned Worker = 0;     // the worker now sweeping (one left waiting has another number)
  unsigned LeftWaiting = 0;
  int Removed = 0;
  // Folders a piece was made in since the sweep began (RecordFolder): kept
  // whatever the sweep found there.
  std::set<std::string> RecordedSince;
  bool Ending = false;   // the program ends: the record is no longer written
  bool Writing = false;  // the keeper is writing the record
  bool Done = false;     // the record is written, or will not be
};

// The sweep started last. Never destroyed: a worker left waiting on a
// folder may outlive everything static.
struct TSweeps {
  std::mutex Lock;
  std::shared_ptr<TRecordSweep> Last;
};

TSweeps& Sweeps() {
  static TSweeps* sweeps = new TSweeps;
  return *sweeps;
}

std::shared_ptr<TRecordSweep> LastSweep() {
  TSweeps& sweeps = Sweeps();
  std::lock_guard<std::mutex> hold(sweeps.Lock);
  return sweeps.Last;
}

// The program's end, or a new sweep: nothing more is written by `sweep`
// (a write already begun is waited for, at most a few seconds: it touches
// only the record). Its workers are left as they are.
void EndSweep(TRecordSweep& sweep) {
  std::unique_lock<std::mutex> lock(sweep.Lock);
  sweep.Ending = true;
  sweep.Changed.notify_all();
  sweep.Changed.wait_for(lock, std::chrono::seconds(3), [&] { return !sweep.Writing; });
}

void MakeLast(const std::shared_ptr<TRecordSweep>& sweep) {
  std::shared_ptr<TRecordSweep> previous;
  {
    TSweeps& sweeps = Sweeps();
    std::lock_guard<std::mutex> hold(sweeps.Lock);
    previous = std::exchange(sweeps.Last, sweep);
  }
  if (previous) EndSweep(*previous);
}

// A piece was made in `folder` while the sweep of `record` may run.
void RecordedMeanwhile(const std::string& record, const std::string& folder) {
  const std::shared_ptr<TRecordSweep> sweep = LastSweep();
  if (!sweep) return;
  std::lock_guard<std::mutex> hold(sweep->Lock);
  if (!sweep->Done && sweep->Record == record) sweep->RecordedSince.insert(folder);
}

// Adds the folder of the piece `name` to the record, once.
void RecordFolder(const std::string& name) {
  if (PieceRecord().empty()) return;
  const size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : name.substr(0, slash + 1);
  char* real = ::realpath(folder.c_str(), nullptr);
  if (!real) return;
  const std::string line = std::string(real) + "\n";
  std::free(real);
  if (line.find('\n') != line.size() - 1) return;
  // A sweep reading the record now keeps the folder, whatever it found
  // there (see TRecordSweep::RecordedSince).
  RecordedMeanwhile(PieceRecord(), line.substr(0, line.size() - 1));
  const int fd = OpenRecord(PieceRecord());
  if (fd < 0) return;
  const std::vector<std::string> lines = RecordLines(fd);
  if (std::find(lines.begin(), lines.end(), line.substr(0, line.size() - 1)) == lines.end()) {
    ::lseek(fd, 0, SEEK_END);
    if (::write(fd, line.data(), line.size()) < 0) {
      // Not recorded: the next write into that folder still removes it.
    }
  }
  ::close(fd);
}

// Whether `name` in `dirFd` is still the file open as `fd`.
bool StillNamed(int dirFd, const char* name, int fd) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && Same(held, named);
}

// The folder open as `dirFd` listed (through a descriptor of its own, so
// `dirFd` stays open), or null.
DIR* ListFolder(int dirFd) {
  const int listFd = ::dup(dirFd);
  if (listFd < 0) return nullptr;
  DIR* dir = ::fdopendir(listFd);
  if (!dir) ::close(listFd);
  else ::rewinddir(dir);  // the copy shares the place an earlier listing left
  return dir;
}

// Whether the folder open as `dirFd` holds a file that reads as a piece.
bool HoldsPieces(int dirFd) {
  DIR* dir = ListFolder(dirFd);
  if (!dir) return false;
  bool found = false;
  TKRVMaker maker;
  while (const dirent* entry = ::readdir(dir))
    if (KRVReadPieceName(entry->d_name, maker)) found = true;
  ::closedir(dir);
  return found;
}

// Removes the dead pieces of the folder open as `dirFd`; answers how many
// went.
int RemoveDeadPiecesIn(int dirFd) {
  DIR* dir = ListFolder(dirFd);
  if (!dir) return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    TKRVMaker maker;
    if (!KRVReadPieceName(entry->d_name, maker) || !MakerGone(maker)) continue;
    int fd = -1;
    if (!DeadPiece(dirFd, entry->d_name, fd)) continue;
    if ((fd < 0 || StillNamed(dirFd, entry->d_name, fd)) && ::unlinkat(dirFd, entry->d_name, 0) == 0) ++removed;
    if (fd >= 0) ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

// The recorded folder `path` opened to be listed, when it is reached with
// no link (every part of it a folder, none a link, ".", ".." or empty: the
// absolute name a piece's folder is recorded by) and belongs to this
// account; -1 otherwise.
int OpenRecordedFolder(const std::string& path) {
  if (path.size() < 2 || path[0] != '/') return -1;
  int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (size_t at = 1; fd >= 0 && at <= path.size();) {
    const size_t end = std::min(path.find('/', at), path.size());
    const std::string part = path.substr(at, end - at);
    const bool last = end == path.size();
    at = end + 1;
    int next = -1;
    struct stat st {};
    if (!part.empty() && part != "." && part != "..")
      next = ::openat(fd, part.c_str(), (last ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || (last && st.st_uid != ::geteuid()))) {
      ::close(fd);
      fd = -1;
    }
    if (last) break;
  }
  return fd;
}

// Removes everything in the folder open as `dirFd`, never through a link.
void RemoveContents(int dirFd, int depth) {
  const int listFd = ::dup(dirFd);
  if (listFd < 0) return;
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    ::close(listFd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat st {};
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth >= kMaxDepth) continue;
      const int sub = ::openat(dirFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      RemoveContents(sub, depth + 1);
      ::close(sub);
      ::unlinkat(dirFd, entry->d_name, AT_REMOVEDIR);
    } else {
      ::unlinkat(dirFd, entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

// Whether the folder open as `dirFd` is a dead run's; `mark` then holds
// its mark's lock (-1 when it has none) until the folder is gone.
bool DeadFolder(int dirFd, int& mark) {
  struct stat folder {};
  if (::fstat(dirFd, &folder) != 0 || folder.st_uid != ::geteuid()) return false;
  if (FindDeadFile(dirFd, kKRVLiveMark, mark)) return true;
  struct stat st {};
  // No mark at all: a run killed before it marked the folder, or a run of
  // an older build; a folder just made is left to its maker.
  return ::fstatat(dirFd, kKRVLiveMark, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT && Old(folder);
}

// Sweeps the recorded folder `folder`; `removed` counts the pieces that
// went.
TAnswer SweepRecordedFolder(const std::string& folder, int& removed) {
  // A folder reached through a link, or another account's, is not swept
  // from here (the next write into it still sweeps it) and is dropped.
  const int dirFd = OpenRecordedFolder(folder);
  if (dirFd < 0) return TAnswer::Drop;
  removed += RemoveDeadPiecesIn(dirFd);
  const bool holds = HoldsPieces(dirFd);
  ::close(dirFd);
  return holds ? TAnswer::Keep : TAnswer::Drop;
}

// A worker: sweeps the folders not yet taken, one after the other, until
// none is left or the keeper left it waiting on one.
void SweepFolders(std::shared_ptr<TRecordSweep> sweep, unsigned me) {
  std::unique_lock<std::mutex> lock(sweep->Lock);
  while (sweep->Worker == me && sweep->Taken < sweep->Folders.size()) {
    const size_t at = sweep->Taken++;
    sweep->TakenAt = std::chrono::steady_clock::now();
    sweep->Changed.notify_all();
    const std::string folder = sweep->Folders[at];
    lock.unlock();
    int removed = 0;
    const TAnswer answer = SweepRecordedFolder(folder, removed);
    lock.lock();
    if (sweep->Worker != me) return;  // too late: the folder stays in the record
    sweep->Answers[at] = answer;
    ++sweep->Answered;
    sweep->Removed += removed;
    sweep->Changed.notify_all();
  }
}

bool StartWorker(const std::shared_ptr<TRecordSweep>& sweep) {
  try {
    std::thread(SweepFolders, sweep, ++sweep->Worker).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// The folders no worker took stay in the record, unswept.
void LeaveTheRest(TRecordSweep& sweep) {
  for (; sweep.Taken < sweep.Folders.size(); ++sweep.Taken) {
    sweep.Answers[sweep.Taken] = TAnswer::NoAnswer;
    ++sweep.Answered;
  }
  ++sweep.Worker;
  sweep.Changed.notify_all();
}

// Writes the record from what it holds now, less the folders this sweep
// dropped (unless a piece was made there meanwhile); nothing once the
// program's end began.
void WriteRecord(TRecordSweep& sweep) {
  std::unique_lock<std::mutex> lock(sweep.Lock);
  if (sweep.Ending) return;
  lock.unlock();
  const int fd = OpenRecord(sweep.Record);
  lock.lock();
  if (fd < 0 || sweep.Ending) {
    if (fd >= 0) ::close(fd);
    return;
  }
  std::set<std::string> dropped;
  for (size_t i = 0; i < sweep.Folders.size(); ++i)
    if (sweep.Answers[i] == TAnswer::Drop && !sweep.RecordedSince.count(sweep.Folders[i]))
      dropped.insert(sweep.Folders[i]);
  sweep.Writing = true;
  lock.unlock();
  std::string kept;
  std::set<std::string> seen;
  for (const std::string& folder : RecordLines(fd))
    if (!dropped.count(folder) && seen.insert(folder).second) kept += folder + "\n";
  if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, kept.data(), kept.size(), 0) < 0) {
    // A record left short only forgets folders; their next write sweeps them.
  }
  ::close(fd);
  lock.lock();
  sweep.Writing = false;
}

// The keeper: waits for each folder's answer at most FolderWait, leaves
// a folder that does not answer to a later start, and writes the record
// when every folder has answered or been left.
void KeepSweep(std::shared_ptr<TRecordSweep> sweep) {
  std::unique_lock<std::mutex> lock(sweep->Lock);
  while (!sweep->Ending && sweep->Answered < sweep->Folders.size()) {
    const bool sweeping = sweep->Taken > 0 && sweep->Answers[sweep->Taken - 1] == TAnswer::Waiting;
    if (!sweeping) {
      sweep->Changed.wait(lock);  // a worker takes the next folder
      continue;
    }
    const auto due = sweep->TakenAt + sweep->FolderWait;
    if (sweep->Changed.wait_until(lock, due) == std::cv_status::no_timeout) continue;
    const size_t at = sweep->Taken - 1;
    if (sweep->Ending || sweep->Answers[at] != TAnswer::Waiting ||
        std::chrono::steady_clock::now() < sweep->TakenAt + sweep->FolderWait)
      continue;
    // The folder does not answer: it stays in the record, and a new worker
    // goes on with the rest.
    sweep->Answers[at] = TAnswer::NoAnswer;
    ++sweep->Answered;
    if (++sweep->LeftWaiting == kMaxLeftWaiting || !StartWorker(sweep)) LeaveTheRest(*sweep);
  }
  lock.unlock();
  WriteRecord(*sweep);
  lock.lock();
  sweep->Done = true;
  sweep->Changed.notify_all();
}

// Reads the record and starts its sweep; answers it (Done at once where
// the record cannot be used or lists nothing to sweep).
std::shared_ptr<TRecordSweep> StartSweep(std::string* why, std::chrono::milliseconds folderWait) {
  std::string refused;
  auto sweep = std::make_shared<TRecordSweep>();
  sweep->Record = PieceRecord();
  sweep->FolderWait = folderWait;
  const int fd = OpenRecord(sweep->Record, refused);
  if (why) *why = refused;
  bool cut = false;
  if (fd >= 0) {
    std::set<std::string> seen;
    for (const std::string& folder : RecordLines(fd, cut))
      if (seen.insert(folder).second) sweep->Folders.push_back(folder);
    ::close(fd);
  }
  if (cut && why)
    *why = Quoted(sweep->Record) + " held more than " + std::to_string(kRecordMaxFolders) + " folders or " +
           std::to_string(kRecordMaxBytes) + " bytes; only its beginning was swept and kept.";
  sweep->Answers.assign(sweep->Folders.size(), TAnswer::Waiting);
  // A record that lists nothing and held no more than it lists is as the
  // sweep would leave it.
  sweep->Done = fd < 0 || (sweep->Folders.empty() && !cut);
  MakeLast(sweep);
  if (sweep->Done) return sweep;
  std::lock_guard<std::mutex> hold(sweep->Lock);
  sweep->TakenAt = std::chrono::steady_clock::now();
  try {
    std::thread(KeepSweep, sweep).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the record stays as it is for a later start.
    sweep->Done = true;
    return sweep;
  }
  if (!StartWorker(sweep)) LeaveTheRest(*sweep);
  return sweep;
}

}  // namespace

TKRVMaker KRVThisMaker() {
  static const uint64_t host = ThisHost();
  static const uint32_t boot = ThisBoot();
  TKRVMaker maker;
  maker.Host = host;
  maker.Boot = boot;
  maker.Pid = uint32_t(::getpid());
  if (!StartOf(maker.Pid, maker.Start)) maker.Start = 0;
  return maker;
}

std::string KRVPieceName(const std::string& target, const TKRVMaker& maker, const std::string& letters) {
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  return folder + "." + TargetPart(base) + "." + kPieceTag + Hex(maker.Host, kHostDigits) + "-" +
         Hex(maker.Boot, kBootDigits) + "-" + Hex(maker.Pid, kPidDigits) + "-" + Hex(maker.Start, kStartDigits) +
         "-" + letters;
}

bool KRVReadPieceName(const std::string& name, TKRVMaker& maker) {
  // "." + at least one byte of the target's name + "." before the suffix.
  if (name.size() < kPieceSuffixLength + 3 || name[0] != '.' || name.find('/') != std::string::npos) return false;
  size_t at = name.size() - kPieceSuffixLength;
  if (name[at - 1] != '.' || name.compare(at, kPieceTagLength, kPieceTag) != 0) return false;
  at += kPieceTagLength;
  uint64_t host = 0, boot = 0, pid = 0, start = 0;
  const auto field = [&](int digits, uint64_t& value) {
    const bool ok = ReadHex(name, at, digits, value) && name[at + size_t(digits)] == '-';
    at += size_t(digits) + 1;
    return ok;
  };
  if (!field(kHostDigits, host) || !field(kBootDigits, boot) || !field(kPidDigits, pid) ||
      !field(kStartDigits, start))
    return false;
  for (; at < name.size(); ++at)
    if (!LetterOrDigit(name[at])) return false;
  maker = TKRVMaker{host, uint32_t(boot), uint32_t(pid), start};
  return true;
}

int KRVMakePiece(const std::string& target, unsigned mode, std::string& name) {
  const TKRVMaker self = KRVThisMaker();
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = KRVPieceName(target, self, RandomSuffix());
    const int fd = MakeLocked(name, mode);
    if (fd >= 0) {
      const int error = errno;
      RecordFolder(name);
      errno = error;
    }
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

void KRVSetPieceRecord(const std::string& path) { PieceRecord() = path; }

void KRVStartRecordSweep(std::string* why, std::chrono::milliseconds folderWait) {
  StartSweep(why, folderWait);
}

bool KRVRecordSweepEnded(std::chrono::milliseconds bound) {
  const std::shared_ptr<TRecordSweep> sweep = LastSweep();
  if (!sweep) return true;
  std::unique_lock<std::mutex> lock(sweep->Lock);
  return sweep->Changed.wait_for(lock, bound, [&] { return sweep->Done; });
}

void KRVEndRecordSweep() {
  const std::shared_ptr<TRecordSweep> sweep = LastSweep();
  if (sweep) EndSweep(*sweep);
}

int KRVRemoveRecordedDeadPieces(std::string* why, std::chrono::milliseconds folderWait) {
  const std::shared_ptr<TRecordSweep> sweep = StartSweep(why, folderWait);
  std::unique_lock<std::mutex> lock(sweep->Lock);
  sweep->Changed.wait(lock, [&] { return sweep->Done; });
  return sweep->Removed;
}

int KRVRemoveDeadPieces(const std::string& folder) {
  const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return 0;
  const int removed = RemoveDeadPiecesIn(dirFd);
  ::close(dirFd);
  return removed;
}

int KRVMarkLiveFolder(const std::string& folder) { return MakeLocked(folder + "/" + kKRVLiveMark, 0600); }

int KRVRemoveDeadFolders(const std::string& parent, const std::string& prefix) {
  DIR* dir = ::opendir(parent.empty() ? "." : parent.c_str());
  if (!dir) return 0;
  const int parentFd = ::dirfd(dir);
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (!OfOurNaming(entry->d_name, prefix)) continue;
    const int dirFd = ::openat(parentFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) continue;
    int mark = -1;
    if (DeadFolder(dirFd, mark) && StillNamed(parentFd, entry->d_name, dirFd)) {
      RemoveContents(dirFd, 0);
      if (::unlinkat(parentFd, entry->d_name, AT_REMOVEDIR) == 0) ++removed;
    }
    if (mark >= 0) ::close(mark);
    ::close(dirFd);
  }
  ::closedir(dir);
  return removed;
}
