// The table and index definition statements run through the query
// component on the in-memory database and on a database file, checked
// through the definitions the table then has (fields, types, sizes,
// defaults, limits, indexes, primary key) and through its rows.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KRVTestDatabases.h"
#include "KRVTestSql.h"
#include "KRVTestUtil.h"
#include "engine/sql/KRVDDLTable.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/sql/KRVQuery.h"
#include "engine/client/KRVTable.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "engine/sql/KRVSQLParams.h"
#include "platform/dataset/KRVDBError.h"

using krvtest::RaisedCode;

namespace {

std::string Plain(const std::string& message) { return message.substr(0, message.find(" - Native error")); }
TKRVPlatformVariant Int(int v) { return TKRVPlatformVariant::Integer(varInteger, v); }

class DDLTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    FDb.Point(Session);
    Session.SetConnected(true);
    Query = std::make_unique<TKRVQuery>();
    Query->EngineSession = &Session;
    Query->SetDatabaseName(FDb.Name);
  }
  void TearDown() override {
    if (Session.InTransaction) Session.Rollback();
    for (const char* name : {"T", "U", "TYPES", "X.Y"}) {
      auto t = FDb.Table(Session, name);
      if (t->Exists()) t->DeleteTable();  // the memory database outlives the test
    }
    Query.reset();
    Session.SetConnected(false);
  }

  // Statements run on the fixture's query.
  krvtest::TSqlTarget Sql() { return *Query; }
  // "NAME type size [NN]" per field, in column order.
  std::vector<std::string> Fields(const std::string& name) {
    auto t = FDb.Table(Session, name);
    t->Open();
    std::vector<std::string> out;
    TKRVAdvFieldDefs& defs = t->AdvFieldDefs();
    for (int32_t i = 0; i < defs.GetCount(); ++i) {
      const TKRVAdvFieldDef& d = *defs.GetItem(i);
      out.push_back(d.Name + " " + std::to_string(d.DataType) + " " + std::to_string(d.Size) +
                    (d.Required ? " NN" : ""));
    }
    return out;
  }
  // "NAME fields desc caseins options" per index.
  std::vector<std::string> Indexes(const std::string& name) {
    auto t = FDb.Table(Session, name);
    t->Open();
    std::vector<std::string> out;
    TKRVAdvIndexDefs& defs = t->AdvIndexDefs();
    for (int32_t i = 0; i < defs.GetCount(); ++i) {
      const TKRVAdvIndexDef& d = *defs.GetItem(i);
      out.push_back(d.Name + " " + d.Fields + " " + d.DescFields + " " + d.CaseInsFields + " " +
                    std::to_string(d.Options));
    }
    return out;
  }
  std::vector<std::string> Column(const std::string& table, const std::string& field) {
    auto t = FDb.Table(Session, table);
    t->Open();
    std::vector<std::string> out;
    for (t->First(); !t->Eof(); t->Next())
      out.push_back(t->FieldByName(field)->IsNull() ? "NULL" : t->FieldByName(field)->GetAsString());
    return out;
  }

  krvtest::TTestDatabase FDb{GetParam()};
  TKRVLocalSession Session;
  std::unique_ptr<TKRVQuery> Query;
};

TEST_P(DDLTest, CreateTableStoresColumnsDefaultsLimitsAndKeys) {
  ASSERT_EQ(ExecCode(Sql(),
                     "CREATE TABLE T (ID AUTOINC(INTEGER, INCREMENT 1, STARTVALUE 100),\n"
                     "  NAME VARCHAR(40) NOT NULL DEFAULT 'x',\n"
                     "  QUOTE VARCHAR(30) DEFAULT 'say \"hi\", it''s',\n"
                     "  AMOUNT LARGEINT MINVALUE -5 MAXVALUE 1000,\n"
                     "  SEEN DATE DEFAULT CURRENT_DATE, NOTE MEMO BLOBCOMPRESSIONALGORITHM zlib BLOBCOMPRESSIONMODE 6,\n"
                     "  CODE CHAR(3) UNIQUE, PRIMARY KEY (ID), INDEX (NAME DESC NOCASE, CODE))"),
            0);
  EXPECT_EQ(Fields("T"), (std::vector<std::string>{"ID 12 0", "NAME 2 40 NN", "QUOTE 2 30", "AMOUNT 8 0",
                                                     "SEEN 25 0", "NOTE 33 0", "CODE 1 3"}));
  EXPECT_EQ(Indexes("T"), (std::vector<std::string>{"C_Unique$CODE CODE   2", "C_PK$ID ID   1",
                                                      "i$NAME$CODE NAME;CODE NAME NAME 0"}));
  auto t = FDb.Table(Session, "T");
  t->Open();
  const TKRVAdvFieldDefs& defs = t->AdvFieldDefs();
  EXPECT_EQ(defs.GetItem(0)->AutoincInitialValue, 100);
  EXPECT_EQ(defs.GetItem(3)->MinValue.GetAsLargeInt(), -5);
  EXPECT_EQ(defs.GetItem(3)->MaxValue.GetAsLargeInt(), 1000);
  EXPECT_EQ(defs.GetItem(5)->BlobCompressionAlgorithm, 1);
  EXPECT_EQ(defs.GetItem(5)->BlobCompressionLevel, 6);

  // New records get the counter and the defaults; the limits hold.
  t->Append();
  t->FieldByName("AMOUNT")->SetAsInteger(-5);
  t->Post();
  t->Append();
  t->FieldByName("AMOUNT")->SetAsInteger(-6);
  EXPECT_ANY_THROW(t->Post());
  t->Cancel();
  t->First();
  // The counter starts at the initial value: the first record gets the next.
  EXPECT_EQ(t->FieldByName("ID")->GetAsInteger(), 101);
  EXPECT_EQ(t->FieldByName("NAME")->GetAsString(), "x");
  EXPECT_EQ(t->FieldByName("QUOTE")->GetAsString(), "say \"hi\", it's");
  EXPECT_FALSE(t->FieldByName("SEEN")->IsNull());
  t->Close();

  // A create that fails leaves no table behind.
  std::string failure;
  EXPECT_EQ(ExecCode(Sql(), "CREATE TABLE U (A INTEGER, INDEX (NOSUCH))", &failure), 30248);
  EXPECT_EQ(Plain(failure).rfind("Error creating table: '", 0), 0u) << failure;
  EXPECT_FALSE(FDb.Table(Session, "U")->Exists());

  EXPECT_EQ(ExecCode(Sql(), "CREATE TABLE IF NOT EXISTS T (A INTEGER)"), 0);
  EXPECT_EQ(Fields("T").size(), 7u);  // untouched
  std::string message;
  EXPECT_EQ(ExecCode(Sql(), "CREATE TABLE t (A INTEGER)", &message), 30247);
  EXPECT_EQ(Plain(message), "Cannot create table. Table 't' already exists");
}

TEST_P(DDLTest, DefaultsGiveNewRecordsTheirValues) {
  ASSERT_EQ(ExecCode(Sql(),
                     "CREATE TABLE T (ID INTEGER, B BOOLEAN DEFAULT TRUE, N INTEGER DEFAULT -3, F FLOAT DEFAULT 1.5,\n"
                     "  E INTEGER DEFAULT (2 + 3) * 4, S VARCHAR(5) DEFAULT NULL, Q VARCHAR(9) DEFAULT 'a''b\"c',\n"
                     "  W VARCHAR(40) DEFAULT \"now\", D DATE DEFAULT 'NOW')"),
            0);
  auto t = FDb.Table(Session, "T");
  t->Open();
  t->Append();
  t->FieldByName("ID")->SetAsInteger(1);
  t->Post();
  t->First();
  EXPECT_TRUE(t->FieldByName("B")->GetAsBoolean());
  EXPECT_EQ(t->FieldByName("N")->GetAsInteger(), -3);
  EXPECT_DOUBLE_EQ(t->FieldByName("F")->GetAsFloat(), 1.5);
  EXPECT_EQ(t->FieldByName("E")->GetAsInteger(), 20);
  EXPECT_TRUE(t->FieldByName("S")->IsNull());
  EXPECT_EQ(t->FieldByName("Q")->GetAsString(), "a'b\"c");
  // A date word, quoted or not, is evaluated for each record.
  EXPECT_NE(t->FieldByName("W")->GetAsString(), "now");
  EXPECT_FALSE(t->FieldByName("D")->IsNull());
}

TEST_P(DDLTest, TheDialectsTypeNames) {
  struct TypeCase {
    const char* word;
    int code;
  };
  const TypeCase cases[] = {
      {"CHAR(4)", 1},      {"FIXEDCHAR(4)", 1}, {"STRING(4)", 2},     {"VARCHAR(4)", 2},     {"VARCHAR2(4)", 2},
      {"WIDECHAR(4)", 3},  {"FIXEDWIDECHAR(4)", 3}, {"WIDESTRING(4)", 4}, {"WIDEVARCHAR(4)", 4}, {"SHORTINT", 5},
      {"SIGNEDINT8", 5},   {"SMALLINT", 6},     {"SIGNEDINT16", 6},   {"INTEGER", 7},        {"SIGNEDINT32", 7},
      {"LARGEINT", 8},     {"INT64", 8},        {"SIGNEDINT64", 8},   {"BYTE", 9},           {"UNSIGNEDINT8", 9},
      {"WORD", 10},        {"UNSIGNEDINT16", 10}, {"CARDINAL", 11},   {"UNSIGNEDINT32", 11}, {"SINGLE", 20},
      {"FLOAT", 21},       {"DOUBLE", 21},      {"EXTENDED", 22},     {"LOGICAL", 23},       {"BOOLEAN", 23},
      {"BOOL", 23},        {"BIT", 23},         {"CURRENCY", 24},     {"MONEY", 24},         {"DATE", 25},
      {"TIME", 26},        {"DATETIME", 27},    {"TIMESTAMP", 28},    {"BYTES(4)", 29},      {"VARBYTES(4)", 30},
      {"BLOB", 31},        {"GRAPHIC", 32},     {"MEMO", 33},         {"CLOB", 33},          {"FORMATTEDMEMO", 34},
      {"WIDEMEMO", 35},    {"WIDECLOB", 35},    {"GUID", 36},
  };
  std::string sql = "CREATE TABLE TYPES (";
  for (size_t i = 0; i < std::size(cases); ++i) sql += (i ? ", C" : "C") + std::to_string(i) + " " + cases[i].word;
  ASSERT_EQ(ExecCode(Sql(), sql + ")"), 0);
  std::vector<std::string> fields = Fields("TYPES");
  ASSERT_EQ(fields.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string stored = fields[i].substr(fields[i].find(' ') + 1);
    EXPECT_EQ(std::stoi(stored), cases[i].code) << cases[i].word;
  }

  // The counters: each auto-increment word, and AUTOINC over an integer type.
  const TypeCase counters[] = {
      {"AUTOINC", 12},        {"AUTOINCSHORTINT", 13}, {"AUTOINCSMALLINT", 14}, {"AUTOINCINTEGER", 15},
      {"AUTOINCLARGEINT", 16}, {"AUTOINCBYTE", 17},    {"AUTOINCWORD", 18},     {"AUTOINCCARDINAL", 19},
      {"AUTOINC(SHORTINT)", 13}, {"AUTOINC(SMALLINT)", 14}, {"AUTOINC(INTEGER)", 12}, {"AUTOINC(INT64)", 16},
      {"AUTOINC(BYTE)", 17},  {"AUTOINC(WORD)", 18},   {"AUTOINC(UNSIGNEDINT32)", 19},
      {"AUTOINC(AUTOINCWORD, CYCLED, MINVALUE -3, MAXVALUE 9)", 18},
  };
  for (const auto& c : counters) {
    ASSERT_EQ(ExecCode(Sql(), std::string("CREATE TABLE U (ID ") + c.word + ")"), 0) << c.word;
    EXPECT_EQ(Fields("U")[0], "ID " + std::to_string(c.code) + " 0") << c.word;
    ASSERT_EQ(ExecCode(Sql(), "DROP TABLE U"), 0);
  }

  // Words the dialect refuses.
  for (const char* word : {"INT", "NUMERIC", "DECIMAL", "NVARCHAR"}) {
    std::string message;
    EXPECT_EQ(ExecCode(Sql(), std::string("CREATE TABLE U (A ") + word + ")", &message), 30232) << word;
    EXPECT_EQ(Plain(message), std::string("Unknown field type '") + word + "' at line 1, column 19");
  }
}

TEST_P(DDLTest, ParseErrorsNameTheTokenAndItsPlace) {
  struct Case {
    const char* sql;
    int32_t code;
    const char* message;
  };
  const Case cases[] = {
      {"CREATE TABLE", 30249, "Blank SQL command"},
      {"CREATE TABLE IF EXISTS T (A INTEGER)", 30486, "Token 'NOT' expected, but 'EXISTS' found at line 1, column 17"},
      {"CREATE TABLE T A INTEGER", 30226, "Token '(' expected, but 'INTEGER' found at line 1, column 18"},
      {"CREATE TABLE T (5 INTEGER)", 30227, "Field name expected, but '5' found at line 1, column 17"},
      {"CREATE TABLE T (A 5)", 30228, "Field type expected, but '5' found at line 1, column 19"},
      {"CREATE TABLE T (A VARCHAR)", 30233, "'(' symbol expected, but ')' found at line 1, column 26"},
      {"CREATE TABLE T (A VARCHAR(x))", 30235, "Decimal constant expected, but 'x' found at line 1, column 27"},
      {"CREATE TABLE T (A VARCHAR(4, 2))", 30236, "')' or ',' symbol expected, but ',' found at line 1, column 28"},
      {"CREATE TABLE T (A INTEGER 5)", 30229, "')' or ',' symbol expected, but '5' found at line 1, column 27"},
      {"CREATE TABLE T (A INTEGER NOT 5)", 30237, "'NULL' expected (for NOT NULL), but '5' found at line 1, column 31"},
      {"CREATE TABLE T (A INTEGER NOT DEFAULT)", 2011,
       "'NULL' expected (for NOT NULL), but 'DEFAULT' found at line 1, column 31"},
      {"CREATE TABLE T (A INTEGER DEFAULT 1 DEFAULT 2)", 30299, "default value for column 'A' declared twice"},
      {"CREATE TABLE T (A INTEGER DEFAULT *)", 30297, "Error parsing parameter '*' at line 1, column 35"},
      {"CREATE TABLE T (A INTEGER MINVALUE x)", 30592, "Integer expected, but 'x' found at line 1, column 36"},
      {"CREATE TABLE T (A AUTOINC(FLOAT))", 30295, "Unsupported Autoinc DataType (FLOAT) found at line 1, column 27"},
      {"CREATE TABLE T (A AUTOINC(FOO))", 30294, "Unexpected token 'FOO' found at line 1, column 27"},
      {"CREATE TABLE T (A AUTOINCWORD(INTEGER))", 30294, "Unexpected token 'INTEGER' found at line 1, column 31"},
      {"CREATE TABLE T (A AUTOINC(INCREMENT x))", 30292, "Integer expected, but 'x' found at line 1, column 37"},
      {"CREATE TABLE T (A AUTOINC(INCREMENT 99999999999999999999))", 30291,
       "Integer expected, but '99999999999999999999' found at line 1, column 37"},
      {"CREATE TABLE T (A INTEGER, UNIQUE KEY (A))", 30268, "'INDEX' keyword expected, but 'KEY' found at line 1, column 35"},
      {"CREATE TABLE T (A INTEGER, INDEX 5 (A))", 30269, "index name expected, but '5' found at line 1, column 34"},
      {"CREATE TABLE T (A INTEGER, INDEX (5))", 30274, "Field name expected, but '5' found at line 1, column 35"},
      {"CREATE TABLE T (A INTEGER) x", 30246, "Unexpected token 'x' found at line 1, column 28"},
      {"DROP TABLE", 30251, "Blank SQL command"},
      {"DROP TABLE 5", 30230, "Table name expected, but '5' found at line 1, column 12"},
      {"DROP TABLE F.,", 30230, "Table name expected, but ',' found at line 1, column 14"},
      {"DROP TABLE MEMORY ,", 30231, "Table name expected, but ',' found at line 1, column 19"},
      {"DROP TABLE T AS 5", 30177, "Field pseudonym expected, but '5' found at line 1, column 17"},
      {"DROP TABLE T PASSWORD 5", 30238,
       "Quoted password expected (for PASSWORD \"passwordData\"), but '5' found at line 1, column 23"},
      {"DROP TABLE T x y", 30246, "Unexpected token 'y' found at line 1, column 16"},
      {"ALTER TABLE T DROP 5", 10408, "Field name expected, but expression '5...' found at line 1, column 20"},
      {"ALTER TABLE T DROP A, 5", 10406, "Unexpected token '5' found at line 1, column 23"},
      {"ALTER TABLE T DROP (A, B", 30059, "Missing symbol ')' at line 1, column 20"},
      {"DROP TABLE IF T", 30485, "Token 'EXISTS' expected, but 'T' found at line 1, column 15"},
      {"TRUNCATE", 30490, "Blank SQL command"},
      {"ALTER TABLE", 30261, "Blank SQL command"},
      // A word after the table name is its alias.
      {"ALTER TABLE T X SHRINK (A)", 30253, "ADD, DROP or MODIFY keyword expected, but 'SHRINK' found at line 1, column 17"},
      {"ALTER TABLE T SELECT (A)", 30252, "ADD, DROP or MODIFY keyword expected, but 'SELECT' found at line 1, column 15"},
      {"ALTER TABLE T RENAME A B", 30352, "Token 'TO' expected, but 'B' found at line 1, column 24"},
      {"RENAME TABLE", 30354, "Blank SQL command"},
      {"RENAME T U V", 30355, "Token 'TO' expected, but 'V' found at line 1, column 12"},
      {"RENAME T U", 30355, "Token 'TO' expected, but '' found at line 1, column 10"},
      {"CREATE INDEX IX T (A)", 30270, "'ON' keyword expected, but 'T' found at line 1, column 17"},
      {"CREATE INDEX IX FROM T (A)", 30271, "'ON' keyword expected, but 'FROM' found at line 1, column 17"},
      {"CREATE INDEX IX ON T 5", 30273, "'(' symbol expected, but '5' found at line 1, column 22"},
      {"CREATE UNIQUE X IX ON T (A)", 30267, "'INDEX' keyword expected, but 'X' found at line 1, column 15"},
      {"CREATE INDEX IX ON T (A, PASSWORD 5)", 30275,
       "Quoted password expected (for PASSWORD \"passwordData\"), but '5' found at line 1, column 35"},
      {"CREATE INDEX IX ON T (A DESC", 30059, "Missing symbol ')' at line 1, column 22"},
      {"DROP INDEX", 30278, "Unexpected end of SQL command found at line 1, column 6"},
      {"DROP INDEX IX", 30498, "Table name expected, but 'IX' found at line 1, column 12"},
      {"DROP INDEX F.T.", 30281, "Unexpected end of SQL command found at line 1, column 15"},
  };
  for (const auto& c : cases) {
    std::string message;
    EXPECT_EQ(ExecCode(Sql(), c.sql, &message), c.code) << c.sql;
    EXPECT_EQ(Plain(message), c.message) << c.sql;
  }
  std::string message;
  ExecCode(Sql(), "CREATE TABLE T (A INTEGER NOT DEFAULT)", &message);
  EXPECT_NE(message.find("Native error:  2011"), std::string::npos) << message;  // four digits, padded
}

TEST_P(DDLTest, DropTruncateAndRename) {
  ASSERT_EQ(ExecCode(Sql(), "CREATE TABLE T (A INTEGER, B VARCHAR(5), INDEX IX_A (A))"), 0);
  auto t = FDb.Table(Session, "T");
  t->Open();
  t->AppendRecord({Int(1), TKRVPlatformVariant::AnsiText("one")});
  t->AppendRecord({Int(2), TKRVPlatformVariant::AnsiText("two")});
  t->Close();

  EXPECT_EQ(ExecCode(Sql(), "TRUNCATE TABLE T"), 0);
  EXPECT_TRUE(Column("T", "A").empty());
  EXPECT_EQ(Fields("T"), (std::vector<std::string>{"A 7 0", "B 2 5"}));

  EXPECT_EQ(ExecCode(Sql(), "ALTER TABLE T RENAME COLUMN A TO AA; ALTER TABLE T RENAME B TO BB"), 0);
  EXPECT_EQ(Fields("T"), (std::vector<std::string>{"AA 7 0", "BB 2 5"}));
  EXPECT_EQ(ExecCode(Sql(), "RENAME T TO U"), 0);
  EXPECT_FALSE(FDb.Table(Session, "T")->Exists());
  EXPECT_EQ(ExecCode(Sql(), "RENAME TABLE U TO T; ALTER TABLE T RENAME TO U"), 0);
  EXPECT_TRUE(FDb.Table(Session, "U")->Exists());
  EXPECT_EQ(Indexes("U"), (std::vector<std::string>{"IX_A AA   0"}));

  EXPECT_EQ(ExecCode(Sql(), "DROP INDEX U.IX_A"), 0);
  EXPECT_TRUE(Indexes("U").empty());
  EXPECT_EQ(ExecCode(Sql(), "DROP TABLE U"), 0);
  EXPECT_FALSE(FDb.Table(Session, "U")->Exists());
  EXPECT_EQ(ExecCode(Sql(), "DROP TABLE IF EXISTS U; DROP TABLE NOSUCH"), 0);  // nothing to drop is no error
  std::string message;
  EXPECT_EQ(ExecCode(Sql(), "TRUNCATE NOSUCH", &message), 30491);
  EXPECT_EQ(Plain(message).rfind("Error truncating table: '", 0), 0u) << message;
}

TEST_P(DDLTest, AlterKeepsTheOtherIndexesAndTheRows) {
  ASSERT_EQ(ExecCode(Sql(),
                     "CREATE TABLE T (ID INTEGER NOT NULL, NAME VARCHAR(10), CODE CHAR(2), X INTEGER, Y INTEGER,\n"
                     "  PRIMARY KEY (ID), INDEX IX_NAME (NAME))"),
            0);
  auto t = FDb.Table(Session, "T");
  t->Open();
  for (int i = 1; i <= 3; ++i)
    t->AppendRecord({Int(i), TKRVPlatformVariant::AnsiText("n" + std::to_string(i)), TKRVPlatformVariant::AnsiText("c"),
                     Int(i), Int(i)});
  t->Close();

  ASSERT_EQ(ExecCode(Sql(), "ALTER TABLE T ADD (AMOUNT MONEY DEFAULT 0, INDEX IX_CODE (CODE))"), 0);
  EXPECT_EQ(Indexes("T"), (std::vector<std::string>{"C_PK$ID ID   1", "IX_NAME NAME   0", "IX_CODE CODE   0"}));
  ASSERT_EQ(ExecCode(Sql(), "ALTER TABLE T MODIFY (NAME VARCHAR(20) NOT NULL)"), 0);
  EXPECT_EQ(Fields("T"), (std::vector<std::string>{"ID 7 0 NN", "NAME 2 20 NN", "CODE 1 2", "X 7 0", "Y 7 0",
                                                     "AMOUNT 24 0"}));
  EXPECT_EQ(Indexes("T").size(), 3u);
  EXPECT_EQ(Column("T", "NAME"), (std::vector<std::string>{"n1", "n2", "n3"}));

  // DROP a, b drops both columns.
  ASSERT_EQ(ExecCode(Sql(), "ALTER TABLE T DROP X, Y"), 0);
  ASSERT_EQ(ExecCode(Sql(), "ALTER TABLE T DROP COLUMN AMOUNT"), 0);
  EXPECT_EQ(Fields("T"), (std::vector<std::string>{"ID 7 0 NN", "NAME 2 20 NN", "CODE 1 2"}));
  EXPECT_EQ(Column("T", "ID"), (std::vector<std::string>{"1", "2", "3"}));

  // A refused ALTER changes nothing.
  std::string message;
  EXPECT_EQ(ExecCode(Sql(), "ALTER TABLE T ADD (Z INTEGER, NAME INTEGER)", &message), 30265);
  EXPECT_EQ(Plain(message).rfind("Error altering table: 'Field by name 'NAME' already exists", 0), 0u) << message;
  EXPECT_EQ(ExecCode(Sql(), "ALTER TABLE T MODIFY (NOSUCH INTEGER)", &message), 30265);
  EXPECT_NE(message.find("Field 'NOSUCH' not found"), std::string::npos) << message;
  EXPECT_EQ(Fields("T").size(), 3u);
  // A rebuild that fails (an index over no column) leaves the table and its rows as they were.
  EXPECT_EQ(ExecCode(Sql(), "ALTER TABLE T ADD (W INTEGER, INDEX IX_BAD (NOSUCH))", &message), 30265);
  EXPECT_NE(message.find("Restructure table error"), std::string::npos) << message;
  EXPECT_EQ(Fields("T").size(), 3u);
  EXPECT_EQ(Indexes("T").size(), 3u);
  EXPECT_EQ(Column("T", "ID"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(ExecCode(Sql(), "ALTER TABLE T ADD (IF NOT EXISTS NAME INTEGER, IF NOT EXISTS Z INTEGER)"), 0);
  EXPECT_EQ(Fields("T").back(), "Z 7 0");
  EXPECT_EQ(Fields("T")[1], "NAME 2 20 NN");  // skipped, not changed
}

TEST_P(DDLTest, CreateAndDropIndex) {
  ASSERT_EQ(ExecCode(Sql(), "CREATE TABLE T (A VARCHAR(5), B INTEGER)"), 0);
  ASSERT_EQ(ExecCode(Sql(), "CREATE UNIQUE INDEX IX ON T (A DESC NOCASE, B)"), 0);
  EXPECT_EQ(Indexes("T"), (std::vector<std::string>{"IX A;B A A 2"}));
  auto t = FDb.Table(Session, "T");
  t->Open();
  t->AppendRecord({TKRVPlatformVariant::AnsiText("ab"), Int(1)});
  t->Append();
  t->FieldByName("A")->SetAsString("AB");  // equal without case
  t->FieldByName("B")->SetAsInteger(1);
  EXPECT_ANY_THROW(t->Post());
  t->Cancel();
  t->Close();
  ASSERT_EQ(ExecCode(Sql(), "DROP INDEX T.IX"), 0);
  EXPECT_TRUE(Indexes("T").empty());
}

TEST_P(DDLTest, StructureChangesAreRefusedInsideATransaction) {
  // The in-memory database refuses transactions (30539; transactions.sql).
  if (!GetParam()) GTEST_SKIP();
  ASSERT_EQ(ExecCode(Sql(), "CREATE TABLE T (A INTEGER)"), 0);
  ASSERT_EQ(ExecCode(Sql(), "START TRANSACTION"), 0);
  std::string message;
  EXPECT_EQ(ExecCode(Sql(), "CREATE TABLE U (A INTEGER)", &message), 30248);
  EXPECT_NE(message.find("Cannot perform 'CreateTable' operation on a database in transaction"), std::string::npos)
      << message;
  EXPECT_EQ(ExecCode(Sql(), "DROP TABLE T"), 30250);
  EXPECT_EQ(ExecCode(Sql(), "CREATE INDEX IX ON T (A)"), 20175);  // passes on unchanged
  EXPECT_EQ(ExecCode(Sql(), "ROLLBACK"), 0);
  EXPECT_TRUE(FDb.Table(Session, "T")->Exists());
  EXPECT_FALSE(FDb.Table(Session, "U")->Exists());
}

TEST_P(DDLTest, AParameterNamesATableButNeverADatabaseFile) {
  TKRVParams values;
  Query->SetSQL("CREATE TABLE :name (A INTEGER)");
  Query->ParamByName("name").SetAsString("X.Y");
  Query->ExecSQL();
  EXPECT_TRUE(FDb.Table(Session, "X.Y")->Exists());
  std::string message;
  Query->SetSQL("DROP TABLE :db.T");
  Query->ParamByName("db").SetAsString(FDb.Dir() + "/other.krv");
  EXPECT_EQ(RaisedCode([&] { Query->ExecSQL(); }, &message), 30590);
  EXPECT_EQ(Plain(message), "A parameter cannot name a database file: 'db' at line 1, column 12");
}

TEST_P(DDLTest, ATableOfAnotherDatabaseFile) {
  if (!GetParam()) GTEST_SKIP() << "a database file's statement";
  std::string other = FDb.MakeFile("other.krv");
  ASSERT_EQ(ExecCode(Sql(), "CREATE TABLE '" + other + "'.T (A INTEGER PRIMARY KEY)"), 0);
  EXPECT_FALSE(FDb.Table(Session, "T")->Exists());  // not in the query's own database
  TKRVLocalSession session;
  session.DatabaseName = "Other";
  session.DatabaseFileName = other;
  session.SetConnected(true);
  EXPECT_TRUE(session.TableExists("T"));
  ASSERT_EQ(ExecCode(Sql(), "DROP TABLE '" + other + "'.T"), 0);
  EXPECT_FALSE(session.TableExists("T"));
  session.SetConnected(false);
}

// Table names have one limit, 128 characters, whatever the table holds: a
// longer name is refused with its own code before anything is made, and a
// name at the limit works with every kind of key and constraint.
TEST_P(DDLTest, TableNamesHaveOneLimit) {
  struct TNameCase {
    size_t Length;
    const char* Columns;
  };
  const TNameCase cases[] = {
      {128, "(ID INTEGER NOT NULL, N VARCHAR(10), PRIMARY KEY (ID))"},
      {128, "(ID INTEGER, N VARCHAR(10) UNIQUE)"},
      {129, "(ID INTEGER)"},
      {129, "(ID INTEGER, PRIMARY KEY (ID))"},
      {300, "(ID INTEGER, PRIMARY KEY (ID))"},
      {10000, "(ID INTEGER)"},
  };
  for (const TNameCase& c : cases) {
    const std::string name = "T" + std::string(c.Length - 1, 'x');
    SCOPED_TRACE(testing::Message() << c.Length << " " << c.Columns);
    std::string message;
    const int32_t code = krvtest::ExecCode(Sql(), "CREATE TABLE " + name + " " + c.Columns, &message);
    auto t = FDb.Table(Session, name);
    if (c.Length <= 128) {
      EXPECT_EQ(code, 0) << message;
      Exec(Sql(), "INSERT INTO " + name + " (ID) VALUES (5)");
      EXPECT_EQ(krvtest::RowTexts(Sql(), "SELECT ID FROM " + name), std::vector<std::string>{"5"});
      // Renamed past the limit: refused the same way, the table kept.
      EXPECT_EQ(RaisedCode([&] { t->RenameTable(name + "y"); }), 30593);
      EXPECT_TRUE(t->Exists());
      t->DeleteTable();
    } else {
      EXPECT_EQ(code, 30593) << message;
      EXPECT_NE(message.find("at most 128 characters"), std::string::npos) << message;
      EXPECT_FALSE(FDb.Table(Session, name.substr(0, 128))->Exists());
      EXPECT_FALSE(t->Exists());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, DDLTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

}  // namespace

namespace {

// Statements made of the grammar's own words in random order: each one
// either runs or is refused with the engine's errors; nothing else comes
// out and nothing crashes (the sanitizer build watches the parse).
TEST(DDLStatements, RandomWordSoupIsRefusedCleanly) {
  const char* const words[] = {"CREATE", "TABLE", "INDEX", "UNIQUE", "DROP", "ALTER", "ADD", "MODIFY",
                               "RENAME", "TO", "COLUMN", "TRUNCATE", "IF", "NOT", "EXISTS", "NULL",
                               "DEFAULT", "PRIMARY", "KEY", "ON", "ASC", "DESC", "NOCASE", "AUTOINC",
                               "INTEGER", "VARCHAR", "MEMO", "MINVALUE", "MAXVALUE", "INCREMENT", "CYCLED",
                               "BLOBCOMPRESSIONALGORITHM", "PASSWORD", "MEMORY", "START", "TRANSACTION",
                               "COMMIT", "ROLLBACK", "FLUSH", "SOUP", "A", "B", "(", ")", ",", ".", "-",
                               "5", "1.5", "'q\"t'", "\"x\"", "[n]", "*", "+"};
  TKRVLocalSession session;
  session.DatabaseName = "MEMORY";
  session.SetConnected(true);
  TKRVQuery query;
  query.EngineSession = &session;
  query.SetDatabaseName("MEMORY");
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  int refused = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string sql = round % 3 == 0 ? "CREATE TABLE SOUP (" : "";
    int count = 1 + static_cast<int>(next() % 12);
    for (int i = 0; i < count; ++i) sql += std::string(words[next() % std::size(words)]) + " ";
    if (round % 3 == 0) sql += ")";
    query.SetSQL(sql);
    try {
      query.ExecSQL();
    } catch (const EKRVException&) {
      ++refused;
    } catch (const EDatabaseError&) {
      ++refused;
    }
    if (session.InTransaction) session.Rollback();
  }
  EXPECT_GT(refused, 2000);
  query.SetSQL("DROP TABLE SOUP; DROP TABLE A; DROP TABLE B; DROP TABLE n");
  query.ExecSQL();
  session.SetConnected(false);
}

}  // namespace
