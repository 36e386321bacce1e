#include "app/shell/SchemaUpgrade.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QString>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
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
#include "platform/KRVLockFile.h"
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

void Run(TKRVQuery& query, const std::string& text) {
  if (gUpgradeStatementHook) gUpgradeStatementHook(text);
  Prepare(query, text);
  query.ExecSQL();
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
// program's progress window (TfrmProgress, owned by `owner`), with the step
// the upgrade is at of how many, from the first step begun once the
// upgrade has run kUpgradeWindowDelayMs; it goes when the upgrade ends or
// fails. A statement that changes a table's structure moves the bar on
// within its step as its rows are copied (TUpgradeWindows); others give
// no word while they run, so the window moves on between them. While the
// upgrade waits for another workstation's, the window says so at once.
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
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  // Step `step` (from 1) of `steps` begins.
  void Begin(int step, int steps) {
    FStep = step;
    FSteps = steps;
    Within(0);
  }
  // The step in hand has done `percent` of its work.
  void Within(int percent) {
    if (FSteps == 0 || (!FWindow && FClock.elapsed() < kUpgradeWindowDelayMs)) return;
    Show();
    FWindow->pnlOperation->setText(UpgradeStepText(FStep, FSteps));
    FWindow->pbMain->setRange(0, 1000);
    FWindow->Maximum = FSteps * 100;
    FWindow->SetPosition((FStep - 1) * 100 + std::clamp(percent, 0, 100));
  }

 private:
  void Show() {
    if (FWindow) return;
    FWindow = std::make_unique<TfrmProgress>(FOwner);
    FWindow->setObjectName(QStringLiteral("frmUpgradeProgress"));
    FWindow->show();
  }

  QWidget* FOwner;
  QElapsedTimer FClock;
  std::unique_ptr<TfrmProgress> FWindow;
  int FStep = 0, FSteps = 0;
};

// The engine's wait window for a table change gives way to the upgrade's
// own while the upgrade runs: registered as the client's windows for the
// object's life, it makes wait windows that only move the upgrade
// window's bar within its step and handle the paint messages, and never
// offer an Abort (the upgrade goes on to its end whatever is pressed).
// Questions, messages and the password dialog go to the windows that were
// registered before.
class TUpgradeWindows : public TKRVClientWindows {
 public:
  explicit TUpgradeWindows(TUpgradeWait& wait) : FWait(wait), FPrevious(KRVRegisterClientWindows(this)) {}
  ~TUpgradeWindows() override { KRVRegisterClientWindows(FPrevious); }
  TUpgradeWindows(const TUpgradeWindows&) = delete;
  TUpgradeWindows& operator=(const TUpgradeWindows&) = delete;

  bool AskYesNo(const std::string& text) override { return FPrevious && FPrevious->AskYesNo(text); }
  void ShowMessage(const std::string& text, TKRVMessageKind kind) override {
    if (FPrevious) FPrevious->ShowMessage(text, kind);
  }
  bool AskPassword(std::string& password) override { return FPrevious && FPrevious->AskPassword(password); }
  std::unique_ptr<TKRVWaitWindow> CreateWaitWindow() override { return std::make_unique<TStepWindow>(FWait); }

 private:
  class TStepWindow : public TKRVWaitWindow {
   public:
    explicit TStepWindow(TUpgradeWait& wait) : FWait(wait) {}
    void Start(const std::string&) override {}
    void ShowNow() override {}
    void SetProgress(int percent) override { FWait.Within(percent); }
    void ProcessMessages() override { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }
    bool Aborted() const override { return false; }
    void Finish() override {}

   private:
    TUpgradeWait& FWait;
  };

  TUpgradeWait& FWait;
  TKRVClientWindows* FPrevious;
};

// The upgrade's turn on a shared database: one workstation at a time
// upgrades it. The turn is an exclusive lock on "<database file>.upgrade-lock"
// beside the database (TKRVLockFile), held from before the upgrade reads
// the build until it has run its last statement, then removed; the system
// lets go of it when its holder ends, however it ends. A start that finds
// it held waits for it, the window saying that another workstation is
// bringing the database up to date, at most gUpgradeWaitMs (EAppError
// kErrUpgradeElsewhere then), and goes on once it has it: the database is
// then up to date, or its upgrader died and this start finishes the
// upgrade. Where no lock file can be made beside the database (a folder
// the clerk may not write in) the upgrade runs without its turn, as a
// database nobody else can upgrade there either.
class TUpgradeTurn {
 public:
  TUpgradeTurn(const std::string& databaseFile, TUpgradeWait& wait) : FLock(databaseFile + ".upgrade-lock") {
    if (databaseFile.empty()) return;
    QElapsedTimer clock;
    clock.start();
    bool waiting = false;
    while (!(FHeld = FLock.Lock(kSliceMs)) && FLock.Busy()) {
      if (!waiting) wait.WaitForOther();
      waiting = true;
      if (clock.elapsed() >= gUpgradeWaitMs)
        AppRaise(kErrUpgradeElsewhere, databaseFile, std::to_string(std::max(1, gUpgradeWaitMs / 60000)));
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
  }
  ~TUpgradeTurn() {
    if (FHeld) FLock.Remove();
  }
  TUpgradeTurn(const TUpgradeTurn&) = delete;
  TUpgradeTurn& operator=(const TUpgradeTurn&) = delete;

 private:
  // How long one look at the lock waits (for the lock, or for the file a
  // holder took away as it let go) before the window's messages run.
  static constexpr int kSliceMs = 100;
  TKRVLockFile FLock;
  bool FHeld = false;
};

}  // namespace

QString UpgradeStepText(int step, int steps) {
  return QStringLiteral("Upgrading the database: step %1 of %2").arg(step).arg(steps);
}

QString UpgradeElsewhereText() {
  return QStringLiteral("Another workstation is bringing the database up to date. Please wait...");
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
  for (size_t i = 0; i < plan.size(); ++i) {
    wait.Begin(int(i + 1), int(plan.size()));
    if (plan[i].Statement.empty()) {
      FillEmptyCodeTables(db, qryAlter, plan[i]);
    } else {
      Run(qryAlter, plan[i].Statement);
    }
  }
  if (gUpgradeStatementHook) gUpgradeStatementHook(std::string());
}
