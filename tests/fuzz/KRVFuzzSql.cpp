// SQL text from outside (a query typed in the SQL window, a report's
// statement): every text, run on the in-memory database with two small
// tables, ends in a result or a coded error within bounded time and stack.
// An error of the dataset layer counts as coded when it carries the
// engine's native code. The tables are made again before each input, and
// any table an input made is dropped after it, so inputs do not meet.
#include <cctype>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "KRVFuzz.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLStatements.h"
#include "engine/client/KRVTable.h"
#include "platform/dataset/KRVDBError.h"
#include "platform/dataset/KRVField.h"

namespace {

TKRVLocalSession* gSession = nullptr;
std::set<std::string> gBefore;

std::set<std::string> TableNames() {
  TKRVStringList names;
  gSession->GetTableNames(names);
  return {names.begin(), names.end()};
}

void Run(const std::string& sql, bool open) {
  TKRVQuery q;
  q.EngineSession = gSession;
  q.SetDatabaseName("MEMORY");
  q.SetSQL(sql);
  if (!open) return q.ExecSQL();
  q.Open();
  for (q.First(); !q.Eof(); q.Next())
    for (int i = 0; i < q.FieldCount(); ++i) (void)q.Field(i)->GetAsString();
  q.Close();
}

void DropNewTables() {
  for (const std::string& name : TableNames()) {
    if (gBefore.count(name)) continue;
    TKRVTable t;
    t.EngineSession = gSession;
    t.SetDatabaseName("MEMORY");
    t.SetTableName(name);
    try {
      if (t.Exists()) t.DeleteTable();
    } catch (const std::exception&) {
    }
  }
}

void MakeTables() {
  DropNewTables();
  Run("CREATE TABLE FZ1 (ID INTEGER, B INTEGER, S VARCHAR(10), F FLOAT, D DATE);"
      "CREATE TABLE FZ2 (K INTEGER, V VARCHAR(10), M MEMO);"
      "INSERT INTO FZ1 VALUES (1, 1, 'a', 1.5, DATE '2024-01-02'), (2, NULL, 'b', -2, NULL), (3, 5, NULL, 0, "
      "DATE '2023-12-31');"
      "INSERT INTO FZ2 VALUES (1, 'x', 'memo'), (2, 'y', NULL), (2, NULL, 'z')",
      false);
}

// A text that may change the tables: anything but one SELECT without INTO
// (the tables are made again before it).
bool MayChange(const std::string& sql) {
  std::string upper;
  for (char c : sql) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const size_t first = upper.find_first_not_of(" \t\r\n(");
  if (first == std::string::npos || upper.compare(first, 6, "SELECT") != 0) return true;
  return upper.find("INTO") != std::string::npos || upper.find(';') != std::string::npos;
}

bool gChanged = true;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The dialect's words as the mutator's dictionary, unless one is given.
  static std::vector<char*> args;
  static std::string dict = std::string("-dict=") + KRV_FUZZ_SQL_DICT;
  bool given = false;
  for (int i = 0; i < *argc; ++i) {
    args.push_back((*argv)[i]);
    given = given || std::string((*argv)[i]).rfind("-dict=", 0) == 0;
  }
  if (!given) args.insert(args.begin() + 1, dict.data());
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
  KRVStartEngineModules();
  KRVRegisterClientSQLCommands();
  gSession = new TKRVLocalSession();
  gSession->DatabaseName = "MEMORY";
  gSession->SetConnected(true);
  gBefore = TableNames();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  krvfuzz::TInput in(data, size);
  const bool open = in.Byte() & 1;
  const std::string sql(in.Rest());
  if (gChanged || MayChange(sql)) MakeTables();
  gChanged = MayChange(sql);
  try {
    Run(sql, open);
  } catch (const EKRVException& e) {
    if (krvfuzz::IsMemoryCorruption(e)) krvfuzz::Fail("memory manager corruption", e.what());
  } catch (const EDatabaseError& e) {
    static const std::regex coded(R"( - Native error: *\d+$)");
    if (!std::regex_search(std::string(e.what()), coded)) krvfuzz::Fail("uncoded dataset error", e.what());
  } catch (const EKRVConvertError&) {
    // A value that does not convert (CAST('x' AS DATE)) is the platform's
    // own coded conversion error.
  } catch (const std::exception& e) {
    krvfuzz::Fail("exception other than EKRVException", e.what());
  }
  if (gSession->InTransaction) gSession->Rollback();
  return 0;
}
