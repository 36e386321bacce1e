// Filters and searches of the engine's dataset on the memory database and on
// a database file: the filter text goes to the cursor, which has the SQL
// engine's expressions evaluate it; the record handler is the cursor's
// callback; Locate and Lookup are the cursor's search.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KRVTestDatabases.h"
#include "KRVTestUtil.h"
#include "engine/client/KRVLocalCursor.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/client/KRVTable.h"
#include "engine/foundation/KRVMetaData.h"
#include "engine/foundation/KRVVariant.h"
#include "engine/sql/KRVExpression.h"
#include "engine/storage/KRVClientServices.h"
#include "platform/KRVCodePage.h"

using krvtest::RaisedCode;

namespace {

TKRVPlatformVariant Int(int v) { return TKRVPlatformVariant::Integer(varInteger, v); }
TKRVPlatformVariant Text(const char* v) { return TKRVPlatformVariant::AnsiText(v); }

// Each test starts on a fresh WORDS table with five rows, IDs 1 to 5, positioned on the first, and
// runs once for each kind of database that the bool parameter selects.
class DataSetSearchTest : public ::testing::TestWithParam<bool> {
 protected:
  DataSetSearchTest() : Database(GetParam()) {}
  // The order matters: the session is pointed at the database before it connects, and the table is
  // created through a bare cursor before the dataset opens it by name.
  void SetUp() override {
    Database.Point(Session);
    Session.SetConnected(true);
    TKRVFieldDefs fields;
    TKRVIndexDefs indexes;
    TKRVConstraintDefs constraints;
    TKRVFieldDef* f = fields.AddFieldDef();
    f->Name = "ID";
    f->SetDataType(aftInteger, 0);
    f = fields.AddFieldDef();
    f->Name = "NAME";
    f->SetDataType(aftString, 20);
    TKRVIndexDef* index = indexes.AddIndexDef();
    index->Name = "IX_ID";
    index->Unique = true;
    index->SetColumnCount(1);
    index->GetColumn(0)->FieldName = "ID";
    // The unique index is also turned into a constraint, and CreateTable takes both lists.
    IndexDefToUniqueConstraint(*index, constraints);
    TKRVLocalCursor maker;
    maker.Session = &Session;
    maker.TableName = "WORDS";
    maker.CreateTable(fields, indexes, constraints);

    Table.EngineSession = &Session;
    Table.SetDatabaseName(Database.Name);
    Table.SetTableName("WORDS");
    // Browsing follows this index, so the ID lists the tests expect are in ascending order.
    Table.SetIndexName("IX_ID");
    Table.Open();
    // Rows 1 and 5 are equal, row 2 differs from them only in case, row 3 shares just the prefix
    // "ab", and row 4 matches none of these. The expected IDs in every test rest on this layout.
    const char* names[] = {"abc", "ABC", "abd", "xyz", "abc"};
    for (int i = 0; i < 5; ++i) Table.AppendRecord({Int(i + 1), Text(names[i])});
    Table.First();
  }
  // The dataset closes before its table is dropped, and the session disconnects last because the
  // drop still goes through it.
  void TearDown() override {
    Table.Close();
    TKRVLocalCursor dropper;  // the memory database outlives the test
    dropper.Session = &Session;
    dropper.TableName = "WORDS";
    dropper.DeleteTable();
    Session.SetConnected(false);
  }
  // Walks the table from the first row to the end, so it sees only what the filter in force lets
  // through. It moves the current record: reposition before calling Id() afterwards.
  std::vector<int> Ids() {
    std::vector<int> ids;
    for (Table.First(); !Table.Eof(); Table.Next()) ids.push_back(Table.FieldByName("ID")->GetAsInteger());
    return ids;
  }
  int Id() { return Table.FieldByName("ID")->GetAsInteger(); }

  // Members are destroyed in reverse order, so the table goes before its session and the session
  // before the database.
  krvtest::TTestDatabase Database;
  TKRVLocalSession Session;
  TKRVTable Table;
};

INSTANTIATE_TEST_SUITE_P(Databases, DataSetSearchTest, ::testing::Values(false, true), krvtest::DatabaseKindName);

TEST_P(DataSetSearchTest, FilterTextRestrictsBrowsingOnlyWhileFiltered) {
  Table.SetFilter("NAME = 'abc'");
  EXPECT_EQ(Ids().size(), 5u);  // not filtered yet
  Table.SetFiltered(true);
  EXPECT_EQ(Ids(), (std::vector<int>{1, 5}));
  EXPECT_EQ(Table.RecordCount(), 2);
  Table.SetFilterOptions(foCaseInsensitive);
  EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 5}));
  Table.SetFilter("NAME = 'ab*'");  // partial compares unless switched off
  EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 3, 5}));
  // With partial compares off, the star is an ordinary character, and no row is named "ab*".
  Table.SetFilterOptions(foCaseInsensitive | foNoPartialCompare);
  EXPECT_TRUE(Ids().empty());
  Table.SetFiltered(false);
  EXPECT_EQ(Ids().size(), 5u);
}

TEST_P(DataSetSearchTest, FindUsesTheFilterTextWithoutFiltering) {
  Table.SetFilter("NAME = 'abc'");
  EXPECT_TRUE(Table.FindFirst());
  EXPECT_EQ(Id(), 1);
  // Steps from row 1 straight to row 5, since rows 2 to 4 do not match; FindPrior later makes the
  // same jump back.
  EXPECT_TRUE(Table.FindNext());
  EXPECT_EQ(Id(), 5);
  EXPECT_FALSE(Table.FindNext());  // last match: stays
  EXPECT_EQ(Id(), 5);
  EXPECT_TRUE(Table.FindPrior());
  EXPECT_EQ(Id(), 1);
  EXPECT_TRUE(Table.FindLast());
  EXPECT_EQ(Id(), 5);
  EXPECT_EQ(Ids().size(), 5u);  // browsing is still unrestricted
}

TEST_P(DataSetSearchTest, FilterTextThatDoesNotParseIsRefusedAndLosesNothing) {
  Table.SetFilter("= 'abc'");
  // SetFilter took the text without raising; the error comes only when filtering is switched on.
  EXPECT_EQ(RaisedCode([&] { Table.SetFiltered(true); }), 30066);  // the parser's own code
  EXPECT_TRUE(Table.Active());
  EXPECT_EQ(Ids().size(), 5u);
}

TEST_P(DataSetSearchTest, HandlerAssignedWhileFilteredTakesEffectAtOnce) {
  // With neither filter text nor a handler, switching filtering on hides nothing yet.
  Table.SetFiltered(true);
  Table.SetOnFilterRecord([](TKRVCustomDataSet& ds, bool& accept) {
    accept = ds.FieldByName("ID")->GetAsInteger() >= 3;
  });
  // The table stood on row 1, which the new handler rejects, so it moves to the first accepted row
  // without any navigation call here.
  EXPECT_EQ(Id(), 3);
  EXPECT_EQ(Table.RecordCount(), 3);
  Table.SetOnFilterRecord(nullptr);
  EXPECT_EQ(Table.RecordCount(), 5);
}

TEST_P(DataSetSearchTest, LocateAndLookupWithOptions) {
  int scrolls = 0;
  Table.AfterScroll = [&](TKRVCustomDataSet&) { ++scrolls; };
  struct Case {
    const char* Name;
    TKRVLocateOptions Options;
    int Id;  // 0: not found
  } cases[] = {
      {"abd", 0, 3},
      {"ABD", 0, 0},
      {"ABD", loCaseInsensitive, 3},
      {"xy", 0, 0},
      {"xy", loPartialKey, 4},
      {"XY", loPartialKey | loCaseInsensitive, 4},
      {"nothing", loPartialKey | loCaseInsensitive, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Table.First();
    // Reset after First, so that only scroll events from Locate are counted.
    scrolls = 0;
    const bool found = Table.Locate("NAME", Text(c.Name), c.Options);
    EXPECT_EQ(found, c.Id != 0);
    EXPECT_EQ(Id(), c.Id != 0 ? c.Id : 1);  // not found: the record stays
    EXPECT_EQ(scrolls, c.Id != 0 ? 1 : 0);
  }
  Table.First();
  scrolls = 0;
  // Lookup returns the field of the matching row without moving there: the current record stays 1
  // and no scroll event fires. A key that is not found gives Null.
  EXPECT_EQ(Table.Lookup("ID", Int(4), "NAME").AsAnsi(), "xyz");
  EXPECT_TRUE(Table.Lookup("ID", Int(99), "NAME").IsNull());
  EXPECT_EQ(Id(), 1);
  EXPECT_EQ(scrolls, 0);
  Table.Close();
  EXPECT_THROW(Table.Locate("ID", Int(1), 0), std::exception);
}

}  // namespace

namespace {

// What the SQL engine does with a table: shows only some fields under its
// names, on the same cursor, and filters the cursor by a condition of its
// own.
TEST_P(DataSetSearchTest, ProjectionAndWhereExpression) {
  // Kept to show that a projection changes the fields on the same cursor and does not open
  // another.
  TKRVCursor* cursor = Table.Cursor();
  Table.SetProjection({"NAME", "ID"}, {"WORD", ""});
  EXPECT_TRUE(Table.Active());
  EXPECT_EQ(Table.Cursor(), cursor);
  ASSERT_EQ(Table.FieldCount(), 2);
  EXPECT_EQ(Table.Field(0)->FieldName(), "WORD");
  EXPECT_EQ(Table.Field(1)->FieldName(), "ID");
  EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 3, 4, 5}));
  // Searching and reading work through the projection: row 3 is found by ID and its NAME value is
  // read as WORD.
  Table.Locate("ID", Int(3), 0);
  EXPECT_EQ(Table.FieldByName("WORD")->GetAsString(), "abd");

  // Refused: the dataset opens again with every field.
  EXPECT_EQ(RaisedCode([&] { Table.SetProjection({"ID", "NOPE"}, {"", ""}); }), 10323);
  EXPECT_TRUE(Table.Active());
  EXPECT_EQ(Table.FieldCount(), 2);
  // The refused projection and the full table both have two fields, so the count alone proves
  // little; finding NAME, which was shown as WORD before, shows that the earlier projection is
  // gone.
  EXPECT_NE(Table.FindField("NAME"), nullptr);
  // The two lists must be equally long: one field with no entry for its shown name is refused.
  EXPECT_EQ(RaisedCode([&] { Table.SetProjection({"ID"}, {}); }), 10321);
  Table.SetProjection({"NAME"}, {""});
  EXPECT_EQ(Table.FieldCount(), 1);
  Table.Close();  // the dataset owns the cursor again: a fresh one next time
  Table.Open();
  EXPECT_EQ(Table.FieldCount(), 2);

  TKRVSQLExpression condition;
  // Parsed against the cursor the reopened table has now, because the close above gave up the
  // earlier one.
  condition.ParseFilter(Table.Cursor(), "ID > 2 AND NAME <> 'xyz'", false, false);
  Table.SetWhereExpression(&condition, false, false);
  // ID > 2 leaves rows 3, 4 and 5, and the name test drops row 4.
  EXPECT_EQ(Ids(), (std::vector<int>{3, 5}));
  EXPECT_EQ(Table.RecordCount(), 2);
  // Passing nullptr takes the condition off while the expression is still in scope, and all five
  // rows count again.
  Table.SetWhereExpression(nullptr, false, false);
  EXPECT_EQ(Table.RecordCount(), 5);
  Table.Close();
  // On a closed table even removing a condition is refused, with a different code from the one for
  // a projection.
  EXPECT_EQ(RaisedCode([&] { Table.SetWhereExpression(nullptr, false, false); }), 10068);
  EXPECT_EQ(RaisedCode([&] { Table.SetProjection({"ID"}, {""}); }), 10067);
}

}  // namespace
