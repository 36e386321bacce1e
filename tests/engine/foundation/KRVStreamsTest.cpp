#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "KRVStreamTestUtil.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/foundation/KRVStreams.h"

namespace {

using krvtest::RaisedCode;
using krvtest::SampleData;

// Points $TMPDIR at a fresh folder for one test and removes it afterwards.
class TTempDir {
 public:
  TTempDir() {
    FPath = std::filesystem::temp_directory_path() / ("krv-streams-" + std::to_string(::getpid()));
    std::filesystem::remove_all(FPath);
    std::filesystem::create_directories(FPath);
    const char* old = std::getenv("TMPDIR");
    FHadOld = old != nullptr;
    if (old) FOld = old;
    setenv("TMPDIR", FPath.c_str(), 1);
  }
  ~TTempDir() {
    if (FHadOld) setenv("TMPDIR", FOld.c_str(), 1); else unsetenv("TMPDIR");
    std::filesystem::remove_all(FPath);
  }
  const std::filesystem::path& Path() const { return FPath; }
  size_t FileCount() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(FPath), {}));
  }

 private:
  std::filesystem::path FPath;
  std::string FOld;
  bool FHadOld = false;
};

TEST(TKRVMemoryStream, ReadWriteSeek) {
  TKRVMemoryStream s;
  EXPECT_EQ(s.Write("hello", 5), 5);
  EXPECT_EQ(s.Size(), 5);
  EXPECT_EQ(s.Position(), 5);
  EXPECT_EQ(s.Capacity(), 5);  // the first block is exactly the size
  EXPECT_EQ(s.Write("!", 1), 1);
  EXPECT_EQ(s.Capacity(), 12);  // then twice the size
  char buf[16] = {};
  EXPECT_EQ(s.Seek(int64_t{-4}, TSeekOrigin::soEnd), 2);
  EXPECT_EQ(s.Read(buf, 10), 4);
  EXPECT_EQ(std::string(buf, 4), "llo!");
  EXPECT_EQ(s.Read(buf, 10), 0);
  EXPECT_EQ(s.Seek(int32_t{1}, uint16_t{7}), 6);  // unknown origin: no move
  EXPECT_EQ(s.Seek(int64_t{100}, TSeekOrigin::soBeginning), 100);  // not clamped
  EXPECT_EQ(s.Read(buf, 1), 0);
  EXPECT_EQ(s.Seek(int64_t{-200}, TSeekOrigin::soCurrent), -100);
  EXPECT_EQ(s.Read(buf, 1), 0);
  EXPECT_EQ(s.Write("x", 1), 0);
}

TEST(TKRVMemoryStream, PositionsBeyondTheIntegerRangeAreRefused) {
  TKRVMemoryStream s;
  s.Write("abc", 3);
  EXPECT_EQ(s.Seek(INT64_MAX, TSeekOrigin::soBeginning), INT64_MAX);
  EXPECT_EQ(s.Write("x", 1), 0);  // no end can be computed there
  EXPECT_EQ(s.Seek(int64_t{1}, TSeekOrigin::soCurrent), -1);
  EXPECT_EQ(s.Seek(int64_t{0}, TSeekOrigin::soCurrent), INT64_MAX);  // unchanged
  EXPECT_EQ(s.Seek(int64_t{-5}, TSeekOrigin::soBeginning), -5);
  EXPECT_EQ(s.Seek(INT64_MIN, TSeekOrigin::soCurrent), -1);
  EXPECT_EQ(s.Seek(INT64_MAX, TSeekOrigin::soEnd), -1);
  EXPECT_EQ(s.Size(), 3);
}

TEST(TKRVMemoryStream, GapsAndGrowthReadAsZeros) {
  TKRVMemoryStream s;
  std::vector<uint8_t> junk(64, 0xEE);
  s.Write(junk.data(), 64);
  s.SetSize(int64_t{4});  // keeps the capacity and its old bytes
  EXPECT_EQ(s.Capacity(), 64);
  s.Seek(int64_t{20}, TSeekOrigin::soBeginning);
  s.Write("Z", 1);
  ASSERT_EQ(s.Size(), 21);
  for (int i = 4; i < 20; ++i) EXPECT_EQ(s.Memory()[i], 0) << i;
  EXPECT_EQ(s.Memory()[20], 'Z');
  s.SetSize(int64_t{10});
  s.SetSize(int64_t{30});
  for (int i = 10; i < 30; ++i) EXPECT_EQ(s.Memory()[i], 0) << i;
}

TEST(TKRVMemoryStream, SizeZeroFreesAndPositionFollowsShrink) {
  TKRVMemoryStream s(nullptr, 100);
  EXPECT_EQ(s.Capacity(), 100);
  EXPECT_EQ(s.Size(), 0);
  s.Write("abcdef", 6);
  s.SetSize(int64_t{3});
  EXPECT_EQ(s.Position(), 3);
  s.SetSize(int64_t{0});
  EXPECT_EQ(s.Memory(), nullptr);
  EXPECT_EQ(s.Capacity(), 0);
  EXPECT_EQ(s.Position(), 0);
}

TEST(TKRVMemoryStream, AdoptsAnEngineBlock) {
  void* block = EngineMemoryManager->GetMem(7);
  std::memcpy(block, "1234567", 7);
  TKRVMemoryStream s(block, 0);
  EXPECT_EQ(s.Size(), 7);
  EXPECT_EQ(s.Capacity(), 7);
  EXPECT_EQ(s.Position(), 0);
  char buf[7];
  EXPECT_EQ(s.Read(buf, 7), 7);
  EXPECT_EQ(std::memcmp(buf, "1234567", 7), 0);
}  // the stream frees the block; the memory manager would report a leak as a guard error

TEST(TKRVStream, SaveAndLoadCopyInBlocksWithProgress) {
  auto data = SampleData(1000);
  TKRVMemoryStream src;
  src.Write(data.data(), 1000);
  src.SetPosition(123);
  src.BlockSize = 300;
  std::vector<double> progress;
  src.OnProgress = [&](TKRVStream* sender, double p) {
    EXPECT_EQ(sender, &src);
    progress.push_back(p);
  };
  TKRVMemoryStream dest;
  dest.Write("head", 4);
  src.SaveToStream(dest);
  EXPECT_EQ(progress, (std::vector<double>{0, 30, 60, 90, 100, 100}));
  EXPECT_EQ(src.Position(), 123);
  EXPECT_EQ(dest.Position(), 4);  // in front of the copied bytes
  ASSERT_EQ(dest.Size(), 1004);
  EXPECT_EQ(std::memcmp(dest.Memory() + 4, data.data(), 1000), 0);

  TKRVMemoryStream part;
  part.Write("old content", 11);
  part.SetPosition(2);
  part.BlockSize = 64;
  part.LoadFromStreamPart(src, 500, 250);
  EXPECT_EQ(part.Size(), 500);
  EXPECT_EQ(part.Position(), 2);
  EXPECT_EQ(src.Position(), 123);
  EXPECT_EQ(std::memcmp(part.Memory(), data.data() + 250, 500), 0);
  part.LoadFromStreamPart(src, 0, 10);
  EXPECT_EQ(part.Size(), 0);
}

TEST(TKRVStream, EmptyCopyReportsZeroThenHundred) {
  TKRVMemoryStream src, dest;
  std::vector<double> progress;
  src.OnProgress = [&](TKRVStream*, double p) { progress.push_back(p); };
  src.SaveToStream(dest);
  EXPECT_EQ(progress, (std::vector<double>{0, 100}));
  EXPECT_EQ(dest.Size(), 0);
}

TEST(TKRVStream, CopyErrors) {
  TKRVMemoryStream src;
  src.Write("abcdef", 6);
  TKRVMemoryStream dest;
  src.BlockSize = 0;
  EXPECT_EQ(RaisedCode([&] { src.SaveToStream(dest); }), 10418);
  EXPECT_EQ(RaisedCode([&] { src.LoadFromStream(dest); }), 10419);
  src.BlockSize = 4;
  struct TFull : TStream {
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void*, int32_t count) override { return count / 2; }
    int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
  } full;
  std::string message;
  EXPECT_EQ(RaisedCode([&] { src.SaveToStream(full); }, &message), 10147);
  EXPECT_NE(message.find("Block size = 4, Bytes Write = 2"), std::string::npos) << message;
  // Asking for more than the source holds.
  EXPECT_EQ(RaisedCode([&] { dest.LoadFromStreamPart(src, 10, 0); }, &message), 10148);
  EXPECT_EQ(RaisedCode([&] { dest.LoadFromStreamPart(full, 3, 0); }), 10148);
}

TEST(TKRVFileStream, CreateWriteTruncateReopen) {
  TTempDir tmp;
  std::string name = (tmp.Path() / "f.bin").string();
  {
    TKRVFileStream f(name, TKRVFileStream::kKRVCreateFileMode, false);
    EXPECT_EQ(f.BlockSize, 102400);
    EXPECT_EQ(f.Write("0123456789", 10), 10);
    EXPECT_EQ(f.Size(), 10);
    f.SetSize(int64_t{4});
    EXPECT_EQ(f.Position(), 4);  // was beyond the new end
    f.SetPosition(1);
    f.SetSize(int64_t{8});  // grows with zeros, position kept
    EXPECT_EQ(f.Position(), 1);
    EXPECT_EQ(f.Seek(int64_t{-1}, TSeekOrigin::soBeginning), -1);
    EXPECT_EQ(f.Position(), 1);
  }
  TKRVFileStream r(name, 0, false);
  char buf[16] = {};
  EXPECT_EQ(r.Read(buf, 16), 8);
  EXPECT_EQ(std::memcmp(buf, "0123\0\0\0\0", 8), 0);
  EXPECT_EQ(r.Write("x", 1), 0);  // opened for reading only
}

TEST(TKRVFileStream, ErrorsAndDeleteOnClose) {
  TTempDir tmp;
  std::string message;
  EXPECT_EQ(RaisedCode([&] { TKRVFileStream f((tmp.Path() / "none").string(), 2, false); }, &message), 10105);
  EXPECT_NE(message.find("Mode = 2 - "), std::string::npos) << message;
  EXPECT_EQ(RaisedCode([&] {
              TKRVFileStream f((tmp.Path() / "no" / "dir").string(), TKRVFileStream::kKRVCreateFileMode, false);
            }),
            10104);
  {
    TKRVFileStream f((tmp.Path() / "t").string(), TKRVFileStream::kKRVCreateFileMode, true);
    f.Write("abc", 3);
    EXPECT_EQ(tmp.FileCount(), 0u);
    f.SetPosition(0);
    char buf[3];
    EXPECT_EQ(f.Read(buf, 3), 3);
  }
  EXPECT_EQ(tmp.FileCount(), 0u);
}

TEST(TKRVTemporaryStream, SpillsJustPastTheLimitKeepingDataAndPosition) {
  TTempDir tmp;
  auto data = SampleData(1048576 + 1, 3);
  TKRVTemporaryStream s(false);
  EXPECT_EQ(s.Write(data.data(), 1048576), 1048576);
  EXPECT_TRUE(s.InMemory());
  EXPECT_EQ(s.Size(), 1048576);
  // Exactly at the limit it stays; a write of one byte, even inside the
  // stream, counts size + count against the limit and moves to a file.
  s.SetPosition(5000);
  EXPECT_EQ(s.Write(data.data() + 5000, 1), 1);
  EXPECT_FALSE(s.InMemory());
  EXPECT_FALSE(s.FileName().empty());
  EXPECT_EQ(s.Position(), 5001);
  EXPECT_EQ(s.Size(), 1048576);
  s.SetPosition(1048576);
  EXPECT_EQ(s.Write(data.data() + 1048576, 1), 1);
  EXPECT_EQ(s.Size(), 1048577);
  std::vector<uint8_t> back(data.size());
  s.SetPosition(0);
  EXPECT_EQ(s.Read(back.data(), static_cast<int32_t>(back.size())), static_cast<int32_t>(back.size()));
  EXPECT_EQ(back, data);
  EXPECT_EQ(tmp.FileCount(), 0u);  // the file has no name left in $TMPDIR
}

// The temporary file is used through the descriptor that made it: private,
// with no name left in $TMPDIR for anyone to put a link at, and its data
// written and read back there.
TEST(TKRVFileStream, ATemporaryFileIsOpenedOnceAndHasNoName) {
  TTempDir tmp;
  std::unique_ptr<TKRVFileStream> file = TKRVFileStream::CreateTemporary();
  struct stat st {};
  ASSERT_EQ(::fstat(file->Handle(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(std::filesystem::path(file->FileName()).parent_path(), tmp.Path());
  EXPECT_EQ(tmp.FileCount(), 0u);
  const char text[] = "spilled";
  EXPECT_EQ(file->Write(text, 7), 7);
  file->SetPosition(0);
  char back[8] = {};
  EXPECT_EQ(file->Read(back, 7), 7);
  EXPECT_STREQ(back, "spilled");
}

TEST(TKRVTemporaryStream, DisabledTempFilesStayInMemory) {
  TTempDir tmp;
  TKRVTemporaryStream s(true);
  std::vector<uint8_t> big(3 * 1024 * 1024, 7);
  EXPECT_EQ(s.Write(big.data(), static_cast<int32_t>(big.size())), static_cast<int32_t>(big.size()));
  EXPECT_TRUE(s.InMemory());
  EXPECT_EQ(s.Size(), static_cast<int64_t>(big.size()));
}

}  // namespace
