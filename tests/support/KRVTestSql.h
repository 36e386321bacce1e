// SQL for tests: run a statement on a database and read a result back as
// text, and a database on a new file in a scratch folder that offers the
// same. Every value a test hands over is a parameter of the statement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "KRVTestUtil.h"
#include "engine/client/KRVDatabase.h"

class TKRVBaseSession;
class TKRVCustomDataSet;
class TKRVParam;
class TKRVQuery;

namespace krvtest {

// Where a statement runs: a database by name (a database component of that
// name, or "MEMORY"), in the default session or in `Session`; or a query
// component a test keeps (its database and session set), which then runs
// each statement, so the test can look at the query afterwards.
struct TSqlTarget {
  TSqlTarget(const char* database) : Database(database) {}
  TSqlTarget(std::string database) : Database(std::move(database)) {}
  TSqlTarget(std::string database, TKRVBaseSession& session) : Database(std::move(database)), Session(&session) {}
  TSqlTarget(TKRVQuery& query) : Query(&query) {}
  std::string Database;
  TKRVBaseSession* Session = nullptr;
  TKRVQuery* Query = nullptr;
};

// A parameter value: text, a 32-bit whole number (an integer parameter) or
// NULL (nullptr: a cleared parameter).
class TSqlParam {
 public:
  TSqlParam(const char* text) : FText(text) {}
  TSqlParam(std::string text) : FText(std::move(text)) {}
  TSqlParam(int32_t number) : FNumber(number), FKind(TKind::Number) {}
  TSqlParam(std::nullptr_t) : FKind(TKind::Null) {}
  void SetOn(TKRVParam& param) const;

 private:
  enum class TKind { Text, Number, Null };
  std::string FText;
  int32_t FNumber = 0;
  TKind FKind = TKind::Text;
};
// Parameter values in order of the parameters' first appearance.
using TSqlParams = std::vector<TSqlParam>;

// One stored row: column name (upper case) -> text, "NULL" for a null value.
using TStoredRow = std::map<std::string, std::string>;

// Runs a statement that gives no rows. Raises what the engine raises.
void Exec(const TSqlTarget& target, const std::string& sql, const TSqlParams& params = {});
// Runs a statement and gives the rows it changed.
int32_t ExecCount(const TSqlTarget& target, const std::string& sql, const TSqlParams& params = {});
// Runs a statement and gives the message of what it raised (any exception;
// "failed" when the exception has no message), empty when it succeeds.
std::string ExecError(const TSqlTarget& target, const std::string& sql, const TSqlParams& params = {});
// Runs a statement and gives the native code of the engine error it raised
// (0: none); the error's message goes to `message` when given. Any other
// exception goes on to the test.
int32_t ExecCode(const TSqlTarget& target, const std::string& sql, std::string* message = nullptr);
// Runs a statement as a program would: a SELECT is opened and closed again,
// any other statement executed.
void ExecOrOpen(const TSqlTarget& target, const std::string& sql);
// The rows `sql` selects, each as its columns' texts joined by "|", a null
// value as `nullText`.
std::vector<std::string> RowTexts(const TSqlTarget& target, const std::string& sql, const std::string& nullText = "NULL");
// The rows of an open dataset from its first, as RowTexts gives them.
std::vector<std::string> RowTexts(TKRVCustomDataSet& dataSet, const std::string& nullText = "NULL");
// The rows `sql` selects, each as its columns' texts, a null value as
// `nullText`.
std::vector<std::vector<std::string>> RowCells(const TSqlTarget& target, const std::string& sql,
                                               const std::string& nullText = "NULL");
// The rows of an open dataset from its first, as RowCells gives them.
std::vector<std::vector<std::string>> RowCells(TKRVCustomDataSet& dataSet, const std::string& nullText = "NULL");
// The rows `sql` selects by column name.
std::vector<TStoredRow> StoredRows(const TSqlTarget& target, const std::string& sql);
// The texts of `column` in the rows `sql` selects.
std::vector<std::string> ColumnTexts(const TSqlTarget& target, const std::string& sql, const std::string& column);
// The first column of the first row `sql` selects ("NULL" for a null value);
// raises std::runtime_error when it selects no row.
std::string FirstValue(const TSqlTarget& target, const std::string& sql);
// The column names of what `sql` selects, each followed by ";", then each
// row on a line of its own, each field's text followed by ";": the whole
// result in one text.
std::string ResultText(const TSqlTarget& target, const std::string& sql);
// The same of a query as it stands (its text and parameters set), opened
// and closed again.
std::string ResultText(TKRVQuery& query);

// A new database file at `file` under the name "Billing" (a file or journal
// already there goes first), filled by `fill` through a session connected
// to it alone; the session disconnects before this returns.
void MakeBillingFile(const std::string& file, const std::function<void(TKRVLocalSession&)>& fill);

// A database component on a new file in a scratch folder, open for the
// object's life under `Name`; the folder goes with the object.
class TScratchDatabase {
 public:
  struct TOptions {
    std::string Name = "SCRATCH";
    std::string FileName = "scratch.krv";  // inside the scratch folder
    std::string Password;
    bool MultiUser = false;
    int32_t MaxConnections = 0;  // 0: the component's default
    int32_t PageSize = 0;        // 0: the component's default
    // Makes the file (given its path); empty: the component's CreateDatabase.
    std::function<void(const std::string& fileName)> Make;
  };
  TScratchDatabase() : TScratchDatabase(TOptions{}) {}
  explicit TScratchDatabase(const TOptions& options);
  TScratchDatabase(const TScratchDatabase&) = delete;
  TScratchDatabase& operator=(const TScratchDatabase&) = delete;
  virtual ~TScratchDatabase();

  const std::string& Name() const { return FName; }
  const std::string& Dir() const { return FDir.Dir(); }
  const std::string& FileName() const { return FFileName; }

  void Exec(const std::string& sql, const TSqlParams& params = {}) { krvtest::Exec(FName, sql, params); }
  std::vector<std::string> RowTexts(const std::string& sql, const std::string& nullText = "NULL") {
    return krvtest::RowTexts(FName, sql, nullText);
  }
  std::vector<TStoredRow> Rows(const std::string& sql) { return StoredRows(FName, sql); }
  std::vector<std::string> Column(const std::string& sql, const std::string& column) {
    return ColumnTexts(FName, sql, column);
  }
  std::string Value(const std::string& sql) { return FirstValue(FName, sql); }

 private:
  TScratchDir FDir;  // first: it outlives the open file
  std::string FName, FFileName;

 public:
  TKRVDatabase Db;
};

}  // namespace krvtest
