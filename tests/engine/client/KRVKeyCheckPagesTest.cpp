// The key checks of a table component's posts, with another process on the
// same file: the index pages a held read lock or the transaction's lock
// checked against the file are taken as they are while that lock lasts, and
// a key the other process committed in between shows, so the post of the
// same key is refused.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "KRVTestDatabases.h"
#include "KRVTestSql.h"
#include "KRVTestStatementChild.h"
#include "KRVTestUtil.h"
#include "engine/client/KRVDataSetCore.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/client/KRVTable.h"

namespace {

// Appends the row `id` and posts it; false when the post was refused.
bool PostKeyChecked(TKRVTable& t, int32_t id) {
  t.Append();
  t.FieldByName("ID")->SetAsInteger(id);
  t.FieldByName("NAME")->SetAsString("ours" + std::to_string(id));
  try {
    t.Post();
    return true;
  } catch (const std::exception&) {
    t.Cancel();
    return false;
  }
}

TEST(KeyCheckPages, AKeyTheOtherProcessCommittedBetweenTwoLockPeriodsIsRefused) {
  krvtest::TTestDatabase database(true);
  {
    TKRVLocalSession s;
    database.Point(s);
    s.SetConnected(true);
    krvtest::Exec({database.Name, s}, "CREATE TABLE KEYS (ID INTEGER NOT NULL, NAME VARCHAR(20), PRIMARY KEY (ID))");
    // Enough rows for an index of more than one page.
    krvtest::Exec({database.Name, s}, "START TRANSACTION");
    for (int id = 1; id <= 3000; ++id)
      krvtest::Exec({database.Name, s}, "INSERT INTO KEYS (ID, NAME) VALUES (" + std::to_string(id * 10) + ", 'row')");
    krvtest::Exec({database.Name, s}, "COMMIT");
    s.SetConnected(false);
  }
  // The other user: its n-th statement inserts the key 15 + 10 n, between
  // the keys already there.
  krvtest::TStatementChild other(database, "B", [](int n) {
    return "INSERT INTO KEYS (ID, NAME) VALUES (" + std::to_string(15 + 10 * n) + ", 'theirs')";
  });
  ASSERT_TRUE(other.Started());

  TKRVLocalSession a;
  database.Point(a, "A", true);
  a.SetConnected(true);
  std::unique_ptr<TKRVTable> table = database.Table(a, "KEYS");
  table->Open();
  int n = 0;
  for (const bool inTransaction : {false, true, false, true}) {
    SCOPED_TRACE(inTransaction ? "in a transaction" : "under a held read lock");
    ++n;
    // A lock period whose posts check keys beside the one the other
    // process is about to take: the index pages there are read and marked.
    {
      if (inTransaction) a.StartTransaction();
      std::optional<TKRVTableReadHold> hold;
      if (!inTransaction) hold.emplace(table->Cursor());
      EXPECT_TRUE(PostKeyChecked(*table, 14 + 10 * n));
      EXPECT_TRUE(PostKeyChecked(*table, 16 + 10 * n));
      hold.reset();
      if (inTransaction) a.Commit(true);
    }
    ASSERT_TRUE(other.Next());
    // The next lock period sees the other process's key.
    {
      if (inTransaction) a.StartTransaction();
      std::optional<TKRVTableReadHold> hold;
      if (!inTransaction) hold.emplace(table->Cursor());
      EXPECT_TRUE(PostKeyChecked(*table, 13 + 10 * n));
      EXPECT_FALSE(PostKeyChecked(*table, 15 + 10 * n));
      EXPECT_TRUE(PostKeyChecked(*table, 17 + 10 * n));
      hold.reset();
      if (inTransaction) a.Commit(true);
    }
  }
  table->Close();
  const krvtest::TSqlTarget sql(database.Name, a);
  EXPECT_EQ(krvtest::FirstValue(sql, "SELECT COUNT(*) FROM KEYS WHERE NAME = 'theirs'"), std::to_string(n));
  EXPECT_EQ(krvtest::FirstValue(sql, "SELECT COUNT(*) FROM KEYS WHERE NAME LIKE 'ours%'"), std::to_string(4 * n));
  EXPECT_EQ(krvtest::FirstValue(sql, "SELECT COUNT(DISTINCT ID) FROM KEYS"), std::to_string(3000 + 5 * n));
  a.SetConnected(false);
  EXPECT_EQ(other.Finish(), 0);
}

}  // namespace
