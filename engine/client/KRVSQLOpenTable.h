// How the SQL statements reach a stored table: a table component over the
// query's database, the in-memory database, or a table of another database
// file that the statement named (db.t), which gets a connection of its own
// under a unique name (prefix "TEMP_DB" or "ExternalDb") for the statement's
// run. The table is made, not opened.
//
// This is the one place that binds statements to databases: until the
// database component joins, a connection is an engine session (the query's
// DatabaseSession, or one made here); afterwards it becomes a temporary
// database component with the query's MultiUser and DisableTempFiles,
// SilentMode on.
#pragma once

#include <memory>
#include <string>

class TKRVBaseSession;
class TKRVLocalSession;
class TKRVQuery;
class TKRVTable;

// A statement's table and the connection made for it. Freeing the handle
// frees the table first, then the connection (FreeTableAndDatabase).
struct TKRVSQLTableHandle {
  TKRVSQLTableHandle();
  ~TKRVSQLTableHandle();
  TKRVSQLTableHandle(const TKRVSQLTableHandle&) = delete;
  TKRVSQLTableHandle& operator=(const TKRVSQLTableHandle&) = delete;

  std::unique_ptr<TKRVLocalSession> Database;  // only when made for the statement
  std::unique_ptr<TKRVTable> Table;
};

// Fills `handle`: with `databaseFileName` a connection of its own to that
// file (name: `prefix` + a GUID; `password` when given), else the query's
// database, or the in-memory one when `inMemory` or the query's InMemory.
// Connecting errors pass on; the handle then holds what was made.
void KRVSQLOpenTable(TKRVQuery& query, const std::string& databaseFileName, bool inMemory,
                     const std::string& password, const std::string& tableName, TKRVSQLTableHandle& handle,
                     const char* prefix = "TEMP_DB");
