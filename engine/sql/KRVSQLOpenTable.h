// How the SQL statements reach a stored table: a table component over the
// query's database, the in-memory database, or a table of another database
// file that the statement named (db.t), which gets a database component of
// its own under a unique name (prefix "TEMP_DB" or "ExternalDb" and a GUID)
// for the statement's run: the query's session name, MultiUser and
// DisableTempFiles, the statement's password, SilentMode on. The table is
// made, not opened; it finds its database through the session component
// by name when it opens, or uses the query's EngineSession when the query
// was given one directly.
#pragma once

#include <memory>
#include <string>

#include "engine/client/KRVLocalSession.h"

class TKRVDatabase;
class TKRVQuery;
class TKRVSQLProcessor;
class TKRVTable;

// A statement's table and the database component made for it. Freeing the
// handle frees the table first, then the component (FreeTableAndDatabase).
struct TKRVSQLTableHandle {
  TKRVSQLTableHandle();
  ~TKRVSQLTableHandle();
  TKRVSQLTableHandle(const TKRVSQLTableHandle&) = delete;
  TKRVSQLTableHandle& operator=(const TKRVSQLTableHandle&) = delete;

  std::unique_ptr<TKRVDatabase> Database;  // only for a table of another file
  std::unique_ptr<TKRVTable> Table;
};

// Fills `handle`: with `databaseFileName` a database component of its own
// for that file, else the query's database, or the in-memory one when
// `inMemory` and the query's is not.
void KRVSQLOpenTable(TKRVQuery& query, const std::string& databaseFileName, bool inMemory,
                     const std::string& password, const std::string& tableName, TKRVSQLTableHandle& handle,
                     const char* prefix = "TEMP_DB");

// The table of a data statement, open. Inside a transaction of the local
// session, a table of the query's own database is kept open by the query
// from one run to the next (a text run again with new parameter values
// finds it open), and let go when the transaction ends or the query's text
// changes or it closes; table-level changes are refused in a transaction,
// so the kept table cannot go stale. Otherwise `handle` gets a table of its
// own for this run. The table stays in browse mode between runs.
TKRVTable& KRVSQLStatementTable(TKRVQuery& query, const std::string& databaseFileName, bool inMemory,
                                const std::string& password, const std::string& tableName,
                                TKRVSQLTableHandle& handle);

// The statement table a query keeps while a transaction lasts, with the
// processor of its text between runs (a statement that can run again then
// skips lexing and parsing); the query owns it and frees it when the
// session says the transaction has ended.
class TKRVSQLKeptTable : public TKRVTransactionKeeper {
 public:
  TKRVSQLKeptTable(TKRVQuery& query, TKRVLocalSession& session, const std::string& tableName);
  ~TKRVSQLKeptTable() override;
  TKRVSQLKeptTable(const TKRVSQLKeptTable&) = delete;
  TKRVSQLKeptTable& operator=(const TKRVSQLKeptTable&) = delete;

  // Frees this object through its query, which keeps the processor for
  // the next run of its text as after a run outside a transaction.
  void TransactionEnded() override;

  TKRVQuery& Query;
  TKRVLocalSession& Session;
  const std::string TableName;
  TKRVSQLTableHandle Handle;
  std::unique_ptr<TKRVSQLProcessor> Processor;  // between runs only
  bool ProcessorRunDone = false;                // Processor's last run ended without an error
};
