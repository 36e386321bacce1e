// One INSERT text run again and again with new parameter values, as a
// program fills a table: the values read straight from the parameters, a
// text handed to its field as text and the table's counters kept between
// inserts store what copying each value through a constant and reading the
// counters anew before every insert stores, word for word in every error;
// the rows agree with SQLite's, also after a rollback; and in multi-user
// mode another session's insert between two of ours is counted.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "KRVSQLitePeer.h"
#include "KRVTestDatabases.h"
#include "KRVTestSql.h"
#include "KRVTestUtil.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/client/KRVTable.h"
#include "engine/disk/KRVDiskTable.h"
#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLDataCommon.h"
#include "engine/sql/KRVSQLInsert.h"
#include "engine/sql/KRVSQLStatements.h"
#include "platform/dataset/KRVField.h"

namespace {

// A NULL of a parameter type, an integer or a text.
struct TInsNull {
  TKRVFieldType Type;
};
using TInsValue = std::variant<TInsNull, int64_t, std::string>;

// One step of the script: a row's K, NAME and V, or a transaction word.
struct TInsStep {
  const char* Word;  // nullptr for a row; "START", "COMMIT", "ROLLBACK"
  TInsValue K, Name, V;
  bool PeerToo = true;  // false: a value whose meaning is our own (a text cut to the column, a range)
};

TInsStep Row(TInsValue k, TInsValue name, TInsValue v, bool peerToo = true) {
  return {nullptr, std::move(k), std::move(name), std::move(v), peerToo};
}
TInsStep Word(const char* word) { return {word, int64_t{0}, int64_t{0}, int64_t{0}, true}; }

const std::vector<TInsStep>& InsertScript() {
  static const std::vector<TInsStep> steps = {
      Word("START"),
      Row(int64_t{1}, std::string("ann"), int64_t{10}),
      Row(int64_t{2}, std::string("bob"), TInsNull{ftInteger}),
      Row(int64_t{3}, TInsNull{ftString}, int64_t{7}),
      Row(int64_t{2}, std::string("dup"), int64_t{1}),  // K taken: refused, its number given again
      Row(int64_t{4}, std::string("a name too long"), int64_t{1}, false),
      Row(int64_t{5}, std::string(""), int64_t{2}, false),
      Row(int64_t{6}, std::string("big"), int64_t{3000000000}, false),  // beyond INTEGER
      Row(int64_t{7}, std::string("typ"), std::string("12")),           // another type: parsed anew
      Row(int64_t{8}, std::string("num"), int64_t{-5}),
      Row(int64_t{9}, std::string("bad"), std::string("x9"), false),
      Row(TInsNull{ftInteger}, std::string("nok"), int64_t{1}, false),  // K NOT NULL
      Word("COMMIT"),
      Word("START"),
      Row(int64_t{10}, std::string("gone"), int64_t{1}),
      Row(int64_t{11}, std::string("gone"), int64_t{2}),
      Word("ROLLBACK"),
      Row(int64_t{12}, std::string("auto"), int64_t{3}),
      Row(int64_t{1}, std::string("dup"), int64_t{4}),
      Row(int64_t{13}, std::string("next"), int64_t{5}),
      Word("START"),
      Row(int64_t{14}, std::string("last"), int64_t{6}),
      Row(int64_t{14}, std::string("dup"), int64_t{7}),
      Row(int64_t{15}, std::string("end"), int64_t{8}),
      Word("COMMIT"),
  };
  return steps;
}

void BindInsValue(TKRVParam& param, const TInsValue& value) {
  if (const auto* n = std::get_if<TInsNull>(&value)) param.Clear(n->Type);
  else if (const auto* i = std::get_if<int64_t>(&value)) param.SetAsLargeInt(*i);
  else param.SetAsString(std::get<std::string>(value));
}

constexpr const char* kInsCreate =
    "CREATE TABLE P (ID AUTOINC, K INTEGER NOT NULL, NAME VARCHAR(5), V INTEGER, PRIMARY KEY (ID))";
constexpr const char* kInsIndex = "CREATE UNIQUE INDEX P_K ON P (K)";
constexpr const char* kInsText = "INSERT INTO P (K, NAME, V) VALUES (:K, :NAME, :V)";

// What the script did in our engine: each step's outcome (rows affected or
// the error's text), then the table's rows, its record count and the next
// number it gives.
struct TInsOutcome {
  std::vector<std::string> Steps;
  std::vector<std::string> Rows;
  int RecordCount = 0;
  std::string NextId;
};

TInsOutcome RunInsScript(bool fast) {
  krvtest::TSetForScope<bool> params(gKRVInsertReadsParams, fast);
  krvtest::TSetForScope<bool> text(gKRVStoreTextDirect, fast);
  krvtest::TSetForScope<bool> counters(gKRVKeepSeenCounters, fast);
  krvtest::TTestDatabase db{true};
  TKRVLocalSession session;
  db.Point(session);
  session.SetConnected(true);
  const krvtest::TSqlTarget target{db.Name, session};
  krvtest::Exec(target, kInsCreate);
  krvtest::Exec(target, kInsIndex);
  TInsOutcome out;
  {
    TKRVQuery query;
    query.EngineSession = &session;
    query.SetDatabaseName(db.Name);
    query.SetSQL(kInsText);
    for (const TInsStep& step : InsertScript()) {
      if (step.Word) {
        const std::string word = step.Word;
        if (word == "START") session.StartTransaction();
        else if (word == "COMMIT") session.Commit(true);
        else session.Rollback();
        continue;
      }
      BindInsValue(query.ParamByName("K"), step.K);
      BindInsValue(query.ParamByName("NAME"), step.Name);
      BindInsValue(query.ParamByName("V"), step.V);
      try {
        query.ExecSQL();
        out.Steps.push_back("ok " + std::to_string(query.RowsAffected()));
      } catch (const std::exception& e) {
        out.Steps.push_back(std::string("error ") + e.what());
      }
    }
  }
  out.Rows = krvtest::RowTexts(target, "SELECT ID, K, NAME, V FROM P ORDER BY ID");
  TKRVTable table;
  table.EngineSession = &session;
  table.SetDatabaseName(db.Name);
  table.SetTableName("P");
  table.Open();
  out.RecordCount = table.RecordCount();
  table.Close();
  krvtest::Exec(target, "INSERT INTO P (K) VALUES (100)");
  out.NextId = krvtest::FirstValue(target, "SELECT ID FROM P WHERE K = 100");
  session.SetConnected(false);
  return out;
}

// The fast path and the old one give the same outcome, step by step; the
// kept rows are SQLite's for the same script where the values mean the same
// in both (SQLite keeps a long text whole and a number beyond 32 bits).
TEST(SQLInsertRunAgain, FastPathStoresWhatTheOldPathStoresAndWhatSQLiteDoes) {
  const TInsOutcome fast = RunInsScript(true);
  const TInsOutcome old = RunInsScript(false);
  EXPECT_EQ(fast.Steps, old.Steps);
  EXPECT_EQ(fast.Rows, old.Rows);
  EXPECT_EQ(fast.RecordCount, old.RecordCount);
  EXPECT_EQ(fast.NextId, old.NextId);
  EXPECT_EQ(fast.RecordCount, static_cast<int>(fast.Rows.size()));

  krvtest::TSQLitePeer peer;
  peer.Exec("CREATE TABLE P (ID INTEGER PRIMARY KEY AUTOINCREMENT, K INTEGER NOT NULL UNIQUE, NAME VARCHAR(5), "
            "V INTEGER)");
  std::vector<std::string> peerSteps;
  for (const TInsStep& step : InsertScript()) {
    if (step.Word) {
      const std::string word = step.Word;
      peer.Exec(word == "START" ? "BEGIN" : word);
      continue;
    }
    bool ok = true;
    peer.QueryBound(
        kInsText,
        [&](sqlite3_stmt* stmt) {
          const TInsValue* values[] = {&step.K, &step.Name, &step.V};
          for (int i = 0; i < 3; ++i) {
            if (const auto* n = std::get_if<int64_t>(values[i])) sqlite3_bind_int64(stmt, i + 1, *n);
            else if (const auto* t = std::get_if<std::string>(values[i]))
              sqlite3_bind_text(stmt, i + 1, t->c_str(), -1, SQLITE_TRANSIENT);
            else sqlite3_bind_null(stmt, i + 1);
          }
        },
        &ok);
    peerSteps.push_back(ok ? "ok" : "error");
  }
  // Where both mean the same, both take the row or both refuse it.
  size_t at = 0;
  for (const TInsStep& step : InsertScript()) {
    if (step.Word) continue;
    if (step.PeerToo) {
      EXPECT_EQ(fast.Steps[at].rfind("ok", 0) == 0, peerSteps[at] == "ok") << fast.Steps[at];
    }
    ++at;
  }
  // The rows both kept for values of one meaning (the numbers apart: SQLite
  // takes a number for the rows we refuse).
  std::vector<std::string> ours;
  for (const std::string& row : fast.Rows) {
    const std::string rest = row.substr(row.find('|') + 1);
    const std::string k = rest.substr(0, rest.find('|'));
    if (k != "4" && k != "5" && k != "9") ours.push_back(rest);
  }
  std::vector<std::string> theirs;
  for (const auto& row : peer.Query("SELECT K, NAME, V FROM P WHERE K NOT IN (4, 5, 6, 9) ORDER BY ID"))
    theirs.push_back(row[0] + "|" + row[1] + "|" + row[2]);
  EXPECT_EQ(ours, theirs);
}

// Multi-user mode: two sessions on one file, each with its kept INSERT; the
// numbers and the count each session finds take in the other's rows, with
// the writer inside a transaction or not.
TEST(SQLInsertRunAgain, AnotherSessionsInsertBetweenOursIsCounted) {
  for (const bool inTransaction : {false, true}) {
    krvtest::TTestDatabase db{true};
    TKRVLocalSession first, second;
    db.Point(first, "FIRST", true);
    db.Point(second, "SECOND", true);
    first.SetConnected(true);
    second.SetConnected(true);
    const krvtest::TSqlTarget target{db.Name, first};
    krvtest::Exec(target, kInsCreate);
    krvtest::Exec(target, kInsIndex);
    {
      TKRVQuery ours, theirs;
      for (auto [query, session] : {std::pair{&ours, &first}, std::pair{&theirs, &second}}) {
        query->EngineSession = session;
        query->SetDatabaseName(db.Name);
        query->SetSQL(kInsText);
      }
      auto run = [](TKRVQuery& query, int64_t k) {
        BindInsValue(query.ParamByName("K"), k);
        BindInsValue(query.ParamByName("NAME"), std::string("n") + std::to_string(k));
        BindInsValue(query.ParamByName("V"), k);
        query.ExecSQL();
      };
      run(ours, 1);
      run(theirs, 2);
      if (inTransaction) first.StartTransaction();
      run(ours, 3);
      run(ours, 4);
      if (inTransaction) first.Commit(true);
      run(theirs, 5);
      run(ours, 6);
    }
    const std::vector<std::string> expected = {"1|1", "2|2", "3|3", "4|4", "5|5", "6|6"};
    for (TKRVLocalSession* session : {&first, &second}) {
      const krvtest::TSqlTarget t{db.Name, *session};
      EXPECT_EQ(krvtest::RowTexts(t, "SELECT ID, K FROM P ORDER BY ID"), expected) << inTransaction;
      TKRVTable table;
      table.EngineSession = session;
      table.SetDatabaseName(db.Name);
      table.SetTableName("P");
      table.Open();
      EXPECT_EQ(table.RecordCount(), 6) << inTransaction;
      table.Close();
    }
    second.SetConnected(false);
    first.SetConnected(false);
  }
}

}  // namespace
