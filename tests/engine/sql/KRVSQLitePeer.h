// SQLite on an in-memory database as the peer of the differential tests:
// statements run with their failures reported to the test, and query rows
// come back as SQLite's text of each value ("NULL" for NULL).
#pragma once

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace krvtest {

// A number in one form for both engines ("3", "3.0" and "3.00" alike);
// any other text as it is.
inline std::string NormalNumber(const std::string& cell) {
  char* end = nullptr;
  const double value = std::strtod(cell.c_str(), &end);
  if (cell.empty() || !end || *end != '\0') return cell;
  char text[64];
  std::snprintf(text, sizeof(text), "%.9g", value);
  return text;
}

// The given columns of each row, their numbers in one form (NormalNumber):
// what two engines' rows are compared by.
inline std::vector<std::vector<std::string>> NormalColumns(const std::vector<std::vector<std::string>>& rows,
                                                           const std::vector<size_t>& which) {
  std::vector<std::vector<std::string>> out;
  for (const auto& row : rows) {
    std::vector<std::string> cells;
    for (size_t c : which) cells.push_back(NormalNumber(row[c]));
    out.push_back(cells);
  }
  return out;
}

// Every column of each row, numbers in one form (NormalNumber).
inline std::vector<std::vector<std::string>> NormalRows(std::vector<std::vector<std::string>> rows) {
  for (auto& row : rows)
    for (std::string& cell : row) cell = NormalNumber(cell);
  return rows;
}

class TSQLitePeer {
 public:
  TSQLitePeer() { sqlite3_open(":memory:", &FDb); }
  ~TSQLitePeer() { sqlite3_close(FDb); }
  TSQLitePeer(const TSQLitePeer&) = delete;
  TSQLitePeer& operator=(const TSQLitePeer&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error);
    if (error) {
      ADD_FAILURE() << error << "\n" << sql;
      sqlite3_free(error);
    }
  }
  // Runs `sql` and tells whether it succeeded; SQLite's message goes to
  // `error` when it did not. A failed statement of SQLite leaves no change.
  bool TryExec(const std::string& sql, std::string* error = nullptr) {
    char* text = nullptr;
    const bool ok = sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &text) == SQLITE_OK;
    if (text) {
      if (error) *error = text;
      sqlite3_free(text);
    }
    return ok;
  }
  // Adds a text collation `name` to the peer's statements (COLLATE name):
  // `compare` orders two texts given with their byte counts, as memcmp does.
  void AddCollation(const char* name, int (*compare)(void*, int, const void*, int, const void*)) {
    if (sqlite3_create_collation(FDb, name, SQLITE_UTF8, nullptr, compare) != SQLITE_OK)
      ADD_FAILURE() << sqlite3_errmsg(FDb);
  }
  // Adds a scalar function `name` of `args` arguments to the peer's
  // statements.
  void AddFunction(const char* name, int args, void (*function)(sqlite3_context*, int, sqlite3_value**)) {
    if (sqlite3_create_function(FDb, name, args, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, function, nullptr,
                                nullptr) != SQLITE_OK)
      ADD_FAILURE() << sqlite3_errmsg(FDb);
  }
  // Rows changed by the last INSERT, UPDATE or DELETE; TotalChanges counts
  // every row changed since the database was opened.
  int Changes() const { return sqlite3_changes(FDb); }
  int64_t TotalChanges() const { return sqlite3_total_changes64(FDb); }
  // The rows of `sql`; with `realFormat` (a printf format of a double) a
  // REAL value is printed in it instead of SQLite's text.
  std::vector<std::vector<std::string>> Query(const std::string& sql, const char* realFormat = nullptr) {
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(FDb) << "\n" << sql;
      return rows;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (realFormat && sqlite3_column_type(stmt, i) == SQLITE_FLOAT) {
          char text[64];
          std::snprintf(text, sizeof text, realFormat, sqlite3_column_double(stmt, i));
          row.push_back(text);
          continue;
        }
        const unsigned char* text = sqlite3_column_text(stmt, i);
        row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
      rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    return rows;
  }
  // The rows of `sql` (none for a statement without rows) after `bind` has
  // bound its values, each value in SQLite's text put through NormalNumber.
  // A failure fails the test, or only clears `ok` when it is given.
  std::vector<std::vector<std::string>> QueryBound(const std::string& sql,
                                                   const std::function<void(sqlite3_stmt*)>& bind,
                                                   bool* ok = nullptr) {
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* stmt = nullptr;
    if (ok) *ok = true;
    if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(FDb) << "\n" << sql;
      return rows;
    }
    bind(stmt);
    int step;
    while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const unsigned char* text = sqlite3_column_text(stmt, i);
        row.push_back(text ? NormalNumber(reinterpret_cast<const char*>(text)) : "NULL");
      }
      rows.push_back(std::move(row));
    }
    if (step != SQLITE_DONE) {
      if (ok) *ok = false;
      else ADD_FAILURE() << sqlite3_errmsg(FDb) << "\n" << sql;
    }
    sqlite3_finalize(stmt);
    return rows;
  }

 private:
  sqlite3* FDb = nullptr;
};

}  // namespace krvtest
