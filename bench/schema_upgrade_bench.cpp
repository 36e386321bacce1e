// The program's upgrade of an older database at its start: a file of
// schema build 28 as the program made it then (its password and page size,
// its code tables filled by the claim library), changed as
// tests/app/scenario/OlderSchema.h says (the code tables FL59 and FL76
// missing, the code-codes table without its counter, two list indexes
// missing), holding 10k patients and 10k or 100k claims (KRVBenchClaims.h:
// each claim its four part rows, its linking row and 1 to 45 service
// lines, without the columns build 28 lacks; written in transactions of
// 5000 claims), brought to the current build by the program's own
// UpgradeSchema, opened as the program opens it (multi-user,
// SetProgramConnection), with the claim library's services installed as
// the program installs them and its progress window shown (offscreen) once
// the upgrade has run a second.
//
// The peer, schema_upgrade_<size>/sqlite, does the same work on SQLite's
// file of the same tables, columns, indexes and rows (same durability:
// journal_mode=DELETE, synchronous=EXTRA): the statements the upgrade ran
// (as its statement hook saw them, on a copy of the file before the timed
// runs), each the way SQLite does it: an ALTER as SQLite's rebuild (in one
// transaction CREATE the new table, INSERT ... SELECT, DROP the old one,
// RENAME the new one and make its indexes again; ADD appends the columns,
// MODIFY takes the table as the current schema declares it), a CREATE or
// UPDATE as it stands (CREATE translated as KRVBenchClaims.h translates the
// schema), and the filling of the code tables as the same rows inserted in
// one transaction. Before the timed runs both upgraded copies are compared:
// the same tables with the same columns and row counts, both at the
// current build, or the program stops.
//
// The files are made once per run and size (KRVBENCH_CLAIMS_DIR keeps them
// between runs); each timed run starts from a copy and times the upgrade
// alone, the open and the close outside (the CPU column counts them, not
// the copy). Iterations are few: at 100k claims our file is 2.7 GB, and a
// run needs room for it three times over. Printed last, for each size:
// every step's time and what it wrote (medians of the timed runs, the
// writes of journals and temporary files too), ours and SQLite's; "plan"
// is what our upgrade reads before its first statement, "close" the
// database's close after it.
#include <sqlite3.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "app/claims/ClaimHelp.h"
#include "app/claims/ClaimModules.h"
#include "app/claims/CodeTables.h"
#include "app/shell/AppText.h"
#include "app/shell/DatabaseSchema.h"
#include "app/shell/SchemaUpgrade.h"
#include "bench/KRVBenchClaims.h"
#include "bench/KRVBenchMain.h"
#include "bench/KRVBenchScratch.h"
#include "engine/client/KRVDatabase.h"
#include "engine/client/KRVTable.h"
#include "engine/sql/KRVQuery.h"
#include "tests/app/scenario/OlderSchema.h"

namespace {

using krvbench::ListItems;
using krvbench::PeerCheck;
using krvbench::CopyDatabaseFile;
using krvbench::RemoveDatabaseFiles;
using krvbench::ScratchDir;
using krvbench::WrittenMB;
using krvbench::UpperName;
using TClock = std::chrono::steady_clock;

constexpr int32_t kSizes[] = {10000, 100000};
constexpr char kWorkDatabase[] = "Upgrade";

double Since(TClock::time_point start) { return std::chrono::duration<double>(TClock::now() - start).count(); }

// A statement's text on one line, its runs of white space one blank.
std::string OneLine(const std::string& text) {
  static const std::regex kSpace(R"(\s+)");
  std::string line = std::regex_replace(text, kSpace, " ");
  line = std::regex_replace(line, std::regex(R"(\( )"), "(");
  return std::regex_replace(line, std::regex(R"( \))"), ")");
}

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

bool IsConstraint(const std::string& item) {
  static const std::regex kConstraint(R"(^(PRIMARY|UNIQUE|CONSTRAINT|CHECK|FOREIGN)\b.*)", std::regex::icase);
  return std::regex_match(item, kConstraint);
}

// ------------------------------------------------------------------- ours

// One step of an upgrade: its statement (as the hook saw it), the seconds
// until the next began and the MB written meanwhile (journals and
// temporary files too).
struct TStep {
  std::string Statement;
  double Seconds = 0;
  double Written = 0;
};
// The steps of one upgrade, "plan" first, "close" last.
using TSteps = std::vector<TStep>;

// Times the steps of one upgrade: Begin(statement) as each begins, End()
// after the last.
class TStepClock {
 public:
  explicit TStepClock(TSteps& steps) : FSteps(steps) { FSteps.clear(); }
  void Begin(const std::string& statement) {
    End();
    FSteps.push_back({statement});
    FDone = false;
    FStarted = TClock::now();
    FWritten = WrittenMB();
  }
  // The step begun last ends (once).
  void End() {
    if (FSteps.empty() || FDone) return;
    FSteps.back().Seconds = Since(FStarted);
    FSteps.back().Written = WrittenMB() - FWritten;
    FDone = true;
  }

 private:
  TSteps& FSteps;
  TClock::time_point FStarted;
  double FWritten = 0;
  bool FDone = false;
};

// Runs the program's upgrade on the file at `path`, opened as the program
// opens it; answers the upgrade's seconds (without the open and close).
double UpgradeOurs(const std::string& path, TSteps& steps) {
  TKRVDatabase db;
  db.SetDatabaseName(kWorkDatabase);
  db.SetDatabaseFileName(path);
  db.Password = kDefaultDatabasePassword;
  db.SilentMode = true;
  SetProgramConnection(db);
  db.Open();
  TKRVQuery alter;
  alter.SetDatabaseName(kWorkDatabase);
  TStepClock clock(steps);
  gUpgradeStatementHook = [&](const std::string& statement) {
    if (statement.empty()) {
      clock.End();
    } else {
      clock.Begin(statement);
    }
  };
  const TClock::time_point start = TClock::now();
  clock.Begin("plan");
  UpgradeSchema(db, alter, nullptr);
  const double seconds = Since(start);
  gUpgradeStatementHook = nullptr;
  for (TStep& step : steps) step.Statement = OneLine(step.Statement);
  clock.Begin("close");
  alter.Close();
  db.Close();
  clock.End();
  return seconds;
}

// ----------------------------------------------------------------- SQLite

sqlite3* OpenPeer(const std::string& path) {
  sqlite3* db = nullptr;
  PeerCheck(db, sqlite3_open(path.c_str(), &db));
  PeerCheck(db, sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=EXTRA;", nullptr, nullptr, nullptr));
  return db;
}

void ExecPeer(sqlite3* db, const std::string& sql) { PeerCheck(db, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr)); }

// The text of each row's first column of `sql`.
std::vector<std::string> PeerColumn(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  PeerCheck(db, sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr));
  std::vector<std::string> values;
  while (sqlite3_step(st) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    values.emplace_back(text ? text : "");
  }
  sqlite3_finalize(st);
  return values;
}

// The column names of `table`, in order.
std::vector<std::string> PeerColumns(sqlite3* db, const std::string& table) {
  return PeerColumn(db, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
}

// SQLite's rebuild of `table` as `items` (its columns and constraints): in
// one transaction the new table made, the rows of the columns both have
// copied, the old table dropped, the new one renamed and the old one's
// indexes made again.
void RebuildPeer(sqlite3* db, const std::string& table, const std::vector<std::string>& items) {
  std::vector<std::string> kept;
  for (const std::string& column : PeerColumns(db, table))
    for (const std::string& item : items)
      if (!IsConstraint(item) && UpperName(item.substr(0, item.find(' '))) == UpperName(column)) kept.push_back(column);
  const std::vector<std::string> indexes =
      PeerColumn(db, "SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = '" + table + "' AND sql IS NOT NULL");
  const std::string rebuilt = table + "_rebuilt";
  std::string sql = "BEGIN; CREATE TABLE " + rebuilt + " (" + Joined(items) + "); INSERT INTO " + rebuilt + " (" +
                    Joined(kept) + ") SELECT " + Joined(kept) + " FROM " + table + "; DROP TABLE " + table +
                    "; ALTER TABLE " + rebuilt + " RENAME TO " + table + ";";
  for (const std::string& index : indexes) sql += " " + index + ";";
  ExecPeer(db, sql + " COMMIT;");
}

// The items of `table`'s CREATE TABLE as `db` holds it now.
std::vector<std::string> PeerTableItems(sqlite3* db, const std::string& table) {
  const std::vector<std::string> sql =
      PeerColumn(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = '" + table + "'");
  if (sql.empty()) return {};
  const std::string& text = sql.front();
  return ListItems(text.substr(text.find('(') + 1, text.rfind(')') - text.find('(') - 1));
}

// The items of `table`'s CREATE TABLE in the current schema, in SQLite's
// dialect.
std::vector<std::string> CurrentTableItems(const std::string& table) {
  static const std::regex kCreateTable(R"(^CREATE TABLE (\w+) \((.*)\)$)");
  std::smatch m;
  for (const std::string& s : krvbench::PeerSchemaStatements())
    if (std::regex_match(s, m, kCreateTable) && UpperName(m[1].str()) == UpperName(table)) return ListItems(m[2].str());
  return {};
}

// The code tables the upgrade makes, filled where empty with the rows the
// program fills them with, in one transaction.
void FillPeerCodeTables(sqlite3* db) {
  ExecPeer(db, "BEGIN");
  for (const std::string& table : LateCodeTables()) {
    if (PeerColumn(db, "SELECT COUNT(*) FROM " + table).front() != "0") continue;
    sqlite3_stmt* st = nullptr;
    PeerCheck(db, sqlite3_prepare_v2(db, ("INSERT INTO " + table + " (VACODE, VADESC) VALUES (?, ?)").c_str(), -1, &st,
                                     nullptr));
    for (const auto& [code, description] : CodeTableRows(table)) {
      const std::string c = QStringToAnsi(code), d = QStringToAnsi(description);
      sqlite3_bind_text(st, 1, c.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, d.c_str(), -1, SQLITE_TRANSIENT);
      PeerCheck(db, sqlite3_step(st));
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
  }
  ExecPeer(db, "COMMIT");
}

// One step of SQLite's upgrade: the statement of ours it stands for, and
// what it does.
struct TPeerStep {
  std::string Statement;
  std::function<void(sqlite3*)> Run;
};

// SQLite's step for the statement `text` our upgrade ran (see the top).
TPeerStep PeerStepFor(const std::string& text) {
  static const std::regex kAdd(R"(^ALTER TABLE (\w+) ADD ?\((.*)\)$)", std::regex::icase);
  static const std::regex kModify(R"(^ALTER TABLE (\w+) MODIFY\b.*)", std::regex::icase);
  static const std::regex kAsItStands(R"(^(CREATE|UPDATE)\b.*)", std::regex::icase);
  const std::string line = OneLine(text);
  std::smatch m;
  if (line == "fill code tables") return {line, FillPeerCodeTables};
  if (std::regex_match(line, m, kAdd)) {
    const std::string table = m[1].str();
    const std::vector<std::string> added = ListItems(m[2].str());
    return {line, [table, added](sqlite3* db) {
              std::vector<std::string> items = PeerTableItems(db, table);
              const auto at = std::find_if(items.begin(), items.end(), IsConstraint);
              items.insert(at, added.begin(), added.end());
              RebuildPeer(db, table, items);
            }};
  }
  if (std::regex_match(line, m, kModify)) {
    const std::string table = m[1].str();
    const std::vector<std::string> items = CurrentTableItems(table);
    if (items.empty()) {
      std::fprintf(stderr, "no table %s in the current schema for: %s\n", table.c_str(), line.c_str());
      std::abort();
    }
    return {line, [table, items](sqlite3* db) { RebuildPeer(db, table, items); }};
  }
  if (std::regex_match(line, kAsItStands)) {
    const std::vector<std::string> statements = krvbench::PeerStatements({line});
    return {line, [statements](sqlite3* db) {
              for (const std::string& s : statements) ExecPeer(db, s);
            }};
  }
  std::fprintf(stderr, "no SQLite step for the upgrade's statement: %s\n", line.c_str());
  std::abort();
}

double UpgradePeer(const std::string& path, const std::vector<TPeerStep>& plan, TSteps& steps) {
  sqlite3* db = OpenPeer(path);
  TStepClock clock(steps);
  const TClock::time_point start = TClock::now();
  for (const TPeerStep& step : plan) {
    clock.Begin(step.Statement);
    step.Run(db);
  }
  clock.End();
  const double seconds = Since(start);
  clock.Begin("close");
  sqlite3_close(db);
  clock.End();
  return seconds;
}

// ------------------------------------------------------------- the files

// Our upgraded file at `ours` against SQLite's at `peer`: every table of
// either with the same columns (names, in order) and the same number of
// rows, and both at the current build. Stops the program when not.
void CheckSameWork(const std::string& ours, const std::string& peer) {
  sqlite3* p = OpenPeer(peer);
  TKRVDatabase db;
  db.SetDatabaseName(kWorkDatabase);
  db.SetDatabaseFileName(ours);
  db.Password = kDefaultDatabasePassword;
  db.SilentMode = true;
  db.Open();
  TKRVStringList names;
  db.GetTableNames(names);
  std::vector<std::string> ourTables, problems;
  for (const std::string& name : names) ourTables.push_back(UpperName(name));
  std::vector<std::string> peerTables = PeerColumn(p, "SELECT name FROM sqlite_master WHERE type = 'table'");
  for (std::string& t : peerTables) t = UpperName(t);
  std::sort(ourTables.begin(), ourTables.end());
  std::sort(peerTables.begin(), peerTables.end());
  if (ourTables != peerTables) problems.push_back("the tables differ");
  for (const std::string& table : peerTables) {
    if (!db.TableExists(table)) continue;
    TKRVTable t;
    t.SetDatabaseName(kWorkDatabase);
    t.SetTableName(table);
    t.InitFieldDefs();
    std::vector<std::string> ourColumns, peerColumns = PeerColumns(p, table);
    for (int i = 0; i < t.FieldDefs().Count(); ++i) ourColumns.push_back(UpperName(t.FieldDefs()[i].Name));
    for (std::string& c : peerColumns) c = UpperName(c);
    if (ourColumns != peerColumns) problems.push_back(table + ": the columns differ");
    TKRVQuery count;
    count.SetDatabaseName(kWorkDatabase);
    count.SetSQL("SELECT COUNT(*) FROM " + table);
    count.Open();
    const std::string ourRows = count.Field(0)->GetAsString();
    count.Close();
    if (ourRows != PeerColumn(p, "SELECT COUNT(*) FROM " + table).front())
      problems.push_back(table + ": the row counts differ");
  }
  TKRVQuery build;
  build.SetDatabaseName(kWorkDatabase);
  build.SetSQL("SELECT BuildVersion FROM tblVersion");
  build.Open();
  const std::string ourBuild = build.Field(0)->GetAsString();
  build.Close();
  const std::string current = std::to_string(kCurrentSchemaBuild);
  if (ourBuild != current || PeerColumn(p, "SELECT BuildVersion FROM tblVersion").front() != current)
    problems.push_back("not both at build " + current);
  db.Close();
  sqlite3_close(p);
  for (const std::string& problem : problems) std::fprintf(stderr, "upgraded files differ: %s\n", problem.c_str());
  if (!problems.empty()) std::abort();
}

// The rows the claim library writes into a new file's code tables and
// help table (FillCodeTables and FillHelpTable, installed by
// RegisterClaimModules), for SQLite's file.
std::vector<std::pair<std::string, krvbench::TRowValues>> FilledCodeRows() {
  using krvbench::TValue;
  std::vector<std::pair<std::string, krvbench::TRowValues>> rows;
  for (const std::string& table : CodeTableNamesOfSchema())
    for (const auto& [code, description] : CodeTableRows(table)) {
      krvbench::TRowValues row;
      row.Add("VACODE", TValue::Of(QStringToAnsi(code)));
      row.Add("VADESC", TValue::Of(QStringToAnsi(description)));
      rows.emplace_back(table, std::move(row));
    }
  for (const TClaimHelpText& help : ClaimHelpTexts()) {
    krvbench::TRowValues row;
    row.Add("ctHelpNum", TValue::Of(help.Number));
    row.Add("TitleHelp", TValue::Of(help.Title));
    row.Add("DescriptionHelp", TValue::Of(help.Text));
    rows.emplace_back("tblctHelp", std::move(row));
  }
  return rows;
}

// The files of one size, made once: the older files (closed), SQLite's
// plan of the upgrade, and every step's time of each timed run.
struct TOlderFiles {
  std::string Ours, Peer;
  std::vector<TPeerStep> Plan;
  std::vector<TSteps> OurRuns, PeerRuns;
};

std::map<int32_t, TOlderFiles>& AllOlderFiles() {
  static std::map<int32_t, TOlderFiles> files;
  return files;
}

TOlderFiles& OlderFiles(int32_t claims) {
  TOlderFiles& f = AllOlderFiles()[claims];
  if (!f.Ours.empty()) return f;
  const krvbench::TClaimsSchema schema{kOlderDatabaseBuild, OlderDatabaseChanges(),
                                       "-build" + std::to_string(kOlderDatabaseBuild), FilledCodeRows()};
  const std::string what = " older claims file of " + krvbench::SizeName(claims) + " claims";
  krvbench::Timed("our" + what, [&] {
    krvbench::TOurClaimsFile made(claims, "UpgradeBase", schema);
    f.Ours = made.Path;
  });
  krvbench::Timed("SQLite's" + what, [&] {
    krvbench::TPeerClaimsFile made(claims, schema);
    f.Peer = made.Path;
  });
  // The statements of our upgrade make SQLite's plan; both upgraded
  // copies must then hold the same.
  const std::string ours = ScratchDir() + "/planned.krv", peer = ScratchDir() + "/planned.sqlite";
  CopyDatabaseFile(f.Ours, ours);
  CopyDatabaseFile(f.Peer, peer);
  TSteps steps;
  UpgradeOurs(ours, steps);
  for (size_t i = 1; i + 1 < steps.size(); ++i) f.Plan.push_back(PeerStepFor(steps[i].Statement));
  UpgradePeer(peer, f.Plan, steps);
  CheckSameWork(ours, peer);
  for (const std::string& file : {ours, peer}) RemoveDatabaseFiles(file);
  return f;
}

// ------------------------------------------------------------ benchmarks

template <class Upgrade>
void TimeUpgrades(benchmark::State& state, const std::string& base, const std::string& work,
                  std::vector<TSteps>& runs, Upgrade upgrade) {
  for (auto _ : state) {
    // The copy outside the CPU time too, which then counts the upgrade
    // with the file's open and close.
    state.PauseTiming();
    CopyDatabaseFile(base, work);
    state.ResumeTiming();
    TSteps steps;
    state.SetIterationTime(upgrade(work, steps));
    runs.push_back(std::move(steps));
  }
  RemoveDatabaseFiles(work);
}

void BM_UpgradeOurs(benchmark::State& state, int32_t claims) {
  TOlderFiles& f = OlderFiles(claims);
  TimeUpgrades(state, f.Ours, ScratchDir() + "/work.krv", f.OurRuns, UpgradeOurs);
}

void BM_UpgradePeer(benchmark::State& state, int32_t claims) {
  TOlderFiles& f = OlderFiles(claims);
  TimeUpgrades(state, f.Peer, ScratchDir() + "/work.sqlite", f.PeerRuns,
               [&](const std::string& work, TSteps& steps) { return UpgradePeer(work, f.Plan, steps); });
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The median of each step over `runs`, by the step's statement: its time
// and what it wrote.
std::map<std::string, TStep> StepMedians(const std::vector<TSteps>& runs) {
  std::map<std::string, std::pair<std::vector<double>, std::vector<double>>> all;
  for (const TSteps& run : runs)
    for (const TStep& step : run) {
      all[step.Statement].first.push_back(step.Seconds);
      all[step.Statement].second.push_back(step.Written);
    }
  std::map<std::string, TStep> medians;
  for (const auto& [statement, values] : all)
    medians[statement] = {statement, Median(values.first), Median(values.second)};
  return medians;
}

void PrintSteps() {
  for (const auto& [claims, f] : AllOlderFiles()) {
    if (f.OurRuns.empty() && f.PeerRuns.empty()) continue;
    const std::map<std::string, TStep> ours = StepMedians(f.OurRuns), peer = StepMedians(f.PeerRuns);
    std::printf("\nthe upgrade's steps at %s claims (medians): ours and SQLite's ms, their ratio, MB each wrote\n",
                krvbench::SizeName(claims).c_str());
    std::vector<std::string> order{"plan"};
    for (const TPeerStep& step : f.Plan) order.push_back(step.Statement);
    order.push_back("close");
    const TStep none;
    for (const std::string& statement : order) {
      const TStep& o = ours.count(statement) ? ours.at(statement) : none;
      const TStep& p = peer.count(statement) ? peer.at(statement) : none;
      const std::string shown = statement.size() > 60 ? statement.substr(0, 57) + "..." : statement;
      std::printf("  %-60s %9.1f %8.1f %7.2f %8.1f %7.1f\n", shown.c_str(), o.Seconds * 1e3, p.Seconds * 1e3,
                  p.Seconds > 0 ? o.Seconds / p.Seconds : 0.0, o.Written, p.Written);
    }
  }
}

// Qt's messages but the offscreen platform's word, at every step the
// progress window shows, that it cannot size the window to its contents.
QtMessageHandler gQtMessages = nullptr;
void QuietOffscreenMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QLatin1String("propagateSizeHints"))) return;
  if (gQtMessages) {
    gQtMessages(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(message));
  }
}

}  // namespace

int main(int argc, char** argv) {
  krvbench::KeepQtFoldersInScratch();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  gQtMessages = qInstallMessageHandler(QuietOffscreenMessages);
  // The claim library's services, as the program's main block installs
  // them: the upgrade fills the code tables it makes through them.
  RegisterClaimModules();
  for (const int32_t claims : kSizes) {
    const std::string work = "schema_upgrade_" + krvbench::SizeName(claims);
    const int iterations = claims >= 100000 ? 2 : 3;
    benchmark::RegisterBenchmark((work + "/ours").c_str(), [claims](benchmark::State& s) { BM_UpgradeOurs(s, claims); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(iterations);
    benchmark::RegisterBenchmark((work + "/sqlite").c_str(), [claims](benchmark::State& s) { BM_UpgradePeer(s, claims); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(iterations);
  }
  return KRVRunBenchmarks(argc, argv, PrintSteps);
}
