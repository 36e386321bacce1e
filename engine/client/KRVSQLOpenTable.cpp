#include "engine/client/KRVSQLOpenTable.h"

#include "engine/client/KRVLocalSession.h"
#include "engine/client/KRVQuery.h"
#include "engine/client/KRVTable.h"
#include "engine/foundation/KRVContainers.h"

TKRVSQLTableHandle::TKRVSQLTableHandle() = default;

TKRVSQLTableHandle::~TKRVSQLTableHandle() {
  Table.reset();
  Database.reset();
}

namespace {

std::unique_ptr<TKRVLocalSession> Connect(const std::string& name, const std::string& fileName,
                                          const std::string& password, const TKRVQuery& query,
                                          const TKRVBaseSession* model) {
  auto session = std::make_unique<TKRVLocalSession>();
  session->DatabaseName = name;
  session->DatabaseFileName = fileName;
  session->SessionName = query.SessionName();
  if (model) session->MultiUser = model->MultiUser;
  session->Password.Password = password;
  session->SetConnected(true);
  return session;
}

}  // namespace

void KRVSQLOpenTable(TKRVQuery& query, const std::string& databaseFileName, bool inMemory,
                     const std::string& password, const std::string& tableName, TKRVSQLTableHandle& handle,
                     const char* prefix) {
  handle.Table = std::make_unique<TKRVTable>();
  TKRVTable& table = *handle.Table;
  table.SetSessionName(query.SessionName());
  if (!databaseFileName.empty()) {
    std::string name = GetUniqueName(prefix);
    handle.Database = Connect(name, databaseFileName, password, query, query.EngineSession);
    table.EngineSession = handle.Database.get();
    table.SetDatabaseName(name);
  } else if (inMemory && !query.InMemory()) {
    handle.Database = Connect("MEMORY", "", "", query, query.EngineSession);
    table.EngineSession = handle.Database.get();
    table.SetDatabaseName("MEMORY");
  } else {
    table.EngineSession = query.DatabaseSession();
    table.SetDatabaseName(query.DatabaseName());
  }
  table.SetTableName(tableName);
}
