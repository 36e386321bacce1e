// Saves that stop half-way: every claim table stays exactly as it was and
// the record keeps what was typed (its ids included); the required-box
// check names the missing box and keeps the claim; a taken claim id on a
// new claim is renumbered a bounded number of times.
#include <gtest/gtest.h>

#include <stdexcept>

#include "ClaimTestDatabase.h"
#include "app/claims/ClaimStore.h"
#include "engine/client/KRVClientErrors.h"
#include "engine/client/KRVSession.h"
#include "engine/client/KRVTable.h"

namespace {

TClaimRecord MakeClaim(int lines) {
  TClaimRecord r;
  r.SetBox("edt_01A", "GENERAL HOSPITAL");
  r.SetBox("edt_08B", "DOE, JANE");
  r.SetBox("edt_50A", "MEDICARE");
  r.SetCreationDate("010524");
  for (int i = 1; i <= lines; ++i) {
    TClaimLine line;
    line.SetCell(lcFL42, "0450");
    line.SetCell(lcFL45, "010524");
    line.SetCell(lcFL47, QString("%1.00").arg(i * 10));
    r.AppendLine(line);
  }
  return r;
}

const TClaimSaveStep kSteps[] = {TClaimSaveStep::PartA, TClaimSaveStep::PartB, TClaimSaveStep::Lines,
                                 TClaimSaveStep::PartD, TClaimSaveStep::PartE, TClaimSaveStep::Link,
                                 TClaimSaveStep::Commit};

TEST(ClaimSaveFailure, AnErrorAtAnyStepLeavesEveryTableAsBefore) {
  for (bool existing : {false, true}) {
    for (TClaimSaveStep failAt : kSteps) {
      SCOPED_TRACE(::testing::Message() << "existing " << existing << " step " << static_cast<int>(failAt));
      TClaimTestDatabase db;
      TClaimRecord other = MakeClaim(2);  // a neighbour that must not change either
      const auto firstSave = SaveClaimRecord(db.Db, other);
      ASSERT_TRUE(firstSave.Ok()) << firstSave.Message.toStdString();
      TClaimRecord r = MakeClaim(3);
      if (existing) {
        ASSERT_TRUE(SaveClaimRecord(db.Db, r).Ok());
      }
      r.SetBox("edt_08B", "DOE, JOHN");
      r.Lines()[0].SetCell(lcFL43, "TYPED");
      const TClaimRecord typed = r;
      const auto before = db.Snapshot();
      TClaimSaveOptions options;
      options.BeforeStep = [failAt](TClaimSaveStep step) {
        if (step == failAt) throw std::runtime_error("injected write error");
      };
      const TClaimSaveResult result = SaveClaimRecord(db.Db, r, options);
      EXPECT_EQ(result.Status, TClaimSaveResult::Failed);
      EXPECT_EQ(result.Message, "injected write error");
      EXPECT_EQ(db.Snapshot(), before);
      EXPECT_TRUE(r == typed);
      EXPECT_FALSE(db.Db.InTransaction());
      // The next save goes through.
      ASSERT_TRUE(SaveClaimRecord(db.Db, r).Ok());
      EXPECT_EQ(db.Rows("SELECT FL08_B FROM tbl_PARTA_Main WHERE IDPART_A = " + std::to_string(r.IDPART_A))[0].at("FL08_B"),
                "DOE, JOHN");
    }
  }
}

TEST(ClaimSaveFailure, ABadAmountStopsTheSaveAndChangesNothing) {
  TClaimTestDatabase db;
  TClaimRecord r = MakeClaim(3);
  ASSERT_TRUE(SaveClaimRecord(db.Db, r).Ok());
  const auto before = db.Snapshot();
  r.Lines()[2].SetCell(lcFL47, "1,000.00");
  const TClaimRecord typed = r;
  const TClaimSaveResult result = SaveClaimRecord(db.Db, r);
  EXPECT_EQ(result.Status, TClaimSaveResult::Failed);
  EXPECT_TRUE(result.Message.contains("Line 3")) << result.Message.toStdString();
  EXPECT_EQ(db.Snapshot(), before);
  EXPECT_TRUE(r == typed);
}

TEST(ClaimSaveFailure, ALockHeldByAnotherConnectionOnPartDLeavesEveryTableAsBefore) {
  TClaimTestDatabase db(true);
  TClaimRecord r = MakeClaim(1);
  ASSERT_TRUE(SaveClaimRecord(db.Db, r).Ok());
  r.SetBox("edt_50A", "MEDICAID");
  r.Lines()[0].SetCell(lcFL43, "TYPED");
  const TClaimRecord typed = r;
  const auto before = db.Snapshot();

  TOtherConnection second(db);
  TKRVTable partD;
  partD.SetSessionName("Other");
  partD.SetDatabaseName("OTHER");
  partD.SetTableName("tbl_PARTD_Main");
  partD.Open();
  partD.First();
  partD.Edit();  // holds the row of the claim's part D

  const TClaimSaveResult result = SaveClaimRecord(db.Db, r);
  EXPECT_EQ(result.Status, TClaimSaveResult::Failed);
  EXPECT_TRUE(result.Message.contains("lock", Qt::CaseInsensitive)) << result.Message.toStdString();
  partD.Cancel();
  partD.Close();
  EXPECT_EQ(db.Snapshot(), before);
  EXPECT_TRUE(r == typed);
  EXPECT_TRUE(SaveClaimRecord(db.Db, r).Ok());
}

TEST(ClaimSaveFailure, MissingRequiredBoxesKeepTheClaimAndNameTheBox) {
  struct Case {
    const char* provider;
    const char* patient;
    const char* message;
    const char* focus;
  };
  const Case cases[] = {
      {"", "DOE", "The Box : 01 - Provider's Name is required in order to Save the Claim.", "edt_01A"},
      {"HOSP", "", "The Box : 08 - Patient's Name is required in order to Save the Claim.", "edt_08B"},
      {"", "", "The Box : 01 - Provider's Name, 08 - Patient's Name are required in order to Save the Claim.",
       "edt_01A"},
  };
  TClaimTestDatabase db;
  TClaimRecord stored = MakeClaim(1);
  ASSERT_TRUE(SaveClaimRecord(db.Db, stored).Ok());
  for (const Case& c : cases) {
    TClaimRecord r = stored;
    r.SetBox("edt_01A", c.provider);
    r.SetBox("edt_08B", c.patient);
    const TClaimRecord typed = r;
    const auto before = db.Snapshot();
    const TClaimSaveResult result = SaveClaimRecord(db.Db, r);
    EXPECT_EQ(result.Status, TClaimSaveResult::MissingBoxes);
    EXPECT_EQ(result.Message, c.message);
    EXPECT_EQ(result.MissingBox, c.focus);
    EXPECT_TRUE(r == typed);  // the id stays: a later save edits the stored claim
    EXPECT_EQ(r.IDPART_A, stored.IDPART_A);
    EXPECT_EQ(db.Snapshot(), before);
  }
}

// A post of part A that fails on a taken key (the engine's -8): a new
// claim takes the next free id, a bounded number of times, and its lines
// and linking row follow it; an existing claim keeps its id and the save
// fails without a change.
TEST(ClaimSaveFailure, ATakenClaimIdIsRenumberedBoundedAndConsistently) {
  struct Case {
    bool existing;
    int failures;  // posts of part A that fail with -8
    bool saved;
    int renumbered;
  };
  const Case cases[] = {{false, 1, true, 1}, {false, 3, true, 3}, {false, 4, false, 0}, {true, 1, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "existing " << c.existing << " failures " << c.failures);
    TClaimTestDatabase db;
    TClaimRecord first = MakeClaim(1);
    ASSERT_TRUE(SaveClaimRecord(db.Db, first).Ok());
    TClaimRecord r = MakeClaim(2);
    if (c.existing) {
      r = first;
    }
    const TClaimRecord typed = r;
    const auto before = db.Snapshot();
    int failures = c.failures;
    TClaimSaveOptions options;
    options.BeforePost = [&failures](TClaimSaveStep step) {
      if (step == TClaimSaveStep::PartA && failures-- > 0) RaiseEngineError(-8, "Duplicate found.");
    };
    const TClaimSaveResult result = SaveClaimRecord(db.Db, r, options);
    EXPECT_EQ(result.Ok(), c.saved) << result.Message.toStdString();
    EXPECT_EQ(result.Renumbered, c.renumbered);
    if (!c.saved) {
      EXPECT_TRUE(result.Message.contains("-8")) << result.Message.toStdString();
      EXPECT_EQ(db.Snapshot(), before);
      EXPECT_TRUE(r == typed);
      continue;
    }
    EXPECT_GT(r.IDPART_A, first.IDPART_A);
    const auto link = db.Rows("SELECT * FROM UB04_Main WHERE UB04FK_PARTA = " + std::to_string(r.IDPART_A));
    ASSERT_EQ(link.size(), 1u);
    EXPECT_EQ(link[0].at("UB04FK_PARTB"), std::to_string(r.IDPart_B));
    EXPECT_EQ(link[0].at("UB04FK_PARTC"), std::to_string(r.UB04FK_PartC));
    EXPECT_EQ(db.Rows("SELECT * FROM tbl_PARTC_Main WHERE Claim_ID = " + std::to_string(r.IDPART_A)).size(), 2u);
    EXPECT_EQ(db.Rows("SELECT * FROM tbl_PARTA_Main WHERE IDPART_A = " + std::to_string(r.IDPART_A)).size(), 1u);
  }
}

}  // namespace
