// Opening the claim list on 10,000 stored claims: the screen made, its list
// query run and the grid's rows read, until the first row shows; beside
// SQLite running the same list statement over the same rows (all rows
// stepped, through the C API, the tables with the same indexes). The time
// to the first rows should stay under 0.3 s. KRV_CLAIM_LIST_BENCH_CLAIMS
// sets another number of claims.
#include <sqlite3.h>

#include <QApplication>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <string>

#include "KRVBenchMain.h"
#include "app/claims/ClaimList.h"
#include "app/claims/ClaimListData.h"
#include "app/shell/DatabaseSchema.h"
#include "app/shell/Globals.h"
#include "engine/client/KRVDatabase.h"
#include "engine/sql/KRVQuery.h"
#include "platform/dataset/KRVField.h"
#include "platform/grid/KRVDBGrid.h"

namespace {

int Claims() {
  const char* n = std::getenv("KRV_CLAIM_LIST_BENCH_CLAIMS");
  return n ? std::atoi(n) : 10000;
}

struct TWorld {
  QTemporaryDir Dir;
  std::unique_ptr<TKRVDatabase> Db;
  sqlite3* Lite = nullptr;

  TWorld() {
    qputenv("XDG_DATA_HOME", Dir.filePath("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", Dir.filePath("config").toUtf8());
    const std::string file = Dir.filePath("ub04.krv").toStdString();
    CreateDefaultDatabase(file, "", kCurrentSchemaBuild);
    Db = std::make_unique<TKRVDatabase>();
    Db->SetDatabaseName("UB04");
    Db->SetDatabaseFileName(file);
    Db->SilentMode = true;
    Db->Open();
    FillListClaims(*Db, 1, Claims());
    CopyToSqlite();
  }
  ~TWorld() {
    sqlite3_close(Lite);
    Db->Close();
  }

  void CopyToSqlite() {
    sqlite3_open(Dir.filePath("list.sqlite").toStdString().c_str(), &Lite);
    sqlite3_exec(Lite, "BEGIN", nullptr, nullptr, nullptr);
    for (const char* table : {"tbl_PARTA_Main", "tbl_PARTC_Main", "tbl_PARTD_Main", "UB04_Main"}) {
      TKRVQuery q;
      q.SetDatabaseName("UB04");
      q.SetSQL(std::string("SELECT * FROM ") + table);
      q.Open();
      std::string create = std::string("CREATE TABLE ") + table + " (", marks;
      for (int i = 0; i < q.FieldCount(); ++i) {
        const TKRVFieldType t = q.Field(i)->DataType();
        const char* type = (t == ftInteger || t == ftAutoInc || t == ftLargeint || t == ftSmallint) ? "INTEGER"
                           : (t == ftFloat || t == ftCurrency)                                      ? "REAL"
                                                                                                    : "TEXT";
        create += std::string(i ? ", " : "") + q.Field(i)->FieldName() + " " + type;
        marks += i ? ", ?" : "?";
      }
      sqlite3_exec(Lite, (create + ")").c_str(), nullptr, nullptr, nullptr);
      sqlite3_stmt* insert = nullptr;
      sqlite3_prepare_v2(Lite, (std::string("INSERT INTO ") + table + " VALUES (" + marks + ")").c_str(), -1, &insert,
                         nullptr);
      for (q.First(); !q.Eof(); q.Next()) {
        for (int i = 0; i < q.FieldCount(); ++i) {
          const TKRVField* f = q.Field(i);
          if (f->IsNull()) {
            sqlite3_bind_null(insert, i + 1);
          } else {
            const std::string text = f->GetAsString();
            sqlite3_bind_text(insert, i + 1, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
          }
        }
        sqlite3_step(insert);
        sqlite3_reset(insert);
      }
      sqlite3_finalize(insert);
    }
    // The indexes the program's tables have.
    sqlite3_exec(Lite,
                 "CREATE UNIQUE INDEX A_KEY ON tbl_PARTA_Main (IDPART_A);"
                 "CREATE INDEX C_CLAIM ON tbl_PARTC_Main (Claim_ID);"
                 "CREATE UNIQUE INDEX D_KEY ON tbl_PARTD_Main (IDPart_D);"
                 "CREATE INDEX M_A ON UB04_Main (UB04FK_PARTA);"
                 "COMMIT",
                 nullptr, nullptr, nullptr);
  }
};

TWorld& World() {
  static TWorld world;
  return world;
}

void BM_OpenClaimList_ours(benchmark::State& state) {
  TWorld& w = World();
  int rows = 0;
  for (auto _ : state) {
    auto* list = TfrmBase::Create<TfrmClaimList>();
    list->grdData->Model()->Reload();
    rows = list->grdData->Model()->rowCount();
    benchmark::DoNotOptimize(list->grdData->Model()->CellText(0, 1));
    delete list;
  }
  (void)w;
  state.counters["rows"] = rows;
}

void BM_OpenClaimList_sqlite(benchmark::State& state) {
  TWorld& w = World();
  int rows = 0;
  for (auto _ : state) {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(w.Lite, TfrmClaimList::kListSQL, -1, &q, nullptr);
    rows = 0;
    while (sqlite3_step(q) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(q); ++i) benchmark::DoNotOptimize(sqlite3_column_text(q, i));
      ++rows;
    }
    sqlite3_finalize(q);
  }
  state.counters["rows"] = rows;
}

}  // namespace

BENCHMARK(BM_OpenClaimList_ours)->Name("OpenClaimList/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenClaimList_sqlite)->Name("OpenClaimList/sqlite")->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return KRVRunBenchmarks(argc, argv);
}
