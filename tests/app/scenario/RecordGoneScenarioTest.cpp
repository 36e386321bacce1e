// A clerk whose list record another workstation deleted or changed, and the
// idle lock over every window that shows stored data: through the main
// window, with a second workstation on the same database file.
#include <gtest/gtest.h>

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>

#include "OtherWorkstation.h"
#include "ScenarioHarness.h"
#include "app/claims/ClaimOriginal.h"
#include "app/reference/FormBaseSDIGridDetail.h"
#include "app/reference/Insurance.h"
#include "app/reference/Patient.h"
#include "platform/grid/KRVDBGrid.h"

namespace record_gone {

// ------------------------------------------------ a record deleted elsewhere

// The clerk goes on typing where the first key left the focus, as a clerk
// does who has dismissed the message with a space, then saves with Ctrl+S.
void TypeOnAndSave(TScenario& s, const QString& rest) {
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  QTest::keyClicks(focused, rest);
  TScenario::Settle();
  s.Keys("Ctrl+S");
}

// Types the first key into box `box` of the docked list: it meets the
// record another workstation deleted, and the message is answered.
void FirstKey(TScenario& s, const QString& box) {
  auto* edit = s.Find<QLineEdit>(box);
  ASSERT_NE(edit, nullptr);
  edit->setFocus();
  TScenario::Settle();
  edit->end(false);
  QTest::keyClick(edit, Qt::Key_X);
  TScenario::Settle();
}

// Patient B is on A's screen; another workstation deletes B; A types a
// city into the detail box and saves. The message says B was deleted, and
// the list then stands on a patient that is shown as stored and not in
// edit: what A typed on goes into no patient, and no patient is made.
TEST(RecordGone, TypingAfterAnotherWorkstationDeletedThePatientChangesNoOtherPatient) {
  TScenario s;
  for (const char* name : {"ALPHA, ANN", "BRAVO, BEN", "CHARLIE, CAL"})
    s.Exec(std::string("INSERT INTO tblPatient (FL08_B, FL09_B) VALUES ('") + name + "', 'DALLAS')");
  s.Nav("iTables_Patient");
  auto* list = s.ModuleAs<TfrmPatient>();
  ASSERT_NE(list, nullptr);
  TScenario::ClickRow(list->grdData, 1);
  ASSERT_EQ(s.Text("edt_Name"), "BRAVO, BEN");
  {
    TOtherWorkstation other(s.Main->KRVdbMain->DatabaseFileName());
    other.Exec("DELETE FROM tblPatient WHERE FL08_B = 'BRAVO, BEN'");
  }
  s.Dialogs.Shown.clear();
  FirstKey(s, "edt_City");
  ASSERT_EQ(s.Dialogs.Shown.size(), 1u) << s.Dialogs.Shown[0].text.toStdString() << "|" << s.LastMessage().toStdString();
  EXPECT_TRUE(s.LastMessage().contains("deleted by another user")) << s.LastMessage().toStdString();

  // The screen shows the patient it now stands on, as stored, not in edit.
  EXPECT_FALSE(list->actEditCommit->isEnabled());
  const std::string shownName = s.Text("edt_Name").toStdString();
  EXPECT_EQ(s.Value("SELECT COUNT(*) FROM tblPatient WHERE FL08_B = '" + shownName + "'"), "1") << shownName;
  EXPECT_EQ(s.Text("edt_City"), "DALLAS");
  QWidget* focused = QApplication::focusWidget();
  EXPECT_FALSE(focused && list->cxpnlData->isAncestorOf(focused)) << "the focus stayed in a detail box";

  TypeOnAndSave(s, "YZ");
  EXPECT_EQ(s.Count("tblPatient"), 2);
  EXPECT_EQ(s.Value("SELECT COUNT(*) FROM tblPatient WHERE FL09_B = 'DALLAS'"), "2");
  EXPECT_EQ(s.Value("SELECT COUNT(*) FROM tblPatient WHERE FL08_B = 'ALPHA, ANN' OR FL08_B = 'CHARLIE, CAL'"), "2");
  EXPECT_FALSE(list->actEditCommit->isEnabled());

  // A new, deliberate edit of the patient shown is saved as usual.
  s.Dialogs.Shown.clear();
  s.Type("edt_City", "AUSTIN");
  ASSERT_TRUE(s.Button("btnMTBCommit"));
  EXPECT_TRUE(s.Dialogs.Shown.empty()) << s.LastMessage().toStdString();
  EXPECT_EQ(s.Value("SELECT FL09_B FROM tblPatient WHERE FL08_B = '" + shownName + "'"), "AUSTIN");
}

// The deleted payer was the only row: what the clerk types on makes no new
// payer (one without a name was stored).
TEST(RecordGone, TypingAfterTheOnlyPayerWasDeletedMakesNoPayer) {
  TScenario s;
  s.Exec("INSERT INTO tblInsurance (FL38_A, FL38_C) VALUES ('ACME HEALTH', 'DALLAS')");
  s.Nav("iTables_Insurance");
  auto* list = s.ModuleAs<TfrmInsurance>();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(s.Text("edt_Name"), "ACME HEALTH");
  {
    TOtherWorkstation other(s.Main->KRVdbMain->DatabaseFileName());
    other.Exec("DELETE FROM tblInsurance");
  }
  s.Dialogs.Shown.clear();
  FirstKey(s, "edt_City");
  ASSERT_EQ(s.Dialogs.Shown.size(), 1u) << s.Dialogs.Shown[0].text.toStdString() << "|" << s.LastMessage().toStdString();
  EXPECT_TRUE(s.LastMessage().contains("deleted by another user")) << s.LastMessage().toStdString();
  EXPECT_FALSE(list->actEditCommit->isEnabled());
  EXPECT_EQ(s.Text("edt_Name"), "");

  TypeOnAndSave(s, "AUSTIN");
  EXPECT_EQ(s.Count("tblInsurance"), 0);
  EXPECT_FALSE(list->actEditCommit->isEnabled());
}

// A claim box's patient pick list shows a patient another workstation has
// deleted since; the clerk double-clicks it, on another row than the
// current one or on the current row. The clerk is told, by the patient's
// name, that it was deleted; nothing is filled into the claim (neither
// the deleted patient's values nor another patient's), and no engine text
// shows.
TEST(RecordGone, APatientDeletedWhileAClaimBoxPickListShowsItIsNamedAndFillsNothing) {
  for (const bool onCurrentRow : {false, true}) {
    SCOPED_TRACE(onCurrentRow ? "the current row" : "another row");
    TScenario s;
    for (const char* name : {"ABLE, AL", "DOE, JANE"})
      s.Exec(std::string("INSERT INTO tblPatient (FL08_B, FL09_A) VALUES ('") + name + "', '1 ELM ST')");
    s.Main->actFileNewExecute();
    s.Settle();
    ASSERT_NE(s.ModuleAs<TfrmClaimOriginal>(), nullptr);
    TfrmBaseSDIGridDetail* picker = s.OpenBoxPickList("edt_08A");
    ASSERT_NE(dynamic_cast<TfrmPatient*>(picker), nullptr);
    const TKRVGridModel& model = *picker->grdData->Model();
    const int nameColumn = model.ColumnOfField("FL08_B");
    int row = -1;
    for (int r = 0; r < model.rowCount(); ++r)
      if (model.CellText(r, nameColumn) == "DOE, JANE") row = r;
    ASSERT_GE(row, 0);
    ASSERT_NE(row, model.CurrentRow()) << "the clerk moves to the patient";
    if (onCurrentRow) TScenario::ClickRow(picker->grdData, row, nameColumn);
    {
      TOtherWorkstation other(s.Main->KRVdbMain->DatabaseFileName());
      other.Exec("DELETE FROM tblPatient WHERE FL08_B = 'DOE, JANE'");
    }
    s.Dialogs.Shown.clear();
    const QPointer<TfrmBaseSDIGridDetail> open(picker);  // a pick closes and deletes the list
    TScenario::DoubleClickRow(picker->grdData, row, nameColumn);
    QStringList told;
    for (const auto& shown : s.Dialogs.Shown) told << shown.text;
    EXPECT_EQ(told, QStringList{"The patient DOE, JANE was deleted by another user.\n"
                                "The list now shows the records as they are stored."});
    EXPECT_EQ(s.Text("edt_08B"), "");
    EXPECT_EQ(s.Text("edt_09A"), "");
    if (open && open->isVisible()) open->close();
    s.Settle();
  }
}

// ---------------------------------------------------------------- idle lock

// The windows besides the main window in which something can be read
// (a visible box, label or list).
QStringList ReadableWindows(QWidget* main) {
  QStringList readable;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top == main || !top->isVisible()) continue;
    for (QWidget* w : top->findChildren<QWidget*>())
      if (w->isVisible() && (qobject_cast<QLineEdit*>(w) || qobject_cast<QLabel*>(w) ||
                             qobject_cast<QAbstractItemView*>(w) || qobject_cast<QComboBox*>(w))) {
        readable << (top->objectName().isEmpty() ? QString(top->metaObject()->className()) : top->objectName());
        break;
      }
  }
  return readable;
}

// The program locks after five idle minutes; the password is asked (right
// at once), while the windows readable then are kept in `seen`.
void LockNow(TScenario& s, QStringList& seen) {
  s.Main->AskProgramPassword = [&s, &seen] {
    seen = ReadableWindows(s.Main);
    if (s.Module() && s.Module()->isVisible()) seen << "the docked screen";
    return QStringLiteral("Secret");
  };
  s.Main->SetLastActivity(QDateTime::currentDateTime().addSecs(-6 * 60));
  s.Main->tmrInactivityTimer();
}

// A claim on the form-entry screen with the patient list its box 8a opened
// (double-click): the lock hides the list with the claim, and gives both
// back once the password is typed.
TEST(RecordGone, TheIdleLockHidesAPickListAClaimBoxOpened) {
  TScenario s;
  s.Exec("UPDATE tblSettings SET ProgPassword = 'Secret'");
  s.Exec("INSERT INTO tblPatient (FL08_B, FL09_A) VALUES ('DOE, JANE', '1 ELM ST')");
  s.Main->actFileNewExecute();
  s.Settle();
  ASSERT_NE(s.ModuleAs<TfrmClaimOriginal>(), nullptr);
  TfrmBaseSDIGridDetail* picker = s.OpenBoxPickList("edt_08A");
  ASSERT_NE(dynamic_cast<TfrmPatient*>(picker), nullptr);
  ASSERT_TRUE(ReadableWindows(s.Main).contains(picker->objectName()));

  QStringList seen{"<not asked>"};
  LockNow(s, seen);
  EXPECT_TRUE(seen.isEmpty()) << seen.join(", ").toStdString();
  EXPECT_TRUE(picker->isVisible());
  EXPECT_TRUE(s.Module()->isVisible());
  EXPECT_TRUE(ReadableWindows(s.Main).contains(picker->objectName()));
  picker->close();
  s.Settle();
}

// A dialog open on the claim (the type of bill): its boxes are out of
// sight while the password is asked, and it is still open, as it was,
// afterwards.
TEST(RecordGone, TheIdleLockHidesWhatADialogShows) {
  TScenario s;
  s.Exec("UPDATE tblSettings SET ProgPassword = 'Secret'");
  s.Main->actFileNewExecute();
  s.Settle();
  auto* claim = s.ModuleAs<TfrmClaimOriginal>();
  ASSERT_NE(claim, nullptr);
  QStringList seen{"<not asked>"};
  bool openAfter = false, readableAfter = false;
  TScenario::WhenModal<QDialog>([&](QDialog& dialog) {
    LockNow(s, seen);
    openAfter = dialog.isVisible();
    readableAfter = ReadableWindows(s.Main).contains(dialog.objectName().isEmpty()
                                                         ? QString(dialog.metaObject()->className())
                                                         : dialog.objectName());
    dialog.reject();
  });
  s.Click("btnTypeOfBill");
  EXPECT_TRUE(seen.isEmpty()) << seen.join(", ").toStdString();
  EXPECT_TRUE(openAfter);
  EXPECT_TRUE(readableAfter);
  EXPECT_TRUE(claim->isVisible());
}

}  // namespace record_gone
