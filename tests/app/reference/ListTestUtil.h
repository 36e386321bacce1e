// Helpers of the list-screen tests: the database 'UB04' on a scratch file
// with the program's folders pointed into a scratch folder, and the event
// loop run until the grids have read their rows.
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

// The program's folders pointed into a scratch folder, made before the
// database and given up after it.
struct TListEnvironment {
  TScratchEnvironment Env;
};

// The database 'UB04' on a new file, connected for the object's lifetime,
// with the scratch database's statement helpers; gDataFolder is a scratch
// folder (with its trailing separator).
class TListDatabase : private TListEnvironment, public krvtest::TScratchDatabase {
 public:
  TListDatabase() : TScratchDatabase(Options()) {
    gDataFolder = QDir(QString::fromStdString(Dir())).filePath("data") + QDir::separator();
    QDir().mkpath(gDataFolder);
  }

  TKRVDatabase& Database() { return Db; }

 private:
  static krvtest::TScratchDatabase::TOptions Options() {
    krvtest::TScratchDatabase::TOptions o;
    o.Name = "UB04";
    o.FileName = "ub04.krv";
    return o;
  }
};

inline TKRVDatabase& Database(TListDatabase& db) { return db.Database(); }

inline void Settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

}  // namespace listtest
