// An ALTER that makes a table anew (ADD of a column, DROP of a column,
// MODIFY of a column's size) on a disk table T (ID INTEGER, NAME
// VARCHAR(40), AMOUNT FLOAT, PRIMARY KEY (ID)) of 1k, 10k and 100k rows, the
// file shared as the program shares it, against SQLite rebuilding the same
// table in one transaction (CREATE the new table, INSERT ... SELECT, DROP
// the old one, RENAME the new one) on a file with the same durability
// (journal_mode=DELETE, synchronous=EXTRA). Both tables keep their rows
// apart from a unique index on ID, which each rebuild makes anew: SQLite's
// key column is declared INT, since an INTEGER PRIMARY KEY would be its
// rowid and no index at all (SQLITE_ROWID=1 in the environment compares with
// that table instead). Each run starts from a copy of a file made once for
// its size, outside the time taken.
//   alter_add_<n>      ALTER TABLE T ADD (N INTEGER)
//   alter_drop_<n>     ALTER TABLE T DROP NAME
//   alter_modify_<n>   ALTER TABLE T MODIFY (NAME VARCHAR(60))
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bench/KRVBenchMain.h"
#include "bench/KRVBenchScratch.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/sql/KRVQuery.h"

namespace {

using krvbench::ScratchDir;

struct TAlter {
  const char* Name;
  const char* Ours;
  // SQLite's new table and the columns it takes from the old one.
  const char* PeerTable;
  const char* PeerColumns;
};
const TAlter kAlters[] = {
    {"add", "ALTER TABLE T ADD (N INTEGER)",
     "CREATE TABLE T_NEW (ID INTEGER NOT NULL, NAME VARCHAR(40), AMOUNT FLOAT, N INTEGER, PRIMARY KEY (ID))",
     "ID, NAME, AMOUNT"},
    {"drop", "ALTER TABLE T DROP NAME", "CREATE TABLE T_NEW (ID INTEGER NOT NULL, AMOUNT FLOAT, PRIMARY KEY (ID))",
     "ID, AMOUNT"},
    {"modify", "ALTER TABLE T MODIFY (NAME VARCHAR(60))",
     "CREATE TABLE T_NEW (ID INTEGER NOT NULL, NAME VARCHAR(60), AMOUNT FLOAT, PRIMARY KEY (ID))",
     "ID, NAME, AMOUNT"},
};

std::string NameOf(int32_t id) { return "name " + std::to_string(id * 7919 % 100003); }

void RemoveFiles(const std::string& path) {
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-journal");
}

void CopyBase(const std::string& base, const std::string& work) {
  RemoveFiles(work);
  std::filesystem::copy_file(base, work);
}

// ------------------------------------------------------------------- ours

void PointOurs(TKRVLocalSession& session, const std::string& path) {
  session.DatabaseName = "Alter";
  session.DatabaseFileName = path;
  session.MultiUser = true;
}

void ExecOurs(TKRVLocalSession& session, const std::string& sql) {
  TKRVQuery query;
  query.EngineSession = &session;
  query.SetDatabaseName("Alter");
  query.SetSQL(sql);
  query.ExecSQL();
}

const std::string& OursBase(int32_t rows) {
  static std::map<int32_t, std::string> made;
  std::string& path = made[rows];
  if (!path.empty()) return path;
  path = ScratchDir() + "/base" + std::to_string(rows) + ".krv";
  RemoveFiles(path);
  TKRVLocalSession session;
  PointOurs(session, path);
  session.MultiUser = false;
  session.CreateDatabase();
  session.SetConnected(true);
  ExecOurs(session, "CREATE TABLE T (ID INTEGER NOT NULL, NAME VARCHAR(40), AMOUNT FLOAT, PRIMARY KEY (ID))");
  ExecOurs(session, "START TRANSACTION");
  TKRVQuery insert;
  insert.EngineSession = &session;
  insert.SetDatabaseName("Alter");
  insert.SetSQL("INSERT INTO T VALUES (:ID, :NAME, :AMOUNT)");
  for (int32_t id = 1; id <= rows; ++id) {
    insert.Params()[0].SetAsInteger(id);
    insert.Params()[1].SetAsString(NameOf(id));
    insert.Params()[2].SetAsFloat(id * 1.25);
    insert.ExecSQL();
  }
  ExecOurs(session, "COMMIT");
  session.SetConnected(false);
  return path;
}

void AlterOurs(benchmark::State& state, const TAlter& alter, int32_t rows) {
  const std::string& base = OursBase(rows);
  const std::string work = ScratchDir() + "/work.krv";
  for (auto _ : state) {
    state.PauseTiming();
    CopyBase(base, work);
    auto session = std::make_unique<TKRVLocalSession>();
    PointOurs(*session, work);
    session->SetConnected(true);
    state.ResumeTiming();
    ExecOurs(*session, alter.Ours);
    state.PauseTiming();
    session->SetConnected(false);
    session.reset();
    state.ResumeTiming();
  }
  RemoveFiles(work);
}

// ------------------------------------------------------------------ SQLite

// SQLite's table as the environment asks for it: ID declared INT (a unique
// index beside the rows, as T has), or INTEGER (the rowid) with SQLITE_ROWID.
std::string PeerDdl(const char* ddl) {
  std::string text = ddl;
  if (!std::getenv("SQLITE_ROWID")) text.replace(text.find("ID INTEGER"), 10, "ID INT");
  return text;
}

void ExecPeer(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

sqlite3* OpenPeer(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
  ExecPeer(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=EXTRA;");
  return db;
}

const std::string& PeerBase(int32_t rows) {
  static std::map<int32_t, std::string> made;
  std::string& path = made[rows];
  if (!path.empty()) return path;
  path = ScratchDir() + "/base" + std::to_string(rows) + ".sqlite";
  RemoveFiles(path);
  sqlite3* db = OpenPeer(path);
  ExecPeer(db, PeerDdl("CREATE TABLE T (ID INTEGER NOT NULL, NAME VARCHAR(40), AMOUNT FLOAT, PRIMARY KEY (ID))"));
  ExecPeer(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO T VALUES (?, ?, ?)", -1, &insert, nullptr);
  for (int32_t id = 1; id <= rows; ++id) {
    const std::string name = NameOf(id);
    sqlite3_bind_int(insert, 1, id);
    sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(insert, 3, id * 1.25);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  ExecPeer(db, "COMMIT");
  sqlite3_close(db);
  return path;
}

void AlterPeer(benchmark::State& state, const TAlter& alter, int32_t rows) {
  const std::string& base = PeerBase(rows);
  const std::string work = ScratchDir() + "/work.sqlite";
  const std::string rebuild = "BEGIN; " + PeerDdl(alter.PeerTable) + "; INSERT INTO T_NEW (" + alter.PeerColumns +
                              ") SELECT " + alter.PeerColumns +
                              " FROM T; DROP TABLE T; ALTER TABLE T_NEW RENAME TO T; COMMIT;";
  for (auto _ : state) {
    state.PauseTiming();
    CopyBase(base, work);
    sqlite3* db = OpenPeer(work);
    state.ResumeTiming();
    ExecPeer(db, rebuild);
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  RemoveFiles(work);
}

const int32_t kSizes[] = {1000, 10000, 100000};

std::string SizeName(int32_t rows) { return std::to_string(rows / 1000) + "k"; }

[[maybe_unused]] const bool kRegistered = [] {
  for (const int32_t rows : kSizes) {
    for (const TAlter& alter : kAlters) {
      const std::string work = std::string("alter_") + alter.Name + "_" + SizeName(rows);
      benchmark::RegisterBenchmark((work + "/ours").c_str(),
                                   [&alter, rows](benchmark::State& s) { AlterOurs(s, alter, rows); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark((work + "/sqlite").c_str(),
                                   [&alter, rows](benchmark::State& s) { AlterPeer(s, alter, rows); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  return true;
}();

}  // namespace

int main(int argc, char** argv) { return KRVRunBenchmarks(argc, argv); }
