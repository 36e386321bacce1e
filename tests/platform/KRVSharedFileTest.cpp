// A file several programs write: each write lands in the file at the name
// (a kept handle whose file was replaced or removed is not written), a new
// file never replaces one that came to the name meanwhile, a replacement
// waits for the writer holding the lock, and a write cut short is taken
// back.
#include "platform/KRVSharedFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "KRVTestUtil.h"

namespace {

namespace fs = std::filesystem;

class TSharedFolder : public krvtest::TScratchDir {
 public:
  std::string Path(const std::string& name) const { return Dir() + "/" + name; }
  size_t Count() const { return size_t(std::distance(fs::directory_iterator(Dir()), {})); }
};

std::string ReadFile(const std::string& path) {
  const std::vector<uint8_t> bytes = krvtest::FileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}
void PutFile(const std::string& path, const std::string& text) {
  krvtest::PutFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

using TWrite = TKRVSharedFile::TWrite;

TKRVSharedFile::TWrite AppendText(TKRVSharedFile& file, const std::string& text) {
  return file.Append(text.data(), text.size());
}

}  // namespace

TEST(TKRVSharedFile, EachWriteLandsInTheFileAtTheName) {
  TSharedFolder dir;
  const std::string name = dir.Path("batch.txt");
  TKRVSharedFile a(name), b(name);
  EXPECT_EQ(AppendText(a, "A1"), TWrite::Missing);  // nothing there yet
  ASSERT_EQ(a.Create("H", "A1", 2, false), TWrite::Written);
  EXPECT_EQ(AppendText(a, "A2"), TWrite::Written);  // a kept handle from here on
  // B overwrites: A's next write goes into B's file.
  ASSERT_EQ(b.Create("H", "B1", 2, true), TWrite::Written);
  EXPECT_EQ(AppendText(a, "A3"), TWrite::Written);
  EXPECT_EQ(ReadFile(name), "HB1A3");
  // Replaced by a program that takes no lock (renamed over the name).
  PutFile(dir.Path("other.txt"), "O");
  fs::rename(dir.Path("other.txt"), name);
  EXPECT_EQ(AppendText(a, "A4"), TWrite::Written);
  EXPECT_EQ(ReadFile(name), "OA4");
  // Removed: nothing written anywhere.
  fs::remove(name);
  EXPECT_EQ(AppendText(a, "A5"), TWrite::Missing);
  EXPECT_EQ(dir.Count(), 0u);
  // A new file does not replace one that came to the name meanwhile: the
  // data alone is appended to it.
  PutFile(name, "HX");
  EXPECT_EQ(b.Create("H", "B2", 2, false), TWrite::Written);
  EXPECT_EQ(ReadFile(name), "HXB2");
  // A link at the name is never followed: appending refuses it, replacing
  // replaces the link.
  PutFile(dir.Path("target.txt"), "T");
  fs::remove(name);
  fs::create_symlink(dir.Path("target.txt"), name);
  EXPECT_EQ(AppendText(a, "A6"), TWrite::Failed);
  EXPECT_EQ(ReadFile(dir.Path("target.txt")), "T");
  EXPECT_EQ(a.Create("H", "A7", 2, true), TWrite::Written);
  EXPECT_FALSE(fs::is_symlink(name));
  EXPECT_EQ(ReadFile(name), "HA7");
  EXPECT_EQ(ReadFile(dir.Path("target.txt")), "T");
}

// Another program holds the lock while it writes: the replacement (the
// clerk chose Overwrite) waits until that write is done.
TEST(TKRVSharedFile, AReplacementWaitsForTheWriterHoldingTheLock) {
  TSharedFolder dir;
  const std::string name = dir.Path("batch.txt");
  PutFile(name, "OLD");
  const int held = ::open(name.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  std::thread writer([held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(::write(held, "+W", 2), 2);
    ::flock(held, LOCK_UN);
  });
  TKRVSharedFile b(name);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(b.Create("H", "B", 1, true), TWrite::Written);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  writer.join();
  ::close(held);
  EXPECT_EQ(ReadFile(name), "HB");
  EXPECT_EQ(dir.Count(), 1u);
}

// The file system refuses bytes beyond a size: the piece written is taken
// back and the file ends as it was.
TEST(TKRVSharedFile, AWriteCutShortIsTakenBack) {
  TSharedFolder dir;
  const std::string name = dir.Path("batch.txt");
  PutFile(name, "OLD");
  TKRVSharedFile a(name);
  const auto before = ::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limited = saved;
  limited.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const TWrite written = AppendText(a, std::string(500, 'P'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, before);
  EXPECT_EQ(written, TWrite::Failed);
  EXPECT_NE(a.Error().find("Cannot write"), std::string::npos) << a.Error();
  EXPECT_EQ(ReadFile(name), "OLD");
}
