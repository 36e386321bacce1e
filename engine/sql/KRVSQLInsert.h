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
#include "engine/sql/KRVSQLProcessor.h"

class TKRVExprNodeConst;
class TKRVField;
class TKRVTable;

// Whether an INSERT run again reads each marker's value straight from the
// statement's parameter (true, the default) instead of copying it into the
// value's constant first. Both store the same values; the flag is for
// comparing the two.
extern bool gKRVInsertReadsParams;

// A VALUES statement whose every value is a constant or a parameter marker
// alone, with no other marker anywhere, can run again with new parameter
// values without being parsed anew; as long as each parameter keeps the
// name and the type it had when the statement was parsed, the values are
// those a new parse would give.
class TKRVSQLInsert : public TKRVSQLCommand, public TKRVSQLRunAgain {
 public:
  using TKRVSQLCommand::TKRVSQLCommand;
  void Parse() override;
  void Execute(TKRVQuery* query, bool getResult, bool requestLive, bool& readOnly, TKRVAO* outer1,
               TKRVCursor* outer2) override;
  TKRVSQLRunAgain* RunAgain() override { return this; }
  bool KeepsParse() override { return FParamCount >= 0; }
  bool TakeParamsForRunAgain(const TKRVSQLParams& params) override;

  std::string TableName, DatabaseName, Password;
  std::vector<std::string> Columns;
  std::vector<TToken> ColumnTokens;  // where each column is named, for errors
  std::vector<TToken> RowTokens;     // each row's `(`, for errors
  std::vector<std::vector<std::unique_ptr<TKRVSQLExpression>>> Rows;
  // The query of INSERT ... SELECT (nullptr for VALUES). Its rows are read
  // whole before the first is inserted, so a query over the target table
  // sees the table as it was.
  std::unique_ptr<TKRVSQLCommand> Select;

 private:
  // Column j of the column list in `table`; 30536 at its name when the
  // table has no such field.
  TKRVField* NamedField(TKRVTable& table, size_t j) const;
  void ParseInsertTable();
  void ParseColumns();
  void ParseRows();
  void ParseSelect();
  void InsertSelected(TKRVQuery* query, TKRVTable& table);
  // After the parse: notes where each value marker takes its value from,
  // or leaves the statement unable to run again.
  void NoteRunAgain();

  // One value that is a parameter marker alone.
  struct TParamSlot {
    TKRVExprNodeConst* Node;  // the value's constant, owned by Rows
    int32_t ParamIndex;       // in the processor's parameter list
    std::string Name;
    uint8_t DataType;         // of the parameter when parsed
    size_t Row, Value;        // where in Rows
  };
  std::vector<TParamSlot> FParamSlots;
  // Per value of Rows: the parameter the run takes it from, or nullptr for
  // the value's own expression. Set by TakeParamsForRunAgain for the run
  // that follows it; the parameters belong to the processor, which owns
  // this statement.
  std::vector<std::vector<const TKRVVariant*>> FMarkerValues;
  std::vector<std::vector<int32_t>> FValueTokens;  // per value: its token when it has one alone, else -1
  int32_t FParamCount = -1;  // parameters when parsed; -1: no run again
};
