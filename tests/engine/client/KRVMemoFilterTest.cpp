// Memo and wide-memo columns in filter texts and searches, on the in-memory
// database and on a database file: the value is read through the cursor's
// table for each record the filter sees, NULL and empty memos included, and
// memos longer than a page. Expected rows come from the same predicate
// applied to the values in the test.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KRVTestDatabases.h"
#include "KRVTestUtil.h"
#include "engine/client/KRVLocalCursor.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/client/KRVTable.h"
#include "engine/storage/KRVClientServices.h"
#include "platform/KRVCodePage.h"

using krvtest::RaisedCode;

namespace {

// An absent Memo leaves the fields untouched, while an empty string is assigned to them; rows 1
// and 2 cover the two cases.
struct TRow {
  int Id;
  std::optional<std::string> Memo;  // the wide memo holds the same text
};

// 3 + 9000 + 3 = 9006 characters, which needs at least three blocks of the 4096 set in SetUp. The
// differing start and end let a filter show that the value was read right through.
std::string LongText(char fill) { return "abc" + std::string(9000, fill) + "end"; }

// The IDs ascend in list order, so results built from this list compare directly with a walk along
// IX_ID.
const std::vector<TRow>& Rows() {
  static const std::vector<TRow> rows = {
      {1, std::nullopt}, {2, std::string()},      {3, "abcdef"},      {4, "x"},
      {5, LongText('z')}, {6, "ABC upper"},       {7, "X"},           {8, std::string("xy") + LongText('q')},
  };
  return rows;
}

// Each test runs twice: the parameter false puts the table in the memory database, true in a file.
class MemoFilterTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    FDb.Point(Session);
    Session.SetConnected(true);
    {
      TKRVFieldDefs fields;
      TKRVIndexDefs indexes;
      TKRVConstraintDefs constraints;
      const std::pair<const char*, TKRVAdvancedFieldType> defs[] = {
          {"ID", aftInteger}, {"M", aftMemo}, {"W", aftWideMemo}, {"B", aftBlob}};
      for (const auto& [name, type] : defs) {
        TKRVFieldDef* f = fields.AddFieldDef();
        f->Name = name;
        f->SetDataType(type, 0);
        // Only the memo and blob columns keep their data in blocks; ID gets no block size.
        if (type != aftInteger) f->BlobBlockSize = 4096;
      }
      TKRVIndexDef* index = indexes.AddIndexDef();
      index->Name = "IX_ID";
      index->Unique = true;
      index->SetColumnCount(1);
      index->GetColumn(0)->FieldName = "ID";
      TKRVLocalCursor cursor;
      cursor.Session = &Session;
      cursor.TableName = "NOTES";
      cursor.CreateTable(fields, indexes, constraints);
    }
    Table.EngineSession = &Session;
    Table.SetDatabaseName(FDb.Name);
    Table.SetTableName("NOTES");
    Table.SetIndexName("IX_ID");
    Table.Open();
    for (const TRow& row : Rows()) {
      Table.Append();
      Table.FieldByName("ID")->SetAsInteger(row.Id);
      // For row 1 nothing is assigned, so M, W and B keep the NULL that Append gave them.
      if (row.Memo) {
        Table.FieldByName("M")->SetAsString(*row.Memo);
        Table.FieldByName("W")->SetAsWideString(KRVAnsiToWide(*row.Memo));
        Table.FieldByName("B")->SetAsString(*row.Memo);
      }
      Table.Post();
    }
  }
  // The table works through the session, so it is closed before the session disconnects.
  void TearDown() override {
    Table.Close();
    Session.SetConnected(false);
  }

  // Walks the filtered table from the first row and collects IDs in index order. The filter is
  // switched off at the end, so that a following call or Locate starts from all rows.
  std::vector<int> FilteredIds(const std::string& filter) {
    Table.SetFilter(filter);
    Table.SetFiltered(true);
    std::vector<int> ids;
    for (Table.First(); !Table.Eof(); Table.Next()) ids.push_back(Table.FieldByName("ID")->GetAsInteger());
    Table.SetFiltered(false);
    return ids;
  }
  // NULL and empty memos are dropped before the predicate is asked, since a comparison with NULL
  // is not true in a filter. Row 2 counts as NULL here because its empty memo is stored so.
  static std::vector<int> Expected(const std::function<bool(const std::string&)>& holds) {
    std::vector<int> ids;
    for (const TRow& row : Rows())
      if (row.Memo && !row.Memo->empty() && holds(*row.Memo)) ids.push_back(row.Id);
    return ids;
  }

  // Static because it is called in the initializer of FDb, before the fixture is fully built.
  static krvtest::TTestDatabase::TOptions NotesFile() {
    krvtest::TTestDatabase::TOptions options;
    options.Name = "Notes";
    options.FileName = "notes.krv";
    return options;
  }

  // Declared before Session and Table, so it is destroyed after both and the database outlives its
  // users.
  krvtest::TTestDatabase FDb{GetParam(), NotesFile()};
  TKRVLocalSession Session;
  TKRVTable Table;
};

INSTANTIATE_TEST_SUITE_P(Databases, MemoFilterTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "File" : "Memory"; });

TEST_P(MemoFilterTest, FiltersReadMemoAndWideMemoValues) {
  // ASCII letters only, which is enough for the texts in Rows: 'x' (120) becomes 'X' (88).
  auto upper = [](std::string s) {
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
  };
  struct TCase {
    const char* Column;  // the filter is written for M and for W
    std::string Filter;
    std::function<bool(const std::string&)> Holds;
  };
  // LIKE and = weigh case: 'abc%' finds rows 3 and 5 but not 6 ("ABC upper"), and 'x' finds only
  // 4. With UPPER, row 7 joins row 4. The length and '%end' cases find the two long memos, 5 and
  // 8.
  const std::vector<TCase> cases = {
      {"", "%s LIKE 'abc%'", [](const std::string& v) { return v.compare(0, 3, "abc") == 0; }},
      {"", "%s = 'x'", [](const std::string& v) { return v == "x"; }},
      {"", "LENGTH(%s) > 5000", [](const std::string& v) { return v.size() > 5000; }},
      {"", "UPPER(%s) = 'X'", [&](const std::string& v) { return upper(v) == "X"; }},
      {"", "%s LIKE '%end'", [](const std::string& v) { return v.size() >= 3 && v.compare(v.size() - 3, 3, "end") == 0; }},
      {"", "UPPER(%s) LIKE 'ABC%' AND ID < 6", [&](const std::string& v) { return upper(v).compare(0, 3, "ABC") == 0; }},
  };
  for (const char* column : {"M", "W"}) {
    for (const TCase& c : cases) {
      std::string filter = c.Filter;
      // Replaces one placeholder of two characters, so each filter text must hold exactly one %s.
      filter.replace(filter.find("%s"), 2, column);
      SCOPED_TRACE(filter);
      std::vector<int> want = Expected(c.Holds);
      // The predicates see only the memo text, so the ID condition is applied here. Row 6 passes
      // the text part of that filter and is removed by this line.
      if (c.Filter.find("ID < 6") != std::string::npos) std::erase_if(want, [](int id) { return id >= 6; });
      EXPECT_EQ(FilteredIds(filter), want);
    }
    // NULL and empty memos: an empty memo is stored as NULL.
    EXPECT_EQ(FilteredIds(std::string(column) + " IS NULL"), (std::vector<int>{1, 2}));
    // LENGTH gives 0 for a NULL memo, not NULL as in standard SQL, so row 1 is found along with
    // row 2.
    EXPECT_EQ(FilteredIds("LENGTH(" + std::string(column) + ") = 0"), (std::vector<int>{1, 2}));
  }
  // A binary BLOB has no value an expression could compare.
  EXPECT_EQ(RaisedCode([&] { FilteredIds("B = 'x'"); }), 30532);
}

TEST_P(MemoFilterTest, LocateFindsRowsByMemoValue) {
  EXPECT_TRUE(Table.Locate("M", TKRVPlatformVariant::AnsiText("x"), 0));
  EXPECT_EQ(Table.FieldByName("ID")->GetAsInteger(), 4);
  // Ignoring case, rows 4 ("x") and 7 ("X") both match; the first in index order wins.
  EXPECT_TRUE(Table.Locate("M", TKRVPlatformVariant::AnsiText("x"), loCaseInsensitive));
  EXPECT_EQ(Table.FieldByName("ID")->GetAsInteger(), 4);
  // Without loPartialKey the whole value must match, here all 9006 characters of a wide memo.
  EXPECT_TRUE(Table.Locate("W", TKRVPlatformVariant::AnsiText(LongText('z')), 0));
  EXPECT_EQ(Table.FieldByName("ID")->GetAsInteger(), 5);
  // Row 8 is "xy" followed by a long text that begins with "abc", so the key is its first five
  // characters.
  EXPECT_TRUE(Table.Locate("M", TKRVPlatformVariant::AnsiText("xyabc"), loPartialKey));
  EXPECT_EQ(Table.FieldByName("ID")->GetAsInteger(), 8);
  EXPECT_FALSE(Table.Locate("M", TKRVPlatformVariant::AnsiText("nothing"), 0));
  EXPECT_EQ(Table.FieldByName("ID")->GetAsInteger(), 8);  // stays where it was

  // The filter reads stored values after a change, not a copy of old ones.
  Table.Locate("ID", TKRVPlatformVariant::Integer(varInteger, 3), 0);
  Table.Edit();
  Table.FieldByName("M")->SetAsString("x");
  Table.Post();
  // Row 3 held "abcdef" until the edit and now matches beside row 4.
  EXPECT_EQ(FilteredIds("M = 'x'"), (std::vector<int>{3, 4}));
}

}  // namespace
