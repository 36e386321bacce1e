// DELETE without a condition on a file table gives up the table's pages
// whole instead of writing every record page row by row, and leaves the
// table as deleting each row would: the same count, every index empty and
// usable again, the auto-increment numbering going on from where it was,
// the freed pages taken again by the rows put in next. A rollback brings
// every row and key back, a failure part way takes the whole emptying back,
// and while another session holds a row of the table the rows go one by
// one as ever (the row it holds then stops the statement).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KRVRecordStoresForScope.h"
#include "KRVShortLockWaits.h"
#include "KRVTestDatabases.h"
#include "KRVTestSql.h"
#include "KRVTestUtil.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/client/KRVTable.h"
#include "engine/disk/KRVDatabaseFile.h"
#include "engine/disk/KRVDiskTable.h"
#include "engine/disk/KRVDiskTableStores.h"
#include "engine/foundation/KRVExcept.h"
#include "engine/storage/KRVDatabaseData.h"
#include "engine/storage/KRVPage.h"
#include "platform/dataset/KRVField.h"

namespace {

using Rows = std::vector<std::string>;
using krvtest::Exec;
using krvtest::ExecCount;
using krvtest::ExecError;
using krvtest::RowTexts;

constexpr int32_t kFilledRows = 2000;

// `table` with an auto-increment key, an indexed column and text, and with
// `memo` a MEMO column (BLOB values on every tenth row): a few hundred
// record pages.
void FillWithRows(const krvtest::TSqlTarget& sql, const std::string& table, bool memo = false) {
  Exec(sql, "CREATE TABLE " + table + " (ID AUTOINC, K INTEGER, NAME VARCHAR(200)" + (memo ? ", M MEMO" : "") +
                ", PRIMARY KEY (ID))");
  Exec(sql, "CREATE INDEX " + table + "_K ON " + table + " (K)");
  Exec(sql, "START TRANSACTION");
  for (int32_t i = 0; i < kFilledRows; ++i) {
    const std::string name = "name " + std::to_string(i) + std::string(150, 'x');
    if (!memo) {
      Exec(sql, "INSERT INTO " + table + " (K, NAME) VALUES (:k, :n)", {i % 7, name});
      continue;
    }
    const krvtest::TSqlParam value =
        i % 10 == 0 ? krvtest::TSqlParam(std::string(3000, char('a' + i % 26))) : krvtest::TSqlParam(nullptr);
    Exec(sql, "INSERT INTO " + table + " (K, NAME, M) VALUES (:k, :n, :m)", {i % 7, name, value});
  }
  Exec(sql, "COMMIT");
}

// The rows, and what the key and the index find for some of their values.
Rows RowsAndProbes(const krvtest::TSqlTarget& sql, const std::string& table) {
  Rows all = RowTexts(sql, "SELECT * FROM " + table + " ORDER BY ID");
  for (const char* probe : {"K = 3", "ID BETWEEN 100 AND 140", "K >= 5 AND ID > 1900"}) {
    const Rows ids = RowTexts(sql, "SELECT ID FROM " + table + " WHERE " + probe);
    all.push_back(std::string(probe) + " -> " + std::to_string(ids.size()));
    all.insert(all.end(), ids.begin(), ids.end());
  }
  return all;
}

int64_t FileBytes(const std::string& fileName) {
  struct stat info {};
  return ::stat(fileName.c_str(), &info) == 0 ? int64_t(info.st_size) : -1;
}

class SQLDeleteAll : public ::testing::Test {
 protected:
  SQLDeleteAll() {
    Db.Point(Session);
    Session.SetConnected(true);
  }
  ~SQLDeleteAll() override { Session.SetConnected(false); }
  krvtest::TSqlTarget Sql() { return {Db.Name, Session}; }
  TKRVPageManager& Pages() { return *Session.DatabaseData->PageManager; }

  krvtest::TTestDatabase Db{true};
  TKRVLocalSession Session;
};

// Emptied at once and row by row, two tables of the same rows end alike
// at every step: in a transaction and rolled back, on their own, and filled
// again. Only at once does the transaction keep no more than a few pages of
// its own (the indexes' roots, the counters) where row by row it wrote
// every record page; the pages it gave up carry the rows put in next. A
// table with BLOB values has them deleted value by value either way.
TEST_F(SQLDeleteAll, EveryRowGoesAtOnceAndTheTableEndsAsRowByRowLeavesIt) {
  for (const bool memo : {false, true}) {
    SCOPED_TRACE(memo ? "with BLOB values" : "without");
    Rows emptied[2], refilled[2];
    int32_t own[2] = {}, given[2] = {};
    for (const bool atOnce : {false, true}) {
      SCOPED_TRACE(atOnce ? "at once" : "row by row");
      const krvtest::TSetForScope<bool> flag(gKRVDeleteAllAtOnce, atOnce);
      const std::string table = std::string(atOnce ? "A" : "B") + (memo ? "M" : "");
      FillWithRows(Sql(), table, memo);
      const Rows before = RowsAndProbes(Sql(), table);
      const int64_t size = FileBytes(Db.FileName);

      Exec(Sql(), "START TRANSACTION");
      EXPECT_EQ(ExecCount(Sql(), "DELETE FROM " + table), kFilledRows);
      own[atOnce] = Pages().DirtyCount(Session.SessionID);
      given[atOnce] = Pages().RemovedCount(Session.SessionID);
      Exec(Sql(), "INSERT INTO " + table + " (K, NAME) VALUES (3, 'in the transaction')");
      emptied[atOnce] = RowsAndProbes(Sql(), table);
      Exec(Sql(), "ROLLBACK");
      EXPECT_EQ(RowsAndProbes(Sql(), table), before);

      EXPECT_EQ(ExecCount(Sql(), "DELETE FROM " + table), kFilledRows);
      EXPECT_EQ(RowTexts(Sql(), "SELECT COUNT(*) FROM " + table), Rows{"0"});
      EXPECT_EQ(ExecCount(Sql(), "DELETE FROM " + table), 0);
      for (int32_t i = 0; i < kFilledRows; ++i)
        Exec(Sql(), "INSERT INTO " + table + " (K, NAME) VALUES (:k, :n)", {i % 5, "again " + std::to_string(i)});
      EXPECT_LE(FileBytes(Db.FileName), size + size / 10);
      // Reopened: the counters the statement wrote are the rows there.
      Session.SetConnected(false);
      Session.SetConnected(true);
      std::unique_ptr<TKRVTable> t = Db.Table(Session, table);
      t->Open();
      EXPECT_EQ(t->RecordCount(), kFilledRows);
      t->Close();
      refilled[atOnce] = RowsAndProbes(Sql(), table);
    }
    EXPECT_EQ(emptied[true], emptied[false]);
    EXPECT_EQ(refilled[true], refilled[false]);
    EXPECT_GT(own[false], 60);
    EXPECT_GT(given[true], 60);
    if (!memo) {
      EXPECT_LT(own[true], 12);
    }
  }
}

// The record manager failing once the indexes are emptied, as a damaged
// page of the record page index would.
class TFailingEmptyRecords : public TKRVDiskTableRecordManager {
 public:
  static inline bool Fail = false;
  using TKRVDiskTableRecordManager::TKRVDiskTableRecordManager;
  void EmptyTable(int32_t sessionId) override {
    if (Fail) throw EKRVException(20145, "Record not found");
    TKRVDiskTableRecordManager::EmptyTable(sessionId);
  }
};

// A failure part way through the emptying (the indexes already given up)
// takes all of it back: in a transaction its save point does, and the
// transaction goes on; on its own the statement changes nothing.
TEST_F(SQLDeleteAll, AFailurePartWayTakesTheWholeEmptyingBack) {
  const krvtest::TRecordStoresForScope<TFailingEmptyRecords> stores([] { TFailingEmptyRecords::Fail = false; });
  // The table opened anew, so that it takes the failing manager.
  Session.SetConnected(false);
  Session.SetConnected(true);
  FillWithRows(Sql(), "T");
  const Rows before = RowsAndProbes(Sql(), "T");
  TFailingEmptyRecords::Fail = true;
  EXPECT_NE(ExecError(Sql(), "DELETE FROM T"), "");
  EXPECT_EQ(RowsAndProbes(Sql(), "T"), before);
  Exec(Sql(), "START TRANSACTION");
  EXPECT_EQ(ExecCount(Sql(), "DELETE FROM T WHERE ID <= 10"), 10);
  EXPECT_NE(ExecError(Sql(), "DELETE FROM T"), "");
  EXPECT_TRUE(Session.InTransaction);
  EXPECT_EQ(RowTexts(Sql(), "SELECT COUNT(*), MIN(ID) FROM T"), Rows{std::to_string(kFilledRows - 10) + "|11"});
  EXPECT_EQ(RowTexts(Sql(), "SELECT COUNT(*) FROM T WHERE K = 3"), RowTexts(Sql(), "SELECT COUNT(*) FROM T WHERE K + 0 = 3"));
  Exec(Sql(), "ROLLBACK");
  EXPECT_EQ(RowsAndProbes(Sql(), "T"), before);
  TFailingEmptyRecords::Fail = false;
  EXPECT_EQ(ExecCount(Sql(), "DELETE FROM T"), kFilledRows);
  EXPECT_EQ(RowTexts(Sql(), "SELECT COUNT(*) FROM T"), Rows{"0"});
}

// A read of the file failing at any point of the emptying (the pages of
// the indexes and of the record page index it walks to give them up)
// stops the statement, and its save point takes back what it had given
// up: the transaction's earlier row stays, every row and key of the table
// with it, and the transaction goes on. Read by read until the emptying
// gets through, which then leaves the transaction a few pages of its own.
TEST_F(SQLDeleteAll, AReadFailingAnywhereInTheEmptyingTakesItBack) {
  FillWithRows(Sql(), "T");
  const Rows before = RowsAndProbes(Sql(), "T");
  bool through = false;
  int32_t failAt = 1;
  for (; failAt < 400 && !through; ++failAt) {
    SCOPED_TRACE(failAt);
    // Connected anew: the table's pages are read from the file again.
    Session.SetConnected(false);
    Session.SetConnected(true);
    Exec(Sql(), "START TRANSACTION");
    Exec(Sql(), "INSERT INTO T (K, NAME) VALUES (3, 'before')");
    // The read and its one retry after the file is opened again fail.
    TKRVDatabaseFile::FaultHook = [failAt, reads = 0](const char* call) mutable {
      if (std::strcmp(call, "read") != 0) return 0;
      ++reads;
      return reads == failAt || reads == failAt + 1 ? EIO : 0;
    };
    const std::string error = ExecError(Sql(), "DELETE FROM T");
    TKRVDatabaseFile::FaultHook = nullptr;
    through = error.empty();
    ASSERT_TRUE(Session.InTransaction);
    if (through) {
      EXPECT_LT(Pages().DirtyCount(Session.SessionID), 12);
      EXPECT_EQ(RowTexts(Sql(), "SELECT COUNT(*) FROM T"), Rows{"0"});
    } else {
      EXPECT_EQ(RowTexts(Sql(), "SELECT COUNT(*) FROM T WHERE NAME = 'before'"), Rows{"1"});
      EXPECT_EQ(RowTexts(Sql(), "SELECT COUNT(*) FROM T"), Rows{std::to_string(kFilledRows + 1)});
      EXPECT_EQ(RowTexts(Sql(), "SELECT COUNT(*) FROM T WHERE K = 3"),
                RowTexts(Sql(), "SELECT COUNT(*) FROM T WHERE K + 0 = 3"));
    }
    Exec(Sql(), "ROLLBACK");
    EXPECT_EQ(RowsAndProbes(Sql(), "T"), before);
  }
  EXPECT_TRUE(through);
  EXPECT_GT(failAt, 3);
}

// With several users: while another session edits a row of the table, the
// rows go one by one and the row it holds stops the statement (its save
// point gives the others back); once it is done the table empties at once.
// Meanwhile that session reads the rows as last committed, through the
// table and through its index, and after the commit reads none.
TEST_F(SQLDeleteAll, AnotherSessionsRowKeepsTheTableFromGoingAtOnce) {
  const krvtest::TShortLockWaits waits(100);
  FillWithRows(Sql(), "T");
  Session.SetConnected(false);
  Db.Point(Session, "", true);
  Session.SetConnected(true);
  TKRVLocalSession other;
  Db.Point(other, "OTHER", true);
  other.SetConnected(true);
  const krvtest::TSqlTarget theirs{Db.Name, other};
  const Rows before = RowsAndProbes(theirs, "T");

  std::unique_ptr<TKRVTable> edited = Db.Table(other, "T");
  edited->Open();
  edited->Edit();
  Exec(Sql(), "START TRANSACTION");
  EXPECT_NE(ExecError(Sql(), "DELETE FROM T"), "");
  EXPECT_EQ(RowTexts(Sql(), "SELECT COUNT(*) FROM T"), Rows{std::to_string(kFilledRows)});
  Exec(Sql(), "ROLLBACK");
  edited->Cancel();
  edited->Close();

  Exec(Sql(), "START TRANSACTION");
  EXPECT_EQ(ExecCount(Sql(), "DELETE FROM T"), kFilledRows);
  EXPECT_LT(Pages().DirtyCount(Session.SessionID), 12);
  EXPECT_EQ(RowsAndProbes(theirs, "T"), before);
  Exec(Sql(), "COMMIT");
  EXPECT_EQ(RowTexts(theirs, "SELECT COUNT(*) FROM T"), Rows{"0"});
  EXPECT_EQ(RowTexts(theirs, "SELECT COUNT(*) FROM T WHERE K = 3"), Rows{"0"});
  other.SetConnected(false);
}

}  // namespace
