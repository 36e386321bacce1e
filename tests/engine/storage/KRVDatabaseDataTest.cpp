// The database object's own code through a small derived database: the
// session and table lists, name lookup, commit and rollback forwarding, the
// lock, freeing, and BuffersEqual.
#include "engine/storage/KRVDatabaseData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "KRVStorageFakes.h"
#include "KRVTestUtil.h"
#include "engine/storage/KRVPage.h"
#include "engine/storage/KRVTableData.h"

using krvtest::RaisedCode;
using krvtest::TFakeCursor;
using krvtest::TFakeSession;

namespace {

// Test table that reports to its database through pointers: every rollback call and its own
// destruction. It has the same name as its base, which is why the base is written with its
// namespace.
class TFakeTableData : public krvtest::TFakeTableData {
 public:
  TFakeTableData(TKRVDatabaseData* db, std::vector<int32_t>* rollbacks, int* freed)
      : krvtest::TFakeTableData(db), FRollbacks(rollbacks), FFreed(freed) {}
  ~TFakeTableData() override { ++*FFreed; }
  void RollbackTableState(int32_t sessionId) override { FRollbacks->push_back(sessionId); }

 private:
  // Points at a vector inside the derived database. That vector is already destroyed when the
  // database's base part frees its tables, so the destructor may only touch FFreed.
  std::vector<int32_t>* FRollbacks;
  int* FFreed;
};

class TFakeDatabase : public TKRVDatabaseData {
 public:
  // The counters live outside: tables are freed after this class's part of
  // the object is gone.
  explicit TFakeDatabase(int* destroyed = nullptr, int* tablesFreed = nullptr)
      : FDestroyed(destroyed), FTablesFreed(tablesFreed ? tablesFreed : &FUnusedCount) {}
  ~TFakeDatabase() override {
    if (FDestroyed) ++*FDestroyed;
  }
  // The table takes its name from the cursor, because later lookups match on that name, and
  // AddTableData puts it in the list they search. Created lets a test tell a lookup that found a
  // table from one that made a new one.
  TKRVTableData* CreateTableData(TKRVCursor* cursor) override {
    ++Created;
    auto* t = new TFakeTableData(this, &Rollbacks, FTablesFreed);
    t->TableName = cursor->TableName;
    AddTableData(t);
    return t;
  }
  int32_t GetNextObjectID() override { return ++FNextID; }

  int Created = 0;
  std::vector<int32_t> Rollbacks;

 private:
  // Fallback target when a test passes no counter. Being static, it outlives every database
  // object, so a table's destructor can count without a null check.
  static inline int FUnusedCount = 0;
  int* FDestroyed;
  int* FTablesFreed;
  int32_t FNextID = 0;
};

// Page numbers from a counter; applied sessions and freed numbers recorded.
class TRecordingPageManager : public TKRVPageManager {
 public:
  TRecordingPageManager() : TKRVPageManager(512, 0) {}
  void AllocatePageNo(TKRVPage* page) override {
    page->SetPageNo(FNext++);
    page->AllocBuffer();
  }
  void FreePageNo(int32_t pageNo) override { Freed.insert(pageNo); }
  bool ReadPage(TKRVPage*) override { return false; }
  void WritePage(TKRVPage*) override {}
  // The session is noted before the base call, so it is listed even if the base commit raises.
  void ApplyChanges(int32_t sessionId) override {
    Applied.push_back(sessionId);
    TKRVPageManager::ApplyChanges(sessionId);
  }

  std::vector<int32_t> Applied;
  std::set<int32_t> Freed;

 private:
  int32_t FNext = 1;
};

TEST(DatabaseData, CreationValues) {
  TFakeDatabase db;
  EXPECT_EQ(db.SessionCount(), 0);
  EXPECT_EQ(db.TableDataCount(), 0);
  EXPECT_EQ(db.PageManager, nullptr);
  EXPECT_FALSE(db.MultiUser);
  EXPECT_FALSE(db.ReadOnly);
}

TEST(DatabaseData, ConnectAndDisconnectSessions) {
  TFakeDatabase db;
  TFakeSession a, b;
  // A nonzero start value, so the 0 expected below can only come from connecting.
  a.SessionID = 7;
  db.ConnectSession(&a);
  db.ConnectSession(&b);
  db.ConnectSession(&a);  // already connected: listed once
  EXPECT_EQ(a.SessionID, 0);
  EXPECT_EQ(b.SessionID, 0);
  ASSERT_EQ(db.SessionCount(), 2);
  db.DisconnectSession(&a);
  ASSERT_EQ(db.SessionCount(), 1);
  EXPECT_EQ(db.Session(0), &b);
  db.DisconnectSession(&a);  // not connected: nothing happens
  EXPECT_EQ(db.SessionCount(), 1);
}

TEST(DatabaseData, GetTableDataFindsTablesIgnoringCase) {
  TFakeDatabase db;
  TFakeCursor patients("Patients"), upper("PATIENTS"), claims("claims");
  EXPECT_EQ(db.FindTableData(&patients), nullptr);
  TKRVTableData* t = db.GetTableData(&patients);
  EXPECT_EQ(db.GetTableData(&patients), t);
  EXPECT_EQ(db.FindTableData(&upper), t);
  EXPECT_EQ(db.GetTableData(&upper), t);
  EXPECT_NE(db.GetTableData(&claims), t);
  // Four GetTableData calls made two tables: the repeated "Patients" and the "PATIENTS" lookup
  // both returned the first one, and FindTableData creates nothing.
  EXPECT_EQ(db.Created, 2);
  EXPECT_EQ(db.TableDataCount(), 2);

  TKRVStringList names;
  db.GetTableNames(names);
  EXPECT_EQ(names, (TKRVStringList{"Patients", "claims"}));
  EXPECT_TRUE(db.TableExists("patients"));
  EXPECT_TRUE(db.TableExists("CLAIMS"));
  EXPECT_FALSE(db.TableExists("Payers"));
}

TEST(DatabaseData, FreedTableLeavesTheList) {
  TFakeDatabase db;
  TFakeCursor c("T1");
  TKRVTableData* t = db.GetTableData(&c);
  // Deleted directly, not through the database: the table has to take itself out of the database's
  // list, or the lookup below would return a dangling pointer.
  delete t;
  EXPECT_EQ(db.TableDataCount(), 0);
  EXPECT_EQ(db.FindTableData(&c), nullptr);
}

TEST(DatabaseData, DestructionFreesEveryTable) {
  int destroyed = 0, freed = 0;
  auto* db = new TFakeDatabase(&destroyed, &freed);
  TFakeCursor a("A"), b("B"), c("C");
  db->GetTableData(&a);
  db->GetTableData(&b);
  db->GetTableData(&c);
  delete db;
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(freed, 3);
}

TEST(DatabaseData, FreeIfUnusedOnlyWithoutSessions) {
  int destroyed = 0;
  auto* db = new TFakeDatabase(&destroyed);
  TFakeSession s;
  db->ConnectSession(&s);
  EXPECT_FALSE(db->FreeIfUnused());
  EXPECT_EQ(destroyed, 0);
  db->DisconnectSession(&s);
  // A true result means the object has deleted itself, so db must not be used or deleted after
  // this call. That is why the count is kept in a local of the test.
  EXPECT_TRUE(db->FreeIfUnused());
  EXPECT_EQ(destroyed, 1);
}

TEST(DatabaseData, DestructionLeavesTheOpenDatabaseList) {
  // Static because the callback captures nothing and still has to reach the vector. It therefore
  // keeps its content between runs in one process and is cleared first.
  static std::vector<TKRVDatabaseData*> removed;
  removed.clear();
  KRVRegisterOpenDatabaseListRemove([](TKRVDatabaseData* db) { removed.push_back(db); });
  auto* db = new TFakeDatabase;
  TKRVDatabaseData* address = db;
  delete db;
  // Takes the callback out again, so databases destroyed by later tests do not add to the vector.
  KRVRegisterOpenDatabaseListRemove(nullptr);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0], address);
}

TEST(DatabaseData, ApplyAndCancelWithoutPageManagerTouchOnlyTables) {
  TFakeDatabase db;
  TFakeCursor a("A"), b("B");
  db.GetTableData(&a);
  db.GetTableData(&b);
  db.ApplyChanges(3, false);
  EXPECT_TRUE(db.Rollbacks.empty());
  db.CancelChanges(3);
  // One rollback call per table, each with the session's number: two tables give {3, 3}. The
  // commit before it left the list empty.
  EXPECT_EQ(db.Rollbacks, (std::vector<int32_t>{3, 3}));
}

TEST(DatabaseData, ApplyAndCancelGoToThePageManager) {
  TFakeDatabase db;
  TRecordingPageManager pm;
  db.PageManager = &pm;
  TFakeCursor a("A");
  db.GetTableData(&a);

  db.ApplyChanges(2, true);
  EXPECT_EQ(pm.Applied, (std::vector<int32_t>{2}));

  TKRVPage* page = pm.AddPage(4, 1);
  // Read while the page is still held, since the page is not touched again once it is put back and
  // its session cancelled.
  int32_t pageNo = page->PageNo();
  pm.PutPage(page);
  db.CancelChanges(4);
  EXPECT_EQ(pm.Freed.count(pageNo), 1u);  // the added page went back
  EXPECT_EQ(db.Rollbacks, (std::vector<int32_t>{4}));
  // pm is declared after db and so destroyed before it. Clearing the pointer keeps the database's
  // destructor from seeing a dead page manager.
  db.PageManager = nullptr;
}

// A page manager whose commit fails: the lock must be free afterwards.
class TFailingPageManager : public TRecordingPageManager {
 public:
  void ApplyChanges(int32_t) override { KRVRaise(gFoundationMessages, 10003); }
};

TEST(DatabaseData, LockIsReleasedWhenAnErrorPassesThrough) {
  TFakeDatabase db;
  TFailingPageManager pm;
  db.PageManager = &pm;
  EXPECT_EQ(RaisedCode([&] { db.ApplyChanges(0, false); }), 10003);
  std::atomic<bool> got{false};
  // The check needs a second thread: the lock is reentrant, so this thread could take it again
  // even if the failed commit had left it held. A lock left held would show as a hang in join, not
  // as a failed expectation.
  std::thread other([&] {
    db.Lock();
    got = true;
    db.Unlock();
  });
  other.join();
  EXPECT_TRUE(got);
  db.PageManager = nullptr;
}

// Two Lock calls need two Unlock calls: after the first release the depth is still one and the
// other thread stays out. The sleeps only give that thread time to get in wrongly; they do not
// prove it has already tried.
TEST(DatabaseData, LockIsReentrantAndExcludesOtherThreads) {
  TFakeDatabase db;
  db.Lock();
  db.Lock();  // same thread again
  std::atomic<int> phase{0};
  std::thread other([&] {
    db.Lock();
    phase = 2;
    db.Unlock();
  });
  // While held, the other thread cannot have entered.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(phase.load(), 0);
  db.Unlock();
  // Still held once.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(phase.load(), 0);
  db.Unlock();
  other.join();
  EXPECT_EQ(phase.load(), 2);
}

// Threads taking the lock two deep and changing a plain counter under it:
// none ever finds another inside, also between its inner and its outer
// release, and no change is lost.
TEST(DatabaseData, NestedTakesOfManyThreadsNeverOverlap) {
  TFakeDatabase db;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  // Deliberately not atomic: only the database lock protects it, so overlapping threads could lose
  // increments and miss the final total.
  int64_t counter = 0;
  constexpr int kRounds = 20000;
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        db.Lock();
        // fetch_add returns the value before the addition, so anything but 0 means another thread
        // is between its outer Lock and Unlock.
        if (inside.fetch_add(1) != 0) overlapped = true;
        db.Lock();
        ++counter;
        db.Unlock();
        // Done after the inner release but before the outer one, so a lock that let go at the
        // first Unlock would be caught here.
        ++counter;
        // Must come before the outer Unlock. Otherwise the next thread could enter while this one
        // is still counted and report an overlap that never happened.
        if (inside.fetch_sub(1) != 1) overlapped = true;
        db.Unlock();
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(overlapped.load());
  // Two increments per round: 4 threads * 20000 rounds * 2 = 160000.
  EXPECT_EQ(counter, int64_t{kThreads} * kRounds * 2);
}

// The arrays differ only in their fourth byte, so length 3 compares equal and length 4 does not.
// With length 1, a null first buffer raises 10122 and a null second one 10123, which tells the
// caller which argument was wrong.
TEST(BuffersEqual, ComparesAndRefusesNil) {
  const uint8_t a[] = {1, 2, 3, 4};
  const uint8_t b[] = {1, 2, 3, 5};
  EXPECT_TRUE(BuffersEqual(a, b, 3));
  EXPECT_FALSE(BuffersEqual(a, b, 4));
  EXPECT_TRUE(BuffersEqual(a, b, 0));
  EXPECT_TRUE(BuffersEqual(a, b, -1));  // nothing to compare, nothing read
  EXPECT_EQ(RaisedCode([&] { BuffersEqual(nullptr, b, 1); }), 10122);
  EXPECT_EQ(RaisedCode([&] { BuffersEqual(a, nullptr, 1); }), 10123);
}

}  // namespace
