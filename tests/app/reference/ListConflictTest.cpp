// A list screen while another workstation works on the same rows: a
// record another user is editing, changing or has deleted is answered in
// the clerk's words (what happened, what to do), never with the engine's
// error text, and the screen then shows the stored values.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "KRVTestSql.h"
#include "ListMainWindow.h"
#include "OtherWorkstation.h"
#include "app/reference/Insurance.h"
#include "platform/grid/KRVDBControls.h"
#include "platform/grid/KRVDBGrid.h"

namespace {

class ListConflict : public ::testing::Test {
 protected:
  void SetUp() override {
    krvtest::Exec("UB04", "INSERT INTO tblInsurance (FL38_A, FL38_C) VALUES ('ACME HEALTH', 'DALLAS')");
    List = dynamic_cast<TfrmInsurance*>(W.Dock(4));
    ASSERT_NE(List, nullptr);
    QApplication::processEvents();
    ASSERT_EQ(List->edt_Name->text(), "ACME HEALTH");
  }
  // Types into the payer's name box as a clerk does.
  void TypeName(const QString& text) {
    List->edt_Name->setFocus();
    List->edt_Name->selectAll();
    QTest::keyClicks(List->edt_Name, text);
    QApplication::processEvents();
  }
  void Settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  }
  // The messages shown, one string; none may carry the engine's own text.
  QString Shown() {
    QString all;
    for (const auto& s : W.Dialogs.Shown) all += s.text + "\n";
    EXPECT_FALSE(all.contains("Engine Error")) << all.toStdString();
    return all;
  }

  TListMainWindow W;
  TfrmInsurance* List = nullptr;
};

TEST_F(ListConflict, ARecordAnotherUserIsEditingIsNotTakenAndTheClerkIsTold) {
  TOtherWorkstation other(W.FileName());
  TKRVTable& theirs = other.Table("tblInsurance");
  theirs.First();
  theirs.Edit();  // another clerk has the payer open
  TypeName("M");
  Settle();
  EXPECT_TRUE(Shown().contains("Another user is editing this record")) << Shown().toStdString();
  EXPECT_FALSE(List->actEditCommit->isEnabled());
  EXPECT_EQ(List->edt_Name->text(), "ACME HEALTH");

  // Delete is refused the same way.
  W.Dialogs.Shown.clear();
  W.Dialogs.Answers = {TMsgResult::Yes};
  List->actEditDelete->trigger();
  Settle();
  EXPECT_TRUE(Shown().contains("Another user is editing this record")) << Shown().toStdString();
  EXPECT_EQ(krvtest::FirstValue("UB04", "SELECT COUNT(*) FROM tblInsurance"), "1");
  theirs.Cancel();
}

TEST_F(ListConflict, ARecordChangedByAnotherUserShowsTheNewValues) {
  {
    TOtherWorkstation other(W.FileName());
    other.Exec("UPDATE tblInsurance SET FL38_A = 'THEIRS', FL38_C = 'AUSTIN'");
  }
  TypeName("MINE");
  Settle();
  const QString shown = Shown();
  EXPECT_TRUE(shown.contains("changed by another user")) << shown.toStdString();
  EXPECT_FALSE(List->actEditCommit->isEnabled());
  EXPECT_EQ(List->edt_Name->text(), "THEIRS");
  EXPECT_EQ(List->edt_City->text(), "AUSTIN");
  EXPECT_EQ(krvtest::FirstValue("UB04", "SELECT FL38_A FROM tblInsurance"), "THEIRS");

  // Typed again over the new values, the change is saved.
  W.Dialogs.Shown.clear();
  TypeName("MINE");
  List->actEditCommit->trigger();
  Settle();
  EXPECT_TRUE(Shown().isEmpty()) << Shown().toStdString();
  EXPECT_EQ(krvtest::FirstValue("UB04", "SELECT FL38_A || '/' || FL38_C FROM tblInsurance"), "MINE/AUSTIN");
}

// Find Now reads the rows anew: what another workstation stored since shows.
TEST_F(ListConflict, FindNowShowsWhatAnotherUserStored) {
  {
    TOtherWorkstation other(W.FileName());
    other.Exec("UPDATE tblInsurance SET FL38_A = 'ACME CARE'");
  }
  List->txtFind->setText("acme");
  List->lblFindNowClick();
  Settle();
  EXPECT_EQ(List->edt_Name->text(), "ACME CARE");
  EXPECT_EQ(List->grdData->Model()->CellText(0, 0), "ACME CARE");
}

}  // namespace
