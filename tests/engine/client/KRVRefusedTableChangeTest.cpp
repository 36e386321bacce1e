// A table change that is refused (a full disk, a failing write, another
// account's file, the table in use) leaves the table, its rows and the
// session's view of them as they were: the session still finds the table
// under its name with its columns and rows, refuses a new table of that
// name, and a fresh session finds the same.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KRVTestSql.h"
#include "KRVSmallDisk.h"
#include "KRVTestUtil.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/client/KRVTable.h"
#include "engine/disk/KRVDatabaseFile.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRows = 200;

// Why the change is refused: set up before the statement, taken back after.
enum class TReason { FullDisk, FailingWrite, OtherAccount, TableInUse };

struct TStatementCase {
  const char* Sql;
};
const TStatementCase kStatements[] = {
    {"DROP TABLE T"},
    {"RENAME TABLE T TO U"},
    {"ALTER TABLE T RENAME TO U"},
    {"ALTER TABLE T ADD (X INTEGER)"},
    {"ALTER TABLE T DROP NAME"},
    {"ALTER TABLE T MODIFY (NAME VARCHAR(60))"},
    {"ALTER TABLE T RENAME COLUMN NAME TO TITLE"},
};

class RefusedTableChange : public ::testing::Test {
 protected:
  void TearDown() override { TKRVDatabaseFile::FaultHook = nullptr; }

  void Point(TKRVLocalSession& s) const {
    s.DatabaseName = "Billing";
    s.DatabaseFileName = FFile;
  }
  // T (ID, NAME) with kRows rows, in a new file at `file`.
  void MakeDatabase(const std::string& file) {
    FFile = file;
    TKRVLocalSession creator;
    Point(creator);
    creator.CreateDatabase();
    TKRVLocalSession s;
    Point(s);
    s.SetConnected(true);
    krvtest::Exec({"Billing", s}, "CREATE TABLE T (ID INTEGER, NAME VARCHAR(40))");
    s.StartTransaction();
    for (int id = 1; id <= kRows; ++id)
      krvtest::Exec({"Billing", s}, "INSERT INTO T VALUES (:ID, :NAME)", {id, "name " + std::to_string(id)});
    s.Commit(true);
    s.SetConnected(false);
  }
  // What a session sees: the tables, T's columns and its rows.
  std::vector<std::string> View(TKRVLocalSession& s) {
    std::vector<std::string> view;
    TKRVStringList names;
    s.GetTableNames(names);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) view.push_back("table " + n);
    const std::vector<std::string> rows = krvtest::RowTexts({"Billing", s}, "SELECT * FROM T ORDER BY ID");
    view.push_back("rows " + std::to_string(rows.size()));
    if (!rows.empty()) view.push_back(rows.front() + " .. " + rows.back());
    auto t = std::make_unique<TKRVTable>();
    t->EngineSession = &s;
    t->SetDatabaseName("Billing");
    t->SetTableName("T");
    t->Open();
    const TKRVAdvFieldDefs& fields = std::as_const(*t).AdvFieldDefs();
    for (int32_t i = 0; i < fields.GetCount(); ++i) view.push_back("column " + fields.GetItem(i)->Name);
    t->Close();
    return view;
  }

  std::string FFile;
};

// Each statement under each reason: refused, and after it the session,
// then a new table of the same name, then a fresh session find T whole.
TEST_F(RefusedTableChange, LeavesTheTableItsRowsAndTheSessionsViewAsTheyWere) {
  krvtest::TSmallDisk disk("8m");
  if (!disk.Mounted()) GTEST_SKIP() << "this process may not mount a tmpfs";
  for (const TReason reason : {TReason::FullDisk, TReason::FailingWrite, TReason::OtherAccount, TReason::TableInUse}) {
    for (const TStatementCase& c : kStatements) {
      SCOPED_TRACE(std::string(c.Sql) + " / reason " + std::to_string(static_cast<int>(reason)));
      const std::string file = disk.Root + "/billing.krv";
      fs::remove(file);
      fs::remove(file + "-journal");
      MakeDatabase(file);
      std::vector<std::string> before;
      {
        TKRVLocalSession s;
        Point(s);
        s.SetConnected(true);
        before = View(s);
        s.SetConnected(false);
      }
      ASSERT_EQ(before.size(), 5u);
      if (reason == TReason::OtherAccount && ::chown(file.c_str(), 65534, 65534) != 0) {
        ASSERT_EQ(errno, EPERM);
        continue;  // only the superuser can give a file away
      }
      // The journal is made anew, so a change needs room the disk no
      // longer has once it is full.
      fs::remove(file + "-journal");
      TKRVLocalSession s;
      Point(s);
      s.SetConnected(true);
      std::unique_ptr<TKRVTable> inUse;
      switch (reason) {
        case TReason::FullDisk:
          ASSERT_TRUE(disk.LeaveFree(0));
          break;
        case TReason::FailingWrite:
          TKRVDatabaseFile::FaultHook = [](const char* call) { return std::strcmp(call, "write") == 0 ? EIO : 0; };
          break;
        case TReason::OtherAccount:
          break;
        case TReason::TableInUse:
          inUse = std::make_unique<TKRVTable>();
          inUse->EngineSession = &s;
          inUse->SetDatabaseName("Billing");
          inUse->SetTableName("T");
          inUse->Open();
          break;
      }
      std::string message;
      EXPECT_NE(krvtest::ExecCode({"Billing", s}, c.Sql, &message), 0);
      TKRVDatabaseFile::FaultHook = nullptr;
      if (inUse) inUse->Close();
      disk.Free();
      EXPECT_EQ(View(s), before) << message;
      // The name is still taken: a new table of it is refused, and the
      // rows stay.
      EXPECT_NE(krvtest::ExecCode({"Billing", s}, "CREATE TABLE T (A VARCHAR(3))"), 0);
      EXPECT_EQ(View(s), before);
      s.SetConnected(false);
      if (reason == TReason::OtherAccount) {
        ASSERT_EQ(::chown(file.c_str(), ::geteuid(), ::getegid()), 0);
      }
      TKRVLocalSession fresh;
      Point(fresh);
      fresh.SetConnected(true);
      EXPECT_EQ(View(fresh), before);
      fresh.SetConnected(false);
    }
  }
}

// Each statement on a disk with 0 to 40 pages of 4 KB free: where there is
// room for some of its steps but not all (an ALTER renames the table, makes
// the new one, copies the rows and drops the old one), a refused statement
// still leaves T as it was, and one that was taken leaves what it leaves
// with all the room it needs; the session and a fresh one agree.
TEST_F(RefusedTableChange, ANearlyFullDiskLeavesTheOldTableOrTheNewOneNeverAMix) {
  krvtest::TSmallDisk disk("8m");
  if (!disk.Mounted()) GTEST_SKIP() << "this process may not mount a tmpfs";
  const std::string file = disk.Root + "/billing.krv";
  auto viewAfter = [&](const char* sql, int freePages, bool& taken) {
    fs::remove(file);
    fs::remove(file + "-journal");
    MakeDatabase(file);
    fs::remove(file + "-journal");
    TKRVLocalSession s;
    Point(s);
    s.SetConnected(true);
    if (freePages >= 0) {
      EXPECT_TRUE(disk.LeaveFree(static_cast<uint64_t>(freePages)));
    }
    std::string message;
    taken = krvtest::ExecCode({"Billing", s}, sql, &message) == 0;
    disk.Free();
    std::vector<std::string> view = View(s);
    s.SetConnected(false);
    TKRVLocalSession fresh;
    Point(fresh);
    fresh.SetConnected(true);
    EXPECT_EQ(View(fresh), view);
    fresh.SetConnected(false);
    return view;
  };
  bool taken = false;
  for (const TStatementCase& c : kStatements) {
    if (std::strncmp(c.Sql, "ALTER TABLE T ", 14) != 0 || std::strstr(c.Sql, "RENAME")) continue;
    const std::vector<std::string> before = viewAfter("SELECT COUNT(*) FROM T", -1, taken);
    const std::vector<std::string> after = viewAfter(c.Sql, -1, taken);
    ASSERT_TRUE(taken) << c.Sql;
    bool refused = false;
    for (int freePages = 0; freePages <= 40; ++freePages) {
      SCOPED_TRACE(std::string(c.Sql) + " with " + std::to_string(freePages) + " pages free");
      const std::vector<std::string> got = viewAfter(c.Sql, freePages, taken);
      EXPECT_EQ(got, taken ? after : before);
      refused = refused || !taken;
    }
    EXPECT_TRUE(refused) << c.Sql;
  }
}

}  // namespace
