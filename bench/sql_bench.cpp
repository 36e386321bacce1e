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
//   join_lookup          T JOIN G ON T.GRP = G.GRP WHERE T.ID < 100: a
//                        hundred outer rows, each finding its row of G by
//                        key (T has no index on GRP);
//   order_by_indexed     SELECT ID, NAME ... ORDER BY NAME (NAME indexed);
//   update_10pct         UPDATE T SET VAL = VAL + 1 WHERE ID < 10000 (one
//                        durable statement);
//   delete_10pct         DELETE FROM T WHERE ID < 10000 on a fresh copy of
//                        the filled file (the copy is not timed);
//   count_star           SELECT COUNT(*) FROM T.
//
// The program's own work, on a claims file with the program's schema (see
// KRVBenchClaims.h: 10k patients, 50k claims of 1-45 service lines), built
// once per run when a claim case first needs it (it takes a while: the
// time is printed):
//   claim_read           one claim read from its six tables by its id, as
//                        six SELECTs (the linking row first, the parts by
//                        the ids it names, the lines in page and line order);
//   claim_read_store     the same claim read by the program's claim store
//                        (LoadClaimRecord), beside the same SQLite work;
//   claim_save           one claim saved: its four part rows updated, its
//                        lines deleted and inserted anew, its linking row
//                        updated, in one durable transaction;
//   claim_save_store     the same save by the program's claim store
//                        (SaveClaimRecord; the claim is read before, untimed);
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
#include <vector>

#include "app/claims/ClaimStore.h"
#include "bench/KRVBenchClaims.h"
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

// ------------------------------------------------ the program's claims file

using krvbench::TBenchClaim;
using krvbench::TRowValues;
using krvbench::TValue;

// The claims written in one transaction while the file is built.
constexpr int32_t kClaimsPerCommit = 5000;
// The claims the read and save cases visit in turn (random, fixed).
constexpr int kClaimProbes = 256;

const std::vector<int32_t>& ClaimProbes() {
  static const std::vector<int32_t> probes = [] {
    std::mt19937 random(17);
    std::vector<int32_t> out(kClaimProbes);
    for (auto& p : out) p = 1 + static_cast<int32_t>(random() % krvbench::kClaims);
    return out;
  }();
  return probes;
}

// A claim as the save cases write it: revision 1 or 2 in turn, so that
// each save changes what the file holds.
const std::vector<TBenchClaim>& SavedClaims() {
  static const std::vector<TBenchClaim> claims = [] {
    std::vector<TBenchClaim> out;
    for (size_t i = 0; i < ClaimProbes().size(); ++i)
      out.push_back(krvbench::Claim(ClaimProbes()[i], 1 + static_cast<int>(i % 2)));
    return out;
  }();
  return claims;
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
// The linking row's UB04FK_PartC: the bench stands in a number made from
// the claim for the last line row's id (both sides write the same).
int32_t LinkLineValue(int32_t claim, const TBenchClaim& c) { return claim * 64 + static_cast<int32_t>(c.Lines.size()); }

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

// Runs `build` and prints how long it took.
template <class Build>
void Timed(const char* what, Build build) {
  const auto start = std::chrono::steady_clock::now();
  build();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "%s built in %.1f s\n", what, s);
}

// Calls `row(table, values)` for every row of the file, and `commit()`
// after every kClaimsPerCommit claims (and at the end).
template <class Row, class Commit>
void ForEachClaimRow(Row row, Commit commit) {
  for (int32_t p = 1; p <= krvbench::kClaimPatients; ++p) row("tblPatient", krvbench::PatientRow(p));
  for (int32_t i = 1; i <= krvbench::kClaims; ++i) {
    const TBenchClaim c = krvbench::Claim(i);
    row(kTablePartA, krvbench::WithKey("IDPART_A", i, c.PartA));
    row(kTablePartB, krvbench::WithKey("IDPart_B", i, c.PartB));
    for (const TRowValues& line : c.Lines) row(kTablePartC, line);
    row(kTablePartD, krvbench::WithKey("IDPart_D", i, c.PartD));
    row(kTablePartE, krvbench::WithKey("IDPart_E", i, c.PartE));
    TRowValues link;
    for (const char* col : {"UB04FK_PARTA", "UB04FK_PARTB", "UB04FK_PARTD", "UB04FK_PARTE"})
      link.Add(col, TValue::Of(i));
    link.Add("UB04FK_PartC", TValue::Of(LinkLineValue(i, c)));
    row(kTableClaimLink, link);
    if (i % kClaimsPerCommit == 0 || i == krvbench::kClaims) commit();
  }
}

// Our claims file, made by the program's own schema statements, open on a
// database component as the program opens it.
struct TOurClaims {
  std::string Path;
  TKRVDatabase Db;
  std::vector<std::unique_ptr<TKRVQuery>> Statements;

  TOurClaims() : Path(ScratchDir() + "/claims.krv") {
    RemoveFiles(Path);
    CreateDefaultDatabase(Path, "", kCurrentSchemaBuild);
    Db.SetDatabaseName("BenchClaims");
    Db.SetDatabaseFileName(Path);
    Db.SilentMode = true;
    Db.Open();
    std::map<std::string, TKRVQuery*> inserts;
    Db.StartTransaction();
    ForEachClaimRow(
        [&](const std::string& table, const TRowValues& row) {
          TKRVQuery*& q = inserts[table + std::to_string(row.Columns.size())];
          if (!q) q = Statement(krvbench::InsertText(table, row, krvbench::OurMark));
          krvbench::BindOurs(*q, row.Values);
          q->ExecSQL();
        },
        [&] {
          Db.Commit();
          Db.StartTransaction();
        });
    Db.Commit();
  }
  ~TOurClaims() {
    Statements.clear();
    Db.Close();
  }
  // A query on the file with `sql` set (kept for the file's life).
  TKRVQuery* Statement(const std::string& sql) {
    Statements.push_back(std::make_unique<TKRVQuery>());
    TKRVQuery* q = Statements.back().get();
    q->SetDatabaseName("BenchClaims");
    q->SetSQL(sql);
    return q;
  }
};

TOurClaims& OurClaims() {
  static TOurClaims* ours = [] {
    TOurClaims* made = nullptr;
    Timed("our claims file", [&] { made = new TOurClaims; });
    return made;
  }();
  return *ours;
}

struct TPeerClaims {
  sqlite3* Db = nullptr;
  std::vector<sqlite3_stmt*> Statements;

  TPeerClaims() {
    const std::string path = ScratchDir() + "/claims.sqlite";
    RemoveFiles(path);
    if (sqlite3_open(path.c_str(), &Db) != SQLITE_OK) std::abort();
    Exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;");
    Exec("BEGIN");
    for (const std::string& s : krvbench::PeerSchemaStatements()) Exec(s);
    Exec("COMMIT");
    std::map<std::string, sqlite3_stmt*> inserts;
    Exec("BEGIN");
    ForEachClaimRow(
        [&](const std::string& table, const TRowValues& row) {
          sqlite3_stmt*& st = inserts[table + std::to_string(row.Columns.size())];
          if (!st) st = Statement(krvbench::InsertText(table, row, krvbench::PeerMark));
          krvbench::BindPeer(st, row.Values);
          Step(st);
        },
        [&] {
          Exec("COMMIT");
          Exec("BEGIN");
        });
    Exec("COMMIT");
  }
  ~TPeerClaims() {
    for (sqlite3_stmt* st : Statements) sqlite3_finalize(st);
    sqlite3_close(Db);
  }
  void Exec(const std::string& sql) { krvbench::PeerCheck(Db, sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, nullptr)); }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    krvbench::PeerCheck(Db, sqlite3_prepare_v2(Db, sql.c_str(), -1, &st, nullptr));
    return st;
  }
  // A statement kept for the file's life.
  sqlite3_stmt* Statement(const std::string& sql) {
    Statements.push_back(Prepare(sql));
    return Statements.back();
  }
  void Step(sqlite3_stmt* st) {
    krvbench::PeerCheck(Db, sqlite3_step(st));
    sqlite3_reset(st);
  }
};

TPeerClaims& PeerClaims() {
  static TPeerClaims* peer = [] {
    TPeerClaims* made = nullptr;
    Timed("SQLite's claims file", [&] { made = new TPeerClaims; });
    return made;
  }();
  return *peer;
}

// The six reads of a claim on our side; answers the number of lines.
struct TOurClaimRead {
  TKRVQuery *Link, *Parts[4], *Lines;
  explicit TOurClaimRead(TOurClaims& f) {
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
  explicit TPeerClaimRead(TPeerClaims& f) {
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

void claim_read_ours(benchmark::State& state) {
  TOurClaimRead read(OurClaims());
  size_t next = 0;
  for (auto _ : state) {
    const int32_t claim = ClaimProbes()[next++ % ClaimProbes().size()];
    int64_t sum = 0;
    if (read.Read(claim, sum) != krvbench::ClaimLineCount(claim)) std::abort();
    benchmark::DoNotOptimize(sum);
  }
}
void claim_read_sqlite(benchmark::State& state) {
  TPeerClaimRead read(PeerClaims());
  size_t next = 0;
  for (auto _ : state) {
    const int32_t claim = ClaimProbes()[next++ % ClaimProbes().size()];
    int64_t sum = 0;
    if (read.Read(claim, sum) != krvbench::ClaimLineCount(claim)) std::abort();
    benchmark::DoNotOptimize(sum);
  }
}
void claim_read_store_ours(benchmark::State& state) {
  TOurClaims& ours = OurClaims();
  size_t next = 0;
  TClaimRecord record;
  for (auto _ : state) {
    const int32_t claim = ClaimProbes()[next++ % ClaimProbes().size()];
    if (!LoadClaimRecord(ours.Db, claim, record) ||
        static_cast<int>(record.Lines().size()) != krvbench::ClaimLineCount(claim))
      std::abort();
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(claim_read_ours)->Name("claim_read/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(claim_read_sqlite)->Name("claim_read/sqlite")->Unit(benchmark::kMicrosecond);
BENCHMARK(claim_read_store_ours)->Name("claim_read_store/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(claim_read_sqlite)->Name("claim_read_store/sqlite")->Unit(benchmark::kMicrosecond);

// The save's statements on one side: the four part updates, the lines'
// delete and insert, the link update.
void claim_save_ours(benchmark::State& state) {
  TOurClaims& f = OurClaims();
  const TBenchClaim& shape = SavedClaims()[0];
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
    const size_t at = next++ % SavedClaims().size();
    const int32_t claim = ClaimProbes()[at];
    const TBenchClaim& c = SavedClaims()[at];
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
  TPeerClaims& f = PeerClaims();
  const TBenchClaim& shape = SavedClaims()[0];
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
    const size_t at = next++ % SavedClaims().size();
    const int32_t claim = ClaimProbes()[at];
    const TBenchClaim& c = SavedClaims()[at];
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
void claim_save_store_ours(benchmark::State& state) {
  TOurClaims& ours = OurClaims();
  size_t next = 0;
  TClaimRecord record;
  for (auto _ : state) {
    state.PauseTiming();
    const int32_t claim = ClaimProbes()[next % ClaimProbes().size()];
    if (!LoadClaimRecord(ours.Db, claim, record)) std::abort();
    // An edit, as the user made one before saving.
    record.SetBox(QString::fromLatin1(kBoxPatientName), QString::fromStdString(krvbench::PatientName(static_cast<int32_t>(next % 97))));
    ++next;
    state.ResumeTiming();
    if (!SaveClaimRecord(ours.Db, record).Ok()) std::abort();
  }
}
BENCHMARK(claim_save_ours)->Name("claim_save/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(claim_save_sqlite)->Name("claim_save/sqlite")->Unit(benchmark::kMicrosecond);
BENCHMARK(claim_save_store_ours)->Name("claim_save_store/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(claim_save_sqlite)->Name("claim_save_store/sqlite")->Unit(benchmark::kMicrosecond);

void list_screen_ours(benchmark::State& state) {
  OurClaims();
  for (auto _ : state) {
    TKRVQuery q;
    q.SetDatabaseName("BenchClaims");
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
  TPeerClaims& f = PeerClaims();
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
BENCHMARK(list_screen_ours)->Name("list_screen/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(list_screen_sqlite)->Name("list_screen/sqlite")->Unit(benchmark::kMillisecond);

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
  TKRVQuery* q = OurClaims().Statement(kFindSqlOurs);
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
  sqlite3_stmt* st = PeerClaims().Statement(kFindSqlPeer);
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
BENCHMARK(find_filter_ours)->Name("find_filter/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(find_filter_sqlite)->Name("find_filter/sqlite")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int code = KRVRunBenchmarks(argc, argv);
  std::filesystem::remove_all(ScratchDir());
  return code;
}
