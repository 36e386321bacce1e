// Loading claims written by older versions or left incomplete: part A found
// by its key whatever part B holds, lines by claim id without a linking
// row, six-digit birth dates widened; the patient and provider ids come
// from this claim and its own picks; revenue codes looked up and added with
// any typed text.
#include <gtest/gtest.h>

#include "ClaimTestDatabase.h"
#include "app/claims/ClaimCodeCheck.h"
#include "app/claims/ClaimStore.h"
#include "app/shell/Globals.h"
#include "app/shell/PickReceiver.h"
#include "engine/sql/KRVQuery.h"

namespace {

TClaimRecord MakeClaim() {
  TClaimRecord r;
  r.SetBox("edt_01A", "GENERAL HOSPITAL");
  r.SetBox("edt_08B", "DOE, JANE");
  r.SetBox("edtD_10", "07041970");
  TClaimLine line;
  line.SetCell(lcFL45, "010524");
  line.SetCell(lcFL47, "100");
  r.AppendLine(line);
  return r;
}

TEST(ClaimLoad, PartAIsFoundByItsKeyWhenPartBIsEmpty) {
  TClaimTestDatabase db;
  TClaimRecord r = MakeClaim();
  ASSERT_TRUE(SaveClaimRecord(db.Db, r).Ok());
  db.Exec("DELETE FROM tbl_PARTB_Main");
  TClaimRecord loaded;
  ASSERT_TRUE(LoadClaimRecord(db.Db, r.IDPART_A, loaded));
  EXPECT_EQ(loaded.Box("edt_01A"), "GENERAL HOSPITAL");
  EXPECT_EQ(loaded.Box("edt_49A"), "");
}

TEST(ClaimLoad, LinesAreFoundByClaimIdWithoutALinkingRow) {
  TClaimTestDatabase db;
  TClaimRecord r = MakeClaim();
  ASSERT_TRUE(SaveClaimRecord(db.Db, r).Ok());
  db.Exec("DELETE FROM UB04_Main");
  TClaimRecord loaded;
  ASSERT_TRUE(LoadClaimRecord(db.Db, r.IDPART_A, loaded));
  EXPECT_EQ(loaded.Box("edt_08B"), "DOE, JANE");
  ASSERT_EQ(loaded.Lines().size(), 1u);
  EXPECT_EQ(loaded.Lines()[0].Cell(lcFL47), "100.00");
  EXPECT_EQ(loaded.IDPart_B, 0);  // parts B, D, E are reached only through the linking row
  EXPECT_FALSE(LoadClaimRecord(db.Db, r.IDPART_A + 50, loaded));
  EXPECT_TRUE(loaded.IsNew());
}

TEST(ClaimLoad, SixDigitBirthDatesGetTheirCentury) {
  gCurrentYear2 = "26";
  struct Case {
    const char* stored;
    const char* loaded;
  };
  const Case cases[] = {{"070470", "07041970"}, {"070425", "07042025"}, {"07041970", "07041970"}, {"", ""}};
  TClaimTestDatabase db;
  TClaimRecord r = MakeClaim();
  ASSERT_TRUE(SaveClaimRecord(db.Db, r).Ok());
  for (const Case& c : cases) {
    db.Exec("UPDATE tbl_PARTA_Main SET FL10 = :D", {*c.stored ? krvtest::TSqlParam(c.stored) : nullptr});
    TClaimRecord loaded;
    ASSERT_TRUE(LoadClaimRecord(db.Db, r.IDPART_A, loaded));
    EXPECT_EQ(loaded.Box("edtD_10"), c.loaded) << c.stored;
  }
}

TEST(ClaimLoad, PatientAndProviderIdsAreThisClaimsOwn) {
  TClaimTestDatabase db;
  gPatientID = 77;  // picked on some other claim earlier
  gProviderID = 88;
  TClaimRecord r = MakeClaim();
  TPickResult patient;
  patient.ListClass = "TfrmPatient";
  patient.Values.insert("PatientID", 5);
  patient.Values.insert("edt_08B", "ROE, RICHARD");
  EXPECT_EQ(r.ApplyPick(patient), 1);
  ASSERT_TRUE(SaveClaimRecord(db.Db, r).Ok());
  auto row = db.Rows("SELECT ID_PATIENT, ID_PROVIDER, FL08_B FROM tbl_PARTA_Main")[0];
  EXPECT_EQ(row.at("ID_PATIENT"), "5");
  EXPECT_EQ(row.at("ID_PROVIDER"), "NULL");
  EXPECT_EQ(row.at("FL08_B"), "ROE, RICHARD");
  // Loaded again and saved without a pick: the ids stay.
  TClaimRecord loaded;
  ASSERT_TRUE(LoadClaimRecord(db.Db, r.IDPART_A, loaded));
  ASSERT_TRUE(SaveClaimRecord(db.Db, loaded).Ok());
  row = db.Rows("SELECT ID_PATIENT FROM tbl_PARTA_Main")[0];
  EXPECT_EQ(row.at("ID_PATIENT"), "5");
  gPatientID = 0;
  gProviderID = 0;
}

TEST(ClaimCodeCheck, CodesTravelAsParameters) {
  TClaimTestDatabase db;
  EXPECT_FALSE(LookUpRevenueCode(db.Db, "O'1").has_value());
  AddRevenueCode(db.Db, "O'1", "");
  ASSERT_TRUE(LookUpRevenueCode(db.Db, "O'1").has_value());
  EXPECT_EQ(*LookUpRevenueCode(db.Db, "O'1"), "");
  AddRevenueCode(db.Db, "0450", "EMERGENCY ROOM");
  EXPECT_EQ(LookUpRevenueCode(db.Db, "0450").value_or("?"), "EMERGENCY ROOM");
  // Text that would change a statement built from it is only a value.
  EXPECT_FALSE(LookUpRevenueCode(db.Db, "' OR ''='").has_value());
  EXPECT_EQ(db.Rows("SELECT * FROM tblRevCodes").size(), 2u);
  EXPECT_TRUE(RevenueCodeNeedsCheck("0450", ""));
  EXPECT_FALSE(RevenueCodeNeedsCheck("0450", "ER"));
  EXPECT_FALSE(RevenueCodeNeedsCheck("", ""));
}

}  // namespace
