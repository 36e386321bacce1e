// INSERT INTO [MEMORY] [db.]t [PASSWORD 'p'] [(columns)] VALUES (...) [, (...)]
// INSERT INTO [MEMORY] [db.]t [PASSWORD 'p'] [(columns)] query
// Every row of one statement is applied together: outside a transaction
// the rows are posted inside a statement bracket, so a row that fails
// leaves none of the statement's rows behind.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/KRVMetaData.h"
#include "engine/sql/KRVExpression.h"
#include "engine/sql/KRVSQLCommand.h"

class TKRVTable;

class TKRVSQLInsert : public TKRVSQLCommand {
 public:
  using TKRVSQLCommand::TKRVSQLCommand;
  void Parse() override;
  void Execute(TKRVQuery* query, bool getResult, bool requestLive, bool& readOnly, TKRVAO* outer1,
               TKRVCursor* outer2) override;

  std::string TableName, DatabaseName, Password;
  std::vector<std::string> Columns;
  std::vector<std::vector<std::unique_ptr<TKRVSQLExpression>>> Rows;
  // The query of INSERT ... SELECT (nullptr for VALUES). Its rows are read
  // whole before the first is inserted, so a query over the target table
  // sees the table as it was.
  std::unique_ptr<TKRVSQLCommand> Select;

 private:
  void ParseInsertTable();
  void ParseColumns();
  void ParseRows();
  void ParseSelect();
  void InsertSelected(TKRVQuery* query, TKRVTable& table);
};
