// Import of a 50 MB CSV file into the patient list's table of a database
// made as the program makes it (its password, page size and schema), run
// in a child process so its peak memory (resident set) is its own: the
// program's import (a check pass, then the rows in one transaction)
// beside SQLite reading the same file line by line into a table of the
// same columns and indexes in one transaction (and, as a second peer, into
// the table without its indexes). The peak memory of each child is
// printed and given as a counter (MB); the import's must stay under 200 MB
// whatever the file's size. The check pass alone is measured too: the
// reader holds one record at a time, and what the whole import holds
// beyond it is the engine's transaction (its changed pages stay in memory
// until the commit). KRV_IMPORT_BENCH_MB sets another file size.
// Scratch files go to a temporary folder under $TMPDIR.
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KRVBenchChild.h"
#include "KRVBenchMain.h"
#include "app/reference/ImportSource.h"
#include "app/shell/DatabaseSchema.h"
#include "engine/client/KRVDatabase.h"
#include "engine/client/KRVTable.h"
#include "platform/dataset/KRVDataDefs.h"

namespace {

constexpr char kTable[] = "tblPatient";
constexpr char kKey[] = "PATIENTID";

int64_t FileBytes() {
  const char* mb = std::getenv("KRV_IMPORT_BENCH_MB");
  return int64_t(mb ? std::atoi(mb) : 50) << 20;
}

// The target table as the program makes it: its text columns (at most 30),
// the CSV's header, and its indexes as SQLite statements, so the peer's
// table keeps the same indexes (same columns, same uniqueness) and they are
// there before the rows go in. The primary key on the auto-increment
// column is SQLite's own row id (INTEGER PRIMARY KEY), which is unique too.
struct TTarget {
  std::vector<std::string> Columns;
  std::string IndexSql;
};

TTarget TargetTable(const std::string& dbFile) {
  TTarget target;
  KRVWithProgramDatabase("UB04", dbFile, [&](TKRVDatabase&) {
    TKRVTable t;
    t.SetDatabaseName("UB04");
    t.SetTableName(kTable);
    t.Open();
    for (int i = 0; i < t.FieldDefs().Count() && target.Columns.size() < 30; ++i)
      if (t.FieldDefs()[i].DataType == ftString && t.FieldDefs()[i].Size >= 10)
        target.Columns.push_back(t.FieldDefs()[i].Name);
    for (int i = 0; i < t.AdvIndexDefs().GetCount(); ++i) {
      const TKRVAdvIndexDef& index = *t.AdvIndexDefs().GetItem(i);
      std::string columns = index.Fields;
      std::replace(columns.begin(), columns.end(), ';', ',');
      if ((index.Options & ixPrimary) != 0 && columns == kKey) continue;
      const bool unique = (index.Options & (ixPrimary | ixUnique)) != 0;
      target.IndexSql += std::string(unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + "\"ix_" + index.Name + "\" ON " +
                         kTable + " (" + columns + ");";
    }
    t.Close();
    return 0;
  });
  return target;
}

struct TWorld {
  QTemporaryDir Dir;
  std::string DbFile, Csv, LiteFile;
  std::vector<std::string> Columns;
  std::string IndexSql;
  int64_t Rows = 0;

  TWorld() {
    DbFile = Dir.filePath("import.krv").toStdString();
    Csv = Dir.filePath("patients.csv").toStdString();
    LiteFile = Dir.filePath("import.sqlite").toStdString();
    CreateDefaultDatabase(DbFile, DatabasePassword());
    const TTarget target = TargetTable(DbFile);
    Columns = target.Columns;
    IndexSql = target.IndexSql;
    // Realistic rows: every column filled with a short text of its own.
    FILE* out = std::fopen(Csv.c_str(), "wb");
    std::string header;
    for (size_t i = 0; i < Columns.size(); ++i) header += (i ? "," : "") + Columns[i];
    std::fprintf(out, "%s\r\n", header.c_str());
    int64_t written = 0;
    while (written < FileBytes()) {
      std::string line;
      for (size_t i = 0; i < Columns.size(); ++i) line += (i ? ",V" : "V") + std::to_string((Rows * 31 + int64_t(i)) % 99991);
      line += "\r\n";
      std::fputs(line.c_str(), out);
      written += int64_t(line.size());
      ++Rows;
    }
    std::fclose(out);
  }
};

TWorld& World() { return KRVBenchWorld<TWorld>(); }

void Report(benchmark::State& state, const char* who, double mb) {
  if (mb < 0) state.SkipWithError("the child failed");
  state.counters["peak_MB"] = mb;
  std::printf("%s: peak resident set %.1f MB for %.1f MB of CSV\n", who, mb, double(FileBytes()) / (1 << 20));
}

void import_csv_ours(benchmark::State& state) {
  TWorld& w = World();
  double mb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QFile::remove(QString::fromStdString(w.DbFile));
    CreateDefaultDatabase(w.DbFile, DatabasePassword());
    state.ResumeTiming();
    mb = KRVRunChildPeakMB({"--import-child", w.DbFile, w.Csv});
  }
  Report(state, "import (ours)", mb);
  state.counters["rows/s"] = benchmark::Counter(double(w.Rows) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The check pass alone: the reader's own memory, whatever the file's size.
void import_csv_check_ours(benchmark::State& state) {
  TWorld& w = World();
  double mb = 0;
  for (auto _ : state) mb = KRVRunChildPeakMB({"--check-child", w.DbFile, w.Csv});
  Report(state, "import check pass (ours)", mb);
}

// SQLite with the table's indexes, and (no_index) with none, as before.
void import_csv_sqlite(benchmark::State& state, bool indexed) {
  TWorld& w = World();
  double mb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QFile::remove(QString::fromStdString(w.LiteFile));
    state.ResumeTiming();
    mb = KRVRunChildPeakMB({"--sqlite-child", w.LiteFile, w.Csv, indexed ? w.IndexSql : std::string()});
  }
  Report(state, indexed ? "import (SQLite)" : "import (SQLite, no index)", mb);
  state.counters["rows/s"] = benchmark::Counter(double(w.Rows) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The children.

int ImportChild(const std::string& dbFile, const std::string& csv, bool write) {
  return KRVRunChild([&] {
    return KRVWithProgramDatabase("UB04", dbFile, [&](TKRVDatabase&) {
      const TImportPlan plan = CheckImportFile(QString::fromStdString(csv), "csv", kTable);
      return plan.RefusedCount != 0 || plan.Rows == 0 || (write && RunImport(plan, false) != plan.Rows) ? 2 : 0;
    });
  });
}

int SqliteChild(const std::string& liteFile, const std::string& csv, const std::string& indexSql) {
  sqlite3* lite = nullptr;
  if (sqlite3_open(liteFile.c_str(), &lite) != SQLITE_OK) return 1;
  FILE* in = std::fopen(csv.c_str(), "rb");
  if (!in) return 1;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t n = getline(&line, &capacity, in);
  if (n <= 0) return 1;
  std::string header(line, size_t(n));
  while (!header.empty() && (header.back() == '\n' || header.back() == '\r')) header.pop_back();
  size_t columns = 1;
  for (char c : header) columns += c == ',';
  std::string marks;
  for (size_t i = 0; i < columns; ++i) marks += i ? ",?" : "?";
  auto exec = [&](const std::string& sql) { return sqlite3_exec(lite, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; };
  // A page cache of 64 MB: SQLite's peak memory (about 94 MB) is then about
  // the import's own (about 86 MB: the transaction keeps up to 32 MB of
  // changed pages in memory beside the page cache). With its default 2 MB
  // the indexes' pages go to the file and back and it takes 1.8x as long.
  if (!exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=EXTRA; PRAGMA cache_size=-65536;") ||
      !exec("CREATE TABLE " + std::string(kTable) + " (" + kKey + " INTEGER PRIMARY KEY, " + header + ")") ||
      (!indexSql.empty() && !exec(indexSql)) || !exec("BEGIN"))
    return 1;
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(lite, ("INSERT INTO " + std::string(kTable) + " (" + header + ") VALUES (" + marks + ")").c_str(),
                         -1, &insert, nullptr) != SQLITE_OK)
    return 1;
  while ((n = getline(&line, &capacity, in)) > 0) {
    std::string row(line, size_t(n));
    while (!row.empty() && (row.back() == '\n' || row.back() == '\r')) row.pop_back();
    size_t from = 0;
    for (size_t i = 0; i < columns; ++i) {
      const size_t comma = std::min(row.find(',', from), row.size());
      sqlite3_bind_text(insert, int(i + 1), row.data() + from, int(comma - from), SQLITE_TRANSIENT);
      from = comma + 1;
    }
    if (sqlite3_step(insert) != SQLITE_DONE) return 1;
    sqlite3_reset(insert);
  }
  std::free(line);
  std::fclose(in);
  sqlite3_finalize(insert);
  if (!exec("COMMIT")) return 1;
  sqlite3_close(lite);
  return 0;
}

}  // namespace

BENCHMARK(import_csv_ours)->Name("import_50MB_csv/ours")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(import_csv_check_ours)->Name("import_50MB_csv_check_pass/ours")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(import_csv_sqlite, indexed, true)->Name("import_50MB_csv/sqlite")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(import_csv_sqlite, no_index, false)
    ->Name("import_50MB_csv/sqlite_no_index")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc == 4 && std::strcmp(argv[1], "--import-child") == 0) return ImportChild(argv[2], argv[3], true);
  if (argc == 4 && std::strcmp(argv[1], "--check-child") == 0) return ImportChild(argv[2], argv[3], false);
  if (argc == 5 && std::strcmp(argv[1], "--sqlite-child") == 0) return SqliteChild(argv[2], argv[3], argv[4]);
  return KRVRunBenchmarks(argc, argv, [] { KRVBenchWorldSlot<TWorld>().reset(); });
}
