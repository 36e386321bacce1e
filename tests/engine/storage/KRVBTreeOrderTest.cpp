// Record indexes against a model that orders the rows by the value
// comparison of their full values (CompareValues column by column, a
// descending column reversed, then the record id), not by the tree's own
// key rules: cut text columns, descending and case-insensitive columns,
// NULLs, leading columns only and partial keys, with every search condition
// from both ends. Small pages make trees of several levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "KRVStorageFakes.h"
#include "engine/foundation/KRVCompare.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVMetaData.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "engine/storage/KRVBTreeControllers.h"
#include "engine/storage/KRVBTreeKeys.h"
#include "engine/storage/KRVBTreePage.h"
#include "engine/storage/KRVFieldManager.h"

namespace {

// L and W are longer than the indexed size 20 and are cut in stored keys
// (W holds 10 wide characters in 20 bytes); S is stored whole.
struct TFieldSpec {
  const char* Name;
  TKRVAdvancedFieldType Type;
  int32_t Size;
};
// A field's place here is its field number: Record takes values in this order, and the generator
// in RandomRowsAgreeWithTheModel switches on the numbers from 0 (L) to 9 (C). Moving or inserting
// a field means changing that switch as well.
const TFieldSpec kFields[] = {
    {"L", aftString, 40}, {"S", aftString, 10}, {"W", aftWideString, 15}, {"I", aftInteger, 0},
    {"U", aftWord, 0},    {"F", aftFloat, 0},   {"D", aftDate, 0},        {"T", aftDateTime, 0},
    {"B", aftLogical, 0}, {"C", aftCurrency, 0},
};

struct TColumnSpec {
  const char* Field;
  bool Descending = false;
  bool CaseInsensitive = false;
};

// A value of one field: NULL, text (byte text as 1252 bytes) or a number.
struct TValue {
  // True by default, so a field that Values is not given stays NULL in the record.
  bool Null = true;
  std::string Text;
  std::u16string Wide;
  double Number = 0;
  // Read for the date-time field alone; the date field takes its day from Number.
  int32_t Date = 0, Time = 0;
};

class IndexOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    FTable = new krvtest::TFakeTableData(&FDatabase);
    FDatabase.AddTableData(FTable);
    FTable->FieldManager = std::make_unique<TKRVBaseFieldManager>(FTable);
    TKRVFieldDefs& defs = FTable->FieldManager->FieldDefs;
    for (const TFieldSpec& f : kFields) {
      TKRVFieldDef* d = defs.AddFieldDef();
      d->Name = f.Name;
      d->SetDataType(f.Type, f.Size);
    }
    // Offsets can be laid out once all fields are defined. Record writes at these offsets, and the
    // fake record manager on the next line is made with the resulting buffer size.
    FTable->FieldManager->CalculateOffsets();
    FTable->RecordManager = std::make_unique<krvtest::TFakeRecordManager>(FTable->GetRecordBufferSize());
  }
  void TearDown() override { DropIndex(); }

  // Runs both before a new index is made and at teardown, so it has to cope with no index yet.
  // ReleasePage clears FRoot, which makes a second call harmless. The root is given back before
  // the page manager drops the session's changed pages. Records already handed to the record
  // manager stay there; just the model's rows are forgotten.
  void DropIndex() {
    if (FRoot) TKRVBTreePage::ReleasePage(FRoot);
    if (FPages) FPages->CancelChanges(0);
    FRows.clear();
  }

  const TKRVFieldDef& Field(int32_t fieldNo) const { return *FTable->FieldManager->FieldDefs.GetFieldDef(fieldNo); }
  int32_t FieldNo(const char* name) const { return FTable->FieldManager->FieldDefs.IndexOfName(name); }

  // A new empty index over `columns` (indexed size 20) in pages of
  // `pageSize` bytes.
  void CreateIndex(const std::vector<TColumnSpec>& columns, uint16_t pageSize) {
    TKRVIndexDef def;
    def.SetColumnCount(static_cast<int32_t>(columns.size()));
    for (size_t i = 0; i < columns.size(); ++i) {
      TKRVIndexColumn* c = def.GetColumn(static_cast<int32_t>(i));
      c->FieldName = columns[i].Field;
      c->Descending = columns[i].Descending;
      c->CaseInsensitive = columns[i].CaseInsensitive;
      c->IndexedSize = 20;
    }
    // The old root must go before FKeys and FPages are replaced, because its pages were made from
    // a factory holding plain pointers to both.
    DropIndex();
    FColumns = columns;
    FKeys = std::make_unique<TKRVRecordKeyRef>();
    FKeys->Init(def, FTable);
    // The leaf value of a record index is the record id, so each leaf entry is the stored key
    // followed by kSize bytes. TreeOrder and TreeSearch read the ids back from there.
    FKeys->ValueSize = TKRVRecordID::kSize;
    FPages = std::make_unique<krvtest::TMapPageManager>(pageSize);
    FFactory = std::make_unique<TKRVBTreePage>(FPages.get(), FKeys.get());
    // FFactory serves just to make and load pages. All inserts, deletes and searches go through
    // this one root object, which stays held until DropIndex, however many levels the tree grows
    // to.
    FRoot = FFactory->NewPage(0);
    FRoot->InitRoot();
  }

  // ---- records ----

  std::vector<uint8_t> Record(const std::vector<TValue>& values) const {
    // The record starts zeroed, and the code below relies on it: wide text gets its terminator
    // from these zeros, and a NULL field keeps zero bytes as its value.
    std::vector<uint8_t> r(static_cast<size_t>(FTable->GetRecordBufferSize()), 0);
    for (size_t i = 0; i < values.size(); ++i) {
      const TValue& v = values[i];
      if (v.Null) {
        // One NULL bit per field, from the start of the record, lowest bit first: field 9 (C) is
        // bit 1 of byte 1. PartialLength, ModelCompare and Describe read the bits by the same
        // rule.
        r[i / 8] |= static_cast<uint8_t>(1 << (i % 8));
        continue;
      }
      const TKRVFieldDef& f = Field(static_cast<int32_t>(i));
      uint8_t* at = r.data() + f.Offset;
      switch (f.BaseType) {
        // One byte more than the text, for its terminator. Nothing here checks the length against
        // the field, so test texts must fit; the longest L value used is 22 characters in a field
        // of size 40.
        case bftString: std::memcpy(at, v.Text.c_str(), v.Text.size() + 1); break;
        case bftWideString:
          for (size_t k = 0; k < v.Wide.size(); ++k) KRVPutU16LE(at + 2 * k, v.Wide[k]);
          break;
        case bftInteger:
        case bftDate: KRVPutI32LE(at, static_cast<int32_t>(v.Number)); break;
        case bftWord:
        case bftLogical: KRVPutU16LE(at, static_cast<uint16_t>(v.Number)); break;
        case bftFloat:
        case bftCurrency: std::memcpy(at, &v.Number, 8); break;
        case bftDateTime: TKRVTimeStamp{v.Date, v.Time}.Store(at); break;
        default: ADD_FAILURE() << "no value for base type " << int{f.BaseType};
      }
    }
    return r;
  }

  struct TRow {
    std::vector<uint8_t> Record;
    TKRVRecordID Id;
  };

  // The record is stored first because that call supplies the record id, which then goes into the
  // tree as the entry's value and into the model. The returned reference points into FRows and can
  // dangle after the next Insert, so callers copy what they need before inserting again.
  TRow& Insert(const std::vector<TValue>& values) {
    TRow row{Record(values), {}};
    static_cast<krvtest::TFakeRecordManager&>(*FTable->RecordManager).InsertRecord(0, row.Record.data(), row.Id);
    std::vector<uint8_t> key(static_cast<size_t>(FKeys->StoredKeySize), 0);
    FKeys->BuildStoredKey(row.Record.data(), key.data());
    uint8_t id[TKRVRecordID::kSize];
    row.Id.Store(id);
    TKRVKeyPath path;
    FRoot->InsertKey(0, key.data(), path, id);
    FRows.push_back(row);
    return FRows.back();
  }

  // The record id goes along with the key because several rows can share one stored key, for
  // example two long texts cut to the same 20 characters. The model's row is erased whatever the
  // tree reports, so the caller has to check the result.
  bool Delete(size_t at) {
    TRow row = FRows[at];
    std::vector<uint8_t> key(static_cast<size_t>(FKeys->StoredKeySize), 0);
    FKeys->BuildStoredKey(row.Record.data(), key.data());
    uint8_t id[TKRVRecordID::kSize];
    row.Id.Store(id);
    TKRVKeyPath path;
    bool removed = FRoot->DeleteKey(0, key.data(), path, id);
    // Later rows move down by one, so a loop that deletes by index has to run from the end.
    FRows.erase(FRows.begin() + static_cast<std::ptrdiff_t>(at));
    return removed;
  }

  // ---- the model ----

  // The probe's whole text length on a string column, with `partial`.
  int32_t PartialLength(const std::vector<uint8_t>& probe, int32_t fieldNo, bool partial) const {
    const TKRVFieldDef& f = Field(fieldNo);
    // -1 asks for a comparison of the whole value: the search is not partial, the probe is NULL
    // there, or the column is not text. Otherwise the length limits the comparison, on each text
    // column and not just the last.
    if (!partial || (probe[static_cast<size_t>(fieldNo / 8)] >> (fieldNo % 8) & 1) || !IsStringBaseType(f.BaseType))
      return -1;
    const uint8_t* v = probe.data() + f.Offset;
    int32_t n = 0;
    // Wide text is counted in characters of two bytes, and it ends where both bytes are zero; a
    // single zero byte is normal, as in the high half of 'a'.
    if (IsWideBaseType(f.BaseType)) {
      while (v[2 * n] || v[2 * n + 1]) ++n;
    } else {
      while (v[n]) ++n;
    }
    return n;
  }

  // The value comparison of `a` against `b` on the first `columns` columns.
  int ModelCompare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t columns, bool partial) const {
    for (size_t i = 0; i < columns; ++i) {
      int32_t fieldNo = FieldNo(FColumns[i].Field);
      const TKRVFieldDef& f = Field(fieldNo);
      bool nullA = a[static_cast<size_t>(fieldNo / 8)] >> (fieldNo % 8) & 1;
      bool nullB = b[static_cast<size_t>(fieldNo / 8)] >> (fieldNo % 8) & 1;
      // The partial length comes from `a` alone, so a search has to pass its probe as the first
      // argument. With probe 'b' the length is 1, and 'bb' then compares equal.
      int r = CompareValuesInt(a.data() + f.Offset, b.data() + f.Offset, f.BaseType, f.BaseType, nullA, nullB,
                               PartialLength(a, fieldNo, partial), FColumns[i].CaseInsensitive);
      // Reversing the result after the comparison also moves NULLs to the other end of a
      // descending column, since their place is part of that result.
      if (FColumns[i].Descending) r = -r;
      if (r != 0) return r;
    }
    return 0;
  }

  // Sorts pointers to the rows, so the records themselves are not moved, and returns the ids that
  // the leaf level should hold from left to right.
  std::vector<TKRVRecordID> ModelOrder() const {
    std::vector<const TRow*> rows;
    for (const TRow& r : FRows) rows.push_back(&r);
    std::stable_sort(rows.begin(), rows.end(), [&](const TRow* x, const TRow* y) {
      int c = ModelCompare(x->Record, y->Record, FColumns.size(), false);
      if (c != 0) return c < 0;
      // Rows equal in every column are ordered by the stored bytes of their ids. This tie-break
      // ascends even when all columns are descending.
      return CompareEntryValues(Bytes(x->Id).data(), Bytes(y->Id).data(), TKRVRecordID::kSize) < 0;
    });
    std::vector<TKRVRecordID> ids;
    for (const TRow* r : rows) ids.push_back(r->Id);
    return ids;
  }

  static std::vector<uint8_t> Bytes(const TKRVRecordID& id) {
    std::vector<uint8_t> b(TKRVRecordID::kSize);
    id.Store(b.data());
    return b;
  }

  const TRow& RowOf(const TKRVRecordID& id) const {
    for (const TRow& r : FRows)
      if (r.Id.PageNo == id.PageNo && r.Id.SlotNo == id.SlotNo) return r;
    // Static because the function returns a reference, which must outlive the call.
    static TRow none;
    ADD_FAILURE() << "no row " << id.PageNo;
    return none;
  }

  // ---- the tree ----

  // The record ids of the leaf level, left to right.
  std::vector<TKRVRecordID> TreeOrder() {
    std::vector<TKRVRecordID> ids;
    TKRVKeyPath path;
    // First leaves the path to the leftmost entry, whose last level is the leaf page. An empty
    // tree gives an empty list. From that leaf the loop follows the next-page links until -1, so a
    // broken sibling link shows up as missing or misplaced ids.
    if (!FRoot->First(0, path)) return ids;
    for (int32_t pageNo = path.Items[static_cast<size_t>(path.LevelCount - 1)].PageNo; pageNo != -1;) {
      TKRVBTreePage* p = FFactory->LoadPage(0, pageNo);
      for (int32_t i = 0; i < p->GetEntryCount(); ++i) ids.push_back(TKRVRecordID::Load(p->ValueAddress(i)));
      // Read before the release, which clears `p`.
      pageNo = p->GetNextPageNo();
      TKRVBTreePage::ReleasePage(p);
    }
    return ids;
  }

  // The record id a search ends on; {-1, 0} when it finds nothing.
  TKRVRecordID TreeSearch(const std::vector<uint8_t>& probe, size_t columns, bool partial, int32_t condition,
                          bool firstMatch) {
    std::vector<uint8_t> key(static_cast<size_t>(FKeys->StoredKeySize), 0);
    FKeys->BuildStoredKey(probe.data(), key.data());
    // FKeys is shared with the tree, so the partial lengths and the column count set here steer
    // the comparisons inside Search. Both are put back afterwards; otherwise the next Insert or
    // Delete would place keys by a leading column or a text prefix.
    FKeys->SetPartialLengths(probe.data(), partial);
    FKeys->ColumnCount = static_cast<int32_t>(columns);
    TKRVKeyPath path;
    // Without a condition there is nothing to compare, so no key is passed and the search should
    // end on the first or last entry of the tree.
    bool found = FRoot->Search(0, firstMatch, path, condition, condition == kKRVSearchNone ? nullptr : key.data());
    FKeys->ColumnCount = FKeys->GetColumnCount();
    FKeys->SetPartialLengths(probe.data(), false);
    // The same pair ModelSearch returns when no row qualifies, so two failed searches compare as
    // equal.
    if (!found) return {-1, 0};
    const TKRVKeyPath::TItem& leaf = path.Items[static_cast<size_t>(path.LevelCount - 1)];
    TKRVBTreePage* p = FFactory->LoadPage(0, leaf.PageNo);
    TKRVRecordID id = TKRVRecordID::Load(p->ValueAddress(leaf.EntryNo));
    TKRVBTreePage::ReleasePage(p);
    return id;
  }

  TKRVRecordID ModelSearch(const std::vector<TKRVRecordID>& order, const std::vector<uint8_t>& probe, size_t columns,
                           bool partial, int32_t condition, bool firstMatch) const {
    auto meets = [&](const TKRVRecordID& id) {
      // The probe is on the left, so the signs look reversed: a row less than the probe gives c >
      // 0. For probe 5 and row 3, c is positive and the row meets kKRVSearchLess. Less and greater
      // mean index order, so on a descending column a less row holds the larger value.
      int c = ModelCompare(probe, RowOf(id).Record, columns, partial);
      switch (condition) {
        case kKRVSearchEqual: return c == 0;
        case kKRVSearchLess: return c > 0;
        case kKRVSearchGreater: return c < 0;
        case kKRVSearchLessOrEqual: return c >= 0;
        case kKRVSearchGreaterOrEqual: return c <= 0;
        default: return true;
      }
    };
    // A plain scan from the chosen end. With rows 1, 2, 3 and a less-than search for 3, the first
    // match is 1 and the last is 2.
    if (firstMatch) {
      for (const TKRVRecordID& id : order)
        if (meets(id)) return id;
    } else {
      for (auto it = order.rbegin(); it != order.rend(); ++it)
        if (meets(*it)) return *it;
    }
    return {-1, 0};
  }

  void CheckIntegrity() {
    TKRVKeyPath path;
    FRoot->CheckIntegrity(0, path);
  }

  // Text for failure messages. The sentinel id has to be caught before RowOf, which would record a
  // further failure for it. Wide text and numbers appear as '#'.
  std::string Describe(const TKRVRecordID& id) const {
    if (id.PageNo < 0) return "none";
    std::string s = "row " + std::to_string(id.PageNo) + " (";
    const TRow& row = RowOf(id);
    for (const TColumnSpec& c : FColumns) {
      int32_t fieldNo = FieldNo(c.Field);
      const TKRVFieldDef& f = Field(fieldNo);
      if (row.Record[static_cast<size_t>(fieldNo / 8)] >> (fieldNo % 8) & 1)
        s += "NULL";
      else if (f.BaseType == bftString)
        s += "'" + std::string(reinterpret_cast<const char*>(row.Record.data() + f.Offset)) + "'";
      else
        s += "#";
      s += " ";
    }
    return s + ")";
  }

  // Every search condition from both ends, on all columns and on the first
  // only, whole and partial: the tree must end where the model does.
  void ExpectSearchesAgree(const std::vector<uint8_t>& probe, const std::string& what) {
    // Searches change no rows, so one sorted order serves all the combinations below.
    std::vector<TKRVRecordID> order = ModelOrder();
    // On an index of one column both counts are 1 and the same searches run twice.
    for (size_t columns : {FColumns.size(), size_t{1}}) {
      for (bool partial : {false, true}) {
        // Relies on the condition constants being consecutive, with kKRVSearchNone the lowest and
        // kKRVSearchGreaterOrEqual the highest. A condition added outside that range would go
        // untested.
        for (int32_t condition = kKRVSearchNone; condition <= kKRVSearchGreaterOrEqual; ++condition) {
          for (bool firstMatch : {true, false}) {
            TKRVRecordID want = ModelSearch(order, probe, columns, partial, condition, firstMatch);
            TKRVRecordID got = TreeSearch(probe, columns, partial, condition, firstMatch);
            EXPECT_TRUE(want.PageNo == got.PageNo && want.SlotNo == got.SlotNo)
                << what << ": columns " << columns << (partial ? " partial" : "") << " condition " << condition
                << (firstMatch ? " first" : " last") << ": tree " << Describe(got) << ", model " << Describe(want);
          }
        }
      }
    }
  }

  std::vector<TValue> Values(std::initializer_list<std::pair<const char*, TValue>> set) const {
    std::vector<TValue> values(std::size(kFields));
    for (const auto& [name, value] : set) values[static_cast<size_t>(FieldNo(name))] = value;
    return values;
  }
  static TValue Text(const char* s) {
    TValue v;
    v.Null = false;
    v.Text = s;
    return v;
  }
  static TValue Number(double n) {
    TValue v;
    v.Null = false;
    v.Number = n;
    return v;
  }

  krvtest::TFakeDatabaseData FDatabase;
  krvtest::TFakeTableData* FTable = nullptr;
  std::vector<TColumnSpec> FColumns;
  // Declared before FFactory, as is FPages: members are destroyed in reverse order, so the factory
  // goes before the two objects it points to.
  std::unique_ptr<TKRVRecordKeyRef> FKeys;
  std::unique_ptr<krvtest::TMapPageManager> FPages;
  std::unique_ptr<TKRVBTreePage> FFactory;
  TKRVBTreePage* FRoot = nullptr;
  // The rows the tree should hold, in insertion order; Insert and Delete change both sides
  // together.
  std::vector<TRow> FRows;
};

// ---- small fixtures, checked by hand ----

constexpr const char* kPrefix20 = "abcdefghijklmnopqrst";

// Equal prefixes of a cut column on node keys say nothing about the entries
// beside them: a greater-than search from the first match and a less-than
// search from the last match must not skip the children that hold them.
TEST_F(IndexOrder, SearchesThroughCutColumnReachEveryChild) {
  struct Case {
    const char* What;
    std::vector<TColumnSpec> Columns;
    bool SharedPrefix;
  };
  const Case cases[] = {
      {"short text then integer", {{"L"}, {"I"}}, false},
      {"one cut column, one long prefix", {{"L"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    CreateIndex(c.Columns, 160);  // three entries a leaf
    std::vector<TKRVRecordID> ids;
    for (int i = 1; i <= 7; ++i) {
      // With a shared prefix the texts end in 'b' to 'h', and that 21st character is cut, so all
      // seven stored keys hold the same text. Otherwise the text is 'x' in each row and the
      // integer decides. Either way rows are inserted in index order, and `ids` is the expected
      // leaf order. At three entries a leaf, seven rows need at least three leaves.
      std::string text = c.SharedPrefix ? std::string(kPrefix20) + static_cast<char>('a' + i) : "x";
      ids.push_back(Insert(Values({{"L", Text(text.c_str())}, {"I", Number(i)}})).Id);
    }
    CheckIntegrity();
    ASSERT_EQ(TreeOrder(), ids);
    // Probes equal to rows 1 and 6 (0-based 0 and 5).
    EXPECT_EQ(TreeSearch(FRows[0].Record, c.Columns.size(), false, kKRVSearchGreater, true).PageNo, ids[1].PageNo);
    // Coming from the last match, the nearest row below row 6 is row 5, which is ids[4].
    EXPECT_EQ(TreeSearch(FRows[5].Record, c.Columns.size(), false, kKRVSearchLess, false).PageNo, ids[4].PageNo);
    ExpectSearchesAgree(FRows[3].Record, "row 4");
  }
}

// A difference of case inside the prefix does not decide before a
// difference of letters after it: as values, 'Abc...ta' < 'abc...tz'.
TEST_F(IndexOrder, CutColumnFollowsTheOrderOfItsValues) {
  CreateIndex({{"L"}}, 512);
  const TRow& z = Insert(Values({{"L", Text("abcdefghijklmnopqrstz")}}));
  // Copied now, since the next Insert may move the rows and leave `z` dangling.
  TKRVRecordID zId = z.Id;
  TKRVRecordID aId = Insert(Values({{"L", Text("Abcdefghijklmnopqrsta")}})).Id;
  CheckIntegrity();
  EXPECT_EQ(TreeOrder(), (std::vector<TKRVRecordID>{aId, zId}));
  EXPECT_EQ(TreeSearch(RowOf(zId).Record, 1, false, kKRVSearchLess, true).PageNo, aId.PageNo);
  EXPECT_EQ(TreeSearch(RowOf(aId).Record, 1, false, kKRVSearchGreater, false).PageNo, zId.PageNo);
}

// The rows whose first characters equal a partial key need not be next to
// each other: b < Ba < bb, and e < éa < eb without case.
TEST_F(IndexOrder, PartialKeyFindsEveryMatchingEntry) {
  struct Case {
    bool CaseInsensitive;
    const char* Rows[3];  // in index order
    const char* Probe;
  };
  // The literals are split after \xE9 because a hex escape takes in every hex digit that follows,
  // and 'a' is one.
  const Case cases[] = {
      {false, {"b", "Ba", "bb"}, "b"},
      {true, {"e", "\xE9" "a", "eb"}, "e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Rows[1]);
    CreateIndex({{"S", false, c.CaseInsensitive}}, 512);
    std::vector<TKRVRecordID> ids;
    // Inserted as third, first, second, so ids[1], ids[2], ids[0] is the index order and insertion
    // order cannot pass for it.
    for (const char* r : {c.Rows[2], c.Rows[0], c.Rows[1]}) ids.push_back(Insert(Values({{"S", Text(r)}})).Id);
    EXPECT_EQ(TreeOrder(), (std::vector<TKRVRecordID>{ids[1], ids[2], ids[0]}));
    std::vector<uint8_t> probe = Record(Values({{"S", Text(c.Probe)}}));
    // The matches are the outer two rows, with a non-match between them. A search that stopped at
    // the first entry failing the prefix would miss the far one; the same middle row is the answer
    // to the greater-than search below.
    EXPECT_EQ(TreeSearch(probe, 1, true, kKRVSearchEqual, true).PageNo, ids[1].PageNo);
    EXPECT_EQ(TreeSearch(probe, 1, true, kKRVSearchEqual, false).PageNo, ids[0].PageNo);
    EXPECT_EQ(TreeSearch(probe, 1, true, kKRVSearchGreater, true).PageNo, ids[2].PageNo);
    EXPECT_EQ(TreeSearch(probe, 1, true, kKRVSearchLess, false).PageNo, -1);
    ExpectSearchesAgree(probe, c.Probe);
  }
}

// ---- the model over random rows ----

std::string Pick(std::mt19937& random, std::initializer_list<const char*> from) {
  // The list must not be empty, since its size is the divisor.
  return *(from.begin() + random() % from.size());
}

TEST_F(IndexOrder, RandomRowsAgreeWithTheModel) {
  struct Case {
    const char* What;
    std::vector<TColumnSpec> Columns;
  };
  const Case cases[] = {
      {"cut text, integer", {{"L"}, {"I"}}},
      {"cut text descending without case, word", {{"L", true, true}, {"U"}}},
      {"cut wide text without case, text descending", {{"W", false, true}, {"S", true}}},
      {"text, float descending", {{"S"}, {"F", true}}},
      {"text without case, date", {{"S", false, true}, {"D"}}},
      {"logical, date-time descending, currency, integer descending", {{"B"}, {"T", true}, {"C"}, {"I", true}}},
      {"cut wide text descending, cut text without case", {{"W", true}, {"L", false, true}}},
  };
  // Fixed seeds, a different one for each case, so a failure comes back when the same build is run
  // again.
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::mt19937 random(seed++);
    auto value = [&](int32_t fieldNo) {
      TValue v;
      if (random() % 10 == 0) return v;  // NULL
      v.Null = false;
      switch (fieldNo) {
        case 0:  // L: long values sharing 20 characters, or short ones
          // Two out of three values are long. The prefix of 19 characters puts the cut inside the
          // ending: with 'ab' the text has 21 characters, and the key keeps the 'a' and loses the
          // 'b'.
          if (random() % 3 != 0)
            v.Text = Pick(random, {"abcdefghijklmnopqrst", "Abcdefghijklmnopqrst", "abcdefghijklmnopqrsT",
                                   "\xE0" "bcdefghijklmnopqrst", "abcdefghijklmnopqrs"}) +
                     Pick(random, {"", "a", "A", "z", "b", "\xE9", "ab", "Z"});
          else
            v.Text = Pick(random, {"x", "X", "b", "Ba", "bb", "e", "\xE9" "a", "eb", "E", ""});
          break;
        case 1:  // S
          // The empty text is a value of its own, with the NULL bit clear, so it tests the border
          // between NULL and the smallest text.
          v.Text = Pick(random, {"b", "Ba", "bb", "B", "e", "\xE9" "a", "eb", "E", "", "a", "\xE9"});
          break;
        case 2: {  // W: 10 characters kept in the key
          // The divisors 5, 6 and 7 below are the lengths of these three arrays and must change
          // with them.
          static const std::u16string longs[] = {u"abcdefghij", u"Abcdefghij", u"abcdefghiJ", u"\u00E0bcdefghij",
                                                 u"\u0436bcdefghij"};
          static const std::u16string tails[] = {u"", u"a", u"A", u"z", u"\u00E9", u"\u0416"};
          static const std::u16string shorts[] = {u"b", u"Ba", u"bb", u"\u00E9a", u"eb", u"\u0436", u"\u0416"};
          if (random() % 3 != 0)
            v.Wide = longs[random() % 5] + tails[random() % 6];
          else
            v.Wide = shorts[random() % 7];
          break;
        }
        // The cast comes before the subtraction because the generator's numbers are unsigned: 0 -
        // 3 would wrap to a huge value instead of giving -3.
        case 3: v.Number = static_cast<int32_t>(random() % 7) - 3; break;
        // 65535 is the largest word; taken as signed 16 bits it would be -1 and sort before 0.
        case 4: v.Number = random() % 4 == 0 ? 65535 : random() % 3; break;
        case 5: {
          // Awkward values for a comparison: the two zeros differ in bytes but are numerically
          // equal, and NaN is unequal even to itself under the plain operators. The model's sort
          // needs a consistent place for NaN from CompareValuesInt.
          const double floats[] = {-1.5, -0.0, 0.0, 2.25, 1e300, std::nan("")};
          v.Number = floats[random() % 6];
          break;
        }
        case 6: v.Number = static_cast<int32_t>(random() % 4) - 1; break;
        case 7:
          // Three dates and three times, so equal dates are common and the time often has to
          // decide.
          v.Date = static_cast<int32_t>(random() % 3) - 1;
          v.Time = static_cast<int32_t>(random() % 3);
          break;
        case 8: v.Number = random() % 3; break;  // 1 and 2 are both true
        default: v.Number = (static_cast<int32_t>(random() % 3) - 1) * 3.5; break;
      }
      return v;
    };
    auto row = [&] {
      std::vector<TValue> values;
      for (int32_t i = 0; i < static_cast<int32_t>(std::size(kFields)); ++i) values.push_back(value(i));
      return values;
    };

    CreateIndex(c.Columns, 256);
    for (int i = 0; i < 160; ++i) Insert(row());
    // The checks see 160 rows in the first phase and 54 in the second, as indexes 0, 3, ... 159
    // survive the first removal. The removal that ends the second phase leaves 18 rows and is
    // checked through the results of Delete.
    for (int phase = 0; phase < 2; ++phase) {
      CheckIntegrity();
      ASSERT_EQ(TreeOrder(), ModelOrder()) << "phase " << phase;
      for (int probe = 0; probe < 24; ++probe) {
        // Even probes copy a row in the tree, so equal searches have something to find. Odd ones
        // are new rows that are not inserted and may fall between entries or beyond either end.
        std::vector<uint8_t> p = probe % 2 == 0 ? FRows[random() % FRows.size()].Record : Record(row());
        ExpectSearchesAgree(p, "phase " + std::to_string(phase) + " probe " + std::to_string(probe));
      }
      // Then without two rows of every three: merges and a lower tree.
      for (size_t i = FRows.size(); i-- > 0;)
        if (i % 3 != 0) { ASSERT_TRUE(Delete(i)); }
    }
  }
}

}  // namespace
