// The list screens on 10,000 rows: opening a list until its grid shows its
// first screen (the first 50 rows, every column read), and a find on one of
// its columns until the first screen of matches shows, each compared with
// SQLite running the same query (the grid's columns, and the find as
// UPPER(column) LIKE '%text%') over the same rows and stepping the same
// first rows. Our file is made as the program makes its database
// (CreateDefaultDatabase: its password, page size, schema and indexes);
// SQLite's gets the program's schema with the same keys and indexes.
//
// shown_* is the open followed by the screen's first showing and painting
// at 1000 x 700, as the user meets it (SQLite has nothing to show: the
// same peer).
//
// The whole open (open_*) is the screen's making plus its data. Two more
// cases part them: screen_* opens the same screen on a file whose table
// holds no rows, which is what the screen's controls cost whatever the
// data (SQLite has no screen to make: no peer); data_* is the data work of
// the open alone, in a screen already made: the table opened and the
// grid's first rows read, every column of the first screen turned to its
// text, beside SQLite's query and first rows (the same peer as open_*),
// and beside SQLite's query and first rows shown in the same controls
// (sqlite_qt: the same work, the controls' part included).
// floor_bare_window is the least any Qt list screen costs here: a bare
// window with one table view over the first screen's rows.
//
// KRV_BENCH_ITERATIONS=<n> runs every case <n> times (for a profile).
#include <sqlite3.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QDir>
#include <QMainWindow>
#include <QStandardItemModel>
#include <QTableView>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/reference/CodeCodes.h"
#include "app/reference/CodeList.h"
#include "app/reference/Diagnosis.h"
#include "app/reference/Insurance.h"
#include "app/reference/Occurrence.h"
#include "app/reference/Patient.h"
#include "app/reference/Provider.h"
#include "app/reference/Provider2.h"
#include "app/shell/DatabaseSchema.h"
#include "app/shell/Globals.h"
#include "bench/KRVBenchClaims.h"
#include "bench/KRVBenchMain.h"
#include "engine/client/KRVDatabase.h"
#include "engine/sql/KRVQuery.h"
#include "engine/client/KRVTable.h"
#include "platform/grid/KRVDBControls.h"
#include "platform/grid/KRVDBGrid.h"
#include "platform/grid/KRVGridModel.h"

namespace {

constexpr int kRows = 10000;

constexpr int kFirstScreenRows = 50;

using krvbench::ScratchDir;

using TMaker = std::function<TfrmBaseSDIGridDetail*()>;
template <class T>
TMaker Maker() {
  return [] { return static_cast<TfrmBaseSDIGridDetail*>(TfrmBase::Create<T>()); };
}

struct TList {
  const char* name;
  TMaker make;
  const char* table;
  std::vector<const char*> columns;  // the grid's columns, first one searched
};

const std::vector<TList>& Lists() {
  static const std::vector<TList> lists = {
      {"patient", Maker<TfrmPatient>(), "tblPatient",
       {"FL08_B", "FL09_A", "FL09_B", "FL09_C", "FL09_D", "FL09_E", "FL10", "FL08_A"}},
      {"payer", Maker<TfrmInsurance>(), "tblInsurance", {"FL38_A", "FL38_B", "FL38_B2", "FL38_C", "FL38_D", "FL38_E"}},
      {"provider", Maker<TfrmProvider>(), "tblProvider",
       {"FL01_1", "FL01_2", "FL01_3", "FL01_4", "PROVIDERNPI", "PROVIDEREIN"}},
      {"provider2", Maker<TfrmProvider2>(), "tblProvider2",
       {"FL01_1", "FL01_1B", "FL01_2", "FL01_3", "FL01_4", "PROVIDERQUALIFIER", "PROVIDERNPI", "PROVIDEREIN"}},
      {"diagnosis", Maker<TfrmDiagnosis>(), "tblDiagnosis", {"CODEREF", "CODEDESIGNATION"}},
      {"procedure", Maker<TfrmProcedures>(), "tblProcedure", {"CODEREF", "CODEDESIGNATION", "CODEFEE"}},
      {"eci", Maker<TfrmECI>(), "tblECICode", {"CODE_ID", "DESCRIPTION"}},
      {"pps", Maker<TfrmPPS>(), "tblPPSCodes", {"CODE_ID", "DESCRIPTION"}},
      {"diagproc", Maker<TfrmDiagProc>(), "tblDiagnosisProcedures", {"CODE_ID", "DESCRIPTION"}},
      {"codecodes", Maker<TfrmCodeCodes>(), "tblCodeCodes", {"LEFT_CODE", "MIDDLE_CODE", "RIGHT_CODE", "DESCRIPTION"}},
      {"occurrence", Maker<TfrmOccurrence>(), "FL31", {"VACODE", "VADESC"}},
  };
  return lists;
}

// The value of row `i` in a column: short enough for the narrowest column.
std::string Value(const char* column, int i) {
  const std::string c(column);
  if (c == "LEFT_CODE" || c == "VACODE" || c == "FL38_D") return std::to_string(i % 100);
  if (c == "FL38_E") return std::to_string(10000 + i % 90000);
  return "v" + std::to_string(i) + (i % 7 == 0 ? "x" : "");
}

struct TOurs {
  TKRVDatabase Db;
  const std::string Full = ScratchDir() + "/ub04.krv";
  const std::string Empty = ScratchDir() + "/empty.krv";  // the lists' tables hold no rows
  TOurs() {
    CreateDefaultDatabase(Full, kDefaultDatabasePassword, kCurrentSchemaBuild);
    CreateDefaultDatabase(Empty, kDefaultDatabasePassword, kCurrentSchemaBuild);
    Db.SetDatabaseName("UB04");
    Db.Password = kDefaultDatabasePassword;
    Db.SilentMode = true;
    Use(Empty);
    TKRVQuery q;
    q.SetDatabaseName("UB04");
    for (const TList& list : Lists()) {
      q.SetSQL(std::string("DELETE FROM ") + list.table);
      q.ExecSQL();
    }
    Use(Full);
    Fill();
  }
  // Opens the session's database on `path`.
  void Use(const std::string& path) {
    if (Db.Connected()) Db.Close();
    Db.SetDatabaseFileName(path);
    Db.Open();
  }
  void Fill() {
    TKRVQuery q;
    q.SetDatabaseName("UB04");
    for (const TList& list : Lists()) {
      std::string cols, params;
      for (size_t i = 0; i < list.columns.size(); ++i) {
        cols += (i ? "," : "") + std::string(list.columns[i]);
        params += (i ? ",:P" : ":P") + std::to_string(i);
      }
      // A new file holds the built-in codes of some tables: the list holds
      // the bench's rows alone, on both sides.
      q.SetSQL(std::string("DELETE FROM ") + list.table);
      q.ExecSQL();
      q.SetSQL("START TRANSACTION");
      q.ExecSQL();
      q.SetSQL(std::string("INSERT INTO ") + list.table + " (" + cols + ") VALUES (" + params + ")");
      for (int r = 0; r < kRows; ++r) {
        for (size_t i = 0; i < list.columns.size(); ++i)
          q.ParamByName("P" + std::to_string(i)).SetAsString(Value(list.columns[i], r));
        q.ExecSQL();
      }
      q.SetSQL("COMMIT");
      q.ExecSQL();
    }
  }
};

// The files, open in the running case's mode (KRVBenchOpenMode.h).
TOurs& Ours() {
  static TOurs* ours = new TOurs;
  krvbench::UseCurrentOpenMode(ours->Db);
  return *ours;
}

struct TPeer {
  sqlite3* Db = nullptr;
  TPeer() {
    if (sqlite3_open((ScratchDir() + "/peer.db").c_str(), &Db) != SQLITE_OK) std::abort();
    Exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=EXTRA;");
    Exec("BEGIN");
    for (const std::string& statement : krvbench::PeerSchemaStatements())
      if (statement.rfind("INSERT", 0) != 0) Exec(statement.c_str());
    for (const TList& list : Lists()) {
      std::string cols, marks;
      for (size_t i = 0; i < list.columns.size(); ++i) {
        cols += (i ? "," : "") + std::string(list.columns[i]);
        marks += i ? ",?" : "?";
      }
      sqlite3_stmt* insert = Prepare(std::string("INSERT INTO ") + list.table + " (" + cols + ") VALUES (" + marks + ")");
      for (int r = 0; r < kRows; ++r) {
        for (size_t i = 0; i < list.columns.size(); ++i) {
          const std::string v = Value(list.columns[i], r);
          sqlite3_bind_text(insert, static_cast<int>(i) + 1, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        }
        if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
        sqlite3_reset(insert);
      }
      sqlite3_finalize(insert);
    }
    Exec("COMMIT");
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(Db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(Db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) std::abort();
    return stmt;
  }
  // Runs `sql` and reads every column of its first `limit` rows as text, as
  // the grid's first screen does; with `texts`, each text is also kept as
  // the grid's model keeps it.
  int ReadFirst(const std::string& sql, int limit, const char* parameter = nullptr,
                std::vector<QString>* texts = nullptr) {
    sqlite3_stmt* stmt = Prepare(sql);
    if (parameter) sqlite3_bind_text(stmt, 1, parameter, -1, SQLITE_TRANSIENT);
    int rows = 0;
    const int n = sqlite3_column_count(stmt);
    size_t bytes = 0;
    while (rows < limit && sqlite3_step(stmt) == SQLITE_ROW) {
      for (int c = 0; c < n; ++c) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        const int size = sqlite3_column_bytes(stmt, c);
        bytes += static_cast<size_t>(size) + (text ? 1 : 0);
        if (texts) texts->push_back(text ? QString::fromUtf8(text, size) : QString());
      }
      ++rows;
    }
    sqlite3_finalize(stmt);
    benchmark::DoNotOptimize(bytes);
    return rows;
  }
};

TPeer& Peer() {
  static TPeer* peer = new TPeer;
  return *peer;
}

std::string SelectOf(const TList& list) {
  std::string sql = "SELECT ";
  for (size_t i = 0; i < list.columns.size(); ++i) sql += (i ? "," : "") + std::string(list.columns[i]);
  return sql + " FROM " + list.table;
}

// Reads every cell of the grid's first screen.
int ReadFirstScreen(TfrmBaseSDIGridDetail* form) {
  TKRVGridModel* model = form->grdData->Model();
  const int rows = std::min(model->rowCount(), kFirstScreenRows);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < model->ColumnCount(); ++c) benchmark::DoNotOptimize(model->CellText(r, c));
  return rows;
}

// Opens the list and waits until its grid shows its first screen.
TfrmBaseSDIGridDetail* OpenList(const TList& list) {
  TfrmBaseSDIGridDetail* form = list.make();
  form->grdData->Model()->Reload();
  QCoreApplication::processEvents();
  if (ReadFirstScreen(form) != kFirstScreenRows) std::abort();
  return form;
}

void CloseList(TfrmBaseSDIGridDetail* form) {
  form->close();
  QCoreApplication::processEvents();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Times the opening to the first screen; the closing (which saves the
// window's place in the settings) is outside the timing.
void OpenOurs(benchmark::State& state, const TList* list) {
  Ours();
  for (auto _ : state) {
    TfrmBaseSDIGridDetail* form = OpenList(*list);
    state.PauseTiming();
    CloseList(form);
    state.ResumeTiming();
  }
}

// The open as the user sees it: the screen also shown at its designed size
// and painted once (laid out, polished, every visible control drawn).
void ShownOurs(benchmark::State& state, const TList* list) {
  Ours();
  for (auto _ : state) {
    TfrmBaseSDIGridDetail* form = OpenList(*list);
    form->resize(1000, 700);
    form->show();
    form->repaint();
    QCoreApplication::processEvents();
    state.PauseTiming();
    CloseList(form);
    state.ResumeTiming();
  }
}

// The same screen opened on the file whose table holds no rows.
void ScreenOurs(benchmark::State& state, const TList* list) {
  TOurs& ours = Ours();
  ours.Use(ours.Empty);
  for (auto _ : state) {
    TfrmBaseSDIGridDetail* form = list->make();
    form->grdData->Model()->Reload();
    QCoreApplication::processEvents();
    if (ReadFirstScreen(form) != 0) std::abort();
    state.PauseTiming();
    CloseList(form);
    state.ResumeTiming();
  }
  ours.Use(ours.Full);
}

// The data work of the open in a screen already made: its table opened and
// the grid's first screen read.
void DataOurs(benchmark::State& state, const TList* list) {
  Ours();
  TfrmBaseSDIGridDetail* form = OpenList(*list);
  for (auto _ : state) {
    state.PauseTiming();
    form->KRVtblData->Close();
    QCoreApplication::processEvents();
    state.ResumeTiming();
    form->KRVtblData->Open();
    form->grdData->Model()->Reload();
    QCoreApplication::processEvents();
    if (ReadFirstScreen(form) != kFirstScreenRows) std::abort();
  }
  CloseList(form);
}

// The least a list screen can cost in Qt here: a bare main window holding
// one table view over a model of the first screen's 50 rows of two texts
// (no toolbar, no find bar, no detail panel, no data link), made and its
// cells read as the first screen is. Beside it SQLite has no window to make
// at all: this is the floor under every open_* and screen_* figure.
void FloorBare(benchmark::State& state) {
  for (auto _ : state) {
    auto* window = new QMainWindow;
    auto* view = new QTableView(window);
    auto* model = new QStandardItemModel(kFirstScreenRows, 2, view);
    for (int r = 0; r < kFirstScreenRows; ++r)
      for (int c = 0; c < 2; ++c) model->setItem(r, c, new QStandardItem(QStringLiteral("v%1").arg(r)));
    view->setModel(model);
    window->setCentralWidget(view);
    QCoreApplication::processEvents();
    for (int r = 0; r < kFirstScreenRows; ++r)
      for (int c = 0; c < 2; ++c) benchmark::DoNotOptimize(model->index(r, c).data().toString());
    state.PauseTiming();
    delete window;
    state.ResumeTiming();
  }
}

// The controls a list's screen binds, rebuilt bare: in a window, as many
// line edits and drop-downs as the list's screen binds and one table view
// over the grid's columns, with the least model behind it (a screen of
// texts). Show() does what an open does to them: every control enabled, as
// many given a text as the rows fill columns, and the view's model reset to
// the screen's rows with its first row made current; then every cell of
// the screen is read. Clear() disables and empties them, as closing the
// list does.
class TDetailControls {
 public:
  explicit TDetailControls(const TList& list) {
    Ours();
    int edits = 0, combos = 0;
    {
      TfrmBaseSDIGridDetail* form = OpenList(list);
      edits = static_cast<int>(form->findChildren<TKRVDBEdit*>().size());
      combos = static_cast<int>(form->findChildren<TKRVDBComboBox*>().size());
      CloseList(form);
    }
    for (int i = 0; i < edits; ++i) FEdits.push_back(new QLineEdit(&FWindow));
    for (int i = 0; i < combos; ++i) {
      FDropDowns.push_back(new QComboBox(&FWindow));
      FDropDowns.back()->setEditable(true);
    }
    FView = new QTableView(&FWindow);
    FModel.Columns = static_cast<int>(list.columns.size());
    FView->setModel(&FModel);
  }
  int Edits() const { return static_cast<int>(FEdits.size()); }
  int DropDowns() const { return static_cast<int>(FDropDowns.size()); }
  int Columns() const { return FModel.Columns; }

  void Clear() {
    for (QLineEdit* e : FEdits) {
      e->setEnabled(false);
      e->clear();
    }
    for (QComboBox* c : FDropDowns) {
      c->setEnabled(false);
      c->setEditText(QString());
    }
    FModel.Reset({});
    QCoreApplication::processEvents();
  }

  // `rows` holds the screen's texts, a row of Columns() each; the controls
  // get the first row's (the record's other fields are empty).
  void Show(std::vector<QString> rows) {
    const int columns = FModel.Columns;
    int texts = rows.empty() ? 0 : columns;
    int next = 0;
    for (QLineEdit* e : FEdits) {
      e->setEnabled(true);
      if (texts-- > 0) e->setText(rows[next++]);
    }
    for (QComboBox* c : FDropDowns) {
      c->setEnabled(true);
      if (texts-- > 0) c->setEditText(rows[next++]);
    }
    FModel.Reset(std::move(rows));
    FView->selectionModel()->setCurrentIndex(FModel.index(0, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QCoreApplication::processEvents();
    const int shown = FModel.rowCount(QModelIndex());
    for (int r = 0; r < shown; ++r)
      for (int c = 0; c < columns; ++c) benchmark::DoNotOptimize(FModel.index(r, c).data().toString());
  }

 private:
  struct TScreenModel : QAbstractTableModel {
    int Columns = 0;
    std::vector<QString> Texts;
    int rowCount(const QModelIndex& parent) const override {
      return parent.isValid() || Columns == 0 ? 0 : static_cast<int>(Texts.size()) / Columns;
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : Columns; }
    QVariant data(const QModelIndex& index, int role) const override {
      return role == Qt::DisplayRole ? QVariant(Texts[static_cast<size_t>(index.row() * Columns + index.column())])
                                     : QVariant();
    }
    void Reset(std::vector<QString> texts) {
      beginResetModel();
      Texts = std::move(texts);
      endResetModel();
    }
  };
  QWidget FWindow;
  std::vector<QLineEdit*> FEdits;
  std::vector<QComboBox*> FDropDowns;
  QTableView* FView = nullptr;
  TScreenModel FModel;
};

// The Qt part of data_* alone, with no data behind it: the list's controls
// (TDetailControls) shown a first screen of made-up texts. This is the
// least any data_* figure can cost in Qt here.
void FloorDetail(benchmark::State& state, const TList* list) {
  TDetailControls controls(*list);
  state.counters["edits"] = controls.Edits();
  state.counters["dropdowns"] = controls.DropDowns();
  for (auto _ : state) {
    state.PauseTiming();
    controls.Clear();
    state.ResumeTiming();
    std::vector<QString> texts;
    texts.reserve(static_cast<size_t>(kFirstScreenRows * controls.Columns()));
    for (int r = 0; r < kFirstScreenRows; ++r)
      for (int c = 0; c < controls.Columns(); ++c) texts.push_back(QStringLiteral("v%1").arg(r));
    controls.Show(std::move(texts));
  }
}

// data_* done by SQLite and the same controls: its query and first screen
// of rows, every column turned to its text, shown in the list's controls
// as data_* shows ours. The same work as data_*, Qt's part included.
void DataPeerShown(benchmark::State& state, const TList* list) {
  TDetailControls controls(*list);
  TPeer& peer = Peer();
  const std::string sql = SelectOf(*list);
  for (auto _ : state) {
    state.PauseTiming();
    controls.Clear();
    state.ResumeTiming();
    std::vector<QString> texts;
    if (peer.ReadFirst(sql, kFirstScreenRows, nullptr, &texts) != kFirstScreenRows) std::abort();
    controls.Show(std::move(texts));
  }
}

void OpenPeer(benchmark::State& state, const TList* list) {
  TPeer& peer = Peer();
  for (auto _ : state)
    if (peer.ReadFirst(SelectOf(*list), kFirstScreenRows) != kFirstScreenRows) std::abort();
}

// The find text "99x" matches the rows 99x: ~1/700 of them (none in a
// column of short codes), less than a screen, so both sides read every match.
void FindOurs(benchmark::State& state, const TList* list) {
  Ours();
  TfrmBaseSDIGridDetail* form = OpenList(*list);
  const std::string field = list->columns[0];
  for (auto _ : state) {
    form->ApplyFind(field, QStringLiteral("99X"));
    form->grdData->Model()->Reload();
    benchmark::DoNotOptimize(ReadFirstScreen(form));
    form->ApplyFind(std::string(), QString());
  }
  CloseList(form);
}

void FindPeer(benchmark::State& state, const TList* list) {
  TPeer& peer = Peer();
  const std::string sql = SelectOf(*list) + " WHERE UPPER(" + list->columns[0] + ") LIKE ? ESCAPE '!'";
  for (auto _ : state)
    benchmark::DoNotOptimize(peer.ReadFirst(sql, kFirstScreenRows, "%99X%"));
}

void RegisterAll() {
  const char* env = std::getenv("KRV_BENCH_ITERATIONS");
  const int ours = env ? std::atoi(env) : 20;
  const int peer = env ? std::atoi(env) : 200;
  benchmark::RegisterBenchmark("floor_bare_window/qt", FloorBare)->Unit(benchmark::kMillisecond)->Iterations(ours);
  for (const TList& list : Lists()) {
    const std::string n = list.name;
    const auto add = [&](const std::string& name, void (*run)(benchmark::State&, const TList*), int iterations) {
      benchmark::RegisterBenchmark(name.c_str(), run, &list)->Unit(benchmark::kMillisecond)->Iterations(iterations);
    };
    const auto addOurs = [&](const std::string& name, void (*run)(benchmark::State&, const TList*), int iterations) {
      for (benchmark::internal::Benchmark* b : krvbench::RegisterOurs(name, run, &list))
        b->Unit(benchmark::kMillisecond)->Iterations(iterations);
    };
    // The rows of ours without a program-mode twin run single-user.
    const auto addSingle = [&](const std::string& name, void (*run)(benchmark::State&, const TList*), int iterations) {
      krvbench::RegisterInMode(name, krvbench::TOpenMode::SingleUser, run, &list)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(iterations);
    };
    addOurs("open_" + n, OpenOurs, ours);
    add("open_" + n + "/sqlite", OpenPeer, peer);
    addSingle("shown_" + n + "/ours", ShownOurs, ours);
    add("shown_" + n + "/sqlite", OpenPeer, peer);
    addSingle("screen_" + n + "/ours", ScreenOurs, ours);
    addOurs("data_" + n, DataOurs, ours);
    add("data_" + n + "/sqlite", OpenPeer, peer);
    add("data_" + n + "/sqlite_qt", DataPeerShown, ours);
    add("floor_data_" + n + "/qt", FloorDetail, ours);
    addSingle("find_" + n + "/ours", FindOurs, ours);
    add("find_" + n + "/sqlite", FindPeer, peer);
  }
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // The program's settings go to the scratch folder, never the user's.
  krvbench::KeepQtFoldersInScratch();
  QApplication app(argc, argv);
  gDataFolder = QString::fromStdString(ScratchDir()) + QDir::separator();
  RegisterAll();
  return KRVRunBenchmarks(argc, argv);
}
