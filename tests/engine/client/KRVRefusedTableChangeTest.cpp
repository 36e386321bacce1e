// A table change that is refused (a full disk, a failing write, another
// account's file, the table in use) leaves the table, its rows and the
// session's view of them as they were: the session still finds the table
// under its name with its columns and rows, refuses a new table of that
// name, and a fresh session finds the same.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KRVScriptedWindows.h"
#include "KRVTestChild.h"
#include "KRVTestSql.h"
#include "KRVSmallDisk.h"
#include "KRVTestUtil.h"
#include "engine/client/KRVLocalCursor.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/client/KRVTable.h"
#include "engine/disk/KRVDatabaseFile.h"
#include "engine/disk/KRVDiskTable.h"
#include "engine/storage/KRVDatabaseData.h"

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

// The ALTERs that make the table anew and copy its rows.
const char* const kRebuilds[] = {
    "ALTER TABLE T ADD (X INTEGER)",
    "ALTER TABLE T DROP NAME",
    "ALTER TABLE T MODIFY (NAME VARCHAR(60))",
};

// The file calls a fault test counts.
bool CountedCall(const char* call) {
  for (const char* c : {"write", "flush", "size", "truncate"})
    if (std::strcmp(call, c) == 0) return true;
  return false;
}

// 1 to `calls`: every k up to 10, then about 20 spread evenly, and each of
// the last 30 (the new table's trade of names and the old one's deletion
// take fewer); one past the end, where nothing fails.
std::vector<int> KillPoints(int calls) {
  std::vector<int> points;
  const int stride = std::max(1, calls / 20);
  for (int k = 1; k <= calls + 1; ++k)
    if (k <= 10 || k % stride == 0 || k > calls - 30) points.push_back(k);
  return points;
}

class RefusedTableChange : public ::testing::Test {
 protected:
  // What a statement does when nothing fails: the views before and after
  // it, and how many counted calls it makes.
  struct TOutcomes {
    std::vector<std::string> Before;
    std::vector<std::string> After;
    int Calls = 0;
  };
  TOutcomes Outcomes(const std::string& file, const char* sql) {
    TOutcomes got;
    MakeDatabase(file);
    TKRVLocalSession s;
    Point(s);
    s.SetConnected(true);
    got.Before = View(s);
    TKRVDatabaseFile::FaultHook = [&got](const char* call) {
      if (CountedCall(call)) ++got.Calls;
      return 0;
    };
    krvtest::Exec({"Billing", s}, sql);
    TKRVDatabaseFile::FaultHook = nullptr;
    got.After = View(s);
    EXPECT_EQ(StoredTables(s), std::vector<std::string>{"T"}) << sql;
    s.SetConnected(false);
    return got;
  }
  // The tables the file lists, hidden ones too.
  static std::vector<std::string> StoredTables(TKRVLocalSession& s) {
    TKRVStringList names;
    s.DatabaseData->GetTableNames(names);
    std::vector<std::string> sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }
  void CheckNearlyFullDisk(const char* size, int fewest, int most);

  void TearDown() override { TKRVDatabaseFile::FaultHook = nullptr; }

  void Point(TKRVLocalSession& s) const {
    s.DatabaseName = "Billing";
    s.DatabaseFileName = FFile;
    s.MultiUser = FMultiUser;
  }
  // T (ID, NAME) with kRows rows, in a new file at `file`.
  void MakeDatabase(const std::string& file) {
    FFile = file;
    krvtest::MakeBillingFile(file, [](TKRVLocalSession& s) {
      krvtest::Exec({"Billing", s}, "CREATE TABLE T (ID INTEGER, NAME VARCHAR(40))");
      s.StartTransaction();
      for (int id = 1; id <= kRows; ++id)
        krvtest::Exec({"Billing", s}, "INSERT INTO T VALUES (:ID, :NAME)", {id, "name " + std::to_string(id)});
      s.Commit(true);
    });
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
    for (int32_t i = 0; i < fields.GetCount(); ++i)
      view.push_back("column " + fields.GetItem(i)->Name + " " + std::to_string(fields.GetItem(i)->Size));
    t->Close();
    return view;
  }

  // A process that makes the scratch table of an ALTER under the scratch
  // name ending in `suffix`, holds it open alone as the ALTER would, and is
  // killed: answers the tables the file listed just before (nothing when
  // the process did not get that far).
  std::vector<std::string> LeaveScratchOfDeadAlter(const std::string& suffix) {
    int seen[2] = {-1, -1};
    if (pipe(seen) != 0) return {};
    const pid_t pid = krvtest::ForkChild([&] {
      TKRVLocalSession s;
      Point(s);
      s.SetConnected(true);
      TKRVTable scratch;
      scratch.EngineSession = &s;
      scratch.SetDatabaseName("Billing");
      scratch.SetTableName(kKRVScratchTablePrefix + suffix);
      scratch.FieldDefs().Add("A", ftInteger, 0, false);
      {
        TKRVScratchTableScope scope;
        scratch.CreateTable();
      }
      scratch.Exclusive = true;
      scratch.Open();
      std::string listed;
      for (const std::string& name : StoredTables(s)) listed += name + "\n";
      if (write(seen[1], listed.data(), listed.size()) != static_cast<ssize_t>(listed.size())) return 1;
      ::raise(SIGKILL);
      return 2;
    });
    close(seen[1]);
    const int code = pid > 0 ? krvtest::FinishChild(pid) : 0;
    std::string listed;
    char c = 0;
    while (read(seen[0], &c, 1) == 1) listed += c;
    close(seen[0]);
    EXPECT_EQ(code, -1) << "the process was not killed";
    std::vector<std::string> names;
    for (size_t at = 0, end = 0; (end = listed.find('\n', at)) != std::string::npos; at = end + 1)
      names.push_back(listed.substr(at, end - at));
    return names;
  }

  std::string FFile;
  bool FMultiUser = false;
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

// Each rebuilding ALTER on a disk of `size` with `fewest` to `most` pages
// of 4 KB free: where there is room for some of its steps but not all (an
// ALTER makes the new table, copies the rows and puts it in place of the
// old one), a refused statement still leaves T as it was, and one that was
// taken leaves what it leaves with all the room it needs; the session and
// a fresh one agree, and the file lists T alone.
void RefusedTableChange::CheckNearlyFullDisk(const char* size, int fewest, int most) {
  krvtest::TSmallDisk disk(size);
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
    EXPECT_EQ(StoredTables(fresh), std::vector<std::string>{"T"});
    fresh.SetConnected(false);
    return view;
  };
  bool taken = false;
  for (const char* sql : kRebuilds) {
    const std::vector<std::string> before = viewAfter("SELECT COUNT(*) FROM T", -1, taken);
    const std::vector<std::string> after = viewAfter(sql, -1, taken);
    ASSERT_TRUE(taken) << sql;
    bool refused = false;
    for (int freePages = fewest; freePages <= most; ++freePages) {
      SCOPED_TRACE(std::string(sql) + " with " + std::to_string(freePages) + " pages free of " + size);
      const std::vector<std::string> got = viewAfter(sql, freePages, taken);
      EXPECT_EQ(got, taken ? after : before);
      refused = refused || !taken;
    }
    EXPECT_TRUE(refused) << sql;
  }
}

TEST_F(RefusedTableChange, ANearlyFullDiskLeavesTheOldTableOrTheNewOneNeverAMix) {
  CheckNearlyFullDisk("8m", 0, 40);
}

// A disk of 2 MB, as small as a stick or a quota may leave, with the file
// shared as the program shares it: 84 to 92 KB free take the new table and
// part of its rows.
TEST_F(RefusedTableChange, ASmallFullDiskLeavesTheSharedFilesTableOldOrNewNeverAMix) {
  FMultiUser = true;
  CheckNearlyFullDisk("2m", 0, 40);
}

// The scratch tables an ALTER fills are deleted by the next open, so no
// other table may take such a name, in any letter case: made or renamed
// to one, it is refused and nothing changes.
TEST_F(RefusedTableChange, NoTableTakesTheNameOfAnAltersScratchTable) {
  krvtest::TScratchDir dir;
  MakeDatabase(dir.Dir() + "/billing.krv");
  TKRVLocalSession s;
  Point(s);
  s.SetConnected(true);
  const std::vector<std::string> before = View(s);
  for (const char* name : {"$KRV$REBUILD$1", "$krv$rebuild$T"}) {
    SCOPED_TRACE(name);
    TKRVTable made;
    made.EngineSession = &s;
    made.SetDatabaseName("Billing");
    made.SetTableName(name);
    made.FieldDefs().Add("A", ftInteger, 0, false);
    EXPECT_EQ(krvtest::RaisedCode([&] { made.CreateTable(); }), 30632);
    TKRVTable t;
    t.EngineSession = &s;
    t.SetDatabaseName("Billing");
    t.SetTableName("T");
    EXPECT_EQ(krvtest::RaisedCode([&] { t.RenameTable(name); }), 30632);
    EXPECT_EQ(StoredTables(s), std::vector<std::string>{"T"});
  }
  s.SetConnected(false);
  TKRVLocalSession fresh;
  Point(fresh);
  fresh.SetConnected(true);
  EXPECT_EQ(View(fresh), before);
  fresh.SetConnected(false);
}

// The calls of each rebuilding ALTER, the k-th of them failing with EIO
// and every one after it too, for k spread over the statement and each of
// its last calls (where the new table takes the old one's place): refused,
// the session, a fresh one and the file hold T as it was; taken, they hold
// the new T; never a part of it, and never a table beside it.
TEST_F(RefusedTableChange, AFailingCallAnywhereInAnAlterLeavesTheOldTableOrTheNewOne) {
  krvtest::TScratchDir dir;
  const std::string file = dir.Dir() + "/billing.krv";
  for (const bool multiUser : {false, true}) {
    FMultiUser = multiUser;
    for (const char* sql : kRebuilds) {
      const TOutcomes outcomes = Outcomes(file, sql);
      int olds = 0, news = 0;
      for (const int k : KillPoints(outcomes.Calls)) {
        SCOPED_TRACE(std::string(sql) + (multiUser ? " shared" : " alone") + ": every call from the " +
                     std::to_string(k) + "th fails");
        MakeDatabase(file);
        TKRVLocalSession s;
        Point(s);
        s.SetConnected(true);
        TKRVDatabaseFile::FaultHook = [k, calls = 0](const char* call) mutable {
          return CountedCall(call) && ++calls >= k ? EIO : 0;
        };
        const bool taken = krvtest::ExecCode({"Billing", s}, sql) == 0;
        TKRVDatabaseFile::FaultHook = nullptr;
        const std::vector<std::string> view = View(s);
        EXPECT_EQ(view, taken ? outcomes.After : outcomes.Before);
        s.SetConnected(false);
        TKRVLocalSession fresh;
        Point(fresh);
        fresh.SetConnected(true);
        EXPECT_EQ(View(fresh), view);
        EXPECT_EQ(StoredTables(fresh), std::vector<std::string>{"T"});
        fresh.SetConnected(false);
        ++(taken ? news : olds);
      }
      EXPECT_GT(olds, 0) << sql;
      EXPECT_GT(news, 0) << sql;
    }
  }
}

// Each rebuilding ALTER in a child process connected as the program
// connects (the file shared), killed with SIGKILL at its k-th call, for k
// spread over the statement and each of its last calls: every later
// session finds T as it was or as the ALTER makes it, with all its rows,
// and the file lists T alone.
TEST_F(RefusedTableChange, AnAlterKilledAnywhereLeavesTheOldTableOrTheNewOne) {
  FMultiUser = true;
  krvtest::TScratchDir dir;
  const std::string file = dir.Dir() + "/billing.krv";
  for (const char* sql : kRebuilds) {
    const TOutcomes outcomes = Outcomes(file, sql);
    int olds = 0, news = 0;
    for (const int k : KillPoints(outcomes.Calls)) {
      SCOPED_TRACE(std::string(sql) + ": killed at call " + std::to_string(k));
      MakeDatabase(file);
      const pid_t pid = krvtest::ForkChild([&] {
        TKRVLocalSession s;
        Point(s);
        s.SetConnected(true);
        // The statement's calls are counted, as Outcomes counts them.
        TKRVDatabaseFile::FaultHook = [k, calls = 0](const char* call) mutable {
          if (CountedCall(call) && ++calls == k) ::raise(SIGKILL);
          return 0;
        };
        return krvtest::ExecCode({"Billing", s}, sql) == 0 ? 0 : 1;
      });
      ASSERT_GT(pid, 0);
      const int status = krvtest::FinishChild(pid);
      EXPECT_TRUE(status == -1 || (status == 0 && k > outcomes.Calls)) << status;
      TKRVLocalSession fresh;
      Point(fresh);
      fresh.SetConnected(true);
      const std::vector<std::string> view = View(fresh);
      const bool isNew = view == outcomes.After;
      EXPECT_TRUE(isNew || view == outcomes.Before) << testing::PrintToString(view);
      EXPECT_EQ(StoredTables(fresh), std::vector<std::string>{"T"});
      fresh.SetConnected(false);
      ++(isNew ? news : olds);
    }
    EXPECT_GT(olds, 0) << sql;
    EXPECT_GT(news, 0) << sql;
  }
}

// A disk table's open lock wait, in this process only, for the object's
// life: `tries` tries `ms` apart.
class TOpenLockWait {
 public:
  TOpenLockWait(int32_t tries, int32_t ms)
      : FTries(TKRVDiskTableData::OpenLockTries), FDelay(TKRVDiskTableData::OpenLockDelayMs) {
    TKRVDiskTableData::OpenLockTries = tries;
    TKRVDiskTableData::OpenLockDelayMs = ms;
  }
  ~TOpenLockWait() {
    TKRVDiskTableData::OpenLockTries = FTries;
    TKRVDiskTableData::OpenLockDelayMs = FDelay;
  }
  TOpenLockWait(const TOpenLockWait&) = delete;
  TOpenLockWait& operator=(const TOpenLockWait&) = delete;

 private:
  int32_t FTries, FDelay;
};

// G (ID, NOTE: up to 300 characters, an index on NOTE) with 2^`doublings`
// rows (at most 16), enough that an ALTER's copy takes a while.
void MakeLongTable(const std::string& file, int doublings) {
  krvtest::MakeBillingFile(file, [doublings](TKRVLocalSession& s) {
    const krvtest::TSqlTarget on("Billing", s);
    krvtest::Exec(on, "CREATE TABLE G (ID INTEGER, NOTE VARCHAR(300), PRIMARY KEY (ID))");
    krvtest::Exec(on, "CREATE INDEX GNOTE ON G (NOTE)");
    krvtest::Exec(on, "INSERT INTO G VALUES (1, :n)", {std::string(200, 'n')});
    for (int d = 0, rows = 1; d < doublings; ++d, rows *= 2)
      krvtest::Exec(on, "INSERT INTO G SELECT ID + :r, NOTE || '-' || ID FROM G", {rows});
  });
}

// A long ALTER in one process while another connects again and again, each
// connect the first of its process and so clearing away the scratch tables
// of ALTERs whose process died: the connects never take the live ALTER's
// scratch table (it is held from its making to the trade of names), so
// every ALTER is taken and the table is as they made it, every row with
// its columns' defaults. The connects wait for no table's lock, so they
// come many times over each ALTER.
TEST_F(RefusedTableChange, AnotherProcessConnectingThroughALongAlterNeverTakesItsScratchTable) {
  FMultiUser = true;
  krvtest::TScratchDir dir;
  const std::string file = dir.Dir() + "/billing.krv";
  constexpr int kDoublings = 14;
  constexpr int kLongRows = 1 << kDoublings;
  constexpr int kAlters = 5;
  MakeLongTable(file, kDoublings);
  FFile = file;
  const char* const kKept = "SELECT COUNT(*), MIN(ID), MAX(ID), MIN(NOTE), MAX(NOTE) FROM G";
  std::vector<std::string> before;
  {
    TKRVLocalSession s;
    Point(s);
    s.SetConnected(true);
    before = krvtest::RowTexts({"Billing", s}, kKept);
    s.SetConnected(false);
  }
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(before[0].substr(0, before[0].find('|')), std::to_string(kLongRows));
  const pid_t pid = krvtest::ForkChild([&] {
    TKRVLocalSession s;
    Point(s);
    s.SetConnected(true);
    for (int a = 1; a <= kAlters; ++a) {
      std::string message;
      const std::string sql = "ALTER TABLE G ADD (Y" + std::to_string(a) + " INTEGER DEFAULT " + std::to_string(a * 3) + ")";
      if (krvtest::ExecCode({"Billing", s}, sql, &message) != 0) {
        std::fprintf(stderr, "%s refused: %s\n", sql.c_str(), message.c_str());
        return 10 + a;
      }
    }
    s.SetConnected(false);
    return 0;
  });
  ASSERT_GT(pid, 0);
  int connects = 0, refused = 0;
  {
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0 && connects < 100000) {
      TKRVLocalSession s;
      Point(s);
      try {
        s.SetConnected(true);
        s.SetConnected(false);
      } catch (...) {
        ++refused;
      }
      ++connects;
    }
    EXPECT_TRUE(WIFEXITED(status)) << "the ALTERs did not end";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "an ALTER was refused, after " << connects << " connects";
  }
  EXPECT_EQ(refused, 0);
  TKRVLocalSession s;
  Point(s);
  s.SetConnected(true);
  EXPECT_EQ(StoredTables(s), std::vector<std::string>{"G"});
  EXPECT_EQ(krvtest::RowTexts({"Billing", s}, kKept), before);
  // Every row holds each new column's default.
  std::string defaults = "SELECT COUNT(*)", expected = std::to_string(kLongRows);
  for (int a = 1; a <= kAlters; ++a) {
    const std::string y = "Y" + std::to_string(a);
    defaults += ", COUNT(" + y + "), MIN(" + y + "), MAX(" + y + ")";
    expected += "|" + std::to_string(kLongRows) + "|" + std::to_string(a * 3) + "|" + std::to_string(a * 3);
  }
  EXPECT_EQ(krvtest::RowTexts({"Billing", s}, defaults + " FROM G"), std::vector<std::string>{expected});
  s.SetConnected(false);
}

// The ALTER held at its first copy step, in its own process: it says so
// on one pipe and goes on when a byte comes on the other (or after a
// bound that only ends a hang).
int gAlterSays[2] = {-1, -1};
int gAlterGoes[2] = {-1, -1};
bool gAlterHeld = false;
void HoldAlterAtItsFirstStep() {
  if (std::exchange(gAlterHeld, true)) return;
  char c = 'H';
  if (write(gAlterSays[1], &c, 1) == 1) krvtest::ReadByteWithin(gAlterGoes[0], c, 300000);
}

// One byte down `fd`, closed after.
void SendAndClose(int& fd) {
  if (fd < 0) return;
  const char c = 'G';
  if (write(fd, &c, 1) != 1) std::perror("write");
  close(std::exchange(fd, -1));
}

// A connect clears away the scratch tables of dead ALTERs, and another
// process's open of any table takes the file's table list a moment. Beside
// a live ALTER held at its first copy step, its scratch table open until
// the test lets it go on: a process makes a scratch table and dies, several
// processes connect at once, one already connected opens another table
// again and again, and this one connects too, all with an open lock wait
// longer than the ALTER is held. Each ends while the ALTER is held, so
// none waited for it; the first connect took the dead ALTER's scratch
// table and every connect left the live one's. The ALTER then ends as
// asked.
TEST_F(RefusedTableChange, ConnectsAndOpensBesideALiveAlterNeverWaitForIt) {
  FMultiUser = true;
  krvtest::TScratchDir dir;
  const std::string file = dir.Dir() + "/billing.krv";
  constexpr int kDoublings = 8;
  constexpr int kConnects = 4;
  constexpr int kOpens = 20;
  MakeLongTable(file, kDoublings);
  FFile = file;
  {
    TKRVLocalSession s;
    Point(s);
    s.SetConnected(true);
    krvtest::Exec({"Billing", s}, "CREATE TABLE H (ID INTEGER)");
    krvtest::Exec({"Billing", s}, "INSERT INTO H VALUES (1)");
    s.SetConnected(false);
  }
  // Far longer than the ALTER is held: a connect or an open that waited
  // for the live ALTER's scratch table would wait until its hang limit.
  TOpenLockWait longWait(1000000, 100);
  // The opener, connected before the ALTER begins, opens H kOpens times
  // once told to.
  int opensStart[2] = {-1, -1};
  ASSERT_EQ(pipe(opensStart), 0);
  const pid_t opener = krvtest::ForkChild([&] {
    close(opensStart[1]);
    TKRVLocalSession s;
    Point(s);
    s.SetConnected(true);
    char c = 0;
    if (!krvtest::ReadByteWithin(opensStart[0], c, 300000)) return 3;
    for (int n = 0; n < kOpens; ++n) {
      TKRVTable h;
      h.EngineSession = &s;
      h.SetDatabaseName("Billing");
      h.SetTableName("H");
      h.Open();
      if (h.RecordCount() != 1) return 4;
      h.Close();
    }
    s.SetConnected(false);
    return 0;
  });
  close(opensStart[0]);
  ASSERT_GT(opener, 0);
  ASSERT_EQ(pipe(gAlterSays), 0);
  ASSERT_EQ(pipe(gAlterGoes), 0);
  const pid_t alter = krvtest::ForkChild([&] {
    TKRVScriptedWindows windows;
    windows.OnProcess = HoldAlterAtItsFirstStep;
    TKRVWindowsRegistration shown(&windows);
    TKRVLocalSession s;
    Point(s);
    s.SetConnected(true);
    std::string message;
    if (krvtest::ExecCode({"Billing", s}, "ALTER TABLE G ADD (Y INTEGER DEFAULT 9)", &message) != 0) {
      std::fprintf(stderr, "the ALTER was refused: %s\n", message.c_str());
      return 1;
    }
    s.SetConnected(false);
    return gAlterHeld ? 0 : 2;
  });
  ASSERT_GT(alter, 0);
  // Whatever fails below, the ALTER and the opener go on and are waited for.
  struct TLetGo {
    int& AlterGoes;
    int& OpensStart;
    pid_t Alter, Opener;
    ~TLetGo() {
      SendAndClose(AlterGoes);
      SendAndClose(OpensStart);
      for (const pid_t pid : {Alter, Opener})
        if (pid > 0) krvtest::FinishChild(pid);
      for (int* fds : {gAlterSays, gAlterGoes})
        for (int i = 0; i < 2; ++i)
          if (fds[i] >= 0) close(std::exchange(fds[i], -1));
    }
  } letGo{gAlterGoes[1], opensStart[1], alter, opener};
  char c = 0;
  ASSERT_TRUE(krvtest::ReadByteWithin(gAlterSays[0], c, 120000)) << "the ALTER never came to its first step";

  EXPECT_EQ(LeaveScratchOfDeadAlter("99"),
            std::vector<std::string>({"$KRV$REBUILD$1", "$KRV$REBUILD$99", "G", "H"}));
  std::vector<pid_t> connects;
  for (int i = 0; i < kConnects; ++i)
    connects.push_back(krvtest::ForkChild([&] {
      TKRVLocalSession s;
      Point(s);
      s.SetConnected(true);
      s.SetConnected(false);
      return 0;
    }));
  SendAndClose(opensStart[1]);
  for (const pid_t pid : connects) EXPECT_EQ(krvtest::FinishChild(pid), 0) << "a connect failed or hung";
  EXPECT_EQ(krvtest::FinishChild(opener), 0) << "the opens failed or hung";
  letGo.Opener = -1;
  {
    TKRVLocalSession s;
    Point(s);
    s.SetConnected(true);
    EXPECT_EQ(StoredTables(s), std::vector<std::string>({"$KRV$REBUILD$1", "G", "H"}));
    s.SetConnected(false);
  }

  SendAndClose(gAlterGoes[1]);
  EXPECT_EQ(krvtest::FinishChild(alter), 0);
  letGo.Alter = -1;
  TKRVLocalSession s;
  Point(s);
  s.SetConnected(true);
  EXPECT_EQ(StoredTables(s), std::vector<std::string>({"G", "H"}));
  const std::string rows = std::to_string(1 << kDoublings);
  EXPECT_EQ(krvtest::RowTexts({"Billing", s}, "SELECT COUNT(*), COUNT(Y), MIN(Y), MAX(Y) FROM G"),
            std::vector<std::string>{rows + "|" + rows + "|9|9"});
  s.SetConnected(false);
}

// The scratch table of an ALTER whose process died (made, held open
// alone, and the process killed) is gone after the next connect, the table
// it was made for untouched.
TEST_F(RefusedTableChange, TheNextConnectDeletesTheScratchTableOfAnAlterWhoseProcessDied) {
  FMultiUser = true;
  krvtest::TScratchDir dir;
  const std::string file = dir.Dir() + "/billing.krv";
  MakeDatabase(file);
  EXPECT_EQ(LeaveScratchOfDeadAlter("1"), std::vector<std::string>({"$KRV$REBUILD$1", "T"}));
  TKRVLocalSession s;
  Point(s);
  s.SetConnected(true);
  EXPECT_EQ(StoredTables(s), std::vector<std::string>{"T"});
  EXPECT_EQ(krvtest::RowTexts({"Billing", s}, "SELECT COUNT(*), MIN(ID), MAX(ID) FROM T"),
            std::vector<std::string>{std::to_string(kRows) + "|1|" + std::to_string(kRows)});
  s.SetConnected(false);
}

}  // namespace
