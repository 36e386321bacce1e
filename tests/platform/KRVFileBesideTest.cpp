// A file the user names is written beside the name and renamed over it: a
// link at the name is replaced (its target untouched), a named pipe or a
// folder there is refused, and a write or a commit that fails leaves the
// old file and no new one.
#include "platform/KRVFileBeside.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

class TFolder {
 public:
  TFolder() : FPath(fs::temp_directory_path() / ("krv-beside-" + std::to_string(::getpid()))) {
    fs::remove_all(FPath);
    fs::create_directories(FPath);
  }
  ~TFolder() { fs::remove_all(FPath); }
  std::string Path(const std::string& name) const { return (FPath / name).string(); }
  size_t Count() const { return size_t(std::distance(fs::directory_iterator(FPath), {})); }

 private:
  fs::path FPath;
};

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

TEST(TKRVFileBeside, ReplacesAFileOrALinkAndKeepsTheOldOneOnFailure) {
  struct TCase {
    const char* name;
    bool oldFile, link, directory, failWrite, commit;
    bool replaced;
  } cases[] = {
      {"new", false, false, false, false, true, true},
      {"over a file", true, false, false, false, true, true},
      {"over a link", false, true, false, false, true, true},
      {"write fails", true, false, false, true, true, false},
      {"a folder came to the name while written", false, false, true, false, true, false},
      {"not committed", true, false, false, false, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TFolder dir;
    const std::string target = dir.Path("out.txt"), other = dir.Path("other.txt");
    Put(other, "OTHER");
    if (c.oldFile) Put(target, "OLD");
    if (c.link) fs::create_symlink(other, target);
    bool ok = false;
    size_t before = dir.Count();
    {
      TKRVFileBeside file(target, 0640);
      ASSERT_TRUE(file.Open()) << file.Error();
      if (c.directory) {
        fs::create_directories(target);
        Put(target + "/in", "x");
        before = dir.Count() - 1;  // the new file
      }
      EXPECT_EQ(fs::path(file.NewName()).parent_path(), fs::path(target).parent_path());
      const std::string text(4096, 'n');
      if (c.failWrite) {
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = 100;
        const auto signal = ::signal(SIGXFSZ, SIG_IGN);
        ::setrlimit(RLIMIT_FSIZE, &small);
        ok = file.Write(text.data(), text.size());
        ::setrlimit(RLIMIT_FSIZE, &old);
        ::signal(SIGXFSZ, signal);
        EXPECT_FALSE(ok);
        EXPECT_FALSE(file.Error().empty());
      } else {
        ok = file.Write(text.data(), text.size());
        EXPECT_TRUE(ok) << file.Error();
        if (c.commit) {
          ok = file.Commit();
          EXPECT_EQ(ok, c.replaced) << file.Error();
        }
      }
    }
    EXPECT_EQ(Read(other), "OTHER");
    EXPECT_EQ(dir.Count(), before + (c.oldFile || c.link || c.directory || !c.replaced ? 0 : 1));
    struct stat st {};
    if (c.replaced) {
      ASSERT_EQ(::lstat(target.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      EXPECT_EQ(Read(target), std::string(4096, 'n'));
    } else if (c.oldFile) {
      EXPECT_EQ(Read(target), "OLD");
    }
  }
}

// A named pipe, a device or a folder at the name is the user's mistake, not
// a file to replace: Open refuses it by name, and so does the commit when
// one came there while the file was written; it is left as it was, and no
// new file stays.
TEST(TKRVFileBeside, ANameThatIsNoRegularFileIsRefusedAndLeftAsItIs) {
  for (const bool atCommit : {false, true}) {
    for (const char* kind : {"pipe", "folder"}) {
      SCOPED_TRACE(std::string(kind) + (atCommit ? " at the commit" : " at the open"));
      TFolder dir;
      const std::string target = dir.Path("out.txt");
      const auto put = [&] {
        if (std::string(kind) == "pipe") {
          ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
        } else {
          fs::create_directories(target);
        }
      };
      if (!atCommit) put();
      TKRVFileBeside file(target, 0640);
      bool written = file.Open();
      if (atCommit) {
        ASSERT_TRUE(written) << file.Error();
        put();
        written = file.Write("x", 1) && file.Commit();
      }
      EXPECT_FALSE(written);
      EXPECT_TRUE(file.NotRegular());
      EXPECT_EQ(file.ErrorNumber(), EEXIST);
      EXPECT_EQ(file.Error(), target + " is not a regular file (a named pipe, a device or a folder); nothing is "
                                       "written there, and it is left as it is.");
      struct stat st {};
      ASSERT_EQ(::lstat(target.c_str(), &st), 0);
      EXPECT_TRUE(std::string(kind) == "pipe" ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode));
      EXPECT_EQ(dir.Count(), 1u);
    }
  }
}

TEST(TKRVFileBeside, AUserFileIsNeverWritableByOthers) {
  for (const mode_t mask : {mode_t(000), mode_t(022), mode_t(077), mode_t(027)}) {
    const mode_t old = ::umask(mask);
    const unsigned mode = KRVUserFileMode();
    EXPECT_EQ(KRVProcessUmask(), unsigned(mask));
    ::umask(old);
    EXPECT_EQ(mode, 0644u & ~unsigned(mask));
  }
}
