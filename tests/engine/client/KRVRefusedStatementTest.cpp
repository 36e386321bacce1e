// A refused statement (a failing file call, a disk that fills) on a file
// shared as the program shares it leaves nothing in its session that a
// later statement of that session could write, and looks refused to every
// session: a colleague in another process, connected all along, lists the
// tables the file holds, then makes a table of its own and commits rows to
// it; the refusing session's next statement writes only its own change.
// Reopened, the file holds every row of the colleague's table and passes
// the file check.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "KRVFileCheck.h"
#include "KRVSmallDisk.h"
#include "KRVTestChild.h"
#include "KRVTestSql.h"
#include "KRVTestUtil.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/disk/KRVDatabaseFile.h"
#include "engine/storage/KRVDatabaseData.h"
#include "engine/storage/KRVPage.h"
#include "engine/storage/KRVTableData.h"

namespace refused_statement {

namespace fs = std::filesystem;

constexpr int kRows = 200;
constexpr int kColleagueRows = 60;

// The statements refused, each on T (ID, NAME) of kRows rows with an index
// on ID, beside an empty U; in groups, one test each.
struct TStatements {
  const char* Name;
  std::vector<const char*> Sql;
};
const TStatements kStatements[] = {
    {"RebuildingAlter",
     {"ALTER TABLE T ADD (N INTEGER)", "ALTER TABLE T DROP NAME", "ALTER TABLE T MODIFY (NAME VARCHAR(60))"}},
    {"DropTable", {"DROP TABLE T"}},
    {"OtherStatements",
     {"ALTER TABLE T RENAME COLUMN NAME TO TITLE", "CREATE INDEX BY_NAME ON T (NAME)",
      "INSERT INTO T SELECT ID + 1000, NAME FROM T", "UPDATE T SET NAME = 'a longer name than before'",
      "DELETE FROM T WHERE ID > 50"}},
};

// The refusing session's next statement: a write of its own, or a read
// that makes a temporary index.
const char* const kNext[] = {"INSERT INTO U VALUES (7)", "SELECT * FROM T ORDER BY NAME"};

// The file calls a fault counts (the journal's too).
bool CountedCall(const char* call) {
  for (const char* c : {"write", "flush", "size", "truncate"})
    if (std::strcmp(call, c) == 0) return true;
  return false;
}

// How the statement's file calls fail, from the k-th counted one.
enum class TFault {
  OneFailure,     // EIO at the k-th alone
  LastingFailure, // EIO at every call from the k-th on, reads counted too
  CutThenFull,    // the k-th write stops part-way, every later write meets a full disk
};

// Calls 1 to `calls`, about a dozen spread over them with the last few.
std::vector<int> FaultPoints(int calls) {
  std::vector<int> points;
  const int stride = std::max(1, calls / 10);
  for (int k = 1; k <= calls; ++k)
    if (k % stride == 1 || stride == 1 || k > calls - 3) points.push_back(k);
  return points;
}

// Another workstation: a child process connected to the file before the
// statement, which lists the tables and makes a table of its own with rows
// when asked, and ends when told.
class TColleague {
 public:
  TColleague(const std::string& file) {
    if (pipe(FToChild) != 0 || pipe(FToParent) != 0) return;
    FPid = krvtest::ForkChild([&] {
      TKRVLocalSession s;
      s.DatabaseName = "Billing";
      s.DatabaseFileName = file;
      s.MultiUser = true;
      s.SetConnected(true);
      Answer('R');
      for (char c = 0; krvtest::ReadByteWithin(FToChild[0], c, 30000) && c != 'E';) {
        if (c == 'L') {
          TKRVStringList names;
          s.GetTableNames(names);
          Answer(std::find(names.begin(), names.end(), "T") != names.end() ? 'T' : '-');
        } else if (c == 'V') {
          Answer(MakeOwnTable(s) ? 'Y' : 'N');
        }
      }
      s.SetConnected(false);
      return 0;
    });
    char ready = 0;
    if (FPid < 0 || !krvtest::ReadByteWithin(FToParent[0], ready, 30000)) FPid = -1;
  }
  ~TColleague() {
    if (FPid >= 0) {
      Ask('E');
      krvtest::FinishChild(FPid);
    }
    for (int* fds : {FToChild, FToParent})
      for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0) close(fds[i]);
  }
  TColleague(const TColleague&) = delete;
  TColleague& operator=(const TColleague&) = delete;

  bool Started() const { return FPid >= 0; }
  // Whether the colleague's table list holds T ('T'), not ('-'), or no
  // answer (0).
  char ListsT() { return Ask('L'); }
  // Whether V (K, X) was made with kColleagueRows rows in one commit.
  bool MadeOwnTable() { return Ask('V') == 'Y'; }

 private:
  static bool MakeOwnTable(TKRVLocalSession& s) {
    if (krvtest::ExecCode({"Billing", s}, "CREATE TABLE V (K INTEGER, X VARCHAR(100))") != 0) return false;
    s.StartTransaction();
    for (int k = 1; k <= kColleagueRows; ++k)
      krvtest::Exec({"Billing", s}, "INSERT INTO V VALUES (:K, :X)", {k, std::string(90, 'v')});
    return krvtest::ExecCode({"Billing", s}, "COMMIT") == 0;
  }
  void Answer(char c) {
    if (write(FToParent[1], &c, 1) != 1) _exit(3);
  }
  char Ask(char c) {
    char answer = 0;
    if (FPid < 0 || write(FToChild[1], &c, 1) != 1) return 0;
    if (c != 'E' && !krvtest::ReadByteWithin(FToParent[0], answer, 60000)) return 0;
    return answer;
  }
  int FToChild[2] = {-1, -1};
  int FToParent[2] = {-1, -1};
  pid_t FPid = -1;
};

class RefusedStatement : public ::testing::TestWithParam<TStatements> {
 protected:
  void SetUp() override { TKRVDatabaseFile::ReopenSleepMs = 1; }
  void TearDown() override {
    TKRVDatabaseFile::FaultHook = nullptr;
    TKRVDatabaseFile::WriteCutHook = nullptr;
    TKRVDatabaseFile::ReopenSleepMs = 1000;
  }
  void Point(TKRVLocalSession& s) const {
    s.DatabaseName = "Billing";
    s.DatabaseFileName = FFile;
    s.MultiUser = true;
  }
  // The file every case starts from, made once at `base`.
  static void MakeBase(const std::string& base) {
    krvtest::MakeBillingFile(base, [](TKRVLocalSession& s) {
      krvtest::Exec({"Billing", s}, "CREATE TABLE T (ID INTEGER, NAME VARCHAR(40))");
      krvtest::Exec({"Billing", s}, "CREATE INDEX BY_ID ON T (ID)");
      krvtest::Exec({"Billing", s}, "CREATE TABLE U (A INTEGER)");
      s.StartTransaction();
      for (int id = 1; id <= kRows; ++id)
        krvtest::Exec({"Billing", s}, "INSERT INTO T VALUES (:ID, :NAME)", {id, "name " + std::to_string(id)});
      s.Commit(true);
    });
  }
  // T as a session finds it: the tables, then T's rows (count, first and
  // last) in ID order.
  static std::vector<std::string> View(TKRVLocalSession& s) {
    std::vector<std::string> view;
    TKRVStringList names;
    s.GetTableNames(names);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) view.push_back("table " + n);
    if (std::find(names.begin(), names.end(), "T") == names.end()) return view;
    const std::vector<std::string> rows = krvtest::RowTexts({"Billing", s}, "SELECT * FROM T ORDER BY ID");
    view.push_back("rows " + std::to_string(rows.size()));
    if (!rows.empty()) view.push_back(rows.front() + " .. " + rows.back());
    return view;
  }
  // T before and after the statement when nothing fails, and how many
  // counted calls the statement makes.
  void Outcomes(const std::string& base, const char* sql) {
    krvtest::PutFileBytes(FFile, krvtest::FileBytes(base));
    fs::remove(FFile + "-journal");
    TKRVLocalSession s;
    Point(s);
    s.SetConnected(true);
    FBefore = View(s);
    FCalls = 0;
    TKRVDatabaseFile::FaultHook = [this](const char* call) {
      if (CountedCall(call)) ++FCalls;
      return 0;
    };
    krvtest::Exec({"Billing", s}, sql);
    TKRVDatabaseFile::FaultHook = nullptr;
    FAfter = View(s);
    s.SetConnected(false);
  }
  // One case: the statement with `arm` set just before it and `disarm`
  // called after it (the fault over, the disk given room), then the
  // colleague's list and table, then the session's `next` statement.
  // Answers whether the statement was taken.
  bool RunCase(const std::string& base, const char* sql, const char* next, const std::function<void()>& arm,
               const std::function<void()>& disarm) {
    krvtest::PutFileBytes(FFile, krvtest::FileBytes(base));
    fs::remove(FFile + "-journal");
    bool taken = false;
    {
      TColleague colleague(FFile);
      EXPECT_TRUE(colleague.Started());
      TKRVLocalSession s;
      Point(s);
      s.SetConnected(true);
      std::string message;
      arm();
      message = krvtest::ExecError({"Billing", s}, sql);
      taken = message.empty();
      disarm();
      // Nothing of the statement waits in the session's pages or the
      // database's own.
      TKRVPageManager& pages = *s.DatabaseData->PageManager;
      for (const int32_t session : {s.SessionID, kKRVSystemSessionID})
        EXPECT_EQ(pages.DirtyCount(session) + pages.AddedCount(session) + pages.RemovedCount(session), 0)
            << "session " << session << ": " << message;
      const std::vector<std::string>& expected = taken ? FAfter : FBefore;
      // Seen from the other process first, before this session reads again.
      const bool listed = std::find(expected.begin(), expected.end(), "table T") != expected.end();
      EXPECT_EQ(colleague.ListsT(), listed ? 'T' : '-') << message;
      EXPECT_EQ(View(s), expected) << message;
      EXPECT_TRUE(colleague.MadeOwnTable());
      krvtest::ExecError({"Billing", s}, next);
      s.SetConnected(false);
    }
    TKRVLocalSession reopened;
    Point(reopened);
    reopened.SetConnected(true);
    EXPECT_EQ(View(reopened).size(), (taken ? FAfter : FBefore).size() + 1);  // and V
    EXPECT_EQ(krvtest::RowTexts({"Billing", reopened}, "SELECT K FROM V").size(), static_cast<size_t>(kColleagueRows));
    reopened.SetConnected(false);
    for (const std::string& line : krvtest::CheckDatabaseFile(FFile)) ADD_FAILURE() << line;
    return taken;
  }

  std::string FFile;
  std::vector<std::string> FBefore, FAfter;
  int FCalls = 0;
};

// Each statement's counted calls failing from a point spread over them,
// each way a disk fails: refused, and nothing of it written later.
TEST_P(RefusedStatement, AFailingCallAnywhereLeavesNothingALaterStatementWrites) {
  krvtest::TScratchDir dir;
  const std::string base = dir.Dir() + "/base.krv";
  FFile = dir.Dir() + "/billing.krv";
  MakeBase(base);
  for (const char* sql : GetParam().Sql) {
    Outcomes(base, sql);
    int refused = 0;
    for (const TFault fault : {TFault::OneFailure, TFault::LastingFailure, TFault::CutThenFull}) {
      for (const int k : FaultPoints(FCalls)) {
        SCOPED_TRACE(std::string(sql) + ", fault " + std::to_string(static_cast<int>(fault)) + " from call " +
                     std::to_string(k));
        bool cut = false;
        const auto arm = [&] {
          TKRVDatabaseFile::FaultHook = [&cut, k, fault, calls = 0](const char* call) mutable {
            switch (fault) {
              case TFault::OneFailure:
                return CountedCall(call) && ++calls == k ? EIO : 0;
              case TFault::LastingFailure:
                if (std::strcmp(call, "lock") == 0 || std::strcmp(call, "unlock") == 0) return 0;
                return ++calls >= k ? EIO : 0;
              case TFault::CutThenFull:
                if (cut) return std::strcmp(call, "write") == 0 ? ENOSPC : 0;
                if (CountedCall(call) && ++calls >= k && std::strcmp(call, "write") == 0) cut = true;
                return 0;
            }
            return 0;
          };
          TKRVDatabaseFile::WriteCutHook = [&cut, done = false](int64_t count) mutable -> int64_t {
            if (!cut || done) return count;
            done = true;
            return count / 2;
          };
        };
        const auto disarm = [] {
          TKRVDatabaseFile::FaultHook = nullptr;
          TKRVDatabaseFile::WriteCutHook = nullptr;
        };
        refused += RunCase(base, sql, kNext[k % 2], arm, disarm) ? 0 : 1;
      }
    }
    EXPECT_GT(refused, 0) << sql;
  }
}

INSTANTIATE_TEST_SUITE_P(Statements, RefusedStatement, ::testing::ValuesIn(kStatements),
                         [](const ::testing::TestParamInfo<TStatements>& info) { return info.param.Name; });

// A table change on a disk of 2 MB, as small as a stick or a quota may
// leave, with 0 to 40 pages of 4 KB free: where the disk fills part-way
// through it, it is refused, and nothing of it is written once there is
// room again.
TEST_F(RefusedStatement, ASmallFullDiskLeavesNothingALaterStatementWrites) {
  krvtest::TSmallDisk disk("2m");
  if (!disk.Mounted()) GTEST_SKIP() << "this process may not mount a tmpfs";
  krvtest::TScratchDir dir;
  const std::string base = dir.Dir() + "/base.krv";
  FFile = disk.Root + "/billing.krv";
  MakeBase(base);
  for (const char* sql : kStatements[0].Sql) {
    Outcomes(base, sql);
    int refused = 0;
    for (int freePages = 0; freePages <= 40; freePages += 2) {
      SCOPED_TRACE(std::string(sql) + " with " + std::to_string(freePages) + " pages free");
      const auto arm = [&] { ASSERT_TRUE(disk.LeaveFree(static_cast<uint64_t>(freePages))); };
      const auto disarm = [&] { disk.Free(); };
      refused += RunCase(base, sql, kNext[freePages / 2 % 2], arm, disarm) ? 0 : 1;
    }
    EXPECT_GT(refused, 0) << sql;
  }
}

}  // namespace refused_statement
