// Record pages and the disk record manager over a real database file.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <random>
#include <utility>
#include <vector>

#include "KRVTestUtil.h"
#include "engine/disk/KRVDiskPageManager.h"
#include "engine/disk/KRVDiskRecordManager.h"
#include "engine/disk/KRVFileFormat.h"
#include "engine/disk/KRVFreeSpaceManager.h"
#include "engine/disk/KRVSmallRecordPage.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVStreams.h"
#include "engine/foundation/KRVTypes.h"
#include "engine/storage/KRVFieldManager.h"

namespace {

using krvtest::RaisedCode;

constexpr int32_t kSession = 0;
constexpr int32_t kTableId = 77;

// "offset: hex bytes" lines; the rest is zero up to `size`.
std::vector<uint8_t> FromHexDump(const char* dump, size_t size) {
  std::vector<uint8_t> bytes(size, 0);
  std::istringstream lines(dump);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(':') == std::string::npos) continue;
    size_t at = std::stoul(line.substr(0, line.find(':')), nullptr, 16);
    std::istringstream hex(line.substr(line.find(':') + 1));
    std::string b;
    while (hex >> b) bytes.at(at++) = static_cast<uint8_t>(std::stoul(b, nullptr, 16));
  }
  return bytes;
}

// A disk page manager whose page fetches and page allocations fail from the
// `FailAt`-th one on (0 = never), to stop an operation at every step.
class TFaultyPageManager : public TKRVDiskPageManager {
 public:
  int32_t FailAt = 0;
  int32_t Calls = 0;

  TKRVPage* GetPage(int32_t sessionId, int32_t pageNo, uint16_t pageType, bool revalidate) override {
    Step();
    return TKRVDiskPageManager::GetPage(sessionId, pageNo, pageType, revalidate);
  }
  // Pages held in the temporary file now.
  int64_t SlotsInUse() { return SpillFile().SlotsInUse(); }
  void AllocatePageNo(TKRVPage* page) override {
    Step();
    TKRVDiskPageManager::AllocatePageNo(page);
  }

 private:
  void Step() {
    ++Calls;
    if (FailAt > 0 && Calls >= FailAt) throw EKRVException(99999, "injected fault");
  }
};

// One table of two columns, ID (integer) and NAME (string), sized so that
// the disk record has `recordSize` bytes (1 bitmap byte + 4 + name + 1).
struct TTable {
  TTable(TKRVPageManager* pageManager, int32_t recordSize, int32_t tableId = kTableId) : Fields(nullptr) {
    AddField("ID", aftInteger, 0);
    AddField("NAME", aftString, recordSize - 6);
    Fields.CalculateOffsets();
    Fields.ResetAutoincCounters();
    Records = std::make_unique<TKRVDiskRecordManager>(pageManager, &Fields, tableId);
    Records->Init(Fields.FieldDefs.GetRecordBufferSize(), Fields.FieldDefs.GetStoredRecordSize());
  }
  void AddField(const std::string& name, TKRVAdvancedFieldType type, int32_t size) {
    TKRVFieldDef* f = Fields.FieldDefs.AddFieldDef();
    f->Name = name;
    f->ObjectID = 100 + Fields.FieldDefs.GetCount();
    f->SetDataType(type, size);
  }
  // A memory record with both columns set.
  std::vector<uint8_t> Row(int32_t id, const std::string& name = "") const {
    std::vector<uint8_t> r(static_cast<size_t>(Fields.FieldDefs.GetRecordBufferSize()), 0);
    r[0] = 0;  // no NULLs
    KRVPutI32LE(r.data() + 1, id);
    std::memcpy(r.data() + 5, name.data(), name.size());
    return r;
  }
  static int32_t IdOf(const uint8_t* record) { return KRVGetI32LE(record + 1); }

  // One request through GetRecord.
  uint8_t Get(TKRVGetRecordRequest& request, int32_t session = kSession) {
    Buffer.assign(static_cast<size_t>(Fields.FieldDefs.GetRecordBufferSize()), 0);
    request.RecordBuffer = Buffer.data();
    Records->GetRecord(session, request);
    return request.Result;
  }
  // The ids of every record from the first to the last (or backwards).
  std::vector<int32_t> Walk(bool forward = true, int32_t session = kSession) {
    std::vector<int32_t> ids;
    TKRVGetRecordRequest r;
    r.Mode = forward ? grmNext : grmPrior;
    r.BeforeFirst = forward;
    r.AfterLast = !forward;
    while (Get(r, session) == kKRVGetRecordFound) {
      ids.push_back(IdOf(Buffer.data()));
      if (ids.size() > 100000) break;
    }
    return ids;
  }
  bool Insert(int32_t id, TKRVRecordID& rid, int32_t session = kSession) {
    std::vector<uint8_t> r = Row(id, "n" + std::to_string(id));
    return Records->InsertRecord(session, r.data(), rid);
  }
  // Records 1 to `count` inserted in turn, their ids appended to `ids`
  // (call through ASSERT_NO_FATAL_FAILURE).
  void InsertOneTo(int32_t count, std::vector<TKRVRecordID>& ids) {
    for (int32_t id = 1; id <= count; ++id) {
      TKRVRecordID rid;
      ASSERT_TRUE(Insert(id, rid));
      ids.push_back(rid);
    }
  }
  // The record at `rid` (mode current); -1 when not found.
  int32_t Read(const TKRVRecordID& rid, int32_t session = kSession) {
    TKRVGetRecordRequest r;
    r.Mode = grmCurrent;
    r.RecordID = rid;
    return Get(r, session) == kKRVGetRecordFound ? IdOf(Buffer.data()) : -1;
  }
  // Whether a record is at `rid`, asked without a record buffer (as an
  // index step asks of the record it stands on).
  bool Exists(const TKRVRecordID& rid, int32_t session = kSession) {
    TKRVGetRecordRequest r;
    r.Mode = grmCurrent;
    r.RecordID = rid;
    Records->GetRecord(session, r);
    return r.Result == kKRVGetRecordFound;
  }

  TKRVBaseFieldManager Fields;
  std::unique_ptr<TKRVDiskRecordManager> Records;
  std::vector<uint8_t> Buffer;
};

// A model of a table's rows (a value each) by record id, in page-then-slot
// order.
struct TDiskRecordIdOrder {
  bool operator()(const TKRVRecordID& a, const TKRVRecordID& b) const {
    return a.PageNo != b.PageNo ? a.PageNo < b.PageNo : a.SlotNo < b.SlotNo;
  }
};
using TDiskRowsById = std::map<TKRVRecordID, int32_t, TDiskRecordIdOrder>;

class DiskRecordManagerTest : public ::testing::Test {
 protected:
  krvtest::TScratchDir FScratch;  // first: outlives every open file
  std::string Path() const { return FScratch.Dir() + "/db.krv"; }

  void Create(TKRVDiskPageManager& m, uint16_t pageSize = 4096) {
    m.CreateDatabase(Path(), TKRVPassword{}, pageSize, 8);
  }
  void Open(TKRVDiskPageManager& m) {
    bool readOnly = false, repair = false, multiUser = false;
    m.OpenDatabase(Path(), TKRVPassword{}, readOnly, repair, false, multiUser);
  }
  // A new table: its index made and committed.
  // The body of RecordAfterRecordReadsSeeEveryChangeBetweenThem for one
  // page and record size.
  void RecordAfterRecordReads(uint16_t pageSize, int32_t recordSize);
  // Inserts records 1..count into `t` in the session, each into `rows` by
  // its record id, and commits them.
  static void InsertCommitted(TKRVDiskPageManager& m, TTable& t, int32_t count, TDiskRowsById& rows) {
    for (int32_t id = 1; id <= count; ++id) {
      TKRVRecordID rid;
      ASSERT_TRUE(t.Insert(id, rid));
      rows.emplace(rid, id);
    }
    m.ApplyChanges(kSession);
  }
  std::unique_ptr<TTable> NewTable(TKRVDiskPageManager& m, int32_t recordSize, int32_t tableId = kTableId) {
    auto t = std::make_unique<TTable>(&m, recordSize, tableId);
    t->Records->CreateTable();
    m.ApplyChanges(kKRVSystemSessionID);
    return t;
  }
  // What the disk table keeps of the record manager: the index root and the
  // counters.
  struct TSaved {
    int32_t Root = -1;
    std::vector<uint8_t> Counters = std::vector<uint8_t>(8);
  };
  static TSaved Save(TTable& t) {
    TSaved s;
    TKRVMemoryStream stream;
    t.Records->SaveToStream(stream);
    stream.SetPosition(0);
    s.Root = ReadInt32(stream);
    int32_t offset = 0;
    t.Records->SaveCounters(s.Counters.data(), offset, 8);
    return s;
  }
  static std::unique_ptr<TTable> Load(TKRVPageManager& m, const TSaved& s, int32_t recordSize,
                                      int32_t tableId = kTableId) {
    auto t = std::make_unique<TTable>(&m, recordSize, tableId);
    TKRVMemoryStream stream;
    uint8_t root[4];
    KRVPutI32LE(root, s.Root);
    stream.Write(root, 4);
    stream.SetPosition(0);
    t->Records->LoadFromStream(stream);
    int32_t offset = 0;
    t->Records->LoadCounters(s.Counters.data(), offset, 8);
    return t;
  }
  static int32_t ReadInt32(TStream& stream) {
    uint8_t b[4] = {};
    stream.Read(b, 4);
    return KRVGetI32LE(b);
  }
};

std::vector<int32_t> Range(int32_t from, int32_t to) {
  std::vector<int32_t> v;
  for (int32_t i = from; i <= to; ++i) v.push_back(i);
  return v;
}

// Records in a new slot may come before older ones: compare as sets.
std::vector<int32_t> Sorted(std::vector<int32_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// ---- records per page ----

TEST(RecordsPerPage, HandWorkedCases) {
  // D = page size - 40; R = trunc((D - 1) / (S + 0.125)); B = ceil(R / 8).
  struct Case {
    int32_t pageSize, recordSize, perPage, bitmap;
  };
  const Case cases[] = {
      {4096, 100, 40, 5},   // 4055 / 100.125 = 40.5; 5 + 4000 = 4005 bytes
      {4096, 4054, 1, 1},   // 4055 / 4054.125 = 1.0002
      {4096, 4055, 0, 0},   // 4055 / 4055.125 < 1, though 1 + 4055 would fit
      {4096, 4056, 0, 0},   // 4055 / 4056.125
      {4096, 1, 3604, 451}, // 4055 / 1.125 = 3604.4; 451 + 3604 = 4055
      {4096, 8, 499, 63},   // 4055 / 8.125 = 499.08; 63 + 3992 = 4055
      {8192, 100, 81, 11},  // 8151 / 100.125 = 81.4
      {512, 10, 46, 6},     // 471 / 10.125 = 46.5
      {65535, 1, 58216, 7277},  // 65494 / 1.125 = 58216.9: still a 16-bit slot number
  };
  for (const Case& c : cases) {
    const int32_t d = c.pageSize - 40;
    const int32_t r = TKRVDiskRecordManager::ComputeRecordsPerPage(d, c.recordSize);
    EXPECT_EQ(r, c.perPage) << c.pageSize << " " << c.recordSize;
    if (r > 0) {
      EXPECT_EQ(KRVRecordPageFormat::BitmapSize(r), c.bitmap) << c.pageSize << " " << c.recordSize;
    }
  }
}

TEST(RecordsPerPage, AlwaysFitsAndMatchesTheFractionalForm) {
  for (int32_t pageSize : {50, 512, 1024, 4096, 16384}) {
    const int32_t d = pageSize - 40;
    for (int32_t s = 1; s <= d + 1; ++s) {
      const int32_t r = TKRVDiskRecordManager::ComputeRecordsPerPage(d, s);
      ASSERT_EQ(r, static_cast<int32_t>(std::trunc((d - 1) / (s + 0.125)))) << pageSize << " " << s;
      if (r > 0) {
        ASSERT_LE(KRVRecordPageFormat::BitmapSize(r) + static_cast<int64_t>(r) * s, d) << pageSize << " " << s;
      }
    }
  }
}

TEST_F(DiskRecordManagerTest, InitRefusesARecordThatDoesNotFitAndChangesNothing) {
  TKRVDiskPageManager m;
  Create(m);
  TTable t(&m, 100);
  EXPECT_EQ(t.Records->RecordsPerPage(), 40);
  EXPECT_EQ(t.Records->PageIndex().RecordsPerPage, 40);
  std::string message;
  for (int32_t size : {4055, 4056, 0}) {
    EXPECT_EQ(RaisedCode([&] { t.Records->Init(4100, size); }, &message), 20174) << size;
    EXPECT_EQ(t.Records->RecordsPerPage(), 40);
    EXPECT_EQ(t.Records->DiskRecordSize(), 100);
  }
  EXPECT_NE(message.find("Record is too large to fit in current database page"), std::string::npos);
  t.Records->Init(4100, 4054);
  EXPECT_EQ(t.Records->RecordsPerPage(), 1);
}

// ---- the page view ----

TEST(SmallRecordPage, SlotsAndTheBitmap) {
  TKRVDiskPageManager m;  // not open: only its sizes
  TKRVPage page(&m);
  page.AllocBuffer();
  page.SetPageNo(9);
  // 4096-byte page, S = 400: R = 4055 / 400.125 = 10, B = 2.
  EXPECT_EQ(RaisedCode([&] { TKRVSmallRecordPage(&page, 11, 400); }), 20140);  // 2 + 4400 > 4056
  EXPECT_EQ(RaisedCode([&] { TKRVSmallRecordPage(&page, 0, 400); }), 20140);
  TKRVSmallRecordPage v(&page, 10, 400);
  EXPECT_EQ(v.BitmapSize(), 2);
  std::vector<uint8_t> rec(400, 0xAB);
  TKRVRecordID id;
  std::string message;
  EXPECT_EQ(RaisedCode([&] { v.GetFirstRecordID(id); }, &message), 20143);
  EXPECT_NE(message.find("PageNo=9, PageRecordCount=0"), std::string::npos) << message;
  EXPECT_EQ(RaisedCode([&] { v.GetLastRecordID(id); }), 20144);
  for (int i = 0; i < 10; ++i) {
    v.AddRecord(rec.data(), id);
    EXPECT_EQ(id.PageNo, 9);
    EXPECT_EQ(id.SlotNo, i);
  }
  EXPECT_EQ(RaisedCode([&] { v.AddRecord(rec.data(), id); }), 20141);
  EXPECT_EQ(page.GetData()[0], 0xFF);
  EXPECT_EQ(page.GetData()[1], 0x03);
  // Slot i starts at 40 + B + i * S in the page.
  EXPECT_EQ(v.SlotAddress(3), page.GetBuffer() + 40 + 2 + 3 * 400);
  EXPECT_TRUE(v.DeleteRecord({9, 3}));
  EXPECT_FALSE(v.DeleteRecord({9, 3}));
  EXPECT_TRUE(v.DeleteRecord({9, 8}));
  EXPECT_FALSE(v.UpdateRecord(rec.data(), {9, 8}));
  EXPECT_FALSE(v.ReadRecord({9, 8}, rec.data()));
  EXPECT_EQ(v.GetRecordCount(), 8);
  uint16_t slot = 0;
  ASSERT_TRUE(v.FindFreeSlot(slot));
  EXPECT_EQ(slot, 3);
  id = {9, 2};
  ASSERT_TRUE(v.GetNextRecordID(id));
  EXPECT_EQ(id.SlotNo, 4);
  id = {9, 9};
  ASSERT_TRUE(v.GetPriorRecordID(id));
  EXPECT_EQ(id.SlotNo, 7);
  int64_t before = 0;
  v.CountRecordsBefore({9, 9}, before);
  EXPECT_EQ(before, 7);  // 0 1 2 4 5 6 7
  v.GetRecordIDByIndex(3, id);
  EXPECT_EQ(id.SlotNo, 4);
  v.GetRecordIDByIndex(7, id);
  EXPECT_EQ(id.SlotNo, 9);
  EXPECT_EQ(RaisedCode([&] { v.GetRecordIDByIndex(8, id); }), 20146);
  EXPECT_EQ(RaisedCode([&] { v.GetRecordIDByIndex(-1, id); }), 20146);
}

TEST(SmallRecordPage, BitsBeyondTheLastSlotAreNoRecords) {
  TKRVDiskPageManager m;
  TKRVPage page(&m);
  page.AllocBuffer();
  page.SetPageNo(4);
  TKRVSmallRecordPage v(&page, 10, 400);  // slots 0..9; bits 10..15 of byte 1 do not exist
  page.GetData()[0] = 0x00;
  page.GetData()[1] = 0xFC;  // damaged: only bits of missing slots set
  EXPECT_EQ(v.GetRecordCount(), 0);
  TKRVRecordID id{4, 9};
  EXPECT_FALSE(v.GetNextRecordID(id));
  id = {4, 15};
  EXPECT_FALSE(v.GetPriorRecordID(id));
  EXPECT_EQ(RaisedCode([&] { v.GetLastRecordID(id); }), 20144);
  EXPECT_FALSE(v.DeleteRecord({4, 12}));
  std::vector<uint8_t> rec(400, 1);
  for (int i = 0; i < 10; ++i) v.AddRecord(rec.data(), id);
  EXPECT_EQ(id.SlotNo, 9);
  EXPECT_EQ(RaisedCode([&] { v.AddRecord(rec.data(), id); }), 20141);
  EXPECT_EQ(v.GetRecordCount(), 10);
}

// Counting by words gives what counting slot by slot gives, at every cut,
// on pages of many small slots (a bitmap of more than eight bytes) and of
// few large ones (a map shorter than a word, slot bytes right behind it),
// with damaged bits past the last slot and every byte of the slots set at
// random.
TEST(SmallRecordPage, CountsMatchTheSlotsOneByOne) {
  TKRVDiskPageManager m;
  TKRVPage page(&m);
  page.AllocBuffer();
  page.SetPageNo(5);
  struct TShape {
    int32_t Slots, Size, MapBytes;
  };
  // 450 x 8: 57 map bytes, slots 448..449 in byte 56; the others up to the
  // data area's 4056 bytes.
  for (const TShape shape : {TShape{450, 8, 57}, TShape{1, 4000, 1}, TShape{7, 500, 1}, TShape{8, 500, 1},
                             TShape{9, 400, 2}, TShape{40, 100, 5}, TShape{63, 60, 8}, TShape{64, 60, 8},
                             TShape{65, 60, 9}}) {
    SCOPED_TRACE(shape.Slots);
    TKRVSmallRecordPage v(&page, shape.Slots, shape.Size);
    ASSERT_EQ(v.BitmapSize(), shape.MapBytes);
    std::mt19937 random(8);
    for (int round = 0; round < 20; ++round) {
      for (int b = 0; b < page.GetDataSize(); ++b) page.GetData()[b] = static_cast<uint8_t>(random());
      int64_t expected = 0;
      for (uint16_t slot = 0; slot < shape.Slots; ++slot) {
        int64_t before = -1;
        v.CountRecordsBefore({5, slot}, before);
        EXPECT_EQ(before, expected) << round << " " << slot;
        if (v.IsSlotUsed(slot)) ++expected;
      }
      EXPECT_EQ(v.GetRecordCount(), expected) << round;
    }
  }
}

// ---- insert, read, navigate ----

TEST_F(DiskRecordManagerTest, RecordsAcrossPagesSurviveReopen) {
  TSaved saved;
  std::vector<TKRVRecordID> ids;
  {
    TKRVDiskPageManager m;
    Create(m);
    auto t = NewTable(m, 100);
    for (int32_t i = 1; i <= 100; ++i) {
      TKRVRecordID rid;
      ASSERT_TRUE(t->Insert(i, rid)) << i;
      ids.push_back(rid);
    }
    // 40 to a page: slots 0..39 of one page, then a second and a third.
    EXPECT_EQ(ids[39].SlotNo, 39);
    EXPECT_EQ(ids[39].PageNo, ids[0].PageNo);
    EXPECT_NE(ids[40].PageNo, ids[0].PageNo);
    EXPECT_EQ(ids[40].SlotNo, 0);
    EXPECT_EQ(ids[99].SlotNo, 19);
    EXPECT_EQ(t->Records->RecordCount, 100);
    EXPECT_EQ(t->Records->ChangeCount, 100);
    EXPECT_EQ(t->Walk(), Range(1, 100));
    m.ApplyChanges(kSession);
    saved = Save(*t);
  }
  TKRVDiskPageManager m;
  Open(m);
  auto t = Load(m, saved, 100);
  EXPECT_EQ(t->Records->RecordCount, 100);
  EXPECT_EQ(t->Records->ChangeCount, 100);
  t->Records->CheckRecordCount(kSession);
  EXPECT_EQ(t->Walk(), Range(1, 100));
  std::vector<int32_t> backwards = t->Walk(false);
  EXPECT_EQ(std::vector<int32_t>(backwards.rbegin(), backwards.rend()), Range(1, 100));
  // Record numbers and record ids agree both ways; the content is the row's.
  for (int32_t i = 0; i < 100; ++i) {
    EXPECT_EQ(t->Records->RecordIDToRecNo(kSession, ids[static_cast<size_t>(i)]), i + 1);
    TKRVRecordID rid;
    t->Records->RecNoToRecordID(kSession, rid, i + 1);
    EXPECT_EQ(rid, ids[static_cast<size_t>(i)]);
    ASSERT_EQ(t->Read(rid), i + 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t->Buffer.data() + 5)), "n" + std::to_string(i + 1));
  }
  TKRVRecordID rid;
  EXPECT_EQ(RaisedCode([&] { t->Records->RecNoToRecordID(kSession, rid, 101); }), 20113);
  EXPECT_EQ(RaisedCode([&] { t->Records->RecNoToRecordID(kSession, rid, 0); }), 20113);
  EXPECT_EQ(t->Records->EstimateRecNo(kSession, ids[0]), 50);
}

TEST_F(DiskRecordManagerTest, DeletedSlotsAreReusedAndEmptyPagesGoBack) {
  TKRVDiskPageManager m;
  Create(m);
  auto t = NewTable(m, 100);
  std::vector<TKRVRecordID> ids;
  ASSERT_NO_FATAL_FAILURE(t->InsertOneTo(80, ids));
  m.ApplyChanges(kSession);
  const int32_t first = ids[0].PageNo, second = ids[40].PageNo;
  // Two holes in the first page: the next inserts fill them, lowest first.
  ASSERT_TRUE(t->Records->DeleteRecord(kSession, ids[7]));
  ASSERT_TRUE(t->Records->DeleteRecord(kSession, ids[3]));
  EXPECT_FALSE(t->Records->DeleteRecord(kSession, ids[3]));
  EXPECT_EQ(t->Records->RecordCount, 78);
  TKRVRecordID rid;
  ASSERT_TRUE(t->Insert(1003, rid));
  EXPECT_EQ(rid, ids[3]);
  ASSERT_TRUE(t->Insert(1007, rid));
  EXPECT_EQ(rid, ids[7]);
  // Emptying the second page: it leaves the index and is freed at commit.
  for (int32_t i = 40; i < 80; ++i) ASSERT_TRUE(t->Records->DeleteRecord(kSession, ids[static_cast<size_t>(i)]));
  EXPECT_EQ(m.RemovedCount(kSession), 1);
  t->Records->CheckRecordCount(kSession);
  m.ApplyChanges(kSession);
  EXPECT_FALSE(m.FreeSpaceManager()->IsPageUsed(second));
  EXPECT_TRUE(m.FreeSpaceManager()->IsPageUsed(first));
  std::vector<int32_t> expected = Range(1, 40);
  expected[3] = 1003;
  expected[7] = 1007;
  EXPECT_EQ(t->Walk(), expected);
  // The first page is full: the next record gets a new page.
  ASSERT_TRUE(t->Insert(2000, rid));
  EXPECT_NE(rid.PageNo, first);
  EXPECT_EQ(rid.SlotNo, 0);
  EXPECT_EQ(t->Records->RecordCount, 41);
  t->Records->CheckRecordCount(kSession);
}

TEST_F(DiskRecordManagerTest, EmptyAndDeleteFreeEveryPageAtCommit) {
  TKRVDiskPageManager m;
  Create(m);
  auto t = NewTable(m, 100);
  std::vector<int32_t> pages;
  for (int32_t i = 1; i <= 90; ++i) {
    TKRVRecordID rid;
    ASSERT_TRUE(t->Insert(i, rid));
    if (pages.empty() || pages.back() != rid.PageNo) pages.push_back(rid.PageNo);
  }
  m.ApplyChanges(kSession);
  ASSERT_EQ(pages.size(), 3u);
  t->Records->EmptyTable(kSession);
  EXPECT_EQ(t->Records->RecordCount, 0);
  EXPECT_EQ(t->Walk(), std::vector<int32_t>{});
  for (int32_t p : pages) EXPECT_TRUE(m.FreeSpaceManager()->IsPageUsed(p)) << "freed before the commit";
  m.ApplyChanges(kSession);
  for (int32_t p : pages) EXPECT_FALSE(m.FreeSpaceManager()->IsPageUsed(p)) << p;
  // The emptied table takes records again, then goes with its index.
  TKRVRecordID rid;
  ASSERT_TRUE(t->Insert(1, rid));
  m.ApplyChanges(kSession);
  const int32_t root = t->Records->PageIndex().RootPageNo;
  t->Records->DeleteTable(kSession);
  EXPECT_EQ(t->Records->PageIndex().RootPageNo, -1);
  m.ApplyChanges(kSession);
  EXPECT_FALSE(m.FreeSpaceManager()->IsPageUsed(root));
  EXPECT_FALSE(m.FreeSpaceManager()->IsPageUsed(rid.PageNo));
}

TEST_F(DiskRecordManagerTest, UpdateRewritesOnlyAUsedSlotOfTheTable) {
  TKRVDiskPageManager m;
  Create(m);
  auto t = NewTable(m, 100);
  TKRVRecordID a, b;
  ASSERT_TRUE(t->Insert(1, a));
  ASSERT_TRUE(t->Insert(2, b));
  ASSERT_TRUE(t->Records->DeleteRecord(kSession, b));
  const int32_t changes = t->Records->ChangeCount;
  std::vector<uint8_t> row = t->Row(11, "eleven");
  ASSERT_TRUE(t->Records->UpdateRecord(kSession, row.data(), a));
  EXPECT_EQ(t->Read(a), 11);
  EXPECT_EQ(t->Records->ChangeCount, changes + 1);
  // A free slot, a slot beyond the page's slots, a page that is no record
  // page of this table: nothing written.
  EXPECT_FALSE(t->Records->UpdateRecord(kSession, row.data(), b));
  EXPECT_FALSE(t->Records->UpdateRecord(kSession, row.data(), {a.PageNo, 40}));
  const int32_t root = t->Records->PageIndex().RootPageNo;
  m.ApplyChanges(kSession);
  std::vector<uint8_t> before(4096), after(4096);
  m.ReadPageBytes(before.data(), root, 0, 4096);
  EXPECT_FALSE(t->Records->UpdateRecord(kSession, row.data(), {root, 0}));
  EXPECT_FALSE(t->Records->DeleteRecord(kSession, {root, 0}));
  EXPECT_FALSE(t->Records->DeleteRecord(kSession, {-5, 0}));
  m.ApplyChanges(kSession);
  m.ReadPageBytes(after.data(), root, 0, 4096);
  EXPECT_EQ(before, after);
  EXPECT_EQ(t->Records->ChangeCount, changes + 1);
  EXPECT_EQ(t->Records->RecordCount, 1);
}

TEST_F(DiskRecordManagerTest, GetRecordAnswersAtTheEdges) {
  TKRVDiskPageManager m;
  Create(m);
  auto t = NewTable(m, 100);
  struct Case {
    TKRVGetRecordMode mode;
    bool beforeFirst, afterLast;
    uint8_t empty, filled;  // answers on an empty table and on records 1..3
    int32_t id;             // the record found (filled)
  };
  const Case cases[] = {
      {grmNext, true, false, kKRVGetRecordEOF, kKRVGetRecordFound, 1},
      {grmPrior, true, false, kKRVGetRecordEOF, kKRVGetRecordBOF, 0},
      {grmCurrent, true, false, kKRVGetRecordEOF, kKRVGetRecordNotFound, 0},
      {grmPrior, false, true, kKRVGetRecordEOF, kKRVGetRecordFound, 3},
      {grmNext, false, true, kKRVGetRecordEOF, kKRVGetRecordEOF, 0},
      {grmCurrent, false, true, kKRVGetRecordEOF, kKRVGetRecordNotFound, 0},
  };
  for (const Case& c : cases) {
    TKRVGetRecordRequest r{c.mode, -1, {}, nullptr, c.beforeFirst, c.afterLast};
    EXPECT_EQ(t->Get(r), c.empty) << int(c.mode);
  }
  TKRVRecordID ids[3];
  for (int32_t i = 0; i < 3; ++i) ASSERT_TRUE(t->Insert(i + 1, ids[i]));
  for (const Case& c : cases) {
    TKRVGetRecordRequest r{c.mode, -1, {}, nullptr, c.beforeFirst, c.afterLast};
    ASSERT_EQ(t->Get(r), c.filled) << int(c.mode) << c.beforeFirst;
    if (c.filled != kKRVGetRecordFound) continue;
    EXPECT_EQ(TTable::IdOf(t->Buffer.data()), c.id);
    EXPECT_EQ(r.RecordID, ids[c.id - 1]);
    EXPECT_FALSE(r.BeforeFirst || r.AfterLast);
  }
  // A request standing before the first or after the last record has no
  // current one, whatever record id it still carries (a read by id answered
  // from the page copies first must not skip that).
  for (const bool afterLast : {false, true}) {
    for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(t->Read(ids[i]), i + 1);  // the page copied for reads by id
    TKRVGetRecordRequest r{grmCurrent, -1, ids[1], nullptr, !afterLast, afterLast};
    EXPECT_EQ(t->Get(r), kKRVGetRecordNotFound) << afterLast;
    EXPECT_EQ(r.BeforeFirst, !afterLast);
    EXPECT_EQ(r.AfterLast, afterLast);
  }
  // From the first record back, from the last one on, a deleted one.
  TKRVGetRecordRequest r{grmPrior, -1, ids[0]};
  EXPECT_EQ(t->Get(r), kKRVGetRecordBOF);
  r = {grmNext, -1, ids[2]};
  EXPECT_EQ(t->Get(r), kKRVGetRecordEOF);
  ASSERT_TRUE(t->Records->DeleteRecord(kSession, ids[1]));
  EXPECT_EQ(t->Read(ids[1]), -1);
  r = {grmNext, -1, ids[1]};
  ASSERT_EQ(t->Get(r), kKRVGetRecordFound);
  EXPECT_EQ(r.RecordID, ids[2]);
}

TEST_F(DiskRecordManagerTest, MovingFromAPageThatIsNoLongerTheTables) {
  TKRVDiskPageManager m;
  Create(m);
  auto t = NewTable(m, 100);
  auto other = NewTable(m, 100, kTableId + 1);
  std::vector<TKRVRecordID> ids;
  ASSERT_NO_FATAL_FAILURE(t->InsertOneTo(45, ids));
  m.ApplyChanges(kSession);
  // The first page emptied and freed, then taken by the other table.
  const int32_t freed = ids[0].PageNo;
  for (int32_t i = 0; i < 40; ++i) ASSERT_TRUE(t->Records->DeleteRecord(kSession, ids[static_cast<size_t>(i)]));
  m.ApplyChanges(kSession);
  {
    TKRVGetRecordRequest r{grmNext, -1, ids[10]};
    EXPECT_EQ(t->Get(r), kKRVGetRecordEOF);  // a freed page
    r = {grmPrior, -1, ids[10]};
    ASSERT_EQ(t->Get(r), kKRVGetRecordFound);  // the table's last record
    EXPECT_EQ(TTable::IdOf(t->Buffer.data()), 45);
  }
  TKRVRecordID taken;
  ASSERT_TRUE(other->Insert(500, taken));
  ASSERT_EQ(taken.PageNo, freed);
  m.ApplyChanges(kSession);
  TKRVGetRecordRequest r{grmCurrent, -1, ids[0]};
  EXPECT_EQ(t->Get(r), kKRVGetRecordNotFound);
  r = {grmNext, -1, ids[0]};
  EXPECT_EQ(t->Get(r), kKRVGetRecordEOF);
  r = {grmPrior, -1, ids[0]};
  ASSERT_EQ(t->Get(r), kKRVGetRecordFound);
  EXPECT_EQ(TTable::IdOf(t->Buffer.data()), 45);
  EXPECT_EQ(t->Records->CompareRecordIDs(ids[0], ids[44]), freed < ids[44].PageNo ? -1 : 1);
  std::vector<uint8_t> row = t->Row(9);
  EXPECT_FALSE(t->Records->UpdateRecord(kSession, row.data(), ids[0]));
  EXPECT_FALSE(t->Records->DeleteRecord(kSession, ids[0]));
  EXPECT_EQ(other->Walk(), std::vector<int32_t>{500});
}

TEST_F(DiskRecordManagerTest, NextFromAPageThatJustLeftTheIndex) {
  TKRVDiskPageManager m;
  Create(m);
  auto t = NewTable(m, 100);
  std::vector<TKRVRecordID> ids;
  ASSERT_NO_FATAL_FAILURE(t->InsertOneTo(120, ids));
  // Another cursor stands on record 41 while the whole second page goes
  // (uncommitted: the page still reads as the table's).
  for (int32_t i = 40; i < 80; ++i) ASSERT_TRUE(t->Records->DeleteRecord(kSession, ids[static_cast<size_t>(i)]));
  TKRVGetRecordRequest r{grmNext, -1, ids[40]};
  ASSERT_EQ(t->Get(r), kKRVGetRecordFound);
  EXPECT_EQ(TTable::IdOf(t->Buffer.data()), 81);
  r = {grmPrior, -1, ids[40]};
  ASSERT_EQ(t->Get(r), kKRVGetRecordFound);
  EXPECT_EQ(TTable::IdOf(t->Buffer.data()), 40);
}

// Random inserts, updates and deletes against a plain map keyed by record
// id, with a commit and a reopen of the file between batches: the walk in
// both directions, record numbers and single reads agree with the map in
// page-then-slot order.
TEST_F(DiskRecordManagerTest, RandomChangesAgreeWithAModel) {
  TDiskRowsById model;
  TSaved saved;
  {
    TKRVDiskPageManager m;
    Create(m);
    saved = Save(*NewTable(m, 300));  // 13 records a page
  }
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  int32_t nextValue = 1;
  for (int batch = 0; batch < 6; ++batch) {
    TKRVDiskPageManager m;
    Open(m);
    auto t = Load(m, saved, 300);
    for (int op = 0; op < 150; ++op) {
      const uint32_t kind = model.empty() ? 0 : next(10);
      if (kind < 5) {
        TKRVRecordID rid;
        ASSERT_TRUE(t->Insert(nextValue, rid));
        ASSERT_TRUE(model.emplace(rid, nextValue).second) << "a used slot handed out again";
        ++nextValue;
        continue;
      }
      auto it = model.begin();
      std::advance(it, static_cast<long>(next(static_cast<uint32_t>(model.size()))));
      if (kind < 7) {
        std::vector<uint8_t> row = t->Row(nextValue, "u");
        ASSERT_TRUE(t->Records->UpdateRecord(kSession, row.data(), it->first));
        it->second = nextValue++;
      } else {
        ASSERT_TRUE(t->Records->DeleteRecord(kSession, it->first));
        EXPECT_EQ(t->Read(it->first), -1);
        model.erase(it);
      }
    }
    std::vector<int32_t> values;
    for (const auto& [rid, value] : model) values.push_back(value);
    ASSERT_EQ(t->Walk(), values) << batch;
    std::vector<int32_t> backwards = t->Walk(false);
    ASSERT_EQ(std::vector<int32_t>(backwards.rbegin(), backwards.rend()), values) << batch;
    ASSERT_EQ(t->Records->RecordCount, static_cast<int64_t>(model.size()));
    int64_t recNo = 0;
    for (const auto& [rid, value] : model) {
      ++recNo;
      ASSERT_EQ(t->Records->RecordIDToRecNo(kSession, rid), recNo);
      TKRVRecordID found;
      t->Records->RecNoToRecordID(kSession, found, recNo);
      ASSERT_EQ(found, rid);
      ASSERT_EQ(t->Read(rid), value);
    }
    t->Records->CheckRecordCount(kSession);
    m.ApplyChanges(kSession);
    saved = Save(*t);
  }
}

// Reads of one record after another, as a walk in physical order makes
// them, interleaved with changes, commits, rollbacks and a second session's
// reads: every read answers what the session sees at that moment. Small
// records on small pages are copied on a page's second read; records of a
// kilobyte on 16 KB pages only on its fourth.
TEST_F(DiskRecordManagerTest, RecordAfterRecordReadsSeeEveryChangeBetweenThem) {
  for (const bool fromCopy : {true, false}) {
    gKRVWalkFromPageCopy = fromCopy;
    for (const auto& [pageSize, recordSize] : {std::pair<uint16_t, int32_t>{4096, 40}, {16384, 1000}}) {
      SCOPED_TRACE(testing::Message() << recordSize << (fromCopy ? " walks from copies" : " walks loading"));
      RecordAfterRecordReads(pageSize, recordSize);
      if (HasFatalFailure()) break;
    }
    gKRVWalkFromPageCopy = true;
    if (HasFatalFailure()) return;
  }
}

void DiskRecordManagerTest::RecordAfterRecordReads(uint16_t pageSize, int32_t recordSize) {
  using TModel = TDiskRowsById;
  constexpr int32_t kOther = 5;
  TKRVDiskPageManager m;
  Create(m, pageSize);
  auto t = NewTable(m, recordSize);  // about 100 or 16 records a page
  TModel mine;
  ASSERT_NO_FATAL_FAILURE(InsertCommitted(m, *t, 250, mine));
  TModel committed = mine;
  uint32_t seed = 777;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  auto pick = [&](const TModel& model) {
    auto it = model.begin();
    std::advance(it, static_cast<long>(next(static_cast<uint32_t>(model.size()))));
    return it->first;
  };
  int32_t nextValue = 1000;
  // The record read last and by whom: the next step may change or delete
  // it, and the step after asks whether it is still there.
  TKRVRecordID lastRead{-1, 0};
  bool lastByOther = false;
  for (int step = 0; step < 3000 && !mine.empty(); ++step) {
    if (lastRead.PageNo > 0) {
      const TModel& model = lastByOther ? committed : mine;
      ASSERT_EQ(t->Exists(lastRead, lastByOther ? kOther : kSession), model.count(lastRead) == 1)
          << "step " << step << " page " << lastRead.PageNo << " slot " << lastRead.SlotNo;
    }
    const uint32_t kind = next(22);
    if (kind >= 20) {
      // A walk over the whole table, stopped half-way now and then for a
      // change of this session's before it goes on: each record once, in
      // page and slot order, as the session sees it at each step.
      const bool other = kind == 21 && next(2) == 0;
      const int32_t session = other ? kOther : kSession;
      const TModel& model = other ? committed : mine;
      TKRVGetRecordRequest r;
      r.Mode = grmNext;
      r.BeforeFirst = true;
      auto expected = model.begin();
      const size_t stopAt = next(static_cast<uint32_t>(model.size()) + 40);
      for (size_t n = 0; t->Get(r, session) == kKRVGetRecordFound; ++n) {
        ASSERT_NE(expected, model.end()) << "step " << step;
        ASSERT_EQ(r.RecordID.PageNo, expected->first.PageNo) << "step " << step;
        ASSERT_EQ(r.RecordID.SlotNo, expected->first.SlotNo) << "step " << step;
        ASSERT_EQ(TTable::IdOf(t->Buffer.data()), expected->second) << "step " << step;
        ++expected;
        if (n == stopAt && !other) {
          // Deleting the record the walk stands on, or one after it, or
          // updating one after it.
          auto ahead = mine.find(r.RecordID);
          if (next(2) == 0 && std::next(ahead) != mine.end()) ++ahead;
          if (next(3) == 0) {
            std::vector<uint8_t> row = t->Row(nextValue, "w");
            ASSERT_TRUE(t->Records->UpdateRecord(kSession, row.data(), ahead->first));
            ahead->second = nextValue++;
          } else {
            ASSERT_TRUE(t->Records->DeleteRecord(kSession, ahead->first));
            if (ahead == expected) ++expected;
            mine.erase(ahead);
          }
        }
      }
      ASSERT_EQ(expected, model.end()) << "step " << step;
      r.RecordID = {-1, 0};
      lastRead = r.RecordID;
    } else if (kind < 12) {
      // A run of slots from a record on: used, freed and never used ones,
      // and slots past the page's last.
      const bool other = kind >= 9;
      const TModel& model = other ? committed : mine;
      const TKRVRecordID from = pick(model);
      for (int32_t slot = from.SlotNo; slot < from.SlotNo + 12; ++slot) {
        const TKRVRecordID rid{from.PageNo, static_cast<uint16_t>(slot)};
        const auto it = model.find(rid);
        // Some records are read two or three times in a row, as a statement
        // reads the row it handles.
        for (int32_t times = slot % 4 == 1 ? 3 : slot % 4 == 2 ? 2 : 1; times > 0; --times)
          ASSERT_EQ(t->Read(rid, other ? kOther : kSession), it == model.end() ? -1 : it->second)
              << "step " << step << " page " << rid.PageNo << " slot " << slot << (other ? " other" : "");
        // Between reads, the check an index step makes of the record it
        // stands on: on this page, or on a record elsewhere.
        if (slot % 3 == 0) {
          const TKRVRecordID probe = slot % 2 == 0 ? rid : pick(model);
          ASSERT_EQ(t->Exists(probe, other ? kOther : kSession), model.count(probe) == 1)
              << "step " << step << " page " << probe.PageNo << " slot " << probe.SlotNo;
        }
        lastRead = rid;
        lastByOther = other;
      }
    } else if (kind < 15) {
      // Often the record just read, as an UPDATE writes the row it read:
      // the next reads of its page then follow the write.
      const TKRVRecordID rid = kind == 14 && mine.count(lastRead) ? lastRead : pick(mine);
      std::vector<uint8_t> row = t->Row(nextValue, "u");
      ASSERT_TRUE(t->Records->UpdateRecord(kSession, row.data(), rid));
      mine[rid] = nextValue++;
    } else if (kind < 17) {
      // Often the record just read, so that a check of it meets the change.
      const TKRVRecordID rid = kind == 16 && mine.count(lastRead) ? lastRead : pick(mine);
      ASSERT_TRUE(t->Records->DeleteRecord(kSession, rid));
      mine.erase(rid);
    } else if (kind < 18) {
      TKRVRecordID rid;
      ASSERT_TRUE(t->Insert(nextValue, rid));
      mine[rid] = nextValue++;
    } else if (kind < 19) {
      m.ApplyChanges(kSession);
      committed = mine;
    } else {
      // Rolled back: the pages (and the index on them) are as committed;
      // the in-memory count follows.
      m.CancelChanges(kSession);
      t->Records->RecordCount = static_cast<int64_t>(committed.size());
      mine = committed;
    }
  }
}

// Reads by record id in no physical order, as a walk in the order of an index
// makes them (the check that the record read last is still there, then the
// next record, on any page), over many pages read again and again, between
// this session's updates, deletes and inserts, another session's reads and
// walks, commits and rollbacks: every read answers what its session sees at
// that moment, with the copies of the pages read often and without them.
TEST_F(DiskRecordManagerTest, ReadsByIdInNoOrderSeeEveryChangeBetweenThem) {
  for (const bool fromCopies : {true, false}) {
    krvtest::TSetForScope<bool> copies(gKRVReadByIdFromPageCopies, fromCopies);
    for (const auto& [pageSize, recordSize] : {std::pair<uint16_t, int32_t>{4096, 40}, {16384, 200}}) {
      SCOPED_TRACE(testing::Message() << recordSize << (fromCopies ? " from copies" : " loading"));
      constexpr int32_t kOther = 5;
      TKRVDiskPageManager m;
      Create(m, pageSize);
      auto t = NewTable(m, recordSize);  // 1200 records: about 13 or 15 pages
      std::map<std::pair<int32_t, int32_t>, int32_t> mine;
      auto key = [](const TKRVRecordID& r) { return std::make_pair(r.PageNo, static_cast<int32_t>(r.SlotNo)); };
      for (int32_t id = 1; id <= 1200; ++id) {
        TKRVRecordID rid;
        ASSERT_TRUE(t->Insert(id, rid));
        mine.emplace(key(rid), id);
      }
      m.ApplyChanges(kSession);
      auto committed = mine;
      uint32_t seed = 4242;
      auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
      };
      int32_t nextValue = 5000;
      auto ridOf = [](const std::pair<int32_t, int32_t>& k) {
        return TKRVRecordID{k.first, static_cast<uint16_t>(k.second)};
      };
      auto pick = [&](const auto& model) {
        auto it = model.begin();
        std::advance(it, static_cast<long>(next(static_cast<uint32_t>(model.size()))));
        return ridOf(it->first);
      };
      for (int round = 0; round < 60 && !mine.empty(); ++round) {
        // A walk by id over every record, shuffled, and some freed or never
        // used slots; changes of this session's in the middle of some.
        const bool other = round % 5 == 3;
        const int32_t session = other ? kOther : kSession;
        std::vector<TKRVRecordID> order;
        for (const auto& [k, v] : other ? committed : mine) order.push_back(ridOf(k));
        for (int i = 0; i < 20; ++i) {
          const int32_t page = order[next(static_cast<uint32_t>(order.size()))].PageNo;
          order.push_back(TKRVRecordID{page, static_cast<uint16_t>(next(120))});
        }
        for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[next(static_cast<uint32_t>(i))]);
        const size_t changeAt = other || round % 3 == 0 ? order.size() : next(static_cast<uint32_t>(order.size()));
        TKRVRecordID last{-1, 0};
        for (size_t i = 0; i < order.size(); ++i) {
          const auto& model = other ? committed : mine;
          if (last.PageNo > 0) {
            ASSERT_EQ(t->Exists(last, session), model.count(key(last)) == 1) << "round " << round << " at " << i;
          }
          const TKRVRecordID rid = order[i];
          const auto it = model.find(key(rid));
          ASSERT_EQ(t->Read(rid, session), it == model.end() ? -1 : it->second)
              << "round " << round << " at " << i << " page " << rid.PageNo << " slot " << rid.SlotNo;
          last = rid;
          if (i == changeAt || (i > changeAt && next(40) == 0)) {
            const uint32_t kind = next(3);
            if (kind == 0 && mine.count(key(rid))) {
              std::vector<uint8_t> row = t->Row(nextValue, "u");
              ASSERT_TRUE(t->Records->UpdateRecord(kSession, row.data(), rid));
              mine[key(rid)] = nextValue++;
            } else if (kind == 1) {
              const TKRVRecordID gone = pick(mine);
              ASSERT_TRUE(t->Records->DeleteRecord(kSession, gone));
              mine.erase(key(gone));
            } else {
              TKRVRecordID added;
              ASSERT_TRUE(t->Insert(nextValue, added));
              mine[key(added)] = nextValue++;
            }
          }
        }
        // The other session's walk in physical order sees the committed
        // records only.
        if (other) {
          std::vector<int32_t> expected;
          for (const auto& [k, v] : committed) expected.push_back(v);
          ASSERT_EQ(t->Walk(true, kOther), expected) << "round " << round;
        }
        if (round % 4 == 1) {
          m.ApplyChanges(kSession);
          committed = mine;
        } else if (round % 4 == 2) {
          m.CancelChanges(kSession);
          t->Records->RecordCount = static_cast<int64_t>(committed.size());
          mine = committed;
        }
      }
    }
  }
}

// Copies of more pages than one chunk of the copies' memory holds (16 KB
// pages, about 80 records each, 150 pages): every read by id in no order
// answers the record its session sees, on large memory pages and small, as
// the loads answer, also after this session's updates and deletes, a
// rollback and another session's reads.
TEST_F(DiskRecordManagerTest, ReadsByIdFromCopiesOfManyPagesAnswerAsLoads) {
  for (const auto& [fromCopies, largePages] : {std::pair{true, true}, {true, false}, {false, false}}) {
    SCOPED_TRACE(testing::Message() << (fromCopies ? "from copies" : "loading") << (largePages ? ", large pages" : ""));
    krvtest::TSetForScope<bool> copies(gKRVReadByIdFromPageCopies, fromCopies);
    krvtest::TSetForScope<bool> large(gKRVIdCopiesOnLargePages, largePages);
    TKRVDiskPageManager m;
    Create(m, 16384);
    auto t = NewTable(m, 200);
    TDiskRowsById rows;
    ASSERT_NO_FATAL_FAILURE(InsertCommitted(m, *t, 12000, rows));
    ASSERT_GT(rows.rbegin()->first.PageNo - rows.begin()->first.PageNo, 140);
    const TDiskRowsById committed = rows;
    uint32_t seed = 777;
    auto next = [&seed](uint32_t n) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 8) % n;
    };
    // Every record of `model` read by its session in a shuffled order.
    auto readAll = [&](const TDiskRowsById& model, int32_t session, int pass) {
      std::vector<TKRVRecordID> order;
      for (const auto& [rid, v] : model) order.push_back(rid);
      for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[next(static_cast<uint32_t>(i))]);
      for (const TKRVRecordID& rid : order)
        ASSERT_EQ(t->Read(rid, session), model.at(rid)) << "pass " << pass << " page " << rid.PageNo;
    };
    for (int pass = 0; pass < 3; ++pass) ASSERT_NO_FATAL_FAILURE(readAll(rows, kSession, pass));
    // Changes of every 37th record, read again in no order with the copies
    // made before.
    int32_t value = 50000;
    std::vector<TKRVRecordID> deleted;
    int32_t i = 0;
    for (auto it = rows.begin(); it != rows.end(); ++i) {
      if (i % 37 == 0) {
        std::vector<uint8_t> row = t->Row(value, "u");
        ASSERT_TRUE(t->Records->UpdateRecord(kSession, row.data(), it->first));
        it->second = value++;
        ++it;
      } else if (i % 37 == 18) {
        ASSERT_TRUE(t->Records->DeleteRecord(kSession, it->first));
        deleted.push_back(it->first);
        it = rows.erase(it);
      } else {
        ++it;
      }
    }
    for (int pass = 3; pass < 5; ++pass) ASSERT_NO_FATAL_FAILURE(readAll(rows, kSession, pass));
    for (const TKRVRecordID& rid : deleted) ASSERT_EQ(t->Read(rid), -1) << "page " << rid.PageNo;
    // Another session sees the committed records; after the rollback this
    // session does too.
    ASSERT_NO_FATAL_FAILURE(readAll(committed, 5, 5));
    m.CancelChanges(kSession);
    t->Records->RecordCount = static_cast<int64_t>(committed.size());
    for (int pass = 6; pass < 8; ++pass) ASSERT_NO_FATAL_FAILURE(readAll(committed, kSession, pass));
  }
}

// With copies of every page made by reads in no order, a read or an existence
// question of an id no page of the table holds (page 0, a negative page, a
// page past the file's end) answers as it does with no copies; the records'
// own reads still answer from the copies.
TEST_F(DiskRecordManagerTest, ReadsByIdOfNoPageAnswerAsWithoutCopies) {
  TKRVDiskPageManager m;
  Create(m);
  auto t = NewTable(m, 40);
  std::vector<TKRVRecordID> rids;
  ASSERT_NO_FATAL_FAILURE(t->InsertOneTo(600, rids));
  m.ApplyChanges(kSession);
  // -2: the read was refused with an error.
  auto answer = [&](const TKRVRecordID& rid, bool exists) {
    try {
      return exists ? static_cast<int32_t>(t->Exists(rid)) : t->Read(rid);
    } catch (const std::exception&) {
      return -2;
    }
  };
  const std::vector<TKRVRecordID> strays = {{0, 0}, {0, 3}, {-1, 0}, {-7, 2}, {INT32_MIN, 0}, {100000, 0},
                                            {INT32_MAX, 1}};
  std::vector<int32_t> loading;
  {
    krvtest::TSetForScope<bool> copies(gKRVReadByIdFromPageCopies, false);
    for (const TKRVRecordID& rid : strays)
      for (const bool exists : {false, true}) loading.push_back(answer(rid, exists));
  }
  for (int pass = 0; pass < 4; ++pass) {
    // Every record, every 7th one after the other: each page read again and
    // again out of order, so that its copy is made.
    for (size_t i = 0; i < rids.size(); ++i) {
      const size_t at = (i * 7 + static_cast<size_t>(pass)) % rids.size();
      ASSERT_EQ(t->Read(rids[at]), static_cast<int32_t>(at) + 1) << "pass " << pass << " at " << at;
    }
    std::vector<int32_t> fromCopies;
    for (const TKRVRecordID& rid : strays)
      for (const bool exists : {false, true}) fromCopies.push_back(answer(rid, exists));
    EXPECT_EQ(fromCopies, loading) << "pass " << pass;
  }
}

// A walk in index order hands over the ids it reads next for their pages to
// be read ahead: a page whose id copy answers the walk's reads, or one the
// cache holds, is never read for it (each read would be of a page the walk
// does not load); once the copies no longer hold, the pages the walk will
// load are read, as many as a batch takes.
TEST_F(DiskRecordManagerTest, ReadAheadByIdReadsOnlyPagesTheWalkLoads) {
  TKRVDiskPageManager m;
  Create(m);
  constexpr int32_t kCache = 64;
  m.SetCacheCapacity(kCache);
  auto t = NewTable(m, 40);
  std::vector<TKRVRecordID> rids;
  ASSERT_NO_FATAL_FAILURE(t->InsertOneTo(3000, rids));
  m.ApplyChanges(kSession);
  auto other = NewTable(m, 40, kTableId + 1);
  std::vector<TKRVRecordID> otherRids;
  ASSERT_NO_FATAL_FAILURE(other->InsertOneTo(12000, otherRids));
  m.ApplyChanges(kSession);
  std::set<int32_t> pages;
  for (const TKRVRecordID& rid : rids) pages.insert(rid.PageNo);
  ASSERT_GT(pages.size(), size_t{20});
  ASSERT_LT(pages.size(), size_t{kCache});
  // The records in an order that goes from page to page, as an index's
  // does: record n + 1 at rids[n].
  std::vector<int32_t> values(rids.size());
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int32_t>(i) + 1;
  std::shuffle(values.begin(), values.end(), std::mt19937(86));
  std::vector<TKRVRecordID> order;
  for (const int32_t v : values) order.push_back(rids[static_cast<size_t>(v - 1)]);
  std::vector<uint8_t> ids(order.size() * TKRVRecordID::kSize);
  for (size_t i = 0; i < order.size(); ++i) order[i].Store(ids.data() + i * TKRVRecordID::kSize);
  auto cached = [&] {
    std::vector<int32_t> in;
    for (const int32_t p : pages)
      if (m.SharedCache().Find(p)) in.push_back(p);
    return in;
  };
  // Reads in that order make a copy of every page; a walk over the other
  // table then takes the whole cache.
  for (int pass = 0; pass < 3; ++pass)
    for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(t->Read(order[i]), values[i]) << "pass " << pass;
  ASSERT_EQ(other->Walk().size(), otherRids.size());
  ASSERT_EQ(cached(), std::vector<int32_t>{});

  const auto count = static_cast<int32_t>(order.size());
  t->Records->ReadAheadRecords(kSession, ids.data(), count);
  EXPECT_EQ(cached(), std::vector<int32_t>{});
  for (size_t i = 0; i < order.size(); i += 97) EXPECT_EQ(t->Read(order[i]), values[i]);
  EXPECT_EQ(cached(), std::vector<int32_t>{});

  // A committed change drops the copies: the walk's next pages are read,
  // as many as a batch takes of those the cache does not hold.
  const TKRVRecordID changed = rids.back();
  std::vector<uint8_t> row = t->Row(static_cast<int32_t>(rids.size()), "u");
  ASSERT_TRUE(t->Records->UpdateRecord(kSession, row.data(), changed));
  m.ApplyChanges(kSession);
  ASSERT_NE(t->Read(order[1]), -1);
  std::vector<int32_t> want = cached();
  ASSERT_EQ(want, std::vector<int32_t>{order[1].PageNo});
  ASSERT_NE(order[0].PageNo, order[1].PageNo);
  for (const TKRVRecordID& rid : order)
    if (std::find(want.begin(), want.end(), rid.PageNo) == want.end() &&
        want.size() < TKRVDiskRecordManager::kReadAheadPages + 1)
      want.push_back(rid.PageNo);
  std::sort(want.begin(), want.end());
  t->Records->ReadAheadRecords(kSession, ids.data(), count);
  EXPECT_EQ(cached(), want);
}

// An UPDATE reads a row, writes it and reads the next one of the same page:
// after the first loads the reads follow the writes without loading the page
// again, and still see every write, the other session's committed page and,
// after a rollback, the records as they were.
TEST_F(DiskRecordManagerTest, ReadsBetweenOwnUpdatesSeeEachWrite) {
  constexpr int32_t kOther = 5;
  TFaultyPageManager m;
  Create(m);
  auto t = NewTable(m, 40);  // about 100 records a page
  std::vector<TKRVRecordID> rids;
  ASSERT_NO_FATAL_FAILURE(t->InsertOneTo(150, rids));
  m.ApplyChanges(kSession);
  auto updateAll = [&](int32_t add, bool otherReadsBetween) {
    for (size_t i = 0; i < rids.size(); ++i) {
      const int32_t id = static_cast<int32_t>(i) + 1;
      ASSERT_EQ(t->Read(rids[i]), id) << i;
      std::vector<uint8_t> row = t->Row(id + add, "u");
      ASSERT_TRUE(t->Records->UpdateRecord(kSession, row.data(), rids[i]));
      ASSERT_EQ(t->Read(rids[i]), id + add) << i;
      if (otherReadsBetween) {
        ASSERT_EQ(t->Read(rids[i], kOther), id) << i;
        ASSERT_TRUE(t->Exists(rids[i], kOther)) << i;
      }
      // The record before, written the step before, as this session sees it.
      if (i > 0) {
        ASSERT_EQ(t->Read(rids[i - 1]), id - 1 + add) << i;
      }
    }
  };
  // One write's page fetch a row, and a few loads for each page read.
  m.Calls = 0;
  updateAll(1000, false);
  EXPECT_LE(m.Calls, static_cast<int32_t>(rids.size()) + 8);
  m.CancelChanges(kSession);
  for (size_t i = 0; i < rids.size(); ++i) ASSERT_EQ(t->Read(rids[i]), static_cast<int32_t>(i) + 1) << i;
  updateAll(2000, true);
  m.ApplyChanges(kSession);
  for (size_t i = 0; i < rids.size(); ++i) {
    ASSERT_EQ(t->Read(rids[i], kOther), static_cast<int32_t>(i) + 2001) << i;
    ASSERT_EQ(t->Read(rids[i]), static_cast<int32_t>(i) + 2001) << i;
  }
}

// A session that empties pages (a table emptied row by row) keeps them
// among its changed pages until the commit frees them: past the spill
// threshold they hold no room in the temporary file, and the session still
// reads them as it left them (no records, only zeros after the header),
// takes them again for new records, and commits or rolls back the same rows
// as with every page in memory.
TEST_F(DiskRecordManagerTest, EmptiedPagesTakeNoRoomInTheTemporaryFile) {
  constexpr int32_t kOther = 5;
  for (const int run : {0, 1, 2}) {
    const bool rollBack = run == 1;
    // The third run enciphers its pages.
    const TKRVPassword password = run == 2 ? TKRVPassword{"emptied", 1} : TKRVPassword{};
    SCOPED_TRACE(run == 0 ? "committed" : run == 1 ? "rolled back" : "committed, enciphered");
    std::map<bool, TDiskRowsById> ends;
    std::map<bool, std::vector<std::vector<uint8_t>>> emptied;  // their bytes as the session reads them
    for (const bool spill : {false, true}) {
      SCOPED_TRACE(spill ? "moved out" : "in memory");
      krvtest::TSetForScope<int64_t> spilling(TKRVPageManager::SpillThreshold,
                                              spill ? 4096 : TKRVPageManager::SpillThreshold);
      TFaultyPageManager m;
      m.CreateDatabase(FScratch.Dir() + "/e" + std::to_string(spill) + std::to_string(run) + ".krv", password, 4096,
                       8);
      auto t = NewTable(m, 1500);  // two records a page
      TDiskRowsById rows;
      ASSERT_NO_FATAL_FAILURE(InsertCommitted(m, *t, 120, rows));
      const TDiskRowsById committed = rows;
      // Every page of the first 80 records emptied; one record of each page
      // after them deleted (those pages stay, changed).
      std::vector<int32_t> emptiedPages;
      int32_t n = 0;
      for (const auto& [rid, value] : committed) {
        if (n++ >= 80 && rid.SlotNo != 0) continue;
        ASSERT_TRUE(t->Records->DeleteRecord(kSession, rid));
        rows.erase(rid);
        if (n <= 80 && rid.SlotNo != 0) emptiedPages.push_back(rid.PageNo);
      }
      ASSERT_EQ(emptiedPages.size(), 40u);
      if (spill) {
        EXPECT_GE(m.SpilledCount(kSession), 55);
        // The changed pages that still hold a record, and index pages.
        EXPECT_LT(m.SlotsInUse(), m.SpilledCount(kSession) - 35);
      } else {
        EXPECT_EQ(m.SpilledCount(kSession), 0);
      }
      for (const auto& [rid, value] : committed) {
        ASSERT_EQ(t->Read(rid), rows.count(rid) ? value : -1);
        ASSERT_EQ(t->Read(rid, kOther), value);
      }
      std::vector<std::vector<uint8_t>>& seen = emptied[spill];
      for (int32_t pageNo : emptiedPages) {
        TKRVPageRef page = TKRVPageRef::Get(m, kSession, pageNo, kKRVPageTableRecord, false);
        const uint8_t* data = page->GetData();
        ASSERT_EQ(std::count(data, data + page->GetDataSize(), 0), page->GetDataSize()) << pageNo;
        // The header but its change counter (random at a page's making).
        std::vector<uint8_t> bytes(page->GetBuffer(), page->GetBuffer() + m.PageSize());
        KRVPutI32LE(bytes.data() + KRVPageHeader::kChangeCounter, 0);
        seen.push_back(bytes);
      }
      // New records take the emptied pages again.
      for (int32_t id = 500; id < 540; ++id) {
        TKRVRecordID rid;
        ASSERT_TRUE(t->Insert(id, rid));
        rows[rid] = id;
      }
      if (rollBack) {
        m.CancelChanges(kSession);
        rows = committed;
      } else {
        m.ApplyChanges(kSession);
      }
      EXPECT_EQ(m.SlotsInUse(), 0);
      for (const int32_t session : {kSession, kOther})
        for (const auto& [rid, value] : rows) ASSERT_EQ(t->Read(rid, session), value);
      std::vector<int32_t> values;
      for (const auto& entry : rows) values.push_back(entry.second);
      EXPECT_EQ(t->Walk(true, kOther), values);
      ends[spill] = rows;
    }
    EXPECT_EQ(ends[true], ends[false]);
    EXPECT_EQ(emptied[true], emptied[false]);
  }
}

// An UPDATE writes row after row of one page: after the first write of a
// page the writes go into the page the session's change list holds, without
// fetching it. Every write still lands where the session's reads find it, and
// nowhere else, through another session's writes of the same pages, inserts
// and deletes between the updates, a page emptied and given up, a rollback
// and a commit; with the kept page and with a fetch for every write.
TEST_F(DiskRecordManagerTest, UpdatesIntoTheKeptPageLandWhereTheSessionReads) {
  constexpr int32_t kOther = 5;
  using TModel = TDiskRowsById;
  // Third: kept pages, and a session's changed pages past one moved out of
  // memory at every change.
  for (const int mode : {0, 1, 2}) {
    const bool keep = mode != 1;
    SCOPED_TRACE(mode == 0 ? "kept page" : mode == 1 ? "fetched page" : "kept page, changes moved out");
    krvtest::TSetForScope<bool> keeping(gKRVKeepChangePage, keep);
    krvtest::TSetForScope<int64_t> spilling(TKRVPageManager::SpillThreshold,
                                            mode == 2 ? 4096 : TKRVPageManager::SpillThreshold);
    TFaultyPageManager m;
    m.CreateDatabase(FScratch.Dir() + "/" + std::to_string(mode) + ".krv", TKRVPassword{}, 4096, 8);
    auto t = NewTable(m, 40);  // about 100 records a page
    TModel mine;
    ASSERT_NO_FATAL_FAILURE(InsertCommitted(m, *t, 150, mine));
    TModel committed = mine;
    ASSERT_EQ(mine.begin()->first.PageNo == std::prev(mine.end())->first.PageNo, false);
    auto update = [&](int32_t session, TModel& model, const TKRVRecordID& rid, int32_t value) {
      std::vector<uint8_t> row = t->Row(value, "u");
      ASSERT_TRUE(t->Records->UpdateRecord(session, row.data(), rid));
      model[rid] = value;
    };
    auto sees = [&](int32_t session, const TModel& model, const char* when) {
      for (const auto& [rid, value] : model)
        ASSERT_EQ(t->Read(rid, session), value) << when << " session " << session << " page " << rid.PageNo
                                                << " slot " << rid.SlotNo;
      std::vector<int32_t> values;
      for (const auto& entry : model) values.push_back(entry.second);
      ASSERT_EQ(t->Walk(true, session), values) << when << " session " << session;
    };

    // Every row in page order: one fetch a page with the kept page.
    m.Calls = 0;
    for (const auto& entry : TModel(mine)) update(kSession, mine, entry.first, entry.second + 1000);
    if (mode == 0) {
      EXPECT_LE(m.Calls, 4);
    }
    if (mode == 2) {
      EXPECT_GT(m.SpilledCount(kSession), 0);
    }
    sees(kSession, mine, "all written");
    sees(kOther, committed, "all written");

    // The other session writes the same rows into its own copies of the
    // pages, row for row with this one.
    TModel others = committed;
    auto it = mine.begin();
    for (int32_t i = 0; i < 10; ++i, ++it) {
      update(kOther, others, it->first, 5000 + i);
      update(kSession, mine, it->first, 6000 + i);
    }
    sees(kSession, mine, "both writing");
    sees(kOther, others, "both writing");
    m.CancelChanges(kOther);
    sees(kOther, committed, "other rolled back");

    // Deletes and inserts between updates of one page.
    const TKRVRecordID first = mine.begin()->first;
    const TKRVRecordID second = std::next(mine.begin())->first;
    ASSERT_TRUE(t->Records->DeleteRecord(kSession, second));
    mine.erase(second);
    update(kSession, mine, first, 7000);
    TKRVRecordID inserted;
    ASSERT_TRUE(t->Insert(7001, inserted));
    mine[inserted] = 7001;
    update(kSession, mine, inserted, 7002);
    update(kSession, mine, first, 7003);
    sees(kSession, mine, "deletes and inserts");

    // Rolled back: the page objects written into are gone; writes after it
    // land in the pages as committed.
    m.CancelChanges(kSession);
    mine = committed;
    t->Records->RecordCount = static_cast<int64_t>(committed.size());
    update(kSession, mine, first, 8000);
    update(kSession, mine, second, 8001);
    update(kSession, mine, std::prev(mine.end())->first, 8002);
    sees(kSession, mine, "after the rollback");
    m.ApplyChanges(kSession);
    committed = mine;
    sees(kOther, committed, "committed");
    update(kSession, mine, first, 9000);
    update(kSession, mine, second, 9001);
    sees(kSession, mine, "after the commit");

    // The last page emptied, written between its deletes, and given up;
    // records inserted and written again.
    const int32_t lastPage = std::prev(mine.end())->first.PageNo;
    std::vector<TKRVRecordID> onLast;
    for (const auto& entry : mine)
      if (entry.first.PageNo == lastPage) onLast.push_back(entry.first);
    for (size_t i = 0; i < onLast.size(); ++i) {
      if (i + 1 < onLast.size()) update(kSession, mine, onLast[i + 1], 10000 + static_cast<int32_t>(i));
      ASSERT_TRUE(t->Records->DeleteRecord(kSession, onLast[i]));
      mine.erase(onLast[i]);
    }
    for (int32_t id = 11000; id < 11005; ++id) {
      TKRVRecordID rid;
      ASSERT_TRUE(t->Insert(id, rid));
      mine[rid] = id;
      update(kSession, mine, rid, id + 100);
      update(kSession, mine, first, id + 200);
    }
    sees(kSession, mine, "page given up");
    m.ApplyChanges(kSession);
    committed = mine;
    sees(kOther, committed, "all committed");
    sees(kSession, mine, "all committed");
    t->Records->CheckRecordCount(kSession);
  }
}

// A DELETE takes row after row of one page out: after the first delete of
// a page the next ones go into the page the session's change list holds,
// without fetching it. The session reads exactly the rows left, the other
// session the committed ones, and the page list's counts stay the pages'
// counts: through the other session's deletes of the same pages, updates
// and inserts between the deletes, pages emptied and given up, a rollback
// and a commit; with the kept page and with a fetch for every delete.
TEST_F(DiskRecordManagerTest, DeletesFromTheKeptPageLeaveWhatTheSessionReads) {
  constexpr int32_t kOther = 5;
  using TModel = TDiskRowsById;
  // Third: kept pages, and a session's changed pages past one moved out of
  // memory at every change.
  for (const int mode : {0, 1, 2}) {
    const bool keep = mode != 1;
    SCOPED_TRACE(mode == 0 ? "kept page" : mode == 1 ? "fetched page" : "kept page, changes moved out");
    krvtest::TSetForScope<bool> keeping(gKRVKeepChangePage, keep);
    krvtest::TSetForScope<int64_t> spilling(TKRVPageManager::SpillThreshold,
                                            mode == 2 ? 4096 : TKRVPageManager::SpillThreshold);
    TFaultyPageManager m;
    m.CreateDatabase(FScratch.Dir() + "/" + std::to_string(mode) + ".krv", TKRVPassword{}, 4096, 8);
    auto t = NewTable(m, 40);  // about 100 records a page
    TModel mine;
    ASSERT_NO_FATAL_FAILURE(InsertCommitted(m, *t, 400, mine));
    TModel committed = mine;
    auto remove = [&](int32_t session, TModel& model, const TKRVRecordID& rid) {
      ASSERT_TRUE(t->Records->DeleteRecord(session, rid)) << rid.PageNo << " " << rid.SlotNo;
      model.erase(rid);
    };
    auto sees = [&](int32_t session, const TModel& model, const char* when) {
      std::vector<int32_t> values;
      for (const auto& entry : model) values.push_back(entry.second);
      ASSERT_EQ(t->Walk(true, session), values) << when << " session " << session;
      for (const auto& entry : model) ASSERT_EQ(t->Read(entry.first, session), entry.second) << when;
    };

    // Every third row in page order: with the kept page one record page
    // fetch a page, beside the page list's leaf each delete loads. A record
    // deleted twice is not found the second time.
    m.Calls = 0;
    std::vector<TKRVRecordID> gone;
    int32_t n = 0;
    for (const auto& entry : TModel(mine))
      if (n++ % 3 == 0) {
        remove(kSession, mine, entry.first);
        gone.push_back(entry.first);
      }
    if (keep) {
      EXPECT_LE(m.Calls, static_cast<int32_t>(gone.size()) + 8);
    }
    // Each row read right before its delete (the page the delete before
    // wrote), and by both sessions right after it.
    n = 0;
    for (const auto& entry : TModel(mine))
      if (n++ % 4 == 1) {
        ASSERT_EQ(t->Read(entry.first), entry.second);
        remove(kSession, mine, entry.first);
        gone.push_back(entry.first);
        ASSERT_FALSE(t->Exists(entry.first));
        ASSERT_EQ(t->Read(entry.first, kOther), entry.second);
      }
    EXPECT_FALSE(t->Records->DeleteRecord(kSession, gone.back()));
    sees(kSession, mine, "every third gone");
    sees(kOther, committed, "every third gone");
    t->Records->CheckRecordCount(kSession);

    // The other session deletes from its own copies of the same pages, row
    // for row with this one; updates and inserts between deletes.
    TModel others = committed;
    auto it = mine.begin();
    for (int32_t i = 0; i < 10; ++i) {
      const TKRVRecordID rid = (it++)->first;
      remove(kOther, others, rid);
      if (i % 2 == 0) {
        remove(kSession, mine, rid);
      } else {
        std::vector<uint8_t> row = t->Row(6000 + i, "u");
        ASSERT_TRUE(t->Records->UpdateRecord(kSession, row.data(), rid));
        mine[rid] = 6000 + i;
        TKRVRecordID inserted;
        ASSERT_TRUE(t->Insert(7000 + i, inserted));
        mine[inserted] = 7000 + i;
      }
    }
    sees(kSession, mine, "both deleting");
    sees(kOther, others, "both deleting");
    m.CancelChanges(kOther);
    sees(kOther, committed, "other rolled back");

    // Rolled back: the page objects deleted from are gone; deletes after it
    // go into the pages as committed.
    m.CancelChanges(kSession);
    mine = committed;
    t->Records->RecordCount = static_cast<int64_t>(committed.size());
    remove(kSession, mine, mine.begin()->first);
    remove(kSession, mine, mine.begin()->first);
    sees(kSession, mine, "after the rollback");

    // Two pages emptied row by row and given up, then rows inserted anew.
    const int32_t firstPage = mine.begin()->first.PageNo;
    const int32_t lastPage = std::prev(mine.end())->first.PageNo;
    for (const auto& entry : TModel(mine))
      if (entry.first.PageNo == firstPage || entry.first.PageNo == lastPage) remove(kSession, mine, entry.first);
    for (int32_t id = 11000; id < 11150; ++id) {
      TKRVRecordID rid;
      ASSERT_TRUE(t->Insert(id, rid));
      mine[rid] = id;
    }
    sees(kSession, mine, "pages given up and filled");
    t->Records->CheckRecordCount(kSession);
    m.ApplyChanges(kSession);
    committed = mine;
    sees(kOther, committed, "committed");
    for (const auto& entry : TModel(mine))
      if (entry.second >= 11000) remove(kSession, mine, entry.first);
    sees(kSession, mine, "inserted rows gone");
    m.ApplyChanges(kSession);
    sees(kOther, mine, "all committed");
    t->Records->CheckRecordCount(kSession);
  }
}

// ---- counters ----

TEST(ChangeCount, StepsPastEveryValueButMinusOne) {
  struct Case {
    int32_t from, to;
  };
  const Case cases[] = {{0, 1},   {41, 42}, {INT32_MAX - 1, INT32_MAX}, {INT32_MAX, INT32_MIN},
                        {-3, -2}, {-2, 0},  {-1, 0}};
  for (const Case& c : cases) EXPECT_EQ(TKRVDiskRecordManager::NextChangeCount(c.from), c.to) << c.from;
}

TEST_F(DiskRecordManagerTest, ChangeCountNeverReturnsToAStampTakenBefore) {
  TKRVDiskPageManager m;
  Create(m);
  auto t = NewTable(m, 100);
  TKRVRecordID rid;
  // Wrapping: the count goes on through the negative numbers.
  t->Records->ChangeCount = INT32_MAX;
  ASSERT_TRUE(t->Insert(1, rid));
  EXPECT_EQ(t->Records->ChangeCount, INT32_MIN);
  // Emptying: a cursor's stamp taken on three records must not look current
  // after the table is emptied and refilled with three others.
  t->Records->ChangeCount = 0;
  for (int32_t i = 2; i <= 3; ++i) ASSERT_TRUE(t->Insert(i, rid));
  const int32_t stamp = t->Records->ChangeCount;
  t->Records->EmptyTable(kSession);
  EXPECT_EQ(t->Records->RecordCount, 0);
  EXPECT_NE(t->Records->ChangeCount, 0);
  EXPECT_EQ(t->Walk(), std::vector<int32_t>{});
  for (int32_t i = 4; i <= 6; ++i) ASSERT_TRUE(t->Insert(i, rid));
  EXPECT_NE(t->Records->ChangeCount, stamp);
  EXPECT_GT(t->Records->ChangeCount, stamp);
  EXPECT_EQ(t->Walk(), Range(4, 6));
}

TEST(RecordCounters, BlockBytes) {
  TKRVDiskPageManager m;
  TKRVBaseFieldManager fields(nullptr);
  TKRVDiskRecordManager records(&m, &fields, 1);
  records.ChangeCount = 0x01020304;
  records.RecordCount = 0x100000005LL;  // only the low 32 bits are kept
  uint8_t buffer[12] = {};
  int32_t offset = 2;
  records.SaveCounters(buffer, offset, 12);
  EXPECT_EQ(offset, 10);
  const uint8_t expected[12] = {0, 0, 0x04, 0x03, 0x02, 0x01, 0x05, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(buffer, expected, 12), 0);
  buffer[9] = 0x80;  // a record count read back sign-extended
  offset = 2;
  records.LoadCounters(buffer, offset, 12);
  EXPECT_EQ(records.ChangeCount, 0x01020304);
  EXPECT_EQ(records.RecordCount, static_cast<int32_t>(0x80000005u));
  // A block past the buffer: 20164, nothing read or moved.
  offset = 5;
  EXPECT_EQ(RaisedCode([&] { records.LoadCounters(buffer, offset, 12); }), 20164);
  EXPECT_EQ(RaisedCode([&] { records.SaveCounters(buffer, offset, 12); }), 20164);
  EXPECT_EQ(offset, 5);
  EXPECT_EQ(records.ChangeCount, 0x01020304);
  TKRVMemoryStream empty;
  EXPECT_EQ(RaisedCode([&] { records.LoadFromStream(empty); }), 20184);
}

// ---- all or nothing ----

// Stops an insert and a delete at every page fetch and allocation in turn:
// an operation either succeeds or leaves the records, the counters and the
// index as they were, and the committed file agrees.
TEST_F(DiskRecordManagerTest, FailedChangesLeaveEverythingAsItWas) {
  TFaultyPageManager m;
  Create(m);
  auto t = NewTable(m, 100);
  std::vector<TKRVRecordID> ids;
  for (int32_t i = 1; i <= 40; ++i) {  // the first page full: the next insert adds a page
    TKRVRecordID rid;
    ASSERT_TRUE(t->Insert(i, rid));
    ids.push_back(rid);
  }
  m.ApplyChanges(kSession);
  std::vector<int32_t> expected = Range(1, 40);
  int32_t nextId = 100;
  int32_t failures = 0;
  for (int32_t failAt = 1; failAt < 12; ++failAt) {
    // Insert.
    const int64_t count = t->Records->RecordCount;
    const int32_t changes = t->Records->ChangeCount;
    m.Calls = 0;
    m.FailAt = failAt;
    TKRVRecordID rid;
    const bool inserted = t->Insert(nextId, rid);
    m.FailAt = 0;
    if (inserted) {
      expected.push_back(nextId);
    } else {
      ++failures;
      EXPECT_EQ(t->Records->RecordCount, count) << failAt;
      EXPECT_EQ(t->Records->ChangeCount, changes) << failAt;
    }
    ++nextId;
    ASSERT_EQ(Sorted(t->Walk()), Sorted(expected)) << failAt;
    t->Records->CheckRecordCount(kSession);
    m.ApplyChanges(kSession);
    ASSERT_EQ(Sorted(t->Walk()), Sorted(expected)) << failAt;
    // Delete the record just added (emptying the new page) or record 1.
    const TKRVRecordID victim = inserted ? rid : ids[0];
    const int32_t victimId = inserted ? nextId - 1 : 1;
    if (!inserted && std::find(expected.begin(), expected.end(), 1) == expected.end()) continue;
    m.Calls = 0;
    m.FailAt = failAt;
    bool deleted = false;
    const int32_t code = RaisedCode([&] { deleted = t->Records->DeleteRecord(kSession, victim); });
    m.FailAt = 0;
    if (code == 0) {
      ASSERT_TRUE(deleted);
      expected.erase(std::find(expected.begin(), expected.end(), victimId));
    } else {
      ++failures;
      EXPECT_EQ(code, 99999);
      EXPECT_EQ(t->Read(victim), victimId);
    }
    ASSERT_EQ(Sorted(t->Walk()), Sorted(expected)) << failAt;
    t->Records->CheckRecordCount(kSession);
    m.ApplyChanges(kSession);
  }
  EXPECT_GT(failures, 3);
  // The committed file agrees with what was answered.
  const TSaved saved = Save(*t);
  t.reset();
  m.CloseDatabase();
  TKRVDiskPageManager reopened;
  Open(reopened);
  auto again = Load(reopened, saved, 100);
  again->Records->CheckRecordCount(kSession);
  EXPECT_EQ(Sorted(again->Walk()), Sorted(expected));
}

// ---- acceptance: repair mode and old files ----

// A page of the table whose header no longer names it (as a damaged page or
// a file of an older format may have).
TEST_F(DiskRecordManagerTest, PagesAreAcceptedWithoutChecksInRepairModeAndOldFiles) {
  TSaved saved;
  int32_t pageNo = 0;
  {
    TKRVDiskPageManager m;
    Create(m);
    auto t = NewTable(m, 100);
    TKRVRecordID rid;
    for (int32_t i = 1; i <= 3; ++i) ASSERT_TRUE(t->Insert(i, rid));
    m.ApplyChanges(kSession);
    pageNo = rid.PageNo;
    saved = Save(*t);
    uint8_t noTable[4];
    KRVPutI32LE(noTable, -1);
    m.WritePageBytes(noTable, pageNo, KRVPageHeader::kTableId, 4);
  }
  struct Case {
    bool repairMode;
    double version;
    bool accepted;
  };
  const Case cases[] = {{false, 6.09, false}, {true, 6.09, true}, {false, 2.5, true}, {false, 2.99, false}};
  for (const Case& c : cases) {
    {
      // The format version in the file header (a float64 at offset 18).
      TKRVDiskPageManager m;
      Open(m);
      TKRVFileHeader h = m.GetFileHeader();
      h.FormatVersion = c.version;
      uint8_t bytes[TKRVFileHeader::kSize];
      h.Encode(bytes);
      m.DatabaseFile().WriteBuffer(bytes, 1, m.HeaderPosition(), TKRVFileHeader::kSize);
    }
    TKRVDiskPageManager m;
    Open(m);
    m.FreeSpaceManager()->RepairMode = c.repairMode;
    auto t = Load(m, saved, 100);
    EXPECT_EQ(t->Walk(), c.accepted ? Range(1, 3) : std::vector<int32_t>{}) << c.repairMode << " " << c.version;
    EXPECT_EQ(t->Read({pageNo, 1}), c.accepted ? 2 : -1);
  }
}

// ---- repair ----

TEST_F(DiskRecordManagerTest, RebuildFindsEveryReadableRecordOfTheTable) {
  // 90-byte records: R = 4055 / 90.125 = 44, B = 6; bits 4..7 of bitmap
  // byte 5 stand for slots 44..47, which do not exist.
  constexpr int32_t kSize = 90;
  TSaved saved, otherSaved;
  std::vector<TKRVRecordID> ids;
  {
    TKRVDiskPageManager m;
    Create(m);
    auto t = NewTable(m, kSize);
    ASSERT_EQ(t->Records->RecordsPerPage(), 44);
    auto other = NewTable(m, kSize, kTableId + 1);
    for (int32_t i = 1; i <= 130; ++i) {
      TKRVRecordID rid;
      ASSERT_TRUE(t->Insert(i, rid));
      ids.push_back(rid);
      ASSERT_TRUE(other->Insert(1000 + i, rid));
    }
    // The second page emptied and freed: its old records must not come back.
    for (int32_t i = 44; i < 88; ++i) ASSERT_TRUE(t->Records->DeleteRecord(kSession, ids[static_cast<size_t>(i)]));
    m.ApplyChanges(kSession);
    saved = Save(*t);
    otherSaved = Save(*other);
    // Damage: the index root's data zeroed, and the last page (42 records,
    // slots 0..41) with the bits of the missing slots set too.
    std::vector<uint8_t> zeros(4096 - 40, 0);
    m.WritePageBytes(zeros.data(), saved.Root, 40, static_cast<int32_t>(zeros.size()));
    uint8_t bits = 0xF3;
    m.WritePageBytes(&bits, ids[129].PageNo, 40 + 5, 1);
  }
  TKRVDiskPageManager m;
  Open(m);
  m.FreeSpaceManager()->RepairMode = true;
  auto t = Load(m, saved, kSize);
  EXPECT_NE(RaisedCode([&] { t->Walk(); }), 0);  // the damaged index cannot be walked
  const int32_t changes = t->Records->ChangeCount;
  EXPECT_EQ(t->Records->RebuildPageIndex(kSession), saved.Root);
  EXPECT_NE(t->Records->PageIndex().RootPageNo, saved.Root);
  EXPECT_NE(t->Records->ChangeCount, changes);
  EXPECT_EQ(t->Records->RecordCount, 86);
  t->Records->CheckRecordCount(kSession);
  std::vector<int32_t> expected = Range(1, 44);
  for (int32_t i = 89; i <= 130; ++i) expected.push_back(i);
  std::vector<int32_t> walked;
  t->Records->ForEachRecord(kSession, [&](const TKRVRecordID& rid, const uint8_t* record) {
    EXPECT_EQ(rid, ids[static_cast<size_t>(TTable::IdOf(record) - 1)]);
    walked.push_back(TTable::IdOf(record));
    return true;
  });
  EXPECT_EQ(walked, expected);
  m.ApplyChanges(kSession);
  m.FreeSpaceManager()->RepairMode = false;
  EXPECT_EQ(t->Walk(), expected);
  // The other table is untouched and still reads whole.
  auto other = Load(m, otherSaved, kSize, kTableId + 1);
  EXPECT_EQ(other->Walk().size(), 130u);
  // The last page has room for two more, in its real slots.
  TKRVRecordID rid;
  ASSERT_TRUE(t->Insert(999, rid));
  EXPECT_EQ(rid.PageNo, ids[129].PageNo);
  EXPECT_EQ(rid.SlotNo, 42);
  ASSERT_TRUE(t->Insert(998, rid));
  EXPECT_EQ(rid.SlotNo, 43);
  ASSERT_TRUE(t->Insert(997, rid));
  EXPECT_NE(rid.PageNo, ids[129].PageNo);
  t->Records->CheckRecordCount(kSession);
}

// ---- the stored bytes ----

// A 512-byte page (D = 472) of a table whose disk record is 10 bytes: null
// bitmap, int32 ID, 5-byte NAME (R = 471 / 10.125 = 46, B = 6). Records 1
// "ab", 2 "cd", 3 "ef" inserted, record 2 deleted: bitmap 05 (slots 0 and
// 2), slot 1 keeps its old bytes. The header: magic, counter (random, not
// compared), kind 0x000A, next -1, CRC 0, table id 0x4D at 22, -1 at 26.
const char kRecordPageDump[] =
    "0000: 4B 52 56 50 00 00 00 00 0A 00 FF FF FF FF 00 00\n"
    "0010: 00 00 00 00 00 00 4D 00 00 00 FF FF FF FF 00 00\n"
    "0020: 00 00 00 00 00 00 00 00 05 00 00 00 00 00 00 01\n"
    "0030: 00 00 00 61 62 00 00 00 00 02 00 00 00 63 64 00\n"
    "0040: 00 00 00 03 00 00 00 65 66 00 00 00\n";

TEST_F(DiskRecordManagerTest, RecordPageBytes) {
  TKRVDiskPageManager m;
  Create(m, 512);
  auto t = NewTable(m, 10);
  ASSERT_EQ(t->Records->RecordsPerPage(), 46);
  TKRVRecordID ids[3];
  const char* names[] = {"ab", "cd", "ef"};
  for (int32_t i = 0; i < 3; ++i) {
    std::vector<uint8_t> row = t->Row(i + 1, names[i]);
    ASSERT_TRUE(t->Records->InsertRecord(kSession, row.data(), ids[i]));
  }
  ASSERT_TRUE(t->Records->DeleteRecord(kSession, ids[1]));
  m.ApplyChanges(kSession);
  std::vector<uint8_t> page(512);
  m.ReadPageBytes(page.data(), ids[0].PageNo, 0, 512);
  std::memset(page.data() + KRVPageHeader::kChangeCounter, 0, 4);
  EXPECT_EQ(page, FromHexDump(kRecordPageDump, 512));
  // Read back from the same bytes by a manager that only has the file.
  const TSaved saved = Save(*t);
  auto again = Load(m, saved, 10);
  EXPECT_EQ(again->Walk(), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(again->Read(ids[2]), 3);
}

}  // namespace
