/*
 * Builds the table component an SQL statement works on and settles who owns it. KRVSQLOpenTable
 * checks the names and binds a new table to a separate database component, the in-memory database
 * or the query's own. KRVSQLStatementTable opens that table and leaves it in the caller's handle
 * for one run, or has the query keep it during a local session's transaction. A kept table is
 * registered with the session, and the end of the transaction reaches the query through
 * TransactionEnded.
 */
#include "engine/sql/KRVSQLOpenTable.h"

#include <filesystem>
#include <system_error>

#include "engine/client/KRVDatabase.h"
#include "engine/sql/KRVQuery.h"
#include "engine/client/KRVTable.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/sql/KRVSQLProcessor.h"
#include "engine/foundation/KRVContainers.h"
#include "engine/sql/KRVSQLMessages.h"
#include "platform/dataset/KRVDBError.h"

// Defined here because the header only forward declares the two component types, and unique_ptr
// needs the full type to delete its object.
TKRVSQLTableHandle::TKRVSQLTableHandle() = default;

TKRVSQLTableHandle::~TKRVSQLTableHandle() {
  // The table is bound to the database component by name, so it must be gone before the component
  // is.
  Table.reset();
  Database.reset();
}

namespace {

// A database component for `fileName` in the query's session component.
std::unique_ptr<TKRVDatabase> ExternalDatabase(TKRVQuery& query, const std::string& fileName,
                                               const std::string& password, const char* prefix) {
  auto database = std::make_unique<TKRVDatabase>();
  if (const TKRVDatabase* own = query.Database()) {
    database->MultiUser = own->MultiUser;
    database->DisableTempFiles = own->DisableTempFiles;
  } else if (query.EngineSession) {
    database->MultiUser = query.EngineSession->MultiUser;
  }
  database->SetSessionName(query.SessionName());
  database->SetDatabaseFileName(fileName);
  // A GUID name is taken only in theory; a few tries settle it.
  for (int attempt = 0;; ++attempt) {
    try {
      database->SetDatabaseName(GetUniqueName(prefix));
      break;
    } catch (const EDatabaseError&) {
      // Attempts count from 0, so the fifth failure is passed on to the caller.
      if (attempt == 4) throw;
    }
  }
  database->Password = password;
  database->SilentMode = true;
  return database;
}

}  // namespace

void KRVSQLOpenTable(TKRVQuery& query, const std::string& databaseFileName, bool inMemory,
                     const std::string& password, const std::string& tableName, TKRVSQLTableHandle& handle,
                     const char* prefix) {
  // A name the statement's text left empty ("") or a database file that
  // is not there: the engine's coded errors, before the dataset layer
  // answers with its own uncoded ones.
  if (tableName.find_first_not_of(" \t\r\n") == std::string::npos) KRVRaise(gSQLMessages, 30540);
  // With an error code, exists() does not throw; a path that cannot be examined counts as not
  // there and gets 30541 too.
  std::error_code missing;
  if (!databaseFileName.empty() && !std::filesystem::exists(databaseFileName, missing))
    KRVRaise(gSQLMessages, 30541, {databaseFileName});
  handle.Table = std::make_unique<TKRVTable>();
  TKRVTable& table = *handle.Table;
  table.SetSessionName(query.SessionName());
  // A named file wins over the MEMORY flag. A query that is itself in memory takes the last branch
  // and shares its own database.
  if (!databaseFileName.empty()) {
    handle.Database = ExternalDatabase(query, databaseFileName, password, prefix);
    table.SetDatabaseName(handle.Database->DatabaseName());
  } else if (inMemory && !query.InMemory()) {
    table.SetDatabaseName("MEMORY");
  } else {
    table.EngineSession = query.EngineSession;
    table.SetDatabaseName(query.DatabaseName());
  }
  table.SetTableName(tableName);
}

TKRVSQLKeptTable::TKRVSQLKeptTable(TKRVQuery& query, TKRVLocalSession& session, const std::string& tableName)
    : Query(query), Session(session), TableName(tableName) {}

TKRVSQLKeptTable::~TKRVSQLKeptTable() {
  // Taken off the session's list first, so the session cannot call an object that is being freed.
  Session.RemoveTransactionKeeper(this);
  Processor.reset();
  Handle.Table.reset();
}

// The call may free this object, so nothing here may touch a member after it.
void TKRVSQLKeptTable::TransactionEnded() { Query.KeptTableTransactionEnded(); }

TKRVTable& KRVSQLStatementTable(TKRVQuery& query, const std::string& databaseFileName, bool inMemory,
                                const std::string& password, const std::string& tableName,
                                TKRVSQLTableHandle& handle) {
  auto* session = dynamic_cast<TKRVLocalSession*>(query.DBSession());
  // True for a plain table name, or for MEMORY when the query's own database is already the
  // in-memory one.
  const bool ownDatabase = databaseFileName.empty() && !(inMemory && !query.InMemory());
  if (!ownDatabase || !session || !session->InTransaction) {
    query.ReleaseKeptTable();
    KRVSQLOpenTable(query, databaseFileName, inMemory, password, tableName, handle);
    handle.Table->Open();
    return *handle.Table;
  }
  TKRVSQLKeptTable* kept = query.KeptTable();
  // The kept table is reused only for the same session and exactly the same name, and only while
  // it is still open; otherwise it is replaced.
  if (kept && (&kept->Session != session || kept->TableName != tableName || !kept->Handle.Table ||
               !kept->Handle.Table->Active())) {
    query.ReleaseKeptTable();
    kept = nullptr;
  }
  if (kept) return *kept->Handle.Table;
  auto fresh = std::make_unique<TKRVSQLKeptTable>(query, *session, tableName);
  KRVSQLOpenTable(query, databaseFileName, inMemory, password, tableName, fresh->Handle);
  fresh->Handle.Table->Open();
  // The session gets a bare pointer, so registration waits until the table is open, and the query
  // takes ownership right after.
  session->AddTransactionKeeper(fresh.get());
  return *query.KeepTable(std::move(fresh))->Handle.Table;
}
