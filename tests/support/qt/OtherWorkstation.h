// Another workstation on the program's database file, as a second copy of
// the program would hold it: a database component of its own (session
// "Other", database "OTHER") on the same file, open for the object's life.
// Its statements and tables see and lock the file as another program does.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "KRVTestSql.h"
#include "app/shell/DatabaseSchema.h"
#include "engine/client/KRVDatabase.h"
#include "engine/client/KRVSession.h"
#include "engine/client/KRVTable.h"
#include "engine/sql/KRVQuery.h"

class TOtherWorkstation {
 public:
  explicit TOtherWorkstation(const std::string& fileName) {
    FSession.SetSessionName("Other");
    FDatabase = new TKRVDatabase(&FSession);  // the session owns it
    FDatabase->SetSessionName("Other");
    FDatabase->SetDatabaseName("OTHER");
    FDatabase->SetDatabaseFileName(fileName);
    FDatabase->Password = DatabasePassword();
    FDatabase->MultiUser = true;
    FDatabase->Open();
  }
  ~TOtherWorkstation() {
    FTables.clear();
    FDatabase->Close();
  }
  TOtherWorkstation(const TOtherWorkstation&) = delete;
  TOtherWorkstation& operator=(const TOtherWorkstation&) = delete;

  // Runs a statement that gives no rows.
  void Exec(const std::string& sql, const krvtest::TSqlParams& params = {}) {
    TKRVQuery query;
    query.SetSessionName("Other");
    query.SetDatabaseName("OTHER");
    krvtest::Exec(query, sql, params);
  }
  // A table of the other workstation, open; it lives as long as this object.
  TKRVTable& Table(const std::string& name) {
    auto table = std::make_unique<TKRVTable>();
    table->SetSessionName("Other");
    table->SetDatabaseName("OTHER");
    table->SetTableName(name);
    table->Open();
    FTables.push_back(std::move(table));
    return *FTables.back();
  }

 private:
  TKRVSession FSession;
  TKRVDatabase* FDatabase = nullptr;
  std::vector<std::unique_ptr<TKRVTable>> FTables;
};
