/*
 * Runs KRVRepairWithCopy against small text files in scratch folders and checks what is left on
 * disk after each outcome. The repair works through callbacks, one that writes the copy and one
 * that checks it, and through a table of file operations whose entries can be swapped. Each table
 * row breaks at most one step, then compares the original, the copy, its journal, the kept file
 * and the error text. The last two tests use the system operations on real failures and links.
 */
#include "engine/client/KRVRepairFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "KRVTestUtil.h"

namespace {

// A missing file reads as an empty string, so comparing it with non-empty text fails the
// expectation instead of throwing.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes can be read back by the
  // next step. An existing file is truncated first.
  std::ofstream(path, std::ios::binary) << bytes;
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// The steps of one repair and where it fails.
struct RepairCase {
  const char* name;
  // Sync, Keep and Replace fail through swapped file operations, the copy values through the copy
  // callback, and Check through the check callback.
  enum { None, CopyFalse, CopyFalseSilent, CopyRaises, Sync, Check, Keep, Replace } failAt;
  bool replaced;
  // An empty start matches whatever text there is, as in the row where the copy raises.
  const char* errorStart;  // the error text starts so
};

const RepairCase kRepairCases[] = {
    {"all well", RepairCase::None, true, "Table 'Notes' lost 2 records"},
    {"copy false", RepairCase::CopyFalse, false, "Create database error: 'disk full'"},
    {"copy false without text", RepairCase::CopyFalseSilent, false, "Unknown error"},
    {"copy raises", RepairCase::CopyRaises, false, ""},
    {"sync fails", RepairCase::Sync, false, "The repaired copy was not saved: injected"},
    {"check fails", RepairCase::Check, false, "The repaired copy failed its check: table 'Payers' unreadable"},
    {"keeping the file fails", RepairCase::Keep, false,
     "The database file could not be kept before a repair that did not copy everything: injected"},
    {"rename fails", RepairCase::Replace, false, "The repaired copy could not replace the database file: injected"},
};

// Whatever fails, the original file keeps its bytes and no copy is left;
// only a complete, saved and checked copy takes its place.
TEST(KRVRepairWithCopy, TheOriginalStaysUnlessTheWholeCopyReplacesIt) {
  for (const RepairCase& c : kRepairCases) {
    krvtest::TScratchDir dir;
    const std::string file = dir.Dir() + "/ub04.krv";
    WriteFile(file, "old database");
    TKRVRepairFileOps ops = KRVSystemRepairFileOps();
    // The comma operator sets the error text first and then yields false as the result.
    if (c.failAt == RepairCase::Sync) ops.SyncFile = [](const std::string&, std::string& e) { return e = "injected", false; };
    if (c.failAt == RepairCase::Replace) {
      ops.Replace = [](const std::string&, const std::string&, std::string& e) { return e = "injected", false; };
    }
    if (c.failAt == RepairCase::Keep) {
      ops.Keep = [](const std::string&, const std::string&, std::string& e) { return e = "injected", false; };
    }
    auto copyTo = [&](const std::string& copyName, std::string& errorText) {
      EXPECT_EQ(copyName, file + ".tmp");
      WriteFile(copyName, "repaired database");
      // Written before the switch, so even a copy that fails or raises leaves both files behind
      // for the repair to remove.
      WriteFile(copyName + "-journal", "spent journal of the copy");
      switch (c.failAt) {
        case RepairCase::CopyFalse: errorText = "Create database error: 'disk full'"; return false;
        case RepairCase::CopyFalseSilent: return false;
        case RepairCase::CopyRaises: throw std::runtime_error("copy stopped");
        // True together with a text means the copy was completed but lost something. This text has
        // no line break at its end while the Keep row's has one; the full text expected below
        // shows one break added here.
        case RepairCase::None: errorText = "Table 'Notes' lost 2 records"; return true;
        case RepairCase::Keep: errorText = "Table 'Notes' lost 2 records\r\n"; return true;
        // Sync, Check and Replace come here with no error text, so their copy counts as complete
        // and no .bak file is expected.
        default: return true;
      }
    };
    auto check = [&](const std::string& copyName, std::string& error) {
      EXPECT_EQ(ReadFile(copyName), "repaired database");
      if (c.failAt != RepairCase::Check) return true;
      error = "table 'Payers' unreadable";
      return false;
    };
    std::string errorText;
    bool replaced = false;
    bool raised = false;
    try {
      replaced = KRVRepairWithCopy(file, copyTo, check, ops, errorText);
    } catch (const std::runtime_error&) {
      // The exception from the copy callback must reach the caller, and the files are still
      // checked afterwards.
      raised = true;
    }
    EXPECT_EQ(raised, c.failAt == RepairCase::CopyRaises) << c.name;
    EXPECT_EQ(replaced, c.replaced) << c.name;
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the text begins with errorStart.
    EXPECT_EQ(errorText.rfind(c.errorStart, 0), 0u) << c.name << ": " << errorText;
    // Leaves Sync, Check, Keep and Replace, the failures after a successful copy, whose text must
    // also name the untouched file.
    if (!c.replaced && !raised && c.failAt != RepairCase::CopyFalse && c.failAt != RepairCase::CopyFalseSilent) {
      EXPECT_NE(errorText.find("the database file '" + file + "' was left as it was"), std::string::npos) << c.name;
    }
    EXPECT_EQ(ReadFile(file), c.replaced ? "repaired database" : "old database") << c.name;
    EXPECT_FALSE(Exists(file + ".tmp")) << c.name;
    EXPECT_FALSE(Exists(file + ".tmp-journal")) << c.name;
    // A copy that lost something replaced the file only with the file as it
    // was kept beside it.
    if (c.failAt == RepairCase::None) {
      EXPECT_EQ(ReadFile(file + ".bak"), "old database");
      EXPECT_EQ(errorText, "Table 'Notes' lost 2 records\r\nThe database file as it was before the repair is kept as '" +
                               file + ".bak'.\r\n");
    } else {
      EXPECT_FALSE(Exists(file + ".bak")) << c.name;
    }
  }
}

TEST(KRVRepairWithCopy, SystemRenameFailureLeavesTheOriginal) {
  // The database file's folder is gone by the time the copy is to replace
  // it: the real rename fails and says so.
  krvtest::TScratchDir dir;
  const std::string file = dir.Dir() + "/sub/ub04.krv";
  std::filesystem::create_directory(dir.Dir() + "/sub");
  WriteFile(file, "old database");
  TKRVRepairFileOps ops = KRVSystemRepairFileOps();
  // Taken before the entry is overwritten, so the lambda calls the system rename and not itself.
  auto real = ops.Replace;
  ops.Replace = [&](const std::string& from, const std::string&, std::string& error) {
    // Only the target is redirected, to a folder that was never created, so the original stays
    // readable for the checks below.
    return real(from, dir.Dir() + "/missing/ub04.krv", error);
  };
  std::string errorText;
  auto copyTo = [&](const std::string& copyName, std::string&) { return WriteFile(copyName, "new"), true; };
  EXPECT_FALSE(KRVRepairWithCopy(file, copyTo, nullptr, ops, errorText));
  EXPECT_NE(errorText.find("No such file or directory"), std::string::npos) << errorText;
  EXPECT_EQ(ReadFile(file), "old database");
  EXPECT_FALSE(Exists(file + ".tmp"));
}

// The copy kept before a repair holds every record: it is the owner's
// alone, and a link planted under its name is replaced, never written
// through.
TEST(KRVRepairWithCopy, TheKeptCopyIsPrivateAndNoLinkIsFollowed) {
  krvtest::TScratchDir dir;
  const std::string file = dir.Dir() + "/ub04.krv", target = dir.Dir() + "/elsewhere";
  WriteFile(file, "old database");
  WriteFile(target, "keep me");
  std::filesystem::create_symlink(target, file + ".bak");
  // With this mask a file created in the ordinary way would be readable by group and others (0666
  // becomes 0644), so the owner-only mode must come from Keep itself. The mask is process-wide and
  // is restored before the assertion can leave the test.
  const mode_t old = ::umask(022);
  std::string error;
  const bool kept = KRVSystemRepairFileOps().Keep(file, file + ".bak", error);
  ::umask(old);
  ASSERT_TRUE(kept) << error;
  EXPECT_FALSE(std::filesystem::is_symlink(file + ".bak"));
  EXPECT_EQ(ReadFile(file + ".bak"), "old database");
  EXPECT_EQ(ReadFile(target), "keep me");
  // Compares all permission bits, so the mode must be exactly 0600.
  EXPECT_EQ(std::filesystem::status(file + ".bak").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
