// Two processes run conflicting UPDATE statements on one table of one
// database file in multi-user mode, each counting the rows it incremented.
// The table-lock waits are cut short so that some statements are refused
// with "Table is locked" (20223); a refused statement changes nothing, and
// every statement, refused or not, comes back within a bound. At the end no
// increment is lost or doubled, and the file is whole: closed cleanly, every
// index tree sound and reading the same rows as the table.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>

#include "KRVTestDatabases.h"
#include "KRVTestSql.h"
#include "engine/client/KRVLocalCursor.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLDataCommon.h"
#include "engine/sql/KRVSQLStatements.h"
#include "engine/client/KRVTable.h"
#include "engine/sql/KRVSQLCursorCommand.h"
#include "engine/storage/KRVBTreeRecordIndex.h"
#include "engine/storage/KRVIndexManager.h"
#include "engine/storage/KRVTableData.h"
#include "platform/dataset/KRVField.h"

namespace {

constexpr int kStatements = 200;  // per process
constexpr int kRows = 4;
// Far above the shortened lock wait and a commit, also on a busy machine,
// yet far below the default wait of 90 s that a lost wake-up would run into.
constexpr auto kBound = std::chrono::seconds(30);

// Runs `statements` in a session of its own before the processes start.
void Prepare(const krvtest::TTestDatabase& db, std::initializer_list<const char*> statements) {
  TKRVLocalSession s;
  db.Point(s);
  s.SetConnected(true);
  for (const char* sql : statements) krvtest::Exec({db.Name, s}, sql);
  s.SetConnected(false);
}

// The statements' write-lock wait shortened to two tries a millisecond
// apart, for as long as the object lives.
class TShortWriteWaits {
 public:
  TShortWriteWaits() {
    TKRVStatementLockWaits::WriteTries = 2;
    TKRVStatementLockWaits::WriteSleepMs = 1;
  }
  ~TShortWriteWaits() {
    TKRVStatementLockWaits::WriteTries = FTries;
    TKRVStatementLockWaits::WriteSleepMs = FSleepMs;
  }
  TShortWriteWaits(const TShortWriteWaits&) = delete;
  TShortWriteWaits& operator=(const TShortWriteWaits&) = delete;

 private:
  int32_t FTries = TKRVStatementLockWaits::WriteTries;
  int32_t FSleepMs = TKRVStatementLockWaits::WriteSleepMs;
};

// What one process did.
struct TTally {
  int64_t Increments = 0;  // rows incremented by statements that succeeded
  int Refused = 0;         // statements answered "Table is locked"
  int Other = 0;           // statements that failed otherwise (must stay 0)
  int64_t LongestMs = 0;
  std::string FirstOther;
};

TTally RunUpdates(const krvtest::TTestDatabase& db, int seed) {
  TTally tally;
  TKRVLocalSession s;
  db.Point(s, "", true);
  s.SetConnected(true);
  {
    TKRVQuery one, all;
    for (TKRVQuery* q : {&one, &all}) {
      q->EngineSession = &s;
      q->SetDatabaseName(db.Name);
    }
    one.SetSQL("UPDATE T SET N = N + 1 WHERE ID = :K");
    all.SetSQL("UPDATE T SET N = N + 1");
    for (int i = 0; i < kStatements; ++i) {
      const bool whole = i % 10 == seed % 10;
      TKRVQuery& q = whole ? all : one;
      if (!whole) q.ParamByName("K").SetAsInteger((i * 7 + seed) % kRows + 1);
      const auto start = std::chrono::steady_clock::now();
      try {
        q.ExecSQL();
        tally.Increments += q.RowsAffected();
      } catch (const EKRVException& e) {
        if (e.NativeErrorCode() == 20223) {
          ++tally.Refused;
        } else {
          if (!tally.Other++) tally.FirstOther = e.what();
        }
      } catch (const std::exception& e) {
        if (!tally.Other++) tally.FirstOther = e.what();
      }
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      tally.LongestMs = std::max<int64_t>(tally.LongestMs, ms);
    }
  }
  s.SetConnected(false);
  return tally;
}

bool ReadAllWithin(int fd, std::string& out, int timeoutMs) {
  char buffer[256];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, timeoutMs) == 1) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return n == 0;
    out.append(buffer, static_cast<size_t>(n));
  }
  return false;
}

// Runs `work` in a child process on its own multi-user session of `db` and
// answers the child's exit code: what `work` answered, 1 when it raised,
// -1 when the child did not exit.
int InOtherProcess(const krvtest::TTestDatabase& db, const std::function<int(const krvtest::TSqlTarget&)>& work) {
  const pid_t pid = fork();
  if (pid == 0) {
    int code = 1;
    try {
      TKRVLocalSession o;
      db.Point(o, "", true);
      o.SetConnected(true);
      code = work({db.Name, o});
      o.SetConnected(false);
    } catch (...) {
      code = 1;
    }
    _exit(code);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The table as a plain scan and as every index reads it, each index tree
// checked whole.
void CheckTableIsWhole(TKRVLocalSession& s, const std::string& dbName, std::map<int64_t, int64_t>& rows) {
  TKRVTable t;
  t.EngineSession = &s;
  t.SetDatabaseName(dbName);
  t.SetTableName("T");
  t.Open();
  for (t.First(); !t.Eof(); t.Next())
    rows[t.FieldByName("ID")->GetAsLargeInt()] = t.FieldByName("N")->GetAsLargeInt();
  EXPECT_EQ(static_cast<int64_t>(rows.size()), t.RecordCount());
  TKRVTableData* data = static_cast<TKRVLocalCursor*>(t.Cursor())->TableData;
  const TKRVIndexDefs& defs = data->IndexManager->IndexDefs();
  ASSERT_GT(defs.GetCount(), 0);
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const TKRVIndexDef* def = defs.GetIndexDef(i);
    SCOPED_TRACE(def->Name);
    auto* tree = dynamic_cast<TKRVBTreeRecordIndex*>(data->IndexManager->GetIndex(def->ObjectID));
    ASSERT_NE(tree, nullptr);
    EXPECT_NO_THROW(tree->CheckIntegrity(s.SessionID));
    t.SetIndexName(def->Name);
    std::map<int64_t, int64_t> byIndex;
    for (t.First(); !t.Eof(); t.Next())
      byIndex[t.FieldByName("ID")->GetAsLargeInt()] = t.FieldByName("N")->GetAsLargeInt();
    EXPECT_EQ(byIndex, rows);
  }
  t.Close();
}

TEST(SQLConcurrentUpdate, TwoProcessesUpdatingOneTableLoseNoIncrement) {
  KRVRegisterClientSQLCommands();
  krvtest::TTestDatabase db(true);
  Prepare(db, {"CREATE TABLE T (ID INTEGER, N INTEGER, PRIMARY KEY (ID))", "CREATE INDEX T_N ON T (N)",
               "INSERT INTO T VALUES (1, 0), (2, 0), (3, 0), (4, 0)"});
  // Shorter than the other process's commit, so that some statements are
  // refused.
  const TShortWriteWaits waits;

  int toParent[2];
  ASSERT_EQ(pipe(toParent), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(toParent[0]);
    int code = 1;
    try {
      const TTally t = RunUpdates(db, 3);
      const std::string report = std::to_string(t.Increments) + " " + std::to_string(t.Refused) + " " +
                                 std::to_string(t.Other) + " " + std::to_string(t.LongestMs) + " " + t.FirstOther;
      if (write(toParent[1], report.data(), report.size()) == static_cast<ssize_t>(report.size())) code = 0;
    } catch (...) {
    }
    _exit(code);
  }
  close(toParent[1]);
  const TTally mine = RunUpdates(db, 0);
  std::string report;
  const bool reported = ReadAllWithin(toParent[0], report, 60000);
  close(toParent[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(reported);
  TTally theirs;
  char first[200] = {0};
  ASSERT_GE(std::sscanf(report.c_str(), "%lld %d %d %lld %199[^\n]", reinterpret_cast<long long*>(&theirs.Increments),
                        &theirs.Refused, &theirs.Other, reinterpret_cast<long long*>(&theirs.LongestMs), first),
            4)
      << report;
  theirs.FirstOther = first;

  for (const TTally* t : {&mine, static_cast<const TTally*>(&theirs)}) {
    EXPECT_EQ(t->Other, 0) << t->FirstOther;
    EXPECT_LT(t->LongestMs, std::chrono::duration_cast<std::chrono::milliseconds>(kBound).count());
    EXPECT_GT(t->Increments, 0);
  }
  RecordProperty("refused", mine.Refused + theirs.Refused);

  TKRVLocalSession s;
  db.Point(s);
  s.SetConnected(true);
  EXPECT_FALSE(s.NeedRepair);
  std::map<int64_t, int64_t> rows;
  CheckTableIsWhole(s, db.Name, rows);
  ASSERT_EQ(rows.size(), static_cast<size_t>(kRows));
  int64_t sum = 0;
  for (const auto& [id, n] : rows) sum += n;
  EXPECT_EQ(sum, mine.Increments + theirs.Increments);
  s.SetConnected(false);
}

}  // namespace

namespace {

// Inside a transaction, an UPDATE reads its row and then takes the row's
// lock; another process commits a change of the row in between (here right
// before the locks, made to happen every time). The UPDATE reads the row
// again under its lock and computes from it: no "modified by other
// process", no increment lost. A row the change took out of the condition
// is left alone.
TEST(SQLConcurrentUpdate, ARowChangedBetweenItsReadAndItsLockIsReadAgain) {
  KRVRegisterClientSQLCommands();
  krvtest::TTestDatabase db(true);
  Prepare(db, {"CREATE TABLE C (ID INTEGER, N INTEGER, PRIMARY KEY (ID))", "INSERT INTO C VALUES (1, 10)"});
  struct TCase {
    const char* Update;   // this process's statement
    const char* Other;    // the other process's, committed between read and lock
    const char* Result;   // N at the end
    int32_t Rows;         // rows this process's statement changed
  };
  const TCase cases[] = {
      {"UPDATE C SET N = N + 1 WHERE ID = 1", "UPDATE C SET N = N + 100 WHERE ID = 1", "111", 1},
      {"UPDATE C SET N = N + 1 WHERE N < 200", "UPDATE C SET N = 500 WHERE ID = 1", "500", 0},
  };
  // The rows take their own locks, as when the table's transaction lock
  // with the flag false is refused at the statement's rows: under that lock
  // no other process could commit between the read and the row's lock.
  const krvtest::TSetForScope<bool> rowsOwnLocks(gKRVRowsUnderTransactionLock, false);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Update);
    TKRVLocalSession s;
    db.Point(s, "", true);
    s.SetConnected(true);
    const krvtest::TSqlTarget sql{db.Name, s};
    bool changed = false;
    TKRVLocalCursor::BeforeEditLocks = [&] {
      if (changed) return;
      changed = true;
      ASSERT_EQ(InOtherProcess(db,
                               [&](const krvtest::TSqlTarget& other) {
                                 krvtest::Exec(other, c.Other);
                                 return 0;
                               }),
                0);
    };
    krvtest::Exec(sql, "START TRANSACTION");
    std::string message;
    int32_t rows = -1;
    try {
      rows = krvtest::ExecCount(sql, c.Update);
    } catch (const std::exception& e) {
      message = e.what();
    }
    TKRVLocalCursor::BeforeEditLocks = nullptr;
    krvtest::Exec(sql, message.empty() ? "COMMIT" : "ROLLBACK");
    EXPECT_TRUE(changed);
    EXPECT_EQ(message, "");
    EXPECT_EQ(rows, c.Rows);
    EXPECT_EQ(krvtest::RowTexts(sql, "SELECT N FROM C WHERE ID = 1"), std::vector<std::string>{c.Result});
    krvtest::Exec(sql, "UPDATE C SET N = 10");
    s.SetConnected(false);
  }
}


// A DELETE of several rows reads and deletes them under one hold of the
// table's read lock, given back at the statement's end: another process
// reads the rows as last committed and cannot write the table while our
// transaction lasts, and writes it at once after our commit, and after a
// DELETE outside a transaction, while our session stays connected.
TEST(SQLConcurrentUpdate, ADeleteOfSeveralRowsLeavesNoLockBehindForAnotherProcess) {
  KRVRegisterClientSQLCommands();
  krvtest::TTestDatabase db(true);
  Prepare(db, {"CREATE TABLE D (ID INTEGER, N INTEGER, PRIMARY KEY (ID))", "CREATE INDEX D_N ON D (N)",
               "INSERT INTO D VALUES (1, 1), (2, 2), (3, 3), (4, 4), (5, 5), (6, 6), (7, 7)"});
  const TShortWriteWaits waits;
  // The other process: the rows it reads, and whether its update of row 7
  // went through (1) or was refused as locked (2); anything else fails.
  auto other = [&](const char* expectedRows, int expectedWrite) {
    return InOtherProcess(db, [&](const krvtest::TSqlTarget& sql) {
      const bool rowsRight = krvtest::RowTexts(sql, "SELECT COUNT(*) FROM D") == std::vector<std::string>{expectedRows};
      int wrote = 0;
      try {
        krvtest::Exec(sql, "UPDATE D SET N = N + 10 WHERE ID = 7");
        wrote = 1;
      } catch (const EKRVException& e) {
        if (e.NativeErrorCode() == 20223) wrote = 2;
      }
      return !rowsRight ? 3 : wrote != expectedWrite ? 4 : 0;
    });
  };
  TKRVLocalSession s;
  db.Point(s, "", true);
  s.SetConnected(true);
  const krvtest::TSqlTarget sql{db.Name, s};
  krvtest::Exec(sql, "START TRANSACTION");
  EXPECT_EQ(krvtest::ExecCount(sql, "DELETE FROM D WHERE ID <= 3"), 3);
  EXPECT_EQ(other("7", 2), 0);
  krvtest::Exec(sql, "COMMIT");
  EXPECT_EQ(other("4", 1), 0);
  EXPECT_EQ(krvtest::ExecCount(sql, "DELETE FROM D WHERE ID <= 5"), 2);
  EXPECT_EQ(other("2", 1), 0);
  EXPECT_EQ(krvtest::RowTexts(sql, "SELECT N FROM D ORDER BY ID"), (std::vector<std::string>{"6", "27"}));
  s.SetConnected(false);
}

// Inside a transaction, the table's transaction lock keeps every other
// process's change out until the transaction ends, so the reads between
// trust the pages checked after it was taken. The commit or the rollback
// ends that trust, and so does a statement's end outside a transaction,
// whether the lock came from a statement or from an edit given up. Each
// time the other process then changes the rows, our next reads (by key, in
// a scan, through an index, by new statements and by a table kept open)
// find the rows as it left them.
TEST(SQLConcurrentUpdate, ReadsTrustTheirPagesOnlyWhileTheTransactionLockIsHeld) {
  KRVRegisterClientSQLCommands();
  krvtest::TTestDatabase db(true);
  Prepare(db, {"CREATE TABLE P (ID INTEGER, N INTEGER, PRIMARY KEY (ID))", "CREATE INDEX P_N ON P (N)",
               "INSERT INTO P VALUES (1, 10), (2, 20), (3, 30)"});
  const TShortWriteWaits waits;
  // The other process's change: 0 when it went through, 2 when refused as
  // locked, anything else a failure.
  auto change = [&](const char* statement) {
    return InOtherProcess(db, [&](const krvtest::TSqlTarget& sql) {
      try {
        krvtest::Exec(sql, statement);
        return 0;
      } catch (const EKRVException& e) {
        return e.NativeErrorCode() == 20223 ? 2 : 3;
      }
    });
  };
  TKRVLocalSession s;
  db.Point(s, "", true);
  s.SetConnected(true);
  const krvtest::TSqlTarget sql{db.Name, s};
  using TRows = std::vector<std::string>;
  const auto rows = [&] { return krvtest::RowTexts(sql, "SELECT N FROM P ORDER BY ID"); };
  const auto byKey = [&] { return krvtest::RowTexts(sql, "SELECT N FROM P WHERE ID = 2"); };
  const auto byIndex = [&] { return krvtest::RowTexts(sql, "SELECT ID FROM P WHERE N >= 25 ORDER BY N"); };

  krvtest::Exec(sql, "START TRANSACTION");
  EXPECT_EQ(krvtest::ExecCount(sql, "UPDATE P SET N = N + 1 WHERE ID = 1"), 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rows(), (TRows{"11", "20", "30"}));
    EXPECT_EQ(byKey(), TRows{"20"});
    EXPECT_EQ(change("UPDATE P SET N = 99 WHERE ID = 2"), 2);
  }
  krvtest::Exec(sql, "COMMIT");
  EXPECT_EQ(change("UPDATE P SET N = 25 WHERE ID = 2"), 0);
  EXPECT_EQ(byKey(), TRows{"25"});
  EXPECT_EQ(byIndex(), (TRows{"2", "3"}));

  krvtest::Exec(sql, "START TRANSACTION");
  EXPECT_EQ(krvtest::ExecCount(sql, "DELETE FROM P WHERE ID = 3"), 1);
  EXPECT_EQ(rows(), (TRows{"11", "25"}));
  EXPECT_EQ(change("UPDATE P SET N = 99 WHERE ID = 1"), 2);
  krvtest::Exec(sql, "ROLLBACK");
  EXPECT_EQ(change("UPDATE P SET N = 5 WHERE ID = 3"), 0);
  krvtest::Exec(sql, "START TRANSACTION");
  EXPECT_EQ(krvtest::ExecCount(sql, "UPDATE P SET N = N + 1 WHERE ID = 1"), 1);
  EXPECT_EQ(rows(), (TRows{"12", "25", "5"}));
  EXPECT_EQ(byIndex(), TRows{"2"});
  krvtest::Exec(sql, "COMMIT");
  EXPECT_EQ(change("INSERT INTO P VALUES (4, 40)"), 0);
  EXPECT_EQ(rows(), (TRows{"12", "25", "5", "40"}));
  EXPECT_EQ(byIndex(), (TRows{"2", "4"}));

  // A transaction whose lock came from an edit given up, ended by a commit
  // (which writes nothing to the table) and by a rollback: either end ends
  // the trust, for new statements and for the table kept open.
  {
    TKRVTable t;
    t.EngineSession = &s;
    t.SetDatabaseName(db.Name);
    t.SetTableName("P");
    t.Open();
    int n = 26;
    for (bool commit : {true, false}) {
      SCOPED_TRACE(commit);
      s.StartTransaction();
      t.First();
      t.Edit();
      t.Cancel();
      t.Next();
      EXPECT_EQ(t.FieldByName("N")->GetAsLargeInt(), n - 1);
      EXPECT_EQ(change("UPDATE P SET N = 99 WHERE ID = 2"), 2);
      commit ? s.Commit(true) : s.Rollback();
      const std::string set = "UPDATE P SET N = " + std::to_string(n) + " WHERE ID = 2";
      EXPECT_EQ(change(set.c_str()), 0);
      t.First();
      t.Next();
      EXPECT_EQ(t.FieldByName("N")->GetAsLargeInt(), n);
      ++n;
    }
    // A statement outside a transaction holds the lock for itself alone.
    EXPECT_EQ(krvtest::ExecCount(sql, "UPDATE P SET N = N + 1 WHERE ID = 1"), 1);
    EXPECT_EQ(change("UPDATE P SET N = 28 WHERE ID = 2"), 0);
    t.First();
    t.Next();
    EXPECT_EQ(t.FieldByName("N")->GetAsLargeInt(), 28);
    t.Close();
  }
  EXPECT_EQ(byKey(), TRows{"28"});
  EXPECT_EQ(rows(), (TRows{"13", "28", "5", "40"}));
  s.SetConnected(false);
}

}  // namespace

namespace {

// Inside a transaction an UPDATE or DELETE takes its table's transaction
// lock with the flag false before its rows, when that can be had at once:
// until the commit another process can neither start an edit of the table
// nor write it, so the rows' record locks are the session's own. Where
// another session edits a row at the start, that lock is refused and the
// rows take their record locks in the file: the edited row stops the
// statement after its bounded wait and stays, another row goes.
TEST(SQLConcurrentUpdate, InATransactionAStatementsRowsAreKeptFromOtherEditsAndWrites) {
  KRVRegisterClientSQLCommands();
  krvtest::TTestDatabase db(true);
  Prepare(db, {"CREATE TABLE E (ID INTEGER, N INTEGER, PRIMARY KEY (ID))",
               "INSERT INTO E VALUES (1, 1), (2, 2), (3, 3), (4, 4), (5, 5)"});
  const TShortWriteWaits waits;
  // Another process: the rows it counts, then whether a single try of an
  // edit lock and an UPDATE of row 5 were refused (true) or went through.
  auto other = [&](const char* expectedRows, bool refused) {
    return InOtherProcess(db, [&](const krvtest::TSqlTarget& sql) {
      if (krvtest::RowTexts(sql, "SELECT COUNT(*) FROM E") != std::vector<std::string>{expectedRows}) return 3;
      TKRVTable t;
      t.EngineSession = sql.Session;
      t.SetDatabaseName(db.Name);
      t.SetTableName("E");
      t.Open();
      const bool edit = t.Cursor()->LockTable(2, 1, 0, 1);
      if (edit) t.Cursor()->UnlockTable(2, 0);
      t.Close();
      bool wrote = false;
      try {
        krvtest::Exec(sql, "UPDATE E SET N = N + 10 WHERE ID = 5");
        wrote = true;
      } catch (const EKRVException& e) {
        if (e.NativeErrorCode() != 20223) return 4;
      }
      return edit == !refused && wrote == !refused ? 0 : 5;
    });
  };
  TKRVLocalSession s;
  db.Point(s, "", true);
  s.SetConnected(true);
  const krvtest::TSqlTarget sql{db.Name, s};
  for (const char* statement : {"DELETE FROM E WHERE ID <= 2", "UPDATE E SET N = 0 WHERE ID = 3"}) {
    SCOPED_TRACE(statement);
    krvtest::Exec(sql, "START TRANSACTION");
    EXPECT_GT(krvtest::ExecCount(sql, statement), 0);
    EXPECT_EQ(other("5", true), 0);
    krvtest::Exec(sql, "ROLLBACK");
  }
  // A statement that chooses no row takes nothing.
  krvtest::Exec(sql, "START TRANSACTION");
  EXPECT_EQ(krvtest::ExecCount(sql, "DELETE FROM E WHERE ID > 100"), 0);
  EXPECT_EQ(other("5", false), 0);
  krvtest::Exec(sql, "COMMIT");
  // Another session edits row 4.
  TKRVLocalSession editor;
  db.Point(editor, "EDITOR", true);
  editor.SetConnected(true);
  TKRVTable edited;
  edited.EngineSession = &editor;
  edited.SetDatabaseName(db.Name);
  edited.SetTableName("E");
  edited.Open();
  for (edited.First(); !edited.Eof() && edited.FieldByName("ID")->GetAsInteger() != 4;) edited.Next();
  ASSERT_FALSE(edited.Eof());
  edited.Edit();
  krvtest::Exec(sql, "START TRANSACTION");
  EXPECT_NE(krvtest::ExecError(sql, "DELETE FROM E WHERE ID >= 4"), "");
  EXPECT_EQ(krvtest::ExecCount(sql, "DELETE FROM E WHERE ID = 5"), 1);
  krvtest::Exec(sql, "COMMIT");
  edited.FieldByName("N")->SetAsInteger(40);
  edited.Post();
  edited.Close();
  editor.SetConnected(false);
  EXPECT_EQ(krvtest::RowTexts(sql, "SELECT ID, N FROM E ORDER BY ID"),
            (std::vector<std::string>{"1|1", "2|2", "3|3", "4|40"}));
  s.SetConnected(false);
}

// A multi-user transaction deletes a claim's lines and writes new ones,
// enough that page numbers are handed out on the way (the only write to
// the file before the commit, besides the row locks). Another process sees
// the lines as last committed meanwhile; the transaction is then rolled
// back, or its process killed before the commit: either way the file opens
// whole, not needing repair, with every line as it was.
TEST(SQLConcurrentUpdate, AnUncommittedDeleteAndItsNewRowsNeverReachTheFile) {
  KRVRegisterClientSQLCommands();
  krvtest::TTestDatabase db(true);
  constexpr int kLines = 30;
  {
    TKRVLocalSession s;
    db.Point(s);
    s.SetConnected(true);
    const krvtest::TSqlTarget sql{db.Name, s};
    krvtest::Exec(sql, "CREATE TABLE T (ID INTEGER, N INTEGER, PRIMARY KEY (ID))");
    krvtest::Exec(sql, "CREATE TABLE L (ID INTEGER, C INTEGER, TX VARCHAR(400), PRIMARY KEY (ID))");
    krvtest::Exec(sql, "CREATE INDEX L_C ON L (C)");
    for (int i = 1; i <= kLines; ++i)
      krvtest::Exec(sql, "INSERT INTO L VALUES (" + std::to_string(i) + ", " + std::to_string(i % 3) + ", 'line " +
                             std::to_string(i) + "')");
    s.SetConnected(false);
  }
  const std::string kCount = "SELECT COUNT(*), SUM(ID) FROM L WHERE C = 1";
  const std::vector<std::string> before = {"10|145"};  // lines 1, 4, ..., 28
  auto change = [&](const krvtest::TSqlTarget& sql) {
    krvtest::Exec(sql, "START TRANSACTION");
    EXPECT_EQ(krvtest::ExecCount(sql, "DELETE FROM L WHERE C = 1"), kLines / 3);
    const std::string text(390, 'x');
    for (int i = 1000; i < 1400; ++i)
      krvtest::Exec(sql, "INSERT INTO L VALUES (" + std::to_string(i) + ", 1, '" + text + "')");
  };
  // Another process reads the lines as last committed.
  auto othersRead = [&] {
    return InOtherProcess(db, [&](const krvtest::TSqlTarget& sql) { return krvtest::RowTexts(sql, kCount) == before ? 0 : 2; });
  };
  auto reopenedIsAsBefore = [&] {
    TKRVLocalSession s;
    db.Point(s);
    s.SetConnected(true);
    EXPECT_FALSE(s.NeedRepair);
    EXPECT_EQ(krvtest::RowTexts({db.Name, s}, kCount), before);
    EXPECT_EQ(krvtest::RowTexts({db.Name, s}, "SELECT COUNT(*) FROM L"), std::vector<std::string>{std::to_string(kLines)});
    s.SetConnected(false);
  };

  {
    SCOPED_TRACE("rolled back");
    TKRVLocalSession s;
    db.Point(s, "", true);
    s.SetConnected(true);
    const krvtest::TSqlTarget sql{db.Name, s};
    change(sql);
    EXPECT_EQ(othersRead(), 0);
    krvtest::Exec(sql, "ROLLBACK");
    EXPECT_EQ(krvtest::RowTexts(sql, kCount), before);
    s.SetConnected(false);
    reopenedIsAsBefore();
  }
  {
    SCOPED_TRACE("killed before its commit");
    int toParent[2];
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(toParent[0]);
      try {
        TKRVLocalSession s;
        db.Point(s, "", true);
        s.SetConnected(true);
        change({db.Name, s});
        const char ready = 'r';
        if (write(toParent[1], &ready, 1) == 1) pause();
      } catch (...) {
      }
      _exit(1);
    }
    close(toParent[1]);
    pollfd p{toParent[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 60000), 1);
    char ready = 0;
    ASSERT_EQ(read(toParent[0], &ready, 1), 1);
    close(toParent[0]);
    EXPECT_EQ(othersRead(), 0);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    reopenedIsAsBefore();
  }
}

}  // namespace
