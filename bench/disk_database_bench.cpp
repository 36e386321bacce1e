// A disk database file with table T (ID INTEGER, NAME VARCHAR(20)) and an
// index on each column, against an SQLite file with the same schema and the
// same durability (journal_mode=DELETE, synchronous=EXTRA):
//   disk_autocommit_insert  one row per commit (per iteration); "fdatasync"
//                           is one 4096-byte write and fdatasync, the
//                           physical limit of a durable commit here;
//   disk_insert_100k_txn    100k rows in one transaction into a new file;
//   disk_lookup_100k        100k point lookups by ID;
//   disk_range_100x1000     100 range scans of 1000 IDs;
//   disk_two_process_mix    two processes each commit 100 rows one by one
//                           into one file, and read one row after each.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/KRVBenchKeyRange.h"
#include "bench/KRVBenchMain.h"
#include "bench/KRVBenchScratch.h"
#include "engine/disk/KRVDiskDatabase.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "tests/engine/storage/KRVEngineTables.h"

namespace {

// kRows is both the number of rows in the filled files and the number of lookups made in one
// iteration.
constexpr int32_t kRows = 100000;
constexpr int32_t kRanges = 100;
constexpr int32_t kRangeWidth = 1000;
constexpr int32_t kMixRows = 100;

using krvbench::RemoveDatabaseFiles;
using krvbench::ScratchDir;

// Every ID from 0 to kRows - 1 once, in a random order, so the ID index is not simply appended to.
// The fixed seed makes both engines insert in the same order.
std::vector<int32_t> ShuffledIds() {
  std::vector<int32_t> ids(kRows);
  for (int32_t i = 0; i < kRows; ++i) ids[static_cast<size_t>(i)] = i;
  std::shuffle(ids.begin(), ids.end(), std::mt19937(5));
  return ids;
}

// Scatters the names so that rising IDs do not give rising names: ID 13 gives 13 * 7919 = 102947,
// less 100003 is 2944, so "N2944".
std::string NameOf(int32_t id) { return "N" + std::to_string(id * 7919 % 100003); }

// Random IDs from 0 to limit - 1, where `limit` must be above 0. Values may repeat, and the fixed
// seed gives both engines the same list.
std::vector<int32_t> Probes(int32_t count, int32_t limit) {
  std::mt19937 random(9);
  std::vector<int32_t> probes(static_cast<size_t>(count));
  for (auto& p : probes) p = static_cast<int32_t>(random() % static_cast<uint32_t>(limit));
  return probes;
}

// ------------------------------------------------------------------- ours

struct TOurs {
  // Members are built in this order and destroyed in reverse, so Services exists before the
  // database and outlives it, and the cursor goes before the session it points to.
  krvtest::TEngineServices Services;
  TKRVDiskDatabaseData Database;
  krvtest::TFakeSession Session;
  krvtest::TEngineCursor Cursor;
  // Obtained from Database and not deleted here. IdIndex is likewise only looked up.
  TKRVTableData* Table = nullptr;
  TKRVIndex* IdIndex = nullptr;
  // Byte positions of the two fields in a record buffer, looked up once so that a scan need not
  // consult the field definitions.
  int32_t IdOffset = 0;
  int32_t NameOffset = 0;

  // Opens (with `create`, first makes) the file at `path`.
  TOurs(const std::string& path, bool create, bool multiUser = false) {
    Database.DatabaseName = path;
    if (create) {
      // Clears away the files of an earlier run or iteration, so that creation starts from nothing
      // at this path.
      RemoveDatabaseFiles(path);
      Database.CreateDatabase();
    }
    // Set before ConnectSession, so the session already carries its mode when the database first
    // sees it.
    Session.MultiUser = multiUser;
    Database.ConnectSession(&Session);
    Cursor.Session = &Session;
    Cursor.TableName = "T";
    Table = Database.GetTableData(&Cursor);
    if (create) {
      TKRVFieldDefs fields;
      krvtest::AddStandardFields(fields, false);
      TKRVIndexDefs indexes;
      krvtest::AddIndex(indexes, "BY_ID", "ID", false, false);
      krvtest::AddIndex(indexes, "BY_NAME", "NAME", false, false);
      TKRVConstraintDefs constraints;
      Table->CreateTable(&Cursor, fields, indexes, constraints);
    }
    // A table just created and one already in the file both go through this same open, and the
    // index and offsets below are read from the opened table.
    Table->OpenTable(&Cursor);
    Cursor.Attach(Table);
    // Definition 0 is BY_ID because it is added first when the table is created. Swapping the two
    // AddIndex calls would make Scan walk the NAME index with ID bounds.
    IdIndex = Table->IndexManager->GetIndex(Table->IndexManager->IndexDefs().GetIndexDef(0)->ObjectID);
    IdOffset = Table->FieldManager->FieldDefs.GetFieldDef(0)->Offset;
    NameOffset = Table->FieldManager->FieldDefs.GetFieldDef(1)->Offset;
  }
  ~TOurs() {
    // Teardown runs in the reverse order of the constructor: the table is closed while its session
    // is still connected.
    Table->CloseTable(&Cursor);
    Database.DisconnectSession(&Session);
  }

  // Builds the row in the cursor's record buffer and inserts it from there, so whatever the buffer
  // held is lost. Called with no transaction started, each insert is a commit of its own.
  void Insert(int32_t id) {
    krvtest::FillRecord(Cursor, id, NameOf(id));
    if (!Table->InsertRecord(Cursor)) std::abort();
  }
  void InsertAllInOneTransaction() {
    Session.StartTransaction();
    for (int32_t id : ShuffledIds()) Insert(id);
    // The session's changes are applied while its transaction is still open, and Commit then ends
    // it.
    Database.ApplyChanges(Session.SessionID, true);
    Session.Commit(true);
  }

  // The NAME length of every record with from <= ID <= to.
  int64_t Scan(int32_t from, int32_t to) {
    TKRVGetRecordRequest request;
    // Each GetRecord reads into the cursor's one buffer and replaces the record before it, so the
    // callback must take the name's length before the walk moves on.
    request.RecordBuffer = Cursor.RecordBuffer;
    int64_t n = 0;
    const int32_t session = Session.SessionID;
    KRVBenchWalkKeyRange(IdIndex, session, Cursor.RecordBufferSize, IdOffset, from, to, [&](const TKRVRecordID& id) {
      request.RecordID = id;
      request.Mode = grmCurrent;
      Table->RecordManager->GetRecord(session, request);
      n += static_cast<int64_t>(std::strlen(reinterpret_cast<const char*>(Cursor.RecordBuffer + NameOffset)));
    });
    // The sum is 0 when no ID lies in the range. With ID 13 stored, Scan(13, 13) gives 5, the
    // length of "N2944".
    return n;
  }
};

// The static is initialised on the first call only, so the lookup and range benchmarks share one
// filled file. The filling database is closed when the lambda returns, before a reader opens the
// path, and callers ask for the path ahead of their timed loop.
const std::string& FilledOursPath() {
  static const std::string path = [] {
    const std::string p = ScratchDir() + "/filled.krv";
    TOurs ours(p, true);
    ours.InsertAllInOneTransaction();
    return p;
  }();
  return path;
}

// ----------------------------------------------------------------- SQLite

struct TSqlite {
  sqlite3* Db = nullptr;
  sqlite3_stmt* InsertStmt = nullptr;

  TSqlite(const std::string& path, bool create) {
    if (create) RemoveDatabaseFiles(path);
    if (sqlite3_open(path.c_str(), &Db) != SQLITE_OK) std::abort();
    // Waits up to 60 seconds for another connection's lock. Without it a busy file would be
    // reported at once, and Insert aborts on anything but SQLITE_DONE.
    sqlite3_busy_timeout(Db, 60000);
    // synchronous is a setting of the connection and is not stored in the file, so it is set on
    // each open, not just on creation.
    sqlite3_exec(Db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=EXTRA;", nullptr, nullptr, nullptr);
    if (create)
      sqlite3_exec(Db,
                   "CREATE TABLE t(id INTEGER, name VARCHAR(20)); CREATE INDEX by_id ON t(id); "
                   "CREATE INDEX by_name ON t(name);",
                   nullptr, nullptr, nullptr);
    // Must follow the CREATE TABLE, since a statement naming a missing table does not compile. It
    // is compiled once and reused for all inserts.
    sqlite3_prepare_v2(Db, "INSERT INTO t(id, name) VALUES (?, ?)", -1, &InsertStmt, nullptr);
  }
  ~TSqlite() {
    // sqlite3_close refuses to close a connection that still has unfinalized statements, so this
    // comes first.
    sqlite3_finalize(InsertStmt);
    sqlite3_close(Db);
  }
  void Insert(int32_t id) {
    const std::string name = NameOf(id);
    sqlite3_bind_int(InsertStmt, 1, id);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so the binding does not depend
    // on the local string.
    sqlite3_bind_text(InsertStmt, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(InsertStmt) != SQLITE_DONE) std::abort();
    // A stepped statement must be reset before new values can be bound to it.
    sqlite3_reset(InsertStmt);
  }
  void InsertAllInOneTransaction() {
    sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr);
    for (int32_t id : ShuffledIds()) Insert(id);
    sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
  }
  // Serves both the lookup statement with one placeholder and the range statement with two. Equal
  // bounds mean a lookup, so the second bind is skipped. The result is the total byte length of
  // the names, comparable with what TOurs::Scan returns.
  int64_t Query(sqlite3_stmt* select, int32_t from, int32_t to) {
    sqlite3_bind_int(select, 1, from);
    if (from != to) sqlite3_bind_int(select, 2, to);
    int64_t n = 0;
    while (sqlite3_step(select) == SQLITE_ROW) n += sqlite3_column_bytes(select, 0);
    sqlite3_reset(select);
    return n;
  }
};

// Filled once and closed before use, in the same way as the other engine's file and with the same
// rows in the same order.
const std::string& FilledSqlitePath() {
  static const std::string path = [] {
    const std::string p = ScratchDir() + "/filled.sqlite";
    TSqlite s(p, true);
    s.InsertAllInOneTransaction();
    return p;
  }();
  return path;
}

// ------------------------------------------------------------- autocommit

void BM_AutocommitOurs(benchmark::State& state) {
  TOurs ours(ScratchDir() + "/autocommit.krv", true);
  int32_t id = 0;
  // No transaction is open, so each iteration pays for a full commit.
  for (auto _ : state) ours.Insert(id++);
}

void BM_AutocommitSqlite(benchmark::State& state) {
  TSqlite s(ScratchDir() + "/autocommit.sqlite", true);
  int32_t id = 0;
  for (auto _ : state) s.Insert(id++);
}

// One page written in place and synced: what every durable commit pays at
// least once.
void BM_Fdatasync(benchmark::State& state) {
  const std::string path = ScratchDir() + "/sync.bin";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::abort();
  std::vector<uint8_t> page(4096, 1);
  int64_t n = 0;
  for (auto _ : state) {
    page[0] = static_cast<uint8_t>(n);
    // The writes cycle through the first 16 pages: n = 17 goes to offset 4096. After the first 16
    // iterations the file no longer grows, and what remains is overwriting a page and syncing it.
    if (::pwrite(fd, page.data(), page.size(), (n++ % 16) * 4096) != 4096 || ::fdatasync(fd) != 0) std::abort();
  }
  ::close(fd);
  state.counters["syncs_per_s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}

// ----------------------------------------------------- one big transaction

void BM_InsertTxnOurs(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto ours = std::make_unique<TOurs>(ScratchDir() + "/bulk.krv", true);
    state.ResumeTiming();
    ours->InsertAllInOneTransaction();
    state.PauseTiming();
    // Destroys the database while the clock is stopped. Left to the end of the scope, the close
    // would be timed, and it must be done before the next iteration recreates the same file.
    ours.reset();
    state.ResumeTiming();
  }
}

void BM_InsertTxnSqlite(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<TSqlite>(ScratchDir() + "/bulk.sqlite", true);
    state.ResumeTiming();
    s->InsertAllInOneTransaction();
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
}

// ------------------------------------------------------------ reads

void BM_LookupOurs(benchmark::State& state) {
  TOurs ours(FilledOursPath(), false);
  // The limit equals the number of rows, so every probe finds exactly one record.
  const std::vector<int32_t> probes = Probes(kRows, kRows);
  for (auto _ : state) {
    int64_t n = 0;
    for (int32_t id : probes) n += ours.Scan(id, id);
    benchmark::DoNotOptimize(n);
  }
}

void BM_LookupSqlite(benchmark::State& state) {
  TSqlite s(FilledSqlitePath(), false);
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
  TOurs ours(FilledOursPath(), false);
  // Starts stay below 99000, so the highest range is 98999 to 99998 and each one covers a full
  // 1000 rows.
  const std::vector<int32_t> probes = Probes(kRanges, kRows - kRangeWidth);
  for (auto _ : state) {
    int64_t n = 0;
    // Both bounds are inclusive, hence the -1: a start of 5 reads IDs 5 to 1004.
    for (int32_t id : probes) n += ours.Scan(id, id + kRangeWidth - 1);
    benchmark::DoNotOptimize(n);
  }
}

void BM_RangeSqlite(benchmark::State& state) {
  TSqlite s(FilledSqlitePath(), false);
  sqlite3_stmt* select = nullptr;
  // ORDER BY asks for the rows in ID order, as the index walk on the other side delivers them.
  sqlite3_prepare_v2(s.Db, "SELECT name FROM t WHERE id >= ? AND id <= ? ORDER BY id", -1, &select, nullptr);
  const std::vector<int32_t> probes = Probes(kRanges, kRows - kRangeWidth);
  for (auto _ : state) {
    int64_t n = 0;
    for (int32_t id : probes) n += s.Query(select, id, id + kRangeWidth - 1);
    benchmark::DoNotOptimize(n);
  }
  sqlite3_finalize(select);
}

// ------------------------------------------------------ two processes

// Runs `work(base)` in a child and here at once; aborts when either fails.
template <typename TWork>
void BothProcesses(TWork work) {
  // `work` opens its own database after the fork, because an open SQLite connection must not be
  // carried into a child process.
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    int status = 0;
    try {
      // The child's IDs start at 1000000 and the parent's at 0, so with 100 rows each the two
      // never insert the same ID.
      work(1000000);
    } catch (...) {
      status = 1;
    }
    // _exit skips the exit handlers, static destructors and stdio flushing that belong to the
    // parent. The databases opened in `work` are already closed, as they were local to it.
    _exit(status);
  }
  work(0);
  int status = 0;
  waitpid(pid, &status, 0);
  // An abort in the child ends it by signal, which fails WIFEXITED. An exception there arrives as
  // exit status 1.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

void BM_MixOurs(benchmark::State& state) {
  const std::string path = ScratchDir() + "/mix.krv";
  for (auto _ : state) {
    state.PauseTiming();
    { TOurs make(path, true); }
    // The block above has already closed the new file, so no database is open when the fork
    // happens. Forking and opening the file in both processes are timed.
    state.ResumeTiming();
    BothProcesses([&](int32_t base) {
      TOurs ours(path, false, true);
      for (int32_t i = 0; i < kMixRows; ++i) {
        ours.Insert(base + i);
        // Every name has at least the letter N, so a total of 0 can only mean that the row just
        // committed was not found.
        if (ours.Scan(base + i, base + i) == 0) std::abort();
      }
    });
  }
}

void BM_MixSqlite(benchmark::State& state) {
  const std::string path = ScratchDir() + "/mix.sqlite";
  for (auto _ : state) {
    state.PauseTiming();
    { TSqlite make(path, true); }
    state.ResumeTiming();
    BothProcesses([&](int32_t base) {
      TSqlite s(path, false);
      sqlite3_stmt* select = nullptr;
      sqlite3_prepare_v2(s.Db, "SELECT name FROM t WHERE id = ?", -1, &select, nullptr);
      for (int32_t i = 0; i < kMixRows; ++i) {
        s.Insert(base + i);
        if (s.Query(select, base + i, base + i) == 0) std::abort();
      }
      // Has to come before `s` goes out of scope, whose destructor closes the connection.
      sqlite3_finalize(select);
    });
  }
}

}  // namespace

// The iteration counts are fixed so that both sides of a pair do the same amount of work. Here
// each inserts IDs 0 to 299 into a new file and ends with the same number of rows.
BENCHMARK(BM_AutocommitOurs)->Name("disk_autocommit_insert/ours")->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_AutocommitSqlite)->Name("disk_autocommit_insert/sqlite")->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_Fdatasync)->Name("disk_autocommit_insert/fdatasync")->Unit(benchmark::kMillisecond)->Iterations(300);
// Two iterations are enough here, as each one already inserts 100,000 rows.
BENCHMARK(BM_InsertTxnOurs)->Name("disk_insert_100k_txn/ours")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_InsertTxnSqlite)->Name("disk_insert_100k_txn/sqlite")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_LookupOurs)->Name("disk_lookup_100k/ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LookupSqlite)->Name("disk_lookup_100k/sqlite")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RangeOurs)->Name("disk_range_100x1000/ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RangeSqlite)->Name("disk_range_100x1000/sqlite")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MixOurs)->Name("disk_two_process_mix/ours")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_MixSqlite)->Name("disk_two_process_mix/sqlite")->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) { return KRVRunBenchmarks(argc, argv); }
