#include <gtest/gtest.h>

#include "KRVTestUtil.h"
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/disk/KRVDatabaseFile.h"
#include "engine/disk/KRVDiskMessages.h"
#include "engine/foundation/KRVModules.h"

namespace {

namespace fs = std::filesystem;

class DatabaseFileTest : public ::testing::Test {
 protected:
  krvtest::TScratchDir FScratch;  // first: outlives every open file
  void SetUp() override {
    FDir = FScratch.Dir();
    TKRVDatabaseFile::ReopenSleepMs = 10;
  }
  void TearDown() override {
    TKRVDatabaseFile::FaultHook = nullptr;
    TKRVDatabaseFile::WriteCutHook = nullptr;
    TKRVDatabaseFile::ReopenSleepMs = 1000;
  }
  std::string Path(const char* name = "db.krv") const { return FDir + "/" + name; }

  // A file of `size` zero bytes with a header (signature + size field) at `at`.
  std::string FileWithHeaderAt(int64_t at, int64_t size, int16_t sizeField = 76) {
    std::vector<uint8_t> bytes(static_cast<size_t>(size), 0);
    std::memcpy(bytes.data() + at, TKRVDatabaseFile::kSignature, 16);
    bytes[static_cast<size_t>(at) + 16] = static_cast<uint8_t>(sizeField & 0xFF);
    bytes[static_cast<size_t>(at) + 17] = static_cast<uint8_t>(sizeField >> 8);
    TKRVDatabaseFile f;
    f.CreateFile(Path());
    f.WriteBuffer(bytes.data(), 30000, 0, size);
    f.CloseFile();
    return Path();
  }

  std::string FDir;
};

using krvtest::RaisedCode;

TEST_F(DatabaseFileTest, WriteReadSizeAndPositions) {
  TKRVDatabaseFile f;
  f.CreateFile(Path());
  EXPECT_TRUE(f.Opened());
  const char data[] = "hello, pages";
  f.WriteBuffer(data, 30001, 5000000000LL, sizeof data);  // beyond 4 GB
  EXPECT_EQ(f.GetSize(), 5000000000LL + static_cast<int64_t>(sizeof data));
  EXPECT_EQ(f.GetPosition(), 5000000000LL + static_cast<int64_t>(sizeof data));
  char back[sizeof data] = {};
  ASSERT_TRUE(f.ReadBuffer(back, 5000000000LL, sizeof data));
  EXPECT_STREQ(back, data);
  // Reading at the end succeeds and leaves the buffer as it was.
  char tail[100];
  std::memset(tail, 'x', sizeof tail);
  EXPECT_TRUE(f.ReadBuffer(tail, f.GetSize(), 100));
  EXPECT_EQ(tail[0], 'x');
  EXPECT_EQ(tail[99], 'x');
  f.SetSize(10);
  EXPECT_EQ(f.GetSize(), 10);
  f.FlushFileBuffers();
  f.SetPosition(7);
  EXPECT_EQ(f.GetPosition(), 7);
  std::string msg;
  EXPECT_EQ(RaisedCode([&] { f.SetPosition(-1); }, &msg), 30372);
  EXPECT_NE(msg.find("Cannot Set File Position to -1."), std::string::npos) << msg;
  EXPECT_EQ(RaisedCode([&] { f.WriteBuffer(data, 31000, -5, 1); }), 31000);
  f.CloseFile();
  EXPECT_FALSE(f.Opened());
}

TEST_F(DatabaseFileTest, OpenStateAndModeErrors) {
  TKRVDatabaseFile f;
  std::string msg;
  char buf[4];
  EXPECT_EQ(RaisedCode([&] { f.ReadBuffer(buf, 0, 4); }, &msg), 30376);
  EXPECT_EQ(msg, "Cannot perform this operation (ReadBuffer) on a closed file - Native error: 30376");
  EXPECT_EQ(RaisedCode([&] { f.CloseFile(); }), 30376);
  EXPECT_EQ(RaisedCode([&] { f.CreateFile(""); }, &msg), 30374);
  EXPECT_EQ(msg, "Cannot create file with blank FileName - Native error: 30374");
  EXPECT_EQ(RaisedCode([&] { f.OpenFile(Path("missing.krv"), 1, 0); }, &msg), 30364);
  EXPECT_NE(msg.find("Cannot open file:'" + Path("missing.krv") + "' Error code: 2."), std::string::npos) << msg;
  f.CreateFile(Path());
  EXPECT_EQ(RaisedCode([&] { f.OpenFile(Path(), 1, 0); }, &msg), 30377);
  EXPECT_EQ(msg, "Cannot perform this operation (OpenFile) on a opened file - Native error: 30377");
  EXPECT_TRUE(f.Opened());  // the open file is untouched
  f.CloseFile();
  EXPECT_EQ(RaisedCode([&] { f.OpenFile(Path(), 2, 0); }, &msg), 30366);
  EXPECT_EQ(msg, "Unknown Access mode: '2' - Native error: 30366");
  EXPECT_EQ(RaisedCode([&] { f.OpenFile(Path(), 1, 3); }), 30367);
}

// A named pipe or a folder at the name would hold the first read (or give
// no file's bytes): refused at once, in either access mode.
TEST_F(DatabaseFileTest, ANamedPipeOrAFolderAtTheNameIsRefusedAtOnce) {
  ASSERT_EQ(::mkfifo(Path("pipe.krv").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(Path("folder.krv").c_str(), 0700), 0);
  for (const char* name : {"pipe.krv", "folder.krv"}) {
    for (uint8_t access : {0, 1}) {
      TKRVDatabaseFile f;
      std::string msg;
      EXPECT_EQ(RaisedCode([&] { f.OpenFile(Path(name), access, 0); }, &msg), 30364) << name;
      EXPECT_EQ(msg, "Cannot open file:'" + Path(name) + "' Error code: " + std::to_string(EINVAL) +
                         ". ErrorMessage: Not a regular file (a named pipe, a device or a folder) - Native error: 30364");
      EXPECT_FALSE(f.Opened());
    }
  }
}

TEST_F(DatabaseFileTest, ReadOnlyAccessRefusesWrites) {
  { TKRVDatabaseFile f; f.CreateFile(Path()); }
  TKRVDatabaseFile f;
  f.OpenFile(Path(), 0, 1);
  std::string msg;
  EXPECT_EQ(RaisedCode([&] { f.WriteBuffer("x", 30999, 0, 1); }, &msg), 30999);
  EXPECT_EQ(msg.rfind("Cannot Write to file: '" + Path() + "' Position = 0, Count = 1", 0), 0u) << msg;
  EXPECT_EQ(f.GetSize(), 0);
  EXPECT_TRUE(f.LockByte(1, 100));  // a read-only opener still locks
}

TEST_F(DatabaseFileTest, CreateReplacesAReadOnlyFileButNotAHeldOne) {
  {
    TKRVDatabaseFile f;
    f.CreateFile(Path());
    f.WriteBuffer("old", 30000, 0, 3);
  }
  chmod(Path().c_str(), 0444);
  TKRVDatabaseFile f;
  f.CreateFile(Path());
  EXPECT_EQ(f.GetSize(), 0);
  // Another opener holds it now: create must not delete it.
  TKRVDatabaseFile other;
  std::string msg;
  EXPECT_EQ(RaisedCode([&] { other.CreateFile(Path()); }, &msg), 30361);
  EXPECT_TRUE(fs::exists(Path()));
  f.WriteBuffer("kept", 30000, 0, 4);
  EXPECT_EQ(f.GetSize(), 4);
}

struct ShareCase {
  uint8_t firstAccess, firstShare, secondAccess, secondShare;
  bool secondOpens;
};

TEST_F(DatabaseFileTest, ShareModesBetweenOpeners) {
  { TKRVDatabaseFile f; f.CreateFile(Path()); }
  const ShareCase cases[] = {
      {1, 0, 0, 1, false},  // exclusive holder refuses everyone
      {1, 1, 1, 1, true},   // both share read and write
      {0, 1, 1, 1, true},
      {1, 2, 0, 1, true},   // others may read: a reader that shares writes may come
      {1, 2, 1, 1, false},  // but not a writer
      {0, 2, 0, 2, true},   // two readers that deny writes
      {1, 1, 0, 0, false},  // an exclusive opener cannot join
      {1, 1, 0, 2, false},  // a write-denier cannot join a writer
  };
  for (const ShareCase& c : cases) {
    TKRVDatabaseFile first, second;
    first.OpenFile(Path(), c.firstAccess, c.firstShare);
    int32_t code = RaisedCode([&] { second.OpenFile(Path(), c.secondAccess, c.secondShare); });
    EXPECT_EQ(code == 0, c.secondOpens) << int(c.firstAccess) << int(c.firstShare) << int(c.secondAccess)
                                         << int(c.secondShare);
    if (code) {
      EXPECT_EQ(code, 30364);
    }
  }
  // Once the holder has closed, an exclusive open succeeds.
  TKRVDatabaseFile f;
  f.OpenFile(Path(), 1, 0);
}

TEST_F(DatabaseFileTest, LocksExcludeOtherObjectsAndAreNotReentrant) {
  { TKRVDatabaseFile f; f.CreateFile(Path()); }
  TKRVDatabaseFile a, b;
  a.OpenFile(Path(), 1, 1);
  b.OpenFile(Path(), 1, 1);
  EXPECT_TRUE(a.LockByte(1, 100));
  EXPECT_FALSE(a.LockByte(1, 100));   // not re-entrant through the same object
  EXPECT_FALSE(a.LockByte(10, 95));   // nor over an overlapping range
  EXPECT_FALSE(b.LockByte(1, 100));   // another object of this process is refused
  EXPECT_FALSE(a.ConnectionLost());
  EXPECT_TRUE(a.IsByteLocked(100));
  EXPECT_TRUE(b.IsByteLocked(100));
  EXPECT_FALSE(b.IsByteLocked(101));
  EXPECT_TRUE(b.LockByte(1, 101));    // the neighbour byte is free
  EXPECT_FALSE(a.UnlockByte(1, 101)); // a cannot unlock b's byte
  EXPECT_FALSE(a.UnlockByte(2, 100)); // nor a range it did not lock as such
  EXPECT_TRUE(a.UnlockByte(1, 100));
  EXPECT_TRUE(b.LockByte(1, 100));
  // Locks go with the close.
  b.CloseFile();
  EXPECT_TRUE(a.LockByte(2, 100));
}

// The check takes no lock (a lock-and-unlock probe would make another
// opener's attempt at that instant fail), and sees the other opener's.
TEST_F(DatabaseFileTest, LockCheckTakesNoLock) {
  { TKRVDatabaseFile f; f.CreateFile(Path()); }
  TKRVDatabaseFile a, b;
  a.OpenFile(Path(), 1, 1);
  b.OpenFile(Path(), 1, 1);
  std::vector<std::string> calls;
  TKRVDatabaseFile::FaultHook = [&](const char* call) {
    calls.push_back(call);
    return 0;
  };
  EXPECT_FALSE(a.IsRegionLocked(1, 300));
  EXPECT_TRUE(b.LockByte(1, 300));
  EXPECT_TRUE(a.IsByteLocked(300));
  EXPECT_TRUE(b.IsByteLocked(300));
  TKRVDatabaseFile::FaultHook = nullptr;
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "unlock"), 0);
}

TEST_F(DatabaseFileTest, LocksExcludeAnotherProcess) {
  { TKRVDatabaseFile f; f.CreateFile(Path()); }
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Child: lock byte 200, report, wait for the word, then close and report.
    int status = 0;
    try {
      TKRVDatabaseFile f;
      f.OpenFile(Path(), 1, 1);
      char c = f.LockByte(1, 200) ? 'L' : 'F';
      if (write(toParent[1], &c, 1) != 1) status = 2;
      if (read(toChild[0], &c, 1) != 1) status = 3;
      f.CloseFile();
      c = 'C';
      if (write(toParent[1], &c, 1) != 1) status = 4;
    } catch (...) {
      status = 1;
    }
    _exit(status);
  }
  char c = 0;
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  ASSERT_EQ(c, 'L');
  TKRVDatabaseFile f;
  f.OpenFile(Path(), 1, 1);
  EXPECT_FALSE(f.LockByte(1, 200));
  EXPECT_TRUE(f.IsByteLocked(200));
  EXPECT_FALSE(f.ConnectionLost());  // a lock held by another is no lost connection
  c = 'g';
  ASSERT_EQ(write(toChild[1], &c, 1), 1);
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  EXPECT_EQ(c, 'C');
  EXPECT_TRUE(f.LockByte(1, 200));
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(DatabaseFileTest, LostConnectionPassesALockUntilTheHandleIsBack) {
  { TKRVDatabaseFile f; f.CreateFile(Path()); }
  TKRVDatabaseFile a, holder;
  a.OpenFile(Path(), 1, 1);
  holder.OpenFile(Path(), 1, 1);
  ASSERT_TRUE(holder.LockByte(1, 50));
  TKRVDatabaseFile::FaultHook = [](const char* call) { return std::strcmp(call, "lock") == 0 ? ESTALE : 0; };
  EXPECT_TRUE(a.LockByte(1, 60));  // answered as granted: the next read meets the failure
  EXPECT_TRUE(a.ConnectionLost());
  TKRVDatabaseFile::FaultHook = nullptr;
  // The handle is lost: the read reopens it (and clears the flag).
  ::close(a.Handle());
  char buf[1];
  EXPECT_TRUE(a.ReadBuffer(buf, 0, 1));
  EXPECT_FALSE(a.ConnectionLost());
  // From now on a refused lock is reported as refused.
  EXPECT_FALSE(a.LockByte(1, 50));
}

// A lock call that failed once with a network-class error while the handle
// itself stayed usable: the first read that works ends the lost state.
TEST_F(DatabaseFileTest, WorkingReadEndsTheLostConnection) {
  { TKRVDatabaseFile f; f.CreateFile(Path()); }
  TKRVDatabaseFile a, holder;
  a.OpenFile(Path(), 1, 1);
  holder.OpenFile(Path(), 1, 1);
  ASSERT_TRUE(holder.LockByte(1, 50));
  TKRVDatabaseFile::FaultHook = [](const char* call) { return std::strcmp(call, "lock") == 0 ? EIO : 0; };
  EXPECT_TRUE(a.LockByte(1, 60));
  EXPECT_TRUE(a.LockByte(1, 70));
  TKRVDatabaseFile::FaultHook = nullptr;
  ASSERT_TRUE(holder.LockByte(1, 70));  // taken meanwhile
  char buf[1];
  EXPECT_TRUE(a.ReadBuffer(buf, 0, 1));
  EXPECT_FALSE(a.ConnectionLost());
  EXPECT_FALSE(a.LockByte(1, 50));
  EXPECT_FALSE(holder.LockByte(1, 60));  // now really a's
  EXPECT_FALSE(a.UnlockByte(1, 70));     // no longer a's
  EXPECT_TRUE(a.UnlockByte(1, 60));
  // An unlock that failed the same way is done once the handle works.
  ASSERT_TRUE(a.LockByte(1, 80));
  ASSERT_TRUE(a.LockByte(1, 90));
  TKRVDatabaseFile::FaultHook = [](const char* call) { return std::strcmp(call, "unlock") == 0 ? EIO : 0; };
  EXPECT_TRUE(a.UnlockByte(1, 80));
  EXPECT_TRUE(a.UnlockByte(1, 90));
  TKRVDatabaseFile::FaultHook = nullptr;
  EXPECT_TRUE(a.LockByte(1, 90));  // locked anew before the handle is seen to work
  EXPECT_FALSE(holder.LockByte(1, 80));
  EXPECT_TRUE(a.ReadBuffer(buf, 0, 1));
  EXPECT_TRUE(holder.LockByte(1, 80));
  EXPECT_FALSE(holder.LockByte(1, 90));
}

TEST_F(DatabaseFileTest, InvalidatedHandleIsReopenedForTheRetry) {
  TKRVDatabaseFile f;
  f.CreateFile(Path());
  f.WriteBuffer("abcdef", 30000, 0, 6);
  f.CloseFile();
  f.OpenFile(Path(), 1, 1);
  ::close(f.Handle());  // the platform dropped the handle
  char buf[6] = {};
  f.ReadBufferChecked(buf, 30500, 0, 6);
  EXPECT_EQ(std::string(buf, 6), "abcdef");
  ::close(f.Handle());
  f.WriteBuffer("XY", 30501, 0, 2);
  ::close(f.Handle());
  EXPECT_EQ(f.GetSize(), 6);
}

// A reopen takes the object's byte-range locks again, and fails when another
// opener took one of them while the handle was gone.
TEST_F(DatabaseFileTest, ReopenKeepsTheLocksOrFails) {
  { TKRVDatabaseFile f; f.CreateFile(Path()); }
  TKRVDatabaseFile a, other;
  a.OpenFile(Path(), 1, 1);
  other.OpenFile(Path(), 1, 1);
  ASSERT_TRUE(a.LockByte(1, 100));
  ASSERT_TRUE(a.LockByte(4, 200));
  ::close(a.Handle());
  char buf[1];
  EXPECT_TRUE(a.ReadBuffer(buf, 0, 1));
  EXPECT_FALSE(other.LockByte(1, 100));
  EXPECT_FALSE(other.LockByte(1, 202));
  EXPECT_TRUE(a.UnlockByte(1, 100));
  EXPECT_TRUE(other.LockByte(1, 100));
  // The handle goes again and the other opener now holds byte 100.
  ASSERT_TRUE(other.UnlockByte(1, 100));
  ASSERT_TRUE(a.LockByte(1, 100));
  ::close(a.Handle());
  ASSERT_TRUE(other.LockByte(1, 100));  // taken while a's handle is gone
  EXPECT_FALSE(a.ReadBuffer(buf, 0, 1));
  // The handle itself works again, and the lost lock is no longer a's.
  EXPECT_TRUE(a.ReadBuffer(buf, 0, 1));
  EXPECT_FALSE(a.UnlockByte(1, 100));
  EXPECT_TRUE(other.UnlockByte(1, 100));
}

// A lock or unlock answered as done because the connection was lost counts as
// done: the reopen takes the granted lock again and leaves the released one
// free, so neither another opener nor this object is misled afterwards.
TEST_F(DatabaseFileTest, ReopenFollowsLocksAnsweredDuringALostConnection) {
  { TKRVDatabaseFile f; f.CreateFile(Path()); }
  TKRVDatabaseFile a, other;
  a.OpenFile(Path(), 1, 1);
  other.OpenFile(Path(), 1, 1);
  ASSERT_TRUE(a.LockByte(1, 100));
  TKRVDatabaseFile::FaultHook = [](const char* call) {
    return std::strcmp(call, "lock") == 0 || std::strcmp(call, "unlock") == 0 ? EIO : 0;
  };
  EXPECT_TRUE(a.UnlockByte(1, 100));  // answered as released
  EXPECT_TRUE(a.LockByte(1, 200));    // answered as granted
  TKRVDatabaseFile::FaultHook = nullptr;
  ::close(a.Handle());
  char buf[1];
  EXPECT_TRUE(a.ReadBuffer(buf, 0, 1));  // reopened
  EXPECT_TRUE(other.LockByte(1, 100));
  EXPECT_FALSE(other.LockByte(1, 200));
  EXPECT_TRUE(a.UnlockByte(1, 200));
  EXPECT_TRUE(other.LockByte(1, 200));
}

TEST_F(DatabaseFileTest, DesignTimeUnlockForgetsTheRange) {
  { TKRVDatabaseFile f; f.CreateFile(Path()); }
  TKRVDatabaseFile a, other;
  a.OpenFile(Path(), 1, 1);
  other.OpenFile(Path(), 1, 1);
  ASSERT_TRUE(a.LockByte(1, 100));
  TKRVDatabaseFile::FaultHook = [](const char* call) { return std::strcmp(call, "unlock") == 0 ? ENOLCK : 0; };
  DesignTimeMode = 1;
  EXPECT_TRUE(a.UnlockByte(1, 100));
  DesignTimeMode = 0;
  TKRVDatabaseFile::FaultHook = nullptr;
  ::close(a.Handle());
  char buf[1];
  EXPECT_TRUE(a.ReadBuffer(buf, 0, 1));  // reopened, without byte 100
  EXPECT_TRUE(other.LockByte(1, 100));
}


TEST_F(DatabaseFileTest, PersistentFailuresRaiseTheCallersCode) {
  TKRVDatabaseFile f;
  f.CreateFile(Path());
  TKRVDatabaseFile::FaultHook = [](const char* call) { return std::strcmp(call, "size") == 0 ? 0 : EIO; };
  char buf[4];
  std::string msg;
  EXPECT_FALSE(f.ReadBuffer(buf, 0, 4));
  EXPECT_EQ(RaisedCode([&] { f.ReadBufferChecked(buf, 30600, 0, 4); }, &msg), 30600);
  EXPECT_EQ(msg.rfind("Cannot Read from file: '" + Path() + "' Position = 0, Count = 4, FilePosition = 0, FileSize = 0, "
                      "ErrorCode:5. ErrorMessage: ",
                      0),
            0u)
      << msg;
  EXPECT_EQ(RaisedCode([&] { f.WriteBuffer(buf, 30601, 0, 4); }), 30601);
  EXPECT_EQ(RaisedCode([&] { f.FlushFileBuffers(); }), 30379);
  EXPECT_EQ(RaisedCode([&] { f.SetSize(100); }), 30370);
  TKRVDatabaseFile::FaultHook = [](const char*) { return ENOSPC; };
  EXPECT_EQ(RaisedCode([&] { f.GetSize(); }), 30371);
  TKRVDatabaseFile::FaultHook = nullptr;
  EXPECT_TRUE(f.Opened());
  EXPECT_EQ(f.GetSize(), 0);
}

// A gathered write puts its pieces one after another, as one buffer
// written at the same place would: empty pieces, more pieces than one
// system call takes, pieces of odd sizes. Cut part-way (the disk fails
// within the call), the bytes before the cut are the new ones, those after
// it untouched, and the caller's code is raised with the whole count.
TEST_F(DatabaseFileTest, GatheredWriteMatchesOneBufferAndACutStopsWhereItFell) {
  struct TGatherCase {
    const char* Name;
    std::vector<int64_t> Sizes;
    int64_t Cut;  // bytes let through; -1 none
  };
  std::vector<int64_t> many(1500, 3);
  many[700] = 0;
  many[1024] = 4096;
  const TGatherCase cases[] = {
      {"one piece", {4096}, -1},
      {"pages and empty pieces", {512, 0, 512, 512, 0}, -1},
      {"more pieces than a call takes", many, -1},
      {"nothing", {}, -1},
      {"cut before the first byte", {512, 512, 512}, 0},
      {"cut inside the second piece", {512, 512, 512}, 700},
      {"cut at a piece's end", {512, 512, 512}, 1024},
      {"cut in the second call", many, 7465},
  };
  for (const TGatherCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TKRVDatabaseFile f;
    f.CreateFile(Path());
    const int64_t at = 1000;
    std::vector<uint8_t> old(20000, 0xEE);
    f.WriteBuffer(old.data(), 30000, 0, static_cast<int64_t>(old.size()));
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<TKRVDatabaseFile::TPiece> pieces;
    std::vector<uint8_t> expected = old;
    int64_t total = 0;
    for (size_t i = 0; i < c.Sizes.size(); ++i) {
      buffers.emplace_back(static_cast<size_t>(c.Sizes[i]));
      for (size_t b = 0; b < buffers.back().size(); ++b) buffers.back()[b] = static_cast<uint8_t>(i * 7 + b);
      total += c.Sizes[i];
    }
    for (size_t i = 0; i < buffers.size(); ++i) pieces.push_back({buffers[i].data(), c.Sizes[i]});
    int64_t put = at;
    for (const auto& b : buffers) {
      if (put + static_cast<int64_t>(b.size()) > static_cast<int64_t>(expected.size()))
        expected.resize(static_cast<size_t>(put) + b.size(), 0);
      std::copy(b.begin(), b.end(), expected.begin() + put);
      put += static_cast<int64_t>(b.size());
    }
    if (c.Cut >= 0) {
      // Every try is cut at the same place: the retry fails the same way.
      std::copy(old.begin() + at + c.Cut, old.begin() + std::min<int64_t>(at + total, 20000),
                expected.begin() + at + c.Cut);
      TKRVDatabaseFile::WriteCutHook = [&](int64_t count) {
        EXPECT_EQ(count, total);
        return c.Cut;
      };
      std::string msg;
      EXPECT_EQ(RaisedCode([&] { f.WriteBuffers(pieces.data(), static_cast<int>(pieces.size()), 30602, at); }, &msg),
                30602);
      EXPECT_NE(msg.find("Position = 1000, Count = " + std::to_string(total) + ","), std::string::npos) << msg;
      TKRVDatabaseFile::WriteCutHook = nullptr;
    } else {
      f.WriteBuffers(pieces.data(), static_cast<int>(pieces.size()), 30602, at);
      EXPECT_EQ(f.GetPosition(), at + total);
    }
    std::vector<uint8_t> back(static_cast<size_t>(f.GetSize()));
    ASSERT_TRUE(f.ReadBuffer(back.data(), 0, static_cast<int64_t>(back.size())));
    EXPECT_TRUE(back == expected);
    f.CloseFile();
  }
  // A read-only file and a failing call refuse the write with the caller's code.
  TKRVDatabaseFile f;
  f.OpenFile(Path(), kKRVAccessReadOnly, kKRVShareReadWrite);
  const uint8_t byte = 1;
  const TKRVDatabaseFile::TPiece piece{&byte, 1};
  EXPECT_EQ(RaisedCode([&] { f.WriteBuffers(&piece, 1, 30603, 0); }), 30603);
  f.CloseFile();
  f.OpenFile(Path(), kKRVAccessReadWrite, kKRVShareExclusive);
  TKRVDatabaseFile::FaultHook = [](const char* call) { return std::strcmp(call, "write") == 0 ? EIO : 0; };
  EXPECT_EQ(RaisedCode([&] { f.WriteBuffers(&piece, 1, 30604, 0); }), 30604);
  TKRVDatabaseFile::FaultHook = nullptr;
  const TKRVDatabaseFile::TPiece negative{&byte, -1};
  EXPECT_EQ(RaisedCode([&] { f.WriteBuffers(&negative, 1, 30605, 0); }), 30605);
}

TEST_F(DatabaseFileTest, AcquireAndReleaseNest) {
  { TKRVDatabaseFile f; f.CreateFile(Path()); }
  TKRVDatabaseFile f;
  f.OpenFile(Path(), 1, 1);
  f.CloseFile();
  f.AcquireOpen();
  f.AcquireOpen();
  EXPECT_TRUE(f.Opened());
  f.ReleaseOpen();
  EXPECT_TRUE(f.Opened());
  f.ReleaseOpen();
  EXPECT_FALSE(f.Opened());
  f.ReleaseOpen();  // below 1: nothing
  EXPECT_EQ(f.OpenCount(), 0);
}

struct HeaderCase {
  int64_t at;
  int64_t fileSize;
  int16_t sizeField;
  bool found;
};

TEST_F(DatabaseFileTest, FindsTheHeaderBySignature) {
  const HeaderCase cases[] = {
      {0, 500, 76, true},
      {9990, 20000, 76, true},    // across the first window's end: found in the window at 9984
      {9984, 20000, 76, true},
      {9983, 20000, 76, true},    // size field across the window's end: read from the file
      {9982, 20000, 76, true},
      {9985, 10061, 76, true},    // found in a short last window
      {25000, 25076, 76, true},   // the last possible place
      {25001, 25076, 76, false},  // its 76 bytes would run past the end
      {300, 1000, 75, false},     // the size field must read 76
  };
  for (const HeaderCase& c : cases) {
    FileWithHeaderAt(c.at, c.fileSize, c.sizeField);
    TKRVDatabaseFile f;
    f.OpenFile(Path(), 0, 1);
    f.SetPosition(33);
    int64_t pos = -7;
    EXPECT_EQ(f.FindDatabaseHeader(pos), c.found) << c.at;
    EXPECT_EQ(pos, c.found ? c.at : -7) << c.at;
    EXPECT_EQ(f.GetPosition(), 33) << c.at;
  }
}

TEST_F(DatabaseFileTest, HeaderSearchOnAClosedFileNamesThePositionQuery) {
  TKRVDatabaseFile f;
  int64_t pos = 0;
  std::string msg;
  EXPECT_EQ(RaisedCode([&] { f.FindDatabaseHeader(pos); }, &msg), 30376);
  EXPECT_EQ(msg, "Cannot perform this operation (GetPosition) on a closed file - Native error: 30376");
}

TEST_F(DatabaseFileTest, SkipsACandidateWithTheWrongSize) {
  std::vector<uint8_t> bytes(30000, 0);
  auto put = [&](size_t at, uint8_t lo) {
    std::memcpy(bytes.data() + at, TKRVDatabaseFile::kSignature, 16);
    bytes[at + 16] = lo;
  };
  put(100, 77);
  put(15000, 76);
  TKRVDatabaseFile f;
  f.CreateFile(Path());
  f.WriteBuffer(bytes.data(), 30000, 0, static_cast<int64_t>(bytes.size()));
  int64_t pos = 0;
  EXPECT_TRUE(f.FindDatabaseHeader(pos));
  EXPECT_EQ(pos, 15000);
}

TEST(IsNetworkError, LostFilesOnly) {
  for (int e : {EIO, ESTALE, EBADF, ENOTCONN, ENETDOWN, EHOSTUNREACH}) EXPECT_TRUE(TKRVDatabaseFile::IsNetworkError(e)) << e;
  for (int e : {EAGAIN, EACCES, ENOLCK, EINVAL, ENOSPC, 0}) EXPECT_FALSE(TKRVDatabaseFile::IsNetworkError(e)) << e;
}

TEST(KRVDiskMessages, CodesAreUniqueAndInOrder) {
  std::set<int32_t> seen;
  int32_t last = 0;
  for (const TKRVMessage& row : gDiskMessages.Rows()) {
    EXPECT_TRUE(seen.insert(row.Code).second) << row.Code;
    EXPECT_GT(row.Code, last) << row.Code;
    last = row.Code;
  }
}

}  // namespace
