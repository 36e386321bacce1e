// The two kinds of database the dataset and table tests run on: the
// process-wide memory database and a database file made in a scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KRVTestUtil.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/client/KRVTable.h"

namespace krvtest {

// A database for a test: "MEMORY", or a new file in a scratch folder that
// goes with the object.
class TTestDatabase {
 public:
  // The file's name, inside the scratch folder, and how it is made.
  struct TOptions {
    std::string Name = "Billing";
    std::string FileName = "billing.krv";
    std::string Password;         // encrypts the file when not empty
    int32_t ConnectionLimit = 0;  // 0: the engine's default
    int32_t PageSize = 0;         // 0: the engine's default
  };
  explicit TTestDatabase(bool onFile) : TTestDatabase(onFile, TOptions{}) {}
  TTestDatabase(bool onFile, const TOptions& options) {
    if (!onFile) return;
    Name = options.Name;
    FileName = FScratch.Dir() + "/" + options.FileName;
    Password.Password = options.Password;
    TKRVLocalSession creator;
    Point(creator);
    if (options.ConnectionLimit > 0) creator.ConnectionLimit = options.ConnectionLimit;
    if (options.PageSize > 0) creator.PageSize = options.PageSize;
    creator.CreateDatabase();
  }
  // Points `session` at the database (a session key and multi-user mode for
  // a second session on the same file).
  void Point(TKRVLocalSession& session, const std::string& key = {}, bool multiUser = false) const {
    session.DatabaseName = Name;
    session.DatabaseFileName = FileName;
    session.Password = Password;
    session.SessionName = key;
    session.MultiUser = multiUser;
  }
  // A table component on table `name` of the database in `session`, not
  // yet open.
  std::unique_ptr<TKRVTable> Table(TKRVLocalSession& session, const std::string& name) const {
    auto t = std::make_unique<TKRVTable>();
    t->EngineSession = &session;
    t->SetDatabaseName(Name);
    t->SetTableName(name);
    return t;
  }
  bool OnFile() const { return !FileName.empty(); }
  const std::string& Dir() const { return FScratch.Dir(); }
  // A new, empty database file `fileName` in the scratch folder, next to
  // this one; gives its path.
  std::string MakeFile(const std::string& fileName, const std::string& name = "Other") const {
    TKRVLocalSession creator;
    creator.DatabaseName = name;
    creator.DatabaseFileName = FScratch.Dir() + "/" + fileName;
    creator.CreateDatabase();
    return creator.DatabaseFileName;
  }

  std::string Name = "MEMORY";
  std::string FileName;
  TKRVPassword Password;

 private:
  TScratchDir FScratch;
};

inline std::string DatabaseKindName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "File" : "Memory";
}

// A test on both kinds of database (its parameter: true for a file), with a
// connected session and the table components it made, which are closed and
// their tables deleted when the test ends (the memory database outlives it).
class TTablesTest : public ::testing::TestWithParam<bool> {
 protected:
  TTablesTest() : Database(GetParam()) {}
  void SetUp() override {
    Database.Point(Session);
    Session.SetConnected(true);
  }
  void TearDown() override {
    for (auto& t : FTables) t->Close();
    for (auto& t : FTables)
      if (t->Exists()) t->DeleteTable();
    FTables.clear();
    Session.SetConnected(false);
  }
  // A table component on table `name` in the test's session, not yet open,
  // kept for the test's life.
  TKRVTable& NewTable(const std::string& name) {
    FTables.push_back(Database.Table(Session, name));
    return *FTables.back();
  }

  TTestDatabase Database;
  TKRVLocalSession Session;

 private:
  std::vector<std::unique_ptr<TKRVTable>> FTables;
};

}  // namespace krvtest
