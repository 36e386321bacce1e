// The room of deleted rows: a table emptied and filled again (as a restore
// with Replace does) takes the pages the deletion freed before the file
// grows, and the spent journal of the large commit does not keep its size.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "KRVTestDatabases.h"
#include "KRVTestSql.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/disk/KRVRollbackJournal.h"
#include "engine/sql/KRVSQLStatements.h"

namespace {

TEST(RefillSpace, ATableEmptiedAndFilledAgainStaysItsSize) {
  KRVRegisterClientSQLCommands();
  krvtest::TTestDatabase db(true);
  TKRVLocalSession s;
  db.Point(s, {}, true);
  s.SetConnected(true);
  const krvtest::TSqlTarget sql{db.Name, s};
  Exec(sql, "CREATE TABLE PATIENTS (ID INTEGER, NAME VARCHAR(60), NOTE MEMO, PRIMARY KEY (ID))");
  Exec(sql, "CREATE INDEX PATIENTS_NAME ON PATIENTS (NAME)");
  auto fill = [&] {
    Exec(sql, "START TRANSACTION");
    for (int i = 1; i <= 6000; ++i)
      Exec(sql, "INSERT INTO PATIENTS VALUES (:I, 'patient ' || CAST(:I AS VARCHAR(10)), 'a note on ' || CAST(:I AS VARCHAR(10)))",
           {i});
    Exec(sql, "COMMIT");
  };
  fill();
  const auto first = std::filesystem::file_size(db.FileName);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Exec(sql, "DELETE FROM PATIENTS");
    fill();
    EXPECT_LE(std::filesystem::file_size(db.FileName), first + first / 10);
    EXPECT_LE(static_cast<int64_t>(std::filesystem::file_size(db.FileName + "-journal")),
              TKRVRollbackJournal::SpentSizeLimit);
  }
  EXPECT_EQ(krvtest::RowTexts(sql, "SELECT COUNT(*) FROM PATIENTS"), std::vector<std::string>{"6000"});
  s.SetConnected(false);
}

}  // namespace
