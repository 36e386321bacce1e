// Stored BLOB values go with their records: deleting rows (by SQL and by the
// table component), setting a memo to NULL and replacing a value give their
// pages back in the same commit, so a table whose rows are deleted and
// inserted again over and over does not grow its file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "KRVTestDatabases.h"
#include "KRVTestSql.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLStatements.h"
#include "engine/client/KRVTable.h"
#include "platform/dataset/KRVField.h"

namespace {

constexpr int kRows = 60;
constexpr int64_t kPageSize = 4096;

int64_t FilePages(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size) / kPageSize;
}

class BlobSpace : public ::testing::Test {
 protected:
  void SetUp() override {
    KRVRegisterClientSQLCommands();
    FDb.Point(FSession);
    FSession.SetConnected(true);
    Exec(Sql(), "CREATE TABLE NOTES (ID INTEGER, BODY MEMO, PRIMARY KEY (ID))");
  }
  void TearDown() override { FSession.SetConnected(false); }

  krvtest::TSqlTarget Sql() { return {FDb.Name, FSession}; }
  void InsertRows(int round) {
    for (int i = 1; i <= kRows; ++i)
      Exec(Sql(), "INSERT INTO NOTES (ID, BODY) VALUES (:I, :M)",
           {i, std::string(3000, static_cast<char>('a' + (i + round) % 26))});
  }

  krvtest::TTestDatabase FDb{true};
  TKRVLocalSession FSession;
};

TEST_F(BlobSpace, RowsDeletedAndInsertedAgainDoNotGrowTheFile) {
  InsertRows(0);
  const int64_t filled = FilePages(FDb.FileName);
  for (int round = 1; round <= 5; ++round) {
    if (round % 2) {
      Exec(Sql(), "DELETE FROM NOTES");
    } else {
      TKRVTable t;
      t.EngineSession = &FSession;
      t.SetDatabaseName(FDb.Name);
      t.SetTableName("NOTES");
      t.Open();
      for (t.First(); !t.Eof();) t.Delete();
      t.Close();
    }
    InsertRows(round);
  }
  RecordProperty("pages_after_one_round", static_cast<int>(filled));
  RecordProperty("pages_after_five_rounds", static_cast<int>(FilePages(FDb.FileName)));
  // A little room for the record index and the free-space maps; never the
  // five rounds' BLOBs over again.
  EXPECT_LE(FilePages(FDb.FileName), filled + filled / 10) << "after one round: " << filled;
}

TEST_F(BlobSpace, NullAndReplacedValuesGiveBackTheirPages) {
  InsertRows(0);
  const int64_t filled = FilePages(FDb.FileName);
  for (int round = 1; round <= 5; ++round) {
    // Replaced by another value, then set to NULL and filled again.
    Exec(Sql(), "UPDATE NOTES SET BODY = :M", {std::string(3000, static_cast<char>('A' + round))});
    Exec(Sql(), "UPDATE NOTES SET BODY = NULL");
    TKRVTable t;
    t.EngineSession = &FSession;
    t.SetDatabaseName(FDb.Name);
    t.SetTableName("NOTES");
    t.Open();
    for (t.First(); !t.Eof(); t.Next()) {
      EXPECT_TRUE(t.FieldByName("BODY")->IsNull());
      t.Edit();
      t.FieldByName("BODY")->SetAsString(std::string(3000, static_cast<char>('k' + round)));
      t.Post();
    }
    for (t.First(); !t.Eof(); t.Next()) {
      t.Edit();
      t.FieldByName("BODY")->Clear();
      t.Post();
    }
    t.Close();
    Exec(Sql(), "UPDATE NOTES SET BODY = :M", {std::string(3000, static_cast<char>('z' - round))});
  }
  EXPECT_LE(FilePages(FDb.FileName), filled + filled / 10) << "after one round: " << filled;
}

}  // namespace
