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
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KRVTestChild.h"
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
  int Calls = 0;                  // calls on the file so far
};

TPlan gPlan;

// Starts watching the file at `path` with `plan`.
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
  // Still the same file, its mode kept, and nothing else in the folder.
  void ExpectSameFile() const {
    struct stat after {};
    ASSERT_EQ(::stat(Name.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, Before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0664u);
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir()), {}), 1);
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

}  // namespace

// A writer overwriting the batch file is killed before its first call on
// the file, then before its second, and so on until one overwrite ends;
// and again with each write call cut at half its bytes. After each kill
// the file holds the old pages, nothing, a beginning of the new page or
// the new page: never old pages followed by new bytes, nor new bytes
// followed by old ones.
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
        batch.ExpectSameFile();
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
        batch.ExpectSameFile();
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
        lost = lost || state != "old";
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

// An appender is killed half-way through writing its page (a real kill
// in a child process). The next writer takes the piece it left back
// before it writes and says how much it took: the file then holds the
// old pages and the new one, whole.
TEST(TKRVSharedFileFaults, APieceAnAppenderKilledHalfWayLeftIsTakenBackByTheNextWriter) {
  const std::string old = kFormFeedLine + Page('O', 3000);
  const std::string dying = Page('D', 200000), next = Page('N', 3000);
  TSharedBatch batch(old);
  const pid_t child = krvtest::ForkChild([&] {
    callfaults::Watch(batch.Name, {.From = 1, .Act = callfaults::TAct::DieHalfWay});
    TKRVSharedFile file(batch.Name);
    file.Append(dying.data(), dying.size());
    return 0;
  });
  ASSERT_GT(child, 0);
  ASSERT_EQ(ChildEnd(child), -SIGKILL);
  const std::string torn = ReadFile(batch.Name);
  ASSERT_GT(torn.size(), old.size());
  ASSERT_LT(torn.size(), old.size() + dying.size());

  TKRVSharedFile file(batch.Name);
  EXPECT_EQ(file.Append(next.data(), next.size()), TWrite::Written) << file.Error();
  EXPECT_EQ(ReadFile(batch.Name), old + next);
  EXPECT_EQ(file.TakenBack(), off_t(torn.size() - old.size()));
  batch.ExpectSameFile();
  // The next page finds whole pages: nothing more is taken back.
  EXPECT_EQ(file.Append(next.data(), next.size()), TWrite::Written) << file.Error();
  EXPECT_EQ(file.TakenBack(), 0);
  EXPECT_EQ(ReadFile(batch.Name), old + next + next);
}

// A piece of a page at the file's end is taken back before a page is
// appended only where the pages tell it: bytes after the file's last
// form-feed line (a form feed, CR and LF at the start of a line), or a
// piece of that line alone. A file that ends with a whole page, or holds
// no form-feed line (no file of pages), is appended to as it is.
TEST(TKRVSharedFileFaults, APieceOfAPageIsTakenBackOnlyWhereThePagesTellIt) {
  const std::string page = "PAGE 1\r\n" + kFormFeedLine, added = "ADDED\r\n" + kFormFeedLine;
  struct TCase {
    const char* What;
    std::string Before;
    size_t Kept;  // bytes of Before that stay (npos: all)
  };
  const size_t pageEnd = kFormFeedLine.size() + page.size(), all = std::string::npos;
  const TCase cases[] = {
      {"a page cut in a line", kFormFeedLine + page + "PIECE OF PA", pageEnd},
      {"a page cut before its form-feed line's CR", kFormFeedLine + page + "PAGE 2\r\n\x0c", pageEnd},
      {"a page cut before its form-feed line's LF", kFormFeedLine + page + "PAGE 2\r\n\x0c\r", pageEnd},
      {"a page cut after a new file's form-feed line", kFormFeedLine + "PIECE", 3},
      {"a page cut in an appended file", page + "PIECE", page.size()},
      {"a form-feed line cut after its form feed", "\x0c", 0},
      {"a form-feed line cut before its LF", "\x0c\r", 0},
      {"an empty file", "", all},
      {"whole pages", kFormFeedLine + page + page, all},
      {"no form-feed line", "NOTES\r\nNO PAGES HERE", all},
      {"a form feed inside a line only", "NOTES \x0c\r\nMORE", all},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TSharedBatch batch(c.Before);
    TKRVSharedFile file(batch.Name);
    EXPECT_EQ(file.Append(added.data(), added.size()), TWrite::Written) << file.Error();
    const std::string kept = c.Before.substr(0, c.Kept);
    EXPECT_EQ(ReadFile(batch.Name), kept + added);
    EXPECT_EQ(file.TakenBack(), off_t(c.Before.size() - kept.size()));
  }
}
