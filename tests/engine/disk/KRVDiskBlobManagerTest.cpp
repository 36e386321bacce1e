#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "KRVTestUtil.h"
#include "engine/disk/KRVDiskBlobManager.h"
#include "engine/disk/KRVDiskMessages.h"
#include "engine/disk/KRVDiskPageManager.h"
#include "engine/foundation/KRVCompressedBLOBStream.h"
#include "engine/foundation/KRVContainers.h"
#include "engine/foundation/KRVKeyPath.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/foundation/KRVStreams.h"
#include "engine/storage/KRVFieldManager.h"
#include "engine/storage/KRVTableBLOBStream.h"
#include "engine/storage/KRVTableData.h"

namespace {

using krvtest::RaisedCode;

constexpr int32_t kSys = -2;
constexpr int32_t kSession = 7;

std::vector<uint8_t> Pattern(int64_t size, uint32_t seed) {
  std::vector<uint8_t> v(static_cast<size_t>(size));
  for (auto& b : v) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return v;
}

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

// The records of a table in memory, in insertion order: what the BLOB
// manager walks when it empties the table or rebuilds its index.
class TFakeRecordManager : public TKRVBaseRecordManager {
 public:
  void EmptyTable(int32_t) override { Records.clear(); }
  bool InsertRecord(int32_t, const uint8_t* record, TKRVRecordID& recordId) override {
    Records.emplace_back(record, record + MemoryRecordSize);
    recordId = {static_cast<int32_t>(Records.size()), 0};
    return true;
  }
  bool UpdateRecord(int32_t, const uint8_t* record, const TKRVRecordID& recordId) override {
    Records.at(static_cast<size_t>(recordId.PageNo - 1)).assign(record, record + MemoryRecordSize);
    return true;
  }
  bool DeleteRecord(int32_t, const TKRVRecordID&) override { return false; }
  void GetRecord(int32_t, TKRVGetRecordRequest& request) override {
    size_t next = request.BeforeFirst ? 0 : static_cast<size_t>(request.RecordID.PageNo);
    if (next >= Records.size()) {
      request.Result = kKRVGetRecordEOF;
      return;
    }
    std::memcpy(request.RecordBuffer, Records[next].data(), static_cast<size_t>(MemoryRecordSize));
    // The stored form has no cache handles.
    request.RecordID = {static_cast<int32_t>(next + 1), 0};
    request.BeforeFirst = false;
    request.Result = kKRVGetRecordFound;
  }
  int32_t CompareRecordIDs(const TKRVRecordID&, const TKRVRecordID&) override { return 0; }
  int64_t EstimateRecNo(int32_t, const TKRVRecordID&) override { return -1; }

  std::vector<std::vector<uint8_t>> Records;
};

// A table with ID INTEGER, DOC BLOB, NOTE MEMO in a new database file.
class DiskBlobTest : public ::testing::Test {
 protected:
  krvtest::TScratchDir FScratch;  // first: outlives every open file

  void SetUp() override { Start(4096); }
  void TearDown() override { Stop(); }

  void Start(uint16_t pageSize) {
    Stop();
    FPath = FScratch.Dir() + "/db.krv";
    {
      TKRVDiskPageManager creator;
      creator.CreateDatabase(FPath, TKRVPassword{}, pageSize, 8);
    }
    OpenFile();
    FFields = std::make_unique<TKRVBaseFieldManager>(nullptr);
    AddField("ID", aftInteger);
    AddField("DOC", aftBlob)->BlobBlockSize = 4096;
    AddField("NOTE", aftMemo)->BlobBlockSize = 4096;
    FFields->CalculateOffsets();
    FFields->ResetAutoincCounters();
    FRecords.MemoryRecordSize = FFields->FieldDefs.GetRecordBufferSize();
    MakeManager();
    FBlobs->CreateTable();
    FPages->ApplyChanges(kSys);
  }
  void OpenFile() {
    FPages = std::make_unique<TKRVDiskPageManager>();
    bool readOnly = false, repair = false, multiUser = false;
    FPages->OpenDatabase(FPath, TKRVPassword{}, readOnly, repair, false, multiUser);
  }
  void MakeManager() { FBlobs = std::make_unique<TKRVDiskBlobManager>(FPages.get(), &FRecords, FFields.get()); }
  void Stop() {
    if (FBlobs) FBlobs.reset();
    FPages.reset();
  }
  // Commits, closes and opens the file again with a new manager that reads
  // its metadata back.
  void Reopen() {
    FPages->ApplyChanges(kSys);
    FPages->ApplyChanges(kSession);
    TKRVMemoryStream meta;
    FBlobs->SaveToStream(meta);
    FBlobs.reset();
    FPages.reset();
    OpenFile();
    MakeManager();
    meta.SetPosition(0);
    FBlobs->LoadFromStream(meta);
  }
  TKRVFieldDef* AddField(const std::string& name, TKRVAdvancedFieldType type) {
    TKRVFieldDef* f = FFields->FieldDefs.AddFieldDef();
    f->Name = name;
    f->ObjectID = 100 + FFields->FieldDefs.GetCount();
    f->SetDataType(type, 0);
    return f;
  }
  std::vector<uint8_t> NewRecord() {
    std::vector<uint8_t> r(static_cast<size_t>(FRecords.MemoryRecordSize), 0);
    std::memset(r.data(), 0xFF, static_cast<size_t>(FFields->NullBitmapSize()));
    // No stored value yet.
    for (int32_t f : {kDoc, kNote}) FBlobs->SetLocator(r.data(), f, {-1, kKRVLargeBlobId});
    return r;
  }
  std::vector<uint8_t> PageBytes(int32_t pageNo) {
    std::vector<uint8_t> bytes(FPages->PageSize());
    FPages->ReadPageBytes(bytes.data(), pageNo, 0, FPages->PageSize());
    return bytes;
  }
  int32_t D() const { return FPages->PageDataSize(); }

  // Stored values straight through the manager.
  TKRVBlobLocator Write(const std::vector<uint8_t>& bytes, int32_t session = kSys) {
    TKRVBlobCache cache;
    cache.SetData(bytes.data(), static_cast<int64_t>(bytes.size()));
    cache.BlockCount = 1;
    cache.UncompressedSize = static_cast<int64_t>(bytes.size()) + 1000;
    TKRVBlobLocator locator;
    FBlobs->WriteBlob(session, cache, locator);
    return locator;
  }
  std::vector<uint8_t> Read(const TKRVBlobLocator& locator, int32_t session = kSys) {
    TKRVBlobCache cache;
    FBlobs->ReadBlob(session, cache, locator);
    EXPECT_EQ(cache.Modified, 0);
    return std::vector<uint8_t>(cache.Data, cache.Data + cache.StoredSize());
  }
  int32_t Used(int32_t pageNo, int32_t session = kSys) { return FBlobs->PageIndex->GetUsedSpace(session, pageNo); }
  // The shared pages the index lists, with their values.
  std::map<int32_t, int32_t> IndexEntries(int32_t session = kSys) {
    std::map<int32_t, int32_t> entries;
    TKRVKeyPath path;
    for (bool more = FBlobs->PageIndex->First(session, path); more; more = FBlobs->PageIndex->Next(session, path))
      entries[FBlobs->PageIndex->GetPageNoAtPath(session, path)] = FBlobs->PageIndex->GetValueAtPath(session, path);
    return entries;
  }

  static constexpr int32_t kDoc = 1;
  static constexpr int32_t kNote = 2;
  std::string FPath;
  std::unique_ptr<TKRVDiskPageManager> FPages;
  std::unique_ptr<TKRVBaseFieldManager> FFields;
  TFakeRecordManager FRecords;
  std::unique_ptr<TKRVDiskBlobManager> FBlobs;
};

// ------------------------------------------------------------ stored values

TEST(DiskBlobFormat, SmallOrLargeAndPageCounts) {
  struct Case {
    int64_t stored;
    bool small;
    int32_t pages;  // as a large value
  };
  // D = 4056: a shared entry needs stored + 24 < D; a large value holds
  // D - 32 = 4024 bytes on its first page and 4056 on every further one.
  const Case cases[] = {{0, true, 1},         {1, true, 1},         {4031, true, 2},
                        {4032, false, 2},     {4024, true, 1},      {4025, true, 2},
                        {4024 + 4056, false, 2}, {4024 + 4057, false, 3}, {10000, false, 3},
                        {-1, false, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(KRVIsSmallBlobSize(c.stored, 4056), c.small) << c.stored;
    EXPECT_EQ(KRVLargeBlobPageCount(c.stored, 4056), c.pages) << c.stored;
  }
}

TEST_F(DiskBlobTest, ValuesOfEverySizeComeBackAfterReopen) {
  // The shared / large boundary, page-sized values, list placements (behind
  // the data, exactly filling a page, on a page of its own) and 10 MB.
  const int64_t d = D();
  const std::vector<int64_t> sizes = {1,         2,         4031,      4032,     d - 32,        d,
                                      10000,     d - 32 + d, d - 32 + d - 4, d - 32 + d - 3, 3 * d + 1,
                                      10 << 20};
  std::vector<TKRVBlobLocator> locators;
  for (size_t i = 0; i < sizes.size(); ++i) {
    locators.push_back(Write(Pattern(sizes[i], static_cast<uint32_t>(i + 1))));
    EXPECT_EQ(locators.back().IsLarge(), sizes[i] > 4031) << sizes[i];
  }
  Reopen();
  const int32_t total = FPages->GetTotalPageCount();
  for (size_t i = 0; i < sizes.size(); ++i)
    EXPECT_EQ(Read(locators[i]), Pattern(sizes[i], static_cast<uint32_t>(i + 1))) << sizes[i];
  // Every value deleted: the index is empty again, and the pages are free
  // for the next values (the file does not grow beyond what it was).
  for (TKRVBlobLocator& l : locators) {
    FBlobs->DeleteBlob(kSys, l);
    EXPECT_EQ(l, (TKRVBlobLocator{-1, kKRVLargeBlobId}));
  }
  EXPECT_TRUE(IndexEntries().empty());
  FPages->ApplyChanges(kSys);
  for (size_t i = 0; i < sizes.size(); ++i) Write(Pattern(sizes[i], 99));
  FPages->ApplyChanges(kSys);
  EXPECT_LE(FPages->GetTotalPageCount(), total);
}

TEST_F(DiskBlobTest, RandomValuesAgainstAModel) {
  std::mt19937 random(20261212);
  std::map<int32_t, std::pair<TKRVBlobLocator, std::vector<uint8_t>>> model;
  int32_t next = 0;
  for (int32_t step = 0; step < 400; ++step) {
    const uint32_t action = random() % 10;
    if (action < 5 || model.empty()) {
      const int64_t size = random() % 3 == 0 ? 1 + random() % 20000 : 1 + random() % 1500;
      std::vector<uint8_t> bytes = Pattern(size, static_cast<uint32_t>(random()));
      model[next++] = {Write(bytes), bytes};
    } else {
      auto it = model.begin();
      std::advance(it, static_cast<long>(random() % model.size()));
      if (action < 8) {
        FBlobs->DeleteBlob(kSys, it->second.first);
        model.erase(it);
      } else {
        ASSERT_EQ(Read(it->second.first), it->second.second) << step;
      }
    }
    if (step % 97 == 0) Reopen();
  }
  Reopen();
  // Every value as written; the index holds exactly the used bytes of each
  // shared page.
  std::map<int32_t, int32_t> used;
  for (auto& [key, entry] : model) {
    ASSERT_EQ(Read(entry.first), entry.second) << key;
    if (!entry.first.IsLarge()) used[entry.first.PageNo] += 22 + static_cast<int32_t>(entry.second.size());
  }
  EXPECT_EQ(IndexEntries(), used);
}

// The 10000-byte example: data pages of 4024, 4056 and 1920 bytes, the list
// of three entries behind the data on the third page.
TEST_F(DiskBlobTest, LargeValuePagesAndListAsLaidOut) {
  const std::vector<uint8_t> bytes = Pattern(10000, 5);
  const TKRVBlobLocator l = Write(bytes);
  FPages->ApplyChanges(kSys);
  const std::vector<uint8_t> first = PageBytes(l.PageNo);
  const uint8_t* data = first.data() + 40;
  EXPECT_EQ(KRVGetU16LE(first.data() + 8), kKRVPageTableBlob);
  EXPECT_EQ(KRVGetI32LE(data + 2), 1);         // block count
  EXPECT_EQ(KRVGetU64LE(data + 6), 10000u);    // stored size
  EXPECT_EQ(KRVGetU64LE(data + 14), 11000u);   // uncompressed size
  const int32_t listPage = KRVGetI32LE(data + 22);
  EXPECT_EQ(KRVGetU16LE(data + 26), 1920);
  EXPECT_EQ(KRVGetI32LE(data + 28), 3);
  EXPECT_EQ(std::memcmp(data + 32, bytes.data(), 4024), 0);
  const std::vector<uint8_t> third = PageBytes(listPage);
  const int32_t second = KRVGetI32LE(third.data() + 40 + 1920 + 4);
  EXPECT_EQ(KRVGetI32LE(third.data() + 40 + 1920), l.PageNo);
  EXPECT_EQ(KRVGetI32LE(third.data() + 40 + 1920 + 8), listPage);
  EXPECT_EQ(KRVGetI32LE(third.data() + 10), -1);  // no further list page
  EXPECT_EQ(std::memcmp(PageBytes(second).data() + 40, bytes.data() + 4024, 4056), 0);
  EXPECT_EQ(std::memcmp(third.data() + 40, bytes.data() + 8080, 1920), 0);
}

// A list longer than the room behind the data continues on new pages linked
// through the header's next-page field.
TEST_F(DiskBlobTest, LongListRunsOverLinkedPages) {
  Stop();
  Start(512);  // D = 472: 118 list entries per page
  const int64_t size = 440 + 299 * 472 + 400;  // 301 data pages, 72 bytes free on the last
  const std::vector<uint8_t> bytes = Pattern(size, 9);
  TKRVBlobLocator l = Write(bytes);
  Reopen();
  EXPECT_EQ(Read(l), bytes);
  const std::vector<uint8_t> first = PageBytes(l.PageNo);
  EXPECT_EQ(KRVGetI32LE(first.data() + 40 + 28), 301);
  EXPECT_EQ(KRVGetU16LE(first.data() + 40 + 26), 400);
  // 18 entries behind the data, then 118 + 118 + 47 on three more pages.
  int32_t pageNo = KRVGetI32LE(first.data() + 40 + 22);
  int32_t listPages = 0;
  for (; pageNo != -1 && listPages < 10; ++listPages) pageNo = KRVGetI32LE(PageBytes(pageNo).data() + 10);
  EXPECT_EQ(listPages, 4);
  FBlobs->DeleteBlob(kSys, l);
  EXPECT_EQ(FPages->RemovedCount(kSys), 301 + 3);
}

// ------------------------------------------------------------ shared pages

// Shared page bytes worked out by hand: two entries, ids 0 and 1.
//   data 0:  02 00                  BlobCount 2
//   data 2:  00 00 | 01 00 00 00 | 03 00.. | E8 03 00..   id 0, 1 block, 3 stored, 1003 uncompressed
//   data 24: 41 42 43               "ABC"
//   data 27: 01 00 | 01 00 00 00 | 02 00.. | E6 03 00..   id 1, 1 block, 2 stored, 1002
//   data 49: 44 45                  "DE"
const char kSharedPageDump[] =
    "0028: 02 00 00 00 01 00 00 00 03 00 00 00 00 00 00 00\n"
    "0038: EB 03 00 00 00 00 00 00 41 42 43 01 00 01 00 00\n"
    "0048: 00 02 00 00 00 00 00 00 00 EA 03 00 00 00 00 00\n"
    "0058: 00 44 45\n";

TEST_F(DiskBlobTest, SharedPageBytesAsDocumented) {
  const TKRVBlobLocator a = Write({'A', 'B', 'C'});
  const TKRVBlobLocator b = Write({'D', 'E'});
  ASSERT_EQ(a, (TKRVBlobLocator{3, 0}));
  EXPECT_EQ(b, (TKRVBlobLocator{3, 1}));
  FPages->ApplyChanges(kSys);
  std::vector<uint8_t> page = PageBytes(a.PageNo);
  const std::vector<uint8_t> expected = FromHexDump(kSharedPageDump, 4096);
  EXPECT_EQ(std::memcmp(page.data() + 40, expected.data() + 40, 4056), 0);
  EXPECT_EQ(KRVGetU16LE(page.data() + 8), kKRVPageTableBlob);
  EXPECT_EQ(Used(a.PageNo), 25 + 24);
  // The bytes read back as the two values.
  EXPECT_EQ(Read(a), (std::vector<uint8_t>{'A', 'B', 'C'}));
  EXPECT_EQ(Read(b), (std::vector<uint8_t>{'D', 'E'}));
}

// Large value bytes worked out by hand: 4032 stored bytes on 4096-byte
// pages of a new file (BLOB page index root on page 2) take pages 3 and 4:
// 4024 bytes behind the 32-byte head of page 3, 8 on page 4, then the list
// {3, 4} at page 4's data offset 8.
//   page 3, data 0:  FF FF                    id field, not used
//                    01 00 00 00              block count 1
//                    C0 0F 00 00 00 00 00 00  stored size 4032
//                    A8 13 00 00 00 00 00 00  uncompressed size 5032
//                    04 00 00 00 08 00 02 00 00 00   list at page 4, offset 8, 2 pages
const char kLargeFirstPageDump[] =
    "0028: FF FF 01 00 00 00 C0 0F 00 00 00 00 00 00 A8 13\n"
    "0038: 00 00 00 00 00 00 04 00 00 00 08 00 02 00 00 00\n";
//   page 4, data 8:  03 00 00 00 04 00 00 00
const char kLargeListDump[] = "0030: 03 00 00 00 04 00 00 00\n";

TEST_F(DiskBlobTest, LargeValueBytesAsDocumented) {
  const std::vector<uint8_t> stored = Pattern(4032, 3);
  const TKRVBlobLocator l = Write(stored);
  ASSERT_EQ(FBlobs->PageIndex->RootPageNo, 2);
  ASSERT_EQ(l, (TKRVBlobLocator{3, kKRVLargeBlobId}));
  FPages->ApplyChanges(kSys);
  const std::vector<uint8_t> first = PageBytes(3);
  const std::vector<uint8_t> second = PageBytes(4);
  const std::vector<uint8_t> head = FromHexDump(kLargeFirstPageDump, 72);
  EXPECT_EQ(std::vector<uint8_t>(first.begin() + 40, first.begin() + 72),
            std::vector<uint8_t>(head.begin() + 40, head.end()));
  const std::vector<uint8_t> list = FromHexDump(kLargeListDump, 56);
  EXPECT_EQ(std::vector<uint8_t>(second.begin() + 48, second.begin() + 56),
            std::vector<uint8_t>(list.begin() + 48, list.end()));
  EXPECT_EQ(std::memcmp(first.data() + 72, stored.data(), 4024), 0);
  EXPECT_EQ(std::memcmp(second.data() + 40, stored.data() + 4024, 8), 0);
  EXPECT_EQ(KRVGetI32LE(second.data() + 10), -1);
  // The header's table id is left as a new page has it.
  EXPECT_EQ(KRVGetI32LE(first.data() + 22), -1);
}

TEST_F(DiskBlobTest, DeleteMovesLaterEntriesDownAndTheLastFreesThePage) {
  const TKRVBlobLocator a = Write(Pattern(100, 1));
  TKRVBlobLocator b = Write(Pattern(200, 2));
  TKRVBlobLocator c = Write(Pattern(300, 3));
  ASSERT_EQ(b, (TKRVBlobLocator{a.PageNo, 1}));
  ASSERT_EQ(c, (TKRVBlobLocator{a.PageNo, 2}));
  FBlobs->DeleteBlob(kSys, b);
  EXPECT_EQ(Used(a.PageNo), 122 + 322);
  {
    TKRVPageRef page = TKRVPageRef::Get(*FPages, kSys, a.PageNo, kKRVPageTableBlob, false);
    TKRVSmallBlobPage view(page.Page());
    EXPECT_EQ(view.GetBlobCount(), 2);
    EXPECT_EQ(view.EntryPointer(1), 2 + 122);  // id 2 moved down over id 1
    EXPECT_EQ(view.EntryHeader(1).BlobId, 2);
  }
  EXPECT_EQ(Read(c), Pattern(300, 3));
  // A new entry takes the first id from the count on that is free.
  const TKRVBlobLocator d = Write(Pattern(5, 4));
  EXPECT_EQ(d.BlobId, 3);
  for (TKRVBlobLocator l : {a, c, d}) FBlobs->DeleteBlob(kSys, l);
  EXPECT_EQ(Used(a.PageNo), -1);
  EXPECT_EQ(FPages->RemovedCount(kSys), 1);
}

// ------------------------------------------------------------ locators that do not hold

TEST_F(DiskBlobTest, Id255NamesEitherKindAsThePagesSay) {
  Stop();
  Start(8192);  // room for 256 one-byte entries on one page
  std::vector<TKRVBlobLocator> smalls;
  for (int32_t i = 0; i < 256; ++i) smalls.push_back(Write({static_cast<uint8_t>(i)}));
  const TKRVBlobLocator small255 = smalls[255];
  ASSERT_EQ(small255, (TKRVBlobLocator{smalls[0].PageNo, 255}));
  const std::vector<uint8_t> big = Pattern(20000, 8);
  const TKRVBlobLocator large = Write(big);
  // A large value's locator with id 255, as older files wrote it.
  TKRVBlobLocator large255{large.PageNo, 255};
  Reopen();
  EXPECT_FALSE(FBlobs->ResolveIsLarge(kSys, small255));
  EXPECT_TRUE(FBlobs->ResolveIsLarge(kSys, large255));
  EXPECT_EQ(Read(small255), std::vector<uint8_t>{255});
  EXPECT_EQ(Read(large255), big);
  const int32_t usedBefore = Used(small255.PageNo);
  TKRVBlobLocator l = small255;
  FBlobs->DeleteBlob(kSys, l);
  EXPECT_EQ(Used(small255.PageNo), usedBefore - 23);
  EXPECT_EQ(FPages->RemovedCount(kSys), 0);
  FBlobs->DeleteBlob(kSys, large255);
  EXPECT_EQ(FPages->RemovedCount(kSys), 3);
  EXPECT_EQ(Read(smalls[254]), std::vector<uint8_t>{254});
}

TEST_F(DiskBlobTest, LocatorsThePagesDoNotConfirmAreCodedErrorsAndFreeNothing) {
  const TKRVBlobLocator shared = Write(Pattern(10, 1));
  const TKRVBlobLocator large = Write(Pattern(9000, 2));
  FPages->ApplyChanges(kSys);
  const std::vector<uint8_t> sharedBytes = PageBytes(shared.PageNo);
  const std::map<int32_t, int32_t> index = IndexEntries();
  struct Case {
    TKRVBlobLocator locator;
    int32_t code;
  };
  const Case cases[] = {
      {{shared.PageNo, 7}, 20171},                // id not on its page
      {{shared.PageNo, 255}, 20178},              // id 255: neither kind
      {{shared.PageNo, kKRVLargeBlobId}, 20173},  // a shared page taken for a large value
      {{large.PageNo, 3}, 20173},                 // a large value's page taken for a shared one
      {{large.PageNo + 1, kKRVLargeBlobId}, 20173},  // a data page in the middle
  };
  for (const Case& c : cases) {
    TKRVBlobCache cache;
    EXPECT_EQ(RaisedCode([&] { FBlobs->ReadBlob(kSys, cache, c.locator); }), c.code) << c.locator.PageNo;
    EXPECT_EQ(cache.Data, nullptr);
    TKRVBlobLocator l = c.locator;
    EXPECT_EQ(RaisedCode([&] { FBlobs->DeleteBlob(kSys, l); }), c.code) << c.locator.PageNo;
    EXPECT_EQ(l, c.locator);
  }
  EXPECT_EQ(FPages->RemovedCount(kSys), 0);
  EXPECT_EQ(IndexEntries(), index);
  FPages->ApplyChanges(kSys);
  EXPECT_EQ(PageBytes(shared.PageNo), sharedBytes);
  EXPECT_EQ(Read(large), Pattern(9000, 2));
}

TEST_F(DiskBlobTest, DamagedPagesAreRefusedNotReadPastTheirEnd) {
  const TKRVBlobLocator shared = Write(Pattern(10, 1));
  const TKRVBlobLocator large = Write(Pattern(9000, 2));
  FPages->ApplyChanges(kSys);
  Reopen();
  uint8_t bytes[8];
  // The first entry's stored size runs past the page.
  KRVPutU64LE(bytes, 5000);
  FPages->WritePageBytes(bytes, shared.PageNo, 40 + 2 + 6, 8);
  // The large value's page count no longer matches its size.
  KRVPutI32LE(bytes, 5);
  FPages->WritePageBytes(bytes, large.PageNo, 40 + 28, 4);
  Reopen();
  TKRVBlobCache cache;
  EXPECT_EQ(RaisedCode([&] { FBlobs->ReadBlob(kSys, cache, shared); }), 20173);
  EXPECT_EQ(RaisedCode([&] { FBlobs->ReadBlob(kSys, cache, large); }), 20173);
  TKRVBlobLocator l = large;
  EXPECT_EQ(RaisedCode([&] { FBlobs->DeleteBlob(kSys, l); }), 20173);
  EXPECT_EQ(FPages->RemovedCount(kSys), 0);
}

// ------------------------------------------------------------ records

class DiskBlobRecordTest : public DiskBlobTest {
 protected:
  // A value written through a table BLOB stream (zlib blocks), handed back.
  void PutValue(std::vector<uint8_t>& record, int32_t fieldNo, const std::vector<uint8_t>& value) {
    TKRVBLOBDescriptor descriptor;
    descriptor.BlockSize = 4096;
    descriptor.CompressionAlgorithm = 1;
    descriptor.CompressionLevel = 6;
    TKRVTableBLOBStream stream(std::make_unique<TKRVMemoryStream>(), true, descriptor, fieldNo, 0, nullptr);
    if (!value.empty()) stream.Write(value.data(), static_cast<int32_t>(value.size()));
    stream.Modified = true;
    FBlobs->CacheFromBlobStream(record.data(), fieldNo, stream);
  }
  // The value as the disk table reads it: the stored form into a stream, a
  // compressed BLOB stream over it.
  std::vector<uint8_t> GetValue(std::vector<uint8_t>& record, int32_t fieldNo, int32_t session = kSys) {
    TKRVMemoryStream base;
    TKRVBLOBDescriptor descriptor;
    descriptor.BlockSize = 4096;
    descriptor.CompressionAlgorithm = 1;
    FBlobs->ReadBlobIntoStream(session, record.data(), base, descriptor, fieldNo);
    base.SetPosition(0);
    TKRVCompressedBLOBStream blob(base, false, false, descriptor);
    std::vector<uint8_t> out(static_cast<size_t>(descriptor.UncompressedSize));
    if (!out.empty()) {
      EXPECT_EQ(blob.Read(out.data(), static_cast<int32_t>(out.size())), static_cast<int32_t>(out.size()));
    }
    return out;
  }
};

TEST_F(DiskBlobRecordTest, StoreReadUpdateAndEmptyThroughRecords) {
  std::vector<uint8_t> record = NewRecord();
  const std::vector<uint8_t> doc = Pattern(30000, 1);  // random bytes: stays large compressed
  const std::vector<uint8_t> note(500, 'n');           // compresses onto a shared page
  PutValue(record, kDoc, doc);
  PutValue(record, kNote, note);
  EXPECT_FALSE(IsBitSet(kDoc, record.data()));
  EXPECT_EQ(FBlobs->CacheCount(), 2);
  FBlobs->StoreRecordBlobs(kSession, record.data());
  EXPECT_EQ(FBlobs->CacheCount(), 0);
  const TKRVBlobLocator docAt = FBlobs->GetLocator(record.data(), kDoc);
  const TKRVBlobLocator noteAt = FBlobs->GetLocator(record.data(), kNote);
  EXPECT_TRUE(docAt.IsLarge());
  EXPECT_FALSE(noteAt.IsLarge());
  Reopen();
  // A record read back has no cache handles.
  std::vector<uint8_t> stored = record;
  FBlobs->SetLocator(stored.data(), kDoc, docAt);
  EXPECT_EQ(GetValue(stored, kDoc), doc);
  EXPECT_EQ(GetValue(stored, kNote), note);
  EXPECT_EQ(FBlobs->CacheCount(), 2);  // read once, kept until released
  const int64_t docStored = FBlobs->FindCache(stored.data(), kDoc)->StoredSize();
  // An update writes the new value elsewhere and drops the old one (here
  // for the one field alone).
  PutValue(stored, kNote, std::vector<uint8_t>(700, 'm'));
  FBlobs->StoreModifiedBlob(kSession, stored.data(), kNote, nullptr);
  EXPECT_EQ(FBlobs->FindCache(stored.data(), kNote), nullptr);
  const TKRVBlobLocator newNote = FBlobs->GetLocator(stored.data(), kNote);
  EXPECT_NE(newNote, noteAt);
  TKRVBlobCache cache;
  EXPECT_NE(RaisedCode([&] { FBlobs->ReadBlob(kSession, cache, noteAt); }), 0);
  // An empty value stores nothing: NULL, no locator.
  PutValue(stored, kDoc, {});
  EXPECT_TRUE(IsBitSet(kDoc, stored.data()));
  FBlobs->StoreRecordBlobs(kSession, stored.data());
  EXPECT_FALSE(FBlobs->GetLocator(stored.data(), kDoc).HasValue());
  EXPECT_EQ(FPages->RemovedCount(kSession), KRVLargeBlobPageCount(docStored, D()));
  FBlobs->FreeRecordCaches(stored.data(), true);
  EXPECT_EQ(GetValue(stored, kNote, kSession), std::vector<uint8_t>(700, 'm'));
  FBlobs->FreeRecordCaches(stored.data(), true);
  EXPECT_EQ(FBlobs->CacheCount(), 0);
}

TEST_F(DiskBlobRecordTest, BufferValuesRoundTrip) {
  std::vector<uint8_t> record = NewRecord();
  const std::vector<uint8_t> stored = Pattern(5000, 4);
  TKRVBlobDataInfo info{2, 12345, 5000};
  FBlobs->SetBlobData(record.data(), stored.data(), info, kDoc);
  FBlobs->StoreRecordBlobs(kSys, record.data());
  Reopen();
  const uint8_t* data = nullptr;
  TKRVBlobDataInfo back;
  FBlobs->GetBlobData(kSys, record.data(), data, back, kDoc);
  EXPECT_EQ(back.BlockCount, 2);
  EXPECT_EQ(back.UncompressedSize, 12345);
  EXPECT_EQ(back.StoredSize, 5000);
  EXPECT_EQ(std::vector<uint8_t>(data, data + 5000), stored);
  FBlobs->GetBlobData(kSys, record.data(), data, back, kNote);  // NULL
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(back.StoredSize, 0);
  FBlobs->FreeRecordCaches(record.data(), true);
}

TEST_F(DiskBlobRecordTest, FailedStoreLeavesTheOldValueAndTheNewEntry) {
  std::vector<uint8_t> record = NewRecord();
  PutValue(record, kNote, std::vector<uint8_t>(300, 'a'));
  FBlobs->StoreRecordBlobs(kSys, record.data());
  const TKRVBlobLocator old = FBlobs->GetLocator(record.data(), kNote);
  // Nearly fill the page, then let the index claim room the page does not
  // have: the next write onto it is refused.
  ASSERT_EQ(Write(Pattern(3900, 7)).PageNo, old.PageNo);
  FBlobs->PageIndex->RemoveUsedSpace(kSys, Used(old.PageNo) - 1, old.PageNo);
  FPages->ApplyChanges(kSys);
  PutValue(record, kNote, Pattern(500, 2));
  EXPECT_EQ(RaisedCode([&] { FBlobs->StoreRecordBlobs(kSys, record.data()); }), 20290);
  EXPECT_EQ(FBlobs->GetLocator(record.data(), kNote), old);
  TKRVBlobCache* cache = FBlobs->FindCache(record.data(), kNote);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->Modified, 1);
  std::vector<uint8_t> stored = record;
  KRVPutU32LE(stored.data() + FFields->FieldDefs.GetFieldDef(kNote)->Offset + 6, 0);
  EXPECT_EQ(GetValue(stored, kNote), std::vector<uint8_t>(300, 'a'));
  FBlobs->FreeRecordCaches(stored.data(), true);
  FBlobs->FreeRecordCaches(record.data(), true);
}

TEST_F(DiskBlobRecordTest, ChangeListKeepsTheOldValueUntilTheRowIsStored) {
  std::vector<uint8_t> record = NewRecord();
  PutValue(record, kDoc, Pattern(6000, 1));
  FBlobs->StoreRecordBlobs(kSys, record.data());
  const TKRVBlobLocator old = FBlobs->GetLocator(record.data(), kDoc);
  // The row operation fails: the new value goes, the old locator returns,
  // the entry stays for another try.
  PutValue(record, kDoc, Pattern(7000, 2));
  TKRVStoredBlobChanges changes;
  FBlobs->StoreRecordBlobs(kSys, record.data(), &changes);
  ASSERT_EQ(changes.size(), 1u);
  const TKRVBlobLocator fresh = FBlobs->GetLocator(record.data(), kDoc);
  EXPECT_NE(fresh, old);
  const int32_t oldPages = KRVLargeBlobPageCount(static_cast<int64_t>(Read(old).size()), D());
  EXPECT_EQ(FPages->RemovedCount(kSys), 0);
  const int32_t freshPages = KRVLargeBlobPageCount(static_cast<int64_t>(Read(fresh).size()), D());
  FBlobs->UndoStoredBlobs(kSys, record.data(), changes);
  EXPECT_EQ(FBlobs->GetLocator(record.data(), kDoc), old);
  EXPECT_EQ(FBlobs->FindCache(record.data(), kDoc)->Modified, 1);
  EXPECT_EQ(FPages->RemovedCount(kSys), freshPages);
  // The row operation succeeds: the old value goes. The value written
  // again takes the pages the first try gave up.
  FBlobs->StoreRecordBlobs(kSys, record.data(), &changes);
  EXPECT_EQ(FPages->RemovedCount(kSys), 0);
  EXPECT_EQ(FBlobs->FinishStoredBlobs(kSys, record.data(), changes), 0);
  EXPECT_EQ(FBlobs->CacheCount(), 0);
  EXPECT_EQ(FPages->RemovedCount(kSys), oldPages);
  EXPECT_EQ(GetValue(record, kDoc), Pattern(7000, 2));
  FBlobs->FreeRecordCaches(record.data(), true);
}

// The row-level calls the disk table makes: new values written, old ones
// deleted by the table from the old record once the row is stored.
TEST_F(DiskBlobRecordTest, WriteModifiedBlobsLeavesTheOldValuesToTheCaller) {
  std::vector<uint8_t> record = NewRecord();
  PutValue(record, kDoc, std::vector<uint8_t>(100, 'x'));
  PutValue(record, kNote, std::vector<uint8_t>(200, 'y'));
  EXPECT_EQ(FBlobs->WriteModifiedBlobs(kSys, record.data()), (std::vector<int32_t>{kDoc, kNote}));
  EXPECT_EQ(FBlobs->CacheCount(), 0);
  const std::vector<uint8_t> old = record;
  PutValue(record, kNote, {});
  EXPECT_EQ(FBlobs->WriteModifiedBlobs(kSys, record.data()), std::vector<int32_t>{kNote});
  EXPECT_FALSE(FBlobs->GetLocator(record.data(), kNote).HasValue());
  const TKRVBlobLocator oldNote = FBlobs->GetLocator(old.data(), kNote);
  EXPECT_EQ(Used(oldNote.PageNo), 2 * 22 + static_cast<int32_t>(Read(oldNote).size() + Read(FBlobs->GetLocator(old.data(), kDoc)).size()));
  FBlobs->DeleteFieldBlob(kSys, old.data(), kNote);
  EXPECT_EQ(FBlobs->GetLocator(old.data(), kNote), oldNote);  // the caller's copy is left alone
  EXPECT_EQ(RaisedCode([&] { Read(oldNote); }), 20171);
  // A buffer copy for the caller.
  uint8_t* data = nullptr;
  TKRVBlobDataInfo info;
  FBlobs->CopyBlobData(kSys, record.data(), data, info, kDoc);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(info.UncompressedSize, 100);
  EXPECT_EQ(EngineMemoryManager->GetMemSize(data), info.StoredSize);
  EngineMemoryManager->FreeAndNillMem(data);
  FBlobs->FreeRecordCaches(record.data(), true);
}

TEST_F(DiskBlobRecordTest, CacheHandlesAreNumbersIntoTheLiveTable) {
  std::vector<uint8_t> record = NewRecord();
  PutValue(record, kDoc, {1, 2, 3});
  const uint32_t handle = KRVGetU32LE(record.data() + FFields->FieldDefs.GetFieldDef(kDoc)->Offset + 6);
  EXPECT_NE(handle, 0u);
  std::vector<uint8_t> copy = record;
  // A modified entry survives a free that is not forced.
  FBlobs->FreeCache(record.data(), kDoc, false);
  EXPECT_NE(FBlobs->FindCache(record.data(), kDoc), nullptr);
  FBlobs->FreeCache(record.data(), kDoc, true);
  EXPECT_EQ(FBlobs->FindCache(record.data(), kDoc), nullptr);
  // A handle that outlived its entry names nothing, also after new entries.
  PutValue(record, kNote, {4});
  EXPECT_EQ(FBlobs->FindCache(copy.data(), kDoc), nullptr);
  FBlobs->FreeRecordCaches(record.data(), true);
}

TEST_F(DiskBlobRecordTest, EmptyAndDeleteTableDropEveryValue) {
  for (int32_t i = 0; i < 20; ++i) {
    std::vector<uint8_t> record = NewRecord();
    PutValue(record, kDoc, Pattern(i % 3 == 0 ? 9000 : 100 + i, static_cast<uint32_t>(i)));
    if (i % 2) PutValue(record, kNote, {});
    FBlobs->StoreRecordBlobs(kSys, record.data());
    TKRVRecordID id;
    FRecords.InsertRecord(kSys, record.data(), id);
  }
  FPages->ApplyChanges(kSys);
  EXPECT_FALSE(IndexEntries().empty());
  FBlobs->EmptyTable(kSys);
  EXPECT_TRUE(IndexEntries().empty());
  // 7 large values of 3 pages, every shared page.
  EXPECT_GE(FPages->RemovedCount(kSys), 21 + 1);
  FPages->ApplyChanges(kSys);
  FRecords.Records.clear();
  FBlobs->DeleteTable(kSys);
  EXPECT_EQ(FBlobs->PageIndex->RootPageNo, -1);
  FPages->ApplyChanges(kSys);
}

// ------------------------------------------------------------ coded errors

TEST_F(DiskBlobRecordTest, CodedErrors) {
  std::vector<uint8_t> record = NewRecord();
  SetBitValue(false, kDoc, record.data());  // not NULL, yet nothing stored
  TKRVMemoryStream stream;
  TKRVBLOBDescriptor descriptor;
  EXPECT_EQ(RaisedCode([&] { FBlobs->ReadBlobIntoStream(kSys, record.data(), stream, descriptor, kDoc); }), 20162);
  const uint8_t* data = nullptr;
  TKRVBlobDataInfo info;
  EXPECT_EQ(RaisedCode([&] { FBlobs->GetBlobData(kSys, record.data(), data, info, kDoc); }), 20291);
  FBlobs->CreateCache(record.data(), kDoc);  // an entry without data
  EXPECT_EQ(RaisedCode([&] { FBlobs->ReadBlobIntoStream(kSys, record.data(), stream, descriptor, kDoc); }), 20161);
  EXPECT_EQ(RaisedCode([&] { FBlobs->Destroy(); }), 20150);
  FBlobs->FreeRecordCaches(record.data(), true);
  EXPECT_EQ(RaisedCode([&] { FBlobs->Destroy(); }), 0);
}

// ------------------------------------------------------------ repair

TEST_F(DiskBlobRecordTest, RebuildRestoresTheIndexFromTheRecords) {
  std::map<int32_t, int32_t> expected;
  for (int32_t i = 0; i < 30; ++i) {
    std::vector<uint8_t> record = NewRecord();
    TKRVBlobDataInfo info{1, 1, i % 5 == 0 ? 5000 : 40 + i * 10};
    const std::vector<uint8_t> bytes = Pattern(info.StoredSize, static_cast<uint32_t>(i));
    FBlobs->SetBlobData(record.data(), bytes.data(), info, kDoc);
    FBlobs->StoreRecordBlobs(kSys, record.data());
    TKRVRecordID id;
    FRecords.InsertRecord(kSys, record.data(), id);
  }
  expected = IndexEntries();
  // One record names a value that is not there.
  FBlobs->SetLocator(FRecords.Records[3].data(), kDoc, {FBlobs->GetLocator(FRecords.Records[1].data(), kDoc).PageNo, 900});
  FPages->ApplyChanges(kSys);
  // The index loses its entries.
  FBlobs->PageIndex->EmptyIndex(kSys);
  FPages->ApplyChanges(kSys);
  const TKRVBlobRebuildResult result = FBlobs->RebuildPageIndex(kSys);
  // The old root's page was given up and carries the new index's root.
  EXPECT_EQ(FPages->RemovedCount(kSys), 0);
  FPages->ApplyChanges(kSys);
  // Record 3's value is gone from the records, but its bytes still take room
  // on the page: the index counts what the page holds.
  EXPECT_EQ(IndexEntries(), expected);
  ASSERT_EQ(result.BadRefs.size(), 1u);
  EXPECT_EQ(result.BadRefs[0].RecordID.PageNo, 4);
  EXPECT_EQ(result.LargePages.size(), 6u * 2);
  for (size_t i = 0; i < FRecords.Records.size(); ++i) {
    if (i == 3) continue;
    TKRVBlobCache cache;
    FBlobs->ReadBlob(kSys, cache, FBlobs->GetLocator(FRecords.Records[i].data(), kDoc));
    EXPECT_EQ(cache.StoredSize(), i % 5 == 0 ? 5000 : 40 + static_cast<int64_t>(i) * 10);
  }
  // New values go onto the rebuilt pages again.
  Write(Pattern(30, 1));
  expected = IndexEntries();
  // A root damaged to link to the pages of two other trees: they are not
  // freed through it.
  TKRVBTreeBlobPageIndex other(FPages.get()), another(FPages.get());
  other.CreateIndex(kSys);
  another.CreateIndex(kSys);
  Reopen();
  const int32_t root = FBlobs->PageIndex->RootPageNo;
  uint8_t node[34] = {1, 0};  // root, not a leaf
  KRVPutI32LE(node + 2, -1);
  KRVPutI32LE(node + 6, -1);
  KRVPutU16LE(node + 12, 4);
  KRVPutU16LE(node + 14, 2);
  KRVPutI32LE(node + 22, other.RootPageNo);
  KRVPutI32LE(node + 26, 100);
  KRVPutI32LE(node + 30, another.RootPageNo);
  FPages->WritePageBytes(node, root, 40, 34);
  Reopen();
  FBlobs->RebuildPageIndex(kSys);
  EXPECT_EQ(FPages->RemovedCount(kSys), 0);
  EXPECT_EQ(IndexEntries(), expected);
}

}  // namespace
