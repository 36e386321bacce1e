// COMMIT answers what the file holds, whichever file call fails (reads
// counted), and a ROLLBACK after it answers truly: a failed COMMIT leaves
// the file as it was, a ROLLBACK that fails leaves the transaction open
// with its changes, one that succeeds leaves the rows as the file holds
// them, and after a COMMIT that succeeded there is nothing to roll back.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "KRVTestSql.h"
#include "KRVTestUtil.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/disk/KRVDatabaseFile.h"

namespace commit_answer {

namespace fs = std::filesystem;

// How the file calls fail from the k-th one on.
struct TFaultCase {
  const char* Name;
  bool MultiUser;
  bool Lasting;  // every call from the k-th on; else the k-th alone
};
const TFaultCase kFaultCases[] = {
    {"single user, every call from the k-th", false, true},
    {"several users, every call from the k-th", true, true},
    {"several users, the k-th call alone", true, false},
};

class CommitAnswer : public ::testing::Test {
 protected:
  void SetUp() override { TKRVDatabaseFile::ReopenSleepMs = 1; }
  void TearDown() override {
    TKRVDatabaseFile::FaultHook = nullptr;
    TKRVDatabaseFile::ReopenSleepMs = 1000;
  }
  void Point(TKRVLocalSession& s, bool multiUser) const {
    s.DatabaseName = "Billing";
    s.DatabaseFileName = FFile;
    s.MultiUser = multiUser;
  }
  static std::string Rows(TKRVLocalSession& s) {
    return krvtest::RowTexts({"Billing", s}, "SELECT COUNT(*), SUM(K), MAX(X) FROM T").at(0);
  }
  std::string FFile;
};

TEST_F(CommitAnswer, ACommitAnswersWhatTheFileHoldsAndARollbackAfterItAnswersTruly) {
  krvtest::TScratchDir scratch;
  const std::string base = scratch.Dir() + "/base.krv";
  FFile = scratch.Dir() + "/billing.krv";
  {
    TKRVLocalSession creator;
    creator.DatabaseName = "Billing";
    creator.DatabaseFileName = base;
    creator.CreateDatabase();
    TKRVLocalSession s;
    s.DatabaseName = "Billing";
    s.DatabaseFileName = base;
    s.SetConnected(true);
    krvtest::Exec({"Billing", s}, "CREATE TABLE T (K INTEGER, X VARCHAR(30))");
    krvtest::Exec({"Billing", s}, "CREATE INDEX IX ON T (K)");
    for (int k = 1; k <= 50; ++k) krvtest::Exec({"Billing", s}, "INSERT INTO T VALUES (:K, 'old')", {k});
    s.SetConnected(false);
  }
  // The transaction: rows added, changed and removed over several pages.
  const auto work = [](TKRVLocalSession& s) {
    krvtest::Exec({"Billing", s}, "START TRANSACTION");
    for (int k = 51; k <= 300; ++k)
      krvtest::Exec({"Billing", s}, "INSERT INTO T VALUES (:K, 'new row with some length')", {k});
    krvtest::Exec({"Billing", s}, "UPDATE T SET X = 'zz changed' WHERE K < 20");
    krvtest::Exec({"Billing", s}, "DELETE FROM T WHERE K > 280");
  };
  for (const TFaultCase& c : kFaultCases) {
    std::string before, after;
    int failed = 0;
    bool reached = true;
    for (int k = 1; reached && k < 3000; ++k) {
      SCOPED_TRACE(std::string(c.Name) + ", k = " + std::to_string(k));
      krvtest::PutFileBytes(FFile, krvtest::FileBytes(base));
      fs::remove(FFile + "-journal");
      TKRVLocalSession s;
      Point(s, c.MultiUser);
      s.SetConnected(true);
      if (before.empty()) before = Rows(s);
      work(s);
      int calls = 0;
      TKRVDatabaseFile::FaultHook = [&calls, k, lasting = c.Lasting](const char* call) {
        if (std::strcmp(call, "lock") == 0 || std::strcmp(call, "unlock") == 0) return 0;
        ++calls;
        return calls == k || (lasting && calls > k) ? EIO : 0;
      };
      std::string commitMessage;
      const int32_t commit = krvtest::ExecCode({"Billing", s}, "COMMIT", &commitMessage);
      const int32_t rollback = krvtest::ExecCode({"Billing", s}, "ROLLBACK");
      TKRVDatabaseFile::FaultHook = nullptr;
      reached = calls >= k;
      if (commit == 0 && after.empty()) after = Rows(s);
      const std::string& held = commit == 0 ? after : before;
      if (commit == 0) {
        EXPECT_EQ(rollback, 20229);
      } else if (rollback != 0 && rollback != 20229) {
        // Not rolled back: the transaction is still open with its rows.
        EXPECT_NE(Rows(s), before);
        EXPECT_EQ(krvtest::ExecCode({"Billing", s}, "ROLLBACK"), 0);
      }
      EXPECT_EQ(Rows(s), held) << commitMessage;
      s.SetConnected(false);
      TKRVLocalSession reopened;
      Point(reopened, c.MultiUser);
      reopened.SetConnected(true);
      EXPECT_EQ(Rows(reopened), held) << commitMessage;
      reopened.SetConnected(false);
      failed += commit == 0 ? 0 : 1;
    }
    EXPECT_FALSE(reached) << c.Name;
    EXPECT_GT(failed, 0) << c.Name;
    EXPECT_FALSE(after.empty()) << c.Name;
  }
}

}  // namespace commit_answer
