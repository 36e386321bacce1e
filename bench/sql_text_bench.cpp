// A long SQL text given to the query component (SetSQL, which lists the
// text's parameters from its markers) against the lexer's own pass over the
// same text for a run, and against SQLite taking the same text: its
// tokenizer's pass over the whole text (sqlite3_complete) and the
// preparing of every statement in it. The text is an INSERT with markers
// per line, at 20,000 and at 100,000 lines, so that a cost growing faster
// than the text shows between the two sizes.
#include "bench/KRVBenchMain.h"
#include <sqlite3.h>

#include <memory>
#include <string>

#include "engine/sql/KRVLexer.h"
#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLParams.h"

namespace {

constexpr const char* kColumns[] = {"ID", "NAME", "GRP", "VAL"};

// `lines` INSERT statements, one a line, each with a marker per column in
// the marker forms the lexer reads.
std::string InsertText(int lines) {
  std::string text;
  text.reserve(static_cast<size_t>(lines) * 64);
  for (int i = 0; i < lines; ++i)
    text += "INSERT INTO T (ID, NAME, GRP, VAL) VALUES (:ID, :\"NAME\", :[GRP], " + std::to_string(i) +
            " + :VAL);\r\n";
  return text;
}

const std::string& TextOf(int lines) {
  static const std::string small = InsertText(20000), large = InsertText(100000);
  return lines == 20000 ? small : large;
}

void SetSqlOurs(benchmark::State& state, int lines) {
  const std::string& text = TextOf(lines);
  for (auto _ : state) {
    auto query = std::make_unique<TKRVQuery>();
    query->SetSQL(text);
    benchmark::DoNotOptimize(query->Params().Count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// The lexing of the text to run it, with its parameters' values at hand.
void SetSqlLexer(benchmark::State& state, int lines) {
  const std::string& text = TextOf(lines);
  TKRVSQLParams params;
  for (const char* name : kColumns) params.AddParam()->Name = name;
  for (auto _ : state) {
    TKRVLexer lexer(text, &params, false);
    benchmark::DoNotOptimize(lexer.StatementCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// SQLite's one pass over the text's tokens.
void SetSqlSqliteComplete(benchmark::State& state, int lines) {
  const std::string& text = TextOf(lines);
  for (auto _ : state) benchmark::DoNotOptimize(sqlite3_complete(text.c_str()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// SQLite preparing each statement of the text in turn.
void SetSqlSqlitePrepare(benchmark::State& state, int lines) {
  // SQLite names its markers :NAME, with no quoted forms.
  std::string text;
  for (int i = 0; i < lines; ++i)
    text += "INSERT INTO T (ID, NAME, GRP, VAL) VALUES (:ID, :NAME, :GRP, " + std::to_string(i) + " + :VAL);\r\n";
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE T (ID INTEGER, NAME TEXT, GRP INTEGER, VAL INTEGER)", nullptr, nullptr, nullptr);
  for (auto _ : state) {
    int statements = 0;
    for (const char* at = text.c_str(); at && *at;) {
      sqlite3_stmt* statement = nullptr;
      const char* tail = nullptr;
      if (sqlite3_prepare_v2(db, at, -1, &statement, &tail) != SQLITE_OK) state.SkipWithError("prepare failed");
      statements += statement != nullptr;
      sqlite3_finalize(statement);
      if (!statement) break;
      at = tail;
    }
    benchmark::DoNotOptimize(statements);
  }
  sqlite3_close(db);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// SetSQL ("ours"), the lexer's pass for a run and SQLite's two, on one text.
#define KRV_TEXT_ROWS(lines)                                                                 \
  BENCHMARK_CAPTURE(SetSqlOurs, lines, lines)                                                \
      ->Name("set_sql_" #lines "_lines/ours")                                                \
      ->Unit(benchmark::kMillisecond);                                                       \
  BENCHMARK_CAPTURE(SetSqlLexer, lines, lines)                                               \
      ->Name("set_sql_" #lines "_lines/lexer")                                               \
      ->Unit(benchmark::kMillisecond);                                                       \
  BENCHMARK_CAPTURE(SetSqlSqliteComplete, lines, lines)                                      \
      ->Name("set_sql_" #lines "_lines/sqlite")                                              \
      ->Unit(benchmark::kMillisecond);                                                       \
  BENCHMARK_CAPTURE(SetSqlSqlitePrepare, lines, lines)                                       \
      ->Name("set_sql_" #lines "_lines/sqlite_prepare")                                      \
      ->Unit(benchmark::kMillisecond);

KRV_TEXT_ROWS(20000)
KRV_TEXT_ROWS(100000)

}  // namespace

int main(int argc, char** argv) { return KRVRunBenchmarks(argc, argv); }
