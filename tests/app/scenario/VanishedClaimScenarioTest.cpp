// A claim another workstation deleted while this one's claim list still
// shows it: opened (Edit, Edit (Tab), Copy, a double-click), printed to a
// PDF file or sent to the ECH file from the stale row. The clerk is told it
// was deleted, in the words of what the clerk was doing (opening, printing,
// sending), named as the list showed it (the patient and what tells the
// claim from the patient's other claims, never an internal number); the
// list is read anew; no empty claim form opens and nothing is printed or
// written for it.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QPushButton>
#include <QTimer>

#include <functional>

#include "ListedClaims.h"
#include "app/output/HCFAPrint.h"

namespace vanished {

using namespace listed;

// Opening a claim is editing it: the claim screens' own warning. A print
// or a send says that the claim being printed or sent is gone.
const QString kOpenWarning =
    "The record you are trying to edit has been deleted by another user The table will now be refreshed";
const QString kPrintWarning =
    "The claim you are trying to print has been deleted by another user. The claim list will now be refreshed.";
const QString kEchWarning =
    "The claim you are trying to send to the ECH file has been deleted by another user. The claim list will now be "
    "refreshed.";

struct TStaleCase {
  const char* name;
  QString warning;  // what the message says happened
  QString notDone;  // and what was therefore not done
  // What the clerk does with the selected stale row.
  std::function<void(TScenario&, TfrmClaimList&)> act;
};

}  // namespace vanished

using namespace vanished;

TEST(VanishedClaim, AClaimDeletedElsewhereIsNamedAndTheListRefreshedWhateverTheClerkDoes) {
  const QString pdf = QStringLiteral("claim.pdf"), batch = QStringLiteral("batch.txt");
  const TStaleCase cases[] = {
      {"Edit", kOpenWarning, "opened", [](TScenario& s, TfrmClaimList&) { s.Button("btnMTBOpen"); }},
      {"Edit (Tab)", kOpenWarning, "opened", [](TScenario&, TfrmClaimList& list) { list.mnuPopCustOpenTab->trigger(); }},
      {"Copy", kOpenWarning, "opened", [](TScenario& s, TfrmClaimList&) { s.Button("btnMTBNewCopy"); }},
      {"double-click", kOpenWarning, "opened",
       [](TScenario&, TfrmClaimList& list) {
         TScenario::DoubleClickRow(list.grdData, list.grdData->Model()->CurrentRow(), 1);
       }},
      {"print to PDF", kPrintWarning, "printed",
       [&](TScenario& s, TfrmClaimList&) {
         // The print dialog, should it open, prints to the PDF file.
         QTimer::singleShot(0, [&s, &pdf] {
           if (auto* dialog = dynamic_cast<TdlgHCFAPrint*>(QApplication::activeModalWidget())) {
             s.Dialogs.FileNames = {s.Env.Path(pdf)};
             dialog->btnOK->click();
           }
         });
         s.Dialogs.Answers = {TMsgResult::Yes};
         s.Button("btnMTBPrint");
       }},
      {"ECH", kEchWarning, "sent to the ECH file",
       [&](TScenario& s, TfrmClaimList&) {
         s.Dialogs.Answers = {TMsgResult::Yes};
         s.Dialogs.FileNames = {s.Env.Path(batch)};
         s.Button("btnMTBECH");
       }},
  };
  for (const TStaleCase& c : cases) {
    SCOPED_TRACE(c.name);
    TScenario s;
    s.Dialogs.WhenEmpty = TMsgResult::No;
    // Two claims of one patient, told apart by their date of service.
    StoreListedClaim(s, "Doe, Jane", "010121");
    const int32_t gone = StoreListedClaim(s, "Doe, Jane", "010221");
    StoreListedClaim(s, "Roe, Rick", "010321");
    s.Nav("iClaim_ClaimList");
    auto* list = s.ModuleAs<TfrmClaimList>();
    ASSERT_NE(list, nullptr);
    const int row = RowOf(*list, gone);
    ASSERT_GE(row, 0);
    TScenario::ClickRow(list->grdData, row, 1);

    DeleteElsewhere(s, gone);
    s.Dialogs.Shown.clear();
    c.act(s, *list);

    QStringList warnings;
    for (const auto& shown : s.Dialogs.Shown)
      if (shown.kind != TMsgKind::Question) warnings << shown.text;
    EXPECT_EQ(warnings, QStringList{c.warning + "\n\nDeleted, so not " + c.notDone + ":\nDoe, Jane (Date of Service 01/02/21)"});
    ASSERT_EQ(s.ModuleClass(), "TfrmClaimList");
    list = s.ModuleAs<TfrmClaimList>();
    EXPECT_EQ(list->grdData->Model()->rowCount(), 2);
    EXPECT_EQ(RowOf(*list, gone), -1);
    EXPECT_FALSE(QFile::exists(s.Env.Path(pdf)));
    EXPECT_FALSE(QFile::exists(s.Env.Path(batch)));
    EXPECT_EQ(TScenario::Count("tbl_PARTA_Main"), 2);
  }
}

// Doe, Jane's two claims (01/01/21, and 01/02/21, which another workstation
// will delete) and Roe, Rick's; the list docked with the second Doe claim
// and Roe's selected, the one to be deleted first or second.
struct TTwoSelected {
  int32_t gone = 0, kept = 0;
  TfrmClaimList* list = nullptr;
};
TTwoSelected SelectGoneAndKept(TScenario& s, bool goneFirst) {
  TTwoSelected two;
  StoreListedClaim(s, "Doe, Jane", "010121");
  two.gone = StoreListedClaim(s, "Doe, Jane", "010221");
  two.kept = StoreListedClaim(s, "Roe, Rick", "010321");
  s.Nav("iClaim_ClaimList");
  two.list = s.ModuleAs<TfrmClaimList>();
  EXPECT_NE(two.list, nullptr);
  if (!two.list) return two;
  two.list->grdData->SelectRow(RowOf(*two.list, goneFirst ? two.gone : two.kept), false);
  two.list->grdData->SelectRow(RowOf(*two.list, goneFirst ? two.kept : two.gone), true);
  return two;
}

QStringList MessagesShown(const TScenario& s) {
  QStringList told;
  for (const auto& shown : s.Dialogs.Shown) told << shown.text;
  return told;
}

// Sent to ECH with one of two claims deleted by another workstation, before
// ECH is pressed or while the ECH file dialog is open, first or second of
// the two: the claim still stored is written, the deleted one is named as
// the list showed it, and the success message counts what was written.
TEST(VanishedClaim, EchWritesTheClaimsStillStoredAndNamesTheDeletedOne) {
  const struct {
    const char* name;
    bool whileFileIsChosen, goneFirst;
  } cases[] = {
      {"deleted before ECH", false, true},
      {"deleted while the file is chosen, first", true, true},
      {"deleted while the file is chosen, second", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TScenario s;
    s.Dialogs.WhenEmpty = TMsgResult::No;
    const TTwoSelected two = SelectGoneAndKept(s, c.goneFirst);
    ASSERT_NE(two.list, nullptr);
    if (!c.whileFileIsChosen) DeleteElsewhere(s, two.gone);
    const QString batch = s.Env.Path("batch.txt");
    s.Dialogs.Shown.clear();
    s.Dialogs.Answers = {TMsgResult::Yes};
    s.Dialogs.FileNames = {batch};
    if (c.whileFileIsChosen) s.Dialogs.WhileFileDialogOpen = [&] { DeleteElsewhere(s, two.gone); };
    ASSERT_TRUE(s.Button("btnMTBECH"));
    EXPECT_EQ(s.Dialogs.FilesAsked, 1);
    EXPECT_EQ(MessagesShown(s),
              (QStringList{"Send these 2 claims to ECH file.",
                           kEchWarning + "\n\nDeleted, so not sent to the ECH file:\nDoe, Jane (Date of Service 01/02/21)",
                           "ECH File '" + batch + "' Successfully created\n\n1 claim written (1 page)."}));
    QFile file(batch);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    EXPECT_TRUE(written.contains("PCN-010321"));
    EXPECT_FALSE(written.contains("PCN-010221"));
    EXPECT_EQ(RowOf(*s.ModuleAs<TfrmClaimList>(), two.gone), -1);
  }
}

// Deleted while the print dialog is open: the claim still stored prints to
// the PDF file, and the deleted one is named as the list showed it.
TEST(VanishedClaim, AClaimDeletedWhileThePrintDialogIsOpenIsNamedAsListed) {
  TScenario s;
  s.Dialogs.WhenEmpty = TMsgResult::No;
  const TTwoSelected two = SelectGoneAndKept(s, true);
  ASSERT_NE(two.list, nullptr);
  const QString pdf = s.Env.Path("claim.pdf");
  TScenario::WhenModal<TdlgHCFAPrint>([&](TdlgHCFAPrint& dialog) {
    DeleteElsewhere(s, two.gone);
    s.Dialogs.FileNames = {pdf};
    dialog.btnOK->click();
  });
  s.Dialogs.Shown.clear();
  s.Dialogs.Answers = {TMsgResult::Yes};
  ASSERT_TRUE(s.Button("btnMTBPrint"));
  EXPECT_TRUE(QFile::exists(pdf));
  EXPECT_EQ(MessagesShown(s),
            (QStringList{"Are you sure that you want to print these 2 claims?",
                         kPrintWarning + "\n\nDeleted, so not printed:\nDoe, Jane (Date of Service 01/02/21)"}));
  EXPECT_EQ(RowOf(*s.ModuleAs<TfrmClaimList>(), two.gone), -1);
}

// The only claim deleted while the print dialog is open: no PDF file, and
// the clerk is told why in the list's words.
TEST(VanishedClaim, TheOnlyClaimDeletedWhileThePrintDialogIsOpenPrintsNothingAndIsNamed) {
  TScenario s;
  s.Dialogs.WhenEmpty = TMsgResult::No;
  const int32_t gone = StoreListedClaim(s, "Doe, Jane", "010221");
  s.Nav("iClaim_ClaimList");
  auto* list = s.ModuleAs<TfrmClaimList>();
  ASSERT_NE(list, nullptr);
  TScenario::ClickRow(list->grdData, RowOf(*list, gone), 1);
  const QString pdf = s.Env.Path("claim.pdf");
  TScenario::WhenModal<TdlgHCFAPrint>([&](TdlgHCFAPrint& dialog) {
    DeleteElsewhere(s, gone);
    s.Dialogs.FileNames = {pdf};
    dialog.btnOK->click();
  });
  s.Dialogs.Shown.clear();
  s.Dialogs.Answers = {TMsgResult::Yes};
  ASSERT_TRUE(s.Button("btnMTBPrint"));
  EXPECT_FALSE(QFile::exists(pdf));
  ASSERT_EQ(s.Dialogs.Shown.size(), 2u);
  EXPECT_EQ(s.Dialogs.Shown[1].kind, TMsgKind::Warning);
  EXPECT_EQ(s.Dialogs.Shown[1].text, kPrintWarning + "\n\nDeleted, so not printed:\nDoe, Jane");
}
