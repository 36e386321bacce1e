// The B-tree record index over a model table (real field and index
// managers, records in the fake record manager, pages in a map).
#include "engine/storage/KRVBTreeRecordIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "KRVModelTable.h"
#include "KRVTestUtil.h"
#include "engine/foundation/KRVScanConditions.h"
#include "engine/storage/KRVBTreeControllers.h"
#include "engine/storage/KRVStorageMessages.h"

using krvtest::RaisedCode;

namespace {

class BTreeRecordIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    FSession.SessionID = 0;
    FTable = new krvtest::TModelTable(&FDatabase, &FPages);
    FDatabase.AddTableData(FTable);
    FTable->AddField("ID", aftInteger, 0);
    FTable->AddField("CODE", aftInteger, 0);
    FTable->Open();
    Cursor.Session = &FSession;
    Cursor.Attach(FTable);
    Cursor.RecordBuffer = Cursor.AllocRecordBuffer();
  }
  void TearDown() override { Cursor.FreeRecordBuffer(Cursor.RecordBuffer); }

  // An index on CODE (ascending unless told).
  TKRVBTreeRecordIndex& AddIndex(bool unique = false, bool descending = false) {
    return AddIndexOn("CODE", unique, descending, "BY_CODE");
  }
  // An index named `name` on one column, made the one the test works on.
  TKRVBTreeRecordIndex& AddIndexOn(const std::string& column, bool unique, bool descending, const std::string& name) {
    TKRVIndexDef def;
    def.Name = name;
    def.Unique = unique;
    def.SetColumnCount(1);
    def.GetColumn(0)->FieldName = column;
    def.GetColumn(0)->Descending = descending;
    FTable->AddIndex(def, Cursor);
    FIndexId = def.ObjectID;
    Cursor.Attach(FTable);
    return Index();
  }
  TKRVBTreeRecordIndex& Index() {
    return static_cast<TKRVBTreeRecordIndex&>(*FTable->IndexManager->GetIndex(FIndexId));
  }
  void SetRecord(int32_t id, int32_t code) {
    Cursor.InitRecordBuffer(Cursor.RecordBuffer, false);
    Cursor.RecordBuffer[0] = 0;
    KRVPutI32LE(Cursor.RecordBuffer + Field(0).Offset, id);
    KRVPutI32LE(Cursor.RecordBuffer + Field(1).Offset, code);
  }
  TKRVRecordID Insert(int32_t id, int32_t code) {
    SetRecord(id, code);
    FTable->InsertRecord(Cursor);
    return Cursor.RecordID;
  }
  const TKRVFieldDef& Field(int32_t i) { return *FTable->FieldManager->FieldDefs.GetFieldDef(i); }
  int32_t IdOf(const TKRVRecordID& rid) {
    std::vector<uint8_t> buffer(static_cast<size_t>(Cursor.RecordBufferSize));
    TKRVGetRecordRequest request;
    request.RecordID = rid;
    request.RecordBuffer = buffer.data();
    FTable->RecordManager->GetRecord(0, request);
    return KRVGetI32LE(buffer.data() + Field(0).Offset);
  }
  // A condition over CODE with its own key record.
  struct TCondition {
    std::vector<uint8_t> Key;
    TKRVScanSearchCondition Condition{true};
  };
  std::unique_ptr<TCondition> Bound(uint8_t op, int32_t code) {
    auto c = std::make_unique<TCondition>();
    c->Key.assign(static_cast<size_t>(Cursor.RecordBufferSize), 0);
    KRVPutI32LE(c->Key.data() + Field(1).Offset, code);
    c->Condition.KeyRecord = c->Key.data();
    c->Condition.KeyFieldCount = 1;
    c->Condition.Operator = op;
    c->Condition.IndexID = FIndexId;
    return c;
  }
  std::vector<int32_t> Scan(bool forward, const TKRVScanSearchCondition* start, const TKRVScanSearchCondition* end) {
    std::vector<int32_t> ids;
    TKRVIndexScanPosition* position = Index().CreatePosition();
    TKRVRecordID rid;
    bool restart = true;
    while (Index().SearchKey(0, restart, forward, start, end, Cursor.RecordBuffer, rid, position)) {
      ids.push_back(IdOf(rid));
      restart = false;
    }
    Index().FreePosition(position);
    return ids;
  }

  krvtest::TFakeSession FSession;
  krvtest::TModelTableServices FServices;
  krvtest::TFakeDatabaseData FDatabase;
  krvtest::TMapPageManager FPages{512};
  krvtest::TModelTable* FTable = nullptr;
  krvtest::TTableCursor Cursor;
  int32_t FIndexId = -1;
};

TEST_F(BTreeRecordIndex, BuildWithoutCursorLeavesAnEmptyOnePageTree) {
  TKRVBTreeRecordIndex& index = AddIndex();
  TKRVIndexDef def;
  def.SetColumnCount(1);
  def.GetColumn(0)->FieldName = "ID";
  TKRVBTreeRecordIndex fresh(FTable->IndexManager.get());
  fresh.Build(nullptr, def);
  EXPECT_NE(def.RootPageNo, -1);
  EXPECT_EQ(fresh.IndexDef()->RootPageNo, def.RootPageNo);
  TKRVKeyPath path;
  EXPECT_FALSE(fresh.GotoFirst(-2, path));
  // Reading before the first record of an empty index finds nothing.
  TKRVGetRecordRequest request;
  request.Mode = grmNext;
  request.BeforeFirst = true;
  request.RecordBuffer = Cursor.RecordBuffer;
  index.GetRecord(0, request, nullptr, 0);
  EXPECT_EQ(request.Result, kKRVGetRecordNotFound);
}

TEST_F(BTreeRecordIndex, AnIndexBuiltOverRecordsHoldsThemInKeyOrder) {
  for (int i = 0; i < 200; ++i) Insert(i, (i * 37) % 200);
  TKRVBTreeRecordIndex& index = AddIndex();
  index.CheckIntegrity(0);
  TKRVGetRecordRequest request;
  request.Mode = grmNext;
  request.BeforeFirst = true;
  request.IndexID = FIndexId;
  request.RecordBuffer = Cursor.RecordBuffer;
  std::vector<int32_t> codes;
  for (;;) {
    index.GetRecord(0, request, nullptr, 0);
    if (request.Result != kKRVGetRecordFound) break;
    codes.push_back(KRVGetI32LE(Cursor.RecordBuffer + Field(1).Offset));
  }
  ASSERT_EQ(codes.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(codes[static_cast<size_t>(i)], i);
  EXPECT_EQ(request.Result, kKRVGetRecordEOF);
  EXPECT_TRUE(request.AfterLast);
}

// A leaf whose link to its neighbour is lost stops a walk with an error
// instead of ending it early: forward through the first leaf's next link,
// backward through the last leaf's prior link.
TEST_F(BTreeRecordIndex, AWalkOverABrokenLevelLinkIsAnError) {
  for (int i = 0; i < 200; ++i) Insert(i, i);
  TKRVBTreeRecordIndex& index = AddIndex();
  struct TCase {
    bool Forward;
    int32_t LinkOffset;  // in the B-tree page header
    int32_t Code;
  } cases[] = {{true, 6, 20070}, {false, 2, 20071}};
  for (const TCase& c : cases) {
    TKRVKeyPath path;
    ASSERT_TRUE(c.Forward ? index.GotoFirst(0, path) : index.GotoLast(0, path));
    ASSERT_GE(path.LevelCount, 2) << "the tree must have more than one leaf";
    const int32_t leaf = path.Items[static_cast<size_t>(path.LevelCount - 1)].PageNo;
    {
      TKRVPageRef page = TKRVPageRef::Get(FPages, 0, leaf, kKRVAnyPageType, false);
      ASSERT_NE(KRVGetI32LE(page->GetData() + c.LinkOffset), -1);
      KRVPutI32LE(page->GetData() + c.LinkOffset, -1);
      page->SetDirty(true);
    }
    // Stepping by paths and reading records in index order both stop.
    EXPECT_EQ(RaisedCode([&] {
                while (c.Forward ? index.GotoNext(0, path) : index.GotoPrior(0, path)) {
                }
              }),
              c.Code);
    TKRVGetRecordRequest request;
    request.Mode = c.Forward ? grmNext : grmPrior;
    request.BeforeFirst = c.Forward;
    request.AfterLast = !c.Forward;
    request.IndexID = FIndexId;
    request.RecordBuffer = Cursor.RecordBuffer;
    int32_t read = 0;
    EXPECT_EQ(RaisedCode([&] {
                for (index.GetRecord(0, request, nullptr, 0); request.Result == kKRVGetRecordFound;
                     index.GetRecord(0, request, nullptr, 0))
                  ++read;
              }),
              c.Code);
    EXPECT_LT(read, 200);
  }
}

// A cursor's kept place moves on with each step it serves: stepped back and
// forth over several leaves, into both ends and out again, every step lands
// where the keys say. A step that fails half-way (a lost level link) keeps
// no place: once the link is back, the next step from the record read last
// lands on its neighbour and the walk goes on to the last row.
TEST_F(BTreeRecordIndex, AKeptPlaceFollowsStepsBothWaysAndNoneIsKeptByAFailedStep) {
  for (int i = 0; i < 200; ++i) Insert(i, i * 3);
  TKRVBTreeRecordIndex& index = AddIndex();
  TKRVIndexPositionCache cache;
  TKRVGetRecordRequest request;
  request.IndexID = FIndexId;
  request.RecordBuffer = Cursor.RecordBuffer;
  request.BeforeFirst = true;
  auto codeRead = [&] { return KRVGetI32LE(Cursor.RecordBuffer + Field(1).Offset); };
  std::mt19937 random(44);
  int32_t at = -1;  // the row number read last; -1 before the first, 200 after the last
  int ends = 0;
  // Legs of a few steps and of long runs, turning after each.
  bool forward = false;
  int32_t leg = 0;
  for (int round = 0; round < 1500; ++round) {
    if (leg-- == 0) {
      forward = !forward;
      leg = random() % 4 == 0 ? static_cast<int32_t>(random() % 3) : static_cast<int32_t>(random() % 150);
    }
    request.Mode = forward ? grmNext : grmPrior;
    index.GetRecord(0, request, &cache, 1);
    const int32_t expected = forward ? at + 1 : at - 1;
    if (expected < 0 || expected > 199) {
      ASSERT_EQ(request.Result, forward ? kKRVGetRecordEOF : kKRVGetRecordBOF) << "round " << round;
      at = forward ? 200 : -1;
      ++ends;
      continue;
    }
    ASSERT_EQ(request.Result, kKRVGetRecordFound) << "round " << round;
    ASSERT_EQ(codeRead(), expected * 3) << "round " << round;
    at = expected;
  }
  EXPECT_GT(ends, 2);

  // Forward from the start until the first leaf's lost next link stops it.
  request.BeforeFirst = true;
  request.AfterLast = false;
  request.Mode = grmNext;
  TKRVKeyPath path;
  ASSERT_TRUE(index.GotoFirst(0, path));
  ASSERT_GE(path.LevelCount, 2) << "the tree must have more than one leaf";
  const int32_t leaf = path.Items[static_cast<size_t>(path.LevelCount - 1)].PageNo;
  const int32_t perLeaf = path.Items[static_cast<size_t>(path.LevelCount - 1)].EntryCount;
  int32_t link = -1;
  auto setLink = [&](int32_t value) {
    TKRVPageRef page = TKRVPageRef::Get(FPages, 0, leaf, kKRVAnyPageType, false);
    link = KRVGetI32LE(page->GetData() + 6);
    KRVPutI32LE(page->GetData() + 6, value);
    page->SetDirty(true);
  };
  setLink(-1);
  int32_t read = 0;
  EXPECT_EQ(RaisedCode([&] {
              for (index.GetRecord(0, request, &cache, 1); request.Result == kKRVGetRecordFound;
                   index.GetRecord(0, request, &cache, 1))
                ++read;
            }),
            20070);
  ASSERT_EQ(read, perLeaf);
  ASSERT_EQ(codeRead(), (perLeaf - 1) * 3);
  setLink(link);
  // On to the end: each row once, in order, and the last one last.
  for (int32_t row = perLeaf; row < 200; ++row) {
    index.GetRecord(0, request, &cache, 1);
    ASSERT_EQ(request.Result, kKRVGetRecordFound) << "row " << row;
    ASSERT_EQ(codeRead(), row * 3);
  }
  index.GetRecord(0, request, &cache, 1);
  EXPECT_EQ(request.Result, kKRVGetRecordEOF);
}

TEST_F(BTreeRecordIndex, KeyRangeScansStopAtTheirBounds) {
  AddIndex();
  for (int32_t code : {25, 5, 20, 10, 15}) Insert(code, code);
  auto ge10 = Bound(kKRVScanOpGreaterOrEqual, 10);
  auto le20 = Bound(kKRVScanOpLessOrEqual, 20);
  auto gt10 = Bound(kKRVScanOpGreater, 10);
  auto lt20 = Bound(kKRVScanOpLess, 20);
  auto eq15 = Bound(kKRVScanOpEqual, 15);
  auto ge30 = Bound(kKRVScanOpGreaterOrEqual, 30);
  EXPECT_EQ(Scan(true, &ge10->Condition, &le20->Condition), (std::vector<int32_t>{10, 15, 20}));
  EXPECT_EQ(Scan(false, &le20->Condition, &ge10->Condition), (std::vector<int32_t>{20, 15, 10}));
  EXPECT_EQ(Scan(true, &gt10->Condition, &lt20->Condition), (std::vector<int32_t>{15}));
  EXPECT_EQ(Scan(true, &eq15->Condition, nullptr), (std::vector<int32_t>{15}));
  EXPECT_EQ(Scan(true, &ge30->Condition, nullptr), (std::vector<int32_t>{}));
  EXPECT_EQ(Scan(true, nullptr, nullptr), (std::vector<int32_t>{5, 10, 15, 20, 25}));
}

// The first entry in range, found without a scan position (one descent for a
// whole unique key), is the first step of the scan, over a tree of several
// levels, in both directions, for present and missing keys, every operator,
// a unique index (on ID) and repeated keys (CODE), ascending and descending.
TEST_F(BTreeRecordIndex, TheFirstEntryInRangeIsTheScansFirstStep) {
  for (int32_t i = 0; i < 1000; ++i) Insert(i * 2, (i % 500) * 2);
  for (const auto& [column, descending] : std::vector<std::pair<std::string, bool>>{
           {"ID", false}, {"ID", true}, {"CODE", false}, {"CODE", true}}) {
    SCOPED_TRACE(column + (descending ? " descending" : " ascending"));
    AddIndexOn(column, column == "ID", descending, column + (descending ? "_D" : "_A"));
    const int32_t offset = Field(column == "ID" ? 0 : 1).Offset;
    for (int32_t value : {-1, 0, 1, 2, 37, 500, 501, 998, 999, 1998, 1999}) {
      for (uint8_t op : {kKRVScanOpEqual, kKRVScanOpGreaterOrEqual, kKRVScanOpGreater, kKRVScanOpLessOrEqual,
                         kKRVScanOpLess}) {
        for (bool forward : {true, false}) {
          SCOPED_TRACE("value " + std::to_string(value) + " op " + std::to_string(op) + (forward ? " fwd" : " back"));
          auto bound = Bound(op, 0);
          KRVPutI32LE(bound->Key.data() + offset, value);
          const std::vector<int32_t> scan = Scan(forward, &bound->Condition, nullptr);
          TKRVRecordID rid;
          const bool found = Index().FirstInRange(0, forward, bound->Condition, rid);
          ASSERT_EQ(found, !scan.empty());
          if (found) {
            EXPECT_EQ(IdOf(rid), scan.front());
          }
        }
      }
    }
  }
}

// The entries a range scan takes along a leaf together after a step are the
// steps it would take one by one: same ids, same order, the next step going
// on from the last one given, over a tree of several levels whose leaves
// end inside and outside every range, in both directions, for a unique key
// (ID) and repeated keys (CODE), ascending and descending, every pair of
// bounds, and batches of one, of a few and of more than a leaf holds.
TEST_F(BTreeRecordIndex, IdsTakenAlongALeafTogetherAreTheScansOwnSteps) {
  for (int32_t i = 0; i < 1200; ++i) Insert(i * 2, (i % 400) * 2);
  for (const auto& [column, descending] : std::vector<std::pair<std::string, bool>>{
           {"ID", false}, {"ID", true}, {"CODE", false}, {"CODE", true}}) {
    SCOPED_TRACE(column + (descending ? " descending" : " ascending"));
    AddIndexOn(column, column == "ID", descending, column + (descending ? "_D" : "_A"));
    const int32_t offset = Field(column == "ID" ? 0 : 1).Offset;
    auto bound = [&](uint8_t op, int32_t value) {
      auto b = Bound(op, 0);
      KRVPutI32LE(b->Key.data() + offset, value);
      return b;
    };
    struct TRangeCase {
      uint8_t StartOp;
      int32_t Start;
      uint8_t EndOp;  // kKRVScanOpNone: no end condition
      int32_t End;
    };
    // In key order: a descending index mirrors the bounds.
    const TRangeCase ranges[] = {
        {kKRVScanOpGreaterOrEqual, 100, kKRVScanOpLess, 700},   {kKRVScanOpGreater, 1, kKRVScanOpLessOrEqual, 2398},
        {kKRVScanOpGreaterOrEqual, -5, kKRVScanOpNone, 0},      {kKRVScanOpLessOrEqual, 1500, kKRVScanOpNone, 0},
        {kKRVScanOpEqual, 300, kKRVScanOpNone, 0},              {kKRVScanOpGreaterOrEqual, 640, kKRVScanOpLess, 642},
        {kKRVScanOpGreaterOrEqual, 900, kKRVScanOpLess, 100},   {kKRVScanOpGreater, 2398, kKRVScanOpNone, 0},
        {kKRVScanOpLessOrEqual, 900, kKRVScanOpGreaterOrEqual, 10},
    };
    for (const TRangeCase& range : ranges) {
      auto start = bound(range.StartOp, range.Start);
      auto end = range.EndOp == kKRVScanOpNone ? nullptr : bound(range.EndOp, range.End);
      const TKRVScanSearchCondition* endCondition = end ? &end->Condition : nullptr;
      for (bool forward : {true, false}) {
        const std::vector<int32_t> oneByOne = [&] {
          krvtest::TSetForScope<bool> off(gKRVRangeIdsByLeaf, false);
          return Scan(forward, &start->Condition, endCondition);
        }();
        for (int32_t room : {1, 3, 5000}) {
          SCOPED_TRACE("range from " + std::to_string(range.Start) + " op " + std::to_string(range.StartOp) +
                       (forward ? " fwd" : " back") + " room " + std::to_string(room));
          std::vector<int32_t> ids;
          size_t together = 0;
          TKRVIndexScanPosition* position = Index().CreatePosition();
          TKRVRecordID rid;
          std::vector<TKRVRecordID> more(static_cast<size_t>(room));
          for (bool restart = true;
               Index().SearchKey(0, restart, forward, &start->Condition, endCondition, Cursor.RecordBuffer, rid,
                                 position);
               restart = false) {
            ids.push_back(IdOf(rid));
            for (int32_t n;
                 (n = Index().NextRecordIdsOnLeaf(0, &start->Condition, position, more.data(), room)) > 0;) {
              ASSERT_LE(n, room);
              for (int32_t i = 0; i < n; ++i) ids.push_back(IdOf(more[static_cast<size_t>(i)]));
              together += static_cast<size_t>(n);
            }
          }
          Index().FreePosition(position);
          EXPECT_EQ(ids, oneByOne);
          // Ranges over more than a leaf were taken mostly together.
          if (oneByOne.size() > 200) {
            EXPECT_GT(together, oneByOne.size() / 2);
          }
        }
      }
    }
  }
}

TEST_F(BTreeRecordIndex, GotoKeyLandsOnTheNeighbourOfAMissingKey) {
  TKRVBTreeRecordIndex& index = AddIndex();
  for (int32_t code : {10, 20, 30}) Insert(code, code);
  TKRVGetRecordRequest request;
  request.RecordBuffer = Cursor.RecordBuffer;
  // From a key between two stored ones, and from the last / first record
  // itself (its own record id).
  for (auto [mode, code, page, expected, result] : std::vector<std::tuple<uint8_t, int32_t, int32_t, int32_t, uint8_t>>{
           {grmNext, 15, 0, 20, kKRVGetRecordFound},
           {grmPrior, 15, 0, 10, kKRVGetRecordFound},
           {grmNext, 30, 3, 0, kKRVGetRecordEOF},
           {grmPrior, 10, 1, 0, kKRVGetRecordBOF}}) {
    SetRecord(0, code);
    request.RecordID = {page, 0};
    request.Mode = mode;
    index.GotoKey(0, request, nullptr, 0);
    EXPECT_EQ(request.Result, result) << code;
    if (result == kKRVGetRecordFound) { EXPECT_EQ(KRVGetI32LE(Cursor.RecordBuffer + Field(1).Offset), expected); }
  }
}

TEST_F(BTreeRecordIndex, FromAGoneRecordTheNeighboursOfItsOwnKeyAreNotPassedOver) {
  TKRVBTreeRecordIndex& index = AddIndex();
  std::vector<TKRVRecordID> ids;
  for (int i = 1; i <= 5; ++i) ids.push_back(Insert(i, i == 1 || i == 5 ? i * 10 : 20));  // 10, 20, 20, 20, 50
  Cursor.RecordID = ids[2];
  SetRecord(3, 20);
  FTable->DeleteRecord(Cursor);
  TKRVGetRecordRequest request;
  request.RecordBuffer = Cursor.RecordBuffer;
  for (auto [mode, expected] : std::vector<std::pair<uint8_t, int32_t>>{{grmNext, 4}, {grmPrior, 2}}) {
    SetRecord(3, 20);
    request.RecordID = ids[2];
    request.Mode = mode;
    index.GotoKey(0, request, nullptr, 0);
    ASSERT_EQ(request.Result, kKRVGetRecordFound);
    EXPECT_EQ(IdOf(request.RecordID), expected);
  }
}

TEST_F(BTreeRecordIndex, RecordNumbersBothWays) {
  TKRVBTreeRecordIndex& index = AddIndex(false, true);
  std::vector<TKRVRecordID> ids;
  for (int i = 0; i < 150; ++i) ids.push_back(Insert(i, i));
  // Descending: record number n holds code 150 - n.
  for (int n : {1, 2, 37, 149, 150}) {
    TKRVRecordID rid;
    index.GetRecordByRecNo(0, rid, n);
    EXPECT_EQ(IdOf(rid), 150 - n);
    SetRecord(150 - n, 150 - n);
    EXPECT_EQ(index.GetRecNo(0, rid, Cursor.RecordBuffer), n);
  }
  TKRVRecordID rid;
  EXPECT_EQ(RaisedCode([&] { index.GetRecordByRecNo(0, rid, 151); }), 20075);
  SetRecord(7, 999);  // not the key the record is stored under
  EXPECT_EQ(index.GetRecNo(0, ids[7], Cursor.RecordBuffer), -1);
}

TEST_F(BTreeRecordIndex, UniqueTestsAndUnchangedUpdates) {
  TKRVBTreeRecordIndex& plain = AddIndex(false);
  Insert(1, 10);
  SetRecord(2, 10);
  EXPECT_TRUE(plain.CanInsertKey(0, Cursor.RecordBuffer));
  TKRVIndexDef def;
  def.Name = "U";
  def.Unique = true;
  def.SetColumnCount(1);
  def.GetColumn(0)->FieldName = "CODE";
  FTable->AddIndex(def, Cursor);
  TKRVIndex& unique = *FTable->IndexManager->GetIndex(def.ObjectID);
  SetRecord(2, 10);
  EXPECT_FALSE(unique.CanInsertKey(0, Cursor.RecordBuffer));
  SetRecord(2, 11);
  EXPECT_TRUE(unique.CanInsertKey(0, Cursor.RecordBuffer));
  std::vector<uint8_t> old(Cursor.RecordBuffer, Cursor.RecordBuffer + Cursor.RecordBufferSize);
  SetRecord(3, 11);  // same key, other fields changed
  EXPECT_TRUE(unique.CanUpdateKey(0, old.data(), Cursor.RecordBuffer));
  // An update that keeps the key leaves the tree alone: removing the old key
  // would fail for a record that is not in it.
  Cursor.OldRecordBuffer = old.data();
  Cursor.RecordID = {999, 0};
  EXPECT_EQ(RaisedCode([&] { unique.UpdateKey(Cursor, true); }), 0);
  Cursor.OldRecordBuffer = nullptr;
}

TEST_F(BTreeRecordIndex, CountRangeEstimates) {
  TKRVBTreeRecordIndex& index = AddIndex();
  for (int i = 0; i < 400; ++i) Insert(i, i);
  auto ge100 = Bound(kKRVScanOpGreaterOrEqual, 100);
  auto le299 = Bound(kKRVScanOpLessOrEqual, 299);
  auto ge500 = Bound(kKRVScanOpGreaterOrEqual, 500);
  auto lt0 = Bound(kKRVScanOpLess, 0);
  int64_t estimate = index.CountRange(0, &le299->Condition, &ge100->Condition, 400);
  EXPECT_NEAR(static_cast<double>(estimate), 200.0, 40.0);
  EXPECT_EQ(index.CountRange(0, &ge500->Condition, &ge500->Condition, 400), 0);
  EXPECT_EQ(index.CountRange(0, &lt0->Condition, &lt0->Condition, 400), 0);
  EXPECT_LE(index.CountRange(0, &ge100->Condition, &le299->Condition, 10), 10);
}

// Two cursors walk the index, one forward and one back, while records come
// and go through a third cursor and through the walkers themselves: every
// step lands where a sorted model of the keys says, whether the step stays
// on the leaf it stood on (whose record ids it keeps between steps), moves
// to the next one, or follows a change to that very leaf.
TEST_F(BTreeRecordIndex, WalksInterleavedWithChangesFollowTheKeysBothWays) {
  AddIndex();
  std::mt19937 random(32);
  std::map<int32_t, TKRVRecordID> model;  // code -> record
  auto freshCode = [&] {
    for (;;) {
      int32_t code = static_cast<int32_t>(random() % 100000);
      if (!model.count(code)) return code;
    }
  };
  for (int i = 0; i < 300; ++i) {
    int32_t code = freshCode();
    model[code] = Insert(code, code);
  }

  struct TWalker {
    krvtest::TTableCursor Cursor;
    bool Forward = true;
    bool OnRecord = false;
    int32_t At = 0;  // the code of the record last read (it may be gone since)
  };
  std::unique_ptr<TWalker> walkers[2];
  for (int w = 0; w < 2; ++w) {
    walkers[w] = std::make_unique<TWalker>();
    TWalker& walker = *walkers[w];
    walker.Forward = w == 0;
    walker.Cursor.Session = &FSession;
    walker.Cursor.Attach(FTable);
    walker.Cursor.RecordBuffer = walker.Cursor.AllocRecordBuffer();
    walker.Cursor.CurrentIndexID = FIndexId;
  }
  auto restart = [](TWalker& walker) {
    walker.Cursor.BeforeFirst = walker.Forward;
    walker.Cursor.AfterLast = !walker.Forward;
    walker.OnRecord = false;
  };
  for (auto& walker : walkers) restart(*walker);
  auto codeOf = [&](const uint8_t* record) { return KRVGetI32LE(record + Field(1).Offset); };

  int steps = 0;
  int wraps = 0;
  for (int round = 0; round < 4000; ++round) {
    TWalker& walker = *walkers[random() % 2];
    const unsigned pick = random() % 100;
    if (pick < 60) {
      // A step, checked against the model.
      std::optional<int32_t> expected;
      if (walker.Forward) {
        auto it = walker.OnRecord ? model.upper_bound(walker.At) : model.begin();
        if (it != model.end()) expected = it->first;
      } else {
        auto it = walker.OnRecord ? model.lower_bound(walker.At) : model.end();
        if (it != model.begin()) expected = std::prev(it)->first;
      }
      const int32_t result = walker.Cursor.GetRecord(walker.Forward ? grmNext : grmPrior);
      ++steps;
      if (!expected) {
        ASSERT_EQ(result, walker.Forward ? kKRVGetRecordEOF : kKRVGetRecordBOF) << "round " << round;
        restart(walker);
        ++wraps;
        continue;
      }
      ASSERT_EQ(result, kKRVGetRecordFound) << "round " << round;
      ASSERT_EQ(codeOf(walker.Cursor.RecordBuffer), *expected) << "round " << round;
      ASSERT_EQ(walker.Cursor.RecordID.PageNo, model[*expected].PageNo);
      walker.At = *expected;
      walker.OnRecord = true;
    } else if (pick < 75) {
      // A record comes through the third cursor.
      int32_t code = freshCode();
      model[code] = Insert(code, code);
    } else if (pick < 90) {
      // A record goes through the third cursor, maybe one a walker is on.
      if (model.empty()) continue;
      auto it = std::next(model.begin(), static_cast<long>(random() % model.size()));
      SetRecord(it->first, it->first);
      Cursor.RecordID = it->second;
      ASSERT_TRUE(FTable->DeleteRecord(Cursor));
      model.erase(it);
    } else if (pick < 95) {
      // The walker deletes the record it is on.
      if (!walker.OnRecord || !model.count(walker.At)) continue;
      ASSERT_TRUE(FTable->DeleteRecord(walker.Cursor));
      model.erase(walker.At);
    } else {
      // The walker inserts a record and stands on it.
      int32_t code = freshCode();
      uint8_t* record = walker.Cursor.RecordBuffer;
      walker.Cursor.InitRecordBuffer(record, false);
      record[0] = 0;
      KRVPutI32LE(record + Field(0).Offset, code);
      KRVPutI32LE(record + Field(1).Offset, code);
      FTable->InsertRecord(walker.Cursor);
      model[code] = walker.Cursor.RecordID;
      walker.Cursor.BeforeFirst = false;
      walker.Cursor.AfterLast = false;
      walker.At = code;
      walker.OnRecord = true;
    }
  }
  EXPECT_GT(steps, 2000);
  EXPECT_GT(wraps, 2);  // both ends were reached along the way
  for (auto& walker : walkers) walker->Cursor.FreeRecordBuffer(walker->Cursor.RecordBuffer);
}

// A cursor walking an index of repeated keys (equal keys in record id
// order, runs of them across leaves of 512-byte pages) takes each step from
// the place it kept, moving along the leaf in place or, with the switch
// off, through GotoNext / GotoPrior; the two are picked at random step by
// step. Between steps a third cursor adds rows beside the walker's key
// (its leaf splits), removes runs of rows (leaves merge) and moves rows to
// other keys; every step lands where a model ordered by key and record id
// says, both ways, into both ends and out again.
TEST_F(BTreeRecordIndex, StepsOverRepeatedKeysLandWhereTheModelSaysWithEitherStep) {
  AddIndex();
  using TEntry = std::tuple<int32_t, int32_t, int32_t>;  // code, record page, slot
  std::set<TEntry> model;
  std::map<TEntry, int32_t> ids;
  std::mt19937 random(51);
  int32_t nextId = 1;
  auto entryOf = [](int32_t code, const TKRVRecordID& rid) { return TEntry{code, rid.PageNo, rid.SlotNo}; };
  auto add = [&](int32_t code) {
    const TEntry e = entryOf(code, Insert(nextId, code));
    model.insert(e);
    ids[e] = nextId++;
  };
  for (int i = 0; i < 600; ++i) add(static_cast<int32_t>(random() % 40));
  krvtest::TTableCursor walker;
  walker.Session = &FSession;
  walker.Attach(FTable);
  walker.RecordBuffer = walker.AllocRecordBuffer();
  walker.CurrentIndexID = FIndexId;
  walker.BeforeFirst = true;
  bool onRecord = false;
  bool afterLast = false;  // off the rows: after the last one, else before the first
  TEntry at{};
  auto remove = [&](std::set<TEntry>::iterator it) {
    SetRecord(ids[*it], std::get<0>(*it));
    Cursor.RecordID = {std::get<1>(*it), static_cast<uint16_t>(std::get<2>(*it))};
    ASSERT_TRUE(FTable->DeleteRecord(Cursor));
    ids.erase(*it);
    model.erase(it);
  };
  std::vector<uint8_t> old(static_cast<size_t>(Cursor.RecordBufferSize));
  bool forward = false;
  int32_t leg = 0;
  int steps = 0;
  int ends = 0;
  for (int round = 0; round < 5000; ++round) {
    const unsigned pick = random() % 100;
    if (pick < 80 || !onRecord) {
      if (leg-- <= 0) {
        forward = !forward;
        // Short legs, longer ones, and now and then one to the end.
        const unsigned kind = random() % 8;
        leg = static_cast<int32_t>(kind < 2 ? random() % 3 : kind < 7 ? random() % 120 : 5000);
      }
      std::optional<TEntry> expected;
      if (forward && (onRecord || !afterLast)) {
        auto it = onRecord ? model.upper_bound(at) : model.begin();
        if (it != model.end()) expected = *it;
      } else if (!forward && (onRecord || afterLast)) {
        auto it = onRecord ? model.lower_bound(at) : model.end();
        if (it != model.begin()) expected = *std::prev(it);
      }
      krvtest::TSetForScope<bool> step(gKRVIndexStepInPlace, random() % 2 == 0);
      krvtest::TSetForScope<bool> oneFrame(gKRVIndexStepInOneFrame, steps % 3 != 0);
      const int32_t result = walker.GetRecord(forward ? grmNext : grmPrior);
      ++steps;
      if (!expected) {
        ASSERT_EQ(result, forward ? kKRVGetRecordEOF : kKRVGetRecordBOF) << "round " << round;
        ends += onRecord ? 1 : 0;
        onRecord = false;
        afterLast = forward;
        continue;
      }
      ASSERT_EQ(result, kKRVGetRecordFound) << "round " << round;
      ASSERT_EQ(entryOf(KRVGetI32LE(walker.RecordBuffer + Field(1).Offset), walker.RecordID), *expected)
          << "round " << round;
      ASSERT_EQ(KRVGetI32LE(walker.RecordBuffer + Field(0).Offset), ids[*expected]) << "round " << round;
      at = *expected;
      onRecord = true;
    } else if (pick < 88) {
      // Rows with the walker's key and its neighbours' pile into its leaf.
      for (int i = 0; i < 12; ++i) add(std::get<0>(at) + static_cast<int32_t>(random() % 3) - 1);
    } else if (pick < 94) {
      // A run of rows goes, now and then the walker's own among them.
      auto it = model.lower_bound(TEntry{static_cast<int32_t>(random() % 40), 0, 0});
      for (int i = 0; i < 15 && it != model.end(); ++i) {
        auto next = std::next(it);
        if (*it != at || random() % 4 == 0) {
          ASSERT_NO_FATAL_FAILURE(remove(it));
        }
        it = next;
      }
    } else {
      // Rows other than the walker's move to another key.
      for (int i = 0; i < 6 && model.size() > 1; ++i) {
        auto it = std::next(model.begin(), static_cast<long>(random() % model.size()));
        if (*it == at) continue;
        const int32_t id = ids[*it];
        SetRecord(id, std::get<0>(*it));
        std::memcpy(old.data(), Cursor.RecordBuffer, old.size());
        Cursor.OldRecordBuffer = old.data();
        Cursor.RecordID = {std::get<1>(*it), static_cast<uint16_t>(std::get<2>(*it))};
        const int32_t code = static_cast<int32_t>(random() % 40);
        KRVPutI32LE(Cursor.RecordBuffer + Field(1).Offset, code);
        ASSERT_TRUE(FTable->UpdateRecord(Cursor));
        Cursor.OldRecordBuffer = nullptr;
        const TEntry moved = entryOf(code, Cursor.RecordID);
        ids.erase(*it);
        model.erase(it);
        model.insert(moved);
        ids[moved] = id;
      }
    }
  }
  EXPECT_GT(steps, 3500);
  EXPECT_GT(ends, 2);
  Index().CheckIntegrity(0);
  walker.FreeRecordBuffer(walker.RecordBuffer);
}

// A walk keeps stepping on a path it trusts (a cursor's kept position, a
// key-range scan's own) while the leaf under it changes beyond the place it
// stands without moving an entry: a record ahead is replaced by a new one
// with the same key (its entry keeps its place, its record id changes), and
// another index of the same pages changes beside it. Each step reads the
// leaf as it is now, whether the walk had gone quietly long enough to keep
// the leaf's record ids between steps or not; a model of the rows says where.
TEST_F(BTreeRecordIndex, StepsOnATrustedPathSeeTheLeafAsItIsNow) {
  AddIndex();
  struct TRow {
    int32_t Id;
    TKRVRecordID Rid;
  };
  std::map<int32_t, TRow> model;  // code -> row
  for (int32_t code = 0; code < 400; code += 20) model[code] = {code, Insert(code, code)};
  // A second index over the same pages, changed between steps.
  TKRVIndexDef other;
  other.Name = "BY_ID";
  other.SetColumnCount(1);
  other.GetColumn(0)->FieldName = "ID";
  FTable->AddIndex(other, Cursor);
  Cursor.Attach(FTable);
  FPages.ApplyChanges(0);
  TKRVBTreeRecordIndex& index = Index();
  std::vector<uint8_t> old(static_cast<size_t>(Cursor.RecordBufferSize));
  int32_t nextId = 1000;

  enum class TWalk { CursorSteps, RangeScan };
  for (TWalk walk : {TWalk::CursorSteps, TWalk::RangeScan}) {
    SCOPED_TRACE(walk == TWalk::CursorSteps ? "cursor steps" : "range scan");
    std::mt19937 random(walk == TWalk::CursorSteps ? 7 : 8);
    std::vector<uint8_t> buffer(static_cast<size_t>(Cursor.RecordBufferSize));
    TKRVIndexPositionCache cache;
    TKRVGetRecordRequest request;
    request.RecordBuffer = buffer.data();
    request.IndexID = FIndexId;
    request.BeforeFirst = true;
    TKRVIndexScanPosition* position = index.CreatePosition();
    bool started = false;
    int32_t at = -1;  // the code the walk stands on (-1: before the first)
    bool ended = false;
    int steps = 0;
    // One step, checked against the model: code and row.
    auto expectStep = [&](int round) {
      auto next = model.upper_bound(at);
      bool found = false;
      if (walk == TWalk::CursorSteps) {
        request.Mode = grmNext;
        // The same change count throughout: the kept path is trusted.
        index.GetRecord(0, request, &cache, 1);
        found = request.Result == kKRVGetRecordFound;
      } else {
        found = index.SearchKey(0, !started, true, nullptr, nullptr, buffer.data(), request.RecordID, position);
        started = true;
        if (found) {
          request.Mode = grmCurrent;
          FTable->RecordManager->GetRecord(0, request);
        }
      }
      ++steps;
      ASSERT_EQ(found, next != model.end()) << "round " << round;
      if (!found) {
        ended = true;
        return;
      }
      ASSERT_EQ(KRVGetI32LE(buffer.data() + Field(1).Offset), next->first) << "round " << round;
      ASSERT_EQ(KRVGetI32LE(buffer.data() + Field(0).Offset), next->second.Id) << "round " << round;
      at = next->first;
    };
    for (int round = 0; round < 400 && !ended; ++round) {
      const unsigned pick = random() % 100;
      auto next = model.upper_bound(at);
      if (pick < 60 || next == model.end()) {
        ASSERT_NO_FATAL_FAILURE(expectStep(round));
      } else if (pick < 85) {
        // A row ahead of the walk is replaced by a new one with its code.
        std::advance(next, static_cast<long>(random() % std::min<long>(3, std::distance(next, model.end()))));
        SetRecord(next->second.Id, next->first);
        Cursor.RecordID = next->second.Rid;
        ASSERT_TRUE(FTable->DeleteRecord(Cursor));
        next->second = {nextId, Insert(nextId, next->first)};
        ++nextId;
        FPages.ApplyChanges(0);
      } else {
        // Only the other index changes: a row's ID moves, its code stays.
        auto it = std::next(model.begin(), static_cast<long>(random() % model.size()));
        SetRecord(it->second.Id, it->first);
        std::memcpy(old.data(), Cursor.RecordBuffer, old.size());
        Cursor.OldRecordBuffer = old.data();
        Cursor.RecordID = it->second.Rid;
        it->second.Id = nextId++;
        KRVPutI32LE(Cursor.RecordBuffer + Field(0).Offset, it->second.Id);
        ASSERT_TRUE(FTable->UpdateRecord(Cursor));
        Cursor.OldRecordBuffer = nullptr;
        FPages.ApplyChanges(0);
      }
    }
    EXPECT_TRUE(ended);  // the walk went to the end
    EXPECT_GT(steps, 15);
    index.FreePosition(position);
  }
  TKRVKeyPath path;
  ASSERT_TRUE(index.GotoFirst(0, path));
  EXPECT_EQ(path.LevelCount, 1);  // all along one leaf: the trusted paths stayed right
}

// Key removals walk from the root through copies of the node pages kept from
// the removals before them, loading only the leaf. The copies must be given
// up whenever a node may have changed: the tree splitting (inserts) or
// merging and shrinking (removals), a rollback or a commit, another
// session's removals, which see the tree as committed. The same steps run
// with and without the copies; at every check each run's walk holds exactly
// the model's entries in key order, the tree passes its integrity check and
// both runs walk the same record ids. Many entries share one key, so node
// separators equal a removed key and the walk orders by record id there.
TEST_F(BTreeRecordIndex, RemovalsThroughKeptNodesMatchTheModelThroughShapeChanges) {
  krvtest::TFakeSession otherSession;
  otherSession.SessionID = 1;
  auto ridOf = [](int32_t n) { return TKRVRecordID{n / 50 + 1, static_cast<uint16_t>(n % 50)}; };
  auto ridKey = [](const TKRVRecordID& rid) { return int64_t{rid.PageNo} * 1000 + rid.SlotNo; };
  std::vector<std::vector<int64_t>> walked[2];
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    const krvtest::TSetForScope<bool> keepNodes(gKRVKeepRemoveNodes, keep);
    const krvtest::TSetForScope<bool> onStack(gKRVBTreeLoadsOnStack, keep);
    const krvtest::TSetForScope<bool> placeSearch(gKRVPlainPlaceSearch, keep);
    TKRVIndexDef def;
    def.Name = keep ? "KEPT_NODES" : "WALKED_NODES";
    def.SetColumnCount(1);
    def.GetColumn(0)->FieldName = "CODE";
    FTable->AddIndex(def, Cursor);
    Cursor.Attach(FTable);
    auto& index = static_cast<TKRVBTreeRecordIndex&>(*FTable->IndexManager->GetIndex(def.ObjectID));
    FPages.ApplyChanges(0);
    krvtest::TTableCursor other;
    other.Session = &otherSession;
    other.Attach(FTable);
    other.RecordBuffer = other.AllocRecordBuffer();

    std::map<int32_t, int32_t> model;  // n (record id) -> code, as session 0 sees it
    std::map<int32_t, int32_t> committed;
    auto change = [&](krvtest::TTableCursor& c, int32_t n, int32_t code, bool insert) {
      c.InitRecordBuffer(c.RecordBuffer, false);
      c.RecordBuffer[0] = 0;
      KRVPutI32LE(c.RecordBuffer + Field(0).Offset, n);
      KRVPutI32LE(c.RecordBuffer + Field(1).Offset, code);
      c.RecordID = ridOf(n);
      if (insert)
        index.InsertKey(c);
      else
        index.DeleteKey(c);
    };
    auto add = [&](int32_t n, int32_t code) {
      change(Cursor, n, code, true);
      model[n] = code;
    };
    auto remove = [&](int32_t n) {
      change(Cursor, n, model.at(n), false);
      model.erase(n);
    };
    std::mt19937 random(77);
    auto anyOf = [&](const std::map<int32_t, int32_t>& m) {
      return std::next(m.begin(), static_cast<long>(random() % m.size()))->first;
    };
    auto check = [&](int32_t sessionId, const std::map<int32_t, int32_t>& expected, const char* step) {
      SCOPED_TRACE(step);
      index.CheckIntegrity(sessionId);
      std::map<int64_t, int32_t> byRid;
      for (const auto& [n, code] : expected) byRid[ridKey(ridOf(n))] = code;
      std::vector<int64_t> rids;
      TKRVKeyPath path;
      for (bool more = index.GotoFirst(sessionId, path); more; more = index.GotoNext(sessionId, path)) {
        TKRVRecordID rid;
        index.GetRecordIdAtPath(sessionId, path, rid);
        rids.push_back(ridKey(rid));
      }
      ASSERT_EQ(rids.size(), byRid.size());
      for (size_t i = 0; i < rids.size(); ++i) {
        ASSERT_TRUE(byRid.count(rids[i])) << i;
        if (i > 0) {
          ASSERT_LE(byRid[rids[i - 1]], byRid[rids[i]]) << i;
        }
      }
      std::vector<int64_t> sorted = rids;
      std::sort(sorted.begin(), sorted.end());
      ASSERT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
      walked[keep ? 0 : 1].push_back(rids);
    };

    for (int32_t n = 0; n < 3000; ++n) add(n, n * 7919 % 1500);
    for (int32_t n = 3000; n < 3400; ++n) add(n, 500);
    FPages.ApplyChanges(0);
    committed = model;
    {
      TKRVKeyPath path;
      ASSERT_TRUE(index.GotoFirst(0, path));
      ASSERT_GE(path.LevelCount, 3);  // root, inner nodes, leaves
    }
    check(0, model, "filled");
    // Scattered removals, a duplicate key's run among them; then dropped.
    for (int i = 1; i <= 1500; ++i) {
      remove(anyOf(model));
      if (i % 300 == 0) check(0, model, "scattered removals");
    }
    FPages.CancelChanges(0);
    model = committed;
    check(0, model, "rolled back");
    // Inserts that split leaves and nodes between removals.
    for (int32_t n = 3400; n < 4000; ++n) {
      add(n, static_cast<int32_t>(random() % 1500));
      remove(anyOf(model));
    }
    check(0, model, "splits between removals");
    // Another session removes from the committed tree right after this one
    // removed from its own, split one; then drops its changes.
    remove(anyOf(model));
    {
      std::map<int32_t, int32_t> seen = committed;
      for (int i = 0; i < 100; ++i) {
        const int32_t n = anyOf(seen);
        change(other, n, seen.at(n), false);
        seen.erase(n);
      }
      check(1, seen, "the other session's removals");
      FPages.CancelChanges(1);
    }
    for (int i = 0; i < 200; ++i) remove(anyOf(model));
    check(0, model, "after the other session");
    FPages.ApplyChanges(0);
    committed = model;
    // The other session removes and commits; this one goes on.
    for (int i = 0; i < 300; ++i) {
      const int32_t n = anyOf(model);
      change(other, n, model.at(n), false);
      model.erase(n);
    }
    FPages.ApplyChanges(1);
    for (int i = 0; i < 200; ++i) remove(anyOf(model));
    check(0, model, "after the other session's commit");
    // Nearly everything leaves: leaves and nodes merge, the root shrinks.
    while (model.size() > 20) {
      remove(anyOf(model));
      if (model.size() % 400 == 0) check(0, model, "shrinking");
    }
    check(0, model, "shrunk");
    for (int32_t n = 4000; n < 5000; ++n) {
      add(n, n % 3 == 0 ? 700 : static_cast<int32_t>(random() % 1500));
      if (n % 2 == 0) remove(anyOf(model));
    }
    check(0, model, "grown again");
    // A key that is not there is refused as before.
    change(Cursor, 9999, 1, true);
    EXPECT_EQ(RaisedCode([&] { change(Cursor, 9999, 2, false); }), 20027);
    EXPECT_EQ(RaisedCode([&] { change(Cursor, 9998, 1, false); }), 20027);
    change(Cursor, 9999, 1, false);
    check(0, model, "refused removals");
    FPages.ApplyChanges(0);
    other.FreeRecordBuffer(other.RecordBuffer);
  }
  EXPECT_EQ(walked[0], walked[1]);
}

TEST_F(BTreeRecordIndex, ErrorsWithoutTreeAndBadArguments) {
  TKRVIndexDef def;
  def.SetColumnCount(1);
  def.GetColumn(0)->FieldName = "CODE";
  TKRVBTreeRecordIndex index(FTable->IndexManager.get());
  index.Open(def);  // RootPageNo -1: no tree
  TKRVGetRecordRequest request;
  request.RecordBuffer = Cursor.RecordBuffer;
  TKRVKeyPath path;
  request.Mode = grmNext;
  struct TCase {
    const char* Name;
    std::function<void()> Call;
    int32_t Code;
  } cases[] = {
      {"Drop", [&] { index.Drop(0); }, 20119},
      {"Empty", [&] { index.Empty(0); }, 20120},
      {"GotoFirst", [&] { index.GotoFirst(0, path); }, 20121},
      {"GotoLast", [&] { index.GotoLast(0, path); }, 20122},
      {"GetRecord", [&] { index.GetRecord(0, request, nullptr, 0); }, 20123},
      {"FindRecordKey", [&] { index.FindRecordKey(0, {}, Cursor.RecordBuffer, &path); }, 20124},
      {"CountRange", [&] { index.CountRange(0, nullptr, nullptr, 0); }, 20125},
      {"CanInsertKey", [&] { index.CanInsertKey(0, Cursor.RecordBuffer); }, 20126},
      {"InsertKey", [&] { index.InsertKey(Cursor); }, 20127},
      {"GotoKey", [&] { index.GotoKey(0, request, nullptr, 0); }, 20293},
      {"GetRecordIdAtPath", [&] { TKRVRecordID r; index.GetRecordIdAtPath(0, path, r); }, 20068},
      {"GotoNext", [&] { index.GotoNext(0, path); }, 20069},
      {"ComparePathsA", [&] { index.ComparePaths(nullptr, &path); }, 10384},
      {"ComparePathsB", [&] { index.ComparePaths(&path, nullptr); }, 10385},
      {"ScanIntoBitmap", [&] { index.ScanIntoBitmap(0, nullptr, 1); }, 20076},
      {"SearchKey", [&] { TKRVRecordID r; index.SearchKey(0, true, true, nullptr, nullptr, nullptr, r, nullptr); }, 20077},
  };
  for (const TCase& c : cases) EXPECT_EQ(RaisedCode(c.Call), c.Code) << c.Name;

  TKRVBTreeRecordIndex& built = AddIndex();
  request.Mode = grmCurrent;
  EXPECT_EQ(RaisedCode([&] { built.GetRecord(0, request, nullptr, 0); }), 20053);
  TKRVRecordID rid;
  EXPECT_EQ(RaisedCode([&] { built.GetRecordByRecNo(0, rid, 1); }), 20074);
  Insert(1, 1);
  TKRVIndexScanPosition* position = built.CreatePosition();
  EXPECT_TRUE(built.SearchKey(0, true, true, nullptr, nullptr, nullptr, rid, position));
  EXPECT_EQ(RaisedCode([&] { built.SearchKey(0, true, true, nullptr, nullptr, nullptr, rid, position); }), 20078);
  built.FreePosition(position);
  SetRecord(2, 2);
  Cursor.RecordID = {77, 0};
  EXPECT_EQ(RaisedCode([&] { built.DeleteKey(Cursor); }), 20027);
  std::vector<uint8_t> old(Cursor.RecordBuffer, Cursor.RecordBuffer + Cursor.RecordBufferSize);
  SetRecord(2, 3);
  Cursor.OldRecordBuffer = old.data();
  EXPECT_EQ(RaisedCode([&] { built.UpdateKey(Cursor, true); }), 20250);
  Cursor.OldRecordBuffer = nullptr;
}

// An index that fails its next key change while gFailingIndex names it
// (once: the undo then works).
const char* gFailingIndex = "";
class TFlakyIndex : public TKRVBTreeRecordIndex {
 public:
  using TKRVBTreeRecordIndex::TKRVBTreeRecordIndex;
  void InsertKey(TKRVCursor& cursor) override {
    Check();
    TKRVBTreeRecordIndex::InsertKey(cursor);
  }
  void DeleteKey(TKRVCursor& cursor) override {
    Check();
    TKRVBTreeRecordIndex::DeleteKey(cursor);
  }
  void UpdateKey(TKRVCursor& cursor, bool removeOld) override {
    if (!removeOld) Check();
    TKRVBTreeRecordIndex::UpdateKey(cursor, removeOld);
  }

 private:
  void Check() {
    if (IndexDef()->Name != gFailingIndex) return;
    gFailingIndex = "";
    KRVRaise(gStorageMessages, 20027);
  }
};
std::unique_ptr<TKRVIndex> MakeFlakyIndex(TKRVBaseIndexManager* manager) {
  return std::make_unique<TFlakyIndex>(manager);
}

// A change refused by one index leaves every index as it was.
TEST_F(BTreeRecordIndex, AKeyChangeRefusedByOneIndexLeavesEveryIndexAsItWas) {
  TKRVIndexClassFactory previous = KRVRegisterIndexClass(&MakeFlakyIndex);
  std::vector<int32_t> ids;
  for (const char* name : {"FIRST", "SECOND", "THIRD"}) {
    TKRVIndexDef def;
    def.Name = name;
    def.SetColumnCount(1);
    def.GetColumn(0)->FieldName = name[0] == 'S' ? "ID" : "CODE";
    def.GetColumn(0)->Descending = name[0] == 'T';
    FTable->AddIndex(def, Cursor);
    ids.push_back(def.ObjectID);
  }
  Cursor.Attach(FTable);
  for (int i = 1; i <= 5; ++i) Insert(i, i * 10);
  // Every index, walked: the ids in its order.
  auto walks = [&] {
    std::vector<std::vector<int32_t>> all;
    for (int32_t id : ids) {
      TKRVIndex& index = *FTable->IndexManager->GetIndex(id);
      std::vector<int32_t> order;
      TKRVGetRecordRequest request;
      request.Mode = grmNext;
      request.BeforeFirst = true;
      request.IndexID = id;
      std::vector<uint8_t> buffer(static_cast<size_t>(Cursor.RecordBufferSize));
      request.RecordBuffer = buffer.data();
      for (index.GetRecord(0, request, nullptr, 0); request.Result == kKRVGetRecordFound;
           index.GetRecord(0, request, nullptr, 0))
        order.push_back(KRVGetI32LE(buffer.data() + Field(0).Offset));
      all.push_back(order);
    }
    return all;
  };
  const auto before = walks();
  gFailingIndex = "SECOND";
  SetRecord(6, 60);
  EXPECT_EQ(RaisedCode([&] { FTable->InsertRecord(Cursor); }), 20027);
  EXPECT_EQ(walks(), before);
  EXPECT_EQ(FTable->RecordManager->RecordCount, 5);

  // Update of record 3 (code 30 -> 99): the adding pass fails in SECOND.
  TKRVRecordID third = {3, 0};
  std::vector<uint8_t> old(static_cast<size_t>(Cursor.RecordBufferSize));
  SetRecord(3, 30);
  std::memcpy(old.data(), Cursor.RecordBuffer, old.size());
  SetRecord(33, 99);
  gFailingIndex = "SECOND";
  Cursor.OldRecordBuffer = old.data();
  Cursor.RecordID = third;
  EXPECT_EQ(RaisedCode([&] { FTable->UpdateRecord(Cursor); }), 20027);
  Cursor.OldRecordBuffer = nullptr;
  EXPECT_EQ(walks(), before);

  Cursor.RecordID = third;
  gFailingIndex = "SECOND";
  EXPECT_EQ(RaisedCode([&] { FTable->DeleteRecord(Cursor); }), 20027);
  EXPECT_EQ(walks(), before);
  gFailingIndex = "";
  for (int32_t id : ids) static_cast<TKRVBTreeRecordIndex*>(FTable->IndexManager->GetIndex(id))->CheckIntegrity(0);
  KRVRegisterIndexClass(previous);
}

// A range scan on a partial key gives exactly the rows whose first
// characters compare equal, though others lie between them in the index:
// b < Ba < bb, and e < \u00e9a < eb without case.
class PartialKeyScan : public BTreeRecordIndex {
 protected:
  void SetUp() override {
    FSession.SessionID = 0;
    FTable = new krvtest::TModelTable(&FDatabase, &FPages);
    FDatabase.AddTableData(FTable);
    FTable->AddField("ID", aftInteger, 0);
    FTable->AddField("CODE", aftInteger, 0);
    FTable->AddField("NAME", aftString, 10);
    FTable->Open();
    Cursor.Session = &FSession;
    Cursor.Attach(FTable);
    Cursor.RecordBuffer = Cursor.AllocRecordBuffer();
  }
};

TEST_F(PartialKeyScan, FindsEveryRowWithTheKeysFirstCharacters) {
  const char* rows[] = {"bb", "Ba", "b", "c", "eb", "\xE9" "a", "e", "f"};  // ids 1..8
  for (int32_t i = 0; i < 8; ++i) {
    SetRecord(i + 1, 0);
    std::strcpy(reinterpret_cast<char*>(Cursor.RecordBuffer + Field(2).Offset), rows[i]);
    FTable->InsertRecord(Cursor);
  }
  struct Case {
    bool CaseInsensitive;
    const char* Key;
    std::vector<int32_t> Forward;
  };
  const Case cases[] = {{false, "b", {3, 1}}, {true, "e", {7, 5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Key);
    TKRVIndexDef def;
    def.Name = c.CaseInsensitive ? "BY_NAME_CI" : "BY_NAME";
    def.SetColumnCount(1);
    def.GetColumn(0)->FieldName = "NAME";
    def.GetColumn(0)->CaseInsensitive = c.CaseInsensitive;
    FTable->AddIndex(def, Cursor);
    FIndexId = def.ObjectID;
    Cursor.Attach(FTable);
    std::vector<uint8_t> key(static_cast<size_t>(Cursor.RecordBufferSize), 0);
    std::strcpy(reinterpret_cast<char*>(key.data() + Field(2).Offset), c.Key);
    TKRVScanSearchCondition equal{true};
    equal.KeyRecord = key.data();
    equal.KeyFieldCount = 1;
    equal.Operator = kKRVScanOpEqual;
    equal.IndexID = FIndexId;
    equal.PartialKey = true;
    EXPECT_EQ(Scan(true, &equal, nullptr), c.Forward);
    std::vector<int32_t> backward(c.Forward.rbegin(), c.Forward.rend());
    EXPECT_EQ(Scan(false, &equal, nullptr), backward);
  }
}

}  // namespace
