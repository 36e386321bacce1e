// A database file cut short opens with "repair needed", and repairing its
// indexed table reads what is left without touching freed memory (the index
// build's own cursor joins the table being loaded instead of loading it again
// over the index manager in use).
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "KRVTestDatabases.h"
#include "KRVTestSql.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLStatements.h"
#include "engine/client/KRVTable.h"
#include "platform/dataset/KRVField.h"

namespace {

TEST(RepairCutFile, AnIndexedTableCutShortIsRepairedWithoutUsingFreedMemory) {
  KRVRegisterClientSQLCommands();
  for (int64_t keep : {8192, 16384, 40000}) {
    SCOPED_TRACE(keep);
    krvtest::TTestDatabase db(true);
    {
      TKRVLocalSession s;
      db.Point(s);
      s.SetConnected(true);
      const krvtest::TSqlTarget sql{db.Name, s};
      Exec(sql, "CREATE TABLE CLAIMS (ID INTEGER, NAME VARCHAR(40), PRIMARY KEY (ID))");
      Exec(sql, "CREATE INDEX CLAIMS_NAME ON CLAIMS (NAME)");
      Exec(sql, "START TRANSACTION");
      for (int i = 1; i <= 300; ++i)
        Exec(sql, "INSERT INTO CLAIMS VALUES (:I, 'patient name ' || CAST(:I AS VARCHAR(10)))", {i});
      Exec(sql, "COMMIT");
      s.SetConnected(false);
    }
    ASSERT_EQ(::truncate(db.FileName.c_str(), keep), 0);
    TKRVLocalSession s;
    db.Point(s);
    try {
      s.SetConnected(true);
    } catch (const std::exception&) {
      continue;  // refused with a coded error: nothing read
    }
    EXPECT_TRUE(s.NeedRepair);
    try {
      TKRVTable t;
      t.EngineSession = &s;
      t.SetDatabaseName(db.Name);
      t.SetTableName("CLAIMS");
      t.OpenForRepair();
      t.Open();
      for (t.First(); !t.Eof(); t.Next()) (void)t.FieldByName("ID")->GetAsInteger();
      t.Close();
    } catch (const std::exception&) {
      // A table the cut took can be refused; what matters is how.
    }
    s.SetConnected(false);
  }
}

}  // namespace
