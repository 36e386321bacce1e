// TfrmMain: the program's main window, created first so its create handler
// does the start-up work before any other form exists: it fixes the data
// and database folders, connects the one database component KRVdbMain
// (DatabaseName "UB04", through which every dataset of the program reaches
// the database file), reads the user name, upgrades the schema, opens the
// settings table, installs the activity hook and builds the claim code
// lists.
//
// Folders: a program folder whose path holds "PIKEN UB04" or "MORVA UB04"
// (any letter case; the first wins) keeps the data in the program folder
// and the database in its "Database/" subfolder, and "MORVA UB04" makes the
// portable edition; otherwise both are the XDG data folder +
// "/Dalquintor/UB04/". The database is the file named in "DBPath.cfg" of
// the data folder (one enciphered line) when that file exists, else
// "ub04.krv" in the database folder, which is made from the program's
// schema when it is missing (DatabaseSchema.h).
//
// A database that cannot be opened shows one message ending in "Program
// will now close." and the window asks the program to end
// (TerminateRequested); nothing is then read from or written to any
// database, and the main block does not show the window.
#pragma once

#include <QDateTime>
#include <QList>
#include <QPointer>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/shell/FormBaseMain.h"
#include "app/shell/ModuleRegistry.h"
#include "app/shell/ShellHooks.h"
#include "platform/KRVSharedFile.h"

class QAction;
class QFrame;
class TNavigationBar;
class TfrmSplashSDI;
class QTimer;
class TKRVDatabase;
class TKRVQuery;
class TKRVTable;

// A failed start-up check; its text is shown before "Program will now close.".
class EStartupException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the clerk is told of a database file that could not be opened at
// `fileName` with `error`: a symbolic link at that name (the program opens
// a database only at its own name, never through a link) or a loop of
// links on its path is said in the clerk's words, with what to do and the
// engine's text after them in brackets; any other error's text as it is.
QString DatabaseNotOpenedText(const std::string& fileName, const std::exception& error);

class TfrmMain : public TfrmBaseMain {
 public:
  explicit TfrmMain(QWidget* parent = nullptr);
  ~TfrmMain() override;

  // The sub-folder of the data folder under the XDG data folder.
  virtual QString GetDataSubFolder() { return QStringLiteral("/Dalquintor/UB04/"); }

  void FormCreate() override;
  void FormClose(bool& freeForm) override;
  void FormDestroy() override;
  void FormActivate();
  void pnlBaseResize();
  // ---- modules, popup lists, claims and the batch file
  // Docks module `index` (0 to 15) from the module registry: the docked
  // module closes first (leaving the tabbed editor also closes the popup
  // lists); a module that refuses to close keeps its place. A claim list
  // kept behind the home screen is brought back instead of a second one.
  void ShowModule(int index) override;
  bool CloseCurrentModule() override;
  bool RemoveChildForm(const QString& className) override;
  int FindChildForm(const QString& className) const;
  bool ActivateChildForm(const QString& className);
  // Opens the popup list of module `index` (3 to 8, 10 to 15) for `caller`
  // and answers it; null when none opened.
  QWidget* ShowPopupList(int index, QWidget* caller);
  // The popup handlers: bring the open list of the class to the front,
  // called for `caller` (TfrmBaseToolbar::PopupCalled: its picks go there
  // now), or open one; answers the list. The claim screens' boxes open
  // their lists here too (MainFormHooks().ShowPopup).
  QWidget* ShowPopup(int index, QWidget* caller);
  void actPopupProviderExecute(QWidget* caller) { ShowPopup(3, caller); }
  void actPopupInsuranceExecute(QWidget* caller) { ShowPopup(4, caller); }
  void actPopupPatientExecute(QWidget* caller) { ShowPopup(5, caller); }
  void actPopupCodesListExecute(QWidget* caller) { ShowPopup(6, caller); }
  void actPopupDiagnosisListExecute(QWidget* caller) { ShowPopup(7, caller); }
  void actPopupProceduresListExecute(QWidget* caller) { ShowPopup(8, caller); }
  void actPopupECIListExecute(QWidget* caller) { ShowPopup(10, caller); }
  void actPopupPPSListExecute(QWidget* caller) { ShowPopup(11, caller); }
  void actPopupDiagProcListExecute(QWidget* caller) { ShowPopup(12, caller); }
  void actPopupCodeCodesListExecute(QWidget* caller) { ShowPopup(13, caller); }
  void actPopupProvider2Execute(QWidget* caller) { ShowPopup(14, caller); }
  // The open popup lists, in the order they were opened.
  QList<QWidget*> PopupLists() const;
  // Opens `claim` on its claim screen: the docked screen closes first (a
  // refusal keeps it and opens nothing), then the claim module's opener
  // (ClaimOpener()) takes the claim and the claim screen is docked.
  void OpenClaim(const TClaimToOpen& claim);
  // New with no module docked: a new claim on the form-entry screen.
  void actFileNewExecute();
  // Writes claim `claimId` to the ECH batch file, all its pages as one
  // piece (ClaimServices().WriteClaimPrintImage makes them in memory),
  // asking for the file (and whether to append to an existing one) when
  // none is open; false when the user cancels, nothing written then.
  // Every claim goes into the file at the chosen name, also when another
  // workstation replaced the file meanwhile (TKRVSharedFile), its pages
  // together: another writer's pages stand before or after them, never
  // between. A file removed meanwhile is asked for again; a claim that
  // could not be written raises an error, and nothing of it is in the file
  // (or the error says what piece is left). A piece of a page that this
  // program was writing when it stopped is taken back before the claim is
  // written; bytes at the file's end that are not a whole page are kept,
  // and the claim starts on a line of its own after a form-feed line
  // (TKRVSharedFile::Append). The clerk is told of either.
  // A file that lost its name (moved or removed) is asked for again in
  // words that say so and how many claims are still to be written (this
  // and `claimsAfter` more), the dialog opening at the lost file's name.
  bool OpenBatchFile(const QString& claimId, int claimsAfter = 0);
  // Asks for the batch file (and whether to append to an existing one)
  // when none is open, writing nothing: the next OpenBatchFile writes into
  // the file chosen here. False when the user cancels. So a run asks its
  // questions first and reads its claims after them.
  bool ReadyBatchFile();
  void CloseBatchFile();
  // A run of claims written by OpenBatchFile: begun, each claim written is
  // recorded with the file it went into (kept open for the run, so that
  // the file is known whatever becomes of its name); ended, where each
  // claim is is told (in the order written): in the file at its name, cut
  // away by another writer, gone with its file moved or renamed, or gone
  // with its file removed. `error`: a file could not be looked at (its
  // claims are then as the run's writes last found them).
  void BeginBatchRun();
  std::vector<TBatchClaimPlace> EndBatchRun(QString& error);
  const QString& BatchFileName() const { return FBatchFileName; }
  // Whether the last claim OpenBatchFile wrote was appended to what the file
  // held (a file already open, or one the user chose to append to), not
  // written into a file it created or overwrote.
  bool LastBatchPageAppended() const { return FLastPageAppended; }
  // Docks the home screen (the claim list, when docked, waits behind it).
  void ShowHomeScreen();
  void DockHomeScreen() override { ShowHomeScreen(); }
  TfrmSplashSDI* HomeScreen() const;
  // File menu: "Backup Data" and "Restore Data".
  void BackupDataClick();
  void RestoreDataClick();
  // The append/overwrite question for an existing batch file (1 append,
  // 5 overwrite, anything else cancels) and the restore mode question
  // (TdlgRestore's numbers); the dialogs unless a test answers.
  std::function<int(const QString& fileName)> AskAppendOverwrite;
  std::function<int()> AskRestoreMode;
  TNavigationBar* obrNavigation;

  // Connects KRVdbMain to "ub04.krv" in the database folder, made from the
  // program's schema when it is missing. Errors propagate.
  void OpenLocalDatabase();
  // The database file named by the first line of `pathFile` ("DBPath.cfg"),
  // deciphered. Raises EAppError when the file cannot be read, names no
  // file or is not a line of the text cipher, and an error naming it when
  // it is not a regular file.
  static std::string ReadDBPathFile(const QString& pathFile);
  // What the program does when "DBPath.cfg" is not a regular file.
  static constexpr char kDBPathFileLeftOut[] =
      "it is not read, and the program opens its own database, as it does without that file.";
  // Connects KRVdbMain to `fileName` with the database password; true at
  // once when it is connected already. Errors of the connect propagate.
  bool ConnectDatabase(const QString& fileName);
  // The user's login name, "Unknown" when the system does not tell it.
  static QString GetWindowsUserName();
  // Brings the database up to the current schema build (SchemaUpgrade.h).
  void UpgradeSchema();

  // Shows the window and runs the message loop; answers the exit code. A
  // program asked to end during creation or while being shown (a failed
  // start-up check) ends here with 1, its window hidden, before any loop.
  int ShowAndRun();
  // Asks the program to end: the main loop ends when it runs, and the main
  // block does not start it when asked during the create handler.
  void TerminateApplication();
  bool TerminateRequested() const { return FTerminateRequested; }

  // The application's message hook: the time of the last keyboard or
  // mouse input (null until the first).
  const QDateTime& LastActivity() const { return FLastActivity; }
  void SetLastActivity(const QDateTime& when) { FLastActivity = when; }

  // ---- start-up checks, inactivity lock and shut-down
  void FormShow() override;
  bool FormCloseQuery() override;
  // Caption, two-digit year, branding addresses, program password, code
  // version; then the automatic update when all passed and it is chosen.
  // A failed check shows its text with "Program will now close." and ends
  // the program.
  void StartupChecks();
  void CheckCodesVersion();
  void doRunBranding();
  // Starts the updater "wuwstub.exe" beside the executable with `address`
  // as its argument, without waiting; nothing in the portable edition.
  void doRunUpdate(const QString& address);
  void CheckforUpdate1Click();
  // Every 2 minutes: after 5 idle minutes, locks the program when the
  // settings row holds a program password now (read anew each time, so a
  // password set later, here or at another workstation, locks too). The
  // timer keeps running without a password.
  void tmrInactivityTimer();
  // The idle lock: every window that shows stored data is out of sight
  // (the docked screen, the popup lists, other windows of the program; a
  // dialog keeps its
  // frame, so that one waiting for its answer stays open, with its contents
  // hidden; menus and calendars that pop up are closed), and
  // the password is asked until it is right (a wrong one is said and
  // asked again). Cancel ends the program once the docked screen lets go,
  // as on closing it: its "Save Changes ?" answered No, or Yes and saved;
  // Cancel there or a refused save asks the password again, and the box
  // the refusal named has the focus once the program opens. Raises
  // EStartupException("Password Canceled.") when the program is to end;
  // whatever was hidden shows again on every way out.
  void LockProgram();
  bool Locked() const { return FLocked; }
  // The program password as the settings row holds it now, read anew from
  // the database (not through the settings table's kept record); empty:
  // none. Engine errors propagate.
  QString StoredProgramPassword();
  void actHelpAboutExecute();   // "VexmorUB04.chm" beside the executable
  void QuickStartGuide1Click();  // "Quick Start Guide.pdf" beside the executable
  void BuyClaim1Click();         // the shop address of "Brand.ini"
  void About1Click();
  void mbtHomeScreenClick();

  // Settings readers: each opens the settings table when closed, reads its
  // column of the settings row as an integer (NULL reads 0), keeps it in
  // the global named and answers whether it is 1.
  bool CheckUpdateSettings();        // UpdateType -> gUpdateType
  bool CheckBackupSettings();        // BackupType -> gSettingValue
  bool CheckPrintMode();             // PrintMode -> gSettingValue
  bool CheckOutputMode();            // PrintColorOutput -> gSettingValue
  bool CheckChargesTotals();         // PrintChargesTotals -> gSettingValue
  bool CheckClaimBehaveSettings();   // OpenClaimBehave -> gSettingValue
  bool CheckFL52Settings();          // FL52Type -> gSettingValue
  bool CheckFL53Settings();          // FL53Type -> gSettingValue
  bool CheckDefaultProviderSettings();  // DefaultP_Settings -> gSettingValue
  // True while FirstRun is 0 (the settings page not yet offered and taken).
  bool CheckFirstRun();
  // gPrintZeroDollar := ZeroDollar = 1; gSettingValue := ZeroDollar.
  void ZeroDollar();

  // How the program password is asked (empty text: cancelled). The
  // password dialog unless a test puts its own answer here.
  std::function<QString()> AskProgramPassword;
  // The automatic-backup prompt at close (TfrmBackUp unless replaced) and
  // the backup it may run (not built yet: nothing).
  std::function<void()> ShowBackupPrompt;
  std::function<void()> BackupData;

  std::unique_ptr<TKRVDatabase> KRVdbMain;
  std::unique_ptr<TKRVTable> KRVtblSettings, KRVTblVersion, tblBackup, tblRestore;
  std::unique_ptr<TKRVQuery> KRVQryAlter, KRVqryMain, KRVqryTop, KRVQryECH, qryDelData;
  QTimer* tmrInactivity;
  QFrame* pnlHelpInfo;
  // Help menu: "Quick Start Guide", "Check for Update", "Buy Forms",
  // "About", "Home Screen".
  QAction *QuickStartGuide1, *CheckforUpdate1, *BuyClaim1, *About1, *mbtHomeScreen;
  // Where the batch-file dialog starts (the portable edition: the user's
  // documents folder, never the downloads a browser fills; empty: the
  // dialog's own choice).
  QString dlgOpenBatchFolder;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void FixFolders();
  // The shared database named in "DBPath.cfg", or the local one (made when
  // missing). Errors propagate.
  void OpenDatabase();
  void ShowConnectFailure(const std::exception& error);
  // Says that the database opened read-only, and why, once at start:
  // otherwise the clerk learns it only when a save fails.
  void ShowReadOnlyNote();
  bool RecordActivity(QEvent* event);
  int ReadSetting(const char* column);
  // Stores the welcome question's Yes (FirstRun 1). Another workstation
  // that took the offer meanwhile already stored it: the row is read anew
  // first, and a record conflict whose row then holds 1 is that answer, not
  // a change lost. Any other conflict passes on.
  void TakeFirstRunOffer();
  // Asks the program password; raises EStartupException on cancel or mismatch.
  void CheckProgramPassword(const QString& stored);
  // A program password the settings row keeps as typed (an older version
  // stored it so) is replaced there by its salted digest, before it is
  // asked, so the same password opens the program and no clear text stays
  // in the file. A file that cannot be written now (read-only, the row
  // held elsewhere) keeps it, and it is still only compared by its digest.
  // Answers the digest (`stored` itself when it is one, or empty).
  QString DigestPlainProgramPassword(const QString& stored);
  void EndWithMessage(const QString& text);
  // Shows `text` as it is and ends the program.
  void EndWithText(const QString& text);

  struct TChildForm {
    QString ClassName;
    QPointer<QWidget> Form;
  };
  QList<TChildForm>* FChildForms = nullptr;
  QPointer<TfrmBaseToolbar> FKeptClaimList;  // the claim list behind the home screen
  QPointer<TfrmSplashSDI> FHomeScreen;
  // How a chosen batch file starts: a new file, or an existing one
  // appended to or overwritten.
  enum class TBatchStart { New, Append, Overwrite };
  // The batch-file dialog and, for a file that exists, the append/
  // overwrite question; false when either is cancelled. After the file
  // `lost` lost its name, the dialog opens at that name and says why it
  // asks, with the `claimsLeft` claims still to be written.
  bool ChooseBatchFile(QString& name, TBatchStart& start, const QString& lost = QString(), int claimsLeft = 0);
  // Whether a batch file is open and still at its name.
  bool BatchFileReady() const;
  // What the clerk is told of the batch file's end after a write to it
  // (`written`: the page went in): a piece of a page taken back, bytes
  // that are not a whole page kept. Each sentence after a line break; ""
  // when there is nothing to tell.
  static QString BatchFileEndText(const QString& name, const TKRVSharedFile& batch, bool written);
  std::unique_ptr<TKRVSharedFile> FBatchFile;
  TKRVSharedFile::TRun FBatchRun;
  // The file ReadyBatchFile chose, for the next page written.
  bool FBatchChosen = false;
  QString FChosenBatchName;
  TBatchStart FChosenBatchStart = TBatchStart::New;
  void SetFirstStartPlacement();
  QDateTime FLastActivity;
  QString FBatchFileName;
  bool FLastPageAppended = false;
  bool FTerminateRequested = false;
  bool FCodeListsLoaded = false;
  bool FLocked = false;
  int FDatabasePasswordAsked = 0;  // database password prompts shown
  QObject* FActivityHook = nullptr;  // owned by the window
};

// The program's main window while it exists, else null.
TfrmMain* frmMain();
