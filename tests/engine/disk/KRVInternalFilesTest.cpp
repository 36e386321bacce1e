#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "KRVTestUtil.h"
#include "engine/disk/KRVDiskMessages.h"
#include "engine/disk/KRVDiskPageManager.h"
#include "engine/disk/KRVFreeSpaceManager.h"
#include "engine/disk/KRVInternalFiles.h"
#include "engine/foundation/KRVCompression.h"
#include "engine/foundation/KRVLittleEndian.h"

namespace {

namespace fs = std::filesystem;
using krvtest::RaisedCode;

constexpr int32_t kSys = -2;
constexpr int32_t kD = 4056;  // data bytes of a 4096-byte page

std::vector<uint8_t> Pattern(int32_t size, uint32_t seed = 1) {
  std::vector<uint8_t> v(static_cast<size_t>(size));
  for (auto& b : v) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return v;
}

class InternalFilesTest : public ::testing::Test {
 protected:
  krvtest::TScratchDir FScratch;  // first: outlives every open file
  void SetUp() override {
    FDir = FScratch.Dir();
    FPath = FDir + "/db.krv";
    Recreate(TKRVPassword{});
  }
  // A new file, closed again and opened shared in multi-user mode, so that
  // other managers can open it beside this one.
  void Recreate(const TKRVPassword& password) {
    FManager.reset();
    fs::remove(FPath);
    {
      TKRVDiskPageManager creator;
      creator.CreateDatabase(FPath, password, 4096, 8);
    }
    FManager = OpenOther(true, password);
  }
  void TearDown() override {
    FManager.reset();
  }
  // A second manager on the same file, as another process would have.
  std::unique_ptr<TKRVDiskPageManager> OpenOther(bool multiUser = true, const TKRVPassword& password = {}) {
    auto m = std::make_unique<TKRVDiskPageManager>();
    bool readOnly = false, repair = false;
    m->OpenDatabase(FPath, password, readOnly, repair, false, multiUser);
    return m;
  }
  std::vector<uint8_t> PageBytes(int32_t pageNo) {
    std::ifstream in(FPath, std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), {});
    const size_t at = 380 + static_cast<size_t>(pageNo) * 4096;
    return std::vector<uint8_t>(all.begin() + static_cast<ptrdiff_t>(at),
                                all.begin() + static_cast<ptrdiff_t>(at + 4096));
  }
  // The chain's page numbers as the cache sees them.
  std::vector<int32_t> Chain(TKRVPageManager& m, int32_t session, int32_t start, uint16_t kind) {
    std::vector<int32_t> pages;
    for (int32_t p = start; p >= 0 && pages.size() < 100;) {
      pages.push_back(p);
      TKRVPageRef page = TKRVPageRef::Get(m, session, p, kind, false);
      p = page->GetNextPage();
    }
    return pages;
  }
  // Rewrites one page-header field straight in the file.
  void PokeHeader(int32_t pageNo, int offset, int32_t value, int width = 4) {
    uint8_t bytes[4];
    KRVPutI32LE(bytes, value);
    FManager->WritePageBytes(bytes, pageNo, offset, width);
  }

  std::string FDir;
  std::string FPath;
  std::unique_ptr<TKRVDiskPageManager> FManager;
};

// ------------------------------------------------------------- transacted

TEST_F(InternalFilesTest, PageCountOfStoredSizes) {
  struct Case {
    int64_t size;
    int32_t pages;
  };
  const Case cases[] = {{0, 1}, {4046, 1}, {4047, 2}, {4046 + 4056, 2}, {4047 + 4056, 3}, {-20, 1}};
  for (const Case& c : cases) EXPECT_EQ(KRVInternalFilePageCount(c.size, kD), c.pages) << c.size;
}

TEST_F(InternalFilesTest, NewTransactedFileHasTheExactBytes) {
  TKRVInternalDBTransactedAccessFile f(*FManager, kKRVPageTableList);
  f.CreateFile(kSys);
  EXPECT_EQ(f.StartPage(), 2);
  f.WriteFile(kSys, "ABC", 3, 0, 0);
  FManager->ApplyChanges(kSys);
  const std::vector<uint8_t> page = PageBytes(2);
  EXPECT_EQ(std::memcmp(page.data(), "KRVP", 4), 0);
  EXPECT_EQ(KRVGetU16LE(page.data() + 8), kKRVPageTableList);
  EXPECT_EQ(KRVGetI32LE(page.data() + 10), -1);
  // Worked out by hand: header size 10, stored size 3, logical size 3,
  // algorithm 0, then the content.
  const uint8_t expected[] = {0x0A, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 'A', 'B', 'C', 0x00};
  EXPECT_EQ(std::memcmp(page.data() + 40, expected, sizeof expected), 0);
}

TEST_F(InternalFilesTest, ContentRoundTripsThroughTheFile) {
  struct Case {
    int32_t size;
    uint8_t algorithm;
    int32_t pages;  // -1: not checked (compressed)
  };
  const Case cases[] = {{0, 0, 1},     {1, 0, 1},     {4046, 0, 1},
                        {4047, 0, 2},  {12000, 0, 3}, {12000, kCompressionZlib, -1},
                        {9000, kCompressionBZip, -1}, {9000, kCompressionPPM, -1}, {0, kCompressionZlib, 1}};
  std::vector<int32_t> starts;
  for (const Case& c : cases) {
    TKRVInternalDBTransactedAccessFile f(*FManager, kKRVPageTableMetaData);
    f.CreateFile(kSys);
    // Repetitive content so that the coders really shrink it.
    std::vector<uint8_t> content = Pattern(c.size);
    for (size_t i = 0; i < content.size(); ++i)
      if (c.algorithm != 0) content[i] = static_cast<uint8_t>(i % 7);
    f.WriteFile(kSys, content.data(), c.size, c.algorithm, 5);
    if (c.pages > 0) {
      EXPECT_EQ(Chain(*FManager, kSys, f.StartPage(), kKRVPageTableMetaData).size(), static_cast<size_t>(c.pages))
          << c.size;
    }
    starts.push_back(f.StartPage());
  }
  FManager->ApplyChanges(kSys);
  auto other = OpenOther();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    TKRVInternalDBTransactedAccessFile f(*other, kKRVPageTableMetaData);
    f.Open(starts[i]);
    int32_t stored = 0, logical = 0;
    bool fresh = false;
    uint8_t algorithm = 9;
    f.GetSize(0, true, stored, fresh, algorithm, logical);
    EXPECT_EQ(logical, c.size);
    EXPECT_EQ(algorithm, c.size == 0 ? 0 : c.algorithm) << c.size;
    if (c.algorithm != 0 && c.size > 0) {
      EXPECT_LT(stored, logical);
    }
    std::vector<uint8_t> expected = Pattern(c.size);
    for (size_t k = 0; k < expected.size(); ++k)
      if (c.algorithm != 0) expected[k] = static_cast<uint8_t>(k % 7);
    std::vector<uint8_t> back(static_cast<size_t>(c.size) + 1, 0xEE);
    f.ReadFile(0, back.data(), c.size, true);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), back.begin())) << c.size << " " << int(c.algorithm);
    EXPECT_EQ(back.back(), 0xEE);  // nothing beyond the count
  }
}

TEST_F(InternalFilesTest, SecondPageStartsAtItsFirstDataByte) {
  TKRVInternalDBTransactedAccessFile f(*FManager, kKRVPageTableMetaData);
  f.CreateFile(kSys);
  std::vector<uint8_t> content = Pattern(4047);
  f.WriteFile(kSys, content.data(), 4047, 0, 0);
  const std::vector<int32_t> chain = Chain(*FManager, kSys, f.StartPage(), kKRVPageTableMetaData);
  ASSERT_EQ(chain.size(), 2u);
  TKRVPageRef first = TKRVPageRef::Get(*FManager, kSys, chain[0], kKRVPageTableMetaData, false);
  TKRVPageRef second = TKRVPageRef::Get(*FManager, kSys, chain[1], kKRVPageTableMetaData, false);
  EXPECT_EQ(first->GetData()[kD - 1], content[4045]);
  EXPECT_EQ(second->GetData()[0], content[4046]);
}

TEST_F(InternalFilesTest, RewritingShortensOrGrowsTheChain) {
  TKRVInternalDBTransactedAccessFile f(*FManager, kKRVPageTableMetaData);
  f.CreateFile(kSys);
  std::vector<uint8_t> big = Pattern(10000);
  f.WriteFile(kSys, big.data(), 10000, 0, 0);
  FManager->ApplyChanges(kSys);
  const std::vector<int32_t> three = Chain(*FManager, kSys, f.StartPage(), kKRVPageTableMetaData);
  ASSERT_EQ(three.size(), 3u);

  std::vector<uint8_t> small = Pattern(100, 7);
  f.WriteFile(kSys, small.data(), 100, 0, 0);
  EXPECT_EQ(Chain(*FManager, kSys, f.StartPage(), kKRVPageTableMetaData).size(), 1u);
  // The pages cut off are given back when the changes are applied, not lost.
  EXPECT_EQ(FManager->RemovedCount(kSys), 2);
  FManager->ApplyChanges(kSys);
  EXPECT_FALSE(FManager->FreeSpaceManager()->IsPageUsed(three[1]));
  EXPECT_FALSE(FManager->FreeSpaceManager()->IsPageUsed(three[2]));
  EXPECT_TRUE(FManager->FreeSpaceManager()->IsPageUsed(three[0]));

  f.WriteFile(kSys, big.data(), 10000, 0, 0);
  EXPECT_EQ(Chain(*FManager, kSys, f.StartPage(), kKRVPageTableMetaData).size(), 3u);
  std::vector<uint8_t> back(10000);
  f.ReadFile(kSys, back.data(), 10000, true);
  EXPECT_EQ(back, big);
}

TEST_F(InternalFilesTest, CancelledWriteLeavesTheStoredContent) {
  TKRVInternalDBTransactedAccessFile f(*FManager, kKRVPageTableMetaData);
  f.CreateFile(kSys);
  std::vector<uint8_t> big = Pattern(9000);
  f.WriteFile(kSys, big.data(), 9000, 0, 0);
  FManager->ApplyChanges(kSys);
  std::vector<uint8_t> small = Pattern(10, 3);
  f.WriteFile(kSys, small.data(), 10, 0, 0);
  FManager->CancelChanges(kSys);
  std::vector<uint8_t> back(9000);
  f.ReadFile(kSys, back.data(), 9000, true);
  EXPECT_EQ(back, big);
  EXPECT_EQ(FManager->RemovedCount(kSys), 0);
}

TEST_F(InternalFilesTest, FreshTellsAReadFromTheFile) {
  int32_t start = 0;
  {
    TKRVInternalDBTransactedAccessFile f(*FManager, kKRVPageTableList);
    f.CreateFile(kSys);
    start = f.StartPage();
    f.WriteFile(kSys, "xy", 2, 0, 0);
    FManager->ApplyChanges(kSys);
  }
  auto other = OpenOther(false);
  TKRVInternalDBTransactedAccessFile f(*other, kKRVPageTableList);
  f.Open(start);
  int32_t stored = 0, logical = 0;
  bool fresh = false;
  uint8_t algorithm = 0;
  f.GetSize(0, false, stored, fresh, algorithm, logical);
  EXPECT_TRUE(fresh);
  EXPECT_EQ(stored, 2);
  f.GetSize(0, false, stored, fresh, algorithm, logical);
  EXPECT_FALSE(fresh);
  EXPECT_EQ(f.GetLogicalSize(0), 2);
}

TEST_F(InternalFilesTest, DeleteFileRemovesEveryPageOnce) {
  TKRVInternalDBTransactedAccessFile f(*FManager, kKRVPageTableMetaData);
  f.CreateFile(kSys);
  std::vector<uint8_t> big = Pattern(9000);
  f.WriteFile(kSys, big.data(), 9000, 0, 0);
  FManager->ApplyChanges(kSys);
  const std::vector<int32_t> chain = Chain(*FManager, kSys, f.StartPage(), kKRVPageTableMetaData);
  ASSERT_EQ(chain.size(), 3u);
  // A damaged last link pointing back to the start must not loop.
  PokeHeader(chain[2], KRVPageHeader::kNextPage, chain[0]);
  auto other = OpenOther(false);
  TKRVInternalDBTransactedAccessFile g(*other, kKRVPageTableMetaData);
  g.DeleteFile(0, chain[0]);
  EXPECT_FALSE(g.IsOpen());
  EXPECT_EQ(other->RemovedCount(0), 3);
  other->ApplyChanges(0);
  for (int32_t p : chain) EXPECT_FALSE(other->FreeSpaceManager()->IsPageUsed(p)) << p;
}

TEST_F(InternalFilesTest, TransactedErrors) {
  TKRVInternalDBTransactedAccessFile f(*FManager, kKRVPageTableMetaData);
  std::string message;
  int32_t stored = 0, logical = 0;
  bool fresh = false;
  uint8_t algorithm = 0;
  uint8_t buf[16] = {};
  EXPECT_EQ(RaisedCode([&] { f.GetSize(kSys, true, stored, fresh, algorithm, logical); }, &message), 30389);
  EXPECT_NE(message.find("(GetSize)"), std::string::npos) << message;
  EXPECT_EQ(RaisedCode([&] { f.SetSize(kSys, 0, 0, 0); }, &message), 30389);
  EXPECT_NE(message.find("(SetSize)"), std::string::npos);
  EXPECT_EQ(RaisedCode([&] { f.ReadFile(kSys, buf, 1, true); }, &message), 30389);
  EXPECT_NE(message.find("(ReadFile)"), std::string::npos);
  EXPECT_EQ(RaisedCode([&] { f.WriteFile(kSys, buf, 1, 0, 0); }, &message), 30389);
  EXPECT_NE(message.find("(WriteFile)"), std::string::npos);
  EXPECT_EQ(RaisedCode([&] { f.ResetFile(kSys); }), 20301);

  f.CreateFile(kSys);
  EXPECT_EQ(RaisedCode([&] { f.CreateFile(kSys); }, &message), 30383);
  EXPECT_NE(message.find("StartPageNo=2"), std::string::npos) << message;
  f.WriteFile(kSys, "abcd", 4, 0, 0);
  EXPECT_EQ(RaisedCode([&] { f.ReadFile(kSys, buf, 5, true); }, &message), 30387);
  EXPECT_NE(message.find("FileSize=4. ReadSize=5"), std::string::npos) << message;
  EXPECT_EQ(FManager->PageChecksSuspended(), false);
  EXPECT_EQ(RaisedCode([] { KRVRaise(gDiskMessages, 30388, {9000, 4046}); }, &message), 30388);
  EXPECT_NE(message.find("9000"), std::string::npos);
  EXPECT_NE(message.find("4046"), std::string::npos);
}

TEST_F(InternalFilesTest, DamagedChainsAreReportedNotFollowed) {
  TKRVInternalDBTransactedAccessFile f(*FManager, kKRVPageTableMetaData);
  f.CreateFile(kSys);
  std::vector<uint8_t> big = Pattern(9000);
  f.WriteFile(kSys, big.data(), 9000, 0, 0);
  FManager->ApplyChanges(kSys);
  const std::vector<int32_t> chain = Chain(*FManager, kSys, f.StartPage(), kKRVPageTableMetaData);
  ASSERT_EQ(chain.size(), 3u);
  std::vector<uint8_t> back(9000);

  // Chain cut after the second page: reading falls short, growing cannot
  // find the last page.
  PokeHeader(chain[1], KRVPageHeader::kNextPage, -1);
  {
    auto other = OpenOther(false);
    TKRVInternalDBTransactedAccessFile g(*other, kKRVPageTableMetaData);
    g.Open(chain[0]);
    std::string message;
    EXPECT_EQ(RaisedCode([&] { g.ReadFile(0, back.data(), 9000, true); }, &message), 30388);
    EXPECT_NE(message.find("9000"), std::string::npos);
    EXPECT_NE(message.find(std::to_string(2 * kD - 10)), std::string::npos) << message;
    EXPECT_EQ(RaisedCode([&] { g.SetSize(0, 20000, 0, 20000); }, &message), 20300);
    EXPECT_NE(message.find("Error getting 1-th"), std::string::npos) << message;
    other->CancelChanges(0);
  }
  // The second page linking back to the first: a loop, not an endless read.
  PokeHeader(chain[1], KRVPageHeader::kNextPage, chain[0]);
  {
    auto other = OpenOther(false);
    TKRVInternalDBTransactedAccessFile g(*other, kKRVPageTableMetaData);
    g.Open(chain[0]);
    EXPECT_EQ(RaisedCode([&] { g.ReadFile(0, back.data(), 9000, true); }), 30388);
    EXPECT_EQ(RaisedCode([&] { g.WriteFile(0, big.data(), 9000, 0, 0); }), 20300);
    other->CancelChanges(0);
  }
}

TEST_F(InternalFilesTest, DamagedCompressedContentRaises) {
  TKRVInternalDBTransactedAccessFile f(*FManager, kKRVPageTableMetaData);
  f.CreateFile(kSys);
  std::vector<uint8_t> content(5000, 'q');
  f.WriteFile(kSys, content.data(), 5000, kCompressionZlib, 6);
  {
    // Garble the compressed bytes.
    TKRVPageRef page = TKRVPageRef::Get(*FManager, kSys, f.StartPage(), kKRVPageTableMetaData, false);
    for (int i = 10; i < 30; ++i) page->GetData()[i] ^= 0x5A;
  }
  std::vector<uint8_t> back(5000);
  EXPECT_EQ(RaisedCode([&] { f.ReadFile(kSys, back.data(), 5000, true); }), 20189);
  // A logical size that claims more than the content holds.
  {
    f.WriteFile(kSys, content.data(), 5000, kCompressionZlib, 6);
    TKRVPageRef page = TKRVPageRef::Get(*FManager, kSys, f.StartPage(), kKRVPageTableMetaData, false);
    KRVPutI32LE(page->GetData() + KRVInternalFileHeader::kLogicalSize, 6000);
  }
  back.resize(6000);
  EXPECT_EQ(RaisedCode([&] { f.ReadFile(kSys, back.data(), 6000, true); }), 20189);
}

TEST_F(InternalFilesTest, ResetFileRepairsAnUnreadableStartPage) {
  TKRVInternalDBTransactedAccessFile f(*FManager, kKRVPageTableMetaData);
  f.CreateFile(kSys);
  std::vector<uint8_t> big = Pattern(9000);
  f.WriteFile(kSys, big.data(), 9000, 0, 0);
  FManager->ApplyChanges(kSys);
  const int32_t start = f.StartPage();
  PokeHeader(start, KRVPageHeader::kPageType, kKRVPageTableBlob, 2);

  auto other = OpenOther(false);
  TKRVInternalDBTransactedAccessFile g(*other, kKRVPageTableMetaData);
  g.Open(start);
  EXPECT_EQ(RaisedCode([&] { g.GetLogicalSize(0); }), 20153);
  g.ResetFile(0);
  EXPECT_FALSE(other->PageChecksSuspended());
  EXPECT_EQ(g.GetLogicalSize(0), 0);
  g.WriteFile(0, "repaired", 8, 0, 0);
  other->ApplyChanges(0);
  const std::vector<uint8_t> page = PageBytes(start);
  EXPECT_EQ(KRVGetU16LE(page.data() + 8), kKRVPageTableMetaData);
  EXPECT_EQ(KRVGetI32LE(page.data() + 10), -1);
  EXPECT_EQ(std::memcmp(page.data() + 50, "repaired", 8), 0);
}

// ------------------------------------------------------------------ direct

TEST_F(InternalFilesTest, DirectFileOfOnePageExposesTheWholePage) {
  TKRVInternalDBDirectAccessFile f(*FManager, kKRVPageActiveSessionList);
  f.CreateFile(5);
  EXPECT_EQ(f.Extent(), 5);
  const int32_t start = f.StartPage();
  FManager->ApplyChanges(kSys);
  const std::vector<uint8_t> page = PageBytes(start);
  EXPECT_EQ(KRVGetU16LE(page.data() + 8), kKRVPageActiveSessionList);
  const uint8_t expected[] = {0x0A, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(page.data() + 40, expected, sizeof expected), 0);

  TKRVInternalDBDirectAccessFile g(*FManager, kKRVPageActiveSessionList);
  g.OpenFile(start);
  EXPECT_EQ(g.GetSize(), 5);
  EXPECT_EQ(g.Extent(), kD - 10);
  int32_t pageNo = 0, offset = 0;
  g.Seek(kD - 11, pageNo, offset);
  EXPECT_EQ(pageNo, start);
  EXPECT_EQ(offset, 4095);
  // The extent itself would be the first byte of a page the chain lacks.
  EXPECT_EQ(RaisedCode([&] { g.Seek(kD - 10, pageNo, offset); }), 20159);
  g.DirectWriteBuffer("hello", 5, 0);
  EXPECT_EQ(std::memcmp(PageBytes(start).data() + 50, "hello", 5), 0);
  char back[6] = {};
  g.DirectReadBuffer(back, 5, 0);
  EXPECT_STREQ(back, "hello");
}

TEST_F(InternalFilesTest, DirectFileAcrossPages) {
  TKRVInternalDBDirectAccessFile f(*FManager, kKRVPageTableLocks);
  f.CreateFile(9000);
  const int32_t start = f.StartPage();
  FManager->ApplyChanges(kSys);
  TKRVInternalDBDirectAccessFile g(*FManager, kKRVPageTableLocks);
  g.OpenFile(start);
  EXPECT_EQ(g.Extent(), 9000);
  ASSERT_EQ(g.PageList().Count(), 3);
  const std::vector<uint8_t> content = Pattern(9000);
  g.DirectWriteBuffer(content.data(), 9000, 0);
  // File byte 4046 is the first data byte of the second page.
  EXPECT_EQ(PageBytes(g.PageList()[1])[40], content[4046]);
  std::vector<uint8_t> back(9000);
  g.DirectReadBuffer(back.data(), 9000, 0);
  EXPECT_EQ(back, content);
  std::vector<uint8_t> part(5000);
  g.DirectReadBuffer(part.data(), 5000, 4000);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), content.begin() + 4000));
  // Reading past the chain's end (3 * 4056 - 10 bytes) stops there.
  std::vector<uint8_t> tail(4000, 0xEE);
  g.DirectReadBuffer(tail.data(), 4000, 9000);
  EXPECT_EQ(tail[0], 0);
  EXPECT_EQ(tail[3 * kD - 10 - 9000 - 1], 0);
  EXPECT_EQ(tail[3 * kD - 10 - 9000], 0xEE);

  std::string message;
  EXPECT_EQ(RaisedCode([&] { g.DirectWriteBuffer(content.data(), 2, 8999); }, &message), 20158);
  EXPECT_NE(message.find("FileSize=9000. Position=8999, Count=2"), std::string::npos) << message;
  int32_t pageNo = 0, offset = 0;
  EXPECT_EQ(RaisedCode([&] { g.Seek(9001, pageNo, offset); }, &message), 20159);
  EXPECT_NE(message.find("FileSize=9000. Position=9001"), std::string::npos) << message;
  EXPECT_EQ(RaisedCode([&] { g.Seek(-1, pageNo, offset); }), 20159);
  EXPECT_EQ(RaisedCode([&] { g.DirectWriteBuffer(content.data(), 2, -5); }), 20159);

  g.DeleteFile(-1);
  EXPECT_FALSE(g.IsOpen());
  EXPECT_EQ(FManager->RemovedCount(kSys), 3);
}

TEST_F(InternalFilesTest, DirectLocksAcrossManagers) {
  TKRVInternalDBDirectAccessFile f(*FManager, kKRVPageTableLocks);
  f.CreateFile(9000);
  const int32_t start = f.StartPage();
  FManager->ApplyChanges(kSys);
  f.OpenFile(-1);
  auto other = OpenOther();
  TKRVInternalDBDirectAccessFile g(*other, kKRVPageTableLocks);
  g.OpenFile(start);

  EXPECT_TRUE(f.LockFile());
  EXPECT_FALSE(g.LockFile());
  EXPECT_TRUE(f.UnlockFile());
  EXPECT_TRUE(g.LockFile());
  EXPECT_TRUE(g.UnlockFile());

  EXPECT_TRUE(f.LockByte(3));
  EXPECT_FALSE(f.LockByte(3));  // not re-entrant within one manager
  EXPECT_TRUE(f.IsByteLocked(3));
  EXPECT_TRUE(g.IsByteLocked(3));
  EXPECT_FALSE(g.IsByteLocked(4));
  EXPECT_FALSE(g.LockByte(3));
  EXPECT_FALSE(g.IsRegionLocked(0, 3));
  EXPECT_TRUE(g.IsRegionLocked(0, 4));
  EXPECT_FALSE(g.IsRegionLocked(3, 0));
  EXPECT_FALSE(g.IsRegionLocked(3, -1));

  // A lock on the second page, seen from a range that starts on the first
  // and from one that covers three pages.
  EXPECT_TRUE(f.UnlockByte(3));
  EXPECT_TRUE(f.LockByte(5000));
  EXPECT_FALSE(g.IsRegionLocked(4000, 1000));
  EXPECT_TRUE(g.IsRegionLocked(4000, 1001));
  EXPECT_TRUE(g.IsRegionLocked(0, 9000));
  EXPECT_TRUE(f.UnlockByte(5000));
  EXPECT_TRUE(f.LockByte(8999));
  EXPECT_TRUE(g.IsRegionLocked(100, 8900));
  EXPECT_FALSE(g.IsRegionLocked(100, 8899));
  EXPECT_TRUE(f.UnlockByte(8999));
  EXPECT_FALSE(g.IsRegionLocked(0, 9000));
}

TEST_F(InternalFilesTest, DirectErrors) {
  TKRVInternalDBDirectAccessFile f(*FManager, kKRVPageTableLocks);
  char buf[4] = {};
  struct Op {
    const char* name;
    std::function<void()> run;
  };
  const Op ops[] = {
      {"GetSize", [&] { f.GetSize(); }},
      {"DirectReadBuffer", [&] { f.DirectReadBuffer(buf, 1, 0); }},
      {"DirectWriteBuffer", [&] { f.DirectWriteBuffer(buf, 1, 0); }},
      {"LockFile", [&] { f.LockFile(); }},
      {"UnlockFile", [&] { f.UnlockFile(); }},
      {"LockByte", [&] { f.LockByte(0); }},
      {"UnlockByte", [&] { f.UnlockByte(0); }},
      {"IsByteLocked", [&] { f.IsByteLocked(0); }},
      {"IsRegionLocked", [&] { f.IsRegionLocked(0, 1); }},
  };
  for (const Op& op : ops) {
    std::string message;
    EXPECT_EQ(RaisedCode(op.run, &message), 20156) << op.name;
    EXPECT_NE(message.find(std::string("(") + op.name + ")"), std::string::npos) << message;
  }
  f.CreateFile(100);
  std::string message;
  EXPECT_EQ(RaisedCode([&] { f.CreateFile(100); }, &message), 20157);
  EXPECT_NE(message.find("StartPageNo=" + std::to_string(f.StartPage())), std::string::npos);
  // Created but not yet opened: no page list to seek in.
  int32_t pageNo = 0, offset = 0;
  EXPECT_EQ(RaisedCode([&] { f.Seek(0, pageNo, offset); }), 20159);
}

TEST_F(InternalFilesTest, DirectOpenChecksTheChain) {
  TKRVInternalDBDirectAccessFile f(*FManager, kKRVPageTableLocks);
  f.CreateFile(9000);
  const int32_t start = f.StartPage();
  FManager->ApplyChanges(kSys);
  f.OpenFile(-1);
  const int32_t second = f.PageList()[1];
  const int32_t third = f.PageList()[2];

  TKRVInternalDBDirectAccessFile g(*FManager, kKRVPageTableLocks);
  PokeHeader(second, KRVPageHeader::kNextPage, -1);
  EXPECT_EQ(RaisedCode([&] { g.OpenFile(start); }), 20300);
  EXPECT_EQ(g.PageList().Count(), 0);
  PokeHeader(second, KRVPageHeader::kNextPage, start);
  EXPECT_EQ(RaisedCode([&] { g.OpenFile(start); }), 20300);
  PokeHeader(second, KRVPageHeader::kNextPage, third);
  PokeHeader(third, KRVPageHeader::kPageType, kKRVPageTableRecord, 2);
  std::string message;
  EXPECT_EQ(RaisedCode([&] { g.OpenFile(start); }, &message), 20155);
  EXPECT_NE(message.find("found: 10 but expecting: 7"), std::string::npos) << message;
  // A write that would reach the damaged page stops there.
  std::vector<uint8_t> content(9000, 1);
  EXPECT_EQ(RaisedCode([&] { f.DirectWriteBuffer(content.data(), 9000, 0); }), 20155);
}

TEST_F(InternalFilesTest, DirectPagesStayClearInAnEncryptedDatabase) {
  Recreate(TKRVPassword{"secret", 0});
  TKRVInternalDBDirectAccessFile f(*FManager, kKRVPageActiveSessionList);
  f.CreateFile(5);
  FManager->ApplyChanges(kSys);
  f.OpenFile(-1);
  EXPECT_EQ(f.GetSize(), 5);
  f.DirectWriteBuffer("abc", 3, 1);
  EXPECT_EQ(std::memcmp(PageBytes(f.StartPage()).data() + 51, "abc", 3), 0);
  // A transacted file beside it is stored enciphered and reads back clear.
  TKRVInternalDBTransactedAccessFile t(*FManager, kKRVPageTableList);
  t.CreateFile(kSys);
  t.WriteFile(kSys, "plain text here", 15, 0, 0);
  FManager->ApplyChanges(kSys);
  const std::vector<uint8_t> page = PageBytes(t.StartPage());
  EXPECT_NE(std::memcmp(page.data() + 50, "plain text here", 15), 0);
  auto other = OpenOther(false, TKRVPassword{"secret", 0});
  TKRVInternalDBTransactedAccessFile u(*other, kKRVPageTableList);
  u.Open(t.StartPage());
  char back[16] = {};
  u.ReadFile(0, back, 15, true);
  EXPECT_STREQ(back, "plain text here");
}

TEST(KRVDiskMessagesRows, EveryInternalFileCodeHasItsText) {
  for (int32_t code : {20155, 20156, 20157, 20158, 20159, 20187, 20189, 20300, 20301, 30383, 30387, 30388, 30389})
    EXPECT_STRNE(gDiskMessages.Text(code), "Unknown engine error") << code;
}

}  // namespace

namespace {

// Stored and logical sizes the file cannot hold are refused when the sizes
// are read, before a reader allocates the logical size.
TEST_F(InternalFilesTest, SizesTheFileCannotHoldAreRefusedBeforeAnyAllocation) {
  TKRVInternalDBTransactedAccessFile f(*FManager, kKRVPageTableMetaData);
  f.CreateFile(kSys);
  std::vector<uint8_t> content = Pattern(300);
  f.WriteFile(kSys, content.data(), 300, 0, 0);
  TKRVInternalDBTransactedAccessFile z(*FManager, kKRVPageTableMostUpdated);
  z.CreateFile(kSys);
  z.WriteFile(kSys, content.data(), 300, kCompressionZlib, 6);
  FManager->ApplyChanges(kSys);
  const int at = KRVPageHeader::kSize;
  struct Case {
    TKRVInternalDBTransactedAccessFile* File;
    uint16_t Kind;
    int Field;
    int32_t Value;
    int32_t Code;
  } cases[] = {
      {&f, kKRVPageTableMetaData, KRVInternalFileHeader::kLogicalSize, 0x7FFFFFF0, 30387},
      {&f, kKRVPageTableMetaData, KRVInternalFileHeader::kLogicalSize, 301, 30387},
      {&f, kKRVPageTableMetaData, KRVInternalFileHeader::kStoredSize, 0x7FFFFFF0, 30388},
      {&f, kKRVPageTableMetaData, KRVInternalFileHeader::kStoredSize, -5, 30388},
      {&z, kKRVPageTableMostUpdated, KRVInternalFileHeader::kLogicalSize, 0x7FFFFFF0, 30387},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    uint8_t keep[4];
    FManager->ReadPageBytes(keep, c.File->StartPage(), at + c.Field, 4);
    PokeHeader(c.File->StartPage(), at + c.Field, c.Value);
    auto other = OpenOther(false);
    TKRVInternalDBTransactedAccessFile g(*other, c.Kind);
    g.Open(c.File->StartPage());
    int32_t stored = 0, logical = 0;
    bool fresh = false;
    uint8_t algorithm = 0;
    EXPECT_EQ(RaisedCode([&] { g.GetSize(0, true, stored, fresh, algorithm, logical); }), c.Code);
    other.reset();
    FManager->WritePageBytes(keep, c.File->StartPage(), at + c.Field, 4);
  }
}

}  // namespace
