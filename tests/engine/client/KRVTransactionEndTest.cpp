// What a session reads after its transaction ended, with another process on
// the same file: every lock the transaction's end gives back stops this
// session trusting its cached pages of the table, so the other process's
// later commit shows at the next read, whatever the transaction did.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "KRVTestDatabases.h"
#include "KRVTestSql.h"
#include "KRVTestStatementChild.h"
#include "KRVTestUtil.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/client/KRVTable.h"

namespace {

constexpr uint8_t kWriteLock = 4;

// One way a program ends a transaction on PEOPLE in session `s`, with the
// table component `t` open on it (row 1 current).
struct TTransactionCase {
  const char* Name;
  std::function<void(TKRVLocalSession& s, const krvtest::TSqlTarget& sql, TKRVTable& t)> Run;
};

void EditName(TKRVTable& t, const std::string& name) {
  t.Edit();
  t.FieldByName("NAME")->SetAsString(name);
  t.Post();
}

TEST(TransactionEnd, TheOtherProcessesLaterCommitShowsAfterEveryKindOfTransaction) {
  krvtest::TTestDatabase database(true);
  {
    TKRVLocalSession s;
    database.Point(s);
    s.SetConnected(true);
    krvtest::Exec({database.Name, s}, "CREATE TABLE PEOPLE (ID INTEGER, NAME VARCHAR(20), PRIMARY KEY (ID))");
    krvtest::Exec({database.Name, s}, "INSERT INTO PEOPLE (ID, NAME) VALUES (1, 'first')");
    krvtest::Exec({database.Name, s}, "INSERT INTO PEOPLE (ID, NAME) VALUES (2, 'second')");
    s.SetConnected(false);
  }
  // The other user: its n-th statement renames row 1 to "theirs<n>".
  krvtest::TStatementChild other(database, "B", [](int n) {
    return "UPDATE PEOPLE SET NAME = 'theirs" + std::to_string(n) + "' WHERE ID = 1";
  });
  ASSERT_TRUE(other.Started());
  // The other process commits its next change; this session's next reads,
  // by a statement and by the open table, show it.
  int changes = 0;
  const auto theirChangeShows = [&](const krvtest::TSqlTarget& sql, TKRVTable& table) {
    EXPECT_TRUE(other.Next());
    const std::string theirs = "theirs" + std::to_string(++changes);
    EXPECT_EQ(krvtest::FirstValue(sql, "SELECT NAME FROM PEOPLE WHERE ID = 1"), theirs);
    table.Refresh();
    table.First();
    EXPECT_EQ(table.FieldByName("NAME")->GetAsString(), theirs);
  };

  const TTransactionCase cases[] = {
      {"a post", [](TKRVLocalSession& s, const krvtest::TSqlTarget&, TKRVTable& t) {
         s.StartTransaction();
         EditName(t, "post");
         s.Commit(true);
       }},
      {"an UPDATE statement", [](TKRVLocalSession& s, const krvtest::TSqlTarget& sql, TKRVTable&) {
         s.StartTransaction();
         krvtest::Exec(sql, "UPDATE PEOPLE SET NAME = 'statement' WHERE ID = 2");
         s.Commit(true);
       }},
      {"a delete and an insert", [](TKRVLocalSession& s, const krvtest::TSqlTarget& sql, TKRVTable&) {
         s.StartTransaction();
         krvtest::Exec(sql, "DELETE FROM PEOPLE WHERE ID = 2");
         krvtest::Exec(sql, "INSERT INTO PEOPLE (ID, NAME) VALUES (2, 'again')");
         s.Commit(true);
       }},
      // The program holds the table's write lock for its whole run (as a
      // restore does) and leaves it to the commit, which releases it.
      {"a write lock left for the commit", [](TKRVLocalSession& s, const krvtest::TSqlTarget&, TKRVTable& t) {
         s.StartTransaction();
         ASSERT_TRUE(t.Cursor()->LockTable(kWriteLock, 10, 10, 1));
         EditName(t, "locked");
         s.Commit(true);
       }},
      {"a write lock left for the rollback", [](TKRVLocalSession& s, const krvtest::TSqlTarget&, TKRVTable& t) {
         s.StartTransaction();
         ASSERT_TRUE(t.Cursor()->LockTable(kWriteLock, 10, 10, 1));
         EditName(t, "undone");
         s.Rollback();
       }},
      // Taken before the transaction, it still goes with its end; giving
      // it back afterwards (missing locks ignored) changes nothing.
      {"a write lock from before the transaction", [](TKRVLocalSession& s, const krvtest::TSqlTarget&, TKRVTable& t) {
         ASSERT_TRUE(t.Cursor()->LockTable(kWriteLock, 10, 10, 1));
         s.StartTransaction();
         EditName(t, "before");
         s.Commit(true);
         EXPECT_TRUE(t.Cursor()->UnlockTable(kWriteLock, 1));
       }},
  };

  for (const TTransactionCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case on the file opened anew in this process.
    TKRVLocalSession a;
    database.Point(a, "A", true);
    a.SetConnected(true);
    const krvtest::TSqlTarget sql(database.Name, a);
    std::unique_ptr<TKRVTable> table = database.Table(a, "PEOPLE");
    table->Open();
    c.Run(a, sql, *table);
    // This session reads the table (its pages are cached now), then the
    // other process commits a change: the next read shows it.
    EXPECT_EQ(krvtest::FirstValue(sql, "SELECT COUNT(*) FROM PEOPLE"), "2");
    table->First();
    theirChangeShows(sql, *table);
    table->Close();
    a.SetConnected(false);
  }
  // A session that ends inside its transaction takes the write lock it left
  // for the transaction's end with it: the next session of the process in
  // its place (its id, on the same database object, which another session
  // keeps open) trusts none of the pages the old one read.
  {
    TKRVLocalSession keeper;
    database.Point(keeper, "A", true);
    keeper.SetConnected(true);
    int32_t oldId = -1;
    {
      TKRVLocalSession a;
      database.Point(a, "A", true);
      a.SetConnected(true);
      oldId = a.SessionID;
      std::unique_ptr<TKRVTable> table = database.Table(a, "PEOPLE");
      table->Open();
      a.StartTransaction();
      ASSERT_TRUE(table->Cursor()->LockTable(kWriteLock, 10, 10, 1));
      EditName(*table, "gone");
      table->Close();
      a.SetConnected(false);
    }
    TKRVLocalSession b;
    database.Point(b, "A", true);
    b.SetConnected(true);
    EXPECT_EQ(b.SessionID, oldId);
    const krvtest::TSqlTarget sql(database.Name, b);
    std::unique_ptr<TKRVTable> table = database.Table(b, "PEOPLE");
    table->Open();  // the table stays open in this process
    EXPECT_EQ(krvtest::FirstValue(sql, "SELECT NAME FROM PEOPLE WHERE ID = 1"), "theirs" + std::to_string(changes));
    theirChangeShows(sql, *table);
    table->Close();
    b.SetConnected(false);
    keeper.SetConnected(false);
  }
  EXPECT_EQ(other.Finish(), 0);
}

}  // namespace
