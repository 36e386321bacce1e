#include "app/shell/SchemaUpgrade.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QString>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/AppErrors.h"
#include "app/shell/BackupDialogs.h"
#include "app/shell/DatabaseSchema.h"
#include "app/shell/ShellHooks.h"
#include "platform/dataset/KRVDataDefs.h"
#include "engine/client/KRVClientWindows.h"
#include "engine/client/KRVDatabase.h"
#include "engine/sql/KRVQuery.h"
#include "engine/client/KRVTable.h"
#include "engine/disk/KRVFileFormat.h"
#include "platform/KRVRegularFile.h"
#include "platform/dataset/KRVField.h"

std::function<void(const std::string& statement)> gUpgradeStatementHook;
int gUpgradeWaitMs = 10 * 60 * 1000;

namespace {

// Each statement on its own: the query is closed and its text replaced.
void Prepare(TKRVQuery& query, const std::string& text) {
  query.Close();
  query.SetSQL(std::string());
  query.SetSQL(text);
}

// Runs the statement `text`; with `meanwhile`, on a thread of its own
// while the window moves (TUpgradeWait::Meanwhile).
void Run(TKRVQuery& query, const std::string& text,
         const std::function<void(const std::function<void()>&)>& meanwhile = {}) {
  if (gUpgradeStatementHook) gUpgradeStatementHook(text);
  Prepare(query, text);
  if (meanwhile) meanwhile([&] { query.ExecSQL(); });
  else query.ExecSQL();
}

int ReadBuild(TKRVQuery& query) {
  query.Close();
  query.SetSQL("Select BuildVersion From TblVersion");
  query.Open();
  const std::string text = query.FieldByName("BuildVersion")->GetAsString();
  query.Close();
  bool ok = false;
  const int build = QString::fromStdString(text).trimmed().toInt(&ok);
  if (!ok) AppRaise(kErrSchemaBuildNotNumber, text);
  return build;
}

// The present-on-admission indicator columns of tbl_PARTE_Main.
std::vector<std::string> IndicatorColumns() {
  std::vector<std::string> columns = {"iFL67 Char(1)"};
  for (char letter = 'A'; letter <= 'Q'; ++letter) columns.push_back(std::string("iFL67_") + letter + " Char(1)");
  for (const char* letter : {"A", "B", "C"}) columns.push_back(std::string("iFL72_") + letter + " Char(1)");
  return columns;
}

std::string IndicatorStatement() {
  std::string lines = "ALTER TABLE tbl_PARTE_Main\r\n ADD(\r\n";
  for (const std::string& column : IndicatorColumns()) lines += column + ",\r\n";
  lines.resize(lines.size() - 3);
  return lines + "\r\n)";
}

// One step of the upgrade: the columns it adds to one table, the first
// value it gives a settings column, and the statement that advances the
// build.
struct TUpgradeStep {
  int Below;                         // runs when the build read is below it
  std::string Table;
  std::vector<std::string> Columns;  // "NAME type"
  std::string Alter;                 // adds them all
  std::string Fill;                  // "" or the settings column given `Value`
  std::string Value;
  std::string Version;
};

std::vector<TUpgradeStep> UpgradeSteps() {
  const auto settings = [](int below, const char* column, const char* value, const std::string& version) {
    return TUpgradeStep{below, "tblSettings", {std::string(column) + " INTEGER"},
                        std::string("ALTER TABLE tblSettings\r\nADD (") + column + " INTEGER)", column, value,
                        version};
  };
  return {
      {32, "tbl_PARTB_Main", {"FL49_A Char(20)"}, "ALTER TABLE tbl_PARTB_Main\r\nADD (FL49_A Char(20))", "", "",
       "UPDATE tblVersion SET BuildVersion='32' Where BuildVersion='28'"},
      {36, "tbl_PARTE_Main", IndicatorColumns(), IndicatorStatement(), "", "",
       "UPDATE tblVersion SET BuildVersion='36' Where BuildVersion='32'"},
      settings(37, "ZeroDollar", "0", "UPDATE tblVersion SET BuildVersion='37' Where BuildVersion='36'"),
      // Build 54 never existed; a file claiming it skips this step.
      settings(54, "PrintColorOutput", "0", "UPDATE tblVersion SET BuildVersion='55' Where BuildVersion='37'"),
      settings(65, "PrintChargesTotals", "1", "UPDATE tblVersion SET BuildVersion='65'"),
  };
}

// The columns of `columns` ("NAME type") that `table` lacks.
std::vector<std::string> MissingColumns(TKRVDatabase& db, const std::string& table,
                                        const std::vector<std::string>& columns) {
  TKRVTable t;
  t.SetDatabaseName(db.DatabaseName());
  t.SetTableName(table);
  t.InitFieldDefs();
  std::vector<std::string> missing;
  for (const std::string& column : columns)
    if (t.FieldDefs().IndexOf(column.substr(0, column.find(' '))) < 0) missing.push_back(column);
  return missing;
}

// One thing the upgrade does: a statement, or the filling of the code
// tables it found empty.
struct TUpgradeAction {
  std::string Statement;               // "" for the filling
  std::vector<std::string> Fill = {};  // the code tables to fill
  std::vector<std::string> Made = {};  // of those, the ones this run makes
};

// The statements of one step, from wherever a run cut short left it: the
// columns the table has already are not added again, and a settings
// column found there gets its first value only where it holds none.
void PlanStep(TKRVDatabase& db, const TUpgradeStep& step, std::vector<TUpgradeAction>& plan) {
  const std::vector<std::string> missing = MissingColumns(db, step.Table, step.Columns);
  if (missing.size() == step.Columns.size()) {
    plan.push_back({step.Alter});
  } else if (!missing.empty()) {
    std::string items;
    for (const std::string& column : missing) items += (items.empty() ? "" : ", ") + column;
    plan.push_back({"ALTER TABLE " + step.Table + " ADD (" + items + ")"});
  }
  if (!step.Fill.empty()) {
    std::string fill = "UPDATE tblSettings SET " + step.Fill + "=" + step.Value;
    if (missing.empty()) fill += " WHERE " + step.Fill + " IS NULL";
    plan.push_back({fill});
  }
  plan.push_back({step.Version});
}

// Closes the settings table while its columns change (a table open in this
// program would refuse the change) and opens it again afterwards, with
// the new columns, when it was open.
class TSettingsClosed {
 public:
  explicit TSettingsClosed(TKRVTable* settings) : FSettings(settings && settings->Active() ? settings : nullptr) {
    if (FSettings) FSettings->Close();
  }
  ~TSettingsClosed() {
    if (!FSettings) return;
    try {
      FSettings->Open();
      FSettings->Refresh();
    } catch (...) {
      // The upgrade's own error is the one to report; the table stays closed.
    }
  }

 private:
  TKRVTable* FSettings;
};

bool TableEmpty(TKRVQuery& query, const std::string& table) {
  Prepare(query, "SELECT COUNT(*) FROM " + table);
  query.Open();
  const bool empty = query.Field(0)->GetAsInteger() == 0;
  query.Close();
  return empty;
}

// Makes the code tables that early files lack and fills them with the
// built-in codes. A table made but not filled (a run cut short between
// the two, or one made without the codes at hand) is empty: it is filled
// too.
void PlanCodeTables(TKRVDatabase& db, TKRVQuery& query, std::vector<TUpgradeAction>& plan) {
  const bool filler = bool(ClaimServices().FillCodeTables);
  TUpgradeAction fill;
  for (const std::string& name : LateCodeTables()) {
    if (db.TableExists(name)) {
      if (filler && TableEmpty(query, name)) fill.Fill.push_back(name);
      continue;
    }
    plan.push_back({CodeTableStatement(name)});
    fill.Made.push_back(name);
    fill.Fill.push_back(name);
  }
  query.Close();
  if (!fill.Fill.empty() && filler) plan.push_back(fill);
}

// Fills the code tables; when the filling fails the tables made by this
// run go again, so the next start tries anew.
void FillEmptyCodeTables(TKRVDatabase& db, TKRVQuery& query, const TUpgradeAction& fill) {
  query.Close();
  try {
    if (gUpgradeStatementHook) gUpgradeStatementHook("fill code tables");
    ClaimServices().FillCodeTables(db, fill.Fill);
  } catch (...) {
    for (const std::string& name : fill.Made) {
      try {
        Run(query, "DROP TABLE " + name);
      } catch (...) {
        // The filling's error is the one to report.
      }
    }
    throw;
  }
}

// The list tables as this program wants them, whatever the build: the
// code/code key a counter (with its primary key) and the list tables'
// secondary indexes. Each step looks first, so a file that has them is
// not touched.
void PlanListTables(TKRVDatabase& db, std::vector<TUpgradeAction>& plan) {
  TKRVTable table;
  table.SetDatabaseName(db.DatabaseName());
  table.SetTableName("tblCodeCodes");
  table.InitFieldDefs();
  const int id = table.FieldDefs().IndexOf("ID");
  if (id >= 0 && table.FieldDefs()[id].DataType != ftAutoInc)
    plan.push_back({"ALTER TABLE tblCodeCodes MODIFY (ID AUTOINC, PRIMARY KEY (ID))"});
  std::string last;
  for (const TListIndex& index : ListIndexes()) {
    if (last != index.Table) {
      table.Close();
      table.SetTableName(index.Table);
      table.IndexDefs().SetUpdated(false);
      table.IndexDefs().Update();
      last = index.Table;
    }
    if (table.IndexDefs().IndexOf(index.Name) < 0)
      plan.push_back({std::string("CREATE INDEX ") + index.Name + " ON " + index.Table + " (" + index.Column + ")"});
  }
}

// The wait window of an upgrade that takes more than a second: the
// program's progress window (TfrmProgress, owned by `owner`, without a
// title bar, so it offers no close button that could not close it), with
// the step the upgrade is at of how many, from the first step begun once
// the upgrade has run kUpgradeWindowDelayMs; it goes when the upgrade ends
// or fails. Each step is painted as it begins. A statement runs on a thread
// of its own (Meanwhile) while this, the user-interface thread, keeps the
// window moving: a statement that changes a table's structure moves the
// bar over most of its step as its rows are copied (TUpgradeWindows), and
// then, while the change is saved, and through every other statement, the
// bar moves on towards the step's end and the line below it says what the
// step does and for how long it has run. While the upgrade waits for
// another workstation's, the window says so at once, and how long it has
// waited.
class TUpgradeWait {
 public:
  explicit TUpgradeWait(QWidget* owner) : FOwner(owner) { FClock.start(); }
  ~TUpgradeWait() {
    if (FWindow) FWindow->close();
  }
  TUpgradeWait(const TUpgradeWait&) = delete;
  TUpgradeWait& operator=(const TUpgradeWait&) = delete;

  // Another workstation is upgrading the database: the window shows that
  // at once, its bar busy, until the next Begin. User input waits.
  void WaitForOther() {
    Show();
    FWindow->pnlOperation->setText(UpgradeElsewhereText());
    FWindow->pbMain->setRange(0, 0);
    Waited(0);
  }
  // The wait for the other workstation has lasted `ms` milliseconds.
  void Waited(qint64 ms) {
    FLine->setText(UpgradeWaitedText(ms));
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  // Step `step` (from 1) of `steps` begins; the window shows it at once.
  void Begin(int step, int steps) {
    FStep = step;
    FSteps = steps;
    FCopied = -1;
    FCopyEnd = -1;
    FStepClock.start();
    if (Update()) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  // The statement's rows are copied up to `percent` (from its thread).
  void Copied(int percent) { FCopied = std::clamp(percent, 0, 100); }
  // Its rows are all copied; the change is being saved (from its thread).
  void CopyDone() {
    if (FCopied >= 0) FCopyEnd = FStepClock.elapsed();
  }
  // Runs `work` on a thread of its own and waits for it, the window moving
  // meanwhile; its error passes on.
  void Meanwhile(const std::function<void()>& work) {
    std::exception_ptr error;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread worker([&] {
      try {
        work();
      } catch (...) {
        error = std::current_exception();
      }
      const std::lock_guard<std::mutex> lock(mutex);
      done = true;
      ended.notify_one();
    });
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        if (ended.wait_for(lock, std::chrono::milliseconds(kTickMs), [&] { return done; })) break;
      }
      Update();
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    worker.join();
    if (error) std::rethrow_exception(error);
  }

 private:
  // How often the window moves while a statement runs.
  static constexpr int kTickMs = 50;
  // A step's bar in thousandths: the copy of the rows takes kCopyShare of
  // it; what follows moves on towards its end, half of the rest every
  // kHalfMs, never reaching it before the step ends.
  static constexpr int kStepUnits = 1000, kCopyShare = 800, kHalfMs = 3000;

  // The window for the step in hand, once it shows; false while it does
  // not.
  bool Update() {
    if (FSteps == 0 || (!FWindow && FClock.elapsed() < kUpgradeWindowDelayMs)) return false;
    Show();
    const qint64 ran = FStepClock.elapsed();
    const int copied = FCopied;
    const qint64 copyEnd = FCopyEnd;
    int within = 0;
    QString line;
    if (copied >= 0 && copyEnd < 0) {
      within = copied * kCopyShare / 100;
      line = UpgradeCopyText(copied);
    } else {
      const int from = copied >= 0 ? kCopyShare : 0;
      const qint64 since = copied >= 0 ? ran - copyEnd : ran;
      within = from + int((kStepUnits - 1 - from) * (1.0 - std::exp2(-double(since) / kHalfMs)));
      if (ran >= 1000) line = UpgradeStepRunText(copied >= 0, ran);
    }
    FWindow->pnlOperation->setText(UpgradeStepText(FStep, FSteps));
    FLine->setText(line);
    FWindow->pbMain->setRange(0, 1000);
    FWindow->Maximum = qint64(FSteps) * kStepUnits;
    FWindow->pbMain->setValue(int(((FStep - 1) * qint64(kStepUnits) + within) * 1000 / FWindow->Maximum));
    return true;
  }
  void Show() {
    if (FWindow) return;
    FWindow = std::make_unique<TfrmProgress>(FOwner);
    FWindow->setObjectName(QStringLiteral("frmUpgradeProgress"));
    // No title bar: the upgrade runs to its end, so there is nothing a
    // close button could do. The frame stands in for the window's border.
    FWindow->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    FWindow->setStyleSheet(QStringLiteral("#frmUpgradeProgress { border: 1px solid palette(dark); }"));
    FLine = new QLabel(FWindow.get());
    FLine->setObjectName(QStringLiteral("lblUpgradeTime"));
    FWindow->layout()->addWidget(FLine);
    FWindow->show();
  }

  QWidget* FOwner;
  QElapsedTimer FClock, FStepClock;
  std::unique_ptr<TfrmProgress> FWindow;
  QLabel* FLine = nullptr;  // the line under the bar (owned by the window)
  int FStep = 0, FSteps = 0;
  std::atomic<int> FCopied{-1};        // the copy's percent, -1 before (or without) one
  std::atomic<qint64> FCopyEnd{-1};  // when it ended, in the step's milliseconds
};

// The engine's wait window for a table change gives way to the upgrade's
// own while the upgrade runs: registered as the client's windows for the
// object's life, it makes wait windows that only tell the upgrade window
// how far the copy of the rows is (from the statement's thread), and never
// offer an Abort (the upgrade goes on to its end whatever is pressed).
// Questions, messages and the password dialog go to the windows that were
// registered before, on the user-interface thread.
class TUpgradeWindows : public TKRVClientWindows {
 public:
  explicit TUpgradeWindows(TUpgradeWait& wait) : FWait(wait), FPrevious(KRVRegisterClientWindows(this)) {}
  ~TUpgradeWindows() override { KRVRegisterClientWindows(FPrevious); }
  TUpgradeWindows(const TUpgradeWindows&) = delete;
  TUpgradeWindows& operator=(const TUpgradeWindows&) = delete;

  bool AskYesNo(const std::string& text) override {
    bool yes = false;
    OnInterfaceThread([&] { yes = FPrevious && FPrevious->AskYesNo(text); });
    return yes;
  }
  void ShowMessage(const std::string& text, TKRVMessageKind kind) override {
    OnInterfaceThread([&] {
      if (FPrevious) FPrevious->ShowMessage(text, kind);
    });
  }
  bool AskPassword(std::string& password) override {
    bool given = false;
    OnInterfaceThread([&] { given = FPrevious && FPrevious->AskPassword(password); });
    return given;
  }
  std::unique_ptr<TKRVWaitWindow> CreateWaitWindow() override { return std::make_unique<TStepWindow>(FWait); }

 private:
  // Runs `ask` on the user-interface thread (which handles its events
  // while a statement runs) and waits for it.
  static void OnInterfaceThread(const std::function<void()>& ask) {
    if (QThread::currentThread() == qApp->thread()) {
      ask();
      return;
    }
    QMetaObject::invokeMethod(qApp, ask, Qt::BlockingQueuedConnection);
  }

  class TStepWindow : public TKRVWaitWindow {
   public:
    explicit TStepWindow(TUpgradeWait& wait) : FWait(wait) {}
    void Start(const std::string&) override {}
    void ShowNow() override {}
    void SetProgress(int percent) override { FWait.Copied(percent); }
    void ProcessMessages() override {}
    bool Aborted() const override { return false; }
    void Finish() override { FWait.CopyDone(); }

   private:
    TUpgradeWait& FWait;
  };

  TUpgradeWait& FWait;
  TKRVClientWindows* FPrevious;
};

// The upgrade's turn on a shared database: one workstation at a time
// upgrades it. The turn is an exclusive open-file-description lock on the
// byte KRVShareLock::kBase + kProgramUpgradeTurn of the database file
// itself, far beyond its data and no lock of the engine's, taken on a
// handle of the turn's own, so nothing at any other name is made, followed
// or taken for the turn, and the turn can be held wherever the database
// can be opened. It is held from before the upgrade reads the build until
// it has run its last statement; the system lets go of it when its holder
// ends, however it ends. A workstation that may only read the file takes
// the byte shared: it waits for an upgrade under way and holds none up
// for long. A start that finds the turn taken waits for it, the window
// saying that another workstation is bringing the database up to date and
// for how long it has waited, at most gUpgradeWaitMs (EAppError
// kErrUpgradeElsewhere then), and goes on once it has it: the database is
// then up to date, or its upgrader died and this start finishes the
// upgrade. Where the system refuses the lock itself (no lock, or no second
// handle, on that file system) the turn is not held and Error() says why:
// the upgrade then changes nothing and says so (kErrUpgradeTurn).
class TUpgradeTurn {
 public:
  TUpgradeTurn(const std::string& databaseFile, TUpgradeWait& wait) {
    if (databaseFile.empty()) return;
    if (!Open(databaseFile)) return;
    struct flock byte {};
    byte.l_type = FWritable ? F_WRLCK : F_RDLCK;
    byte.l_whence = SEEK_SET;
    byte.l_start = KRVShareLock::kBase + KRVShareLock::kProgramUpgradeTurn;
    byte.l_len = 1;
    QElapsedTimer clock;
    clock.start();
    bool waiting = false;
    for (;;) {
      if (::fcntl(FHandle, F_OFD_SETLK, &byte) == 0) {
        FHeld = true;
        return;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EACCES) {
        FError = std::strerror(errno);
        return;
      }
      if (!waiting) wait.WaitForOther();
      waiting = true;
      if (clock.elapsed() >= gUpgradeWaitMs)
        AppRaise(kErrUpgradeElsewhere, databaseFile, std::to_string(std::max(1, gUpgradeWaitMs / 60000)));
      wait.Waited(clock.elapsed());
      std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
    }
  }
  ~TUpgradeTurn() {
    // Closing the turn's own handle lets go of its lock (and of no lock
    // the engine holds on its handles).
    if (FHandle >= 0) ::close(FHandle);
  }
  TUpgradeTurn(const TUpgradeTurn&) = delete;
  TUpgradeTurn& operator=(const TUpgradeTurn&) = delete;

  // Whether the turn is held; where not, Error() says why (empty: no
  // database file, so nobody else's).
  bool Held() const { return FHeld; }
  const std::string& Error() const { return FError; }

 private:
  // How often a waiting start looks at the turn again.
  static constexpr int kRetryMs = 20;

  // The database file, at its own name (never through a link), writable
  // where this workstation may write it.
  bool Open(const std::string& databaseFile) {
    TKRVRegularFile file = KRVOpenRegularFile(databaseFile, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    FWritable = file.Handle >= 0;
    if (file.Handle < 0 && !file.NotRegular && (file.Error == EACCES || file.Error == EPERM || file.Error == EROFS))
      file = KRVOpenRegularFile(databaseFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    FHandle = file.Handle;
    if (FHandle >= 0) return true;
    FError = file.NotRegular ? "it is not a regular file" : std::strerror(file.Error);
    return false;
  }

  int FHandle = -1;
  bool FWritable = false;
  bool FHeld = false;
  std::string FError;
};

// Why no file can be made in `folder`: the system's error number when it
// refuses the writer (EACCES, EPERM, EROFS), else 0. A file made there
// without a name (O_TMPFILE) asks; where the file system makes none such,
// one made under a name of its own and removed at once.
int FolderRefusesFiles(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    const std::string name = folder + "/.ub04-write-check-" + std::to_string(::getpid());
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd >= 0) {
    ::close(fd);
    return 0;
  }
  return errno == EACCES || errno == EPERM || errno == EROFS ? errno : 0;
}

// Runs one action of the plan. A failure where the database's folder takes
// no file of this workstation's (the engine's rollback journal for the
// change could not be made: the change was not made) is told in the
// clerk's words, naming the folder.
void RunAction(TKRVDatabase& db, TKRVQuery& query, const TUpgradeAction& action, TUpgradeWait& wait) {
  try {
    if (action.Statement.empty()) {
      FillEmptyCodeTables(db, query, action);
    } else {
      Run(query, action.Statement, [&wait](const std::function<void()>& work) { wait.Meanwhile(work); });
    }
  } catch (const std::exception&) {
    const std::string file = db.DatabaseFileName();
    const std::string folder = QFileInfo(QString::fromStdString(file)).absolutePath().toStdString();
    if (!file.empty() && FolderRefusesFiles(folder) != 0) AppRaise(kErrDatabaseFolderNotWritable, file, folder);
    throw;
  }
}

}  // namespace

QString UpgradeStepText(int step, int steps) {
  return QStringLiteral("Upgrading the database: step %1 of %2").arg(step).arg(steps);
}

QString UpgradeElsewhereText() {
  return QStringLiteral("Another workstation is bringing the database up to date. Please wait...");
}

namespace {

// "1 second", "45 seconds", "1 minute", "2 minutes 5 seconds".
QString DurationText(qint64 ms) {
  const qint64 seconds = ms / 1000;
  const auto part = [](qint64 count, const char* one, const char* many) {
    return QString::number(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? one : many);
  };
  if (seconds < 60) return part(seconds, "second", "seconds");
  QString text = part(seconds / 60, "minute", "minutes");
  if (seconds % 60) text += QLatin1Char(' ') + part(seconds % 60, "second", "seconds");
  return text;
}

}  // namespace

QString UpgradeWaitedText(qint64 ms) {
  return QStringLiteral("Waited so far: %1 (the program waits at most %2).")
      .arg(DurationText(ms), DurationText(std::max<qint64>(gUpgradeWaitMs, 1000)));
}

QString UpgradeCopyText(int percent) { return QStringLiteral("Copying the table's rows: %1% done").arg(percent); }

QString UpgradeStepRunText(bool copied, qint64 ms) {
  return copied ? QStringLiteral("Rows copied; saving the changes: %1 so far").arg(DurationText(ms))
                : QStringLiteral("This step has run for %1 so far").arg(DurationText(ms));
}

void UpgradeSchema(TKRVDatabase& db, TKRVQuery& qryAlter, TKRVTable* settings, QWidget* owner) {
  if (!db.Connected()) return;
  TUpgradeWait wait(owner);
  TUpgradeTurn turn(db.DatabaseFileName(), wait);
  TUpgradeWindows windows(wait);
  const int build = ReadBuild(qryAlter);
  TSettingsClosed closed(build < 65 ? settings : nullptr);
  std::vector<TUpgradeAction> plan;
  for (const TUpgradeStep& step : UpgradeSteps())
    if (build < step.Below) PlanStep(db, step, plan);
  PlanCodeTables(db, qryAlter, plan);
  PlanListTables(db, plan);
  if (!plan.empty() && !turn.Held() && !turn.Error().empty())
    AppRaise(kErrUpgradeTurn, db.DatabaseFileName(), turn.Error());
  for (size_t i = 0; i < plan.size(); ++i) {
    wait.Begin(int(i + 1), int(plan.size()));
    RunAction(db, qryAlter, plan[i], wait);
  }
  if (gUpgradeStatementHook) gUpgradeStatementHook(std::string());
}
