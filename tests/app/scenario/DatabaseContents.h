// A database's contents as text, for scenarios that compare what starts
// made of a database: every table, every row, and which tables differ.
#pragma once

#include <QString>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "KRVTestSql.h"
#include "engine/client/KRVDatabase.h"

// Tables of a database by name (upper case), each as the column names and
// the rows of a select, sorted, each one line of text.
using TContents = std::map<std::string, std::vector<std::string>>;

inline std::vector<std::string> Lines(const std::string& database, const std::string& sql) {
  const std::string text = krvtest::ResultText(database, sql);
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    if (end > at) lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (lines.size() > 1) std::sort(lines.begin() + 1, lines.end());
  return lines;
}

// Every table of `db`, every column.
inline TContents Contents(TKRVDatabase& db) {
  TKRVStringList names;
  db.GetTableNames(names);
  TContents contents;
  for (const std::string& name : names)
    contents[QString::fromStdString(name).toUpper().toStdString()] = Lines(db.DatabaseName(), "SELECT * FROM " + name);
  return contents;
}

// The tables of `before` in `db`, with the columns they have in `before`.
inline TContents ColumnsOf(TKRVDatabase& db, const TContents& before) {
  TContents contents;
  for (const auto& [name, lines] : before) {
    const std::string columns = QString::fromStdString(lines.at(0)).chopped(1).replace(';', ", ").toStdString();
    contents[name] = Lines(db.DatabaseName(), "SELECT " + columns + " FROM " + name);
  }
  return contents;
}

// The tables whose contents differ between `a` and `b`, with their line
// counts.
inline std::string Differences(const TContents& a, const TContents& b) {
  std::string out;
  std::map<std::string, int> names;
  for (const auto& [name, lines] : a) names[name] |= 1;
  for (const auto& [name, lines] : b) names[name] |= 2;
  for (const auto& [name, in] : names) {
    if (in == 3 && a.at(name) == b.at(name)) continue;
    out += name + " (" + (in & 1 ? std::to_string(a.at(name).size()) : "-") + " / " +
           (in & 2 ? std::to_string(b.at(name).size()) : "-") + " lines) ";
  }
  return out;
}
