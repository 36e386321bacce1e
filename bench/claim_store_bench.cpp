// The claim load and save on a program database file against SQLite doing
// the same reads and writes of the same rows in one transaction, with the
// same durability (journal_mode=DELETE, synchronous=FULL):
//   claim_save_45       save of a stored claim of 45 lines: parts A, B, D
//                       and E updated, the lines deleted and written anew,
//                       the linking row updated, one commit;
//   claim_load_45       load of that claim: linking row, parts, lines;
//   claim_load_save_45  both, one after the other.
#include <sqlite3.h>
#include <unistd.h>

#include <QString>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/claims/ClaimBoxes.h"
#include "app/claims/ClaimStore.h"
#include "app/shell/DatabaseSchema.h"
#include "bench/KRVBenchMain.h"
#include "bench/KRVBenchScratch.h"
#include "engine/client/KRVDatabase.h"

namespace {

constexpr int kLines = 45;

using krvbench::ScratchDir;

// Every box filled as far as its entry limit allows, 45 lines on 3 pages.
TClaimRecord FullClaim() {
  TClaimRecord r;
  for (int i = 0; i < ClaimBoxCount(); ++i) {
    const TClaimBox& box = ClaimBoxes()[static_cast<size_t>(i)];
    if (*box.Table == 0) continue;
    const int n = box.Kind == bkDate ? box.DateDigits() : (box.MaxLength > 0 ? box.MaxLength : 2);
    r.SetBoxAt(i, QString(box.Name).mid(0, n).leftJustified(n, 'X'));
  }
  r.ID_PATIENT = 12;
  r.ID_PROVIDER = 3;
  for (int k = 1; k <= kLines; ++k) {
    TClaimLine line;
    line.SetCell(lcFL42, "0450");
    line.SetCell(lcFL43, QString("DESCRIPTION OF SERVICE LINE %1").arg(k));
    line.SetCell(lcFL44, "99283");
    line.SetCell(lcFL45, "010524");
    line.SetCell(lcFL46, "1");
    line.SetCell(lcFL47, QString("%1.25").arg(k * 10));
    line.SetCell(lcFL48, "0.00");
    line.SetCell(lcFL49, "A");
    r.AppendLine(line);
  }
  return r;
}

// ---- ours -----------------------------------------------------------------

struct TOurs {
  TOurs() {
    File = ScratchDir() + "/claims.krv";
    std::filesystem::remove(File);
    CreateDefaultDatabase(File, "", kCurrentSchemaBuild);
    Db.SetDatabaseName("BENCH");
    Db.SetDatabaseFileName(File);
    Db.SilentMode = true;
    Db.Open();
    Claim = FullClaim();
    if (!SaveClaimRecord(Db, Claim).Ok()) std::abort();
  }
  ~TOurs() { Db.Close(); }
  void Save() {
    if (!SaveClaimRecord(Db, Claim).Ok()) std::abort();
  }
  void Load() {
    TClaimRecord loaded;
    if (!LoadClaimRecord(Db, Claim.IDPART_A, loaded) || loaded.Lines().size() != kLines) std::abort();
    benchmark::DoNotOptimize(loaded);
  }
  std::string File;
  TKRVDatabase Db;
  TClaimRecord Claim;
};

// ---- SQLite ---------------------------------------------------------------

void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

std::vector<std::string> Columns(const char* table) {
  std::vector<std::string> cols;
  for (int i : ClaimBoxesOfTable(QString::fromLatin1(table)))
    cols.push_back(ClaimBoxes()[static_cast<size_t>(i)].Column);
  return cols;
}

struct TPeer {
  TPeer() : Claim(FullClaim()) {
    File = ScratchDir() + "/claims.sqlite";
    std::filesystem::remove(File);
    Check(sqlite3_open(File.c_str(), &Db), Db);
    Exec("PRAGMA journal_mode=DELETE");
    Exec("PRAGMA synchronous=FULL");
    for (const char* t : {kTablePartA, kTablePartB, kTablePartD, kTablePartE}) {
      std::string sql = std::string("CREATE TABLE ") + t + " (ID INTEGER PRIMARY KEY";
      if (std::string(t) == kTablePartA) sql += ", DATEOFSERVICE TEXT, ID_PROVIDER REAL, ID_PATIENT REAL, FL08 TEXT";
      for (const std::string& c : Columns(t)) sql += ", " + c + " TEXT";
      Exec(sql + ")");
      std::string insert = std::string("INSERT INTO ") + t + " (ID) VALUES (1)";
      Exec(insert);
    }
    Exec("CREATE TABLE tbl_PARTC_Main (IDPart_C INTEGER PRIMARY KEY, Claim_ID INTEGER, Line INTEGER, Page INTEGER, "
         "Creation_Date TEXT, FL42 TEXT, FL43 TEXT, FL44 TEXT, FL45 TEXT, FL46 TEXT, FL47 REAL, FL48 REAL, FL49 TEXT)");
    Exec("CREATE INDEX CLAIM_ID ON tbl_PARTC_Main (Claim_ID)");
    Exec("CREATE TABLE UB04_Main (UB04FK_PARTA INTEGER, UB04FK_PARTB INTEGER, UB04FK_PartC INTEGER, "
         "UB04FK_PARTD INTEGER, UB04FK_PARTE INTEGER)");
    Exec("CREATE INDEX UB04FK_PARTA ON UB04_Main (UB04FK_PARTA)");
    Exec("INSERT INTO UB04_Main VALUES (1, 1, 0, 1, 1)");
    Save();
  }
  ~TPeer() { sqlite3_close(Db); }
  void Exec(const std::string& sql) { Check(sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, nullptr), Db); }

  void UpdatePart(const char* table) {
    const std::vector<std::string> cols = Columns(table);
    std::string sql = std::string("UPDATE ") + table + " SET ";
    for (size_t i = 0; i < cols.size(); ++i) sql += (i ? ", " : "") + cols[i] + " = ?";
    if (std::string(table) == kTablePartA) sql += ", DATEOFSERVICE = ?, ID_PROVIDER = ?, ID_PATIENT = ?";
    sql += " WHERE ID = 1";
    sqlite3_stmt* st = nullptr;
    Check(sqlite3_prepare_v2(Db, sql.c_str(), -1, &st, nullptr), Db);
    int p = 1;
    for (int i : ClaimBoxesOfTable(QString::fromLatin1(table))) {
      const std::string v = Claim.BoxAt(i).toStdString();
      sqlite3_bind_text(st, p++, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    if (std::string(table) == kTablePartA) {
      sqlite3_bind_text(st, p++, "12/13/26", -1, SQLITE_STATIC);
      sqlite3_bind_double(st, p++, 3);
      sqlite3_bind_double(st, p++, 12);
    }
    Check(sqlite3_step(st), Db);
    sqlite3_finalize(st);
  }

  void Save() {
    Exec("BEGIN");
    UpdatePart(kTablePartA);
    UpdatePart(kTablePartB);
    Exec("DELETE FROM tbl_PARTC_Main WHERE Claim_ID = 1");
    sqlite3_stmt* st = nullptr;
    Check(sqlite3_prepare_v2(Db,
                             "INSERT INTO tbl_PARTC_Main (Claim_ID, Line, Page, Creation_Date, FL42, FL43, FL44, "
                             "FL45, FL46, FL47, FL48, FL49) VALUES (1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                             -1, &st, nullptr),
          Db);
    int n = 0;
    sqlite3_int64 last = 0;
    for (const TClaimLine& line : Claim.Lines()) {
      sqlite3_bind_int(st, 1, ++n);
      sqlite3_bind_int(st, 2, line.Page);
      sqlite3_bind_text(st, 3, "010524", -1, SQLITE_STATIC);
      for (int c = 0; c < kClaimLineColumns; ++c) {
        const std::string v = line.Cell(c).toStdString();
        if (c == lcFL47 || c == lcFL48) sqlite3_bind_double(st, 4 + c, std::atof(v.c_str()));
        else sqlite3_bind_text(st, 4 + c, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
      }
      Check(sqlite3_step(st), Db);
      last = sqlite3_last_insert_rowid(Db);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    UpdatePart(kTablePartD);
    UpdatePart(kTablePartE);
    Exec("UPDATE UB04_Main SET UB04FK_PARTB = 1, UB04FK_PartC = " + std::to_string(last) +
         ", UB04FK_PARTD = 1, UB04FK_PARTE = 1 WHERE UB04FK_PARTA = 1");
    Exec("COMMIT");
  }

  // Reads every column of every row of a statement into strings.
  size_t ReadAll(const char* sql) {
    sqlite3_stmt* st = nullptr;
    Check(sqlite3_prepare_v2(Db, sql, -1, &st, nullptr), Db);
    size_t rows = 0;
    std::vector<std::string> values;
    while (sqlite3_step(st) == SQLITE_ROW) {
      ++rows;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const unsigned char* t = sqlite3_column_text(st, c);
        values.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
      }
    }
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(values);
    return rows;
  }

  void Load() {
    ReadAll("SELECT * FROM UB04_Main WHERE UB04FK_PARTA = 1");
    ReadAll("SELECT * FROM tbl_PARTA_Main WHERE ID = 1");
    ReadAll("SELECT * FROM tbl_PARTB_Main WHERE ID = 1");
    if (ReadAll("SELECT * FROM tbl_PARTC_Main WHERE Claim_ID = 1 ORDER BY Page, Line") != kLines) std::abort();
    ReadAll("SELECT * FROM tbl_PARTD_Main WHERE ID = 1");
    ReadAll("SELECT * FROM tbl_PARTE_Main WHERE ID = 1");
  }

  std::string File;
  sqlite3* Db = nullptr;
  TClaimRecord Claim;
};

void BM_SaveOurs(benchmark::State& state) {
  TOurs ours;
  for (auto _ : state) ours.Save();
}
void BM_SavePeer(benchmark::State& state) {
  TPeer peer;
  for (auto _ : state) peer.Save();
}
void BM_LoadOurs(benchmark::State& state) {
  TOurs ours;
  for (auto _ : state) ours.Load();
}
void BM_LoadPeer(benchmark::State& state) {
  TPeer peer;
  for (auto _ : state) peer.Load();
}
void BM_BothOurs(benchmark::State& state) {
  TOurs ours;
  for (auto _ : state) {
    ours.Load();
    ours.Save();
  }
}
void BM_BothPeer(benchmark::State& state) {
  TPeer peer;
  for (auto _ : state) {
    peer.Load();
    peer.Save();
  }
}

BENCHMARK(BM_SaveOurs)->Name("claim_save_45/ours")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SavePeer)->Name("claim_save_45/sqlite")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadOurs)->Name("claim_load_45/ours")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadPeer)->Name("claim_load_45/sqlite")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BothOurs)->Name("claim_load_save_45/ours")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BothPeer)->Name("claim_load_save_45/sqlite")->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return KRVRunBenchmarks(argc, argv); }
