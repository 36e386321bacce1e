// A table CURSOR_T (ID INTEGER, NAME VARCHAR(20)) with a unique index on ID,
// worked through the local cursor as a dataset does: 20k posted inserts
// (constraint check included), 20k key lookups on the index each reading the
// record, and 20 full scans in index order reading NAME. Twice: in the
// in-memory database against SQLite's :memory: database, and in a database
// file (the inserts in one transaction) against an SQLite file with the same
// durability (journal_mode=DELETE, synchronous=EXTRA); SQLite through prepared
// statements, its inserts in one transaction.
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/KRVBenchMain.h"
#include "bench/KRVBenchScratch.h"
#include "engine/client/KRVLocalCursor.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/storage/KRVClientServices.h"

namespace {

constexpr int32_t kRows = 20000;
constexpr int32_t kScans = 20;

std::vector<int32_t> ShuffledIds() {
  std::vector<int32_t> ids(kRows);
  for (int32_t i = 0; i < kRows; ++i) ids[static_cast<size_t>(i)] = i;
  std::shuffle(ids.begin(), ids.end(), std::mt19937(5));
  return ids;
}

std::string NameOf(int32_t id) { return "N" + std::to_string(id * 7919 % 100003); }

// A fresh folder for the files of one benchmark object.
std::string NewDir() {
  std::string name = krvbench::ScratchDir() + "/dirXXXXXX";
  if (!mkdtemp(name.data())) std::abort();
  return name;
}

struct TOurs {
  TKRVLocalSession Session;
  std::unique_ptr<TKRVLocalCursor> Cursor;
  uint8_t* Key = nullptr;
  int32_t KeyCount = 1;
  std::string Dir;  // empty: the in-memory database

  explicit TOurs(bool onFile) {
    if (onFile) {
      Dir = NewDir();
      Session.DatabaseName = "BENCH";
      Session.DatabaseFileName = Dir + "/bench.krv";
      Session.CreateDatabase();
    } else {
      Session.DatabaseName = "MEMORY";
    }
    Session.SetConnected(true);
    TKRVFieldDefs fields;
    TKRVFieldDef* f = fields.AddFieldDef();
    f->Name = "ID";
    f->SetDataType(aftInteger, 0);
    f = fields.AddFieldDef();
    f->Name = "NAME";
    f->SetDataType(aftString, 20);
    TKRVIndexDefs indexes;
    TKRVIndexDef* index = indexes.AddIndexDef();
    index->Name = "BY_ID";
    index->Unique = true;
    index->SetColumnCount(1);
    index->GetColumn(0)->FieldName = "ID";
    TKRVConstraintDefs constraints;
    IndexDefToUniqueConstraint(*index, constraints);
    Cursor = std::make_unique<TKRVLocalCursor>();
    Cursor->Session = &Session;
    Cursor->TableName = "CURSOR_T";
    Cursor->CreateTable(fields, indexes, constraints);
    Cursor = std::make_unique<TKRVLocalCursor>();
    Cursor->Session = &Session;
    Cursor->TableName = "CURSOR_T";
    Cursor->OpenTable(nullptr, nullptr, nullptr);
    Cursor->InitFieldDefs();
    Cursor->RecordBuffer = Cursor->AllocRecordBuffer();
    Key = Cursor->AllocKeyRecord();
    Cursor->InitKeyRecord(Key);
    Cursor->SearchKeyRecord = &Key;
    Cursor->SearchKeyFieldCount = &KeyCount;
  }
  ~TOurs() {
    Cursor->FreeRecordBuffer(Cursor->RecordBuffer);
    Cursor->FreeRecordBuffer(Key);
    Cursor->DeleteTable();
    Cursor.reset();
    Session.SetConnected(false);
    if (!Dir.empty()) std::filesystem::remove_all(Dir);
  }

  void InsertAll() {
    if (!Dir.empty()) Session.StartTransaction();
    TKRVVariant id(8), name(3);
    for (int32_t i : ShuffledIds()) {
      Cursor->InitRecordBuffer(Cursor->RecordBuffer, true);
      id.SetAsLargeInt(i);
      Cursor->SetFieldValue(id, 0, nullptr, true);
      name.SetAsString(NameOf(i));
      Cursor->SetFieldValue(name, 1, nullptr, true);
      Cursor->PostRecord(true);
      if (Cursor->LastResult != 0) std::abort();
    }
    if (!Dir.empty()) Session.Commit(true);
    Cursor->SetIndexName("BY_ID");
  }

  int64_t Lookup(int32_t i) {
    KRVPutI32LE(Key + Cursor->TableFieldDefs->GetFieldDef(0)->Offset, i);
    SetBitValue(false, 0, Key);
    if (!Cursor->GotoKey(1) || Cursor->GetRecord(0) != 0) return 0;
    return static_cast<int64_t>(
        std::strlen(reinterpret_cast<const char*>(Cursor->RecordBuffer + Cursor->TableFieldDefs->GetFieldDef(1)->Offset)));
  }

  int64_t Scan() {
    int64_t n = 0;
    const int32_t offset = Cursor->TableFieldDefs->GetFieldDef(1)->Offset;
    Cursor->SetToBegin();
    while (Cursor->GetRecord(1) == 0)
      n += static_cast<int64_t>(std::strlen(reinterpret_cast<const char*>(Cursor->RecordBuffer + offset)));
    return n;
  }
};

struct TSqlite {
  sqlite3* Db = nullptr;
  std::string Dir;
  explicit TSqlite(bool onFile) {
    if (onFile) Dir = NewDir();
    if (sqlite3_open(onFile ? (Dir + "/bench.db").c_str() : ":memory:", &Db) != SQLITE_OK) std::abort();
    if (onFile) sqlite3_exec(Db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=EXTRA", nullptr, nullptr, nullptr);
    sqlite3_exec(Db, "CREATE TABLE t(id INTEGER, name VARCHAR(20)); CREATE UNIQUE INDEX by_id ON t(id)", nullptr,
                 nullptr, nullptr);
  }
  ~TSqlite() {
    sqlite3_close(Db);
    if (!Dir.empty()) std::filesystem::remove_all(Dir);
  }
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
};

std::vector<int32_t> Probes() {
  std::mt19937 random(9);
  std::vector<int32_t> probes(static_cast<size_t>(kRows));
  for (auto& p : probes) p = static_cast<int32_t>(random() % static_cast<uint32_t>(kRows));
  return probes;
}

void BM_InsertOurs(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto ours = std::make_unique<TOurs>(state.range(0) != 0);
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
    auto s = std::make_unique<TSqlite>(state.range(0) != 0);
    state.ResumeTiming();
    s->InsertAll();
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
}

void BM_LookupOurs(benchmark::State& state) {
  TOurs ours(state.range(0) != 0);
  ours.InsertAll();
  const std::vector<int32_t> probes = Probes();
  for (auto _ : state) {
    int64_t n = 0;
    for (int32_t id : probes) n += ours.Lookup(id);
    if (n == 0) std::abort();
    benchmark::DoNotOptimize(n);
  }
}

void BM_LookupSqlite(benchmark::State& state) {
  TSqlite s(state.range(0) != 0);
  s.InsertAll();
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(s.Db, "SELECT name FROM t WHERE id = ?", -1, &select, nullptr);
  const std::vector<int32_t> probes = Probes();
  for (auto _ : state) {
    int64_t n = 0;
    for (int32_t id : probes) {
      sqlite3_bind_int(select, 1, id);
      while (sqlite3_step(select) == SQLITE_ROW) n += sqlite3_column_bytes(select, 0);
      sqlite3_reset(select);
    }
    benchmark::DoNotOptimize(n);
  }
  sqlite3_finalize(select);
}

void BM_ScanOurs(benchmark::State& state) {
  TOurs ours(state.range(0) != 0);
  ours.InsertAll();
  for (auto _ : state) {
    int64_t n = 0;
    for (int32_t i = 0; i < kScans; ++i) n += ours.Scan();
    benchmark::DoNotOptimize(n);
  }
}

void BM_ScanSqlite(benchmark::State& state) {
  TSqlite s(state.range(0) != 0);
  s.InsertAll();
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(s.Db, "SELECT name FROM t ORDER BY id", -1, &select, nullptr);
  for (auto _ : state) {
    int64_t n = 0;
    for (int32_t i = 0; i < kScans; ++i) {
      while (sqlite3_step(select) == SQLITE_ROW) n += sqlite3_column_bytes(select, 0);
      sqlite3_reset(select);
    }
    benchmark::DoNotOptimize(n);
  }
  sqlite3_finalize(select);
}

}  // namespace

// Arg 0: the in-memory database; 1: a database file.
#define KRV_CURSOR_BENCH(fn, name, ...)                                                  \
  BENCHMARK(fn)->Name("memory_" name)->Arg(0)->Unit(benchmark::kMillisecond)__VA_ARGS__; \
  BENCHMARK(fn)->Name("file_" name)->Arg(1)->Unit(benchmark::kMillisecond)__VA_ARGS__

KRV_CURSOR_BENCH(BM_InsertOurs, "cursor_insert_20k/ours", ->Iterations(3));
KRV_CURSOR_BENCH(BM_InsertSqlite, "cursor_insert_20k/sqlite", ->Iterations(3));
KRV_CURSOR_BENCH(BM_LookupOurs, "cursor_lookup_20k/ours");
KRV_CURSOR_BENCH(BM_LookupSqlite, "cursor_lookup_20k/sqlite");
KRV_CURSOR_BENCH(BM_ScanOurs, "cursor_scan_20x20k/ours");
KRV_CURSOR_BENCH(BM_ScanSqlite, "cursor_scan_20x20k/sqlite");

int main(int argc, char** argv) { return KRVRunBenchmarks(argc, argv); }
