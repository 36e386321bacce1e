#include "KRVTestSql.h"

#include <cctype>
#include <stdexcept>

#include "engine/sql/KRVQuery.h"
#include "platform/dataset/KRVField.h"

namespace krvtest {

namespace {

// A query on the target with `sql` set and `params` bound.
void Point(TKRVQuery& q, const TSqlTarget& target, const std::string& sql, const std::vector<std::string>& params) {
  if (target.Session) q.EngineSession = target.Session;
  q.SetDatabaseName(target.Database);
  q.SetSQL(sql);
  for (size_t i = 0; i < params.size(); ++i) q.Params()[static_cast<int>(i)].SetAsString(params[i]);
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Text(const TKRVField* f, const std::string& nullText) { return f->IsNull() ? nullText : f->GetAsString(); }

// Calls `row(query)` on every row `sql` selects.
template <class Row>
void EachRow(const TSqlTarget& target, const std::string& sql, Row row) {
  TKRVQuery q;
  Point(q, target, sql, {});
  q.Open();
  for (q.First(); !q.Eof(); q.Next()) row(q);
  q.Close();
}

}  // namespace

void Exec(const TSqlTarget& target, const std::string& sql, const std::vector<std::string>& params) {
  TKRVQuery q;
  Point(q, target, sql, params);
  q.ExecSQL();
}

std::vector<std::string> RowTexts(const TSqlTarget& target, const std::string& sql, const std::string& nullText) {
  std::vector<std::string> rows;
  EachRow(target, sql, [&](TKRVQuery& q) {
    std::string row;
    for (int i = 0; i < q.FieldCount(); ++i) row += (i ? "|" : "") + Text(q.Field(i), nullText);
    rows.push_back(row);
  });
  return rows;
}

std::vector<TStoredRow> StoredRows(const TSqlTarget& target, const std::string& sql) {
  std::vector<TStoredRow> rows;
  EachRow(target, sql, [&](TKRVQuery& q) {
    TStoredRow row;
    for (int i = 0; i < q.FieldCount(); ++i) row[Upper(q.Field(i)->FieldName())] = Text(q.Field(i), "NULL");
    rows.push_back(row);
  });
  return rows;
}

std::vector<std::string> ColumnTexts(const TSqlTarget& target, const std::string& sql, const std::string& column) {
  std::vector<std::string> values;
  EachRow(target, sql, [&](TKRVQuery& q) { values.push_back(q.FieldByName(column)->GetAsString()); });
  return values;
}

std::string FirstValue(const TSqlTarget& target, const std::string& sql) {
  TKRVQuery q;
  Point(q, target, sql, {});
  q.Open();
  if (q.Eof()) throw std::runtime_error("no row: " + sql);
  return Text(q.Field(0), "NULL");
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
    options.Make(FFileName);
  } else {
    Db.CreateDatabase();
  }
  Db.Open();
}

TScratchDatabase::~TScratchDatabase() { Db.Close(); }

}  // namespace krvtest
