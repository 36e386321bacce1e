// Helpers of the list-screen tests: the database 'UB04' on a scratch file
// with the program's folders pointed into a scratch folder, SQL run on it,
// and the event loop run until the grids have read their rows.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include "app/shell/AppTestEnvironment.h"
#include "app/shell/Globals.h"
#include "engine/client/KRVDatabase.h"
#include "engine/sql/KRVQuery.h"
#include "platform/dataset/KRVField.h"

namespace listtest {

// The database 'UB04' on a new file, connected for the object's lifetime;
// gDataFolder is a scratch folder (with its trailing separator).
class TListDatabase {
 public:
  TListDatabase() {
    FDatabase.SetDatabaseName("UB04");
    FDatabase.SetDatabaseFileName(QDir(FDir.path()).filePath("ub04.krv").toStdString());
    FDatabase.CreateDatabase();
    FDatabase.Open();
    gDataFolder = QDir(FDir.path()).filePath("data") + QDir::separator();
    QDir().mkpath(gDataFolder);
  }
  ~TListDatabase() { FDatabase.Close(); }

  TKRVDatabase& Database() { return FDatabase; }
  void Exec(const std::string& sql) {
    TKRVQuery query;
    query.SetDatabaseName("UB04");
    query.SetSQL(sql);
    query.ExecSQL();
  }
  // The values of `column` (as text) of the rows `sql` selects.
  std::vector<std::string> Column(const std::string& sql, const std::string& column) {
    TKRVQuery query;
    query.SetDatabaseName("UB04");
    query.SetSQL(sql);
    query.Open();
    std::vector<std::string> values;
    for (; !query.Eof(); query.Next()) values.push_back(query.FieldByName(column)->GetAsString());
    return values;
  }

 private:
  TScratchEnvironment FEnv;  // first: it resets the globals
  QTemporaryDir FDir;
  TKRVDatabase FDatabase;
};

inline TKRVDatabase& Database(TListDatabase& db) { return db.Database(); }

inline void Settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

}  // namespace listtest
