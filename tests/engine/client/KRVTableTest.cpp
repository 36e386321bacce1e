// The table component over tables of the memory database and of a database
// file: tables made, renamed, emptied and deleted through it; index choice by
// name and by fields; ranges and key searches (both ends of a range
// inclusive, as BETWEEN); a detail table following its master; import, copy
// and restructure checked row by row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <type_traits>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../platform/dataset/KRVDataSetFixture.h"
#include "KRVScriptedWindows.h"
#include "KRVShortLockWaits.h"
#include "KRVTestDatabases.h"
#include "KRVTestSql.h"
#include "KRVTestUtil.h"
#include "engine/client/KRVDatabase.h"
#include "engine/client/KRVLocalCursor.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/client/KRVTable.h"
#include "engine/sql/KRVQuery.h"
#include "engine/storage/KRVRecordBitmap.h"
#include "platform/KRVDateTime.h"
#include "platform/dataset/KRVDataSource.h"

using krvtest::RaisedCode;

namespace {

TKRVPlatformVariant Int(int v) { return TKRVPlatformVariant::Integer(varInteger, v); }
TKRVPlatformVariant Text(const std::string& v) { return TKRVPlatformVariant::AnsiText(v); }

// Each test runs on the memory database and on a database file.
class TableTest : public krvtest::TTablesTest {
 protected:
  // LINES: MASTER_ID integer, LINE integer, TEXT string(10); unique index
  // IX_ML on (MASTER_ID, LINE), index IX_TEXT on TEXT. Rows (m, l) for
  // m = 1..3, l = 1..3, TEXT "m-l".
  TKRVTable& Lines() {
    TKRVTable& t = NewTable("LINES");
    t.FieldDefs().Add("MASTER_ID", ftInteger);
    t.FieldDefs().Add("LINE", ftInteger);
    t.FieldDefs().Add("TEXT", ftString, 10);
    t.IndexDefs().Add("IX_ML", "MASTER_ID;LINE", ixUnique);
    t.IndexDefs().Add("IX_TEXT", "TEXT");
    t.CreateTable();
    t.SetIndexName("IX_ML");
    t.Open();
    for (int m = 1; m <= 3; ++m)
      for (int l = 1; l <= 3; ++l)
        t.AppendRecord({Int(m), Int(l), Text(std::to_string(m) + "-" + std::to_string(l))});
    return t;
  }

  static std::vector<std::string> Texts(TKRVTable& t) {
    std::vector<std::string> texts;
    for (t.First(); !t.Eof(); t.Next()) texts.push_back(t.FieldByName("TEXT")->GetAsString());
    return texts;
  }

};

INSTANTIATE_TEST_SUITE_P(Databases, TableTest, ::testing::Values(false, true), krvtest::DatabaseKindName);

TEST_P(TableTest, TableOperationsAndTheirRefusals) {
  TKRVTable& t = NewTable("A");
  t.FieldDefs().Add("ID", ftInteger, 0, true);
  t.FieldDefs().Add("NAME", ftString, 5);
  t.CreateTable();
  EXPECT_TRUE(t.Exists());
  t.Open();
  t.AppendRecord({Int(1), Text("one")});
  t.Close();

  // Creating it again is refused and the table keeps its record.
  EXPECT_EQ(RaisedCode([&] { t.CreateTable(); }), 20411);
  t.Open();
  EXPECT_EQ(t.RecordCount(), 1);
  t.Close();

  // Emptying inside a transaction is refused (it could not be undone).
  Session.StartTransaction();
  EXPECT_EQ(RaisedCode([&] { t.EmptyTable(); }), 20412);
  Session.Rollback();
  t.Open();
  EXPECT_EQ(t.RecordCount(), 1);
  EXPECT_THROW(t.CreateTable(), EDatabaseError);  // refused while open
  t.Close();
  t.EmptyTable();
  t.Open();
  EXPECT_EQ(t.RecordCount(), 0);
  t.Close();

  t.RenameTable("B");
  EXPECT_EQ(t.TableName(), "B");
  EXPECT_TRUE(t.Exists());
  TKRVTable& old = NewTable("A");
  EXPECT_FALSE(old.Exists());
  EXPECT_THROW(old.Open(), std::exception);
  t.DeleteTable();
  EXPECT_FALSE(t.Exists());

  TKRVTable& blank = NewTable("   ");
  EXPECT_THROW(blank.Open(), EDatabaseError);  // "Missing TableName property"
}

TEST_P(TableTest, DefinitionErrorsAndNormalising) {
  struct Case {
    const char* What;
    TKRVAdvancedFieldType Type;
    int32_t Size;
    const char* Name;
    uint8_t Algorithm, Level;
    int32_t Code;
  } cases[] = {
      {"string of size 0", aftString, 0, "S", 0, 0, 30453},
      {"bytes of size -1", aftBytes, -1, "B", 0, 0, 30453},
      {"no name", aftInteger, 0, "", 0, 0, 30499},
      {"compression level 10", aftBlob, 0, "X", 1, 10, 20257},
      {"compression level 0", aftMemo, 0, "X", 2, 0, 20257},
      {"uncompressed BLOB", aftBlob, 0, "X", 0, 0, 0},
      {"integer with a size", aftInteger, 10, "I", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TKRVTable& t = NewTable(std::string("DEF_") + std::to_string(c.Code) + "_" + std::to_string(c.Size));
    TKRVAdvFieldDef* def = t.AdvFieldDefs().Add();
    def->Name = c.Name;
    def->DataType = c.Type;
    def->Size = c.Size;
    def->BlobCompressionAlgorithm = c.Algorithm;
    def->BlobCompressionLevel = c.Level;
    EXPECT_EQ(RaisedCode([&] { t.CreateTable(); }), c.Code);
    EXPECT_EQ(t.Exists(), c.Code == 0);
    if (c.Code == 0) {
      t.Open();
      EXPECT_EQ(t.FieldDefs()[0].Size, 0);
      t.Close();
    }
  }
  // Platform definitions only: a GUID field gets size 38.
  TKRVTable& g = NewTable("GUIDS");
  g.FieldDefs().Add("G", ftGuid, 0);
  g.CreateTable();
  EXPECT_EQ(g.AdvFieldDefs().GetItem(0)->Size, 38);
  g.Open();
  EXPECT_EQ(g.FieldDefs()[0].Size, 38);
}

// A default a narrow column cannot hold is refused by CreateTable and by
// RestructureTable with 30051 naming the column and the value, never stored
// cut; one at the type's edge is stored exactly.
TEST_P(TableTest, ADefaultTheColumnCannotHoldIsRefusedNotCut) {
  struct Case {
    TKRVAdvancedFieldType Type;
    const char* TypeName;
    double Beyond;  // as a LARGEINT when whole, else as a FLOAT
    const char* From;
    const char* Quoted;
    int64_t Edge;
  } cases[] = {
      {aftByte, "BYTE", 300, "LARGEINT", "300", 255},
      {aftShortInt, "SHORTINT", 200, "LARGEINT", "200", -128},
      {aftSmallInt, "SMALLINT", 70000, "LARGEINT", "70000", 32767},
      {aftWord, "WORD", 70000, "LARGEINT", "70000", 65535},
      {aftInteger, "INTEGER", 3e9 + 0.5, "FLOAT", "3000000000.5", -2147483648LL},
      {aftCardinal, "CARDINAL", 5e9 + 0.5, "FLOAT", "5000000000.5", 4294967295LL},
      {aftAutoIncByte, "AUTOINCBYTE", 300, "LARGEINT", "300", 255},
  };
  // A new value of its own type (a value set into one of another type
  // takes that type).
  auto setValue = [](TKRVVariant& value, double number) {
    value.Clear();
    if (number == std::floor(number)) value.SetAsLargeInt(static_cast<int64_t>(number));
    else value.SetAsDouble(number);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.TypeName);
    const std::string expected = std::string("Cannot cast from '") + c.From + "' to '" + c.TypeName +
                                 "' (FieldName='V', Value='" + c.Quoted + "') - Native error: 30051";
    TKRVTable& t = NewTable(std::string("D_") + c.TypeName);
    t.AdvFieldDefs().Add()->Name = "K";
    t.AdvFieldDefs().GetItem(0)->DataType = aftInteger;
    TKRVAdvFieldDef* v = t.AdvFieldDefs().Add();
    v->Name = "V";
    v->DataType = c.Type;
    setValue(v->DefaultValue, c.Beyond);
    std::string message;
    EXPECT_EQ(RaisedCode([&] { t.CreateTable(); }, &message), 30051);
    EXPECT_EQ(message, expected);
    EXPECT_FALSE(t.Exists());

    v->DefaultValue.Clear();
    v->DefaultValue.SetAsLargeInt(c.Edge);
    t.CreateTable();
    t.Open();
    t.Append();
    t.FieldByName("K")->SetAsInteger(1);
    t.Post();
    EXPECT_EQ(t.FieldByName("V")->GetAsString(), std::to_string(c.Edge));
    t.Close();

    TKRVAdvFieldDefs& fields = t.RestructureFieldDefs();
    setValue(fields.Find("V")->DefaultValue, c.Beyond);
    std::string log;
    EXPECT_FALSE(t.RestructureTable(log));
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    t.Open();
    EXPECT_EQ(t.RecordCount(), 1);
    EXPECT_EQ(t.FieldByName("V")->GetAsString(), std::to_string(c.Edge));
    t.Close();
  }
}

// The table component checks a definition as CREATE TABLE does: a default
// becomes what an INSERT of the same value stores (a text longer than its
// column cut, a fraction made whole) or is refused as that INSERT is, by
// CreateTable and by RestructureTable of a filled table alike; a counter's
// contradicting bounds are refused.
TEST_P(TableTest, ADefinitionIsCheckedAsAnInsertOfTheSameValue) {
  struct Case {
    TKRVAdvancedFieldType Type;
    const char* Sql;  // the type and the value as SQL writes them
    int32_t Size;
    const char* Text;  // the default as text, or else
    double Number;     // as a number
    const char* Value;
  } cases[] = {
      {aftString, "VARCHAR(3)", 3, "abcd", 0, "'abcd'"},
      {aftChar, "CHAR(3)", 3, "abcdef", 0, "'abcdef'"},
      {aftWideChar, "WIDECHAR(2)", 2, "abc", 0, "'abc'"},
      {aftBytes, "BYTES(2)", 2, "abc", 0, "'abc'"},
      {aftByte, "BYTE", 0, nullptr, 1.6, "1.6"},
      {aftByte, "BYTE", 0, nullptr, 255.6, "255.6"},
      {aftShortInt, "SHORTINT", 0, nullptr, -128.4, "-128.4"},
      {aftSmallInt, "SMALLINT", 0, nullptr, 7.9, "7.9"},
      {aftWord, "WORD", 0, nullptr, 2.5, "2.5"},
      {aftInteger, "INTEGER", 0, nullptr, -7.9, "-7.9"},
  };
  const krvtest::TSqlTarget sql(Database.Name, Session);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Sql) + " " + c.Value);
    krvtest::Exec(sql, std::string("CREATE TABLE R (K INTEGER, X ") + c.Sql + ")");
    const std::string refusal = krvtest::ExecError(sql, std::string("INSERT INTO R (K, X) VALUES (1, ") + c.Value + ")");
    const std::vector<std::string> inserted = krvtest::RowTexts(sql, "SELECT X FROM R");
    krvtest::Exec(sql, "DROP TABLE R");
    auto define = [&](TKRVAdvFieldDef& v) {
      v.Name = "X";
      v.DataType = c.Type;
      v.Size = c.Size;
      v.DefaultValue.Clear();
      if (c.Text) v.DefaultValue.SetAsString(c.Text);
      else v.DefaultValue.SetAsDouble(c.Number);
    };
    TKRVTable& t = NewTable("D" + std::to_string(++n));
    t.AdvFieldDefs().Add()->Name = "K";
    t.AdvFieldDefs().GetItem(0)->DataType = aftInteger;
    define(*t.AdvFieldDefs().Add());
    std::string message;
    const int32_t created = RaisedCode([&] { t.CreateTable(); }, &message);
    const std::string rows = "SELECT X FROM " + t.TableName() + " WHERE K = 9";
    if (!refusal.empty()) {
      EXPECT_EQ(created, 30051) << message;
      EXPECT_NE(message.find("FieldName='X'"), std::string::npos) << message;
      EXPECT_FALSE(t.Exists());
    } else {
      ASSERT_EQ(created, 0) << message;
      krvtest::Exec(sql, "INSERT INTO " + t.TableName() + " (K) VALUES (9)");
      EXPECT_EQ(krvtest::RowTexts(sql, rows), inserted);
    }
    // The same column added to a filled table.
    TKRVTable& f = NewTable("F" + std::to_string(n));
    f.AdvFieldDefs().Add()->Name = "K";
    f.AdvFieldDefs().GetItem(0)->DataType = aftInteger;
    f.CreateTable();
    krvtest::Exec(sql, "INSERT INTO " + f.TableName() + " (K) VALUES (1)");
    f.Open();  // its definitions read
    f.Close();
    define(*f.RestructureFieldDefs().Add());
    std::string log;
    EXPECT_EQ(f.RestructureTable(log), refusal.empty()) << log;
    if (refusal.empty()) {
      krvtest::Exec(sql, "INSERT INTO " + f.TableName() + " (K) VALUES (9)");
      EXPECT_EQ(krvtest::RowTexts(sql, "SELECT X FROM " + f.TableName() + " WHERE K = 9"), inserted);
    } else {
      EXPECT_NE(log.find("FieldName='X'"), std::string::npos) << log;
      EXPECT_EQ(krvtest::RowTexts(sql, "SELECT * FROM " + f.TableName()), std::vector<std::string>{"1"});
    }
  }
}

TEST_P(TableTest, CounterBoundsThatContradictAreRefused) {
  struct Case {
    TKRVAdvancedFieldType Type;
    int64_t Initial, Minimum, Maximum;
    int32_t Code;
  } cases[] = {
      {aftAutoIncInteger, 5, 10, 7, 30594},
      {aftAutoIncByte, 0, 256, INT64_MAX, 30594},
      {aftAutoIncByte, 300, 0, INT64_MAX, 30051},
      {aftAutoIncWord, -1, 0, INT64_MAX, 30051},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Initial);
    TKRVTable& t = NewTable("C" + std::to_string(c.Initial));
    TKRVAdvFieldDef* v = t.AdvFieldDefs().Add();
    v->Name = "V";
    v->DataType = c.Type;
    v->AutoincInitialValue = c.Initial;
    v->AutoincMinValue = c.Minimum;
    v->AutoincMaxValue = c.Maximum;
    v->AutoincCycled = true;
    std::string message;
    EXPECT_EQ(RaisedCode([&] { t.CreateTable(); }, &message), c.Code);
    EXPECT_NE(message.find("'V'"), std::string::npos) << message;
    EXPECT_FALSE(t.Exists());
  }
}

// A column check no value but NULL could pass is refused by CreateTable,
// whatever the type of its bounds; equal bounds are taken.
TEST_P(TableTest, ColumnBoundsThatContradictAreRefused) {
  struct Case {
    TKRVAdvancedFieldType Type;
    const char *Minimum, *Maximum;
    int32_t Code;
  } cases[] = {
      {aftInteger, "10", "7", 30614},
      {aftDate, "2024-02-01", "2024-01-31", 30614},
      {aftString, "b", "a", 30614},
      {aftSmallInt, "7", "7", 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Minimum);
    TKRVTable& t = NewTable("R" + std::to_string(++n));
    TKRVAdvFieldDef* v = t.AdvFieldDefs().Add();
    v->Name = "V";
    v->DataType = c.Type;
    if (c.Type == aftString) v->Size = 4;
    v->MinValue.SetAsString(c.Minimum);
    v->MaxValue.SetAsString(c.Maximum);
    std::string message;
    EXPECT_EQ(RaisedCode([&] { t.CreateTable(); }, &message), c.Code);
    EXPECT_EQ(t.Exists(), c.Code == 0);
    if (c.Code) {
      EXPECT_NE(message.find("Field 'V': MINVALUE"), std::string::npos) << message;
    }
  }
}

// Definitions made before they were checked, as a file holds them (made
// here through the engine's own definitions, which nothing checks): the
// table opens and reads; a new row takes a text default cut to its column;
// what no row can take is refused naming the column and saying how to mend
// it, and the mended definition takes rows again.
TEST_P(TableTest, DefinitionsMadeBeforeTheChecksOpenReadAndSayHowToMendThem) {
  auto create = [&](const std::string& name, const std::function<void(TKRVFieldDefs&)>& add) {
    TKRVFieldDefs fields;
    TKRVIndexDefs indexes;
    TKRVConstraintDefs constraints;
    TKRVFieldDef* k = fields.AddFieldDef();
    k->Name = "K";
    k->SetDataType(aftInteger, 0);
    add(fields);
    TKRVLocalCursor cursor;
    cursor.Session = &Session;
    cursor.TableName = name;
    cursor.CreateTable(fields, indexes, constraints);
    NewTable(name);  // dropped at the end
  };
  auto field = [](TKRVFieldDefs& fields, const char* name, TKRVAdvancedFieldType type, int32_t size) {
    TKRVFieldDef* f = fields.AddFieldDef();
    f->Name = name;
    f->SetDataType(type, size);
    return f;
  };
  create("O1", [&](TKRVFieldDefs& fields) {
    TKRVFieldDef* c = field(fields, "C", aftChar, 3);  // as SQL stores a quoted text
    c->DefaultValue.SetAsString("\"abcd\"");
    c->UpdateDefaultExpression();
    field(fields, "P", aftString, 2)->DefaultValue.SetAsString("xyz");  // as the table component stores it
    TKRVFieldDef* v = field(fields, "V", aftAutoIncInteger, 0);
    v->AutoincInitialValue = 5;
    v->AutoincMinValue = 10;
    v->AutoincMaxValue = 7;
    v->AutoincCycled = true;
  });
  create("O2", [&](TKRVFieldDefs& fields) { field(fields, "W", aftAutoIncByte, 0)->AutoincInitialValue = 300; });
  create("O3", [&](TKRVFieldDefs& fields) {
    TKRVFieldDef* b = field(fields, "B", aftBytes, 3);
    b->DefaultValue.SetAsString("\"ab\"");
    b->UpdateDefaultExpression();
  });
  const krvtest::TSqlTarget sql(Database.Name, Session);
  krvtest::Exec(sql, "INSERT INTO O1 (K, C, P, V) VALUES (1, 'x', 'y', 3)");
  // Its counter has no id between MINVALUE 10 and MAXVALUE 7 to hand out.
  krvtest::Exec(sql, "INSERT INTO O1 (K, V) VALUES (2, 6)");
  krvtest::Exec(sql, "INSERT INTO O1 (K, V) VALUES (3, 7)");
  EXPECT_EQ(krvtest::RowTexts(sql, "SELECT K, C, P, V FROM O1"),
            (std::vector<std::string>{"1|x|y|3", "2|abc|xy|6", "3|abc|xy|7"}));
  const std::string mend = " with ALTER TABLE ... MODIFY - Native error: ";
  // A counter's refusal comes with the cursor's prefix, as 20160 does.
  const std::string cycle = krvtest::ExecError(sql, "INSERT INTO O1 (K) VALUES (4)");
  EXPECT_NE(cycle.find("Autoinc field 'V': MINVALUE 10 lies above MAXVALUE 7; give the field a MINVALUE not above "
                       "its MAXVALUE" + mend + "30594"),
            std::string::npos)
      << cycle;
  const std::string start = krvtest::ExecError(sql, "INSERT INTO O2 (K) VALUES (1)");
  EXPECT_NE(start.find("Autoinc field 'W' starts at 300, which its type AUTOINCBYTE cannot hold; give the field a "
                       "STARTVALUE its type holds" + mend + "30595"),
            std::string::npos)
      << start;
  const std::string bytes = krvtest::ExecError(sql, "INSERT INTO O3 (K) VALUES (1)");
  EXPECT_EQ(bytes.rfind("Default value of field 'B' cannot be stored (", 0), 0u) << bytes;
  EXPECT_NE(bytes.find("); give the field a default it can hold" + mend + "30596"), std::string::npos) << bytes;
  EXPECT_EQ(krvtest::RowTexts(sql, "SELECT COUNT(*) FROM O1"), std::vector<std::string>{"3"});
  EXPECT_EQ(krvtest::RowTexts(sql, "SELECT COUNT(*) FROM O2"), std::vector<std::string>{"0"});
  EXPECT_EQ(krvtest::RowTexts(sql, "SELECT COUNT(*) FROM O3"), std::vector<std::string>{"0"});
  // Mended as the messages say.
  krvtest::Exec(sql, "ALTER TABLE O1 MODIFY (V AUTOINC(INTEGER, MINVALUE 1, MAXVALUE 7, CYCLED))");
  krvtest::Exec(sql, "INSERT INTO O1 (K) VALUES (4)");
  EXPECT_EQ(krvtest::RowTexts(sql, "SELECT V FROM O1 WHERE K = 4"), std::vector<std::string>{"1"});
  krvtest::Exec(sql, "ALTER TABLE O2 MODIFY (W AUTOINCBYTE(STARTVALUE 0))");
  krvtest::Exec(sql, "INSERT INTO O2 (K) VALUES (1)");
  krvtest::Exec(sql, "ALTER TABLE O3 MODIFY (B BYTES(3) DEFAULT NULL)");
  krvtest::Exec(sql, "INSERT INTO O3 (K) VALUES (1)");
  EXPECT_EQ(krvtest::RowTexts(sql, "SELECT K, W FROM O2"), std::vector<std::string>{"1|1"});
}

// A column check made before its bounds were checked, its minimum above its
// maximum: the table opens and reads and takes NULL; a value is refused
// naming the bounds and the mend, and the mended check takes values again.
TEST_P(TableTest, AColumnCheckMadeBeforeItsBoundsWereCheckedSaysHowToMendIt) {
  TKRVFieldDefs fields;
  TKRVIndexDefs indexes;
  TKRVConstraintDefs constraints;
  for (const char* name : {"K", "V"}) {
    TKRVFieldDef* f = fields.AddFieldDef();
    f->Name = name;
    f->SetDataType(aftInteger, 0);
  }
  TKRVConstraintDefCheck* check = constraints.AddCheck();
  check->Name = "CHK_V";
  check->TargetName = "V";
  check->MinValue.SetAsInteger(10);
  check->MaxValue.SetAsInteger(7);
  TKRVLocalCursor cursor;
  cursor.Session = &Session;
  cursor.TableName = "O4";
  cursor.CreateTable(fields, indexes, constraints);
  NewTable("O4");  // dropped at the end
  const krvtest::TSqlTarget sql(Database.Name, Session);
  krvtest::Exec(sql, "INSERT INTO O4 (K) VALUES (1)");
  for (const char* value : {"8", "5", "12"}) {
    const std::string error = krvtest::ExecError(sql, std::string("INSERT INTO O4 (K, V) VALUES (2, ") + value + ")");
    EXPECT_NE(error.find("Field 'V': MINVALUE 10 lies above MAXVALUE 7, so no value but NULL can be stored; give the "
                         "field a MINVALUE not above its MAXVALUE with ALTER TABLE ... MODIFY - Native error: 30614"),
              std::string::npos)
        << value << ": " << error;
  }
  EXPECT_EQ(krvtest::RowTexts(sql, "SELECT K, V FROM O4"), std::vector<std::string>{"1|NULL"});
  krvtest::Exec(sql, "ALTER TABLE O4 MODIFY (V INTEGER MINVALUE 1)");
  krvtest::Exec(sql, "INSERT INTO O4 (K, V) VALUES (2, 7)");
  EXPECT_EQ(krvtest::RowTexts(sql, "SELECT K, V FROM O4"), (std::vector<std::string>{"1|NULL", "2|7"}));
}

TEST_P(TableTest, DefinitionChangesAndTransactions) {
  TKRVTable& t = Lines();
  t.Close();
  t.RenameField("TEXT", "NOTE");
  t.AddIndex("IX_NOTE", "NOTE", ixUnique);
  t.Open();
  EXPECT_NE(t.FindField("NOTE"), nullptr);
  EXPECT_EQ(t.FindField("TEXT"), nullptr);
  t.SetIndexName("IX_NOTE");
  t.Last();
  EXPECT_EQ(t.FieldByName("NOTE")->GetAsString(), "3-3");
  t.SetIndexName("IX_ML");
  t.DeleteIndex("IX_NOTE");
  EXPECT_EQ(RaisedCode([&] { t.SetIndexName("IX_NOTE"); }), 10325);
  EXPECT_EQ(RaisedCode([&] { t.AddIndex("", "NOTE", 0); }), 20046);
  EXPECT_EQ(RaisedCode([&] { t.AddIndex("IX_X", "", 0); }), 20047);
  EXPECT_THROW(t.EmptyTable(), EDatabaseError);  // only on a closed table
  EXPECT_EQ(t.RecordCount(), 9);
  t.Close();

  Session.StartTransaction();
  struct Case {
    const char* What;
    std::function<void()> Run;
    int32_t Code;
  } cases[] = {
      {"rename table", [&] { t.RenameTable("OTHER"); }, 20181},
      {"rename field", [&] { t.RenameField("NOTE", "X"); }, 20179},
      {"add index", [&] { t.AddIndex("IX_X", "NOTE", 0); }, 20175},
      {"delete index", [&] { t.DeleteIndex("IX_TEXT"); }, 20177},
      {"delete table", [&] { t.DeleteTable(); }, 20183},
      {"empty table", [&] { t.EmptyTable(); }, 20412},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::string message;
    EXPECT_EQ(RaisedCode(c.Run, &message), c.Code);
    EXPECT_NE(message.find("transaction"), std::string::npos);
  }
  Session.Rollback();
  EXPECT_EQ(t.TableName(), "LINES");
  t.Open();
  EXPECT_EQ(t.RecordCount(), 9);
  EXPECT_NE(t.FindField("NOTE"), nullptr);
}

TEST_P(TableTest, IndexByNameOrByFields) {
  TKRVTable& t = Lines();
  t.SetIndexName("IX_TEXT");
  EXPECT_EQ(Texts(t).front(), "1-1");
  t.Last();
  EXPECT_EQ(t.FieldByName("TEXT")->GetAsString(), "3-3");
  t.SetIndexFieldNames("MASTER_ID");  // the index starting with that field
  EXPECT_EQ(t.IndexName(), "");
  EXPECT_EQ(t.IndexFieldNames(), "MASTER_ID");
  EXPECT_TRUE(t.GetIsIndexField(t.FieldByName("LINE")));
  t.SetIndexName("IX_TEXT");
  EXPECT_EQ(t.IndexFieldNames(), "");
  EXPECT_FALSE(t.GetIsIndexField(t.FieldByName("LINE")));
  EXPECT_EQ(RaisedCode([&] { t.SetIndexName("NOPE"); }), 10325);
  EXPECT_THROW(t.SetIndexFieldNames("LINE"), EDatabaseError);
  EXPECT_EQ(t.IndexName(), "IX_TEXT");  // a refused switch keeps the index
  EXPECT_EQ(t.RecordCount(), 9);
}

TEST_P(TableTest, IndexForFieldsThroughTheCursor) {
  TKRVTable& t = Lines();
  const TKRVStringList fields{"LINE", "MASTER_ID"}, directions{"", ""}, cases{"", ""};
  EXPECT_FALSE(t.IndexExistsForFields(fields, directions, cases));
  t.SetIndexByFieldNames(fields, directions, cases);
  EXPECT_TRUE(t.IndexExistsForFields(fields, directions, cases));
  EXPECT_EQ(t.IndexFieldCount(), 2);
  EXPECT_EQ(Texts(t), (std::vector<std::string>{"1-1", "2-1", "3-1", "1-2", "2-2", "3-2", "1-3", "2-3", "3-3"}));
  TKRVTable& other = NewTable("LINES");
  other.Open();
  other.UseIndexOf(t);
  EXPECT_EQ(other.IndexName(), t.IndexName());
  EXPECT_EQ(Texts(other).front(), "1-1");
  EXPECT_EQ(Texts(other)[1], "2-1");
  TKRVTable closed;
  EXPECT_EQ(RaisedCode([&] { closed.SetIndexByFieldNames(fields, directions, cases); }), 10319);
}

TEST_P(TableTest, RangesAreInclusiveAtBothEnds) {
  TKRVTable& t = Lines();
  t.SetRange({Int(2)}, {Int(3)});
  EXPECT_EQ(Texts(t), (std::vector<std::string>{"2-1", "2-2", "2-3", "3-1", "3-2", "3-3"}));
  EXPECT_EQ(t.RecordCount(), 6);
  t.SetRange({Int(1), Int(2)}, {Int(2), Int(1)});
  EXPECT_EQ(Texts(t), (std::vector<std::string>{"1-2", "1-3", "2-1"}));
  t.Last();
  EXPECT_EQ(t.RecNo(), 3);
  t.CancelRange();
  EXPECT_EQ(t.RecordCount(), 9);

  // Key editing: only index fields; Cancel restores the key before.
  t.SetRangeStart();
  t.FieldByName("MASTER_ID")->SetAsInteger(3);
  EXPECT_EQ(RaisedCode([&] { t.FieldByName("TEXT")->SetAsString("x"); }), 20019);
  t.Post();
  t.SetRangeEnd();
  t.FieldByName("MASTER_ID")->SetAsInteger(3);
  t.FieldByName("LINE")->SetAsInteger(2);
  t.Post();
  t.ApplyRange();
  EXPECT_EQ(Texts(t), (std::vector<std::string>{"3-1", "3-2"}));
  t.EditRangeEnd();
  t.FieldByName("LINE")->SetAsInteger(3);
  t.Cancel();
  t.ApplyRange();
  EXPECT_EQ(Texts(t).size(), 2u);
}

// A range and a filter text together: navigation, numbers, counts, bookmarks
// and searches see the records that both let through, as a WHERE of both
// conditions would.
TEST_P(TableTest, RangeAndFilterTogether) {
  TKRVTable& t = Lines();
  t.SetRange({Int(2)}, {Int(3)});
  t.SetFilter("LINE <> 2 AND TEXT <> '3-3'");
  t.SetFiltered(true);
  EXPECT_EQ(Texts(t), (std::vector<std::string>{"2-1", "2-3", "3-1"}));
  EXPECT_EQ(t.RecordCount(), 3);
  t.Last();
  EXPECT_EQ(t.RecNo(), 3);
  EXPECT_EQ(t.FieldByName("TEXT")->GetAsString(), "3-1");
  t.SetRecNo(2);
  const TKRVBookmark second = t.GetBookmark();
  t.First();
  t.GotoBookmark(second);
  EXPECT_EQ(t.FieldByName("TEXT")->GetAsString(), "2-3");
  EXPECT_FALSE(t.Locate("TEXT", Text("1-1"), 0));  // outside the range
  EXPECT_FALSE(t.Locate("TEXT", Text("2-2"), 0));  // filtered out
  EXPECT_TRUE(t.Locate("TEXT", Text("3-1"), 0));
  EXPECT_FALSE(t.FindKey({Int(3), Int(2)}));
  t.CancelRange();
  EXPECT_EQ(t.RecordCount(), 5);  // the filter alone
  t.SetFiltered(false);
  EXPECT_EQ(t.RecordCount(), 9);
}

// A filtered table in stored order moves through the bitmap of the rows
// that pass: random moves (next, prior, first, last, by several, to a
// record number, locate) stand on the row the model says, the model being
// the rows that pass in the order an unfiltered walk meets them, with the
// bitmap asked directly and through the planned search; between rounds
// another component deletes, appends and changes rows across the filter;
// on a database file also inside a transaction and after its rollback.
TEST_P(TableTest, FilteredMovesInStoredOrderStandWhereTheModelSays) {
  TKRVTable& editor = NewTable("ROWS");
  editor.FieldDefs().Add("ID", ftInteger);
  editor.FieldDefs().Add("N", ftInteger);
  editor.CreateTable();
  editor.Open();
  for (int id = 1; id <= 600; ++id) editor.AppendRecord({Int(id), Int(id % 7)});
  TKRVTable& t = NewTable("ROWS");
  t.SetFilter("N <> 3 AND N <> 5");
  t.SetFiltered(true);
  t.Open();
  // The ids that pass, in stored order.
  auto passing = [&]() {
    std::vector<int> ids;
    editor.Refresh();
    for (editor.First(); !editor.Eof(); editor.Next()) {
      const int64_t n = editor.FieldByName("N")->GetAsLargeInt();
      if (n != 3 && n != 5) ids.push_back(static_cast<int>(editor.FieldByName("ID")->GetAsLargeInt()));
    }
    return ids;
  };
  std::mt19937 random(17);
  int nextId = 1000;
  auto round = [&](const std::string& when) {
    const std::vector<int> ids = passing();
    ASSERT_FALSE(ids.empty());
    const int last = static_cast<int>(ids.size()) - 1;
    const unsigned seed = static_cast<unsigned>(random());
    for (bool direct : {true, false}) {
      SCOPED_TRACE(when + (direct ? ", bitmap asked directly" : ", through the search"));
      krvtest::TSetForScope<bool> setting(gKRVMoveByRowBitmap, direct);
      std::mt19937 moves(seed);
      t.Refresh();
      t.First();
      int at = 0;
      for (int step = 0; step < 120; ++step) {
        const int op = static_cast<int>(moves() % 8);
        const int k = static_cast<int>(moves() % 40);
        switch (op) {
          case 0: t.First(); at = 0; break;
          case 1: t.Last(); at = last; break;
          case 2: t.MoveBy(k - 20); at = std::clamp(at + k - 20, 0, last); break;
          case 3: t.SetRecNo(k * 13 + 1); at = std::min(k * 13, last); break;
          case 4: {
            const auto found = std::find(ids.begin(), ids.end(), k * 15);
            EXPECT_EQ(t.Locate("ID", Int(k * 15), 0), found != ids.end());
            if (found != ids.end()) at = static_cast<int>(found - ids.begin());
            break;
          }
          case 5: t.Prior(); at = std::max(at - 1, 0); break;
          default: t.Next(); at = std::min(at + 1, last); break;
        }
        ASSERT_EQ(t.FieldByName("ID")->GetAsLargeInt(), ids[static_cast<size_t>(at)])
            << "step " << step << " op " << op << " k " << k;
      }
    }
  };
  // Another component's changes: rows gone, changed across the filter, added.
  auto change = [&]() {
    for (int i = 0; i < 25; ++i) {
      ASSERT_TRUE(editor.Locate("ID", Int(static_cast<int>(random() % 600) + 1), 0) || true);
      if (editor.Eof() || editor.IsEmpty()) continue;
      if (i % 3 == 0) {
        editor.Delete();
      } else {
        const int64_t n = editor.FieldByName("N")->GetAsLargeInt();
        editor.Edit();
        editor.FieldByName("N")->SetAsInteger(static_cast<int>(n + 2));
        editor.Post();
      }
      editor.AppendRecord({Int(nextId), Int(nextId % 7)});
      ++nextId;
    }
  };
  round("as filled");
  for (int r = 0; r < 3; ++r) {
    change();
    round("after changes " + std::to_string(r));
  }
  // A rollback does not reach the memory database's tables.
  if (!GetParam()) return;
  Session.StartTransaction();
  change();
  round("inside a transaction");
  Session.Rollback();
  round("after its rollback");
}

// What a reader of a table sees after a move: its answer, the row and the
// ends.
std::string QuietStepTableState(TKRVTable& t, int answer) {
  std::string s = "answer " + std::to_string(answer) + " eof " + std::to_string(t.Eof()) + " bof " +
                  std::to_string(t.Bof());
  if (!t.IsEmpty())
    s += " id " + t.FieldByName("ID")->GetAsString() + " n " + t.FieldByName("N")->GetAsString() + " name " +
         t.FieldByName("NAME")->GetAsString();
  return s;
}

// Two table components read the same table by the same random moves, one
// with the dataset's quiet forward step and one without, while a third
// changes rows between the moves (deletes, changes across the filter and
// the index order, appends): at every step both stand on the same row with
// the same values and ends, in stored order and by an index, filtered or
// not, from an empty table on, on a file also inside a transaction and after
// its rollback; a query reads the same rows either way.
TEST_P(TableTest, QuietForwardStepReadsWhatTheFullStepReads) {
  TKRVTable& editor = NewTable("QROWS");
  editor.FieldDefs().Add("ID", ftInteger);
  editor.FieldDefs().Add("N", ftInteger);
  editor.FieldDefs().Add("NAME", ftString, 12);
  editor.IndexDefs().Add("IX_N", "N");
  editor.CreateTable();
  editor.Open();
  TKRVTable& quiet = NewTable("QROWS");
  TKRVTable& full = NewTable("QROWS");
  std::mt19937 random(23);
  int nextId = 1;
  auto change = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const int pick = static_cast<int>(random() % 4);
      if (pick > 0 && !editor.IsEmpty() && editor.Locate("ID", Int(static_cast<int>(random() % nextId)), 0)) {
        if (pick == 1) {
          editor.Delete();
        } else {
          editor.Edit();
          editor.FieldByName("N")->SetAsInteger(static_cast<int>(random() % 9));
          editor.FieldByName("NAME")->SetAsString("c" + std::to_string(random() % 1000));
          editor.Post();
        }
      }
      editor.AppendRecord({Int(nextId), Int(nextId % 9), Text("r" + std::to_string(nextId))});
      ++nextId;
    }
  };
  auto walk = [&](const std::string& when) {
    for (const char* index : {"", "IX_N"})
      for (bool filtered : {false, true}) {
        SCOPED_TRACE(when + " index '" + index + "'" + (filtered ? " filtered" : ""));
        for (TKRVTable* t : {&quiet, &full}) {
          t->Close();
          t->SetIndexName(index);
          t->SetFilter("N <> 3 AND N <> 5");
          t->SetFiltered(filtered);
          t->Open();
        }
        const unsigned seed = static_cast<unsigned>(random());
        std::mt19937 moves(seed);
        for (int step = 0; step < 150; ++step) {
          const int op = static_cast<int>(moves() % 10);
          const int k = static_cast<int>(moves() % 30);
          auto apply = [&](TKRVTable& t) -> int {
            switch (op) {
              case 0: t.First(); return 0;
              case 1: t.Last(); return 0;
              case 2: return t.MoveBy(k % 7 - 3);
              case 3: t.Prior(); return 0;
              case 4: return t.Locate("ID", Int(k * 3), 0) ? 1 : 0;
              case 5: t.Refresh(); return 0;
              default: return t.MoveBy(1);
            }
          };
          int quietAnswer = 0, fullAnswer = 0;
          {
            krvtest::TSetForScope<bool> on(TKRVCustomDataSet::QuietForwardStep, true);
            quietAnswer = apply(quiet);
          }
          {
            krvtest::TSetForScope<bool> off(TKRVCustomDataSet::QuietForwardStep, false);
            fullAnswer = apply(full);
          }
          ASSERT_EQ(QuietStepTableState(quiet, quietAnswer), QuietStepTableState(full, fullAnswer))
              << "step " << step << " op " << op << " k " << k;
          if (step % 25 == 24) change(3);
        }
      }
    // A query over the table reads the same rows either way.
    std::vector<std::string> rows[2];
    for (bool on : {true, false}) {
      krvtest::TSetForScope<bool> setting(TKRVCustomDataSet::QuietForwardStep, on);
      TKRVQuery q;
      q.EngineSession = &Session;
      q.SetDatabaseName(Database.Name);
      q.SetSQL("SELECT ID, N, NAME FROM QROWS WHERE N <> 4 ORDER BY N, ID");
      q.Open();
      for (; !q.Eof(); q.Next())
        rows[on ? 0 : 1].push_back(q.FieldByName("ID")->GetAsString() + "/" + q.FieldByName("NAME")->GetAsString());
      q.Close();
    }
    EXPECT_EQ(rows[0], rows[1]) << when;
  };
  walk("empty");
  change(120);
  walk("filled");
  change(40);
  walk("after changes");
  if (!GetParam()) return;  // a rollback does not reach the memory database's tables
  Session.StartTransaction();
  change(40);
  walk("inside a transaction");
  Session.Rollback();
  walk("after its rollback");
}

// Another session on the same file (multi-user mode) deletes, changes and
// adds rows between the moves of two readers of this session, one with the
// quiet forward step and one without: both see each change the same way.
TEST(QuietStepTwoSessions, ReadersSeeTheOtherSessionsChangesAlike) {
  krvtest::TShortLockWaits shortWaits;
  krvtest::TTestDatabase database(true);
  TKRVLocalSession mine, theirs;
  database.Point(mine, "A", true);
  database.Point(theirs, "B", true);
  mine.SetConnected(true);
  theirs.SetConnected(true);
  std::unique_ptr<TKRVTable> writer = database.Table(theirs, "SHARED");
  writer->FieldDefs().Add("ID", ftInteger);
  writer->FieldDefs().Add("N", ftInteger);
  writer->FieldDefs().Add("NAME", ftString, 12);
  writer->IndexDefs().Add("IX_N", "N");
  writer->CreateTable();
  writer->Open();
  for (int id = 0; id < 80; ++id) writer->AppendRecord({Int(id), Int(id % 9), Text("r" + std::to_string(id))});
  std::unique_ptr<TKRVTable> quiet = database.Table(mine, "SHARED");
  std::unique_ptr<TKRVTable> full = database.Table(mine, "SHARED");
  std::mt19937 random(31);
  int nextId = 80;
  for (const char* index : {"", "IX_N"}) {
    SCOPED_TRACE(std::string("index '") + index + "'");
    for (TKRVTable* t : {quiet.get(), full.get()}) {
      t->Close();
      t->SetIndexName(index);
      t->Open();
    }
    for (int step = 0; step < 200; ++step) {
      const int op = static_cast<int>(random() % 8);
      auto apply = [&](TKRVTable& t) -> int {
        switch (op) {
          case 0: t.First(); return 0;
          case 1: t.Prior(); return 0;
          default: return t.MoveBy(1);
        }
      };
      int quietAnswer = 0, fullAnswer = 0;
      {
        krvtest::TSetForScope<bool> on(TKRVCustomDataSet::QuietForwardStep, true);
        quietAnswer = apply(*quiet);
      }
      {
        krvtest::TSetForScope<bool> off(TKRVCustomDataSet::QuietForwardStep, false);
        fullAnswer = apply(*full);
      }
      ASSERT_EQ(QuietStepTableState(*quiet, quietAnswer), QuietStepTableState(*full, fullAnswer))
          << "step " << step << " op " << op;
      if (step % 10 != 9) continue;
      // The other session's change, committed at once.
      if (writer->Locate("ID", Int(static_cast<int>(random() % nextId)), 0)) {
        if (random() % 2) {
          writer->Delete();
        } else {
          writer->Edit();
          writer->FieldByName("N")->SetAsInteger(static_cast<int>(random() % 9));
          writer->FieldByName("NAME")->SetAsString("t" + std::to_string(step));
          writer->Post();
        }
      }
      writer->AppendRecord({Int(nextId), Int(nextId % 9), Text("r" + std::to_string(nextId))});
      ++nextId;
    }
  }
}

TEST_P(TableTest, FindKeyAndFindNearest) {
  TKRVTable& t = Lines();
  EXPECT_TRUE(t.FindKey({Int(2), Int(3)}));
  EXPECT_EQ(t.FieldByName("TEXT")->GetAsString(), "2-3");
  EXPECT_TRUE(t.FindKey({Int(3)}));  // a partial key: the first record of it
  EXPECT_EQ(t.FieldByName("TEXT")->GetAsString(), "3-1");
  EXPECT_FALSE(t.FindKey({Int(2), Int(9)}));
  EXPECT_EQ(t.FieldByName("TEXT")->GetAsString(), "3-1");  // stays
  t.FindNearest({Int(2), Int(9)});
  EXPECT_EQ(t.FieldByName("TEXT")->GetAsString(), "3-1");
  t.FindNearest({Int(0)});
  EXPECT_EQ(t.FieldByName("TEXT")->GetAsString(), "1-1");
}

// A key search on a cursor with nothing else to honour is one search of the
// index, which reads the record it finds for the dataset (and, switched
// off, leaves the read to the dataset); with a filter that passes every
// record it is the planned search. All must find and show what a sorted
// model of the rows finds, over unique and repeated keys, rows with a NULL
// second column, missing keys, and rows another cursor adds and deletes
// between the searches, and (on a database file) after a rolled-back
// transaction.
TEST_P(TableTest, KeySearchesFindWhatThePlannedSearchAndTheRowsFind) {
  TKRVTable& t = Lines();
  TKRVTable& other = NewTable("LINES");
  other.SetIndexName("IX_ML");
  other.Open();
  TKRVTable& filtered = NewTable("LINES");
  filtered.SetIndexName("IX_ML");
  filtered.SetFilter("TEXT <> 'none'");
  filtered.SetFiltered(true);
  filtered.Open();
  // The rows by (MASTER_ID, LINE); LINE -1 stands for NULL, which the
  // index sorts below every value.
  std::map<std::pair<int, int>, std::string> rows;
  for (int m = 1; m <= 3; ++m)
    for (int l = 1; l <= 3; ++l) rows[{m, l}] = std::to_string(m) + "-" + std::to_string(l);
  auto add = [&](int m, int l) {
    const std::string text = "n" + std::to_string(m) + "_" + std::to_string(l);
    other.AppendRecord({Int(m), l < 0 ? TKRVPlatformVariant() : Int(l), Text(text)});
    rows[{m, l}] = text;
  };
  auto remove = [&](int m, int l) {
    ASSERT_TRUE(other.FindKey({Int(m), Int(l)}));
    other.Delete();
    rows.erase({m, l});
  };
  // Each check sets the switch itself; it is the default again afterwards.
  const krvtest::TSetForScope<bool> restoreReadBySearch(gKRVFoundRecordReadBySearch, true);
  auto check = [&](const char* when) {
    for (bool readBySearch : {true, false}) {
      gKRVFoundRecordReadBySearch = readBySearch;
      SCOPED_TRACE(std::string(when) + (readBySearch ? ", read by the search" : ", read by the dataset"));
      for (int m = 0; m <= 5; ++m) {
        for (int l = 0; l <= 5; ++l) {
          SCOPED_TRACE("key " + std::to_string(m) + "," + std::to_string(l));
          const auto whole = rows.find({m, l});
          for (TKRVTable* table : {&t, &filtered}) {
            ASSERT_EQ(table->FindKey({Int(m), Int(l)}), whole != rows.end());
            if (whole != rows.end()) {
              EXPECT_EQ(table->FieldByName("TEXT")->GetAsString(), whole->second);
            }
          }
          // The nearest: the first row at or above the key.
          const auto nearest = rows.lower_bound({m, l});
          if (nearest == rows.end()) continue;
          for (TKRVTable* table : {&t, &filtered}) {
            table->FindNearest({Int(m), Int(l)});
            EXPECT_EQ(table->FieldByName("TEXT")->GetAsString(), nearest->second);
          }
        }
        // A partial key: the first row of the master, a NULL line first.
        const auto first = rows.lower_bound({m, -1});
        const bool present = first != rows.end() && first->first.first == m;
        for (TKRVTable* table : {&t, &filtered}) {
          ASSERT_EQ(table->FindKey({Int(m)}), present);
          if (present) {
            EXPECT_EQ(table->FieldByName("TEXT")->GetAsString(), first->second);
          }
        }
      }
      // A key not there leaves the record shown as it was.
      ASSERT_TRUE(t.FindKey({Int(rows.begin()->first.first)}));
      const std::string shown = t.FieldByName("TEXT")->GetAsString();
      EXPECT_FALSE(t.FindKey({Int(9), Int(9)}));
      EXPECT_EQ(t.FieldByName("TEXT")->GetAsString(), shown);
    }
  };
  check("as filled");
  add(2, -1);
  add(4, 2);
  add(4, 5);
  remove(1, 2);
  remove(3, 3);
  check("after another cursor's changes");
  // A rollback does not reach the memory database's tables.
  if (!GetParam()) return;
  const auto kept = rows;
  Session.StartTransaction();
  add(0, 1);
  remove(2, 1);
  remove(4, 5);
  check("inside a transaction");
  Session.Rollback();
  rows = kept;
  other.Refresh();
  t.Refresh();
  filtered.Refresh();
  check("after its rollback");
}

TEST_P(TableTest, DetailFollowsItsMaster) {
  TKRVTable& lines = Lines();
  lines.Close();
  TKRVTable& master = NewTable("ORDERS");
  master.FieldDefs().Add("ID", ftInteger);
  master.IndexDefs().Add("PK", "ID", ixPrimary | ixUnique);
  master.CreateTable();
  master.SetIndexName("PK");
  master.Open();
  for (int id : {1, 2, 3, 4}) master.AppendRecord({Int(id)});
  master.First();
  TKRVDataSource source;
  source.SetDataSet(&master);

  lines.SetMasterSource(&source);
  lines.SetMasterFields("ID");
  lines.Open();
  EXPECT_EQ(Texts(lines), (std::vector<std::string>{"1-1", "1-2", "1-3"}));
  master.Next();
  EXPECT_EQ(Texts(lines), (std::vector<std::string>{"2-1", "2-2", "2-3"}));
  master.Last();
  EXPECT_TRUE(lines.IsEmpty());
  // A new detail record takes the master's value.
  lines.Append();
  EXPECT_EQ(lines.FieldByName("MASTER_ID")->GetAsInteger(), 4);
  lines.FieldByName("LINE")->SetAsInteger(1);
  lines.FieldByName("TEXT")->SetAsString("4-1");
  lines.Post();
  EXPECT_EQ(Texts(lines), (std::vector<std::string>{"4-1"}));
  // Closing the master drops the range.
  master.Close();
  EXPECT_EQ(lines.RecordCount(), 10);

  TKRVDataSource own;
  own.SetDataSet(&lines);
  lines.Close();
  EXPECT_THROW(lines.SetMasterSource(&own), EDatabaseError);  // circular
}

}  // namespace

namespace {

class TableCopyTest : public TableTest {
 protected:
  // SOURCE: ID integer, NAME string(10); index IX_ID (not unique); rows
  // 1..count named "n<i>".
  TKRVTable& Source(int count) {
    TKRVTable& t = NewTable("SOURCE");
    t.FieldDefs().Add("ID", ftInteger);
    t.FieldDefs().Add("NAME", ftString, 10);
    t.IndexDefs().Add("IX_ID", "ID");
    t.CreateTable();
    t.SetIndexName("IX_ID");
    t.Open();
    for (int i = 1; i <= count; ++i) t.AppendRecord({Int(i), Text("n" + std::to_string(i))});
    return t;
  }
  std::vector<std::string> Column(TKRVTable& t, const char* field) {
    std::vector<std::string> values;
    for (t.First(); !t.Eof(); t.Next()) values.push_back(t.FieldByName(field)->GetAsString());
    return values;
  }
};

INSTANTIATE_TEST_SUITE_P(Databases, TableCopyTest, ::testing::Values(false, true), krvtest::DatabaseKindName);

TEST_P(TableCopyTest, ImportCopiesEveryRecordAndReportsProgress) {
  TKRVTable& source = Source(250);
  source.SetRecNo(7);
  TKRVTable& dest = NewTable("DEST");
  std::vector<int> percents;
  dest.OnImportProgress = [&](TKRVCustomDataSet& sender, int percent, bool&) {
    EXPECT_EQ(&sender, &source);
    percents.push_back(percent);
  };
  std::string log;
  EXPECT_TRUE(dest.ImportTable(source, log));
  EXPECT_EQ(log, "");
  EXPECT_FALSE(dest.Active());
  EXPECT_EQ(source.RecNo(), 7);  // back on its record
  // After records 1, 4, 7, ..., 250: n * 100 / 250 rounded.
  std::vector<int> expected;
  for (int n = 1; n <= 250; n += 3) expected.push_back(static_cast<int>(std::lround(n * 100.0 / 250)));
  EXPECT_EQ(percents, expected);
  dest.SetIndexName("IX_ID");
  dest.Open();
  EXPECT_EQ(dest.RecordCount(), 250);
  dest.Last();
  EXPECT_EQ(dest.FieldByName("NAME")->GetAsString(), "n250");
}

TEST_P(TableCopyTest, ImportLogsRefusedRecordsAndStopsWhenAsked) {
  TKRVTable& source = Source(5);
  source.Last();
  source.Edit();
  source.FieldByName("ID")->SetAsInteger(1);  // ID 1 twice: records #1 and #2
  source.Post();
  // The destination takes the source's structure with a unique index.
  TKRVAdvIndexDef* unique = source.AdvIndexDefs().Add();
  unique->Name = "UQ_ID";
  unique->Fields = "ID";
  unique->Options = ixUnique;
  TKRVTable& dest = NewTable("DEST");
  std::string log = "before\r\n";
  EXPECT_FALSE(dest.ImportTable(source, log));
  EXPECT_NE(log.find("Record #2 was not imported due to error"), std::string::npos) << log;
  EXPECT_NE(log.find("\r\n\r\n"), std::string::npos);
  dest.Open();
  EXPECT_EQ(dest.RecordCount(), 4);
  dest.Close();
  dest.DeleteTable();

  TKRVTable& stopped = NewTable("STOPPED");
  stopped.OnImportProgress = [](TKRVCustomDataSet&, int, bool& go) { go = false; };
  log.clear();
  EXPECT_FALSE(stopped.ImportTable(source, log));
  EXPECT_NE(log.find("Terminated by User.\r\n"), std::string::npos);
}

TEST_P(TableCopyTest, RestructureKeepsValuesByFieldAndTheIndexes) {
  TKRVTable& t = Lines();
  t.Close();
  // Drop LINE, rename TEXT to NOTE with room for 20, MASTER_ID to LARGEINT;
  // the unique index goes on (MASTER_ID, NOTE).
  TKRVAdvFieldDefs& fields = t.RestructureFieldDefs();
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    TKRVAdvFieldDef& f = *fields.GetItem(i);
    if (f.Name == "TEXT") {
      f.Name = "NOTE";
      f.Size = 20;
    }
    if (f.Name == "MASTER_ID") f.DataType = aftLargeInt;
  }
  fields.DeleteByName("LINE");
  TKRVAdvIndexDefs& indexes = t.RestructureIndexDefs();
  indexes.Clear();
  TKRVAdvIndexDef* ix = indexes.Add();
  ix->Name = "IX_MN";
  ix->Fields = "MASTER_ID;NOTE";
  ix->Options = ixUnique;
  std::string log;
  ASSERT_TRUE(t.RestructureTable(log)) << log;
  EXPECT_EQ(t.TableName(), "LINES");
  TKRVStringList names;
  Session.GetTableNames(names);
  for (const std::string& name : names) EXPECT_EQ(name.find("OLD_"), std::string::npos) << name;

  t.SetIndexName("IX_MN");
  t.Open();
  EXPECT_EQ(t.FindField("LINE"), nullptr);
  EXPECT_EQ(t.FieldByName("MASTER_ID")->DataType(), ftLargeint);
  EXPECT_EQ(Column(t, "NOTE"),
            (std::vector<std::string>{"1-1", "1-2", "1-3", "2-1", "2-2", "2-3", "3-1", "3-2", "3-3"}));
  t.Append();  // the unique index holds
  t.FieldByName("MASTER_ID")->SetAsInteger(1);
  t.FieldByName("NOTE")->SetAsString("1-1");
  EXPECT_THROW(t.Post(), EDatabaseError);
  t.Cancel();
}

// The table component's restructure carries each counter over: a counter
// counting down goes on below the ids it gave, one counting up past its
// deleted last id, also when the restructure widens the counter's type.
TEST_P(TableCopyTest, RestructureCarriesEachCounterOnWhereItStood) {
  const krvtest::TSqlTarget sql(Database.Name, Session);
  krvtest::Exec(sql, "CREATE TABLE C (K INTEGER, DOWN AUTOINC(INTEGER, INCREMENT -1), "
                     "UP AUTOINC(INTEGER, STARTVALUE 100))");
  for (int k = 1; k <= 3; ++k) krvtest::Exec(sql, "INSERT INTO C (K) VALUES (" + std::to_string(k) + ")");
  krvtest::Exec(sql, "DELETE FROM C WHERE K = 3");
  TKRVTable& t = NewTable("C");
  t.Open();
  t.Close();
  TKRVAdvFieldDefs& fields = t.RestructureFieldDefs();
  fields.Find("UP")->DataType = aftAutoIncLargeInt;
  TKRVAdvFieldDef* extra = fields.Add();
  extra->Name = "EXTRA";
  extra->DataType = aftInteger;
  std::string log;
  ASSERT_TRUE(t.RestructureTable(log)) << log;
  krvtest::Exec(sql, "INSERT INTO C (K) VALUES (4)");
  EXPECT_EQ(krvtest::RowTexts(sql, "SELECT K, DOWN, UP FROM C ORDER BY K"),
            (std::vector<std::string>{"1|-1|101", "2|-2|102", "4|-4|104"}));
}

// The restructure definitions are those of the table object's last open:
// a change another table object makes shows only after the next open, edits
// to the advanced definitions after an open leave them as the open made
// them, and an open replaces edits made before it.
TEST_P(TableCopyTest, RestructureDefinitionsAreThoseOfTheLastOpen) {
  auto names = [](const TKRVAdvFieldDefs& defs) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < defs.GetCount(); ++i) out.push_back(defs.GetItem(i)->Name);
    return out;
  };
  const std::vector<std::string> before{"MASTER_ID", "LINE", "TEXT"};
  TKRVTable& t = Lines();
  t.Close();

  TKRVTable& other = NewTable("LINES");
  other.Open();
  other.Close();
  TKRVAdvFieldDef* extra = other.RestructureFieldDefs().Add();
  extra->Name = "EXTRA";
  extra->DataType = aftInteger;
  std::string log;
  ASSERT_TRUE(other.RestructureTable(log)) << log;

  EXPECT_EQ(names(t.RestructureFieldDefs()), before);
  t.Open();
  t.Close();
  const std::vector<std::string> after{"MASTER_ID", "LINE", "TEXT", "EXTRA"};
  EXPECT_EQ(names(t.RestructureFieldDefs()), after);

  t.Open();
  t.AdvFieldDefs().GetItem(0)->Name = "RENAMED";
  EXPECT_EQ(names(t.RestructureFieldDefs()), after);
  t.Close();

  t.RestructureFieldDefs().DeleteByName("LINE");
  t.Open();
  t.Close();
  EXPECT_EQ(names(t.RestructureFieldDefs()), after);
}

TEST_P(TableCopyTest, FailedRestructureLeavesTheOldTableWhole) {
  TKRVTable& t = Lines();
  t.Close();
  // A unique index that the records break: the copy fails on a post.
  TKRVAdvIndexDef* ix = t.RestructureIndexDefs().Add();
  ix->Name = "UQ_MASTER";
  ix->Fields = "MASTER_ID";
  ix->Options = ixUnique;
  std::string log;
  EXPECT_THROW(t.RestructureTable(log), EDatabaseError);
  EXPECT_NE(log.find("was not imported"), std::string::npos) << log;
  EXPECT_EQ(t.TableName(), "LINES");
  TKRVStringList names;
  Session.GetTableNames(names);
  for (const std::string& name : names) EXPECT_EQ(name.find("OLD_"), std::string::npos) << name;

  // A definition the engine refuses: nothing changes either.
  t.Open();
  t.Close();
  t.RestructureFieldDefs().GetItem(2)->Size = 0;
  log.clear();
  EXPECT_FALSE(t.RestructureTable(log));
  EXPECT_NE(log.find("Cannot create table"), std::string::npos);
  EXPECT_EQ(t.TableName(), "LINES");
  t.SetIndexName("IX_ML");
  t.Open();
  EXPECT_EQ(Texts(t).size(), 9u);
  EXPECT_EQ(t.FieldByName("TEXT")->Size(), 10);
}

TEST_P(TableCopyTest, CopyIntoANewTableOfTheDatabase) {
  TKRVTable& t = Lines();
  t.SetRecNo(5);
  bool go = true;
  std::string log;
  EXPECT_EQ(RaisedCode([&] { t.CopyTable("lines", log, 0, 100, true, false, false, go); }), 30447);
  ASSERT_TRUE(t.CopyTable("LINES_COPY", log, 0, 100, true, false, false, go)) << log;
  EXPECT_EQ(log, "");
  EXPECT_TRUE(t.Active());
  EXPECT_EQ(t.RecNo(), 5);  // back where it was

  TKRVTable& copy = NewTable("LINES_COPY");
  copy.SetIndexName("IX_ML");  // the indexes came along
  copy.Open();
  EXPECT_EQ(Texts(copy), Texts(t));
  copy.Close();

  // Existing table: refused, or logged with ignoreErrors and nothing copied;
  // with overwrite it is made anew.
  t.Close();
  EXPECT_EQ(RaisedCode([&] { t.CopyTable("LINES_COPY", log, 0, 100, true, false, false, go); }),
            Database.OnFile() ? 30448 : 10515);
  EXPECT_FALSE(t.Active());
  EXPECT_FALSE(t.CopyTable("LINES_COPY", log, 0, 100, true, false, true, go));
  EXPECT_NE(log.find("already exists"), std::string::npos);
  copy.Open();
  copy.First();
  copy.Delete();
  copy.Close();
  log.clear();
  EXPECT_TRUE(t.CopyTable("LINES_COPY", log, 0, 100, true, true, false, go));
  copy.Open();
  EXPECT_EQ(copy.RecordCount(), 9);
}

}  // namespace

namespace {

TEST_P(TableCopyTest, CopyIntoAnotherDatabaseFileAndIntoTheMemoryDatabase) {
  TKRVTable& t = Lines();
  const std::vector<std::string> expected = krvtest::RowTexts(t);
  t.SetRecNo(4);
  // An encrypted file to copy into.
  krvtest::TTestDatabase other(true);
  TKRVLocalSession otherSession;
  other.Point(otherSession, "OTHER");
  otherSession.DatabaseName = "Other";
  otherSession.Password = TKRVPassword{"secret", 1};
  otherSession.CreateDatabase();

  bool go = true;
  std::string log;
  ASSERT_TRUE(t.CopyTable("LINES", log, 0, 100, true, false, false, "secret", other.FileName, go)) << log;
  EXPECT_EQ(log, "");
  EXPECT_TRUE(t.Active());
  EXPECT_EQ(t.RecNo(), 4);
  otherSession.SetConnected(true);
  TKRVTable copy;
  copy.EngineSession = &otherSession;
  copy.SetDatabaseName("Other");
  copy.SetTableName("LINES");
  copy.SetIndexName("IX_ML");  // the indexes came along
  copy.Open();
  EXPECT_EQ(krvtest::RowTexts(copy), expected);
  copy.Close();

  // A wrong password: the error, or with ignoreErrors a log line and false;
  // the source stays as it was.
  EXPECT_THROW(t.CopyTable("LINES2", log, 0, 100, true, false, false, "wrong", other.FileName, go), std::exception);
  EXPECT_FALSE(t.CopyTable("LINES2", log, 0, 100, true, false, true, "wrong", other.FileName, go));
  EXPECT_NE(log, "");
  EXPECT_FALSE(otherSession.TableExists("LINES2"));
  EXPECT_EQ(krvtest::RowTexts(t), expected);

  // Into the memory database (into itself when the table lives there).
  log.clear();
  if (!Database.OnFile()) {
    EXPECT_EQ(RaisedCode([&] { t.CopyTable("LINES", log, 0, 100, true, false, false, "", "MEMORY", go); }), 30447);
  }
  ASSERT_TRUE(t.CopyTable("LINES_M", log, 0, 100, false, false, false, "", "MEMORY", go)) << log;
  EXPECT_EQ(RaisedCode([&] { t.CopyTable("LINES_M", log, 0, 100, false, false, false, "", "MEMORY", go); }),
            10515);
  TKRVTable memory;
  memory.SetDatabaseName("MEMORY");
  memory.SetTableName("LINES_M");
  memory.SetIndexFieldNames("MASTER_ID;LINE");
  EXPECT_THROW(memory.Open(), EDatabaseError);  // no index came along
  memory.SetIndexFieldNames("");
  memory.Open();
  std::vector<std::string> rows = krvtest::RowTexts(memory);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, expected);
  memory.Close();
  memory.DeleteTable();
}

TEST_P(TableCopyTest, FailedOrStoppedCopyLeavesNoTableBehind) {
  TKRVTable& t = Lines();
  const std::vector<std::string> expected = krvtest::RowTexts(t);
  krvtest::TTestDatabase other(true);
  TKRVLocalSession otherSession;
  other.Point(otherSession);
  otherSession.DatabaseName = "Other";
  otherSession.CreateDatabase();
  otherSession.SetConnected(true);

  // A copy that raises half-way (here its progress handler).
  t.OnCopyProgress = [](TKRVCustomDataSet&, int percent, bool&) {
    if (percent >= 20) throw std::runtime_error("disk full");
  };
  bool go = true;
  std::string log;
  EXPECT_THROW(t.CopyTable("BROKEN", log, 0, 100, true, false, false, "", other.FileName, go), std::runtime_error);
  EXPECT_FALSE(otherSession.TableExists("BROKEN"));
  EXPECT_TRUE(t.Active());

  // Stopped by its progress handler: the answer is true, Continue false,
  // and the part copied is taken away.
  t.Close();
  t.Open();
  t.OnCopyProgress = [](TKRVCustomDataSet&, int percent, bool& go) { go = percent < 20; };
  log.clear();
  EXPECT_TRUE(t.CopyTable("STOPPED", log, 0, 100, true, false, false, "", other.FileName, go));
  EXPECT_FALSE(go);
  EXPECT_NE(log.find("Terminated by User."), std::string::npos);
  EXPECT_FALSE(otherSession.TableExists("STOPPED"));
  EXPECT_EQ(krvtest::RowTexts(t), expected);
}

}  // namespace

namespace {

// Without Before/progress/After events the operations show the wait window:
// its text, its bar and messages between batches of records, and its Abort
// stopping the operation with the data whole.
TEST_P(TableCopyTest, WaitWindowWithoutEventsAndItsAbort) {
  TKRVScriptedWindows windows;
  TKRVWindowsRegistration registration(&windows);
  TKRVTable& source = Source(100);
  const std::vector<std::string> names = Column(source, "NAME");

  TKRVTable& imported = NewTable("IMPORTED");
  std::string log;
  ASSERT_TRUE(imported.ImportTable(source, log)) << log;
  std::vector<std::string>& calls = windows.Wait.Calls;
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[1], "Start:Import Table...");
  EXPECT_EQ(calls.back(), "Finish");
  EXPECT_NE(std::find(calls.begin(), calls.end(), "Progress:99"), calls.end());  // after record 99 of 100
  EXPECT_FALSE(TKRVWaitOperation::Running());

  // Abort during a restructure: the old table stays whole under its name.
  source.Close();
  source.RestructureFieldDefs().GetItem(1)->Size = 30;
  calls.clear();
  windows.Wait.Processed = 0;
  windows.Wait.AbortAtProcess = 3;
  log.clear();
  EXPECT_FALSE(source.RestructureTable(log));
  EXPECT_EQ(calls[1], "Start:Restructure Table...");
  EXPECT_EQ(calls.back(), "Finish");
  EXPECT_NE(log.find("Terminated by User."), std::string::npos);
  source.Open();
  EXPECT_EQ(source.FieldByName("NAME")->Size(), 10);
  EXPECT_EQ(Column(source, "NAME"), names);

  // Abort during a copy: no part-filled table; Continue tells the caller.
  calls.clear();
  windows.Wait.Processed = 0;
  bool go = true;
  EXPECT_TRUE(source.CopyTable("COPIED", log, 0, 100, true, false, false, go));
  EXPECT_FALSE(go);
  EXPECT_EQ(calls[1], "Start:Copy Table...");
  EXPECT_FALSE(NewTable("COPIED").Exists());

  // A temporary table shows none; nor does an operation inside another one's
  // wait window.
  calls.clear();
  windows.Wait.AbortAtProcess = -1;
  {
    TKRVWaitOperation outer("Repairing Database...", true);
    go = true;
    ASSERT_TRUE(source.CopyTable("COPIED", log, 0, 100, true, false, false, go));
  }
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("Start:", 0) == 0; }),
            1);
  if (Database.OnFile()) {  // a silent database component: none either
    source.Close();
    TKRVDatabase silent;
    silent.SetDatabaseName("Silent");
    silent.SetDatabaseFileName(Database.FileName);
    silent.SilentMode = true;
    TKRVTable quiet;
    quiet.SetDatabaseName("Silent");
    quiet.SetTableName("SOURCE");
    calls.clear();
    go = true;
    ASSERT_TRUE(quiet.CopyTable("QUIET", log, 0, 100, true, false, false, go));
    EXPECT_TRUE(calls.empty());
    quiet.SetTableName("QUIET");
    quiet.DeleteTable();
    source.Open();
  }
  TKRVTable temp;
  temp.SetTemporary(true);
  EXPECT_EQ(temp.DatabaseName(), "TEMP");
  temp.SetTableName("IMPORTED_TEMP");
  calls.clear();
  log.clear();
  ASSERT_TRUE(temp.ImportTable(source, log)) << log;
  EXPECT_TRUE(calls.empty());
  temp.Open();
  EXPECT_EQ(temp.RecordCount(), 100);
  temp.Close();
  temp.DeleteTable();
}

}  // namespace

namespace {

// A range on the table's index walks the same records in both directions
// whether a step goes along the index and stops at the range's end or
// searches the range anew from the current record: over duplicate keys,
// NULLs, ranges of a key's first field and of both, a descending index, and
// while another component deletes the record the cursor stands on and
// moves other records' keys into and out of the range. The records are also
// those a model of the range picks (the index order of equal keys aside).
TEST_P(TableTest, RangeStepsAlongTheIndexFindWhatTheRangeSearchFinds) {
  struct TRow {
    int Id;
    std::optional<int> K1;
    std::optional<std::string> K2;
  };
  std::mt19937 random(41);
  std::vector<TRow> rows;
  const char* const texts[] = {"a", "b", "c", "d"};
  for (int id = 1; id <= 300; ++id) {
    TRow r{id, std::nullopt, std::nullopt};
    if (random() % 8 != 0) r.K1 = static_cast<int>(random() % 6);
    if (random() % 8 != 0) r.K2 = texts[random() % 4];
    rows.push_back(r);
  }
  auto variant = [](const auto& v) {
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::optional<int>>)
      return v ? Int(*v) : TKRVPlatformVariant::Null();
    else
      return v ? Text(*v) : TKRVPlatformVariant::Null();
  };
  struct TRange {
    const char* Index;
    std::vector<TKRVPlatformVariant> Start, End;
  };
  const std::vector<TRange> ranges = {
      {"IX_K", {Int(2)}, {Int(2)}},
      {"IX_K", {Int(1), Text("b")}, {Int(3), Text("c")}},
      {"IX_K", {Int(4)}, {Int(5)}},
      {"IX_K", {TKRVPlatformVariant::Null()}, {TKRVPlatformVariant::Null()}},
      {"IX_K", {Int(0), Text("a")}, {Int(0), Text("a")}},
      {"IX_K2_DESC", {Text("c")}, {Text("b")}},
      {"IX_K2_DESC", {Text("d")}, {Text("d")}},
  };
  std::map<std::string, std::vector<std::vector<int>>> walks;
  for (bool along : {true, false}) {
    krvtest::TSetForScope<bool> setting(gKRVStepWithinRange, along);
    const std::string name = along ? "RANGED_A" : "RANGED_B";
    TKRVTable& maker = NewTable(name);
    maker.FieldDefs().Add("ID", ftInteger);
    maker.FieldDefs().Add("K1", ftInteger);
    maker.FieldDefs().Add("K2", ftString, 4);
    maker.CreateTable();
    maker.AddIndex("IX_K", "K1;K2", 0);
    maker.AddIndex("IX_K2_DESC", "K2", ixDescending);
    maker.Open();
    for (const TRow& r : rows) maker.AppendRecord({Int(r.Id), variant(r.K1), variant(r.K2)});
    TKRVTable& t = NewTable(name);
    std::vector<std::vector<int>>& seen = walks[name];
    auto ids = [&](bool forward) {
      std::vector<int> out;
      if (forward)
        for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("ID")->GetAsInteger());
      else
        for (t.Last(); !t.Bof(); t.Prior()) out.push_back(t.FieldByName("ID")->GetAsInteger());
      return out;
    };
    for (const TRange& range : ranges) {
      t.Close();
      t.SetIndexName(range.Index);
      t.Open();
      t.SetRange(range.Start, range.End);
      seen.push_back(ids(true));
      seen.push_back(ids(false));
      // The model: the rows whose key lies in the range, as a set.
      if (std::string(range.Index) == "IX_K" && !range.Start[0].IsNull()) {
        std::multiset<int> model, walked(seen[seen.size() - 2].begin(), seen[seen.size() - 2].end());
        const int lo = static_cast<int>(range.Start[0].AsInt64()), hi = static_cast<int>(range.End[0].AsInt64());
        for (const TRow& r : rows) {
          if (!r.K1 || *r.K1 < lo || *r.K1 > hi) continue;
          if (range.Start.size() > 1 && r.K1 == lo && (!r.K2 || *r.K2 < range.Start[1].AsAnsi())) continue;
          if (range.End.size() > 1 && r.K1 == hi && r.K2 && *r.K2 > range.End[1].AsAnsi()) continue;
          model.insert(r.Id);
        }
        EXPECT_EQ(walked, model) << range.Index << " " << lo << ".." << hi;
      }
    }
    // Changes by another component in the middle of a walk.
    t.Close();
    t.SetIndexName("IX_K");
    t.Open();
    t.SetRange({Int(1)}, {Int(3)});
    t.First();
    std::vector<int> walk;
    for (int step = 0; !t.Eof(); ++step) {
      const int id = t.FieldByName("ID")->GetAsInteger();
      walk.push_back(id);
      if (step % 5 == 2) {
        // The current record goes, another moves into the range ahead,
        // another out of it.
        ASSERT_TRUE(maker.Locate("ID", Int(id), 0));
        maker.Delete();
        for (const auto& [moved, key] : {std::pair{(id * 7) % 300 + 1, 2}, std::pair{(id * 11) % 300 + 1, 5}}) {
          if (!maker.Locate("ID", Int(moved), 0)) continue;
          maker.Edit();
          maker.FieldByName("K1")->SetAsInteger(key);
          maker.Post();
        }
      }
      t.Next();
    }
    seen.push_back(walk);
    seen.push_back(ids(false));
  }
  EXPECT_EQ(walks["RANGED_A"], walks["RANGED_B"]);
  EXPECT_GT(walks["RANGED_A"][0].size(), 20u);
}

// An open table's advanced field definitions are those of its last open,
// whenever they are asked for (they are made on demand): a required field
// and a field's limits show, and another component's restructure after the
// close leaves them as they were until the next open.
// A component that keeps its default fields over a close takes the very
// fields back while the table's columns stay the same, and makes new ones
// once they changed (a column grown longer takes its new size, for reading
// and writing).
TEST_P(TableTest, KeptDefaultFieldsComeBackOnlyForTheSameColumns) {
  Lines().Close();
  TKRVTable& t = NewTable("LINES");
  t.SetKeepDefaultFields(true);
  t.SetIndexName("IX_ML");
  t.Open();
  TKRVField* text = t.FieldByName("TEXT");
  // A field looked up once stands while this count does not move.
  const uint64_t made = t.FieldsMade();
  t.Close();
  EXPECT_EQ(t.FieldCount(), 0);
  t.Open();
  EXPECT_EQ(t.FieldByName("TEXT"), text);
  EXPECT_EQ(t.FieldsMade(), made);
  EXPECT_EQ(Texts(t), (std::vector<std::string>{"1-1", "1-2", "1-3", "2-1", "2-2", "2-3", "3-1", "3-2", "3-3"}));
  t.Close();

  TKRVTable& other = NewTable("LINES");
  other.Open();
  other.Close();
  other.RestructureFieldDefs().Find("TEXT")->Size = 20;
  std::string log;
  ASSERT_TRUE(other.RestructureTable(log)) << log;
  t.Open();
  ASSERT_EQ(t.FieldByName("TEXT")->Size(), 20);
  EXPECT_NE(t.FieldsMade(), made);
  const uint64_t remade = t.FieldsMade();
  t.Close();
  t.Open();
  EXPECT_EQ(t.FieldsMade(), remade);
  // Fields freed at a close that keeps none are never taken for the same.
  t.Close();
  t.SetKeepDefaultFields(false);
  t.Open();
  EXPECT_NE(t.FieldsMade(), remade);
  t.Close();
  t.SetKeepDefaultFields(true);
  t.Open();
  t.First();
  t.Edit();
  t.FieldByName("TEXT")->SetAsString("fifteen letters");
  t.Post();
  t.Close();
  t.Open();
  t.First();
  EXPECT_EQ(t.FieldByName("TEXT")->GetAsString(), "fifteen letters");
  t.Close();
}

// An open that reads no record leaves the table where the key or range
// then puts it, and where that finds nothing, as a plain open followed by
// the same search would: a key not there stands on the first record. A
// table others watch opens the plain way.
TEST_P(TableTest, OpeningOnAKeyOrRangeEndsWhereOpenAndTheSearchEnd) {
  Lines().Close();
  TKRVTable& t = NewTable("LINES");
  t.SetIndexName("IX_ML");
  const auto where = [&] {
    return t.IsEmpty() ? std::string("empty") : t.FieldByName("TEXT")->GetAsString() + (t.Bof() ? " bof" : "") +
                                                      (t.Eof() ? " eof" : "");
  };
  struct Case {
    std::vector<int> key;
    bool found;
    const char* stands;
  };
  const Case cases[] = {{{2, 3}, true, "2-3"}, {{1, 1}, true, "1-1"}, {{3, 3}, true, "3-3"}, {{2}, true, "2-1"},
                        {{4, 1}, false, "1-1 bof"}, {{0}, false, "1-1 bof"}};
  for (const Case& c : cases) {
    std::vector<TKRVPlatformVariant> key;
    for (int v : c.key) key.push_back(Int(v));
    t.Open();
    const bool plainFound = t.FindKey(key);
    const std::string plain = where();
    t.Close();
    EXPECT_EQ(t.OpenOnKey(key), c.found);
    EXPECT_EQ(plainFound, c.found);
    EXPECT_EQ(where(), plain);
    EXPECT_EQ(where().substr(0, 3), std::string(c.stands).substr(0, 3));
    t.Next();
    t.Close();
  }

  ASSERT_TRUE(t.OpenUnread());
  EXPECT_TRUE(t.IsEmpty());
  t.SetRange({Int(2)}, {Int(2)});
  EXPECT_EQ(Texts(t), (std::vector<std::string>{"2-1", "2-2", "2-3"}));
  t.Close();
  ASSERT_TRUE(t.OpenUnread());
  t.SetRange({Int(7)}, {Int(7)});
  EXPECT_TRUE(t.Eof());
  EXPECT_TRUE(t.IsEmpty());
  t.Close();
  ASSERT_TRUE(t.OpenUnread());
  t.First();
  EXPECT_EQ(where(), "1-1 bof");
  t.Close();

  // Watched: a data source sees the open as it always does.
  TKRVDataSource source;
  source.SetDataSet(&t);
  EXPECT_FALSE(t.OpenUnread());
  EXPECT_EQ(where(), "1-1 bof");
  t.Close();
  EXPECT_TRUE(t.OpenOnKey({Int(3), Int(2)}));
  EXPECT_EQ(where(), "3-2");
  t.Close();
  source.SetDataSet(nullptr);
}

TEST_P(TableTest, AdvancedDefinitionsAreThoseOfTheLastOpenWhenAskedLater) {
  TKRVTable& maker = NewTable("ASKED");
  TKRVAdvFieldDef* id = maker.AdvFieldDefs().Add();
  id->Name = "ID";
  id->DataType = aftInteger;
  id->Required = true;
  TKRVAdvFieldDef* qty = maker.AdvFieldDefs().Add();
  qty->Name = "QTY";
  qty->DataType = aftInteger;
  qty->MinValue.SetAsString("2");
  qty->MaxValue.SetAsString("10");
  maker.CreateTable();

  TKRVTable& t = NewTable("ASKED");
  t.Open();
  t.Close();
  TKRVTable& other = NewTable("ASKED");
  other.Open();
  other.Close();
  TKRVAdvFieldDef* extra = other.RestructureFieldDefs().Add();
  extra->Name = "EXTRA";
  extra->DataType = aftString;
  extra->Size = 5;
  std::string log;
  ASSERT_TRUE(other.RestructureTable(log)) << log;

  const TKRVAdvFieldDefs& asked = std::as_const(t).AdvFieldDefs();
  ASSERT_EQ(asked.GetCount(), 2);
  EXPECT_EQ(asked.GetItem(0)->Name, "ID");
  EXPECT_TRUE(asked.GetItem(0)->Required);
  EXPECT_FALSE(asked.GetItem(1)->Required);
  EXPECT_EQ(asked.GetItem(1)->MinValue.GetAsInteger(), 2);
  EXPECT_EQ(asked.GetItem(1)->MaxValue.GetAsInteger(), 10);
  t.Open();
  EXPECT_EQ(std::as_const(t).AdvFieldDefs().GetCount(), 3);
  EXPECT_EQ(std::as_const(t).AdvFieldDefs().GetItem(2)->Name, "EXTRA");
  EXPECT_EQ(std::as_const(t).AdvFieldDefs().GetItem(2)->Size, 5);
  t.Close();
}

// Defaults and limits of advanced definitions are stored in the field's
// type, so a new record gets the value a user means by them, and a limit
// compares as a number, not as text ('9' < '10' fails as text).
TEST_P(TableTest, DefaultsAndLimitsTakeTheFieldsType) {
  TKRVTable& t = NewTable("LIMITED");
  auto add = [&](const char* name, TKRVAdvancedFieldType type, int32_t size) {
    TKRVAdvFieldDef* def = t.AdvFieldDefs().Add();
    def->Name = name;
    def->DataType = type;
    def->Size = size;
    return def;
  };
  add("ID", aftInteger, 0);
  TKRVAdvFieldDef* qty = add("QTY", aftInteger, 0);
  qty->DefaultValue.SetAsString("9");
  qty->MinValue.SetAsString("2");
  qty->MaxValue.SetAsString("10");
  add("NOTE", aftString, 10)->DefaultValue.SetAsString("");  // empty: no default
  add("DAY", aftDate, 0)->DefaultValue.SetAsString("2024-01-31");
  add("MEMO", aftMemo, 0)->DefaultValue.SetAsString("see file");
  t.CreateTable();
  EXPECT_EQ(t.AdvFieldDefs().GetItem(1)->DefaultValue.DataType(), bftInteger);
  EXPECT_EQ(t.AdvFieldDefs().GetItem(1)->MaxValue.DataType(), bftInteger);
  EXPECT_TRUE(t.AdvFieldDefs().GetItem(2)->DefaultValue.IsNull());

  t.Open();
  t.Append();
  t.FieldByName("ID")->SetAsInteger(1);
  t.Post();
  EXPECT_EQ(t.FieldByName("QTY")->GetAsInteger(), 9);
  EXPECT_TRUE(t.FieldByName("NOTE")->IsNull());
  EXPECT_DOUBLE_EQ(t.FieldByName("DAY")->GetAsDateTime(), KRVEncodeDate(2024, 1, 31));
  EXPECT_EQ(t.FieldByName("MEMO")->GetAsString(), "see file");  // the BLOB default
  for (const auto& [value, accepted] : std::vector<std::pair<int, bool>>{{10, true}, {11, false}, {1, false}, {2, true}}) {
    t.Edit();
    t.FieldByName("QTY")->SetAsInteger(value);
    if (accepted) {
      EXPECT_NO_THROW(t.Post()) << value;
    } else {
      EXPECT_THROW(t.Post(), EDatabaseError) << value;
      t.Cancel();
    }
  }

  // A default that is not a number: refused, no table made.
  TKRVTable& bad = NewTable("BAD_DEFAULT");
  TKRVAdvFieldDef* def = bad.AdvFieldDefs().Add();
  def->Name = "N";
  def->DataType = aftInteger;
  def->DefaultValue.SetAsString("many");
  EXPECT_ANY_THROW(bad.CreateTable());
  EXPECT_FALSE(bad.Exists());
}

TEST_P(TableTest, OpenForRepairOpensOnceAndLeavesTheTableClosed) {
  TKRVTable& t = Lines();
  EXPECT_THROW(t.OpenForRepair(), EDatabaseError);  // only closed
  t.Close();
  t.OpenForRepair();
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(t.DBFlags(), 0);
  t.Open();
  EXPECT_EQ(t.RecordCount(), 9);
  TKRVTable& missing = NewTable("MISSING");
  EXPECT_ANY_THROW(missing.OpenForRepair());
  EXPECT_EQ(missing.DBFlags(), 0);
}

}  // namespace

namespace {

TEST_P(TableTest, IndexDefsAreReadFromTheStoredTable) {
  TKRVTable& t = Lines();
  t.Close();
  TKRVTable& other = NewTable("LINES");  // knows nothing of the indexes yet
  other.IndexDefs().Update();
  ASSERT_EQ(other.IndexDefs().Count(), 2);
  const TKRVDataIndexDef* byMaster = other.IndexDefs().GetIndexForFields("MASTER_ID", false);
  ASSERT_NE(byMaster, nullptr);
  EXPECT_EQ(byMaster->Name, "IX_ML");
  EXPECT_TRUE(byMaster->Options & ixUnique);
  EXPECT_EQ(other.RestructureIndexDefs().GetCount(), 2);
  EXPECT_EQ(other.DBFlags(), 0);
  other.AddIndex("IX_LINE", "LINE", 0);
  other.IndexDefs().Update();  // stale after the change
  EXPECT_EQ(other.IndexDefs().Count(), 3);
  EXPECT_NE(other.IndexDefs().GetIndexForFields("LINE", false), nullptr);
}

}  // namespace

namespace {

// Import from a dataset that is not the engine's: its field definitions,
// the index definitions handed along (one without fields is logged and
// skipped, the first without a name becomes "idxPrimaryKey"), every record
// with its values.
TEST_P(TableCopyTest, ImportFromAnotherKindOfDataset) {
  std::unique_ptr<krvtest::TMemDataSet> people = krvtest::MakePeople();
  people->Next();  // the source comes back to its record
  TKRVDataIndexDefs indexes(people.get());
  indexes.Add("", "ID", ixPrimary | ixUnique);
  indexes.Add("BY_CITY", "CITY;NAME");
  indexes.Add("EXPRESSION", "");
  TKRVTable& dest = NewTable("IMPORTED_PEOPLE");
  std::string log;
  EXPECT_FALSE(dest.ImportTable(*people, log, &indexes));
  EXPECT_EQ(log, "Cannot import index 'EXPRESSION'. Index type is not supported, index skipped");
  EXPECT_EQ(krvtest::CurrentId(*people), 2);

  dest.SetIndexName("BY_CITY");
  dest.Open();
  std::vector<std::string> got, want;
  for (dest.First(); !dest.Eof(); dest.Next())
    got.push_back(dest.FieldByName("CITY")->GetAsString() + "/" + dest.FieldByName("NAME")->GetAsString() + "/" +
                  dest.FieldByName("ID")->GetAsString());
  for (people->First(); !people->Eof(); people->Next())
    want.push_back(people->FieldByName("CITY")->GetAsString() + "/" + people->FieldByName("NAME")->GetAsString() +
                   "/" + people->FieldByName("ID")->GetAsString());
  EXPECT_EQ(got.front(), "Austin/bob/2");  // the index orders names as the collation does
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  dest.SetIndexName("idxPrimaryKey");
  dest.Append();
  dest.FieldByName("ID")->SetAsInteger(1);
  EXPECT_THROW(dest.Post(), EDatabaseError);  // the primary key holds
  dest.Cancel();
}

}  // namespace

namespace {

// A form's table with persistent fields and no field definitions: the data
// fields become the columns, calculated ones do not.
TEST_P(TableTest, PersistentDataFieldsBecomeTheColumns) {
  TKRVTable& t = NewTable("FORMED");
  auto add = [&](const char* name, TKRVFieldType type, int32_t size, TKRVFieldKind kind) {
    std::unique_ptr<TKRVField> field = KRVCreateField(type, size);
    field->SetFieldName(name);
    field->SetFieldKind(kind);
    t.AddField(std::move(field));
  };
  add("ID", ftInteger, 0, TKRVFieldKind::fkData);
  add("NAME", ftString, 15, TKRVFieldKind::fkData);
  add("LABEL", ftString, 30, TKRVFieldKind::fkCalculated);
  t.OnCalcFields = [](TKRVCustomDataSet& ds) {
    ds.FieldByName("LABEL")->SetAsString("#" + ds.FieldByName("NAME")->GetAsString());
  };
  t.CreateTable();
  TKRVTable& plain = NewTable("FORMED");
  plain.Open();
  ASSERT_EQ(plain.FieldCount(), 2);
  EXPECT_EQ(plain.FieldByName("NAME")->Size(), 15);
  plain.Close();
  t.Open();
  t.AppendRecord({Int(1), Text("one")});
  EXPECT_EQ(t.FieldByName("LABEL")->GetAsString(), "#one");
}

}  // namespace

namespace {

// An in-memory table next to a file session lives in the memory database,
// not in the file; a database that cannot be opened has no tables.
TEST_P(TableTest, InMemoryTableAndUnreachableDatabase) {
  TKRVTable& t = NewTable("SCRATCH");
  t.SetInMemory(true);
  t.FieldDefs().Add("ID", ftInteger);
  t.CreateTable();
  EXPECT_TRUE(t.Exists());
  EXPECT_EQ(Session.TableExists("SCRATCH"), !Database.OnFile());
  t.Open();
  t.AppendRecord({Int(7)});
  t.Close();
  TKRVTable again;
  again.SetDatabaseName("MEMORY");
  again.SetTableName("SCRATCH");
  again.Open();
  EXPECT_EQ(again.RecordCount(), 1);
  again.Close();

  TKRVLocalSession nowhere;
  nowhere.DatabaseName = "Nowhere";
  nowhere.DatabaseFileName = Database.Dir() + "/missing/none.krv";
  TKRVTable lost;
  lost.EngineSession = &nowhere;
  lost.SetDatabaseName("Nowhere");
  lost.SetTableName("ANY");
  EXPECT_FALSE(lost.Exists());
  EXPECT_ANY_THROW(lost.Open());
}

}  // namespace
