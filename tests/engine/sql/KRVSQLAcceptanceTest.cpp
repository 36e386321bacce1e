// The SQL acceptance scripts: every .sql file under sql/ next to this source is
// run, block by block, through the query component on a fresh database, once
// on the in-memory database and once on a database file.
//
// Script format. Blocks are separated by blank lines. A block is
//   - optional comment lines ("-- text"),
//   - the SQL text (one or more lines; it may hold several statements
//     separated by ";", run as one text like the application does),
//   - the expectation, in "-- " lines:
//       -- params: :name=value, ...    parameters by name (the query finds
//                                      the markers itself)
//       -- params: ?=value, ?=value    parameters by position ("?" markers);
//                                      ":name=value" entries may be mixed in
//       -- columns: A|B                the result's column names
//       -- rows:                       followed by one line per row, cells
//       1|ann|NULL                     separated by "|", NULL for NULL,
//                                      in the order the result gives them
//       -- rows unordered:             the same, order not checked
//       -- no rows                     an empty result
//       -- rows affected: N            run with ExecSQL; the rows changed
//       -- ok                          run with ExecSQL; no error
//       -- error N at line L column C  the engine error N, raised at the place
//       -- error N                     the engine error N (no place in it)
//       -- message: text               with an error: its text holds this
//       -- fails: text                 any error whose text holds this
//       -- only on: memory | file      the block runs on that database only
//   A value is an integer, a decimal number, 'text' ('' inside for a quote) or
//   NULL (a NULL string).
// Comment-only blocks are skipped. Each block must have exactly one of rows,
// no rows, rows affected, ok, error and fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KRVTestDatabases.h"
#include "KRVTestSql.h"
#include "KRVTestUtil.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLStatements.h"
#include "engine/client/KRVTable.h"
#include "engine/foundation/KRVExcept.h"
#include "engine/sql/KRVSQLCursorCommand.h"

namespace {

namespace fs = std::filesystem;

fs::path ScriptDir() { return KRV_SQL_SCRIPTS; }

std::vector<std::string> ScriptNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(ScriptDir(), ec))
    if (entry.path().extension() == ".sql") names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

enum class TOutcome { None, Rows, NoRows, Affected, Ok, Error, Fails };

struct TParamValue {
  std::string Name;  // empty for a "?" parameter
  std::string Value;
};

struct TBlock {
  int Line = 0;  // the script line of the SQL's first line
  std::string SQL;
  std::vector<TParamValue> Params;
  bool Positional = false;
  std::optional<std::vector<std::string>> Columns;
  TOutcome Outcome = TOutcome::None;
  bool Unordered = false;
  std::vector<std::vector<std::string>> Rows;
  int64_t Affected = 0;
  int32_t Code = 0;
  int ErrLine = 0, ErrColumn = 0;  // 0: no place expected
  std::string Message;
  std::string OnlyOn;  // "memory", "file" or empty for both
};

std::vector<std::string> SplitCells(const std::string& line) {
  std::vector<std::string> cells;
  size_t start = 0;
  for (;;) {
    const size_t bar = line.find('|', start);
    cells.push_back(Trim(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start)));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return cells;
}

// Splits "a=1, b='x, y'" at the commas outside quotes.
std::vector<std::string> SplitParams(const std::string& text) {
  std::vector<std::string> parts;
  std::string current;
  bool quoted = false;
  for (char c : text) {
    if (c == '\'') quoted = !quoted;
    if (c == ',' && !quoted) {
      parts.push_back(Trim(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!Trim(current).empty()) parts.push_back(Trim(current));
  return parts;
}

bool IsDirective(const std::string& line) {
  static const char* const kWords[] = {"-- params:", "-- columns:", "-- rows", "-- no rows", "-- ok",
                                       "-- error ",  "-- message:", "-- fails:", "-- only on:"};
  for (const char* w : kWords)
    if (StartsWith(line, w)) return true;
  return false;
}

// Reads the blocks of a script; a malformed block is a failure of the file.
std::vector<TBlock> ReadScript(const fs::path& path, std::string& problem) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  std::vector<TBlock> blocks;
  size_t i = 0;
  auto fail = [&](size_t at, const std::string& why) {
    problem = path.filename().string() + ":" + std::to_string(at + 1) + ": " + why;
  };
  while (i < lines.size()) {
    if (Trim(lines[i]).empty()) {
      ++i;
      continue;
    }
    TBlock b;
    // leading comments
    while (i < lines.size() && !Trim(lines[i]).empty() && StartsWith(lines[i], "--") && !IsDirective(lines[i])) ++i;
    b.Line = static_cast<int>(i) + 1;
    std::vector<std::string> sql;
    while (i < lines.size() && !Trim(lines[i]).empty() && !IsDirective(lines[i])) sql.push_back(lines[i++]);
    const bool hasDirectives = i < lines.size() && !Trim(lines[i]).empty();
    if (sql.empty()) {
      if (hasDirectives) {
        fail(i, "an expectation without a statement");
        return {};
      }
      continue;
    }
    for (size_t k = 0; k < sql.size(); ++k) b.SQL += (k ? "\n" : "") + sql[k];
    auto setOutcome = [&](TOutcome o) {
      if (b.Outcome != TOutcome::None) {
        fail(i, "a second outcome for one statement");
        return false;
      }
      b.Outcome = o;
      return true;
    };
    while (i < lines.size() && !Trim(lines[i]).empty()) {
      const std::string line = Trim(lines[i]);
      std::smatch m;
      if (StartsWith(line, "-- params:")) {
        for (const std::string& p : SplitParams(line.substr(10))) {
          const size_t eq = p.find('=');
          if (eq == std::string::npos || (p[0] != ':' && p[0] != '?')) {
            fail(i, "a parameter must be :name=value or ?=value");
            return {};
          }
          TParamValue v{p[0] == ':' ? Trim(p.substr(1, eq - 1)) : std::string(), Trim(p.substr(eq + 1))};
          if (p[0] == '?') b.Positional = true;
          b.Params.push_back(v);
        }
        ++i;
      } else if (StartsWith(line, "-- columns:")) {
        b.Columns = SplitCells(Trim(line.substr(11)));
        ++i;
      } else if (line == "-- rows:" || line == "-- rows unordered:") {
        if (!setOutcome(TOutcome::Rows)) return {};
        b.Unordered = line == "-- rows unordered:";
        ++i;
        while (i < lines.size() && !Trim(lines[i]).empty() && !StartsWith(lines[i], "--"))
          b.Rows.push_back(SplitCells(Trim(lines[i++])));
        if (b.Rows.empty()) {
          fail(i, "\"-- rows:\" without rows (write \"-- no rows\")");
          return {};
        }
      } else if (line == "-- no rows") {
        if (!setOutcome(TOutcome::NoRows)) return {};
        ++i;
      } else if (std::regex_match(line, m, std::regex(R"(-- rows affected: (-?\d+))"))) {
        if (!setOutcome(TOutcome::Affected)) return {};
        b.Affected = std::stoll(m[1]);
        ++i;
      } else if (line == "-- ok") {
        if (!setOutcome(TOutcome::Ok)) return {};
        ++i;
      } else if (std::regex_match(line, m, std::regex(R"(-- error (\d+)(?: at line (\d+) column (\d+))?)"))) {
        if (!setOutcome(TOutcome::Error)) return {};
        b.Code = std::stoi(m[1]);
        if (m[2].matched) {
          b.ErrLine = std::stoi(m[2]);
          b.ErrColumn = std::stoi(m[3]);
        }
        ++i;
      } else if (StartsWith(line, "-- message:")) {
        b.Message = Trim(line.substr(11));
        ++i;
      } else if (std::regex_match(line, m, std::regex(R"(-- only on: (memory|file))"))) {
        b.OnlyOn = m[1];
        ++i;
      } else if (StartsWith(line, "-- fails:")) {
        if (!setOutcome(TOutcome::Fails)) return {};
        b.Message = Trim(line.substr(9));
        ++i;
      } else {
        fail(i, "an unknown expectation line: " + line);
        return {};
      }
    }
    if (b.Outcome == TOutcome::None) {
      fail(i ? i - 1 : 0, "a statement without an outcome");
      return {};
    }
    blocks.push_back(std::move(b));
  }
  return blocks;
}

void SetValue(TKRVParam& p, const std::string& value) {
  if (value == "NULL") {
    p.Clear(ftString);
  } else if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    std::string text;
    for (size_t i = 1; i + 1 < value.size(); ++i) {
      text += value[i];
      if (value[i] == '\'' && value[i + 1] == '\'') ++i;  // '' stands for '
    }
    p.SetAsString(text);
  } else if (value.find('.') != std::string::npos) {
    p.SetAsFloat(std::stod(value));
  } else {
    const int64_t n = std::stoll(value);
    if (n >= INT32_MIN && n <= INT32_MAX)
      p.SetAsInteger(static_cast<int32_t>(n));
    else
      p.SetAsLargeInt(n);
  }
}

std::string Join(const std::vector<std::string>& cells) {
  std::string s;
  for (size_t i = 0; i < cells.size(); ++i) s += (i ? "|" : "") + cells[i];
  return s;
}

std::string ShowRows(const std::vector<std::vector<std::string>>& rows) {
  std::string s;
  for (const auto& r : rows) s += "\n    " + Join(r);
  return rows.empty() ? "\n    (no rows)" : s;
}

struct TScriptCase {
  std::string Script;
  bool OnFile;
};

class SQLAcceptanceTest : public ::testing::TestWithParam<TScriptCase> {
 protected:
  void SetUp() override {
    KRVRegisterClientSQLCommands();
    FDb.Point(Session);
    Session.SetConnected(true);
    FMemory.DatabaseName = "MEMORY";
    FMemory.SetConnected(true);
    FMemoryTablesBefore = MemoryTables();
  }
  void TearDown() override {
    if (Session.InTransaction) Session.Rollback();
    // The memory database outlives the test: the tables a script left there
    // go.
    for (const std::string& name : MemoryTables()) {
      if (FMemoryTablesBefore.count(name)) continue;
      TKRVTable t;
      t.EngineSession = &FMemory;
      t.SetDatabaseName("MEMORY");
      t.SetTableName(name);
      try {
        if (t.Exists()) t.DeleteTable();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "cannot drop memory table " << name << ": " << e.what();
      }
    }
    FMemory.SetConnected(false);
    Session.SetConnected(false);
  }

  std::set<std::string> MemoryTables() {
    TKRVStringList names;
    FMemory.GetTableNames(names);
    return {names.begin(), names.end()};
  }

  // Sets the block's text and parameters; false (reported) when a value
  // cannot be set.
  static bool Prepare(TKRVQuery& q, const TBlock& b, const std::string& where) {
    q.ParamCheck = !b.Positional;
    q.SetSQL(b.SQL);
    try {
      for (const TParamValue& p : b.Params) {
        TKRVParam& param = b.Positional ? q.Params().CreateParam(ftUnknown, p.Name) : q.ParamByName(p.Name);
        SetValue(param, p.Value);
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << where << ": cannot set the parameters: " << e.what();
      return false;
    }
    return true;
  }

  // What an open query shows: its columns (name, type, size, required),
  // its record count and its rows.
  static std::string ColumnDefs(TKRVQuery& q) {
    std::string text;
    for (int i = 0; i < q.FieldDefs().Count(); ++i) {
      const auto& def = q.FieldDefs()[i];
      const std::string name = def.Name.rfind("Expr{", 0) == 0 ? "Expr" : def.Name;
      text += name + ":" + std::to_string(static_cast<int>(def.DataType)) + ":" + std::to_string(def.Size) +
              (def.Required ? ":required " : " ");
    }
    return text + "count " + std::to_string(q.RecordCount());
  }
  static std::vector<std::vector<std::string>> ReadRows(TKRVQuery& q) { return krvtest::RowCells(q); }

  // A lone SELECT whose result was read straight from its table runs again
  // copied into a result table: both show the same columns and rows.
  void CompareWithCopiedResult(const TBlock& b, const std::string& where, const std::string& defs,
                               const std::vector<std::vector<std::string>>& rows) {
    const bool before = TKRVSQLCursorCommand::StreamResults;
    TKRVSQLCursorCommand::StreamResults = false;
    TKRVQuery q;
    q.EngineSession = &Session;
    q.SetDatabaseName(FDb.Name);
    try {
      if (Prepare(q, b, where)) {
        q.Open();
        EXPECT_FALSE(q.Cursor()->StreamedResult);
        EXPECT_EQ(ColumnDefs(q), defs) << where << ": the copied result's columns";
        EXPECT_EQ(ReadRows(q), rows) << where << ": the copied result's rows";
        q.Close();
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << where << ": the copied result failed: " << e.what();
    }
    TKRVSQLCursorCommand::StreamResults = before;
  }

  void Run(const TBlock& b, const std::string& file) {
    if (!b.OnlyOn.empty() && (b.OnlyOn == "file") != GetParam().OnFile) return;
    const std::string where = file + ":" + std::to_string(b.Line);
    SCOPED_TRACE(where + ": " + b.SQL);
    TKRVQuery q;
    q.EngineSession = &Session;
    q.SetDatabaseName(FDb.Name);
    if (!Prepare(q, b, where)) return;
    const bool query = b.Outcome == TOutcome::Rows || b.Outcome == TOutcome::NoRows || b.Columns;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> columns;
    try {
      if (query) {
        q.Open();
        for (int i = 0; i < q.FieldCount(); ++i) columns.push_back(q.Field(i)->FieldName());
        const bool streamed = q.Cursor() && q.Cursor()->StreamedResult;
        const std::string defs = streamed ? ColumnDefs(q) : std::string();
        rows = ReadRows(q);
        q.Close();
        // Only a text of one statement runs again: nothing else repeats.
        const size_t semicolon = b.SQL.find(';');
        if (streamed && (semicolon == std::string::npos || Trim(b.SQL.substr(semicolon)) == ";")) {
          ++FStreamed;
          CompareWithCopiedResult(b, where, defs, rows);
        }
      } else {
        q.ExecSQL();
      }
    } catch (const EKRVException& e) {
      Check(b, where, e.NativeErrorCode(), e.Message());
      return;
    } catch (const std::exception& e) {
      // The dataset layer wraps engine errors (key and constraint
      // violations) in its own class; their text still ends in the code.
      std::smatch m;
      const std::string text = e.what();
      const bool coded = std::regex_search(text, m, std::regex(R"( - Native error: *(\d+)$)"));
      Check(b, where, coded ? std::stoi(m[1]) : 0, text);
      return;
    }
    switch (b.Outcome) {
      case TOutcome::Error:
      case TOutcome::Fails:
        ADD_FAILURE() << where << ": succeeded, but an error was expected";
        return;
      case TOutcome::Affected:
        EXPECT_EQ(q.RowsAffected(), b.Affected) << where << ": rows affected";
        return;
      default:
        break;
    }
    if (b.Columns) {
      EXPECT_EQ(Join(columns), Join(*b.Columns)) << where << ": columns";
    }
    if (b.Outcome == TOutcome::Rows || b.Outcome == TOutcome::NoRows) {
      auto expected = b.Rows;
      if (b.Unordered) {
        std::sort(expected.begin(), expected.end());
        std::sort(rows.begin(), rows.end());
      }
      if (rows != expected)
        ADD_FAILURE() << where << ": rows differ\n  expected:" << ShowRows(expected) << "\n  got:" << ShowRows(rows);
    }
  }

  static void Check(const TBlock& b, const std::string& where, int32_t code, const std::string& message) {
    if (b.Outcome == TOutcome::Fails) {
      EXPECT_NE(message.find(b.Message), std::string::npos) << where << ": the error text: " << message;
      return;
    }
    if (b.Outcome != TOutcome::Error) {
      ADD_FAILURE() << where << ": failed: " << message;
      return;
    }
    EXPECT_EQ(code, b.Code) << where << ": " << message;
    if (b.ErrLine) {
      std::smatch m;
      if (!std::regex_search(message, m, std::regex(R"(at line (\d+), column (\d+))")))
        ADD_FAILURE() << where << ": no place in the error: " << message;
      else
        EXPECT_EQ(m[1].str() + ":" + m[2].str(), std::to_string(b.ErrLine) + ":" + std::to_string(b.ErrColumn))
            << where << ": the place of the error: " << message;
    }
    if (!b.Message.empty()) {
      EXPECT_NE(message.find(b.Message), std::string::npos) << where << ": the error text: " << message;
    }
  }

  krvtest::TTestDatabase FDb{GetParam().OnFile};
  TKRVLocalSession Session;
  TKRVLocalSession FMemory;
  std::set<std::string> FMemoryTablesBefore;
  int FStreamed = 0;  // queries of the script read straight from a table
};

TEST_P(SQLAcceptanceTest, Script) {
  const fs::path path = ScriptDir() / GetParam().Script;
  std::string problem;
  const std::vector<TBlock> blocks = ReadScript(path, problem);
  ASSERT_TRUE(problem.empty()) << problem;
  ASSERT_FALSE(blocks.empty()) << path << " holds no statement";
  for (const TBlock& b : blocks) Run(b, GetParam().Script);
  // The scripts' lone queries over one indexed table are read straight from
  // it, so the comparison with the copied result above is not empty.
  if (GetParam().Script == "select.sql") {
    EXPECT_GT(FStreamed, 0);
  }
}

std::vector<TScriptCase> AllCases() {
  std::vector<TScriptCase> cases;
  for (const std::string& name : ScriptNames()) {
    cases.push_back({name, false});
    cases.push_back({name, true});
  }
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<TScriptCase>& info) {
  std::string name = fs::path(info.param.Script).stem().string();
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name + (info.param.OnFile ? "_File" : "_Memory");
}

INSTANTIATE_TEST_SUITE_P(Scripts, SQLAcceptanceTest, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace
