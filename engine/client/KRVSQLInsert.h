// INSERT INTO [MEMORY] [db.]t [PASSWORD 'p'] [(columns)] VALUES (...) [, (...)]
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

class TKRVSQLInsert : public TKRVSQLCommand {
 public:
  using TKRVSQLCommand::TKRVSQLCommand;
  void Parse() override;
  void Execute(TKRVQuery* query, bool getResult, bool requestLive, bool& readOnly, TKRVAO* outer1,
               TKRVCursor* outer2) override;

  std::string TableName, DatabaseName, Password;
  std::vector<std::string> Columns;
  std::vector<std::vector<std::unique_ptr<TKRVSQLExpression>>> Rows;

 private:
  void ParseInsertTable();
  void ParseColumns();
  void ParseRows();
};
