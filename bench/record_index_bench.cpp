// The B-tree record index on 100k integer keys: point lookups (an equality
// key search) and range scans of 100 keys through the index's SearchKey,
// against std::map and SQLite's index on the same keys (an in-memory
// database, prepared statements). Pages live in memory in both engines, so
// the comparison is of the search work itself.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "bench/KRVBenchKeyRange.h"
#include "bench/KRVBenchMain.h"
#include "tests/engine/storage/KRVModelTable.h"

namespace {

// Even keys only, so the largest is 2 * 99999 = 199998 and odd numbers are absent from each
// engine.
constexpr int32_t kKeys = 100000;
constexpr int32_t kRange = 100;
// The timed loops take the probes in turn and start over after the last: iteration 1024 uses probe
// 0 again.
constexpr int32_t kProbes = 1024;

// Keys 0, 2, 4, ... inserted in a shuffled order.
std::vector<int32_t> ShuffledKeys() {
  std::vector<int32_t> keys(kKeys);
  for (int32_t i = 0; i < kKeys; ++i) keys[static_cast<size_t>(i)] = 2 * i;
  // The fixed seed gives each engine the same insertion order, since all three are filled from
  // this function.
  std::shuffle(keys.begin(), keys.end(), std::mt19937(5));
  return keys;
}

std::vector<int32_t> Probes() {
  std::mt19937 rng(9);
  std::vector<int32_t> probes(kProbes);
  // Leaving out the last kRange keys keeps each range full: the largest probe is 2 * 99899 =
  // 199798, and its range ends at 199996, still below the last key. Being even and in bounds,
  // every probe is a stored key.
  for (auto& p : probes) p = 2 * static_cast<int32_t>(rng() % (kKeys - kRange));
  return probes;
}

// A table T (K INTEGER) with an index on K, filled once.
struct TEngine {
  krvtest::TFakeSession Session;
  krvtest::TModelTableServices Services;
  krvtest::TFakeDatabaseData Database;
  krvtest::TMapPageManager Pages{4096};
  krvtest::TModelTable* Table = nullptr;
  krvtest::TTableCursor Cursor;
  TKRVIndex* Index = nullptr;
  int32_t KeyOffset = 0;
  std::vector<uint8_t> Key;

  TEngine() {
    Session.SessionID = 0;
    Table = new krvtest::TModelTable(&Database, &Pages);
    Database.AddTableData(Table);
    Table->AddField("K", aftInteger, 0);
    Table->Open();
    Cursor.Session = &Session;
    Cursor.Attach(Table);
    Cursor.RecordBuffer = Cursor.AllocRecordBuffer();
    TKRVIndexDef def;
    def.Name = "BY_K";
    def.SetColumnCount(1);
    def.GetColumn(0)->FieldName = std::string("K");
    // Added while the table is still empty, so the tree grows by the shuffled inserts below, as
    // SQLite's index does.
    Table->AddIndex(def, Cursor);
    Cursor.Attach(Table);
    Index = Table->IndexManager->GetIndex(def.ObjectID);
    KeyOffset = Table->FieldManager->FieldDefs.GetFieldDef(0)->Offset;
    for (int32_t k : ShuffledKeys()) {
      // One buffer serves every row, so this byte and the key are both written again before each
      // insert.
      Cursor.RecordBuffer[0] = 0;
      KRVPutI32LE(Cursor.RecordBuffer + KeyOffset, k);
      Table->InsertRecord(Cursor);
    }
    Pages.ApplyChanges(0);
    // Only the length of Key matters here: Scan passes its size on and never reads its bytes.
    Key.assign(static_cast<size_t>(Cursor.RecordBufferSize), 0);
  }
  ~TEngine() { Cursor.FreeRecordBuffer(Cursor.RecordBuffer); }

  // Records from the first key >= `from` while the key is <= `to`.
  int64_t Scan(int32_t from, int32_t to) {
    // A sum of page numbers, not a count of records: it gives each visited entry a use, and the
    // callers keep the result alive. With from equal to to, the walk is a point lookup.
    int64_t n = 0;
    KRVBenchWalkKeyRange(Index, 0, static_cast<int32_t>(Key.size()), KeyOffset, from, to,
                         [&](const TKRVRecordID& id) { n += id.PageNo; });
    return n;
  }
};

TEngine& Engine() {
  // Filled at the first call and shared by both benchmarks; the pointer is never deleted, so the
  // destructor doesn't run at exit.
  static TEngine* engine = new TEngine();
  return *engine;
}

const std::map<int32_t, TKRVRecordID>& Map() {
  static const std::map<int32_t, TKRVRecordID> map = [] {
    std::map<int32_t, TKRVRecordID> m;
    int32_t row = 1;
    // Row numbers follow insertion order, from 1, and stand in the PageNo place, so the map's
    // loops sum the same field as Scan.
    for (int32_t k : ShuffledKeys()) m[k] = {row++, 0};
    return m;
  }();
  return map;
}

sqlite3* Sqlite() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    if (sqlite3_open(":memory:", &d) != SQLITE_OK) std::abort();
    // BEGIN leaves a transaction open until the COMMIT below, so all the inserts share one instead
    // of each having its own.
    sqlite3_exec(d, "CREATE TABLE t(k INTEGER); CREATE INDEX by_k ON t(k); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(d, "INSERT INTO t(k) VALUES (?)", -1, &insert, nullptr);
    for (int32_t k : ShuffledKeys()) {
      sqlite3_bind_int(insert, 1, k);
      sqlite3_step(insert);
      // A stepped statement must be reset before it takes a new binding.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}

void BM_LookupOurs(benchmark::State& state) {
  // Fetched before the loop, so filling the table isn't timed.
  TEngine& engine = Engine();
  const std::vector<int32_t> probes = Probes();
  size_t i = 0;
  for (auto _ : state) {
    int32_t k = probes[i++ % probes.size()];
    benchmark::DoNotOptimize(engine.Scan(k, k));
  }
}

void BM_LookupMap(benchmark::State& state) {
  const auto& map = Map();
  const std::vector<int32_t> probes = Probes();
  size_t i = 0;
  // The found entry is used without a test against end(), which holds only while each probe is a
  // stored key.
  for (auto _ : state) benchmark::DoNotOptimize(map.find(probes[i++ % probes.size()])->second.PageNo);
}

void BM_LookupSqlite(benchmark::State& state) {
  sqlite3* db = Sqlite();
  sqlite3_stmt* select = nullptr;
  // Prepared once outside the loop: only bind, step and reset are timed. The index entry already
  // holds the rowid, so the table itself needn't be read.
  sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE k = ?", -1, &select, nullptr);
  const std::vector<int32_t> probes = Probes();
  size_t i = 0;
  for (auto _ : state) {
    sqlite3_bind_int(select, 1, probes[i++ % probes.size()]);
    int64_t sum = 0;
    while (sqlite3_step(select) == SQLITE_ROW) sum += sqlite3_column_int64(select, 0);
    sqlite3_reset(select);
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(select);
}

void BM_RangeOurs(benchmark::State& state) {
  TEngine& engine = Engine();
  const std::vector<int32_t> probes = Probes();
  size_t i = 0;
  for (auto _ : state) {
    int32_t k = probes[i++ % probes.size()];
    // Both ends count: k = 10 gives 10 to 208, which is 100 even keys.
    benchmark::DoNotOptimize(engine.Scan(k, k + 2 * (kRange - 1)));
  }
}

void BM_RangeMap(benchmark::State& state) {
  const auto& map = Map();
  const std::vector<int32_t> probes = Probes();
  size_t i = 0;
  for (auto _ : state) {
    int32_t k = probes[i++ % probes.size()];
    int64_t sum = 0;
    for (auto it = map.lower_bound(k); it != map.end() && it->first <= k + 2 * (kRange - 1); ++it)
      sum += it->second.PageNo;
    benchmark::DoNotOptimize(sum);
  }
}

void BM_RangeSqlite(benchmark::State& state) {
  sqlite3* db = Sqlite();
  sqlite3_stmt* select = nullptr;
  // The index yields rows in k order, so ORDER BY needs no separate sort.
  sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE k >= ? AND k <= ? ORDER BY k", -1, &select, nullptr);
  const std::vector<int32_t> probes = Probes();
  size_t i = 0;
  for (auto _ : state) {
    int32_t k = probes[i++ % probes.size()];
    sqlite3_bind_int(select, 1, k);
    // The same inclusive upper bound as the other two range benchmarks, so all three visit the
    // same 100 keys.
    sqlite3_bind_int(select, 2, k + 2 * (kRange - 1));
    int64_t sum = 0;
    while (sqlite3_step(select) == SQLITE_ROW) sum += sqlite3_column_int64(select, 0);
    sqlite3_reset(select);
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(select);
}

}  // namespace

// The name before the slash is shared by the three engines doing the same work.
BENCHMARK(BM_LookupOurs)->Name("index_point_lookup/ours");
BENCHMARK(BM_LookupMap)->Name("index_point_lookup/std_map");
BENCHMARK(BM_LookupSqlite)->Name("index_point_lookup/sqlite");
BENCHMARK(BM_RangeOurs)->Name("index_range_100/ours");
BENCHMARK(BM_RangeMap)->Name("index_range_100/std_map");
BENCHMARK(BM_RangeSqlite)->Name("index_range_100/sqlite");

int main(int argc, char** argv) { return KRVRunBenchmarks(argc, argv); }
