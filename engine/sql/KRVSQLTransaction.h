// START TRANSACTION, COMMIT and ROLLBACK: they drive the transaction of the
// query's database, which outlives the statement and the processor: a
// script START TRANSACTION; UPDATE ...; COMMIT runs its UPDATE inside the
// transaction, and so do the statements of later runs until COMMIT or
// ROLLBACK. While a transaction is open, table and index structure changes
// are refused by the table component.
#pragma once

#include "engine/sql/KRVSQLCommand.h"

// START TRANSACTION. 30457 blank, 30458 / 30460 without START /
// TRANSACTION, 30459 at the end after START. Running it inside a
// transaction raises "Database is already within a transaction".
class TKRVSQLStartTransaction : public TKRVSQLCommand {
 public:
  using TKRVSQLCommand::TKRVSQLCommand;
  void Parse() override;
  void Execute(TKRVQuery* query, bool getResult, bool requestLive, bool& readOnly, TKRVAO* outer1,
               TKRVCursor* outer2) override;
};

// COMMIT [words]: FLUSH among the words asks the engine to flush the file;
// other words (WORK) are passed over. 30461 blank, 30462 without COMMIT.
// Outside a transaction: 20229.
class TKRVSQLCommit : public TKRVSQLCommand {
 public:
  using TKRVSQLCommand::TKRVSQLCommand;
  void Parse() override;
  void Execute(TKRVQuery* query, bool getResult, bool requestLive, bool& readOnly, TKRVAO* outer1,
               TKRVCursor* outer2) override;
  uint8_t Flush = 0;
};

// ROLLBACK [words]; the words are not read. 30463 blank, 30464 without
// ROLLBACK. Outside a transaction: 20229.
class TKRVSQLRollback : public TKRVSQLCommand {
 public:
  using TKRVSQLCommand::TKRVSQLCommand;
  void Parse() override;
  void Execute(TKRVQuery* query, bool getResult, bool requestLive, bool& readOnly, TKRVAO* outer1,
               TKRVCursor* outer2) override;
};
