// An index a database file keeps holds TIMESTAMP keys as files always have:
// by day, then by the stored time of day, which on a day before 1899-12-30
// (stored negative) puts a later time first. This program keeps that order
// in files made before it and in the files it makes, so either program can
// go on writing them; the table component reading through such an index
// shows it (SQL never takes it for the values' order), while the indexes of
// a memory table order by moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "KRVTestSql.h"
#include "KRVTestUtil.h"
#include "KRVTimeStampRows.h"
#include "engine/client/KRVTable.h"

namespace timestamp_index_test {

// The rows' K in the order of `before` on their moments (NULL, "", first).
template <class TBefore>
std::vector<std::string> KsInOrder(TBefore before) {
  const std::vector<std::string> moments = krvtest::TimeStampMoments();
  std::vector<size_t> ks(moments.size());
  for (size_t k = 0; k < ks.size(); ++k) ks[k] = k;
  std::sort(ks.begin(), ks.end(), [&](size_t a, size_t b) {
    return before(krvtest::TimeStampOfRow(moments, a), krvtest::TimeStampOfRow(moments, b));
  });
  std::vector<std::string> out;
  for (size_t k : ks) out.push_back(std::to_string(k));
  return out;
}

// ISO text sorts as the moments do.
std::vector<std::string> ByMoment() {
  return KsInOrder([](const std::string& a, const std::string& b) { return a < b; });
}

// By day, then, before 1899-12-30, the later time first.
std::vector<std::string> AsStored() {
  return KsInOrder([](const std::string& a, const std::string& b) {
    if (a.empty() || b.empty() || a.substr(0, 10) != b.substr(0, 10)) return a < b;
    return a.substr(0, 10) < "1899-12-30" ? a > b : a < b;
  });
}

// K of table T of `database` read through the component in the order of
// its index IX.
std::vector<std::string> Read(const std::string& database) {
  TKRVTable t;
  t.SetDatabaseName(database);
  t.SetTableName("T");
  t.SetIndexName("IX");
  t.Open();
  std::vector<std::string> ks;
  for (t.First(); !t.Eof(); t.Next()) ks.push_back(t.FieldByName("K")->GetAsString());
  t.Close();
  return ks;
}

TEST(TimeStampIndex, AFileKeepsTheStoredOrderOfItsIndexAndAMemoryTableOrdersByMoment) {
  const std::string fixture = krvtest::OldTimeStampOrderFile();
  krvtest::TScratchDatabase::TOptions options;
  options.Make = [&](const std::string& fileName) { std::filesystem::copy_file(fixture, fileName); };
  krvtest::TScratchDatabase old(options);
  EXPECT_EQ(Read(old.Name()), AsStored());
  // SQL reads the same file by moment.
  EXPECT_EQ(krvtest::RowTexts(old.Name(), "SELECT K FROM T ORDER BY TS"), ByMoment());

  // A file made now holds the same order; a memory table orders by moment.
  krvtest::TScratchDatabase::TOptions madeOptions;
  madeOptions.Name = "MADE";
  krvtest::TScratchDatabase made(madeOptions);
  for (const std::string& database : {made.Name(), std::string("MEMORY")}) {
    krvtest::Exec(database, "CREATE TABLE T (K INTEGER, TS TIMESTAMP)");
    krvtest::Exec(database, "CREATE INDEX IX ON T (TS)");
    for (const std::string& insert : krvtest::TimeStampInserts(0, false)) krvtest::Exec(database, insert);
    EXPECT_EQ(Read(database), database == "MEMORY" ? ByMoment() : AsStored()) << database;
    krvtest::Exec(database, "DROP TABLE T");
  }
}

}  // namespace timestamp_index_test
