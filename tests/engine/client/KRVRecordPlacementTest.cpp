// Where a table lands after Delete, Post, Refresh and CancelRange, on the
// memory database and on a database file, in one session and after another
// session's change: on the row itself while it is shown, else on the next
// shown row after its place in the current index, else on the prior one,
// else on nothing. And a prefix compare (a filter's 'ab*', Locate with a
// partial key) that an index answers gives the rows it gives without one.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "KRVShortLockWaits.h"
#include "KRVTestDatabases.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/client/KRVTable.h"
#include "platform/dataset/KRVDataSource.h"

namespace krvplacement {

TKRVPlatformVariant Int(int v) { return TKRVPlatformVariant::Integer(varInteger, v); }
TKRVPlatformVariant Text(const std::string& v) { return TKRVPlatformVariant::AnsiText(v); }
TKRVPlatformVariant Real(double v) { return TKRVPlatformVariant::Float(varDouble, v); }

struct TRow {
  int Id;
  const char* S;  // nullptr: NULL
  double F;
};

// T(ID integer, S string(10), F float) with the primary key PK on ID and the
// indexes IX_S (S), IX_SD (S descending), IX_SI (S ignoring case) and IX_F
// (F); rows appended in the order given.
void MakeTable(TKRVTable& t, const std::vector<TRow>& rows, bool indexesOnS = true) {
  t.FieldDefs().Add("ID", ftInteger, 0, true);
  t.FieldDefs().Add("S", ftString, 10);
  t.FieldDefs().Add("F", ftFloat);
  t.IndexDefs().Add("PK", "ID", ixPrimary);
  if (indexesOnS) {
    t.IndexDefs().Add("IX_S", "S");
    t.IndexDefs().Add("IX_SD", "S", ixDescending);
    t.IndexDefs().Add("IX_SI", "S", ixCaseInsensitive);
  }
  t.IndexDefs().Add("IX_F", "F");
  t.CreateTable();
  t.Open();
  for (const TRow& r : rows)
    t.AppendRecord({Int(r.Id), r.S ? Text(r.S) : TKRVPlatformVariant::Null(), Real(r.F)});
  t.Close();
}

int CurrentId(TKRVTable& t) { return t.IsEmpty() ? -1 : t.FieldByName("ID")->GetAsInteger(); }

// The IDs the table shows, first to last; the table ends after its last row.
std::vector<int> Ids(TKRVTable& t) {
  std::vector<int> ids;
  for (t.First(); !t.Eof(); t.Next()) ids.push_back(CurrentId(t));
  return ids;
}

class RecordPlacementTest : public krvtest::TTablesTest {
 protected:
  TKRVTable& Table(const std::string& name, const std::vector<TRow>& rows, bool indexesOnS = true) {
    TKRVTable& t = NewTable(name);
    MakeTable(t, rows, indexesOnS);
    return t;
  }
};

INSTANTIATE_TEST_SUITE_P(Databases, RecordPlacementTest, ::testing::Values(false, true), krvtest::DatabaseKindName);

// A change of the current row, and where the table stands afterwards.
struct TLandingCase {
  const char* Name;
  const char* Index;
  const char* Filter;  // empty: none
  const char* RangeFrom;  // nullptr: no range
  const char* RangeTo;
  int StartId;  // the row the change is made on
  enum { kDelete, kEditS, kInsert } Change;
  const char* NewS;  // the edited or inserted row's S
  int Expected;  // the ID the table stands on afterwards; -1: empty
};

// Rows added out of key order: PK order 5 6 8 21 33 39, IX_S order
// 6 'a', 33 'b', 5 'c', 21 'd', 8 'e', 39 'u'.
const std::vector<TRow> kRows = {{21, "d", 0.9}, {6, "a", 0.1}, {33, "b", 0.7},
                                 {8, "e", 0.6},  {39, "u", 0.2}, {5, "c", 0.8}};

const TLandingCase kLandingCases[] = {
    {"delete lands on the next in key order", "PK", "", nullptr, nullptr, 6, TLandingCase::kDelete, nullptr, 8},
    {"delete on a secondary index", "IX_S", "", nullptr, nullptr, 6, TLandingCase::kDelete, nullptr, 33},
    {"delete of the last lands on the prior", "IX_S", "", nullptr, nullptr, 39, TLandingCase::kDelete, nullptr, 8},
    {"delete under a filter skips hidden rows", "IX_S", "F > 0.5", nullptr, nullptr, 33, TLandingCase::kDelete,
     nullptr, 5},
    {"delete in a descending index", "IX_SD", "", nullptr, nullptr, 21, TLandingCase::kDelete, nullptr, 5},
    {"insert out of range lands on the prior shown", "IX_S", "", "a", "e", 5, TLandingCase::kInsert, "x", 8},
    {"edit past the range end lands on the prior", "IX_S", "", "a", "e", 5, TLandingCase::kEditS, "z", 8},
    {"edit before the range start lands on the next", "IX_S", "", "b", "e", 21, TLandingCase::kEditS, "a", 33},
    {"edit within the range follows the row", "IX_S", "", "a", "e", 5, TLandingCase::kEditS, "e", 5},
    {"edit of the only row in range empties it", "IX_S", "", "e", "e", 8, TLandingCase::kEditS, "f", -1},
    {"edit out of the filter lands on the next", "PK", "S <> 'q'", nullptr, nullptr, 8, TLandingCase::kEditS, "q",
     21},
    {"insert out of the filter lands on the prior", "PK", "S <> 'q'", nullptr, nullptr, 8, TLandingCase::kInsert,
     "q", 39},
};

TEST_P(RecordPlacementTest, AChangeLandsOnTheRowOrItsNeighbourInTheIndex) {
  TKRVTable& t = Table("T", kRows);
  for (const TLandingCase& c : kLandingCases) {
    SCOPED_TRACE(c.Name);
    t.Close();
    t.SetFiltered(false);
    t.SetIndexName(c.Index);
    t.Open();
    if (*c.Filter) {
      t.SetFilter(c.Filter);
      t.SetFiltered(true);
    }
    if (c.RangeFrom) t.SetRange({Text(c.RangeFrom)}, {Text(c.RangeTo)});
    ASSERT_TRUE(t.Locate("ID", Int(c.StartId), 0));
    switch (c.Change) {
      case TLandingCase::kDelete: t.Delete(); break;
      case TLandingCase::kEditS:
        t.Edit();
        t.FieldByName("S")->SetAsString(c.NewS);
        t.Post();
        break;
      case TLandingCase::kInsert:
        t.Insert();
        t.FieldByName("ID")->SetAsInteger(100);
        t.FieldByName("S")->SetAsString(c.NewS);
        t.FieldByName("F")->SetAsFloat(0.95);
        t.Post();
        break;
    }
    EXPECT_EQ(CurrentId(t), c.Expected);
    EXPECT_EQ(t.IsEmpty(), c.Expected == -1);
    EXPECT_EQ(t.Bof() && t.Eof(), c.Expected == -1);
    // What the table shows is unchanged around it: the row's neighbours are
    // the ones Next and Prior reach.
    const std::vector<int> after = Ids(t);
    EXPECT_EQ(static_cast<int>(after.size()), t.RecordCount());
    // Put the table back for the next case.
    t.Close();
    t.SetFiltered(false);
    t.SetIndexName("PK");
    t.Open();
    t.SetFilter("");
    if (t.Locate("ID", Int(100), 0)) t.Delete();
    for (const TRow& r : kRows) {
      if (t.Locate("ID", Int(r.Id), 0)) {
        t.Edit();
      } else {
        t.Append();
        t.FieldByName("ID")->SetAsInteger(r.Id);
      }
      t.FieldByName("S")->SetAsString(r.S);
      t.FieldByName("F")->SetAsFloat(r.F);
      t.Post();
    }
    ASSERT_EQ(t.RecordCount(), static_cast<int>(kRows.size()));
  }
}

// CancelRange re-reads the position even when the range it drops was
// applied without a field set (a range of NULL keys).
TEST_P(RecordPlacementTest, CancelRangeReadsThePositionAgain) {
  TKRVTable& t = Table("T", {{1, "a", 0}, {2, "b", 0}, {3, nullptr, 0}});
  t.SetIndexName("IX_SD");
  t.Open();
  t.SetRange({Text("b")}, {Text("a")});
  EXPECT_EQ(Ids(t), (std::vector<int>{2, 1}));
  t.SetRangeStart();
  t.SetRangeEnd();
  t.ApplyRange();
  ASSERT_EQ(Ids(t), (std::vector<int>{3}));  // an unset end is a NULL key
  t.First();
  t.CancelRange();
  EXPECT_EQ(t.RecordCount(), 3);
  EXPECT_EQ(CurrentId(t), 3);
  EXPECT_FALSE(t.Bof());
  t.Prior();
  EXPECT_EQ(CurrentId(t), 1);
  EXPECT_EQ(Ids(t), (std::vector<int>{2, 1, 3}));
}

// SetRangeStart, SetRangeEnd and ApplyRange with no field set show the
// records whose key is NULL, whether a range was in force before or not.
TEST_P(RecordPlacementTest, AnEmptyRangeShowsTheNullKeysWhateverWasInForce) {
  TKRVTable& t = Table("T", {{1, "a", 0}, {2, "b", 0}, {3, nullptr, 0}});
  for (bool rangeBefore : {false, true}) {
    SCOPED_TRACE(rangeBefore ? "after a range" : "with no range before");
    t.Close();
    t.SetIndexName("IX_S");
    t.Open();
    if (rangeBefore) t.SetRange({Text("a")}, {Text("b")});
    t.SetRangeStart();
    t.SetRangeEnd();
    t.ApplyRange();
    EXPECT_EQ(Ids(t), (std::vector<int>{3}));
    EXPECT_EQ(t.RecordCount(), 1);
  }
}

// Insert or Append, then Cancel (also after a Post refused for a duplicate
// key) returns to the record that was current, whatever the window's size
// and wherever the current record sits in it, or shown in no row.
TEST_P(RecordPlacementTest, CancelOfANewRecordReturnsToTheRecordBefore) {
  TKRVTable& t = Table("T", {{10, "a", 0}, {20, "b", 0}, {30, "c", 0}, {40, "d", 0},
                             {50, "e", 0}, {60, "f", 0}, {70, "g", 0}});
  t.SetIndexName("PK");
  t.Open();
  TKRVTable& other = NewTable("T");
  other.SetIndexName("PK");
  other.Open();
  TKRVDataSource source;
  source.SetDataSet(&t);
  TKRVDataLink grid;
  grid.SetDataSource(&source);
  // And an edit of the key, cancelled, stays on its record.
  enum TWay { kInsert, kAppend, kInsertRefused, kAppendRefused, kEditKey };
  for (int window : {1, 2, 5}) {
    grid.SetBufferCount(window);
    for (TWay way : {kInsert, kAppend, kInsertRefused, kAppendRefused, kEditKey}) {
      for (int steps = 0; steps < 14; ++steps) {
        // From the first row on, then from the last row back.
        const bool fromFirst = steps < 7;
        const int expected = fromFirst ? 10 + 10 * steps : 70 - 10 * (steps - 7);
        SCOPED_TRACE("a window of " + std::to_string(window) + ", way " + std::to_string(way) + ", on " +
                     std::to_string(expected));
        if (fromFirst) t.First();
        else t.Last();
        for (int i = 0; i < steps % 7; ++i) fromFirst ? t.Next() : t.Prior();
        ASSERT_EQ(CurrentId(t), expected);
        if (way == kEditKey) t.Edit();
        else if (way == kInsert || way == kInsertRefused) t.Insert();
        else t.Append();
        if (way != kInsert && way != kAppend) {
          t.FieldByName("ID")->SetAsInteger(way == kEditKey ? 99 : 40);
          if (way != kEditKey) {
            EXPECT_ANY_THROW(t.Post());
          }
        }
        t.Cancel();
        EXPECT_EQ(CurrentId(t), expected);
        // The window around it is the table's.
        t.Next();
        EXPECT_EQ(CurrentId(t), std::min(expected + 10, 70));
        t.Prior();
        if (expected < 70) {
          EXPECT_EQ(CurrentId(t), expected);
        }
      }
      // A window that shows nothing: the cursor stands on a record posted
      // out of the range, which another table deletes. The cancel leaves it
      // there, and CancelRange lands next to that record's place.
      SCOPED_TRACE("a window of " + std::to_string(window) + ", way " + std::to_string(way) + ", nothing shown");
      t.SetRange({Int(41)}, {Int(44)});
      t.Insert();
      t.FieldByName("ID")->SetAsInteger(45);
      t.Post();
      ASSERT_TRUE(t.IsEmpty());
      ASSERT_TRUE(other.Locate("ID", Int(45), 0));
      other.Delete();
      if (way == kEditKey) t.Edit();  // an empty table's Edit inserts
      else if (way == kInsert || way == kInsertRefused) t.Insert();
      else t.Append();
      // Keys far from 45's place: a cancel placing by the new record's
      // values lands elsewhere.
      const bool refused = way == kInsertRefused || way == kAppendRefused;
      t.FieldByName("ID")->SetAsInteger(refused ? 10 : 99);
      if (refused) {
        EXPECT_ANY_THROW(t.Post());
      }
      t.Cancel();
      EXPECT_TRUE(t.IsEmpty());
      t.CancelRange();
      EXPECT_EQ(CurrentId(t), 50);
    }
  }
  grid.SetDataSource(nullptr);
}

// A prefix compare answered by an index gives the rows the same compare
// gives without one, with case and accents as the options say.
TEST_P(RecordPlacementTest, APrefixGivesTheSameRowsWithOrWithoutAnIndex) {
  const std::vector<TRow> rows = {{1, "Smith", 0}, {2, "smb", 0}, {3, "smz", 0}, {4, "sma", 0}, {5, "SMZ", 0},
                                  {6, "s\xFCu", 0}, {7, "S u", 0}, {8, "su", 0},  {9, "sm", 0},  {10, "s\xE9m", 0}};
  TKRVTable& indexed = Table("T", rows);
  TKRVTable& plain = Table("T2", rows, false);
  struct TPrefixCase {
    const char* Filter;
    TKRVFilterOptions Options;
    const char* Index;
    std::vector<int> Expected;  // empty: as without the index
    int NotShown;               // a row neither shows; 0: none
  };
  const TPrefixCase cases[] = {
      {"S = 'sm*' AND S > 'sma'", 0, "IX_S", {2, 3}, 1},
      {"S = 'sm*'", 0, "IX_S", {9, 4, 2, 3}, 1},
      {"S = 'sm*'", foCaseInsensitive, "IX_SI", {9, 4, 2, 1, 3, 5}, 10},
      {"S = 'S *' AND S > 's1'", foCaseInsensitive, "IX_SI", {}, 6},
      {"S = 'S*'", 0, "IX_S", {1, 5, 7}, 2},
  };
  for (const TPrefixCase& c : cases) {
    SCOPED_TRACE(std::string(c.Filter) + " options " + std::to_string(c.Options));
    std::vector<std::vector<int>> seen;
    for (TKRVTable* t : {&indexed, &plain}) {
      t->Close();
      t->SetIndexName(t == &indexed ? c.Index : "");
      t->SetFilter(c.Filter);
      t->SetFilterOptions(c.Options);
      t->SetFiltered(true);
      t->Open();
      std::vector<int> ids = Ids(*t);
      std::sort(ids.begin(), ids.end());
      seen.push_back(ids);
    }
    EXPECT_EQ(seen[0], seen[1]) << "with the index, and without it";
    std::vector<int> expected = c.Expected;
    std::sort(expected.begin(), expected.end());
    if (!expected.empty()) {
      EXPECT_EQ(seen[1], expected);
    }
    for (const auto& ids : seen) {
      EXPECT_EQ(std::count(ids.begin(), ids.end(), c.NotShown), 0);
    }
  }
  // Locate with a partial key under a filter that an index answers.
  for (TKRVTable* t : {&indexed, &plain}) {
    t->Close();
    t->SetIndexName(t == &indexed ? "IX_S" : "");
    t->SetFilter("S > 'sma'");
    t->SetFilterOptions(0);
    t->SetFiltered(true);
    t->Open();
    ASSERT_TRUE(t->Locate("S", Text("sm"), loPartialKey));
    EXPECT_EQ(t->FieldByName("S")->GetAsString(), "smb");
    ASSERT_TRUE(t->Locate("S", Text("SM"), loPartialKey | loCaseInsensitive));
    EXPECT_NE(t->FieldByName("S")->GetAsString(), "sma");
  }
}

// Session B reads while session A changes and deletes the row B stands on:
// B's Refresh lands as its own change would, and never raises; also with a
// window of several rows (a grid's), the current one amid them.
TEST(RecordPlacementTwoSessions, RefreshAfterTheOtherSessionsChangeLandsNearby) {
  krvtest::TShortLockWaits shortWaits;
  krvtest::TTestDatabase database(true);
  TKRVLocalSession a, b;
  database.Point(a, "A", true);
  database.Point(b, "B", true);
  a.SetConnected(true);
  b.SetConnected(true);
  std::unique_ptr<TKRVTable> writer = database.Table(a, "T");
  MakeTable(*writer, kRows);
  writer->SetIndexName("PK");
  writer->Open();
  std::unique_ptr<TKRVTable> reader = database.Table(b, "T");
  auto change = [&](int id, const char* s, bool remove) {
    ASSERT_TRUE(writer->Locate("ID", Int(id), 0));
    if (remove) {
      writer->Delete();
      return;
    }
    writer->Edit();
    writer->FieldByName("S")->SetAsString(s);
    writer->Post();
  };
  struct TCase {
    const char* Name;
    const char* Index;
    const char* Filter;
    const char* RangeFrom;
    const char* RangeTo;
    int StartId;
    int ChangedId;
    const char* NewS;  // nullptr: deleted
    int Expected;
  };
  // IX_S order 6 'a', 33 'b', 5 'c', 21 'd', 8 'e', 39 'u'; PK order
  // 5 6 8 21 33 39; F > 0.5 shows 5 8 21 33.
  const TCase cases[] = {
      {"edited out of the range", "IX_S", "", "a", "d", 5, 5, "z", 21},
      {"deleted within the range", "IX_S", "", "a", "d", 5, 5, nullptr, 21},
      {"deleted under a filter with its own index", "PK", "F > 0.5", nullptr, nullptr, 8, 8, nullptr, 21},
      {"deleted under a filter on the index's column", "PK", "S > 'c'", nullptr, nullptr, 8, 8, nullptr, 21},
      {"the last deleted under a filter", "PK", "F > 0.5", nullptr, nullptr, 33, 33, nullptr, 21},
      {"another row deleted", "IX_S", "", nullptr, nullptr, 5, 33, nullptr, 5},
  };
  TKRVDataSource source;
  TKRVDataLink grid;
  grid.SetDataSource(&source);
  for (int window : {1, 5}) {
    grid.SetBufferCount(window);
    source.SetDataSet(window > 1 ? reader.get() : nullptr);
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + ", a window of " + std::to_string(window));
      reader->Close();
      reader->SetIndexName(c.Index);
      reader->SetFilter(c.Filter);
      reader->SetFiltered(*c.Filter != 0);
      reader->Open();
      if (c.RangeFrom) reader->SetRange({Text(c.RangeFrom)}, {Text(c.RangeTo)});
      ASSERT_TRUE(reader->Locate("ID", Int(c.StartId), 0));
      change(c.ChangedId, c.NewS, c.NewS == nullptr);
      EXPECT_NO_THROW(reader->Refresh());
      EXPECT_EQ(CurrentId(*reader), c.Expected);
      EXPECT_FALSE(reader->IsEmpty());
      // Put the row back.
      for (const TRow& r : kRows) {
        if (r.Id != c.ChangedId) continue;
        if (c.NewS)
          change(r.Id, r.S, false);
        else
          writer->AppendRecord({Int(r.Id), Text(r.S), Real(r.F)});
      }
    }
  }
  source.SetDataSet(nullptr);
}

// Where A's changes meet B's reads: two table components in one session on
// the memory database or on a file, or two sessions on one file.
enum class TSharing { kMemory, kFile, kTwoSessions };

std::string SharingName(const ::testing::TestParamInfo<TSharing>& info) {
  return info.param == TSharing::kMemory ? "Memory" : info.param == TSharing::kFile ? "File" : "TwoSessions";
}

// A changes, B reads: table T (see MakeTable) with `rows`, A on PK.
struct TWriterAndReader {
  krvtest::TShortLockWaits ShortWaits;
  krvtest::TTestDatabase Database;
  TKRVLocalSession A, B;
  std::unique_ptr<TKRVTable> Writer, Reader;
  TKRVDataSource Source;
  TKRVDataLink Grid;

  explicit TWriterAndReader(const std::vector<TRow>& rows, TSharing sharing = TSharing::kTwoSessions)
      : Database(sharing != TSharing::kMemory) {
    const bool two = sharing == TSharing::kTwoSessions;
    Database.Point(A, "A", two);
    A.SetConnected(true);
    if (two) {
      Database.Point(B, "B", true);
      B.SetConnected(true);
    }
    // The memory database outlives the test: a name of its own.
    const std::string name = sharing == TSharing::kMemory ? "PLACEMENT_T" : "T";
    Writer = Database.Table(A, name);
    if (Writer->Exists()) Writer->DeleteTable();
    MakeTable(*Writer, rows);
    Writer->SetIndexName("PK");
    Writer->Open();
    Reader = Database.Table(two ? B : A, name);
    Grid.SetDataSource(&Source);
  }
  ~TWriterAndReader() {
    Source.SetDataSet(nullptr);
    Reader->Close();
    Writer->Close();
    if (!Database.OnFile()) Writer->DeleteTable();
  }
  // B reads through a window of `rows` buffers (a grid's, above one).
  void SetWindow(int rows) {
    Grid.SetBufferCount(rows);
    Source.SetDataSet(rows > 1 ? Reader.get() : nullptr);
  }
  // B opens on `index` with `filter` (empty: none).
  void Open(const char* index, const char* filter = "") {
    Reader->Close();
    Reader->SetIndexName(index);
    Reader->SetFilter(filter);
    Reader->SetFiltered(*filter != 0);
    Reader->Open();
  }
  void Delete(int id) {
    ASSERT_TRUE(Writer->Locate("ID", Int(id), 0));
    Writer->Delete();
  }
  // A adds a row that takes the place in the file of the row B stands on,
  // deleted before.
  void AddAtPlace(const TRow& row, const TKRVBookmark& place) {
    Writer->AppendRecord({Int(row.Id), Text(row.S), Real(row.F)});
    ASSERT_TRUE(Writer->Locate("ID", Int(row.Id), 0));
    ASSERT_EQ(Writer->GetBookmark(), place) << "the new row takes the deleted one's place";
  }
  // A changes row `id`'s ID to `newId` where it stands.
  void Rekey(int id, int newId) {
    ASSERT_TRUE(Writer->Locate("ID", Int(id), 0));
    Writer->Edit();
    Writer->FieldByName("ID")->SetAsInteger(newId);
    Writer->Post();
  }
};
using TTwoSessions = TWriterAndReader;

class RecordPlacementSharedTest : public ::testing::TestWithParam<TSharing> {};

INSTANTIATE_TEST_SUITE_P(Tables, RecordPlacementSharedTest,
                         ::testing::Values(TSharing::kMemory, TSharing::kFile, TSharing::kTwoSessions), SharingName);

// B reads in natural order (as the reference screens do) or on PK, and A
// deletes the row B stands on and adds one that takes its place in the
// file. In natural order that row sits at the very place of the deleted
// one: B's Refresh (also after an Insert and Cancel), Next and Prior find
// it, whether B's filter shows the rows around it or not. On PK it sits
// where its key puts it, as any other row.
TEST_P(RecordPlacementSharedTest, ARowThatTookTheCurrentRowsPlaceIsFoundInNaturalOrder) {
  // File order 8, 24, 15; PK order 8, 15, 24. With F > 0.25 B sees 15
  // alone, then 32 alone.
  const std::vector<TRow> rows = {{8, "h", 0.1}, {24, "x", 0.2}, {15, "o", 0.3}};
  TWriterAndReader s(rows, GetParam());
  enum TMove { kRefresh, kInsertCancel, kNext, kPrior };
  struct TCase {
    const char* Index;
    const char* Filter;
    TMove Move;
    int Expected;
  };
  const TCase cases[] = {
      {"", "", kRefresh, 32},         {"", "", kInsertCancel, 32},         {"", "", kNext, 32},
      {"", "", kPrior, 32},           {"", "F > 0.25", kRefresh, 32},      {"", "F > 0.25", kInsertCancel, 32},
      {"", "F > 0.25", kNext, 32},    {"", "F > 0.25", kPrior, 32},        {"PK", "F > 0.25", kRefresh, 32},
      {"PK", "F > 0.25", kInsertCancel, 32}, {"PK", "F > 0.25", kNext, 32}, {"PK", "", kRefresh, 24},
  };
  for (int window : {1, 5}) {
    for (const TCase& c : cases) {
      // A window of several rows steps through the rows it read.
      if (window > 1 && (c.Move == kNext || c.Move == kPrior)) continue;
      SCOPED_TRACE(std::string("index '") + c.Index + "', filter '" + c.Filter + "', a window of " +
                   std::to_string(window) + ", move " + std::to_string(c.Move));
      s.SetWindow(window);
      s.Open(c.Index, c.Filter);
      TKRVTable& t = *s.Reader;
      ASSERT_TRUE(t.Locate("ID", Int(15), 0));
      const TKRVBookmark place = t.GetBookmark();
      s.Delete(15);
      s.AddAtPlace({32, "z", 0.4}, place);
      switch (c.Move) {
        case kRefresh: t.Refresh(); break;
        case kInsertCancel:
          t.Insert();
          t.Cancel();
          EXPECT_EQ(CurrentId(t), c.Expected) << "after the Cancel";
          t.Refresh();
          break;
        case kNext: EXPECT_EQ(t.MoveBy(1), 1); break;
        case kPrior: EXPECT_EQ(t.MoveBy(-1), -1); break;
      }
      EXPECT_EQ(CurrentId(t), c.Expected);
      EXPECT_FALSE(t.IsEmpty());
      s.Delete(32);
      s.Writer->AppendRecord({Int(15), Text("o"), Real(0.3)});
    }
  }
}

// In natural order, a filter of one equality on an indexed field (ID = 30
// on the primary key, S = 'c' on IX_S) that the current row no longer
// meets: after B's own Insert or Append of a row the filter hides, B's own
// Edit that takes its row out of the filter, and A's Edit of B's row then
// B's Refresh, B lands on the next shown row after its row's place in the
// file, else the prior one, else none, and shows every row the filter lets
// through. The model: the rows in the file's order, read without a filter,
// and the filter's test written out.
TEST_P(RecordPlacementSharedTest, AFilterAnIndexAnswersInNaturalOrderLandsNextToARowItHides) {
  // File order 10 'a', 20 'b' ... 80 'h', 35 'c', 36 'c', 37 'c'.
  std::vector<TRow> rows;
  static const char* const kS[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  for (int i = 0; i < 8; ++i) rows.push_back({10 * (i + 1), kS[i], 0.1 * i});
  for (int id : {35, 36, 37}) rows.push_back({id, "c", 0.5});
  TWriterAndReader s(rows, GetParam());
  enum TChange { kInsert, kAppend, kEdit, kOthersEdit };
  struct TCase {
    const char* Filter;
    bool (*Shows)(int id, const std::string& s);
    int StartId;
    TChange Change;
    int NewId;         // the new or edited row's ID
    const char* NewS;  // its S
  };
  const auto id30 = [](int id, const std::string&) { return id == 30; };
  const auto sIsC = [](int, const std::string& s) { return s == "c"; };
  const TCase cases[] = {
      {"ID = 30", id30, 30, kInsert, 5, "b2"},   {"ID = 30", id30, 30, kAppend, 5, "b2"},
      {"ID = 30", id30, 30, kEdit, 31, "c"},     {"ID = 30", id30, 30, kOthersEdit, 31, "c"},
      {"S = 'c'", sIsC, 36, kEdit, 36, "zz"},    {"S = 'c'", sIsC, 30, kEdit, 30, "zz"},
      {"S = 'c'", sIsC, 37, kEdit, 37, "zz"},    {"S = 'c'", sIsC, 30, kInsert, 5, "b2"},
      {"S = 'c'", sIsC, 36, kOthersEdit, 36, "zz"}, {"S = 'c'", sIsC, 30, kOthersEdit, 30, "zz"},
      {"S = 'c'", sIsC, 37, kOthersEdit, 37, "zz"},
  };
  // The rows in the file's order, as A reads them in natural order.
  auto fileOrder = [&s] {
    TKRVTable& w = *s.Writer;
    w.Close();
    w.SetIndexName("");
    w.Open();
    std::vector<std::pair<int, std::string>> order;
    for (w.First(); !w.Eof(); w.Next()) order.emplace_back(CurrentId(w), w.FieldByName("S")->GetAsString());
    w.Close();
    w.SetIndexName("PK");
    w.Open();
    return order;
  };
  auto edit = [](TKRVTable& t, int id, const char* newS) {
    t.Edit();
    t.FieldByName("ID")->SetAsInteger(id);
    t.FieldByName("S")->SetAsString(newS);
    t.Post();
  };
  for (int window : {1, 5}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string("filter ") + c.Filter + ", on " + std::to_string(c.StartId) + ", change " +
                   std::to_string(c.Change) + ", a window of " + std::to_string(window));
      s.SetWindow(window);
      s.Open("", c.Filter);
      TKRVTable& t = *s.Reader;
      ASSERT_TRUE(t.Locate("ID", Int(c.StartId), 0));
      switch (c.Change) {
        case kInsert:
        case kAppend:
          if (c.Change == kInsert) t.Insert();
          else t.Append();
          t.FieldByName("ID")->SetAsInteger(c.NewId);
          t.FieldByName("S")->SetAsString(c.NewS);
          t.FieldByName("F")->SetAsFloat(0.9);
          t.Post();
          break;
        case kEdit: edit(t, c.NewId, c.NewS); break;
        case kOthersEdit:
          ASSERT_TRUE(s.Writer->Locate("ID", Int(c.StartId), 0));
          edit(*s.Writer, c.NewId, c.NewS);
          t.Refresh();
          break;
      }
      const int landed = CurrentId(t);
      const std::vector<int> shown = Ids(t);
      const int count = t.RecordCount();
      // The model: the rows the filter lets through in the file's order,
      // and the first of them after the changed row's place, else the last
      // before it.
      const std::vector<std::pair<int, std::string>> order = fileOrder();
      std::vector<int> passed;
      for (const auto& [id, text] : order)
        if (c.Shows(id, text)) passed.push_back(id);
      size_t at = 0;
      while (at < order.size() && order[at].first != c.NewId) ++at;
      ASSERT_LT(at, order.size());
      int model = -1;
      for (size_t i = at; i < order.size() && model == -1; ++i)
        if (c.Shows(order[i].first, order[i].second)) model = order[i].first;
      for (size_t i = at; i-- > 0 && model == -1;)
        if (c.Shows(order[i].first, order[i].second)) model = order[i].first;
      EXPECT_EQ(landed, model);
      EXPECT_EQ(shown, passed);
      EXPECT_EQ(count, static_cast<int>(passed.size()));
      // Put the rows back.
      if (c.Change == kInsert || c.Change == kAppend) {
        s.Delete(c.NewId);
      } else {
        ASSERT_TRUE(s.Writer->Locate("ID", Int(c.NewId), 0));
        edit(*s.Writer, c.StartId, "c");  // every row a case starts on holds 'c'

      }
    }
  }
}

// B stands at an end, one row in its window, and A changes the row there:
// its ID anew where it stands, or deleted and a new row at its place with
// the same S. B's Next and Prior with no Refresh (asking the cursor again
// at Bof and Eof) find the row now at that place, as Refresh does. On PK,
// with the new row's key another, Prior goes to the row just before the
// deleted row's key.
TEST_P(RecordPlacementSharedTest, AtAnEndAMoveFindsTheRowNowAtTheCurrentRowsPlace) {
  // IX_S order 10 'a', 20 'b' ... 80 'h'.
  std::vector<TRow> rows;
  static const char* const kS[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  for (int i = 0; i < 8; ++i) rows.push_back({10 * (i + 1), kS[i], 0.1 * i});
  TWriterAndReader s(rows, GetParam());
  s.SetWindow(1);
  enum TChange { kRekeyed, kReplaced };
  enum TMove { kRefresh, kNext, kPrior };
  for (bool atLast : {false, true}) {
    for (TChange change : {kRekeyed, kReplaced}) {
      for (TMove move : {kRefresh, kNext, kPrior}) {
        SCOPED_TRACE(std::string(atLast ? "at Last" : "at First") + (change == kRekeyed ? ", re-keyed" : ", replaced") +
                     ", move " + std::to_string(move));
        const int id = atLast ? 80 : 10;
        const int newId = atLast ? 85 : 5;
        const TRow& row = rows[atLast ? 7 : 0];
        // The row goes last in the file, where a memory table puts a new
        // row too.
        s.Delete(id);
        s.Writer->AppendRecord({Int(id), Text(row.S), Real(row.F)});
        s.Open("IX_S");
        TKRVTable& t = *s.Reader;
        if (atLast) t.Last();
        else t.First();
        ASSERT_EQ(CurrentId(t), id);
        const TKRVBookmark place = t.GetBookmark();
        if (change == kRekeyed) {
          s.Rekey(id, newId);
        } else {
          s.Delete(id);
          s.AddAtPlace({newId, row.S, row.F}, place);
        }
        if (move == kRefresh) t.Refresh();
        else EXPECT_EQ(t.MoveBy(move == kNext ? 1 : -1), move == kNext ? 1 : -1);
        EXPECT_EQ(CurrentId(t), newId);
        EXPECT_FALSE(t.Bof() && t.Eof());
        s.Rekey(newId, id);
      }
    }
  }
  // T holds 37 alone; A deletes it, adds 33 (at its place) and 29.
  for (int id = 10; id <= 80; id += 10) s.Delete(id);
  s.Writer->AppendRecord({Int(37), Text("k"), Real(0.5)});
  s.Open("PK");
  TKRVTable& t = *s.Reader;
  t.First();
  ASSERT_EQ(CurrentId(t), 37);
  const TKRVBookmark place = t.GetBookmark();
  s.Delete(37);
  s.AddAtPlace({33, "k", 0.5}, place);
  s.Writer->AppendRecord({Int(29), Text("j"), Real(0.5)});
  EXPECT_EQ(t.MoveBy(-1), -1);
  EXPECT_EQ(CurrentId(t), 33);
}

// B stands on a row A deletes; with no Refresh between, B's Next, Prior,
// MoveBy, FindNext and FindPrior go on from that row's place in B's order:
// the next or prior shown row, an end only where no shown row is left that
// way.
TEST(RecordPlacementTwoSessions, AMoveFromARowTheOtherSessionDeletedGoesOnFromItsPlace) {
  // Added in reverse key order: IX_S order a(1) b(2) c(3) d(4) e(5) f(6)
  // g(7) h(8), the file's order the other way round.
  std::vector<TRow> rows;
  for (int id = 8; id >= 1; --id) rows.push_back({id, nullptr, 0.1 * id});
  static const char* const kS[] = {"", "a", "b", "c", "d", "e", "f", "g", "h"};
  for (TRow& r : rows) r.S = kS[r.Id];
  TTwoSessions s(rows);
  struct TCase {
    const char* From;  // the range on IX_S; nullptr: none
    const char* To;
    bool FromLast;  // the way to the row: Last and Prior, else First and Next
    int Steps;
    int Move;       // MoveBy's distance
    int Expected;   // the row B stands on afterwards
    int Moved;      // what MoveBy answers (FindNext, FindPrior: 1 found)
    bool Find = false;  // FindNext (Move 1) or FindPrior (Move -1)
  };
  // The row B stands on is deleted; a move that finds no row stays on it.
  const TCase cases[] = {
      {"b", "g", false, 2, 1, 5, 1},    {"b", "g", false, 2, -1, 3, -1},  {"b", "g", false, 4, 1, 7, 1},
      {"b", "g", false, 4, -1, 5, -1},  {"b", "g", false, 5, 1, 7, 0},    {"b", "g", false, 5, -1, 6, -1},
      {"b", "g", true, 5, -1, 2, 0},    {"b", "g", true, 5, 1, 3, 1},     {"b", "g", true, 3, -1, 3, -1},
      {"b", "g", false, 2, 2, 6, 2},    {"b", "g", false, 2, -3, 2, -2},
      {nullptr, nullptr, false, 3, 1, 5, 1}, {nullptr, nullptr, true, 4, -1, 3, -1},
      {nullptr, nullptr, false, 7, 1, 8, 0}, {nullptr, nullptr, true, 1, 2, 8, 1},
      {"b", "g", false, 2, 1, 5, 1, true},    {"b", "g", false, 2, -1, 3, 1, true},
      {"b", "g", true, 5, -1, 2, 0, true},    {nullptr, nullptr, true, 4, -1, 3, 1, true},
  };
  for (int window : {1, 2, 5}) {
    s.SetWindow(window);
    for (const TCase& c : cases) {
      TKRVTable& t = *s.Reader;
      t.Close();
      t.SetIndexName("IX_S");
      t.Open();
      if (c.From) t.SetRange({Text(c.From)}, {Text(c.To)});
      if (c.FromLast) t.Last();
      else t.First();
      for (int i = 0; i < c.Steps; ++i) c.FromLast ? t.Prior() : t.Next();
      const int gone = CurrentId(t);
      SCOPED_TRACE("a window of " + std::to_string(window) + ", on " + std::to_string(gone) + ", MoveBy " +
                   std::to_string(c.Move) + (c.From ? " in b..g" : "") + (c.Find ? ", by a find" : ""));
      s.Delete(gone);
      if (c.Find) {
        EXPECT_EQ(c.Move > 0 ? t.FindNext() : t.FindPrior(), c.Moved == 1);
      } else {
        EXPECT_EQ(t.MoveBy(c.Move), c.Moved);
      }
      EXPECT_EQ(CurrentId(t), c.Expected);
      if (c.Moved == 0 && !c.Find) {
        EXPECT_TRUE(c.Move > 0 ? t.Eof() : t.Bof());
      }
      s.Writer->AppendRecord({Int(gone), Text(kS[gone]), Real(0.1 * gone)});
    }
  }
}

// B stands on a row A deletes, and A's next new row takes the deleted row's
// place in the file: B's Refresh, Next and Prior still place B's row by the
// values B read of it. Where the new row has the same key in B's index, it
// sits at that very place, and a Refresh lands on it.
TEST(RecordPlacementTwoSessions, ARowWhosePlaceAnotherTookIsPlacedByItsOwnValues) {
  TTwoSessions s({{8, "h", 0.1}, {24, "x", 0.2}, {15, "o", 0.3}});
  struct TCase {
    const char* Index;
    const char* Filter;  // empty: none
    const char* NewS;    // the new row's S
    int Move;  // 0: Refresh; else MoveBy's distance
    int Expected;
  };
  const TCase cases[] = {{"PK", "", "z", 0, 24},   {"PK", "", "z", 1, 24},         {"PK", "", "z", -1, 8},
                         {"IX_S", "", "o", 0, 32}, {"IX_S", "S > 'a'", "o", 0, 32}};
  for (int window : {1, 2, 5}) {
    s.SetWindow(window);
    for (const TCase& c : cases) {
      SCOPED_TRACE("a window of " + std::to_string(window) + ", move " + std::to_string(c.Move) + " on " + c.Index +
                   " " + c.Filter + ", the new row's S " + c.NewS);
      TKRVTable& t = *s.Reader;
      t.Close();
      t.SetIndexName(c.Index);
      t.SetFilter(c.Filter);
      t.SetFiltered(*c.Filter != 0);
      t.Open();
      ASSERT_TRUE(t.Locate("ID", Int(15), 0));
      const TKRVBookmark place = t.GetBookmark();
      s.Delete(15);
      s.Writer->AppendRecord({Int(32), Text(c.NewS), Real(0.4)});
      ASSERT_TRUE(s.Writer->Locate("ID", Int(32), 0));
      ASSERT_EQ(s.Writer->GetBookmark(), place) << "the new row takes the deleted one's place";
      if (c.Move == 0) t.Refresh();
      else t.MoveBy(c.Move);
      EXPECT_EQ(CurrentId(t), c.Expected);
      s.Writer->Delete();
      s.Writer->AppendRecord({Int(15), Text("o"), Real(0.3)});
    }
  }
}

}  // namespace krvplacement
