// The code tables of a new database, filled from the built-in code lists
// through the hook the claim library installs, and the same filling when
// the schema upgrade adds a code table to an older file.
#include "app/claims/CodeTables.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <stdexcept>
#include <string>
#include <vector>

#include "KRVTestSql.h"
#include "app/claims/ClaimModules.h"
#include "app/claims/CodesLoad.h"
#include "app/shell/AppText.h"
#include "app/shell/DatabaseSchema.h"
#include "app/shell/SchemaUpgrade.h"
#include "app/shell/ShellHooks.h"
#include "engine/client/KRVDatabase.h"
#include "engine/sql/KRVQuery.h"
#include "platform/dataset/KRVField.h"

namespace {

// Three of the tests build a TCodeDatabase, which installs the claim hooks, creates a file in a
// scratch folder and opens it as "CODES", the name the SQL helpers use to reach it. They compare
// stored rows with fixed counts and with the global code lists, or drop and empty tables and have
// them filled again. Hooks and lists are shared by the whole process, so hooks go in before the
// file is made and are cleared afterwards, and lists are loaded before they are compared.
constexpr char kPassword[] = "c0desT";

// A new database made with the claim library's hooks installed, connected
// as "CODES".
class TCodeDatabase {
 public:
  TCodeDatabase() {
    // Must precede CreateDefaultDatabase, since the code tables are filled through these hooks
    // while the file is made.
    RegisterClaimModules();
    FileName = QDir(FDir.path()).filePath("ub04.krv").toStdString();
    CreateDefaultDatabase(FileName, kPassword);
    Db.SetDatabaseName("CODES");
    Db.SetDatabaseFileName(FileName);
    Db.Password = kPassword;
    Db.SilentMode = true;
    Db.Open();
  }
  ~TCodeDatabase() {
    Db.Close();
    // Clears the process-wide hooks, so the next test starts without them.
    ClaimServices() = TClaimServices();
  }
  // (VACODE, VADESC) rows of a table, in stored order.
  std::vector<std::pair<QString, QString>> Rows(const std::string& table) {
    std::vector<std::pair<QString, QString>> rows;
    // There is no ORDER BY: the checks of first and last rows and the row-by-row comparison rely
    // on the order the rows come back in.
    for (const auto& row : krvtest::RowCells("CODES", "SELECT VACODE, VADESC FROM " + table, ""))
      rows.emplace_back(AnsiToQString(row[0]), AnsiToQString(row[1]));
    return rows;
  }

  // Declared before Db and so destroyed after it; the folder is removed only once the connection
  // object is gone.
  QTemporaryDir FDir;
  std::string FileName;
  TKRVDatabase Db;
};

// The end rows reveal a shifted or cut list without spelling out every row.
struct TTableCase {
  const char* table;
  size_t count;
  const char* firstCode;
  const char* firstDesc;
  const char* lastCode;
  const char* lastDesc;
};

const TTableCase kTableCases[] = {
    {"FL31", 93, "01", "ACCIDENT/MEDICAL COVERAGE", "C3", "BENEFITS EXHAUSTED - PAYER C"},
    {"FL32", 93, "01", "ACCIDENT/MEDICAL COVERAGE", "C3", "BENEFITS EXHAUSTED - PAYER C"},
    {"FL33", 93, "01", "ACCIDENT/MEDICAL COVERAGE", "C3", "BENEFITS EXHAUSTED - PAYER C"},
    {"FL34", 93, "01", "ACCIDENT/MEDICAL COVERAGE", "C3", "BENEFITS EXHAUSTED - PAYER C"},
    {"FL35", 54, "70", "QUALIFYING STAY DATES FOR SNF USE ONLY", "ZZ", "PAYER CODE"},
    {"FL36", 54, "70", "QUALIFYING STAY DATES FOR SNF USE ONLY", "ZZ", "PAYER CODE"},
    {"FL59", 9, "01", "01 - SPOUSE", "G8", "G8 - OTHER RELATIONSHIP"},
    {"FL76", 4, "0B", "0B - STATE LICENSE NUMBER", "LU", "LU - LOCATION NUMBER"},
    {"tblRevCodes", 541, "0001", "TOTAL CHARGE", "3109", "ADULT CARE - OTHER ADULT CARE"},
};

TEST(CodeTables, NewDatabaseHasItsCodeTablesFilledFromTheLists) {
  TCodeDatabase d;
  // Needed only for the comparisons below; the constructor has already filled the tables.
  LoadCodeLists();
  for (const TTableCase& c : kTableCases) {
    SCOPED_TRACE(c.table);
    const auto rows = d.Rows(c.table);
    // Stops here on a wrong count, because front() and back() need at least one row.
    ASSERT_EQ(rows.size(), c.count);
    EXPECT_EQ(rows.front(), std::make_pair(QString::fromUtf8(c.firstCode), QString::fromUtf8(c.firstDesc)));
    EXPECT_EQ(rows.back(), std::make_pair(QString::fromUtf8(c.lastCode), QString::fromUtf8(c.lastDesc)));
  }
  // Row for row what the lists hold.
  const auto occurrences = d.Rows("FL31");
  // This list keeps code and description joined in one text, so the two columns are joined the
  // same way first.
  for (size_t i = 0; i < occurrences.size(); ++i)
    EXPECT_EQ(CodeItemText(occurrences[i].first, occurrences[i].second), gOccurrenceCodes[qsizetype(i)]);
  const auto revenue = d.Rows("tblRevCodes");
  for (size_t i = 0; i < revenue.size(); ++i) {
    EXPECT_EQ(revenue[i].first, gRevenueCodeTable[i].VACODE);
    EXPECT_EQ(revenue[i].second, gRevenueCodeTable[i].VADESC);
  }
  FreeCodeLists();
}

TEST(CodeTables, FillingIsAllOrNothing) {
  TCodeDatabase d;
  krvtest::Exec("CODES", "DELETE FROM FL31");
  krvtest::Exec("CODES", "DELETE FROM FL35");
  // Named last in the call below, after two tables that could be filled.
  krvtest::Exec("CODES", "DROP TABLE FL76");
  // FL76 is gone: the whole filling fails and FL31 and FL35 stay empty.
  EXPECT_ANY_THROW(FillCodeTables(d.Db, {"FL31", "FL35", "FL76"}));
  EXPECT_FALSE(d.Db.InTransaction());
  EXPECT_TRUE(d.Rows("FL31").empty());
  EXPECT_TRUE(d.Rows("FL35").empty());
  // Unknown names are skipped; known ones (in any case) are filled.
  FillCodeTables(d.Db, {"tblNoSuchCodes", "fl35"});
  EXPECT_EQ(d.Rows("FL35").size(), 54u);
  EXPECT_TRUE(d.Rows("FL31").empty());
}

TEST(CodeTables, UpgradeFillsTheCodeTablesItAdds) {
  TCodeDatabase d;
  // Stands in for an older file that lacks these two tables.
  krvtest::Exec("CODES", "DROP TABLE FL59");
  krvtest::Exec("CODES", "DROP TABLE FL76");
  TKRVQuery alter;
  alter.SetDatabaseName("CODES");
  UpgradeSchema(d.Db, alter, nullptr);
  EXPECT_EQ(d.Rows("FL59").size(), 9u);
  EXPECT_EQ(d.Rows("FL76").size(), 4u);
  // The tables the file had keep their rows, not filled twice.
  EXPECT_EQ(d.Rows("FL31").size(), 93u);
  // A second filling would show as 1082 rows here and 186 in FL31.
  EXPECT_EQ(d.Rows("tblRevCodes").size(), 541u);
}

TEST(CodeTables, EveryDescriptionFitsItsColumn) {
  for (const std::string& table : CodeTableNames()) {
    // Revenue codes may take 4 characters and 150 of description, the other tables 2 and 100.
    const int width = table == "tblRevCodes" ? 150 : 100;
    for (const auto& [code, text] : CodeTableRows(table)) {
      EXPECT_LE(code.size(), table == "tblRevCodes" ? 4 : 2) << table;
      EXPECT_LE(text.size(), width) << table << " " << code.toStdString();
    }
  }
}

TEST(ClaimModules, InstallTheCodeListServices) {
  // Starts from empty hooks, so those found below come from the registration.
  ClaimServices() = TClaimServices();
  RegisterClaimModules();
  ASSERT_TRUE(ClaimServices().LoadCodeLists && ClaimServices().FreeCodeLists && ClaimServices().FillCodeTables);
  ClaimServices().LoadCodeLists();
  EXPECT_EQ(gValueCodes.size(), 200);
  ClaimServices().FreeCodeLists();
  EXPECT_TRUE(gValueCodes.isEmpty());
  // Asked after the lists are freed: the revenue codes must still come back in full.
  const auto revenue = ClaimServices().RevenueCodes();
  ASSERT_EQ(revenue.size(), 541u);
  EXPECT_EQ(revenue[0], std::make_pair(QStringLiteral("0001"), QStringLiteral("TOTAL CHARGE")));
  ClaimServices() = TClaimServices();
}

}  // namespace
