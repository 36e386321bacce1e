// UPDATE [MEMORY] [db.]t [alias] [PASSWORD 'p'] SET a = expr {, b = expr}
//   or SET (a, b) = (subquery)
// [WHERE condition]
// The rows to change are chosen before any is changed, so a row that a
// change moves (through an index on a changed column) is never visited
// twice; every new value is computed from the row as it was. Outside a
// transaction the changes are applied inside a statement bracket, and a
// failed attempt is rolled back and tried again (15 attempts, 100 ms
// apart).
//
// Run again with new parameter values (SET a = value list, no subquery, the
// markers only in the values and the condition): a value that is a marker
// alone takes the parameter's new value as the parse would have made it,
// as long as the parameter keeps the type it had; every other value but a
// lone literal and the condition are parsed again from the tokens, so the
// parser's choices that depend on values are made anew each run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/KRVExpression.h"
#include "engine/sql/KRVSQLCommand.h"
#include "engine/sql/KRVSQLDataCommon.h"
#include "engine/sql/KRVSQLProcessor.h"

// A SET value that adds, multiplies or divides number columns of the row
// and number constants is worked straight from the row's buffer in
// registers; NULLs, other types and every case the engine value's rules
// decide go through the expression as before. Off: always the expression.
extern bool gKRVUpdateNumbersDirect;

// Whether such a value, when it is a whole number and its column INTEGER or
// LARGEINT, goes to the column as the 64-bit number StoreValueInField would
// hand the field (true, the default), instead of through an engine value.
// Both store the same values and refuse the same; the flag is for comparing
// the two.
extern bool gKRVUpdateWholeNumbersDirect;

// Whether an UPDATE none of whose SET columns is a key column of any index
// tells the table so once for the statement (true, the default), so that
// each row's key passes only count the change, instead of looking up every
// index among the kept ones on every row. Both keep the same keys; the flag
// is for comparing the two.
extern bool gKRVEveryKeyKeptAtOnce;

class TKRVSQLUpdate : public TKRVSQLCommand, public TKRVSQLRunAgain {
 public:
  using TKRVSQLCommand::TKRVSQLCommand;
  void Parse() override;
  void Execute(TKRVQuery* query, bool getResult, bool requestLive, bool& readOnly, TKRVAO* outer1,
               TKRVCursor* outer2) override;
  bool KeepsParse() override;
  bool TakeParamsForRunAgain(const TKRVSQLParams& params) override;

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

  // How each value of the SET list is made again for another run.
  enum TValueAgain : uint8_t {
    kKeep,     // a literal alone: the same constant
    kMarker,   // a marker alone: its constant takes the new value
    kReparse,  // anything else: parsed again from its tokens
  };
  std::vector<TKRVTokenSpan> FValueSpans;
  std::vector<TValueAgain> FValueAgain;
  std::vector<int32_t> FMarkerTypes;  // per value: its marker's value type when parsed (kMarker)
  TKRVTokenSpan FWhereSpan;
  int32_t FParseEnd = -1;        // the token the parse left the cursor on
  int32_t FStatementIndex = -1;  // the lexer's statement parsed
  int8_t FKeepsParse = -1;       // -1 until asked
};
