// Helpers of the claim tests: a fresh program database in a scratch folder,
// connected under the name "CLAIMS", a way to read a table back row by row,
// and the folder of claim fixtures.
#pragma once

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <string>
#include <vector>

#include "app/shell/DatabaseSchema.h"
#include "engine/client/KRVDatabase.h"
#include "engine/sql/KRVQuery.h"
#include "platform/dataset/KRVField.h"

// One stored row: column name (upper case) -> text, "NULL" for a null value.
using TStoredRow = std::map<std::string, std::string>;

inline std::string UpperName(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

class TClaimTestDatabase {
 public:
  // `multiUser` lets other connections open the file too.
  explicit TClaimTestDatabase(bool multiUser = false, const char* name = "CLAIMS") {
    FileName = QDir(FDir.path()).filePath("ub04.krv").toStdString();
    CreateDefaultDatabase(FileName, "", kCurrentSchemaBuild);
    Db.SetDatabaseName(name);
    Db.SetDatabaseFileName(FileName);
    Db.SilentMode = true;
    Db.MultiUser = multiUser;
    Db.Open();
  }
  ~TClaimTestDatabase() { Db.Close(); }

  std::vector<TStoredRow> Rows(const std::string& sql) {
    TKRVQuery q;
    q.SetDatabaseName(Db.DatabaseName());
    q.SetSQL(sql);
    q.Open();
    std::vector<TStoredRow> rows;
    for (q.First(); !q.Eof(); q.Next()) {
      TStoredRow row;
      for (int i = 0; i < q.FieldCount(); ++i) {
        TKRVField* f = q.Field(i);
        row[UpperName(f->FieldName())] = f->IsNull() ? std::string("NULL") : f->GetAsString();
      }
      rows.push_back(row);
    }
    q.Close();
    return rows;
  }
  // Every row of every claim table, for before/after comparisons.
  std::vector<std::vector<TStoredRow>> Snapshot() {
    std::vector<std::vector<TStoredRow>> all;
    for (const char* t : {"tbl_PARTA_Main", "tbl_PARTB_Main", "tbl_PARTC_Main", "tbl_PARTD_Main", "tbl_PARTE_Main",
                          "UB04_Main"})
      all.push_back(Rows(std::string("SELECT * FROM ") + t));
    return all;
  }
  void Exec(const std::string& sql) {
    TKRVQuery q;
    q.SetDatabaseName(Db.DatabaseName());
    q.SetSQL(sql);
    q.ExecSQL();
  }

  QTemporaryDir FDir;
  std::string FileName;
  TKRVDatabase Db;
};

// The claim fixtures: UB04_CLAIM_FIXTURES when set, else the built-in folder.
inline QString ClaimFixtureFolder() {
  const QByteArray env = qgetenv("UB04_CLAIM_FIXTURES");
  return env.isEmpty() ? QString(UB04_CLAIM_FIXTURES_DEFAULT) : QString::fromLocal8Bit(env);
}

inline QStringList ClaimFixtureFiles() {
  QDir dir(ClaimFixtureFolder());
  QStringList files;
  for (const QString& name : dir.entryList({"*.json"}, QDir::Files, QDir::Name)) files << dir.filePath(name);
  return files;
}
