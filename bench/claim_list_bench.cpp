// Opening the claim list to its first screen on the program's own claims
// files (KRVBenchClaims.h: made as the program makes its database, with its
// password, page size and schema, at 10k and 100k claims): the screen made,
// its list query run and the grid's first 50 rows read, every column;
// beside SQLite running the same list statement over the same rows, with
// the same keys and indexes, and stepping its first 50 rows, every column
// read (OpenClaimList_<size>/sqlite), and stepping all of its rows
// (/sqlite_all, for scale). The first screen should come within 0.3 s.
// The first list of each size in a process also gives its time (first_ms),
// what the shown list adds to the program's resident memory (list_rss_mb)
// and the most the program's resident memory rose above its rest while
// the list was built and shown (build_peak_mb).
//
// /floor_pages_program is what no plan of the list statement can go below
// on our file: every record page of the four tables it reads (parts A, C
// and D and the linking table), read from the operating system's cache,
// deciphered with the program's password and checked, once, through a page
// manager opened as the program opens the file (multi-user), each table's
// pages in a walk's order and read as a walk reads them (ahead, in runs). Whether a
// claim is listed depends on each of its lines, which no index holds, and
// every row goes into the result before the first one shows.
//
// OpenDatabase_<size> opens and closes the database as the program does at
// its start, at 1k, 10k and 100k claims: after a clean close the open reads
// no more of a large file than of a small one.
#include <sqlite3.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QStandardItemModel>
#include <QTableView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KRVBenchMain.h"
#include "app/claims/ClaimList.h"
#include "app/shell/FormBaseToolbar.h"
#include "app/shell/Globals.h"
#include "bench/KRVBenchClaims.h"
#include "engine/client/KRVLocalCursor.h"
#include "engine/client/KRVTable.h"
#include "engine/disk/KRVDiskPageManager.h"
#include "engine/disk/KRVDiskTable.h"
#include "engine/disk/KRVDiskTableStores.h"
#include "platform/grid/KRVDBGrid.h"

namespace {

constexpr int kFirstScreenRows = 50;
// The name the program's screens reach their database by.
constexpr char kProgramDatabase[] = "UB04";

// Our file of `claims` claims, open under the program's database name (the
// file that had the name before takes its own back).
TKRVDatabase& ProgramDatabase(int32_t claims) {
  static int32_t current = 0;
  TKRVDatabase& db = krvbench::OurClaimsFile(claims).Db;
  if (current == claims) return db;
  const auto rename = [](TKRVDatabase& d, const std::string& name) {
    d.Close();
    d.SetDatabaseName(name);
    d.Open();
  };
  if (current) rename(krvbench::OurClaimsFile(current).Db, "BenchClaims" + std::to_string(current));
  rename(db, kProgramDatabase);
  current = claims;
  return db;
}

// The program's resident memory in MB.
double ResidentMB() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The highest resident memory of the program since the last
// ResetPeakResidentMB, in MB (0 where the system does not tell).
double PeakResidentMB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

// Starts the peak above from the resident memory now.
void ResetPeakResidentMB() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The first list of each size in this process, in ms, what the shown list
// added to the resident memory then, and the most it added while the list
// was built and shown.
struct TFirstList {
  double Ms = 0;
  double RssMB = 0;
  double PeakMB = 0;
};

// In the program the list opens in a process whose main window is already
// drawn: Qt's fonts, styles and painting are set up by then, and the main
// window's toolbar has made the pictures every screen's toolbar shares (the
// start benchmarks count all of it). Before the first list, a window with a
// table of text is drawn once and the main window's toolbar and menus are
// made once and drawn (TfrmBaseToolbar, the main window's own base); neither
// touches a database.
void DrawAWindowFirst() {
  QStandardItemModel model(5, 5);
  for (int r = 0; r < model.rowCount(); ++r)
    for (int c = 0; c < model.columnCount(); ++c)
      model.setItem(r, c, new QStandardItem(QStringLiteral("Claim %1").arg(r)));
  QTableView view;
  view.setModel(&model);
  view.resize(800, 600);
  QImage image(view.size(), QImage::Format_ARGB32);
  view.render(&image);
  TfrmBaseToolbar toolbar;
  toolbar.resize(800, 600);
  toolbar.render(&image);
}

void OpenClaimListOurs(benchmark::State& state) {
  const auto claims = static_cast<int32_t>(state.range(0));
  ProgramDatabase(claims);
  static std::map<int32_t, TFirstList> first;
  const bool isFirst = !first.count(claims);
  TFirstList& mine = first[claims];
  int rows = 0;
  if (isFirst) DrawAWindowFirst();
  for (auto _ : state) {
    if (isFirst && mine.Ms == 0) ResetPeakResidentMB();
    const double rest = isFirst ? ResidentMB() : 0;
    const auto start = std::chrono::steady_clock::now();
    auto* list = TfrmBase::Create<TfrmClaimList>();
    TKRVGridModel* model = list->grdData->Model();
    model->Reload();
    rows = std::min(model->rowCount(), kFirstScreenRows);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < model->ColumnCount(); ++c) benchmark::DoNotOptimize(model->CellText(r, c));
    if (isFirst && mine.Ms == 0) {
      mine.Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      mine.RssMB = ResidentMB() - rest;
      mine.PeakMB = PeakResidentMB() - rest;
    }
    delete list;
  }
  if (rows != kFirstScreenRows) state.SkipWithError("the list showed too few rows");
  state.counters["first_ms"] = mine.Ms;
  state.counters["list_rss_mb"] = mine.RssMB;
  state.counters["build_peak_mb"] = mine.PeakMB;
}

void StepList(benchmark::State& state, int limit) {
  sqlite3* db = krvbench::PeerClaimsFile(static_cast<int32_t>(state.range(0))).Db;
  int rows = 0;
  for (auto _ : state) {
    sqlite3_stmt* q = nullptr;
    krvbench::PeerCheck(db, sqlite3_prepare_v2(db, TfrmClaimList::kListSQL, -1, &q, nullptr));
    rows = 0;
    while ((limit < 0 || rows < limit) && sqlite3_step(q) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(q); ++i) benchmark::DoNotOptimize(sqlite3_column_text(q, i));
      ++rows;
    }
    sqlite3_finalize(q);
  }
  state.counters["rows"] = rows;
}

// The record pages of the tables the list statement reads, each table's
// in the order a walk of it reads them.
std::vector<int32_t> ListedTablesPages(TKRVDatabase& db) {
  std::vector<int32_t> pages;
  for (const char* name : {"tbl_PARTA_Main", "tbl_PARTC_Main", "UB04_Main", "tbl_PARTD_Main"}) {
    TKRVTable table;
    table.SetDatabaseName(db.DatabaseName());
    table.SetTableName(name);
    table.Open();
    auto* cursor = dynamic_cast<TKRVLocalCursor*>(table.Cursor());
    auto* data = cursor ? dynamic_cast<TKRVDiskTableData*>(cursor->TableData) : nullptr;
    auto* records = data ? dynamic_cast<TKRVDiskTableRecordManager*>(data->RecordManager.get()) : nullptr;
    if (!records) return {};
    const int32_t session = cursor->Session->SessionID;
    int32_t page = -1;
    for (bool more = records->PageIndex().GetFirstPage(session, page); more;
         more = records->PageIndex().GetNextPage(session, page, page))
      pages.push_back(page);
    table.Close();
  }
  return pages;
}

void ReadEveryPage(benchmark::State& state) {
  const auto claims = static_cast<int32_t>(state.range(0));
  TKRVDatabase& db = ProgramDatabase(claims);
  const std::vector<int32_t> pages = ListedTablesPages(db);
  if (pages.empty()) {
    state.SkipWithError("the tables' pages were not found");
    return;
  }
  db.Close();  // the file open once, by the page manager alone
  {
    TKRVDiskPageManager m;
    bool readOnly = false, repair = false, multiUser = true;
    m.OpenDatabase(krvbench::OurClaimsFile(claims).Path, TKRVPassword{kDefaultDatabasePassword, 0}, readOnly, repair,
                   false, multiUser);
    if (!multiUser) state.SkipWithError("the file did not open multi-user");
    for (auto _ : state) {
      for (size_t i = 0; i < pages.size(); ++i) {
        const int32_t p = pages[i];
        // As a walk of a table reads: its next pages together.
        if (m.WouldRead(0, p))
          m.ReadAhead(0, &pages[i], std::min(pages.size() - i, TKRVDiskTableRecordManager::kReadAheadPages),
                      kKRVPageTableRecord);
        TKRVPageRef page = TKRVPageRef::Get(m, 0, p, kKRVAnyPageType, false);
        benchmark::DoNotOptimize(page->GetData()[0]);
      }
    }
    m.CloseDatabase();
  }
  db.Open();
  state.counters["pages"] = static_cast<double>(pages.size());
}

// The database opened as the program opens it at start (several users, its
// password) and closed again: what the file's size adds to a start. The
// peer opens its file and reads its schema.
void OpenDatabaseOurs(benchmark::State& state) {
  TKRVDatabase& db = krvbench::OurClaimsFile(static_cast<int32_t>(state.range(0))).Db;
  for (auto _ : state) {
    db.Close();
    db.Open();
  }
}

void OpenDatabasePeer(benchmark::State& state) {
  const std::string path = krvbench::PeerClaimsFile(static_cast<int32_t>(state.range(0))).Path;
  for (auto _ : state) {
    krvbench::OpenAndClosePeer(path);
  }
}


// SQLite made to build the whole result first, as ours does: the list
// statement into a temporary table, then its first 50 rows read.
void OpenClaimListPeer(benchmark::State& state) {
  krvbench::TPeerClaimsFile& f = krvbench::PeerClaimsFile(static_cast<int32_t>(state.range(0)));
  const std::string build = std::string("CREATE TEMP TABLE list_result AS ") + TfrmClaimList::kListSQL;
  int rows = 0;
  for (auto _ : state) {
    f.Exec(build);
    sqlite3_stmt* q = f.Prepare("SELECT * FROM list_result");
    rows = 0;
    while (rows < kFirstScreenRows && sqlite3_step(q) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(q); ++i) benchmark::DoNotOptimize(sqlite3_column_text(q, i));
      ++rows;
    }
    sqlite3_finalize(q);
    f.Exec("DROP TABLE list_result");
  }
  state.counters["rows"] = rows;
}
void OpenClaimListPeerFirst(benchmark::State& state) { StepList(state, kFirstScreenRows); }
void OpenClaimListPeerAll(benchmark::State& state) { StepList(state, -1); }

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The program's settings and the grid's layout files go to the scratch
  // folder, never to the user's or the current folder.
  const QString scratch = QString::fromStdString(krvbench::ScratchDir());
  krvbench::KeepQtFoldersInScratch();
  QApplication app(argc, argv);
  gDataFolder = scratch + QDir::separator();
  for (int32_t claims : krvbench::kClaimFileSizes) {
    const std::string name = "OpenClaimList_" + krvbench::SizeName(claims);
    std::vector<benchmark::internal::Benchmark*> rows;
    for (benchmark::internal::Benchmark* b : krvbench::RegisterOurs(name, OpenClaimListOurs)) rows.push_back(b);
    rows.push_back(krvbench::RegisterInMode(name + "/floor_pages_program", krvbench::TOpenMode::Program, ReadEveryPage));
    rows.push_back(benchmark::RegisterBenchmark((name + "/sqlite").c_str(), OpenClaimListPeer));
    rows.push_back(benchmark::RegisterBenchmark((name + "/sqlite_first50").c_str(), OpenClaimListPeerFirst));
    rows.push_back(benchmark::RegisterBenchmark((name + "/sqlite_all").c_str(), OpenClaimListPeerAll));
    for (benchmark::internal::Benchmark* b : rows) b->Arg(claims)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  for (int32_t claims : {1000, 10000, 100000}) {
    const std::string name = "OpenDatabase_" + krvbench::SizeName(claims);
    krvbench::RegisterInMode(name + "/ours_program", krvbench::TOpenMode::Program, OpenDatabaseOurs)
        ->Arg(claims)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark((name + "/sqlite").c_str(), OpenDatabasePeer)
        ->Arg(claims)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  return KRVRunBenchmarks(argc, argv);
}
