// The SQL layer against SQLite on the same schema and the same rows, both
// on database files:
//   T (ID INTEGER PRIMARY KEY, NAME VARCHAR(20) indexed, GRP INTEGER,
//      VAL INTEGER): 100k rows, NAME = "N" + a 6-digit number, GRP in
//      0..999, VAL random;
//   G (GRP INTEGER PRIMARY KEY, LABEL VARCHAR(20)): 1000 rows.
// Our statements run through the query component with SQL text and
// parameters, each text set once and run again with new parameter values
// where the work repeats; SQLite's statements are prepared once and
// stepped. Every query reads its whole result.
//
// Durability: SQLite runs with journal_mode=DELETE and synchronous=FULL
// (a commit syncs the journal and the database file), which is what our
// rollback journal does on every commit.
//
// The cases:
//   insert_100k_txn      100k INSERTs in one transaction into a new file;
//   insert_1k_autocommit 1k INSERTs, each its own durable commit (1k, not
//                        100k: a commit costs a few syncs);
//   pk_select_10k        10k SELECT ... WHERE ID = ? at random IDs;
//   range_10k            SELECT ID, NAME ... WHERE ID >= ? AND ID < ?,
//                        10k rows;
//   like_prefix          SELECT ID, NAME ... WHERE NAME LIKE 'N12%' (about
//                        1% of the rows);
//   group_by_1k          SELECT GRP, COUNT(*), SUM(VAL) ... GROUP BY GRP;
//   order_by_unindexed   SELECT ID, VAL ... ORDER BY VAL, 100k rows;
//   join_pk              T JOIN G ON T.GRP = G.GRP, 100k rows;
//   update_10pct         UPDATE T SET VAL = VAL + 1 WHERE ID < 10000 (one
//                        durable statement);
//   delete_10pct         DELETE FROM T WHERE ID < 10000 on a fresh copy of
//                        the filled file (the copy is not timed);
//   count_star           SELECT COUNT(*) FROM T.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/KRVBenchMain.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/sql/KRVQuery.h"

namespace {

constexpr int32_t kRows = 100000;
constexpr int32_t kGroups = 1000;
constexpr int32_t kAutocommitRows = 1000;
constexpr int32_t kLookups = 10000;
constexpr int32_t kRangeFrom = 40000;
constexpr int32_t kRangeTo = 50000;
constexpr int32_t kTenth = kRows / 10;

const char* const kOurSchema[] = {
    "CREATE TABLE T (ID INTEGER NOT NULL, NAME VARCHAR(20), GRP INTEGER, VAL INTEGER, PRIMARY KEY (ID))",
    "CREATE INDEX T_NAME ON T (NAME)",
    "CREATE TABLE G (GRP INTEGER NOT NULL, LABEL VARCHAR(20), PRIMARY KEY (GRP))",
};
const char* const kPeerSchema =
    "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), GRP INTEGER, VAL INTEGER);"
    "CREATE INDEX T_NAME ON T (NAME);"
    "CREATE TABLE G (GRP INTEGER NOT NULL PRIMARY KEY, LABEL VARCHAR(20));";

std::string ScratchDir() {
  static const std::string dir = [] {
    char name[] = "/tmp/krvsqlbenchXXXXXX";
    if (!mkdtemp(name)) std::abort();
    return std::string(name);
  }();
  return dir;
}

void RemoveFiles(const std::string& path) {
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-journal");
}

void CopyFile(const std::string& from, const std::string& to) {
  RemoveFiles(to);
  std::filesystem::copy_file(from, to);
}

struct TRow {
  int32_t Id;
  std::string Name;
  int32_t Grp;
  int32_t Val;
};

// The rows of T in a shuffled order of IDs.
const std::vector<TRow>& Rows() {
  static const std::vector<TRow> rows = [] {
    std::vector<TRow> out;
    std::mt19937 random(11);
    for (int32_t id = 0; id < kRows; ++id) {
      const std::string digits = std::to_string(100000 + static_cast<int32_t>(random() % 900000));
      out.push_back({id, "N" + digits, static_cast<int32_t>(random() % kGroups), static_cast<int32_t>(random() % 1000000)});
    }
    std::shuffle(out.begin(), out.end(), std::mt19937(5));
    return out;
  }();
  return rows;
}

std::vector<int32_t> Probes() {
  std::mt19937 random(9);
  std::vector<int32_t> probes(kLookups);
  for (auto& p : probes) p = static_cast<int32_t>(random() % kRows);
  return probes;
}

// ------------------------------------------------------------------- ours

// A session on one database file, and a query component that runs in it.
struct TOurs {
  TKRVLocalSession Session;
  std::unique_ptr<TKRVQuery> Query;

  TOurs(const std::string& path, bool create) {
    Session.DatabaseName = "Bench";
    Session.DatabaseFileName = path;
    if (create) {
      RemoveFiles(path);
      Session.CreateDatabase();
    }
    Session.SetConnected(true);
    Query = std::make_unique<TKRVQuery>();
    Query->EngineSession = &Session;
    Query->SetDatabaseName("Bench");
    if (create)
      for (const char* sql : kOurSchema) Exec(sql);
  }
  ~TOurs() {
    Query.reset();
    Session.SetConnected(false);
  }

  void Exec(const std::string& sql) {
    Query->SetSQL(sql);
    Query->ExecSQL();
  }

  // Sets the INSERT text once; Insert runs it with the row's values.
  void PrepareInsert() { Query->SetSQL("INSERT INTO T (ID, NAME, GRP, VAL) VALUES (:ID, :NAME, :GRP, :VAL)"); }
  void Insert(const TRow& row) {
    Query->ParamByName("ID").SetAsInteger(row.Id);
    Query->ParamByName("NAME").SetAsString(row.Name);
    Query->ParamByName("GRP").SetAsInteger(row.Grp);
    Query->ParamByName("VAL").SetAsInteger(row.Val);
    Query->ExecSQL();
  }
  void Fill() {
    Exec("START TRANSACTION");
    PrepareInsert();
    for (const TRow& row : Rows()) Insert(row);
    Exec("COMMIT");
    Exec("START TRANSACTION");
    Query->SetSQL("INSERT INTO G (GRP, LABEL) VALUES (:GRP, :LABEL)");
    for (int32_t g = 0; g < kGroups; ++g) {
      Query->ParamByName("GRP").SetAsInteger(g);
      Query->ParamByName("LABEL").SetAsString("L" + std::to_string(g));
      Query->ExecSQL();
    }
    Exec("COMMIT");
  }

  // Opens the query (text set before), reads every row and every column,
  // and closes it; answers a checksum of the rows.
  int64_t ReadAll() {
    Query->Open();
    int64_t sum = 0;
    const int n = Query->FieldCount();
    for (; !Query->Eof(); Query->Next()) {
      for (int i = 0; i < n; ++i) {
        TKRVField* f = Query->Field(i);
        sum += f->DataType() == ftString ? static_cast<int64_t>(f->GetAsString().size()) : f->GetAsLargeInt();
      }
    }
    Query->Close();
    return sum;
  }
  int64_t Run(const std::string& sql) {
    Query->SetSQL(sql);
    return ReadAll();
  }
};

const std::string& FilledOursPath() {
  static const std::string path = [] {
    const std::string p = ScratchDir() + "/filled.krv";
    TOurs ours(p, true);
    ours.Fill();
    return p;
  }();
  return path;
}

// A copy of the filled file, open for the read cases and UPDATE (made
// once; the filled file itself stays as made, for DELETE's copies).
TOurs& FilledOurs() {
  static TOurs* ours = [] {
    const std::string p = ScratchDir() + "/work.krv";
    CopyFile(FilledOursPath(), p);
    return new TOurs(p, false);
  }();
  return *ours;
}

// ----------------------------------------------------------------- SQLite

struct TPeer {
  sqlite3* Db = nullptr;

  TPeer(const std::string& path, bool create) {
    if (create) RemoveFiles(path);
    if (sqlite3_open(path.c_str(), &Db) != SQLITE_OK) std::abort();
    Exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;");
    if (create) Exec(kPeerSchema);
  }
  ~TPeer() { sqlite3_close(Db); }

  void Exec(const char* sql) {
    if (sqlite3_exec(Db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(Db, sql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
    return stmt;
  }
  void Insert(sqlite3_stmt* insert, const TRow& row) {
    sqlite3_bind_int(insert, 1, row.Id);
    sqlite3_bind_text(insert, 2, row.Name.c_str(), static_cast<int>(row.Name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, row.Grp);
    sqlite3_bind_int(insert, 4, row.Val);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  static constexpr const char* kInsert = "INSERT INTO T (ID, NAME, GRP, VAL) VALUES (?, ?, ?, ?)";
  void Fill() {
    Exec("BEGIN");
    sqlite3_stmt* insert = Prepare(kInsert);
    for (const TRow& row : Rows()) Insert(insert, row);
    sqlite3_finalize(insert);
    Exec("COMMIT");
    Exec("BEGIN");
    sqlite3_stmt* group = Prepare("INSERT INTO G (GRP, LABEL) VALUES (?, ?)");
    for (int32_t g = 0; g < kGroups; ++g) {
      const std::string label = "L" + std::to_string(g);
      sqlite3_bind_int(group, 1, g);
      sqlite3_bind_text(group, 2, label.c_str(), static_cast<int>(label.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(group) != SQLITE_DONE) std::abort();
      sqlite3_reset(group);
    }
    sqlite3_finalize(group);
    Exec("COMMIT");
  }

  // Steps `stmt` to its end reading every column; resets it.
  static int64_t ReadAll(sqlite3_stmt* stmt) {
    int64_t sum = 0;
    const int n = sqlite3_column_count(stmt);
    while (sqlite3_step(stmt) == SQLITE_ROW)
      for (int i = 0; i < n; ++i)
        sum += sqlite3_column_type(stmt, i) == SQLITE_TEXT ? sqlite3_column_bytes(stmt, i)
                                                           : sqlite3_column_int64(stmt, i);
    sqlite3_reset(stmt);
    return sum;
  }
  int64_t Run(const char* sql) {
    sqlite3_stmt* stmt = Prepare(sql);
    const int64_t sum = ReadAll(stmt);
    sqlite3_finalize(stmt);
    return sum;
  }
};

const std::string& FilledPeerPath() {
  static const std::string path = [] {
    const std::string p = ScratchDir() + "/filled.sqlite";
    TPeer peer(p, true);
    peer.Fill();
    return p;
  }();
  return path;
}

TPeer& FilledPeer() {
  static TPeer* peer = [] {
    const std::string p = ScratchDir() + "/work.sqlite";
    CopyFile(FilledPeerPath(), p);
    return new TPeer(p, false);
  }();
  return *peer;
}

// ------------------------------------------------------------ the cases

void insert_100k_txn_ours(benchmark::State& state) {
  const std::string path = ScratchDir() + "/insert.krv";
  for (auto _ : state) {
    state.PauseTiming();
    auto ours = std::make_unique<TOurs>(path, true);
    state.ResumeTiming();
    ours->Exec("START TRANSACTION");
    ours->PrepareInsert();
    for (const TRow& row : Rows()) ours->Insert(row);
    ours->Exec("COMMIT");
    state.PauseTiming();
    ours.reset();
    state.ResumeTiming();
  }
}
void insert_100k_txn_sqlite(benchmark::State& state) {
  const std::string path = ScratchDir() + "/insert.sqlite";
  for (auto _ : state) {
    state.PauseTiming();
    auto peer = std::make_unique<TPeer>(path, true);
    state.ResumeTiming();
    peer->Exec("BEGIN");
    sqlite3_stmt* insert = peer->Prepare(TPeer::kInsert);
    for (const TRow& row : Rows()) peer->Insert(insert, row);
    sqlite3_finalize(insert);
    peer->Exec("COMMIT");
    state.PauseTiming();
    peer.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(insert_100k_txn_ours)->Name("insert_100k_txn/ours")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(insert_100k_txn_sqlite)->Name("insert_100k_txn/sqlite")->Unit(benchmark::kMillisecond)->Iterations(2);

void insert_1k_autocommit_ours(benchmark::State& state) {
  const std::string path = ScratchDir() + "/auto.krv";
  for (auto _ : state) {
    state.PauseTiming();
    auto ours = std::make_unique<TOurs>(path, true);
    state.ResumeTiming();
    ours->PrepareInsert();
    for (int32_t i = 0; i < kAutocommitRows; ++i) ours->Insert(Rows()[static_cast<size_t>(i)]);
    state.PauseTiming();
    ours.reset();
    state.ResumeTiming();
  }
}
void insert_1k_autocommit_sqlite(benchmark::State& state) {
  const std::string path = ScratchDir() + "/auto.sqlite";
  for (auto _ : state) {
    state.PauseTiming();
    auto peer = std::make_unique<TPeer>(path, true);
    state.ResumeTiming();
    sqlite3_stmt* insert = peer->Prepare(TPeer::kInsert);
    for (int32_t i = 0; i < kAutocommitRows; ++i) peer->Insert(insert, Rows()[static_cast<size_t>(i)]);
    sqlite3_finalize(insert);
    state.PauseTiming();
    peer.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(insert_1k_autocommit_ours)->Name("insert_1k_autocommit/ours")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(insert_1k_autocommit_sqlite)
    ->Name("insert_1k_autocommit/sqlite")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void pk_select_10k_ours(benchmark::State& state) {
  TOurs& ours = FilledOurs();
  const std::vector<int32_t> probes = Probes();
  for (auto _ : state) {
    ours.Query->SetSQL("SELECT NAME, VAL FROM T WHERE ID = :ID");
    int64_t sum = 0;
    for (int32_t id : probes) {
      ours.Query->ParamByName("ID").SetAsInteger(id);
      sum += ours.ReadAll();
    }
    benchmark::DoNotOptimize(sum);
  }
}
void pk_select_10k_sqlite(benchmark::State& state) {
  TPeer& peer = FilledPeer();
  const std::vector<int32_t> probes = Probes();
  for (auto _ : state) {
    sqlite3_stmt* stmt = peer.Prepare("SELECT NAME, VAL FROM T WHERE ID = ?");
    int64_t sum = 0;
    for (int32_t id : probes) {
      sqlite3_bind_int(stmt, 1, id);
      sum += TPeer::ReadAll(stmt);
    }
    sqlite3_finalize(stmt);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(pk_select_10k_ours)->Name("pk_select_10k/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(pk_select_10k_sqlite)->Name("pk_select_10k/sqlite")->Unit(benchmark::kMillisecond);

const std::string kRangeOurs =
    "SELECT ID, NAME FROM T WHERE ID >= " + std::to_string(kRangeFrom) + " AND ID < " + std::to_string(kRangeTo);
const char* const kLikeSql = "SELECT ID, NAME FROM T WHERE NAME LIKE 'N12%'";
const char* const kGroupSql = "SELECT GRP, COUNT(*), SUM(VAL) FROM T GROUP BY GRP";
const char* const kOrderSql = "SELECT ID, VAL FROM T ORDER BY VAL";
const char* const kJoinSql = "SELECT T.ID, G.LABEL FROM T JOIN G ON T.GRP = G.GRP";
const char* const kCountSql = "SELECT COUNT(*) FROM T";

// One query of each side, read whole per iteration.
#define KRV_QUERY_CASE(name, sql)                                                             \
  void name##_ours(benchmark::State& state) {                                                 \
    TOurs& ours = FilledOurs();                                                               \
    for (auto _ : state) benchmark::DoNotOptimize(ours.Run(sql));                              \
  }                                                                                           \
  void name##_sqlite(benchmark::State& state) {                                               \
    TPeer& peer = FilledPeer();                                                               \
    const std::string text = sql;                                                             \
    for (auto _ : state) benchmark::DoNotOptimize(peer.Run(text.c_str()));                     \
  }                                                                                           \
  BENCHMARK(name##_ours)->Name(#name "/ours")->Unit(benchmark::kMillisecond);                 \
  BENCHMARK(name##_sqlite)->Name(#name "/sqlite")->Unit(benchmark::kMillisecond);

KRV_QUERY_CASE(range_10k, kRangeOurs)
KRV_QUERY_CASE(like_prefix, kLikeSql)
KRV_QUERY_CASE(group_by_1k, kGroupSql)
KRV_QUERY_CASE(order_by_unindexed, kOrderSql)
KRV_QUERY_CASE(join_pk, kJoinSql)
KRV_QUERY_CASE(count_star, kCountSql)

const std::string kUpdateSql = "UPDATE T SET VAL = VAL + 1 WHERE ID < " + std::to_string(kTenth);
const std::string kDeleteSql = "DELETE FROM T WHERE ID < " + std::to_string(kTenth);

void update_10pct_ours(benchmark::State& state) {
  TOurs& ours = FilledOurs();
  for (auto _ : state) {
    ours.Exec(kUpdateSql);
    if (ours.Query->RowsAffected() != kTenth) std::abort();
  }
}
void update_10pct_sqlite(benchmark::State& state) {
  TPeer& peer = FilledPeer();
  for (auto _ : state) {
    peer.Exec(kUpdateSql.c_str());
    if (sqlite3_changes(peer.Db) != kTenth) std::abort();
  }
}
BENCHMARK(update_10pct_ours)->Name("update_10pct/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(update_10pct_sqlite)->Name("update_10pct/sqlite")->Unit(benchmark::kMillisecond);

void delete_10pct_ours(benchmark::State& state) {
  const std::string path = ScratchDir() + "/delete.krv";
  for (auto _ : state) {
    state.PauseTiming();
    CopyFile(FilledOursPath(), path);
    auto ours = std::make_unique<TOurs>(path, false);
    state.ResumeTiming();
    ours->Exec(kDeleteSql);
    if (ours->Query->RowsAffected() != kTenth) std::abort();
    state.PauseTiming();
    ours.reset();
    state.ResumeTiming();
  }
}
void delete_10pct_sqlite(benchmark::State& state) {
  const std::string path = ScratchDir() + "/delete.sqlite";
  for (auto _ : state) {
    state.PauseTiming();
    CopyFile(FilledPeerPath(), path);
    auto peer = std::make_unique<TPeer>(path, false);
    state.ResumeTiming();
    peer->Exec(kDeleteSql.c_str());
    if (sqlite3_changes(peer->Db) != kTenth) std::abort();
    state.PauseTiming();
    peer.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(delete_10pct_ours)->Name("delete_10pct/ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(delete_10pct_sqlite)->Name("delete_10pct/sqlite")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  const int code = KRVRunBenchmarks(argc, argv);
  std::filesystem::remove_all(ScratchDir());
  return code;
}
