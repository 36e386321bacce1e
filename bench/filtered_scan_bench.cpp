// A filtered scan of an in-memory table T (ID INTEGER, NAME VARCHAR(20)) of
// 100k rows with an index on ID: a filter the index serves (ID >= 40000 AND
// ID < 41000) and one it cannot (ID + 0 >= 40000 AND ID + 0 < 41000, every
// record tested), read through a cursor with the filter set; against
// SQLite's :memory: database with the same data and index running
// SELECT ... WHERE with the same conditions.
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/KRVBenchMain.h"
#include "engine/sql/KRVExpression.h"
#include "engine/storage/KRVMemoryDatabase.h"
#include "tests/engine/storage/KRVEngineTables.h"

namespace {

constexpr int32_t kRows = 100000;
const char* const kIndexed = "ID >= 40000 AND ID < 41000";
const char* const kComputed = "ID + 0 >= 40000 AND ID + 0 < 41000";

const bool kSQLModule = (KRVRegisterSQLModule(), true);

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

  TOurs() {
    Database.ConnectSession(&Session);
    Cursor.Session = &Session;
    Cursor.TableName = "T";
    TKRVFieldDefs fields;
    krvtest::AddStandardFields(fields, false);
    TKRVIndexDefs indexes;
    krvtest::AddIndex(indexes, "BY_ID", "ID", false, false);
    TKRVConstraintDefs constraints;
    Table = static_cast<TKRVMemoryTableData*>(Database.CreateTableData(&Cursor));
    Table->CreateTable(&Cursor, fields, indexes, constraints);
    Table->OpenTable(&Cursor);
    Cursor.Attach(Table);
    for (int32_t id : ShuffledIds()) {
      krvtest::FillRecord(Cursor, id, NameOf(id));
      Table->InsertRecord(Cursor);
    }
  }
  ~TOurs() {
    Cursor.FilterExpression.reset();
    Table->CloseTable(&Cursor);
  }

  // Rows the cursor reads under `filter`. With `counted` the cursor's record
  // count comes first (as a dataset asks it), which builds the cursor's
  // record bitmap in one planned scan; the walk then follows the bitmap.
  int64_t Scan(const char* filter, bool counted) {
    auto e = std::make_unique<TKRVSQLExpression>();
    e->ParseFilter(&Cursor, filter, false, false);
    Cursor.FilterExpression = std::move(e);
    Cursor.ResetRecordBitmap();
    Cursor.BeforeFirst = true;
    Cursor.AfterLast = false;
    if (counted) benchmark::DoNotOptimize(Cursor.GetRecordCount());
    int64_t n = 0;
    while (Cursor.GetRecord(grmNext) == kKRVGetRecordFound) ++n;
    Cursor.FilterExpression.reset();
    return n;
  }
};

TOurs& Filled() {
  static TOurs* ours = new TOurs();
  return *ours;
}

struct TSqlite {
  sqlite3* Db = nullptr;
  TSqlite() {
    if (sqlite3_open(":memory:", &Db) != SQLITE_OK) std::abort();
    sqlite3_exec(Db, "CREATE TABLE t(id INTEGER, name VARCHAR(20)); CREATE INDEX by_id ON t(id)", nullptr, nullptr,
                 nullptr);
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
  ~TSqlite() { sqlite3_close(Db); }
  // Rows of SELECT id, name FROM t WHERE `filter`, each row read.
  int64_t Select(const char* filter) {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(Db, (std::string("SELECT id, name FROM t WHERE ") + filter).c_str(), -1, &select, nullptr);
    int64_t n = 0;
    while (sqlite3_step(select) == SQLITE_ROW) n += sqlite3_column_bytes(select, 1) > 0 ? 1 : 0;
    sqlite3_finalize(select);
    return n;
  }
};

TSqlite& FilledSqlite() {
  static TSqlite* s = new TSqlite();
  return *s;
}

void BM_IndexedFilter_Ours(benchmark::State& state) {
  TOurs& ours = Filled();
  for (auto _ : state) {
    int64_t n = ours.Scan(kIndexed, true);
    if (n != 1000) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_IndexedFilter_Ours)->Name("indexed_filter/ours")->Unit(benchmark::kMillisecond);

// The same walk without the count first: every step plans its search again.
void BM_IndexedFilterUncounted_Ours(benchmark::State& state) {
  TOurs& ours = Filled();
  for (auto _ : state) {
    int64_t n = ours.Scan(kIndexed, false);
    if (n != 1000) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_IndexedFilterUncounted_Ours)->Name("indexed_filter_stepwise/ours")->Unit(benchmark::kMillisecond);

void BM_IndexedFilterUncounted_Sqlite(benchmark::State& state) {
  TSqlite& peer = FilledSqlite();
  for (auto _ : state) benchmark::DoNotOptimize(peer.Select(kIndexed));
}
BENCHMARK(BM_IndexedFilterUncounted_Sqlite)->Name("indexed_filter_stepwise/sqlite")->Unit(benchmark::kMillisecond);

void BM_IndexedFilter_Sqlite(benchmark::State& state) {
  TSqlite& peer = FilledSqlite();
  for (auto _ : state) benchmark::DoNotOptimize(peer.Select(kIndexed));
}
BENCHMARK(BM_IndexedFilter_Sqlite)->Name("indexed_filter/sqlite")->Unit(benchmark::kMillisecond);

void BM_FullScanFilter_Ours(benchmark::State& state) {
  TOurs& ours = Filled();
  for (auto _ : state) {
    int64_t n = ours.Scan(kComputed, true);
    if (n != 1000) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_FullScanFilter_Ours)->Name("full_scan_filter/ours")->Unit(benchmark::kMillisecond);

void BM_FullScanFilter_Sqlite(benchmark::State& state) {
  TSqlite& peer = FilledSqlite();
  for (auto _ : state) benchmark::DoNotOptimize(peer.Select(kComputed));
}
BENCHMARK(BM_FullScanFilter_Sqlite)->Name("full_scan_filter/sqlite")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!kSQLModule) return 1;
  return KRVRunBenchmarks(argc, argv);
}
