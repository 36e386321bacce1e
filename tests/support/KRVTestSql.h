// SQL for tests: run a statement on a database and read a result back as
// text, and a database on a new file in a scratch folder that offers the
// same. Every value a test hands over is a parameter of the statement.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "KRVTestUtil.h"
#include "engine/client/KRVDatabase.h"

class TKRVBaseSession;

namespace krvtest {

// Where a statement runs: a database by name (a database component of that
// name, or "MEMORY"), in the default session or in `Session`.
struct TSqlTarget {
  TSqlTarget(const char* database) : Database(database) {}
  TSqlTarget(std::string database) : Database(std::move(database)) {}
  TSqlTarget(std::string database, TKRVBaseSession& session) : Database(std::move(database)), Session(&session) {}
  std::string Database;
  TKRVBaseSession* Session = nullptr;
};

// One stored row: column name (upper case) -> text, "NULL" for a null value.
using TStoredRow = std::map<std::string, std::string>;

// Runs a statement that gives no rows; `params` go to its parameters in
// order of appearance, as text. Raises what the engine raises.
void Exec(const TSqlTarget& target, const std::string& sql, const std::vector<std::string>& params = {});
// The rows `sql` selects, each as its columns' texts joined by "|", a null
// value as `nullText`.
std::vector<std::string> RowTexts(const TSqlTarget& target, const std::string& sql, const std::string& nullText = "NULL");
// The rows `sql` selects by column name.
std::vector<TStoredRow> StoredRows(const TSqlTarget& target, const std::string& sql);
// The texts of `column` in the rows `sql` selects.
std::vector<std::string> ColumnTexts(const TSqlTarget& target, const std::string& sql, const std::string& column);
// The first column of the first row `sql` selects ("NULL" for a null value);
// raises std::runtime_error when it selects no row.
std::string FirstValue(const TSqlTarget& target, const std::string& sql);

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

  void Exec(const std::string& sql, const std::vector<std::string>& params = {}) { krvtest::Exec(FName, sql, params); }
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
