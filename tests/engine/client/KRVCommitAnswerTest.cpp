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
  krvtest::MakeBillingFile(base, [](TKRVLocalSession& s) {
    krvtest::Exec({"Billing", s}, "CREATE TABLE T (K INTEGER, X VARCHAR(30))");
    krvtest::Exec({"Billing", s}, "CREATE INDEX IX ON T (K)");
    for (int k = 1; k <= 50; ++k) krvtest::Exec({"Billing", s}, "INSERT INTO T VALUES (:K, 'old')", {k});
  });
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

// A change whose first write to the file, its header, stops after any of
// its 76 bytes and then meets a full disk on every write: refused, the rows
// stay in the session; after it the file opens whole (its header's page
// count matches its length) and takes new rows.
TEST_F(CommitAnswer, AHeaderWriteCutShortIsUndoneAndTheFileNeedsNoRepair) {
  krvtest::TScratchDir scratch;
  const std::string base = scratch.Dir() + "/base.krv";
  FFile = scratch.Dir() + "/billing.krv";
  krvtest::MakeBillingFile(base, [](TKRVLocalSession& s) {
    krvtest::Exec({"Billing", s}, "CREATE TABLE T (K INTEGER, X VARCHAR(200))");
    krvtest::Exec({"Billing", s}, "START TRANSACTION");
    for (int k = 1; k <= 300; ++k) krvtest::Exec({"Billing", s}, "INSERT INTO T VALUES (:K, 'old')", {k});
    krvtest::Exec({"Billing", s}, "COMMIT");
  });
  struct TChange {
    const char* Sql;
    bool LargeTransaction;  // rows added in a transaction first; Sql commits it
  };
  const TChange changes[] = {{"DROP TABLE T", false}, {"DELETE FROM T", false}, {"COMMIT", true}};
  for (const TChange& c : changes) {
    for (int64_t reach = 1; reach < 76; ++reach) {
      SCOPED_TRACE(std::string(c.Sql) + ", the header cut after " + std::to_string(reach) + " bytes");
      krvtest::PutFileBytes(FFile, krvtest::FileBytes(base));
      fs::remove(FFile + "-journal");
      TKRVLocalSession s;
      Point(s, false);
      s.SetConnected(true);
      const std::string before = Rows(s);
      if (c.LargeTransaction) {
        krvtest::Exec({"Billing", s}, "START TRANSACTION");
        for (int k = 301; k <= 900; ++k)
          krvtest::Exec({"Billing", s}, "INSERT INTO T VALUES (:K, :X)", {k, std::string(150, 'n')});
      }
      bool cut = false;
      TKRVDatabaseFile::WriteCutHook = [&cut, reach](int64_t count) -> int64_t {
        if (cut || count != 76) return count;
        cut = true;
        return reach;
      };
      TKRVDatabaseFile::FaultHook = [&cut](const char* call) {
        return cut && std::strcmp(call, "write") == 0 ? ENOSPC : 0;
      };
      std::string message;
      const int32_t code = krvtest::ExecCode({"Billing", s}, c.Sql, &message);
      const bool wasCut = cut;
      TKRVDatabaseFile::WriteCutHook = nullptr;
      TKRVDatabaseFile::FaultHook = nullptr;
      ASSERT_TRUE(wasCut);
      EXPECT_NE(code, 0);
      if (c.LargeTransaction) {
        EXPECT_EQ(krvtest::ExecCode({"Billing", s}, "ROLLBACK"), 0);
      }
      EXPECT_EQ(Rows(s), before) << message;
      s.SetConnected(false);
      TKRVLocalSession reopened;
      Point(reopened, false);
      reopened.SetConnected(true);
      EXPECT_EQ(Rows(reopened), before);
      std::string insertMessage;
      EXPECT_EQ(krvtest::ExecCode({"Billing", reopened}, "INSERT INTO T VALUES (1000, 'after')", &insertMessage), 0)
          << insertMessage;
      reopened.SetConnected(false);
      const std::vector<uint8_t> bytes = krvtest::FileBytes(FFile);
      ASSERT_GT(bytes.size(), 76u);
      // The header's page count (at 30) covers the file's length exactly.
      const int32_t pages = static_cast<int32_t>(bytes[30] | bytes[31] << 8 | bytes[32] << 16 | bytes[33] << 24);
      const int32_t pageSize = static_cast<int32_t>(bytes[26] | bytes[27] << 8);
      EXPECT_EQ(static_cast<int64_t>(bytes.size()), 380 + static_cast<int64_t>(pages) * pageSize);
    }
  }
}

}  // namespace commit_answer
