/*
 * Runs SQL text for tests and turns what comes back into plain strings, counts or error texts that
 * a test can compare. Statement helpers go through Point, which picks the query component, sets
 * the text and binds the parameters; EachRow adds the open, walk and close that most of the
 * reading helpers share. A caller declares a fresh query first and hands it to Point, so the
 * reference it gets back stays valid for as long as that local lives. The scratch database and
 * MakeBillingFile at the end supply files to run such statements on.
 */
#include "KRVTestSql.h"

#include <cctype>
#include <filesystem>
#include <stdexcept>

#include "engine/client/KRVLocalSession.h"
#include "engine/sql/KRVQuery.h"
#include "platform/dataset/KRVField.h"
#include "platform/dataset/KRVParams.h"

namespace krvtest {

namespace {

// A query on the target with `sql` set and `params` bound: the target's own
// query, or `fresh` pointed at the target's database.
TKRVQuery& Point(TKRVQuery& fresh, const TSqlTarget& target, const std::string& sql, const TSqlParams& params) {
  // A kept query wins over the fresh one and keeps the session and database it already has;
  // target.Session and target.Database are then not looked at.
  TKRVQuery& q = target.Query ? *target.Query : fresh;
  if (!target.Query) {
    if (target.Session) q.EngineSession = target.Session;
    q.SetDatabaseName(target.Database);
  }
  q.SetSQL(sql);
  // Values go by position and only after the text is set: params[0] to the statement's parameter
  // 0. Parameters beyond the end of `params` are left untouched here.
  for (size_t i = 0; i < params.size(); ++i) params[i].SetOn(q.Params()[static_cast<int>(i)]);
  return q;
}

std::string Upper(std::string s) {
  // toupper is undefined for negative values, which a plain char may hold for bytes above 127,
  // hence the unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Text(const TKRVField* f, const std::string& nullText) { return f->IsNull() ? nullText : f->GetAsString(); }

// Calls `row(query)` on every row `sql` selects.
template <class Row>
void EachRow(const TSqlTarget& target, const std::string& sql, Row row) {
  TKRVQuery fresh;
  TKRVQuery& q = Point(fresh, target, sql, {});
  q.Open();
  for (q.First(); !q.Eof(); q.Next()) row(q);
  q.Close();
}

std::string RowText(TKRVCustomDataSet& dataSet, const std::string& nullText) {
  std::string row;
  // The bar goes before every column but the first, so the values 1, null and x give "1|NULL|x"
  // with "NULL" as nullText.
  for (int i = 0; i < dataSet.FieldCount(); ++i) row += (i ? "|" : "") + Text(dataSet.Field(i), nullText);
  return row;
}

std::vector<std::string> RowCellTexts(TKRVCustomDataSet& dataSet, const std::string& nullText) {
  std::vector<std::string> row;
  for (int i = 0; i < dataSet.FieldCount(); ++i) row.push_back(Text(dataSet.Field(i), nullText));
  return row;
}

}  // namespace

void TSqlParam::SetOn(TKRVParam& param) const {
  // An empty string is still of kind Text and is bound as text; only nullptr clears the parameter.
  switch (FKind) {
    case TKind::Text: param.SetAsString(FText); break;
    case TKind::Number: param.SetAsInteger(FNumber); break;
    case TKind::Null: param.Clear(); break;
  }
}

void Exec(const TSqlTarget& target, const std::string& sql, const TSqlParams& params) {
  TKRVQuery fresh;
  Point(fresh, target, sql, params).ExecSQL();
}

int32_t ExecCount(const TSqlTarget& target, const std::string& sql, const TSqlParams& params) {
  TKRVQuery fresh;
  TKRVQuery& q = Point(fresh, target, sql, params);
  q.ExecSQL();
  return q.RowsAffected();
}

std::string ExecError(const TSqlTarget& target, const std::string& sql, const TSqlParams& params) {
  try {
    Exec(target, sql, params);
  } catch (const std::exception& e) {
    // An exception without a message must not come back empty, because empty means success to the
    // caller.
    return *e.what() ? e.what() : "failed";
  }
  return "";
}

int32_t ExecCode(const TSqlTarget& target, const std::string& sql, std::string* message) {
  return RaisedCode([&] { Exec(target, sql); }, message);
}

void ExecOrOpen(const TSqlTarget& target, const std::string& sql) {
  TKRVQuery fresh;
  TKRVQuery& q = Point(fresh, target, sql, {});
  // Only a text that starts with upper-case SELECT is opened; "INSERT INTO a SELECT ..." has the
  // word further on and is executed.
  if (sql.rfind("SELECT", 0) == 0) {
    q.Open();
    q.Close();
  } else {
    q.ExecSQL();
  }
}

std::vector<std::string> RowTexts(const TSqlTarget& target, const std::string& sql, const std::string& nullText) {
  std::vector<std::string> rows;
  EachRow(target, sql, [&](TKRVQuery& q) { rows.push_back(RowText(q, nullText)); });
  return rows;
}

std::vector<std::string> RowTexts(TKRVCustomDataSet& dataSet, const std::string& nullText) {
  std::vector<std::string> rows;
  // Moves the caller's own cursor: the dataset stays open and is left at its end.
  for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) rows.push_back(RowText(dataSet, nullText));
  return rows;
}

std::vector<std::vector<std::string>> RowCells(const TSqlTarget& target, const std::string& sql,
                                               const std::string& nullText) {
  std::vector<std::vector<std::string>> rows;
  EachRow(target, sql, [&](TKRVQuery& q) { rows.push_back(RowCellTexts(q, nullText)); });
  return rows;
}

std::vector<std::vector<std::string>> RowCells(TKRVCustomDataSet& dataSet, const std::string& nullText) {
  std::vector<std::vector<std::string>> rows;
  for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) rows.push_back(RowCellTexts(dataSet, nullText));
  return rows;
}

std::vector<TStoredRow> StoredRows(const TSqlTarget& target, const std::string& sql) {
  std::vector<TStoredRow> rows;
  EachRow(target, sql, [&](TKRVQuery& q) {
    TStoredRow row;
    // Columns whose names differ only in case share one entry, and the later column's text stays.
    for (int i = 0; i < q.FieldCount(); ++i) row[Upper(q.Field(i)->FieldName())] = Text(q.Field(i), "NULL");
    rows.push_back(row);
  });
  return rows;
}

std::vector<std::string> ColumnTexts(const TSqlTarget& target, const std::string& sql, const std::string& column) {
  std::vector<std::string> values;
  // A null comes back as GetAsString gives it, not as "NULL".
  EachRow(target, sql, [&](TKRVQuery& q) { values.push_back(q.FieldByName(column)->GetAsString()); });
  return values;
}

std::string FirstValue(const TSqlTarget& target, const std::string& sql) {
  TKRVQuery fresh;
  TKRVQuery& q = Point(fresh, target, sql, {});
  q.Open();
  if (q.Eof()) throw std::runtime_error("no row: " + sql);
  // Copied into a string before the close below, so the field is not read afterwards.
  std::string value = Text(q.Field(0), "NULL");
  if (target.Query) q.Close();
  return value;
}

std::string ResultText(const TSqlTarget& target, const std::string& sql) {
  TKRVQuery fresh;
  return ResultText(Point(fresh, target, sql, {}));
}

std::string ResultText(TKRVQuery& q) {
  q.Open();
  std::string out;
  for (int i = 0; i < q.FieldCount(); ++i) out += q.Field(i)->FieldName() + ";";
  // Columns ID and NAME with one row 1, x give "ID;NAME;", a line break, then "1;x;"; without rows
  // only the names remain.
  for (; !q.Eof(); q.Next()) {
    out += "\n";
    for (int i = 0; i < q.FieldCount(); ++i) out += q.Field(i)->GetAsString() + ";";
  }
  q.Close();
  return out;
}

TScratchDatabase::TScratchDatabase(const TOptions& options)
    : FName(options.Name), FFileName(FDir.Dir() + "/" + options.FileName) {
  Db.SetDatabaseName(FName);
  Db.SetDatabaseFileName(FFileName);
  Db.Password = options.Password;
  Db.MultiUser = options.MultiUser;
  Db.SilentMode = true;
  if (options.MaxConnections > 0) Db.MaxConnections = options.MaxConnections;
  if (options.PageSize > 0) Db.PageSize = options.PageSize;
  if (options.Make) {
    // The callback takes the place of CreateDatabase, so it has to leave a file at this path for
    // Open.
    options.Make(FFileName);
  } else {
    Db.CreateDatabase();
  }
  Db.Open();
}

// Closes before the members go; FDir is declared first and so destroyed last, after Db.
TScratchDatabase::~TScratchDatabase() { Db.Close(); }

void MakeBillingFile(const std::string& file, const std::function<void(TKRVLocalSession&)>& fill) {
  // A missing file is no error for remove, while a real failure throws.
  std::filesystem::remove(file);
  std::filesystem::remove(file + "-journal");
  TKRVLocalSession creator;
  creator.DatabaseName = "Billing";
  creator.DatabaseFileName = file;
  creator.CreateDatabase();
  TKRVLocalSession s;
  s.DatabaseName = "Billing";
  s.DatabaseFileName = file;
  s.SetConnected(true);
  // The session is local, so `fill` must not keep a reference to it.
  fill(s);
  s.SetConnected(false);
}

}  // namespace krvtest
