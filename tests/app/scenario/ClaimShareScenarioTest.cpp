// Two workstations on one data folder with the same claim open: a save
// meets what the other workstation stored or deleted since the claim was
// opened, and the clerk is told before anything is written and chooses to
// save over it or to keep the typed claim on the screen. A clerk who saves
// the same claim twice in a row is told nothing.
#include <gtest/gtest.h>

#include <QTabWidget>

#include "OtherWorkstation.h"
#include "ScenarioHarness.h"
#include "app/claims/ClaimList.h"
#include "app/claims/ClaimOriginal.h"
#include "app/claims/ClaimStore.h"
#include "app/claims/ClaimTab.h"
#include "app/output/HCFAPrint.h"

namespace {

const char kModified[] = "This claim was changed by another user after this screen showed it.";
const char kDeleted[] = "This claim was deleted by another user after this screen showed it.";

// Claim 1 as this workstation stored it: patient control number PCN-1,
// medical record number MRN-1, one line.
int32_t StoreClaim(TScenario& s) {
  TClaimRecord r;
  r.SetBox("edt_01A", "General Hospital");
  r.SetBox("edt_08B", "Doe, Jane");
  r.SetBox("edt_03A", "PCN-1");
  r.SetBox("edt_03B", "MRN-1");
  TClaimLine line;
  line.SetCell(lcFL42, "0450");
  line.SetCell(lcFL45, "010121");
  line.SetCell(lcFL47, "150.00");
  r.AppendLine(line);
  const TClaimSaveResult saved = SaveClaimRecord(*s.Main->KRVdbMain, r);
  EXPECT_TRUE(saved.Ok()) << saved.Message.toStdString();
  return r.IDPART_A;
}

// The clerk opens the listed claim on the form-entry screen (Edit) or in
// the tabbed editor (Edit (Tab)).
bool OpenFromList(TScenario& s, bool tab) {
  s.Nav("iClaim_ClaimList");
  auto* list = s.ModuleAs<TfrmClaimList>();
  EXPECT_NE(list, nullptr);
  if (!list) return false;
  TScenario::ClickRow(list->grdData, 0, 1);
  if (tab) {
    list->mnuPopCustOpenTab->trigger();
  } else {
    s.Button("btnMTBOpen");
  }
  TScenario::Settle();
  const QString expected = tab ? "TfrmClaimTab" : "TfrmClaimOriginal";
  EXPECT_EQ(s.ModuleClass(), expected);
  return s.ModuleClass() == expected;
}

// Types into a box of the docked claim screen, on its page in the tabbed editor.
void TypeBox(TScenario& s, const QString& box, const QString& text) {
  if (s.ModuleAs<TfrmClaimTab>()) {
    if (auto* pages = s.Find<QTabWidget>("pcMain")) pages->setCurrentIndex(TfrmClaimTab::PageOf(box));
    TScenario::Settle();
  }
  s.Type(box, text);
}

std::string Stored(int32_t claim, const char* column) {
  return TScenario::Value(std::string("SELECT ") + column + " FROM tbl_PARTA_Main WHERE IDPART_A = " +
                          std::to_string(claim));
}

// What the other workstation stores while this one has the claim open
// ("%1": the claim id), or nullptr: it deletes the claim.
struct TShareCase {
  const char* name;
  bool tab;
  const char* statement;
};
const TShareCase kShareCases[] = {
    {"form entry, new record number", false, "UPDATE tbl_PARTA_Main SET FL03_B = 'MRN-B' WHERE IDPART_A = %1"},
    {"tabbed editor, new record number", true, "UPDATE tbl_PARTA_Main SET FL03_B = 'MRN-B' WHERE IDPART_A = %1"},
    {"form entry, a line's charge", false, "UPDATE tbl_PARTC_Main SET FL47 = 99 WHERE Claim_ID = %1"},
    {"form entry, claim deleted", false, nullptr},
    {"tabbed editor, claim deleted", true, nullptr},
};

// The claim list's delete, as the other workstation runs it.
void DeleteClaim(TOtherWorkstation& other, int32_t claim) {
  const std::string id = std::to_string(claim);
  for (const char* table : {"tbl_PARTB_Main WHERE IDPart_B", "tbl_PARTD_Main WHERE IDPart_D",
                            "tbl_PARTE_Main WHERE IDPart_E"})
    other.Exec(std::string("DELETE FROM ") + table + " = " + id);
  other.Exec("DELETE FROM tbl_PARTC_Main WHERE Claim_ID = " + id);
  other.Exec("DELETE FROM tbl_PARTA_Main WHERE IDPART_A = " + id);
  other.Exec("DELETE FROM UB04_Main WHERE UB04FK_PARTA = " + id);
}

// Both workstations open claim 1; B stores a change (or deletes the claim);
// A then saves a new patient control number. A is warned before anything
// is written: No keeps B's stored claim and A's typed one on the screen,
// Yes stores A's claim as its screen shows it. A failed assertion ends
// only its own case.
void SaveOverAnotherWorkstation(const TShareCase& c) {
  TScenario s;
  const int32_t claim = StoreClaim(s);
  ASSERT_TRUE(OpenFromList(s, c.tab));
  TfrmBaseToolbar* screen = s.Module();
  {
    TOtherWorkstation other(s.Main->KRVdbMain->DatabaseFileName());
    if (c.statement) {
      other.Exec(QString::fromLatin1(c.statement).arg(claim).toStdString());
    } else {
      DeleteClaim(other, claim);
    }
  }
  const bool deleted = c.statement == nullptr;
  const auto storedByB = [&] {
    return std::vector<std::string>{TScenario::Value("SELECT COUNT(*) FROM tbl_PARTA_Main"),
                                    TScenario::Value("SELECT COUNT(*) FROM tbl_PARTC_Main"),
                                    TScenario::Value("SELECT COUNT(*) FROM UB04_Main"),
                                    deleted ? "" : Stored(claim, "FL03_A || '/' || FL03_B"),
                                    deleted ? "" : TScenario::Value("SELECT SUM(FL47) FROM tbl_PARTC_Main")};
  };
  const auto before = storedByB();
  TypeBox(s, "edt_03A", "PCN-A");

  // Keep it on the screen: nothing written, the typed claim stays.
  s.Dialogs.Shown.clear();
  s.Dialogs.Answers = {TMsgResult::No};
  ASSERT_TRUE(s.Button("btnMTBCommit"));
  ASSERT_EQ(s.Dialogs.Shown.size(), 1u) << s.LastMessage().toStdString();
  EXPECT_TRUE(s.Dialogs.Shown[0].text.startsWith(deleted ? kDeleted : kModified))
      << s.Dialogs.Shown[0].text.toStdString();
  EXPECT_EQ(s.Dialogs.Shown[0].buttons, TMsgButtons::YesNoDefaultNo);
  EXPECT_EQ(storedByB(), before);
  ASSERT_EQ(s.Module(), screen);
  EXPECT_EQ(s.Text("edt_03A"), "PCN-A");
  EXPECT_EQ(s.Text("edt_03B"), "MRN-1");
  EXPECT_TRUE(ClaimSession().ClaimEdited);

  // Save over it: A's claim is stored under its own id, once.
  s.Dialogs.Shown.clear();
  s.Dialogs.Answers = {TMsgResult::Yes};
  ASSERT_TRUE(s.Button("btnMTBCommit"));
  ASSERT_EQ(s.Dialogs.Shown.size(), 2u) << s.LastMessage().toStdString();
  EXPECT_TRUE(s.Dialogs.Shown[0].text.startsWith(deleted ? kDeleted : kModified));
  EXPECT_EQ(s.LastMessage(), "Claim Successfully Saved.");
  EXPECT_EQ(Stored(claim, "FL03_A || '/' || FL03_B"), "PCN-A/MRN-1");
  EXPECT_EQ(TScenario::Count("tbl_PARTA_Main"), 1);
  EXPECT_EQ(TScenario::Count("UB04_Main"), 1);
  EXPECT_EQ(TScenario::Value("SELECT SUM(FL47) FROM tbl_PARTC_Main WHERE Claim_ID = " + std::to_string(claim)),
            "150");
}

}  // namespace

TEST(ClaimShare, ASaveOverAnotherWorkstationsChangeIsAskedFirst) {
  for (const TShareCase& c : kShareCases) {
    SCOPED_TRACE(c.name);
    SaveOverAnotherWorkstation(c);
  }
}

// The same workstation saves the claim twice in a row (Print saves and keeps
// the screen, then Save): its own first save is no other user's change.
TEST(ClaimShare, TheSameWorkstationSavingTwiceInARowIsNotAsked) {
  for (const bool tab : {false, true}) {
    SCOPED_TRACE(tab ? "tabbed editor" : "form entry");
    TScenario s;
    const int32_t claim = StoreClaim(s);
    ASSERT_TRUE(OpenFromList(s, tab));
    TypeBox(s, "edt_03A", "PCN-A");
    TScenario::WhenModal<TdlgHCFAPrint>([](TdlgHCFAPrint& dialog) { dialog.reject(); });
    s.Dialogs.Shown.clear();
    ASSERT_TRUE(s.Button("btnMTBPrint"));
    EXPECT_EQ(Stored(claim, "FL03_A"), "PCN-A");
    TypeBox(s, "edt_03A", "PCN-A2");
    ASSERT_TRUE(s.Button("btnMTBCommit"));
    QStringList shown;
    for (const auto& m : s.Dialogs.Shown) shown << m.text;
    EXPECT_EQ(shown, (QStringList{"Claim Successfully Saved.", "Claim Successfully Saved."}));
    EXPECT_EQ(Stored(claim, "FL03_A"), "PCN-A2");
    EXPECT_EQ(TScenario::Count("tbl_PARTA_Main"), 1);
  }
}
