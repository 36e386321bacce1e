// Backup and restore of a database of 50,000 claims (five parts, the claim
// row and two service lines each, with patients and providers): the
// program's enciphered backup file written and restored in one transaction
// (Replace), beside the same rows in SQLite dumped as INSERT statements
// and read back in one transaction (what .dump / .read do), through the C
// API. Rows per second are printed as counters. KRV_BACKUP_BENCH_CLAIMS
// sets another number of claims.
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "KRVBenchMain.h"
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
    CreateDefaultDatabase(DbFile, "bench");
    Db = std::make_unique<TKRVDatabase>();
    Db->SetDatabaseName(kDb);
    Db->SetDatabaseFileName(DbFile);
    Db->Password = "bench";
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

  // The same tables and rows in SQLite.
  void CopyToSqlite() {
    QFile::remove(QString::fromStdString(SqliteFile));
    sqlite3_open(SqliteFile.c_str(), &Lite);
    sqlite3_exec(Lite, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
    sqlite3_exec(Lite, "BEGIN", nullptr, nullptr, nullptr);
    for (const std::string& table : BackupTableOrder()) {
      TKRVQuery q;
      q.SetDatabaseName(kDb);
      q.SetSQL("SELECT * FROM " + table);
      q.Open();
      std::string create = "CREATE TABLE " + table + " (", marks;
      for (int i = 0; i < q.FieldCount(); ++i) {
        const TKRVFieldType t = q.Field(i)->DataType();
        const char* type = (t == ftInteger || t == ftAutoInc || t == ftLargeint || t == ftSmallint) ? "INTEGER"
                           : (t == ftFloat || t == ftCurrency)                                      ? "REAL"
                                                                                                    : "TEXT";
        create += std::string(i ? ", " : "") + q.Field(i)->FieldName() + " " + type;
        marks += i ? ", ?" : "?";
      }
      create += ")";
      Creates.push_back(create);
      sqlite3_exec(Lite, create.c_str(), nullptr, nullptr, nullptr);
      sqlite3_stmt* insert = nullptr;
      sqlite3_prepare_v2(Lite, ("INSERT INTO " + table + " VALUES (" + marks + ")").c_str(), -1, &insert, nullptr);
      for (q.First(); !q.Eof(); q.Next()) {
        for (int i = 0; i < q.FieldCount(); ++i) {
          const TKRVField* f = q.Field(i);
          if (f->IsNull()) sqlite3_bind_null(insert, i + 1);
          else {
            const std::string text = f->GetAsString();
            sqlite3_bind_text(insert, i + 1, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
          }
        }
        sqlite3_step(insert);
        sqlite3_reset(insert);
      }
      sqlite3_finalize(insert);
    }
    sqlite3_exec(Lite, "COMMIT", nullptr, nullptr, nullptr);
  }
};

TWorld& World() {
  static TWorld world;
  return world;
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
      sqlite3_prepare_v2(w.Lite, ("SELECT * FROM " + table).c_str(), -1, &select, nullptr);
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
  for (auto _ : state) sqlite3_exec(w.Lite, script.constData(), nullptr, nullptr, nullptr);
  state.counters["rows/s"] = benchmark::Counter(double(w.Rows) * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(backup_50k_claims_ours)->Name("backup_50k_claims/ours")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(backup_50k_claims_sqlite)->Name("backup_50k_claims/sqlite")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(restore_50k_claims_ours)->Name("restore_50k_claims/ours")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(restore_50k_claims_sqlite)->Name("restore_50k_claims/sqlite")->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return KRVRunBenchmarks(argc, argv);
}
