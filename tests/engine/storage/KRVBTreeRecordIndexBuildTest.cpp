// Building a record index over a table's records: the sorted build (keys
// sorted in memory, pages laid level by level) against the build by one
// insert per record, and against the order of the full values, over rows
// with NULLs, repeated values, accented and case-different text, long
// text cut in the stored key and text of any bytes. Small pages give trees
// of three levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "KRVModelTable.h"
#include "engine/foundation/KRVCompare.h"
#include "engine/foundation/KRVContainers.h"
#include "engine/storage/KRVBTreeKeys.h"
#include "engine/storage/KRVBTreeRecordIndex.h"

namespace {

// Sets the build switches for a scope and puts them back.
class TBuildMode {
 public:
  TBuildMode(bool bulk, int64_t limit) : FBulk(gKRVBulkIndexBuild), FLimit(gKRVBulkIndexBuildLimit) {
    gKRVBulkIndexBuild = bulk;
    gKRVBulkIndexBuildLimit = limit;
  }
  ~TBuildMode() {
    gKRVBulkIndexBuild = FBulk;
    gKRVBulkIndexBuildLimit = FLimit;
  }
  TBuildMode(const TBuildMode&) = delete;
  TBuildMode& operator=(const TBuildMode&) = delete;

 private:
  bool FBulk;
  int64_t FLimit;
};

struct TColumn {
  const char* Field;
  bool Descending;
  bool CaseInsensitive;
};

class RecordIndexBuild : public ::testing::Test {
 protected:
  enum { kId, kName, kLong, kCode, kReal, kWild };

  void SetUp() override {
    FSession.SessionID = 0;
    FTable = new krvtest::TModelTable(&FDatabase, &FPages);
    FDatabase.AddTableData(FTable);
    FTable->AddField("ID", aftInteger, 0);
    FTable->AddField("NAME", aftString, 12);
    FTable->AddField("LONGNAME", aftString, 40);  // cut to 20 in stored keys
    FTable->AddField("CODE", aftInteger, 0);
    FTable->AddField("REAL", aftFloat, 0);
    FTable->AddField("WILD", aftString, 16);
    FTable->Open();
    Cursor.Session = &FSession;
    Cursor.Attach(FTable);
    Cursor.RecordBuffer = Cursor.AllocRecordBuffer();
  }
  void TearDown() override { Cursor.FreeRecordBuffer(Cursor.RecordBuffer); }

  const TKRVFieldDef& Field(int32_t i) { return *FTable->FieldManager->FieldDefs.GetFieldDef(i); }

  std::string Pick(std::initializer_list<const char*> from) { return *(from.begin() + FRandom() % from.size()); }

  // A record with every column NULL now and then; text from small pools
  // so that values repeat, differ only in case or accent, or share the 20
  // characters a stored key keeps.
  void Insert(int32_t id) {
    Cursor.InitRecordBuffer(Cursor.RecordBuffer, false);
    uint8_t* r = Cursor.RecordBuffer;
    auto present = [&](int32_t field) {
      const bool value = field == kId || FRandom() % 8 != 0;
      SetBitValue(!value, field, r);
      return value;
    };
    auto text = [&](int32_t field, const std::string& s) {
      std::memcpy(r + Field(field).Offset, s.c_str(), s.size() + 1);
    };
    if (present(kId)) KRVPutI32LE(r + Field(kId).Offset, id);
    if (present(kName))
      text(kName, Pick({"b", "B", "Ba", "bb", "e", "E", "\xE9", "\xE9" "a", "eb", "\xC9t\xE9", "zz", "a",
                        "SMITH, JO", "SMITH,JO", "Smith jo", "SMITHSON", "SMITH, JOE", "O'BRIEN", "OBRIEN",
                        "1ABC", " lead", "ab-cd", "\xC6sir", "Aesir"}));
    if (present(kLong))
      text(kLong, Pick({"abcdefghijklmnopqrst", "Abcdefghijklmnopqrst", "\xE0" "bcdefghijklmnopqrst"}) +
                      Pick({"", "a", "A", "z", "\xE9", "ab"}));
    if (present(kCode)) KRVPutI32LE(r + Field(kCode).Offset, static_cast<int32_t>(FRandom() % 7) - 3);
    if (present(kReal)) {
      const double reals[] = {-1.5, 0.0, 2.25, 1e300, -0.0};
      std::memcpy(r + Field(kReal).Offset, &reals[FRandom() % 5], 8);
    }
    if (present(kWild)) {
      // Any byte, or pieces that tie at the first levels: case, accents,
      // spaces and punctuation, up to the whole column.
      std::string wild = FRandom() % 3 == 0 ? "SMITH" : "";
      const size_t size = FRandom() % 17;
      while (wild.size() < size)
        wild += FRandom() % 4 == 0 ? std::string(1, static_cast<char>(1 + FRandom() % 255))
                                   : Pick({"a", "A", "\xE1", "\xC1", "e", "\xE9", "\xC6", "ae", "AE", " ", "-",
                                           "'", ",", "\xDF", "ss", "\xFF", "\x80", "0"});
      wild.resize(std::min<size_t>(wild.size(), 16));
      text(kWild, wild);
    }
    FTable->InsertRecord(Cursor);
  }

  int32_t AddIndex(const std::string& name, const std::vector<TColumn>& columns) {
    TKRVIndexDef def;
    def.Name = name;
    def.SetColumnCount(static_cast<int32_t>(columns.size()));
    for (size_t i = 0; i < columns.size(); ++i) {
      TKRVIndexColumn* c = def.GetColumn(static_cast<int32_t>(i));
      c->FieldName = columns[i].Field;
      c->Descending = columns[i].Descending;
      c->CaseInsensitive = columns[i].CaseInsensitive;
      c->IndexedSize = 20;
    }
    FTable->AddIndex(def, Cursor);
    Cursor.Attach(FTable);
    return def.ObjectID;
  }
  TKRVBTreeRecordIndex& Index(int32_t id) {
    return static_cast<TKRVBTreeRecordIndex&>(*FTable->IndexManager->GetIndex(id));
  }

  // The IDs of the records in the index's order.
  std::vector<int32_t> Walk(int32_t indexId) {
    std::vector<int32_t> ids;
    TKRVGetRecordRequest request;
    request.Mode = grmNext;
    request.BeforeFirst = true;
    request.IndexID = indexId;
    std::vector<uint8_t> buffer(static_cast<size_t>(Cursor.RecordBufferSize));
    request.RecordBuffer = buffer.data();
    for (Index(indexId).GetRecord(0, request, nullptr, 0); request.Result == kKRVGetRecordFound;
         Index(indexId).GetRecord(0, request, nullptr, 0))
      ids.push_back(KRVGetI32LE(buffer.data() + Field(kId).Offset));
    return ids;
  }

  // The IDs in the order of the full values, column by column (NULL first,
  // descending reversed), then by record id, which here is insert order.
  std::vector<int32_t> ModelOrder(const std::vector<TColumn>& columns) {
    struct TRow {
      std::vector<uint8_t> Record;
      TKRVRecordID Rid;
    };
    std::vector<TRow> rows;
    TKRVGetRecordRequest request;
    request.Mode = grmNext;
    request.BeforeFirst = true;
    std::vector<uint8_t> buffer(static_cast<size_t>(Cursor.RecordBufferSize));
    request.RecordBuffer = buffer.data();
    for (FTable->RecordManager->GetRecord(0, request); request.Result == kKRVGetRecordFound;
         FTable->RecordManager->GetRecord(0, request))
      rows.push_back({buffer, request.RecordID});
    std::stable_sort(rows.begin(), rows.end(), [&](const TRow& a, const TRow& b) {
      for (const TColumn& c : columns) {
        const int32_t f = FTable->FieldManager->FieldDefs.IndexOfName(c.Field);
        const TKRVFieldDef& d = Field(f);
        int r = CompareValuesInt(a.Record.data() + d.Offset, b.Record.data() + d.Offset, d.BaseType, d.BaseType,
                                 IsBitSet(f, a.Record.data()), IsBitSet(f, b.Record.data()), -1,
                                 c.CaseInsensitive);
        if (c.Descending) r = -r;
        if (r != 0) return r < 0;
      }
      return a.Rid.PageNo < b.Rid.PageNo;
    });
    std::vector<int32_t> ids;
    for (const TRow& row : rows) ids.push_back(KRVGetI32LE(row.Record.data() + Field(kId).Offset));
    return ids;
  }

  std::mt19937 FRandom{32};
  krvtest::TFakeSession FSession;
  krvtest::TModelTableServices FServices;
  krvtest::TFakeDatabaseData FDatabase;
  krvtest::TMapPageManager FPages{512};
  krvtest::TModelTable* FTable = nullptr;
  krvtest::TTableCursor Cursor;
};

struct TCase {
  const char* What;
  std::vector<TColumn> Columns;
};
const TCase kCases[] = {
    {"text", {{"NAME", false, false}}},
    {"text descending", {{"NAME", true, false}}},
    {"text without case", {{"NAME", false, true}}},
    {"integer descending, text without case", {{"CODE", true, false}, {"NAME", false, true}}},
    {"cut text, integer", {{"LONGNAME", false, false}, {"CODE", false, false}}},
    {"cut text descending without case", {{"LONGNAME", true, true}}},
    {"float, integer", {{"REAL", false, false}, {"CODE", false, false}}},
    {"integer", {{"CODE", false, false}}},
    {"any bytes", {{"WILD", false, false}}},
    {"any bytes descending without case", {{"WILD", true, true}}},
    {"any bytes without case, integer descending", {{"WILD", false, true}, {"CODE", true, false}}},
};

// Every size from an empty table to three levels: the sorted build gives
// the entries, the order and the record numbers of the insert build, and
// the order of the values.
TEST_F(RecordIndexBuild, SortedBuildMatchesInsertsAndTheValueOrder) {
  int32_t next = 1;
  for (int32_t rows : {0, 1, 10, 300, 2500}) {
    while (next <= rows) Insert(next++);
    for (const TCase& c : kCases) {
      SCOPED_TRACE(std::string(c.What) + ", " + std::to_string(rows) + " rows");
      int32_t inserted = -1;
      int32_t sorted = -1;
      {
        TBuildMode mode(false, gKRVBulkIndexBuildLimit);
        inserted = AddIndex("INSERTED" + std::to_string(next) + c.What, c.Columns);
      }
      {
        TBuildMode mode(true, gKRVBulkIndexBuildLimit);
        sorted = AddIndex("SORTED" + std::to_string(next) + c.What, c.Columns);
      }
      Index(sorted).CheckIntegrity(0);
      const std::vector<int32_t> order = Walk(sorted);
      ASSERT_EQ(order, Walk(inserted));
      EXPECT_EQ(order, ModelOrder(c.Columns));
      for (size_t recNo : {size_t{1}, order.size() / 2, order.size()}) {
        if (recNo == 0 || recNo > order.size()) continue;
        TKRVRecordID rid;
        Index(sorted).GetRecordByRecNo(0, rid, static_cast<int64_t>(recNo));
        TKRVRecordID other;
        Index(inserted).GetRecordByRecNo(0, other, static_cast<int64_t>(recNo));
        EXPECT_TRUE(rid == other) << "record number " << recNo;
      }
      FTable->IndexManager->DropIndex(0, inserted);
      FTable->IndexManager->DropIndex(0, sorted);
      Cursor.Attach(FTable);
    }
  }
}

// A tree laid by the sorted build takes later inserts and deletes (pages
// split and merge) as one built by inserts does.
TEST_F(RecordIndexBuild, ASortedTreeTakesLaterChanges) {
  for (int32_t id = 1; id <= 1500; ++id) Insert(id);
  const std::vector<TColumn> columns = {{"LONGNAME", false, true}, {"CODE", true, false}};
  int32_t inserted = -1;
  {
    TBuildMode mode(false, gKRVBulkIndexBuildLimit);
    inserted = AddIndex("INSERTED", columns);
  }
  const int32_t sorted = AddIndex("SORTED", columns);
  for (int32_t id = 1501; id <= 1800; ++id) Insert(id);
  for (int32_t slot = 1; slot <= 1800; slot += 2) {
    Cursor.RecordID = {slot, 0};
    TKRVGetRecordRequest request;
    request.Mode = grmCurrent;
    request.RecordID = Cursor.RecordID;
    request.RecordBuffer = Cursor.RecordBuffer;
    FTable->RecordManager->GetRecord(0, request);
    ASSERT_EQ(request.Result, kKRVGetRecordFound);
    FTable->DeleteRecord(Cursor);
  }
  Index(sorted).CheckIntegrity(0);
  EXPECT_EQ(Walk(sorted), Walk(inserted));
  EXPECT_EQ(Walk(sorted), ModelOrder(columns));
}

// Keys beyond the memory a sorted build may take are inserted one by one:
// the same tree order.
TEST_F(RecordIndexBuild, KeysBeyondTheMemoryLimitAreInserted) {
  for (int32_t id = 1; id <= 400; ++id) Insert(id);
  const std::vector<TColumn> columns = {{"NAME", true, true}};
  TBuildMode mode(true, 1000);
  const int32_t id = AddIndex("LIMITED", columns);
  Index(id).CheckIntegrity(0);
  EXPECT_EQ(Walk(id), ModelOrder(columns));
}

}  // namespace
