// DELETE [*] FROM [MEMORY] [db.]t [alias] [PASSWORD 'p'] [WHERE condition]
// The rows to delete are chosen first, then deleted, all inside one
// statement bracket outside a transaction.
#pragma once

#include <string>

#include "engine/sql/KRVExpression.h"
#include "engine/sql/KRVSQLCommand.h"

class TKRVSQLDelete : public TKRVSQLCommand {
 public:
  using TKRVSQLCommand::TKRVSQLCommand;
  void Parse() override;
  void Execute(TKRVQuery* query, bool getResult, bool requestLive, bool& readOnly, TKRVAO* outer1,
               TKRVCursor* outer2) override;

  std::string TableName, DatabaseName, Password, Alias;
  TKRVSQLExpression Where;  // empty: every row
};
