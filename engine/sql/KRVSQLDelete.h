// DELETE [*] FROM [MEMORY] [db.]t [alias] [PASSWORD 'p'] [WHERE condition]
// The rows to delete are chosen first, then deleted, all inside one
// statement bracket outside a transaction. Run again with new parameter
// values (the markers only in the condition, no subquery), only the
// condition is parsed again.
#pragma once

#include <cstdint>
#include <string>

#include "engine/sql/KRVExpression.h"
#include "engine/sql/KRVSQLCommand.h"
#include "engine/sql/KRVSQLDataCommon.h"
#include "engine/sql/KRVSQLProcessor.h"

class TKRVSQLDelete : public TKRVSQLCommand, public TKRVSQLRunAgain {
 public:
  using TKRVSQLCommand::TKRVSQLCommand;
  void Parse() override;
  void Execute(TKRVQuery* query, bool getResult, bool requestLive, bool& readOnly, TKRVAO* outer1,
               TKRVCursor* outer2) override;
  bool KeepsParse() override;
  bool TakeParamsForRunAgain(const TKRVSQLParams& params) override;

  std::string TableName, DatabaseName, Password, Alias;
  TKRVSQLExpression Where;  // empty: every row

 private:
  TKRVTokenSpan FWhereSpan;
  int32_t FParseEnd = -1;        // the token the parse left the cursor on
  int32_t FStatementIndex = -1;  // the lexer's statement parsed
  int8_t FKeepsParse = -1;       // -1 until asked
};
