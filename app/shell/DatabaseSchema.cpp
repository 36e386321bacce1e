/*
 * Makes a new database file with its tables, indexes and first rows. The table functions collect
 * column definitions with the schema build that brought them, CreateTable turns those into SQL for
 * one build, and SchemaStatements puts the statements in running order. MakeDefaultDatabase takes
 * a lock file, looks again for the database, and has BuildDatabase run the statements under a
 * temporary name that is renamed only when finished. A failed build therefore leaves nothing under
 * the real name. The settings row must follow the same build numbers as the settings columns, or
 * its INSERT names columns the table lacks.
 */
#include "app/shell/DatabaseSchema.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <memory>
#include <string>

#include "app/shell/AppErrors.h"
#include "app/shell/ShellHooks.h"
#include "app/shell/osReg.h"
#include "engine/client/KRVDatabase.h"
#include "engine/sql/KRVQuery.h"
#include "platform/KRVLockFile.h"

namespace {

constexpr int32_t kDatabasePageSize = 16384;

// One column (or table constraint) and the schema build that brought it.
struct TColumn {
  // The text goes into CREATE TABLE as it stands, so a PRIMARY KEY or INDEX clause can sit in the
  // list like a column.
  std::string def;
  // 0 means present in every build; CreateTable leaves the entry out when this is above the build
  // asked for.
  int since = 0;
};
using TColumns = std::vector<TColumn>;

// The order of `columns` is the order of the columns in the table made from it.
struct TTable {
  std::string name;
  TColumns columns;
};

void Add(TColumns& cols, const std::string& def, int since = 0) { cols.push_back({def, since}); }

// "NAME VARCHAR(n)" for each name.
void AddText(TColumns& cols, std::initializer_list<const char*> names, int size) {
  // These helpers leave `since` at 0. A text column that came with a later build has to go through
  // Add with its number.
  for (const char* name : names) Add(cols, std::string(name) + " VARCHAR(" + std::to_string(size) + ")");
}

// prefix + each suffix, as text columns of `size`.
void AddSeries(TColumns& cols, const std::string& prefix, std::initializer_list<const char*> suffixes, int size) {
  // An empty suffix gives a column named by the prefix alone: prefix "FL76" with "" and "_A" makes
  // FL76 and FL76_A.
  for (const char* s : suffixes) Add(cols, prefix + s + " VARCHAR(" + std::to_string(size) + ")");
}

void AddChangeStamp(TColumns& cols) {
  Add(cols, "CHANGEUSER VARCHAR(50)");
  Add(cols, "CHANGEDATE DATE");
}

// This table has no PRIMARY KEY clause of its own. SchemaStatements gives it a unique index named
// PRIMARYKEY on IDPART_A afterwards.
TTable PartA() {
  TColumns c;
  Add(c, "IDPART_A AUTOINC");
  Add(c, "DATEOFSERVICE DATE");
  Add(c, "ID_PROVIDER FLOAT");
  Add(c, "ID_PATIENT FLOAT");
  AddText(c, {"FL01_1", "FL01_2", "FL01_3", "FL01_4", "FL02_1", "FL02_2", "FL02_3", "FL02_4", "FL03_A", "FL03_B",
              "FL04_1", "FL05_1", "FL05_2"},
          25);
  AddText(c, {"FL06_A", "FL06_B"}, 50);
  AddText(c, {"FL07_1"}, 25);
  AddText(c, {"FL08", "FL08_A", "FL08_B", "FL09_A", "FL09_B", "FL09_C"}, 50);
  AddText(c, {"FL09_D", "FL09_E", "FL10", "FL11"}, 25);
  AddText(c, {"FL12", "FL13", "FL14", "FL15", "FL16", "FL17"}, 50);
  AddText(c, {"FL18", "FL19", "FL20", "FL21", "FL22", "FL23", "FL24", "FL25", "FL26", "FL27", "FL28", "FL29",
              "FL30_A", "FL30_B"},
          25);
  // Each round adds a pair, such as FL31_A and FL31_A1, and line A is finished for the four boxes
  // before line B starts. The second column of a pair is 25 wide except for FL34_, where it is 50.
  // The box is made a std::string for that test because comparing the bare pointers would not
  // compare the text.
  for (const char* line : {"A", "B"}) {
    for (const char* box : {"FL31_", "FL32_", "FL33_", "FL34_"}) {
      const std::string code = std::string(box) + line;
      Add(c, code + " VARCHAR(25)");
      Add(c, code + "1 VARCHAR(" + (std::string(box) == "FL34_" ? "50" : "25") + ")");
    }
  }
  return {"tbl_PARTA_Main", c};
}

TTable PartB() {
  TColumns c;
  Add(c, "IDPart_B AUTOINC");
  AddText(c, {"FL35_A", "FL35_B", "FL36_A", "FL36_B", "FL35_A1", "FL35_A2", "FL35_B1", "FL35_B2", "FL36_A1",
              "FL36_A2", "FL36_B1", "FL36_B2", "FL37_A", "FL37_B", "FL38_A", "FL38_B", "FL38_C1", "FL38_C2",
              "FL38_C3"},
          50);
  // Two loops rather than one, so the twelve columns FL39_A to FL41_D come before FL39_A1 to
  // FL41_D1. Merging them would change the column order of the table.
  for (const char* box : {"FL39_", "FL40_", "FL41_"}) AddSeries(c, box, {"A", "B", "C", "D"}, 50);
  for (const char* box : {"FL39_", "FL40_", "FL41_"}) AddSeries(c, box, {"A1", "B1", "C1", "D1"}, 50);
  // Left out of a table made for a build below 32.
  Add(c, "FL49_A CHAR(20)", 32);
  Add(c, "PRIMARY KEY (IDPart_B)");
  return {"tbl_PARTB_Main", c};
}

TTable PartC() {
  TColumns c;
  Add(c, "IDPart_C AUTOINC");
  Add(c, "Claim_ID INTEGER");
  Add(c, "Line INTEGER");
  Add(c, "Page INTEGER");
  AddText(c, {"Creation_Date", "FL42"}, 50);
  AddText(c, {"FL43"}, 150);
  AddText(c, {"FL44", "FL45", "FL46"}, 50);
  Add(c, "FL47 FLOAT");
  Add(c, "FL48 FLOAT");
  AddText(c, {"FL49"}, 50);
  Add(c, "PRIMARY KEY (IDPart_C)");
  // Claim_ID is not unique, since one claim has many lines; the index lets them be found by claim
  // without reading the whole table.
  Add(c, "INDEX CLAIM_ID (Claim_ID)");
  return {"tbl_PARTC_Main", c};
}

TTable PartD() {
  TColumns c;
  Add(c, "IDPart_D AUTOINC");
  for (const char* box : {"FL50_", "FL51_", "FL52_", "FL53_", "FL54_", "FL55_"}) AddSeries(c, box, {"A", "B", "C"}, 50);
  AddText(c, {"FL56"}, 50);
  for (const char* box : {"FL57_", "FL58_", "FL59_", "FL60_", "FL61_", "FL62_", "FL63_", "FL64_", "FL65_"})
    AddSeries(c, box, {"A", "B", "C"}, 50);
  Add(c, "PRIMARY KEY (IDPart_D)");
  return {"tbl_PARTD_Main", c};
}

TTable PartE() {
  // The same letters name the FL67_ text columns and the iFL67_ flag columns, so a letter added
  // here widens both sets.
  static const std::initializer_list<const char*> kLetters = {"A", "B", "C", "D", "E", "F", "G", "H", "I",
                                                             "J", "K", "L", "M", "N", "O", "P", "Q"};
  TColumns c;
  Add(c, "IDPart_E AUTOINC");
  AddText(c, {"FL66", "FL67"}, 50);
  AddSeries(c, "FL67_", kLetters, 50);
  AddText(c, {"FL68_A", "FL68_B", "FL69", "FL70_A", "FL70_B", "FL70_C", "FL71", "FL72_A", "FL72_B", "FL72_C",
              "FL73", "FL74_C", "FL74_D"},
          50);
  // FL74_C and FL74_D exist as columns themselves, added just above. This series adds FL74_CA to
  // FL74_CE beside them, and the next one FL74_DA to FL74_DE.
  AddSeries(c, "FL74_C", {"A", "B", "C", "D", "E"}, 50);
  AddSeries(c, "FL74_D", {"A", "B", "C", "D", "E"}, 50);
  AddText(c, {"FL75"}, 50);
  AddSeries(c, "FL76", {"", "_A", "_B", "_C", "_D"}, 50);
  AddSeries(c, "FL77", {"", "_A", "_B", "_C", "_D"}, 50);
  AddSeries(c, "FL78", {"", "_A", "_B", "_C", "_D", "_E"}, 50);
  AddSeries(c, "FL79", {"", "_A", "_B", "_C", "_D", "_E"}, 50);
  AddSeries(c, "FL80_", {"1", "2", "3", "4"}, 50);
  for (const char* line : {"A", "B", "C", "D"}) AddSeries(c, std::string("FL81_") + line, {"1", "2", "3"}, 50);
  // The flags from here on came with build 36 and stand after the older columns, so leaving them
  // out for an earlier build does not move the others.
  Add(c, "iFL67 CHAR(1)", 36);
  for (const char* l : kLetters) Add(c, std::string("iFL67_") + l + " CHAR(1)", 36);
  for (const char* l : {"A", "B", "C"}) Add(c, std::string("iFL72_") + l + " CHAR(1)", 36);
  Add(c, "PRIMARY KEY (IDPart_E)");
  return {"tbl_PARTE_Main", c};
}

// One row links the parts of a claim by their ids. There is no primary key here, and the index on
// UB04FK_PARTA serves the search by claim.
TTable Main() {
  TColumns c;
  for (const char* name : {"UB04FK_PARTA", "UB04FK_PARTB", "UB04FK_PartC", "UB04FK_PARTD", "UB04FK_PARTE"})
    Add(c, std::string(name) + " INTEGER");
  Add(c, "INDEX UB04FK_PARTA (UB04FK_PARTA)");
  return {"UB04_Main", c};
}

TTable Patient() {
  TColumns c;
  Add(c, "PATIENTID AUTOINC");
  // The first round adds FL08_A and the rest of the set, the second the same set with an "I" in
  // front, such as IFL08_A. The columns inside the empty-prefix test occur once and lie between
  // the two sets.
  for (const char* p : {"", "I"}) {
    const std::string s(p);
    Add(c, s + "FL08_A VARCHAR(50)");
    Add(c, s + "FL08_B VARCHAR(29)");
    Add(c, s + "FL09_A VARCHAR(40)");
    Add(c, s + "FL09_B VARCHAR(30)");
    AddSeries(c, s + "FL09_", {"C", "D", "E"}, 25);
    Add(c, s + "FL10 VARCHAR(50)");
    Add(c, s + "FL11 VARCHAR(20)");
    if (s.empty()) {
      AddText(c, {"RELATION_INSURED", "MARITAL_STATUS"}, 30);
      Add(c, "EMPLOYED FLOAT");
      AddText(c, {"EDUCATION_STATUS"}, 30);
    }
  }
  AddText(c, {"HEALTH_PLAN_ID"}, 30);
  Add(c, "ASSIGNMENT BOOLEAN");
  AddText(c, {"GROUP_NAME"}, 50);
  AddText(c, {"GROUP_ID", "TREATMENT_AUTH_CODE"}, 30);
  AddText(c, {"EMPLOYER_NAME"}, 50);
  AddText(c, {"PAYER_NAME"}, 23);
  AddChangeStamp(c);
  AddText(c, {"UB04SK_PARTA"}, 50);
  Add(c, "PRIMARY KEY (PATIENTID)");
  return {"tblPatient", c};
}

TTable Provider() {
  TColumns c;
  Add(c, "PROVIDERID AUTOINC");
  AddText(c, {"FL01_1", "FL01_2", "FL01_3"}, 25);
  AddText(c, {"FL01_4", "PROVIDERNPI", "PROVIDEREIN"}, 50);
  AddChangeStamp(c);
  AddText(c, {"UB04SK_PartA"}, 50);
  Add(c, "PRIMARY KEY (PROVIDERID)");
  return {"tblProvider", c};
}

TTable Provider2() {
  TColumns c;
  Add(c, "PROVIDERID AUTOINC");
  AddText(c, {"FL01_1"}, 25);
  AddText(c, {"FL01_1B"}, 40);
  AddText(c, {"FL01_2", "FL01_3"}, 25);
  AddText(c, {"FL01_4", "PROVIDERNPI", "PROVIDEREIN"}, 50);
  AddText(c, {"PROVIDERQUALIFIER"}, 10);
  AddChangeStamp(c);
  AddText(c, {"UB04SK_PartA"}, 50);
  Add(c, "PRIMARY KEY (PROVIDERID)");
  return {"tblProvider2", c};
}

TTable Insurance() {
  TColumns c;
  Add(c, "INSURANCEID AUTOINC");
  AddText(c, {"FL38_A", "FL38_B", "FL38_B2", "FL38_C"}, 25);
  AddText(c, {"FL38_D"}, 2);
  AddText(c, {"FL38_E"}, 5);
  AddChangeStamp(c);
  Add(c, "PRIMARY KEY (INSURANCEID)");
  return {"tblInsurance", c};
}

TTable RevCodes() {
  TColumns c;
  Add(c, "CODE_ID AUTOINC");
  AddText(c, {"VACODE"}, 4);
  AddText(c, {"VADESC"}, 150);
  AddText(c, {"VACAT", "CODESC"}, 100);
  Add(c, "ChangeUser VARCHAR(50)");
  Add(c, "ChangeDate DATE");
  Add(c, "PRIMARY KEY (CODE_ID)");
  return {"tblRevCodes", c};
}

TTable Procedures() {
  TColumns c;
  AddText(c, {"CODEID", "CODEREF", "CODEDESIGNATION", "CODEFEE"}, 50);
  AddChangeStamp(c);
  return {"tblProcedure", c};
}

TTable Diagnosis() {
  TColumns c;
  AddText(c, {"CODEID", "CODEREF", "CODEDESIGNATION"}, 50);
  AddChangeStamp(c);
  return {"tblDiagnosis", c};
}

// ID, CODE_ID, DESCRIPTION and the change stamp (in the order of `stampFirst`).
TTable IdCodeTable(const char* name, int size, bool dateFirst = false) {
  TColumns c;
  Add(c, "ID AUTOINC");
  AddText(c, {"CODE_ID", "DESCRIPTION"}, size);
  if (dateFirst) {
    Add(c, "CHANGEDATE DATE");
    Add(c, "CHANGEUSER VARCHAR(50)");
  } else {
    AddChangeStamp(c);
  }
  Add(c, "PRIMARY KEY (ID)");
  return {name, c};
}

// ID is a counter, so every new row gets a key of its own.
TTable CodeCodes() {
  TColumns c;
  Add(c, "ID AUTOINC");
  AddText(c, {"LEFT_CODE"}, 2);
  AddText(c, {"MIDDLE_CODE"}, 10);
  AddText(c, {"RIGHT_CODE"}, 12);
  AddText(c, {"DESCRIPTION"}, 20);
  AddChangeStamp(c);
  Add(c, "PRIMARY KEY (ID)");
  return {"tblCodeCodes", c};
}

// The occurrence and occurrence-span code tables, and the hour codes of the
// claim screens' hour boxes, share one shape.
TTable CodeTable(const std::string& name) {
  TColumns c;
  AddText(c, {"VACODE"}, 2);
  AddText(c, {"VADESC"}, 100);
  AddChangeStamp(c);
  return {name, c};
}

TTable CtHelp() {
  TColumns c;
  AddText(c, {"ctHelpNum"}, 2);
  AddText(c, {"TitleHelp"}, 100);
  Add(c, "DescriptionHelp MEMO");
  return {"tblctHelp", c};
}

TTable Settings() {
  TColumns c;
  // The type settings are FLOAT columns although SettingsRow fills them with whole numbers.
  for (const char* name : {"SETTINGSTYPE", "UPDATETYPE", "BACKUPTYPE", "FL52TYPE", "FL53TYPE", "OPENCLAIMBEHAVE"})
    Add(c, std::string(name) + " FLOAT");
  for (const char* name : {"DEFAULTP_Name", "DEFAULTP_Address", "DEFAULTP_City", "DEFAULTP_NPI", "DEFAULTP_EIN",
                           "DEFAULTP_Phone"})
    Add(c, std::string(name) + " MEMO");
  Add(c, "DEFAULTP_Settings FLOAT");
  Add(c, "FirstRun FLOAT");
  AddChangeStamp(c);
  Add(c, "PrintMode FLOAT");
  AddText(c, {"ProgPassword"}, 50);
  // Each of the three columns from here has a matching line in SettingsRow with the same build
  // number. Change one and the other has to change with it.
  Add(c, "ZeroDollar INTEGER", 37);
  Add(c, "PrintColorOutput INTEGER", 55);
  Add(c, "PrintChargesTotals INTEGER", 65);
  return {"tblSettings", c};
}

TTable Version() {
  TColumns c;
  AddText(c, {"CodesVersion", "BuildVersion"}, 20);
  return {"tblVersion", c};
}

std::vector<TTable> Tables() {
  std::vector<TTable> t = {Main(),      PartA(),     PartB(),      PartC(),      PartD(),     PartE(),
                           Patient(),   Provider(),  Provider2(),  Insurance(),  RevCodes(),  Procedures(),
                           Diagnosis(), IdCodeTable("tblECICode", 20),
                           IdCodeTable("tblPPSCodes", 20, true),
                           IdCodeTable("tblDiagnosisProcedures", 50),
                           CodeCodes()};
  // Makes FL31 to FL36. CodeTableNamesOfSchema runs the same range, so a change of the bounds
  // belongs in both places.
  for (int box = 31; box <= 36; ++box) t.push_back(CodeTable("FL" + std::to_string(box)));
  for (const std::string& name : LateCodeTables()) t.push_back(CodeTable(name));
  t.push_back(CodeTable("tblHours"));
  t.push_back(CtHelp());
  t.push_back(Settings());
  t.push_back(Version());
  return t;
}

std::string CreateTable(const TTable& table, int build) {
  std::string sql = "CREATE TABLE " + table.name + " (";
  bool first = true;
  for (const TColumn& col : table.columns) {
    // For build 36 the iFL67 columns (since 36) stay in and ZeroDollar (since 37) is skipped.
    // `first` is cleared only by an entry really written, so a skipped one leaves no stray comma.
    if (col.since > build) continue;
    sql += (first ? "" : ", ") + col.def;
    first = false;
  }
  return sql + ")";
}

// The settings row: SettingsType 1, FirstRun 0 (the settings page is
// offered at the first start), charges totals per claim, printing on blank
// paper in red, no automatic update, no backup reminder, "Y" for FL52/FL53.
std::string SettingsRow(int build) {
  // Names and values pair up by position, ten of each here, and each conditional line below adds
  // one to both. Build 60, for example, gets ZeroDollar 0 and PrintColorOutput 1 but no
  // PrintChargesTotals. Columns not named, such as the DEFAULTP_ texts, are given no value.
  std::string cols = "SETTINGSTYPE, UPDATETYPE, BACKUPTYPE, FL52TYPE, FL53TYPE, OPENCLAIMBEHAVE, "
                     "DEFAULTP_Settings, FirstRun, PrintMode, ProgPassword";
  std::string values = "1, 0, 0, 1, 1, 0, 0, 0, 1, ''";
  if (build >= 37) cols += ", ZeroDollar", values += ", 0";
  if (build >= 55) cols += ", PrintColorOutput", values += ", 1";
  if (build >= 65) cols += ", PrintChargesTotals", values += ", 1";
  return "INSERT INTO tblSettings (" + cols + ") VALUES (" + values + ")";
}

}  // namespace

// These are the tables BuildDatabase hands to the FillCodeTables service. tblHours has the same
// shape as the FL tables but is not in the list.
std::vector<std::string> CodeTableNamesOfSchema() {
  std::vector<std::string> names;
  for (int box = 31; box <= 36; ++box) names.push_back("FL" + std::to_string(box));
  for (const std::string& name : LateCodeTables()) names.push_back(name);
  names.push_back("tblRevCodes");
  return names;
}

const std::vector<std::string>& LateCodeTables() {
  // Both the schema and the list of tables to fill read these names, so one added here is created
  // and offered for filling.
  static const std::vector<std::string> names = {"FL59", "FL76"};
  return names;
}

// Gives the statement for a single code table in the shape a new database gets; it does not check
// that the name belongs to the schema.
std::string CodeTableStatement(const std::string& name) { return CreateTable(CodeTable(name), kCurrentSchemaBuild); }

const std::vector<TListIndex>& ListIndexes() {
  // Index names longer than ten characters are cut to ten, so HEALTH_PLAN_ID is indexed as
  // HEALTH_PLA. The same name is used on several tables, TBLPROVIDE on two for example, so an
  // index is identified by table and name together.
  static const std::vector<TListIndex> indexes = {
      {"tblPatient", "GROUP_ID", "GROUP_ID"},
      {"tblPatient", "HEALTH_PLA", "HEALTH_PLAN_ID"},
      {"tblPatient", "PATIENTID", "PATIENTID"},
      {"tblPatient", "TBLPATIENT", "UB04SK_PARTA"},
      {"tblPatient", "TREATMENT_", "TREATMENT_AUTH_CODE"},
      {"tblInsurance", "INSURANCEI", "INSURANCEID"},
      {"tblProvider", "TBLPROVIDE", "UB04SK_PartA"},
      {"tblProvider2", "TBLPROVIDE", "UB04SK_PartA"},
      {"tblDiagnosis", "CODEDESIGN", "CODEDESIGNATION"},
      {"tblDiagnosis", "CODEID", "CODEID"},
      {"tblDiagnosis", "CODEREF", "CODEREF"},
      {"tblProcedure", "CODEDESIGN", "CODEDESIGNATION"},
      {"tblProcedure", "CODEID", "CODEID"},
      {"tblProcedure", "CODEREF", "CODEREF"},
      {"tblProcedure", "CODEFEE", "CODEFEE"},
  };
  return indexes;
}

std::string DatabasePassword() {
  // A password kept in the settings goes before the built-in default, which is used only when the
  // setting reads as empty.
  const QString setting = osRegistry().ReadValue(QStringLiteral("Database"), QStringLiteral("Password"));
  return setting.isEmpty() ? std::string(kDefaultDatabasePassword) : setting.toStdString();
}

std::vector<std::string> SchemaStatements(int build) {
  std::vector<std::string> statements;
  // Tables come first because the indexes and the two INSERT statements after them need their
  // tables to exist.
  for (const TTable& table : Tables()) statements.push_back(CreateTable(table, build));
  // This index keeps claim ids unique. The plain index IDPART_A a few lines down covers the same
  // column under its own name.
  statements.push_back("CREATE UNIQUE INDEX PRIMARYKEY ON tbl_PARTA_Main (IDPART_A)");
  statements.push_back("CREATE INDEX ID_PATIENT ON tbl_PARTA_Main (ID_PATIENT)");
  statements.push_back("CREATE INDEX ID_PROVIDE ON tbl_PARTA_Main (ID_PROVIDER)");
  statements.push_back("CREATE INDEX IDPART_A ON tbl_PARTA_Main (IDPART_A)");
  for (const TListIndex& index : ListIndexes())
    statements.push_back(std::string("CREATE INDEX ") + index.Name + " ON " + index.Table + " (" + index.Column + ")");
  statements.push_back(SettingsRow(build));
  // BuildVersion records the build asked for, so it agrees with the columns left in or out above.
  // CodesVersion is the same constant for any build.
  statements.push_back(std::string("INSERT INTO tblVersion (CodesVersion, BuildVersion) VALUES ('") + kCodesVersion +
                       "', '" + std::to_string(build) + "')");
  return statements;
}

// In milliseconds; the message for a lock that stays busy divides it by 1000, so 120000 is told as
// 120 seconds.
int gDatabaseMakeWaitMs = 120000;

namespace {

bool FileAt(const std::string& fileName) {
  // exists() follows a symbolic link and answers false when its target is gone. The second test
  // counts such a link as a file that is there, so no database is made over it.
  const QFileInfo info(QString::fromStdString(fileName));
  return info.exists() || info.isSymLink();
}

// Builds the database under "<fileName>.new" and renames it into place;
// the caller holds the make lock.
void BuildDatabase(const std::string& fileName, const std::string& password, int build) {
  // What a start cut short left goes: no other maker can be at work now.
  const std::string building = fileName + ".new";
  QFile::remove(QString::fromStdString(building));
  QFile::remove(QString::fromStdString(building + "-journal"));
  {
    // The inner block ends the life of the database component and its query before the file is
    // renamed below.
    TKRVDatabase db;
    db.SetDatabaseName("UB04_NEW");
    db.SetDatabaseFileName(building);
    db.Password = password;
    db.MaxConnections = 5;
    // The widest claim part holds over a hundred text columns.
    db.PageSize = kDatabasePageSize;
    db.SilentMode = true;
    try {
      db.CreateDatabase();
      db.Open();
      // The query finds its database by the component name, so this name must equal the one given
      // to `db` above.
      TKRVQuery query;
      query.SetDatabaseName("UB04_NEW");
      for (const std::string& statement : SchemaStatements(build)) {
        query.SetSQL(statement);
        query.ExecSQL();
      }
      query.Close();
      // The service is optional. Without it the code tables stay empty, as the schema's own INSERT
      // statements fill only the settings and version tables. It runs while the database is still
      // open, after the tables exist.
      if (ClaimServices().FillCodeTables) ClaimServices().FillCodeTables(db, CodeTableNamesOfSchema());
      db.Close();
    } catch (...) {
      // The database is closed before its files are deleted, and the error then goes on to the
      // caller, so a failed attempt leaves no temporary file for the next one.
      db.Close();
      QFile::remove(QString::fromStdString(building));
      QFile::remove(QString::fromStdString(building + "-journal"));
      throw;
    }
  }
  // The new file's journal is spent once the file is closed; it goes with
  // the temporary name.
  QFile::remove(QString::fromStdString(building + "-journal"));
  // QFile::rename does not overwrite. If something has taken the name meanwhile, the new file is
  // dropped and the error raised, and what is there stays untouched.
  if (!QFile::rename(QString::fromStdString(building), QString::fromStdString(fileName))) {
    QFile::remove(QString::fromStdString(building));
    AppRaise(kErrDatabaseFileNotMade, fileName);
  }
}

}  // namespace

bool MakeDefaultDatabase(const std::string& fileName, const std::string& password, int build) {
  // A quick answer for the usual start, without touching the lock. It is not enough alone, as
  // another copy may be making the file right now, so the test is repeated once the lock is held.
  if (FileAt(fileName)) return false;
  TKRVLockFile lock(fileName + ".new-lock");
  if (!lock.Lock(gDatabaseMakeWaitMs)) {
    // Two failures are told apart: another copy still holds the lock after the whole wait, or the
    // lock file itself could not be had, where the lock's own error text is passed on.
    if (lock.Busy()) AppRaise(kErrDatabaseBeingMade, fileName, std::to_string(gDatabaseMakeWaitMs / 1000));
    AppRaise(kErrDatabaseMakeLock, fileName, lock.Error());
  }
  // Made by the copy that held the lock before.
  const bool made = !FileAt(fileName);
  try {
    if (made) BuildDatabase(fileName, password, build);
  } catch (...) {
    // The lock goes on failure too, so a waiting copy can try the build itself.
    lock.Remove();
    throw;
  }
  lock.Remove();
  // False means another copy made the database during the wait; the file is there and the caller
  // can open it.
  return made;
}

// For callers that need a new file: where MakeDefaultDatabase quietly accepts an existing one,
// this raises an error.
void CreateDefaultDatabase(const std::string& fileName, const std::string& password, int build) {
  if (!MakeDefaultDatabase(fileName, password, build)) AppRaise(kErrDatabaseFileExists, fileName);
}

// Sets the component for shared use. BuildDatabase does not call this, since it works alone on a
// file under a temporary name.
void SetProgramConnection(TKRVDatabase& db) {
  db.MultiUser = true;
  db.Exclusive = false;
  db.MaxConnections = 5;
  db.DisableTempFiles = true;
}
