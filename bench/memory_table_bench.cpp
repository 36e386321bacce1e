// An in-memory table T (ID INTEGER, NAME VARCHAR(20)) with an index on
// each column: 100k inserts into a new table, then 100k point lookups by ID
// and 100 range scans of 1000 IDs, each reading the record's NAME; against
// SQLite's :memory: database with the same schema and indexes, through
// prepared statements, the inserts in one transaction.
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/KRVBenchKeyRange.h"
#include "bench/KRVBenchMain.h"
#include "engine/storage/KRVMemoryDatabase.h"
#include "tests/engine/storage/KRVEngineTables.h"

namespace {

constexpr int32_t kRows = 100000;
constexpr int32_t kRanges = 100;
constexpr int32_t kRangeWidth = 1000;

std::vector<int32_t> ShuffledIds() {
  std::vector<int32_t> ids(kRows);
  for (int32_t i = 0; i < kRows; ++i) ids[static_cast<size_t>(i)] = i;
  std::shuffle(ids.begin(), ids.end(), std::mt19937(5));
  return ids;
}

std::string NameOf(int32_t id) { return "N" + std::to_string(id * 7919 % 100003); }

struct TOurs {
  krvtest::TEngineServices Services;
  TKRVMemoryDatabaseData Database;
  krvtest::TFakeSession Session;
  krvtest::TEngineCursor Cursor;
  TKRVMemoryTableData* Table = nullptr;
  TKRVIndex* IdIndex = nullptr;
  int32_t IdOffset = 0;
  int32_t NameOffset = 0;

  TOurs() {
    Database.ConnectSession(&Session);
    Cursor.Session = &Session;
    Cursor.TableName = "T";
    TKRVFieldDefs fields;
    krvtest::AddStandardFields(fields, false);
    TKRVIndexDefs indexes;
    krvtest::AddIndex(indexes, "BY_ID", "ID", false, false);
    krvtest::AddIndex(indexes, "BY_NAME", "NAME", false, false);
    TKRVConstraintDefs constraints;
    Table = static_cast<TKRVMemoryTableData*>(Database.CreateTableData(&Cursor));
    Table->CreateTable(&Cursor, fields, indexes, constraints);
    Table->OpenTable(&Cursor);
    Cursor.Attach(Table);
    IdIndex = Table->IndexManager->GetIndex(Table->IndexManager->IndexDefs().GetIndexDef(0)->ObjectID);
    IdOffset = Table->FieldManager->FieldDefs.GetFieldDef(0)->Offset;
    NameOffset = Table->FieldManager->FieldDefs.GetFieldDef(1)->Offset;
  }
  ~TOurs() { Table->CloseTable(&Cursor); }

  void InsertAll() {
    for (int32_t id : ShuffledIds()) {
      krvtest::FillRecord(Cursor, id, NameOf(id));
      Table->InsertRecord(Cursor);
    }
  }

  // The NAME length of every record with from <= ID <= to.
  int64_t Scan(int32_t from, int32_t to) {
    TKRVGetRecordRequest request;
    request.RecordBuffer = Cursor.RecordBuffer;
    int64_t n = 0;
    KRVBenchWalkKeyRange(IdIndex, 0, Cursor.RecordBufferSize, IdOffset, from, to, [&](const TKRVRecordID& id) {
      request.RecordID = id;
      request.Mode = grmCurrent;
      Table->RecordManager->GetRecord(0, request);
      n += static_cast<int64_t>(std::strlen(reinterpret_cast<const char*>(Cursor.RecordBuffer + NameOffset)));
    });
    return n;
  }
};

TOurs& Filled() {
  static TOurs* ours = [] {
    auto* o = new TOurs();
    o->InsertAll();
    return o;
  }();
  return *ours;
}

struct TSqlite {
  sqlite3* Db = nullptr;
  TSqlite() {
    if (sqlite3_open(":memory:", &Db) != SQLITE_OK) std::abort();
    sqlite3_exec(Db, "CREATE TABLE t(id INTEGER, name VARCHAR(20)); CREATE INDEX by_id ON t(id);"
                     "CREATE INDEX by_name ON t(name)",
                 nullptr, nullptr, nullptr);
  }
  ~TSqlite() { sqlite3_close(Db); }
  void InsertAll() {
    sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO t(id, name) VALUES (?, ?)", -1, &insert, nullptr);
    for (int32_t id : ShuffledIds()) {
      const std::string name = NameOf(id);
      sqlite3_bind_int(insert, 1, id);
      sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
  }
  int64_t Query(sqlite3_stmt* select, int32_t from, int32_t to) {
    sqlite3_bind_int(select, 1, from);
    if (from != to) sqlite3_bind_int(select, 2, to);
    int64_t n = 0;
    while (sqlite3_step(select) == SQLITE_ROW) n += sqlite3_column_bytes(select, 0);
    sqlite3_reset(select);
    return n;
  }
};

TSqlite& FilledSqlite() {
  static TSqlite* s = [] {
    auto* t = new TSqlite();
    t->InsertAll();
    return t;
  }();
  return *s;
}

std::vector<int32_t> Probes(int32_t count, int32_t limit) {
  std::mt19937 random(9);
  std::vector<int32_t> probes(static_cast<size_t>(count));
  for (auto& p : probes) p = static_cast<int32_t>(random() % static_cast<uint32_t>(limit));
  return probes;
}

void BM_InsertOurs(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto ours = std::make_unique<TOurs>();
    state.ResumeTiming();
    ours->InsertAll();
    state.PauseTiming();
    ours.reset();
    state.ResumeTiming();
  }
}

void BM_InsertSqlite(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<TSqlite>();
    state.ResumeTiming();
    s->InsertAll();
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
}

void BM_LookupOurs(benchmark::State& state) {
  TOurs& ours = Filled();
  const std::vector<int32_t> probes = Probes(kRows, kRows);
  for (auto _ : state) {
    int64_t n = 0;
    for (int32_t id : probes) n += ours.Scan(id, id);
    benchmark::DoNotOptimize(n);
  }
}

void BM_LookupSqlite(benchmark::State& state) {
  TSqlite& s = FilledSqlite();
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(s.Db, "SELECT name FROM t WHERE id = ?", -1, &select, nullptr);
  const std::vector<int32_t> probes = Probes(kRows, kRows);
  for (auto _ : state) {
    int64_t n = 0;
    for (int32_t id : probes) n += s.Query(select, id, id);
    benchmark::DoNotOptimize(n);
  }
  sqlite3_finalize(select);
}

void BM_RangeOurs(benchmark::State& state) {
  TOurs& ours = Filled();
  const std::vector<int32_t> probes = Probes(kRanges, kRows - kRangeWidth);
  for (auto _ : state) {
    int64_t n = 0;
    for (int32_t id : probes) n += ours.Scan(id, id + kRangeWidth - 1);
    benchmark::DoNotOptimize(n);
  }
}

void BM_RangeSqlite(benchmark::State& state) {
  TSqlite& s = FilledSqlite();
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(s.Db, "SELECT name FROM t WHERE id >= ? AND id <= ? ORDER BY id", -1, &select, nullptr);
  const std::vector<int32_t> probes = Probes(kRanges, kRows - kRangeWidth);
  for (auto _ : state) {
    int64_t n = 0;
    for (int32_t id : probes) n += s.Query(select, id, id + kRangeWidth - 1);
    benchmark::DoNotOptimize(n);
  }
  sqlite3_finalize(select);
}

}  // namespace

BENCHMARK(BM_InsertOurs)->Name("memory_insert_100k/ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InsertSqlite)->Name("memory_insert_100k/sqlite")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LookupOurs)->Name("memory_lookup_100k/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupSqlite)->Name("memory_lookup_100k/sqlite")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeOurs)->Name("memory_range_100x1000/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeSqlite)->Name("memory_range_100x1000/sqlite")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return KRVRunBenchmarks(argc, argv); }
