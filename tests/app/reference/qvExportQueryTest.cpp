// The export over the engine's query component, the way a list screen runs
// it: a select with bracketed column titles over a table of the memory
// database, written as CSV and read back, with the query's record restored.
#include <gtest/gtest.h>

#include "ExportTestUtil.h"
#include "KRVTestSql.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLStatements.h"

using namespace qvtest;

namespace {

class qvExportQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    KRVRegisterClientSQLCommands();
    Session.DatabaseName = "MEMORY";
    Session.SetConnected(true);
    Exec(Sql(), "CREATE TABLE tblQvPatient (FL08_B VARCHAR(40), FL09_D VARCHAR(10), FL10 DATE, VISITS INTEGER)");
    Exec(Sql(), "INSERT INTO tblQvPatient VALUES ('Smith, Ann', '01234', '2024-03-05', 3)");
    Exec(Sql(), "INSERT INTO tblQvPatient VALUES ('O''Hara \"Bo\"', NULL, NULL, NULL)");
  }
  void TearDown() override {
    Exec(Sql(), "DROP TABLE tblQvPatient");
    Session.SetConnected(false);
  }
  krvtest::TSqlTarget Sql() { return {"MEMORY", Session}; }
  TKRVLocalSession Session;
};

}  // namespace

TEST_F(qvExportQuery, CSVOfAListQueryReadsBack) {
  TScratchFolder dir;
  TKRVQuery query;
  query.EngineSession = &Session;
  query.SetDatabaseName("MEMORY");
  query.SetSQL(
      "Select FL08_B AS [Patient Name], FL09_D AS [Patient Zipcode], FL10 AS [Patient Birthday], "
      "VISITS AS [Visits] From tblQvPatient Order By FL08_B");
  query.Open();
  query.Next();
  TqvDataSetExport exp;
  exp.SetDataSet(&query);
  exp.Options.Exclude(TqvExportOption::xoShowProgress);
  exp.SetExportType(TqvExportType::xtCSV);
  exp.ExportStyle = TqvExportStyle::xsFile;
  exp.FileName = "UB04 Patient";
  exp.DoExport();
  EXPECT_EQ(ReadBytes(dir.Path("UB04 Patient.CSV")),
            "\"Patient Name\",\"Patient Zipcode\",\"Patient Birthday\",Visits\r\n"
            "\"O'Hara \"\"Bo\"\"\",\"** NULL **\",,\r\n"
            "\"Smith, Ann\",01234,3/5/2024,3\r\n");
  EXPECT_EQ(query.FieldByName("Patient Name")->GetAsString(), "Smith, Ann");
  EXPECT_EQ(exp.GetColumnWidth(0), 40);
  EXPECT_EQ(exp.GetColumnWidth(2), 10);
  EXPECT_EQ(exp.GetColumnWidth(3), 15);
}
