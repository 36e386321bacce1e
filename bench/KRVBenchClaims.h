// A realistic claims file for the benchmarks, the same rows for our engine
// and for SQLite: the program's own schema (SchemaStatements, the tables
// and indexes a new database gets), 10k patients in tblPatient, a number of
// claims (parts A, B, D and E with the claim's id, the linking row, and 1 to
// 45 service lines each, 23 on average). Our file is made as the program
// makes its own: CreateDefaultDatabase with the program's password (every
// page enciphered) and page size; SQLite's gets the same keys and indexes
// and the same durability (journal_mode=DELETE, synchronous=EXTRA: the
// journal's removal is synced too, as our journal's spent mark is, so that
// a commit a power failure follows closely stays). Each file is built once
// per process, in the
// program's scratch folder (KRVBenchScratch.h), which goes at exit.
//
// The rows are made from the claim id alone (TBenchClaims::Claim), so a
// case can write a claim again and both sides hold the same values.
// SQLite gets the program's statements translated to its dialect:
// AUTOINC columns become INTEGER (the primary key of a table that has one,
// so SQLite's row id), an index declared inside CREATE TABLE becomes a
// CREATE INDEX, and index names get the table's name in front (SQLite's
// index names are one name space per file, ours one per table).
//
// A file can also be made as an older program left it (TClaimsSchema: an
// older schema build, statements that change it, the claims without the
// columns that build lacks), named apart from the current schema's files.
#pragma once

#include <sqlite3.h>

#include <QString>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/claims/ClaimBoxes.h"
#include "app/claims/ClaimRecord.h"
#include "app/shell/DatabaseSchema.h"
#include "bench/KRVBenchOpenMode.h"
#include "bench/KRVBenchScratch.h"
#include "engine/client/KRVDatabase.h"
#include "engine/sql/KRVQuery.h"

namespace krvbench {

constexpr int32_t kClaimPatients = 10000;
constexpr int32_t kMaxClaimLines = 45;
// The sizes of claims file the program-level cases run on.
constexpr int32_t kClaimFileSizes[] = {10000, 100000};
// The claims written in one transaction while a file is built.
constexpr int32_t kClaimsPerCommit = 5000;

// One value of a row: NULL, an integer, a float or a text.
struct TValue {
  enum TKind { Null, Int, Real, Text } Kind = Null;
  int64_t I = 0;
  double D = 0;
  std::string S;
  static TValue Of(int64_t v) { return {Int, v, 0, {}}; }
  static TValue Real_(double v) { return {Real, 0, v, {}}; }
  static TValue Of(std::string v) { return {Text, 0, 0, std::move(v)}; }
};

// The columns of one table a statement writes, and their values.
struct TRowValues {
  std::vector<std::string> Columns;
  std::vector<TValue> Values;
  void Add(std::string column, TValue value) {
    Columns.push_back(std::move(column));
    Values.push_back(std::move(value));
  }
};

// The columns of the boxes `table` stores, in box order.
inline std::vector<std::string> BoxColumns(const char* table) {
  std::vector<std::string> cols;
  for (int i : ClaimBoxesOfTable(QString::fromLatin1(table))) cols.push_back(ClaimBoxes()[static_cast<size_t>(i)].Column);
  return cols;
}

// A patient name: 10k distinct "LAST, FIRST M" in upper case, every tenth
// in mixed case (what was typed by hand), so a find must ignore the case.
inline std::string PatientName(int32_t patient) {
  static const char* const kLast[] = {"SMITH",   "JOHNSON", "WILLIAMS", "BROWN",    "JONES",     "GARCIA",  "MILLER",
                                      "DAVIS",   "RODRIGUEZ", "MARTINEZ", "HERNANDEZ", "LOPEZ",   "GONZALEZ", "WILSON",
                                      "ANDERSON", "THOMAS",  "TAYLOR",   "MOORE",    "JACKSON",   "MARTIN",  "LEE",
                                      "PEREZ",   "THOMPSON", "WHITE",    "HARRIS",   "SANCHEZ",   "CLARK",   "RAMIREZ",
                                      "LEWIS",   "ROBINSON", "WALKER",   "YOUNG",    "ALLEN",     "KING",    "WRIGHT",
                                      "SCOTT",   "TORRES",  "NGUYEN",   "HILL",     "FLORES",    "GREEN",   "ADAMS",
                                      "NELSON",  "BAKER",   "HALL",     "RIVERA",   "CAMPBELL",  "MITCHELL", "CARTER",
                                      "ROBERTS"};
  static const char* const kFirst[] = {"JAMES", "MARY",    "ROBERT", "PATRICIA", "JOHN",    "JENNIFER", "MICHAEL",
                                       "LINDA", "DAVID",   "ELIZABETH", "WILLIAM", "BARBARA", "RICHARD", "SUSAN",
                                       "JOSEPH", "JESSICA", "THOMAS", "SARAH",    "CHARLES", "KAREN"};
  const size_t last = static_cast<size_t>(patient * 7919) % std::size(kLast);
  const size_t first = static_cast<size_t>(patient / 3) % std::size(kFirst);
  std::string name = std::string(kLast[last]) + ", " + kFirst[first] + " " + static_cast<char>('A' + patient % 26);
  if (patient % 10 == 3)
    for (size_t i = 1; i < name.size(); ++i)
      if (name[i - 1] != ' ' && name[i - 1] != ',' && name[i] >= 'A' && name[i] <= 'Z') name[i] = static_cast<char>(name[i] + 32);
  return name;
}

// The patient's row of tblPatient (PATIENTID = patient).
inline TRowValues PatientRow(int32_t patient) {
  TRowValues r;
  r.Add("PATIENTID", TValue::Of(patient));
  r.Add("FL08_A", TValue::Of("MBR" + std::to_string(100000 + patient)));
  r.Add("FL08_B", TValue::Of(PatientName(patient)));
  r.Add("FL09_A", TValue::Of(std::to_string(100 + patient % 900) + " MAIN ST"));
  r.Add("FL09_B", TValue::Of(patient % 2 ? "SPRINGFIELD" : "RIVERSIDE"));
  r.Add("FL09_C", TValue::Of("IL"));
  r.Add("FL09_D", TValue::Of(std::to_string(62700 + patient % 90)));
  r.Add("FL10", TValue::Of("0" + std::to_string(1 + patient % 9) + "/1" + std::to_string(patient % 10) + "/19" +
                           std::to_string(30 + patient % 70)));
  r.Add("FL11", TValue::Of(patient % 2 ? "M" : "F"));
  r.Add("HEALTH_PLAN_ID", TValue::Of("HP" + std::to_string(patient % 40)));
  r.Add("GROUP_ID", TValue::Of("G" + std::to_string(patient % 300)));
  r.Add("PAYER_NAME", TValue::Of(patient % 3 ? "MEDICARE" : "BLUE CROSS"));
  return r;
}

// The rows of one claim. `revision` changes a few boxes (a save that the
// user edited); 0 is what the file is built with.
struct TBenchClaim {
  TRowValues PartA, PartB, PartD, PartE;
  std::vector<TRowValues> Lines;  // tbl_PARTC_Main, Line 1..n, without IDPart_C
  int32_t Patient = 0;
};

// The number of lines of claim `claim`: 1..45, evenly spread, fixed by the id.
inline int ClaimLineCount(int32_t claim) {
  return 1 + static_cast<int>((static_cast<uint32_t>(claim) * 2654435761u >> 8) % kMaxClaimLines);
}

inline TBenchClaim Claim(int32_t claim, int revision = 0) {
  TBenchClaim c;
  c.Patient = 1 + static_cast<int32_t>((static_cast<uint32_t>(claim) * 40503u) % kClaimPatients);
  const auto boxes = [&](const char* table, TRowValues& row) {
    for (int i : ClaimBoxesOfTable(QString::fromLatin1(table))) {
      const TClaimBox& box = ClaimBoxes()[static_cast<size_t>(i)];
      const int limit = box.Kind == bkDate ? box.DateDigits() : (box.MaxLength > 0 ? box.MaxLength : 12);
      // About half the boxes hold something, as on a real claim.
      const bool filled = ((i * 31 + claim) % 7) < 4 || std::string(box.Name) == kBoxPatientName ||
                          std::string(box.Name) == kBoxProviderName;
      if (!filled) {
        row.Add(box.Column, TValue{});
        continue;
      }
      std::string text = std::string(box.Name).substr(4) + std::to_string(claim % 1000 + revision);
      if (std::string(box.Name) == kBoxPatientName) text = PatientName(c.Patient);
      if (std::string(box.Name) == kBoxProviderName) text = "GENERAL HOSPITAL";
      if (static_cast<int>(text.size()) > limit) text.resize(static_cast<size_t>(limit));
      row.Add(box.Column, TValue::Of(text));
    }
  };
  boxes(kTablePartA, c.PartA);
  c.PartA.Add("ID_PATIENT", TValue::Real_(c.Patient));
  c.PartA.Add("ID_PROVIDER", TValue::Real_(1 + claim % 5));
  boxes(kTablePartB, c.PartB);
  boxes(kTablePartD, c.PartD);
  boxes(kTablePartE, c.PartE);
  const int lines = ClaimLineCount(claim);
  static const char* const kRev[] = {"0450", "0300", "0250", "0636", "0730", "0320", "0270", "0120"};
  static const char* const kDesc[] = {"EMERGENCY ROOM", "LABORATORY", "PHARMACY", "DRUGS DETAIL CODE", "EKG/ECG",
                                      "RADIOLOGY DIAGNOSTIC", "MED-SUR SUPPLIES", "ROOM-BOARD/SEMI"};
  for (int n = 1; n <= lines; ++n) {
    const size_t k = static_cast<size_t>(claim + n * 3) % std::size(kRev);
    TRowValues l;
    l.Add("Claim_ID", TValue::Of(claim));
    l.Add("Line", TValue::Of(n));
    l.Add("Page", TValue::Of(1 + (n - 1) / 22));
    l.Add("Creation_Date", TValue::Of("01/0" + std::to_string(1 + claim % 9) + "/2026"));
    l.Add("FL42", TValue::Of(kRev[k]));
    l.Add("FL43", TValue::Of(kDesc[k]));
    l.Add("FL44", TValue::Of(std::to_string(99200 + (claim + n) % 90)));
    l.Add("FL45", TValue::Of("0" + std::to_string(1 + n % 9) + "0526"));
    l.Add("FL46", TValue::Of(std::to_string(1 + n % 4)));
    l.Add("FL47", TValue::Real_(12.5 * ((claim + n) % 40 + 1) + revision));
    l.Add("FL48", TValue::Real_(0));
    l.Add("FL49", n % 5 ? TValue{} : TValue::Of("A"));
    c.Lines.push_back(std::move(l));
  }
  return c;
}

// The columns of a row with the claim's key put first: the INSERT of the
// part rows.
inline TRowValues WithKey(const char* keyColumn, int32_t id, const TRowValues& row) {
  TRowValues r;
  r.Add(keyColumn, TValue::Of(id));
  for (size_t i = 0; i < row.Columns.size(); ++i) r.Add(row.Columns[i], row.Values[i]);
  return r;
}

// "INSERT INTO t (a, b) VALUES (<mark>, <mark>)" with `mark(i)` for each value.
template <class Mark>
std::string InsertText(const std::string& table, const TRowValues& row, Mark mark) {
  std::string cols, values;
  for (size_t i = 0; i < row.Columns.size(); ++i) {
    cols += (i ? ", " : "") + row.Columns[i];
    values += (i ? ", " : "") + mark(i);
  }
  return "INSERT INTO " + table + " (" + cols + ") VALUES (" + values + ")";
}

// "UPDATE t SET a = <mark>, ... WHERE key = <mark>" (the key's mark last).
template <class Mark>
std::string UpdateText(const std::string& table, const TRowValues& row, const std::string& key, Mark mark) {
  std::string sql = "UPDATE " + table + " SET ";
  for (size_t i = 0; i < row.Columns.size(); ++i) sql += (i ? ", " : "") + row.Columns[i] + " = " + mark(i);
  return sql + " WHERE " + key + " = " + mark(row.Columns.size());
}

inline std::string OurMark(size_t i) { return ":P" + std::to_string(i); }
inline std::string PeerMark(size_t) { return "?"; }

// ------------------------------------------------------------------- ours

// Binds `values` to the query's parameters in order of appearance.
inline void BindOurs(TKRVQuery& q, const std::vector<TValue>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    TKRVParam& p = q.Params()[static_cast<int>(i)];
    const TValue& v = values[i];
    switch (v.Kind) {
      case TValue::Null: p.Clear(ftString); break;
      case TValue::Int: p.SetAsInteger(static_cast<int32_t>(v.I)); break;
      case TValue::Real: p.SetAsFloat(v.D); break;
      case TValue::Text: p.SetAsString(v.S); break;
    }
  }
}

// Reads every column of the open query's current row into a checksum.
inline int64_t OurRowSum(TKRVQuery& q) {
  int64_t sum = 0;
  const int n = q.FieldCount();
  for (int i = 0; i < n; ++i) {
    TKRVField* f = q.Field(i);
    if (f->IsNull()) continue;
    switch (f->DataType()) {
      case ftString: case ftMemo: case ftFixedChar: sum += static_cast<int64_t>(f->GetAsString().size()); break;
      case ftFloat: case ftCurrency: case ftDate: case ftTime: case ftDateTime: sum += static_cast<int64_t>(f->GetAsFloat()); break;
      default: sum += f->GetAsLargeInt();
    }
  }
  return sum;
}

// ----------------------------------------------------------------- SQLite

inline void PeerCheck(sqlite3* db, int rc) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

// SQLite's side of a database open: its file opened, its schema read, and
// closed again.
inline void OpenAndClosePeer(const std::string& path) {
  sqlite3* db = nullptr;
  PeerCheck(db, sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr));
  PeerCheck(db, sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr));
  sqlite3_close(db);
}

inline void BindPeer(sqlite3_stmt* st, const std::vector<TValue>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    const int at = static_cast<int>(i) + 1;
    const TValue& v = values[i];
    switch (v.Kind) {
      case TValue::Null: sqlite3_bind_null(st, at); break;
      case TValue::Int: sqlite3_bind_int64(st, at, v.I); break;
      case TValue::Real: sqlite3_bind_double(st, at, v.D); break;
      case TValue::Text: sqlite3_bind_text(st, at, v.S.c_str(), static_cast<int>(v.S.size()), SQLITE_TRANSIENT); break;
    }
  }
}

inline int64_t PeerRowSum(sqlite3_stmt* st) {
  int64_t sum = 0;
  const int n = sqlite3_column_count(st);
  for (int i = 0; i < n; ++i) {
    switch (sqlite3_column_type(st, i)) {
      case SQLITE_NULL: break;
      case SQLITE_TEXT: sqlite3_column_text(st, i); sum += sqlite3_column_bytes(st, i); break;
      case SQLITE_FLOAT: sum += static_cast<int64_t>(sqlite3_column_double(st, i)); break;
      default: sum += sqlite3_column_int64(st, i);
    }
  }
  return sum;
}

// The items of a bracketed list ("a INTEGER, PRIMARY KEY (a)"), split at
// the commas outside brackets, without the blanks around them.
inline std::vector<std::string> ListItems(const std::string& body) {
  std::vector<std::string> items;
  std::string item;
  int depth = 0;
  const auto flush = [&] {
    const auto first = item.find_first_not_of(' ');
    const auto last = item.find_last_not_of(' ');
    if (first != std::string::npos) items.push_back(item.substr(first, last - first + 1));
    item.clear();
  };
  for (char ch : body) {
    if (ch == '(') ++depth;
    if (ch == ')') --depth;
    if (ch == ',' && depth == 0) {
      flush();
    } else {
      item += ch;
    }
  }
  flush();
  return items;
}

// The program's statements `statements` in SQLite's dialect (see the top);
// DROP INDEX <table>.<index> becomes DROP INDEX <table>_<index>.
inline std::vector<std::string> PeerStatements(const std::vector<std::string>& statements) {
  std::vector<std::string> out;
  static const std::regex kCreateIndex(R"(^CREATE (UNIQUE )?INDEX (\w+) ON (\w+) (.*)$)");
  static const std::regex kCreateTable(R"(^CREATE TABLE (\w+) \((.*)\)$)");
  static const std::regex kInlineIndex(R"(^INDEX (\w+) (\(.*\))$)");
  static const std::regex kDropIndex(R"(^DROP INDEX (\w+)\.(\w+)$)");
  std::smatch m;
  for (const std::string& s : statements) {
    if (std::regex_match(s, m, kDropIndex)) {
      out.push_back("DROP INDEX " + m[1].str() + "_" + m[2].str());
    } else if (std::regex_match(s, m, kCreateIndex)) {
      out.push_back("CREATE " + m[1].str() + "INDEX " + m[3].str() + "_" + m[2].str() + " ON " + m[3].str() + " " +
                    m[4].str());
    } else if (std::regex_match(s, m, kCreateTable)) {
      const std::string table = m[1].str();
      std::string columns;
      std::vector<std::string> indexes;
      for (std::string part : ListItems(m[2].str())) {
        std::smatch im;
        if (std::regex_match(part, im, kInlineIndex)) {
          indexes.push_back("CREATE INDEX " + table + "_" + im[1].str() + " ON " + table + " " + im[2].str());
        } else {
          const auto autoinc = part.find(" AUTOINC");
          if (autoinc != std::string::npos) part.replace(autoinc, 8, " INTEGER");
          columns += (columns.empty() ? "" : ", ") + part;
        }
      }
      out.push_back("CREATE TABLE " + table + " (" + columns + ")");
      for (std::string& i : indexes) out.push_back(std::move(i));
    } else {
      out.push_back(s);
    }
  }
  return out;
}

// The schema of build `build` in SQLite's dialect.
inline std::vector<std::string> PeerSchemaStatements(int build = kCurrentSchemaBuild) {
  return PeerStatements(SchemaStatements(build));
}

// The schema a claims file is made with: the program's new file of a
// schema build, and statements run on it before the rows go in (for
// SQLite translated by PeerStatements), which make it the file an older
// program left. A claim's rows leave out the columns its tables lack at
// that build. `PeerRows` are what the program's new file holds beyond its
// schema's rows where the claim library fills its code tables (the
// services installed before the file is made): SQLite's file gets them
// before the changes.
struct TClaimsSchema {
  int Build = kCurrentSchemaBuild;
  std::vector<std::string> Changes;
  std::string Tag;  // in the files' names, "" for the current schema
  std::vector<std::pair<std::string, TRowValues>> PeerRows;  // table, row
};

// `name` in upper case: names of tables and columns compare so.
inline std::string UpperName(std::string name) {
  for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return name;
}

// The columns (upper case) of each table (upper case) a new file of
// schema build `build` has.
inline std::map<std::string, std::set<std::string>> ColumnsOfBuild(int build) {
  static const std::regex kCreateTable(R"(^CREATE TABLE (\w+) \((.*)\)$)");
  std::map<std::string, std::set<std::string>> columns;
  std::smatch m;
  for (const std::string& s : SchemaStatements(build)) {
    if (!std::regex_match(s, m, kCreateTable)) continue;
    std::set<std::string>& of = columns[UpperName(m[1].str())];
    // An item's first word: a column's name (or a key's or index's word).
    for (const std::string& item : ListItems(m[2].str())) of.insert(UpperName(item.substr(0, item.find(' '))));
  }
  return columns;
}

// `row` without the columns `table` lacks in a file of `schema`.
class TRowsOfSchema {
 public:
  explicit TRowsOfSchema(const TClaimsSchema& schema)
      : FAll(schema.Build == kCurrentSchemaBuild), FColumns(FAll ? decltype(FColumns)() : ColumnsOfBuild(schema.Build)) {}
  TRowValues operator()(const std::string& table, const TRowValues& row) const {
    if (FAll) return row;
    const std::set<std::string>& has = FColumns.at(UpperName(table));
    TRowValues kept;
    for (size_t i = 0; i < row.Columns.size(); ++i)
      if (has.count(UpperName(row.Columns[i]))) kept.Add(row.Columns[i], row.Values[i]);
    return kept;
  }

 private:
  bool FAll;
  std::map<std::string, std::set<std::string>> FColumns;
};

// --------------------------------------------------------- the claims files

// "10k" for 10000: the size in a benchmark's name.
inline std::string SizeName(int32_t claims) {
  return claims % 1000 == 0 ? std::to_string(claims / 1000) + "k" : std::to_string(claims);
}

// Where the claims file of `claims` claims with extension `ext` lives: the
// scratch folder, or the folder KRVBENCH_CLAIMS_DIR names, where the files
// stay between runs (a 100k-claim file takes minutes to build) and are
// built only when missing; whoever sets it removes them. `kept` answers
// whether a finished file is already there.
inline std::string ClaimsFilePath(int32_t claims, const std::string& ext, bool& kept) {
  const char* dir = std::getenv("KRVBENCH_CLAIMS_DIR");
  const std::string name = "/claims" + std::to_string(claims) + ext;
  if (!dir || !*dir) {
    kept = false;
    return ScratchDir() + name;
  }
  const std::string path = dir + name;
  kept = std::filesystem::exists(path + ".done");
  if (!kept) std::filesystem::remove(path);
  return path;
}

// Marks the claims file at `path` finished, for the next run to take.
inline void MarkClaimsFileDone(const std::string& path) {
  const char* dir = std::getenv("KRVBENCH_CLAIMS_DIR");
  if (!dir || !*dir) return;
  if (std::FILE* f = std::fopen((path + ".done").c_str(), "w")) std::fclose(f);
}

// Runs `build` and prints how long it took.
template <class Build>
void Timed(const std::string& what, Build build) {
  const auto start = std::chrono::steady_clock::now();
  build();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "%s built in %.1f s\n", what.c_str(), s);
}

// The linking row's UB04FK_PartC: the bench stands in a number made from
// the claim for the last line row's id (both sides write the same).
inline int32_t LinkLineValue(int32_t claim, const TBenchClaim& c) {
  return claim * 64 + static_cast<int32_t>(c.Lines.size());
}

// Calls `row(table, values)` for every row of a file of `claims` claims,
// and `commit()` after every kClaimsPerCommit claims (and at the end).
template <class Row, class Commit>
void ForEachClaimRow(int32_t claims, Row row, Commit commit) {
  for (int32_t p = 1; p <= kClaimPatients; ++p) row("tblPatient", PatientRow(p));
  for (int32_t i = 1; i <= claims; ++i) {
    const TBenchClaim c = Claim(i);
    row(kTablePartA, WithKey("IDPART_A", i, c.PartA));
    row(kTablePartB, WithKey("IDPart_B", i, c.PartB));
    for (const TRowValues& line : c.Lines) row(kTablePartC, line);
    row(kTablePartD, WithKey("IDPart_D", i, c.PartD));
    row(kTablePartE, WithKey("IDPart_E", i, c.PartE));
    TRowValues link;
    for (const char* col : {"UB04FK_PARTA", "UB04FK_PARTB", "UB04FK_PARTD", "UB04FK_PARTE"}) link.Add(col, TValue::Of(i));
    link.Add("UB04FK_PartC", TValue::Of(LinkLineValue(i, c)));
    row(kTableClaimLink, link);
    if (i % kClaimsPerCommit == 0 || i == claims) commit();
  }
}

// Our claims file, open on a database component with the program's
// password (built single-user; OurClaimsFile opens it in the case's mode).
struct TOurClaimsFile {
  std::string Path;
  TKRVDatabase Db;
  std::vector<std::unique_ptr<TKRVQuery>> Statements;

  TOurClaimsFile(int32_t claims, const std::string& databaseName, const TClaimsSchema& schema = {}) {
    bool kept = false;
    Path = ClaimsFilePath(claims, schema.Tag + ".krv", kept);
    if (!kept) CreateDefaultDatabase(Path, kDefaultDatabasePassword, schema.Build);
    Db.SetDatabaseName(databaseName);
    Db.SetDatabaseFileName(Path);
    Db.Password = kDefaultDatabasePassword;
    Db.SilentMode = true;
    Db.Open();
    if (kept) return;
    for (const std::string& change : schema.Changes) {
      TKRVQuery q;
      q.SetDatabaseName(databaseName);
      q.SetSQL(change);
      q.ExecSQL();
    }
    const TRowsOfSchema ofSchema(schema);
    std::map<std::string, TKRVQuery*> inserts;
    Db.StartTransaction();
    ForEachClaimRow(
        claims,
        [&](const std::string& table, const TRowValues& allColumns) {
          const TRowValues row = ofSchema(table, allColumns);
          TKRVQuery*& q = inserts[table + std::to_string(row.Columns.size())];
          if (!q) q = Statement(InsertText(table, row, OurMark));
          BindOurs(*q, row.Values);
          q->ExecSQL();
        },
        [&] {
          Db.Commit();
          Db.StartTransaction();
        });
    Db.Commit();
    MarkClaimsFileDone(Path);
  }
  ~TOurClaimsFile() {
    Statements.clear();
    Db.Close();
  }
  // A query on the file with `sql` set (kept for the file's life).
  TKRVQuery* Statement(const std::string& sql) {
    Statements.push_back(std::make_unique<TKRVQuery>());
    TKRVQuery* q = Statements.back().get();
    q->SetDatabaseName(Db.DatabaseName());
    q->SetSQL(sql);
    return q;
  }
};

struct TPeerClaimsFile {
  std::string Path;
  sqlite3* Db = nullptr;
  std::vector<sqlite3_stmt*> Statements;

  explicit TPeerClaimsFile(int32_t claims, const TClaimsSchema& schema = {}) {
    bool kept = false;
    Path = ClaimsFilePath(claims, schema.Tag + ".sqlite", kept);
    const std::string& path = Path;
    PeerCheck(Db, sqlite3_open(path.c_str(), &Db));
    Exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=EXTRA;");
    if (kept) return;
    Exec("BEGIN");
    for (const std::string& s : PeerSchemaStatements(schema.Build)) Exec(s);
    for (const auto& [table, row] : schema.PeerRows) {
      sqlite3_stmt* st = Prepare(InsertText(table, row, PeerMark));
      BindPeer(st, row.Values);
      PeerCheck(Db, sqlite3_step(st));
      sqlite3_finalize(st);
    }
    for (const std::string& s : PeerStatements(schema.Changes)) Exec(s);
    Exec("COMMIT");
    const TRowsOfSchema ofSchema(schema);
    std::map<std::string, sqlite3_stmt*> inserts;
    Exec("BEGIN");
    ForEachClaimRow(
        claims,
        [&](const std::string& table, const TRowValues& allColumns) {
          const TRowValues row = ofSchema(table, allColumns);
          sqlite3_stmt*& st = inserts[table + std::to_string(row.Columns.size())];
          if (!st) st = Statement(InsertText(table, row, PeerMark));
          BindPeer(st, row.Values);
          Step(st);
        },
        [&] {
          Exec("COMMIT");
          Exec("BEGIN");
        });
    Exec("COMMIT");
    MarkClaimsFileDone(path);
  }
  ~TPeerClaimsFile() {
    for (sqlite3_stmt* st : Statements) sqlite3_finalize(st);
    sqlite3_close(Db);
  }
  void Exec(const std::string& sql) { PeerCheck(Db, sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, nullptr)); }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    PeerCheck(Db, sqlite3_prepare_v2(Db, sql.c_str(), -1, &st, nullptr));
    return st;
  }
  // A statement kept for the file's life.
  sqlite3_stmt* Statement(const std::string& sql) {
    Statements.push_back(Prepare(sql));
    return Statements.back();
  }
  void Step(sqlite3_stmt* st) {
    PeerCheck(Db, sqlite3_step(st));
    sqlite3_reset(st);
  }
};

// Our file of `claims` claims, built at the first call (under the database
// name "BenchClaims<claims>" unless another is given then), open in the
// running case's mode (KRVBenchOpenMode.h). Reopening it in the other mode
// drops the queries kept on it: a case asks for the file before it makes
// its statements.
inline TOurClaimsFile& OurClaimsFile(int32_t claims, const std::string& databaseName = {}) {
  static std::map<int32_t, TOurClaimsFile*> files;  // open until the program ends
  TOurClaimsFile*& f = files[claims];
  if (!f)
    Timed("our claims file of " + SizeName(claims) + " claims", [&] {
      f = new TOurClaimsFile(claims, databaseName.empty() ? "BenchClaims" + std::to_string(claims) : databaseName);
    });
  if (OpenModeOf(f->Db) != CurrentOpenMode()) {
    f->Statements.clear();
    UseCurrentOpenMode(f->Db);
  }
  return *f;
}

inline TPeerClaimsFile& PeerClaimsFile(int32_t claims) {
  static std::map<int32_t, TPeerClaimsFile*> files;
  TPeerClaimsFile*& f = files[claims];
  if (!f) Timed("SQLite's claims file of " + SizeName(claims) + " claims", [&] { f = new TPeerClaimsFile(claims); });
  return *f;
}

}  // namespace krvbench
