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

class TKRVDatabase;
class TKRVQuery;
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
