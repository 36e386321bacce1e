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
// Durability: SQLite runs with journal_mode=DELETE and synchronous=EXTRA:
// a commit syncs the journal and the database file, and syncs the
// journal's removal too, so that a commit followed closely by a power
// failure stays (with FULL, the removal is not synced and the journal may
// come back and undo it). Our rollback journal does the same on every
// commit: it syncs the journal, the database file and the journal's spent
// mark.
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
//   join_lookup          T JOIN G ON T.GRP = G.GRP WHERE T.ID < 100: a
//                        hundred outer rows, each finding its row of G by
//                        key (T has no index on GRP);
//   order_by_indexed     SELECT ID, NAME ... ORDER BY NAME (NAME indexed);
//   update_10pct         UPDATE T SET VAL = VAL + 1 WHERE ID < 10000 (one
//                        durable statement);
//   delete_10pct         DELETE FROM T WHERE ID < 10000 on a fresh copy of
//                        the filled file (the copy is not timed);
//   count_star           SELECT COUNT(*) FROM T.
//   update_one_row_taken UPDATE U SET D = DATE '2024-03-05' + 1 on a table U
//                        (K INTEGER, D DATE) of one row in memory (SQLite: an
//                        in-memory database, D text with a CHECK that it is
//                        a date of years 1 to 9999, set to date(..., '+1
//                        day'));
//   update_one_row_refused
//                        the same UPDATE refused: DATE '9999-12-31' + 1
//                        (30610; SQLite: its date() gives no date, which the
//                        CHECK refuses). Its "taken" row is our taken UPDATE
//                        again, so the ratios printed are our refused one
//                        over our taken one, and over SQLite's refused one.
//
// The program's own work, on claims files made as the program makes its
// database (see KRVBenchClaims.h: the program's schema, password and page
// size; 10k patients; 10k and 100k claims of 1-45 service lines, each case
// once per size, "_10k" and "_100k" in its name), built once per run when a
// claim case first needs one (it takes a while: the time is printed):
//   claim_read           one claim read from its six tables by its id, as
//                        six SELECTs (the linking row first, the parts by
//                        the ids it names, the lines in page and line order);
//   claim_read_store     the same claim read by the program's claim store
//                        (LoadClaimRecord), beside the same SQLite work,
//                        and beside SQLite's rows turned into the same claim
//                        record as the store turns ours (sqlite_record);
//                        its "ours_cached" and "ours_program_cached" rows
//                        read with our page cache made large enough to keep
//                        every page the probes read (filled before the
//                        timing): what the loads cost when no page has to
//                        be read and deciphered again because the cache's
//                        limit let it go;
//   claim_save           one claim saved: its four part rows updated, its
//                        lines deleted and inserted anew, its linking row
//                        updated, in one durable transaction;
//   claim_save_store     the same save by the program's claim store
//                        (SaveClaimRecord; the claim is read before, untimed),
//                        and beside SQLite writing the same claim record as
//                        the store writes ours (sqlite_record);
//   list_screen          the patient list: 10k rows of tblPatient sorted by
//                        name, its grid's first 50 rows fetched (a new
//                        query each time, as a screen opening);
//   find_filter          the list's find bar: the rows whose name holds a
//                        text in any letter case (UPPER(name) LIKE '%SON%'
//                        with the program's escape), every match read.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/claims/ClaimBoxes.h"
#include "app/claims/ClaimAmount.h"
#include "app/claims/ClaimRecord.h"
#include "app/claims/ClaimStore.h"
#include "bench/KRVBenchClaims.h"
#include "bench/KRVBenchMain.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/disk/KRVDiskDatabase.h"
#include "engine/foundation/KRVExcept.h"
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

using krvbench::CopyDatabaseFile;
using krvbench::RemoveDatabaseFiles;
using krvbench::ScratchDir;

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
      RemoveDatabaseFiles(path);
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
    CopyDatabaseFile(FilledOursPath(), p);
    return new TOurs(p, false);
  }();
  return *ours;
}

// ----------------------------------------------------------------- SQLite

struct TPeer {
  sqlite3* Db = nullptr;

  TPeer(const std::string& path, bool create) {
    if (create) RemoveDatabaseFiles(path);
    if (sqlite3_open(path.c_str(), &Db) != SQLITE_OK) std::abort();
    Exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=EXTRA;");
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
    CopyDatabaseFile(FilledPeerPath(), p);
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
const char* const kJoinLookupSql = "SELECT T.ID, G.LABEL FROM T JOIN G ON T.GRP = G.GRP WHERE T.ID < 100";
const char* const kOrderIndexedSql = "SELECT ID, NAME FROM T ORDER BY NAME";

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
KRV_QUERY_CASE(join_lookup, kJoinLookupSql)
KRV_QUERY_CASE(order_by_indexed, kOrderIndexedSql)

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
    CopyDatabaseFile(FilledOursPath(), path);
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
    CopyDatabaseFile(FilledPeerPath(), path);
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

// One row in memory, updated by a statement run again and again; refused
// statements must answer as fast as taken ones.
struct TOneRowOurs {
  TKRVLocalSession Session;
  TKRVQuery Query;
  TOneRowOurs() {
    Session.DatabaseName = "MEMORY";
    Session.SetConnected(true);
    Query.EngineSession = &Session;
    Query.SetDatabaseName("MEMORY");
    Exec("DROP TABLE IF EXISTS U");
    Exec("CREATE TABLE U (K INTEGER, D DATE)");
    Exec("INSERT INTO U (K, D) VALUES (1, DATE '2024-03-05')");
  }
  ~TOneRowOurs() { Session.SetConnected(false); }
  void Exec(const std::string& sql) {
    Query.SetSQL(sql);
    Query.ExecSQL();
  }
  // The native code the statement set before answers with, 0 when taken.
  int32_t Run() {
    try {
      Query.ExecSQL();
    } catch (const EKRVException& e) {
      return e.NativeErrorCode();
    }
    return 0;
  }
};

struct TOneRowPeer {
  sqlite3* Db = nullptr;
  sqlite3_stmt* Update = nullptr;
  TOneRowPeer() {
    sqlite3_open(":memory:", &Db);
    const char* schema =
        "CREATE TABLE U (K INTEGER, D TEXT CHECK (D IS NOT NULL AND D BETWEEN '0001-01-01' AND '9999-12-31'));"
        "INSERT INTO U (K, D) VALUES (1, '2024-03-05');";
    if (sqlite3_exec(Db, schema, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  ~TOneRowPeer() {
    sqlite3_finalize(Update);
    sqlite3_close(Db);
  }
  void Prepare(const char* sql) {
    if (sqlite3_prepare_v2(Db, sql, -1, &Update, nullptr) != SQLITE_OK) std::abort();
  }
  int Run() {
    const int rc = sqlite3_step(Update);
    sqlite3_reset(Update);
    return rc;
  }
};

const char* const kTakenUpdate = "UPDATE U SET D = DATE '2024-03-05' + 1";
const char* const kRefusedUpdate = "UPDATE U SET D = DATE '9999-12-31' + 1";

void update_one_row_ours(benchmark::State& state, const char* sql, int32_t code) {
  TOneRowOurs ours;
  ours.Query.SetSQL(sql);
  for (auto _ : state)
    if (ours.Run() != code) std::abort();
  ours.Query.SetSQL("SELECT D FROM U");
  ours.Query.Open();
  if (ours.Query.Field(0)->GetAsString() != (code ? "3/5/2024" : "3/6/2024")) std::abort();  // kept, or set
  ours.Query.Close();
}
void update_one_row_sqlite(benchmark::State& state, const char* sql, int rc) {
  TOneRowPeer peer;
  peer.Prepare(sql);
  for (auto _ : state)
    if (peer.Run() != rc) std::abort();
}
void update_one_row_taken_ours(benchmark::State& state) { update_one_row_ours(state, kTakenUpdate, 0); }
void update_one_row_refused_ours(benchmark::State& state) { update_one_row_ours(state, kRefusedUpdate, 30610); }
void update_one_row_taken_sqlite(benchmark::State& state) {
  update_one_row_sqlite(state, "UPDATE U SET D = date('2024-03-05', '+1 day')", SQLITE_DONE);
}
void update_one_row_refused_sqlite(benchmark::State& state) {
  update_one_row_sqlite(state, "UPDATE U SET D = date('9999-12-31', '+1 day')", SQLITE_CONSTRAINT);
}
BENCHMARK(update_one_row_taken_ours)->Name("update_one_row_taken/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(update_one_row_taken_sqlite)->Name("update_one_row_taken/sqlite")->Unit(benchmark::kMicrosecond);
BENCHMARK(update_one_row_refused_ours)->Name("update_one_row_refused/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(update_one_row_refused_sqlite)->Name("update_one_row_refused/sqlite")->Unit(benchmark::kMicrosecond);
BENCHMARK(update_one_row_taken_ours)->Name("update_one_row_refused/taken")->Unit(benchmark::kMicrosecond);

// ------------------------------------------------ the program's claims file

// The number of claims of the file a case runs on (its argument).
int32_t Claims(const benchmark::State& state) { return static_cast<int32_t>(state.range(0)); }

using krvbench::TBenchClaim;
using krvbench::TRowValues;
using krvbench::TValue;

// The claims the read and save cases visit in turn (random, fixed).
constexpr int kClaimProbes = 256;

const std::vector<int32_t>& ClaimProbes(int32_t claims) {
  static std::map<int32_t, std::vector<int32_t>> probes;
  std::vector<int32_t>& out = probes[claims];
  if (out.empty()) {
    std::mt19937 random(17);
    out.resize(kClaimProbes);
    for (auto& p : out) p = 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(claims));
  }
  return out;
}

// A claim as the save cases write it: revision 1 or 2 in turn, so that
// each save changes what the file holds.
const std::vector<TBenchClaim>& SavedClaims(int32_t claims) {
  static std::map<int32_t, std::vector<TBenchClaim>> saved;
  std::vector<TBenchClaim>& out = saved[claims];
  if (out.empty())
    for (size_t i = 0; i < ClaimProbes(claims).size(); ++i)
      out.push_back(krvbench::Claim(ClaimProbes(claims)[i], 1 + static_cast<int>(i % 2)));
  return out;
}

// The statements of the read case, the part key columns and the tables.
struct TClaimTable {
  const char* Table;
  const char* Key;
};
constexpr TClaimTable kPartTables[] = {
    {kTablePartA, "IDPART_A"}, {kTablePartB, "IDPart_B"}, {kTablePartD, "IDPart_D"}, {kTablePartE, "IDPart_E"}};
const char* const kReadLink = "SELECT * FROM UB04_Main WHERE UB04FK_PARTA = ";
std::string ReadPartText(const TClaimTable& t, const std::string& mark) {
  return std::string("SELECT * FROM ") + t.Table + " WHERE " + t.Key + " = " + mark;
}
std::string ReadLinesText(const std::string& mark) {
  return "SELECT * FROM tbl_PARTC_Main WHERE Claim_ID = " + mark + " ORDER BY Page, Line";
}
const char* const kLinkUpdate =
    "UPDATE UB04_Main SET UB04FK_PARTB = {B}, UB04FK_PartC = {C}, UB04FK_PARTD = {D}, UB04FK_PARTE = {E} "
    "WHERE UB04FK_PARTA = {A}";
std::string LinkUpdateText(bool ours) {
  std::string sql = kLinkUpdate;
  for (const char* key : {"B", "C", "D", "E", "A"}) {
    const std::string from = std::string("{") + key + "}";
    sql.replace(sql.find(from), from.size(), ours ? std::string(":") + key : "?");
  }
  return sql;
}
using krvbench::LinkLineValue;
using krvbench::TOurClaimsFile;
using krvbench::TPeerClaimsFile;

// The patient list's grid columns, sorted by the patient's name.
const char* const kListSql =
    "SELECT PATIENTID, FL08_B, FL08_A, FL09_A, FL09_B, FL09_C, FL09_D, FL10, FL11 FROM tblPatient ORDER BY FL08_B";
constexpr int kListFirstRows = 50;
// The find bar's statement on the name column, as the list builds it.
const char* const kFindSqlOurs =
    "SELECT PATIENTID, FL08_B, FL08_A, FL09_A, FL09_B, FL09_C, FL09_D, FL10, FL11 FROM tblPatient "
    "WHERE UPPER(FL08_B) LIKE :FINDTEXT ESCAPE '!'";
const char* const kFindSqlPeer =
    "SELECT PATIENTID, FL08_B, FL08_A, FL09_A, FL09_B, FL09_C, FL09_D, FL10, FL11 FROM tblPatient "
    "WHERE UPPER(FL08_B) LIKE ? ESCAPE '!'";
const char* const kFindPattern = "%SON%";

// The six reads of a claim on our side; answers the number of lines.
struct TOurClaimRead {
  TKRVQuery *Link, *Parts[4], *Lines;
  explicit TOurClaimRead(TOurClaimsFile& f) {
    Link = f.Statement(std::string(kReadLink) + ":ID");
    for (size_t t = 0; t < 4; ++t) Parts[t] = f.Statement(ReadPartText(kPartTables[t], ":ID"));
    Lines = f.Statement(ReadLinesText(":ID"));
  }
  static int ReadAll(TKRVQuery& q, int32_t id, int64_t& sum) {
    q.Params()[0].SetAsInteger(id);
    q.Open();
    int rows = 0;
    for (; !q.Eof(); q.Next(), ++rows) sum += krvbench::OurRowSum(q);
    q.Close();
    return rows;
  }
  int Read(int32_t claim, int64_t& sum) {
    Link->Params()[0].SetAsInteger(claim);
    Link->Open();
    int32_t ids[4] = {claim, 0, 0, 0};
    if (!Link->Eof()) {
      ids[1] = Link->FieldByName("UB04FK_PARTB")->GetAsInteger();
      ids[2] = Link->FieldByName("UB04FK_PARTD")->GetAsInteger();
      ids[3] = Link->FieldByName("UB04FK_PARTE")->GetAsInteger();
      sum += krvbench::OurRowSum(*Link);
    }
    Link->Close();
    ReadAll(*Parts[0], ids[0], sum);
    ReadAll(*Parts[1], ids[1], sum);
    const int lines = ReadAll(*Lines, claim, sum);
    ReadAll(*Parts[2], ids[2], sum);
    ReadAll(*Parts[3], ids[3], sum);
    return lines;
  }
};

struct TPeerClaimRead {
  sqlite3_stmt *Link, *Parts[4], *Lines;
  explicit TPeerClaimRead(TPeerClaimsFile& f) {
    Link = f.Statement(std::string(kReadLink) + "?");
    for (size_t t = 0; t < 4; ++t) Parts[t] = f.Statement(ReadPartText(kPartTables[t], "?"));
    Lines = f.Statement(ReadLinesText("?"));
  }
  static int ReadAll(sqlite3_stmt* st, int32_t id, int64_t& sum) {
    sqlite3_bind_int(st, 1, id);
    int rows = 0;
    for (; sqlite3_step(st) == SQLITE_ROW; ++rows) sum += krvbench::PeerRowSum(st);
    sqlite3_reset(st);
    return rows;
  }
  int Read(int32_t claim, int64_t& sum) {
    sqlite3_bind_int(Link, 1, claim);
    int32_t ids[4] = {claim, 0, 0, 0};
    if (sqlite3_step(Link) == SQLITE_ROW) {
      // UB04FK_PARTA, UB04FK_PARTB, UB04FK_PartC, UB04FK_PARTD, UB04FK_PARTE
      ids[1] = sqlite3_column_int(Link, 1);
      ids[2] = sqlite3_column_int(Link, 3);
      ids[3] = sqlite3_column_int(Link, 4);
      sum += krvbench::PeerRowSum(Link);
    }
    sqlite3_reset(Link);
    ReadAll(Parts[0], ids[0], sum);
    ReadAll(Parts[1], ids[1], sum);
    const int lines = ReadAll(Lines, claim, sum);
    ReadAll(Parts[2], ids[2], sum);
    ReadAll(Parts[3], ids[3], sum);
    return lines;
  }
};

// The store's work done over SQLite: the same rows read by the same
// statements' keys, and every value turned into the claim record as the
// program's claim store turns ours (each box's text, the line cells with
// their amounts' texts, the lines in page and line order, the creation
// date of the last line that has one). Beside claim_read_store it is the
// same work with SQLite under it.
struct TPeerClaimRecordRead {
  sqlite3_stmt* Link;
  sqlite3_stmt* Parts[4];
  sqlite3_stmt* Lines;
  const std::vector<int>* Boxes[4];
  static QString Text(sqlite3_stmt* st, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(st, column)) : QString();
  }
  explicit TPeerClaimRecordRead(TPeerClaimsFile& f) {
    Link = f.Statement(std::string(kReadLink) + "?");
    for (size_t t = 0; t < 4; ++t) {
      Boxes[t] = &ClaimBoxesOfTable(QString::fromLatin1(kPartTables[t].Table));
      std::string columns;
      for (int b : *Boxes[t]) columns += (columns.empty() ? "" : ", ") + std::string(ClaimBoxes()[static_cast<size_t>(b)].Column);
      if (t == 0) columns += ", ID_PATIENT, ID_PROVIDER, FL08";
      Parts[t] = f.Statement("SELECT " + columns + " FROM " + kPartTables[t].Table + " WHERE " + kPartTables[t].Key + " = ?");
    }
    std::string columns;
    for (int c = 0; c < kClaimLineColumns; ++c) columns += std::string(ClaimLineColumnName(c)) + ", ";
    Lines = f.Statement("SELECT " + columns + "Page, Line, IDPart_C, Creation_Date FROM tbl_PARTC_Main WHERE Claim_ID = ? ORDER BY Page, Line");
  }
  void ReadPart(size_t t, int32_t id, TClaimRecord& record) {
    sqlite3_stmt* st = Parts[t];
    sqlite3_bind_int(st, 1, id);
    if (sqlite3_step(st) == SQLITE_ROW) {
      const std::vector<int>& boxes = *Boxes[t];
      for (size_t k = 0; k < boxes.size(); ++k) record.SetBoxAt(boxes[k], Text(st, static_cast<int>(k)));
      if (t == 0) {
        const int more = static_cast<int>(boxes.size());
        if (sqlite3_column_type(st, more) != SQLITE_NULL) record.ID_PATIENT = sqlite3_column_double(st, more);
        if (sqlite3_column_type(st, more + 1) != SQLITE_NULL) record.ID_PROVIDER = sqlite3_column_double(st, more + 1);
        record.FL08 = Text(st, more + 2);
      }
    }
    sqlite3_reset(st);
  }
  int Read(int32_t claim, TClaimRecord& record) {
    record.Clear();
    sqlite3_bind_int(Link, 1, claim);
    int32_t ids[4] = {claim, 0, 0, 0};
    if (sqlite3_step(Link) == SQLITE_ROW) {
      // UB04FK_PARTA, UB04FK_PARTB, UB04FK_PartC, UB04FK_PARTD, UB04FK_PARTE
      ids[1] = sqlite3_column_int(Link, 1);
      record.UB04FK_PartC = sqlite3_column_int(Link, 2);
      ids[2] = sqlite3_column_int(Link, 3);
      ids[3] = sqlite3_column_int(Link, 4);
    }
    sqlite3_reset(Link);
    record.IDPART_A = claim;
    record.IDPart_B = ids[1];
    record.IDPart_D = ids[2];
    record.IDPart_E = ids[3];
    ReadPart(0, ids[0], record);
    ReadPart(1, ids[1], record);
    sqlite3_bind_int(Lines, 1, claim);
    QString created;
    while (sqlite3_step(Lines) == SQLITE_ROW) {
      TClaimLine line;
      for (int c = 0; c < kClaimLineColumns; ++c) {
        if (c == lcFL47 || c == lcFL48) {
          if (sqlite3_column_type(Lines, c) != SQLITE_NULL)
            line.Cells[static_cast<size_t>(c)] = LineAmountText(sqlite3_column_double(Lines, c));
        } else {
          line.Cells[static_cast<size_t>(c)] = Text(Lines, c);
        }
      }
      line.Page = sqlite3_column_type(Lines, kClaimLineColumns) == SQLITE_NULL ? 1 : sqlite3_column_int(Lines, kClaimLineColumns);
      line.IDPart_C = sqlite3_column_int(Lines, kClaimLineColumns + 2);
      QString lineCreated = Text(Lines, kClaimLineColumns + 3);
      if (!lineCreated.isEmpty()) created = std::move(lineCreated);
      record.Lines().push_back(std::move(line));
    }
    sqlite3_reset(Lines);
    if (!created.isEmpty()) record.SetCreationDate(created);
    ReadPart(2, ids[2], record);
    ReadPart(3, ids[3], record);
    return static_cast<int>(record.Lines().size());
  }
};

void claim_read_store_sqlite_record(benchmark::State& state) {
  TPeerClaimRecordRead read(krvbench::PeerClaimsFile(Claims(state)));
  size_t next = 0;
  TClaimRecord record;
  for (auto _ : state) {
    const int32_t claim = ClaimProbes(Claims(state))[next++ % ClaimProbes(Claims(state)).size()];
    if (read.Read(claim, record) != krvbench::ClaimLineCount(claim)) std::abort();
    benchmark::DoNotOptimize(record);
  }
}

void claim_read_ours(benchmark::State& state) {
  TOurClaimRead read(krvbench::OurClaimsFile(Claims(state)));
  size_t next = 0;
  for (auto _ : state) {
    const int32_t claim = ClaimProbes(Claims(state))[next++ % ClaimProbes(Claims(state)).size()];
    int64_t sum = 0;
    if (read.Read(claim, sum) != krvbench::ClaimLineCount(claim)) std::abort();
    benchmark::DoNotOptimize(sum);
  }
}
void claim_read_sqlite(benchmark::State& state) {
  TPeerClaimRead read(krvbench::PeerClaimsFile(Claims(state)));
  size_t next = 0;
  for (auto _ : state) {
    const int32_t claim = ClaimProbes(Claims(state))[next++ % ClaimProbes(Claims(state)).size()];
    int64_t sum = 0;
    if (read.Read(claim, sum) != krvbench::ClaimLineCount(claim)) std::abort();
    benchmark::DoNotOptimize(sum);
  }
}
// The probes loaded one after another by the claim store into `record`.
void LoadProbes(benchmark::State& state, TOurClaimsFile& ours, TClaimRecord& record) {
  size_t next = 0;
  for (auto _ : state) {
    const int32_t claim = ClaimProbes(Claims(state))[next++ % ClaimProbes(Claims(state)).size()];
    if (!LoadClaimRecord(ours.Db, claim, record) ||
        static_cast<int>(record.Lines().size()) != krvbench::ClaimLineCount(claim))
      std::abort();
    benchmark::DoNotOptimize(record);
  }
}
void claim_read_store_ours(benchmark::State& state) {
  TClaimRecord record;
  LoadProbes(state, krvbench::OurClaimsFile(Claims(state)), record);
}

// Our open file's page cache made large enough to keep every page of the
// claims file, for a scope.
class TWholeFileCache {
 public:
  explicit TWholeFileCache(TKRVDatabase& db) {
    auto* data = dynamic_cast<TKRVDiskDatabaseData*>(db.Handle() ? db.Handle()->DatabaseData : nullptr);
    if (data == nullptr) std::abort();
    FPages = &data->DiskPageManager();
    FWas = FPages->CacheCapacity();
    FPages->SetCacheCapacity(kPages);
  }
  ~TWholeFileCache() { FPages->SetCacheCapacity(FWas); }
  TWholeFileCache(const TWholeFileCache&) = delete;
  TWholeFileCache& operator=(const TWholeFileCache&) = delete;

 private:
  static constexpr int32_t kPages = 1 << 20;
  TKRVDiskPageManager* FPages = nullptr;
  int32_t FWas = 0;
};

void claim_read_store_cached_ours(benchmark::State& state) {
  TOurClaimsFile& ours = krvbench::OurClaimsFile(Claims(state));
  TWholeFileCache cache(ours.Db);
  TClaimRecord record;
  // Every probe read once, untimed: its pages are in the cache from here on.
  for (int32_t claim : ClaimProbes(Claims(state)))
    if (!LoadClaimRecord(ours.Db, claim, record)) std::abort();
  LoadProbes(state, ours, record);
}

// The save's statements on one side: the four part updates, the lines'
// delete and insert, the link update.
void claim_save_ours(benchmark::State& state) {
  TOurClaimsFile& f = krvbench::OurClaimsFile(Claims(state));
  const TBenchClaim& shape = SavedClaims(Claims(state))[0];
  const TRowValues* parts[4] = {&shape.PartA, &shape.PartB, &shape.PartD, &shape.PartE};
  TKRVQuery* updates[4];
  for (size_t t = 0; t < 4; ++t)
    updates[t] = f.Statement(krvbench::UpdateText(kPartTables[t].Table, *parts[t], kPartTables[t].Key, krvbench::OurMark));
  TKRVQuery* remove = f.Statement("DELETE FROM tbl_PARTC_Main WHERE Claim_ID = :ID");
  TKRVQuery* insert = f.Statement(krvbench::InsertText(kTablePartC, shape.Lines[0], krvbench::OurMark));
  TKRVQuery* link = f.Statement(LinkUpdateText(true));
  TKRVQuery* start = f.Statement("START TRANSACTION");
  TKRVQuery* commit = f.Statement("COMMIT");
  size_t next = 0;
  for (auto _ : state) {
    const size_t at = next++ % SavedClaims(Claims(state)).size();
    const int32_t claim = ClaimProbes(Claims(state))[at];
    const TBenchClaim& c = SavedClaims(Claims(state))[at];
    start->ExecSQL();
    const TRowValues* rows[4] = {&c.PartA, &c.PartB, &c.PartD, &c.PartE};
    for (size_t t = 0; t < 2; ++t) {
      krvbench::BindOurs(*updates[t], rows[t]->Values);
      updates[t]->Params()[static_cast<int>(rows[t]->Values.size())].SetAsInteger(claim);
      updates[t]->ExecSQL();
    }
    remove->Params()[0].SetAsInteger(claim);
    remove->ExecSQL();
    for (const TRowValues& line : c.Lines) {
      krvbench::BindOurs(*insert, line.Values);
      insert->ExecSQL();
    }
    for (size_t t = 2; t < 4; ++t) {
      krvbench::BindOurs(*updates[t], rows[t]->Values);
      updates[t]->Params()[static_cast<int>(rows[t]->Values.size())].SetAsInteger(claim);
      updates[t]->ExecSQL();
    }
    krvbench::BindOurs(*link, {TValue::Of(claim), TValue::Of(LinkLineValue(claim, c)), TValue::Of(claim),
                               TValue::Of(claim), TValue::Of(claim)});
    link->ExecSQL();
    commit->ExecSQL();
  }
}
void claim_save_sqlite(benchmark::State& state) {
  TPeerClaimsFile& f = krvbench::PeerClaimsFile(Claims(state));
  const TBenchClaim& shape = SavedClaims(Claims(state))[0];
  const TRowValues* parts[4] = {&shape.PartA, &shape.PartB, &shape.PartD, &shape.PartE};
  sqlite3_stmt* updates[4];
  for (size_t t = 0; t < 4; ++t)
    updates[t] = f.Statement(krvbench::UpdateText(kPartTables[t].Table, *parts[t], kPartTables[t].Key, krvbench::PeerMark));
  sqlite3_stmt* remove = f.Statement("DELETE FROM tbl_PARTC_Main WHERE Claim_ID = ?");
  sqlite3_stmt* insert = f.Statement(krvbench::InsertText(kTablePartC, shape.Lines[0], krvbench::PeerMark));
  sqlite3_stmt* link = f.Statement(LinkUpdateText(false));
  sqlite3_stmt* start = f.Statement("BEGIN");
  sqlite3_stmt* commit = f.Statement("COMMIT");
  size_t next = 0;
  for (auto _ : state) {
    const size_t at = next++ % SavedClaims(Claims(state)).size();
    const int32_t claim = ClaimProbes(Claims(state))[at];
    const TBenchClaim& c = SavedClaims(Claims(state))[at];
    f.Step(start);
    const TRowValues* rows[4] = {&c.PartA, &c.PartB, &c.PartD, &c.PartE};
    const auto update = [&](size_t t) {
      krvbench::BindPeer(updates[t], rows[t]->Values);
      sqlite3_bind_int(updates[t], static_cast<int>(rows[t]->Values.size()) + 1, claim);
      f.Step(updates[t]);
    };
    update(0);
    update(1);
    sqlite3_bind_int(remove, 1, claim);
    f.Step(remove);
    for (const TRowValues& line : c.Lines) {
      krvbench::BindPeer(insert, line.Values);
      f.Step(insert);
    }
    update(2);
    update(3);
    krvbench::BindPeer(link, {TValue::Of(claim), TValue::Of(LinkLineValue(claim, c)), TValue::Of(claim),
                              TValue::Of(claim), TValue::Of(claim)});
    f.Step(link);
    f.Step(commit);
  }
}
// The store's save done over SQLite: the claim record's texts written as
// the program's claim store writes ours (each part's box columns, an empty
// box as NULL, the lines deleted and appended anew with their amounts read
// from the cells' texts, the linking row), in one durable transaction.
// Beside claim_save_store it is the same work with SQLite under it: a part
// whose boxes the edit left as they were is left as it is by the store,
// and by SQLite, whose UPDATE to the values a row holds writes nothing.
struct TPeerClaimRecordSave {
  TPeerClaimsFile& File;
  sqlite3_stmt* Updates[4];
  const std::vector<int>* Boxes[4];
  sqlite3_stmt *Remove, *Insert, *Link, *Begin, *Commit;
  static void BindText(sqlite3_stmt* st, int at, const QString& text) {
    if (text.isEmpty()) {
      sqlite3_bind_null(st, at);
    } else {
      const QByteArray bytes = text.toUtf8();
      sqlite3_bind_text(st, at, bytes.constData(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    }
  }
  explicit TPeerClaimRecordSave(TPeerClaimsFile& f) : File(f) {
    for (size_t t = 0; t < 4; ++t) {
      Boxes[t] = &ClaimBoxesOfTable(QString::fromLatin1(kPartTables[t].Table));
      std::string sets;
      for (int b : *Boxes[t]) sets += (sets.empty() ? "" : ", ") + std::string(ClaimBoxes()[static_cast<size_t>(b)].Column) + " = ?";
      if (t == 0) sets += ", ID_PATIENT = ?, ID_PROVIDER = ?, FL08 = ?";
      Updates[t] = f.Statement(std::string("UPDATE ") + kPartTables[t].Table + " SET " + sets + " WHERE " + kPartTables[t].Key + " = ?");
    }
    Remove = f.Statement("DELETE FROM tbl_PARTC_Main WHERE Claim_ID = ?");
    std::string columns, marks;
    for (int c = 0; c < kClaimLineColumns; ++c) {
      columns += std::string(ClaimLineColumnName(c)) + ", ";
      marks += "?, ";
    }
    Insert = f.Statement("INSERT INTO tbl_PARTC_Main (" + columns + "IDPart_C, Claim_ID, Line, Page, Creation_Date) VALUES (" +
                         marks + "?, ?, ?, ?, ?)");
    Link = f.Statement(LinkUpdateText(false));
    Begin = f.Statement("BEGIN");
    Commit = f.Statement("COMMIT");
  }
  void WritePart(size_t t, int32_t id, const TClaimRecord& record) {
    sqlite3_stmt* st = Updates[t];
    const std::vector<int>& boxes = *Boxes[t];
    int at = 1;
    for (int b : boxes) BindText(st, at++, record.BoxAt(b));
    if (t == 0) {
      record.ID_PATIENT ? sqlite3_bind_double(st, at, *record.ID_PATIENT) : sqlite3_bind_null(st, at);
      ++at;
      record.ID_PROVIDER ? sqlite3_bind_double(st, at, *record.ID_PROVIDER) : sqlite3_bind_null(st, at);
      ++at;
      BindText(st, at++, record.FL08);
    }
    sqlite3_bind_int(st, at, id);
    File.Step(st);
  }
  void Save(const TClaimRecord& record) {
    const int32_t claim = record.IDPART_A;
    File.Step(Begin);
    WritePart(0, claim, record);
    WritePart(1, record.IDPart_B, record);
    sqlite3_bind_int(Remove, 1, claim);
    File.Step(Remove);
    int32_t lineNo = 0, lastId = 0;
    for (const TClaimLine& line : record.Lines()) {
      if (!line.IsServiceLine()) continue;
      ++lineNo;
      for (int c = 0; c < kClaimLineColumns; ++c) {
        const QString& text = line.Cell(c);
        if (c != lcFL47 && c != lcFL48) {
          BindText(Insert, c + 1, text);
        } else if (text.trimmed().isEmpty()) {
          sqlite3_bind_null(Insert, c + 1);
        } else if (const auto v = ParseClaimAmount(text)) {
          sqlite3_bind_double(Insert, c + 1, *v);
        } else {
          std::abort();
        }
      }
      line.IDPart_C > 0 ? sqlite3_bind_int(Insert, kClaimLineColumns + 1, line.IDPart_C)
                        : sqlite3_bind_null(Insert, kClaimLineColumns + 1);
      sqlite3_bind_int(Insert, kClaimLineColumns + 2, claim);
      sqlite3_bind_int(Insert, kClaimLineColumns + 3, lineNo);
      sqlite3_bind_int(Insert, kClaimLineColumns + 4, line.Page);
      BindText(Insert, kClaimLineColumns + 5, record.CreationDate());
      File.Step(Insert);
      lastId = static_cast<int32_t>(sqlite3_last_insert_rowid(File.Db));
    }
    WritePart(2, record.IDPart_D, record);
    WritePart(3, record.IDPart_E, record);
    krvbench::BindPeer(Link, {TValue::Of(record.IDPart_B), TValue::Of(lastId), TValue::Of(record.IDPart_D),
                              TValue::Of(record.IDPart_E), TValue::Of(claim)});
    File.Step(Link);
    File.Step(Commit);
  }
};

void claim_save_store_sqlite_record(benchmark::State& state) {
  TPeerClaimsFile& f = krvbench::PeerClaimsFile(Claims(state));
  TPeerClaimRecordRead read(f);
  TPeerClaimRecordSave save(f);
  size_t next = 0;
  TClaimRecord record;
  for (auto _ : state) {
    state.PauseTiming();
    const int32_t claim = ClaimProbes(Claims(state))[next % ClaimProbes(Claims(state)).size()];
    if (read.Read(claim, record) != krvbench::ClaimLineCount(claim)) std::abort();
    record.SetBox(QString::fromLatin1(kBoxPatientName), QString::fromStdString(krvbench::PatientName(static_cast<int32_t>(next % 97))));
    ++next;
    state.ResumeTiming();
    save.Save(record);
  }
}

void claim_save_store_ours(benchmark::State& state) {
  TOurClaimsFile& ours = krvbench::OurClaimsFile(Claims(state));
  size_t next = 0;
  TClaimRecord record;
  for (auto _ : state) {
    state.PauseTiming();
    const int32_t claim = ClaimProbes(Claims(state))[next % ClaimProbes(Claims(state)).size()];
    if (!LoadClaimRecord(ours.Db, claim, record)) std::abort();
    // An edit, as the user made one before saving.
    record.SetBox(QString::fromLatin1(kBoxPatientName), QString::fromStdString(krvbench::PatientName(static_cast<int32_t>(next % 97))));
    ++next;
    state.ResumeTiming();
    if (!SaveClaimRecord(ours.Db, record).Ok()) std::abort();
  }
}

void list_screen_ours(benchmark::State& state) {
  krvbench::OurClaimsFile(Claims(state));
  for (auto _ : state) {
    TKRVQuery q;
    q.SetDatabaseName(krvbench::OurClaimsFile(Claims(state)).Db.DatabaseName());
    q.SetSQL(kListSql);
    q.Open();
    int64_t sum = 0;
    int rows = 0;
    for (; rows < kListFirstRows && !q.Eof(); q.Next(), ++rows) sum += krvbench::OurRowSum(q);
    if (rows != kListFirstRows) std::abort();
    q.Close();
    benchmark::DoNotOptimize(sum);
  }
}
void list_screen_sqlite(benchmark::State& state) {
  TPeerClaimsFile& f = krvbench::PeerClaimsFile(Claims(state));
  for (auto _ : state) {
    sqlite3_stmt* st = f.Prepare(kListSql);
    int64_t sum = 0;
    int rows = 0;
    for (; rows < kListFirstRows && sqlite3_step(st) == SQLITE_ROW; ++rows) sum += krvbench::PeerRowSum(st);
    if (rows != kListFirstRows) std::abort();
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(sum);
  }
}

// The names that hold "SON" in any letter case.
int ExpectedFindRows() {
  int n = 0;
  for (int32_t p = 1; p <= krvbench::kClaimPatients; ++p) {
    std::string name = krvbench::PatientName(p);
    for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    n += name.find("SON") != std::string::npos;
  }
  return n;
}

void find_filter_ours(benchmark::State& state) {
  TKRVQuery* q = krvbench::OurClaimsFile(Claims(state)).Statement(kFindSqlOurs);
  const int expected = ExpectedFindRows();
  for (auto _ : state) {
    q->ParamByName("FINDTEXT").SetAsString(kFindPattern);
    q->Open();
    int64_t sum = 0;
    int rows = 0;
    for (; !q->Eof(); q->Next(), ++rows) sum += krvbench::OurRowSum(*q);
    q->Close();
    if (rows != expected) std::abort();
    benchmark::DoNotOptimize(sum);
  }
}
void find_filter_sqlite(benchmark::State& state) {
  sqlite3_stmt* st = krvbench::PeerClaimsFile(Claims(state)).Statement(kFindSqlPeer);
  const int expected = ExpectedFindRows();
  for (auto _ : state) {
    sqlite3_bind_text(st, 1, kFindPattern, -1, SQLITE_STATIC);
    int64_t sum = 0;
    int rows = 0;
    for (; sqlite3_step(st) == SQLITE_ROW; ++rows) sum += krvbench::PeerRowSum(st);
    sqlite3_reset(st);
    if (rows != expected) std::abort();
    benchmark::DoNotOptimize(sum);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The program-level cases, once per size of claims file.
  using TCase = void (*)(benchmark::State&);
  const struct {
    const char* Name;
    TCase Ours, Peer;
    benchmark::TimeUnit Unit;
  } kCases[] = {
      {"claim_read", claim_read_ours, claim_read_sqlite, benchmark::kMicrosecond},
      {"claim_read_store", claim_read_store_ours, claim_read_sqlite, benchmark::kMicrosecond},
      {"claim_save", claim_save_ours, claim_save_sqlite, benchmark::kMicrosecond},
      {"claim_save_store", claim_save_store_ours, claim_save_sqlite, benchmark::kMicrosecond},
      {"list_screen", list_screen_ours, list_screen_sqlite, benchmark::kMillisecond},
      {"find_filter", find_filter_ours, find_filter_sqlite, benchmark::kMillisecond},
  };
  for (int32_t claims : krvbench::kClaimFileSizes)
    for (const auto& c : kCases) {
      const std::string name = std::string(c.Name) + "_" + krvbench::SizeName(claims);
      for (benchmark::internal::Benchmark* b : krvbench::RegisterOurs(name, c.Ours)) b->Arg(claims)->Unit(c.Unit);
      if (c.Ours == claim_read_store_ours) {
        using krvbench::TOpenMode;
        for (auto [row, mode] : {std::pair{"/ours_cached", TOpenMode::SingleUser},
                                 std::pair{"/ours_program_cached", TOpenMode::Program}})
          krvbench::RegisterInMode(name + row, mode, claim_read_store_cached_ours)->Arg(claims)->Unit(c.Unit);
      }
      benchmark::RegisterBenchmark((name + "/sqlite").c_str(), c.Peer)->Arg(claims)->Unit(c.Unit);
      if (c.Ours == claim_read_store_ours)
        benchmark::RegisterBenchmark((name + "/sqlite_record").c_str(), claim_read_store_sqlite_record)
            ->Arg(claims)
            ->Unit(c.Unit);
      if (c.Ours == claim_save_store_ours)
        benchmark::RegisterBenchmark((name + "/sqlite_record").c_str(), claim_save_store_sqlite_record)
            ->Arg(claims)
            ->Unit(c.Unit);
    }
  return KRVRunBenchmarks(argc, argv);
}
