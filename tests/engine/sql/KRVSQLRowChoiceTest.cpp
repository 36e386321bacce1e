// UPDATE and DELETE choose their rows through the table's indexes where the
// WHERE condition allows; an index must never change which rows a statement
// touches. Each condition runs on a table with indexes on the compared
// columns and on a twin without any, holding the same rows (NULLs and
// duplicates among them); both must end with the same rows and counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/KRVTestDatabases.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/sql/KRVQuery.h"

namespace {

using Rows = std::vector<std::string>;

class SQLRowChoiceTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    FDatabase.Point(Session);
    Session.SetConnected(true);
    Query = std::make_unique<TKRVQuery>();
    Query->EngineSession = &Session;
    Query->SetDatabaseName(FDatabase.Name);
  }
  void TearDown() override {
    for (const char* t : {"X", "Y"}) Exec(std::string("DROP TABLE IF EXISTS ") + t);
    Query.reset();
    Session.SetConnected(false);
  }
  int32_t Exec(const std::string& sql) {
    Query->SetSQL(sql);
    Query->ExecSQL();
    return Query->RowsAffected();
  }
  // X with an index on A and one on B, Y without; the same rows in both.
  void Fill() {
    for (const char* t : {"X", "Y"}) {
      Exec(std::string("DROP TABLE IF EXISTS ") + t);
      Exec(std::string("CREATE TABLE ") + t + " (ID INTEGER, A INTEGER, B VARCHAR(10), C INTEGER)");
      Exec(std::string("INSERT INTO ") + t +
           " VALUES (1, 3, 'bb', 0), (2, NULL, 'a', 0), (3, 1, NULL, 0), (4, 5, 'b', 0), (5, 3, 'cc', 0),"
           " (6, 8, 'Bb', 0), (7, NULL, NULL, 0), (8, 2, 'bb', 0), (9, 6, 'c', 0), (10, 4, 'ab', 0)");
    }
    Exec("CREATE INDEX X_A ON X (A)");
    Exec("CREATE INDEX X_B ON X (B)");
  }
  // "ID|A|B|C" per row, in ID order.
  Rows Contents(const std::string& table) {
    Query->SetSQL("SELECT ID, A, B, C FROM " + table + " ORDER BY ID");
    Query->Open();
    Rows out;
    for (; !Query->Eof(); Query->Next()) {
      std::string row;
      for (int i = 0; i < Query->FieldCount(); ++i) {
        TKRVField* f = Query->Field(i);
        row += (i ? "|" : "") + (f->IsNull() ? std::string("NULL") : f->GetAsString());
      }
      out.push_back(row);
    }
    Query->Close();
    return out;
  }

  krvtest::TTestDatabase FDatabase{GetParam()};
  TKRVLocalSession Session;
  std::unique_ptr<TKRVQuery> Query;
};

const char* const kConditions[] = {
    "A < 3",        "A <= 3",           "A > 3",          "A >= 3 AND A < 6", "A = 3",
    "A <> 3",       "A IS NULL",        "A IS NOT NULL",  "A BETWEEN 2 AND 5", "A IN (1, 5, 7)",
    "B LIKE 'b%'",  "B < 'c'",          "B = 'bb'",       "B >= 'b'",          "A = 3 OR B = 'c'",
    "A < 4 AND B > 'a'", "A = 99",      "ID > 0",
};

TEST_P(SQLRowChoiceTest, AnIndexDoesNotChangeTheRowsDeleted) {
  for (const char* condition : kConditions) {
    SCOPED_TRACE(condition);
    Fill();
    const int32_t indexed = Exec(std::string("DELETE FROM X WHERE ") + condition);
    const int32_t plain = Exec(std::string("DELETE FROM Y WHERE ") + condition);
    EXPECT_EQ(indexed, plain);
    EXPECT_EQ(Contents("X"), Contents("Y"));
  }
}

TEST_P(SQLRowChoiceTest, AnIndexDoesNotChangeTheRowsUpdated) {
  for (const char* condition : kConditions) {
    SCOPED_TRACE(condition);
    Fill();
    // The SET changes the indexed column the rows were found by.
    for (const char* t : {"X", "Y"}) {
      const int32_t n = Exec(std::string("UPDATE ") + t + " SET A = A + 10, C = ID WHERE " + condition);
      const Rows rows = Contents(t);
      EXPECT_EQ(n, std::count_if(rows.begin(), rows.end(),
                                 [](const std::string& r) { return r.substr(r.rfind('|') + 1) != "0"; }));
    }
    EXPECT_EQ(Contents("X"), Contents("Y"));
  }
  // A row the statement moves ahead in the index is not taken twice.
  Fill();
  EXPECT_EQ(Exec("UPDATE X SET A = A + 1 WHERE A >= 3"), 6);
  EXPECT_EQ(Exec("UPDATE Y SET A = A + 1 WHERE A >= 3"), 6);
  EXPECT_EQ(Contents("X"), Contents("Y"));
}

INSTANTIATE_TEST_SUITE_P(Databases, SQLRowChoiceTest, ::testing::Bool(), krvtest::DatabaseKindName);

}  // namespace
