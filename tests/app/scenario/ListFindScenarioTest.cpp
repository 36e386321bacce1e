// A list's find and its export, as a clerk uses them from the main window:
// the export takes exactly the rows the list shows after Find Now, the
// typed text matched literally ("_" and "%" are plain characters) and
// letter case folded by one rule on screen and in the export ("groß" is
// not "GROSS").
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <functional>
#include <vector>

#include "ListedClaims.h"
#include "ScenarioHarness.h"
#include "app/claims/ClaimList.h"
#include "app/reference/FormBaseSDIGridDetail.h"
#include "app/shell/AppText.h"
#include "app/shell/ShellHooks.h"
#include "platform/grid/KRVDBGrid.h"
#include "platform/grid/KRVGridModel.h"

namespace listfind {

// Chooses the find column `column`, types `text` into the find box key by
// key (letters outside ASCII as the keyboard hands them over: a key event
// with its text), then clicks Find Now.
void FindNow(TScenario& s, TfrmBaseSDIGridDetail& list, const QString& column, const QString& text) {
  list.cmbFind->setCurrentIndex(list.cmbFind->findText(column));
  s.Type("txtFind", QString());
  for (const QChar c : text) QTest::sendKeyEvent(QTest::Click, list.txtFind, Qt::Key_unknown, QString(c), Qt::NoModifier);
  ASSERT_EQ(list.txtFind->text(), text);
  QTest::mouseClick(list.lblFindNow, Qt::LeftButton);
  TScenario::Settle();
}

// The values of the list's column `field`, every row the grid shows.
std::vector<QString> Shown(TfrmBaseSDIGridDetail& list, const char* field) {
  TKRVGridModel& model = *list.grdData->Model();
  model.FetchAll();
  std::vector<QString> values;
  for (int r = 0; r < model.rowCount(); ++r) values.push_back(model.CellText(r, model.ColumnOfField(field)));
  std::sort(values.begin(), values.end());
  return values;
}

// The values of the export's column `column` (Edit > Export, Ctrl+E).
std::vector<QString> Exported(TScenario& s, const char* column) {
  std::vector<QString> values;
  ListExportRunner() = [&](QWidget*, TKRVCustomDataSet& rows, const QString&) {
    for (rows.First(); !rows.Eof(); rows.Next()) values.push_back(AnsiToQString(rows.FieldByName(column)->GetAsString()));
  };
  s.Keys("Ctrl+E");
  ListExportRunner() = nullptr;
  std::sort(values.begin(), values.end());
  return values;
}

struct TFindCase {
  const char* text;
  std::vector<int> claims;  // indexes into the claims stored below
};

TEST(ListFindScenario, TheClaimListsExportTakesTheClaimsItsFindShows) {
  TScenario s;
  const QString names[] = {"GROSS, ANNA", "GROß, BEN", "groß, lia", "LEE_ANN, MAY", "100% KIDS, TOM", "LEEXANN, JO"};
  std::vector<int32_t> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(listed::StoreListedClaim(s, names[i], QString("01/0%1/25").arg(i + 1)));
  s.Nav("iClaim_ClaimList");
  auto* list = s.ModuleAs<TfrmClaimList>();
  ASSERT_NE(list, nullptr);
  const TFindCase cases[] = {
      {"_", {3}},          // one claim holds "_"; every name has some character
      {"%", {4}},          // likewise "%"
      {"e_a", {3}},        // "_" is no wildcard: "LEEXANN" holds "E" "X" "A"
      {"groß", {1, 2}},    // either case of the letters, "ß" itself
      {"GROSS", {0}},      // "SS" is not "ß"
      {"Ω", {}},           // no stored name can hold it
  };
  for (const TFindCase& c : cases) {
    SCOPED_TRACE(c.text);
    FindNow(s, *list, "Patient Name", QString::fromUtf8(c.text));
    std::vector<QString> wanted;
    for (int i : c.claims) wanted.push_back(QString::number(ids[size_t(i)]));
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(Shown(*list, "IDPART_A"), wanted);
    EXPECT_EQ(Exported(s, "ID"), wanted);
  }
}

TEST(ListFindScenario, TheReferenceListsExportTakesTheRowsItsFindShows) {
  TScenario s;
  for (const char* name : {"GROSS, ANNA", "GROß, BEN", "groß, lia", "LEE_ANN, MAY"})
    TScenario::Exec(std::string("INSERT INTO tblPatient (FL08_B) VALUES ('") + QStringToAnsi(QString::fromUtf8(name)) +
                    "')");
  s.Nav("iTables_Patient");
  auto* list = s.ModuleAs<TfrmBaseSDIGridDetail>();
  ASSERT_NE(list, nullptr);
  const struct {
    const char* text;
    std::vector<QString> names;
  } cases[] = {
      {"groß", {QString::fromUtf8("GROß, BEN"), QString::fromUtf8("groß, lia")}},
      {"GROSS", {"GROSS, ANNA"}},
      {"_", {"LEE_ANN, MAY"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FindNow(s, *list, "Name", QString::fromUtf8(c.text));
    EXPECT_EQ(Shown(*list, "FL08_B"), c.names);
    EXPECT_EQ(Exported(s, "Patient Name"), c.names);
  }
}

// A Date of Service find of slashes or blanks alone holds no date: it is
// refused with a message, and the list keeps the rows and the find it had,
// its export taking the same rows and its find boxes showing that find
// (also when the refused find was typed with another column chosen).
TEST(ListFindScenario, ADateOfServiceFindOfSlashesAloneIsRefusedAndTheListKeepsItsFind) {
  TScenario s;
  std::vector<int32_t> ids;
  for (int i = 0; i < 3; ++i)
    ids.push_back(listed::StoreListedClaim(s, QString("DOE, JAN%1").arg(i), QString("01/0%1/25").arg(i + 1)));
  s.Nav("iClaim_ClaimList");
  auto* list = s.ModuleAs<TfrmClaimList>();
  ASSERT_NE(list, nullptr);
  const std::vector<QString> second = {QString::number(ids[1])};
  FindNow(s, *list, "Date of Service", "01/02/25");
  ASSERT_EQ(Shown(*list, "IDPART_A"), second);
  for (const char* typed : {"/", "//", " / /"}) {
    SCOPED_TRACE(typed);
    s.Dialogs.Shown.clear();
    FindNow(s, *list, "Date of Service", typed);
    EXPECT_EQ(s.LastMessage(), QString("\"%1\" holds no date to find. Type the date of service, such as 01/02/21.")
                                   .arg(QString(typed).trimmed()));
    EXPECT_EQ(Shown(*list, "IDPART_A"), second);
    EXPECT_EQ(Exported(s, "ID"), second);
    EXPECT_EQ(list->txtFind->text(), "01/02/25");
    EXPECT_EQ(list->cmbFind->currentText(), "Date of Service");
  }
  // With a find on another column in force, that column comes back too.
  FindNow(s, *list, "Patient Name", "JAN0");
  ASSERT_EQ(Shown(*list, "IDPART_A"), std::vector<QString>{QString::number(ids[0])});
  FindNow(s, *list, "Date of Service", "//");
  EXPECT_EQ(list->txtFind->text(), "JAN0");
  EXPECT_EQ(list->cmbFind->currentText(), "Patient Name");
  EXPECT_EQ(Shown(*list, "IDPART_A"), std::vector<QString>{QString::number(ids[0])});
}

// A refused find puts back the find in force in both find boxes, Look For
// and In:, or none (an empty Look For, In: on "Select a Column" as the list
// opens) where none is in force: at the list's opening and after Clear.
TEST(ListFindScenario, ARefusedFindPutsBackTheFindInForceOrNone) {
  TScenario s;
  std::vector<QString> ids;
  for (int i = 0; i < 3; ++i)
    ids.push_back(QString::number(
        listed::StoreListedClaim(s, QString("DOE, JAN%1").arg(i), QString("01/0%1/25").arg(i + 1))));
  std::vector<QString> all = ids;
  std::sort(all.begin(), all.end());
  const struct {
    const char* name;
    std::function<void(TfrmClaimList&)> before;  // what the clerk did before the refused find
    QString text, column;                        // the find boxes after it
    std::vector<QString> rows;                   // the claims shown
  } cases[] = {
      {"no find since the list opened", [](TfrmClaimList&) {}, "", "Select a Column", all},
      {"a find in force",
       [&s](TfrmClaimList& list) { FindNow(s, list, "Patient Name", "JAN2"); }, "JAN2", "Patient Name", {ids[2]}},
      {"a find, then Clear",
       [&s](TfrmClaimList& list) {
         FindNow(s, list, "Patient Name", "JAN2");
         QTest::mouseClick(list.lblFindClear, Qt::LeftButton);
         TScenario::Settle();
       },
       "", "Select a Column", all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.Nav("iClaim_ClaimList");
    auto* list = s.ModuleAs<TfrmClaimList>();
    ASSERT_NE(list, nullptr);
    c.before(*list);
    s.Dialogs.Shown.clear();
    FindNow(s, *list, "Date of Service", "/");
    EXPECT_EQ(s.LastMessage(), "\"/\" holds no date to find. Type the date of service, such as 01/02/21.");
    EXPECT_EQ(list->txtFind->text(), c.text);
    EXPECT_EQ(list->cmbFind->currentText(), c.column);
    EXPECT_EQ(Shown(*list, "IDPART_A"), c.rows);
    EXPECT_EQ(Exported(s, "ID"), c.rows);
    // Another module in between, so the next case opens the list afresh.
    s.Nav("iTables_Patient");
  }
}

}  // namespace listfind
