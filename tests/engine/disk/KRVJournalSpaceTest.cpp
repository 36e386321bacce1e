// A commit that fails for want of disk space (ENOSPC) reports its error,
// loses nothing, and playing its journal back takes no more room than the
// file had: the pages the file grew by and the commit wrote become holes
// again instead of blocks of written zeros, so the file opens on a full disk.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "KRVTestUtil.h"
#include "engine/disk/KRVDiskPageManager.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/storage/KRVPageFormat.h"

namespace {

constexpr uint16_t kPageSize = 4096;

int64_t AllocatedBytes(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_blocks) * 512 : -1;
}

bool Open(TKRVDiskPageManager& m, const std::string& path) {
  bool readOnly = false, repair = false, multiUser = false;
  m.OpenDatabase(path, TKRVPassword{}, readOnly, repair, false, multiUser);
  return repair;
}

std::vector<int32_t> AddPages(TKRVDiskPageManager& m, int count, int32_t tag) {
  std::vector<int32_t> pages;
  for (int i = 0; i < count; ++i) {
    TKRVPageRef page = TKRVPageRef::Add(m, 0, kKRVPageTableRecord);
    KRVPutI32LE(page->GetData(), tag);
    std::memset(page->GetData() + 4, 0x5A, 1000);
    pages.push_back(page->PageNo());
  }
  return pages;
}

class JournalSpace : public ::testing::Test {
 protected:
  void TearDown() override { TKRVDatabaseFile::FaultHook = nullptr; }
  krvtest::TScratchDir FScratch;
  std::string Path = FScratch.Dir() + "/db.krv";
};

TEST_F(JournalSpace, PlayingBackAFailedCommitTakesNoMoreRoomThanTheFileHad) {
  std::vector<int32_t> kept;
  {
    TKRVDiskPageManager m;
    m.CreateDatabase(Path, TKRVPassword{}, kPageSize, 8);
    kept = AddPages(m, 3, 1);
    m.ApplyChanges(0);
  }
  // The process that meets the full disk ends without closing (as the
  // program would when the user gives up): its journal stays.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int code = 1;
    try {
      TKRVDiskPageManager m;
      Open(m, Path);
      // A transaction's new pages: the file grows for them at once, as
      // holes until its commit writes them.
      AddPages(m, 12, 2);
      std::ofstream(Path + ".before") << AllocatedBytes(Path);
      int writes = 0;
      TKRVDatabaseFile::FaultHook = [&](const char* call) {
        return std::strcmp(call, "write") == 0 && ++writes >= 4 ? ENOSPC : 0;
      };
      try {
        m.ApplyChanges(0);
      } catch (const EKRVException& e) {
        code = e.NativeErrorCode() != 0 ? 0 : 2;
      }
    } catch (...) {
      code = 3;
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the commit on the full disk did not report its failure";
  int64_t before = -1;
  std::ifstream(Path + ".before") >> before;
  ASSERT_GT(before, 0);

  TKRVDiskPageManager m;
  EXPECT_FALSE(Open(m, Path));
  EXPECT_LE(AllocatedBytes(Path), before);
  for (int32_t pageNo : kept) {
    TKRVPageRef page = TKRVPageRef::Get(m, 0, pageNo, kKRVPageTableRecord, false);
    EXPECT_EQ(KRVGetI32LE(page->GetData()), 1);
  }
}

}  // namespace
