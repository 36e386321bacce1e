#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KRVTestChild.h"
#include "KRVTestUtil.h"
#include "engine/disk/KRVDiskMessages.h"
#include "engine/disk/KRVDiskPageManager.h"
#include "engine/disk/KRVTableLocks.h"
#include "engine/foundation/KRVRandom.h"

namespace {

namespace fs = std::filesystem;
using krvtest::RaisedCode;
namespace K = KRVLockKind;

constexpr int32_t kSys = -2;
constexpr int32_t kSlots = 4;

TEST(LockKinds, CoversFollowsFromTheCompatibilityTable) {
  // covers[a] lists every kind b that a covers.
  const std::vector<std::vector<uint8_t>> covers = {
      {0, 5}, {0, 1, 5}, {0, 2, 5}, {0, 1, 2, 3, 5}, {0, 1, 2, 4, 5}, {0, 5}, {0, 1, 2, 3, 4, 5, 6}};
  for (uint8_t a = 0; a < K::kCount; ++a)
    for (uint8_t b = 0; b < K::kCount; ++b) {
      const bool expected = std::find(covers[a].begin(), covers[a].end(), b) != covers[a].end();
      EXPECT_EQ(KRVLockKindCovers(a, b), expected) << int(a) << " covers " << int(b);
    }
  EXPECT_FALSE(KRVLockKindsCompatible(K::kWrite, K::kRead));
  EXPECT_FALSE(KRVLockKindsCompatible(K::kRead, K::kWrite));
  EXPECT_TRUE(KRVLockKindsCompatible(K::kWrite, K::kEdit));
  EXPECT_FALSE(KRVLockKindsCompatible(K::kOpen, K::kExclusive));
  EXPECT_FALSE(KRVLockKindsCompatible(7, 0));
}

TEST(TableLockList, CountsCoversAndRemoval) {
  TKRVTableLockList list;
  list.AddLock(K::kRead, 10, true, true);
  list.AddLock(K::kRead, 10, false, false);  // count only; the first entry's bytes stay
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0].Count, 2);
  EXPECT_TRUE(list.HasLockWithFlag(K::kRead, 10, true));
  EXPECT_FALSE(list.HasLock(K::kRead, 11));
  EXPECT_TRUE(list.HasCoveringLock(K::kOpen, 10));
  EXPECT_FALSE(list.HasCoveringLock(K::kRead, 10));  // itself is not "another kind"
  EXPECT_FALSE(list.HasCoveringLock(K::kWrite, 10));
  EXPECT_FALSE(list.HasCoveringLock(K::kOpen, 11));
  EXPECT_EQ(RaisedCode([&] { list.CheckEmpty(); }), 20201);
  EXPECT_FALSE(list.RemoveLock(K::kRead, 10, false));
  EXPECT_TRUE(list.RemoveLock(K::kRead, 10, false));
  EXPECT_EQ(RaisedCode([&] { list.RemoveLock(K::kRead, 10, false); }), 20202);
  list.AddLock(K::kWrite, 3, false, true);
  list.AddLock(K::kWrite, 3, false, true);
  EXPECT_FALSE(list.RemoveLock(K::kWrite, 3, true));  // forced: gone, not in the file
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(RaisedCode([&] { list.CheckEmpty(); }), 0);
}

using krvtest::ReadByteWithin;

class TableLocksTest : public ::testing::Test {
 protected:
  krvtest::TScratchDir FScratch;  // first: outlives every open file
  void SetUp() override {
    FDir = FScratch.Dir();
    FPath = FDir + "/db.krv";
    {
      TKRVDiskPageManager creator;
      creator.CreateDatabase(FPath, TKRVPassword{}, 4096, 8);
    }
    FManager = Open();
    TKRVTableLocksFile creator(*FManager);
    FKeyA = creator.CreateLocksFile(kSlots);
    TKRVTableLocksFile creator2(*FManager);
    FKeyB = creator2.CreateLocksFile(kSlots);
    FManager->ApplyChanges(kSys);
    FLocks = std::make_unique<TKRVDatabaseTableLockManager>(kSlots, *FManager);
    FFileA = OpenFile(*FManager, FKeyA);
    FFileB = OpenFile(*FManager, FKeyB);
    TKRVDatabaseTableLockManager::ReleaseTries = 50;
    TKRVDatabaseTableLockManager::ReleaseSleepMs = 2;
    TKRVDatabaseTableLockManager::CommitLockTries = 5;
    TKRVDatabaseTableLockManager::CommitLockDelayMs = 4;
    KRVRandomize(7);
  }
  void TearDown() override {
    TKRVDatabaseTableLockManager::ReleaseTries = 4500;
    TKRVDatabaseTableLockManager::ReleaseSleepMs = 20;
    TKRVDatabaseTableLockManager::CommitLockTries = 900;
    TKRVDatabaseTableLockManager::CommitLockDelayMs = 100;
    FFileA.reset();
    FFileB.reset();
    FLocks.reset();
    FManager.reset();
  }
  std::unique_ptr<TKRVDiskPageManager> Open(bool exclusive = false) {
    auto m = std::make_unique<TKRVDiskPageManager>();
    bool readOnly = false, repair = false, multiUser = !exclusive;
    m->OpenDatabase(FPath, TKRVPassword{}, readOnly, repair, exclusive, multiUser);
    return m;
  }
  static std::unique_ptr<TKRVTableLocksFile> OpenFile(TKRVDiskPageManager& m, int32_t key) {
    auto f = std::make_unique<TKRVTableLocksFile>(m);
    f->OpenLocksFile(key);
    return f;
  }
  std::vector<uint8_t> PageBytes(int32_t pageNo) {
    std::ifstream in(FPath, std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), {});
    const size_t at = 380 + static_cast<size_t>(pageNo) * 4096;
    return std::vector<uint8_t>(all.begin() + static_cast<ptrdiff_t>(at),
                                all.begin() + static_cast<ptrdiff_t>(at + 4096));
  }
  // Whether file byte `position` of the table-locks file at `key` is locked,
  // seen through a page manager of its own (as another process would).
  bool ByteLockedElsewhere(int32_t key, int32_t position) {
    auto other = Open();
    return other->IsPageByteLocked(key, 40 + 10 + position);
  }
  bool Lock(int32_t s, uint8_t kind, TKRVTableLocksFile& f, bool flag = true, int32_t tries = 1) {
    return FLocks->LockTable(s, kind, f, tries, 2, false, flag);
  }
  bool Unlock(int32_t s, uint8_t kind, TKRVTableLocksFile& f) { return FLocks->UnlockTable(s, kind, f, false, false); }
  // Asks for session `s`'s write lock on table A the way a change does (a
  // try, then 40 ms, again) up to `attempts` times; `waited` is the time
  // it took in ms.
  bool WaitForWriteLock(int32_t s, int attempts, int64_t& waited) {
    const auto start = std::chrono::steady_clock::now();
    bool got = false;
    for (int attempt = 0; attempt < attempts && !got; ++attempt) {
      got = Lock(s, K::kWrite, *FFileA);
      if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return got;
  }
  // Another process on the file with a lock manager of its own, which runs
  // each command byte read from `toChild` through `answer` and writes back
  // 'Y' or 'N', until 'Q'. Its exit status is 0 when it ends holding no
  // lock as session 1.
  using TChildAnswer =
      std::function<bool(char, TKRVDatabaseTableLockManager&, TKRVTableLocksFile&, TKRVInternalDBDirectAccessFile&)>;
  pid_t ForkLockChild(int toChild, int toParent, const TChildAnswer& answer) {
    return krvtest::ForkChild([&, toChild, toParent] {
      auto m = Open();
      TKRVDatabaseTableLockManager locks(kSlots, *m);
      auto f = OpenFile(*m, FKeyA);
      TKRVInternalDBDirectAccessFile raw(*m, kKRVPageTableLocks);
      raw.OpenFile(FKeyA);
      char c = 0;
      while (ReadByteWithin(toChild, c, 30000) && c != 'Q') {
        const char reply = answer(c, locks, *f, raw) ? 'Y' : 'N';
        if (write(toParent, &reply, 1) != 1) return 2;
      }
      return locks.LockList(1).Count() == 0 ? 0 : 3;
    });
  }
  // One command to that process; whether it answered 'Y'.
  static bool Ask(int toChild, int toParent, char c) {
    char reply = 0;
    EXPECT_EQ(write(toChild, &c, 1), 1);
    EXPECT_TRUE(ReadByteWithin(toParent, reply, 30000));
    return reply == 'Y';
  }

  std::string FDir;
  std::string FPath;
  std::unique_ptr<TKRVDiskPageManager> FManager;
  std::unique_ptr<TKRVDatabaseTableLockManager> FLocks;
  std::unique_ptr<TKRVTableLocksFile> FFileA, FFileB;
  int32_t FKeyA = -1, FKeyB = -1;
};

TEST_F(TableLocksTest, FileLayoutFixture) {
  EXPECT_EQ(FFileA->SessionCount(), kSlots);
  EXPECT_EQ(FFileA->GetTableKey(), FKeyA);
  ASSERT_TRUE(FLocks->LockRecord(2, *FFileA, TKRVRecordID{0x01020304, 0xA0B0}, 1, 1));
  ASSERT_TRUE(Lock(1, K::kTransaction, *FFileA));
  const std::vector<uint8_t> page = PageBytes(FKeyA);
  EXPECT_EQ(page[8], 7);  // TableLocks page
  // Internal file header: size 10, stored size 48 = 12 * 4, logical 0, no compression.
  const std::vector<uint8_t> header(page.begin() + 40, page.begin() + 50);
  EXPECT_EQ(header, (std::vector<uint8_t>{0x0A, 0x30, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Record id of session 2 at file byte 6 * 4 + 6 * 2 = 36, page offset 86.
  const std::vector<uint8_t> id(page.begin() + 86, page.begin() + 92);
  EXPECT_EQ(id, (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01, 0xB0, 0xA0}));
  // Lock bytes: record byte 5 * 4 + 2 = 22, kind 3 of session 1 at 3 * 4 + 1 = 13.
  EXPECT_TRUE(ByteLockedElsewhere(FKeyA, 22));
  EXPECT_TRUE(ByteLockedElsewhere(FKeyA, 13));
  EXPECT_FALSE(ByteLockedElsewhere(FKeyA, 12));
  EXPECT_FALSE(ByteLockedElsewhere(FKeyA, 14));
  // Another process reads the record id back.
  auto other = Open();
  auto otherFile = OpenFile(*other, FKeyA);
  EXPECT_TRUE(otherFile->IsRecordLockedByOthers(0, TKRVRecordID{0x01020304, 0xA0B0}));
  EXPECT_FALSE(otherFile->IsRecordLockedByOthers(0, TKRVRecordID{0x01020304, 0xA0B1}));
  EXPECT_FALSE(otherFile->IsRecordLockedByOthers(2, TKRVRecordID{0x01020304, 0xA0B0}));
  EXPECT_TRUE(FLocks->UnlockRecord(2, *FFileA, TKRVRecordID{0x01020304, 0xA0B0}));
  EXPECT_TRUE(Unlock(1, K::kTransaction, *FFileA));
  EXPECT_FALSE(otherFile->IsRecordLockedByOthers(0, TKRVRecordID{0x01020304, 0xA0B0}));
  EXPECT_FALSE(ByteLockedElsewhere(FKeyA, 13));
  EXPECT_EQ(RaisedCode([&] { FLocks->CheckNoLocksRemain(); }), 0);
}

TEST_F(TableLocksTest, ClosedFileAndSessionOutOfRange) {
  TKRVTableLocksFile closed(*FManager);
  const TKRVRecordID r{1, 1};
  EXPECT_EQ(RaisedCode([&] { closed.GetTableKey(); }), 10483);
  EXPECT_EQ(RaisedCode([&] { closed.LockTableByte(0, 0); }), 10489);
  EXPECT_EQ(RaisedCode([&] { closed.IsTableLockedByOthers(0, 0); }), 10490);
  EXPECT_EQ(RaisedCode([&] { closed.LockRecordByte(0, r); }), 10491);
  EXPECT_EQ(RaisedCode([&] { closed.UnlockRecordByte(0, r); }), 10492);
  EXPECT_EQ(RaisedCode([&] { closed.IsRecordLockedByOthers(0, r); }), 10493);
  EXPECT_EQ(RaisedCode([&] { closed.UnlockTableByte(0, 0); }), 10494);
  EXPECT_EQ(RaisedCode([&] { FFileA->LockTableByte(kSlots, 0); }), 20200);
  EXPECT_EQ(RaisedCode([&] { Lock(kSlots, K::kOpen, *FFileA); }), 20200);
  EXPECT_EQ(RaisedCode([&] { Lock(-2, K::kOpen, *FFileA); }), 20200);
  EXPECT_EQ(RaisedCode([&] { FLocks->UnlockTable(0, K::kOpen, *FFileA, false, false); }), 20202);
  EXPECT_TRUE(FLocks->UnlockTable(0, K::kOpen, *FFileA, true, false));
}

TEST_F(TableLocksTest, RepeatedAndCoveredRequests) {
  // A read lock under a write lock comes from memory and moves into the
  // file when the write lock goes.
  ASSERT_TRUE(Lock(0, K::kWrite, *FFileA));
  ASSERT_TRUE(Lock(0, K::kRead, *FFileA));
  EXPECT_FALSE(FLocks->LockList(0)[1].InFile);
  EXPECT_FALSE(ByteLockedElsewhere(FKeyA, 1 * kSlots + 0));
  EXPECT_TRUE(Unlock(0, K::kWrite, *FFileA));
  EXPECT_TRUE(ByteLockedElsewhere(FKeyA, 1 * kSlots + 0));
  EXPECT_FALSE(ByteLockedElsewhere(FKeyA, 4 * kSlots + 0));
  // Read twice: a count of 2, two releases.
  ASSERT_TRUE(Lock(0, K::kRead, *FFileA));
  EXPECT_EQ(FLocks->LockList(0)[0].Count, 2);
  EXPECT_TRUE(Unlock(0, K::kRead, *FFileA));
  EXPECT_TRUE(ByteLockedElsewhere(FKeyA, 1 * kSlots + 0));
  EXPECT_TRUE(Unlock(0, K::kRead, *FFileA));
  EXPECT_FALSE(ByteLockedElsewhere(FKeyA, 1 * kSlots + 0));
  // An edit lock is not taken twice.
  ASSERT_TRUE(Lock(1, K::kEdit, *FFileA));
  EXPECT_FALSE(Lock(1, K::kEdit, *FFileA));
  EXPECT_TRUE(Unlock(1, K::kEdit, *FFileA));
  // Locks on one table leave another alone.
  ASSERT_TRUE(Lock(1, K::kWrite, *FFileA));
  EXPECT_TRUE(Lock(2, K::kRead, *FFileB));
  EXPECT_TRUE(Unlock(2, K::kRead, *FFileB));
  EXPECT_TRUE(Unlock(1, K::kWrite, *FFileA));
  EXPECT_EQ(RaisedCode([&] { FLocks->CheckNoLocksRemain(); }), 0);
}

// Session 0 holds `held`; can session 1 get `requested`?
struct ConflictCase {
  uint8_t held;
  uint8_t requested;
  bool flag;
  bool granted;
};
const ConflictCase kConflictCases[] = {
    {K::kOpen, K::kExclusive, true, false},   {K::kExclusive, K::kOpen, true, false},
    {K::kWrite, K::kRead, true, false},       {K::kRead, K::kWrite, true, false},
    {K::kEdit, K::kTransaction, true, true},  {K::kEdit, K::kTransaction, false, false},
    {K::kTransaction, K::kEdit, true, false}, {K::kWrite, K::kEdit, true, true},
    {K::kOpen, K::kWrite, true, true},        {K::kRead, K::kRead, true, true},
};

TEST_F(TableLocksTest, ConflictsBetweenSessions) {
  for (const auto& c : kConflictCases) {
    ASSERT_TRUE(Lock(0, c.held, *FFileA)) << int(c.held);
    EXPECT_EQ(Lock(1, c.requested, *FFileA, c.flag, 2), c.granted)
        << int(c.held) << " then " << int(c.requested) << " flag " << c.flag;
    if (c.granted) {
      EXPECT_TRUE(Unlock(1, c.requested, *FFileA));
    }
    EXPECT_TRUE(Unlock(0, c.held, *FFileA));
    EXPECT_EQ(FLocks->LockList(1).Count(), 0);
  }
  // Exclusive is refused while another session has a record locked.
  ASSERT_TRUE(FLocks->LockRecord(0, *FFileA, TKRVRecordID{5, 1}, 1, 1));
  EXPECT_FALSE(Lock(1, K::kExclusive, *FFileA));
  EXPECT_TRUE(FLocks->UnlockRecord(0, *FFileA, TKRVRecordID{5, 1}));
  EXPECT_TRUE(Lock(1, K::kExclusive, *FFileA));
  EXPECT_TRUE(Lock(1, K::kOpen, *FFileA));  // covered
  EXPECT_TRUE(Unlock(1, K::kExclusive, *FFileA));
  EXPECT_TRUE(ByteLockedElsewhere(FKeyA, 0 * kSlots + 1));  // the open lock moved into the file
  EXPECT_TRUE(Unlock(1, K::kOpen, *FFileA));
  EXPECT_EQ(RaisedCode([&] { FLocks->CheckNoLocksRemain(); }), 0);
}

// Whether others hold a kind on a table is asked over the whole row of the
// kind's bytes with the session's own byte left out. Every set of holders,
// held through this process's file handle, through another opener's (as
// another process), or half and half, against every asking session: the
// own byte never counts, every other byte does, wherever it is held.
TEST_F(TableLocksTest, OthersBytesAreSeenAndTheOwnByteIsNot) {
  auto other = Open();
  TKRVInternalDBDirectAccessFile here(*FManager, kKRVPageTableLocks), there(*other, kKRVPageTableLocks);
  here.OpenFile(FKeyA);
  there.OpenFile(FKeyA);
  const uint8_t kind = K::kWrite;
  for (int where = 0; where < 3; ++where) {
    for (int mask = 0; mask < (1 << kSlots); ++mask) {
      auto holder = [&](int s) -> TKRVInternalDBDirectAccessFile& {
        return where == 0 || (where == 2 && s % 2 == 0) ? here : there;
      };
      for (int s = 0; s < kSlots; ++s) {
        if (mask & (1 << s)) {
          ASSERT_TRUE(holder(s).LockByte(kind * kSlots + s));
        }
      }
      for (int s = 0; s < kSlots; ++s)
        EXPECT_EQ(FFileA->IsTableLockedByOthers(s, kind), (mask & ~(1 << s)) != 0)
            << "held by " << mask << " where " << where << ", asked by " << s;
      for (int s = 0; s < kSlots; ++s) {
        if (mask & (1 << s)) {
          ASSERT_TRUE(holder(s).UnlockByte(kind * kSlots + s));
        }
      }
    }
  }
  // Bytes of the rows beside do not count.
  ASSERT_TRUE(there.LockByte((kind - 1) * kSlots + kSlots - 1));
  ASSERT_TRUE(there.LockByte((kind + 1) * kSlots));
  for (int s = 0; s < kSlots; ++s) EXPECT_FALSE(FFileA->IsTableLockedByOthers(s, kind)) << s;
  ASSERT_TRUE(there.UnlockByte((kind - 1) * kSlots + kSlots - 1));
  ASSERT_TRUE(there.UnlockByte((kind + 1) * kSlots));
}

// Whether a kind can be granted is asked of the rows of every kind it
// conflicts with, those side by side in one query. Against the kinds'
// compatibility: any one byte of another session in a conflicting row
// refuses it, held through this process's handle or another opener's; a byte
// of a row that does not conflict, or the asking session's own byte (even
// held by another opener), does not. On a file of four sessions, and on one
// of 700 whose rows run over several pages.
TEST_F(TableLocksTest, CanLockSeesOthersConflictingBytesAndNoneOfItsOwn) {
  auto other = Open();
  TKRVTableLocksFile wide(*FManager);
  const int32_t wideKey = wide.CreateLocksFile(700);
  FManager->ApplyChanges(kSys);
  wide.OpenLocksFile(wideKey);
  for (auto [key, sessions] : {std::pair{FKeyA, kSlots}, std::pair{wideKey, 700}}) {
    SCOPED_TRACE(sessions);
    TKRVTableLocksFile& file = key == FKeyA ? *FFileA : wide;
    TKRVInternalDBDirectAccessFile here(*FManager, kKRVPageTableLocks), there(*other, kKRVPageTableLocks);
    here.OpenFile(key);
    there.OpenFile(key);
    const std::vector<int32_t> some = {0, 1, sessions - 1};
    for (uint8_t requested : {K::kOpen, K::kRead, K::kEdit, K::kTransaction, K::kWrite, K::kExclusive})
      for (bool flag : {false, true}) {
        const auto conflicts = [&](uint8_t held) {
          return !KRVLockKindsCompatible(held, requested) &&
                 !(flag && requested == K::kTransaction && held == K::kEdit);
        };
        for (uint8_t held = K::kOpen; held <= K::kRecord; ++held)
          for (int32_t holder : some)
            for (bool elsewhere : {false, true}) {
              TKRVInternalDBDirectAccessFile& by = elsewhere ? there : here;
              const int32_t byte = held * sessions + holder;
              ASSERT_TRUE(by.LockByte(byte));
              for (int32_t asker : some)
                EXPECT_EQ(file.CanLock(asker, requested, flag), holder == asker || !conflicts(held))
                    << int(held) << " held by " << holder << (elsewhere ? " elsewhere" : " here") << ", "
                    << int(requested) << " asked by " << asker << " flag " << flag;
              // Beside the asker's own byte held by another opener.
              for (int32_t asker : some) {
                if (asker == holder) continue;
                const int32_t own = held * sessions + asker;
                ASSERT_TRUE(there.LockByte(own));
                EXPECT_EQ(file.CanLock(asker, requested, flag), !conflicts(held))
                    << int(held) << " held by " << holder << " and the asker " << asker << ", " << int(requested);
                ASSERT_TRUE(there.UnlockByte(own));
              }
              ASSERT_TRUE(by.UnlockByte(byte));
            }
      }
  }
}

// A writer in another process and a reader here, the reader a session in the
// middle of the slots: while the read lock is held the writer is refused,
// once it is released the writer gets its lock; then the other way round.
// A read lock covered by a write lock of its own session is put into the
// file when that write lock goes, so the other process still sees a reader.
TEST_F(TableLocksTest, AWriterInAnotherProcessWaitsForAReaderHere) {
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  // Session 1 asks for the write lock once per 'W', releases it on 'U'.
  const pid_t pid = ForkLockChild(toChild[0], toParent[1], [](char c, auto& locks, auto& f, auto&) {
    if (c == 'W') return locks.LockTable(1, K::kWrite, f, 1, 2, false, true);
    if (c == 'U') return locks.UnlockTable(1, K::kWrite, f, false, false);
    return false;
  });
  ASSERT_GE(pid, 0);
  auto ask = [&](char c) { return Ask(toChild[1], toParent[0], c); };
  const int32_t reader = 2;
  ASSERT_TRUE(Lock(reader, K::kRead, *FFileA));
  EXPECT_FALSE(ask('W'));
  ASSERT_TRUE(Lock(reader, K::kRead, *FFileA));  // counted from memory
  EXPECT_TRUE(Unlock(reader, K::kRead, *FFileA));
  EXPECT_FALSE(ask('W'));
  EXPECT_TRUE(Unlock(reader, K::kRead, *FFileA));
  EXPECT_TRUE(ask('W'));
  EXPECT_FALSE(Lock(reader, K::kRead, *FFileA, true, 2));
  EXPECT_TRUE(ask('U'));
  // Read under a write lock of the same session: from memory, then moved
  // into the file when the write lock goes.
  ASSERT_TRUE(Lock(reader, K::kWrite, *FFileA));
  ASSERT_TRUE(Lock(reader, K::kRead, *FFileA));
  EXPECT_FALSE(ask('W'));
  EXPECT_TRUE(Unlock(reader, K::kWrite, *FFileA));
  EXPECT_FALSE(ask('W'));
  EXPECT_TRUE(Unlock(reader, K::kRead, *FFileA));
  EXPECT_TRUE(ask('W'));
  EXPECT_TRUE(ask('U'));
  const char quit = 'Q';
  ASSERT_EQ(write(toChild[1], &quit, 1), 1);
  EXPECT_EQ(krvtest::FinishChild(pid), 0);
  EXPECT_EQ(RaisedCode([&] { FLocks->CheckNoLocksRemain(); }), 0);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

// Open and read locks set their byte first and then look for a conflict.
// Against another process: while it holds the table-locks file lock (a
// test-and-set under way there) or a kind that conflicts, they are refused
// and leave their byte unset, so its next request is not stopped by them;
// once granted, its write and exclusive requests see them.
TEST_F(TableLocksTest, OpenAndReadLocksAreRefusedBesideAnotherProcessesLocksAndLeaveNoByte) {
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  const int32_t here = 2;
  // Session 1 there: F/f take and give back the file lock alone, W/U the
  // write lock, X/x the exclusive lock; R and O ask whether our read and
  // open bytes are set.
  const pid_t pid = ForkLockChild(toChild[0], toParent[1], [&](char c, auto& locks, auto& f, auto& raw) {
    if (c == 'F') return raw.LockFile();
    if (c == 'f') return raw.UnlockFile();
    if (c == 'W') return locks.LockTable(1, K::kWrite, f, 1, 2, false, true);
    if (c == 'U') return locks.UnlockTable(1, K::kWrite, f, false, false);
    if (c == 'X') return locks.LockTable(1, K::kExclusive, f, 1, 2, false, true);
    if (c == 'x') return locks.UnlockTable(1, K::kExclusive, f, false, false);
    if (c == 'R') return raw.IsByteLocked(K::kRead * kSlots + here);
    if (c == 'O') return raw.IsByteLocked(K::kOpen * kSlots + here);
    return false;
  });
  ASSERT_GE(pid, 0);
  auto ask = [&](char c) { return Ask(toChild[1], toParent[0], c); };
  // A test-and-set under way there.
  ASSERT_TRUE(ask('F'));
  EXPECT_FALSE(Lock(here, K::kRead, *FFileA, true, 3));
  EXPECT_FALSE(Lock(here, K::kOpen, *FFileA, true, 3));
  EXPECT_FALSE(ask('R'));
  EXPECT_FALSE(ask('O'));
  ASSERT_TRUE(ask('f'));
  // A writer there: a read waits, an open does not.
  ASSERT_TRUE(ask('W'));
  EXPECT_FALSE(Lock(here, K::kRead, *FFileA, true, 3));
  EXPECT_FALSE(ask('R'));
  ASSERT_TRUE(Lock(here, K::kOpen, *FFileA));
  EXPECT_TRUE(ask('O'));
  ASSERT_TRUE(ask('U'));
  // Granted here: there, a writer waits for the read, an exclusive lock for both.
  ASSERT_TRUE(Lock(here, K::kRead, *FFileA));
  EXPECT_TRUE(ask('R'));
  EXPECT_FALSE(ask('W'));
  EXPECT_FALSE(ask('X'));
  EXPECT_TRUE(Unlock(here, K::kRead, *FFileA));
  EXPECT_FALSE(ask('X'));
  EXPECT_TRUE(Unlock(here, K::kOpen, *FFileA));
  // Exclusive there: both refused here, and no byte of theirs left set.
  ASSERT_TRUE(ask('X'));
  EXPECT_FALSE(Lock(here, K::kOpen, *FFileA, true, 3));
  EXPECT_FALSE(Lock(here, K::kRead, *FFileA, true, 3));
  EXPECT_FALSE(ask('O'));
  EXPECT_FALSE(ask('R'));
  ASSERT_TRUE(ask('x'));
  EXPECT_TRUE(Lock(here, K::kOpen, *FFileA));
  EXPECT_TRUE(Lock(here, K::kRead, *FFileA));
  EXPECT_TRUE(ask('O'));
  EXPECT_TRUE(Unlock(here, K::kRead, *FFileA));
  EXPECT_TRUE(Unlock(here, K::kOpen, *FFileA));
  EXPECT_TRUE(ask('X'));
  EXPECT_TRUE(ask('x'));
  const char quit = 'Q';
  ASSERT_EQ(write(toChild[1], &quit, 1), 1);
  EXPECT_EQ(krvtest::FinishChild(pid), 0);
  EXPECT_EQ(RaisedCode([&] { FLocks->CheckNoLocksRemain(); }), 0);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

TEST_F(TableLocksTest, RecordLocks) {
  const TKRVRecordID r{7, 3}, q{7, 4};
  ASSERT_TRUE(FLocks->LockRecord(0, *FFileA, r, 1, 1));
  EXPECT_FALSE(FLocks->LockRecord(0, *FFileA, q, 1, 1));  // one record per table
  EXPECT_TRUE(FLocks->LockRecord(0, *FFileB, r, 1, 1));   // another table
  EXPECT_FALSE(FLocks->IsRecordLocked(0, *FFileA, r));
  EXPECT_TRUE(FLocks->IsRecordLocked(1, *FFileA, r));
  EXPECT_FALSE(FLocks->IsRecordLocked(1, *FFileA, q));
  EXPECT_FALSE(FLocks->LockRecord(1, *FFileA, r, 3, 2));
  EXPECT_TRUE(FLocks->LockRecord(1, *FFileA, q, 1, 1));
  EXPECT_TRUE(FLocks->UnlockRecord(0, *FFileA, r));
  EXPECT_FALSE(FLocks->UnlockRecord(0, *FFileA, r));
  EXPECT_TRUE(FLocks->LockRecord(2, *FFileA, r, 1, 1));
  EXPECT_TRUE(FLocks->UnlockRecord(2, *FFileA, r));
  EXPECT_TRUE(FLocks->UnlockRecord(1, *FFileA, q));
  EXPECT_TRUE(FLocks->UnlockRecord(0, *FFileB, r));
  EXPECT_EQ(RaisedCode([&] { FLocks->CheckNoLocksRemain(); }), 0);
}

TEST_F(TableLocksTest, RecordLockFromMemoryGoesIntoTheFileWithItsRecordId) {
  const TKRVRecordID r{42, 9};
  ASSERT_TRUE(Lock(0, K::kExclusive, *FFileA));
  ASSERT_TRUE(FLocks->LockRecord(0, *FFileA, r, 1, 1));
  EXPECT_FALSE(FLocks->LockList(0)[1].InFile);
  ASSERT_TRUE(Unlock(0, K::kExclusive, *FFileA));
  // Another process sees which record is locked.
  auto other = Open();
  auto otherFile = OpenFile(*other, FKeyA);
  EXPECT_TRUE(otherFile->IsRecordLockedByOthers(1, r));
  EXPECT_TRUE(FLocks->UnlockRecord(0, *FFileA, r));
  EXPECT_FALSE(otherFile->IsRecordLockedByOthers(1, r));
}

TEST_F(TableLocksTest, RefusedRequestWaitsItsTriesAndLeavesNothing) {
  ASSERT_TRUE(Lock(0, K::kExclusive, *FFileA));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(FLocks->LockTable(1, K::kOpen, *FFileA, 5, 40, false, true));
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(ms, 5 * 20);  // each refused try sleeps 20 to 39 ms
  EXPECT_LT(ms, 5000);
  EXPECT_EQ(FLocks->LockList(1).Count(), 0);
  EXPECT_TRUE(Unlock(0, K::kExclusive, *FFileA));
  EXPECT_TRUE(Lock(1, K::kOpen, *FFileA));
  EXPECT_TRUE(Unlock(1, K::kOpen, *FFileA));
}

TEST_F(TableLocksTest, FailedByteLockReleasesTheFileLock) {
  // The session's own byte held behind the manager's back: nothing
  // conflicts, but the byte cannot be taken.
  TKRVInternalDBDirectAccessFile raw(*FManager, kKRVPageTableLocks);
  raw.OpenFile(FKeyA);
  ASSERT_TRUE(raw.LockByte(K::kRead * kSlots + 1));
  EXPECT_EQ(RaisedCode([&] { Lock(1, K::kRead, *FFileA); }), 20203);
  EXPECT_EQ(FLocks->LockList(1).Count(), 0);
  ASSERT_TRUE(FFileA->LockFile());  // not left held
  ASSERT_TRUE(FFileA->UnlockFile());
  ASSERT_TRUE(raw.UnlockByte(K::kRead * kSlots + 1));
  // Same for a record byte.
  ASSERT_TRUE(raw.LockByte(K::kRecord * kSlots + 1));
  EXPECT_EQ(RaisedCode([&] { FLocks->LockRecord(1, *FFileA, TKRVRecordID{1, 1}, 1, 1); }), 20205);
  ASSERT_TRUE(FFileA->LockFile());
  ASSERT_TRUE(FFileA->UnlockFile());
  ASSERT_TRUE(raw.UnlockByte(K::kRecord * kSlots + 1));
}

TEST_F(TableLocksTest, FailedUnlockKeepsTheLock) {
  TKRVInternalDBDirectAccessFile raw(*FManager, kKRVPageTableLocks);
  raw.OpenFile(FKeyA);
  ASSERT_TRUE(Lock(1, K::kRead, *FFileA));
  // The byte released behind the manager's back cannot be unlocked again.
  ASSERT_TRUE(raw.UnlockByte(K::kRead * kSlots + 1));
  EXPECT_EQ(RaisedCode([&] { Unlock(1, K::kRead, *FFileA); }), 20204);
  EXPECT_TRUE(FLocks->LockList(1).HasLock(K::kRead, FKeyA));
  ASSERT_TRUE(FFileA->LockFile());
  ASSERT_TRUE(FFileA->UnlockFile());
  ASSERT_TRUE(raw.LockByte(K::kRead * kSlots + 1));
  EXPECT_TRUE(Unlock(1, K::kRead, *FFileA));
  EXPECT_FALSE(ByteLockedElsewhere(FKeyA, K::kRead * kSlots + 1));

  const TKRVRecordID r{3, 3};
  ASSERT_TRUE(FLocks->LockRecord(1, *FFileA, r, 1, 1));
  ASSERT_TRUE(raw.UnlockByte(K::kRecord * kSlots + 1));
  EXPECT_EQ(RaisedCode([&] { FLocks->UnlockRecord(1, *FFileA, r); }), 20206);
  EXPECT_TRUE(FLocks->LockList(1).HasLock(K::kRecord, FKeyA));
  ASSERT_TRUE(raw.LockByte(K::kRecord * kSlots + 1));
  EXPECT_TRUE(FLocks->UnlockRecord(1, *FFileA, r));

  // A release that moves covered locks into the file needs the file lock:
  // when it cannot be had within the wait, the lock is kept, and the locks
  // it covers stay locks from memory.
  ASSERT_TRUE(Lock(1, K::kWrite, *FFileA));
  ASSERT_TRUE(Lock(1, K::kRead, *FFileA));
  ASSERT_TRUE(raw.LockFile());
  EXPECT_FALSE(Unlock(1, K::kWrite, *FFileA));
  EXPECT_TRUE(FLocks->LockList(1).HasLock(K::kWrite, FKeyA));
  EXPECT_TRUE(ByteLockedElsewhere(FKeyA, K::kWrite * kSlots + 1));
  EXPECT_FALSE(ByteLockedElsewhere(FKeyA, K::kRead * kSlots + 1));
  // One with nothing to move is the unlock of its byte alone, whoever holds
  // the file lock.
  EXPECT_TRUE(Unlock(1, K::kRead, *FFileA));
  EXPECT_FALSE(FLocks->LockList(1).HasLock(K::kRead, FKeyA));
  ASSERT_TRUE(raw.UnlockFile());
  EXPECT_TRUE(Unlock(1, K::kWrite, *FFileA));
  EXPECT_FALSE(ByteLockedElsewhere(FKeyA, K::kWrite * kSlots + 1));
  ASSERT_TRUE(Lock(1, K::kRead, *FFileA));
  ASSERT_TRUE(raw.LockFile());
  EXPECT_TRUE(Unlock(1, K::kRead, *FFileA));
  EXPECT_FALSE(ByteLockedElsewhere(FKeyA, K::kRead * kSlots + 1));
  ASSERT_TRUE(raw.UnlockFile());
  // A record lock's release is the unlock of its byte alone too; another
  // process then finds the record free.
  ASSERT_TRUE(FLocks->LockRecord(1, *FFileA, r, 1, 1));
  ASSERT_TRUE(raw.LockFile());
  EXPECT_TRUE(FLocks->UnlockRecord(1, *FFileA, r));
  EXPECT_FALSE(FLocks->LockList(1).HasLock(K::kRecord, FKeyA));
  ASSERT_TRUE(raw.UnlockFile());
  {
    auto other = Open();
    auto otherFile = OpenFile(*other, FKeyA);
    EXPECT_FALSE(otherFile->IsRecordLockedByOthers(0, r));
  }
  EXPECT_EQ(RaisedCode([&] { FLocks->CheckNoLocksRemain(); }), 0);
}

// The exclusive lock is the table-locks file lock itself. Releasing the
// holder's other locks on that table, those in the file too, uses the file
// lock it holds instead of waiting for it (and giving up) or letting it go.
TEST_F(TableLocksTest, ExclusiveHolderReleasesItsOtherLocksUnderItsOwnFileLock) {
  const TKRVRecordID record{5, 1};
  ASSERT_TRUE(Lock(0, K::kOpen, *FFileA));
  ASSERT_TRUE(FLocks->LockRecord(0, *FFileA, record, 1, 1));
  ASSERT_TRUE(Lock(0, K::kTransaction, *FFileA));
  ASSERT_TRUE(Lock(0, K::kExclusive, *FFileA));
  EXPECT_TRUE(Unlock(0, K::kOpen, *FFileA));
  EXPECT_FALSE(ByteLockedElsewhere(FKeyA, K::kOpen * kSlots));
  EXPECT_TRUE(FLocks->UnlockRecord(0, *FFileA, record));
  EXPECT_FALSE(ByteLockedElsewhere(FKeyA, K::kRecord * kSlots));
  EXPECT_TRUE(FLocks->ReleaseTransactionLocks(0));
  EXPECT_FALSE(FLocks->LockList(0).HasLock(K::kTransaction, FKeyA));
  EXPECT_FALSE(ByteLockedElsewhere(FKeyA, K::kTransaction * kSlots));
  // The exclusive lock still shuts another process's session out.
  auto other = Open();
  auto otherFile = OpenFile(*other, FKeyA);
  TKRVDatabaseTableLockManager otherLocks(kSlots, *other);
  EXPECT_FALSE(otherLocks.LockTable(1, K::kOpen, *otherFile, 1, 2, false, true));
  EXPECT_TRUE(Unlock(0, K::kExclusive, *FFileA));
  EXPECT_TRUE(otherLocks.LockTable(1, K::kOpen, *otherFile, 1, 2, false, true));
  EXPECT_TRUE(otherLocks.UnlockTable(1, K::kOpen, *otherFile, false, false));
  EXPECT_EQ(RaisedCode([&] { FLocks->CheckNoLocksRemain(); }), 0);
}

// A transaction lock whose release runs out of time is kept, and the call
// says so; the next call releases it.
TEST_F(TableLocksTest, ReleaseTransactionLocksAnswersAReleaseThatRanOut) {
  ASSERT_TRUE(Lock(0, K::kTransaction, *FFileA));
  // Covered from memory: releasing the transaction lock moves it into the
  // file, which needs the file lock.
  ASSERT_TRUE(Lock(0, K::kRead, *FFileA));
  auto other = Open();
  auto otherFile = OpenFile(*other, FKeyA);
  ASSERT_TRUE(otherFile->LockFile());  // another process inside the file
  EXPECT_FALSE(FLocks->ReleaseTransactionLocks(0));
  EXPECT_TRUE(FLocks->LockList(0).HasLock(K::kTransaction, FKeyA));
  EXPECT_TRUE(ByteLockedElsewhere(FKeyA, K::kTransaction * kSlots));
  ASSERT_TRUE(otherFile->UnlockFile());
  EXPECT_TRUE(FLocks->ReleaseTransactionLocks(0));
  EXPECT_FALSE(ByteLockedElsewhere(FKeyA, K::kTransaction * kSlots));
  EXPECT_TRUE(ByteLockedElsewhere(FKeyA, K::kRead * kSlots));
  EXPECT_TRUE(Unlock(0, K::kRead, *FFileA));
  EXPECT_EQ(RaisedCode([&] { FLocks->CheckNoLocksRemain(); }), 0);
}

TEST_F(TableLocksTest, CommitLocks) {
  // Session 0 changed both tables in a transaction; session 1 reads B.
  ASSERT_TRUE(Lock(0, K::kTransaction, *FFileA));
  ASSERT_TRUE(Lock(0, K::kTransaction, *FFileB));
  ASSERT_TRUE(Lock(1, K::kRead, *FFileB));
  EXPECT_FALSE(FLocks->LockModifiedTables(0));
  EXPECT_FALSE(FLocks->LockList(0).HasLock(K::kWrite, FKeyA));  // given back
  EXPECT_FALSE(ByteLockedElsewhere(FKeyA, K::kWrite * kSlots + 0));
  ASSERT_TRUE(Unlock(1, K::kRead, *FFileB));
  ASSERT_TRUE(FLocks->LockModifiedTables(0));
  EXPECT_TRUE(ByteLockedElsewhere(FKeyA, K::kWrite * kSlots + 0));
  EXPECT_TRUE(ByteLockedElsewhere(FKeyB, K::kWrite * kSlots + 0));
  EXPECT_FALSE(Lock(1, K::kRead, *FFileA));

  // The session is editing a record of A: it keeps an edit lock there.
  ASSERT_TRUE(FLocks->LockRecord(0, *FFileA, TKRVRecordID{2, 2}, 1, 1));
  ASSERT_TRUE(FLocks->ReleaseTransactionLocks(0));
  const TKRVTableLockList& list = FLocks->LockList(0);
  EXPECT_FALSE(list.HasLock(K::kTransaction, FKeyA));
  EXPECT_FALSE(list.HasLock(K::kWrite, FKeyB));
  EXPECT_TRUE(list.HasLock(K::kEdit, FKeyA));
  EXPECT_TRUE(list.HasLock(K::kRecord, FKeyA));
  EXPECT_TRUE(ByteLockedElsewhere(FKeyA, K::kEdit * kSlots + 0));
  EXPECT_FALSE(ByteLockedElsewhere(FKeyA, K::kTransaction * kSlots + 0));
  EXPECT_TRUE(Lock(1, K::kRead, *FFileA));
  EXPECT_TRUE(Unlock(1, K::kRead, *FFileA));
  EXPECT_TRUE(FLocks->UnlockRecord(0, *FFileA, TKRVRecordID{2, 2}));
  EXPECT_TRUE(Unlock(0, K::kEdit, *FFileA));
  EXPECT_EQ(RaisedCode([&] { FLocks->CheckNoLocksRemain(); }), 0);
}

TEST_F(TableLocksTest, ExclusiveDatabaseGrantsEverything) {
  FFileA.reset();
  FFileB.reset();
  FLocks.reset();
  FManager.reset();
  auto m = Open(true);
  TKRVDatabaseTableLockManager locks(kSlots, *m);
  auto f = OpenFile(*m, FKeyA);
  EXPECT_TRUE(locks.LockTable(0, K::kEdit, *f, 1, 1, false, true));
  EXPECT_TRUE(locks.LockTable(0, K::kEdit, *f, 1, 1, false, true));
  EXPECT_EQ(locks.LockList(0).Count(), 0);
  EXPECT_TRUE(locks.UnlockTable(0, K::kWrite, *f, false, false));
}

TEST_F(TableLocksTest, TwoPageManagersOnOneFile) {
  // Two lock managers stand for two processes; session ids are distinct slots.
  auto other = Open();
  TKRVDatabaseTableLockManager otherLocks(kSlots, *other);
  auto otherA = OpenFile(*other, FKeyA);
  ASSERT_TRUE(Lock(0, K::kOpen, *FFileA));
  EXPECT_FALSE(otherLocks.LockTable(1, K::kExclusive, *otherA, 2, 2, false, true));
  ASSERT_TRUE(otherLocks.LockTable(1, K::kWrite, *otherA, 1, 2, false, true));
  EXPECT_FALSE(Lock(0, K::kRead, *FFileA, true, 2));
  EXPECT_TRUE(otherLocks.UnlockTable(1, K::kWrite, *otherA, false, false));
  EXPECT_TRUE(Lock(0, K::kRead, *FFileA));
  EXPECT_TRUE(Unlock(0, K::kRead, *FFileA));
  EXPECT_TRUE(Unlock(0, K::kOpen, *FFileA));
  ASSERT_TRUE(otherLocks.LockTable(1, K::kExclusive, *otherA, 1, 2, false, true));
  EXPECT_FALSE(Lock(0, K::kOpen, *FFileA, true, 2));
  EXPECT_TRUE(otherLocks.UnlockTable(1, K::kExclusive, *otherA, false, false));
  EXPECT_TRUE(Lock(0, K::kOpen, *FFileA));
  EXPECT_TRUE(Unlock(0, K::kOpen, *FFileA));
  EXPECT_EQ(RaisedCode([&] { otherLocks.CheckNoLocksRemain(); }), 0);
}

// A process takes a table's write lock again right after each release
// (autocommitted inserts one after another) until it is told to stop.
// Another process asking for the lock the way a change does (a try, then
// 40 ms, again) gets it within the run's turns: before, the lock was free
// only for microseconds between the first process's release and its next
// take, and the waiter waited out the whole run. The run has no end of its
// own but a hang-ender far above the waiter's bound, so a waiter that never
// gets a turn fails whatever the machine's speed.
TEST_F(TableLocksTest, AWaiterGetsATurnWhileAnotherProcessTakesTheLockAgainAndAgain) {
  int toParent[2], toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int status = 0;
    try {
      auto m = Open();
      TKRVDatabaseTableLockManager locks(kSlots, *m);
      auto f = OpenFile(*m, FKeyA);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      bool reported = false, told = false;
      while (!status && !told && std::chrono::steady_clock::now() < until) {
        if (!locks.LockTable(1, K::kWrite, *f, 2250, 40, false, true)) status = 3;
        std::this_thread::sleep_for(std::chrono::microseconds(300));  // the insert
        if (!status && !locks.UnlockTable(1, K::kWrite, *f, false, false)) status = 4;
        // The run is under way once it took the lock the first time.
        if (!reported && write(toParent[1], "R", 1) != 1) status = 2;
        reported = true;
        char stop = 0;
        told = ReadByteWithin(toChild[0], stop, 0);
      }
    } catch (...) {
      status = 1;
    }
    _exit(status);
  }
  char c = 0;
  ASSERT_TRUE(ReadByteWithin(toParent[0], c, 30000));
  int64_t waited = 0;
  const bool got = WaitForWriteLock(0, 2250, waited);
  EXPECT_TRUE(got);
  // The turns come every RunLimitMs; the bound is far above them and far
  // below the run's hang-ender.
  EXPECT_LT(waited, 20000);
  if (got) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(Unlock(0, K::kWrite, *FFileA));
  }
  ASSERT_EQ(write(toChild[1], "Q", 1), 1);
  EXPECT_EQ(krvtest::FinishChild(pid), 0);
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
}

// A refused request marks its session waiting: its waiter byte past the
// stored bytes, seen by another process, the file's bytes unchanged. The
// mark lasts across single tries (a caller's own wait) and ends with a grant,
// with a release on the table, when a wait of several tries runs out, or
// when the caller gives up its wait.
TEST_F(TableLocksTest, ARefusedSessionIsMarkedWaitingUntilGrantedReleasedOrGivenUp) {
  const int32_t waiterAt = KRVTableLocksFormat::kWaitersAt * kSlots;
  const std::vector<uint8_t> pageBefore = PageBytes(FKeyA);
  auto marked = [&](int32_t s) { return ByteLockedElsewhere(FKeyA, waiterAt + s); };
  ASSERT_TRUE(Lock(1, K::kWrite, *FFileA));
  EXPECT_FALSE(FFileA->OthersWait(1));

  // Ended by a grant, after single tries.
  EXPECT_FALSE(Lock(2, K::kRead, *FFileA));
  EXPECT_TRUE(marked(2));
  EXPECT_FALSE(Lock(2, K::kRead, *FFileA));
  EXPECT_TRUE(marked(2));
  EXPECT_TRUE(FFileA->OthersWait(1));
  EXPECT_FALSE(FFileA->OthersWait(2));  // its own mark does not count
  EXPECT_FALSE(FFileB->OthersWait(1));  // another table's waiters do not
  EXPECT_EQ(PageBytes(FKeyA), pageBefore);
  ASSERT_TRUE(Unlock(1, K::kWrite, *FFileA));
  ASSERT_TRUE(Lock(2, K::kRead, *FFileA));
  EXPECT_FALSE(marked(2));
  ASSERT_TRUE(Unlock(2, K::kRead, *FFileA));

  // Ended by a release on the table: the caller stopped waiting.
  ASSERT_TRUE(Lock(1, K::kWrite, *FFileA));
  ASSERT_TRUE(Lock(3, K::kOpen, *FFileA));
  EXPECT_FALSE(Lock(3, K::kWrite, *FFileA));
  EXPECT_TRUE(marked(3));
  ASSERT_TRUE(Unlock(3, K::kOpen, *FFileA));
  EXPECT_FALSE(marked(3));

  // Ended when a wait of several tries runs out.
  EXPECT_FALSE(Lock(0, K::kRead, *FFileA, true, 3));
  EXPECT_FALSE(marked(0));
  EXPECT_FALSE(FFileA->OthersWait(1));

  // Ended when the caller gives up after its single try.
  EXPECT_FALSE(Lock(2, K::kExclusive, *FFileA));
  EXPECT_TRUE(marked(2));
  FLocks->GiveUpWait(2, *FFileA);
  EXPECT_FALSE(marked(2));
  EXPECT_FALSE(FFileA->OthersWait(1));
  ASSERT_TRUE(Unlock(1, K::kWrite, *FFileA));
  EXPECT_EQ(RaisedCode([&] { FLocks->CheckNoLocksRemain(); }), 0);

  // A file whose pages have no room for the waiter bytes cannot tell: it
  // answers that somebody waits, and a refusal marks nothing.
  TKRVTableLocksFile wide(*FManager);
  const int32_t wideSlots = 320;  // 12 * 320 bytes fit one page, 13 * 320 do not
  const int32_t wideKey = wide.CreateLocksFile(wideSlots);
  FManager->ApplyChanges(kSys);
  wide.OpenLocksFile(wideKey);
  int32_t pageNo = 0, offset = 0;
  EXPECT_FALSE(wide.WaiterByte(0, pageNo, offset));
  EXPECT_TRUE(wide.OthersWait(0));
  TKRVDatabaseTableLockManager wideLocks(wideSlots, *FManager);
  ASSERT_TRUE(wideLocks.LockTable(1, K::kWrite, wide, 1, 2, false, true));
  EXPECT_FALSE(wideLocks.LockTable(2, K::kRead, wide, 1, 2, false, true));
  ASSERT_TRUE(wideLocks.UnlockTable(1, K::kWrite, wide, false, false));
  EXPECT_TRUE(FFileA->WaiterByte(3, pageNo, offset));
  EXPECT_EQ(pageNo, FKeyA);
  EXPECT_EQ(offset, 40 + 10 + waiterAt + 3);
}

// Turns, shortened: a run is asked about waiters every 20 ms, and a pause
// would last 400 ms.
class TableLockTurnsTest : public TableLocksTest {
 protected:
  void SetUp() override {
    TableLocksTest::SetUp();
    TKRVDatabaseTableLockManager::RunLimitMs = 20;
    TKRVDatabaseTableLockManager::TurnMs = 400;
  }
  void TearDown() override {
    TKRVDatabaseTableLockManager::RunLimitMs = 200;
    TKRVDatabaseTableLockManager::TurnMs = 50;
    TableLocksTest::TearDown();
  }
  // Takes and releases the write lock of session `s` back to back for
  // `ms`, each hold `holdUs` long; answers the longest take in ms.
  static double TakeAgainAndAgain(TKRVDatabaseTableLockManager& locks, TKRVTableLocksFile& f, int32_t s, int ms,
                                  int holdUs = 200) {
    double longest = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      const auto start = std::chrono::steady_clock::now();
      if (!locks.LockTable(s, K::kWrite, f, 2250, 40, false, true)) return -1;
      longest = std::max(longest,
                         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      std::this_thread::sleep_for(std::chrono::microseconds(holdUs));
      if (!locks.UnlockTable(s, K::kWrite, f, false, false)) return -1;
    }
    return longest;
  }
};

// Back-to-back takes (saves one after another) with nobody waiting never
// pause, however long the run; other sessions merely holding the table open
// or reading it between the takes are not waiting.
TEST_F(TableLockTurnsTest, BackToBackTakesWithNobodyWaitingNeverPause) {
  ASSERT_TRUE(Lock(0, K::kOpen, *FFileA));
  auto other = Open();
  TKRVDatabaseTableLockManager otherLocks(kSlots, *other);
  auto otherFile = OpenFile(*other, FKeyA);
  ASSERT_TRUE(otherLocks.LockTable(2, K::kOpen, *otherFile, 1, 2, false, true));
  const double longest = TakeAgainAndAgain(*FLocks, *FFileA, 1, 300);
  EXPECT_GE(longest, 0);
  EXPECT_LT(longest, 200) << "a pause of 400 ms was taken";
  ASSERT_TRUE(otherLocks.UnlockTable(2, K::kOpen, *otherFile, false, false));
  ASSERT_TRUE(Unlock(0, K::kOpen, *FFileA));
}

// A waiter in another session of this process (its mark is this process's
// own lock, which the system does not report to it) still gets its turn.
TEST_F(TableLockTurnsTest, AWaiterOfThisProcessGetsItsTurn) {
  std::atomic<bool> stop{false};
  bool runnerFailed = false;
  std::thread runner([&] {
    while (!stop && !runnerFailed) runnerFailed = TakeAgainAndAgain(*FLocks, *FFileA, 1, 50) < 0;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(60));  // the run is under way
  // The run goes on until the waiter got its turn: a waiter that never gets
  // one runs out of its tries (20 s), far above the turns every 20 ms.
  int64_t waited = 0;
  const bool got = WaitForWriteLock(0, 500, waited);
  if (got) {
    EXPECT_TRUE(Unlock(0, K::kWrite, *FFileA));
  }
  stop = true;
  runner.join();
  EXPECT_TRUE(got);
  EXPECT_FALSE(runnerFailed);
  EXPECT_EQ(RaisedCode([&] { FLocks->CheckNoLocksRemain(); }), 0);
}

TEST_F(TableLocksTest, TwoProcessesContendForTableAndRecordLocks) {
  const TKRVRecordID r{11, 2};
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child is session 1: it takes a write lock and a record lock,
    // reports, and gives them back when told to.
    int status = 0;
    try {
      auto m = Open();
      TKRVDatabaseTableLockManager locks(kSlots, *m);
      auto f = OpenFile(*m, FKeyA);
      char c = 0;
      if (!locks.LockTable(1, K::kWrite, *f, 50, 10, false, true)) status = 2;
      if (!status && !locks.LockRecord(1, *f, r, 50, 10)) status = 3;
      c = 'L';
      if (write(toParent[1], &c, 1) != 1 || !ReadByteWithin(toChild[0], c, 30000)) status = 4;
      if (!status && !locks.UnlockTable(1, K::kWrite, *f, false, false)) status = 5;
      if (!status && !locks.UnlockRecord(1, *f, r)) status = 6;
      c = status ? 'F' : 'U';
      if (write(toParent[1], &c, 1) != 1) status = 7;
      if (!status && !ReadByteWithin(toChild[0], c, 30000)) status = 8;
    } catch (...) {
      status = 1;
    }
    _exit(status);
  }
  char c = 0;
  ASSERT_TRUE(ReadByteWithin(toParent[0], c, 30000));
  EXPECT_EQ(c, 'L');
  EXPECT_FALSE(Lock(0, K::kRead, *FFileA, true, 3));
  EXPECT_TRUE(Lock(0, K::kOpen, *FFileA));
  EXPECT_TRUE(FLocks->IsRecordLocked(0, *FFileA, r));
  EXPECT_FALSE(FLocks->LockRecord(0, *FFileA, r, 3, 5));
  c = 'G';
  ASSERT_EQ(write(toChild[1], &c, 1), 1);
  ASSERT_TRUE(ReadByteWithin(toParent[0], c, 30000));
  EXPECT_EQ(c, 'U');
  EXPECT_TRUE(Lock(0, K::kRead, *FFileA));
  EXPECT_FALSE(FLocks->IsRecordLocked(0, *FFileA, r));
  EXPECT_TRUE(FLocks->LockRecord(0, *FFileA, r, 1, 1));
  c = 'E';
  ASSERT_EQ(write(toChild[1], &c, 1), 1);
  EXPECT_EQ(krvtest::FinishChild(pid), 0);
  EXPECT_TRUE(FLocks->UnlockRecord(0, *FFileA, r));
  EXPECT_TRUE(Unlock(0, K::kRead, *FFileA));
  EXPECT_TRUE(Unlock(0, K::kOpen, *FFileA));
  close(toChild[0]);
  close(toChild[1]);
  close(toParent[0]);
  close(toParent[1]);
}

}  // namespace
