// A clerk at one of several workstations on one database file, through the
// main window: the idle lock over a claim being typed, the keyboard on the
// form-entry screen, both claim screens at 1024 x 768, patients and payers
// imported from the lists, and list records another workstation is editing
// or has changed.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>

#include "OtherWorkstation.h"
#include "ScenarioHarness.h"
#include "app/claims/ClaimBoxes.h"
#include "app/claims/ClaimOriginal.h"
#include "app/claims/ClaimTab.h"
#include "app/reference/FormBaseSDIGridDetail.h"
#include "app/reference/Import.h"
#include "app/reference/Insurance.h"
#include "app/reference/Search.h"
#include "platform/grid/KRVDBControls.h"
#include "platform/grid/KRVDBGrid.h"

namespace {

// ---------------------------------------------------------------- idle lock

TEST(IdleLock, AMistypedPasswordKeepsTheClaimBeingTyped) {
  TScenario s;
  // Set after the start, as at another workstation: the idle check reads it.
  s.Exec("UPDATE tblSettings SET ProgPassword = 'Secret'");
  QStringList answers;
  bool claimSeenWhileLocked = false;
  s.Main->AskProgramPassword = [&] {
    if (s.Module()) claimSeenWhileLocked = claimSeenWhileLocked || s.Module()->isVisible();
    return answers.isEmpty() ? QString() : answers.takeFirst();
  };
  s.Main->actFileNewExecute();  // a new claim on the form-entry screen
  s.Settle();
  auto* claim = s.ModuleAs<TfrmClaimOriginal>();
  ASSERT_NE(claim, nullptr);
  s.Type("edt_08B", "DOE, JANE");
  EXPECT_TRUE(claim->actEditCommit->isEnabled());

  answers = {"secret", "Secret"};  // letter case counts
  s.Main->SetLastActivity(QDateTime::currentDateTime().addSecs(-6 * 60));
  s.Main->tmrInactivityTimer();
  EXPECT_TRUE(answers.isEmpty());
  EXPECT_FALSE(claimSeenWhileLocked);
  EXPECT_FALSE(s.Main->TerminateRequested());
  ASSERT_EQ(s.Module(), claim);
  EXPECT_TRUE(claim->isVisible());
  EXPECT_EQ(s.Text("edt_08B"), "DOE, JANE");
  EXPECT_TRUE(claim->actEditCommit->isEnabled());

  // Cancel, then Cancel to saving the claim before the program ends: the
  // password is asked again and the claim is still there.
  answers = {"", "Secret"};
  s.Dialogs.Shown.clear();
  s.Dialogs.Answers = {TMsgResult::Cancel};
  s.Main->SetLastActivity(QDateTime::currentDateTime().addSecs(-6 * 60));
  s.Main->tmrInactivityTimer();
  EXPECT_FALSE(s.Main->TerminateRequested());
  EXPECT_EQ(s.LastMessage(), "Save Changes ?");
  EXPECT_EQ(s.Text("edt_08B"), "DOE, JANE");
}

// ------------------------------------------------------ welcome question

// Two workstations on a new database both ask the welcome question. A Yes
// another workstation gave while this one's question showed is the same
// answer: the clerk is taken to the settings page with no message. A
// record another clerk is editing there meanwhile, the offer not yet
// taken, is still told in the clerk's words.
TEST(WelcomeQuestion, AYesAnotherWorkstationGaveMeanwhileTakesTheClerkToTheSettingsPage) {
  struct TCase {
    const char* name;
    bool otherAnswers;  // else another clerk holds the settings row
  };
  for (const TCase c : {TCase{"answered there too", true}, TCase{"the row held there", false}}) {
    SCOPED_TRACE(c.name);
    TScenario s;
    s.Exec("UPDATE tblSettings SET FirstRun = 0");
    s.Main->hide();
    s.Main->KRVtblSettings->Refresh();
    TOtherWorkstation other(s.Main->KRVdbMain->DatabaseFileName());
    s.Dialogs.Shown.clear();
    s.Dialogs.Answers = {TMsgResult::Yes};
    s.Dialogs.WhileMessageBoxOpen = [&] {
      if (c.otherAnswers) {
        other.Exec("UPDATE tblSettings SET FirstRun = 1");
        return;
      }
      TKRVTable& theirs = other.Table("tblSettings");
      theirs.First();
      theirs.Edit();
    };
    s.Main->show();
    s.Settle();
    ASSERT_FALSE(s.Dialogs.Shown.empty());
    EXPECT_TRUE(s.Dialogs.Shown[0].text.startsWith("Welcome to")) << s.Dialogs.Shown[0].text.toStdString();
    if (c.otherAnswers) {
      EXPECT_EQ(s.Dialogs.Shown.size(), 1u) << s.LastMessage().toStdString();
      EXPECT_EQ(s.Main->HeaderIndex(), 9);
      EXPECT_NE(s.Main->CurrentModule(), nullptr);
      EXPECT_EQ(s.Value("SELECT FirstRun FROM tblSettings"), "1");
    } else {
      ASSERT_EQ(s.Dialogs.Shown.size(), 2u);
      EXPECT_TRUE(s.LastMessage().startsWith("Another user is editing this record")) << s.LastMessage().toStdString();
      EXPECT_EQ(s.Value("SELECT FirstRun FROM tblSettings"), "0");
    }
  }
}

// ---------------------------------------------------------------- keyboard

// When the form-entry screen opens a box has the focus, so Tab works at
// once; the Sections keys (F5 to F9) jump from any box.
TEST(ClaimOriginalKeyboard, ABoxHasTheFocusAndSectionKeysWorkFromAnyBox) {
  TScenario s;
  s.Main->actFileNewExecute();
  s.Settle();
  auto* claim = s.ModuleAs<TfrmClaimOriginal>();
  ASSERT_NE(claim, nullptr);
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  EXPECT_TRUE(claim->isAncestorOf(focused));
  EXPECT_TRUE(focused->objectName().startsWith("edt")) << focused->objectName().toStdString();
  s.Keys("Tab");
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_NE(QApplication::focusWidget(), focused);
  EXPECT_TRUE(claim->isAncestorOf(QApplication::focusWidget()));

  const struct {
    const char* key;
    const char* box;
  } keys[] = {{"F6", "edt_35A"}, {"F8", "edt_50A"}, {"F5", "edt_01A"}};
  for (const auto& k : keys) {
    SCOPED_TRACE(k.box);
    s.Keys(k.key);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), k.box);
  }
}

// ---------------------------------------------------------- 1024 x 768

// At 1024 x 768 the form-entry screen's shortcut strip shows every hint,
// and every page of the tabbed editor fits the window's width: no page
// scrolls sideways, every box lies within its page and none covers another.
void ExpectEveryTabPageFits(TScenario& s) {
  auto* pages = s.Find<QTabWidget>("pcMain");
  ASSERT_NE(pages, nullptr);
  for (int p = 0; p < pages->count(); ++p) {
    pages->setCurrentIndex(p);
    s.Settle();
    auto* scroll = pages->widget(p)->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    QWidget* canvas = scroll->widget();
    EXPECT_LE(canvas->minimumSizeHint().width(), scroll->viewport()->width()) << p;
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << p;
    // Every box lies within the page's width, and no box covers another.
    std::vector<std::pair<QRect, std::string>> shown;
    for (QWidget* box : pages->widget(p)->findChildren<QWidget*>()) {
      if (!box->isVisible() || !FindClaimBox(box->objectName())) continue;
      const QRect at(box->mapTo(canvas, QPoint(0, 0)), box->size());
      const std::string name = box->objectName().toStdString();
      EXPECT_LE(at.right(), scroll->viewport()->width()) << p << " " << name;
      for (const auto& [other, otherName] : shown) EXPECT_FALSE(at.intersects(other)) << name << " " << otherName;
      shown.emplace_back(at, name);
    }
  }
}

TEST(ClaimScreensAt1024, NothingIsCutOff) {
  TScenario s;
  s.Main->setWindowState(Qt::WindowNoState);
  s.Main->resize(1024, 768);
  s.Settle();
  s.Main->actFileNewExecute();
  s.Settle();
  auto* claim = s.ModuleAs<TfrmClaimOriginal>();
  ASSERT_NE(claim, nullptr);
  EXPECT_LE(s.Main->width(), 1024);
  auto* hints = claim->findChild<QLabel*>("lblShortCuts");
  ASSERT_NE(hints, nullptr);
  EXPECT_TRUE(hints->text().contains(QString("Add Page : CTRL+A").replace(' ', QChar(0x00A0))));
  const QRect shown(hints->mapTo(s.Main, QPoint(0, 0)), hints->size());
  EXPECT_TRUE(s.Main->rect().contains(shown));
  EXPECT_GE(hints->height(), hints->heightForWidth(hints->width()));  // every line of it shows

  s.Dialogs.Answers = {TMsgResult::No};  // leave the new claim unsaved
  s.Main->OpenClaim({-1, false, TClaimScreen::TabEntry});
  s.Settle();
  ASSERT_NE(s.Module(), nullptr);
  EXPECT_LE(s.Main->width(), 1024);
  ExpectEveryTabPageFits(s);
}

// Made 1600 x 1000, the editor looks as a wide window shows it: the boxes
// have their own widths back (payer, insured and provider names at full
// width) and the principal diagnosis row holds its codes A to H on one line.
TEST(ClaimScreensAt1024, AWideWindowGetsTheWideLayoutBack) {
  TScenario s;
  s.Main->setWindowState(Qt::WindowNoState);
  s.Main->resize(1024, 768);
  s.Settle();
  s.Dialogs.Answers = {TMsgResult::No};
  s.Main->OpenClaim({-1, false, TClaimScreen::TabEntry});
  s.Settle();
  ASSERT_NE(s.Module(), nullptr);
  auto* pages = s.Find<QTabWidget>("pcMain");
  ASSERT_NE(pages, nullptr);
  auto box = [&](const char* name) { return s.Find<QWidget>(name); };
  pages->setCurrentIndex(4);
  s.Settle();
  ASSERT_NE(box("edt_67"), nullptr);
  EXPECT_GT(box("edt_67H")->y(), box("edt_67")->y());  // the row broke in two at 1024

  s.Main->resize(1600, 1000);
  s.Settle();
  ExpectEveryTabPageFits(s);
  const struct {
    const char* name;
    int width;
  } wide[] = {{"edt_50A", 200}, {"edt_56", 161}, {"edt_58A", 200}, {"edt_60A", 200}, {"edt_63A", 200},
              {"edt_764", 168}, {"edt_67", 74}};
  for (const auto& w : wide) {
    pages->setCurrentIndex(TfrmClaimTab::PageOf(w.name));
    s.Settle();
    ASSERT_NE(box(w.name), nullptr) << w.name;
    EXPECT_GE(box(w.name)->width(), w.width) << w.name;
  }
  EXPECT_EQ(box("edt_67H")->y(), box("edt_67")->y());
  EXPECT_GT(box("edt_67I")->y(), box("edt_67")->y());
}

// ------------------------------------------------------------------ import

QString gImportFolder;  // where the test's import file lies
int gSearches = 0;      // import searches run
int gScreenTypeSeen = 0;

// The search as a clerk runs it: search the folder for CSV files, pick the
// one found, Import; then Append in the import dialog.
void RunSearch(TfrmSearch& search) {
  ++gSearches;
  gScreenTypeSeen = gScreenType;
  search.edtPath->setText(gImportFolder);
  search.cbFileMask->setCurrentText("*.csv");
  search.btnSearchFileClick();
  search.lbResultSearch->setCurrentRow(0);
  search.lbResultSearchClick();
  search.btnImportClick();
}

class ListImport : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir().mkpath(S.Env.Path("import"));
    gImportFolder = S.Env.Path("import");
    gSearches = 0;
    ImportSearchRunner() = &RunSearch;
    ImportDialogRunner() = [](TfrmImport& dialog) { dialog.btnAppendClick(); };
  }
  void TearDown() override {
    ImportSearchRunner() = nullptr;
    ImportDialogRunner() = nullptr;
  }
  void WriteCsv(const QByteArray& bytes) {
    for (const QString& old : QDir(gImportFolder).entryList({"*.csv"}))
      QFile::remove(QDir(gImportFolder).filePath(old));
    QFile file(QDir(gImportFolder).filePath("rows.csv"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  TfrmBaseSDIGridDetail* Dock(const char* nav) {
    S.Nav(nav);
    return S.ModuleAs<TfrmBaseSDIGridDetail>();
  }
  QAction* ImportItem() { return S.MenuAction("&Edit", "Import"); }

  TScenario S;
};

TEST_F(ListImport, PatientsAndPayersImportFromTheMenuTheContextMenuAndCtrlI) {
  const struct {
    const char* nav;
    int screenType;
    const char* table;
    QByteArray csv;
  } cases[] = {
      {"iTables_Patient", 1, "tblPatient", "FL08_B,FL09_B,FL10\nDOE JANE,DALLAS,07/04/1976\nROE RICHARD,AUSTIN,01/02/1980\n"},
      {"iTables_Insurance", 3, "tblInsurance", "FL38_A,FL38_C,FL38_D\nACME HEALTH,DALLAS,TX\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    TfrmBaseSDIGridDetail* list = Dock(c.nav);
    ASSERT_NE(list, nullptr);
    const int rows = QByteArray(c.csv).count('\n') - 1;
    WriteCsv(c.csv);

    // Edit > Import of the main window.
    gSearches = 0;
    ASSERT_TRUE(S.MenuItem("&Edit", "Import"));
    EXPECT_EQ(gSearches, 1);
    EXPECT_EQ(gScreenTypeSeen, c.screenType);
    EXPECT_EQ(S.Count(c.table), rows);
    EXPECT_EQ(list->grdData->Model()->rowCount(), rows);  // the list shows them

    // The grid's context menu.
    QMenu* menu = list->GridContextMenu();
    ASSERT_NE(menu, nullptr);
    emit menu->aboutToShow();
    QAction* contextItem = nullptr;
    for (QAction* a : menu->actions())
      if (a->text() == "Import" && a->isVisible()) contextItem = a;
    ASSERT_NE(contextItem, nullptr);
    contextItem->trigger();
    EXPECT_EQ(gSearches, 2);

    // Ctrl+I with the focus in the list.
    list->grdData->setFocus();
    S.Settle();
    S.Keys("Ctrl+I");
    EXPECT_EQ(gSearches, 3);
    EXPECT_EQ(S.Count(c.table), 3 * rows);
  }

  // A list that takes no import has the command disabled, in the main
  // window's menu too.
  ASSERT_NE(Dock("iCodes_Diagnosis"), nullptr);
  QAction* item = ImportItem();
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(item->isEnabled());
}

// A refused row names its column as the list shows it, the file's column
// name after it.
TEST_F(ListImport, RefusedRowsNameTheColumnsByTheScreensCaptions) {
  const struct {
    const char* nav;
    QByteArray csv;
    const char* reason;
  } cases[] = {
      {"iTables_Insurance", "FL38_A,FL38_C\nACME,DALLAS\n\xce\xa9MEGA,AUSTIN\n",
       "Line 3: Name (FL38_A): characters that cannot be stored"},
      {"iTables_Patient", "FL08_B,IFL08_B\nDOE JANE,\xce\xa9\n",
       "Line 2: Insured Name (IFL08_B): characters that cannot be stored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    ASSERT_NE(Dock(c.nav), nullptr);
    WriteCsv(c.csv);
    S.Dialogs.Shown.clear();
    S.Dialogs.Answers = {TMsgResult::No};
    ASSERT_TRUE(S.MenuItem("&Edit", "Import"));
    ASSERT_FALSE(S.Dialogs.Shown.empty());
    const QString text = S.Dialogs.Shown[0].text;
    EXPECT_TRUE(text.contains(c.reason)) << text.toStdString();
  }
}

// The patient picker a claim screen opens: its Edit > Import imports
// patients.
TEST_F(ListImport, ThePatientPickerImportsPatients) {
  WriteCsv("FL08_B\nDOE JANE\n");
  S.Main->ShowPopupList(5, S.Main);
  ASSERT_EQ(S.Main->PopupLists().size(), 1);
  auto* picker = dynamic_cast<TfrmBaseSDIGridDetail*>(S.Main->PopupLists()[0]);
  ASSERT_NE(picker, nullptr);
  QAction* item = nullptr;
  for (QAction* m : picker->menuBar()->actions())
    if (m->menu() && m->text() == "&Edit")
      for (QAction* a : m->menu()->actions())
        if (a->text() == "Import" && a->isVisible()) item = a;
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(item->isEnabled());
  item->trigger();
  EXPECT_EQ(gScreenTypeSeen, 1);
  EXPECT_EQ(S.Count("tblPatient"), 1);
  picker->close();
}

// Every list that takes an import names itself, as the clerk sees it, in
// the import dialog and in each message, never its table: the dialog
// speaks of the file already chosen, Append and Overwrite ask and tell in
// the list's name.
QString gDescriptionSeen;  // the import dialog's text above its buttons
bool gOverwrite = false;   // the dialog's answer: Overwrite, else Append

TEST_F(ListImport, EachListNamesItselfInTheImportTexts) {
  ImportDialogRunner() = [](TfrmImport& dialog) {
    gDescriptionSeen = dialog.lblDescription->text();
    gOverwrite ? dialog.btnOverWriteClick() : dialog.btnAppendClick();
  };
  const struct {
    const char* nav;
    const char* list;
    QByteArray csv;
  } cases[] = {
      {"iTables_Patient", "Patient List", "FL08_B\nDOE JANE\nROE RICHARD\n"},
      {"iTables_Insurance", "Insurance List", "FL38_A\nACME HEALTH\nBLUE CARE\n"},
      {"iTables_ProviderFac", "Provider / Facility List", "FL01_1\nGENERAL HOSPITAL\nCITY CLINIC\n"},
      {"iTables_Facility", "Provider List", "FL01_1\nSMITH\nJONES\n"},
      {"iCodes_ECI", "ECI Code List", "CODE_ID\nE1\nE2\n"},
      {"iCodes_PPS", "PPS Code List", "CODE_ID\nP1\nP2\n"},
      {"iCodes_DiagProc", "Diagnosis / Procedure Code List", "CODE_ID\nD1\nD2\n"},
      {"iCodes_Occurrence", "Occurrence Code List", "VACODE\nO1\nO2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    ASSERT_NE(Dock(c.nav), nullptr);
    WriteCsv(c.csv);
    const QString list = QString::fromLatin1(c.list);
    for (const bool overwrite : {false, true}) {
      SCOPED_TRACE(overwrite ? "Overwrite" : "Append");
      gOverwrite = overwrite;
      gDescriptionSeen.clear();
      S.Dialogs.Shown.clear();
      S.Dialogs.Answers = {TMsgResult::Ok, TMsgResult::Ok};
      ASSERT_TRUE(S.MenuItem("&Edit", "Import"));
      EXPECT_EQ(gDescriptionSeen,
                "You are about to import the rows of the file rows.csv into the " + list +
                    ". Append adds them to the records the list holds. Overwrite deletes every record of the list "
                    "and puts the rows of the file in their place.");
      QStringList told;
      for (const auto& shown : S.Dialogs.Shown) told << shown.text;
      EXPECT_EQ(told, (QStringList{(overwrite ? "This will replace every record of the " + list +
                                                    " with the 2 rows of the file.\rClick \"Ok\" to import."
                                              : "This will add the 2 rows of the file to the " + list +
                                                    ".\rClick \"Ok\" to import."),
                                   "2 rows imported into the " + list + "."}));
    }
  }
  // A file of another list's rows, or with a column the list lacks, is
  // refused naming the list.
  ASSERT_NE(Dock("iTables_Patient"), nullptr);
  const struct {
    QByteArray csv;
    const char* says;
  } refused[] = {
      {"FL08_B,COLOUR\nDOE JANE,RED\n", "The file's column COLOUR is not a column of the Patient List."},
      {"PATIENTID\n7\n", "The file names no column of the Patient List to import."},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.says);
    WriteCsv(r.csv);
    S.Dialogs.Shown.clear();
    ASSERT_TRUE(S.MenuItem("&Edit", "Import"));
    ASSERT_EQ(S.Dialogs.Shown.size(), 1u);
    EXPECT_EQ(S.Dialogs.Shown[0].text, QString("The file cannot be imported; nothing was changed.\n") + r.says);
  }
}

// An Overwrite over a list whose record another workstation has open is
// refused whole: the clerk is told which list, that nothing changed and
// to try again when the other workstation is done, the engine's text
// after; the list keeps its rows.
TEST_F(ListImport, AnOverwriteOverARecordAnotherWorkstationHoldsSaysWhichListAndImportsNothing) {
  S.Exec("INSERT INTO tblPatient (FL08_B) VALUES ('DOE JANE')");
  ASSERT_NE(Dock("iTables_Patient"), nullptr);
  WriteCsv("FL08_B\nROE RICHARD\n");
  TOtherWorkstation other(S.Main->KRVdbMain->DatabaseFileName());
  TKRVTable& theirs = other.Table("tblPatient");
  theirs.First();
  theirs.Edit();  // the other clerk has the patient open
  ImportDialogRunner() = [](TfrmImport& dialog) { dialog.btnOverWriteClick(); };
  S.Dialogs.Shown.clear();
  S.Dialogs.Answers = {TMsgResult::Ok, TMsgResult::Ok};
  ASSERT_TRUE(S.MenuItem("&Edit", "Import"));
  const QString told = S.LastMessage();
  EXPECT_TRUE(told.startsWith("Nothing was imported: another workstation is working in the Patient List, which the "
                              "import would change, so the Patient List is as it was.\nTry again when the other "
                              "workstation is done there (its clerk has saved or closed what is open).\n\n("))
      << told.toStdString();
  EXPECT_TRUE(told.contains("Record is locked")) << told.toStdString();  // the engine's words after
  EXPECT_EQ(S.Value("SELECT FL08_B FROM tblPatient"), "DOE JANE");
  EXPECT_EQ(S.Count("tblPatient"), 1);
  theirs.Cancel();
}

// ------------------------------------------------- records in use elsewhere

// A list screen while another workstation works on the same rows: a record
// another user is editing or has changed is answered in the clerk's words
// (what happened, what to do), never with the engine's error text, and the
// screen then shows the stored values.
class ListConflict : public ::testing::Test {
 protected:
  void SetUp() override {
    S.Exec("INSERT INTO tblInsurance (FL38_A, FL38_C) VALUES ('ACME HEALTH', 'DALLAS')");
    S.Nav("iTables_Insurance");
    List = S.ModuleAs<TfrmInsurance>();
    ASSERT_NE(List, nullptr);
    ASSERT_EQ(List->edt_Name->text(), "ACME HEALTH");
  }
  std::string FileName() const { return S.Main->KRVdbMain->DatabaseFileName(); }
  // The messages shown, one string; none may carry the engine's own text.
  QString Shown() {
    QString all;
    for (const auto& shown : S.Dialogs.Shown) all += shown.text + "\n";
    EXPECT_FALSE(WithoutOutsidePaths(all).contains("Engine Error")) << all.toStdString();
    return all;
  }

  TScenario S;
  TfrmInsurance* List = nullptr;
};

TEST_F(ListConflict, ARecordAnotherUserIsEditingIsNotTakenAndTheClerkIsTold) {
  TOtherWorkstation other(FileName());
  TKRVTable& theirs = other.Table("tblInsurance");
  theirs.First();
  theirs.Edit();  // another clerk has the payer open
  S.Type("edt_Name", "M");
  EXPECT_TRUE(Shown().contains("Another user is editing this record")) << Shown().toStdString();
  EXPECT_FALSE(List->actEditCommit->isEnabled());
  EXPECT_EQ(List->edt_Name->text(), "ACME HEALTH");

  // Delete is refused the same way.
  S.Dialogs.Shown.clear();
  S.Dialogs.Answers = {TMsgResult::Yes};
  List->actEditDelete->trigger();
  S.Settle();
  EXPECT_TRUE(Shown().contains("Another user is editing this record")) << Shown().toStdString();
  EXPECT_EQ(S.Count("tblInsurance"), 1);
  theirs.Cancel();
}

TEST_F(ListConflict, ARecordChangedByAnotherUserShowsTheNewValues) {
  {
    TOtherWorkstation other(FileName());
    other.Exec("UPDATE tblInsurance SET FL38_A = 'THEIRS', FL38_C = 'AUSTIN'");
  }
  S.Type("edt_Name", "MINE");
  const QString shown = Shown();
  EXPECT_TRUE(shown.contains("changed by another user")) << shown.toStdString();
  EXPECT_FALSE(List->actEditCommit->isEnabled());
  EXPECT_EQ(List->edt_Name->text(), "THEIRS");
  EXPECT_EQ(List->edt_City->text(), "AUSTIN");
  EXPECT_EQ(S.Value("SELECT FL38_A FROM tblInsurance"), "THEIRS");

  // Typed again over the new values, the change is saved.
  S.Dialogs.Shown.clear();
  S.Type("edt_Name", "MINE");
  ASSERT_TRUE(S.Button("btnMTBCommit"));
  EXPECT_TRUE(Shown().isEmpty()) << Shown().toStdString();
  EXPECT_EQ(S.Value("SELECT FL38_A || '/' || FL38_C FROM tblInsurance"), "MINE/AUSTIN");
}

// Find Now reads the rows anew: what another workstation stored since shows.
TEST_F(ListConflict, FindNowShowsWhatAnotherUserStored) {
  {
    TOtherWorkstation other(FileName());
    other.Exec("UPDATE tblInsurance SET FL38_A = 'ACME CARE'");
  }
  List->txtFind->setText("acme");
  List->lblFindNowClick();
  S.Settle();
  EXPECT_EQ(List->edt_Name->text(), "ACME CARE");
  EXPECT_EQ(List->grdData->Model()->CellText(0, 0), "ACME CARE");
}

}  // namespace
