// What a clerk sees says what the program does: a pick list offers no
// command it cannot serve, and the question about another workstation's
// change to a claim says what becomes of the screen. One scenario a row,
// each through the main window.
#include <gtest/gtest.h>

#include <QPointer>

#include "OtherWorkstation.h"
#include "ScenarioHarness.h"
#include "app/claims/ClaimOriginal.h"
#include "app/reference/FormBaseSDIGridDetail.h"
#include "app/reference/Patient.h"
#include "platform/grid/KRVDBGrid.h"

namespace clerk_sees {

// The item `text` of the menu `menu` of a free-standing list's own menu bar.
QAction* ListMenuItem(QMainWindow* list, const QString& menu, const QString& text) {
  for (QAction* m : list->menuBar()->actions())
    if (m->menu() && m->text() == menu) {
      emit m->menu()->aboutToShow();
      for (QAction* a : m->menu()->actions())
        if (a->text() == text) return a;
    }
  return nullptr;
}

// The patient list box 8a of a new claim opened (double-click): its File
// menu offers neither New nor Edit, which need the detail panel it does
// not show, and Ctrl+N in it adds no row.
void PickListOffersNoNewOrEdit(TScenario& s) {
  s.Exec("INSERT INTO tblPatient (FL08_B) VALUES ('DOE, JANE')");
  s.Main->actFileNewExecute();
  s.Settle();
  ASSERT_NE(s.ModuleAs<TfrmClaimOriginal>(), nullptr);
  TfrmBaseSDIGridDetail* picker = s.OpenBoxPickList("edt_08A");
  ASSERT_NE(dynamic_cast<TfrmPatient*>(picker), nullptr);
  for (const char* item : {"New", "Edit"}) {
    QAction* a = ListMenuItem(picker, "&File", item);
    ASSERT_NE(a, nullptr) << item;
    EXPECT_FALSE(a->isVisible() && a->isEnabled()) << "File > " << item << " is offered";
  }
  picker->grdData->setFocus();
  s.Settle();
  QTest::keyClick(picker->grdData, Qt::Key_N, Qt::ControlModifier);
  s.Settle();
  EXPECT_EQ(picker->grdData->Model()->rowCount(), 1);
  EXPECT_FALSE(picker->actEditCommit->isEnabled());
  // Picking still works; the pick closes the list, which is then deleted.
  const QPointer<TfrmBaseSDIGridDetail> open(picker);
  TScenario::DoubleClickRow(picker->grdData, 0);
  EXPECT_EQ(s.Text("edt_08B"), "DOE, JANE");
  if (open && open->isVisible()) open->close();
  s.Settle();
}

const char kModified[] = "This claim was changed by another user after this screen showed it.";
const char kDeleted[] = "This claim was deleted by another user after this screen showed it.";

// A stored claim open on the form-entry screen; another workstation changes
// its record number (or deletes it); the clerk types a control number and
// saves, answering No: the question says what the other user did and that
// the screen keeps the claim as typed, which it does; it promises no
// refresh and names no table.
void ChangedClaimQuestion(TScenario& s, bool deleted) {
  TClaimRecord r;
  r.SetBox("edt_01A", "General Hospital");
  r.SetBox("edt_08B", "Doe, Jane");
  r.SetBox("edt_03B", "MRN-1");
  ASSERT_TRUE(SaveClaimRecord(*s.Main->KRVdbMain, r).Ok());
  s.OpenListedClaim(false);
  ASSERT_NE(s.ModuleAs<TfrmClaimOriginal>(), nullptr);
  {
    TOtherWorkstation other(s.Main->KRVdbMain->DatabaseFileName());
    other.Exec(deleted ? "DELETE FROM tbl_PARTA_Main" : "UPDATE tbl_PARTA_Main SET FL03_B = 'MRN-B'");
  }
  s.Type("edt_03A", "PCN-A");
  s.Dialogs.Shown.clear();
  s.Dialogs.Answers = {TMsgResult::No};
  ASSERT_TRUE(s.Button("btnMTBCommit"));
  ASSERT_EQ(s.Dialogs.Shown.size(), 1u);
  const QString text = s.Dialogs.Shown[0].text;
  const QString first = deleted ? kDeleted : kModified;
  ASSERT_TRUE(text.startsWith(first)) << text.toStdString();
  const QString then = text.mid(first.size()).trimmed();
  EXPECT_TRUE(then.startsWith("This screen keeps the claim as you typed it.")) << text.toStdString();
  EXPECT_FALSE(text.contains("refresh", Qt::CaseInsensitive) || text.contains("table", Qt::CaseInsensitive))
      << text.toStdString();
  EXPECT_TRUE(then.contains(deleted ? "Save it again?" : "Save it over the other user's change?")) << text.toStdString();
  EXPECT_EQ(s.Text("edt_03A"), "PCN-A");
  EXPECT_EQ(s.Text("edt_03B"), "MRN-1");
  EXPECT_EQ(s.Value("SELECT COUNT(*) FROM tbl_PARTA_Main WHERE FL03_A = 'PCN-A'"), "0");
}

struct TSeenCase {
  const char* name;
  void (*run)(TScenario&);
};
const TSeenCase kSeenCases[] = {
    {"a pick list offers neither New nor Edit", PickListOffersNoNewOrEdit},
    {"the changed-claim question says the screen keeps what was typed",
     [](TScenario& s) { ChangedClaimQuestion(s, false); }},
    {"the deleted-claim question says the screen keeps what was typed",
     [](TScenario& s) { ChangedClaimQuestion(s, true); }},
};

TEST(ClerkSees, WhatTheScreenSaysIsWhatItDoes) {
  for (const TSeenCase& c : kSeenCases) {
    SCOPED_TRACE(c.name);
    TScenario s;
    s.Dialogs.WhenEmpty = TMsgResult::No;
    c.run(s);
  }
}

}  // namespace clerk_sees
