// Stored tables in the memory database for the operator tests, leaves over
// them, a pass-through operator standing in for the one-input operators,
// and the rows of a materialised operator as text.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KRVTestDatabases.h"
#include "KRVTestUtil.h"
#include "engine/client/KRVTestTables.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/client/KRVTable.h"
#include "engine/sql/KRVAO.h"
#include "engine/sql/KRVAOJoin.h"
#include "engine/sql/KRVAOTable.h"
#include "engine/sql/KRVExpression.h"

namespace krvtest {

using TCell = TTestCell;
using TRow = std::vector<TCell>;
using TRows = std::vector<TRow>;
using TTextRows = std::vector<std::vector<std::string>>;
using TTableSpec = TTestTableSpec;

// Passes every column of its input through, one row per input row: the
// shape of the derived-table operator, for the base's own behaviour.
class TPassAO : public TKRVAO {
 public:
  explicit TPassAO(std::unique_ptr<TKRVAO> input) : TKRVAO(std::move(input), nullptr, "", "") {
    for (int32_t i = 0; i < FLeft->LinkCount(); ++i) AddInputLink(i, false);
    FIsMaterialised = false;
  }
  void First() override { FLeft->ResultFirst(); }
  void Next() override { FLeft->ResultNext(); }
  bool Eof() override { return FLeft->ResultEof(); }
};

inline std::unique_ptr<TKRVSQLExpression> Condition(const std::string& text) {
  auto e = std::make_unique<TKRVSQLExpression>();
  e->ParseFilter(nullptr, text, false, false);
  return e;
}

inline TKRVSelectListItem Column(const std::string& table, const std::string& field, const std::string& alias = {}) {
  TKRVSelectListItem item;
  item.TableName = table;
  item.FieldName = field;
  item.Alias = alias;
  return item;
}

inline TKRVSelectListItem Computed(const std::string& text, const std::string& alias = {}) {
  TKRVSelectListItem item;
  item.IsExpression = true;
  item.Alias = alias;
  auto e = std::make_shared<TKRVSQLExpression>();
  e->IsValidExpression(text);
  item.Expression = e;
  return item;
}

inline void ResolveList(TKRVAO& ao, std::vector<TKRVSelectListItem> items, bool distinct = false) {
  ao.ResolveSelectList(items.data(), static_cast<int32_t>(items.size()) - 1, distinct);
}

// Stored tables in the in-memory database, or, when UseDisk answers true,
// in a database file; results are always in the temporary database.
class AOTest : public ::testing::Test {
 protected:
  virtual bool UseDisk() const { return false; }
  void SetUp() override {
    FDb = std::make_unique<TTestDatabase>(UseDisk());
    FDb->Point(Session);
    Database = FDb->Name;
    Session.SetConnected(true);
  }
  void TearDown() override {
    // Every result table went with its operator.
    EXPECT_EQ(TemporaryTableCount(), 0);
    for (const std::string& name : FStored) {
      TKRVTable t;
      t.EngineSession = &Session;
      t.SetDatabaseName(Database);
      t.SetTableName(name);
      if (t.Exists()) t.DeleteTable();
    }
    Session.SetConnected(false);
  }

  int TemporaryTableCount() {
    TKRVLocalSession temporary;
    temporary.DatabaseName = "TEMP";
    temporary.SetConnected(true);
    TKRVStringList names;
    temporary.GetTableNames(names);
    temporary.SetConnected(false);
    return static_cast<int>(std::count_if(names.begin(), names.end(), [](const std::string& n) {
      return n.rfind("TEMPORARY_TABLE_", 0) == 0;
    }));
  }

  void MakeTable(const TTableSpec& spec) {
    MakeTestTable(Session, Database, spec);
    FStored.push_back(spec.Name);
  }

  std::unique_ptr<TKRVAOTable> Leaf(const std::string& table, const std::string& alias = {}) {
    auto t = std::make_unique<TKRVTable>();
    t->EngineSession = &Session;
    t->SetDatabaseName(Database);
    t->SetTableName(table);
    return std::make_unique<TKRVAOTable>(table, std::move(t), nullptr, alias);
  }

  // The visible output of a materialised operator, in result order; NULL
  // reads "NULL".
  static TTextRows Read(TKRVAO& ao) {
    TTextRows rows;
    TKRVTable& t = *ao.ResultTable();
    for (t.First(); !t.Eof(); t.Next()) {
      std::vector<std::string> row;
      for (const std::string& name : ao.ResultFieldNames()) {
        TKRVField* f = t.FieldByName(name);
        row.push_back(f->IsNull() ? "NULL" : f->GetAsString());
      }
      rows.push_back(row);
    }
    return rows;
  }
  static TTextRows Sorted(TTextRows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::unique_ptr<TTestDatabase> FDb;  // made in SetUp, where UseDisk answers
  std::string Database = "MEMORY";
  TKRVLocalSession Session;

 private:
  std::vector<std::string> FStored;
};

}  // namespace krvtest
