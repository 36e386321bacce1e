// Crash safety of commits: the rollback journal's bytes, commits cut at every
// file call (the process ends there, or the call fails), a kill -9 loop, and
// the openers that meet a journal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <zlib.h>

#include "KRVTestUtil.h"
#include "engine/disk/KRVDiskMessages.h"
#include "engine/disk/KRVDiskPageManager.h"
#include "engine/disk/KRVFreeSpaceManager.h"
#include "engine/disk/KRVRollbackJournal.h"
#include "engine/foundation/KRVKeyPath.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/storage/KRVPageNumberBTree.h"

namespace {

namespace fs = std::filesystem;
using krvtest::RaisedCode;

using krvtest::FileBytes;
using krvtest::PutFileBytes;

// ------------------------------------------------------------ the journal

// A journal for "db.krv", worked out by hand: magic "KRVJOURN", version 2,
// header size 512 (0x200), H = 0, commit counter 7, page size 512 (0x200),
// file size 0x1234, two entries of 28 bytes in all (16: position, length 4,
// DE AD BE EF; 12: position 0x37C, length word 0x80000200 = 512 zero bytes,
// nothing stored) whose CRC-32 is 0x59D5E8DF, the name's length 6 and
// "db.krv", the header's CRC-32 (of bytes 0..507) 0x119DD722 at 508. Both
// CRCs were taken with zlib's crc32.
const char kJournalDump[] =
    "0000: 4B 52 56 4A 4F 55 52 4E 02 00 00 00 00 02 00 00\n"
    "0010: 00 00 00 00 00 00 00 00 07 00 00 00 00 02 00 00\n"
    "0020: 34 12 00 00 00 00 00 00 02 00 00 00 00 00 00 00\n"
    "0030: 1C 00 00 00 00 00 00 00 DF E8 D5 59 06 64 62 2E\n"
    "0040: 6B 72 76\n"
    "01FC: 22 D7 9D 11\n"
    "0200: 7C 01 00 00 00 00 00 00 04 00 00 00 DE AD BE EF\n"
    "0210: 7C 03 00 00 00 00 00 00 00 02 00 80\n";

// The same journal as version 1 wrote it (no zero entries; one entry of
// 16 bytes with CRC 0xF49682D0, header CRC 0xC240A30D): still played back.
const char kJournalDumpVersion1[] =
    "0000: 4B 52 56 4A 4F 55 52 4E 01 00 00 00 00 02 00 00\n"
    "0010: 00 00 00 00 00 00 00 00 07 00 00 00 00 02 00 00\n"
    "0020: 34 12 00 00 00 00 00 00 01 00 00 00 00 00 00 00\n"
    "0030: 10 00 00 00 00 00 00 00 D0 82 96 F4 06 64 62 2E\n"
    "0040: 6B 72 76\n"
    "01FC: 0D A3 40 C2\n"
    "0200: 7C 01 00 00 00 00 00 00 04 00 00 00 DE AD BE EF\n";

// Version 3: the same journal with its identity (worked out by hand, CRCs
// by zlib's crc32): CRC 0x11223344 of the database's 376 bytes at H before
// the change at 316, 0x55667788 after it at 320, the witness page header at
// 380 (0x17C) at 324 with CRC 0x99AABBCC at 332; the header's CRC becomes
// 0xA432EC66.
const char kJournalDumpVersion3[] =
    "0000: 4B 52 56 4A 4F 55 52 4E 03 00 00 00 00 02 00 00\n"
    "0010: 00 00 00 00 00 00 00 00 07 00 00 00 00 02 00 00\n"
    "0020: 34 12 00 00 00 00 00 00 02 00 00 00 00 00 00 00\n"
    "0030: 1C 00 00 00 00 00 00 00 DF E8 D5 59 06 64 62 2E\n"
    "0040: 6B 72 76\n"
    "013C: 44 33 22 11\n"
    "0140: 88 77 66 55 7C 01 00 00 00 00 00 00 CC BB AA 99\n"
    "01FC: 66 EC 32 A4\n"
    "0200: 7C 01 00 00 00 00 00 00 04 00 00 00 DE AD BE EF\n"
    "0210: 7C 03 00 00 00 00 00 00 00 02 00 80\n";

// Version 4: the version 3 journal with the database header's 76 bytes
// before the change (all 0x11, for the dump) at 336 (0x150) and after it
// (all 0x22) at 412 (0x19C); byte 8 holds 4 and the header's CRC (zlib's
// crc32 of bytes 0..507) becomes 0x0A884202.
const char kJournalDumpVersion4[] =
    "0000: 4B 52 56 4A 4F 55 52 4E 04 00 00 00 00 02 00 00\n"
    "0010: 00 00 00 00 00 00 00 00 07 00 00 00 00 02 00 00\n"
    "0020: 34 12 00 00 00 00 00 00 02 00 00 00 00 00 00 00\n"
    "0030: 1C 00 00 00 00 00 00 00 DF E8 D5 59 06 64 62 2E\n"
    "0040: 6B 72 76\n"
    "013C: 44 33 22 11\n"
    "0140: 88 77 66 55 7C 01 00 00 00 00 00 00 CC BB AA 99\n"
    "0150: 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11\n"
    "0160: 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11\n"
    "0170: 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11\n"
    "0180: 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11\n"
    "0190: 11 11 11 11 11 11 11 11 11 11 11 11 22 22 22 22\n"
    "01A0: 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22\n"
    "01B0: 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22\n"
    "01C0: 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22\n"
    "01D0: 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22\n"
    "01E0: 22 22 22 22 22 22 22 22\n"
    "01FC: 02 42 88 0A\n"
    "0200: 7C 01 00 00 00 00 00 00 04 00 00 00 DE AD BE EF\n"
    "0210: 7C 03 00 00 00 00 00 00 00 02 00 80\n";

std::vector<uint8_t> FromHexDump(const char* dump, size_t size) {
  std::vector<uint8_t> bytes(size, 0);
  std::istringstream lines(dump);
  std::string line;
  while (std::getline(lines, line)) {
    size_t at = std::stoul(line.substr(0, line.find(':')), nullptr, 16);
    std::istringstream hex(line.substr(line.find(':') + 1));
    std::string b;
    while (hex >> b) bytes.at(at++) = static_cast<uint8_t>(std::stoul(b, nullptr, 16));
  }
  return bytes;
}

// The journal's checksum is zlib's CRC-32 for every length and alignment,
// the long runs a commit's pages make included.
TEST(RollbackJournal, ChecksumIsZlibsCrc32) {
  std::mt19937 random(3);
  std::vector<uint8_t> data((1u << 20) + 64);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  for (size_t length : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{63}, size_t{64}, size_t{65}, size_t{127},
                        size_t{508}, size_t{4096}, size_t{4096 + 12}, size_t{65535}, size_t{1} << 20})
    for (size_t offset : {size_t{0}, size_t{1}, size_t{7}, size_t{33}}) {
      const uint8_t* at = data.data() + offset;
      EXPECT_EQ(TKRVRollbackJournal::Checksum(at, length),
                static_cast<uint32_t>(crc32(0, at, static_cast<uInt>(length))))
          << length << " at " << offset;
    }
  const std::vector<uint8_t> zeros(4096, 0);
  EXPECT_EQ(TKRVRollbackJournal::Checksum(zeros.data(), zeros.size()),
            static_cast<uint32_t>(crc32(0, zeros.data(), static_cast<uInt>(zeros.size()))));
  EXPECT_NE(TKRVRollbackJournal::Checksum(zeros.data(), zeros.size()), 0u);
}

TEST(RollbackJournal, BytesMatchTheHandMadeDumpAndRoundTrip) {
  TKRVJournalContent c;
  c.CommitCounter = 7;
  c.PageSize = 512;
  c.FileSize = 0x1234;
  c.Entries.push_back({380, {0xDE, 0xAD, 0xBE, 0xEF}, 0});
  c.Entries.push_back({892, {}, 512});
  std::vector<uint8_t> bytes = TKRVRollbackJournal::Encode(c, "db.krv");
  std::vector<uint8_t> expected = FromHexDump(kJournalDump, 540);
  EXPECT_EQ(bytes, expected);

  TKRVJournalContent back;
  ASSERT_TRUE(TKRVRollbackJournal::Decode(bytes, "db.krv", back));
  EXPECT_EQ(back.CommitCounter, 7);
  EXPECT_EQ(back.FileSize, 0x1234);
  ASSERT_EQ(back.Entries.size(), 2u);
  EXPECT_EQ(back.Entries[0].Position, 380);
  EXPECT_EQ(back.Entries[0].Bytes, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
  EXPECT_EQ(back.Entries[0].Zeros, 0u);
  EXPECT_EQ(back.Entries[1].Position, 892);
  EXPECT_TRUE(back.Entries[1].Bytes.empty());
  EXPECT_EQ(back.Entries[1].Zeros, 512u);

  // Another database's journal, any flipped byte, a cut file, a spent magic.
  EXPECT_FALSE(TKRVRollbackJournal::Decode(bytes, "other.krv", back));
  for (size_t at : {size_t{9}, size_t{40}, size_t{300}, size_t{510}, size_t{515}, size_t{527}, size_t{539}}) {
    std::vector<uint8_t> flipped = bytes;
    flipped[at] ^= 0x10;
    EXPECT_FALSE(TKRVRollbackJournal::Decode(flipped, "db.krv", back)) << at;
  }
  EXPECT_FALSE(TKRVRollbackJournal::Decode(std::vector<uint8_t>(bytes.begin(), bytes.end() - 1), "db.krv", back));
  std::vector<uint8_t> spent = bytes;
  std::memset(spent.data(), 0, 8);
  EXPECT_FALSE(TKRVRollbackJournal::Decode(spent, "db.krv", back));

  // With the identity: version 3.
  c.HasIdentity = true;
  c.IdentityBefore = 0x11223344;
  c.IdentityAfter = 0x55667788;
  c.WitnessAt = 380;
  c.WitnessCRC = 0x99AABBCC;
  bytes = TKRVRollbackJournal::Encode(c, "db.krv");
  EXPECT_EQ(bytes, FromHexDump(kJournalDumpVersion3, 540));
  ASSERT_TRUE(TKRVRollbackJournal::Decode(bytes, "db.krv", back));
  EXPECT_TRUE(back.HasIdentity);
  EXPECT_EQ(back.IdentityBefore, 0x11223344u);
  EXPECT_EQ(back.IdentityAfter, 0x55667788u);
  EXPECT_EQ(back.WitnessAt, 380);
  EXPECT_EQ(back.WitnessCRC, 0x99AABBCCu);
  EXPECT_FALSE(back.HasHeaderImages);
  ASSERT_EQ(back.Entries.size(), 2u);

  // With the header's images: version 4.
  c.HasHeaderImages = true;
  c.HeaderBefore.fill(0x11);
  c.HeaderAfter.fill(0x22);
  bytes = TKRVRollbackJournal::Encode(c, "db.krv");
  EXPECT_EQ(bytes, FromHexDump(kJournalDumpVersion4, 540));
  ASSERT_TRUE(TKRVRollbackJournal::Decode(bytes, "db.krv", back));
  EXPECT_TRUE(back.HasIdentity);
  EXPECT_TRUE(back.HasHeaderImages);
  EXPECT_EQ(back.HeaderBefore, c.HeaderBefore);
  EXPECT_EQ(back.HeaderAfter, c.HeaderAfter);
  EXPECT_EQ(back.WitnessAt, 380);
  ASSERT_EQ(back.Entries.size(), 2u);

  // A journal left by the first version still reads.
  ASSERT_TRUE(TKRVRollbackJournal::Decode(FromHexDump(kJournalDumpVersion1, 528), "db.krv", back));
  ASSERT_EQ(back.Entries.size(), 1u);
  EXPECT_EQ(back.Entries[0].Position, 380);
  EXPECT_EQ(back.Entries[0].Bytes, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
}

// A journal whose before-images are read from the database file while it is
// written, in batches of any size, holds the same bytes as the journal
// encoded from those bytes in memory (what the hand-made dump checks), and
// reads back; neighbouring entries of the file come with one read.
TEST(RollbackJournal, BeforeImagesReadInBatchesWriteTheEncodedBytes) {
  krvtest::TScratchDir scratch;
  std::mt19937 random(11);
  std::vector<uint8_t> file(64 * 512);
  for (uint8_t& b : file) b = static_cast<uint8_t>(random());
  struct TPlanned {
    int64_t Position;
    uint32_t Length;
    char Kind;  // 'f' from the file, 'm' bytes in memory, 'z' zeros
  };
  // Runs of neighbours, a lone page, entries between them, a short tail
  // piece; then more entries than one system call takes, with entries in
  // memory and zero entries among them.
  std::vector<TPlanned> small = {{0, 76, 'm'},    {512, 512, 'f'},  {1024, 512, 'f'}, {1536, 512, 'f'},
                                 {2048, 512, 'z'}, {4096, 512, 'f'}, {6144, 512, 'm'}, {7168, 512, 'f'},
                                 {7680, 512, 'f'}, {9000, 100, 'f'}};
  std::vector<TPlanned> many;
  for (int i = 0; i < 700; ++i)
    many.push_back({static_cast<int64_t>(i) * 24 + i / 100 * 8, 24, i % 7 == 3 ? 'm' : i % 11 == 5 ? 'z' : 'f'});
  const std::vector<uint8_t> memoryBytes(512, 0x5A);
  TKRVRollbackJournal::BatchBytes = 256 * 1024;  // as it comes
  const size_t batchBytes = TKRVRollbackJournal::BatchBytes;
  for (const std::vector<TPlanned>* planned : {&small, &many})
    for (const size_t batch : {size_t{1}, size_t{24}, size_t{600}, size_t{1100}, size_t{4000}, batchBytes}) {
      SCOPED_TRACE(testing::Message() << planned->size() << " entries, batch " << batch);
      TKRVJournalContent c;
      c.CommitCounter = 9;
      c.PageSize = 512;
      c.FileSize = static_cast<int64_t>(file.size());
      c.HasIdentity = true;
      c.IdentityBefore = 1;
      c.IdentityAfter = 2;
      std::vector<TKRVJournalEntryRef> refs;
      int runs = 0;
      for (const TPlanned& p : *planned) {
        TKRVJournalContent::TEntry e;
        e.Position = p.Position;
        if (p.Kind == 'z') {
          e.Zeros = p.Length;
          refs.push_back({p.Position, nullptr, p.Length});
        } else if (p.Kind == 'm') {
          e.Bytes.assign(memoryBytes.begin(), memoryBytes.begin() + p.Length);
          refs.push_back({p.Position, memoryBytes.data(), p.Length});
        } else {
          e.Bytes.assign(file.begin() + p.Position, file.begin() + p.Position + p.Length);
          const bool joins = !refs.empty() && refs.back().FromFile &&
                             refs.back().Position + static_cast<int64_t>(refs.back().Length) == p.Position;
          runs += joins ? 0 : 1;
          refs.push_back({p.Position, nullptr, p.Length, true});
        }
        c.Entries.push_back(std::move(e));
      }
      const std::string path = scratch.Dir() + "/b" + std::to_string(batch) + "-" + std::to_string(planned->size());
      int reads = 0;
      TKRVRollbackJournal::BatchBytes = batch;
      {
        TKRVRollbackJournal journal(path);
        journal.Write(c, refs, false, [&](int64_t position, uint8_t* into, int64_t count) {
          ASSERT_LE(position + count, static_cast<int64_t>(file.size()));
          std::memcpy(into, file.data() + position, static_cast<size_t>(count));
          ++reads;
        });
      }
      TKRVRollbackJournal::BatchBytes = batchBytes;
      const std::vector<uint8_t> expected = TKRVRollbackJournal::Encode(c, "b" + std::to_string(batch) + "-" +
                                                                              std::to_string(planned->size()));
      EXPECT_EQ(FileBytes(TKRVRollbackJournal::JournalFileName(path)), expected);
      const int fromFile =
          static_cast<int>(std::count_if(refs.begin(), refs.end(), [](const auto& r) { return r.FromFile; }));
      if (batch == batchBytes) {
        EXPECT_EQ(reads, runs);  // a run is not split where a call's pieces end either
      }
      if (batch == 1) {
        EXPECT_EQ(reads, fromFile);
      }
      TKRVRollbackJournal again(path);
      TKRVJournalContent back;
      ASSERT_TRUE(again.ReadLive(back));
      EXPECT_TRUE(back.Entries.empty());
      again.ReadLiveEntries(
          [&](int64_t position, const uint8_t* bytes, uint32_t count) { back.AddEntry(position, bytes, count); });
      ASSERT_EQ(back.Entries.size(), c.Entries.size());
      for (size_t i = 0; i < back.Entries.size(); ++i) {
        EXPECT_EQ(back.Entries[i].Bytes, c.Entries[i].Bytes) << i;
        EXPECT_EQ(back.Entries[i].Zeros, c.Entries[i].Zeros) << i;
      }
    }
}

// ------------------------------------------------------ a multi-page load

// Data pages listed in a page-number B-tree (value = the page's count),
// each holding its own number, the number of the transaction that last
// wrote it and its count; a meta page (page 3) holds the last transaction
// number, the page count and the sum of the tags. 512-byte pages make the
// tree split and merge within a few dozen pages.
constexpr uint16_t kPageSize = 512;
constexpr size_t kFirstPageAt = 380;  // the file's header at 0
constexpr int32_t kRoot = 2;
constexpr int32_t kMeta = 3;

// The password the load's files are made and opened with (none: clear).
TKRVPassword gLoadPassword;

struct TState {
  int32_t Txn = 0;
  std::map<int32_t, std::pair<int32_t, int32_t>> Pages;  // page -> tag, count
  bool operator==(const TState&) const = default;
};

struct TLoad {
  explicit TLoad(TKRVDiskPageManager& m) : M(m), Index(&m) {
    Index.RecordsPerPage = 250;
    Index.SetRootPageNo(kRoot);
  }

  static void Create(const std::string& path) {
    TKRVDiskPageManager m;
    m.CreateDatabase(path, gLoadPassword, kPageSize, 4);
    TKRVBTreeRecordPageIndex index(&m);
    index.RecordsPerPage = 250;
    index.CreateIndex(0);
    EXPECT_EQ(index.RootPageNo, kRoot);
    {
      TKRVPageRef meta = TKRVPageRef::Add(m, 0, kKRVPageTableMostUpdated);
      EXPECT_EQ(meta->PageNo(), kMeta);
    }
    m.ApplyChanges(0);
  }

  std::vector<int32_t> PageList() {
    std::vector<int32_t> pages;
    int32_t pageNo = 0;
    for (bool more = Index.GetFirstPage(0, pageNo); more; more = Index.GetNextPage(0, pageNo, pageNo))
      pages.push_back(pageNo);
    return pages;
  }

  // One random transaction, numbered `txn`, made but not committed.
  void Make(int32_t txn, std::mt19937& rng, int maxAdd = 14, int maxRemove = 14, int minAdd = 0) {
    std::vector<int32_t> pages = PageList();
    const int removes = std::min<int>(static_cast<int>(rng() % (maxRemove + 1)), static_cast<int>(pages.size()));
    // Mostly the highest pages, so the file's tail gets cut now and then.
    for (int i = 0; i < removes; ++i) {
      const size_t at = rng() % 3 == 0 ? rng() % pages.size() : pages.size() - 1;
      const int32_t pageNo = pages[at];
      pages.erase(pages.begin() + static_cast<ptrdiff_t>(at));
      Index.RemoveRecordFromPage(0, pageNo, 0);
      M.RegisterRemovedPage(0, pageNo);
    }
    for (int i = 0, n = static_cast<int>(rng() % 4); i < n && !pages.empty(); ++i) {
      TKRVPageRef p = TKRVPageRef::Get(M, 0, pages[rng() % pages.size()], kKRVPageTableRecord, true);
      p->SetDirty(true);
      KRVPutI32LE(p->GetData() + 4, txn);
    }
    for (int i = 0, n = std::max(minAdd, static_cast<int>(rng() % (maxAdd + 1))); i < n; ++i) {
      const int32_t count = 1 + static_cast<int32_t>(rng() % 250);
      int32_t pageNo = 0;
      {
        TKRVPageRef p = TKRVPageRef::Add(M, 0, kKRVPageTableRecord);
        pageNo = p->PageNo();
        KRVPutI32LE(p->GetData(), pageNo);
        KRVPutI32LE(p->GetData() + 4, txn);
        KRVPutI32LE(p->GetData() + 8, count);
      }
      Index.AddRecordsToPage(0, pageNo, count);
    }
    // The meta page sums what the tree lists.
    int64_t sum = 0;
    int32_t n = 0;
    for (int32_t pageNo : PageList()) {
      TKRVPageRef p = TKRVPageRef::Get(M, 0, pageNo, kKRVPageTableRecord, true);
      sum += KRVGetI32LE(p->GetData() + 4);
      ++n;
    }
    TKRVPageRef meta = TKRVPageRef::Get(M, 0, kMeta, kKRVPageTableMostUpdated, true);
    meta->SetDirty(true);
    KRVPutI32LE(meta->GetData(), txn);
    KRVPutI32LE(meta->GetData() + 4, n);
    KRVPutU64LE(meta->GetData() + 8, static_cast<uint64_t>(sum));
  }

  // The integrity walk: the tree forwards and backwards, every listed page
  // in use and holding its number and the tree's count, the meta page's
  // totals, the record count. Answers the state.
  TState Check() {
    TState s;
    std::vector<int32_t> forward = PageList(), backward;
    int32_t pageNo = 0;
    for (bool more = Index.GetLastPage(0, pageNo); more; more = Index.GetPriorPage(0, pageNo, pageNo))
      backward.insert(backward.begin(), pageNo);
    EXPECT_EQ(forward, backward);
    int64_t sum = 0, records = 0;
    for (int32_t n : forward) {
      TKRVKeyPath path;
      EXPECT_TRUE(Index.FindPage(0, n, path));
      const int32_t value = Index.GetValueAtPath(0, path);
      TKRVPageRef p = TKRVPageRef::Get(M, 0, n, kKRVPageTableRecord, true);
      EXPECT_EQ(KRVGetI32LE(p->GetData()), n);
      EXPECT_EQ(KRVGetI32LE(p->GetData() + 8), value) << n;
      EXPECT_TRUE(M.FreeSpaceManager()->IsPageUsed(n)) << n;
      s.Pages[n] = {KRVGetI32LE(p->GetData() + 4), value};
      sum += KRVGetI32LE(p->GetData() + 4);
      records += value;
    }
    Index.CheckRecordCount(0, static_cast<int32_t>(records));
    TKRVPageRef meta = TKRVPageRef::Get(M, 0, kMeta, kKRVPageTableMostUpdated, true);
    s.Txn = KRVGetI32LE(meta->GetData());
    EXPECT_EQ(KRVGetI32LE(meta->GetData() + 4), static_cast<int32_t>(forward.size()));
    EXPECT_EQ(static_cast<int64_t>(KRVGetU64LE(meta->GetData() + 8)), sum);
    EXPECT_EQ(M.GetFileHeader().State, 2);
    return s;
  }

  TKRVDiskPageManager& M;
  TKRVBTreeRecordPageIndex Index;
};

bool OpenDb(TKRVDiskPageManager& m, const std::string& path, bool multiUser = false) {
  bool readOnly = false, repair = false;
  m.OpenDatabase(path, gLoadPassword, readOnly, repair, false, multiUser);
  return repair;
}

TState CheckFile(const std::string& path) {
  TKRVDiskPageManager m;
  EXPECT_FALSE(OpenDb(m, path));
  TLoad load(m);
  return load.Check();
}

class CommitJournalTest : public ::testing::Test {
 protected:
  krvtest::TScratchDir FScratch;
  void SetUp() override { TKRVDatabaseFile::ReopenSleepMs = 1; }
  void TearDown() override {
    TKRVDatabaseFile::FaultHook = nullptr;
    TKRVDatabaseFile::WriteCutHook = nullptr;
    TKRVRollbackJournal::WriteCutHook = nullptr;
    TKRVDatabaseFile::ReopenSleepMs = 1000;
    TKRVRollbackJournal::BatchBytes = FBatchBytes;
    TKRVDiskPageManager::CommitChangedPartsBytes = FPartsBytes;
    TKRVDiskPageManager::CommitJoinBytes = FJoinBytes;
    gLoadPassword = TKRVPassword{};
  }
  const size_t FBatchBytes = TKRVRollbackJournal::BatchBytes;
  const size_t FPartsBytes = TKRVDiskPageManager::CommitChangedPartsBytes;
  const size_t FJoinBytes = TKRVDiskPageManager::CommitJoinBytes;
  // Whole pages journaled and written, their before-images read from the
  // file as the journal is written: what the tests of those batches pin.
  static void WholePages() { TKRVDiskPageManager::CommitChangedPartsBytes = 0; }
  std::string Path(const std::string& name = "db.krv") const { return FScratch.Dir() + "/" + name; }
  void CopyDb(const std::string& from, const std::string& to) {
    PutFileBytes(to, FileBytes(from));
    ::unlink((to + "-journal").c_str());
  }
  // Opens `work` in a child process, makes the load's transaction, saves the
  // file as it then stands to `snapshot`, lets `arm` set the hooks that end
  // the child, and commits. The child's exit status: 0 when the commit
  // finished, 1 when it raised, else what a hook ended it with; -1 when the
  // child could not run or did not exit.
  int CommitInChild(const std::string& work, const std::string& snapshot,
                    const std::function<void(TKRVDiskPageManager&)>& makeTxn, const std::function<void()>& arm) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      int status = 0;
      try {
        TKRVDiskPageManager m;
        OpenDb(m, work);
        makeTxn(m);
        PutFileBytes(snapshot, FileBytes(work));
        arm();
        m.ApplyChanges(0);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "child: %s\n", e.what());
        status = 1;
      }
      _exit(status);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
  // The state the transaction `makeTxn` makes, committed on a copy of `base`.
  TState StateAfterCommit(const std::string& base, const std::function<void(TKRVDiskPageManager&)>& makeTxn) {
    return CheckFile(CommitOnCopy(base, "control.krv", makeTxn));
  }
  // Commits `makeTxn` on a copy of `base` named `name`; answers its path.
  std::string CommitOnCopy(const std::string& base, const std::string& name,
                           const std::function<void(TKRVDiskPageManager&)>& makeTxn) {
    const std::string copy = Path(name);
    CopyDb(base, copy);
    TKRVDiskPageManager m;
    OpenDb(m, copy);
    makeTxn(m);
    m.ApplyChanges(0);
    return copy;
  }
  // Commits `makeTxn` on copies of `base`, the process ending at its k-th
  // file call for k = 1, 2, ... until a commit finishes. Every time the file
  // reopens to the state `before` (byte for byte as it stood) or `after`.
  // Answers the k past the last cut, counting the olds and news.
  int CutAtEveryCall(const std::string& base, const TState& before, const TState& after,
                     const std::function<void(TKRVDiskPageManager&)>& makeTxn, int& olds, int& news) {
    bool finished = false;
    int k = 1;
    for (; k < 400 && !finished; ++k) {
      const std::string work = Path("work.krv");
      const std::string snapshot = Path("work.snap");
      CopyDb(base, work);
      const int status = CommitInChild(work, snapshot, makeTxn, [k] {
        TKRVDatabaseFile::FaultHook = [k, calls = 0](const char* call) mutable {
          for (const char* c : {"write", "flush", "size", "truncate"})
            if (std::strcmp(call, c) == 0 && ++calls == k) _exit(9);
          return 0;
        };
      });
      EXPECT_TRUE(status == 0 || status == 9) << "k = " << k << ": " << status;
      if (status != 0 && status != 9) return k;
      finished = status == 0;
      const TState got = CheckFile(work);
      if (got == before) {
        ++olds;
        EXPECT_EQ(FileBytes(work), FileBytes(snapshot)) << "k = " << k;
      } else {
        ++news;
        EXPECT_EQ(got, after) << "k = " << k;
      }
    }
    EXPECT_TRUE(finished);
    return k;
  }
  // Copies `base` to "work.krv" and commits there, in a child process, load
  // transaction 2 drawn with `seed` (rows added and removed, the tail cut
  // now and then), the process ending at the commit's `cutAt`-th write
  // (the 2nd is the first to the file, after the journal is synced). The
  // file before the commit is saved to "work.snap". Answers the child's
  // exit status (9 when cut).
  int CutCommit(const std::string& base, unsigned seed, int cutAt) {
    const std::string work = Path("work.krv");
    CopyDb(base, work);
    return CommitInChild(
        work, Path("work.snap"),
        [seed](TKRVDiskPageManager& m) {
          TLoad load(m);
          std::mt19937 rng(seed);
          load.Make(2, rng, 30, 20, 10);
        },
        [cutAt] {
          TKRVDatabaseFile::FaultHook = [cutAt, writes = 0](const char* call) mutable {
            if (std::strcmp(call, "write") == 0 && ++writes == cutAt) _exit(9);
            return 0;
          };
        });
  }
  // "work.krv" as a cut commit left it (`cut`) beside the journal
  // `damaged`: every opener, read-only ones too, is refused with 30567 and
  // changes neither file; the repair's opener gets the file as it stands,
  // repair needed, the journal kept. Mended (`journal` put back, as a
  // share that gives the whole journal back), it plays back to `before`
  // and the bytes of "work.snap".
  void ExpectRefusedUntilMended(const std::vector<uint8_t>& cut, const std::vector<uint8_t>& damaged,
                                const std::vector<uint8_t>& journal, const TState& before) {
    const std::string work = Path("work.krv");
    PutFileBytes(work, cut);
    PutFileBytes(work + "-journal", damaged);
    for (const bool readOnly : {false, true}) {
      TKRVDiskPageManager m;
      bool ro = readOnly, repair = false, multiUser = false;
      std::string message;
      EXPECT_EQ(RaisedCode([&] { m.OpenDatabase(work, gLoadPassword, ro, repair, false, multiUser); }, &message),
                30567);
      EXPECT_NE(message.find("needs repair"), std::string::npos) << message;
    }
    // Sizes first: a journal obeyed may have left a sparse terabyte.
    ASSERT_EQ(fs::file_size(work), cut.size());
    EXPECT_EQ(FileBytes(work), cut);
    EXPECT_EQ(FileBytes(work + "-journal"), damaged);
    {
      TKRVDiskPageManager m;
      m.AcceptDamagedJournal(true);
      EXPECT_TRUE(OpenDb(m, work));
    }
    EXPECT_EQ(FileBytes(work), cut);
    EXPECT_EQ(FileBytes(work + "-journal"), damaged);
    PutFileBytes(work + "-journal", journal);
    EXPECT_EQ(CheckFile(work), before);
    EXPECT_EQ(FileBytes(work), FileBytes(Path("work.snap")));
  }
  // The entries of the journal a commit on `path` left, spent (its magic
  // zeroed) and read back.
  static std::vector<TKRVJournalContent::TEntry> SpentJournalEntries(const std::string& path) {
    std::vector<uint8_t> bytes = FileBytes(TKRVRollbackJournal::JournalFileName(path));
    if (bytes.size() < static_cast<size_t>(KRVJournalField::kHeaderSize)) {
      ADD_FAILURE() << "no journal beside " << path;
      return {};
    }
    std::memcpy(bytes.data(), KRVJournalField::kMagic, KRVJournalField::kMagicSize);
    TKRVJournalContent content;
    EXPECT_TRUE(TKRVRollbackJournal::Decode(bytes, fs::path(path).filename().string(), content));
    return content.Entries;
  }
  // The entries of `entries` that touch page `pageNo`.
  static std::vector<TKRVJournalContent::TEntry> EntriesInPage(const std::vector<TKRVJournalContent::TEntry>& entries,
                                                               int32_t pageNo) {
    const int64_t at = static_cast<int64_t>(kFirstPageAt) + static_cast<int64_t>(pageNo) * kPageSize;
    std::vector<TKRVJournalContent::TEntry> in;
    for (const auto& e : entries) {
      const int64_t size = e.Bytes.empty() ? e.Zeros : static_cast<int64_t>(e.Bytes.size());
      if (e.Position < at + kPageSize && e.Position + size > at) in.push_back(e);
    }
    return in;
  }
  // Page `pageNo` of the file's bytes.
  static std::vector<uint8_t> PageOf(const std::vector<uint8_t>& bytes, int32_t pageNo) {
    const size_t at = kFirstPageAt + static_cast<size_t>(pageNo) * kPageSize;
    if (at + kPageSize > bytes.size()) return {};
    return std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(at),
                                bytes.begin() + static_cast<ptrdiff_t>(at + kPageSize));
  }
  // "base.krv" holding transaction 1 of the load: `rows` rows drawn with
  // `seed` (sixty make a tree of several levels), committed.
  std::string MakeBase(unsigned seed, int rows) {
    const std::string base = Path("base.krv");
    TLoad::Create(base);
    TKRVDiskPageManager m;
    OpenDb(m, base);
    TLoad load(m);
    std::mt19937 rng(seed);
    load.Make(1, rng, rows, 0, rows);
    m.ApplyChanges(0);
    return base;
  }
};

// A commit of a few dozen pages (tree splits and merges, freed pages, the
// maps, a cut tail) is cut at each of its file calls in turn, by the
// process ending there. Every time the file reopens to exactly the state
// before the commit (byte for byte) or after it, and passes the walk.
TEST_F(CommitJournalTest, ACommitCutAtEveryFileCallReopensOldOrNew) {
  WholePages();
  const std::string base = MakeBase(1, 60);
  const TState before = CheckFile(base);
  ASSERT_GT(before.Pages.size(), 20u);
  // The commit under test, on a control copy.
  auto makeTxn = [&](TKRVDiskPageManager& m) {
    TLoad load(m);
    std::mt19937 rng(2);
    load.Make(2, rng, 30, 40, 20);
  };
  const TState after = StateAfterCommit(base, makeTxn);
  ASSERT_NE(after, before);

  // The journal written whole in one call, and in batches of one page's
  // before-image (read from the file as it is written): cut between its
  // batches too.
  int callsWhole = 0;
  for (const size_t batch : {TKRVRollbackJournal::BatchBytes, size_t{kPageSize}}) {
    SCOPED_TRACE(batch);
    TKRVRollbackJournal::BatchBytes = batch;
    int olds = 0, news = 0;
    const int k = CutAtEveryCall(base, before, after, makeTxn, olds, news);
    EXPECT_GT(olds, 2);
    EXPECT_GT(news, 0);
    if (callsWhole == 0)
      callsWhole = k;
    else
      EXPECT_GT(k, callsWhole + 2);  // the journal took more calls
  }
}

// A commit that changes a few bytes of pages the file holds journals and
// writes those parts alone, in a clear file and in enciphered ones (where a
// change in a page's data changes every byte after it), with the unchanged
// bytes between near parts written along or not. Cut at each of its file
// calls, the file reopens to exactly the old state or the new; finished, it
// holds byte for byte what the same commit of whole pages leaves, with a
// smaller journal.
TEST_F(CommitJournalTest, ACommitOfChangedPartsCutAtEveryFileCallReopensOldOrNew) {
  struct TPartsCase {
    const char* Name;
    TKRVPassword Password;
    size_t JoinBytes;
  };
  const TPartsCase cases[] = {
      {"clear", {}, FJoinBytes},
      {"clear, every part its own call", {}, 0},
      {"AES", {"parts", 0}, FJoinBytes},
      {"AES, every part its own call", {"parts", 0}, 0},
      {"Blowfish (8-byte blocks)", {"parts", 4}, FJoinBytes},
  };
  for (const TPartsCase& c : cases) {
    SCOPED_TRACE(c.Name);
    gLoadPassword = c.Password;
    TKRVDiskPageManager::CommitJoinBytes = c.JoinBytes;
    const std::string base = MakeBase(21, 60);
    const TState before = CheckFile(base);
    // Rows edited in place and removed (a page added starts with a random
    // change counter: two commits adding one never match byte for byte);
    // pages written unchanged (their change counter alone moves) and
    // changed only past their middle.
    auto makeTxn = [](TKRVDiskPageManager& m) {
      TLoad load(m);
      std::mt19937 rng(22);
      load.Make(2, rng, 0, 2);
      const std::vector<int32_t> pages = load.PageList();
      for (size_t i = 0; i < pages.size(); i += 3) {
        TKRVPageRef p = TKRVPageRef::Get(m, 0, pages[i], kKRVPageTableRecord, true);
        p->SetDirty(true);
        if (i % 2 == 1) KRVPutI32LE(p->GetData() + 300, static_cast<int32_t>(i));
      }
    };
    const std::string parts = CommitOnCopy(base, "parts.krv", makeTxn);
    const auto partsJournal = FileBytes(TKRVRollbackJournal::JournalFileName(parts));
    WholePages();
    const std::string whole = CommitOnCopy(base, "whole.krv", makeTxn);
    const auto wholeJournal = FileBytes(TKRVRollbackJournal::JournalFileName(whole));
    TKRVDiskPageManager::CommitChangedPartsBytes = FPartsBytes;
    // Byte for byte the whole pages' file, except that a page written back
    // unchanged is left as it was, its change counter too.
    const auto baseBytes = FileBytes(base), partsBytes = FileBytes(parts), wholeBytes = FileBytes(whole);
    ASSERT_EQ(partsBytes.size(), wholeBytes.size());
    ASSERT_EQ(std::memcmp(partsBytes.data(), wholeBytes.data(), kFirstPageAt), 0);
    int leftAlone = 0;
    for (size_t at = kFirstPageAt; at < partsBytes.size(); at += kPageSize) {
      SCOPED_TRACE(testing::Message() << "page " << (at - kFirstPageAt) / kPageSize);
      const auto page = [at](const std::vector<uint8_t>& bytes, size_t from, size_t to) {
        return std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(at + from),
                                    bytes.begin() + static_cast<ptrdiff_t>(at + to));
      };
      if (page(partsBytes, 0, kPageSize) == page(wholeBytes, 0, kPageSize)) continue;
      ++leftAlone;
      ASSERT_LE(at + kPageSize, baseBytes.size());
      EXPECT_EQ(page(partsBytes, 0, kPageSize), page(baseBytes, 0, kPageSize));
      EXPECT_EQ(page(wholeBytes, 0, 4), page(baseBytes, 0, 4));
      EXPECT_EQ(KRVGetI32LE(wholeBytes.data() + at + 4), KRVGetI32LE(baseBytes.data() + at + 4) + 1);
      EXPECT_EQ(page(wholeBytes, 8, kPageSize), page(baseBytes, 8, kPageSize));
    }
    EXPECT_GT(leftAlone, 2);
    EXPECT_LT(partsJournal.size(), wholeJournal.size());
    const TState after = CheckFile(parts);
    ASSERT_NE(after, before);
    int olds = 0, news = 0;
    CutAtEveryCall(base, before, after, makeTxn, olds, news);
    EXPECT_GT(olds, 2);
    EXPECT_GT(news, 0);
  }
}

// Another process's commit writes one page back as the file holds it and
// changes another. The first keeps its bytes, change counter included; a
// reader in multi-user mode that holds both in its cache keeps its copy of
// the first (still right) and reads the second again.
TEST_F(CommitJournalTest, APageWrittenBackUnchangedKeepsItsCounterAndAReadersCopyStaysRight) {
  const std::string base = MakeBase(31, 60);
  TKRVDiskPageManager reader;
  OpenDb(reader, base, true);
  const std::vector<int32_t> pages = TLoad(reader).PageList();
  ASSERT_GT(pages.size(), 4u);
  const int32_t same = pages[1], changed = pages[3];
  auto counterInFile = [&](int32_t pageNo) {
    const auto bytes = FileBytes(base);
    return KRVGetI32LE(bytes.data() + kFirstPageAt + static_cast<size_t>(pageNo) * kPageSize + 4);
  };
  std::vector<uint8_t> sameBytes;
  {
    TKRVPageRef p = TKRVPageRef::Get(reader, 0, same, kKRVPageTableRecord, true);
    sameBytes.assign(p->GetBuffer(), p->GetBuffer() + kPageSize);
    TKRVPageRef q = TKRVPageRef::Get(reader, 0, changed, kKRVPageTableRecord, true);
    EXPECT_NE(KRVGetI32LE(q->GetData() + 300), 99);
  }
  const int32_t sameCounter = counterInFile(same), changedCounter = counterInFile(changed);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int status = 0;
    try {
      TKRVDiskPageManager writer;
      OpenDb(writer, base, true);
      {
        TKRVPageRef p = TKRVPageRef::Get(writer, 0, same, kKRVPageTableRecord, true);
        p->SetDirty(true);
        TKRVPageRef q = TKRVPageRef::Get(writer, 0, changed, kKRVPageTableRecord, true);
        q->SetDirty(true);
        KRVPutI32LE(q->GetData() + 300, 99);
      }
      writer.ApplyChanges(0);
    } catch (...) {
      status = 1;
    }
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(counterInFile(same), sameCounter);
  EXPECT_EQ(counterInFile(changed), changedCounter + 1);
  {
    TKRVPageRef p = TKRVPageRef::Get(reader, 0, same, kKRVPageTableRecord, true);
    EXPECT_EQ(std::vector<uint8_t>(p->GetBuffer(), p->GetBuffer() + kPageSize), sameBytes);
    TKRVPageRef q = TKRVPageRef::Get(reader, 0, changed, kKRVPageTableRecord, true);
    EXPECT_EQ(KRVGetI32LE(q->GetData() + 300), 99);
  }
  TLoad(reader).Check();
}

// A commit writes neighbouring pages with one call. That call is cut
// part-way (the first one of several pages: inside a page, at a page's
// end, before its last byte), and then either the process ends or the call
// fails. The file reopens to exactly the state before the commit; after a
// failure the session keeps its changes and commits them again.
TEST_F(CommitJournalTest, AGroupedPageWriteCutPartWayIsUndone) {
  const std::string base = MakeBase(5, 40);
  const TState before = CheckFile(base);
  auto makeTxn = [](TKRVDiskPageManager& m) {
    TLoad load(m);
    std::mt19937 rng(6);
    load.Make(2, rng, 30, 5, 30);  // many new pages side by side at the end
  };
  struct TGroupCut {
    const char* Name;
    int64_t Cut;  // bytes of the call that reach the file; negative: from its end
    bool ProcessEnds;
  };
  const TGroupCut cuts[] = {
      {"nothing of it, process ends", 0, true},
      {"inside the first page, process ends", 100, true},
      {"after one page, process ends", kPageSize, true},
      {"all but one byte, process ends", -1, true},
      {"inside the second page, call fails", kPageSize + 300, false},
      {"all but one byte, call fails", -1, false},
  };
  for (const TGroupCut& c : cuts) {
    SCOPED_TRACE(c.Name);
    const std::string work = Path("work.krv");
    const std::string snapshot = Path("work.snap");
    CopyDb(base, work);
    // Cuts the first gathered write of more than one page, every try of it.
    auto cutHook = [&c](bool& cut) {
      return [&c, &cut](int64_t count) -> int64_t {
        if (count <= kPageSize && !cut) return count;
        cut = true;
        return c.Cut >= 0 ? c.Cut : count + c.Cut;
      };
    };
    if (c.ProcessEnds) {
      bool cut = false;  // the child's own copy
      const int status = CommitInChild(work, snapshot, makeTxn, [&] {
        TKRVDatabaseFile::WriteCutHook = cutHook(cut);
        // The file call after the cut one is not made: the process ends.
        TKRVDatabaseFile::FaultHook = [&cut](const char*) {
          if (cut) _exit(9);
          return 0;
        };
      });
      ASSERT_EQ(status, 9);
      EXPECT_EQ(CheckFile(work), before);
      EXPECT_EQ(FileBytes(work), FileBytes(snapshot));
    } else {
      TKRVDiskPageManager m;
      OpenDb(m, work);
      makeTxn(m);
      bool cut = false;
      TKRVDatabaseFile::WriteCutHook = cutHook(cut);
      EXPECT_EQ(RaisedCode([&] { m.ApplyChanges(0); }), 10469);
      TKRVDatabaseFile::WriteCutHook = nullptr;
      EXPECT_TRUE(cut);
      EXPECT_EQ(m.DatabaseLockCount(), 0);
      EXPECT_EQ(CheckFile(work), before);
      m.ApplyChanges(0);
      const TState after = TLoad(m).Check();
      EXPECT_NE(after, before);
      EXPECT_EQ(after.Txn, 2);
      EXPECT_EQ(CheckFile(work), after);
    }
  }
}

// The commit's first write, the file header at H (76 bytes, with the page
// counts and the commit counter), cut after each of its bytes, in a commit
// that grows the file and in one that cuts its tail; then the process ends,
// or every write after it fails (a full disk) and the process closes the
// file. The header is then part new, part old, so its bytes at H match
// neither of the journal's identities: the journal still ties it to the
// file by its images of the header, and the next open plays it back. The
// file reopens byte for byte as it was before the commit.
TEST_F(CommitJournalTest, AHeaderWriteCutAfterAnyByteIsUndoneByTheNextOpen) {
  WholePages();
  const std::string base = MakeBase(9, 40);
  const TState before = CheckFile(base);
  const std::pair<const char*, std::function<void(TKRVDiskPageManager&)>> commits[] = {
      {"the file grows",
       [](TKRVDiskPageManager& m) {
         TLoad load(m);
         std::mt19937 rng(21);
         load.Make(2, rng, 40, 0, 40);
       }},
      {"the file's tail is cut",
       [](TKRVDiskPageManager& m) {
         TLoad load(m);
         std::mt19937 rng(22);
         load.Make(2, rng, 0, 30);
       }},
  };
  const std::string work = Path("work.krv"), snapshot = Path("work.snap");
  for (const auto& [name, makeTxn] : commits) {
    for (const bool processEnds : {true, false}) {
      for (int64_t reach = 1; reach < TKRVFileHeader::kSize; ++reach) {
        SCOPED_TRACE(testing::Message() << name << ", " << reach << " bytes of the header, then "
                                        << (processEnds ? "the process ends" : "every write fails"));
        CopyDb(base, work);
        // Cuts the first write of the header's size; true once it did.
        auto cutHook = [reach](bool& cut) {
          return [reach, &cut](int64_t count) -> int64_t {
            if (cut || count != TKRVFileHeader::kSize) return count;
            cut = true;
            return reach;
          };
        };
        bool cut = false;
        if (processEnds) {
          ASSERT_EQ(CommitInChild(work, snapshot, makeTxn,
                                  [&] {
                                    TKRVDatabaseFile::WriteCutHook = cutHook(cut);
                                    TKRVDatabaseFile::FaultHook = [&cut](const char*) {
                                      if (cut) _exit(9);
                                      return 0;
                                    };
                                  }),
                    9);
        } else {
          TKRVDiskPageManager m;
          OpenDb(m, work);
          makeTxn(m);
          PutFileBytes(snapshot, FileBytes(work));
          TKRVDatabaseFile::WriteCutHook = cutHook(cut);
          TKRVDatabaseFile::FaultHook = [&cut](const char* call) {
            return cut && std::strcmp(call, "write") == 0 ? ENOSPC : 0;
          };
          EXPECT_NE(RaisedCode([&] { m.ApplyChanges(0); }), 0);
          // Giving the transaction's page numbers back needs writes too.
          RaisedCode([&] { m.CancelChanges(0); });
          m.CloseDatabase();
          TKRVDatabaseFile::WriteCutHook = nullptr;
          TKRVDatabaseFile::FaultHook = nullptr;
          ASSERT_TRUE(cut);
        }
        EXPECT_EQ(CheckFile(work), before);
        EXPECT_EQ(FileBytes(work), FileBytes(snapshot));
      }
    }
  }
}

// The same cuts as failures of the file calls inside the process: the
// commit raises, the session keeps its changes, the file reopens to the
// old state; committed again, it holds the new one.
TEST_F(CommitJournalTest, AFailingFileCallLeavesTheOldStateAndTheSession) {
  WholePages();
  const std::string base = MakeBase(3, 50);
  const TState before = CheckFile(base);
  // The journal written whole, and in batches of one page's before-image;
  // in the last case a before-image read fails once the journal's first
  // batch is written.
  struct TFailCase {
    size_t Batch;
    bool FailRead;
  };
  for (const TFailCase f : {TFailCase{TKRVRollbackJournal::BatchBytes, false}, TFailCase{kPageSize, false},
                            TFailCase{kPageSize, true}}) {
    SCOPED_TRACE(testing::Message() << f.Batch << (f.FailRead ? " read" : ""));
    TKRVRollbackJournal::BatchBytes = f.Batch;
    TState after;
    bool finished = false;
    for (int k = 1; k < 400 && !finished; ++k) {
      const std::string work = Path("work.krv");
      CopyDb(base, work);
      {
        TKRVDiskPageManager m;
        OpenDb(m, work);
        TLoad load(m);
        std::mt19937 rng(4);
        load.Make(2, rng, 25, 30, 10);
        int calls = 0;
        TKRVDatabaseFile::FaultHook = [&](const char* call) {
          if (f.FailRead) {
            if (std::strcmp(call, "write") == 0) ++calls;
            return calls > 0 && std::strcmp(call, "read") == 0 ? EIO : 0;
          }
          for (const char* c : {"write", "flush", "size", "truncate"})
            if (std::strcmp(call, c) == 0 && ++calls >= k) return EIO;
          return 0;
        };
        const int32_t code = RaisedCode([&] { m.ApplyChanges(0); });
        TKRVDatabaseFile::FaultHook = nullptr;
        finished = code == 0;
        if (!finished) {
          if (f.FailRead) {
            EXPECT_EQ(code, 10464);
          }
          EXPECT_EQ(m.DatabaseLockCount(), 0);
          // The file as another opener sees it now.
          EXPECT_EQ(CheckFile(work), before) << "k = " << k;
          m.ApplyChanges(0);
        }
        after = load.Check();
      }
      EXPECT_EQ(CheckFile(work), after) << "k = " << k;
      EXPECT_NE(after, before);
      if (f.FailRead) {
        EXPECT_FALSE(finished);
        break;
      }
    }
    if (!f.FailRead) {
      EXPECT_TRUE(finished);
    }
  }
}

// A transaction whose changed pages pass the spill threshold (a few pages
// here) keeps most of them in the temporary file. The session reads them
// back as it left them, a rollback leaves the file and the session as before
// it, a failing commit keeps the session's changes and commits them on the
// next try, and a commit cut at each of its file calls by the process ending
// reopens to the old or the new state. The model is the same transaction
// made and committed with every page in memory.
TEST_F(CommitJournalTest, ATransactionOverTheSpillThresholdKeepsItsMeaning) {
  const std::string base = MakeBase(11, 60);
  const TState before = CheckFile(base);
  auto makeTxn = [](TKRVDiskPageManager& m) {
    TLoad load(m);
    std::mt19937 rng(12);
    load.Make(2, rng, 40, 30, 30);
  };
  const TState after = StateAfterCommit(base, makeTxn);
  ASSERT_NE(after, before);
  const int64_t threshold = TKRVPageManager::SpillThreshold;
  const size_t batch = TKRVDiskPageManager::SpillBatchBytes;
  struct TRestore {
    int64_t Threshold;
    size_t Batch;
    ~TRestore() {
      TKRVPageManager::SpillThreshold = Threshold;
      TKRVDiskPageManager::SpillBatchBytes = Batch;
    }
  } restore{threshold, batch};
  TKRVPageManager::SpillThreshold = 6 * kPageSize;
  // Pages come back for the file's writes three at a time, and the journal
  // is written a before-image at a time: more calls to cut.
  TKRVDiskPageManager::SpillBatchBytes = 3 * kPageSize;
  TKRVRollbackJournal::BatchBytes = kPageSize;

  const std::string work = Path("work.krv");
  // Read back, rolled back, then made again and committed.
  CopyDb(base, work);
  TState remade;
  {
    TKRVDiskPageManager m;
    OpenDb(m, work);
    makeTxn(m);
    ASSERT_GT(m.SpilledCount(0), 10);
    const TState seen = TLoad(m).Check();
    EXPECT_EQ(seen, after);
    EXPECT_EQ(CheckFile(work), before);  // nothing of it in the file yet
    m.CancelChanges(0);
    EXPECT_EQ(m.DirtyCount(0), 0);
    EXPECT_EQ(TLoad(m).Check(), before);
    // Made again, it may take other page numbers than the first time.
    makeTxn(m);
    EXPECT_GT(m.SpilledCount(0), 10);
    remade = TLoad(m).Check();
    EXPECT_EQ(remade.Txn, after.Txn);
    EXPECT_EQ(remade.Pages.size(), after.Pages.size());
    m.ApplyChanges(0);
    EXPECT_EQ(m.DirtyCount(0), 0);
    EXPECT_EQ(TLoad(m).Check(), remade);
  }
  EXPECT_EQ(CheckFile(work), remade);

  // A commit that fails at its k-th file call leaves the old state and the
  // session's pages, spilled ones too, to be committed again.
  bool finished = false;
  for (int k = 1; k < 400 && !finished; ++k) {
    CopyDb(base, work);
    TKRVDiskPageManager m;
    OpenDb(m, work);
    makeTxn(m);
    ASSERT_GT(m.SpilledCount(0), 0);
    TKRVDatabaseFile::FaultHook = [k, calls = 0](const char* call) mutable {
      for (const char* c : {"write", "flush", "size", "truncate"})
        if (std::strcmp(call, c) == 0 && ++calls >= k) return EIO;
      return 0;
    };
    const int32_t code = RaisedCode([&] { m.ApplyChanges(0); });
    TKRVDatabaseFile::FaultHook = nullptr;
    finished = code == 0;
    if (!finished) {
      ASSERT_EQ(CheckFile(work), before) << "k = " << k;
      ASSERT_GT(m.SpilledCount(0), 0);
      m.ApplyChanges(0);
    }
    ASSERT_EQ(CheckFile(work), after) << "k = " << k;
  }
  EXPECT_TRUE(finished);

  // The process ends at the k-th file call of the commit.
  int olds = 0, news = 0;
  CutAtEveryCall(base, before, after, [&](TKRVDiskPageManager& m) {
    makeTxn(m);
    if (m.SpilledCount(0) == 0) _exit(2);
  }, olds, news);
  EXPECT_GT(olds, 10);
  EXPECT_GT(news, 0);
}

// A commit that frees pages journals and writes the four bytes of each
// one's change counter alone (the freed mark), however many it frees and
// however large it is: the rest of a freed page is neither read nor
// journaled nor written, and stays in the file as it was. Cut at any of
// its file calls, it leaves the old state or the new.
TEST_F(CommitJournalTest, ACommitJournalsAndWritesFourBytesOfEachPageItFrees) {
  WholePages();  // no page compared part by part, as past 4 MB of them
  const std::string base = MakeBase(41, 60);
  const TState before = CheckFile(base);
  // Every other page the tree lists, but for the highest (no tail is cut).
  std::vector<int32_t> removed;
  auto makeTxn = [&removed](TKRVDiskPageManager& m) {
    TLoad load(m);
    const std::vector<int32_t> pages = load.PageList();
    const int32_t top = *std::max_element(pages.begin(), pages.end());
    removed.clear();
    for (size_t i = 0; i < pages.size(); i += 2) {
      if (pages[i] == top) continue;
      load.Index.RemoveRecordFromPage(0, pages[i], 0);
      m.RegisterRemovedPage(0, pages[i]);
      removed.push_back(pages[i]);
    }
    std::mt19937 rng(42);
    load.Make(2, rng, 0, 0);  // the meta page sums what is left
  };
  const std::string done = CommitOnCopy(base, "freed.krv", makeTxn);
  ASSERT_GT(removed.size(), 20u);
  const TState after = CheckFile(done);
  ASSERT_NE(after, before);
  const auto baseBytes = FileBytes(base), doneBytes = FileBytes(done);
  const auto entries = SpentJournalEntries(done);
  for (const int32_t pageNo : removed) {
    SCOPED_TRACE(testing::Message() << "page " << pageNo);
    const std::vector<uint8_t> was = PageOf(baseBytes, pageNo);
    ASSERT_FALSE(was.empty());
    std::vector<uint8_t> expected = was;
    KRVPutI32LE(expected.data() + KRVPageHeader::kChangeCounter, kKRVFreedPageCounter);
    EXPECT_EQ(PageOf(doneBytes, pageNo), expected);
    const auto in = EntriesInPage(entries, pageNo);
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].Position, static_cast<int64_t>(kFirstPageAt + pageNo * kPageSize + KRVPageHeader::kChangeCounter));
    EXPECT_EQ(in[0].Bytes, std::vector<uint8_t>(was.begin() + 4, was.begin() + 8));
  }
  int olds = 0, news = 0;
  CutAtEveryCall(base, before, after, makeTxn, olds, news);
  EXPECT_GT(olds, 2);
  EXPECT_GT(news, 0);
}

// A statement's save point inside a transaction: the work after the mark
// (pages changed, added and removed, removed pages taken again, pages moved
// out to the temporary file and back) is taken back, and the transaction is
// then what it was at the mark, in memory and once committed; the pages
// added after the mark are free again. The transaction goes on after the
// rollback as after the mark. With every page in memory and with the pages
// moving out after a few.
TEST_F(CommitJournalTest, ARollbackToASavePointLeavesTheTransactionAsAtTheMark) {
  const std::string base = MakeBase(21, 60);
  auto earlier = [](TKRVDiskPageManager& m) {
    TLoad load(m);
    std::mt19937 rng(22);
    load.Make(2, rng, 20, 10, 5);
  };
  const std::string control = CommitOnCopy(base, "control.krv", earlier);
  const TState atMark = CheckFile(control);
  auto usedPages = [](TKRVDiskPageManager& m) {
    int32_t used = 0;
    for (int32_t n = 0; n < m.GetFileHeader().TotalPageCount; ++n) used += m.FreeSpaceManager()->IsPageUsed(n) ? 1 : 0;
    return used;
  };
  int32_t usedAtMark = 0;
  {
    TKRVDiskPageManager m;
    OpenDb(m, control);
    usedAtMark = usedPages(m);
  }
  const int64_t threshold = TKRVPageManager::SpillThreshold;
  struct TRestore {
    int64_t Threshold;
    ~TRestore() { TKRVPageManager::SpillThreshold = Threshold; }
  } restore{threshold};
  int32_t spilled = 0;
  for (const int64_t spill : {threshold, int64_t{3} * kPageSize})
    for (unsigned seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(testing::Message() << "spill " << spill << ", seed " << seed);
      TKRVPageManager::SpillThreshold = spill;
      const std::string work = Path("work.krv");
      CopyDb(base, work);
      TKRVDiskPageManager m;
      OpenDb(m, work);
      earlier(m);
      ASSERT_TRUE(m.SetSavePoint(0));
      EXPECT_FALSE(m.SetSavePoint(0));  // one mark at a time
      {
        TLoad load(m);
        std::mt19937 rng(seed);
        load.Make(3, rng, 30, 20, seed % 2 == 0 ? 0 : 10);
        EXPECT_NE(load.Check(), atMark);
        // Pages of no tree, added last: the earlier ones move out to the
        // temporary file, and are there at the rollback.
        for (int i = 0; i < 8; ++i) TKRVPageRef::Add(m, 0, kKRVPageTableRecord);
        if (spill != threshold) spilled += m.SpilledCount(0);
      }
      m.RollbackToSavePoint(0);
      EXPECT_FALSE(m.HasSavePoint(0));
      EXPECT_EQ(TLoad(m).Check(), atMark);
      if (seed % 3 == 0) {
        // Goes on: a later statement's work stays and is committed.
        TLoad load(m);
        std::mt19937 rng(seed + 100);
        load.Make(4, rng, 10, 5, 3);
        const TState goneOn = load.Check();
        m.ApplyChanges(0);
        EXPECT_EQ(CheckFile(work), goneOn);
        continue;
      }
      // A mark released keeps what was done after it.
      ASSERT_TRUE(m.SetSavePoint(0));
      m.ReleaseSavePoint(0);
      m.ApplyChanges(0);
      EXPECT_EQ(CheckFile(work), atMark);
      EXPECT_EQ(usedPages(m), usedAtMark);
    }
  EXPECT_GT(spilled, 10);
}

// The spent mark is the last write of a commit. When it cannot be written
// (cut short by a full disk, refused whole), and maybe the journal cannot be
// cut either, the commit either succeeds with the new state in the file or
// fails with the old one, in this process (after rolling the session back)
// as for the next opener: never an error over the new state.
TEST_F(CommitJournalTest, ASpentMarkThatCannotBeWrittenNeverLeavesAnErrorOverTheNewState) {
  const std::string base = MakeBase(7, 40);
  const TState before = CheckFile(base);
  auto makeTxn = [](TKRVDiskPageManager& m) {
    TLoad load(m);
    std::mt19937 rng(8);
    load.Make(2, rng, 20, 20, 10);
  };
  const TState after = StateAfterCommit(base, makeTxn);
  ASSERT_NE(after, before);
  struct TMarkCase {
    const char* Name;
    int64_t MarkBytes;  // of the mark's 8 bytes that reach the file before ENOSPC
    bool CutRefused;    // the journal cannot be cut either
    bool Succeeds;
  };
  const TMarkCase cases[] = {
      {"cut short, then disk full", 3, false, true},
      {"cut short, journal cannot be cut", 3, true, true},
      {"refused whole", 0, false, true},
      {"refused whole, journal cannot be cut", 0, true, false},
  };
  for (const TMarkCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string work = Path("work.krv");
    CopyDb(base, work);
    TKRVDiskPageManager m;
    OpenDb(m, work);
    makeTxn(m);
    // The mark: the journal's one 8-byte write at 0.
    bool markHit = false;
    TKRVRollbackJournal::WriteCutHook = [&](int64_t at, int64_t count) -> int64_t {
      if (markHit || at != 0 || count != 8) return count;
      markHit = true;
      return c.MarkBytes;
    };
    bool cutRefused = false;
    TKRVDatabaseFile::FaultHook = [&](const char* call) {
      if (!markHit || !c.CutRefused || cutRefused || std::strcmp(call, "truncate") != 0) return 0;
      cutRefused = true;
      return ENOSPC;
    };
    const int32_t code = RaisedCode([&] { m.ApplyChanges(0); });
    TKRVDatabaseFile::FaultHook = nullptr;
    TKRVRollbackJournal::WriteCutHook = nullptr;
    EXPECT_EQ(code == 0, c.Succeeds) << code;
    if (code != 0) {
      EXPECT_EQ(code, 30560);
      m.CancelChanges(0);
    }
    EXPECT_EQ(TLoad(m).Check(), code == 0 ? after : before);
    EXPECT_EQ(CheckFile(work), code == 0 ? after : before);
    // The session goes on: its next commit lands whole.
    TLoad load(m);
    std::mt19937 rng(9);
    load.Make(3, rng, 5, 5, 1);
    m.ApplyChanges(0);
    EXPECT_EQ(CheckFile(work), load.Check());
    EXPECT_EQ(CheckFile(work).Txn, 3);
  }
}

// A spent journal does not keep the size of the largest change.
TEST_F(CommitJournalTest, ASpentJournalLargerThanTheLimitIsCut) {
  WholePages();
  const std::string base = MakeBase(11, 40);
  const int64_t limit = TKRVRollbackJournal::SpentSizeLimit;
  TKRVDiskPageManager m;
  OpenDb(m, base);
  TLoad load(m);
  std::mt19937 rng(12);
  load.Make(2, rng, 40, 30, 30);
  m.ApplyChanges(0);
  const auto kept = fs::file_size(base + "-journal");
  EXPECT_GT(kept, 4096u);  // below the limit: kept for the next commit
  TKRVRollbackJournal::SpentSizeLimit = 4096;
  load.Make(3, rng, 40, 30, 30);
  m.ApplyChanges(0);
  TKRVRollbackJournal::SpentSizeLimit = limit;
  EXPECT_EQ(fs::file_size(base + "-journal"), 0u);
  EXPECT_EQ(CheckFile(base), load.Check());
}

// A kilobyte figure of this process's /proc status ("VmRSS", "VmHWM").
int64_t StatusKilobytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.compare(0, key.size(), key) == 0) return std::stoll(line.substr(key.size()));
  return -1;
}

// A journal much larger than memory should hold plays back an entry (or a
// piece of a long one) at a time: the opener's peak stays near its rest.
// Whether the address sanitizer's runtime is linked in (the sanitizer
// build): its entry point is there only then.
extern "C" void __asan_init() __attribute__((weak));
bool EngineUnderAddressSanitizer() { return &__asan_init != nullptr; }

// The journal puts the file back as it stood before a later commit, its
// whole bytes over and over (writing them twice changes nothing), so the
// file after the open shows the playback byte for byte. KRV_JOURNAL_MB in
// the environment sets the journal's size for a longer run by hand (64 MB
// here; the bound stays).
TEST_F(CommitJournalTest, ALargeJournalPlaysBackInBoundedMemory) {
  const char* megabytes = std::getenv("KRV_JOURNAL_MB");
  const int64_t kJournalBytes = (megabytes && std::atoi(megabytes) > 0 ? std::atoi(megabytes) : 64ll) << 20;
  // The sanitizer build instruments the engine, not this file, so whether
  // its allocator (which holds freed blocks back a while) is in is asked of
  // the program as it runs.
  const int64_t kBoundBytes = EngineUnderAddressSanitizer() ? 48ll << 20 : 16ll << 20;
  const std::string path = MakeBase(5, 60);
  const std::vector<uint8_t> before = FileBytes(path);
  const TState old = CheckFile(path);
  TKRVJournalContent head;
  {
    TKRVDiskPageManager m;
    OpenDb(m, path);
    TLoad load(m);
    std::mt19937 rng(6);
    load.Make(2, rng, 20, 5, 10);
    m.ApplyChanges(0);
    head.CommitCounter = m.GetFileHeader().CommitCounter;
  }
  const std::vector<uint8_t> after = FileBytes(path);
  ASSERT_NE(after, before);
  namespace J = KRVJournalField;
  head.PageSize = kPageSize;
  head.FileSize = static_cast<int64_t>(before.size());
  head.HasIdentity = true;
  head.IdentityBefore = TKRVRollbackJournal::Checksum(after.data(), J::kIdentitySize);
  head.IdentityAfter = TKRVRollbackJournal::Checksum(before.data(), J::kIdentitySize);
  head.WitnessAt = -1;
  std::vector<TKRVJournalEntryRef> refs;
  const auto size = static_cast<int64_t>(before.size());
  // Pages that read as zeros go into the journal as zero entries, without
  // their bytes: only the others make it large.
  for (int64_t total = 0; total < kJournalBytes;)
    for (int64_t at = 0; at < size; at += kPageSize) {
      const auto count = static_cast<uint32_t>(std::min<int64_t>(kPageSize, size - at));
      refs.push_back({at, nullptr, count, true});
      if (std::any_of(before.begin() + at, before.begin() + at + count, [](uint8_t b) { return b != 0; }))
        total += kPageSize;
    }
  {
    TKRVRollbackJournal journal(path);
    journal.Write(head, refs, false, [&](int64_t position, uint8_t* into, int64_t count) {
      std::memcpy(into, before.data() + position, static_cast<size_t>(count));
    });
  }
  refs = {};
  const auto journalBytes = static_cast<int64_t>(fs::file_size(path + "-journal"));
  ASSERT_GT(journalBytes, kJournalBytes);

  // The open in a child, its peak counted from the open on.
  int pipeFd[2];
  ASSERT_EQ(pipe(pipeFd), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int64_t figures[2] = {-1, -1};
    try {
      {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
      }
      figures[0] = StatusKilobytes("VmRSS");
      TKRVDiskPageManager m;
      OpenDb(m, path);
      figures[1] = StatusKilobytes("VmHWM");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
    }
    const bool sent = write(pipeFd[1], figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
    _exit(sent ? 0 : 1);
  }
  close(pipeFd[1]);
  int64_t figures[2] = {-1, -1};
  const bool got = read(pipeFd[0], figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
  close(pipeFd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(got);
  ASSERT_GT(figures[0], 0);
  ASSERT_GT(figures[1], 0);
  std::printf("journal %lld MB played back: rest %lld KB, peak %lld KB\n", static_cast<long long>(journalBytes >> 20),
              static_cast<long long>(figures[0]), static_cast<long long>(figures[1]));
  EXPECT_LT((figures[1] - figures[0]) * 1024, kBoundBytes);
  EXPECT_EQ(FileBytes(path), before);
  EXPECT_EQ(fs::file_size(path + "-journal"), 0u);  // spent, and cut: it was large
  EXPECT_EQ(CheckFile(path), old);
}

// A stored entry longer than a read piece comes in pieces, each at its own
// position, the bytes as written.
TEST(RollbackJournal, ALongEntryComesInPiecesAtTheirPositions) {
  krvtest::TScratchDir scratch;
  const std::string path = scratch.Dir() + "/long.krv";
  std::mt19937 random(4);
  std::vector<uint8_t> bytes((5u << 19) + 77);  // two and a half pieces
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  TKRVJournalContent c;
  c.PageSize = 512;
  c.FileSize = 1 << 22;
  c.Entries.push_back({4096, bytes, 0});
  c.Entries.push_back({900, {}, 100});
  c.Entries.push_back({700, {}, 0});
  {
    TKRVRollbackJournal journal(path);
    journal.Write(c, false);
  }
  TKRVRollbackJournal journal(path);
  TKRVJournalContent back;
  ASSERT_TRUE(journal.ReadLive(back));
  std::vector<std::tuple<int64_t, bool, uint32_t>> pieces;
  std::vector<uint8_t> joined;
  journal.ReadLiveEntries([&](int64_t position, const uint8_t* piece, uint32_t count) {
    pieces.emplace_back(position, piece != nullptr, count);
    if (piece && position >= 4096) joined.insert(joined.end(), piece, piece + count);
  });
  const std::vector<std::tuple<int64_t, bool, uint32_t>> expected = {
      {4096, true, 1u << 20}, {4096 + (1 << 20), true, 1u << 20}, {4096 + (2 << 20), true, (1u << 19) + 77},
      {900, false, 100},      {700, true, 0}};
  EXPECT_EQ(pieces, expected);
  EXPECT_EQ(joined, bytes);

  // Changed under the reader after it was checked: the rest is refused.
  std::vector<uint8_t> file = FileBytes(TKRVRollbackJournal::JournalFileName(path));
  file[600] ^= 1;
  PutFileBytes(TKRVRollbackJournal::JournalFileName(path), file);
  EXPECT_EQ(RaisedCode([&] { journal.ReadLiveEntries([](int64_t, const uint8_t*, uint32_t) {}); }), 30560);
  EXPECT_FALSE(journal.ReadLive(back));
}

bool ReadInt(int fd, int32_t& value, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) != 1) return false;
  return read(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

// A child commits random transactions and reports each one after its commit
// returned; it is killed at a random moment. No reported commit is ever
// missing, the file always opens, and it always passes the walk.
TEST_F(CommitJournalTest, KillNineLoopLosesNoCommittedTransaction) {
  const std::string path = Path();
  TLoad::Create(path);
  std::mt19937 timing(77);
  int32_t reported = 0;
  int rounds = 0;
  for (; rounds < 200; ++rounds) {
    int pipeFd[2];
    ASSERT_EQ(pipe(pipeFd), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(pipeFd[0]);
      try {
        TKRVDiskPageManager m;
        OpenDb(m, path);
        TLoad load(m);
        int32_t txn = 0;
        {
          TKRVPageRef meta = TKRVPageRef::Get(m, 0, kMeta, kKRVPageTableMostUpdated, false);
          txn = KRVGetI32LE(meta->GetData());
        }
        const int32_t ready = -1;
        if (write(pipeFd[1], &ready, sizeof ready) != static_cast<ssize_t>(sizeof ready)) _exit(3);
        std::mt19937 rng(static_cast<uint32_t>(getpid()));
        for (;;) {
          ++txn;
          load.Make(txn, rng, 10, 10);
          m.ApplyChanges(0);
          if (write(pipeFd[1], &txn, sizeof txn) != static_cast<ssize_t>(sizeof txn)) _exit(3);
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "child: %s\n", e.what());
        _exit(1);
      }
    }
    close(pipeFd[1]);
    // The kill falls anywhere in the child's work once it is open; every
    // other round after at least one commit, so the file keeps growing.
    int32_t txn = 0;
    ASSERT_TRUE(ReadInt(pipeFd[0], txn, 20000)) << "round " << rounds;
    if (rounds % 2 == 1 && ReadInt(pipeFd[0], txn, 20000)) reported = txn;
    std::this_thread::sleep_for(std::chrono::microseconds(timing() % 15000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << rounds << " child ended with " << WEXITSTATUS(status);
    while (ReadInt(pipeFd[0], txn, 0)) reported = txn;
    close(pipeFd[0]);
    const TState got = CheckFile(path);
    ASSERT_GE(got.Txn, reported) << "round " << rounds;
    ASSERT_LE(got.Txn, reported + 1) << "round " << rounds;
    reported = got.Txn;
    if (HasFailure()) break;
  }
  EXPECT_EQ(rounds, 200);
  EXPECT_GT(reported, 100);  // the children got real work done
}

// The pages the load's file reaches: the meta page, the tree's pages (read
// straight from their B-tree layout) and the data pages the tree lists.
std::set<int32_t> ReachedPages(TKRVDiskPageManager& m) {
  std::set<int32_t> reached{kMeta};
  std::vector<int32_t> todo{kRoot};
  while (!todo.empty()) {
    const int32_t pageNo = todo.back();
    todo.pop_back();
    if (!reached.insert(pageNo).second) continue;
    TKRVPageRef p = TKRVPageRef::Get(m, 0, pageNo, kKRVBTreePageType, true);
    const uint8_t* d = p->GetData();
    if (d[1] == 1) continue;  // a leaf: its values are counts
    const int32_t entry = KRVGetU16LE(d + 12) + 4 + (d[11] ? 6 : 0);
    for (int32_t i = 0; i < KRVGetU16LE(d + 14); ++i)
      todo.push_back(KRVGetI32LE(d + 18 + KRVGetU16LE(d + 16) + i * entry + KRVGetU16LE(d + 12)));
  }
  for (int32_t pageNo : TLoad(m).PageList()) reached.insert(pageNo);
  return reached;
}

std::set<int32_t> UsedPages(TKRVDiskPageManager& m) {
  std::set<int32_t> used;
  TKRVDatabaseFreeSpaceManager& maps = *m.FreeSpaceManager();
  for (int32_t pageNo = 0; pageNo < m.GetTotalPageCount(); ++pageNo)
    if (!maps.IsServicePage(pageNo) && maps.IsPageUsed(pageNo)) used.insert(pageNo);
  return used;
}

// A child commits a transaction, makes a large one (its pages handed out
// ahead, some written to the maps) and is killed before it commits; now and
// then the kill falls inside a commit. Fifty rounds, each child opening the
// file as the program does, alone: in the end no page is marked used that
// the file does not reach, and no committed transaction is lost.
TEST_F(CommitJournalTest, PagesACrashLeftHandedOutAreGivenBackByTheNextOpenerAlone) {
  const std::string path = Path();
  TLoad::Create(path);
  std::mt19937 timing(31);
  int32_t reported = 0;
  for (int round = 0; round < 50; ++round) {
    int pipeFd[2];
    ASSERT_EQ(pipe(pipeFd), 0);
    const bool inCommit = round % 5 == 4;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(pipeFd[0]);
      try {
        TKRVDiskPageManager m;
        OpenDb(m, path);
        m.ReclaimLostPages([] { return true; });
        TLoad load(m);
        int32_t txn = 0;
        {
          TKRVPageRef meta = TKRVPageRef::Get(m, 0, kMeta, kKRVPageTableMostUpdated, false);
          txn = KRVGetI32LE(meta->GetData());
        }
        std::mt19937 rng(static_cast<uint32_t>(getpid()));
        load.Make(++txn, rng, 4, 3, 1);
        m.ApplyChanges(0);
        if (write(pipeFd[1], &txn, sizeof txn) != static_cast<ssize_t>(sizeof txn)) _exit(3);
        for (;;) {
          load.Make(++txn, rng, 40, 2, 30);
          if (inCommit) m.ApplyChanges(0);
          if (write(pipeFd[1], &txn, sizeof txn) != static_cast<ssize_t>(sizeof txn)) _exit(3);
          if (!inCommit) pause();
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "child: %s\n", e.what());
        _exit(1);
      }
    }
    close(pipeFd[1]);
    int32_t txn = 0;
    ASSERT_TRUE(ReadInt(pipeFd[0], txn, 20000)) << "round " << round;
    reported = txn;
    if (inCommit) std::this_thread::sleep_for(std::chrono::microseconds(timing() % 20000));
    else ASSERT_TRUE(ReadInt(pipeFd[0], txn, 20000)) << "round " << round;  // the large one is made
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << " child ended with " << WEXITSTATUS(status);
    if (inCommit)
      while (ReadInt(pipeFd[0], txn, 0)) reported = txn;
    close(pipeFd[0]);
    const TState got = CheckFile(path);
    ASSERT_GE(got.Txn, reported) << "round " << round;
  }
  TKRVDiskPageManager m;
  OpenDb(m, path);
  m.ReclaimLostPages([] { return true; });
  const std::set<int32_t> used = UsedPages(m), reached = ReachedPages(m);
  std::vector<int32_t> lost;
  std::set_difference(used.begin(), used.end(), reached.begin(), reached.end(), std::back_inserter(lost));
  EXPECT_TRUE(lost.empty()) << lost.size() << " of " << used.size() << " used pages reached by nothing";
  EXPECT_TRUE(std::includes(used.begin(), used.end(), reached.begin(), reached.end()));
  TLoad(m).Check();
  // A page whose header is damaged (neither written by a commit nor freed)
  // is left to a repair: it may still be reached.
  const int32_t damaged = TLoad(m).PageList().front();
  m.CloseDatabase();
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(380 + static_cast<std::streamoff>(damaged) * kPageSize);
    file.write("XYZW", 4);
  }
  TKRVDiskPageManager again;
  OpenDb(again, path);
  EXPECT_EQ(again.ReclaimLostPages([] { return true; }), 0);
  EXPECT_TRUE(again.FreeSpaceManager()->IsPageUsed(damaged));
}

// A live journal left by a crash: a read-only opener refuses (30561) and
// leaves it; a writable opener plays it back. A torn journal, and one of
// another database, are never played.
TEST_F(CommitJournalTest, OpenersAndTheJournalsTheyFind) {
  const std::string path = Path();
  TLoad::Create(path);
  // A crash right after the first page write of a commit.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    try {
      TKRVDiskPageManager m;
      OpenDb(m, path);
      TLoad load(m);
      std::mt19937 rng(5);
      load.Make(1, rng, 20, 0);
      PutFileBytes(Path("snap"), FileBytes(path));
      int writes = 0;
      TKRVDatabaseFile::FaultHook = [&](const char* call) {
        if (std::strcmp(call, "write") == 0 && ++writes == 4) _exit(9);
        return 0;
      };
      m.ApplyChanges(0);
    } catch (...) {
    }
    _exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 9);
  const std::vector<uint8_t> snapshot = FileBytes(Path("snap"));
  const std::vector<uint8_t> torn = FileBytes(path);
  const std::vector<uint8_t> journal = FileBytes(path + "-journal");
  ASSERT_NE(torn, snapshot);
  // The pages the file grew by for the transaction are journaled as zeros
  // (not read); playing back below still gives the snapshot byte for byte.
  TKRVJournalContent content;
  ASSERT_TRUE(TKRVRollbackJournal::Decode(journal, "db.krv", content));
  int zeroEntries = 0;
  for (const auto& e : content.Entries) zeroEntries += e.Zeros > 0 ? 1 : 0;
  EXPECT_GT(zeroEntries, 5);

  {
    TKRVDiskPageManager m;
    bool readOnly = true, repair = false, multiUser = false;
    std::string message;
    EXPECT_EQ(RaisedCode([&] { m.OpenDatabase(path, TKRVPassword{}, readOnly, repair, false, multiUser); }, &message),
              30561);
    EXPECT_NE(message.find("read-only"), std::string::npos) << message;
  }
  EXPECT_EQ(FileBytes(path), torn);
  EXPECT_EQ(FileBytes(path + "-journal"), journal);

  // Its own header torn: spent, the file left as it is (a journal whose
  // header never reached the disk whole was never synced, so in a real
  // crash the file was not touched yet). Damaged entries under a whole
  // header are the next test's.
  std::vector<uint8_t> damaged = journal;
  damaged[100] ^= 1;
  PutFileBytes(path + "-journal", damaged);
  {
    TKRVDiskPageManager m;
    OpenDb(m, path);
  }
  EXPECT_EQ(FileBytes(path), torn);
  EXPECT_EQ(FileBytes(path + "-journal").at(0), 0);

  // Another database's journal beside this file is not played either.
  TLoad::Create(Path("other.krv"));
  PutFileBytes(Path("other.krv-journal"), journal);  // names db.krv
  const std::vector<uint8_t> other = FileBytes(Path("other.krv"));
  {
    TKRVDiskPageManager m;
    OpenDb(m, Path("other.krv"));
  }
  EXPECT_EQ(FileBytes(Path("other.krv")), other);

  // The live journal played back.
  PutFileBytes(path + "-journal", journal);
  {
    TKRVDiskPageManager m;
    OpenDb(m, path);
  }
  EXPECT_EQ(FileBytes(path), snapshot);
  EXPECT_EQ(CheckFile(path).Txn, 0);
}

// A commit cut after its journal was synced, then the journal damaged as
// media or a network share can (its header left whole). While the file
// may hold part of the commit (the cut came after its header was written)
// the open is refused with 30567, which names the repair, and the file and
// the journal stay as they are: the journal, mended, still plays back, and
// the repair's opener gets the file as it stands with repair needed. Cut
// before the commit wrote anything, damaged entries are spent (the file is
// the old state); a header this program cannot play is refused whatever
// the file holds. Never is the file opened half-written.
TEST_F(CommitJournalTest, ADamagedJournalIsKeptAndTheFileRefusedWhileItMayHoldTheCommit) {
  WholePages();
  const std::string base = MakeBase(41, 60);
  const TState before = CheckFile(base);
  // The header's own CRC made right again after a change to it.
  auto resealHeader = [](std::vector<uint8_t>& j) {
    KRVPutU32LE(j.data() + 508, static_cast<uint32_t>(crc32(0, j.data(), 508)));
  };
  namespace F = KRVJournalField;
  struct TDamage {
    const char* Name;
    bool HeaderDamage;  // refused even when the file holds nothing of the commit
    std::function<void(std::vector<uint8_t>&)> Apply;
  };
  const TDamage damages[] = {
      {"an entry's byte flipped", false, [](std::vector<uint8_t>& j) { j[F::kHeaderSize + 40] ^= 0x10; }},
      {"cut short by one byte", false, [](std::vector<uint8_t>& j) { j.pop_back(); }},
      {"an entry's length beyond the file", false,
       [](std::vector<uint8_t>& j) { KRVPutU32LE(j.data() + F::kHeaderSize + 8, 0x7FFFFFF0u); }},
      {"the entry count beyond the file", false,
       [&](std::vector<uint8_t>& j) {
         KRVPutU32LE(j.data() + F::kEntryCount, KRVGetU32LE(j.data() + F::kEntryCount) + 1000);
         resealHeader(j);
       }},
      {"the entries' length beyond the file", false,
       [&](std::vector<uint8_t>& j) {
         KRVPutU64LE(j.data() + F::kEntriesLength, KRVGetU64LE(j.data() + F::kEntriesLength) + (1u << 30));
         resealHeader(j);
       }},
      {"a version this program does not play", true,
       [&](std::vector<uint8_t>& j) {
         KRVPutI32LE(j.data() + F::kVersion, F::kVersionValue + 1);
         resealHeader(j);
       }},
      {"another header size", true,
       [&](std::vector<uint8_t>& j) {
         KRVPutI32LE(j.data() + F::kHeaderSizeField, 1024);
         resealHeader(j);
       }},
  };
  // The process ends at the commit's 2nd write (the first to the file,
  // after the journal was written and synced) or its 4th (the header and
  // some pages written).
  for (const int cutAt : {2, 4}) {
    const std::string work = Path("work.krv"), snapshot = Path("work.snap");
    ASSERT_EQ(CutCommit(base, 42, cutAt), 9);
    const std::vector<uint8_t> cut = FileBytes(work), journal = FileBytes(work + "-journal");
    const bool touched = cut != FileBytes(snapshot);
    ASSERT_EQ(touched, cutAt == 4);
    for (const TDamage& d : damages) {
      SCOPED_TRACE(testing::Message() << "cut at write " << cutAt << ", " << d.Name);
      std::vector<uint8_t> damaged = journal;
      d.Apply(damaged);
      PutFileBytes(work, cut);
      PutFileBytes(work + "-journal", damaged);
      if (!touched && !d.HeaderDamage) {
        EXPECT_EQ(CheckFile(work), before);
        EXPECT_EQ(FileBytes(work + "-journal").at(0), 0);
        continue;
      }
      ExpectRefusedUntilMended(cut, damaged, journal, before);
    }
  }
}

// A journal whose header (its CRC right) records sizes no commit records:
// a file size of 0, one below the end of an entry, one far beyond the file
// and its entries, an entry at 2^50. Obeyed, these cut the file to
// nothing, cut it short, grow it to a sparse terabyte or fail every open
// with a write error. Each is refused with 30567 like a damaged journal
// (by read-only openers too), the file and the journal left byte for byte,
// the repair's opener gets the file as it stands; the journal as it was
// written still plays back.
TEST_F(CommitJournalTest, AJournalRecordingSizesNoCommitRecordsIsRefusedAsDamaged) {
  WholePages();
  const std::string base = MakeBase(41, 60);
  const TState before = CheckFile(base);
  const std::string work = Path("work.krv"), snapshot = Path("work.snap");
  ASSERT_EQ(CutCommit(base, 42, 4), 9);
  const std::vector<uint8_t> cut = FileBytes(work), journal = FileBytes(work + "-journal");
  ASSERT_NE(cut, FileBytes(snapshot));
  TKRVJournalContent content;
  ASSERT_TRUE(TKRVRollbackJournal::Decode(journal, "work.krv", content));
  ASSERT_FALSE(content.Entries.empty());
  int64_t entriesEnd = 0;
  for (const auto& e : content.Entries)
    entriesEnd = std::max<int64_t>(entriesEnd, e.Position + static_cast<int64_t>(e.Zeros > 0 ? e.Zeros : e.Bytes.size()));
  ASSERT_EQ(content.FileSize, static_cast<int64_t>(FileBytes(snapshot).size()));
  ASSERT_LT(static_cast<int64_t>(cut.size()), 100000);

  namespace F = KRVJournalField;
  auto reseal = [](std::vector<uint8_t>& j) {
    KRVPutU32LE(j.data() + F::kEntriesCRC,
                static_cast<uint32_t>(crc32(0, j.data() + F::kHeaderSize, static_cast<uInt>(j.size() - F::kHeaderSize))));
    KRVPutU32LE(j.data() + F::kHeaderCRC, static_cast<uint32_t>(crc32(0, j.data(), F::kHeaderCRC)));
  };
  auto fileSize = [](int64_t size) {
    return [size](std::vector<uint8_t>& j) { KRVPutU64LE(j.data() + F::kFileSize, static_cast<uint64_t>(size)); };
  };
  const std::pair<const char*, std::function<void(std::vector<uint8_t>&)>> cases[] = {
      {"file size 0", fileSize(0)},
      {"file size 100000 beside a smaller file and entries", fileSize(100000)},
      {"file size one byte below the furthest entry's end", fileSize(entriesEnd - 1)},
      {"file size 2^40", fileSize(int64_t{1} << 40)},
      {"an entry at 2^50",
       [](std::vector<uint8_t>& j) { KRVPutU64LE(j.data() + F::kHeaderSize, uint64_t{1} << 50); }},
  };
  for (const auto& [name, apply] : cases) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> crafted = journal;
    apply(crafted);
    reseal(crafted);
    ExpectRefusedUntilMended(cut, crafted, journal, before);
  }
}

// A database file and its live journal renamed together after a crash,
// copied together into another folder, or the file named in another
// letter case: the journal records the old name, and its identity (the
// bytes at H, the witness page, the counter) ties it to the file, so it is
// played back and the file opens as it was before the cut commit, byte for
// byte. The same journal beside another database made alike (its
// identity not this file's) is spent and that file left as it was.
TEST_F(CommitJournalTest, AJournalMovedWithItsFileIsPlayedUnderTheNewName) {
  WholePages();
  const std::string base = MakeBase(23, 60);
  const TState before = CheckFile(base);
  const std::string work = Path("work.krv"), snapshot = Path("work.snap");
  ASSERT_EQ(CutCommit(base, 24, 4), 9);
  const std::vector<uint8_t> cut = FileBytes(work), journal = FileBytes(work + "-journal");
  ASSERT_NE(cut, FileBytes(snapshot));
  fs::create_directory(Path("elsewhere"));
  for (const std::string name : {"renamed.krv", "elsewhere/work.krv", "elsewhere/copy.krv", "WORK.KRV"}) {
    SCOPED_TRACE(name);
    const std::string moved = Path(name);
    PutFileBytes(moved, cut);
    PutFileBytes(moved + "-journal", journal);
    EXPECT_EQ(CheckFile(moved), before);
    EXPECT_EQ(FileBytes(moved), FileBytes(snapshot));
    EXPECT_EQ(FileBytes(moved + "-journal").at(0), 0);
  }
  // A database made the same way, with the same counter: not this journal's.
  const std::string twin = Path("twin.krv");
  TLoad::Create(twin);
  {
    TKRVDiskPageManager m;
    OpenDb(m, twin);
    TLoad load(m);
    std::mt19937 rng(23);
    load.Make(1, rng, 60, 0, 60);
    m.ApplyChanges(0);
  }
  const std::vector<uint8_t> twinBytes = FileBytes(twin);
  PutFileBytes(twin + "-journal", journal);
  CheckFile(twin);
  EXPECT_EQ(FileBytes(twin), twinBytes);
  EXPECT_EQ(FileBytes(twin + "-journal").at(0), 0);
}

// A live journal of another database with the same file name, page size
// and commit counter (two copies made alike, then each its own changes) is
// spent, never played into this one.
TEST_F(CommitJournalTest, AJournalOfAnotherFileWithTheSameNameIsNotPlayed) {
  const std::string path = Path();
  fs::create_directory(Path("twin"));
  const std::string twin = Path("twin/db.krv");
  TLoad::Create(path);
  TLoad::Create(twin);
  for (int counterStep : {0, 1}) {
    SCOPED_TRACE(counterStep);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        TKRVDiskPageManager m;
        OpenDb(m, path);
        TLoad load(m);
        std::mt19937 rng(11);
        load.Make(100 + counterStep, rng, 20, 0, 10);
        int writes = 0;
        TKRVDatabaseFile::FaultHook = [&](const char* call) {
          if (std::strcmp(call, "write") == 0 && ++writes == 4) _exit(9);
          return 0;
        };
        m.ApplyChanges(0);
      } catch (...) {
      }
      _exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 9);
    const std::vector<uint8_t> journal = FileBytes(path + "-journal");
    TKRVJournalContent content;
    ASSERT_TRUE(TKRVRollbackJournal::Decode(journal, "db.krv", content));
    EXPECT_TRUE(content.HasIdentity);
    // The twin: the journal's counter (or the next), fewer pages.
    {
      TKRVDiskPageManager m;
      OpenDb(m, twin);
      while (m.GetFileHeader().CommitCounter != static_cast<int32_t>(content.CommitCounter + counterStep)) {
        TLoad load(m);
        std::mt19937 rng(3);
        load.Make(7, rng, 1, 0);
        m.ApplyChanges(0);
        ASSERT_LE(m.GetFileHeader().CommitCounter, content.CommitCounter + counterStep);
      }
    }
    const std::vector<uint8_t> before = FileBytes(twin);
    PutFileBytes(twin + "-journal", journal);
    {
      TKRVDiskPageManager m;
      OpenDb(m, twin);
    }
    EXPECT_EQ(FileBytes(twin), before);
    EXPECT_EQ(FileBytes(twin + "-journal").at(0), 0);
    CheckFile(twin);
    // Its own database still takes it back.
    {
      TKRVDiskPageManager m;
      OpenDb(m, path);
    }
    EXPECT_EQ(FileBytes(path + "-journal").at(0), 0);
    CheckFile(path);
  }
}

// Two processes on one file in multi-user mode: when one dies in the middle
// of a commit, the other's next commit first puts the file back (it would
// otherwise build on the torn pages), then writes its own change.
TEST_F(CommitJournalTest, AnotherProcessesNextCommitPlaysTheJournalBackFirst) {
  WholePages();
  const std::string path = Path();
  TLoad::Create(path);
  TKRVDiskPageManager survivor;
  OpenDb(survivor, path, true);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    try {
      TKRVDiskPageManager m;
      OpenDb(m, path, true);
      TLoad load(m);
      std::mt19937 rng(6);
      load.Make(1, rng, 20, 0);
      // Half of the first run of pages reaches the file, then the process
      // ends.
      bool cut = false;
      TKRVDatabaseFile::WriteCutHook = [&](int64_t count) -> int64_t {
        if (count <= kPageSize) return count;
        cut = true;
        return count / 2;
      };
      TKRVDatabaseFile::FaultHook = [&](const char*) {
        if (cut) _exit(9);
        return 0;
      };
      m.ApplyChanges(0);
    } catch (...) {
    }
    _exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 9);
  {
    TLoad load(survivor);
    std::mt19937 rng(7);
    load.Make(5, rng, 3, 0);
    survivor.ApplyChanges(0);
  }
  survivor.CloseDatabase();
  const TState got = CheckFile(path);
  EXPECT_EQ(got.Txn, 5);
  for (const auto& [pageNo, page] : got.Pages) EXPECT_EQ(page.first, 5) << pageNo;
}

}  // namespace

// What a commit meets under the journal's name in a shared folder.
enum class TPlanted { LinkToAFile, DanglingLink, Pipe, FileOfAnotherOwner, HardLinkToAFile };

// Whatever was planted as the journal, the commit is refused with 30565,
// nothing is written through it, the database keeps its bytes, and the
// next opener refuses it too until it is gone. A file hard-linked at the
// name (another file of the owner) keeps its bytes and its mode, though the
// database is readable by more.
TEST_F(CommitJournalTest, AJournalThatIsALinkOrNotTheOwnersFileIsRefused) {
  const TPlanted cases[] = {TPlanted::LinkToAFile, TPlanted::DanglingLink, TPlanted::Pipe,
                            TPlanted::FileOfAnotherOwner, TPlanted::HardLinkToAFile};
  const std::string target = Path("elsewhere.txt");
  for (const TPlanted planted : cases) {
    SCOPED_TRACE(static_cast<int>(planted));
    const std::string path = Path("db.krv"), journal = path + "-journal";
    ::unlink(path.c_str());
    ::unlink(journal.c_str());
    ::unlink(target.c_str());
    TLoad::Create(path);
    ::unlink(journal.c_str());
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    if (planted != TPlanted::DanglingLink) {
      PutFileBytes(target, {'k', 'e', 'e', 'p'});
      ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    }
    auto plant = [&] {
      switch (planted) {
        case TPlanted::LinkToAFile:
        case TPlanted::DanglingLink: return ::symlink(target.c_str(), journal.c_str()) == 0;
        case TPlanted::Pipe: return ::mkfifo(journal.c_str(), 0600) == 0;
        case TPlanted::HardLinkToAFile: return ::link(target.c_str(), journal.c_str()) == 0;
        case TPlanted::FileOfAnotherOwner:
          PutFileBytes(journal, {});
          return ::chown(journal.c_str(), 65534, 65534) == 0;
      }
      return false;
    };
    {
      TKRVDiskPageManager m;
      OpenDb(m, path);
      TLoad load(m);
      std::mt19937 rng(3);
      load.Make(1, rng, 10, 0, 5);
      // Under a journal this opener has written already, too.
      ::unlink(journal.c_str());
      if (!plant()) {
        ASSERT_EQ(planted, TPlanted::FileOfAnotherOwner);
        continue;  // only the superuser can give a file away
      }
      const std::vector<uint8_t> before = FileBytes(path);
      std::string message;
      EXPECT_EQ(RaisedCode([&] { m.ApplyChanges(0); }, &message), 30565);
      EXPECT_NE(message.find(journal), std::string::npos) << message;
      EXPECT_EQ(FileBytes(path), before);
    }
    if (planted == TPlanted::DanglingLink) {
      EXPECT_FALSE(fs::exists(target));
    } else if (planted != TPlanted::FileOfAnotherOwner) {
      EXPECT_EQ(FileBytes(target), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
      struct stat st {};
      ASSERT_EQ(::stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    {
      TKRVDiskPageManager m;
      EXPECT_EQ(RaisedCode([&] { OpenDb(m, path); }), 30565);
    }
    ::unlink(journal.c_str());
    EXPECT_EQ(CheckFile(path).Txn, 0);
  }
}

// A database and its journal are the owner's alone, whatever the umask; a
// database name that is a link is not opened through it.
TEST_F(CommitJournalTest, TheFilesAreTheOwnersAloneAndNeverOpenedThroughALink) {
  const mode_t old = ::umask(022);
  const std::string path = Path();
  TLoad::Create(path);
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((path + "-journal").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string link = Path("link.krv");
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  const std::vector<uint8_t> before = FileBytes(path);
  {
    TKRVDiskPageManager m;
    EXPECT_NE(RaisedCode([&] { OpenDb(m, link); }), 0);
  }
  // Creating a database over a link removes the link, not its target.
  {
    TKRVDiskPageManager m;
    m.CreateDatabase(link, TKRVPassword{}, kPageSize, 4);
  }
  EXPECT_EQ(FileBytes(path), before);
  EXPECT_FALSE(fs::is_symlink(link));
}

// A commit whose reads (and writes, or syncs) fail from its k-th file call
// on, for every k until one finishes: a commit answered as done leaves the file
// (reopened, and as this manager reads it) in the state after it; one
// answered as failed leaves the state before it, once it is rolled back,
// though the failure came after the journal was synced and the file
// written (a live journal that cannot be checked for a failing read is
// kept and played back, never taken as spent).
TEST_F(CommitJournalTest, ACommitAnswersAsTheFileHoldsWhateverCallFailsFromThenOn) {
  const std::string base = MakeBase(11, 60);
  const TState before = CheckFile(base);
  const auto makeTxn = [](TKRVDiskPageManager& m) {
    TLoad load(m);
    std::mt19937 rng(12);
    load.Make(2, rng, 30, 20, 10);
  };
  const TState after = StateAfterCommit(base, makeTxn);
  ASSERT_NE(before, after);
  for (const char* failing : {"read", "write", "flush"}) {
    int olds = 0, news = 0;
    for (int k = 1; k < 400; ++k) {
      SCOPED_TRACE(std::string("reads and ") + failing + " failing from call " + std::to_string(k));
      const std::string work = Path("work.krv");
      CopyDb(base, work);
      bool done = false;
      {
        TKRVDiskPageManager m;
        OpenDb(m, work);
        makeTxn(m);
        TKRVDatabaseFile::FaultHook = [failing, k, calls = 0](const char* call) mutable {
          return ++calls >= k && (std::strcmp(call, "read") == 0 || std::strcmp(call, failing) == 0) ? EIO : 0;
        };
        done = RaisedCode([&] { m.ApplyChanges(0); }) == 0;
        TKRVDatabaseFile::FaultHook = nullptr;
        if (!done) m.CancelChanges(0);
        TLoad load(m);
        EXPECT_EQ(load.Check(), done ? after : before);
      }
      EXPECT_EQ(CheckFile(work), done ? after : before);
      (done ? news : olds) += 1;
      if (done) break;
    }
    EXPECT_GT(olds, 0) << failing;
    EXPECT_EQ(news, 1) << failing;
  }
}
