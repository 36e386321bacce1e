// The service lines of one claim read in page and line order, as the claim
// screen reads them, on a small file: LINES holds 400 claims of 1-45 lines
// each (about 9k rows, written in a shuffled order so the stored order is
// not the page and line order), with an index on CLAIM_ID alone. One kept
// statement, SELECT * FROM LINES WHERE CLAIM_ID = :ID ORDER BY PAGE, LINE,
// runs for claim after claim and every row is read; against SQLite doing
// the same on a file with the same rows and index.
//   claim_lines   the kept statement, one claim each time round.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/KRVBenchMain.h"
#include "bench/KRVBenchScratch.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/sql/KRVQuery.h"

namespace {

// 400 claims unless CLAIM_LINES_CLAIMS names another number (a larger file
// shows how the read grows with the table).
const int32_t kClaims = [] {
  const char* text = std::getenv("CLAIM_LINES_CLAIMS");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 400;
}();

struct TLine {
  int32_t Claim, Page, Line;
  std::string Code, Text;
  double Amount;
};

int32_t LineCount(int32_t claim) { return 1 + (claim * 37) % 45; }

std::vector<TLine> Lines() {
  std::vector<TLine> lines;
  for (int32_t c = 1; c <= kClaims; ++c)
    for (int32_t k = 0; k < LineCount(c); ++k)
      lines.push_back({c, 1 + k / 22, 1 + k % 22, "0450", "SERVICE LINE " + std::to_string(k), k * 10.25});
  std::shuffle(lines.begin(), lines.end(), std::mt19937(11));
  return lines;
}

using krvbench::ScratchDir;

const char* const kSchema =
    "CREATE TABLE LINES (ID AUTOINC, CLAIM_ID INTEGER, LINE INTEGER, PAGE INTEGER, FL42 VARCHAR(50), "
    "FL43 VARCHAR(150), FL47 FLOAT, PRIMARY KEY (ID), INDEX BY_CLAIM (CLAIM_ID))";
const char* const kRead = "SELECT * FROM LINES WHERE CLAIM_ID = :ID ORDER BY PAGE, LINE";

struct TOurs {
  TKRVLocalSession Session;
  std::unique_ptr<TKRVQuery> Query;
  std::unique_ptr<TKRVQuery> Read;

  TOurs() {
    const std::string path = ScratchDir() + "/lines.krv";
    std::filesystem::remove(path);
    Session.DatabaseName = "Lines";
    Session.DatabaseFileName = path;
    Session.CreateDatabase();
    Session.SetConnected(true);
    Query = std::make_unique<TKRVQuery>();
    Query->EngineSession = &Session;
    Query->SetDatabaseName("Lines");
    Exec(kSchema);
    Exec("START TRANSACTION");
    Query->SetSQL("INSERT INTO LINES (CLAIM_ID, LINE, PAGE, FL42, FL43, FL47) VALUES (:C, :L, :P, :F, :T, :A)");
    for (const TLine& l : Lines()) {
      Query->Params()[0].SetAsInteger(l.Claim);
      Query->Params()[1].SetAsInteger(l.Line);
      Query->Params()[2].SetAsInteger(l.Page);
      Query->Params()[3].SetAsString(l.Code);
      Query->Params()[4].SetAsString(l.Text);
      Query->Params()[5].SetAsFloat(l.Amount);
      Query->ExecSQL();
    }
    Exec("COMMIT");
    Read = std::make_unique<TKRVQuery>();
    Read->EngineSession = &Session;
    Read->SetDatabaseName("Lines");
    Read->SetSQL(kRead);
  }
  void Exec(const char* sql) {
    Query->SetSQL(sql);
    Query->ExecSQL();
  }
  ~TOurs() {
    Read.reset();
    Query.reset();
    Session.SetConnected(false);
  }
  [[gnu::noinline]] int32_t ReadClaim(int32_t claim, int64_t& sum) {
    Read->Params()[0].SetAsInteger(claim);
    Read->Open();
    int32_t rows = 0;
    for (; !Read->Eof(); Read->Next(), ++rows) sum += Read->FieldByName("LINE")->GetAsInteger();
    Read->Close();
    return rows;
  }
};

struct TPeer {
  sqlite3* Db = nullptr;
  sqlite3_stmt* Read = nullptr;

  TPeer() {
    const std::string path = ScratchDir() + "/lines.sqlite";
    std::filesystem::remove(path);
    if (sqlite3_open(path.c_str(), &Db) != SQLITE_OK) std::abort();
    Exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=EXTRA;");
    Exec("CREATE TABLE LINES (ID INTEGER PRIMARY KEY, CLAIM_ID INTEGER, LINE INTEGER, PAGE INTEGER, FL42 TEXT, "
         "FL43 TEXT, FL47 REAL); CREATE INDEX BY_CLAIM ON LINES (CLAIM_ID)");
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO LINES (CLAIM_ID, LINE, PAGE, FL42, FL43, FL47) VALUES (?, ?, ?, ?, ?, ?)", -1,
                       &insert, nullptr);
    for (const TLine& l : Lines()) {
      sqlite3_bind_int(insert, 1, l.Claim);
      sqlite3_bind_int(insert, 2, l.Line);
      sqlite3_bind_int(insert, 3, l.Page);
      sqlite3_bind_text(insert, 4, l.Code.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 5, l.Text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 6, l.Amount);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
    sqlite3_prepare_v2(Db, "SELECT * FROM LINES WHERE CLAIM_ID = ? ORDER BY PAGE, LINE", -1, &Read, nullptr);
  }
  ~TPeer() {
    sqlite3_finalize(Read);
    sqlite3_close(Db);
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(Db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  [[gnu::noinline]] int32_t ReadClaim(int32_t claim, int64_t& sum) {
    sqlite3_bind_int(Read, 1, claim);
    int32_t rows = 0;
    for (; sqlite3_step(Read) == SQLITE_ROW; ++rows) sum += sqlite3_column_int(Read, 2);
    sqlite3_reset(Read);
    return rows;
  }
};

template <typename TSide>
void ReadClaims(benchmark::State& state, TSide& side) {
  int32_t claim = 0;
  for (auto _ : state) {
    claim = claim % kClaims + 1;
    int64_t sum = 0;
    if (side.ReadClaim(claim, sum) != LineCount(claim)) std::abort();
    benchmark::DoNotOptimize(sum);
  }
}

void claim_lines_ours(benchmark::State& state) {
  static TOurs* ours = new TOurs;
  ReadClaims(state, *ours);
}
void claim_lines_sqlite(benchmark::State& state) {
  static TPeer* peer = new TPeer;
  ReadClaims(state, *peer);
}

BENCHMARK(claim_lines_ours)->Name("claim_lines/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(claim_lines_sqlite)->Name("claim_lines/sqlite")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return KRVRunBenchmarks(argc, argv); }
