// The shared batch file at every step of a write: a writer that dies
// before any of its calls on the file (a kill, a crash), or half-way
// through a write call, and one whose calls fail from some call on (a disk
// that fails, a full disk). An overwrite leaves the old pages, nothing, a
// beginning of the new page or the new page, never a mix, and the file
// keeps its inode and mode; a failure says when the old pages are gone. A
// piece of a page an appender left when it died is taken back by the next
// writer.
//
// The system calls a writer makes on a file (write, pwrite, ftruncate,
// fallocate, fsync, fdatasync, pread) are defined in this test program
// itself, ahead of the C library's: while a test watches a file, each call
// on it is counted and, from the call the test names on, failed with an
// error or ended by the process dying. Each goes to the system otherwise.
// So the tests see the calls whatever code makes them, and stop the
// writer at each of them in a child process killed for real.
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KRVTestChild.h"
#include "KRVSmallDisk.h"
#include "KRVTestUtil.h"
#include "platform/KRVSharedFile.h"

namespace callfaults {

// A full disk fails the calls that take room (writes, fallocate, and the
// syncs that write); a failing disk fails every call.
enum class TKind { Read, Write, Truncate, Other };

enum class TAct {
  Fail,        // the call fails with TPlan::Error (ENOSPC not a read or a truncate)
  Die,         // the process dies before the call
  DieHalfWay,  // a write call writes half its bytes, then the process dies
};

struct TPlan {
  bool On = false;
  dev_t Dev = 0;
  ino_t Ino = 0;
  int From = 1;  // the first call on the file (1-based) the plan acts on
  TAct Act = TAct::Fail;
  int Error = 0;
  bool NoAllocate = false;        // fallocate answers EOPNOTSUPP
  uint64_t FreeBytes = UINT64_MAX;  // what fstatvfs says is free (MAX: the truth)
  bool OneRead = false;           // only reads are counted, and only the From-th fails
  int Calls = 0;                  // calls on the file so far
  std::string Folder = {};        // not empty: every file in this folder is watched (the file's note too)
};

TPlan gPlan;

// Starts watching the file at `path` with `plan` (every file in its folder
// when `plan.Folder` is set).
void Watch(const std::string& path, TPlan plan) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    ADD_FAILURE() << "no file to watch: " << path;
    return;
  }
  plan.On = true;
  plan.Dev = st.st_dev;
  plan.Ino = st.st_ino;
  plan.Calls = 0;
  gPlan = plan;
}
void StopWatching() { gPlan.On = false; }

bool Watched(int fd) {
  if (!gPlan.On) return false;
  if (!gPlan.Folder.empty()) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    return std::strncmp(target, gPlan.Folder.c_str(), gPlan.Folder.size()) == 0 && target[gPlan.Folder.size()] == '/';
  }
  struct stat st {};
  return ::syscall(SYS_fstat, fd, &st) == 0 && st.st_dev == gPlan.Dev && st.st_ino == gPlan.Ino;
}

[[noreturn]] void Die() {
  ::syscall(SYS_kill, ::syscall(SYS_getpid), SIGKILL);
  for (;;) ::pause();
}

// What becomes of a call on `fd` of kind `kind`: an errno to fail with (0:
// none), or a write to be cut at half and the process ended.
struct TVerdict {
  int Error = 0;
  bool HalfThenDie = false;
};

TVerdict Check(int fd, TKind kind) {
  TVerdict verdict;
  if (!Watched(fd)) return verdict;
  if (gPlan.OneRead) {
    if (kind == TKind::Read && ++gPlan.Calls == gPlan.From) verdict.Error = gPlan.Error;
    return verdict;
  }
  const int call = ++gPlan.Calls;
  if (call < gPlan.From) return verdict;
  switch (gPlan.Act) {
    case TAct::Fail:
      if (gPlan.Error != ENOSPC || (kind != TKind::Read && kind != TKind::Truncate)) verdict.Error = gPlan.Error;
      break;
    case TAct::Die:
      Die();
    case TAct::DieHalfWay:
      if (kind == TKind::Write) verdict.HalfThenDie = true;
      break;
  }
  return verdict;
}

long Write(long number, int fd, const void* buf, size_t n, off64_t at, bool positioned) {
  const TVerdict verdict = Check(fd, TKind::Write);
  if (verdict.Error != 0) {
    errno = verdict.Error;
    return -1;
  }
  if (verdict.HalfThenDie) {
    if (positioned) ::syscall(number, fd, buf, n / 2, at);
    else ::syscall(number, fd, buf, n / 2);
    Die();
  }
  return positioned ? ::syscall(number, fd, buf, n, at) : ::syscall(number, fd, buf, n);
}

long Other(int fd, TKind kind, long answer(int)) {
  const TVerdict verdict = Check(fd, kind);
  if (verdict.Error != 0) {
    errno = verdict.Error;
    return -1;
  }
  return answer(fd);
}

}  // namespace callfaults

using callfaults::Check;
using callfaults::gPlan;
using callfaults::TKind;

extern "C" {

ssize_t write(int fd, const void* buf, size_t n) { return callfaults::Write(SYS_write, fd, buf, n, 0, false); }
ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  return callfaults::Write(SYS_pwrite64, fd, buf, n, at, true);
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t at) {
  return callfaults::Write(SYS_pwrite64, fd, buf, n, at, true);
}

ssize_t pread(int fd, void* buf, size_t n, off_t at) {
  const callfaults::TVerdict verdict = Check(fd, TKind::Read);
  if (verdict.Error != 0) {
    errno = verdict.Error;
    return -1;
  }
  return ::syscall(SYS_pread64, fd, buf, n, at);
}
ssize_t pread64(int fd, void* buf, size_t n, off64_t at) { return pread(fd, buf, n, at); }

int ftruncate(int fd, off_t size) noexcept {
  const callfaults::TVerdict verdict = Check(fd, TKind::Truncate);
  if (verdict.Error != 0) {
    errno = verdict.Error;
    return -1;
  }
  return int(::syscall(SYS_ftruncate, fd, size));
}
int ftruncate64(int fd, off64_t size) noexcept { return ftruncate(fd, size); }

int fallocate(int fd, int mode, off_t at, off_t size) {
  const callfaults::TVerdict verdict = Check(fd, TKind::Other);
  if (verdict.Error != 0) {
    errno = verdict.Error;
    return -1;
  }
  if (gPlan.NoAllocate && callfaults::Watched(fd)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return int(::syscall(SYS_fallocate, fd, mode, at, size));
}
int fallocate64(int fd, int mode, off64_t at, off64_t size) { return fallocate(fd, mode, at, size); }

int fsync(int fd) {
  return int(callfaults::Other(fd, TKind::Other, [](int f) { return ::syscall(SYS_fsync, f); }));
}
int fdatasync(int fd) {
  return int(callfaults::Other(fd, TKind::Other, [](int f) { return ::syscall(SYS_fdatasync, f); }));
}

int fstatvfs(int fd, struct statvfs* answer) noexcept {
  using TReal = int (*)(int, struct statvfs*);
  static const auto real = reinterpret_cast<TReal>(::dlsym(RTLD_NEXT, "fstatvfs"));
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  const int result = real(fd, answer);
  if (result == 0 && gPlan.FreeBytes != UINT64_MAX && callfaults::Watched(fd) && answer->f_frsize > 0)
    answer->f_bavail = fsblkcnt_t(gPlan.FreeBytes / answer->f_frsize);
  return result;
}

}  // extern "C"

namespace {

namespace fs = std::filesystem;
using TWrite = TKRVSharedFile::TWrite;

const std::string kFormFeedLine("\x0c\r\n", 3);

// A page of about `size` bytes of `fill` lines, ended by its form-feed
// line, as the batch file holds them.
std::string Page(char fill, size_t size) {
  std::string page;
  while (page.size() + 80 < size) page += std::string(78, fill) + "\r\n";
  return page + kFormFeedLine;
}

std::string ReadFile(const std::string& path) {
  const std::vector<uint8_t> bytes = krvtest::FileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}
void PutFile(const std::string& path, const std::string& text) {
  krvtest::PutFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Which of the states an overwrite may leave the file in it is: the old
// bytes, the new ones, a beginning of the new ones (nothing too), or a mix.
std::string StateOf(const std::string& file, const std::string& old, const std::string& made) {
  if (file == old) return "old";
  if (file == made) return "new";
  if (file.size() < made.size() && made.compare(0, file.size(), file) == 0) return "a beginning of the new";
  return "a mix";
}

// The child's exit code, or minus the signal that ended it; a child that
// does not end within 20 s is killed and answers 1000.
int ChildEnd(pid_t child) {
  int status = 0;
  for (int waited = 0; waited < 20000; ++waited) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    if (done < 0) return 1000;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return 1000;
}

class TSharedBatch : public krvtest::TScratchDir {
 public:
  // The batch file holding `bytes`, mode 0664 as a group's shared file.
  explicit TSharedBatch(const std::string& bytes) : Name(Dir() + "/batch.txt") {
    PutFile(Name, bytes);
    EXPECT_EQ(::chmod(Name.c_str(), 0664), 0);
    EXPECT_EQ(::stat(Name.c_str(), &Before), 0);
  }
  // Still the same file, its mode kept, and nothing else in the folder
  // (but the note of the write in progress, where `noteMayStay`).
  void ExpectSameFile(bool noteMayStay = false) const {
    struct stat after {};
    ASSERT_EQ(::stat(Name.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, Before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0664u);
    const bool noted = fs::exists(TKRVSharedFile::NoteName(Name));
    EXPECT_TRUE(noteMayStay || !noted);
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir()), {}), noted ? 2 : 1);
  }

  const std::string Name;
  struct stat Before {};
};

// The old batch file: its form-feed line and two pages.
const std::string kOld = kFormFeedLine + Page('O', 30000) + Page('P', 30000);

// New pages bigger than the old file (room must be found for them) and
// smaller (the old file's room is enough).
struct TNewPage {
  const char* What;
  size_t Size;
};
const TNewPage kNewPages[] = {{"a bigger new page", 90000}, {"a smaller new page", 5000}};

constexpr int kMostCalls = 40;

// The page the next writer appends after a fault.
const std::string kNext = Page('X', 3000);

// The next writer appends kNext to the file as the fault left it. The
// file must then hold `kept` and kNext after it, and the writer must have
// taken back `takenBack` bytes from the end and found `unended` bytes that
// are not a whole page before them.
void ExpectNextAppend(const TSharedBatch& batch, const std::string& kept, off_t takenBack, off_t unended = 0) {
  TKRVSharedFile next(batch.Name);
  ASSERT_EQ(next.Append(kNext.data(), kNext.size()), TWrite::Written) << next.Error();
  EXPECT_EQ(ReadFile(batch.Name), kept + kNext);
  EXPECT_EQ(next.TakenBack(), takenBack);
  EXPECT_EQ(next.Unended(), unended);
  batch.ExpectSameFile();
}

}  // namespace

// A writer overwriting the batch file is killed before its first call on
// the file, then before its second, and so on until one overwrite ends;
// and again with each write call cut at half its bytes. After each kill
// the file holds the old pages, nothing, a beginning of the new page or
// the new page: never old pages followed by new bytes, nor new bytes
// followed by old ones. The next page appended goes after the old pages
// or the new one; a beginning of the new one it takes back.
TEST(TKRVSharedFileFaults, AnOverwriteKilledAtAnyCallLeavesTheOldOrABeginningOfTheNew) {
  for (const TNewPage& newPage : kNewPages) {
    for (const callfaults::TAct act : {callfaults::TAct::Die, callfaults::TAct::DieHalfWay}) {
      const std::string page = Page('N', newPage.Size), made = kFormFeedLine + page;
      std::set<std::string> states;
      bool ended = false;
      for (int call = 1; call <= kMostCalls && !ended; ++call) {
        SCOPED_TRACE(std::string(newPage.What) + (act == callfaults::TAct::Die ? ", killed before" : ", killed in") +
                     " call " + std::to_string(call));
        TSharedBatch batch(kOld);
        const pid_t child = krvtest::ForkChild([&] {
          callfaults::Watch(batch.Name, {.From = call, .Act = act});
          TKRVSharedFile file(batch.Name);
          return file.Overwrite(kFormFeedLine, page.data(), page.size()) == TWrite::Written ? 0 : 1;
        });
        ASSERT_GT(child, 0);
        const int end = ChildEnd(child);
        const std::string file = ReadFile(batch.Name);
        if (end == 0) {
          ended = true;
          EXPECT_EQ(file, made);
        } else {
          EXPECT_EQ(end, -SIGKILL);
        }
        const std::string state = StateOf(file, kOld, made);
        EXPECT_NE(state, "a mix") << file.size() << " bytes";
        states.insert(state);
        batch.ExpectSameFile(true);
        // The next page: after the old pages or the new one, and in place
        // of a beginning of the new one, which its note tells.
        if (state == "old") ExpectNextAppend(batch, kOld, 0);
        else if (state == "new") ExpectNextAppend(batch, made, 0);
        else ExpectNextAppend(batch, kFormFeedLine, off_t(file.size()));
      }
      EXPECT_TRUE(ended);
      // Killed before a call, the writer has left the old pages at least
      // once; cut in a write call, it has always emptied the file first.
      EXPECT_EQ(states.count("old"), act == callfaults::TAct::Die ? 1u : 0u);
      EXPECT_TRUE(states.count("a beginning of the new")) << "no kill came between emptying and writing";
    }
  }
}

// Every call on the file fails from some call on, with EIO (a disk that
// fails) or ENOSPC (a full disk). The overwrite fails, and the file holds
// the old pages, or no page (the new bytes taken back) with the message
// saying that the old pages could not be kept; never a mix.
TEST(TKRVSharedFileFaults, AnOverwriteFailingFromAnyCallOnLeavesNoMixAndSaysWhatIsLost) {
  for (const int error : {EIO, ENOSPC}) {
    for (const TNewPage& newPage : kNewPages) {
      const std::string page = Page('N', newPage.Size), made = kFormFeedLine + page;
      bool ended = false, lost = false;
      for (int call = 1; call <= kMostCalls && !ended; ++call) {
        SCOPED_TRACE(std::string(std::strerror(error)) + ", " + newPage.What + ", from call " + std::to_string(call));
        TSharedBatch batch(kOld);
        TKRVSharedFile file(batch.Name);
        callfaults::Watch(batch.Name, {.From = call, .Act = callfaults::TAct::Fail, .Error = error});
        const TWrite written = file.Overwrite(kFormFeedLine, page.data(), page.size());
        callfaults::StopWatching();
        const std::string bytes = ReadFile(batch.Name);
        const std::string state = StateOf(bytes, kOld, made);
        EXPECT_NE(state, "a mix") << bytes.size() << " bytes";
        batch.ExpectSameFile(true);
        if (written == TWrite::Written) {
          ended = true;
          EXPECT_EQ(state, "new");
          continue;
        }
        EXPECT_EQ(written, TWrite::Failed);
        EXPECT_NE(file.Error().find("Cannot write " + batch.Name + ": " + std::strerror(error)), std::string::npos)
            << file.Error();
        const bool saysLost = file.Error().find("could not be kept") != std::string::npos;
        EXPECT_EQ(saysLost, state != "old") << file.Error();
        // A full disk lets the new bytes be taken back: what is left is no
        // piece of a page, the form-feed line at most.
        if (error == ENOSPC && state != "old") {
          EXPECT_LE(bytes.size(), kFormFeedLine.size()) << file.Error();
        }
        // The new page whole in the file, only its sync failed: the
        // message says so, and nothing else of it.
        EXPECT_EQ(file.NewBytesKept(), state == "new");
        if (state == "new") {
          EXPECT_EQ(file.Error(), "Cannot write " + batch.Name + ": " + std::strerror(error) +
                                      "\nThe pages the file held could not be kept; it now holds the new page alone, "
                                      "which may not have reached the disk.");
        }
        lost = lost || state != "old";
        // What the message says the next page does, it does.
        const bool saysTakenBack = file.Error().find("takes back") != std::string::npos;
        // A file holding its form-feed line alone holds no piece to take back.
        if (state == "old") ExpectNextAppend(batch, kOld, 0);
        else if (state == "new") ExpectNextAppend(batch, made, 0);
        else ExpectNextAppend(batch, kFormFeedLine, bytes.size() > kFormFeedLine.size() ? off_t(bytes.size()) : 0);
        if (saysTakenBack) {
          EXPECT_GT(bytes.size(), kFormFeedLine.size());
        }
      }
      EXPECT_TRUE(ended);
      EXPECT_TRUE(lost) << "no failure came after the file was emptied";
    }
  }
}

// The disk is full, on a file system that keeps no blocks ahead of a
// file's end: its free space decides before the file is touched. The old
// pages stay and the message says why; with room enough the page is
// written.
TEST(TKRVSharedFileFaults, AFullDiskThatKeepsNoBlocksAheadLeavesTheOldPages) {
  const std::string page = Page('N', 90000);
  for (const uint64_t free : {uint64_t(1000), uint64_t(10) << 20}) {
    SCOPED_TRACE(std::to_string(free) + " bytes free");
    TSharedBatch batch(kOld);
    TKRVSharedFile file(batch.Name);
    callfaults::Watch(batch.Name, {.From = kMostCalls + 1, .NoAllocate = true, .FreeBytes = free});
    const TWrite written = file.Overwrite(kFormFeedLine, page.data(), page.size());
    callfaults::StopWatching();
    batch.ExpectSameFile();
    if (free < page.size()) {
      EXPECT_EQ(written, TWrite::Failed);
      EXPECT_EQ(file.Error(), "Cannot write " + batch.Name + ": " + std::strerror(ENOSPC));
      EXPECT_EQ(ReadFile(batch.Name), kOld);
    } else {
      EXPECT_EQ(written, TWrite::Written) << file.Error();
      EXPECT_EQ(ReadFile(batch.Name), kFormFeedLine + page);
    }
  }
}

namespace {

// A file the overwrite left empty: every call on it failing (a disk that
// fails) from the first write on.
void EmptyByAFailedOverwrite(const TSharedBatch& batch) {
  const std::string page = Page('N', 5000);
  for (int call = 1; call <= kMostCalls; ++call) {
    PutFile(batch.Name, kOld);
    TKRVSharedFile file(batch.Name);
    callfaults::Watch(batch.Name, {.From = call, .Act = callfaults::TAct::Fail, .Error = EIO});
    const TWrite written = file.Overwrite(kFormFeedLine, page.data(), page.size());
    callfaults::StopWatching();
    if (written == TWrite::Failed && ReadFile(batch.Name).empty()) {
      EXPECT_NE(file.Error().find("it is now empty."), std::string::npos) << file.Error();
      return;
    }
  }
  ADD_FAILURE() << "no overwrite left the file empty";
}

// The files an appender meets, and what goes between their bytes and a page
// appended to them.
struct TStart {
  const char* What;
  std::string Bytes;
  std::string Joint;
  off_t Unended;         // Bytes after Bytes' last form-feed line
  bool Emptied = false;  // made empty by a failed overwrite
};
const std::string kPage = Page('O', 3000);
const TStart kStarts[] = {
    {"whole pages", kFormFeedLine + kPage, "", 0},
    {"notes after the last form-feed line", kFormFeedLine + kPage + "NOTES\r\nMORE NOTES", "\r\n" + kFormFeedLine, 17},
    {"a file an overwrite left empty", "", kFormFeedLine, 0, true},
};

// A child appends `dying` to the batch file and is killed as `plan` says.
// Answers how the child ended (see ChildEnd).
int AppendInAChild(const TSharedBatch& batch, const std::string& dying, callfaults::TPlan plan) {
  const pid_t child = krvtest::ForkChild([&] {
    callfaults::Watch(batch.Name, plan);
    TKRVSharedFile file(batch.Name);
    return file.Append(dying.data(), dying.size()) == TWrite::Written ? 0 : 1;
  });
  if (child <= 0) return 1000;
  return ChildEnd(child);
}

}  // namespace

// An appender is killed half-way through writing its page (a real kill
// in a child process): after whole pages, after notes that end the file,
// and in a file that a failed overwrite left empty. The next writer takes
// back the piece it left, as its note tells, and says how much it took:
// the file then holds what it held, and the new page whole on a line of
// its own.
TEST(TKRVSharedFileFaults, APieceAnAppenderKilledHalfWayLeftIsTakenBackByTheNextWriter) {
  const std::string dying = Page('D', 200000);
  for (const TStart& start : kStarts) {
    SCOPED_TRACE(start.What);
    TSharedBatch batch(start.Bytes);
    if (start.Emptied) EmptyByAFailedOverwrite(batch);
    ASSERT_EQ(AppendInAChild(batch, dying, {.From = 1, .Act = callfaults::TAct::DieHalfWay}), -SIGKILL);
    const std::string torn = ReadFile(batch.Name);
    ASSERT_GT(torn.size(), start.Bytes.size());
    ASSERT_LT(torn.size(), start.Bytes.size() + start.Joint.size() + dying.size());

    TKRVSharedFile file(batch.Name);
    EXPECT_EQ(file.Append(kNext.data(), kNext.size()), TWrite::Written) << file.Error();
    EXPECT_EQ(ReadFile(batch.Name), start.Bytes + start.Joint + kNext);
    EXPECT_EQ(file.TakenBack(), off_t(torn.size() - start.Bytes.size()));
    EXPECT_EQ(file.Unended(), start.Unended);
    batch.ExpectSameFile();
    // The next page finds whole pages: nothing more is taken back or kept.
    EXPECT_EQ(file.Append(kNext.data(), kNext.size()), TWrite::Written) << file.Error();
    EXPECT_EQ(file.TakenBack(), 0);
    EXPECT_EQ(file.Unended(), 0);
    EXPECT_EQ(ReadFile(batch.Name), start.Bytes + start.Joint + kNext + kNext);
  }
}

// An appender is killed before each of its calls on the batch file and
// its note, and half-way through each of its writes, until one append
// ends. After each kill the next page written goes after what the file
// held and, where the dying writer's page got in whole, after that page:
// a piece of it is taken back, never kept nor glued to the next page.
TEST(TKRVSharedFileFaults, AnAppenderKilledAtAnyCallLeavesNothingTheNextPageIsGluedTo) {
  const std::string dying = Page('D', 20000);
  for (const TStart& start : kStarts) {
    for (const callfaults::TAct act : {callfaults::TAct::Die, callfaults::TAct::DieHalfWay}) {
      bool ended = false, pieceTakenBack = false;
      for (int call = 1; call <= kMostCalls && !ended; ++call) {
        SCOPED_TRACE(std::string(start.What) + (act == callfaults::TAct::Die ? ", killed before" : ", killed in") +
                     " call " + std::to_string(call));
        TSharedBatch batch(start.Bytes);
        if (start.Emptied) EmptyByAFailedOverwrite(batch);
        const std::string before = ReadFile(batch.Name);
        const int end = AppendInAChild(batch, dying, {.From = call, .Act = act, .Folder = batch.Dir()});
        ended = end == 0;
        if (!ended) {
          EXPECT_EQ(end, -SIGKILL);
        }
        const std::string left = ReadFile(batch.Name), whole = before + start.Joint + dying;
        if (left == whole) {
          ExpectNextAppend(batch, whole, 0);
        } else {
          ASSERT_TRUE(left == before || (left.size() < whole.size() && whole.compare(0, left.size(), left) == 0))
              << left.size() << " bytes";
          pieceTakenBack = pieceTakenBack || left.size() > before.size();
          ExpectNextAppend(batch, before + start.Joint, off_t(left.size() - before.size()), start.Unended);
        }
      }
      EXPECT_TRUE(ended);
      EXPECT_EQ(pieceTakenBack, act == callfaults::TAct::DieHalfWay);
    }
  }
}

// A piece that no note tells is kept: the dying writer's note is of
// another file (the file was copied over the name since), or the file no
// longer ends inside the noted bytes as they were (another program added
// to it since). The next page starts on a line of its own after a
// form-feed line, all the bytes before it kept.
TEST(TKRVSharedFileFaults, APieceNoNoteTellsIsKeptAndTheNextPageStartsAfterIt) {
  const std::string dying = Page('D', 200000);
  for (const char* change : {"copied over the name", "a byte added"}) {
    SCOPED_TRACE(change);
    TSharedBatch batch(kFormFeedLine + kPage);
    ASSERT_EQ(AppendInAChild(batch, dying, {.From = 1, .Act = callfaults::TAct::DieHalfWay}), -SIGKILL);
    std::string torn = ReadFile(batch.Name);
    if (std::string(change) == "a byte added") {
      torn += 'X';
      PutFile(batch.Name, torn);  // in place: the same file
    } else {
      PutFile(batch.Dir() + "/copy.txt", torn);
      fs::rename(batch.Dir() + "/copy.txt", batch.Name);
    }
    ASSERT_NE(torn.back(), '\n');
    TKRVSharedFile file(batch.Name);
    EXPECT_EQ(file.Append(kNext.data(), kNext.size()), TWrite::Written) << file.Error();
    EXPECT_EQ(ReadFile(batch.Name), torn + "\r\n" + kFormFeedLine + kNext);
    EXPECT_EQ(file.TakenBack(), 0);
    EXPECT_EQ(file.Unended(), off_t(torn.size() - kFormFeedLine.size() - kPage.size()));
    EXPECT_FALSE(fs::exists(TKRVSharedFile::NoteName(batch.Name)));
  }
}

// Bytes at the file's end that no note tells are kept byte for byte,
// whatever they look like: the new page follows them on a line of its own
// after a form-feed line, a line end added only where their last line has
// none, and the count of them is told. A file that ends with a form-feed
// line (CR LF or LF) is appended to as it is.
TEST(TKRVSharedFileFaults, BytesNoNoteTellsAreKeptAndTheNewPageStartsOnALineOfItsOwn) {
  const std::string page = "PAGE 1\r\n" + kFormFeedLine, added = "ADDED\r\n" + kFormFeedLine;
  std::string otherPage;  // another program's page, without its form-feed line
  for (int line = 1; line <= 63; ++line) otherPage += "OTHER PROGRAM LINE " + std::to_string(line) + "\r\n";
  struct TCase {
    const char* What;
    std::string Before;
    std::string Joint;  // what goes between Before and the new page
    size_t Unended;     // the bytes after Before's last form-feed line
  };
  const std::string ff = kFormFeedLine, crlfFF = "\r\n" + kFormFeedLine;
  const TCase cases[] = {
      {"a whole page without its last line end", ff + page + "PAGE 2\r\n\x0c", "\r\n", 9},
      {"a form-feed line without its LF", ff + page + "PAGE 2\r\n\x0c\r", "\n", 10},
      {"a page with LF line ends", "\x0c\nPAGE 1\nLINE 2\n\x0c\n", "", 0},
      {"LF lines and no form-feed line", "PAGE 1\nLINE 2\n", ff, 14},
      {"notes after a form-feed line", ff + page + "NOTES\r\nMORE NOTES", crlfFF, 17},
      {"notes ended by a line end", ff + page + "NOTES\r\n", ff, 7},
      {"another program's page without a form-feed line", ff + page + otherPage, ff, otherPage.size()},
      {"a piece of a page that no note tells", ff + page + "PIECE OF PA", crlfFF, 11},
      {"a piece in an emptied file", "PIECE OF A PA", crlfFF, 13},
      {"a form feed alone", "\x0c", "\r\n", 1},
      {"a form feed inside a line", "NOTES \x0c\r\nMORE", crlfFF, 13},
      {"an empty file", "", ff, 0},
      {"whole pages", ff + page + page, "", 0},
      {"whole pages of an appended file", page + page, "", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TSharedBatch batch(c.Before);
    TKRVSharedFile file(batch.Name);
    EXPECT_EQ(file.Append(added.data(), added.size()), TWrite::Written) << file.Error();
    EXPECT_EQ(ReadFile(batch.Name), c.Before + c.Joint + added);
    EXPECT_EQ(file.TakenBack(), 0);
    EXPECT_EQ(file.Unended(), off_t(c.Unended));
    batch.ExpectSameFile();
  }
}

namespace {

// A note as a writer leaves it: the bytes `bytes` go into the file of
// inode `inode` from `start` on.
std::string NoteText(uint64_t inode, off_t start, const std::string& bytes) {
  return "UB-04 batch file write in progress\n" + std::to_string(inode) + ' ' + std::to_string(start) + ' ' +
         std::to_string(bytes.size()) + '\n' + bytes;
}

// The folder's files other than the batch file and its note, with what
// they hold.
std::vector<std::pair<std::string, std::string>> OtherFiles(const TSharedBatch& batch) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : fs::directory_iterator(batch.Dir())) {
    const std::string path = entry.path().string();
    if (path != batch.Name && path != TKRVSharedFile::NoteName(batch.Name)) files.emplace_back(path, ReadFile(path));
  }
  return files;
}

}  // namespace

// One read of the batch file fails (EIO), each read of an append in turn:
// the reads that look at the file's end and at a piece a killed appender
// left. The append either puts the page on a line of its own after a
// form-feed line, as with no failure, or writes nothing and says that the
// end of the file could not be read; never glues the page to the bytes
// before it.
TEST(TKRVSharedFileFaults, AReadOfTheFilesEndThatFailsNeverGluesThePage) {
  const std::string added = "ADDED\r\n" + kFormFeedLine;
  struct TCase {
    const char* What;
    std::string Before;
    std::string Joint;
    bool Torn;  // a killed appender's piece (and note) follows Before
  };
  const TCase cases[] = {
      {"notes after the last form-feed line", kFormFeedLine + kPage + "NOTES\r\nclerk", "\r\n" + kFormFeedLine, false},
      {"a page without its last line end", kFormFeedLine + kPage + "PAGE 2\r\n\x0c", "\r\n", false},
      {"whole pages", kFormFeedLine + kPage, "", false},
      {"a piece a killed appender left", kFormFeedLine + kPage, "", true},
  };
  for (const TCase& c : cases) {
    bool failedOne = false;
    for (int read = 1; read <= kMostCalls; ++read) {
      SCOPED_TRACE(std::string(c.What) + ", read " + std::to_string(read) + " fails");
      TSharedBatch batch(c.Before);
      if (c.Torn) {
        ASSERT_EQ(AppendInAChild(batch, Page('D', 200000), {.From = 1, .Act = callfaults::TAct::DieHalfWay}), -SIGKILL);
      }
      const std::string before = ReadFile(batch.Name);
      TKRVSharedFile file(batch.Name);
      callfaults::Watch(batch.Name, {.From = read, .Error = EIO, .OneRead = true});
      const TWrite written = file.Append(added.data(), added.size());
      const int reads = gPlan.Calls;
      callfaults::StopWatching();
      const std::string after = ReadFile(batch.Name);
      if (written == TWrite::Written) {
        EXPECT_EQ(after, c.Before + c.Joint + added);
      } else {
        failedOne = true;
        EXPECT_EQ(written, TWrite::Failed);
        EXPECT_EQ(file.Error(), "Cannot read the end of " + batch.Name + ": " + std::strerror(EIO));
        // Nothing written; a piece of this program's own may be taken back.
        EXPECT_TRUE(after == before || (c.Torn && after == c.Before)) << after.size() << " bytes";
      }
      if (read > reads) {
        EXPECT_EQ(written, TWrite::Written) << file.Error();
        break;
      }
    }
    EXPECT_TRUE(failedOne) << c.What << ": no read failed";
  }
}

// A note planted beside the batch file, naming the file's inode, start 0
// and the file's own bytes and one more: acted on only when its maker could
// have written the batch file (here: anyone may write it), else ignored
// and the file kept whole. Needs root to make a note of another user.
TEST(TKRVSharedFileFaults, ANoteIsActedOnOnlyFromOneWhoCouldWriteTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's note needs root";
  constexpr uid_t kOtherUser = 54321;
  const std::string added = Page('A', 2000);
  for (const mode_t mode : {mode_t(0664), mode_t(0666)}) {
    const bool trusted = (mode & S_IWOTH) != 0;
    SCOPED_TRACE(trusted ? "anyone may write the file" : "the note's maker may only read the file");
    TSharedBatch batch(kFormFeedLine + kPage);
    ASSERT_EQ(::chmod(batch.Name.c_str(), mode), 0);
    const std::string held = ReadFile(batch.Name), note = TKRVSharedFile::NoteName(batch.Name);
    PutFile(note, NoteText(uint64_t(batch.Before.st_ino), 0, held + "X"));
    ASSERT_EQ(::chown(note.c_str(), kOtherUser, kOtherUser), 0);
    TKRVSharedFile file(batch.Name);
    ASSERT_EQ(file.Append(added.data(), added.size()), TWrite::Written) << file.Error();
    EXPECT_EQ(file.TakenBack(), trusted ? off_t(held.size()) : 0);
    EXPECT_EQ(ReadFile(batch.Name), (trusted ? kFormFeedLine : held) + added);
  }
}

// A writer killed while appending leaves its note, which holds the page:
// beside a batch file of mode 0600 (or 0640, 0664) the note has no
// permission bit the batch file lacks, whatever the umask leaves.
TEST(TKRVSharedFileFaults, TheNoteIsNoMoreReadableThanTheBatchFile) {
  const mode_t mask = ::umask(0);
  for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0664)}) {
    SCOPED_TRACE(std::to_string(mode));
    TSharedBatch batch(kFormFeedLine + kPage);
    ASSERT_EQ(::chmod(batch.Name.c_str(), mode), 0);
    ASSERT_EQ(AppendInAChild(batch, Page('D', 200000), {.From = 1, .Act = callfaults::TAct::DieHalfWay}), -SIGKILL);
    struct stat note {}, file {};
    ASSERT_EQ(::stat(TKRVSharedFile::NoteName(batch.Name).c_str(), &note), 0);
    ASSERT_EQ(::stat(batch.Name.c_str(), &file), 0);
    EXPECT_EQ(note.st_mode & 0777 & ~mode, 0u) << std::oct << (note.st_mode & 0777);
    if (note.st_mode & 0070) {
      EXPECT_EQ(note.st_gid, file.st_gid);
    }
  }
  ::umask(mask);
}

// A writer making a new batch file is killed before each of its calls in
// the folder and half-way through each write, until one Create ends. What
// it leaves beside the name never holds a page (its form-feed line at
// most); the batch file, where it got its name, holds its form-feed line
// and then nothing, a piece its note tells, or the page.
TEST(TKRVSharedFileFaults, ACreateKilledAtAnyCallLeavesNoPageBesideTheName) {
  const std::string page = Page('N', 20000);
  for (const callfaults::TAct act : {callfaults::TAct::Die, callfaults::TAct::DieHalfWay}) {
    bool ended = false;
    for (int call = 1; call <= kMostCalls && !ended; ++call) {
      SCOPED_TRACE(std::string(act == callfaults::TAct::Die ? "killed before" : "killed in") + " call " +
                   std::to_string(call));
      TSharedBatch batch("");
      fs::remove(batch.Name);
      const pid_t child = krvtest::ForkChild([&] {
        callfaults::Watch(batch.Dir(), {.From = call, .Act = act, .Folder = batch.Dir()});
        TKRVSharedFile file(batch.Name);
        return file.Create(kFormFeedLine, page.data(), page.size()) == TWrite::Written ? 0 : 1;
      });
      ASSERT_GT(child, 0);
      const int end = ChildEnd(child);
      ended = end == 0;
      for (const auto& [path, bytes] : OtherFiles(batch)) {
        EXPECT_LE(bytes.size(), kFormFeedLine.size()) << path;
        EXPECT_EQ(kFormFeedLine.compare(0, bytes.size(), bytes), 0) << path;
      }
      if (!fs::exists(batch.Name)) continue;
      const std::string made = ReadFile(batch.Name), whole = kFormFeedLine + page;
      ASSERT_TRUE(made.size() <= whole.size() && whole.compare(0, made.size(), made) == 0) << made.size();
      if (made.size() > kFormFeedLine.size() && made.size() < whole.size()) {
        EXPECT_TRUE(fs::exists(TKRVSharedFile::NoteName(batch.Name)));
      }
    }
    EXPECT_TRUE(ended);
  }
}

// A run of pieces followed by its writer: another writer overwrites the
// file after the run's third piece, and the run writes two more. The run
// then holds its last two pieces, the first three gone; and a piece another
// writer's append followed is still held.
TEST(TKRVSharedFileFaults, ARunTellsThePiecesAnotherWritersOverwriteTookAway) {
  TSharedBatch batch(kFormFeedLine + kPage);
  TKRVSharedFile::TRun run;
  TKRVSharedFile ours(batch.Name);
  ours.Track(&run);
  for (int n = 0; n < 3; ++n) ASSERT_EQ(ours.Append(kNext.data(), kNext.size()), TWrite::Written) << ours.Error();
  TKRVSharedFile other(batch.Name);
  ASSERT_EQ(other.Append(kPage.data(), kPage.size()), TWrite::Written);
  ASSERT_TRUE(ours.CheckRun()) << ours.Error();
  EXPECT_EQ(run.Held(), 3u);
  ASSERT_EQ(other.Overwrite(kFormFeedLine, kPage.data(), kPage.size()), TWrite::Written);
  for (int n = 0; n < 2; ++n) ASSERT_EQ(ours.Append(kNext.data(), kNext.size()), TWrite::Written) << ours.Error();
  ASSERT_TRUE(ours.CheckRun()) << ours.Error();
  ASSERT_EQ(run.Pieces.size(), 5u);
  for (size_t n = 0; n < run.Pieces.size(); ++n) EXPECT_EQ(run.Pieces[n].Place == TKRVSharedFile::TPlace::Cut, n < 3) << n;
  EXPECT_EQ(ReadFile(batch.Name), kFormFeedLine + kPage + kNext + kNext);
  // The file emptied after the run's end: nothing of it is held.
  PutFile(batch.Name, "");
  ASSERT_TRUE(ours.CheckRun());
  EXPECT_EQ(run.Held(), 0u);
}

// Two writers overwrite the file with the same piece, in turn, and then
// each appends the same next piece: the first writer's overwritten piece
// is told Cut though the very same bytes stand at its place (the second
// overwrite wrote them), and every piece of the second writer is held.
TEST(TKRVSharedFileFaults, APieceAnotherOverwriteWroteAgainWithTheSameBytesIsToldCut) {
  TSharedBatch batch(kFormFeedLine + kPage);
  // The overwrite mark needs a file system that keeps extended attributes.
  if (::setxattr(batch.Name.c_str(), "user.ub04.test", "1", 1, 0) != 0)
    GTEST_SKIP() << "no extended attributes here: " << std::strerror(errno);
  ::removexattr(batch.Name.c_str(), "user.ub04.test");
  TKRVSharedFile::TRun firstRun, secondRun;
  TKRVSharedFile first(batch.Name), second(batch.Name);
  first.Track(&firstRun);
  second.Track(&secondRun);
  ASSERT_EQ(first.Overwrite(kFormFeedLine, kPage.data(), kPage.size()), TWrite::Written) << first.Error();
  ASSERT_EQ(second.Overwrite(kFormFeedLine, kPage.data(), kPage.size()), TWrite::Written) << second.Error();
  ASSERT_EQ(first.Append(kNext.data(), kNext.size()), TWrite::Written) << first.Error();
  ASSERT_EQ(second.Append(kNext.data(), kNext.size()), TWrite::Written) << second.Error();
  ASSERT_TRUE(first.CheckRun()) << first.Error();
  ASSERT_TRUE(second.CheckRun()) << second.Error();
  ASSERT_EQ(firstRun.Pieces.size(), 2u);
  EXPECT_EQ(int(firstRun.Pieces[0].Place), int(TKRVSharedFile::TPlace::Cut));
  EXPECT_EQ(int(firstRun.Pieces[1].Place), int(TKRVSharedFile::TPlace::Held));
  EXPECT_EQ(secondRun.Held(), 2u);
  EXPECT_EQ(ReadFile(batch.Name), kFormFeedLine + kPage + kNext + kNext);
}

namespace {

std::string TmpfsCase(const char* what, uint64_t pages) {
  return std::string(what) + " with " + std::to_string(pages) + " pages of 4 KB free";
}

}  // namespace

// A nearly full disk (a small tmpfs, 0 to 16 pages of 4 KB free beside a
// batch file of one 4 KB page, for a new page of 9 KB). An Overwrite either
// writes the new page whole or keeps the old pages (its note is room it
// makes sure of too); an Append writes its page whenever the page itself
// fits, a note or not, and otherwise leaves the file as it was.
TEST(TKRVSharedFileFaults, ANearlyFullDiskKeepsTheOldPagesAndAnAppendThatFitsIsWritten) {
  krvtest::TSmallDisk disk("2m");
  if (!disk.Mounted()) GTEST_SKIP() << "this process may not mount a tmpfs";
  const std::string name = disk.Root + "/batch.txt", old = kFormFeedLine + Page('O', 4000);
  const std::string page = Page('N', 9000), made = kFormFeedLine + page;
  ASSERT_LT(old.size(), 4096u);
  // The pages of 4 KB the appended page adds to the file.
  const uint64_t appendNeeds = (old.size() + page.size() + 4095) / 4096 - 1;
  bool overwritten = false, kept = false;
  for (uint64_t free = 0; free <= 16; ++free) {
    for (const bool overwrite : {true, false}) {
      SCOPED_TRACE(TmpfsCase(overwrite ? "Overwrite" : "Append", free));
      fs::remove(TKRVSharedFile::NoteName(name));
      fs::remove(disk.Root + "/filler");
      PutFile(name, old);
      ASSERT_TRUE(disk.LeaveFree(free));
      TKRVSharedFile file(name);
      const TWrite written = overwrite ? file.Overwrite(kFormFeedLine, page.data(), page.size())
                                       : file.Append(page.data(), page.size());
      const std::string after = ReadFile(name);
      if (written == TWrite::Written) {
        EXPECT_EQ(after, overwrite ? made : old + page);
      } else {
        EXPECT_EQ(after, old) << after.size() << " bytes; " << file.Error();
        EXPECT_NE(file.Error().find(std::strerror(ENOSPC)), std::string::npos) << file.Error();
        EXPECT_TRUE(overwrite || free < appendNeeds) << file.Error();
      }
      EXPECT_FALSE(fs::exists(TKRVSharedFile::NoteName(name)));
      if (overwrite) (written == TWrite::Written ? overwritten : kept) = true;
    }
  }
  EXPECT_TRUE(overwritten && kept) << "no level both wrote and refused an Overwrite";
}
