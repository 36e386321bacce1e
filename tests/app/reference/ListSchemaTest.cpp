// The list tables in an older database file: the upgrade gives the
// code/code table its counter key (rows kept) and adds the secondary
// indexes the lists search by, and leaves a current file as it is.
#include <gtest/gtest.h>

#include "ReferenceTestUtil.h"
#include "app/shell/SchemaUpgrade.h"
#include "engine/client/KRVDatabase.h"
#include "engine/sql/KRVQuery.h"
#include "engine/client/KRVTable.h"
#include "platform/dataset/KRVDataDefs.h"
#include "platform/dataset/KRVField.h"

namespace {

bool HasIndex(const char* table, const char* index) {
  TKRVTable t;
  t.SetDatabaseName("UB04");
  t.SetTableName(table);
  t.IndexDefs().SetUpdated(false);
  t.IndexDefs().Update();
  return t.IndexDefs().IndexOf(index) >= 0;
}

TEST(ListSchema, TheUpgradeMakesTheCodeCodeKeyACounterAndAddsTheIndexes) {
  listtest::TListDatabase db;
  db.Exec("CREATE TABLE tblVersion (CodesVersion VARCHAR(20), BuildVersion VARCHAR(20))");
  db.Exec("INSERT INTO tblVersion VALUES ('1.01', '65')");
  db.Exec("CREATE TABLE tblSettings (SETTINGSTYPE FLOAT)");
  // As earlier builds made them: no counter, no key, no secondary index.
  db.Exec("CREATE TABLE tblCodeCodes (ID LARGEINT, LEFT_CODE VARCHAR(2), MIDDLE_CODE VARCHAR(10), "
          "RIGHT_CODE VARCHAR(12), DESCRIPTION VARCHAR(20), CHANGEUSER VARCHAR(50), CHANGEDATE DATE)");
  db.Exec("INSERT INTO tblCodeCodes (LEFT_CODE) VALUES ('B3')");
  for (const char* table : {"tblPatient", "tblInsurance", "tblProvider", "tblProvider2", "tblDiagnosis", "tblProcedure"}) {
    db.Exec(std::string("CREATE TABLE ") + table +
            " (PATIENTID INTEGER, INSURANCEID INTEGER, GROUP_ID VARCHAR(30), HEALTH_PLAN_ID VARCHAR(30), "
            "UB04SK_PARTA VARCHAR(50), TREATMENT_AUTH_CODE VARCHAR(30), CODEID VARCHAR(50), CODEREF VARCHAR(50), "
            "CODEDESIGNATION VARCHAR(50), CODEFEE VARCHAR(50))");
  }
  TKRVQuery alter;
  alter.SetDatabaseName("UB04");
  TKRVDatabase* handle = &listtest::Database(db);
  UpgradeSchema(*handle, alter, nullptr);

  db.Exec("INSERT INTO tblCodeCodes (LEFT_CODE) VALUES ('A1')");
  db.Exec("INSERT INTO tblCodeCodes (LEFT_CODE) VALUES ('A2')");
  EXPECT_EQ(db.Column("SELECT LEFT_CODE FROM tblCodeCodes ORDER BY LEFT_CODE", "LEFT_CODE"),
            (std::vector<std::string>{"A1", "A2", "B3"}));
  const auto ids = db.Column("SELECT ID FROM tblCodeCodes WHERE LEFT_CODE <> 'B3' ORDER BY ID", "ID");
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
  for (const TListIndex& index : ListIndexes()) EXPECT_TRUE(HasIndex(index.Table, index.Name)) << index.Name;
  // A second run finds nothing to do.
  UpgradeSchema(*handle, alter, nullptr);
  EXPECT_EQ(db.Column("SELECT LEFT_CODE FROM tblCodeCodes", "LEFT_CODE").size(), 3u);
}

}  // namespace
