#include "app/shell/Main.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QGuiApplication>
#include <QScreen>
#include <QScopeGuard>
#include <QProgressBar>
#include <QSplitter>
#include <QStyle>
#include <QVBoxLayout>
#include <QDate>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <vector>

#include "app/shell/About.h"
#include "app/shell/BackupDialogs.h"
#include "app/shell/BackupRestore.h"
#include "app/shell/FileModes.h"
#include "app/shell/HomeScreen.h"
#include "app/shell/ModuleRegistry.h"
#include "app/shell/NavigationBar.h"
#include "app/shell/OwnFiles.h"
#include "app/shell/RegularQFile.h"
#include "app/shell/ShellModules.h"
#include "app/shell/AppErrors.h"
#include "app/shell/AppText.h"
#include "app/shell/CommonProcs.h"
#include "app/shell/DatabaseSchema.h"
#include "app/shell/Dialogs.h"
#include "app/shell/Globals.h"
#include "app/shell/Password.h"
#include "app/shell/ProgramPassword.h"
#include "app/shell/RecordConflict.h"
#include "app/shell/SchemaUpgrade.h"
#include "app/shell/Settings.h"
#include "app/shell/ShellHooks.h"
#include "app/shell/TextCipher.h"
#include "app/shell/osReg.h"
#include "engine/client/KRVDatabase.h"
#include "engine/client/KRVRepairPrompt.h"
#include "engine/sql/KRVQuery.h"
#include "engine/client/KRVTable.h"
#include "platform/KRVRegularFile.h"
#include "platform/KRVSharedFile.h"

namespace {

constexpr char kDatabaseName[] = "UB04";
// The repair offered after the program stopped in the middle of a save
// whose way back is damaged: the repair keeps the file as it stands, so
// part of that save may stay.
constexpr char kRepairAfterCutSaveQuestion[] =
    "Database file was not correctly closed last time: the program stopped in the middle of saving, and "
    "that save cannot be undone.\nIf you repair it, part of the interrupted save may be kept. After the "
    "repair, check the last claim that was saved before the program stopped.\n\nDo you want to repair it?";
constexpr char kMainQueryText[] =
    "Select * from tblPatient, tblProvider,tbl_PARTA_Main \r\n"
    "Where tblPatient.PatientID = tbl_PARTA_Main.ID_Patient\r\n"
    "AND tblProvider.ProviderID =  tbl_PARTA_Main.ID_Provider";

TfrmMain*& MainInstance() {
  static TfrmMain* instance = nullptr;
  return instance;
}

template <class T>
std::unique_ptr<T> NewDataSet() {
  auto dataSet = std::make_unique<T>();
  dataSet->SetDatabaseName(kDatabaseName);
  return dataSet;
}

// The application-wide message hook: sees every event of the program and
// hands it to the main window's RecordActivity, never consuming one.
class TActivityHook : public QObject {
 public:
  TActivityHook(TfrmMain* main, std::function<void(QEvent*)> record) : QObject(main), FRecord(std::move(record)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    FRecord(event);
    return false;
  }

 private:
  std::function<void(QEvent*)> FRecord;
};

QLabel* HelpLabel(const QString& name, const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  return label;
}

}  // namespace

TfrmMain* frmMain() { return MainInstance(); }

TfrmMain::TfrmMain(QWidget* parent) : TfrmBaseMain(parent, QStringLiteral("TfrmMain")) {
  setWindowTitle(QStringLiteral("Vexmor Claim - UB04 / CMS1450"));

  KRVdbMain = std::make_unique<TKRVDatabase>();
  KRVdbMain->SetDatabaseName(kDatabaseName);
  KRVdbMain->SetSessionName("Default");
  SetProgramConnection(*KRVdbMain);
  // A database password from the settings that does not open the file is
  // said so, and the right one asked (Cancel ends the program).
  KRVdbMain->OnPassword = [this](TKRVDatabase& database, bool& tryAgain) {
    const QString file = QDir::toNativeSeparators(QString::fromStdString(database.DatabaseFileName()));
    const QString prompt =
        FDatabasePasswordAsked == 0
            ? QStringLiteral("The database password in this program's settings does not open the database "
                             "file\n%1\n\nType the database's password (Cancel ends the program):")
                  .arg(file)
            : QStringLiteral("That password does not open the database file\n%1\neither. Type the database's "
                             "password (Cancel ends the program):")
                  .arg(file);
    ++FDatabasePasswordAsked;
    const QString typed = Dialogs().InputPassword(this, QStringLiteral("Database Password"), prompt);
    tryAgain = !typed.isEmpty();
    if (tryAgain) database.Password = QStringToAnsi(typed);
  };

  // A file that needs repair is asked about in the program's own box,
  // which says what the repair may keep when a save was cut short.
  KRVdbMain->OnNeedRepair = [this](TKRVDatabase& database, bool& repair) {
    const QString question = QString::fromLatin1(database.RepairAfterDamagedJournal() ? kRepairAfterCutSaveQuestion
                                                                                       : kKRVRepairConfirmText);
    repair = Dialogs().MessageBox(this, question, QString::fromLatin1(kApplicationTitle), TMsgKind::Question,
                                  TMsgButtons::YesNoDefaultNo) == TMsgResult::Yes;
  };

  KRVtblSettings = NewDataSet<TKRVTable>();
  KRVtblSettings->SetTableName("tblSettings");
  KRVTblVersion = NewDataSet<TKRVTable>();
  KRVTblVersion->SetTableName("tblVersion");
  tblBackup = NewDataSet<TKRVTable>();
  tblRestore = NewDataSet<TKRVTable>();
  KRVQryAlter = NewDataSet<TKRVQuery>();
  KRVQryAlter->RequestLive = true;
  KRVqryMain = NewDataSet<TKRVQuery>();
  KRVqryMain->SetSQL(kMainQueryText);
  KRVqryTop = NewDataSet<TKRVQuery>();
  KRVqryTop->SetSQL(kMainQueryText);
  KRVQryECH = NewDataSet<TKRVQuery>();
  qryDelData = NewDataSet<TKRVQuery>();
  qryDelData->SetSQL("Delete from\r\nxxx");

  tmrInactivity = new QTimer(this);
  tmrInactivity->setObjectName("tmrInactivity");
  tmrInactivity->setInterval(120000);

  // The help line on the module header.
  pnlHelpInfo = new QFrame(pnlTitle);
  pnlHelpInfo->setObjectName("pnlHelpInfo");
  auto* helpLayout = new QHBoxLayout(pnlHelpInfo);
  helpLayout->setContentsMargins(4, 2, 4, 2);
  helpLayout->addWidget(HelpLabel("lblNeedHelp", QStringLiteral("Need Help?"), pnlHelpInfo));
  QLabel* phone = HelpLabel("lblHelpPhone", SupportPhone(), pnlHelpInfo);
  phone->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
  helpLayout->addWidget(phone);
  helpLayout->addWidget(HelpLabel("lblFreeSupport", QStringLiteral("Free Support!"), pnlHelpInfo));
  pnlHelpInfo->adjustSize();
  pnlBase->installEventFilter(this);

  // The Help menu after "User Guide".
  auto item = [this](const char* name, const QString& caption, auto handler) {
    QAction* action = mnuHelp->addAction(caption);
    action->setObjectName(QString::fromLatin1(name));
    connect(action, &QAction::triggered, this, [this, handler] { RunGuarded(this, [this, handler] { (this->*handler)(); }); });
    return action;
  };
  QuickStartGuide1 = item("QuickStartGuide1", QStringLiteral("Quick Start Guide"), &TfrmMain::QuickStartGuide1Click);
  mnuHelp->addSeparator();
  CheckforUpdate1 = item("CheckforUpdate1", QStringLiteral("Check for Update"), &TfrmMain::CheckforUpdate1Click);
  BuyClaim1 = item("BuyClaim1", QStringLiteral("Buy Forms"), &TfrmMain::BuyClaim1Click);
  About1 = item("About1", QStringLiteral("About"), &TfrmMain::About1Click);
  mnuHelp->addSeparator();
  mbtHomeScreen = item("mbtHomeScreen", QStringLiteral("Home Screen"), &TfrmMain::mbtHomeScreenClick);
  connect(actHelpAbout, &QAction::triggered, this, [this] { actHelpAboutExecute(); });

  // The navigation bar in the option bar's place.
  auto* navLayout = new QVBoxLayout(obrOptionBar);
  navLayout->setContentsMargins(0, 0, 0, 0);
  obrNavigation = new TNavigationBar(obrOptionBar);
  navLayout->addWidget(obrNavigation);
  obrNavigation->OnItemClick = [this](int index) { RunGuarded(this, [&] { ShowModule(index); }); };
  pnlOptionBar->setMinimumWidth(150);
  splMain->setSizes({170, 1000});

  // The File menu's backup commands and the main window's own New, Copy
  // and Edit (Copy and Edit work on a claim chosen in the claim list).
  for (QAction* action : mnuFile->actions()) {
    if (action->objectName() == QLatin1String("BackupData1"))
      connect(action, &QAction::triggered, this, [this] { RunGuarded(this, [this] { BackupDataClick(); }); });
    if (action->objectName() == QLatin1String("RestoreData1"))
      connect(action, &QAction::triggered, this, [this] { RunGuarded(this, [this] { RestoreDataClick(); }); });
  }
  connect(actFileNew, &QAction::triggered, this, [this] { RunGuarded(this, [this] { actFileNewExecute(); }); });
  for (QAction* pick : {actFileNewCopy, actFileOpen})
    connect(pick, &QAction::triggered, this, [this] { RunGuarded(this, [this] { ShowModule(1); }); });
  AskAppendOverwrite = [this](const QString& fileName) {
    TfrmOverwrite prompt(fileName, this);
    const int answer = prompt.exec();
    return answer == QDialog::Accepted ? 1 : (answer == TfrmOverwrite::kIgnore ? 5 : 2);
  };
  AskRestoreMode = [this] {
    TdlgRestore dialog(this);
    return dialog.exec();
  };
  BackupData = [this] { BackupDataClick(); };

  connect(tmrInactivity, &QTimer::timeout, this, [this] { tmrInactivityTimer(); });
  AskProgramPassword = [this] {
    TfrmPassword dialog(this);
    return dialog.AskPassword();
  };
  ShowBackupPrompt = [this] {
    TfrmBackUp prompt(this);
    prompt.SettingsTable = KRVtblSettings.get();
    prompt.BackupData = BackupData;
    prompt.exec();
  };
}

TfrmMain::~TfrmMain() {
  if (MainInstance() == this) {
    MainInstance() = nullptr;
    // No hook reaches a window that is gone.
    MainFormHooks().RemoveChildForm = nullptr;
    MainFormHooks().ShowPopup = nullptr;
    // The sweep of the recorded folders is left where it is; a folder it
    // waits on never holds the program's end.
    EndDeadPieceSweep();
  }
  if (FActivityHook) qApp->removeEventFilter(FActivityHook);
  delete FChildForms;
  // Docked modules and other forms inside the window hold datasets on the
  // database component: they go first.
  QList<QPointer<TfrmBase>> forms;
  for (TfrmBase* form : findChildren<TfrmBase*>()) forms << form;
  for (const QPointer<TfrmBase>& form : forms) delete form.data();
  // The datasets go before the database component they are attached to.
  tblBackup.reset();
  tblRestore.reset();
  KRVtblSettings.reset();
  KRVTblVersion.reset();
  KRVQryAlter.reset();
  KRVqryMain.reset();
  KRVqryTop.reset();
  KRVQryECH.reset();
  qryDelData.reset();
  KRVdbMain.reset();
}

void TfrmMain::FormCreate() {
  MainInstance() = this;
  TfrmBaseMain::FormCreate();
  SetFirstStartPlacement();
  if (!FindModule(TfrmSettings::kModuleIndex)) RegisterShellModules();
  MainFormHooks().RemoveChildForm = [this](const QString& className) { RemoveChildForm(className); };
  MainFormHooks().ShowPopup = [this](const QString& className, QWidget* caller) -> QWidget* {
    const TModuleEntry* entry = FindModuleByClass(className);
    return entry ? ShowPopup(entry->Index, caller) : nullptr;
  };
  FBatchFileName.clear();
  gPortable = false;
  pnlHelpInfo->setPalette(pnlTitle->palette());
  FixFolders();
  // List views a killed run left in the temporary folder go, and so do the
  // pieces of backups, exports, PDFs and batch files it was writing.
  RemoveDeadViewFolders();
  RemoveDeadPieces();
  // Without its branding the program makes no database and opens none.
  if (FindBesideExecutable(QStringLiteral("Brand.ini")).isEmpty()) {
    try {
      ReadBrandSetting(QStringLiteral("URL"));
    } catch (const std::exception& error) {
      EndWithText(QString::fromUtf8(error.what()));
    }
  }
  if (!FTerminateRequested) {
    try {
      OpenDatabase();
    } catch (const std::exception& error) {
      ShowConnectFailure(error);
    }
  }
  QCoreApplication::processEvents();
  if (!FTerminateRequested) {
    FChildForms = new QList<TChildForm>;
    gUserName = GetWindowsUserName();
    try {
      UpgradeSchema();
      KRVtblSettings->Open();
      tmrInactivity->start();
    } catch (const std::exception& error) {
      // A file the program cannot bring to its schema is not worked on.
      Dialogs().MessageBox(this,
                           QString::fromUtf8(error.what()) + QStringLiteral("\nProgram will now close.") + SupportLine(),
                           QString::fromLatin1(kApplicationTitle), TMsgKind::Error, TMsgButtons::Ok);
      TerminateApplication();
    }
  }
  if (!FTerminateRequested && KRVdbMain->Connected() && KRVdbMain->ReadOnly()) ShowReadOnlyNote();
  if (!FActivityHook) {
    FActivityHook = new TActivityHook(this, [this](QEvent* event) { RecordActivity(event); });
    qApp->installEventFilter(FActivityHook);
  }
  if (ClaimServices().LoadCodeLists) ClaimServices().LoadCodeLists();
  FCodeListsLoaded = true;
}

void TfrmMain::FixFolders() {
  gDataFolder = QDir(ExecutableFolder()).absolutePath() + QLatin1Char('/');
  const QString upper = gDataFolder.toUpper();
  if (upper.contains(QLatin1String("PIKEN UB04"))) {
    gDatabaseFolder = gDataFolder + QStringLiteral("Database/");
  } else if (upper.contains(QLatin1String("MORVA UB04"))) {
    gPortable = true;
    gDatabaseFolder = gDataFolder + QStringLiteral("Database/");
    CheckforUpdate1->setVisible(false);
    BuyClaim1->setVisible(false);
    dlgOpenBatchFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  } else {
    gDataFolder = GetSpecialFolderPath(kCsidlCommonAppData | kCsidlFlagCreate) + GetDataSubFolder();
    gDatabaseFolder = gDataFolder;
  }
}

std::string TfrmMain::ReadDBPathFile(const QString& pathFile) {
  // Opened without waiting: something put there in place of the file since
  // it was looked at is refused as well.
  QFile file;
  const TKRVRegularFile opened = OpenRegularFileToRead(pathFile, file);
  if (opened.NotRegular) throw std::runtime_error(KRVNotRegularFileText(pathFile.toStdString(), "it is not read."));
  if (!file.isOpen()) AppRaise(kErrDBPathFileUnreadable, pathFile.toStdString());
  // One line of at most the cipher's letters and its line end: a longer
  // one is not read whole.
  QByteArray line = file.readLine(qint64(kTextCipherMaxLetters) + 3);
  const bool ended = line.endsWith('\n') || file.atEnd();
  file.close();
  if (!ended) AppRaise(kErrDBPathFileTooLong, pathFile.toStdString());
  while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
  const std::string fileName = DecodeText(line.toStdString());
  if (fileName.empty()) AppRaise(kErrDBPathFileEmpty, pathFile.toStdString());
  return fileName;
}

void TfrmMain::OpenDatabase() {
  const QString pathFile = gDataFolder + QStringLiteral("DBPath.cfg");
  if (OwnFileThere(pathFile, kDBPathFileLeftOut)) {
    KRVdbMain->Close();
    KRVdbMain->SetDatabaseFileName(ReadDBPathFile(pathFile));
    KRVdbMain->Password = DatabasePassword();
    KRVdbMain->Open();
    return;
  }
  OpenLocalDatabase();
}

void TfrmMain::OpenLocalDatabase() {
  const QString local = gDatabaseFolder + QString::fromLatin1(kDatabaseFileName);
  if (!QFileInfo::exists(local)) {
    MakePrivateFolder(gDatabaseFolder);
    // Another copy starting at the same moment makes it, or this one does.
    MakeDefaultDatabase(local.toStdString(), DatabasePassword());
  }
  ConnectDatabase(local);
}

bool TfrmMain::ConnectDatabase(const QString& fileName) {
  if (KRVdbMain->Connected()) return true;
  KRVdbMain->SetDatabaseFileName(fileName.toStdString());
  KRVdbMain->Password = DatabasePassword();
  KRVdbMain->Open();
  return true;
}

void TfrmMain::ShowReadOnlyNote() {
  const QString file = QDir::toNativeSeparators(QString::fromStdString(KRVdbMain->DatabaseFileName()));
  const QString reason = QString::fromStdString(KRVdbMain->ReadOnlyReason());
  const QString text = QStringLiteral("The database file\n%1\nis open read-only%2.\nClaims and lists can be looked at, "
                                      "but nothing can be saved.")
                           .arg(file, reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
  Dialogs().MessageBox(this, text, QString::fromLatin1(kApplicationTitle), TMsgKind::Warning, TMsgButtons::Ok);
}

QString DatabaseNotOpenedText(const std::string& fileName, const std::exception& error) {
  const QString engine = QString::fromUtf8(error.what());
  struct stat st {};
  const bool seen = !fileName.empty() && ::lstat(fileName.c_str(), &st) == 0;
  const bool link = seen && S_ISLNK(st.st_mode);
  const bool loop = !seen && !fileName.empty() && errno == ELOOP;
  if (!link && !loop) return engine;
  const QString file = QDir::toNativeSeparators(QString::fromStdString(fileName));
  const QString why =
      link ? QStringLiteral("is a symbolic link (a shortcut to another file). The program opens a database only at "
                            "its own name, never through a link, so that nobody can send its data elsewhere.\n"
                            "Choose the database file itself (Settings, Database Location), or put the file itself "
                            "at this name.")
           : QStringLiteral("cannot be reached: a folder on its path is a symbolic link that leads round in a loop "
                            "(or through too many other links).\nMend that link, or choose the database file at "
                            "its own place (Settings, Database Location).");
  return QStringLiteral("The database file\n%1\n%2\n(%3)").arg(file, why, engine);
}

void TfrmMain::ShowConnectFailure(const std::exception& error) {
  // One support line: it says whom to call.
  const QString text = DatabaseNotOpenedText(KRVdbMain->DatabaseFileName(), error) +
                       QStringLiteral("\nConnection To Database Failed.") +
                       QStringLiteral("\nProgram will now close.") + SupportLine();
  Dialogs().MessageBox(this, text, QString::fromLatin1(kApplicationTitle), TMsgKind::Error, TMsgButtons::Ok);
  TerminateApplication();
}

QString TfrmMain::GetWindowsUserName() {
  std::vector<char> buffer(1024);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
      found->pw_name[0] != '\0') {
    return QString::fromLocal8Bit(found->pw_name).left(254);
  }
  return QStringLiteral("Unknown");
}

void TfrmMain::UpgradeSchema() { ::UpgradeSchema(*KRVdbMain, *KRVQryAlter, KRVtblSettings.get(), this); }

int TfrmMain::ShowAndRun() {
  if (FTerminateRequested) return 1;
  show();
  // A start-up check that failed while the window was being shown ended
  // the program before the loop could: nothing of it stays usable.
  if (FTerminateRequested) {
    hide();
    return 1;
  }
  return QApplication::exec();
}

void TfrmMain::TerminateApplication() {
  FTerminateRequested = true;

  // Before the main loop runs there is nothing to end (the main block
  // looks at TerminateRequested), and an exit asked then would end the
  // next loop that starts instead.
  if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(1);
}

void TfrmMain::SetFirstStartPlacement() {
  // Without a stored placement (a first start) the window opens at a
  // usable size in the middle of the screen; a window manager may then
  // maximise it as designed.
  if (!osRegistry().ReadValue(ClassName(), QStringLiteral("WindowPosSize")).isEmpty()) return;
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect free = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 1024);
  const QSize size(std::min(free.width(), std::max(1024, free.width() * 4 / 5)),
                   std::min(free.height(), std::max(700, free.height() * 4 / 5)));
  setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, free));
}

void TfrmMain::ShowModule(int index) {
  if (index == HeaderIndex()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  setUpdatesEnabled(false);
  const auto restore = qScopeGuard([this] {
    setUpdatesEnabled(true);
    QApplication::restoreOverrideCursor();
  });
  // Leaving the tabbed editor also closes the popup lists; either way the
  // module's save question is asked once, and Cancel keeps it.
  const bool closed = HeaderIndex() == 0 ? CloseCurrentModule() : CloseModuleForm();
  if (!closed) return;
  if (FKeptClaimList) {
    TfrmBaseToolbar* list = FKeptClaimList.data();
    if (index == 1) {
      // The claim list that waited behind the home screen comes back.
      FKeptClaimList = nullptr;
      list->show();
      AttachModule(list);
      pnlTitle->setText(list->windowTitle());
      SetHeaderIndex(1);
      return;
    }
    list->show();
    AttachModule(list);
    list->close();
    if (CurrentModule() == list) {
      // It refused (its save question answered Cancel): it stays docked.
      FKeptClaimList = nullptr;
      pnlTitle->setText(list->windowTitle());
      SetHeaderIndex(1);
      return;
    }
    FKeptClaimList = nullptr;
  }
  const TModuleEntry* entry = index >= 0 && index <= 15 ? FindModule(index) : nullptr;
  if (!entry || !entry->CreateDocked) {
    ShowHomeScreen();
    sbMainPanels[0]->setText(QStringLiteral("This screen is not part of this build."));
    return;
  }
  if (entry->CreateDocked(this)) SetHeaderIndex(index);
}

bool TfrmMain::CloseCurrentModule() {
  if (FChildForms) {
    for (int i = int(FChildForms->size()) - 1; i >= 0; --i) {
      if (i >= FChildForms->size()) continue;
      QPointer<QWidget> form = (*FChildForms)[i].Form;
      if (form) form->close();
      if (!form || !form->isVisible()) {
        if (i < FChildForms->size() && (*FChildForms)[i].Form == form) FChildForms->removeAt(i);
      }
    }
    if (!FChildForms->isEmpty()) return false;
  }
  if (!TfrmBaseMain::CloseCurrentModule()) return false;
  if (FKeptClaimList) {
    TfrmBaseToolbar* list = FKeptClaimList.data();
    list->show();
    AttachModule(list);
    list->close();
    if (CurrentModule() == list) {
      FKeptClaimList = nullptr;
      pnlTitle->setText(list->windowTitle());
      SetHeaderIndex(1);
      return false;
    }
    FKeptClaimList = nullptr;
  }
  return true;
}

bool TfrmMain::RemoveChildForm(const QString& className) {
  const int at = FindChildForm(className);
  if (at < 0) return false;
  FChildForms->removeAt(at);
  return true;
}

int TfrmMain::FindChildForm(const QString& className) const {
  if (!FChildForms) return -1;
  for (int i = int(FChildForms->size()) - 1; i >= 0; --i)
    if ((*FChildForms)[i].ClassName == className && (*FChildForms)[i].Form) return i;
  return -1;
}

bool TfrmMain::ActivateChildForm(const QString& className) {
  const int at = FindChildForm(className);
  if (at < 0) return false;
  QWidget* form = (*FChildForms)[at].Form;
  form->show();
  form->raise();
  form->activateWindow();
  return true;
}

QWidget* TfrmMain::ShowPopupList(int index, QWidget* caller) {
  if (index < 3 || index > 15 || index == 9) return nullptr;
  const TModuleEntry* entry = FindModule(index);
  if (!entry || !entry->CreatePopup || !FChildForms) return nullptr;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
  QWidget* popup = entry->CreatePopup(caller);
  if (popup) {
    FChildForms->append({entry->ClassName, popup});
    popup->show();
  }
  return popup;
}

QWidget* TfrmMain::ShowPopup(int index, QWidget* caller) {
  const TModuleEntry* entry = FindModule(index);
  if (!entry) return nullptr;
  const int at = FindChildForm(entry->ClassName);
  if (at < 0) return ShowPopupList(index, caller);
  QWidget* popup = (*FChildForms)[at].Form;
  if (auto* form = dynamic_cast<TfrmBaseToolbar*>(popup)) form->PopupCalled(caller);
  ActivateChildForm(entry->ClassName);
  return popup;
}

QList<QWidget*> TfrmMain::PopupLists() const {
  QList<QWidget*> lists;
  if (FChildForms)
    for (const TChildForm& child : *FChildForms)
      if (child.Form) lists << child.Form.data();
  return lists;
}

void TfrmMain::OpenClaim(const TClaimToOpen& claim) {
  // The screen left asks its question once; a claim screen that closes
  // forgets its claim, so the opener runs after it is gone.
  const bool closed = HeaderIndex() == 0 ? CloseCurrentModule() : CloseModuleForm();
  if (!closed) return;
  if (ClaimOpener()) ClaimOpener()(claim);
  ShowModule(claim.Screen == TClaimScreen::TabEntry ? 0 : 2);
}

void TfrmMain::actFileNewExecute() { OpenClaim({}); }

bool TfrmMain::OpenBatchFile(const QString& claimId, int claimsAfter) {
  if (!ClaimServices().WriteClaimPrintImage) {
    Dialogs().MessageBox(this, QStringLiteral("The ECH page writer is not part of this build."),
                         QString::fromLatin1(kApplicationTitle), TMsgKind::Warning, TMsgButtons::Ok);
    return false;
  }
  QByteArray bytes;
  QString lost;  // the file that lost its name, asked for again
  // A file removed at the moment of the write is asked for again, once.
  for (int pass = 0;; ++pass) {
    const bool choose = !BatchFileReady();
    TBatchStart start = TBatchStart::Append;
    QString name = FBatchFileName;
    if (choose) {
      const bool chosen = FBatchChosen;
      FBatchChosen = false;
      if (!FBatchFileName.isEmpty()) lost = FBatchFileName;
      CloseBatchFile();
      if (chosen) {
        name = FChosenBatchName;
        start = FChosenBatchStart;
      } else if (!ChooseBatchFile(name, start, lost, 1 + std::max(0, claimsAfter))) {
        return false;
      }
    }
    if (bytes.isEmpty()) {
      // The claim's pages are made whole in memory first: a writer that
      // fails leaves the file as it was.
      QBuffer page;
      page.open(QIODevice::WriteOnly);
      try {
        ClaimServices().WriteClaimPrintImage(page, claimId.toInt());
      } catch (...) {
        // The file chosen stays chosen for the next page written.
        if (choose) {
          FBatchChosen = true;
          FChosenBatchName = name;
          FChosenBatchStart = start;
        }
        throw;
      }
      bytes = page.data();
    }
    auto file = choose ? std::make_unique<TKRVSharedFile>(QFile::encodeName(name).toStdString()) : nullptr;
    TKRVSharedFile& batch = choose ? *file : *FBatchFile;
    batch.Track(&FBatchRun);
    // A new file takes the name holding its head line, and the claim is
    // appended to it; an overwritten one is emptied where it is, so it
    // stays the file the other workstations write; every other claim is
    // appended to the file at the name, whoever put it there.
    const std::string head("\x0c\r\n", 3);
    const char* const data = bytes.constData();
    const size_t size = size_t(bytes.size());
    const TKRVSharedFile::TWrite written = start == TBatchStart::Append      ? batch.Append(data, size)
                                           : start == TBatchStart::Overwrite ? batch.Overwrite(head, data, size)
                                                                             : batch.Create(head, data, size);
    if (written == TKRVSharedFile::TWrite::Failed)
      throw std::runtime_error(batch.Error() + BatchFileEndText(name, batch, false).toStdString() +
                               (batch.NewBytesKept() ? "" : "\nThe claim was not written to the batch file."));
    if (written == TKRVSharedFile::TWrite::Missing) {
      lost = name;
      CloseBatchFile();
      if (pass == 0) continue;
      throw std::runtime_error("The batch file " + name.toStdString() +
                               " was removed while the claim was written.\nThe claim was not written to the batch file.");
    }
    if (choose) {
      FBatchFile = std::move(file);
      FBatchFileName = name;
    }
    FLastPageAppended = start == TBatchStart::Append;
    if (const QString told = BatchFileEndText(name, batch, true); !told.isEmpty())
      Dialogs().MessageBox(this, told.mid(1), QString::fromLatin1(kApplicationTitle), TMsgKind::Warning,
                           TMsgButtons::Ok);
    return true;
  }
}

QString TfrmMain::BatchFileEndText(const QString& name, const TKRVSharedFile& batch, bool written) {
  const auto bytes = [](off_t n) { return QString::number(qint64(n)) + (n == 1 ? " byte" : " bytes"); };
  QString text;
  if (batch.TakenBack() > 0)
    text += QStringLiteral("\nThe batch file %1 ended with a piece of a page (%2) that this program was writing when "
                           "it stopped. That piece was taken back.")
                .arg(name, bytes(batch.TakenBack()));
  if (written && batch.Unended() > 0)
    text += (text.isEmpty() ? QStringLiteral("\nThe batch file %1 ended").arg(name)
                            : QStringLiteral(" Before it, the file ended")) +
            (batch.Unended() == 1 ? QStringLiteral(" with 1 byte that is not a whole page. It was kept as it was, and "
                                                   "this page was written after it")
                                  : QStringLiteral(" with %1 that are not a whole page. They were kept as they were, "
                                                   "and this page was written after them")
                                        .arg(bytes(batch.Unended()))) +
            QStringLiteral(", on a line of its own after a form-feed line.");
  return text;
}

bool TfrmMain::BatchFileReady() const {
  return FBatchFile && !FBatchFileName.isEmpty() && QFile::exists(FBatchFileName);
}

bool TfrmMain::ReadyBatchFile() {
  FBatchChosen = false;
  if (BatchFileReady()) return true;
  if (!ChooseBatchFile(FChosenBatchName, FChosenBatchStart)) return false;
  FBatchChosen = true;
  return true;
}

bool TfrmMain::ChooseBatchFile(QString& name, TBatchStart& start, const QString& lost, int claimsLeft) {
  // The program asks its own question about a file that exists, once: the
  // file dialog asks none of its own. Asked again, it says why.
  const QString note =
      lost.isEmpty()
          ? QString()
          : QStringLiteral("The ECH File '%1' was moved or removed since the last claim went into it. Choose the "
                           "batch file for the %2 of this run still to be written.")
                .arg(lost, claimsLeft == 1 ? QStringLiteral("1 claim") : QStringLiteral("%1 claims").arg(claimsLeft));
  name = Dialogs().SaveFileNameNoOverwriteQuestion(this, QStringLiteral("Claim Batch File"),
                                                   lost.isEmpty() ? dlgOpenBatchFolder : lost,
                                                   QStringLiteral("Claim Batch File (*.txt)"), note);
  if (name.isEmpty()) return false;
  if (QFileInfo(name).suffix().isEmpty()) name += QStringLiteral(".txt");
  start = TBatchStart::New;
  // A named pipe, a device or a folder at the name is refused before the
  // question, which could only be answered in vain.
  const std::string path = QFile::encodeName(name).toStdString();
  if (!QFileInfo(name).isSymLink() && KRVFileKindAt(path) == TKRVFileKind::NotRegular) {
    const std::string refused = KRVNotRegularFileText(path, TKRVSharedFile::kNotRegularConsequence);
    Dialogs().MessageBox(this, QString::fromStdString(refused), QString::fromLatin1(kApplicationTitle),
                         TMsgKind::Warning, TMsgButtons::Ok);
    return false;
  }
  if (QFileInfo(name).exists() || QFileInfo(name).isSymLink()) {
    const int answer = AskAppendOverwrite ? AskAppendOverwrite(name) : 2;
    if (answer == 1) start = TBatchStart::Append;
    else if (answer == 5) start = TBatchStart::Overwrite;
    else return false;
  }
  return true;
}

void TfrmMain::BeginBatchRun() { FBatchRun.Clear(); }

std::vector<TBatchClaimPlace> TfrmMain::EndBatchRun(QString& error) {
  error.clear();
  // Each file of the run is looked at by its own name, also when none is
  // open now (a question asked again mid-run was cancelled).
  TKRVSharedFile check(QFile::encodeName(FBatchFileName).toStdString());
  check.Track(&FBatchRun);
  if (!check.CheckRun()) error = QString::fromStdString(check.Error());
  std::vector<TBatchClaimPlace> places;
  using TPlace = TKRVSharedFile::TPlace;
  using TWhere = TBatchClaimPlace::TWhere;
  for (const TKRVSharedFile::TPiece& piece : FBatchRun.Pieces) {
    const TKRVSharedFile::TRunFile& file = FBatchRun.Files[piece.File];
    const TWhere where = piece.Place == TPlace::Cut     ? TWhere::Cut
                         : piece.Place == TPlace::Moved   ? TWhere::Moved
                         : piece.Place == TPlace::Removed ? TWhere::Removed
                                                          : TWhere::Held;
    places.push_back({where, QFile::decodeName(QByteArray::fromStdString(file.Name)),
                      QFile::decodeName(QByteArray::fromStdString(file.MovedTo))});
  }
  FBatchRun.Clear();
  return places;
}

void TfrmMain::CloseBatchFile() {
  FBatchFile.reset();
  FBatchFileName.clear();
}

TfrmSplashSDI* TfrmMain::HomeScreen() const {
  return FHomeScreen && CurrentModule() == FHomeScreen.data() ? FHomeScreen.data() : nullptr;
}

void TfrmMain::ShowHomeScreen() {
  if (HomeScreen()) return;
  if (HeaderIndex() == 1 && CurrentModule()) {
    // The claim list waits behind the home screen, out of sight and still
    // known, so choosing it again brings it back.
    FKeptClaimList = CurrentModule();
    DetachModule(FKeptClaimList.data());
    FKeptClaimList->hide();
    SetHeaderIndex(-1);
  } else if (!CloseModuleForm()) {
    return;
  }
  FHomeScreen = TfrmBaseSDI::CreateDocked<TfrmSplashSDI>(this, QString::fromLatin1(kApplicationTitle));
}

// ---- backup and restore

void TfrmMain::BackupDataClick() {
  const QString proposed =
      gDataFolder + QStringLiteral("Backup_") + QDate::currentDate().toString(QStringLiteral("MMddyyyy")) + ".ubf";
  QString name = Dialogs().SaveFileNameWithNote(this, QStringLiteral("Backup Data"), proposed,
                                                QStringLiteral("Dalquintor Data (*.ubf)"),
                                                QString::fromLatin1(kBackupNotEncryptedNote));
  if (name.isEmpty()) return;
  if (QFileInfo(name).suffix().isEmpty()) name += QStringLiteral(".ubf");
  QApplication::setOverrideCursor(Qt::WaitCursor);
  TfrmProgress progress(this);
  const auto restore = qScopeGuard([&] {
    progress.close();
    QApplication::restoreOverrideCursor();
  });
  progress.pnlOperation->setText(QStringLiteral("Backing Up Database"));
  progress.Maximum = 1;
  progress.show();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  const int64_t records = WriteBackupFile(*KRVdbMain, name.toStdString(), [&](int64_t) {
    progress.pbMain->setValue((progress.pbMain->value() + 10) % 1000);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  });
  progress.pbMain->setValue(1000);
  Dialogs().MessageBox(this,
                       QString::number(records) + QStringLiteral(" Records Backed Up.\n\n") +
                           QString::fromLatin1(kBackupNotEncryptedNote),
                       QStringLiteral("Vexmor Claim UB04 v1.01"), TMsgKind::Information, TMsgButtons::Ok);
}

namespace {

// Why a restore brought back fewer records than its backup holds (the
// backup's own message counted them all); empty when it brought back all.
QString RecordsLeftOutNote(TRestoreMode mode, int64_t inBackup, int64_t restored) {
  if (restored >= inBackup) return {};
  const QString counts = QStringLiteral("\n%1 of the backup's %2 records were not restored: ")
                             .arg(inBackup - restored)
                             .arg(inBackup);
  if (mode == TRestoreMode::Append)
    return counts + QStringLiteral("they are in the database already, and Append keeps what is there.");
  return counts + QStringLiteral("each repeats a record the backup holds already (a claim's line or link given "
                                 "twice), or is a claim's part that no restored claim names.");
}

}  // namespace

void TfrmMain::RestoreDataClick() {
  const QString name =
      Dialogs().OpenFileName(this, QStringLiteral("Restore Data"), gDataFolder, QStringLiteral("Dalquintor Data (*.ubf)"));
  if (name.isEmpty()) {
    UpgradeSchema();
    return;
  }
  int64_t restored = 0;
  QString note, locked;
  {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    TfrmProgress progress(this);
    const auto restore = qScopeGuard([&] {
      progress.close();
      QApplication::restoreOverrideCursor();
    });
    // The whole file is read and checked before anything is asked or changed.
    TBackupCheck check = CheckBackupFile(*KRVdbMain, name.toStdString());
    if (IsRefusedBackupVersion(check.Version)) {
      note = QStringLiteral("\nBackups of version %1 cannot be restored.").arg(QString::fromStdString(check.Version));
    } else {
      QApplication::restoreOverrideCursor();
      const int mode = AskRestoreMode ? AskRestoreMode() : TdlgRestore::kCancel;
      QApplication::setOverrideCursor(Qt::WaitCursor);
      if (mode == TdlgRestore::kAppend || mode == TdlgRestore::kRestore || mode == TdlgRestore::kReplace) {
        // The screens' datasets let go of the tables first.
        if (!CloseCurrentModule()) return;
        progress.pnlOperation->setText(QStringLiteral("Restoring Database"));
        progress.Maximum = std::max<qint64>(1, check.Records);
        progress.show();
        KRVtblSettings->Close();
        const auto reopen = qScopeGuard([this] { KRVtblSettings->Open(); });
        check.KeepOnlyWhatModeUses(TRestoreMode(mode));
        try {
          restored = RestoreBackupFile(*KRVdbMain, name.toStdString(), TRestoreMode(mode),
                                       [&](int64_t done) { progress.SetPosition(done); }, &check);
          note = RecordsLeftOutNote(TRestoreMode(mode), check.Records, restored);
        } catch (const EBackupLocked& error) {
          // The restore is one transaction: it was rolled back whole.
          locked = QString::fromStdString(error.what());
        }
        progress.SetPosition(progress.Maximum);
      }
    }
  }
  if (locked.isEmpty()) {
    Dialogs().MessageBox(this, QString::number(restored) + QStringLiteral(" Records Restored.") + note,
                         QStringLiteral("Vexmor Claim UB04 v1.01"), TMsgKind::Information, TMsgButtons::Ok);
  } else {
    Dialogs().MessageBox(this, locked, QStringLiteral("Vexmor Claim UB04 v1.01"), TMsgKind::Warning, TMsgButtons::Ok);
  }
  ShowHomeScreen();
  UpgradeSchema();
}

void TfrmMain::FormActivate() {
  // The desktop's warning beep is the user's own setting here; the window
  // leaves it as it is.
}

void TfrmMain::pnlBaseResize() {
  pnlHelpInfo->move(int(std::lround((pnlBase->width() - pnlHelpInfo->width()) / 2.0)),
                    (pnlTitle->height() - pnlHelpInfo->height()) / 2);
}

void TfrmMain::FormClose(bool& freeForm) {
  TfrmBaseMain::FormClose(freeForm);
  delete FChildForms;
  FChildForms = nullptr;
}

void TfrmMain::FormDestroy() {
  TfrmBaseMain::FormDestroy();
  CloseBatchFile();
  if (MainInstance() == this) {
    MainFormHooks().RemoveChildForm = nullptr;
    MainFormHooks().ShowPopup = nullptr;
  }
  if (FCodeListsLoaded && ClaimServices().FreeCodeLists) ClaimServices().FreeCodeLists();
  FCodeListsLoaded = false;
}

bool TfrmMain::RecordActivity(QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
      FLastActivity = QDateTime::currentDateTime();
      break;
    default:
      break;
  }
  return false;  // never handled here
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  if (watched == pnlBase && event->type() == QEvent::Resize) pnlBaseResize();
  return TfrmBaseMain::eventFilter(watched, event);
}

void TfrmMain::changeEvent(QEvent* event) {
  TfrmBaseMain::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

// ---- start-up checks, inactivity lock and shut-down

void TfrmMain::FormShow() {
  TfrmBaseMain::FormShow();
  if (FTerminateRequested) return;
  // The checks (the program password among them) come first: nobody who
  // does not know the password is asked anything or changes a setting.
  StartupChecks();
  if (FTerminateRequested) return;
  RunGuarded(this, [this] {
    if (!CheckFirstRun()) return;
    const TMsgResult answer = Dialogs().MessageBox(
        this,
        QStringLiteral("Welcome to Vexmor Claim UB04. Would you like to go to the Settings page to set up some "
                       "default fields?"),
        QString::fromLatin1(kApplicationTitle), TMsgKind::Information, TMsgButtons::YesNo);
    if (answer != TMsgResult::Yes) return;
    TakeFirstRunOffer();
    ShowModule(9);
  });
}

void TfrmMain::TakeFirstRunOffer() {
  KRVtblSettings->Open();
  KRVtblSettings->Refresh();
  if (!CheckFirstRun()) return;
  try {
    KRVtblSettings->Edit();
    KRVtblSettings->FieldByName("FirstRun")->SetAsFloat(1);
    KRVtblSettings->Post();
  } catch (const std::exception& error) {
    if (RecordConflictCode(error) == 0) throw;
    KRVtblSettings->Cancel();
    KRVtblSettings->Refresh();
    if (CheckFirstRun()) throw;
  }
}

void TfrmMain::doRunBranding() { setWindowTitle(QString::fromLatin1(kApplicationTitle)); }

void TfrmMain::StartupChecks() {
  doRunBranding();
  gCurrentYear2 = QDate::currentDate().toString(QStringLiteral("yy"));
  try {
    gBrandURL = ReadBrandSetting(QStringLiteral("URL"));
    gUpdateURL = ReadBrandSetting(QStringLiteral("UPDATE_URL"));
    gUpdateURLManual = ReadBrandSetting(QStringLiteral("UPDATE_URL_MANUAL"));
    if (gUpdateURLManual.isEmpty()) gUpdateURLManual = gUpdateURL;
    KRVtblSettings->Open();
    const QString stored = DigestPlainProgramPassword(StoredProgramPassword());
    if (!stored.isEmpty()) {
      CheckProgramPassword(stored);
      tmrInactivity->start();
    }
    CheckCodesVersion();
  } catch (const EAppError& error) {
    // The missing-branding text says itself that the program closes.
    if (error.Code() == kErrBrandFileMissing) EndWithText(QString::fromUtf8(error.what()));
    else EndWithMessage(QString::fromUtf8(error.what()));
    return;
  } catch (const std::exception& error) {
    EndWithMessage(QString::fromUtf8(error.what()));
    return;
  }
  if (CheckUpdateSettings()) doRunUpdate(gUpdateURL);
}

void TfrmMain::CheckProgramPassword(const QString& stored) {
  const QString answer = AskProgramPassword ? AskProgramPassword() : QString();
  if (answer.isEmpty()) throw EStartupException("Password Canceled.");
  if (!ProgramPasswordMatches(stored, answer)) throw EStartupException("Incorrect Password.");
}

QString TfrmMain::DigestPlainProgramPassword(const QString& stored) {
  if (stored.isEmpty() || IsProgramPasswordDigest(stored)) return stored;
  const QString digest = HashProgramPassword(stored);
  try {
    // Only over the value read: one set elsewhere meanwhile stays.
    TKRVQuery update;
    update.SetDatabaseName(kDatabaseName);
    update.SetSQL("UPDATE tblSettings SET ProgPassword = :DIGEST WHERE ProgPassword = :PLAIN");
    update.ParamByName("DIGEST").SetAsString(digest.toStdString());
    update.ParamByName("PLAIN").SetAsString(QStringToAnsi(stored));
    update.ExecSQL();
    // The settings table's kept record must not write the old text back.
    if (KRVtblSettings->Active()) {
      KRVtblSettings->Close();
      KRVtblSettings->Open();
    }
  } catch (const std::exception&) {
  }
  return digest;
}

void TfrmMain::CheckCodesVersion() {
  KRVTblVersion->Open();
  const std::string version = KRVTblVersion->FieldByName("CodesVersion")->GetAsString();
  KRVTblVersion->Close();
  if (version != kCodesVersion) {
    throw EStartupException(
        "Application Version does not match the Database Version.  Application will now close." +
        SupportLine().toStdString());
  }
}

void TfrmMain::EndWithMessage(const QString& text) {
  EndWithText(text + QStringLiteral("\nProgram will now close.") + SupportLine());
}

void TfrmMain::EndWithText(const QString& text) {
  Dialogs().MessageBox(this, text, QString::fromLatin1(kApplicationTitle), TMsgKind::Error, TMsgButtons::Ok);
  TerminateApplication();
}

void TfrmMain::doRunUpdate(const QString& address) {
  if (gPortable) return;
  // The updater's failures are not reported.
  Dialogs().StartProgram(QDir(ExecutableFolder()).filePath(QStringLiteral("wuwstub.exe")), {address});
}

void TfrmMain::CheckforUpdate1Click() {
  const QString updater = QDir(ExecutableFolder()).filePath(QStringLiteral("wuwstub.exe"));
  if (!gPortable && !DocumentThere(this, QStringLiteral("The updater"), updater)) return;
  doRunUpdate(gUpdateURLManual);
}

void TfrmMain::tmrInactivityTimer() {
  const QDateTime now = QDateTime::currentDateTime();
  if (FLocked || (FLastActivity.isValid() && now <= FLastActivity.addSecs(5 * 60))) return;
  tmrInactivity->stop();
  try {
    if (!StoredProgramPassword().isEmpty()) LockProgram();
  } catch (const EStartupException& error) {
    EndWithMessage(QString::fromUtf8(error.what()));
    return;
  } catch (const std::exception&) {
    // The settings row could not be read (the file busy or gone for a
    // moment): the next tick tries again.
  }
  // Also without a password: one set later locks at the next idle tick.
  tmrInactivity->start();
}

QString TfrmMain::StoredProgramPassword() {
  TKRVQuery query;
  query.SetDatabaseName(kDatabaseName);
  query.SetSQL("Select ProgPassword from tblSettings");
  query.Open();
  const std::string stored = query.IsEmpty() ? std::string() : query.FieldByName("ProgPassword")->GetAsString();
  query.Close();
  return AnsiToQString(stored);
}

void TfrmMain::LockProgram() {
  // What the program shows stays out of sight while it is locked.
  QList<QPointer<QWidget>> hidden;
  auto hide = [&hidden](QWidget* widget) {
    if (!widget || !widget->isVisible()) return;
    widget->hide();
    hidden << widget;
  };
  // The box the clerk was in gets the focus back when the program opens again.
  QPointer<QWidget> focused = QApplication::focusWidget();
  hide(CurrentModule());
  for (QWidget* popup : PopupLists()) hide(popup);
  // Every other window too, wherever it was opened from. A dialog hiding
  // would end the wait for its answer, so it keeps its frame and its
  // contents go; what pops up (a menu, a calendar, a tip) is closed for good.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window == this || !window->isVisible()) continue;
    const Qt::WindowType type = window->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip) {
      window->hide();
    } else if (qobject_cast<QDialog*>(window)) {
      for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isWindow()) hide(child);
    } else {
      hide(window);
    }
  }
  FLocked = true;
  const auto unlock = qScopeGuard([&] {
    FLocked = false;
    for (const QPointer<QWidget>& widget : hidden)
      if (widget) widget->show();
    if (focused && focused->isVisible()) focused->setFocus();
  });
  const QString title = QString::fromLatin1(kApplicationTitle);
  if (!AskProgramPassword) throw EStartupException("Password Canceled.");
  for (;;) {
    const QString answer = AskProgramPassword();
    QString stored;
    try {
      stored = StoredProgramPassword();
    } catch (const std::exception& error) {
      Dialogs().MessageBox(this, QStringLiteral("The program password cannot be read now:\n") +
                                     QString::fromUtf8(error.what()) + QStringLiteral("\nPlease try again."),
                           title, TMsgKind::Warning, TMsgButtons::Ok);
      continue;
    }
    // Removed meanwhile (here or at another workstation): nothing to ask.
    if (stored.isEmpty()) return;
    if (answer.isEmpty()) {
      // Cancel ends the program once the open screen lets go, as File >
      // Exit does: its unsaved changes saved (Yes) or given up (No). Cancel
      // there, or a save that was refused, asks for the password again;
      // the screen then shows what was typed, the focus where the message
      // pointed.
      if (!CurrentModule() || CurrentModule()->FormCloseQuery()) throw EStartupException("Password Canceled.");
      if (QWidget* mend = CurrentModule()->focusWidget()) focused = mend;
      continue;
    }
    if (ProgramPasswordMatches(stored, answer)) return;
    Dialogs().MessageBox(this, QStringLiteral("Incorrect Password. Please type the program password again."), title,
                         TMsgKind::Warning, TMsgButtons::Ok);
  }
}

bool TfrmMain::FormCloseQuery() {
  const bool mayClose = TfrmBaseMain::FormCloseQuery();
  if (!FTerminateRequested) {
    // Offered whether or not the module let the window close.
    RunGuarded(this, [this] {
      if (CheckBackupSettings() && ShowBackupPrompt) ShowBackupPrompt();
    });
  }
  return mayClose;
}

int TfrmMain::ReadSetting(const char* column) {
  if (!KRVtblSettings->Active()) KRVtblSettings->Open();
  const TKRVField* field = KRVtblSettings->FieldByName(column);
  return field->IsNull() ? 0 : field->GetAsInteger();
}

bool TfrmMain::CheckUpdateSettings() {
  gUpdateType = ReadSetting("UpdateType");
  return gUpdateType == 1;
}

#define KRV_SETTING_READER(method, column) \
  bool TfrmMain::method() {                \
    gSettingValue = ReadSetting(column);   \
    return gSettingValue == 1;             \
  }
KRV_SETTING_READER(CheckBackupSettings, "BackupType")
KRV_SETTING_READER(CheckPrintMode, "PrintMode")
KRV_SETTING_READER(CheckOutputMode, "PrintColorOutput")
KRV_SETTING_READER(CheckChargesTotals, "PrintChargesTotals")
KRV_SETTING_READER(CheckClaimBehaveSettings, "OpenClaimBehave")
KRV_SETTING_READER(CheckFL52Settings, "FL52Type")
KRV_SETTING_READER(CheckFL53Settings, "FL53Type")
KRV_SETTING_READER(CheckDefaultProviderSettings, "DefaultP_Settings")
#undef KRV_SETTING_READER

bool TfrmMain::CheckFirstRun() { return ReadSetting("FirstRun") == 0; }

void TfrmMain::ZeroDollar() {
  gSettingValue = ReadSetting("ZeroDollar");
  gPrintZeroDollar = gSettingValue == 1;
}

// ---- help and web commands (shell failures are not reported)

void TfrmMain::actHelpAboutExecute() {
  const QString path = QDir(ExecutableFolder()).filePath(QStringLiteral("VexmorUB04.chm"));
  if (DocumentThere(this, QStringLiteral("The user guide"), path)) Dialogs().OpenWithShell(path);
}

void TfrmMain::QuickStartGuide1Click() {
  const QString path = QDir(ExecutableFolder()).filePath(QStringLiteral("Quick Start Guide.pdf"));
  if (DocumentThere(this, QStringLiteral("The quick start guide"), path)) Dialogs().OpenWithShell(path);
}

void TfrmMain::BuyClaim1Click() { Dialogs().OpenWithShell(gBrandURL); }

void TfrmMain::About1Click() {
  // The box frees itself when it closes, so it lives on the heap.
  QPointer<TfrmAbout> about = new TfrmAbout(this);
  about->exec();
}

void TfrmMain::mbtHomeScreenClick() { ShowHomeScreen(); }
