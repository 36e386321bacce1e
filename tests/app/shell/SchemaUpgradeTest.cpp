// The program's database as it is made from the built-in schema, and the
// upgrade of files made at older schema builds: columns added with their
// first values, the build advanced, the rows and the indexes kept.
#include "app/shell/SchemaUpgrade.h"

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "AppTestEnvironment.h"
#include "KRVTestSql.h"
#include "app/shell/AppErrors.h"
#include "app/shell/DatabaseSchema.h"
#include "app/shell/ShellHooks.h"
#include "engine/client/KRVDatabase.h"
#include "engine/sql/KRVQuery.h"
#include "engine/client/KRVTable.h"
#include "engine/foundation/KRVExcept.h"
#include "platform/dataset/KRVField.h"

namespace {

constexpr char kPassword[] = "1abc23def";

// One database file of a given build, connected under the name "UPG".
class TUpgradeDatabase {
 public:
  explicit TUpgradeDatabase(int build) {
    FileName = FEnv.Path("ub04.krv").toStdString();
    CreateDefaultDatabase(FileName, kPassword, build);
    Db.SetDatabaseName("UPG");
    Db.SetDatabaseFileName(FileName);
    Db.Password = kPassword;
    Db.SilentMode = true;
    Db.Open();
    Alter.SetDatabaseName("UPG");
    Settings.SetDatabaseName("UPG");
    Settings.SetTableName("tblSettings");
  }
  ~TUpgradeDatabase() {
    Settings.Close();
    Alter.Close();
    Db.Close();
  }
  std::vector<std::string> FieldNames(const std::string& table) {
    TKRVTable t;
    t.SetDatabaseName("UPG");
    t.SetTableName(table);
    t.Open();
    std::vector<std::string> names;
    for (int i = 0; i < t.FieldCount(); ++i) names.push_back(t.Field(i)->FieldName());
    return names;
  }
  void Upgrade() { UpgradeSchema(Db, Alter, &Settings); }

  TScratchEnvironment FEnv;
  std::string FileName;
  TKRVDatabase Db;
  TKRVQuery Alter;
  TKRVTable Settings;
};

bool Has(const std::vector<std::string>& names, const std::string& name) {
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

// Some rows in the tables the upgrade alters and one it leaves alone.
void FillClaim() {
  krvtest::Exec("UPG", "INSERT INTO tbl_PARTA_Main (FL01_1, ID_PATIENT) VALUES ('General Hospital', 7)");
  krvtest::Exec("UPG", "INSERT INTO tbl_PARTB_Main (FL35_A, FL38_A) VALUES ('70', 'John Doe')");
  krvtest::Exec("UPG", "INSERT INTO tbl_PARTE_Main (FL66, FL67) VALUES ('0', 'R51')");
  krvtest::Exec("UPG", "INSERT INTO tblPatient (FL08_B, FL11) VALUES ('Doe, John', 'M')");
}

TEST(DatabaseSchema, NewFileHoldsTheProgramsTablesAndRows) {
  TUpgradeDatabase d(kCurrentSchemaBuild);
  TKRVStringList tables;
  d.Db.GetTableNames(tables);
  for (const char* name :
       {"UB04_Main", "tbl_PARTA_Main", "tbl_PARTB_Main", "tbl_PARTC_Main", "tbl_PARTD_Main", "tbl_PARTE_Main",
        "tblPatient", "tblProvider", "tblProvider2", "tblInsurance", "tblRevCodes", "tblProcedure", "tblDiagnosis",
        "tblECICode", "tblPPSCodes", "tblDiagnosisProcedures", "tblCodeCodes", "FL31", "FL36", "FL59", "FL76", "tblHours",
        "tblctHelp", "tblSettings", "tblVersion"}) {
    bool found = false;
    for (const auto& t : tables) found = found || QString::fromStdString(t).compare(name, Qt::CaseInsensitive) == 0;
    EXPECT_TRUE(found) << name;
  }
  const std::vector<std::string> settings = {
      "SETTINGSTYPE",     "UPDATETYPE",       "BACKUPTYPE",   "FL52TYPE",   "FL53TYPE",
      "OPENCLAIMBEHAVE",  "DEFAULTP_Name",    "DEFAULTP_Address", "DEFAULTP_City", "DEFAULTP_NPI",
      "DEFAULTP_EIN",     "DEFAULTP_Phone",   "DEFAULTP_Settings", "FirstRun",  "CHANGEUSER",
      "CHANGEDATE",       "PrintMode",        "ProgPassword", "ZeroDollar", "PrintColorOutput",
      "PrintChargesTotals"};
  EXPECT_EQ(d.FieldNames("tblSettings"), settings);
  EXPECT_EQ(krvtest::RowTexts("UPG", "SELECT CodesVersion, BuildVersion FROM tblVersion"),
            std::vector<std::string>{"1.01|65"});
  EXPECT_EQ(
      krvtest::RowTexts("UPG", "SELECT SettingsType, FirstRun, ProgPassword, PrintChargesTotals FROM tblSettings"),
      std::vector<std::string>{"1|0|NULL|1"});
  // A second file is never made over the first.
  try {
    CreateDefaultDatabase(d.FileName, kPassword);
    FAIL() << "an existing file was replaced";
  } catch (const EAppError& e) {
    EXPECT_EQ(e.Code(), kErrDatabaseFileExists);
  }
}

struct TUpgradeCase {
  int made;            // the build the file is made at
  const char* stored;  // the build its version row claims
  bool indicators;     // tbl_PARTE_Main has the indicator columns after the upgrade
  bool colorOutput;    // tblSettings has PrintColorOutput after the upgrade (not from "54")
};

TEST(UpgradeSchema, BringsOlderFilesToTheCurrentBuild) {
  const TUpgradeCase cases[] = {
      {28, "28", true, true}, {32, "32", true, true}, {36, "36", true, true},
      {37, "37", true, true}, {55, "55", true, true},
      // No file was ever made at 54: it runs only the last step.
      {37, "54", true, false},
  };
  for (const TUpgradeCase& c : cases) {
    SCOPED_TRACE(c.stored);
    TUpgradeDatabase d(c.made);
    FillClaim();
    krvtest::Exec("UPG", std::string("UPDATE tblVersion SET BuildVersion='") + c.stored + "'");
    d.Settings.Open();
    d.Upgrade();
    EXPECT_TRUE(d.Settings.Active());
    EXPECT_NE(d.Settings.FindField("PrintChargesTotals"), nullptr);

    EXPECT_EQ(krvtest::RowTexts("UPG", "SELECT BuildVersion FROM tblVersion"), std::vector<std::string>{"65"});
    EXPECT_TRUE(Has(d.FieldNames("tbl_PARTB_Main"), "FL49_A"));
    EXPECT_EQ(Has(d.FieldNames("tbl_PARTE_Main"), "iFL72_C"), c.indicators);
    EXPECT_EQ(Has(d.FieldNames("tblSettings"), "PrintColorOutput"), c.colorOutput);
    EXPECT_EQ(krvtest::RowTexts("UPG", "SELECT ZeroDollar, PrintChargesTotals FROM tblSettings"),
              std::vector<std::string>{"0|1"});
    if (c.made < 55 && c.colorOutput) {
      EXPECT_EQ(krvtest::RowTexts("UPG", "SELECT PrintColorOutput FROM tblSettings"), std::vector<std::string>{"0"});
    }

    // The rows stay, the new columns are empty.
    EXPECT_EQ(krvtest::RowTexts("UPG", "SELECT FL35_A, FL38_A, FL49_A FROM tbl_PARTB_Main"),
              std::vector<std::string>{"70|John Doe|NULL"});
    EXPECT_EQ(krvtest::RowTexts("UPG", "SELECT FL66, FL67 FROM tbl_PARTE_Main"), std::vector<std::string>{"0|R51"});
    EXPECT_EQ(krvtest::RowTexts("UPG", "SELECT FL08_B, FL11 FROM tblPatient"), std::vector<std::string>{"Doe, John|M"});
    // The indexes stay: part A's unique index and part B's key still refuse a
    // second row with the same id.
    const std::vector<std::string> ids = krvtest::RowTexts("UPG", "SELECT IDPART_A FROM tbl_PARTA_Main");
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_NE(krvtest::ExecError("UPG", "INSERT INTO tbl_PARTA_Main (IDPART_A) VALUES (" + ids[0] + ")").find("30320"),
              std::string::npos);
    const std::vector<std::string> b = krvtest::RowTexts("UPG", "SELECT IDPart_B FROM tbl_PARTB_Main");
    EXPECT_NE(krvtest::ExecError("UPG", "INSERT INTO tbl_PARTB_Main (IDPart_B) VALUES (" + b.at(0) + ")").find("30319"),
              std::string::npos);

    // A current file: a second run changes nothing and raises nothing.
    EXPECT_NO_THROW(d.Upgrade());
    EXPECT_EQ(krvtest::RowTexts("UPG", "SELECT BuildVersion FROM tblVersion"), std::vector<std::string>{"65"});
  }
}

TEST(UpgradeSchema, AdvancesEveryVersionRow) {
  TUpgradeDatabase d(28);
  krvtest::Exec("UPG", "INSERT INTO tblVersion (CodesVersion, BuildVersion) VALUES ('1.01', '28')");
  d.Upgrade();
  EXPECT_EQ(krvtest::RowTexts("UPG", "SELECT BuildVersion FROM tblVersion"), (std::vector<std::string>{"65", "65"}));
}

TEST(UpgradeSchema, StopsAtAFailingStepAndGoesOnFromThereNextTime) {
  TUpgradeDatabase d(28);
  FillClaim();
  // The table the second step alters is in use: that step fails, the
  // first stays done, the build is the first step's, nothing later runs.
  TKRVTable inUse;
  inUse.SetDatabaseName("UPG");
  inUse.SetTableName("tbl_PARTE_Main");
  inUse.Open();
  EXPECT_THROW(d.Upgrade(), EKRVException);
  inUse.Close();
  EXPECT_EQ(krvtest::RowTexts("UPG", "SELECT BuildVersion FROM tblVersion"), std::vector<std::string>{"32"});
  EXPECT_TRUE(Has(d.FieldNames("tbl_PARTB_Main"), "FL49_A"));
  EXPECT_FALSE(Has(d.FieldNames("tbl_PARTE_Main"), "iFL67"));
  EXPECT_FALSE(Has(d.FieldNames("tblSettings"), "ZeroDollar"));
  // The next run goes the whole way.
  d.Upgrade();
  EXPECT_EQ(krvtest::RowTexts("UPG", "SELECT BuildVersion FROM tblVersion"), std::vector<std::string>{"65"});
  EXPECT_TRUE(Has(d.FieldNames("tbl_PARTE_Main"), "iFL72_C"));
  EXPECT_EQ(krvtest::RowTexts("UPG", "SELECT FL66, FL67 FROM tbl_PARTE_Main"), std::vector<std::string>{"0|R51"});
}

struct THalfDoneCase {
  const char* name;
  int build;                       // the file's build, which a run cut short left
  std::vector<std::string> done;   // what that run did of the next step
  std::string settings;            // ZeroDollar|PrintColorOutput|PrintChargesTotals afterwards
};

// A run cut short after a step's ALTER, before its build number, leaves
// the step's columns and the old build: the next run adds only the columns
// missing, keeps what the columns hold, fills a settings column only where
// it holds nothing, and reaches the current build.
TEST(UpgradeSchema, FinishesAStepARunCutShortLeftHalfDone) {
  const THalfDoneCase cases[] = {
      {"claim column added", 28,
       {"ALTER TABLE tbl_PARTB_Main ADD (FL49_A Char(20))", "UPDATE tbl_PARTB_Main SET FL49_A = 'Kept'"},
       "0|0|1"},
      {"part of the indicators added", 32, {"ALTER TABLE tbl_PARTE_Main ADD (iFL67 Char(1), iFL67_A Char(1))"},
       "0|0|1"},
      {"settings column added, not filled", 36, {"ALTER TABLE tblSettings ADD (ZeroDollar INTEGER)"}, "0|0|1"},
      {"settings column added and filled", 37,
       {"ALTER TABLE tblSettings ADD (PrintColorOutput INTEGER)", "UPDATE tblSettings SET PrintColorOutput = 1"},
       "0|1|1"},
      {"last settings column added, not filled", 55, {"ALTER TABLE tblSettings ADD (PrintChargesTotals INTEGER)"},
       "0|1|1"},
  };
  for (const THalfDoneCase& c : cases) {
    SCOPED_TRACE(c.name);
    TUpgradeDatabase d(c.build);
    FillClaim();
    for (const std::string& statement : c.done) krvtest::Exec("UPG", statement);
    EXPECT_NO_THROW(d.Upgrade());
    EXPECT_EQ(krvtest::RowTexts("UPG", "SELECT BuildVersion FROM tblVersion"), std::vector<std::string>{"65"});
    EXPECT_EQ(krvtest::RowTexts("UPG", "SELECT ZeroDollar, PrintColorOutput, PrintChargesTotals FROM tblSettings"),
              std::vector<std::string>{c.settings});
    const std::vector<std::string> partB = d.FieldNames("tbl_PARTB_Main");
    EXPECT_EQ(std::count(partB.begin(), partB.end(), "FL49_A"), 1);
    const std::vector<std::string> partE = d.FieldNames("tbl_PARTE_Main");
    for (const char* column : {"iFL67", "iFL67_A", "iFL67_Q", "iFL72_C"})
      EXPECT_EQ(std::count(partE.begin(), partE.end(), column), 1) << column;
    EXPECT_EQ(krvtest::RowTexts("UPG", "SELECT FL35_A, FL38_A FROM tbl_PARTB_Main"),
              std::vector<std::string>{"70|John Doe"});
    EXPECT_EQ(krvtest::RowTexts("UPG", "SELECT FL66, FL67 FROM tbl_PARTE_Main"), std::vector<std::string>{"0|R51"});
    if (c.build == 28) {
      EXPECT_EQ(krvtest::RowTexts("UPG", "SELECT FL49_A FROM tbl_PARTB_Main"), std::vector<std::string>{"Kept"});
    }
  }
}

TEST(UpgradeSchema, RefusesABuildThatIsNoNumber) {
  TUpgradeDatabase d(65);
  krvtest::Exec("UPG", "UPDATE tblVersion SET BuildVersion='6.5'");
  try {
    d.Upgrade();
    FAIL() << "no error";
  } catch (const EAppError& e) {
    EXPECT_EQ(e.Code(), kErrSchemaBuildNotNumber);
  }
}

TEST(UpgradeSchema, NothingWithoutAConnection) {
  TUpgradeDatabase d(28);
  d.Db.Close();
  EXPECT_NO_THROW(d.Upgrade());
  d.Db.Open();
  EXPECT_EQ(krvtest::RowTexts("UPG", "SELECT BuildVersion FROM tblVersion"), std::vector<std::string>{"28"});
}

// Installs a code-table filler for the test's life and takes it away again.
class TFillHook {
 public:
  explicit TFillHook(std::function<void(TKRVDatabase&, const std::vector<std::string>&)> fill) {
    ClaimServices().FillCodeTables = std::move(fill);
  }
  ~TFillHook() { ClaimServices().FillCodeTables = nullptr; }
};

std::string TableCount(const std::string& table) {
  return krvtest::RowTexts("UPG", "SELECT COUNT(*) FROM " + table).at(0);
}

TEST(DatabaseSchema, NewFileHasItsCodeTablesFilledThroughTheHook) {
  std::vector<std::string> asked;
  TFillHook hook([&asked](TKRVDatabase& db, const std::vector<std::string>& tables) {
    asked = tables;
    krvtest::Exec(db.DatabaseName(), "INSERT INTO FL59 (VACODE, VADESC) VALUES (:C, :D)", {"18", "18 - SELF"});
  });
  TUpgradeDatabase d(kCurrentSchemaBuild);
  EXPECT_EQ(asked, (std::vector<std::string>{"FL31", "FL32", "FL33", "FL34", "FL35", "FL36", "FL59", "FL76",
                                             "tblRevCodes"}));
  EXPECT_EQ(krvtest::RowTexts("UPG", "SELECT VACODE, VADESC FROM FL59"), std::vector<std::string>{"18|18 - SELF"});
}

TEST(DatabaseSchema, AFailingFillLeavesNoFileBehind) {
  TScratchEnvironment env;
  const std::string file = env.Path("ub04.krv").toStdString();
  TFillHook hook([](TKRVDatabase&, const std::vector<std::string>&) { throw std::runtime_error("no codes"); });
  EXPECT_THROW(CreateDefaultDatabase(file, kPassword), std::runtime_error);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(file)));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(file + ".new")));
}

// A filler that puts one code into each table it is given.
std::function<void(TKRVDatabase&, const std::vector<std::string>&)> FillOneCode(
    std::vector<std::vector<std::string>>& asked) {
  return [&asked](TKRVDatabase& db, const std::vector<std::string>& tables) {
    asked.push_back(tables);
    for (const std::string& table : tables)
      krvtest::Exec(db.DatabaseName(), "INSERT INTO " + table + " (VACODE, VADESC) VALUES (:C, :D)",
                    {"18", "18 - SELF"});
  };
}

TEST(UpgradeSchema, AddsTheCodeTablesAnEarlyFileLacks) {
  TUpgradeDatabase d(28);
  krvtest::Exec("UPG", "DROP TABLE FL59");
  krvtest::Exec("UPG", "DROP TABLE FL76");
  FillClaim();
  std::vector<std::vector<std::string>> asked;
  {
    TFillHook hook(FillOneCode(asked));
    d.Upgrade();
    // A current file with both tables filled: nothing is made or filled again.
    d.Upgrade();
  }
  EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{"FL59", "FL76"}}));
  EXPECT_EQ(d.FieldNames("FL59"), (std::vector<std::string>{"VACODE", "VADESC", "CHANGEUSER", "CHANGEDATE"}));
  EXPECT_EQ(d.FieldNames("FL76"), (std::vector<std::string>{"VACODE", "VADESC", "CHANGEUSER", "CHANGEDATE"}));
  EXPECT_EQ(TableCount("FL59"), "1");
  EXPECT_EQ(krvtest::RowTexts("UPG", "SELECT BuildVersion FROM tblVersion"), std::vector<std::string>{"65"});
  EXPECT_EQ(krvtest::RowTexts("UPG", "SELECT FL35_A, FL38_A FROM tbl_PARTB_Main"),
            std::vector<std::string>{"70|John Doe"});

  // Without a filler installed, a missing table is made empty.
  krvtest::Exec("UPG", "DROP TABLE FL76");
  d.Upgrade();
  EXPECT_TRUE(d.Db.TableExists("FL76"));
  EXPECT_EQ(TableCount("FL76"), "0");
}

// A code table made but left empty (a run killed between making and
// filling it, or one without the codes at hand) is filled by the next run;
// a filled one is left as it is.
TEST(UpgradeSchema, FillsACodeTableARunLeftEmpty) {
  TUpgradeDatabase d(kCurrentSchemaBuild);
  krvtest::Exec("UPG", "INSERT INTO FL59 (VACODE, VADESC) VALUES (:C, :D)", {"01", "01 - SPOUSE"});
  krvtest::Exec("UPG", "DROP TABLE FL76");
  d.Upgrade();
  ASSERT_EQ(TableCount("FL76"), "0");
  std::vector<std::vector<std::string>> asked;
  {
    TFillHook hook(FillOneCode(asked));
    d.Upgrade();
    d.Upgrade();
  }
  EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{"FL76"}}));
  EXPECT_EQ(krvtest::RowTexts("UPG", "SELECT VACODE, VADESC FROM FL76"), std::vector<std::string>{"18|18 - SELF"});
  EXPECT_EQ(krvtest::RowTexts("UPG", "SELECT VACODE, VADESC FROM FL59"), std::vector<std::string>{"01|01 - SPOUSE"});
}

TEST(UpgradeSchema, DropsTheAddedCodeTablesAgainWhenFillingThemFails) {
  TUpgradeDatabase d(kCurrentSchemaBuild);
  krvtest::Exec("UPG", "DROP TABLE FL76");
  {
    TFillHook hook([](TKRVDatabase&, const std::vector<std::string>&) { throw std::runtime_error("no codes"); });
    EXPECT_THROW(d.Upgrade(), std::runtime_error);
  }
  EXPECT_FALSE(d.Db.TableExists("FL76"));
  EXPECT_TRUE(d.Db.TableExists("FL59"));
  // The next start tries again.
  d.Upgrade();
  EXPECT_TRUE(d.Db.TableExists("FL76"));
}

}  // namespace
