// What a writer killed for real (SIGKILL of a forked child) leaves beside
// its target, and a killed run's private folder: the next write into that
// folder, under any name, or the next sweep of the folder's parent, removes
// them, while a live writer's piece or a live run's folder stays, and no
// file of anyone else's making (a clerk's hidden copy, another program's
// temporary file, a piece another host is writing) is touched.
#include "platform/KRVLeftovers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "KRVTestChild.h"
#include "KRVTestUtil.h"
#include "platform/KRVFileBeside.h"

namespace {

namespace fs = std::filesystem;

// Under the address sanitizer (linked in by the sanitizer build, which
// compiles the tests themselves plainly) a process reserves far more
// address space than it uses, so no memory limit is set there.
extern "C" void __asan_init() __attribute__((weak));
bool AddressSanitizer() { return &__asan_init != nullptr; }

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

// The id of a process that has ended (and been waited for).
uint32_t EndedPid() {
  const pid_t pid = krvtest::ForkChild([] { return 0; });
  krvtest::FinishChild(pid);
  return uint32_t(pid);
}

std::string Base(const std::string& path) { return fs::path(path).filename().string(); }

}  // namespace

// A piece's name tells its target and its maker, worked out by hand; a name
// that differs from that form in any way is no piece.
TEST(KRVLeftovers, APiecesNameTellsItsMaker) {
  const TKRVMaker maker{0x00c0ffee00c0ffeeull, 0x1a2b3c4du, 3333u, 1234u};
  const std::string name = ".b.ubf.~ub04-00c0ffee00c0ffee-1a2b3c4d-00000d05-0000000004d2-Ab12Cd";
  EXPECT_EQ(KRVPieceName("/f/b.ubf", maker, "Ab12Cd"), "/f/" + name);
  EXPECT_EQ(KRVPieceName("b.ubf", maker, "Ab12Cd"), name);
  TKRVMaker read;
  ASSERT_TRUE(KRVReadPieceName(name, read));
  EXPECT_EQ(read, maker);
  // A long target's name is cut, never inside a character.
  const std::string longName = std::string(119, 'x') + "\xc3\xa9" + std::string(200, 'y');
  const std::string cut = Base(KRVPieceName(longName, maker, "Ab12Cd"));
  EXPECT_EQ(cut, "." + std::string(119, 'x') + ".~ub04-00c0ffee00c0ffee-1a2b3c4d-00000d05-0000000004d2-Ab12Cd");
  EXPECT_TRUE(KRVReadPieceName(cut, read));
  const char* notPieces[] = {
      ".b.ubf.backup",
      ".b.ubf.Ab12Cd",
      "b.ubf.~ub04-00c0ffee00c0ffee-1a2b3c4d-00000d05-0000000004d2-Ab12Cd",    // not hidden
      "..~ub04-00c0ffee00c0ffee-1a2b3c4d-00000d05-0000000004d2-Ab12Cd",        // no target
      ".b.ubf~ub04-00c0ffee00c0ffee-1a2b3c4d-00000d05-0000000004d2-Ab12Cd",    // no dot
      ".b.ubf.~ub04-00C0FFEE00C0FFEE-1a2b3c4d-00000d05-0000000004d2-Ab12Cd",   // upper-case hex
      ".b.ubf.~ub04-00c0ffee00c0ffee-1a2b3c4d-00000d05-0000000004d2-Ab12C",    // five letters
      ".b.ubf.~ub04-00c0ffee00c0ffee-1a2b3c4d-00000d05-0000000004d2-Ab12Cd7",  // seven
      ".b.ubf.~ub04-00c0ffee00c0ffee-1a2b3c4d-00000d05-0000000004d2-Ab12C.",
      ".b.ubf.~ub04-00c0ffee00c0ffee-1a2b3c4d+00000d05-0000000004d2-Ab12Cd",
      ".b.ubf.~ub04-00c0ffee00c0ffee-1a2b3c4d-00000d05-0000000004d2-Ab12Cd.Zz9Yx8",  // rsync's of a piece
  };
  for (const char* other : notPieces) EXPECT_FALSE(KRVReadPieceName(other, read)) << other;
}

// The next write into the folder removes what killed writers left there,
// whatever its own name (a backup under the next day's name), and what a
// dead maker of this host left (an earlier boot; a process id now another
// process's); it keeps every other file: a live writer's piece (this
// process's too), another host's, a link, and the look-alikes of no
// maker of its own a clerk or another program leaves.
TEST(KRVLeftovers, TheNextWriteIntoAFolderRemovesOnlyWhatDeadWritersOfThisHostLeft) {
  krvtest::TScratchDir dir;
  const std::string folder = dir.Dir() + "/";
  TChild killed, live;
  ASSERT_TRUE(killed.Start([&] { return WriteAndStay(folder + "Backup_12172026.ubf"); }));
  ASSERT_TRUE(live.Start([&] { return WriteAndStay(folder + "b.ubf"); }));
  killed.Kill();
  // What the killed writer left: its rows, in a hidden file beside the name.
  ASSERT_TRUE(fs::exists(killed.Made));
  EXPECT_EQ(fs::file_size(killed.Made), sizeof kRows - 1);
  EXPECT_TRUE(Base(killed.Made).starts_with(".Backup_12172026.ubf.~ub04-")) << killed.Made;

  const TKRVMaker self = KRVThisMaker();
  ASSERT_NE(self.Boot, 0u) << "the system tells no boot id";
  auto piece = [&](TKRVMaker maker, const char* letters) { return KRVPieceName(folder + "b.ubf", maker, letters); };
  TKRVMaker earlierBoot = self, ended = self, reused = self, otherHost = self, otherHostEnded = self;
  earlierBoot.Boot ^= 1;
  ended.Pid = EndedPid();
  ended.Start = 1;
  reused.Start = self.Start + 1;  // this id, another process
  otherHost.Host ^= 1;
  otherHostEnded = otherHost;
  otherHostEnded.Boot ^= 1;
  otherHostEnded.Pid = ended.Pid;
  const std::string gone[] = {piece(earlierBoot, "Boot01"), piece(ended, "Ended1"), piece(reused, "Reuse1")};
  const std::string kept[] = {piece(self, "Alive1"), piece(otherHost, "Host01"), piece(otherHostEnded, "Host02")};
  for (const std::string& name : gone) std::ofstream(name) << kRows;
  for (const std::string& name : kept) std::ofstream(name) << kRows;
  // A piece of a dead maker never given its mode (killed as it made it).
  const std::string modeless = piece(ended, "Mode00");
  const int made = ::open(modeless.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0);
  ASSERT_GE(made, 0);
  ::close(made);
  // The look-alikes: a clerk's hidden copy, rsync's temporary file, a file
  // of no mode five minutes old, a link named as a dead piece.
  const std::string backupCopy = folder + ".b.ubf.backup", rsync = folder + ".b.ubf.Ab12Cd";
  const std::string noMode = folder + ".b.ubf.Mode00", link = piece(ended, "Link01");
  for (const std::string& name : {backupCopy, rsync}) std::ofstream(name) << kRows;
  const int fd = ::open(noMode.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const timespec old[2] = {{::time(nullptr) - 300, 0}, {::time(nullptr) - 300, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, noMode.c_str(), old, 0), 0);
  ASSERT_EQ(::symlink(backupCopy.c_str(), link.c_str()), 0);

  TKRVFileBeside next(folder + "Backup_12182026.ubf", 0600);
  ASSERT_TRUE(next.Open()) << next.Error();
  ASSERT_TRUE(next.Write(kRows, sizeof kRows - 1));
  ASSERT_TRUE(next.Commit()) << next.Error();
  std::set<std::string> expected{"Backup_12182026.ubf", Base(live.Made), Base(backupCopy), Base(rsync),
                                 Base(noMode),          Base(link)};
  for (const std::string& name : kept) expected.insert(Base(name));
  EXPECT_EQ(Names(dir.Dir()), expected);
  // The live writer's piece goes at the next write once that writer is
  // killed too; a write of the look-alikes' own name keeps them as well.
  live.Kill();
  TKRVFileBeside after(folder + "b.ubf", 0600);
  ASSERT_TRUE(after.Open()) << after.Error();
  ASSERT_TRUE(after.Write(kRows, sizeof kRows - 1));
  ASSERT_TRUE(after.Commit()) << after.Error();
  expected.erase(Base(live.Made));
  expected.insert("b.ubf");
  EXPECT_EQ(Names(dir.Dir()), expected);
}

// A start removes what killed writers left in every folder the record
// names, though nothing is written there again, and keeps in the record
// only the folders that still hold a piece (a live writer's).
TEST(KRVLeftovers, TheNextStartRemovesWhatKilledWritersLeftInTheRecordedFolders) {
  krvtest::TScratchDir dir;
  const std::string record = dir.Dir() + "/Pieces.lst", one = dir.Dir() + "/one", two = dir.Dir() + "/two";
  fs::create_directory(one);
  fs::create_directory(two);
  KRVSetPieceRecord(record);
  struct TUnset {
    ~TUnset() { KRVSetPieceRecord(""); }
  } unset;
  TChild killed, live;
  ASSERT_TRUE(killed.Start([&] { return WriteAndStay(one + "/Backup_12172026.ubf"); }));
  ASSERT_TRUE(live.Start([&] { return WriteAndStay(two + "/b.ubf"); }));
  killed.Kill();
  auto recorded = [&] {
    std::ifstream in(record);
    std::set<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
  };
  EXPECT_EQ(recorded(), (std::set<std::string>{fs::canonical(one).string(), fs::canonical(two).string()}));
  EXPECT_EQ(KRVRemoveRecordedDeadPieces(), 1);
  EXPECT_FALSE(fs::exists(killed.Made));
  EXPECT_TRUE(fs::exists(live.Made));
  EXPECT_EQ(recorded(), std::set<std::string>{fs::canonical(two).string()});
  EXPECT_EQ(fs::status(record).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// A dead piece (made in an earlier boot of this host) of `folder`, as the
// start's sweep finds it; answers its path.
std::string PlantDeadPiece(const std::string& folder) {
  TKRVMaker earlierBoot = KRVThisMaker();
  earlierBoot.Boot ^= 1;
  const std::string piece = KRVPieceName(folder + "/b.ubf", earlierBoot, "Ab12Cd");
  std::ofstream(piece) << kRows;
  ::chmod(piece.c_str(), 0600);
  return piece;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whatever stands at the record's name, a start neither waits on it nor
// reads more of it than a record holds (a child under a 1 GB memory limit,
// its wait bounded). The account's own record (one link, also when another
// program left it open to others) is used: the dead piece in the folder it
// lists goes and it is made 0600. Anything else is left as it is, byte for
// byte, with its mode, and lists nothing: a hard link to another file of
// the user, a link, a named pipe, a folder, another account's record.
TEST(KRVLeftovers, AStartUsesOnlyTheProgramsOwnRecordAndLeavesAnythingElseAsItIs) {
  constexpr uid_t kOtherAccount = 65534;
  struct Case {
    const char* name;
    // Puts something at `record` that lists `line` (a folder's name and a line break).
    std::function<bool(const std::string& dir, const std::string& record, const std::string& line)> plant;
    bool used;
  };
  const auto write = [](const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path, std::ios::binary) << text;
    return ::chmod(path.c_str(), mode) == 0;
  };
  const Case cases[] = {
      {"the program's own record", [&](auto&, auto& record, auto& line) { return write(record, line, 0600); }, true},
      {"its own record open to others", [&](auto&, auto& record, auto& line) { return write(record, line, 0666); },
       true},
      {"its own record of 4 GB, a hole after its line",
       [&](auto&, auto& record, auto& line) {
         return write(record, line, 0600) && ::truncate(record.c_str(), off_t(4) << 30) == 0;
       },
       true},
      {"a hard link to another file of the user",
       [&](auto& dir, auto& record, auto& line) {
         return write(dir + "/notes.txt", line, 0640) && ::link((dir + "/notes.txt").c_str(), record.c_str()) == 0;
       },
       false},
      {"a link to another file",
       [&](auto& dir, auto& record, auto& line) {
         return write(dir + "/notes.txt", line, 0600) && ::symlink((dir + "/notes.txt").c_str(), record.c_str()) == 0;
       },
       false},
      {"a named pipe", [](auto&, auto& record, auto&) { return ::mkfifo(record.c_str(), 0600) == 0; }, false},
      {"a folder", [](auto&, auto& record, auto&) { return ::mkdir(record.c_str(), 0700) == 0; }, false},
      {"another account's record, open to all",
       [&](auto&, auto& record, auto& line) {
         return write(record, line, 0666) && ::chown(record.c_str(), kOtherAccount, kOtherAccount) == 0 &&
                ::chmod(record.c_str(), 0666) == 0;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    krvtest::TScratchDir dir;
    const std::string folder = dir.Dir() + "/backups", record = dir.Dir() + "/Pieces.lst";
    fs::create_directory(folder);
    const std::string piece = PlantDeadPiece(folder);
    ASSERT_TRUE(c.plant(dir.Dir(), record, fs::canonical(folder).string() + "\n"));
    struct stat before {};
    ASSERT_EQ(::lstat(record.c_str(), &before), 0);
    const std::string text = S_ISREG(before.st_mode) && before.st_size < 4096 ? FileText(record) : std::string();
    fs::create_directory(dir.Dir() + "/other");
    const pid_t child = krvtest::ForkChild([&] {
      const rlimit memory{rlim_t(1) << 30, rlim_t(1) << 30};
      if (!AddressSanitizer() && ::setrlimit(RLIMIT_AS, &memory) != 0) return 3;
      KRVSetPieceRecord(record);
      std::string why;
      const int removed = KRVRemoveRecordedDeadPieces(&why);
      // A piece made now is recorded only in the program's own record.
      std::string made;
      const int fd = KRVMakePiece(dir.Dir() + "/other/b.ubf", 0600, made);
      if (fd >= 0) ::close(fd);
      return removed == (c.used ? 1 : 0) && (c.used || !why.empty()) ? 0 : 2;
    });
    ASSERT_GT(child, 0);
    EXPECT_EQ(krvtest::FinishChild(child, std::chrono::seconds(60)), 0);
    EXPECT_EQ(fs::exists(piece), !c.used);
    struct stat after {};
    ASSERT_EQ(::lstat(record.c_str(), &after), 0);
    if (c.used) {
      EXPECT_EQ(after.st_mode & 07777, 0600u);
      EXPECT_EQ(after.st_nlink, 1u);
      continue;
    }
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_size, before.st_size);
    if (S_ISREG(after.st_mode)) {
      EXPECT_EQ(FileText(record), text);
    }
  }
}

// A folder the record lists is swept only where it is reached with no
// link and belongs to this account: a folder named through a link (or
// "link/.") is another's to sweep, as the pieces in it are never reached
// through a link.
TEST(KRVLeftovers, ARecordedFolderIsSweptOnlyWhereItIsReachedWithNoLinkAndIsTheAccounts) {
  struct Case {
    const char* name;
    const char* listed;  // relative to the scratch folder
    bool otherAccounts;  // the folder belongs to another account
    bool swept;
  };
  const Case cases[] = {
      {"the folder itself", "backups", false, true},
      {"a link to it", "link", false, false},
      {"\"link/.\"", "link/.", false, false},
      {"through a linked folder above it", "up/backups", false, false},
      {"\"backups/.\"", "backups/.", false, false},
      {"another account's folder", "backups", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    krvtest::TScratchDir dir;
    const std::string base = fs::canonical(dir.Dir()).string(), folder = base + "/backups";
    const std::string record = base + "/Pieces.lst";
    fs::create_directory(folder);
    fs::create_directory_symlink(folder, base + "/link");
    fs::create_directory_symlink(base, base + "/up");
    const std::string piece = PlantDeadPiece(folder);
    if (c.otherAccounts) {
      ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
    std::ofstream(record) << base + "/" + c.listed + "\n";
    ::chmod(record.c_str(), 0600);
    KRVSetPieceRecord(record);
    EXPECT_EQ(KRVRemoveRecordedDeadPieces(), c.swept ? 1 : 0);
    KRVSetPieceRecord("");
    EXPECT_EQ(fs::exists(piece), !c.swept);
  }
}

// Two programs writing the same name, each file whole and renamed over the
// name, never remove each other's finished file on its way to the name.
TEST(KRVLeftovers, TwoWritersOfOneNameNeverRemoveEachOthersFile) {
  krvtest::TScratchDir dir;
  const std::string target = dir.Dir() + "/b.ubf";
  constexpr int kWrites = 1500;
  auto writer = [&] {
    int failed = 0;
    for (int i = 0; i < kWrites; ++i) {
      TKRVFileBeside file(target, 0600);
      if (!file.Open() || !file.Write(kRows, sizeof kRows - 1) || !file.Commit()) ++failed;
    }
    return failed == 0 ? 0 : 1;
  };
  const pid_t first = krvtest::ForkChild(writer), second = krvtest::ForkChild(writer);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  EXPECT_EQ(krvtest::FinishChild(first), 0);
  EXPECT_EQ(krvtest::FinishChild(second), 0);
  EXPECT_EQ(Names(dir.Dir()), std::set<std::string>{"b.ubf"});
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
