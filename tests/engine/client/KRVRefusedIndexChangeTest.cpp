// A CREATE or DROP INDEX that is refused (a failing file call, a full disk)
// leaves nothing pending: the session that saw the refusal, a second
// session and a reopened file all find the indexes as they were, and the
// session's next statement writes nothing of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KRVSmallDisk.h"
#include "KRVTestSql.h"
#include "KRVTestUtil.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/client/KRVTable.h"
#include "engine/disk/KRVDatabaseFile.h"

namespace refused_index_change {

namespace fs = std::filesystem;

constexpr int kRows = 200;

const char* const kIndexChanges[] = {
    "CREATE INDEX IY ON T (X)",
    "CREATE UNIQUE INDEX IY ON T (K DESC)",
    "DROP INDEX T.IX",
};

class RefusedIndexChange : public ::testing::Test {
 protected:
  void SetUp() override { TKRVDatabaseFile::ReopenSleepMs = 1; }
  void TearDown() override {
    TKRVDatabaseFile::FaultHook = nullptr;
    TKRVDatabaseFile::ReopenSleepMs = 1000;
  }

  void Point(TKRVLocalSession& s) const {
    s.DatabaseName = "Billing";
    s.DatabaseFileName = FFile;
  }
  // T (K, X) with kRows rows and the index IX on K, in a new file at `file`.
  void MakeDatabase(const std::string& file) {
    FFile = file;
    krvtest::MakeBillingFile(file, [](TKRVLocalSession& s) {
      krvtest::Exec({"Billing", s}, "CREATE TABLE T (K INTEGER, X VARCHAR(20))");
      krvtest::Exec({"Billing", s}, "CREATE INDEX IX ON T (K)");
      s.StartTransaction();
      for (int k = 1; k <= kRows; ++k)
        krvtest::Exec({"Billing", s}, "INSERT INTO T VALUES (:K, :X)", {k, "x " + std::to_string(k % 37)});
      s.Commit(true);
    });
  }
  // T's stored indexes as a session finds them.
  static std::vector<std::string> Indexes(TKRVLocalSession& s) {
    auto t = std::make_unique<TKRVTable>();
    t->EngineSession = &s;
    t->SetDatabaseName("Billing");
    t->SetTableName("T");
    t->Open();
    std::vector<std::string> names;
    const TKRVAdvIndexDefs& defs = t->AdvIndexDefs();
    for (int32_t i = 0; i < defs.GetCount(); ++i)
      if (!defs.GetItem(i)->Temporary) names.push_back(defs.GetItem(i)->Name);
    t->Close();
    std::sort(names.begin(), names.end());
    return names;
  }
  // What `s` finds: the indexes, then the rows in K's order (the statement
  // that wrote a pending index change), then the indexes again.
  static std::vector<std::string> View(TKRVLocalSession& s) {
    std::vector<std::string> view = Indexes(s);
    const std::vector<std::string> rows = krvtest::RowTexts({"Billing", s}, "SELECT * FROM T ORDER BY K");
    view.push_back("rows " + std::to_string(rows.size()) + (rows.empty() ? "" : " " + rows.front() + " .. " + rows.back()));
    for (const std::string& name : Indexes(s)) view.push_back(name);
    return view;
  }
  // Runs `sql` on a copy of the database in a session of its own, `arm`
  // set just before it and `disarm` called after it; answers whether it
  // was taken, and checks that the session, a second session and a reopen
  // find `before` when it was refused, the same as each other when taken.
  bool RunAndCheck(const char* sql, const std::vector<std::string>& before, const std::function<void()>& arm,
                   const std::function<void()>& disarm, std::vector<std::string>& view) {
    TKRVLocalSession s;
    Point(s);
    s.SetConnected(true);
    std::string message;
    arm();
    const bool taken = krvtest::ExecCode({"Billing", s}, sql, &message) == 0;
    disarm();
    view = View(s);
    if (!taken) {
      EXPECT_EQ(view, before) << message;
      // Asked again, the session refuses nothing the file does not hold.
      EXPECT_EQ(krvtest::ExecCode({"Billing", s}, sql, &message), 0) << message;
      EXPECT_NE(View(s), before);
      EXPECT_EQ(krvtest::ExecCode({"Billing", s}, "ROLLBACK"), 20229);
      // Undone for the checks below, in the session's own way.
      const bool made = std::strncmp(sql, "CREATE", 6) == 0;
      krvtest::Exec({"Billing", s}, made ? "DROP INDEX T.IY" : "CREATE INDEX IX ON T (K)");
      EXPECT_EQ(View(s), before);
    }
    TKRVLocalSession second;
    Point(second);
    second.SetConnected(true);
    EXPECT_EQ(View(second), view);
    second.SetConnected(false);
    s.SetConnected(false);
    TKRVLocalSession reopened;
    Point(reopened);
    reopened.SetConnected(true);
    EXPECT_EQ(View(reopened), view);
    reopened.SetConnected(false);
    return taken;
  }

  std::string FFile;
};

// Each change with one EIO at its k-th file call, for every k until it
// runs through without meeting it.
TEST_F(RefusedIndexChange, OneFailingFileCallAnywhereLeavesNothingPending) {
  krvtest::TScratchDir scratch;
  const std::string base = scratch.Dir() + "/base.krv", work = scratch.Dir() + "/billing.krv";
  MakeDatabase(base);
  std::vector<std::string> before, after;
  {
    MakeDatabase(work);
    TKRVLocalSession s;
    Point(s);
    s.SetConnected(true);
    before = View(s);
  }
  for (const char* sql : kIndexChanges) {
    int refused = 0;
    bool reached = true;
    for (int k = 1; reached && k < 2000; ++k) {
      SCOPED_TRACE(std::string(sql) + ", EIO at file call " + std::to_string(k));
      krvtest::PutFileBytes(work, krvtest::FileBytes(base));
      fs::remove(work + "-journal");
      int calls = 0;
      std::vector<std::string> view;
      const bool taken = RunAndCheck(
          sql, before,
          [&] {
            TKRVDatabaseFile::FaultHook = [&calls, k](const char* call) {
              if (std::strcmp(call, "lock") == 0 || std::strcmp(call, "unlock") == 0) return 0;
              return ++calls == k ? EIO : 0;
            };
          },
          [] { TKRVDatabaseFile::FaultHook = nullptr; }, view);
      reached = calls >= k;
      if (taken && after.empty()) after = view;
      if (taken) {
        EXPECT_EQ(view, after);
      }
      refused += taken ? 0 : 1;
    }
    EXPECT_FALSE(reached) << sql;
    EXPECT_GT(refused, 0) << sql;
    after.clear();
  }
}

// Each change on a disk with 0 to 24 pages of 4 KB free.
TEST_F(RefusedIndexChange, ANearlyFullDiskLeavesNothingPending) {
  krvtest::TSmallDisk disk("8m");
  if (!disk.Mounted()) GTEST_SKIP() << "this process may not mount a tmpfs";
  const std::string file = disk.Root + "/billing.krv";
  for (const char* sql : kIndexChanges) {
    int refused = 0;
    std::vector<std::string> before, after;
    for (int freePages = 0; freePages <= 24; ++freePages) {
      SCOPED_TRACE(std::string(sql) + " with " + std::to_string(freePages) + " pages free");
      MakeDatabase(file);
      fs::remove(file + "-journal");
      if (before.empty()) {
        TKRVLocalSession s;
        Point(s);
        s.SetConnected(true);
        before = View(s);
      }
      std::vector<std::string> view;
      const bool taken = RunAndCheck(
          sql, before, [&] { ASSERT_TRUE(disk.LeaveFree(static_cast<uint64_t>(freePages))); },
          [&] { disk.Free(); }, view);
      if (taken && after.empty()) after = view;
      if (taken) {
        EXPECT_EQ(view, after);
      }
      refused += taken ? 0 : 1;
    }
    EXPECT_GT(refused, 0) << sql;
  }
}

}  // namespace refused_index_change
