// Where the record API places its current record after a change, at 1k,
// 10k and 100k rows of a table T (ID INTEGER primary key, S VARCHAR(10)
// indexed) of the memory database and of a database file, read by a table
// component on S's index in a range of a quarter of the rows from the
// middle. S is a text key ("k" and the row's number in S's order, six
// digits); the range's rows lie at the file's end (see KeyOf), where the
// re-read of a row moved out of the range once walked the index from the
// row's place, entry by entry, testing each against the range.
// - post_out: Edit moves the current row's S just past the range's end (the
//   rest of the table lies beyond it in S's order) and Post places the
//   table on the range's first row after it, else its last;
// - post_out_filtered: the same with a record filter in force beside the
//   range (an event that passes every row, which no index answers): the
//   re-read then searches, where the range on the cursor's own index is
//   sought rather than the index walked;
// - refresh_out: a second component moves the current row out of the range
//   the same way, and the first one's Refresh places it;
// - delete: Delete of the current row, the table placed on its neighbour.
// Each costs one change of one row and one placement; the peer is SQLite's
// UPDATE (post_out, refresh_out) or DELETE (delete) of one row found through
// S's index, on a file of the same durability (journal_mode=DELETE,
// synchronous=EXTRA) or in memory. The moved or deleted rows are put back
// between timed batches.
#include <sqlite3.h>

#include <cstdio>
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

// Row i's key. The range's rows come last in the file, in key order, so
// that the rows the changes move out (its last ones) lie at the file's end,
// as rows added last do: a search from there, costed by the rows left after
// it in the file (few), chose to walk the index entry by entry over the
// range's seek, and passed every entry beyond the range. The other rows
// come first, in key order.
int KeyOf(int i, int rows) {
  const int from = rows / 2, count = rows / 4, outside = rows - count;
  if (i >= outside) return from + (i - outside);
  return i < from ? i : i + count;
}
// The text of key k, in S's order as k is in numbers; past the range's end
// a key ends in "+", after the key it follows.
std::string TextOf(int k) {
  char text[16];
  std::snprintf(text, sizeof text, "k%06d", k);
  return text;
}
TKRVPlatformVariant Text(const std::string& s) { return TKRVPlatformVariant::AnsiText(s); }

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
    Reader->FieldDefs().Add("S", ftString, 10);
    Reader->IndexDefs().Add("PK", "ID", ixPrimary);
    Reader->IndexDefs().Add("IX_S", "S");
    Reader->CreateTable();
    Reader->Open();
    Session.StartTransaction();
    for (int i = 0; i < rows; ++i)
      Reader->AppendRecord({Int(i), Text(TextOf(KeyOf(i, rows)))});
    Session.Commit(true);
    Reader->Close();
    Reader->SetIndexName("IX_S");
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
  // A quarter of the table, from its middle on in S's order.
  int From() const { return Rows / 2; }
  int RangeEnd() const { return From() + Rows / 4 - 1; }
  // Just past the range's end: the rows after it in the index are the
  // quarter of the table a walk from there would pass.
  std::string PastEnd() const { return TextOf(RangeEnd()) + "+"; }
  void ShowRange() {
    Reader->SetRange({Text(TextOf(From()))}, {Text(TextOf(RangeEnd()))});
    Reader->First();
  }
  int CurrentId() { return Reader->FieldByName("ID")->GetAsInteger(); }
  void SetS(TKRVTable& t, const std::string& s) {
    t.Edit();
    t.FieldByName("S")->SetAsString(s);
    t.Post();
  }
  // The rows moved out get their S back.
  void PutBack(const std::vector<int>& ids) {
    for (int id : ids)
      if (Writer->FindKey({Int(id)})) SetS(*Writer, TextOf(KeyOf(id, Rows)));
  }
  void Reinsert(const std::vector<int>& ids) {
    for (int id : ids) Writer->AppendRecord({Int(id), Text(TextOf(KeyOf(id, Rows)))});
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
    sqlite3_exec(Db, "CREATE TABLE t(id INTEGER PRIMARY KEY, s VARCHAR(10)); CREATE INDEX ix_s ON t(s)", nullptr,
                 nullptr, nullptr);
    sqlite3_prepare_v2(Db, "UPDATE t SET s = ?2 WHERE s = ?1", -1, &Update, nullptr);
    sqlite3_prepare_v2(Db, "DELETE FROM t WHERE s = ?1", -1, &Delete, nullptr);
    sqlite3_prepare_v2(Db, "INSERT INTO t(s) VALUES (?1)", -1, &Insert, nullptr);
    sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < rows; ++i) Run(Insert, TextOf(KeyOf(i, rows)));
    sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
  }
  ~TSqlite() {
    for (sqlite3_stmt* s : {Update, Delete, Insert}) sqlite3_finalize(s);
    sqlite3_close(Db);
    if (!Dir.empty()) std::filesystem::remove_all(Dir);
  }
  // UPDATE: the row of S `key` gets S `to`; DELETE: the row of S `key`;
  // INSERT: a row of S `key`.
  void Run(sqlite3_stmt* s, const std::string& key, const std::string& to = {}) {
    sqlite3_bind_text(s, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    if (s == Update) sqlite3_bind_text(s, 2, to.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(s) != SQLITE_DONE) std::abort();
    sqlite3_reset(s);
  }
};

enum TWork { kPostOut, kRefreshOut, kDelete, kPostOutFiltered };

// One timed batch: kBatch changes of the current row, each followed by its
// placement; the rows changed, put back after the batch.
void BM_Ours(benchmark::State& state, bool onFile, int rows, TWork work) {
  TOurs ours(onFile, rows);
  if (work == kPostOutFiltered) {
    ours.Reader->SetOnFilterRecord([](TKRVCustomDataSet&, bool& accept) { accept = true; });
    ours.Reader->SetFiltered(true);
  }
  std::vector<int> changed;
  for (auto _ : state) {
    state.PauseTiming();
    ours.ShowRange();
    changed.clear();
    state.ResumeTiming();
    for (int i = 0; i < kBatch; ++i) {
      const int id = ours.CurrentId();
      changed.push_back(id);
      if (work == kPostOut || work == kPostOutFiltered) {
        ours.SetS(*ours.Reader, ours.PastEnd());
        if (ours.Reader->FieldByName("S")->GetAsString() > TextOf(ours.RangeEnd())) std::abort();
      } else if (work == kRefreshOut) {
        if (!ours.Writer->FindKey({Int(id)})) std::abort();
        ours.SetS(*ours.Writer, ours.PastEnd());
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
      const std::string key = TextOf(rows / 2 + i);
      if (work == kDelete) s.Run(s.Delete, key);
      else s.Run(s.Update, key, key + "+");
    }
    state.PauseTiming();
    for (int i = 0; i < kBatch; ++i) {
      const std::string key = TextOf(rows / 2 + i);
      if (work == kDelete) s.Run(s.Insert, key);
      else s.Run(s.Update, key + "+", key);
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void RegisterAll() {
  const char* const works[] = {"post_out", "refresh_out", "delete", "post_out_filtered"};
  for (bool onFile : {false, true})
    for (int rows : {1000, 10000, 100000})
      for (TWork work : {kPostOut, kPostOutFiltered, kRefreshOut, kDelete}) {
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
