// INSERT into tables with unique and plain indexes on integer and text
// keys, the keys ascending, descending, shuffled and taken already, with a
// rolled-back run before the committed one: SQLite given the same rows
// accepts and refuses the same ones, and every index finds SQLite's rows.
// The same work with the unique check's key place not handed to the insert
// gives the same refusals, word for word.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "KRVSQLitePeer.h"
#include "KRVTestDatabases.h"
#include "KRVTestSql.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLStatements.h"
#include "engine/storage/KRVBTreeRecordIndex.h"
#include "platform/dataset/KRVField.h"

namespace {

using TRows = std::vector<std::vector<std::string>>;

// One row of T (ID key, CODE unique, NAME plain) and of K (CODE text key,
// N unique).
struct TRow {
  int32_t Id;
  std::string Code;
  std::string Name;
};

std::string CodeOf(int32_t n) { return "C" + std::to_string(100000 + n * 37 % 9973); }
std::string NameOf(int32_t n) { return "N" + std::to_string(n % 97); }

enum class TOrder { Ascending, Descending, Shuffled };

// `count` rows from `base` in `order`; every fifth row takes an ID, and
// every seventh a CODE, that an earlier row of the batch has.
std::vector<TRow> Batch(int32_t base, int32_t count, TOrder order, uint32_t seed) {
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < count; ++i) ids.push_back(base + i);
  if (order == TOrder::Descending) std::reverse(ids.begin(), ids.end());
  if (order == TOrder::Shuffled) std::shuffle(ids.begin(), ids.end(), std::mt19937(seed));
  std::vector<TRow> rows;
  for (size_t i = 0; i < ids.size(); ++i) {
    TRow row{ids[i], CodeOf(ids[i]), NameOf(ids[i])};
    if (i > 0 && i % 5 == 0) row.Id = rows[i / 2].Id;
    else if (i > 0 && i % 7 == 0) row.Code = rows[i / 3].Code;
    rows.push_back(row);
  }
  return rows;
}

class InsertKeys : public ::testing::TestWithParam<TOrder> {
 protected:
  void SetUp() override {
    KRVRegisterClientSQLCommands();
    for (TSide* side : {&Placed, &Searched}) {
      side->Db.Point(side->Session);
      side->Session.SetConnected(true);
      for (const char* sql : {"CREATE TABLE T (ID INTEGER NOT NULL, CODE VARCHAR(12), NAME VARCHAR(10), "
                              "PRIMARY KEY (ID))",
                              "CREATE UNIQUE INDEX T_CODE ON T (CODE)", "CREATE INDEX T_NAME ON T (NAME)",
                              "CREATE TABLE K (CODE VARCHAR(8) NOT NULL, N INTEGER, PRIMARY KEY (CODE))",
                              "CREATE UNIQUE INDEX K_N ON K (N)"})
        krvtest::Exec(side->Sql(), sql);
    }
    Peer.Exec(
        "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, CODE VARCHAR(12), NAME VARCHAR(10));"
        "CREATE UNIQUE INDEX T_CODE ON T (CODE); CREATE INDEX T_NAME ON T (NAME);"
        "CREATE TABLE K (CODE VARCHAR(8) NOT NULL PRIMARY KEY, N INTEGER); CREATE UNIQUE INDEX K_N ON K (N);");
  }
  void TearDown() override {
    gKRVKeyPlaceFromCheck = true;
    for (TSide* side : {&Placed, &Searched}) side->Session.SetConnected(false);
  }

  // A database file worked on with or without the key place handed on.
  struct TSide {
    explicit TSide(bool handsPlaceOn) : HandsPlaceOn(handsPlaceOn) {}
    bool HandsPlaceOn;
    krvtest::TTestDatabase Db{true};
    TKRVLocalSession Session;
    std::vector<std::string> Refusals;
    krvtest::TSqlTarget Sql() { return {Db.Name, Session}; }
  };

  // Inserts `rows` into T and K (K's key and unique column from T's CODE
  // and ID) by one kept INSERT each, inside a transaction that ends as
  // `commit` says, on both sides and in SQLite; every row is accepted or
  // refused alike.
  void Run(const std::vector<TRow>& rows, bool commit) {
    std::vector<bool> peerOk;
    Peer.Exec("BEGIN");
    for (const TRow& row : rows) {
      const std::string id = std::to_string(row.Id);
      peerOk.push_back(Peer.TryExec("INSERT INTO T (ID, CODE, NAME) VALUES (" + id + ", '" + row.Code + "', '" +
                                    row.Name + "')"));
      peerOk.push_back(Peer.TryExec("INSERT INTO K (CODE, N) VALUES ('" + row.Code + "', " + id + ")"));
    }
    Peer.Exec(commit ? "COMMIT" : "ROLLBACK");
    for (TSide* side : {&Placed, &Searched}) {
      gKRVKeyPlaceFromCheck = side->HandsPlaceOn;
      side->Session.StartTransaction();
      TKRVQuery intoT;
      TKRVQuery intoK;
      for (TKRVQuery* q : {&intoT, &intoK}) {
        q->EngineSession = &side->Session;
        q->SetDatabaseName(side->Db.Name);
      }
      intoT.SetSQL("INSERT INTO T (ID, CODE, NAME) VALUES (:ID, :CODE, :NAME)");
      intoK.SetSQL("INSERT INTO K (CODE, N) VALUES (:CODE, :N)");
      size_t at = 0;
      auto attempt = [&](TKRVQuery& q) {
        bool ok = true;
        try {
          q.ExecSQL();
        } catch (const std::exception& e) {
          ok = false;
          side->Refusals.push_back(e.what());
        }
        EXPECT_EQ(ok, peerOk[at]) << "row " << at / 2 << (at % 2 ? " of K" : " of T");
        ++at;
      };
      for (const TRow& row : rows) {
        intoT.ParamByName("ID").SetAsInteger(row.Id);
        intoT.ParamByName("CODE").SetAsString(row.Code);
        intoT.ParamByName("NAME").SetAsString(row.Name);
        attempt(intoT);
        intoK.ParamByName("CODE").SetAsString(row.Code);
        intoK.ParamByName("N").SetAsInteger(row.Id);
        attempt(intoK);
      }
      if (commit)
        side->Session.Commit(true);
      else
        side->Session.Rollback();
    }
    gKRVKeyPlaceFromCheck = true;
  }

  // Each index read whole in its order, and every key looked up by each
  // index, on both sides against SQLite.
  void ExpectIndexesAsPeer(const std::vector<TRow>& probes) {
    const char* const reads[] = {
        "SELECT ID, CODE, NAME FROM T ORDER BY ID",
        "SELECT CODE, ID FROM T ORDER BY CODE",
        "SELECT NAME, ID FROM T ORDER BY NAME, ID",
        "SELECT CODE, N FROM K ORDER BY CODE",
        "SELECT N, CODE FROM K ORDER BY N",
    };
    for (TSide* side : {&Placed, &Searched})
      for (const char* sql : reads) EXPECT_EQ(krvtest::RowCells(side->Sql(), sql), Peer.Query(sql)) << sql;
    for (const TRow& row : probes) {
      const std::string id = std::to_string(row.Id);
      const std::string lookups[] = {
          "SELECT CODE, NAME FROM T WHERE ID = " + id,
          "SELECT ID FROM T WHERE CODE = '" + row.Code + "'",
          "SELECT ID FROM T WHERE NAME = '" + row.Name + "' ORDER BY ID",
          "SELECT N FROM K WHERE CODE = '" + row.Code + "'",
          "SELECT CODE FROM K WHERE N = " + id,
      };
      for (TSide* side : {&Placed, &Searched})
        for (const std::string& sql : lookups)
          ASSERT_EQ(krvtest::RowCells(side->Sql(), sql), Peer.Query(sql)) << sql;
    }
  }

  TSide Placed{true};
  TSide Searched{false};
  krvtest::TSQLitePeer Peer;
};

TEST_P(InsertKeys, EveryIndexFindsThePeersRowsAfterRollbackAndCommit) {
  const TOrder order = GetParam();
  // Enough rows for trees of more than one level on every index.
  const std::vector<TRow> first = Batch(0, 1500, order, 3);
  Run(first, false);
  ExpectIndexesAsPeer({first.begin(), first.begin() + 40});
  Run(first, true);
  // A second batch overlapping the first: keys between, before and after
  // those in the trees, and keys the first batch holds.
  const std::vector<TRow> second = Batch(1000, 1500, order, 4);
  Run(second, false);
  Run(second, true);
  std::vector<TRow> probes;
  for (size_t i = 0; i < first.size(); i += 23) probes.push_back(first[i]);
  for (size_t i = 0; i < second.size(); i += 23) probes.push_back(second[i]);
  probes.push_back({-1, "C0", "N"});
  probes.push_back({5000, "C999999", "Nx"});
  ExpectIndexesAsPeer(probes);
  EXPECT_FALSE(Placed.Refusals.empty());
  EXPECT_EQ(Placed.Refusals, Searched.Refusals);
}

INSTANTIATE_TEST_SUITE_P(Orders, InsertKeys,
                         ::testing::Values(TOrder::Ascending, TOrder::Descending, TOrder::Shuffled),
                         [](const ::testing::TestParamInfo<TOrder>& info) {
                           switch (info.param) {
                             case TOrder::Ascending: return std::string("Ascending");
                             case TOrder::Descending: return std::string("Descending");
                             default: return std::string("Shuffled");
                           }
                         });

// A key another session stored is refused here as any key taken, in
// either unique index: nothing of the row is written, its counter value
// included, and the next row goes in.
TEST(InsertKeysSessions, AKeyAnotherSessionStoredIsRefusedAndNothingIsWritten) {
  KRVRegisterClientSQLCommands();
  krvtest::TTestDatabase db{true};
  TKRVLocalSession reader;
  TKRVLocalSession writer;
  db.Point(reader, "READER", true);
  db.Point(writer, "WRITER", true);
  reader.SetConnected(true);
  writer.SetConnected(true);
  const krvtest::TSqlTarget mine{db.Name, reader};
  const krvtest::TSqlTarget theirs{db.Name, writer};
  krvtest::Exec(mine, "CREATE TABLE T (ID INTEGER NOT NULL, CODE VARCHAR(12), A AUTOINC, PRIMARY KEY (ID))");
  krvtest::Exec(mine, "CREATE UNIQUE INDEX T_CODE ON T (CODE)");
  TKRVQuery insert;
  insert.EngineSession = &reader;
  insert.SetDatabaseName(db.Name);
  insert.SetSQL("INSERT INTO T (ID, CODE) VALUES (:ID, :CODE)");
  auto put = [&](int32_t id, const std::string& code) {
    insert.ParamByName("ID").SetAsInteger(id);
    insert.ParamByName("CODE").SetAsString(code);
    insert.ExecSQL();
  };
  for (int32_t id = 1; id <= 300; ++id) put(id * 2, CodeOf(id));
  krvtest::Exec(theirs, "INSERT INTO T (ID, CODE) VALUES (3, 'THEIRS')");
  const std::vector<std::string> before = krvtest::RowTexts(mine, "SELECT ID, CODE, A FROM T ORDER BY ID");
  std::string byId;
  std::string byCode;
  try {
    put(3, "MINE");
  } catch (const std::exception& e) {
    byId = e.what();
  }
  try {
    put(5, "THEIRS");
  } catch (const std::exception& e) {
    byCode = e.what();
  }
  EXPECT_NE(byId, "");
  EXPECT_NE(byCode, "");
  EXPECT_NE(byId, byCode);
  EXPECT_EQ(krvtest::RowTexts(mine, "SELECT ID, CODE, A FROM T ORDER BY ID"), before);
  EXPECT_EQ(krvtest::RowTexts(theirs, "SELECT ID, CODE, A FROM T ORDER BY ID"), before);
  EXPECT_EQ(krvtest::RowTexts(mine, "SELECT ID FROM T WHERE CODE = 'MINE'"), std::vector<std::string>{});
  put(7, "NEXT");
  EXPECT_EQ(krvtest::RowTexts(theirs, "SELECT CODE FROM T WHERE ID = 7"), std::vector<std::string>{"NEXT"});
  reader.SetConnected(false);
  writer.SetConnected(false);
}

}  // namespace
