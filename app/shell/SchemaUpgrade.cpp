#include "app/shell/SchemaUpgrade.h"

#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "app/shell/AppErrors.h"
#include "app/shell/DatabaseSchema.h"
#include "app/shell/ShellHooks.h"
#include "platform/dataset/KRVDataDefs.h"
#include "engine/client/KRVDatabase.h"
#include "engine/sql/KRVQuery.h"
#include "engine/client/KRVTable.h"
#include "platform/dataset/KRVField.h"

std::function<void(const std::string& statement)> gUpgradeStatementHook;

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

// Runs one step from wherever a run cut short left it: the columns the
// table has already are not added again, and a settings column found
// there gets its first value only where it holds none.
void RunStep(TKRVDatabase& db, TKRVQuery& query, const TUpgradeStep& step) {
  const std::vector<std::string> missing = MissingColumns(db, step.Table, step.Columns);
  if (missing.size() == step.Columns.size()) {
    Run(query, step.Alter);
  } else if (!missing.empty()) {
    std::string items;
    for (const std::string& column : missing) items += (items.empty() ? "" : ", ") + column;
    Run(query, "ALTER TABLE " + step.Table + " ADD (" + items + ")");
  }
  if (!step.Fill.empty()) {
    std::string fill = "UPDATE tblSettings SET " + step.Fill + "=" + step.Value;
    if (missing.empty()) fill += " WHERE " + step.Fill + " IS NULL";
    Run(query, fill);
  }
  Run(query, step.Version);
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
// too. When the filling fails the tables made by this run go again, so
// the next start tries anew.
void AddMissingCodeTables(TKRVDatabase& db, TKRVQuery& query) {
  const bool filler = bool(ClaimServices().FillCodeTables);
  std::vector<std::string> added, empty;
  for (const std::string& name : LateCodeTables()) {
    if (db.TableExists(name)) {
      if (filler && TableEmpty(query, name)) empty.push_back(name);
      continue;
    }
    Run(query, CodeTableStatement(name));
    added.push_back(name);
    empty.push_back(name);
  }
  query.Close();
  if (empty.empty() || !filler) return;
  try {
    if (gUpgradeStatementHook) gUpgradeStatementHook("fill code tables");
    ClaimServices().FillCodeTables(db, empty);
  } catch (...) {
    for (const std::string& name : added) {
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
void UpgradeListTables(TKRVDatabase& db, TKRVQuery& query) {
  TKRVTable table;
  table.SetDatabaseName(db.DatabaseName());
  table.SetTableName("tblCodeCodes");
  table.InitFieldDefs();
  const int id = table.FieldDefs().IndexOf("ID");
  if (id >= 0 && table.FieldDefs()[id].DataType != ftAutoInc)
    Run(query, "ALTER TABLE tblCodeCodes MODIFY (ID AUTOINC, PRIMARY KEY (ID))");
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
      Run(query, std::string("CREATE INDEX ") + index.Name + " ON " + index.Table + " (" + index.Column + ")");
  }
}

}  // namespace

void UpgradeSchema(TKRVDatabase& db, TKRVQuery& qryAlter, TKRVTable* settings) {
  if (!db.Connected()) return;
  const int build = ReadBuild(qryAlter);
  TSettingsClosed closed(build < 65 ? settings : nullptr);
  for (const TUpgradeStep& step : UpgradeSteps())
    if (build < step.Below) RunStep(db, qryAlter, step);
  AddMissingCodeTables(db, qryAlter);
  UpgradeListTables(db, qryAlter);
  if (gUpgradeStatementHook) gUpgradeStatementHook(std::string());
}
