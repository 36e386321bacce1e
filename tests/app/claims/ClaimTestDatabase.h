// Helpers of the claim tests: a fresh program database in a scratch folder,
// connected under the name "CLAIMS" (the tests' scratch database, with its
// row dumps), and the folder of claim fixtures.
#pragma once

#include "ClaimFixtureFolders.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <map>
#include <string>
#include <vector>

#include "KRVTestSql.h"
#include "app/shell/DatabaseSchema.h"
#include "engine/client/KRVDatabase.h"
#include "engine/client/KRVSession.h"

using krvtest::TStoredRow;

inline std::string UpperName(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

class TClaimTestDatabase : public krvtest::TScratchDatabase {
 public:
  // `multiUser` lets other connections open the file too.
  explicit TClaimTestDatabase(bool multiUser = false, const char* name = "CLAIMS")
      : TScratchDatabase(Options(multiUser, name)) {}

  // Every row of every claim table, for before/after comparisons.
  std::vector<std::vector<TStoredRow>> Snapshot() {
    std::vector<std::vector<TStoredRow>> all;
    for (const char* t : {"tbl_PARTA_Main", "tbl_PARTB_Main", "tbl_PARTC_Main", "tbl_PARTD_Main", "tbl_PARTE_Main",
                          "UB04_Main"})
      all.push_back(Rows(std::string("SELECT * FROM ") + t));
    return all;
  }

 private:
  // The program's database file, made as the program makes a new one.
  static TOptions Options(bool multiUser, const char* name) {
    TOptions o;
    o.Name = name;
    o.FileName = "ub04.krv";
    o.MultiUser = multiUser;
    o.Make = [](const std::string& file) { CreateDefaultDatabase(file, "", kCurrentSchemaBuild); };
    return o;
  }
};

// A second connection to a multi-user claim database, as another copy of the
// program would hold it: session "Other", database name "OTHER", open for
// the object's life.
class TOtherConnection {
 public:
  explicit TOtherConnection(const TClaimTestDatabase& db) {
    FSession.SetSessionName("Other");
    auto* database = new TKRVDatabase(&FSession);  // the session owns it
    database->SetSessionName("Other");
    database->SetDatabaseName("OTHER");
    database->SetDatabaseFileName(db.FileName());
    database->MultiUser = true;
    database->SilentMode = true;
    database->Open();
    FDatabase = database;
  }
  ~TOtherConnection() { FDatabase->Close(); }
  TKRVDatabase& Db() { return *FDatabase; }
  TOtherConnection(const TOtherConnection&) = delete;
  TOtherConnection& operator=(const TOtherConnection&) = delete;

 private:
  TKRVSession FSession;
  TKRVDatabase* FDatabase = nullptr;
};

