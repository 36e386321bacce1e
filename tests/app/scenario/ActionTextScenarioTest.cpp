// What the clerk is told after printing, sending to the ECH file or saving
// names what the clerk did (printing, sending, appending, saving over
// another user's change), never a table or a refresh that does not
// happen. One scenario a row, each through the main window.
#include <gtest/gtest.h>

#include <QFile>
#include <QTabWidget>

#include <functional>

#include "ListedClaims.h"
#include "OtherWorkstation.h"
#include "app/claims/ClaimOriginal.h"
#include "app/claims/ClaimTab.h"
#include "app/output/HCFAPrint.h"

namespace action_texts {

using namespace listed;

// Three claims listed: Doe's two (01/01/21 and 01/02/21) and Roe's; the
// list docked with the rows of `claims` selected, in that order.
TfrmClaimList* ListWithSelected(TScenario& s, const std::vector<int32_t>& claims) {
  s.Nav("iClaim_ClaimList");
  auto* list = s.ModuleAs<TfrmClaimList>();
  EXPECT_NE(list, nullptr);
  if (!list) return nullptr;
  bool first = true;
  for (int32_t claim : claims) {
    list->grdData->SelectRow(RowOf(*list, claim), !first);
    first = false;
  }
  return list;
}

// Sends the selected claims to the ECH file `batch`, answering Yes to the
// confirmation and `appendOrOverwrite` (1 Append, 5 Overwrite) to the
// program's question about a file that exists.
void SendToEch(TScenario& s, const QString& batch, int appendOrOverwrite = 0) {
  s.Dialogs.Answers = {TMsgResult::Yes};
  s.Dialogs.FileNames = {batch};
  s.Main->AskAppendOverwrite = [appendOrOverwrite](const QString&) { return appendOrOverwrite; };
  s.Button("btnMTBECH");
}

// A listed claim sent to a batch file that holds an earlier page, the
// program's question about it answered `appendOrOverwrite`; the file.
QString EchToAnExistingFile(TScenario& s, int appendOrOverwrite) {
  const int32_t claim = StoreListedClaim(s, "Doe, Jane", "010221");
  ListWithSelected(s, {claim});
  const QString batch = s.Env.Path("earlier.txt");
  QFile file(batch);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("\x0c\r\nEARLIER\r\n\x0c\r\n");
  file.close();
  SendToEch(s, batch, appendOrOverwrite);
  return batch;
}

struct TTextCase {
  const char* name;
  // What the clerk does; answers the texts the clerk is to be told, in order.
  std::function<QStringList(TScenario&)> act;
};

const TTextCase kCases[] = {
    {"print of two claims another user deleted",
     [](TScenario& s) {
       StoreListedClaim(s, "Doe, Jane", "010121");
       const int32_t a = StoreListedClaim(s, "Doe, Jane", "010221");
       const int32_t b = StoreListedClaim(s, "Roe, Rick", "010321");
       ListWithSelected(s, {a, b});
       DeleteElsewhere(s, a);
       DeleteElsewhere(s, b);
       s.Dialogs.Answers = {TMsgResult::Yes};
       s.Button("btnMTBPrint");
       return QStringList{
           "Claims you are trying to print have been deleted by another user. The claim list will now be refreshed."
           "\n\nDeleted, so not printed:\nDoe, Jane (Date of Service 01/02/21)\nRoe, Rick"};
     }},
    {"ECH of a claim another user deleted",
     [](TScenario& s) {
       const int32_t gone = StoreListedClaim(s, "Doe, Jane", "010221");
       ListWithSelected(s, {gone});
       DeleteElsewhere(s, gone);
       SendToEch(s, s.Env.Path("batch.txt"));
       return QStringList{
           "The claim you are trying to send to the ECH file has been deleted by another user. The claim list will "
           "now be refreshed.\n\nDeleted, so not sent to the ECH file:\nDoe, Jane"};
     }},
    {"ECH a second time into the batch file still open",
     [](TScenario& s) {
       const int32_t claim = StoreListedClaim(s, "Doe, Jane", "010221");
       ListWithSelected(s, {claim});
       const QString batch = s.Env.Path("batch.txt");
       SendToEch(s, batch);
       ListWithSelected(s, {claim});
       SendToEch(s, batch);
       return QStringList{"ECH File '" + batch + "' Successfully created\n\n1 claim written (1 page).",
                          "Successfully appended to ECH File '" + batch + "'\n\n1 claim written (1 page)."};
     }},
    {"ECH to a file that exists, answered Append",
     [](TScenario& s) {
       const QString batch = EchToAnExistingFile(s, 1);
       return QStringList{"Successfully appended to ECH File '" + batch + "'\n\n1 claim written (1 page)."};
     }},
    {"ECH to a file that exists, answered Overwrite",
     [](TScenario& s) {
       const QString batch = EchToAnExistingFile(s, 5);
       return QStringList{"ECH File '" + batch + "' Successfully created\n\n1 claim written (1 page)."};
     }},
    {"save in the tabbed editor over another user's change, kept unsaved",
     [](TScenario& s) {
       StoreListedClaim(s, "Doe, Jane", "010221");
       s.OpenListedClaim(true);
       EXPECT_NE(s.ModuleAs<TfrmClaimTab>(), nullptr);
       {
         TOtherWorkstation other(s.Main->KRVdbMain->DatabaseFileName());
         other.Exec("UPDATE tbl_PARTA_Main SET FL03_B = 'MRN-B'");
       }
       if (auto* pages = s.Find<QTabWidget>("pcMain")) pages->setCurrentIndex(TfrmClaimTab::PageOf("edt_03B"));
       s.Type("edt_03B", "MRN-A");
       s.Dialogs.Answers = {TMsgResult::No};
       s.Button("btnMTBCommit");
       return QStringList{
           "This claim was changed by another user after this screen showed it.\n\nThis screen keeps the claim as "
           "you typed it. Save it over the other user's change?\nYes stores it as this screen shows it. No saves "
           "nothing: to see the other user's change, close the claim without saving and open it again from the "
           "claim list."};
     }},
    {"save on the form-entry screen of a claim another user deleted, kept unsaved",
     [](TScenario& s) {
       const int32_t claim = StoreListedClaim(s, "Doe, Jane", "010221");
       s.OpenListedClaim(false);
       EXPECT_NE(s.ModuleAs<TfrmClaimOriginal>(), nullptr);
       DeleteElsewhere(s, claim);
       s.Type("edt_03B", "MRN-A");
       s.Dialogs.Answers = {TMsgResult::No};
       s.Button("btnMTBCommit");
       return QStringList{
           "This claim was deleted by another user after this screen showed it.\n\nThis screen keeps the claim as "
           "you typed it. Save it again?\nYes stores it anew under its own number. No saves nothing: it stays "
           "deleted unless you save it later."};
     }},
};

}  // namespace action_texts

TEST(ActionTexts, EachTextSaysWhatTheClerkDidAndNamesNoTable) {
  for (const action_texts::TTextCase& c : action_texts::kCases) {
    SCOPED_TRACE(c.name);
    TScenario s;
    s.Dialogs.WhenEmpty = TMsgResult::No;
    const QStringList expected = c.act(s);
    QStringList told;
    for (const auto& shown : s.Dialogs.Shown) {
      // The file names in the texts are under the scratch folder, whose
      // name the test does not choose.
      const QString words = WithoutOutsidePaths(shown.text);
      EXPECT_FALSE(words.contains("tbl", Qt::CaseInsensitive) || words.contains("table", Qt::CaseInsensitive))
          << shown.text.toStdString();
      if (shown.kind != TMsgKind::Question) told << shown.text;
    }
    // The confirmations asked before are questions; what the clerk is told
    // after is everything else (the save questions are warnings).
    EXPECT_EQ(told, expected);
  }
}
