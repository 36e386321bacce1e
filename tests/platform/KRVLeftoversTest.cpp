// What a writer killed for real (SIGKILL of a forked child) leaves beside
// its target, and a killed run's private folder: the next write of that
// target, or the next sweep of the folder's parent, removes them, while a
// live writer's file or a live run's folder stays, and nothing that is not
// of the program's naming, a link or one just being made is touched.
#include "platform/KRVLeftovers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "KRVTestChild.h"
#include "KRVTestUtil.h"
#include "platform/KRVFileBeside.h"

namespace {

namespace fs = std::filesystem;

constexpr char kRows[] = "Smith,John,1960-01-02,123-45-6789\n";

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// A child that runs `body` (which tells the parent through `report` what it
// made, then waits) until the parent kills it.
struct TChild {
  pid_t Pid = -1;
  std::string Made;

  template <typename F>
  bool Start(F body) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    Pid = krvtest::ForkChild([&] {
      ::close(fds[0]);
      const std::string made = body();
      const std::string line = made + "\n";
      if (made.empty() || ::write(fds[1], line.data(), line.size()) != ssize_t(line.size())) return 2;
      while (true) ::pause();
    });
    ::close(fds[1]);
    char c = 0;
    while (krvtest::ReadByteWithin(fds[0], c, 30000) && c != '\n') Made += c;
    ::close(fds[0]);
    return Pid > 0 && c == '\n';
  }
  // Killed for real; its end waited for.
  void Kill() {
    if (Pid <= 0) return;
    ::kill(Pid, SIGKILL);
    int status = 0;
    ::waitpid(Pid, &status, 0);
    Pid = -1;
  }
  ~TChild() { Kill(); }
};

// A writer of `target` that has written rows and is still writing.
std::string WriteAndStay(const std::string& target) {
  auto* beside = new TKRVFileBeside(target, 0600);  // never committed: the child is killed
  if (!beside->Open() || !beside->Write(kRows, sizeof kRows - 1)) return {};
  return beside->NewName();
}

}  // namespace

TEST(KRVLeftovers, TheNextWriteOfATargetRemovesWhatAKilledWriterLeftAndKeepsALiveOnes) {
  krvtest::TScratchDir dir;
  const std::string target = dir.Dir() + "/backup.txt";
  TChild killed, live;
  ASSERT_TRUE(killed.Start([&] { return WriteAndStay(target); }));
  ASSERT_TRUE(live.Start([&] { return WriteAndStay(target); }));
  killed.Kill();
  // What the killed writer left: its rows, in a hidden file beside the name.
  EXPECT_TRUE(fs::exists(killed.Made));
  EXPECT_EQ(fs::file_size(killed.Made), sizeof kRows - 1);
  // Not of this writer's target, a link, one being made (no mode yet), a
  // name one letter longer: all kept.
  const std::string other = dir.Dir() + "/.other.txt.AbC123";
  const std::string link = dir.Dir() + "/.backup.txt.Link01";
  const std::string making = dir.Dir() + "/.backup.txt.Make01";
  const std::string longer = dir.Dir() + "/.backup.txt.Long012";
  for (const std::string& name : {other, longer}) std::ofstream(name) << kRows;
  ASSERT_EQ(::symlink(other.c_str(), link.c_str()), 0);
  const int fd = ::open(making.c_str(), O_RDWR | O_CREAT | O_EXCL, 0);
  ASSERT_GE(fd, 0);
  ::close(fd);

  TKRVFileBeside next(target, 0600);
  ASSERT_TRUE(next.Open()) << next.Error();
  EXPECT_FALSE(fs::exists(killed.Made));
  EXPECT_TRUE(fs::exists(live.Made));
  for (const std::string& name : {other, link, making, longer}) EXPECT_TRUE(fs::exists(fs::symlink_status(name))) << name;
  ASSERT_TRUE(next.Write(kRows, sizeof kRows - 1));
  ASSERT_TRUE(next.Commit()) << next.Error();
  // The live writer's file goes at the next write once that writer is killed too.
  live.Kill();
  TKRVFileBeside after(target, 0600);
  ASSERT_TRUE(after.Open()) << after.Error();
  EXPECT_FALSE(fs::exists(live.Made));
  after.Discard();
  EXPECT_EQ(Names(dir.Dir()), (std::set<std::string>{"backup.txt", ".other.txt.AbC123", ".backup.txt.Link01",
                                                     ".backup.txt.Make01", ".backup.txt.Long012"}));
}

TEST(KRVLeftovers, AKilledRunsFolderGoesWithEverythingInItAndALiveRunsStays) {
  krvtest::TScratchDir dir;
  const std::string prefix = "run-";
  auto makeFolder = [&] {
    std::string name = dir.Dir() + "/" + prefix + "XXXXXX";
    if (!::mkdtemp(name.data()) || KRVMarkLiveFolder(name) < 0) return std::string();
    std::ofstream(name + "/QOV1.CSV") << kRows;
    fs::create_directory(name + "/inner");
    std::ofstream(name + "/inner/lock") << "x";
    return name;
  };
  TChild killed, live;
  ASSERT_TRUE(killed.Start(makeFolder));
  ASSERT_TRUE(live.Start(makeFolder));
  killed.Kill();
  // Kept: a folder just made without its mark, one of another naming, and a
  // file named like a folder of the run.
  const std::string fresh = dir.Dir() + "/" + prefix + "Fresh1";
  const std::string other = dir.Dir() + "/keep-AbC123";
  const std::string file = dir.Dir() + "/" + prefix + "File01";
  fs::create_directory(fresh);
  fs::create_directory(other);
  std::ofstream(file) << kRows;
  EXPECT_EQ(KRVRemoveDeadFolders(dir.Dir(), prefix), 1);
  EXPECT_FALSE(fs::exists(killed.Made));
  EXPECT_TRUE(fs::exists(live.Made + "/QOV1.CSV"));
  for (const std::string& name : {fresh, other, file}) EXPECT_TRUE(fs::exists(name)) << name;
  // Unmarked and a minute old: a run killed before it marked its folder.
  const timespec old[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, fresh.c_str(), old, 0), 0);
  live.Kill();
  EXPECT_EQ(KRVRemoveDeadFolders(dir.Dir(), prefix), 2);
  EXPECT_EQ(Names(dir.Dir()), (std::set<std::string>{"keep-AbC123", prefix + "File01"}));
}
