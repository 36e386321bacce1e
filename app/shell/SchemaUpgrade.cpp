#include "app/shell/SchemaUpgrade.h"

#include <QString>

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

namespace {

// Each statement on its own: the query is closed and its text replaced.
void Run(TKRVQuery& query, const std::string& text) {
  query.Close();
  query.SetSQL(std::string());
  query.SetSQL(text);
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

std::string IndicatorColumns() {
  std::string lines = "ALTER TABLE tbl_PARTE_Main\r\n ADD(\r\niFL67 Char(1),\r\n";
  for (char letter = 'A'; letter <= 'Q'; ++letter) lines += std::string("iFL67_") + letter + " Char(1),\r\n";
  return lines + "iFL72_A Char(1),\r\niFL72_B Char(1),\r\niFL72_C Char(1)\r\n)";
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

// Makes the code tables that early files lack and fills them with the
// built-in codes. When the filling fails the new tables go again, so the
// next start tries anew.
void AddMissingCodeTables(TKRVDatabase& db, TKRVQuery& query) {
  std::vector<std::string> added;
  for (const std::string& name : LateCodeTables()) {
    if (db.TableExists(name)) continue;
    Run(query, CodeTableStatement(name));
    added.push_back(name);
  }
  query.Close();
  if (added.empty() || !ClaimServices().FillCodeTables) return;
  try {
    ClaimServices().FillCodeTables(db, added);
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
  if (build < 32) {
    Run(qryAlter, "ALTER TABLE tbl_PARTB_Main\r\nADD (FL49_A Char(20))");
    Run(qryAlter, "UPDATE tblVersion SET BuildVersion='32' Where BuildVersion='28'");
  }
  if (build < 36) {
    Run(qryAlter, IndicatorColumns());
    Run(qryAlter, "UPDATE tblVersion SET BuildVersion='36' Where BuildVersion='32'");
  }
  if (build < 37) {
    Run(qryAlter, "ALTER TABLE tblSettings\r\nADD (ZeroDollar INTEGER)");
    Run(qryAlter, "UPDATE tblSettings SET ZeroDollar=0");
    Run(qryAlter, "UPDATE tblVersion SET BuildVersion='37' Where BuildVersion='36'");
  }
  // Build 54 never existed; a file claiming it skips this step.
  if (build < 54) {
    Run(qryAlter, "ALTER TABLE tblSettings\r\nADD (PrintColorOutput INTEGER)");
    Run(qryAlter, "UPDATE tblSettings SET PrintColorOutput=0");
    Run(qryAlter, "UPDATE tblVersion SET BuildVersion='55' Where BuildVersion='37'");
  }
  if (build < 65) {
    Run(qryAlter, "ALTER TABLE tblSettings\r\nADD (PrintChargesTotals INTEGER)");
    Run(qryAlter, "UPDATE tblSettings SET PrintChargesTotals=1");
    Run(qryAlter, "UPDATE tblVersion SET BuildVersion='65'");
  }
  AddMissingCodeTables(db, qryAlter);
  UpgradeListTables(db, qryAlter);
}
