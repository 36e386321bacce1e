// What a clerk does with stored claims from the claim list: copy one, print
// it to a PDF file, write it to an ECH batch file; and the data kept safe
// with File > Backup Data and brought back with File > Restore Data.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ListedClaims.h"
#include "OtherWorkstation.h"
#include "ScenarioHarness.h"
#include "app/claims/ClaimLineGrid.h"
#include "app/claims/ClaimList.h"
#include "app/claims/ClaimOriginal.h"
#include "app/output/HCFAPrint.h"
#include "app/reference/qvExport.h"
#include "app/shell/ShellHooks.h"
#include "engine/client/KRVTable.h"
#include "app/shell/BackupRestore.h"
#include "platform/grid/KRVDBGrid.h"
#include "platform/report/PdfTestUtil.h"

namespace {

// The count a backup's or a restore's message begins with ("549 Records
// Backed Up."), -1 when it begins with none.
int LeadingCount(const QString& message) {
  bool ok = false;
  const int n = message.section(QLatin1Char(' '), 0, 0).toInt(&ok);
  return ok ? n : -1;
}

// A claim typed on the form-entry screen and saved with the toolbar.
void SaveClaim(TScenario& s, const QString& patient, const QString& control) {
  s.Nav("iClaim_FormEntry");
  s.Type("edt_01A", "General Hospital");
  s.Type("edt_03A", control);
  s.Type("edt_08B", patient);
  ASSERT_TRUE(s.Button("btnMTBCommit"));
  ASSERT_EQ(s.LastMessage(), "Claim Successfully Saved.");
}

// The claim list docked with its first row selected.
TfrmClaimList* ListWithFirstRow(TScenario& s) {
  s.Nav("iClaim_ClaimList");
  auto* list = s.ModuleAs<TfrmClaimList>();
  EXPECT_NE(list, nullptr);
  if (list) TScenario::ClickRow(list->grdData, 0, 1);
  return list;
}

bool HasWord(const std::vector<TPdfWord>& words, const QString& text) {
  return std::any_of(words.begin(), words.end(), [&](const TPdfWord& w) { return w.Text == text; });
}

}  // namespace

TEST(OutputScenario, CopyOfAListedClaimIsSavedAsASecondClaim) {
  TScenario s;
  s.Dialogs.WhenEmpty = TMsgResult::No;
  SaveClaim(s, "Doe, Jane", "PCN-1");
  ListWithFirstRow(s);
  ASSERT_TRUE(s.Button("btnMTBNewCopy"));
  ASSERT_EQ(s.ModuleClass(), "TfrmClaimOriginal");
  EXPECT_TRUE(s.Main->pnlTitle->text().endsWith(" - Copy of Claim")) << s.Main->pnlTitle->text().toStdString();
  EXPECT_EQ(s.Text("edt_08B"), "Doe, Jane");
  s.Type("edt_03A", "PCN-2");
  ASSERT_TRUE(s.Button("btnMTBCommit"));
  EXPECT_EQ(TScenario::Count("tbl_PARTA_Main"), 2);
  EXPECT_EQ(TScenario::Value("SELECT COUNT(*) FROM tbl_PARTA_Main WHERE FL03_A = 'PCN-1'"), "1");
  EXPECT_EQ(TScenario::Value("SELECT COUNT(*) FROM tbl_PARTA_Main WHERE FL03_A = 'PCN-2'"), "1");
}

TEST(OutputScenario, ListedClaimPrintsToAPdfFile) {
  TScenario s;
  s.Dialogs.WhenEmpty = TMsgResult::No;
  SaveClaim(s, "Doe, Jane", "PCN-77");
  ListWithFirstRow(s);
  const QString pdf = s.Env.Path("claim.pdf");
  TScenario::WhenModal<TdlgHCFAPrint>([&](TdlgHCFAPrint& dialog) {
    EXPECT_EQ(dialog.cbPrinters->currentText(), kPdfPrinterName);
    s.Dialogs.FileNames = {pdf};
    dialog.btnOK->click();
  });
  s.Dialogs.Answers = {TMsgResult::Yes};
  ASSERT_TRUE(s.Button("btnMTBPrint"));
  EXPECT_EQ(s.Dialogs.Shown.at(s.Dialogs.Shown.size() - 1).text, "Are you sure that you want to print this claim?");
  ASSERT_TRUE(QFile::exists(pdf));
  EXPECT_EQ(PdfPageCount(pdf), 1);
  const auto words = PdfWords(pdf);
  EXPECT_TRUE(HasWord(words, "PCN-77"));
  EXPECT_TRUE(HasWord(words, "Hospital"));
}

TEST(OutputScenario, ListedClaimIsWrittenToAnEchFileByButtonAndKey) {
  TScenario s;
  SaveClaim(s, "Doe, Jane", "PCN-77");
  ListWithFirstRow(s);
  const QString batch = s.Env.Path("batch.txt");
  s.Dialogs.Answers = {TMsgResult::Yes};
  s.Dialogs.FileNames = {batch};
  ASSERT_TRUE(s.Button("btnMTBECH"));
  EXPECT_EQ(s.LastMessage(), "ECH File '" + batch + "' Successfully created\n\n1 claim written (1 page).");
  QFile file(batch);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray first = file.readAll();
  file.close();
  EXPECT_TRUE(first.startsWith("\x0c\r\n"));
  EXPECT_TRUE(first.contains("PCN-77"));

  // The same claim again with the list's key: appended to the open file.
  s.Dialogs.Answers = {TMsgResult::Yes};
  s.Keys("Ctrl+S");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), first + first.mid(3));
}

// An amount other software stored too wide for its box keeps its claim off
// paper and out of the ECH file, and the print's message (Show Punctuation
// off, so the form prints a blank for the point) quotes it as the ECH's
// does: with its point and two decimals. The ECH's message, of a run
// that stopped at its one claim, says the file holds none of them.
TEST(OutputScenario, AnAmountTooWideIsQuotedAlikeWithItsPointByThePrintAndTheEch) {
  const struct {
    const char* name;
    const char* change;  // the stored amount, %1 the claim's id
    QString quoted;
  } cases[] = {
      {"a line charge stored as 1E15", "UPDATE tbl_PARTC_Main SET FL47 = 1E15 WHERE Claim_ID = %1",
       "1000000000000000.00"},
      {"a prior payment stored as a whole number",
       "UPDATE tbl_PARTD_Main SET FL54_A = '12345678901' WHERE IDPart_D IN "
       "(SELECT UB04FK_PARTD FROM UB04_Main WHERE UB04FK_PARTA = %1)",
       "12345678901.00"},
  };
  const QRegularExpression amount(QStringLiteral("holds \"([^\"]*)\", which does not fit its box"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TScenario s;
    const int32_t id = listed::StoreListedClaim(s, "DOE, JANE", "01/02/25");
    TScenario::Exec(QString::fromLatin1(c.change).arg(id).toStdString());
    ListWithFirstRow(s);
    TScenario::WhenModal<TdlgHCFAPrint>([&](TdlgHCFAPrint& dialog) {
      dialog.chkShowPunct->setChecked(false);
      s.Dialogs.FileNames = {s.Env.Path("claim.pdf")};
      dialog.btnOK->click();
    });
    s.Dialogs.Answers = {TMsgResult::Yes};
    ASSERT_TRUE(s.Button("btnMTBPrint"));
    const QString printed = s.LastMessage();
    ListWithFirstRow(s);
    s.Dialogs.Answers = {TMsgResult::Yes};
    s.Dialogs.FileNames = {s.Env.Path("batch.txt")};
    ASSERT_TRUE(s.Button("btnMTBECH"));
    const QString sent = s.LastMessage();
    EXPECT_TRUE(printed.contains("was not printed")) << printed.toStdString();
    EXPECT_TRUE(sent.startsWith("ECH stopped at the claim DOE, JANE, which was not written:")) << sent.toStdString();
    EXPECT_TRUE(sent.contains("\n\nThe batch file holds no claim of this run.\n")) << sent.toStdString();
    EXPECT_EQ(amount.match(printed).captured(1), c.quoted) << printed.toStdString();
    EXPECT_EQ(amount.match(sent).captured(1), c.quoted) << sent.toStdString();
  }
}

TEST(OutputScenario, BackupChangeAndRestoreThroughTheFileMenu) {
  TScenario s;
  s.Dialogs.WhenEmpty = TMsgResult::No;
  s.Nav("iTables_Insurance");
  ASSERT_TRUE(s.Button("btnMTBNew"));
  s.Type("edt_Name", "Blue Shield");
  ASSERT_TRUE(s.Button("btnMTBCommit"));
  SaveClaim(s, "Doe, Jane", "PCN-1");

  const QString backup = s.Env.Path("Backup_01022025.ubf");
  s.Dialogs.FileNames = {backup};
  ASSERT_TRUE(s.MenuItem("&File", "Backup Data"));
  // The count, then the warning that the file is only scrambled.
  EXPECT_TRUE(s.LastMessage().contains(" Records Backed Up.\n\n")) << s.LastMessage().toStdString();
  EXPECT_TRUE(s.LastMessage().endsWith(kBackupNotEncryptedNote)) << s.LastMessage().toStdString();
  ASSERT_TRUE(QFile::exists(backup));
  const int backedUp = LeadingCount(s.LastMessage());
  ASSERT_GT(backedUp, 0);

  // Changed after the backup: the payer renamed, a second claim added.
  s.Nav("iTables_Insurance");
  s.Type("edt_Name", "Red Shield");
  ASSERT_TRUE(s.Button("btnMTBCommit"));
  SaveClaim(s, "Roe, Rick", "PCN-2");
  ASSERT_EQ(TScenario::Value("SELECT FL38_A FROM tblInsurance"), "Red Shield");

  s.Main->AskRestoreMode = [] { return 6; };
  s.Dialogs.FileNames = {backup};
  ASSERT_TRUE(s.MenuItem("&File", "Restore Data"));
  // Replace brings back every record the backup said it holds.
  EXPECT_EQ(s.LastMessage(), QString::number(backedUp) + " Records Restored.");
  EXPECT_EQ(TScenario::Value("SELECT FL38_A FROM tblInsurance"), "Blue Shield");
  EXPECT_EQ(TScenario::Count("tbl_PARTA_Main"), 1);
  EXPECT_EQ(TScenario::Value("SELECT FL08_B FROM tbl_PARTA_Main"), "Doe, Jane");
  // The restored claim opens from the list.
  auto* list = ListWithFirstRow(s);
  ASSERT_NE(list, nullptr);
  TScenario::DoubleClickRow(list->grdData, 0, 1);
  ASSERT_EQ(s.ModuleClass(), "TfrmClaimOriginal");
  EXPECT_EQ(s.Text("edt_03A"), "PCN-1");
}

// A claim of three lines backed up, then opened from the list, its first
// line changed, its second deleted and a line added, and saved again;
// File > Restore Data brings back the backup's three lines (Restore) or
// keeps the present ones (Append): each line once, one linking row.
TEST(OutputScenario, RestoreAfterTheClaimWasSavedAgainKeepsEachLineOnce) {
  for (const int mode : {1, 4}) {
    SCOPED_TRACE(mode);
    TScenario s;
    s.Dialogs.WhenEmpty = TMsgResult::No;
    s.Nav("iClaim_FormEntry");
    s.Type("edt_01A", "General Hospital");
    s.Type("edt_08B", "Doe, Jane");
    QTableWidget* grid = s.ModuleAs<TfrmClaimOriginal>()->LineGrid().Grid();
    for (int row = 0; row < 3; ++row) {
      TScenario::TypeCell(grid, row, lcFL42, "0450");
      TScenario::TypeCell(grid, row, lcFL43, "LINE " + QString::number(row + 1));
      TScenario::TypeCell(grid, row, lcFL45, "010121");
      TScenario::TypeCell(grid, row, lcFL47, "10.00");
    }
    ASSERT_TRUE(s.Button("btnMTBCommit"));
    ASSERT_EQ(s.LastMessage(), "Claim Successfully Saved.");
    const QString backup = s.Env.Path("Backup_01022025.ubf");
    s.Dialogs.FileNames = {backup};
    ASSERT_TRUE(s.MenuItem("&File", "Backup Data"));
    const int backedUp = LeadingCount(s.LastMessage());
    // The progress window took the activation with it (offscreen, no
    // window manager gives it back).
    QApplication::setActiveWindow(s.Main);

    auto* list = ListWithFirstRow(s);
    ASSERT_NE(list, nullptr);
    TScenario::DoubleClickRow(list->grdData, 0, 1);
    ASSERT_EQ(s.ModuleClass(), "TfrmClaimOriginal");
    grid = s.ModuleAs<TfrmClaimOriginal>()->LineGrid().Grid();
    TScenario::TypeCell(grid, 0, lcFL43, "CHANGED");
    s.Find<QPushButton>("btnDelRev02")->click();
    TScenario::Settle();
    TScenario::TypeCell(grid, 2, lcFL42, "0450");
    TScenario::TypeCell(grid, 2, lcFL43, "ADDED");
    TScenario::TypeCell(grid, 2, lcFL45, "010221");
    TScenario::TypeCell(grid, 2, lcFL47, "20.00");
    ASSERT_TRUE(s.Button("btnMTBCommit"));
    ASSERT_EQ(s.LastMessage(), "Claim Successfully Saved.");
    const std::string lines = "SELECT FL43 FROM tbl_PARTC_Main ORDER BY Page, Line";
    ASSERT_EQ(krvtest::RowTexts("UB04", lines), (std::vector<std::string>{"CHANGED", "LINE 3", "ADDED"}));

    s.Main->AskRestoreMode = [mode] { return mode; };
    s.Dialogs.FileNames = {backup};
    ASSERT_TRUE(s.MenuItem("&File", "Restore Data"));
    // Restore brings back every record of the backup; Append none, the
    // claim and the code lists being here already, and says why.
    EXPECT_EQ(s.LastMessage(),
              mode == 1 ? QString::number(backedUp) + " Records Restored."
                        : QString("0 Records Restored.\n%1 of the backup's %1 records were not restored: they are in "
                                  "the database already, and Append keeps what is there.")
                              .arg(backedUp));
    EXPECT_EQ(krvtest::RowTexts("UB04", lines),
              mode == 1 ? (std::vector<std::string>{"LINE 1", "LINE 2", "LINE 3"})
                        : (std::vector<std::string>{"CHANGED", "LINE 3", "ADDED"}));
    EXPECT_EQ(TScenario::Count("UB04_Main"), 1);
    EXPECT_EQ(TScenario::Count("tbl_PARTA_Main"), 1);
    // Reopened, the claim shows its three lines and no fourth.
    list = ListWithFirstRow(s);
    ASSERT_NE(list, nullptr);
    TScenario::DoubleClickRow(list->grdData, 0, 1);
    ASSERT_EQ(s.ModuleClass(), "TfrmClaimOriginal");
    grid = s.ModuleAs<TfrmClaimOriginal>()->LineGrid().Grid();
    EXPECT_EQ(grid->item(2, lcFL43) ? grid->item(2, lcFL43)->text() : QString(), mode == 1 ? "LINE 3" : "ADDED");
    EXPECT_TRUE(!grid->item(3, lcFL43) || grid->item(3, lcFL43)->text().isEmpty());
  }
}

namespace {

// A claim stored as the claim screens store it, every part holding `tag`:
// patient "Doe, <tag>", responsible party (part B), payer (part D) and
// attending physician (part E).
void StoreTaggedClaim(TScenario& s, const QString& tag, const QString& payer) {
  TClaimRecord r;
  r.SetBox("edt_01A", "General Hospital");
  r.SetBox("edt_03A", "PCN-" + tag);
  r.SetBox("edt_08B", "Doe, " + tag);
  r.SetBox("edt_38A", "Resp " + tag);
  r.SetBox("edt_50A", payer);
  r.SetBox("edt_761", "NPI" + tag);
  const TClaimSaveResult saved = SaveClaimRecord(*s.Main->KRVdbMain, r);
  EXPECT_TRUE(saved.Ok()) << saved.Message.toStdString();
}

// The claim list as the clerk reads it: patient name -> insurance company.
std::map<QString, QString> ListedPayers(TScenario& s) {
  s.Nav("iClaim_ClaimList");
  auto* list = s.ModuleAs<TfrmClaimList>();
  std::map<QString, QString> rows;
  if (!list) return rows;
  QAbstractItemModel* m = list->grdData->model();
  int patient = -1, payer = -1;
  for (int c = 0; c < m->columnCount(); ++c) {
    const QString caption = m->headerData(c, Qt::Horizontal).toString();
    if (caption == "Patient Name") patient = c;
    if (caption == "Insurance Company") payer = c;
  }
  EXPECT_TRUE(patient >= 0 && payer >= 0) << "the list's columns";
  for (int r = 0; r < m->rowCount(); ++r)
    rows[m->index(r, patient).data().toString()] = m->index(r, payer).data().toString();
  return rows;
}

// The claim list docked, with the row of patient "Doe, <tag>" selected;
// null when there is none.
TfrmClaimList* SelectClaimOf(TScenario& s, const QString& tag) {
  s.Nav("iClaim_ClaimList");
  auto* list = s.ModuleAs<TfrmClaimList>();
  if (!list) return nullptr;
  QAbstractItemModel* m = list->grdData->model();
  for (int r = 0; r < m->rowCount(); ++r) {
    for (int c = 0; c < m->columnCount(); ++c) {
      if (m->index(r, c).data().toString() != "Doe, " + tag) continue;
      TScenario::ClickRow(list->grdData, r, 1);
      return list;
    }
  }
  return nullptr;
}

// Opens the listed claim of patient "Doe, <tag>" on the form-entry screen.
bool OpenClaimOf(TScenario& s, const QString& tag) {
  TfrmClaimList* list = SelectClaimOf(s, tag);
  if (!list) return false;
  TScenario::DoubleClickRow(list->grdData, list->grdData->currentIndex().row(), 1);
  return s.ModuleClass() == "TfrmClaimOriginal";
}

// The part B, D and E rows claim `claim` links, without their ids.
std::vector<std::string> PartRowsOf(int claim) {
  std::vector<std::string> rows;
  const struct {
    const char* link;
    const char* table;
    const char* id;
  } parts[] = {{"UB04FK_PARTB", "tbl_PARTB_Main", "IDPart_B"},
               {"UB04FK_PARTD", "tbl_PARTD_Main", "IDPart_D"},
               {"UB04FK_PARTE", "tbl_PARTE_Main", "IDPart_E"}};
  for (const auto& p : parts) {
    const std::string id = TScenario::Value(std::string("SELECT ") + p.link + " FROM UB04_Main WHERE UB04FK_PARTA = " +
                                            std::to_string(claim));
    for (const std::string& row :
         krvtest::RowTexts("UB04", std::string("SELECT * FROM ") + p.table + " WHERE " + p.id + " = " + id, ""))
      rows.push_back(row.substr(row.find('|')));
  }
  return rows;
}

// The part ids named by more than one linking row.
std::vector<std::string> SharedPartIds() {
  std::vector<std::string> shared;
  for (const std::string c : {"UB04FK_PARTB", "UB04FK_PARTD", "UB04FK_PARTE"})
    for (const std::string& row :
         krvtest::RowTexts("UB04", "SELECT " + c + ", COUNT(*) FROM UB04_Main GROUP BY " + c + " HAVING COUNT(*) > 1"))
      shared.push_back(c + " " + row);
  return shared;
}

}  // namespace

// Another office's backup, made with File > Backup Data there: its claim 6
// was saved over a delete from another workstation, so it links part rows
// 7. Here claim 6 was deleted from the claim list and claim 7 links part
// rows 7. File > Restore Data in Append or Restore mode: every claim lists
// its own payer, claim 6 holds the other office's rows and claim 7 its
// own, no part row is linked twice, and a change to claim 6's payer does
// not show on claim 7. A backup made here then restores onto this data
// unchanged, part ids and all.
TEST(OutputScenario, AnotherOfficesBackupLeavesEveryClaimItsOwnPartRows) {
  QByteArray theirBackup;
  std::vector<std::string> theirClaim6;
  {
    TScenario s;
    s.Dialogs.WhenEmpty = TMsgResult::No;
    for (int n = 1; n <= 6; ++n) StoreTaggedClaim(s, "O" + QString::number(n), "Payer O" + QString::number(n));
    ASSERT_TRUE(OpenClaimOf(s, "O6"));
    {
      TOtherWorkstation other(s.Main->KRVdbMain->DatabaseFileName());
      for (const char* table : {"tbl_PARTB_Main WHERE IDPart_B", "tbl_PARTD_Main WHERE IDPart_D",
                                "tbl_PARTE_Main WHERE IDPart_E", "tbl_PARTC_Main WHERE Claim_ID",
                                "tbl_PARTA_Main WHERE IDPART_A", "UB04_Main WHERE UB04FK_PARTA"})
        other.Exec(std::string("DELETE FROM ") + table + " = 6");
    }
    s.Type("edt_50A", "Their payer 6");
    s.Dialogs.Answers = {TMsgResult::Yes};
    ASSERT_TRUE(s.Button("btnMTBCommit"));
    ASSERT_EQ(s.LastMessage(), "Claim Successfully Saved.");
    ASSERT_EQ(TScenario::Value("SELECT UB04FK_PARTB || '/' || UB04FK_PARTD || '/' || UB04FK_PARTE FROM UB04_Main "
                               "WHERE UB04FK_PARTA = 6"),
              "7/7/7");
    theirClaim6 = PartRowsOf(6);
    const QString backup = s.Env.Path("Backup_01022025.ubf");
    s.Dialogs.FileNames = {backup};
    ASSERT_TRUE(s.MenuItem("&File", "Backup Data"));
    QFile file(backup);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    theirBackup = file.readAll();
  }

  for (const int mode : {4, 1}) {
    SCOPED_TRACE(mode);
    TScenario s;
    s.Dialogs.WhenEmpty = TMsgResult::No;
    for (int n = 1; n <= 7; ++n) StoreTaggedClaim(s, "H" + QString::number(n), "Payer H" + QString::number(n));
    ASSERT_NE(SelectClaimOf(s, "H6"), nullptr);
    s.Dialogs.Answers = {TMsgResult::Yes};
    ASSERT_TRUE(s.Button("btnMTBDelete"));
    ASSERT_EQ(TScenario::Count("tbl_PARTA_Main"), 6);
    const std::vector<std::string> ourClaim7 = PartRowsOf(7);

    const QString backup = s.Env.Path("Other office.ubf");
    {
      QFile file(backup);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(theirBackup);
    }
    s.Main->AskRestoreMode = [mode] { return mode; };
    s.Dialogs.FileNames = {backup};
    ASSERT_TRUE(s.MenuItem("&File", "Restore Data"));
    ASSERT_TRUE(s.LastMessage().contains(" Records Restored.")) << s.LastMessage().toStdString();
    QApplication::setActiveWindow(s.Main);

    std::map<QString, QString> expected;
    for (int n = 1; n <= 5; ++n) {
      const QString tag = (mode == 1 ? "O" : "H") + QString::number(n);
      expected["Doe, " + tag] = "Payer " + tag;
    }
    expected["Doe, O6"] = "Their payer 6";
    expected["Doe, H7"] = "Payer H7";
    EXPECT_EQ(ListedPayers(s), expected);
    EXPECT_EQ(SharedPartIds(), std::vector<std::string>{});
    EXPECT_EQ(PartRowsOf(6), theirClaim6);
    EXPECT_EQ(PartRowsOf(7), ourClaim7);

    // A change on claim 6 stays on claim 6.
    ASSERT_TRUE(OpenClaimOf(s, "O6"));
    EXPECT_EQ(s.Text("edt_50A"), "Their payer 6");
    EXPECT_EQ(s.Text("edt_38A"), "Resp O6");
    s.Type("edt_50A", "Changed payer 6");
    ASSERT_TRUE(s.Button("btnMTBCommit"));
    ASSERT_EQ(s.LastMessage(), "Claim Successfully Saved.");
    const std::map<QString, QString> listed = ListedPayers(s);
    EXPECT_EQ(listed.at("Doe, O6"), "Changed payer 6");
    EXPECT_EQ(listed.at("Doe, H7"), "Payer H7");
    ASSERT_TRUE(OpenClaimOf(s, "H7"));
    EXPECT_EQ(s.Text("edt_50A"), "Payer H7");
    EXPECT_EQ(s.Text("edt_761"), "NPIH7");

    // This data's own backup, restored after a change: as it was, part ids too.
    s.Nav("iClaim_ClaimList");
    const QString own = s.Env.Path("Backup_own.ubf");
    s.Dialogs.FileNames = {own};
    ASSERT_TRUE(s.MenuItem("&File", "Backup Data"));
    QApplication::setActiveWindow(s.Main);
    const std::vector<std::string> links = krvtest::RowTexts("UB04", "SELECT * FROM UB04_Main ORDER BY UB04FK_PARTA");
    TScenario::Exec("UPDATE tbl_PARTD_Main SET FL50_A = 'Changed'");
    s.Main->AskRestoreMode = [] { return 1; };
    s.Dialogs.FileNames = {own};
    ASSERT_TRUE(s.MenuItem("&File", "Restore Data"));
    QApplication::setActiveWindow(s.Main);
    EXPECT_EQ(krvtest::RowTexts("UB04", "SELECT * FROM UB04_Main ORDER BY UB04FK_PARTA"), links);
    expected["Doe, O6"] = "Changed payer 6";
    EXPECT_EQ(ListedPayers(s), expected);
  }
}

namespace {

// The type and mode bits of `path` itself (a link is not followed).
mode_t LinkModeOf(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

QByteArray Content(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// While it lives, the process writes no file beyond `bytes`. The signal
// such a write raises is the program's to handle (it ignores it at start,
// so the write fails with EFBIG).
class TWriteLimit {
 public:
  explicit TWriteLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &FOld);
    rlimit limit = FOld;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~TWriteLimit() { ::setrlimit(RLIMIT_FSIZE, &FOld); }

 private:
  rlimit FOld{};
};

}  // namespace

// Every file the clerk names (a backup, a list export, a printed PDF, an
// ECH batch file) is written beside the name and renamed over it: a link
// planted at the name is replaced and the file it points to untouched; the
// file is readable by others at most (umask 000: 0644 or less), but for
// the batch file, which every workstation appends to (what the umask
// leaves of 0666); a write that fails leaves the old file and no stray one. A file-size limit ends no
// writer (nor the program): each says the system's reason, a PDF of which
// nothing could be written too.
TEST(OutputScenario, FilesTheClerkNamesReplaceALinkAndFailWithoutHarm) {
  TScenario s;
  struct sigaction fileSize {};
  ::sigaction(SIGXFSZ, nullptr, &fileSize);
  ASSERT_EQ(fileSize.sa_handler, SIG_IGN) << "the program's start leaves SIGXFSZ able to end it";
  s.Dialogs.WhenEmpty = TMsgResult::No;
  SaveClaim(s, "Doe, Jane", "PCN-77");
  s.Main->AskAppendOverwrite = [](const QString&) { return 5; };
  ClaimServices().WriteClaimPrintImage = [](QIODevice& page, int) { page.write(QByteArray(200, 'P') + "\r\n"); };
  struct TWriter {
    const char* name;
    const char* file;  // the name written, in the folder given to `write`
    mode_t most;       // its mode under umask 000
    // Writes; the error the clerk is told, or empty.
    std::function<QString(const QString& folder)> write;
  };
  auto told = [&s] {
    for (const auto& shown : s.Dialogs.Shown)
      if (shown.kind == TMsgKind::Error) return shown.text;
    return QString();
  };
  const TWriter writers[] = {
      {"backup", "data.ubf", 0644,
       [&](const QString& folder) {
         s.Dialogs.FileNames = {folder + "/data.ubf"};
         s.MenuItem("&File", "Backup Data");
         return told();
       }},
      {"list export", "list.CSV", 0644,
       [&](const QString& folder) {
         TKRVTable patients;
         patients.SetDatabaseName("UB04");
         patients.SetTableName("tbl_PARTA_Main");
         patients.Open();
         TqvDataSetExport exp;
         exp.SetDataSet(&patients);
         exp.Options.Exclude(TqvExportOption::xoShowProgress);
         exp.SetExportType(TqvExportType::xtCSV);
         exp.ExportStyle = TqvExportStyle::xsFile;
         exp.FileName = folder + "/list";
         exp.OnFileExist = [](TqvCustomExport&, const QString&, bool& overwrite) { overwrite = true; };
         exp.DoExport();
         return told();
       }},
      {"print to PDF", "claim.pdf", 0644,
       [&](const QString& folder) {
         ListWithFirstRow(s);
         TScenario::WhenModal<TdlgHCFAPrint>([&s, folder](TdlgHCFAPrint& dialog) {
           s.Dialogs.FileNames = {folder + "/claim.pdf"};
           dialog.btnOK->click();
         });
         s.Dialogs.Answers = {TMsgResult::Yes};
         s.Button("btnMTBPrint");
         return told();
       }},
      {"ECH batch file", "batch.txt", 0666,
       [&](const QString& folder) {
         s.Dialogs.FileNames = {folder + "/batch.txt"};
         QString error;
         try {
           s.Main->OpenBatchFile("1");
         } catch (const std::exception& e) {
           error = QString::fromUtf8(e.what());
         }
         s.Main->CloseBatchFile();
         return error;
       }},
  };
  for (const TWriter& w : writers) {
    SCOPED_TRACE(w.name);
    const QString folder = s.Env.Path((QString(w.name).replace(' ', '_') + "_link").toUtf8().constData());
    QDir().mkpath(folder);
    const QString target = folder + "/" + w.file, other = folder + "/other.txt";
    {
      QFile o(other);
      ASSERT_TRUE(o.open(QIODevice::WriteOnly));
      o.write("OTHER");
    }
    ASSERT_TRUE(QFile::link(other, target));
    const mode_t before = ::umask(0);
    s.Dialogs.Shown.clear();
    EXPECT_EQ(w.write(folder), QString());
    ::umask(before);
    EXPECT_EQ(Content(other), "OTHER");
    const mode_t mode = LinkModeOf(target);
    EXPECT_TRUE(S_ISREG(mode)) << std::oct << mode;
    EXPECT_EQ(mode & 0777 & ~w.most, 0u) << std::oct << mode;
    EXPECT_GT(Content(target).size(), 100);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2);

    // A write cut short or refused from the first byte (the file-size
    // limit) says why, naming the file, and leaves the old file whole.
    for (const rlim_t bytes : {rlim_t(64), rlim_t(0)}) {
      SCOPED_TRACE(bytes);
      const QString failing =
          s.Env.Path((QString(w.name).replace(' ', '_') + "_fail" + QString::number(bytes)).toUtf8().constData());
      QDir().mkpath(failing);
      const QString old = failing + "/" + w.file;
      {
        QFile o(old);
        ASSERT_TRUE(o.open(QIODevice::WriteOnly));
        o.write("OLD");
      }
      s.Dialogs.Shown.clear();
      QString error;
      {
        const TWriteLimit limit(bytes);
        error = w.write(failing);
      }
      EXPECT_TRUE(error.contains(old) && error.contains("File too large")) << error.toStdString();
      EXPECT_EQ(Content(old), "OLD");
      EXPECT_EQ(QDir(failing).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{w.file});
    }
  }
  ClaimServices().WriteClaimPrintImage = nullptr;
}
