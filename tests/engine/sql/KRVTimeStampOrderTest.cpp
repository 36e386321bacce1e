// TIMESTAMPs on both sides of 1899-12-30 compare, sort and range by the
// moment they stand for, with and without an index, on memory and file
// tables, in files made by this program and by the program before it: a
// day before 1899-12-30 holds its time of day negative, and an index a file
// keeps holds such a day's times in that stored order, which SQL never
// takes for the values' order. The model is SQLite holding the same moments
// as ISO text, which sorts as the moments do, NULL as empty text, which
// sorts below them as a NULL column compared with a constant does here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "KRVSQLitePeer.h"
#include "KRVTestSql.h"
#include "KRVTestUtil.h"
#include "KRVTimeStampRows.h"

namespace timestamp_order_test {

// The statements checked, each moment written {yyyy-mm-dd hh:mm:ss}.
std::vector<std::string> Queries() {
  std::vector<std::string> queries = {
      "SELECT K FROM T ORDER BY TS, K",
      "SELECT K FROM T ORDER BY TS DESC, K",
      "SELECT K FROM T WHERE TS BETWEEN {1899-12-29 12:00:00} AND {1899-12-31 06:30:00} ORDER BY K",
  };
  for (const char* day : krvtest::kTimeStampDays) {
    const std::string date(day);
    queries.push_back("SELECT K FROM T WHERE TS >= {" + date + " 00:00:00} AND TS <= {" + date +
                      " 23:59:59} ORDER BY K");
    queries.push_back("SELECT K FROM T WHERE TS BETWEEN {" + date + " 00:00:01} AND {" + date +
                      " 18:45:30} ORDER BY TS");
    queries.push_back("SELECT K FROM T WHERE TS = (SELECT MAX(TS) FROM T WHERE TS < {" + date + " 12:00:00})");
    queries.push_back("SELECT K FROM T WHERE TS = (SELECT MIN(TS) FROM T WHERE TS > {" + date + " 06:30:00})");
    for (const char* time : {"00:00:00", "06:30:00", "12:00:00", "23:59:59"})
      for (const char* op : {">", "<", ">=", "<="})
        queries.push_back("SELECT K FROM T WHERE TS " + std::string(op) + " {" + date + " " + time + "} ORDER BY K");
  }
  return queries;
}

// A statement of Queries with each moment as `open` + moment + `close`.
std::string Written(std::string sql, const std::string& open, const std::string& close) {
  for (size_t at = sql.find('{'); at != std::string::npos; at = sql.find('{', at)) {
    sql.replace(at, 1, open);
    at = sql.find('}', at);
    sql.replace(at, 1, close);
  }
  return sql;
}
std::string Ours(const std::string& sql) { return Written(sql, "TIMESTAMP '", "'"); }
std::string Peers(const std::string& sql) { return Written(sql, "'", "'"); }

std::vector<std::string> Texts(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.empty() ? "" : row[0]);
  return out;
}

// Every query's rows on table T of `db` against the peer's.
void ExpectEveryQueryAsThePeer(const std::string& db, krvtest::TSQLitePeer& peer) {
  std::vector<std::string> queries = Queries();
  // Each row sought by its own moment.
  for (const std::string& moment : krvtest::TimeStampMoments())
    if (!moment.empty()) queries.push_back("SELECT K FROM T WHERE TS = {" + moment + "} ORDER BY K");
  for (const std::string& query : queries)
    EXPECT_EQ(krvtest::RowTexts(db, Ours(query)), Texts(peer.Query(Peers(query)))) << Ours(query);
}

// Table T of `db` with the rows, and an index on TS when `index` is not
// empty ("ASC" or "DESC"), and the same rows in the peer.
void MakeTable(const std::string& db, const std::string& index, krvtest::TSQLitePeer& peer) {
  krvtest::Exec(db, "CREATE TABLE T (K INTEGER, TS TIMESTAMP)");
  if (!index.empty()) krvtest::Exec(db, "CREATE INDEX IX ON T (TS " + index + ")");
  for (const std::string& insert : krvtest::TimeStampInserts(0, false)) krvtest::Exec(db, insert);
  peer.Exec("CREATE TABLE T (K INTEGER, TS TEXT)");
  for (const std::string& insert : krvtest::TimeStampInserts(0, true)) peer.Exec(insert);
}

TEST(TimeStampOrder, MomentsOnBothSidesOf18991230SortAndRangeAsTheyFollowEachOther) {
  krvtest::TScratchDatabase file;
  for (const std::string& db : {std::string("MEMORY"), file.Name()}) {
    for (const std::string index : {"", "ASC", "DESC"}) {
      SCOPED_TRACE(db + ", index " + (index.empty() ? "none" : index));
      krvtest::TSQLitePeer peer;
      MakeTable(db, index, peer);
      ExpectEveryQueryAsThePeer(db, peer);
      krvtest::Exec(db, "DROP TABLE T");
    }
  }
}

// The kept helper that made tests/data/timestamp-order/old-order.krv (see
// the README there) with the program before TIMESTAMPs compared by moment:
// run with --gtest_also_run_disabled_tests and KRV_FIXTURE_OUT naming the
// file to write.
TEST(TimeStampOrder, DISABLED_MakeOldOrderFile) {
  const char* out = std::getenv("KRV_FIXTURE_OUT");
  ASSERT_NE(out, nullptr);
  krvtest::TScratchDatabase::TOptions options;
  options.PageSize = 512;
  krvtest::TScratchDatabase db(options);
  krvtest::TSQLitePeer peer;
  MakeTable(db.Name(), "ASC", peer);
  db.Db.Close();
  std::filesystem::copy_file(db.FileName(), out, std::filesystem::copy_options::overwrite_existing);
}

// A file made before, whose index on TS holds the keys of each day before
// 1899-12-30 in the stored order (a later time first), is read by moment
// through that index, and the rows added now go into it in the same order:
// every query still answers as the peer.
TEST(TimeStampOrder, AFileMadeBeforeIsReadByMomentAndItsIndexKeepsItsOrder) {
  const std::string fixture = krvtest::OldTimeStampOrderFile();
  krvtest::TScratchDatabase::TOptions options;
  options.Make = [&](const std::string& fileName) { std::filesystem::copy_file(fixture, fileName); };
  krvtest::TScratchDatabase db(options);
  krvtest::TSQLitePeer peer;
  peer.Exec("CREATE TABLE T (K INTEGER, TS TEXT)");
  for (const std::string& insert : krvtest::TimeStampInserts(0, true)) peer.Exec(insert);
  ExpectEveryQueryAsThePeer(db.Name(), peer);
  for (const std::string& insert : krvtest::TimeStampInserts(100, false)) db.Exec(insert);
  for (const std::string& insert : krvtest::TimeStampInserts(100, true)) peer.Exec(insert);
  ExpectEveryQueryAsThePeer(db.Name(), peer);
}

}  // namespace timestamp_order_test
