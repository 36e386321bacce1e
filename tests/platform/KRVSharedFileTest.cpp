// A file several programs write: each write lands in the file at the name
// (a kept handle whose file was replaced or removed is not written), a new
// file never replaces one that came to the name meanwhile, an overwrite
// empties the file where it is once the writer holding the lock is done
// and a writer waiting for it appends to what it wrote, a write cut short
// is taken back, and a named pipe at the name is refused at once.
#include "platform/KRVSharedFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "KRVPipeRescue.h"
#include "KRVTestUtil.h"

namespace {

namespace fs = std::filesystem;

class TSharedFolder : public krvtest::TScratchDir {
 public:
  std::string Path(const std::string& name) const { return Dir() + "/" + name; }
  size_t Count() const { return size_t(std::distance(fs::directory_iterator(Dir()), {})); }
};

std::string ReadFile(const std::string& path) {
  const std::vector<uint8_t> bytes = krvtest::FileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}
void PutFile(const std::string& path, const std::string& text) {
  krvtest::PutFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

using TWrite = TKRVSharedFile::TWrite;

TKRVSharedFile::TWrite AppendText(TKRVSharedFile& file, const std::string& text) {
  return file.Append(text.data(), text.size());
}

// The form-feed line that starts a file made or overwritten, and a page
// holding `text`, ended by one.
const std::string H("\x0c\r\n", 3);
std::string P(const std::string& text) { return text + "\r\n" + H; }

}  // namespace

TEST(TKRVSharedFile, EachWriteLandsInTheFileAtTheName) {
  TSharedFolder dir;
  const std::string name = dir.Path("batch.txt");
  TKRVSharedFile a(name), b(name);
  EXPECT_EQ(AppendText(a, P("A1")), TWrite::Missing);  // nothing there yet
  ASSERT_EQ(a.Create(H, P("A1").data(), P("A1").size()), TWrite::Written);
  EXPECT_EQ(AppendText(a, P("A2")), TWrite::Written);  // a kept handle from here on
  // B overwrites: A's next write goes into the file B emptied and wrote.
  ASSERT_EQ(b.Overwrite(H, P("B1").data(), P("B1").size()), TWrite::Written);
  EXPECT_EQ(AppendText(a, P("A3")), TWrite::Written);
  EXPECT_EQ(ReadFile(name), H + P("B1") + P("A3"));
  // Replaced by a program that takes no lock (renamed over the name); what
  // it holds is no page, and is kept before A's page.
  PutFile(dir.Path("other.txt"), "O");
  fs::rename(dir.Path("other.txt"), name);
  EXPECT_EQ(AppendText(a, P("A4")), TWrite::Written);
  EXPECT_EQ(ReadFile(name), "O\r\n" + H + P("A4"));
  EXPECT_EQ(a.Unended(), 1);
  // Removed: nothing written anywhere.
  fs::remove(name);
  EXPECT_EQ(AppendText(a, P("A5")), TWrite::Missing);
  EXPECT_EQ(dir.Count(), 0u);
  // A new file does not replace one that came to the name meanwhile: the
  // data alone is appended to it.
  PutFile(name, H + P("X"));
  EXPECT_EQ(b.Create(H, P("B2").data(), P("B2").size()), TWrite::Written);
  EXPECT_EQ(ReadFile(name), H + P("X") + P("B2"));
  // A link at the name is never followed: appending refuses it,
  // overwriting replaces the link.
  PutFile(dir.Path("target.txt"), "T");
  fs::remove(name);
  fs::create_symlink(dir.Path("target.txt"), name);
  EXPECT_EQ(AppendText(a, P("A6")), TWrite::Failed);
  EXPECT_EQ(ReadFile(dir.Path("target.txt")), "T");
  EXPECT_EQ(a.Overwrite(H, P("A7").data(), P("A7").size()), TWrite::Written);
  EXPECT_FALSE(fs::is_symlink(name));
  EXPECT_EQ(ReadFile(name), H + P("A7"));
  EXPECT_EQ(ReadFile(dir.Path("target.txt")), "T");
}

// Another program holds the lock while it writes: the overwrite (the
// clerk chose Overwrite) waits until that write is done.
TEST(TKRVSharedFile, AnOverwriteWaitsForTheWriterHoldingTheLock) {
  TSharedFolder dir;
  const std::string name = dir.Path("batch.txt");
  PutFile(name, "OLD");
  const int held = ::open(name.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // Timed from before the writer starts: its 200 ms are inside, however
  // late the overwrite comes to the lock on a busy machine.
  const auto start = std::chrono::steady_clock::now();
  std::thread writer([held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(::write(held, "+W", 2), 2);
    ::flock(held, LOCK_UN);
  });
  TKRVSharedFile b(name);
  EXPECT_EQ(b.Overwrite("H", "B", 1), TWrite::Written);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  writer.join();
  ::close(held);
  EXPECT_EQ(ReadFile(name), "HB");
  EXPECT_EQ(dir.Count(), 1u);
}

// The batch file of a shared folder, group-writable so that every
// workstation appends to it: Overwrite empties it where it is (same inode,
// same mode), and a writer that was waiting for the lock meanwhile, its
// handle kept from before, appends to what the overwrite wrote.
TEST(TKRVSharedFile, AnOverwriteEmptiesTheFileWhereItIsAndAWaitingAppenderAppendsToIt) {
  TSharedFolder dir;
  const std::string name = dir.Path("batch.txt");
  PutFile(name, H);
  ASSERT_EQ(::chmod(name.c_str(), 0664), 0);
  struct stat before {};
  ASSERT_EQ(::stat(name.c_str(), &before), 0);
  TKRVSharedFile a(name), b(name);
  ASSERT_EQ(AppendText(a, P("OLD PAGES")), TWrite::Written);  // a keeps its handle
  std::thread appender;
  TWrite appended = TWrite::Failed;
  TKRVSharedFile::WhileOverwriting = [&] {
    appender = std::thread([&] { appended = AppendText(a, P("A2")); });
    // Time for the appender to come to the lock the overwrite holds (had
    // it come later, it would append to the same place).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  };
  const TWrite overwritten = b.Overwrite(H, P("NEW").data(), P("NEW").size());
  TKRVSharedFile::WhileOverwriting = nullptr;
  if (appender.joinable()) appender.join();
  EXPECT_EQ(overwritten, TWrite::Written) << b.Error();
  EXPECT_EQ(appended, TWrite::Written) << a.Error();
  EXPECT_EQ(ReadFile(name), H + P("NEW") + P("A2"));
  struct stat after {};
  ASSERT_EQ(::stat(name.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0664u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(dir.Count(), 1u);
  // And a new batch file gets what the umask leaves of 0666.
  const mode_t mask = ::umask(002);
  const std::string fresh = dir.Path("new.txt");
  TKRVSharedFile c(fresh);
  const TWrite created = c.Create("H", "C", 1);
  ::umask(mask);
  EXPECT_EQ(created, TWrite::Written) << c.Error();
  struct stat made {};
  ASSERT_EQ(::stat(fresh.c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0664u);
}

// The file system refuses bytes beyond a size: the piece written is taken
// back and the file ends as it was.
TEST(TKRVSharedFile, AWriteCutShortIsTakenBack) {
  TSharedFolder dir;
  const std::string name = dir.Path("batch.txt");
  PutFile(name, "OLD");
  const std::string page(500, 'P');
  // Appended, and overwritten; cut short, and refused from the first byte.
  for (const bool overwrite : {false, true}) {
    for (const rlim_t limit : {rlim_t(100), rlim_t(0)}) {
      SCOPED_TRACE(std::string(overwrite ? "overwrite" : "append") + " within " + std::to_string(limit));
      TKRVSharedFile a(name);
      const auto before = ::signal(SIGXFSZ, SIG_IGN);
      rlimit saved{};
      ::getrlimit(RLIMIT_FSIZE, &saved);
      rlimit limited = saved;
      limited.rlim_cur = limit;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
      const TWrite written = overwrite ? a.Overwrite("H", page.data(), page.size()) : AppendText(a, page);
      ::setrlimit(RLIMIT_FSIZE, &saved);
      ::signal(SIGXFSZ, before);
      EXPECT_EQ(written, TWrite::Failed);
      EXPECT_NE(a.Error().find("Cannot write"), std::string::npos) << a.Error();
      EXPECT_EQ(ReadFile(name), "OLD");
    }
  }
}

// A named pipe at the name would hold the open until some program opened
// its other end, and a folder holds no file: each is refused at once, by
// name, whichever write meets it.
TEST(TKRVSharedFile, ANamedPipeOrAFolderAtTheNameIsRefusedAtOnce) {
  TSharedFolder dir;
  const std::string fifo = dir.Path("pipe.txt"), folder = dir.Path("folder.txt");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  for (const std::string& name : {fifo, folder}) {
    for (const char* write : {"append", "create", "overwrite"}) {
      SCOPED_TRACE(name + ", " + write);
      TKRVSharedFile file(name);
      krvtest::TPipeRescue rescue(fifo);
      const TWrite written = std::string(write) == "append"   ? AppendText(file, "P")
                             : std::string(write) == "create" ? file.Create("H", "P", 1)
                                                              : file.Overwrite("H", "P", 1);
      EXPECT_FALSE(rescue.Done()) << "the write waited on the pipe";
      EXPECT_EQ(written, TWrite::Failed);
      EXPECT_EQ(file.Error(),
                name + " is not a regular file (a named pipe, a device or a folder); it is not used as the ECH batch "
                       "file, and it is left as it is.");
    }
  }
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}
