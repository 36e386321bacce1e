// Backup and restore of a database of 50,000 claims (five parts, the claim
// row and two service lines each, with patients and providers) made as the
// program makes it (its password, so every page is enciphered, its page
// size and schema): the program's enciphered backup file written and
// restored in one transaction (Replace), beside the same rows in SQLite,
// in tables with the same keys and indexes and full durability, dumped as
// INSERT statements and read back in one transaction (what .dump / .read
// do), through the C API. Rows per second are printed as counters.
// KRV_BACKUP_BENCH_CLAIMS sets another number of claims;
// KRV_BACKUP_BENCH_RESTORE_AS_MB caps the address space of the child that
// restore_memory runs the restore in (single-user, and as the program opens
// the file). Scratch files go
// to a temporary folder under $TMPDIR, removed at the end.
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "KRVBenchChild.h"
#include "KRVBenchMain.h"
#include "KRVBenchOpenMode.h"
#include "app/shell/BackupRestore.h"
#include "app/shell/DatabaseSchema.h"
#include "engine/client/KRVDatabase.h"
#include "engine/sql/KRVQuery.h"
#include "platform/dataset/KRVField.h"

namespace {

constexpr char kDb[] = "BENCH";

int Claims() {
  const char* n = std::getenv("KRV_BACKUP_BENCH_CLAIMS");
  return n ? std::atoi(n) : 50000;
}

struct TWorld {
  QTemporaryDir Dir;
  std::string DbFile, Backup, SqliteFile, DumpFile;
  std::unique_ptr<TKRVDatabase> Db;
  int64_t Rows = 0;
  sqlite3* Lite = nullptr;
  std::vector<std::string> Creates;  // the SQLite tables

  TWorld() {
    DbFile = Dir.filePath("bench.krv").toStdString();
    Backup = Dir.filePath("bench.ubf").toStdString();
    SqliteFile = Dir.filePath("bench.sqlite").toStdString();
    DumpFile = Dir.filePath("bench.sql").toStdString();
    CreateDefaultDatabase(DbFile, DatabasePassword());
    Db = std::make_unique<TKRVDatabase>();
    Db->SetDatabaseName(kDb);
    Db->SetDatabaseFileName(DbFile);
    Db->Password = DatabasePassword();
    Db->SilentMode = true;
    Db->Open();
    Fill();
    CopyToSqlite();
  }
  ~TWorld() {
    if (Lite) sqlite3_close(Lite);
    Db->Close();
  }

  void Exec(TKRVQuery& q, const std::string& sql) {
    q.SetSQL(sql);
    q.ExecSQL();
  }

  void Fill() {
    TKRVQuery q;
    q.SetDatabaseName(kDb);
    Db->StartTransaction();
    for (int i = 0; i < 500; ++i) {
      Exec(q, "INSERT INTO tblPatient (FL08_A, FL08_B, FL09_A, FL10) VALUES ('Patient " + std::to_string(i) +
                  "', 'Doe, John', '12 Main St, Apt 4', '1970-01-01')");
      Exec(q, "INSERT INTO tblProvider (FL01_1, PROVIDERNPI) VALUES ('Hospital " + std::to_string(i) + "', '1234567893')");
    }
    const int claims = Claims();
    for (int i = 1; i <= claims; ++i) {
      const std::string n = std::to_string(i);
      Exec(q, "INSERT INTO tbl_PARTA_Main (DATEOFSERVICE, ID_PROVIDER, ID_PATIENT, FL01_1, FL03_A, FL08_B, FL09_A) "
              "VALUES ('2025-01-15', " + std::to_string(i % 500 + 1) + ", " + std::to_string(i % 500 + 1) +
                  ", 'General Hospital', 'PCN" + n + "', 'Doe, John', '12 Main St')");
      Exec(q, "INSERT INTO tbl_PARTB_Main (FL38_A, FL38_B, FL39_A) VALUES ('Medicare', 'PO Box 100', '01')");
      Exec(q, "INSERT INTO tbl_PARTD_Main (FL50_A, FL56, FL58_A, FL60_A) VALUES ('MEDICARE', '1234567893', "
              "'DOE JOHN', '123456789A')");
      Exec(q, "INSERT INTO tbl_PARTE_Main (FL66, FL67, FL76, FL76_A) VALUES ('0', 'R51', '1234567893', 'SMITH')");
      Exec(q, "INSERT INTO UB04_Main (UB04FK_PARTA, UB04FK_PARTB, UB04FK_PartC, UB04FK_PARTD, UB04FK_PARTE) VALUES "
              "(" + n + ", " + n + ", " + n + ", " + n + ", " + n + ")");
      Exec(q, "INSERT INTO tbl_PARTC_Main (Claim_ID, Line, Page, FL42, FL43, FL44, FL45, FL46, FL47, FL48) VALUES "
              "(" + n + ", 1, 1, '0450', 'Emergency room', '99283', '01/15/25', '1', 1234.56, 0)");
      Exec(q, "INSERT INTO tbl_PARTC_Main (Claim_ID, Line, Page, FL42, FL47) VALUES (" + n + ", 23, 1, '0001', 1234.56)");
    }
    Db->Commit();
    Rows = 1000 + int64_t(claims) * 7 + 2;  // and the version and settings rows
  }

  // The program's schema in SQLite's words: the same columns, keys and
  // indexes (index names are made unique per table, as SQLite wants).
  static std::vector<std::string> SqliteSchema() {
    std::vector<std::string> out;
    const std::regex type(R"( (AUTOINC|MEMO|FLOAT|BOOLEAN|DATE)\b)");
    const std::regex inner(R"(, INDEX (\w+) \(([^)]*)\))");
    const std::regex index(R"(^CREATE (UNIQUE )?INDEX (\w+) ON (\w+))");
    for (const std::string& statement : SchemaStatements()) {
      if (statement.rfind("CREATE TABLE ", 0) == 0) {
        const std::string table = statement.substr(13, statement.find(' ', 13) - 13);
        std::string create = statement;
        std::smatch m;
        while (std::regex_search(create, m, inner)) {
          out.push_back("CREATE INDEX " + table + "_" + m[1].str() + " ON " + table + " (" + m[2].str() + ")");
          create = m.prefix().str() + m.suffix().str();
        }
        std::string typed;
        std::regex_replace(std::back_inserter(typed), create.begin(), create.end(), type, " $1_");
        for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                 {" AUTOINC_", " INTEGER"}, {" MEMO_", " TEXT"}, {" FLOAT_", " REAL"}, {" BOOLEAN_", " INTEGER"},
                 {" DATE_", " TEXT"}})
          for (size_t at; (at = typed.find(from)) != std::string::npos;) typed.replace(at, from.size(), to);
        out.insert(out.begin(), typed);
      } else if (statement.rfind("CREATE ", 0) == 0) {
        out.push_back(std::regex_replace(statement, index, "CREATE $1INDEX $3_$2 ON $3"));
      }
    }
    return out;
  }

  // The same tables, keys, indexes and rows in SQLite.
  void CopyToSqlite() {
    QFile::remove(QString::fromStdString(SqliteFile));
    if (sqlite3_open(SqliteFile.c_str(), &Lite) != SQLITE_OK) Fail("open");
    LiteExec(Lite, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=EXTRA;");
    LiteExec(Lite, "BEGIN");
    for (const std::string& statement : SqliteSchema()) LiteExec(Lite, statement);
    for (const std::string& table : BackupTableOrder()) {
      TKRVQuery q;
      q.SetDatabaseName(kDb);
      q.SetSQL("SELECT * FROM " + table);
      q.Open();
      std::string marks;
      for (int i = 0; i < q.FieldCount(); ++i) marks += i ? ", ?" : "?";
      sqlite3_stmt* insert = nullptr;
      if (sqlite3_prepare_v2(Lite, ("INSERT INTO " + table + " VALUES (" + marks + ")").c_str(), -1, &insert,
                             nullptr) != SQLITE_OK)
        Fail("prepare " + table);
      for (q.First(); !q.Eof(); q.Next()) {
        for (int i = 0; i < q.FieldCount(); ++i) {
          const TKRVField* f = q.Field(i);
          if (f->IsNull()) sqlite3_bind_null(insert, i + 1);
          else {
            const std::string text = f->GetAsString();
            sqlite3_bind_text(insert, i + 1, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
          }
        }
        if (sqlite3_step(insert) != SQLITE_DONE) Fail("insert into " + table);
        sqlite3_reset(insert);
      }
      sqlite3_finalize(insert);
    }
    LiteExec(Lite, "COMMIT");
  }

  void Fail(const std::string& what) const {
    std::fprintf(stderr, "backup_bench: SQLite %s: %s\n", what.c_str(), Lite ? sqlite3_errmsg(Lite) : "");
    std::exit(1);
  }
  void LiteExec(sqlite3* lite, const std::string& sql) const {
    char* error = nullptr;
    if (sqlite3_exec(lite, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::fprintf(stderr, "backup_bench: SQLite: %s\n  in %.200s\n", error ? error : "?", sql.c_str());
      sqlite3_free(error);
      std::exit(1);
    }
  }
};

// The world, its file open in the running case's mode (KRVBenchOpenMode.h).
TWorld& World() {
  TWorld& w = KRVBenchWorld<TWorld>();
  krvbench::UseCurrentOpenMode(*w.Db);
  return w;
}

void backup_50k_claims_ours(benchmark::State& state) {
  TWorld& w = World();
  for (auto _ : state) WriteBackupFile(*w.Db, w.Backup);
  state.counters["rows/s"] = benchmark::Counter(double(w.Rows) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// What .dump does: every row as an INSERT statement with quoted values.
void DumpSqlite(TWorld& w) {
  {
    FILE* out = std::fopen(w.DumpFile.c_str(), "wb");
    std::fputs("BEGIN TRANSACTION;\n", out);
    for (const std::string& table : BackupTableOrder()) {
      sqlite3_stmt* select = nullptr;
      if (sqlite3_prepare_v2(w.Lite, ("SELECT * FROM " + table).c_str(), -1, &select, nullptr) != SQLITE_OK)
        w.Fail("select from " + table);
      const int n = sqlite3_column_count(select);
      while (sqlite3_step(select) == SQLITE_ROW) {
        std::string line = "INSERT INTO " + table + " VALUES(";
        for (int i = 0; i < n; ++i) {
          if (i) line += ',';
          char* quoted = sqlite3_mprintf("%Q", reinterpret_cast<const char*>(sqlite3_column_text(select, i)));
          line += quoted;
          sqlite3_free(quoted);
        }
        line += ");\n";
        std::fputs(line.c_str(), out);
      }
      sqlite3_finalize(select);
    }
    std::fputs("COMMIT;\n", out);
    std::fflush(out);
    fdatasync(fileno(out));
    std::fclose(out);
  }
}

void backup_50k_claims_sqlite(benchmark::State& state) {
  TWorld& w = World();
  for (auto _ : state) DumpSqlite(w);
  state.counters["rows/s"] = benchmark::Counter(double(w.Rows) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void restore_50k_claims_ours(benchmark::State& state) {
  TWorld& w = World();
  WriteBackupFile(*w.Db, w.Backup);
  for (auto _ : state) RestoreBackupFile(*w.Db, w.Backup, TRestoreMode::Replace);
  state.counters["rows/s"] = benchmark::Counter(double(w.Rows) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// What .read of the dump does, into emptied tables, in one transaction.
void restore_50k_claims_sqlite(benchmark::State& state) {
  TWorld& w = World();
  DumpSqlite(w);
  QFile dump(QString::fromStdString(w.DumpFile));
  dump.open(QIODevice::ReadOnly);
  QByteArray script = dump.readAll();
  // The tables are emptied in the same transaction, as a Replace does.
  std::string clear;
  for (const std::string& table : BackupTableOrder()) clear += "DELETE FROM " + table + ";\n";
  script.replace("BEGIN TRANSACTION;\n", QByteArray("BEGIN TRANSACTION;\n") + QByteArray::fromStdString(clear));
  for (auto _ : state) w.LiteExec(w.Lite, script.toStdString());
  state.counters["rows/s"] = benchmark::Counter(double(w.Rows) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The restore in a child process, so its peak memory is its own: printed,
// and given as a counter (MB).
void restore_memory_ours(benchmark::State& state) {
  TWorld& w = World();
  WriteBackupFile(*w.Db, w.Backup);
  w.Db->Close();
  double mb = -1;
  // The child opens the file in the running case's mode.
  const char* child = krvbench::CurrentOpenMode() == krvbench::TOpenMode::Program ? "--restore-child-program"
                                                                                  : "--restore-child";
  for (auto _ : state) mb = KRVRunChildPeakMB({child, w.DbFile, w.Backup});
  w.Db->Open();
  if (mb < 0) state.SkipWithError("the child failed");
  state.counters["peak_MB"] = mb;
  std::printf("restore (%s) in a child: peak resident set %.1f MB, backup file %.1f MB\n",
              krvbench::CurrentOpenMode() == krvbench::TOpenMode::Program ? "ours_program" : "ours", mb,
              double(QFile(QString::fromStdString(w.Backup)).size()) / (1 << 20));
}

int RestoreChild(const std::string& dbFile, const std::string& backup, bool program) {
  // KRV_BACKUP_BENCH_RESTORE_AS_MB caps the child's address space (as
  // `ulimit -v` does): the restore must then finish within it.
  if (const char* mb = std::getenv("KRV_BACKUP_BENCH_RESTORE_AS_MB")) {
    const rlim_t bytes = static_cast<rlim_t>(std::atoll(mb)) << 20;
    const rlimit limit{bytes, bytes};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 2;
  }
  return KRVRunChild([&] {
    return KRVWithProgramDatabase(
        kDb, dbFile,
        [&](TKRVDatabase& db) {
          RestoreBackupFile(db, backup, TRestoreMode::Replace);
          return 0;
        },
        program);
  });
}

}  // namespace


int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc == 4 && std::strcmp(argv[1], "--restore-child") == 0) return RestoreChild(argv[2], argv[3], false);
  if (argc == 4 && std::strcmp(argv[1], "--restore-child-program") == 0) return RestoreChild(argv[2], argv[3], true);
  for (benchmark::internal::Benchmark* b : krvbench::RegisterOurs("restore_memory", restore_memory_ours))
    b->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
  using TCase = void (*)(benchmark::State&);
  const struct {
    const char* Name;
    TCase Ours, Peer;
  } kCases[] = {{"backup_50k_claims", backup_50k_claims_ours, backup_50k_claims_sqlite},
                {"restore_50k_claims", restore_50k_claims_ours, restore_50k_claims_sqlite}};
  for (const auto& c : kCases) {
    for (benchmark::internal::Benchmark* b : krvbench::RegisterOurs(c.Name, c.Ours))
      b->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark((std::string(c.Name) + "/sqlite").c_str(), c.Peer)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  // The scratch folder goes while the engine still runs.
  return KRVRunBenchmarks(argc, argv, [] { KRVBenchWorldSlot<TWorld>().reset(); });
}
