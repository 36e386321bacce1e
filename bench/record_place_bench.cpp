// Where the record API places its current record after a change, at 1k,
// 10k and 100k rows of a table T (ID INTEGER primary key, K INTEGER indexed,
// S VARCHAR(10)) of the memory database and of a database file, read by a
// table component on K's index in a range of a quarter of the rows from the
// middle:
// - post_out: Edit moves the current row's K just past the range's end (the
//   rest of the table lies beyond it in K's order) and Post places the
//   table on the range's last row;
// - refresh_out: a second component moves the current row out of the range
//   the same way, and the first one's Refresh places it;
// - delete: Delete of the current row, the table placed on its neighbour.
// Each costs one change of one row and one placement; the peer is SQLite's
// UPDATE (post_out, refresh_out) or DELETE (delete) of one row found through
// K's index, on a file of the same durability (journal_mode=DELETE,
// synchronous=EXTRA) or in memory. The moved or deleted rows are put back
// between timed batches.
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/KRVBenchMain.h"
#include "bench/KRVBenchScratch.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/client/KRVTable.h"

namespace {

constexpr int kBatch = 100;  // changes per timed batch, all within the range

TKRVPlatformVariant Int(int v) { return TKRVPlatformVariant::Integer(varInteger, v); }

// Row i's K: the rows' order in K is not their order in the file (7919 is a
// prime, so each K comes once), as with keys typed over time.
int KeyOf(int i, int rows) { return static_cast<int>(int64_t{i} * 7919 % rows); }

std::string NewDir() {
  std::string name = krvbench::ScratchDir() + "/dirXXXXXX";
  if (!mkdtemp(name.data())) std::abort();
  return name;
}

struct TOurs {
  TKRVLocalSession Session;
  std::unique_ptr<TKRVTable> Reader, Writer;
  std::string Dir;  // empty: the memory database
  int Rows;

  TOurs(bool onFile, int rows) : Rows(rows) {
    const std::string database = onFile ? "PLACE" : "MEMORY";
    if (onFile) {
      Dir = NewDir();
      Session.DatabaseName = database;
      Session.DatabaseFileName = Dir + "/place.krv";
      Session.CreateDatabase();
    } else {
      Session.DatabaseName = database;
    }
    Session.SetConnected(true);
    Reader = MakeTable(database);
    Reader->FieldDefs().Add("ID", ftInteger, 0, true);
    Reader->FieldDefs().Add("K", ftInteger);
    Reader->FieldDefs().Add("S", ftString, 10);
    Reader->IndexDefs().Add("PK", "ID", ixPrimary);
    Reader->IndexDefs().Add("IX_K", "K");
    Reader->CreateTable();
    Reader->Open();
    Session.StartTransaction();
    for (int i = 0; i < rows; ++i)
      Reader->AppendRecord({Int(i), Int(KeyOf(i, rows)), TKRVPlatformVariant::AnsiText("row")});
    Session.Commit(true);
    Reader->Close();
    Reader->SetIndexName("IX_K");
    Reader->Open();
    Writer = MakeTable(database);
    Writer->SetIndexName("PK");
    Writer->Open();
  }
  ~TOurs() {
    Writer->Close();
    Reader->Close();
    Reader->DeleteTable();
    Reader.reset();
    Writer.reset();
    Session.SetConnected(false);
    if (!Dir.empty()) std::filesystem::remove_all(Dir);
  }
  std::unique_ptr<TKRVTable> MakeTable(const std::string& database) {
    auto t = std::make_unique<TKRVTable>();
    t->EngineSession = &Session;
    t->SetDatabaseName(database);
    t->SetTableName("T");
    return t;
  }
  // A quarter of the table, from its middle on in K's order.
  int From() const { return Rows / 2; }
  int RangeEnd() const { return From() + Rows / 4 - 1; }
  void ShowRange() {
    Reader->SetRange({Int(From())}, {Int(RangeEnd())});
    Reader->First();
  }
  int CurrentId() { return Reader->FieldByName("ID")->GetAsInteger(); }
  void SetK(TKRVTable& t, int k) {
    t.Edit();
    t.FieldByName("K")->SetAsInteger(k);
    t.Post();
  }
  // The rows moved out get their K back.
  void PutBack(const std::vector<int>& ids) {
    for (int id : ids)
      if (Writer->FindKey({Int(id)})) SetK(*Writer, KeyOf(id, Rows));
  }
  void Reinsert(const std::vector<int>& ids) {
    for (int id : ids) Writer->AppendRecord({Int(id), Int(KeyOf(id, Rows)), TKRVPlatformVariant::AnsiText("row")});
  }
};

struct TSqlite {
  sqlite3* Db = nullptr;
  std::string Dir;
  sqlite3_stmt* Update = nullptr;
  sqlite3_stmt* Delete = nullptr;
  sqlite3_stmt* Insert = nullptr;
  TSqlite(bool onFile, int rows) {
    if (onFile) Dir = NewDir();
    if (sqlite3_open(onFile ? (Dir + "/place.db").c_str() : ":memory:", &Db) != SQLITE_OK) std::abort();
    if (onFile) sqlite3_exec(Db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=EXTRA", nullptr, nullptr, nullptr);
    sqlite3_exec(Db, "CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER, s VARCHAR(10)); CREATE INDEX ix_k ON t(k)",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(Db, "UPDATE t SET k = ?2 WHERE k = ?1", -1, &Update, nullptr);
    sqlite3_prepare_v2(Db, "DELETE FROM t WHERE k = ?1", -1, &Delete, nullptr);
    sqlite3_prepare_v2(Db, "INSERT INTO t(k, s) VALUES (?1, 'row')", -1, &Insert, nullptr);
    sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < rows; ++i) Run(Insert, KeyOf(i, rows));
    sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
  }
  ~TSqlite() {
    for (sqlite3_stmt* s : {Update, Delete, Insert}) sqlite3_finalize(s);
    sqlite3_close(Db);
    if (!Dir.empty()) std::filesystem::remove_all(Dir);
  }
  // UPDATE: the row of K `key` gets K `k`; DELETE: the row of K `key`;
  // INSERT: a row of K `key`.
  void Run(sqlite3_stmt* s, int key, int k = 0) {
    sqlite3_bind_int(s, 1, key);
    if (s == Update) sqlite3_bind_int(s, 2, k);
    if (sqlite3_step(s) != SQLITE_DONE) std::abort();
    sqlite3_reset(s);
  }
};

enum TWork { kPostOut, kRefreshOut, kDelete };

// One timed batch: kBatch changes of the current row, each followed by its
// placement; the rows changed, put back after the batch.
void BM_Ours(benchmark::State& state, bool onFile, int rows, TWork work) {
  TOurs ours(onFile, rows);
  std::vector<int> changed;
  for (auto _ : state) {
    state.PauseTiming();
    ours.ShowRange();
    changed.clear();
    state.ResumeTiming();
    for (int i = 0; i < kBatch; ++i) {
      const int id = ours.CurrentId();
      changed.push_back(id);
      // Just past the range's end: the rows after it in the index are the
      // half of the table a walk from there would pass.
      if (work == kPostOut) {
        ours.SetK(*ours.Reader, ours.RangeEnd() + 1);
      } else if (work == kRefreshOut) {
        if (!ours.Writer->FindKey({Int(id)})) std::abort();
        ours.SetK(*ours.Writer, ours.RangeEnd() + 1);
        ours.Reader->Refresh();
      } else {
        ours.Reader->Delete();
      }
    }
    state.PauseTiming();
    if (work == kDelete) ours.Reinsert(changed);
    else ours.PutBack(changed);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_Sqlite(benchmark::State& state, bool onFile, int rows, TWork work) {
  TSqlite s(onFile, rows);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      const int key = rows / 2 + i;
      if (work == kDelete) s.Run(s.Delete, key);
      else s.Run(s.Update, key, key + rows);
    }
    state.PauseTiming();
    for (int i = 0; i < kBatch; ++i) {
      const int key = rows / 2 + i;
      if (work == kDelete) s.Run(s.Insert, key);
      else s.Run(s.Update, key + rows, key);
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void RegisterAll() {
  const char* const works[] = {"post_out", "refresh_out", "delete"};
  for (bool onFile : {false, true})
    for (int rows : {1000, 10000, 100000})
      for (TWork work : {kPostOut, kRefreshOut, kDelete}) {
        const std::string name = std::string(onFile ? "file_" : "memory_") + works[work] + "_" +
                                 std::to_string(rows / 1000) + "k/";
        const char* peer = work == kDelete ? "sqlite_delete" : "sqlite_update";
        benchmark::RegisterBenchmark((name + "ours").c_str(), BM_Ours, onFile, rows, work)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((name + peer).c_str(), BM_Sqlite, onFile, rows, work)
            ->Unit(benchmark::kMicrosecond);
      }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  return KRVRunBenchmarks(argc, argv);
}
