#include <gtest/gtest.h>

#include "KRVTestUtil.h"
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/disk/KRVDiskMessages.h"
#include "engine/disk/KRVDiskPageManager.h"
#include "engine/disk/KRVFreeSpaceManager.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVMemory.h"

namespace {

namespace fs = std::filesystem;

using krvtest::RaisedCode;

using krvtest::FileBytes;
using krvtest::PutFileBytes;

// "offset: hex bytes" lines; the rest of the file is zero up to `size`.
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

// A new database with 4096-byte pages and 8 pages per extent, worked out by
// hand: signature, header size 76, version 6.09 as a little-endian double
// (0x40185C28F5C28F5C), page size 0x1000, 8 pages per extent, total 0,
// highest page -1, commit counter 0, state 2, not encrypted; the password
// block's size 280 (0x118) at 76; the lock area's size 20 at 356; the next
// object id 0 at 376.
const char kNewFileDump[] =
    "0000: 4B 30 52 56 41 4E 54 41 44 41 54 41 42 41 53 45\n"
    "0010: 4C 00 5C 8F C2 F5 28 5C 18 40 00 10 08 00 00 00\n"
    "0020: 00 00 FF FF FF FF 00 00 00 00 02 00 00 00 00 00\n"
    "0040: 00 00 00 00 00 00 00 00 00 00 00 00 18 01 00 00\n"
    "0160: 00 00 00 00 14 00 00 00 00 00 00 00 00 00 00 00\n";

class DiskPageManagerTest : public ::testing::Test {
 protected:
  krvtest::TScratchDir FScratch;  // first: outlives every open file
  void SetUp() override {
    FDir = FScratch.Dir();
    TKRVDatabaseFile::ReopenSleepMs = 1;
    TKRVDiskPageManager::DatabaseLockTries = 4500;
    TKRVDiskPageManager::DatabaseLockSleepMs = 20;
  }
  void TearDown() override {
    TKRVDatabaseFile::FaultHook = nullptr;
    TKRVDatabaseFile::ReopenSleepMs = 1000;
    TKRVDiskPageManager::DatabaseLockTries = 4500;
    TKRVDiskPageManager::DatabaseLockSleepMs = 20;
  }
  std::string Path(const char* name = "db.krv") const { return FDir + "/" + name; }

  void Create(TKRVDiskPageManager& m, uint16_t pageSize = 4096, uint16_t perExtent = 8) {
    m.CreateDatabase(Path(), TKRVPassword{}, pageSize, perExtent);
  }
  // Opens read-write, shared; answers repair needed.
  bool Open(TKRVDiskPageManager& m, const std::string& path, bool multiUser = true) {
    bool readOnly = false, repair = false;
    m.OpenDatabase(path, TKRVPassword{}, readOnly, repair, false, multiUser);
    return repair;
  }
  // Adds a page holding `mark` in its first data byte.
  int32_t AddMarked(TKRVDiskPageManager& m, uint8_t mark, int32_t session = 0) {
    TKRVPageRef p = TKRVPageRef::Add(m, session, kKRVPageTableRecord);
    p->GetData()[0] = mark;
    return p->PageNo();
  }
  std::vector<uint8_t> PageBytes(const std::string& path, int64_t headerAt, int32_t pageNo, int32_t pageSize = 4096) {
    std::vector<uint8_t> all = FileBytes(path);
    const size_t at = static_cast<size_t>(headerAt + 380 + static_cast<int64_t>(pageNo) * pageSize);
    return std::vector<uint8_t>(all.begin() + static_cast<ptrdiff_t>(at),
                                all.begin() + static_cast<ptrdiff_t>(at + static_cast<size_t>(pageSize)));
  }

  std::string FDir;
};

TEST_F(DiskPageManagerTest, NewFileHasTheExactHeaderBytes) {
  {
    TKRVDiskPageManager m;
    Create(m);
  }
  const std::vector<uint8_t> bytes = FileBytes(Path());
  ASSERT_EQ(bytes.size(), 380u);
  EXPECT_EQ(bytes, FromHexDump(kNewFileDump, 380));
}

TEST_F(DiskPageManagerTest, StoredRecordsRoundTrip) {
  TKRVFileHeader h = TKRVFileHeader::Initial();
  h.PageSize = 8192;
  h.PagesPerExtent = 16;
  h.TotalPageCount = 123456;
  h.HighestPageNo = 99999;
  h.CommitCounter = -5;
  h.State = 1;
  h.Encrypted = 0xFF;
  h.Reserved[31] = 9;
  uint8_t bytes[76];
  h.Encode(bytes);
  uint8_t again[76];
  TKRVFileHeader::Decode(bytes).Encode(again);
  EXPECT_EQ(std::memcmp(bytes, again, 76), 0);
  EXPECT_EQ(KRVGetI32LE(bytes + 30), 123456);
  EXPECT_EQ(bytes[42], 1);

  TKRVPasswordBlock b;
  b.CipherId = 3;
  b.CheckBytes[255] = 0xAB;
  b.CRC = 0xDEADBEEF;
  uint8_t block[280];
  b.Encode(block);
  uint8_t block2[280];
  TKRVPasswordBlock::Decode(block).Encode(block2);
  EXPECT_EQ(std::memcmp(block, block2, 280), 0);
  EXPECT_EQ(KRVGetU32LE(block + 260), 0xDEADBEEFu);
}

TEST_F(DiskPageManagerTest, FirstAllocationMakesTheMapsAndHandsOutPage2) {
  TKRVDiskPageManager m;
  Create(m);
  EXPECT_EQ(AddMarked(m, 0x5A), 2);
  EXPECT_EQ(m.GetFileHeader().TotalPageCount, 6);
  EXPECT_EQ(m.GetFileHeader().HighestPageNo, 2);
  EXPECT_EQ(fs::file_size(Path()), 380u + 6 * 4096);
  const std::vector<uint8_t> pfs = PageBytes(Path(), 0, 0);
  EXPECT_EQ(std::memcmp(pfs.data(), "KRVP", 4), 0);
  EXPECT_EQ(KRVGetU16LE(pfs.data() + 8), kKRVPagePFS);
  EXPECT_EQ(pfs[40], 0x07);  // pages 0 (itself), 1 (the EAM page) and 2
  const std::vector<uint8_t> eam = PageBytes(Path(), 0, 1);
  EXPECT_EQ(KRVGetU16LE(eam.data() + 8), kKRVPageEAM);
  EXPECT_EQ(eam[40], 0x01);  // extent 0 has free pages
  // The page itself reaches the file only at commit.
  EXPECT_EQ(PageBytes(Path(), 0, 2)[40], 0);
  m.ApplyChanges(0);
  EXPECT_EQ(PageBytes(Path(), 0, 2)[40], 0x5A);
  EXPECT_EQ(m.GetFileHeader().CommitCounter, 1);
  EXPECT_EQ(RaisedCode([&] { m.GetPage(0, 0, 255, false); }), 30434);
  EXPECT_EQ(RaisedCode([&] { m.GetPage(0, 1, 255, false); }), 30434);
  EXPECT_EQ(RaisedCode([&] { m.RegisterRemovedPage(0, 1); }), 30434);
}

TEST_F(DiskPageManagerTest, CommittedPagesSurviveReopen) {
  int32_t counter = 0;
  {
    TKRVDiskPageManager m;
    Create(m);
    AddMarked(m, 0x11);
    AddMarked(m, 0x22);
    m.ApplyChanges(0);
    TKRVPageRef p = TKRVPageRef::Get(m, 0, 3, kKRVPageTableRecord, false);
    counter = p->GetChangeCounter();
  }
  TKRVDiskPageManager m;
  EXPECT_FALSE(Open(m, Path()));
  EXPECT_EQ(m.GetFileHeader().CommitCounter, 1);
  EXPECT_EQ(m.GetTotalPageCount(), 6);
  TKRVPageRef p = TKRVPageRef::Get(m, 0, 3, kKRVPageTableRecord, false);
  EXPECT_EQ(p->GetData()[0], 0x22);
  EXPECT_EQ(p->GetChangeCounter(), counter);
  EXPECT_EQ(RaisedCode([&] { TKRVPageRef::Get(m, 0, 2, kKRVPageTableIndex, false); }), 20153);
}

// A page read from a file that ends inside it (or before it) has the bytes
// the file holds, then what a new page has: the fresh header's bytes and
// zeros, never what its memory held before.
TEST_F(DiskPageManagerTest, APageTheFileEndsInsideReadsAsStoredThenNew) {
  {
    TKRVDiskPageManager m;
    Create(m);
    {
      TKRVPageRef p = TKRVPageRef::Add(m, 0, kKRVPageTableRecord);
      ASSERT_EQ(p->PageNo(), 2);
      std::memset(p->GetData(), 0x5A, static_cast<size_t>(p->GetDataSize()));
      KRVPutI32LE(p->GetBuffer() + 22, 77);  // a table id
    }
    m.ApplyChanges(0);
  }
  const std::vector<uint8_t> stored = PageBytes(Path(), 0, 2);
  // The file now ends 20 bytes into page 2; pages 3 to 5 are past its end.
  fs::resize_file(Path(), 380 + 2 * 4096 + 20);
  // What a new page's buffer holds, by hand: "KRVP", counter 0, type 0,
  // next page -1, CRC 0, bytes 18..21 zero, -1 at 22 and 26, 0 at 30.
  std::vector<uint8_t> fresh(4096, 0);
  std::memcpy(fresh.data(), "KRVP", 4);
  for (size_t i : {10u, 11u, 12u, 13u, 22u, 23u, 24u, 25u, 26u, 27u, 28u, 29u}) fresh[i] = 0xFF;
  std::vector<uint8_t> expected = fresh;
  std::copy(stored.begin(), stored.begin() + 20, expected.begin());

  TKRVDiskPageManager m;
  EXPECT_TRUE(Open(m, Path(), false));  // a cut file asks for repair
  // Memory just given back holds old page bytes, as a cache's would.
  for (int i = 0; i < 8; ++i) {
    auto* junk = static_cast<uint8_t*>(EngineMemoryManager->GetMem(4096));
    std::memset(junk, 0xA5, 4096);
    EngineMemoryManager->FreeAndNillMem(junk);
  }
  {
    TKRVPageRef p = TKRVPageRef::Get(m, 0, 2, kKRVAnyPageType, false);
    EXPECT_EQ(std::vector<uint8_t>(p->GetBuffer(), p->GetBuffer() + 4096), expected);
  }
  TKRVPageRef p = TKRVPageRef::Get(m, 0, 4, kKRVAnyPageType, false);
  EXPECT_EQ(std::vector<uint8_t>(p->GetBuffer(), p->GetBuffer() + 4096), fresh);
}

TEST_F(DiskPageManagerTest, FreedPagesAreReusedAndMarked) {
  TKRVDiskPageManager m;
  Create(m);
  for (int i = 0; i < 3; ++i) AddMarked(m, 1);  // 2, 3, 4
  m.ApplyChanges(0);
  m.RegisterRemovedPage(0, 3);
  m.ApplyChanges(0);
  EXPECT_EQ(KRVGetI32LE(PageBytes(Path(), 0, 3).data() + 4), 0x7FFFFFFF);
  EXPECT_FALSE(m.FreeSpaceManager()->IsPageUsed(3));
  EXPECT_EQ(AddMarked(m, 2), 3);
  // A session that cancels gives its page numbers back.
  const int32_t added = AddMarked(m, 3, 1);
  EXPECT_EQ(added, 5);
  m.CancelChanges(1);
  EXPECT_FALSE(m.FreeSpaceManager()->IsPageUsed(5));
  m.ApplyChanges(0);
  EXPECT_TRUE(m.FreeSpaceManager()->IsPageUsed(3));
  // Freeing a free page, or one beyond the file, is refused.
  EXPECT_EQ(RaisedCode([&] { m.FreeSpaceManager()->FreePage(5); }), 30427);
  EXPECT_EQ(RaisedCode([&] { m.FreeSpaceManager()->FreePage(1000); }), 30430);
}

TEST_F(DiskPageManagerTest, FileGrowsAndShrinksInSteps) {
  TKRVDiskPageManager m;
  Create(m);
  std::vector<int32_t> pages;
  for (int i = 0; i < 4; ++i) pages.push_back(AddMarked(m, 1));  // pages 2..5 fill the first 6
  EXPECT_EQ(m.GetFileHeader().TotalPageCount, 6);
  pages.push_back(AddMarked(m, 1));
  EXPECT_EQ(pages.back(), 6);
  EXPECT_EQ(m.GetFileHeader().TotalPageCount, 14);  // one extent of 8
  for (int i = 0; i < 120; ++i) pages.push_back(AddMarked(m, 1));
  m.ApplyChanges(0);
  // 125 pages in use: every growth step was a tenth of the file or an extent.
  EXPECT_EQ(m.GetFileHeader().HighestPageNo, 126);
  const int32_t total = m.GetFileHeader().TotalPageCount;
  EXPECT_GT(total, 126);
  EXPECT_LE(total - 127, std::max(total / 10, 8));
  EXPECT_EQ(fs::file_size(Path()), 380u + static_cast<uint64_t>(total) * 4096);
  // Free the upper half: the file shrinks by whole steps and keeps fewer
  // free pages at its end than one step.
  for (size_t i = pages.size() / 2; i < pages.size(); ++i) m.RegisterRemovedPage(0, pages[i]);
  m.ApplyChanges(0);
  const TKRVFileHeader& h = m.GetFileHeader();
  EXPECT_LT(h.TotalPageCount, total);
  EXPECT_EQ(h.HighestPageNo, pages[pages.size() / 2 - 1]);
  EXPECT_LT(h.TotalPageCount - h.HighestPageNo - 1, m.FreeSpaceManager()->GrowthAmount());
  EXPECT_EQ(fs::file_size(Path()), 380u + static_cast<uint64_t>(h.TotalPageCount) * 4096);
}

// Page numbers taken ahead for a run of allocations never stay in use: a
// commit frees the ones not handed out, and so does the close after a
// transaction that was rolled back.
TEST_F(DiskPageManagerTest, PageNumbersTakenAheadAreFreedAgain) {
  {
    TKRVDiskPageManager m;
    Create(m);
    std::vector<int32_t> pages;
    for (int i = 0; i < 7; ++i) pages.push_back(AddMarked(m, 1));  // brackets take 1, 2, 4 numbers
    EXPECT_EQ(pages, (std::vector<int32_t>{2, 3, 4, 5, 6, 7, 8}));
    m.ApplyChanges(0);
    EXPECT_EQ(m.GetFileHeader().HighestPageNo, 8);
    EXPECT_EQ(m.FreeSpaceManager()->TotalPageCount(), m.GetFileHeader().TotalPageCount);
    for (int i = 0; i < 5; ++i) AddMarked(m, 2);
    m.CancelChanges(0);
  }
  TKRVDiskPageManager m;
  Open(m, Path(), false);
  EXPECT_EQ(m.GetFileHeader().HighestPageNo, 8);
  EXPECT_EQ(AddMarked(m, 3), 9);  // nothing left in use by the reserve
  m.ApplyChanges(0);
}

TEST_F(DiskPageManagerTest, FreeingTheOnlyPageKeepsSixPages) {
  TKRVDiskPageManager m;
  Create(m);
  AddMarked(m, 1);
  m.ApplyChanges(0);
  m.RegisterRemovedPage(0, 2);
  m.ApplyChanges(0);
  EXPECT_EQ(m.GetFileHeader().HighestPageNo, -1);
  EXPECT_EQ(m.GetFileHeader().TotalPageCount, 6);
  EXPECT_EQ(AddMarked(m, 1), 2);  // the maps are made again
  m.ApplyChanges(0);
}

// With 50-byte pages and one page per extent the second PFS page (80) is
// followed by the third EAM page (81). Freeing pages from the top once cut
// the file right after page 80, leaving the EAM page out of the file: every
// allocation then failed with a wrong page kind.
TEST_F(DiskPageManagerTest, CutTailNeverEndsWithAServicePage) {
  TKRVDiskPageManager m;
  Create(m, 50, 1);
  TKRVDatabaseFreeSpaceManager& f = *m.FreeSpaceManager();
  ASSERT_TRUE(f.IsServicePage(80) && f.IsServicePage(81));
  std::vector<int32_t> pages;
  for (int i = 0; i < 90; ++i) pages.push_back(AddMarked(m, 1));
  m.ApplyChanges(0);
  while (pages.size() > 50) {
    m.RegisterRemovedPage(0, pages.back());
    pages.pop_back();
    m.ApplyChanges(0);
    const int32_t total = m.GetFileHeader().TotalPageCount;
    EXPECT_FALSE(f.IsServicePage(total - 1)) << total;
    int32_t added = -1;
    EXPECT_EQ(RaisedCode([&] { added = AddMarked(m, 2); }), 0) << total;
    EXPECT_FALSE(f.IsServicePage(added)) << added;
    m.CancelChanges(0);
  }
}

TEST_F(DiskPageManagerTest, ServicePagesOfSmallPages) {
  TKRVDiskPageManager m;
  Create(m, 50, 2);  // 10 data bytes: P = 80 pages per PFS page, A = 80 pages per EAM page
  TKRVDatabaseFreeSpaceManager& f = *m.FreeSpaceManager();
  EXPECT_EQ(f.PagesPerPFSPage(), 80);
  EXPECT_EQ(f.PagesPerEAMPage(), 80);
  for (int32_t n : {0, 1, 80, 81, 160, 161}) EXPECT_TRUE(f.IsServicePage(n)) << n;
  for (int32_t n : {2, 79, 82, 159}) EXPECT_FALSE(f.IsServicePage(n)) << n;
  // Allocate across several map pages; no number twice, never a service page.
  std::set<int32_t> seen;
  for (int i = 0; i < 300; ++i) {
    const int32_t n = AddMarked(m, static_cast<uint8_t>(i));
    EXPECT_FALSE(f.IsServicePage(n)) << n;
    EXPECT_TRUE(seen.insert(n).second) << n;
  }
  m.ApplyChanges(0);
  for (int32_t n : seen) EXPECT_TRUE(f.IsPageUsed(n)) << n;
  // Every page around them is in memory now; the service pages are still
  // refused, for session -1 before its own refusal.
  for (int32_t n : seen) TKRVPageRef::Get(m, 0, n, kKRVPageTableRecord, false);
  for (int32_t n : {0, 1, 80, 81, 160, 161, 240, 241}) {
    EXPECT_EQ(RaisedCode([&] { m.GetPage(0, n, 255, false); }), 30434) << n;
    EXPECT_EQ(RaisedCode([&] { m.GetPage(-1, n, 255, false); }), 30434) << n;
  }
  EXPECT_EQ(RaisedCode([&] { m.GetPage(-1, *seen.begin(), 255, false); }), 20186);
  const std::vector<uint8_t> pfs2 = PageBytes(Path(), 0, 160, 50);
  EXPECT_EQ(KRVGetU16LE(pfs2.data() + 8), kKRVPagePFS);
  EXPECT_EQ(KRVGetU16LE(PageBytes(Path(), 0, 161, 50).data() + 8), kKRVPageEAM);
}

// The commit's file calls: the journal (header and entries in one call,
// sync), the header and the page, the database's sync, the journal spent
// and synced. A commit cut after its first write to the database leaves a
// live journal that the next opener plays back, so the file returns to its
// bytes before the commit.
TEST_F(DiskPageManagerTest, CommitGoesThroughTheJournal) {
  std::vector<uint8_t> before;
  {
    TKRVDiskPageManager m;
    Create(m);
    AddMarked(m, 1);
    m.ApplyChanges(0);
    std::vector<std::string> calls;
    TKRVDatabaseFile::FaultHook = [&](const char* call) {
      if (std::strcmp(call, "write") == 0 || std::strcmp(call, "flush") == 0) calls.push_back(call);
      return 0;
    };
    {
      TKRVPageRef p = TKRVPageRef::Get(m, 0, 2, kKRVPageTableRecord, false);
      p->SetDirty(true);
      p->GetData()[0] = 2;
    }
    m.ApplyChanges(0);
    TKRVDatabaseFile::FaultHook = nullptr;
    EXPECT_EQ(calls, (std::vector<std::string>{"write", "flush", "write", "write", "flush", "write", "flush"}));
    EXPECT_EQ(FileBytes(Path() + "-journal").at(0), 0);  // spent
    before = FileBytes(Path());
    // The header reaches the file, the page write fails (and so does the
    // play-back the commit tries at once).
    {
      TKRVPageRef p = TKRVPageRef::Get(m, 0, 2, kKRVPageTableRecord, false);
      p->SetDirty(true);
      p->GetData()[0] = 3;
    }
    int writes = 0;
    TKRVDatabaseFile::FaultHook = [&](const char* call) {
      return std::strcmp(call, "write") == 0 && ++writes >= 3 ? ENOSPC : 0;
    };
    EXPECT_EQ(RaisedCode([&] { m.ApplyChanges(0); }), 10469);
    TKRVDatabaseFile::FaultHook = nullptr;
    EXPECT_EQ(m.DatabaseLockCount(), 0);
    EXPECT_NE(FileBytes(Path()), before);
    EXPECT_EQ(m.DirtyCount(0), 1);  // the session keeps its change
    m.CloseDatabase();
  }
  EXPECT_EQ(FileBytes(Path() + "-journal").at(0), 'K');  // live
  {
    TKRVDiskPageManager m;
    EXPECT_FALSE(Open(m, Path()));
    EXPECT_EQ(FileBytes(Path()), before);
    EXPECT_EQ(FileBytes(Path() + "-journal").at(0), 0);
    TKRVPageRef p = TKRVPageRef::Get(m, 0, 2, kKRVPageTableRecord, false);
    EXPECT_EQ(p->GetData()[0], 2);
  }
}

// A header whose state says a commit was under way (a file damaged
// otherwise) opens with repair needed, and later commits keep it so.
TEST_F(DiskPageManagerTest, StateOneStaysUntilRepaired) {
  {
    TKRVDiskPageManager m;
    Create(m);
    AddMarked(m, 1);
    m.ApplyChanges(0);
  }
  std::vector<uint8_t> bytes = FileBytes(Path());
  bytes[42] = 1;
  PutFileBytes(Path(), bytes);
  TKRVDiskPageManager m;
  EXPECT_TRUE(Open(m, Path()));
  AddMarked(m, 5);
  m.ApplyChanges(0);
  EXPECT_EQ(FileBytes(Path())[42], 1);
}

// A failed sync stops the commit (a second sync could report success for
// writes the system has dropped); the file is as before and the session
// can commit again.
TEST_F(DiskPageManagerTest, AFailedFlushStopsTheCommit) {
  for (auto [failing, code] : {std::pair{1, 30560}, std::pair{2, 30379}}) {
    TKRVDiskPageManager m;
    Create(m);
    AddMarked(m, 1);
    m.ApplyChanges(0);
    const std::vector<uint8_t> before = FileBytes(Path());
    {
      TKRVPageRef p = TKRVPageRef::Get(m, 0, 2, kKRVPageTableRecord, false);
      p->SetDirty(true);
      p->GetData()[0] = 2;
    }
    int flushes = 0;
    TKRVDatabaseFile::FaultHook = [&](const char* call) {
      return std::strcmp(call, "flush") == 0 && ++flushes == failing ? EIO : 0;
    };
    EXPECT_EQ(RaisedCode([&] { m.ApplyChanges(0); }), code) << failing;
    TKRVDatabaseFile::FaultHook = nullptr;
    EXPECT_EQ(m.DatabaseLockCount(), 0);
    EXPECT_EQ(FileBytes(Path()), before) << failing;
    m.ApplyChanges(0);
    EXPECT_EQ(PageBytes(Path(), 0, 2)[40], 2) << failing;
  }
}

TEST_F(DiskPageManagerTest, OpenChecksTheHeader) {
  {
    TKRVDiskPageManager m;
    Create(m);
  }
  const std::vector<uint8_t> good = FileBytes(Path());
  struct Case {
    size_t offset;
    std::vector<uint8_t> bytes;
    int32_t code;
    bool repair;
  };
  std::vector<uint8_t> oldVersion(8);
  KRVPutF64LE(oldVersion.data(), 2.5);
  const Case cases[] = {
      {42, {1}, 0, true},                     // a commit was interrupted
      {18, oldVersion, 0, true},              // an old format
      {76, {0x17, 0x01}, 20237, false},       // password block size 279
      {43, {0xFF}, 30445, false},             // says encrypted: zero check bytes fail the password test
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<ptrdiff_t>(c.offset));
    PutFileBytes(Path("case.krv"), bytes);
    TKRVDiskPageManager m;
    bool repair = false;
    EXPECT_EQ(RaisedCode([&] { repair = Open(m, Path("case.krv")); }), c.code) << c.offset;
    if (c.code == 0) {
      EXPECT_EQ(repair, c.repair) << c.offset;
    }
  }
  // A wrong signature (no header found: read at 0) quotes what it found.
  std::vector<uint8_t> bytes = good;
  std::memcpy(bytes.data(), "NOTADATABASEFILE", 16);
  PutFileBytes(Path("case.krv"), bytes);
  TKRVDiskPageManager m;
  std::string message;
  EXPECT_EQ(RaisedCode([&] { Open(m, Path("case.krv")); }, &message), 10470);
  EXPECT_NE(message.find("Found signature: 'NOTADATABASEFILE', expected: 'K0RVANTADATABASE'"), std::string::npos)
      << message;
}

TEST_F(DiskPageManagerTest, HeaderAfterOtherData) {
  {
    TKRVDiskPageManager m;
    Create(m);
    AddMarked(m, 0x33);
    m.ApplyChanges(0);
  }
  std::vector<uint8_t> bytes(1000, 0xEE);
  const std::vector<uint8_t> db = FileBytes(Path());
  bytes.insert(bytes.end(), db.begin(), db.end());
  PutFileBytes(Path("moved.krv"), bytes);
  TKRVDiskPageManager m;
  EXPECT_FALSE(Open(m, Path("moved.krv")));
  EXPECT_EQ(m.HeaderPosition(), 1000);
  {
    TKRVPageRef p = TKRVPageRef::Get(m, 0, 2, kKRVPageTableRecord, false);
    EXPECT_EQ(p->GetData()[0], 0x33);
  }
  EXPECT_EQ(AddMarked(m, 0x44), 3);
  m.ApplyChanges(0);
  EXPECT_EQ(PageBytes(Path("moved.krv"), 1000, 3)[40], 0x44);
  EXPECT_EQ(FileBytes(Path("moved.krv"))[0], 0xEE);  // what lies before is kept
}

TEST_F(DiskPageManagerTest, DatabaseLockIsReentrantAndWaitsAreBounded) {
  TKRVDiskPageManager m;
  Create(m);
  m.CloseDatabase();  // created exclusive; shared from here on
  Open(m, Path());
  TKRVDatabaseFile other;
  other.OpenFile(Path(), 1, 1);
  ASSERT_TRUE(m.LockDatabase());
  ASSERT_TRUE(m.LockDatabase());
  EXPECT_TRUE(m.UnlockDatabase());
  EXPECT_FALSE(other.LockByte(1, 360));  // still held once
  EXPECT_TRUE(m.UnlockDatabase());
  EXPECT_TRUE(other.LockByte(1, 360));

  TKRVDiskPageManager::DatabaseLockTries = 3;
  TKRVDiskPageManager::DatabaseLockSleepMs = 1;
  EXPECT_EQ(RaisedCode([&] { m.AddPage(0, kKRVPageTableRecord); }), 20231);
  EXPECT_EQ(RaisedCode([&] { m.GetTotalPageCount(); }), 20236);
  TKRVDiskPageManager second;
  EXPECT_EQ(RaisedCode([&] { Open(second, Path()); }), 20230);
  ASSERT_TRUE(other.UnlockByte(1, 360));
  AddMarked(m, 1);
  ASSERT_TRUE(other.LockByte(1, 360));
  EXPECT_EQ(RaisedCode([&] { m.ApplyChanges(0); }), 20213);
  EXPECT_EQ(FileBytes(Path())[42], 2);  // nothing was started
  ASSERT_TRUE(other.UnlockByte(1, 360));
  m.ApplyChanges(0);
}

TEST_F(DiskPageManagerTest, ChangeCounterWrapsAndEmptyCommitTouchesNothing) {
  TKRVDiskPageManager m;
  Create(m);
  {
    TKRVPageRef p = TKRVPageRef::Add(m, 0, kKRVPageTableRecord);
    EXPECT_LE(p->GetChangeCounter(), 0x3FFFFFFE);
    p->SetChangeCounter(0x7FFFFFFC);
  }
  m.ApplyChanges(0);
  EXPECT_EQ(KRVGetI32LE(PageBytes(Path(), 0, 2).data() + 4), 0);
  int calls = 0;
  TKRVDatabaseFile::FaultHook = [&](const char*) {
    ++calls;
    return 0;
  };
  m.ApplyChanges(0);
  m.ApplyChanges(7);
  TKRVDatabaseFile::FaultHook = nullptr;
  EXPECT_EQ(calls, 0);
}

// A negative page number (a damaged chain link, say) is refused: with small
// pages, page -2 would lie on the password check block and page -7 on the
// file header.
TEST_F(DiskPageManagerTest, NegativePageNumbersAreRefused) {
  TKRVDiskPageManager m;
  Create(m, 50, 2);
  const std::vector<uint8_t> before = FileBytes(Path());
  const uint8_t junk[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  for (int32_t pageNo : {-1, -2, -7}) {
    EXPECT_EQ(RaisedCode([&] { m.GetPageOffset(pageNo); }), 10471) << pageNo;
    EXPECT_EQ(RaisedCode([&] { m.WritePageBytes(junk, pageNo, 0, 4); }), 10471) << pageNo;
    EXPECT_EQ(RaisedCode([&] { TKRVPageRef::Get(m, 0, pageNo, 255, false); }), 10471) << pageNo;
  }
  EXPECT_EQ(m.SharedCache().Count(), 0);
  EXPECT_EQ(FileBytes(Path()), before);
}

TEST_F(DiskPageManagerTest, NextObjectIdAndPageBytes) {
  TKRVDiskPageManager m;
  Create(m);
  EXPECT_EQ(m.GetNextObjectID(), 1);
  EXPECT_EQ(m.GetNextObjectID(), 2);
  AddMarked(m, 1);
  m.ApplyChanges(0);
  const char text[] = "slot";
  m.WritePageBytes(text, 2, 100, 4);
  char back[4] = {};
  m.ReadPageBytes(back, 2, 100, 4);
  EXPECT_EQ(std::memcmp(back, text, 4), 0);
  EXPECT_EQ(RaisedCode([&] { m.ReadPageBytes(back, 2, 4094, 4); }), 10476);
  EXPECT_EQ(RaisedCode([&] { m.WritePageBytes(back, 2, 4093, 4); }), 10477);
  EXPECT_EQ(RaisedCode([&] { m.GetPageOffset(-1); }), 10471);
  m.CloseDatabase();
  Open(m, Path());
  EXPECT_TRUE(m.LockPageByte(2, 10));
  TKRVDatabaseFile other;
  other.OpenFile(Path(), 1, 1);
  EXPECT_FALSE(other.LockByte(1, 380 + 2 * 4096 + 10));
  EXPECT_TRUE(m.UnlockPageByte(2, 10));
  other.CloseFile();
  m.CloseDatabase();
  EXPECT_EQ(RaisedCode([&] { m.GetNextObjectID(); }), 30399);
  EXPECT_EQ(RaisedCode([&] { m.ReadHeader(); }), 10459);

  // Read-only: the counter is not stored.
  chmod(Path().c_str(), 0444);
  TKRVDiskPageManager r;
  bool readOnly = false, repair = false, multiUser = true;
  r.OpenDatabase(Path(), TKRVPassword{}, readOnly, repair, false, multiUser);
  EXPECT_TRUE(readOnly);
  EXPECT_FALSE(multiUser);
  EXPECT_GE(r.GetNextObjectID(), 3);
  r.CloseDatabase();
  chmod(Path().c_str(), 0644);
  TKRVDiskPageManager again;
  Open(again, Path());
  EXPECT_EQ(again.GetNextObjectID(), 3);
}

TEST_F(DiskPageManagerTest, CreateRefusesAnOpenManager) {
  TKRVDiskPageManager m;
  Create(m);
  EXPECT_EQ(RaisedCode([&] { Create(m); }), 10461);
}

// Sizes that leave no room for the maps are refused before the existing
// file of that name is replaced.
TEST_F(DiskPageManagerTest, CreateRefusesBadSizesWithoutTouchingTheFile) {
  {
    TKRVDiskPageManager m;
    Create(m);
    AddMarked(m, 0x5A);
    m.ApplyChanges(0);
  }
  const std::vector<uint8_t> before = FileBytes(Path());
  struct Case {
    uint16_t pageSize, perExtent;
  };
  for (const Case& c : {Case{40, 8}, Case{0, 8}, Case{4096, 0}}) {
    TKRVDiskPageManager m;
    EXPECT_EQ(RaisedCode([&] { Create(m, c.pageSize, c.perExtent); }), 20237) << c.pageSize << " " << c.perExtent;
    EXPECT_FALSE(m.Opened());
    EXPECT_EQ(FileBytes(Path()), before);
  }
}

TEST_F(DiskPageManagerTest, MultiUserCacheRevalidatesAgainstTheFile) {
  {
    TKRVDiskPageManager m;
    Create(m);
    AddMarked(m, 1);
    m.ApplyChanges(0);
  }
  TKRVDiskPageManager a, b;
  Open(a, Path());
  Open(b, Path());
  { TKRVPageRef p = TKRVPageRef::Get(b, 0, 2, kKRVPageTableRecord, true); }
  {
    TKRVPageRef p = TKRVPageRef::Get(a, 0, 2, kKRVPageTableRecord, true);
    p->SetDirty(true);
    p->GetData()[0] = 2;
  }
  a.ApplyChanges(0);
  // Without a revalidation b keeps its cached copy; with one it sees a's.
  { EXPECT_EQ(TKRVPageRef::Get(b, 0, 2, kKRVPageTableRecord, false)->GetData()[0], 1); }
  { EXPECT_EQ(TKRVPageRef::Get(b, 0, 2, kKRVPageTableRecord, true)->GetData()[0], 2); }
  // A table-state stamp lets the session trust the page without a read.
  TKRVDiskTablePagesCacheManager& stamps = b.TablePagesCacheManager();
  stamps.IncReadLocks(0, 77);
  stamps.SetStamp(0, 77, 5);
  stamps.PushCurrentTable(0, 77);
  { TKRVPageRef p = TKRVPageRef::Get(b, 0, 2, kKRVPageTableRecord, true); }  // validated, stamp recorded
  EXPECT_TRUE(b.IsPageValidForSession(0, b.SharedCache().Find(2)));
  EXPECT_FALSE(b.IsPageValidForSession(1, b.SharedCache().Find(2)));
  stamps.PopCurrentTable(0, 77);
  // The page changes hands (as when a restructure's new table takes the
  // pages of the one it replaced); the new table's counter happens to
  // equal the old one's. The stamp was the old table's: the page is read
  // again.
  {
    TKRVPageRef p = TKRVPageRef::Get(a, 0, 2, kKRVPageTableRecord, true);
    p->SetDirty(true);
    p->GetData()[0] = 3;
  }
  a.ApplyChanges(0);
  stamps.IncReadLocks(0, 88);
  stamps.SetStamp(0, 88, 5);
  stamps.PushCurrentTable(0, 88);
  EXPECT_FALSE(b.IsPageValidForSession(0, b.SharedCache().Find(2)));
  { EXPECT_EQ(TKRVPageRef::Get(b, 0, 2, kKRVPageTableRecord, true)->GetData()[0], 3); }
  EXPECT_TRUE(b.IsPageValidForSession(0, b.SharedCache().Find(2)));
  stamps.PopCurrentTable(0, 88);
}

// Random page work of three sessions on two page managers of one file (the
// second standing in for another process), with caches of 6 pages so pages
// are evicted and read again all the time, against a plain map of page
// contents: every read sees the session's own changes, else the last commit;
// a commit writes its pages and frees its removed ones (also pages it changed
// first); a page added may be one the session removed, which a rollback
// gives back with its old bytes; a rollback drops everything; pins keep a
// page from other sessions.
// Run with every changed page in memory, and with most of them moved out to
// the temporary file (a threshold of a few pages): a removed page the
// session reuses may then be one it moved out, and the commit writes the
// moved-out pages with their change counters moved on.
TEST_F(DiskPageManagerTest, RandomWorkOfTwoManagersMatchesAMapOfPages) {
  const int64_t threshold = TKRVPageManager::SpillThreshold;
  struct TRestore {
    int64_t Threshold;
    ~TRestore() { TKRVPageManager::SpillThreshold = Threshold; }
  } restore{threshold};
  for (const int64_t spillAt : {threshold, int64_t{24} * 4096}) {
    SCOPED_TRACE(testing::Message() << "spill threshold " << spillAt);
    TKRVPageManager::SpillThreshold = spillAt;
    int32_t reusedFromSpill = 0, mostSpilled = 0;
    using TBytes = std::array<uint8_t, 12>;
    const auto put = [](TKRVPage* p, const TBytes& b) { std::memcpy(p->GetData(), b.data(), b.size()); };
    const auto got = [](TKRVPage* p) {
      TBytes b;
      std::memcpy(b.data(), p->GetData(), b.size());
      return b;
    };
    std::map<int32_t, TBytes> committed;
    {
      TKRVDiskPageManager m;
      Create(m);
      for (int i = 0; i < 300; ++i) {
        TKRVPageRef p = TKRVPageRef::Add(m, 0, kKRVPageTableRecord);
        TBytes b{};
        b[0] = static_cast<uint8_t>(i);
        put(p.Page(), b);
        committed[p->PageNo()] = b;
      }
      m.ApplyChanges(0);
    }
    TKRVDiskPageManager a, b;
    Open(a, Path());
    Open(b, Path());
    a.SetCacheCapacity(6);
    b.SetCacheCapacity(6);
    struct TWorker {
      TKRVDiskPageManager* M;
      int32_t Session;
      std::map<int32_t, TBytes> Own;  // changed or added, not yet committed
      std::set<int32_t> Added, Removed;
    };
    TWorker workers[3] = {{&a, 0, {}, {}, {}}, {&a, 1, {}, {}, {}}, {&b, 0, {}, {}, {}}};
    // A page someone else changes, adds or removes is left alone (table locks
    // keep such pages apart in the engine).
    const auto busy = [&](int32_t pageNo, const TWorker* self) {
      for (const TWorker& w : workers)
        if (&w != self && (w.Own.count(pageNo) || w.Removed.count(pageNo))) return true;
      return false;
    };
    std::mt19937 rng(20261214);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    TKRVPageRef held;  // one page pinned across steps
    const TWorker* holder = nullptr;
    int32_t longestDirtyList = 0;
    int32_t reused = 0;  // pages added where the session had removed one
    for (int step = 0; step < 6000; ++step) {
      TWorker& w = workers[pick(3)];
      std::vector<int32_t> visible;
      for (const auto& [n, bytes] : committed)
        if (!w.Removed.count(n) && !(held && holder != &w && held->PageNo() == n && held->PageManager() == w.M))
          visible.push_back(n);
      for (int32_t n : w.Added) visible.push_back(n);
      const int32_t pageNo = visible[static_cast<size_t>(pick(static_cast<int>(visible.size())))];
      const auto expected = [&](int32_t n) { return w.Own.count(n) ? w.Own[n] : committed[n]; };
      // Long transactions (dirty lists of a hundred pages and more) alternate
      // with short ones.
      const int what = pick(1000) < (step % 3000 < 2000 ? 2 : 60) ? 90 : pick(90);
      SCOPED_TRACE(testing::Message() << "step " << step << " op " << what << " page " << pageNo);
      if (what < 45) {  // read
        TKRVPageRef p = TKRVPageRef::Get(*w.M, w.Session, pageNo, kKRVPageTableRecord, true);
        ASSERT_EQ(got(p.Page()), expected(pageNo));
      } else if (what < 75) {  // change
        if (busy(pageNo, &w)) continue;
        TKRVPageRef p = TKRVPageRef::Get(*w.M, w.Session, pageNo, kKRVPageTableRecord, true);
        ASSERT_EQ(got(p.Page()), expected(pageNo));
        p->SetDirty(true);
        TBytes bytes = got(p.Page());
        bytes[static_cast<size_t>(pick(12))] = static_cast<uint8_t>(rng());
        put(p.Page(), bytes);
        w.Own[pageNo] = bytes;
      } else if (what < 80) {  // add
        const int32_t spilledBefore = w.M->SpilledCount(w.Session);
        TKRVPageRef p = TKRVPageRef::Add(*w.M, w.Session, kKRVPageTableRecord);
        const int32_t n = p->PageNo();
        if (w.M->SpilledCount(w.Session) == spilledBefore - 1) ++reusedFromSpill;
        TBytes bytes{};
        ASSERT_EQ(got(p.Page()), bytes);
        bytes[1] = static_cast<uint8_t>(rng());
        put(p.Page(), bytes);
        if (w.Removed.count(n)) {
          // A page the session removed carries the new one: committed, it
          // holds the new bytes; rolled back, the old ones again.
          ASSERT_FALSE(busy(n, &w)) << n;
          w.Removed.erase(n);
          ++reused;
        } else {
          ASSERT_FALSE(committed.count(n) || busy(n, &w) || w.Own.count(n)) << n;
          w.Added.insert(n);
        }
        w.Own[n] = bytes;
      } else if (what < 85) {  // remove a committed page, changed by the session or not
        if (busy(pageNo, &w) || w.Added.count(pageNo) || committed.size() < 40) continue;
        w.M->RegisterRemovedPage(w.Session, pageNo);
        w.Removed.insert(pageNo);
      } else if (what < 90) {  // pin a page across the next steps, or let it go
        if (held && (holder != &w || pick(2) == 0 || busy(pageNo, &w) || w.Added.count(pageNo))) {
          held.Reset();
          holder = nullptr;
        } else if (held) {  // the next page is pinned before the one held is let go
          TKRVPageRef next = TKRVPageRef::Get(*w.M, w.Session, pageNo, kKRVPageTableRecord, true);
          ASSERT_EQ(got(next.Page()), expected(pageNo));
          held = std::move(next);
        } else if (!busy(pageNo, &w) && !w.Added.count(pageNo)) {
          held = TKRVPageRef::Get(*w.M, w.Session, pageNo, kKRVPageTableRecord, true);
          holder = &w;
          // The cached page is refused to the manager's other session; a page
          // the holder changed is its own copy, and the other reads its own.
          for (TWorker& other : workers) {
            if (&other == &w || other.M != w.M) continue;
            const auto get = [&] { TKRVPageRef::Get(*other.M, other.Session, pageNo, kKRVPageTableRecord, true); };
            EXPECT_EQ(RaisedCode(get), w.Own.count(pageNo) ? 0 : 20090);
          }
        }
      } else {  // commit or roll back, the session's pins let go first
        if (holder == &w) {
          held.Reset();
          holder = nullptr;
        }
        if (pick(4) > 0) {
          w.M->ApplyChanges(w.Session);
          for (const auto& [n, bytes] : w.Own) committed[n] = bytes;
          for (int32_t n : w.Removed) committed.erase(n);
        } else {
          w.M->CancelChanges(w.Session);
        }
        w.Own.clear();
        w.Added.clear();
        w.Removed.clear();
        EXPECT_EQ(w.M->DirtyCount(w.Session), 0);
      }
      ASSERT_LE(a.SharedCache().Count(), 7);
      ASSERT_LE(b.SharedCache().Count(), 7);
      longestDirtyList = std::max(longestDirtyList, w.M->DirtyCount(w.Session));
      mostSpilled = std::max(mostSpilled, w.M->SpilledCount(w.Session));
    }
    EXPECT_GT(longestDirtyList, 100);  // long enough for the list's page table
    EXPECT_GT(reused, 10);
    held.Reset();
    for (TWorker& w : workers) w.M->ApplyChanges(w.Session);
    for (TWorker& w : workers) {
      for (const auto& [n, bytes] : w.Own) committed[n] = bytes;
      for (int32_t n : w.Removed) committed.erase(n);
    }
    // A fresh opener reads the map; the removed pages are free in the file.
    TKRVDiskPageManager c;
    Open(c, Path(), false);
    for (const auto& [n, bytes] : committed) {
      TKRVPageRef p = TKRVPageRef::Get(c, 0, n, kKRVPageTableRecord, true);
      EXPECT_EQ(got(p.Page()), bytes) << n;
      EXPECT_TRUE(c.FreeSpaceManager()->IsPageUsed(n)) << n;
    }
    for (int32_t n = 2; n < c.GetFileHeader().TotalPageCount; ++n)
      if (!committed.count(n) && !c.FreeSpaceManager()->IsServicePage(n)) {
        EXPECT_FALSE(c.FreeSpaceManager()->IsPageUsed(n)) << n;
      }
    if (spillAt != threshold) {
      EXPECT_GT(mostSpilled, 50);
      EXPECT_GT(reusedFromSpill, 0);
    }
  }
}

TEST(PageKinds, NamesAndChecks) {
  EXPECT_STREQ(PageTypeName(0), "Unknown Page");
  EXPECT_STREQ(PageTypeName(3), "PFS Page");
  EXPECT_STREQ(PageTypeName(12), "TableIndex Page");
  EXPECT_EQ(RaisedCode([] { PageTypeName(13); }), 30382);
  std::string message;
  EXPECT_EQ(RaisedCode([] { CheckPageType(3, 3, 30423); }), 0);
  EXPECT_EQ(RaisedCode([] { CheckPageType(0, 2, 30428); }, &message), 30428);
  EXPECT_NE(message.find("Wrong page type. Found 'Unknown Page', but expecting: 'EAM Page'"), std::string::npos);
}

TEST(RetryCall, TriesAndSleeps) {
  int calls = 0;
  EXPECT_FALSE(RetryCall(4, 0, [&] { return ++calls > 10; }));
  EXPECT_EQ(calls, 4);
  calls = 0;
  EXPECT_TRUE(RetryCall(4, 0, [&] { return ++calls == 2; }));
  EXPECT_EQ(calls, 2);
}

// Waits up to `ms` for one byte on `fd`.
bool ReadByte(int fd, char& c, int ms) {
  struct pollfd p {fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1 && read(fd, &c, 1) == 1;
}

TEST_F(DiskPageManagerTest, TwoProcessesNeverGetTheSamePage) {
  constexpr int kPages = 2000;
  {
    TKRVDiskPageManager m;
    Create(m, 512, 4);  // 3776 pages per PFS page: the run crosses into the second
  }
  TKRVDiskPageManager::DatabaseLockSleepMs = 1;
  TKRVDiskPageManager::DatabaseLockTries = 60000;
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  // Each process adds kPages pages marked with its own byte, committing
  // every 100, and records the numbers it was given.
  auto work = [&](uint8_t mark, std::vector<int32_t>& got) {
    TKRVDiskPageManager m;
    Open(m, Path());
    for (int i = 0; i < kPages; ++i) {
      got.push_back(AddMarked(m, mark));
      if (i % 100 == 99) m.ApplyChanges(0);
      // A short pause outside the lock, so the other process gets its turns.
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    m.ApplyChanges(0);
  };
  const std::string childList = Path("child.list");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int status = 0;
    try {
      char c = 'R';
      if (write(toParent[1], &c, 1) != 1 || !ReadByte(toChild[0], c, 30000)) _exit(2);
      std::vector<int32_t> got;
      work('C', got);
      FILE* out = std::fopen(childList.c_str(), "wb");
      if (!out || std::fwrite(got.data(), sizeof(int32_t), got.size(), out) != got.size()) status = 3;
      if (out) std::fclose(out);
    } catch (...) {
      status = 1;
    }
    _exit(status);
  }
  char c = 0;
  ASSERT_TRUE(ReadByte(toParent[0], c, 30000));
  c = 'G';
  ASSERT_EQ(write(toChild[1], &c, 1), 1);
  std::vector<int32_t> mine;
  EXPECT_EQ(RaisedCode([&] { work('P', mine); }), 0);
  int status = -1;
  for (int i = 0; i < 1200 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (status == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "child did not finish";
  }
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::vector<uint8_t> raw = FileBytes(childList);
  std::vector<int32_t> theirs(raw.size() / 4);
  std::memcpy(theirs.data(), raw.data(), theirs.size() * 4);
  ASSERT_EQ(theirs.size(), static_cast<size_t>(kPages));

  std::set<int32_t> all;
  for (int32_t n : mine) EXPECT_TRUE(all.insert(n).second) << "page " << n << " twice";
  for (int32_t n : theirs) EXPECT_TRUE(all.insert(n).second) << "page " << n << " twice";
  // Every page holds the mark of the process that got it, and is in use.
  TKRVDiskPageManager m;
  EXPECT_FALSE(Open(m, Path()));
  EXPECT_GT(m.GetFileHeader().TotalPageCount, 3776);
  for (int32_t n : mine) {
    TKRVPageRef p = TKRVPageRef::Get(m, 0, n, kKRVPageTableRecord, false);
    EXPECT_EQ(p->GetData()[0], 'P') << n;
  }
  for (int32_t n : theirs) {
    TKRVPageRef p = TKRVPageRef::Get(m, 0, n, kKRVPageTableRecord, false);
    EXPECT_EQ(p->GetData()[0], 'C') << n;
    EXPECT_TRUE(m.FreeSpaceManager()->IsPageUsed(n)) << n;
  }
}

TEST(KRVDiskMessagesRows, EveryPageManagerCodeHasItsText) {
  for (int32_t code : {10459, 10461, 10470, 20213, 20231, 20237, 30382, 30425, 30430, 30431, 30434, 30445, 30446})
    EXPECT_STRNE(gDiskMessages.Text(code), "Unknown engine error") << code;
}

}  // namespace
