// UPDATE [MEMORY] [db.]t [alias] [PASSWORD 'p'] SET a = expr {, b = expr}
//   or SET (a, b) = (subquery)
// [WHERE condition]
// The rows to change are chosen before any is changed, so a row that a
// change moves (through an index on a changed column) is never visited
// twice; every new value is computed from the row as it was. Outside a
// transaction the changes are applied inside a statement bracket, and a
// failed attempt is rolled back and tried again (15 attempts, 100 ms
// apart).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/KRVExpression.h"
#include "engine/sql/KRVSQLCommand.h"

class TKRVSQLUpdate : public TKRVSQLCommand {
 public:
  using TKRVSQLCommand::TKRVSQLCommand;
  void Parse() override;
  void Execute(TKRVQuery* query, bool getResult, bool requestLive, bool& readOnly, TKRVAO* outer1,
               TKRVCursor* outer2) override;

  std::string TableName, DatabaseName, Password, Alias;
  std::vector<std::string> Columns;
  std::vector<TToken> ColumnTokens;  // where each column is named, for errors
  std::vector<std::unique_ptr<TKRVSQLExpression>> Values;
  // SET (a, b) = (SELECT x, y ...): the columns receive the subquery's
  // values by position.
  bool RowValue = false;
  TKRVSQLExpression RowExpression;
  TKRVSQLExpression Where;  // empty: every row

 private:
  void ParseRowValue();
};
