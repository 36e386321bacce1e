// A data-changing statement that fails on its k-th row, outside a
// transaction, leaves the table exactly as it was: the same rows, and every
// index (a primary key, a unique and a plain one) reads the same rows and
// finds each old key again. Inside a transaction the statement takes back
// what it changed before the failure and nothing else: the transaction's
// earlier work stays, as SQLite keeps it, and can be committed.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KRVSQLitePeer.h"
#include "KRVTestDatabases.h"
#include "KRVTestSql.h"
#include "KRVTestUtil.h"
#include "engine/client/KRVLocalCursor.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLStatements.h"
#include "engine/client/KRVTable.h"
#include "platform/dataset/KRVField.h"
#include "engine/storage/KRVPage.h"

namespace {

using TTextRows = std::vector<std::vector<std::string>>;

// What a table shows: its rows by a plain scan, through each index, and
// for each key value of the first state the rows an index search finds.
struct TSnapshot {
  TTextRows Rows;
  std::map<std::string, TTextRows> ByIndex;
  std::map<std::string, TTextRows> Found;  // "index=key"
  bool operator==(const TSnapshot&) const = default;
};

// T: K the primary key, V at most 50 with a plain index, S not NULL with a
// unique index, N text, B an integer without limit.
const char* const kIndexes[][2] = {{"C_PK$K", "K"}, {"TV", "V"}, {"TS", "S"}};

// A failed UPDATE is run again up to its limit of attempts; the pauses
// between the attempts are left out (each attempt still runs and is undone).
void NoPause(int32_t) {}

class SQLAtomicityTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    FPreviousSleep = KRVRegisterLocalCursorSleep(&NoPause);
    KRVRegisterClientSQLCommands();
    FDb.Point(FSession);
    FSession.SetConnected(true);
    for (const char* sql :
         {"CREATE TABLE T (K INTEGER, V INTEGER MAXVALUE 50, S VARCHAR(10) NOT NULL, N VARCHAR(10), B INTEGER, "
          "PRIMARY KEY (K))",
          "CREATE INDEX TV ON T (V)", "CREATE UNIQUE INDEX TS ON T (S)",
          "INSERT INTO T VALUES (1, 10, 'a', '5', 1), (2, 20, 'b', '6', 2), (3, 30, 'c', 'x', 3), (4, 40, 'd', '8', 4)",
          "CREATE TABLE U (K INTEGER, W INTEGER, S VARCHAR(10), N VARCHAR(10))",
          "INSERT INTO U VALUES (11, 11, 'u1', '1'), (12, 12, 'u2', '2'), (3, 13, 'u3', 'x'), (14, 99, NULL, '4')"})
      ASSERT_EQ(ExecError(Sql(), sql), "") << sql;
  }
  void TearDown() override {
    if (FSession.InTransaction) FSession.Rollback();
    for (const char* name : {"T", "U"}) {
      auto t = FDb.Table(FSession, name);
      if (t->Exists()) t->DeleteTable();  // the memory database outlives the test
    }
    FSession.SetConnected(false);
    KRVRegisterLocalCursorSleep(FPreviousSleep);
  }

  krvtest::TSqlTarget Sql() { return {FDb.Name, FSession}; }
  static TTextRows ReadAll(TKRVTable& t) {
    TTextRows rows = krvtest::RowCells(t);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // The snapshot of T; index searches look for the keys of `keysFrom`
  // (this state's own rows when null).
  TSnapshot Snapshot(const TSnapshot* keysFrom = nullptr) {
    TSnapshot s;
    auto t = FDb.Table(FSession, "T");
    t->Open();
    s.Rows = ReadAll(*t);
    t->Close();
    const TTextRows& keyRows = keysFrom ? keysFrom->Rows : s.Rows;
    for (const auto& index : kIndexes) {
      auto byIndex = FDb.Table(FSession, "T");
      byIndex->SetIndexName(index[0]);
      byIndex->Open();
      s.ByIndex[index[0]] = ReadAll(*byIndex);
      const int column = byIndex->FieldByName(index[1])->Index();
      for (const auto& row : keyRows) {
        const std::string& key = row[static_cast<size_t>(column)];
        if (key == "NULL") continue;
        const TKRVPlatformVariant value = index[1][0] == 'S'
                                              ? TKRVPlatformVariant::AnsiText(key)
                                              : TKRVPlatformVariant::Integer(varInteger, std::stoll(key));
        byIndex->SetRange({value}, {value});
        s.Found[std::string(index[0]) + "=" + key] = ReadAll(*byIndex);
        byIndex->CancelRange();
      }
    }
    return s;
  }

  TKRVSleepFunction FPreviousSleep = nullptr;
  krvtest::TTestDatabase FDb{GetParam()};
  TKRVLocalSession FSession;
};

// Each statement changes rows 1 and 2 (in key order) and fails on row 3,
// or fails while choosing its rows.
struct TFailing {
  const char* Sql;
  const char* Why;  // a part of the failure's message
};
const TFailing kFailingStatements[] = {
    // INSERT ... VALUES and INSERT ... SELECT: key taken, unique text taken,
    // NULL into NOT NULL, over the limit, text that is no number, a number
    // beyond the column's 32 bits.
    {"INSERT INTO T (K, V, S) VALUES (21, 1, 'p'), (22, 2, 'q'), (1, 3, 'r')", "C_PK$K"},
    {"INSERT INTO T (K, V, S) VALUES (21, 1, 'p'), (22, 2, 'q'), (23, 3, 'a')", "C_Unique$S"},
    {"INSERT INTO T (K, V, S) VALUES (21, 1, 'p'), (22, 2, 'q'), (23, 3, NULL)", "Field 'S' must have a value"},
    {"INSERT INTO T (K, V, S) VALUES (21, 1, 'p'), (22, 2, 'q'), (23, 51, 'r')", "greater than '50'"},
    {"INSERT INTO T (K, B, S) VALUES (21, 1, 'p'), (22, 2, 'q'), (23, 5000000000, 'r')",
     "(FieldName='B', Value='5000000000')"},
    {"INSERT INTO T (K, V, S) SELECT K, W, S FROM U WHERE K < 14 ORDER BY 1 DESC", "C_PK$K"},
    {"INSERT INTO T (K, V, S) SELECT K + 100, W, CASE WHEN K = 3 THEN 'a' ELSE S END "
     "FROM U WHERE K < 14 ORDER BY 1 DESC",
     "C_Unique$S"},
    {"INSERT INTO T (K, V, S) SELECT K + 100, K, S FROM U WHERE K > 3 ORDER BY 1", "Field 'S' must have a value"},
    {"INSERT INTO T (K, V, S) SELECT K + 100, W, N FROM U WHERE K <> 3 ORDER BY 1", "greater than '50'"},
    {"INSERT INTO T (K, V, S) SELECT K + 100, N, S FROM U WHERE K < 14 ORDER BY 1 DESC",
     "(FieldName='V', Value='x')"},
    // UPDATE: key taken, unique text taken, NULL into NOT NULL, over the
    // limit, text that is no number, division by zero, beyond 32 bits.
    {"UPDATE T SET K = CASE WHEN K = 3 THEN 4 ELSE K + 100 END", "C_PK$K"},
    {"UPDATE T SET S = CASE WHEN K = 3 THEN 'd' ELSE S || 'x' END", "C_Unique$S"},
    {"UPDATE T SET V = V + 1, S = CASE WHEN K = 3 THEN NULL ELSE S END", "Field 'S' must have a value"},
    {"UPDATE T SET V = V + 15", "greater than '50'"},
    {"UPDATE T SET B = CAST(N AS INTEGER)", "Cannot cast"},
    {"UPDATE T SET B = 10 / (3 - K)", "Division by zero"},
    {"UPDATE T SET B = CASE WHEN K = 3 THEN 5000000000 ELSE B + 1 END", "(FieldName='B', Value='5000000000')"},
    // Failing while the rows are chosen: nothing may be changed yet.
    {"UPDATE T SET B = 0 WHERE 10 / (3 - K) > 0", "Division by zero"},
    {"DELETE FROM T WHERE 10 / (3 - K) > 0", "Division by zero"},
    {"DELETE FROM T WHERE CAST(N AS INTEGER) > 0", "Cannot cast"},
};

TEST_P(SQLAtomicityTest, AStatementFailingOnItsThirdRowLeavesTheTableAsItWas) {
  const TSnapshot before = Snapshot();
  ASSERT_EQ(before.Rows.size(), 4u);
  ASSERT_EQ(before.Found.at("TS=c").size(), 1u);
  for (const auto& [sql, why] : kFailingStatements) {
    EXPECT_NE(ExecError(Sql(), sql).find(why), std::string::npos) << sql;
    EXPECT_TRUE(Snapshot(&before) == before) << sql;
  }
  // The table still takes changes after all that.
  ASSERT_EQ(ExecError(Sql(), "UPDATE T SET B = B + 1 WHERE K <> 3"), "");
  ASSERT_EQ(ExecError(Sql(), "DELETE FROM T WHERE K = 3"), "");
  EXPECT_EQ(Snapshot().Rows.size(), 3u);
}

// Inside a transaction each failing statement takes back what it did, and
// only that: the transaction's earlier work (a row in, a row changed, a row
// in and out again) stays in the rows and every index, the transaction
// stays open, and its commit keeps exactly the earlier work.
TEST_P(SQLAtomicityTest, InsideATransactionAFailedStatementTakesBackItsOwnChangesAlone) {
  if (!GetParam()) GTEST_SKIP() << "the in-memory database keeps no transaction log";
  ASSERT_EQ(ExecError(Sql(), "START TRANSACTION"), "");
  for (const char* sql : {"INSERT INTO T VALUES (5, 45, 'e', '9', 5), (6, 46, 'f', '1', 6)",
                          "UPDATE T SET B = 11 WHERE K = 1", "DELETE FROM T WHERE K = 6"})
    ASSERT_EQ(ExecError(Sql(), sql), "") << sql;
  const TSnapshot earlier = Snapshot();
  ASSERT_EQ(earlier.Rows.size(), 5u);
  for (const auto& [sql, why] : kFailingStatements) {
    EXPECT_NE(ExecError(Sql(), sql).find(why), std::string::npos) << sql;
    EXPECT_TRUE(FSession.InTransaction) << sql;
    EXPECT_TRUE(Snapshot(&earlier) == earlier) << sql;
  }
  // The transaction goes on after all that, and keeps what it then does.
  ASSERT_EQ(ExecError(Sql(), "UPDATE T SET B = B + 1 WHERE K = 2"), "");
  ASSERT_EQ(ExecError(Sql(), "COMMIT"), "");
  const TSnapshot committed = Snapshot(&earlier);
  TTextRows expected = earlier.Rows;
  for (auto& row : expected)
    if (row[0] == "2") row[4] = "3";
  EXPECT_EQ(committed.Rows, expected);
  for (const auto& [name, rows] : committed.ByIndex) EXPECT_EQ(rows, expected) << name;
  // A statement that fails before changing anything leaves the transaction
  // as it was too, and its rollback still takes everything back.
  ASSERT_EQ(ExecError(Sql(), "START TRANSACTION"), "");
  ASSERT_EQ(ExecError(Sql(), "DELETE FROM T WHERE K = 5"), "");
  EXPECT_NE(ExecError(Sql(), "DELETE FROM T WHERE 10 / (3 - K) > 0"), "");
  EXPECT_EQ(Snapshot().Rows.size(), 4u);
  ASSERT_EQ(ExecError(Sql(), "ROLLBACK"), "");
  EXPECT_TRUE(Snapshot(&earlier) == committed);
}

INSTANTIATE_TEST_SUITE_P(Databases, SQLAtomicityTest, ::testing::Values(false, true), krvtest::DatabaseKindName);

}  // namespace

// A second single-user opener of a file another opener holds works
// read-only: every statement that would change the file is refused and
// writes nothing, so the holder's rows and the pages it keeps stay right.
TEST(SQLReadOnlyOpenerTest, ChangesOfASecondSingleUserOpenerAreRefusedAndWriteNothing) {
  krvtest::TTestDatabase db(true);
  TKRVLocalSession holder, other;
  db.Point(holder);
  db.Point(other, "OTHER");
  holder.SetConnected(true);
  const krvtest::TSqlTarget byHolder(db.Name, holder), byOther(db.Name, other);
  krvtest::Exec(byHolder, "CREATE TABLE T (ID INTEGER NOT NULL, V INTEGER, PRIMARY KEY (ID))");
  krvtest::Exec(byHolder, "INSERT INTO T (ID, V) VALUES (1, 10)");
  other.SetConnected(true);
  ASSERT_TRUE(other.ReadOnly);
  for (const char* sql : {"INSERT INTO T (ID, V) VALUES (2, 20)", "UPDATE T SET V = 0", "DELETE FROM T",
                          "ALTER TABLE T ADD (X INTEGER DEFAULT 5)", "CREATE TABLE U (ID INTEGER)"}) {
    // A table definition statement names the refusal inside its own error.
    std::string message;
    EXPECT_NE(krvtest::ExecCode(byOther, sql, &message), 0) << sql;
    EXPECT_NE(message.find("it is open read-only - Native error: 30563"), std::string::npos) << sql << ": " << message;
  }
  EXPECT_EQ(krvtest::RowTexts(byOther, "SELECT ID, V FROM T"), std::vector<std::string>{"1|10"});
  // The holder goes on as before, a rolled-back change included.
  krvtest::Exec(byHolder, "START TRANSACTION");
  krvtest::Exec(byHolder, "UPDATE T SET V = V + 1000 WHERE ID <= 3");
  krvtest::Exec(byHolder, "ROLLBACK");
  EXPECT_EQ(krvtest::RowTexts(byHolder, "SELECT ID, V FROM T WHERE ID = 1"), std::vector<std::string>{"1|10"});
  other.SetConnected(false);
  holder.SetConnected(false);
  TKRVLocalSession again;
  db.Point(again);
  again.SetConnected(true);
  EXPECT_EQ(krvtest::RowTexts({db.Name, again}, "SELECT * FROM T"), std::vector<std::string>{"1|10"});
  again.SetConnected(false);
}

// The same transaction in the engine and in SQLite, on a table with a
// primary key, a unique and a plain index: statements that fail midway
// (INSERT of several rows, INSERT ... SELECT, UPDATE of several rows) among
// ones that succeed. Each statement succeeds or fails in both alike, and the
// committed rows are the same, read by each index's order as well. Run
// again with the session's changed pages moving out to the temporary file
// after a few pages, so the save point meets pages kept there.
TEST(SQLStatementSavePoint, ATransactionKeepsWhatSQLiteKeepsAroundFailedStatements) {
  KRVRegisterClientSQLCommands();
  const char* const kSteps[] = {
      "INSERT INTO P VALUES (1, 'a', 10), (2, 'b', 20), (3, 'c', 30)",
      "INSERT INTO P VALUES (4, 'd', 40), (5, 'e', 50), (2, 'x', 60)",
      "UPDATE P SET V = V + 1 WHERE K <= 2",
      "UPDATE P SET S = 'q', V = V + 100 WHERE K <= 3",
      "INSERT INTO P SELECT K + 10, S || 'z', V FROM P WHERE K < 10",
      "INSERT INTO P SELECT K + 20, CASE WHEN K = 13 THEN 'a' ELSE S || 'w' END, V FROM P WHERE K > 10 AND K < 20",
      "DELETE FROM P WHERE K > 12 AND K < 20",
      "UPDATE P SET K = K + 1",
      "UPDATE P SET V = V * 2 WHERE K > 10",
  };
  const char* const kReads[] = {"SELECT K, S, V FROM P ORDER BY K", "SELECT K, S, V FROM P ORDER BY S",
                                "SELECT K, S, V FROM P ORDER BY V, K"};
  for (const int64_t spill : {int64_t{0}, int64_t{4} * 4096}) {
    SCOPED_TRACE(spill);
    krvtest::TSetForScope<int64_t> threshold(TKRVPageManager::SpillThreshold,
                                             spill > 0 ? spill : TKRVPageManager::SpillThreshold);
    krvtest::TTestDatabase db(true);
    TKRVLocalSession s;
    db.Point(s);
    s.SetConnected(true);
    const krvtest::TSqlTarget sql{db.Name, s};
    krvtest::TSQLitePeer peer;
    const char* const kTable = "CREATE TABLE P (K INTEGER, S VARCHAR(10) NOT NULL, V INTEGER, PRIMARY KEY (K))";
    krvtest::Exec(sql, kTable);
    peer.Exec(kTable);
    for (const char* index : {"CREATE UNIQUE INDEX PS ON P (S)", "CREATE INDEX PV ON P (V)"}) {
      krvtest::Exec(sql, index);
      peer.Exec(index);
    }
    // Enough rows before the transaction that its pages pass the threshold.
    for (int i = 0; i < 40; ++i) {
      const std::string row = "INSERT INTO P VALUES (" + std::to_string(100 + i) + ", 'p" + std::to_string(i) +
                              "', " + std::to_string(i) + ")";
      krvtest::Exec(sql, row);
      peer.Exec(row);
    }
    krvtest::Exec(sql, "START TRANSACTION");
    peer.Exec("BEGIN");
    int failed = 0;
    for (const char* step : kSteps) {
      std::string peerError;
      const bool peerDone = peer.TryExec(step, &peerError);
      const std::string error = krvtest::ExecError(sql, step);
      failed += error.empty() ? 0 : 1;
      EXPECT_EQ(error.empty(), peerDone) << step << ": " << error << " / " << peerError;
      EXPECT_TRUE(s.InTransaction) << step;
      EXPECT_EQ(krvtest::NormalRows(krvtest::RowCells(sql, kReads[0])), krvtest::NormalRows(peer.Query(kReads[0])))
          << step;
    }
    EXPECT_EQ(failed, 4);  // the second, fourth, sixth and eighth
    krvtest::Exec(sql, "COMMIT");
    peer.Exec("COMMIT");
    for (const char* read : kReads)
      EXPECT_EQ(krvtest::NormalRows(krvtest::RowCells(sql, read)), krvtest::NormalRows(peer.Query(read))) << read;
    s.SetConnected(false);
    // As a fresh session on the file finds them.
    TKRVLocalSession again;
    db.Point(again);
    again.SetConnected(true);
    const krvtest::TSqlTarget fresh{db.Name, again};
    for (const char* read : kReads)
      EXPECT_EQ(krvtest::NormalRows(krvtest::RowCells(fresh, read)), krvtest::NormalRows(peer.Query(read))) << read;
    EXPECT_EQ(krvtest::FirstValue(fresh, "SELECT COUNT(*) FROM P WHERE S = 'p7'"), "1");
    again.SetConnected(false);
  }
}

// A bulk insert whose changed pages pass the spill threshold many times
// over: the table's record pages go out first and its index pages (keys
// in no order, so every insert lands somewhere else in them) stay or go out
// and come back. Read in the transaction, after its commit by a fresh
// session, and after a second such transaction rolled back, the rows are
// SQLite's by every index's order and through every index's look-up.
TEST(SpilledTransaction, ABulkInsertPastTheThresholdKeepsRowsAndIndexesAsSQLiteDoes) {
  KRVRegisterClientSQLCommands();
  krvtest::TSetForScope<int64_t> threshold(TKRVPageManager::SpillThreshold, int64_t{12} * 4096);
  krvtest::TTestDatabase::TOptions options;
  options.Password = "spill";
  krvtest::TTestDatabase db(true, options);
  TKRVLocalSession s;
  db.Point(s);
  s.SetConnected(true);
  const krvtest::TSqlTarget sql{db.Name, s};
  krvtest::TSQLitePeer peer;
  const char* const kSchema[] = {
      "CREATE TABLE T (K INTEGER, S VARCHAR(30), G VARCHAR(30), V INTEGER, PRIMARY KEY (K))",
      "CREATE INDEX TS ON T (S)", "CREATE INDEX TG ON T (G)", "CREATE INDEX TV ON T (V)"};
  for (const char* statement : kSchema) {
    krvtest::Exec(sql, statement);
    peer.Exec(statement);
  }
  // Rows `from` to `to` in statements of 50 rows, to both (the peer only
  // when `peerToo`).
  auto insert = [&](int from, int to, bool peerToo) {
    for (int i = from; i < to; i += 50) {
      std::string statement = "INSERT INTO T VALUES ";
      for (int r = i; r < std::min(i + 50, to); ++r) {
        const int scrambled = (r * 7919) % 100003;
        statement += (r > i ? ", (" : "(") + std::to_string(scrambled) + ", 's" + std::to_string(scrambled % 9973) +
                     "', 'g" + std::to_string(r % 17) + "', " + std::to_string(r % 101) + ")";
      }
      krvtest::Exec(sql, statement);
      if (peerToo) peer.Exec(statement);
    }
  };
  const char* const kReads[] = {"SELECT K, S, G, V FROM T ORDER BY K", "SELECT K, S FROM T ORDER BY S, K",
                                "SELECT K, G FROM T ORDER BY G, K", "SELECT K, V FROM T ORDER BY V, K",
                                "SELECT K, S FROM T WHERE S = 's1234'", "SELECT COUNT(*) FROM T WHERE G = 'g5'",
                                "SELECT K FROM T WHERE V = 42 ORDER BY K", "SELECT S FROM T WHERE K = 7919"};
  auto expectLikePeer = [&](const krvtest::TSqlTarget& target, const char* when) {
    for (const char* read : kReads)
      EXPECT_EQ(krvtest::NormalRows(krvtest::RowCells(target, read)), krvtest::NormalRows(peer.Query(read)))
          << when << ": " << read;
  };
  krvtest::Exec(sql, "START TRANSACTION");
  peer.Exec("BEGIN");
  insert(0, 3000, true);
  expectLikePeer(sql, "in the transaction");
  krvtest::Exec(sql, "COMMIT");
  peer.Exec("COMMIT");
  expectLikePeer(sql, "after the commit");

  krvtest::Exec(sql, "START TRANSACTION");
  insert(3000, 6000, false);
  krvtest::Exec(sql, "UPDATE T SET V = V + 1000 WHERE G = 'g3'");
  krvtest::Exec(sql, "DELETE FROM T WHERE G = 'g4'");
  EXPECT_EQ(krvtest::FirstValue(sql, "SELECT COUNT(*) FROM T"), std::to_string(6000 - 6000 / 17 - (6000 % 17 > 4)));
  krvtest::Exec(sql, "ROLLBACK");
  expectLikePeer(sql, "after the rollback");
  s.SetConnected(false);

  TKRVLocalSession again;
  db.Point(again);
  again.SetConnected(true);
  expectLikePeer({db.Name, again}, "in a fresh session");
  again.SetConnected(false);
}

// A DELETE of several rows inside a multi-user transaction that meets a
// row another session is editing fails there; the rows it deleted before
// come back, in every index, the transaction's earlier work stays, and its
// commit writes that work alone.
TEST(SQLStatementSavePoint, ADeleteFailingOnALockedRowGivesItsRowsBack) {
  KRVRegisterClientSQLCommands();
  krvtest::TTestDatabase db(true);
  TKRVLocalSession s;
  db.Point(s, "", true);
  s.SetConnected(true);
  const krvtest::TSqlTarget sql{db.Name, s};
  krvtest::Exec(sql, "CREATE TABLE E (ID INTEGER, N INTEGER, TX VARCHAR(20), PRIMARY KEY (ID))");
  krvtest::Exec(sql, "CREATE INDEX E_N ON E (N)");
  krvtest::Exec(sql, "INSERT INTO E VALUES (1, 10, 'one'), (2, 20, 'two'), (3, 30, 'three'), (4, 40, 'four')");
  TKRVLocalSession editor;
  db.Point(editor, "EDITOR", true);
  editor.SetConnected(true);
  TKRVTable edited;
  edited.EngineSession = &editor;
  edited.SetDatabaseName(db.Name);
  edited.SetTableName("E");
  edited.Open();
  for (edited.First(); !edited.Eof() && edited.FieldByName("ID")->GetAsInteger() != 3;) edited.Next();
  ASSERT_FALSE(edited.Eof());
  edited.Edit();
  krvtest::Exec(sql, "START TRANSACTION");
  krvtest::Exec(sql, "INSERT INTO E VALUES (5, 50, 'five')");
  krvtest::Exec(sql, "UPDATE E SET TX = 'ONE' WHERE ID = 1");
  const std::vector<std::string> earlier = {"1|10|ONE", "2|20|two", "3|30|three", "4|40|four", "5|50|five"};
  EXPECT_NE(krvtest::ExecError(sql, "DELETE FROM E WHERE ID < 5"), "");
  EXPECT_TRUE(s.InTransaction);
  EXPECT_EQ(krvtest::RowTexts(sql, "SELECT ID, N, TX FROM E ORDER BY ID"), earlier);
  EXPECT_EQ(krvtest::RowTexts(sql, "SELECT ID, N, TX FROM E WHERE N >= 10 ORDER BY N"), earlier);
  EXPECT_EQ(krvtest::RowTexts(sql, "SELECT ID FROM E WHERE N = 20"), (std::vector<std::string>{"2"}));
  krvtest::Exec(sql, "COMMIT");
  edited.Cancel();
  edited.Close();
  editor.SetConnected(false);
  s.SetConnected(false);
  TKRVLocalSession fresh;
  db.Point(fresh);
  fresh.SetConnected(true);
  EXPECT_EQ(krvtest::RowTexts({db.Name, fresh}, "SELECT ID, N, TX FROM E ORDER BY ID"), earlier);
  EXPECT_EQ(krvtest::RowTexts({db.Name, fresh}, "SELECT ID FROM E WHERE N = 20"), (std::vector<std::string>{"2"}));
  fresh.SetConnected(false);
}
