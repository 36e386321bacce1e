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
// The same ADD on a wide table as the program's claim tables are: W (ID
// INTEGER, C01 to C41 VARCHAR(100), PRIMARY KEY (ID)), each row's columns
// filled (records of about 4 KB, three to a page), in an encrypted file of
// 16 KB pages as the program makes its own; SQLite's file has pages of the
// same size. Once in a file that holds the table alone, once (as the
// program's upgrade meets its second ALTER of a table) in a file where an
// earlier rebuild left the old table's room free (ADD (P INTEGER) on both
// sides before the copy is taken).
//   alter_wide_add_<n>         ALTER TABLE W ADD (N INTEGER)
//   alter_wide_add_again_<n>   the same after W ADD (P INTEGER)
#include <sqlite3.h>

#include <cstdio>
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

using krvbench::CopyDatabaseFile;
using krvbench::RemoveDatabaseFiles;
using krvbench::ScratchDir;
using krvbench::WrittenMB;

// A table the ALTERs work on: its CREATE TABLE and the row it holds for
// an id, as parameters of its INSERT.
struct TShape {
  const char* Name;  // of the files
  std::string Create;
  int32_t Columns = 0;  // after ID
  bool Wide = false;
  // Rebuilt once by ADD (P INTEGER) after it is filled.
  bool Rebuilt = false;
};

struct TAlter {
  const char* Name;
  const TShape* Table;
  const char* Ours;
  // SQLite's new table and the columns it takes from the old one.
  std::string PeerTable;
  std::string PeerColumns;
};
constexpr int32_t kWideColumns = 41;
constexpr int32_t kWideWidth = 100;
constexpr int32_t kWidePageSize = 16384;

// "C01 VARCHAR(100), ..., C41 VARCHAR(100)" with `then` after them.
std::string WideColumns(const std::string& then) {
  std::string text;
  for (int32_t i = 1; i <= kWideColumns; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "C%02d", i);
    text += std::string(name) + " VARCHAR(" + std::to_string(kWideWidth) + "), ";
  }
  return text + then;
}

std::string WideNames() {
  std::string text = "ID";
  for (int32_t i = 1; i <= kWideColumns; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "C%02d", i);
    text += std::string(", ") + name;
  }
  return text;
}

const TShape kNarrow{"narrow", "CREATE TABLE T (ID INTEGER NOT NULL, NAME VARCHAR(40), AMOUNT FLOAT, PRIMARY KEY (ID))",
                     2};
const TShape kWide{"wide", "CREATE TABLE W (ID INTEGER NOT NULL, " + WideColumns("PRIMARY KEY (ID))"), kWideColumns,
                   true};
const TShape kWideRebuilt{"wide_rebuilt", kWide.Create, kWideColumns, true, true};
constexpr char kRebuild[] = "ALTER TABLE W ADD (P INTEGER)";

const TAlter kAlters[] = {
    {"add", &kNarrow, "ALTER TABLE T ADD (N INTEGER)",
     "CREATE TABLE T_NEW (ID INTEGER NOT NULL, NAME VARCHAR(40), AMOUNT FLOAT, N INTEGER, PRIMARY KEY (ID))",
     "ID, NAME, AMOUNT"},
    {"drop", &kNarrow, "ALTER TABLE T DROP NAME", "CREATE TABLE T_NEW (ID INTEGER NOT NULL, AMOUNT FLOAT, PRIMARY KEY (ID))",
     "ID, AMOUNT"},
    {"modify", &kNarrow, "ALTER TABLE T MODIFY (NAME VARCHAR(60))",
     "CREATE TABLE T_NEW (ID INTEGER NOT NULL, NAME VARCHAR(60), AMOUNT FLOAT, PRIMARY KEY (ID))",
     "ID, NAME, AMOUNT"},
    {"wide_add", &kWide, "ALTER TABLE W ADD (N INTEGER)",
     "CREATE TABLE W_NEW (ID INTEGER NOT NULL, " + WideColumns("N INTEGER, PRIMARY KEY (ID))"), WideNames()},
    {"wide_add_again", &kWideRebuilt, "ALTER TABLE W ADD (N INTEGER)",
     "CREATE TABLE W_NEW (ID INTEGER NOT NULL, " + WideColumns("P INTEGER, N INTEGER, PRIMARY KEY (ID))"),
     WideNames() + ", P"},
};

std::string NameOf(int32_t id) { return "name " + std::to_string(id * 7919 % 100003); }

// Column `column` (1 to kWideColumns) of the wide row `id`: nearly as long
// as the column allows, different in every row and column.
std::string WideValue(int32_t id, int32_t column) {
  std::string text = std::to_string(id) + "/" + std::to_string(column) + " ";
  while (text.size() < static_cast<size_t>(kWideWidth - 4)) text += static_cast<char>('a' + (id + column + text.size()) % 26);
  return text;
}

// ------------------------------------------------------------------- ours

void PointOurs(TKRVLocalSession& session, const std::string& path, const TShape& shape) {
  session.DatabaseName = "Alter";
  session.DatabaseFileName = path;
  session.MultiUser = true;
  if (shape.Wide) {
    session.Password.Password = "wide rows";
    session.PageSize = kWidePageSize;
  }
}

void ExecOurs(TKRVLocalSession& session, const std::string& sql) {
  TKRVQuery query;
  query.EngineSession = &session;
  query.SetDatabaseName("Alter");
  query.SetSQL(sql);
  query.ExecSQL();
}

// The INSERT of one row of the shape, its values as parameters (named for
// both engines; SQLite binds them in order).
std::string InsertOf(const TShape& shape) {
  std::string sql = std::string("INSERT INTO ") + (shape.Wide ? "W" : "T") + " VALUES (:P0";
  for (int32_t i = 1; i <= shape.Columns; ++i) sql += ", :P" + std::to_string(i);
  return sql + ")";
}

const std::string& OursBase(const TShape& shape, int32_t rows) {
  static std::map<std::pair<std::string, int32_t>, std::string> made;
  std::string& path = made[{shape.Name, rows}];
  if (!path.empty()) return path;
  path = ScratchDir() + "/base_" + shape.Name + std::to_string(rows) + ".krv";
  RemoveDatabaseFiles(path);
  TKRVLocalSession session;
  PointOurs(session, path, shape);
  session.MultiUser = false;
  session.CreateDatabase();
  session.SetConnected(true);
  ExecOurs(session, shape.Create);
  ExecOurs(session, "START TRANSACTION");
  TKRVQuery insert;
  insert.EngineSession = &session;
  insert.SetDatabaseName("Alter");
  insert.SetSQL(InsertOf(shape));
  for (int32_t id = 1; id <= rows; ++id) {
    insert.Params()[0].SetAsInteger(id);
    if (shape.Wide) {
      for (int32_t i = 1; i <= shape.Columns; ++i) insert.Params()[i].SetAsString(WideValue(id, i));
    } else {
      insert.Params()[1].SetAsString(NameOf(id));
      insert.Params()[2].SetAsFloat(id * 1.25);
    }
    insert.ExecSQL();
  }
  ExecOurs(session, "COMMIT");
  if (shape.Rebuilt) ExecOurs(session, kRebuild);
  session.SetConnected(false);
  return path;
}

void AlterOurs(benchmark::State& state, const TAlter& alter, int32_t rows) {
  const std::string& base = OursBase(*alter.Table, rows);
  const std::string work = ScratchDir() + "/work.krv";
  double written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    CopyDatabaseFile(base, work);
    auto session = std::make_unique<TKRVLocalSession>();
    PointOurs(*session, work, *alter.Table);
    session->SetConnected(true);
    state.ResumeTiming();
    const double before = WrittenMB();
    ExecOurs(*session, alter.Ours);
    written += WrittenMB() - before;
    state.PauseTiming();
    session->SetConnected(false);
    session.reset();
    state.ResumeTiming();
  }
  state.counters["MB"] = written / static_cast<double>(state.iterations());
  RemoveDatabaseFiles(work);
}

// ------------------------------------------------------------------ SQLite

// SQLite's table as the environment asks for it: ID declared INT (a unique
// index beside the rows, as T has), or INTEGER (the rowid) with SQLITE_ROWID.
std::string PeerDdl(const std::string& ddl) {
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

// SQLite's rebuild of `table` as `create` makes <table>_NEW, taking over
// `columns`, in one transaction.
std::string PeerRebuild(const std::string& table, const std::string& create, const std::string& columns) {
  return "BEGIN; " + PeerDdl(create) + "; INSERT INTO " + table + "_NEW (" + columns + ") SELECT " + columns +
         " FROM " + table + "; DROP TABLE " + table + "; ALTER TABLE " + table + "_NEW RENAME TO " + table +
         "; COMMIT;";
}

const std::string& PeerBase(const TShape& shape, int32_t rows) {
  static std::map<std::pair<std::string, int32_t>, std::string> made;
  std::string& path = made[{shape.Name, rows}];
  if (!path.empty()) return path;
  path = ScratchDir() + "/base_" + shape.Name + std::to_string(rows) + ".sqlite";
  RemoveDatabaseFiles(path);
  sqlite3* db = OpenPeer(path);
  if (shape.Wide) ExecPeer(db, "PRAGMA page_size=" + std::to_string(kWidePageSize));
  ExecPeer(db, PeerDdl(shape.Create));
  ExecPeer(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, InsertOf(shape).c_str(), -1, &insert, nullptr);
  for (int32_t id = 1; id <= rows; ++id) {
    sqlite3_bind_int(insert, 1, id);
    if (shape.Wide) {
      for (int32_t i = 1; i <= shape.Columns; ++i)
        sqlite3_bind_text(insert, i + 1, WideValue(id, i).c_str(), -1, SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_text(insert, 2, NameOf(id).c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 3, id * 1.25);
    }
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  ExecPeer(db, "COMMIT");
  if (shape.Rebuilt)
    ExecPeer(db, PeerRebuild("W", "CREATE TABLE W_NEW (ID INTEGER NOT NULL, " + WideColumns("P INTEGER, PRIMARY KEY (ID))"),
                             WideNames()));
  sqlite3_close(db);
  return path;
}

void AlterPeer(benchmark::State& state, const TAlter& alter, int32_t rows) {
  const std::string& base = PeerBase(*alter.Table, rows);
  const std::string work = ScratchDir() + "/work.sqlite";
  const std::string rebuild = PeerRebuild(alter.Table->Wide ? "W" : "T", alter.PeerTable, alter.PeerColumns);
  double written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    CopyDatabaseFile(base, work);
    sqlite3* db = OpenPeer(work);
    state.ResumeTiming();
    const double before = WrittenMB();
    ExecPeer(db, rebuild);
    written += WrittenMB() - before;
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.counters["MB"] = written / static_cast<double>(state.iterations());
  RemoveDatabaseFiles(work);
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
