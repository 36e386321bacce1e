// Import of a 50 MB CSV file into the patient list's table of a database
// made as the program makes it (its password, page size and schema), run
// in a child process so its peak memory (resident set) is its own: the
// program's import (a check pass, then the rows in one transaction)
// beside SQLite reading the same file line by line into a table of the
// same columns in one transaction. The peak memory of each child is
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

int64_t FileBytes() {
  const char* mb = std::getenv("KRV_IMPORT_BENCH_MB");
  return int64_t(mb ? std::atoi(mb) : 50) << 20;
}

// The text columns of the target table (at most 30), as a CSV header.
std::vector<std::string> TextColumns(const std::string& dbFile) {
  std::vector<std::string> names;
  KRVWithProgramDatabase("UB04", dbFile, [&](TKRVDatabase&) {
    TKRVTable t;
    t.SetDatabaseName("UB04");
    t.SetTableName(kTable);
    t.InitFieldDefs();
    for (int i = 0; i < t.FieldDefs().Count() && names.size() < 30; ++i)
      if (t.FieldDefs()[i].DataType == ftString && t.FieldDefs()[i].Size >= 10) names.push_back(t.FieldDefs()[i].Name);
    return 0;
  });
  return names;
}

struct TWorld {
  QTemporaryDir Dir;
  std::string DbFile, Csv, LiteFile;
  std::vector<std::string> Columns;
  int64_t Rows = 0;

  TWorld() {
    DbFile = Dir.filePath("import.krv").toStdString();
    Csv = Dir.filePath("patients.csv").toStdString();
    LiteFile = Dir.filePath("import.sqlite").toStdString();
    CreateDefaultDatabase(DbFile, DatabasePassword());
    Columns = TextColumns(DbFile);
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

void import_csv_sqlite(benchmark::State& state) {
  TWorld& w = World();
  double mb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QFile::remove(QString::fromStdString(w.LiteFile));
    state.ResumeTiming();
    mb = KRVRunChildPeakMB({"--sqlite-child", w.LiteFile, w.Csv});
  }
  Report(state, "import (SQLite)", mb);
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

int SqliteChild(const std::string& liteFile, const std::string& csv) {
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
  if (!exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=EXTRA;") ||
      !exec("CREATE TABLE " + std::string(kTable) + " (PATIENTID INTEGER PRIMARY KEY, " + header + ")") || !exec("BEGIN"))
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
BENCHMARK(import_csv_sqlite)->Name("import_50MB_csv/sqlite")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc == 4 && std::strcmp(argv[1], "--import-child") == 0) return ImportChild(argv[2], argv[3], true);
  if (argc == 4 && std::strcmp(argv[1], "--check-child") == 0) return ImportChild(argv[2], argv[3], false);
  if (argc == 4 && std::strcmp(argv[1], "--sqlite-child") == 0) return SqliteChild(argv[2], argv[3]);
  return KRVRunBenchmarks(argc, argv, [] { KRVBenchWorldSlot<TWorld>().reset(); });
}
