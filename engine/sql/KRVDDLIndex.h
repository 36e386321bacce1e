// CREATE INDEX and DROP INDEX: one index of a stored table added or removed
// through a table component, which does the locking, the exclusive-access
// checks and the storage work, and refuses index changes inside a
// transaction. Their errors pass on unchanged.
#pragma once

#include <string>
#include <vector>

#include "engine/sql/KRVDDLTable.h"
#include "engine/sql/KRVSQLCommand.h"

// CREATE [UNIQUE] INDEX name ON table ( column [ASC|DESC|CASE|NOCASE] {, ...} );
// starts at UNIQUE or INDEX. The column list may hold PASSWORD 'text'.
class TKRVDDLCreateIndex : public TKRVSQLCommand {
 public:
  using TKRVSQLCommand::TKRVSQLCommand;
  void Parse() override;
  void Execute(TKRVQuery* query, bool getResult, bool requestLive, bool& readOnly, TKRVAO* outer1,
               TKRVCursor* outer2) override;

  uint8_t Unique = 0;
  std::string IndexName, DatabaseName, TableName, Alias, Password;
  uint8_t InMemory = 0;
  std::vector<TKRVIndexField> Columns;
};

// DROP INDEX table.index, or DROP INDEX dbfile.table.index; starts at
// INDEX. 30498 without a table name.
class TKRVDDLDropIndex : public TKRVSQLCommand {
 public:
  using TKRVSQLCommand::TKRVSQLCommand;
  void Parse() override;
  void Execute(TKRVQuery* query, bool getResult, bool requestLive, bool& readOnly, TKRVAO* outer1,
               TKRVCursor* outer2) override;

  std::string IndexName, DatabaseName, TableName, Alias, Password;
  uint8_t InMemory = 0;
};
