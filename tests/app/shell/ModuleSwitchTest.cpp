// The main window a user moves around in: the navigation bar through all
// sixteen modules (screens of other libraries stand in here), the home
// screen and the claim list behind it, popup lists one per class, the ECH
// batch file, and backup and restore from the File menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

#include <map>
#include <set>
#include <memory>

#include "AppTestEnvironment.h"
#include "KRVTestSql.h"
#include "ScriptedDialogs.h"
#include "app/shell/BackupRestore.h"
#include "app/shell/FormBaseSDI.h"
#include "app/shell/HomeScreen.h"
#include "app/shell/Main.h"
#include "app/shell/ModuleRegistry.h"
#include "app/shell/NavigationBar.h"
#include "app/shell/Settings.h"
#include "app/shell/ShellHooks.h"
#include "app/shell/ShellModules.h"
#include "engine/client/KRVDatabase.h"
#include "engine/sql/KRVQuery.h"
#include "engine/client/KRVTable.h"
#include "platform/dataset/KRVField.h"

namespace {

const std::map<int, std::pair<const char*, const char*>> kModules = {
    {0, {"TfrmClaimTab", "UB04 Claim - Tab Entry"}},
    {1, {"TfrmClaimList", "Claim List"}},
    {2, {"TfrmClaimOriginal", "UB04 Claim - Form Entry"}},
    {3, {"TfrmProvider", "Provider / Facility List"}},
    {4, {"TfrmInsurance", "Insurance List"}},
    {5, {"TfrmPatient", "Patient List"}},
    {6, {"TfrmCodes", "Revenue Code List"}},
    {7, {"TfrmDiagnosis", "Diagnosis Code List"}},
    {8, {"TfrmProcedures", "HCPCS Procedures Code List"}},
    {9, {"TfrmSettings", "Settings"}},
    {10, {"TfrmECI", "ECI Code List"}},
    {11, {"TfrmPPS", "PPS Code List"}},
    {12, {"TfrmDiagProc", "Diagnosis / Procedure Code List"}},
    {13, {"TfrmCodeCodes", "Codes / Code List"}},
    {14, {"TfrmProvider2", "Provider List"}},
    {15, {"TfrmOccurrence", "Occurrence Code List"}},
};

// A docked screen of another library; it may refuse to close.
class TStandIn : public TfrmBaseSDI {
 public:
  TStandIn(const QString& className, const QString& title) : TfrmBaseSDI(nullptr, className) { setWindowTitle(title); }
  bool FormCloseQuery() override {
    ++Asked;
    return !Refuse;
  }
  bool Refuse = false;
  int Asked = 0;
};

// A popup list of another library.
class TStandInPopup : public TfrmBaseToolbar {
 public:
  explicit TStandInPopup(const QString& className) : TfrmBaseToolbar(nullptr, className) {
    FFormKind = kPopupList;
  }
};

void RegisterStandIns() {
  ClearModuleRegistry();
  RegisterShellModules();
  for (const auto& [index, module] : kModules) {
    if (index == 9) continue;
    TModuleEntry entry;
    entry.Index = index;
    entry.ClassName = module.first;
    const QString cls = module.first, title = module.second;
    entry.CreateDocked = [cls, title](TfrmBaseMain* main) -> TfrmBaseSDI* {
      return TfrmBaseSDI::CreateDocked<TStandIn>(main, QString(), cls, title);
    };
    if (index != 0 && index != 1 && index != 2) {
      entry.CreatePopup = [cls](QWidget*) -> QWidget* { return TfrmBase::Create<TStandInPopup>(cls); };
    }
    RegisterModule(entry);
  }
}

class TShownMain {
 public:
  TShownMain() {
    SetExecutableFolder(Env.Path("opt/ub04"));
    QDir().mkpath(Env.Path("opt/ub04"));
    RegisterStandIns();
    Main = TfrmBase::Create<TfrmMain>();
    TKRVTable& s = *Main->KRVtblSettings;
    s.Edit();
    s.FieldByName("FirstRun")->SetAsInteger(1);
    s.Post();
    Main->show();
  }
  ~TShownMain() {
    Main->Release();
    delete Main;
    ClearModuleRegistry();
    ClaimServices().WriteClaimPrintImage = nullptr;
  }
  // The modules docked and visible now.
  QList<TfrmBaseSDI*> Docked() const {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QList<TfrmBaseSDI*> docked;
    for (TfrmBaseSDI* m : Main->pnlMain->findChildren<TfrmBaseSDI*>(Qt::FindDirectChildrenOnly))
      if (m->isVisible()) docked << m;
    return docked;
  }
  void Click(const QString& item) { Main->obrNavigation->Item(item)->click(); }
  QAction* FileItem(const char* name) const {
    for (QAction* a : Main->mnuFile->actions())
      if (a->objectName() == QLatin1String(name)) return a;
    return nullptr;
  }
  TScratchEnvironment Env;
  TScriptedDialogs Dialogs;
  TfrmMain* Main;
};

TEST(TfrmMainModules, NavigationBarReachesAllSixteenModules) {
  TShownMain m;
  // A first start opens at a usable size (the whole of a smaller screen).
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_GE(m.Main->width(), std::min(1024, screen.width()));
  EXPECT_GE(m.Main->height(), std::min(700, screen.height()));
  EXPECT_FALSE(m.Main->actFileNew->icon().isNull());
  const QStringList items = m.Main->obrNavigation->ItemNames();
  ASSERT_EQ(items.size(), 16);
  std::set<int> seen;
  for (const QString& item : items) {
    SCOPED_TRACE(item.toStdString());
    const int index = TNavigationBar::ModuleIndexOf(item);
    seen.insert(index);
    m.Click(item);
    EXPECT_EQ(m.Main->HeaderIndex(), index);
    EXPECT_EQ(m.Main->pnlTitle->text(), kModules.at(index).second);
    const QList<TfrmBaseSDI*> docked = m.Docked();
    ASSERT_EQ(docked.size(), 1);
    EXPECT_EQ(docked[0]->ClassName(), kModules.at(index).first);
    EXPECT_EQ(m.Main->CurrentModule(), docked[0]);
    if (index == 9) {
      EXPECT_NE(dynamic_cast<TfrmSettings*>(docked[0]), nullptr);
    }
    // The same item again does nothing.
    m.Click(item);
    EXPECT_EQ(m.Docked().value(0), docked[0]);
  }
  EXPECT_EQ(seen.size(), 16u);
  EXPECT_EQ(ColourFromWindowsValue(2243037), QColor(0xDD, 0x39, 0x22));  // red
  EXPECT_EQ(ColourFromWindowsValue(7454054), QColor(0x66, 0xBD, 0x71));  // green
}

TEST(TfrmMainModules, HomeScreenAtStartAndTheClaimListBehindIt) {
  TShownMain m;
  ASSERT_NE(m.Main->HomeScreen(), nullptr);
  EXPECT_EQ(m.Main->HeaderIndex(), -1);
  EXPECT_EQ(m.Main->HomeScreen()->lblAppTitle->text(), "Welcome to Vexmor Claim UB04");
  EXPECT_EQ(m.Docked().size(), 1);

  m.Click("iClaim_ClaimList");
  EXPECT_EQ(m.Main->HomeScreen(), nullptr);
  QPointer<TfrmBaseSDI> list = m.Docked().value(0);
  ASSERT_TRUE(list);
  m.Main->mbtHomeScreen->trigger();
  EXPECT_NE(m.Main->HomeScreen(), nullptr);
  EXPECT_EQ(m.Main->HeaderIndex(), -1);
  EXPECT_EQ(m.Docked().size(), 1);  // only the home screen shows
  EXPECT_TRUE(list);                // the claim list waits
  m.Click("iClaim_ClaimList");
  EXPECT_EQ(m.Docked(), QList<TfrmBaseSDI*>{list.data()});
  EXPECT_EQ(m.Main->HeaderIndex(), 1);

  // Home again, then another module: the waiting claim list closes.
  m.Main->mbtHomeScreen->trigger();
  m.Click("iTables_Patient");
  m.Docked();
  EXPECT_FALSE(list);
  EXPECT_EQ(m.Main->HeaderIndex(), 5);

  // The home screen's links open through the dialogs service.
  m.Main->mbtHomeScreen->trigger();
  m.Main->HomeScreen()->imgHomeClick();
  EXPECT_EQ(m.Dialogs.Opened.back(), TfrmSplashSDI::kHomePage);
  m.Main->HomeScreen()->imgHowToClick();  // no guide installed: named
  EXPECT_TRUE(m.Dialogs.Shown.back().text.contains("Quick Start Guide.pdf"));
}

TEST(TfrmMainModules, RefusingModuleIsAskedOnceAndKeepsItsPlace) {
  TShownMain m;
  m.Click("iClaim_TabEntry");
  auto* editor = dynamic_cast<TStandIn*>(m.Docked().value(0));
  ASSERT_NE(editor, nullptr);
  editor->Refuse = true;
  m.Click("iClaim_ClaimList");
  EXPECT_EQ(editor->Asked, 1);
  EXPECT_EQ(m.Main->HeaderIndex(), 0);
  EXPECT_EQ(m.Docked(), QList<TfrmBaseSDI*>{editor});
  // The claim opener runs only once the screen left has closed.
  std::vector<TClaimToOpen> opened;
  RegisterClaimOpener([&](const TClaimToOpen& c) { opened.push_back(c); });
  m.Main->OpenClaim({7, true, TClaimScreen::FormEntry});
  EXPECT_EQ(editor->Asked, 2);
  EXPECT_EQ(m.Main->HeaderIndex(), 0);
  EXPECT_TRUE(opened.empty());
  editor->Refuse = false;
  m.Main->actFileNew->trigger();  // New: the form-entry screen with a new claim
  EXPECT_EQ(m.Main->HeaderIndex(), 2);
  EXPECT_EQ(opened, std::vector<TClaimToOpen>{TClaimToOpen{}});
  m.Main->OpenClaim({7, true, TClaimScreen::TabEntry});
  EXPECT_EQ(m.Main->HeaderIndex(), 0);
  EXPECT_EQ(opened.back(), (TClaimToOpen{7, true, TClaimScreen::TabEntry}));
}

TEST(TfrmMainModules, PopupListsOnePerClassClosedByLeavingTheEditor) {
  TShownMain m;
  m.Click("iClaim_TabEntry");
  QWidget* caller = m.Docked().value(0);
  m.Main->actPopupDiagnosisListExecute(caller);
  m.Main->actPopupDiagnosisListExecute(caller);
  m.Main->actPopupPatientExecute(caller);
  EXPECT_EQ(m.Main->PopupLists().size(), 2);
  EXPECT_EQ(m.Main->FindChildForm("TfrmDiagnosis"), 0);
  m.Click("iClaim_ClaimList");  // leaving the tabbed editor closes them
  EXPECT_TRUE(m.Main->PopupLists().isEmpty());
  m.Main->actPopupPPSListExecute(m.Docked().value(0));
  m.Click("iTables_Patient");  // leaving the claim list leaves them
  EXPECT_EQ(m.Main->PopupLists().size(), 1);
  // A list that closes itself leaves the list of open lists.
  m.Main->PopupLists().value(0)->close();
  EXPECT_TRUE(m.Main->PopupLists().isEmpty());
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

TEST(TfrmMainModules, BatchFilePagesAreWrittenWholeAndFlushed) {
  TShownMain m;
  bool fail = false;
  ClaimServices().WriteClaimPrintImage = [&](QIODevice& page, int claimId) {
    page.write("PAGE " + QByteArray::number(claimId) + "\r\n");
    if (fail) throw std::runtime_error("no such claim");
    page.write("\x0c\r\n");
  };
  const QString batch = m.Env.Path("batch.txt");
  // Cancelled: nothing.
  EXPECT_FALSE(m.Main->OpenBatchFile("7"));
  EXPECT_FALSE(QFile::exists(batch));
  // A new file: the form-feed line, then the page; the next page without asking.
  m.Dialogs.FileNames = {batch};
  EXPECT_TRUE(m.Main->OpenBatchFile("7"));
  EXPECT_EQ(ReadAll(batch), "\x0c\r\nPAGE 7\r\n\x0c\r\n");  // on disk at once
  EXPECT_TRUE(m.Main->OpenBatchFile("8"));
  EXPECT_EQ(ReadAll(batch), "\x0c\r\nPAGE 7\r\n\x0c\r\nPAGE 8\r\n\x0c\r\n");
  EXPECT_EQ(m.Main->BatchFileName(), batch);
  // A page whose writer fails adds nothing.
  fail = true;
  EXPECT_ANY_THROW(m.Main->OpenBatchFile("9"));
  fail = false;
  EXPECT_EQ(ReadAll(batch), "\x0c\r\nPAGE 7\r\n\x0c\r\nPAGE 8\r\n\x0c\r\n");
  m.Main->CloseBatchFile();
  EXPECT_TRUE(m.Main->BatchFileName().isEmpty());

  // An existing file: append (no form-feed line), overwrite, or cancel.
  const struct {
    int answer;
    bool written;
    QByteArray after;
  } cases[] = {
      {1, true, "\x0c\r\nPAGE 7\r\n\x0c\r\nPAGE 8\r\n\x0c\r\nPAGE 5\r\n\x0c\r\n"},
      {2, false, "\x0c\r\nPAGE 7\r\n\x0c\r\nPAGE 8\r\n\x0c\r\nPAGE 5\r\n\x0c\r\n"},
      {5, true, "\x0c\r\nPAGE 5\r\n\x0c\r\n"},
  };
  for (const auto& c : cases) {
    QString asked;
    m.Main->AskAppendOverwrite = [&](const QString& name) {
      asked = name;
      return c.answer;
    };
    m.Dialogs.FileNames = {batch};
    EXPECT_EQ(m.Main->OpenBatchFile("5"), c.written);
    EXPECT_EQ(asked, batch);
    EXPECT_EQ(ReadAll(batch), c.after);
    m.Main->CloseBatchFile();
  }
  // A batch file deleted while open is asked for again.
  m.Dialogs.FileNames = {batch};
  m.Main->AskAppendOverwrite = [](const QString&) { return 5; };
  ASSERT_TRUE(m.Main->OpenBatchFile("1"));
  QFile::remove(batch);
  m.Dialogs.FileNames = {m.Env.Path("other.txt")};
  EXPECT_TRUE(m.Main->OpenBatchFile("2"));
  EXPECT_EQ(m.Main->BatchFileName(), m.Env.Path("other.txt"));
}

TEST(TfrmMainModules, BackupAndRestoreFromTheFileMenu) {
  TShownMain m;
  krvtest::Exec("UB04", "INSERT INTO tblInsurance (INSURANCEID, FL38_A) VALUES (4, 'Blue Shield')");
  const QString backup = m.Env.Path("Backup_01022025.ubf");
  m.Dialogs.FileNames = {backup};
  m.FileItem("BackupData1")->trigger();
  ASSERT_FALSE(m.Dialogs.Shown.empty());
  // Insurance and settings (the version record marks the file and is not
  // counted: a restore does not bring it back); both the dialog and the
  // message say the file is not encrypted.
  EXPECT_EQ(m.Dialogs.Shown.back().text, QString("2 Records Backed Up.\n\n") + kBackupNotEncryptedNote);
  EXPECT_EQ(m.Dialogs.SaveNotes, QStringList{kBackupNotEncryptedNote});
  EXPECT_EQ(m.Dialogs.Shown.back().title, "Vexmor Claim UB04 v1.01");
  EXPECT_TRUE(QFile::exists(backup));

  krvtest::Exec("UB04", "DELETE FROM tblInsurance");
  m.Click("iTables_Patient");
  m.Dialogs.FileNames = {backup};
  m.Main->AskRestoreMode = [] { return 6; };
  m.FileItem("RestoreData1")->trigger();
  EXPECT_EQ(m.Dialogs.Shown.back().text, "2 Records Restored.");
  EXPECT_EQ(krvtest::FirstValue("UB04", "SELECT FL38_A FROM tblInsurance WHERE INSURANCEID = 4"), "Blue Shield");
  EXPECT_NE(m.Main->HomeScreen(), nullptr);
  EXPECT_TRUE(m.Main->KRVtblSettings->Active());

  // A damaged file is refused with a message and changes nothing.
  QFile f(backup);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  f.resize(f.size() / 2);
  f.close();
  krvtest::Exec("UB04", "DELETE FROM tblInsurance");
  m.Dialogs.FileNames = {backup};
  m.FileItem("RestoreData1")->trigger();
  EXPECT_EQ(m.Dialogs.Shown.back().kind, TMsgKind::Error);
  EXPECT_TRUE(m.Dialogs.Shown.back().text.contains("Nothing was restored."));
  EXPECT_EQ(krvtest::FirstValue("UB04", "SELECT COUNT(*) FROM tblInsurance"), "0");
}

}  // namespace
