// A small schema in the memory database and the query component to run
// SELECT texts over it; results read as text rows (NULL reads "NULL").
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KRVTestDatabases.h"
#include "KRVTestSql.h"
#include "KRVTestUtil.h"
#include "engine/client/KRVTestTables.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLStatements.h"
#include "engine/client/KRVTable.h"
#include "engine/sql/KRVSQLCursorCommand.h"

namespace krvtest {

using TSelCell = TTestCell;
using TSelRows = std::vector<std::vector<std::string>>;
using TSelTable = TTestTableSpec;

class SelectTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    KRVRegisterClientSQLCommands();
    Session.DatabaseName = Database;
    Session.SetConnected(true);
  }
  void TearDown() override {
    Query.reset();
    for (const std::string& name : FStored) DropTable(name);
    Session.SetConnected(false);
  }

  void DropTable(const std::string& name) {
    TKRVTable t;
    t.EngineSession = &Session;
    t.SetDatabaseName(Database);
    t.SetTableName(name);
    if (t.Exists()) t.DeleteTable();
  }

  void MakeTable(const TSelTable& spec) {
    DropTable(spec.Name);
    MakeTestTable(Session, Database, spec);
    FStored.push_back(spec.Name);
  }
  void Forget(const std::string& name) { FStored.push_back(name); }
  // The tests run on a scratch database file (`onFile`) or the memory
  // database; called before SetUp.
  void UseDatabase(bool onFile) {
    FDatabase = std::make_unique<TTestDatabase>(onFile);
    FDatabase->Point(Session);
    Database = FDatabase->Name;
  }

  TKRVQuery& NewQuery(const std::string& sql) {
    Query = std::make_unique<TKRVQuery>();
    Query->EngineSession = &Session;
    Query->SetDatabaseName(Database);
    Query->SetSQL(sql);
    return *Query;
  }
  // A new query in place of the last (which it closes), for the support
  // library's statement helpers to run on.
  TSqlTarget NextQuery() { return NewQuery({}); }

  // Opens `sql` and reads every row.
  TSelRows Rows(const std::string& sql) {
    TKRVQuery& q = NewQuery(sql);
    q.Open();
    return ReadAll(q);
  }
  static TSelRows ReadAll(TKRVDataSet& q) { return RowCells(q); }
  std::vector<std::string> Columns() const {
    std::vector<std::string> names;
    for (int i = 0; i < Query->FieldCount(); ++i) names.push_back(Query->Field(i)->FieldName());
    return names;
  }
  // The code `sql` raises when opened (0: none).
  int32_t OpenCode(const std::string& sql, std::string* message = nullptr) {
    TKRVQuery& q = NewQuery(sql);
    return RaisedCode([&] { q.Open(); }, message);
  }
  static TSelRows Sorted(TSelRows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::string Database = "MEMORY";
  TKRVLocalSession Session;
  std::unique_ptr<TKRVQuery> Query;
  std::unique_ptr<TTestDatabase> FDatabase;  // set by UseDatabase

 private:
  std::vector<std::string> FStored;
};

}  // namespace krvtest
