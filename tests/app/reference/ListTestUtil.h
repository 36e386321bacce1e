// Helpers of the list-screen tests: the database 'UB04' on a scratch file
// with the program's folders pointed into a scratch folder, SQL run on it,
// and the event loop run until the grids have read their rows.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

#include <memory>
#include <string>
#include <vector>

#include "AppTestEnvironment.h"
#include "KRVTestSql.h"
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
    gDataFolder = QDir(QString::fromStdString(FDatabase.Dir())).filePath("data") + QDir::separator();
    QDir().mkpath(gDataFolder);
  }

  TKRVDatabase& Database() { return FDatabase.Db; }
  void Exec(const std::string& sql) { FDatabase.Exec(sql); }
  // The values of `column` (as text) of the rows `sql` selects.
  std::vector<std::string> Column(const std::string& sql, const std::string& column) {
    return FDatabase.Column(sql, column);
  }

 private:
  static krvtest::TScratchDatabase::TOptions Options() {
    krvtest::TScratchDatabase::TOptions o;
    o.Name = "UB04";
    o.FileName = "ub04.krv";
    return o;
  }
  TScratchEnvironment FEnv;  // first: it resets the globals
  krvtest::TScratchDatabase FDatabase{Options()};
};

inline TKRVDatabase& Database(TListDatabase& db) { return db.Database(); }

inline void Settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

}  // namespace listtest
