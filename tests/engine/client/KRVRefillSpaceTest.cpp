// The room of deleted rows: a table emptied and filled again (as a restore
// with Replace does) takes the pages the deletion freed before the file
// grows, also when both happen in one transaction, and the spent journal of
// the large commit does not keep its size. A transaction that refilled the
// pages it emptied and is rolled back leaves every old row where it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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

// Rows of PATIENTS, each with its note and found again through the name
// index, in one text.
std::vector<std::string> Rows(const krvtest::TSqlTarget& sql) {
  std::vector<std::string> rows = krvtest::RowTexts(sql, "SELECT ID, NAME, NOTE FROM PATIENTS ORDER BY ID");
  const std::vector<std::string> byName =
      krvtest::RowTexts(sql, "SELECT COUNT(*) FROM PATIENTS WHERE NAME = 'patient 4321' OR NAME = 'again 4321'");
  rows.insert(rows.end(), byName.begin(), byName.end());
  return rows;
}

TEST(RefillSpace, ATableEmptiedAndFilledInOneTransactionReusesItsPages) {
  KRVRegisterClientSQLCommands();
  for (const char* password : {"", "secret"}) {
    SCOPED_TRACE(password);
    krvtest::TTestDatabase::TOptions options;
    options.Password = password;
    krvtest::TTestDatabase db(true, options);
    TKRVLocalSession s, reader;
    db.Point(s, {}, true);
    db.Point(reader, "reader", true);
    s.SetConnected(true);
    reader.SetConnected(true);
    const krvtest::TSqlTarget sql{db.Name, s};
    const krvtest::TSqlTarget other{db.Name, reader};
    Exec(sql, "CREATE TABLE PATIENTS (ID INTEGER, NAME VARCHAR(60), NOTE MEMO, PRIMARY KEY (ID))");
    Exec(sql, "CREATE INDEX PATIENTS_NAME ON PATIENTS (NAME)");
    // Emptied and filled with `word` in one transaction, left open.
    auto refill = [&](const std::string& word) {
      Exec(sql, "START TRANSACTION");
      Exec(sql, "DELETE FROM PATIENTS");
      for (int i = 1; i <= 6000; ++i)
        Exec(sql,
             "INSERT INTO PATIENTS VALUES (:I, '" + word + " ' || CAST(:I AS VARCHAR(10)), '" + word +
                 " note ' || CAST(:I AS VARCHAR(10)))",
             {i});
    };
    refill("patient");
    Exec(sql, "COMMIT");
    const auto first = std::filesystem::file_size(db.FileName);
    const std::vector<std::string> old = Rows(sql);
    ASSERT_EQ(old.size(), 6001u);
    EXPECT_EQ(old.back(), "1");
    EXPECT_EQ(Rows(other), old);

    // Rolled back: the old rows, to this session and to another that read
    // them before, and the file no larger.
    refill("again");
    EXPECT_EQ(Rows(other), old);
    Exec(sql, "ROLLBACK");
    EXPECT_EQ(Rows(sql), old);
    EXPECT_EQ(Rows(other), old);
    EXPECT_LE(std::filesystem::file_size(db.FileName), first + first / 10);

    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      refill("again");
      Exec(sql, "COMMIT");
      EXPECT_LE(std::filesystem::file_size(db.FileName), first + first / 10);
      const std::vector<std::string> now = Rows(sql);
      ASSERT_EQ(now.size(), 6001u);
      EXPECT_EQ(now[4320], "4321|again 4321|again note 4321");
      EXPECT_EQ(now.back(), "1");
      EXPECT_EQ(Rows(other), now);
    }
    reader.SetConnected(false);
    s.SetConnected(false);
    // Opened afresh, the file holds the last commit.
    TKRVLocalSession again;
    db.Point(again);
    again.SetConnected(true);
    const std::vector<std::string> reopened = Rows({db.Name, again});
    ASSERT_EQ(reopened.size(), 6001u);
    EXPECT_EQ(reopened[0], "1|again 1|again note 1");
    again.SetConnected(false);
  }
}

}  // namespace
