// How the SQL statements wait for the table locks of other sessions.
//
// Schedule: against a memory table counted as a table of a database file in
// multi-user mode, whose lock answers the test gives, each statement's tries,
// sleeps and released locks are counted at the statements' own waits (no
// real sleeping): a query 900 passes of two tries, 100 ms apart; UPDATE and
// DELETE 1125 tries 80 ms apart; INSERT 1125 tries of the lock manager; an
// UPDATE that fails on a row is run 15 times, 100 ms apart.
//
// Two sessions: on a database file, one session holds a table lock of some
// kind and another runs each kind of statement with the waits shortened;
// the statement either runs or fails within its wait with its "Table is
// locked" code, leaving the table as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "KRVTestDatabases.h"
#include "KRVTestSql.h"
#include "KRVTestUtil.h"
#include "engine/client/KRVClientErrors.h"
#include "engine/client/KRVLocalCursor.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLDataCommon.h"
#include "engine/sql/KRVSQLStatements.h"
#include "engine/client/KRVTable.h"
#include "engine/disk/KRVDiskTable.h"
#include "engine/sql/KRVSQLCursorCommand.h"
#include "platform/dataset/KRVField.h"

namespace {

// ---- the schedule, against a table whose locks the test answers ----

struct TLockScript {
  TKRVTableData* Table = nullptr;
  int32_t RefusedTries = 0;  // table lock tries still to refuse
  bool RecordLockRefused = false;
  std::vector<std::string> Calls;
  int64_t SleptMs = 0;
  int32_t Sleeps = 0;
};
TLockScript* gScript = nullptr;

bool IsScripted(TKRVTableData* table) { return gScript && table == gScript->Table; }
bool LockTableHook(TKRVTableData*, int32_t, uint8_t kind, int32_t tries, int32_t delay, uint8_t) {
  gScript->Calls.push_back("lock " + std::to_string(kind) + " " + std::to_string(tries) + "x" + std::to_string(delay));
  if (gScript->RefusedTries <= 0) return true;
  const bool granted = gScript->RefusedTries < tries;
  gScript->RefusedTries -= tries;
  return granted;
}
bool UnlockTableHook(TKRVTableData*, int32_t, uint8_t kind, uint8_t) {
  gScript->Calls.push_back("unlock " + std::to_string(kind));
  return true;
}
bool LockRecordHook(TKRVTableData*, int32_t, const TKRVRecordID&, int32_t tries, int32_t sleepMs) {
  gScript->Calls.push_back("lock record " + std::to_string(tries) + "x" + std::to_string(sleepMs));
  return !gScript->RecordLockRefused;
}
void UnlockRecordHook(TKRVTableData*, int32_t, const TKRVRecordID&) { gScript->Calls.push_back("unlock record"); }
void CountSleep(int32_t ms) {
  gScript->SleptMs += ms;
  ++gScript->Sleeps;
}

int64_t CountOf(const std::vector<std::string>& calls, const std::string& call) {
  return std::count(calls.begin(), calls.end(), call);
}

class SQLLockSchedule : public ::testing::Test {
 protected:
  void SetUp() override {
    KRVRegisterClientSQLCommands();
    Session.DatabaseName = "MEMORY";
    Session.SetConnected(true);
    for (const char* sql : {"CREATE TABLE LOCKED_T (ID INTEGER, N INTEGER)",
                            "INSERT INTO LOCKED_T VALUES (1, 10), (2, 20), (3, 30)",
                            "CREATE TABLE FREE_U (ID INTEGER, N INTEGER)", "INSERT INTO FREE_U VALUES (7, 70)"})
      ExecOrOpen(Sql(), sql);
    // An open table keeps the table data the script answers for.
    Pin.EngineSession = &Session;
    Pin.SetDatabaseName("MEMORY");
    Pin.SetTableName("LOCKED_T");
    Pin.Open();
    Script.Table = static_cast<TKRVLocalCursor*>(Pin.Cursor())->TableData;
    gScript = &Script;
    FPreviousHooks = KRVRegisterDiskTableHooks(
        {&IsScripted, &LockTableHook, &UnlockTableHook, &LockRecordHook, &UnlockRecordHook, nullptr, nullptr,
         nullptr, nullptr});
    FPreviousSleep = KRVRegisterLocalCursorSleep(&CountSleep);
    Session.MultiUser = true;
  }
  void TearDown() override {
    KRVRegisterDiskTableHooks(FPreviousHooks);
    KRVRegisterLocalCursorSleep(FPreviousSleep);
    gScript = nullptr;
    Session.MultiUser = false;
    Pin.Close();
    ExecOrOpen(Sql(), "DROP TABLE IF EXISTS LOCKED_T");
    ExecOrOpen(Sql(), "DROP TABLE IF EXISTS FREE_U");
    Session.SetConnected(false);
  }
  krvtest::TSqlTarget Sql() { return {"MEMORY", Session}; }
  std::string Sum() { return RowTexts(Sql(), "SELECT COUNT(*), SUM(N) FROM LOCKED_T").at(0); }

  TKRVLocalSession Session;
  TKRVTable Pin;
  TLockScript Script;
  TKRVDiskTableHooks FPreviousHooks;
  TKRVSleepFunction FPreviousSleep = nullptr;
};

struct TScheduleCase {
  const char* Sql;
  int32_t Code;          // "Table is locked"
  const char* Call;      // the lock request repeated
  int64_t Calls;         // how often
  int64_t SleptMs;       // the statement's own sleeps
};

const TScheduleCase kRefused[] = {
    // 900 passes of two tries (the lock manager sleeps 10 to 19 ms after
    // each), 100 ms between passes.
    {"SELECT * FROM LOCKED_T", 20225, "lock 1 2x20", 900, 900 * 100},
    {"SELECT * FROM FREE_U WHERE ID IN (SELECT ID FROM LOCKED_T)", 20225, "lock 1 2x20", 900, 900 * 100},
    // The lock manager's 1125 tries, 40 to 79 ms apart, in one request.
    {"INSERT INTO LOCKED_T SELECT * FROM FREE_U", 20224, "lock 4 1125x80", 1, 0},
    {"INSERT INTO LOCKED_T VALUES (4, 40)", 20224, "lock 4 1125x80", 1, 0},
    // 1125 single tries, 80 ms apart; UPDATE is not run again.
    {"UPDATE LOCKED_T SET N = N + 1", 20223, "lock 4 1x0", 1125, 1124 * 80},
    {"UPDATE LOCKED_T SET N = 0 WHERE ID = 2", 20223, "lock 4 1x0", 1125, 1124 * 80},
    {"DELETE FROM LOCKED_T WHERE ID > 1", 20223, "lock 4 1x0", 1125, 1124 * 80},
};

TEST_F(SQLLockSchedule, ALockNeverGrantedEndsEachStatementAfterItsBoundedWait) {
  for (const TScheduleCase& c : kRefused) {
    SCOPED_TRACE(c.Sql);
    Script.Calls.clear();
    Script.SleptMs = 0;
    Script.RefusedTries = 1 << 30;
    std::string message;
    EXPECT_EQ(krvtest::RaisedCode([&] { ExecOrOpen(Sql(), c.Sql); }, &message), c.Code);
    EXPECT_NE(message.find("Table is locked"), std::string::npos) << message;
    EXPECT_EQ(CountOf(Script.Calls, c.Call), c.Calls);
    EXPECT_EQ(Script.SleptMs, c.SleptMs);
    // Nothing else was asked for, and nothing is left held.
    EXPECT_EQ(CountOf(Script.Calls, c.Call) + CountOf(Script.Calls, "unlock 1"),
              static_cast<int64_t>(Script.Calls.size()));
    Script.RefusedTries = 0;
    EXPECT_EQ(Sum(), "3|60");
  }
}

TEST_F(SQLLockSchedule, ALockGrantedLateLetsTheStatementRunAndReleasesItsLocks) {
  Script.RefusedTries = 3;
  ExecOrOpen(Sql(), "UPDATE LOCKED_T SET N = N + 1 WHERE ID = 2");
  const std::vector<std::string> expected{
      "lock 4 1x0", "lock 4 1x0", "lock 4 1x0", "lock 4 1x0",  // three refused, the fourth granted
      "lock 3 1x0",                                            // tried once
      "lock 2 900x100", "lock record 15x100",                  // the row's edit
      "lock 4 1x0", "unlock record", "unlock 2", "unlock 4",   // its post
      "unlock 3", "unlock 4"};
  EXPECT_EQ(Script.Calls, expected);
  EXPECT_EQ(Script.SleptMs, 3 * 80);
  EXPECT_EQ(Sum(), "3|61");

  Script.Calls.clear();
  Script.RefusedTries = 5;  // the first pass's two tries and the second's, then granted
  ExecOrOpen(Sql(), "SELECT * FROM LOCKED_T");
  EXPECT_EQ(Script.Calls, (std::vector<std::string>{"lock 1 2x20", "lock 1 2x20", "lock 1 2x20", "unlock 1"}));
}

TEST_F(SQLLockSchedule, AnUpdateFailingOnARowRunsFifteenTimesAHundredMillisecondsApart) {
  Script.RecordLockRefused = true;
  try {
    ExecOrOpen(Sql(), "UPDATE LOCKED_T SET N = N + 1 WHERE ID >= 2");
    ADD_FAILURE() << "no error";
  } catch (const EKRVEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), kKRVResultRecordLocked);
  }
  EXPECT_EQ(CountOf(Script.Calls, "lock record 15x100"), 15);
  EXPECT_EQ(Script.SleptMs, 14 * 100);
  // Every run gave its locks back.
  EXPECT_EQ(CountOf(Script.Calls, "lock 4 1x0"), CountOf(Script.Calls, "unlock 4"));
  EXPECT_EQ(CountOf(Script.Calls, "lock 3 1x0"), CountOf(Script.Calls, "unlock 3"));
  Script.RecordLockRefused = false;
  EXPECT_EQ(Sum(), "3|60");
  // DELETE is not run again.
  Script.RecordLockRefused = true;
  Script.Calls.clear();
  EXPECT_THROW(ExecOrOpen(Sql(), "DELETE FROM LOCKED_T WHERE ID = 3"), EKRVEngineError);
  EXPECT_EQ(CountOf(Script.Calls, "lock record 15x100"), 1);
  Script.RecordLockRefused = false;
  EXPECT_EQ(Sum(), "3|60");
}

// ---- two sessions on a database file ----

// The waits of every statement cut to a few milliseconds for the length of
// a test.
class TShortWaits {
 public:
  TShortWaits() {
    TKRVSQLCursorCommand::LockPasses = 3;
    TKRVSQLCursorCommand::LockSleepMs = 5;
    TKRVStatementLockWaits::WriteTries = 4;
    TKRVStatementLockWaits::WriteSleepMs = 5;
    TKRVStatementLockWaits::InsertTries = 4;
    TKRVStatementLockWaits::InsertDelayMs = 10;
    TKRVStatementLockWaits::UpdateRetrySleepMs = 5;
    TKRVDiskTableData::OpenLockTries = 3;
    TKRVDiskTableData::ReadLockTries = 3;
  }
  ~TShortWaits() {
    TKRVSQLCursorCommand::LockPasses = FPasses;
    TKRVSQLCursorCommand::LockSleepMs = FPassSleep;
    TKRVStatementLockWaits::WriteTries = FWriteTries;
    TKRVStatementLockWaits::WriteSleepMs = FWriteSleep;
    TKRVStatementLockWaits::InsertTries = FInsertTries;
    TKRVStatementLockWaits::InsertDelayMs = FInsertDelay;
    TKRVStatementLockWaits::UpdateRetrySleepMs = FRetrySleep;
    TKRVDiskTableData::OpenLockTries = FOpenTries;
    TKRVDiskTableData::ReadLockTries = FReadTries;
  }

 private:
  int32_t FPasses = TKRVSQLCursorCommand::LockPasses, FPassSleep = TKRVSQLCursorCommand::LockSleepMs;
  int32_t FWriteTries = TKRVStatementLockWaits::WriteTries, FWriteSleep = TKRVStatementLockWaits::WriteSleepMs;
  int32_t FInsertTries = TKRVStatementLockWaits::InsertTries, FInsertDelay = TKRVStatementLockWaits::InsertDelayMs;
  int32_t FRetrySleep = TKRVStatementLockWaits::UpdateRetrySleepMs;
  int32_t FOpenTries = TKRVDiskTableData::OpenLockTries;
  int32_t FReadTries = TKRVDiskTableData::ReadLockTries;
};

class SQLLockTwoSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    KRVRegisterClientSQLCommands();
    FDb.Point(Holder, "HOLDER", true);
    FDb.Point(Runner, "RUNNER", true);
    Holder.SetConnected(true);
    Runner.SetConnected(true);
    for (const char* sql : {"CREATE TABLE T (ID INTEGER, N INTEGER)", "INSERT INTO T VALUES (1, 10), (2, 20), (3, 30)",
                            "CREATE TABLE U (ID INTEGER, N INTEGER)", "INSERT INTO U VALUES (7, 70)"})
      ExecOrOpen(Sql(Holder), sql);
  }
  void TearDown() override {
    Runner.SetConnected(false);
    Holder.SetConnected(false);
  }
  krvtest::TSqlTarget Sql(TKRVLocalSession& s) { return {FDb.Name, s}; }
  std::string Sum(TKRVLocalSession& s) { return RowTexts(Sql(s), "SELECT COUNT(*), SUM(N) FROM T").at(0); }
  std::unique_ptr<TKRVTable> OpenT(bool exclusive = false) {
    auto t = std::make_unique<TKRVTable>();
    t->EngineSession = &Holder;
    t->SetDatabaseName(FDb.Name);
    t->SetTableName("T");
    t->Exclusive = exclusive;
    t->Open();
    return t;
  }

  krvtest::TTestDatabase FDb{true};
  TKRVLocalSession Holder, Runner;
  TShortWaits FWaits;
};

struct TStatementCase {
  const char* Sql;
  const char* After;     // COUNT and SUM of T when it ran
  int32_t LockedCode;    // its "Table is locked"
  int32_t NotReadCode;   // T could not be read when the statement opened it
  int32_t NotOpenCode;   // T could not be opened at all
};

// A query opens its tables as it builds its operators (10303 names the
// table and carries the reason); the other statements open their target
// themselves.
const TStatementCase kStatements[] = {
    {"SELECT * FROM T", "3|60", 20225, 10303, 10303},
    {"SELECT * FROM U WHERE ID NOT IN (SELECT ID FROM T)", "3|60", 20225, 10303, 10303},
    {"INSERT INTO T SELECT * FROM U", "4|130", 20224, 10026, 20209},
    {"UPDATE T SET N = N + 1", "3|63", 20223, 10026, 20209},
    {"UPDATE T SET N = 0 WHERE ID = 2", "3|40", 20223, 10026, 20209},
    {"DELETE FROM T WHERE ID = 3", "2|30", 20223, 10026, 20209},
};

enum class TBlocks { kNothing, kWrites, kReads };

struct THeldCase {
  uint8_t Kind;    // table lock the other session holds on T
  TBlocks Blocks;  // what it keeps the statements from
};

const THeldCase kHeld[] = {
    {1, TBlocks::kWrites},   // another query is building its result
    {2, TBlocks::kNothing},  // another session edits a record
    {3, TBlocks::kWrites},   // another session's transaction changed the table
    // Another statement or post is writing: every record read of the table
    // waits for it (a bounded wait of its own), before any statement gets
    // as far as its table locks.
    {4, TBlocks::kReads},
};

TEST_F(SQLLockTwoSessions, EachStatementRunsOrFailsWithinItsWaitByTheLockAnotherSessionHolds) {
  for (const THeldCase& held : kHeld) {
    for (const TStatementCase& c : kStatements) {
      SCOPED_TRACE("kind " + std::to_string(held.Kind) + ": " + c.Sql);
      auto lockHolder = OpenT();
      ASSERT_TRUE(lockHolder->Cursor()->LockTable(held.Kind, 1, 0, 1));
      const bool isQuery = std::string(c.Sql).rfind("SELECT", 0) == 0;
      int32_t expected = 0;
      if (held.Blocks == TBlocks::kReads) expected = c.NotReadCode;
      if (held.Blocks == TBlocks::kWrites && !isQuery) expected = c.LockedCode;
      const std::string before = Sum(Holder);
      const auto start = std::chrono::steady_clock::now();
      const int32_t code = krvtest::RaisedCode([&] { ExecOrOpen(Sql(Runner), c.Sql); });
      const auto waited = std::chrono::steady_clock::now() - start;
      EXPECT_EQ(code, expected);
      // The shortened waits come to some tens of milliseconds; the bound
      // leaves room for a machine busy with other work.
      EXPECT_LT(waited, std::chrono::milliseconds(10000));
      EXPECT_EQ(Sum(Holder), expected != 0 || isQuery ? before : std::string(c.After));
      ASSERT_TRUE(lockHolder->Cursor()->UnlockTable(held.Kind, 0));
      lockHolder.reset();
      // Once the lock is gone the statement runs.
      if (expected != 0) {
        EXPECT_EQ(krvtest::RaisedCode([&] { ExecOrOpen(Sql(Runner), c.Sql); }), 0);
        if (!isQuery) {
          EXPECT_EQ(Sum(Holder), c.After);
        }
      }
      ExecOrOpen(Sql(Holder), "DELETE FROM T");
      ExecOrOpen(Sql(Holder), "INSERT INTO T VALUES (1, 10), (2, 20), (3, 30)");
    }
  }
}

TEST_F(SQLLockTwoSessions, ATableOpenedExclusivelyElsewhereIsAnsweredWithinTheOpenWait) {
  auto exclusive = OpenT(true);
  for (const TStatementCase& c : kStatements) {
    SCOPED_TRACE(c.Sql);
    const auto start = std::chrono::steady_clock::now();
    std::string message;
    EXPECT_EQ(krvtest::RaisedCode([&] { ExecOrOpen(Sql(Runner), c.Sql); }, &message), c.NotOpenCode);
    EXPECT_NE(message.find("Table is locked"), std::string::npos) << message;
    // The shortened open wait is three tries 100 ms apart; the bound leaves
    // room for a busy machine and stays below the engine's own 5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
  }
  exclusive.reset();
  EXPECT_EQ(Sum(Runner), "3|60");
}

}  // namespace
