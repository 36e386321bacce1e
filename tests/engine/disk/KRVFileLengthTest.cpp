// The database file's length against its header's page count: a count
// raised above the file, or a file cut short, opens with "repair needed",
// and the truncation of unused pages cuts the file to the count, never the
// live pages below it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "KRVTestUtil.h"
#include "engine/disk/KRVDiskPageManager.h"
#include "engine/disk/KRVFreeSpaceManager.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/storage/KRVPageFormat.h"

namespace {

constexpr uint16_t kPageSize = 512;
constexpr int kHeaderTotalPages = 30;  // the header's int32 total page count
constexpr int kHeaderHighestPage = 34;  // and its int32 highest page in use

int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

void PatchI32(const std::string& path, int64_t at, int32_t value) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  uint8_t bytes[4];
  KRVPutI32LE(bytes, value);
  f.seekp(at);
  f.write(reinterpret_cast<const char*>(bytes), 4);
}

bool Open(TKRVDiskPageManager& m, const std::string& path) {
  bool readOnly = false, repair = false, multiUser = false;
  m.OpenDatabase(path, TKRVPassword{}, readOnly, repair, false, multiUser);
  return repair;
}

class FileLength : public ::testing::Test {
 protected:
  // A file of 60 pages in use, each holding its own number.
  void SetUp() override {
    TKRVDiskPageManager m;
    m.CreateDatabase(Path, TKRVPassword{}, kPageSize, 4);
    for (int i = 0; i < 60; ++i) {
      TKRVPageRef page = TKRVPageRef::Add(m, 0, kKRVPageTableRecord);
      KRVPutI32LE(page->GetData(), page->PageNo());
      Pages.push_back(page->PageNo());
    }
    m.ApplyChanges(0);
    Total = m.GetTotalPageCount();
    Highest = m.GetFileHeader().HighestPageNo;
    First = m.FirstPagePosition();
    m.CloseDatabase();
    ASSERT_EQ(FileSize(Path), First + static_cast<int64_t>(Total) * kPageSize);
  }

  void ExpectPagesWhole() {
    TKRVDiskPageManager m;
    Open(m, Path);
    for (int32_t pageNo : Pages) {
      TKRVPageRef page = TKRVPageRef::Get(m, 0, pageNo, kKRVPageTableRecord, false);
      EXPECT_EQ(KRVGetI32LE(page->GetData()), pageNo);
    }
  }

  krvtest::TScratchDir FScratch;
  std::string Path = FScratch.Dir() + "/db.krv";
  std::vector<int32_t> Pages;
  int32_t Total = 0, Highest = 0;
  int64_t First = 0;
};

TEST_F(FileLength, AMatchingFileOpensClean) {
  TKRVDiskPageManager m;
  EXPECT_FALSE(Open(m, Path));
}

TEST_F(FileLength, ACountRaisedAboveTheFileNeedsRepairAndTruncationKeepsLivePages) {
  PatchI32(Path, kHeaderTotalPages, Total + 140);
  {
    TKRVDiskPageManager m;
    EXPECT_TRUE(Open(m, Path));
    // What the next commit does with the free tail: cut to the count, which
    // still holds every live page.
    m.TruncateUnusedPages();
    EXPECT_EQ(m.GetTotalPageCount(), Highest + 1);
  }
  EXPECT_GE(FileSize(Path), First + static_cast<int64_t>(Highest + 1) * kPageSize);
  ExpectPagesWhole();
}

TEST_F(FileLength, AFileCutShortOrLongerThanItsCountNeedsRepair) {
  for (int64_t size : {FileSize(Path) - kPageSize, FileSize(Path) - 100, FileSize(Path) + 7, First + 1}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> whole;
    {
      std::ifstream in(Path, std::ios::binary);
      whole.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_EQ(::truncate(Path.c_str(), size), 0);
    {
      TKRVDiskPageManager m;
      EXPECT_TRUE(Open(m, Path));
    }
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(whole.data()), static_cast<std::streamsize>(whole.size()));
  }
}


// A file that does not end where its count says is never grown: from a
// count far above the file the growth would make a hole of any size real
// (and the next cut would journal all of it), and from a count below the
// file it would cut the pages beyond the count. The file keeps its length.
TEST_F(FileLength, AFileThatDoesNotMatchItsCountIsNeverGrown) {
  const int64_t size = FileSize(Path);
  for (int32_t count : {Total + 1'000'000'000, Total + 3, Total - 8}) {
    SCOPED_TRACE(count);
    PatchI32(Path, kHeaderTotalPages, count);
    TKRVDiskPageManager m;
    EXPECT_TRUE(Open(m, Path));
    std::string message;
    EXPECT_EQ(krvtest::RaisedCode([&] { m.ExtendFile(4); }, &message), 30564);
    EXPECT_NE(message.find("needs repair"), std::string::npos) << message;
    m.CloseDatabase();
    EXPECT_EQ(FileSize(Path), size);
  }
}

// A highest page in use far above a file that ends where its count says,
// as a damaged header may hold: taking a page would grow the file up to
// it. The file opens with "repair needed"; taking a page is refused, and
// giving it back and dropping the change end at once with the file as it
// was, not after journaling a billion pages.
TEST_F(FileLength, AHighestPageBeyondTheCountNeedsRepairAndNeverGrowsTheFile) {
  const int64_t size = FileSize(Path);
  PatchI32(Path, kHeaderHighestPage, 1'000'000'000);
  {
    TKRVDiskPageManager m;
    EXPECT_TRUE(Open(m, Path));
    // Every free page inside the file taken first, then the growth.
    int32_t code = 0;
    for (int i = 0; i < 100 && code == 0; ++i)
      code = krvtest::RaisedCode([&] { (void)TKRVPageRef::Add(m, 0, kKRVPageTableRecord); });
    EXPECT_EQ(code, 30430);
    m.CancelChanges(0);
    m.CloseDatabase();
  }
  EXPECT_EQ(FileSize(Path), size);
  ExpectPagesWhole();
}

// Header counts no file can have (a page count of INT_MIN or -1, a highest
// page in use far below -1), as a damaged or crafted header may hold: the
// file opens with "repair needed", and taking or giving back a page is
// refused with 30430 before any arithmetic on the counts (the sanitizer
// build shows an overflow there), leaving the file as it was.
TEST_F(FileLength, ANegativeCountIsRefusedBeforeAnyArithmeticOnIt) {
  struct TCase {
    int At;
    int32_t Value;
  };
  const TCase cases[] = {{kHeaderTotalPages, INT32_MIN},
                         {kHeaderTotalPages, -1},
                         {kHeaderHighestPage, INT32_MIN},
                         {kHeaderHighestPage, -2}};
  const std::vector<uint8_t> whole = krvtest::FileBytes(Path);
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.At << " " << c.Value);
    PatchI32(Path, c.At, c.Value);
    const std::vector<uint8_t> damaged = krvtest::FileBytes(Path);
    {
      TKRVDiskPageManager m;
      EXPECT_TRUE(Open(m, Path));
      std::string message;
      EXPECT_EQ(krvtest::RaisedCode([&] { (void)TKRVPageRef::Add(m, 0, kKRVPageTableRecord); }, &message), 30430);
      EXPECT_NE(message.find(std::to_string(c.At == kHeaderTotalPages ? c.Value : Total)), std::string::npos)
          << message;
      EXPECT_EQ(krvtest::RaisedCode([&] { m.FreeSpaceManager()->FreePage(Pages.back()); }), 30430);
      m.CancelChanges(0);
      m.CloseDatabase();
    }
    EXPECT_EQ(krvtest::FileBytes(Path), damaged);
    krvtest::PutFileBytes(Path, whole);
  }
}

}  // namespace
