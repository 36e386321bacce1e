// A WHERE no index serves is tested on every row of the table file in its
// stored order, and the rows that pass are read whole. The tests of a row
// read only the columns they name, so the columns a filter does not name
// must still come back whole and right in the rows found, whatever the
// rows before them held. Each filter runs here on a database file and in
// SQLite on the same rows; the rows found compare as multisets.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "KRVSQLitePeer.h"
#include "KRVTestDatabases.h"
#include "KRVTestSql.h"
#include "KRVTestUtil.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/disk/KRVDiskRecordManager.h"
#include "engine/sql/KRVAO.h"
#include "engine/sql/KRVExprNodes.h"
#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLStatements.h"
#include "engine/storage/KRVBTreeRecordIndex.h"
#include "engine/storage/KRVRecordBitmap.h"

namespace {

using TRows = std::vector<std::vector<std::string>>;

class FilteredScanTest : public ::testing::Test {
 protected:
  static krvtest::TTestDatabase::TOptions TOptionsWithPageSize(int32_t pageSize) {
    krvtest::TTestDatabase::TOptions options;
    options.PageSize = pageSize;
    return options;
  }
  void SetUp() override {
    KRVRegisterClientSQLCommands();
    Database.Point(Session);
    Session.SetConnected(true);
    // A wide row: the filtered columns sit between long ones it does not
    // name, and a memo column gives the row a BLOB field.
    const std::string columns =
        "ID INTEGER NOT NULL, LEAD VARCHAR(120), NAME VARCHAR(30), CITY VARCHAR(20), N INTEGER, "
        "NOTE MEMO, TAIL VARCHAR(200), PRIMARY KEY (ID)";
    Exec("CREATE TABLE P (" + columns + ")");
    Peer.Exec("CREATE TABLE P (ID INTEGER NOT NULL PRIMARY KEY, LEAD TEXT, NAME TEXT, CITY TEXT, N INTEGER, "
              "NOTE TEXT, TAIL TEXT)");
    AddRows(1, 90);
  }
  void TearDown() override { Session.SetConnected(false); }

  // Rows `from` to `to`, here and in SQLite.
  void AddRows(int from, int to) {
    static const char* const kNames[] = {"Johnson", "SMITH",  "anderson", "Lee",    "MASON",
                                         "Nelson",  "harris", "Sonia",    "WILSON", nullptr};
    static const char* const kCities[] = {"Oslo", "Bergen", "oslo", nullptr};
    static const char* const kNotes[] = {"sent twice", "PAID", nullptr, "son of the insured"};
    for (int id = from; id <= to; ++id) {
      auto text = [](const char* value) { return value ? "'" + std::string(value) + "'" : std::string("NULL"); };
      const std::string lead = "'" + std::string(static_cast<size_t>(40 + id % 70), static_cast<char>('a' + id % 26)) + "'";
      const std::string tail = id % 7 == 0 ? "NULL" : "'T" + std::to_string(id * 37) + "'";
      const std::string n = id % 11 == 0 ? "NULL" : std::to_string(id % 9);
      const std::string values = std::to_string(id) + ", " + lead + ", " + text(kNames[id % 10]) + ", " +
                                 text(kCities[id % 4]) + ", " + n + ", " + text(kNotes[id % 4]) + ", " + tail;
      const std::string insert = "INSERT INTO P (ID, LEAD, NAME, CITY, N, NOTE, TAIL) VALUES (" + values + ")";
      Exec(insert);
      Peer.Exec(insert);
    }
  }

  krvtest::TSqlTarget Sql() { return {Database.Name, Session}; }
  // A second session on the database, for changes made between or during
  // this session's reads.
  void ConnectOther() {
    Database.Point(Other);
    Other.SetConnected(true);
  }
  krvtest::TSqlTarget OtherSql() { return {Database.Name, Other}; }
  // A change committed by the second session, made in SQLite too.
  void CommitElsewhere(const std::string& sql) {
    krvtest::Exec(OtherSql(), sql);
    Peer.Exec(sql);
  }
  void Exec(const std::string& sql) { krvtest::Exec(Sql(), sql); }
  // Numbers in one form, rows sorted: the rows found as a multiset.
  static TRows AsMultiset(TRows rows) {
    for (auto& row : rows)
      for (auto& cell : row) cell = krvtest::NormalNumber(cell);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  TRows Rows(const std::string& sql) { return AsMultiset(krvtest::RowCells(Sql(), sql)); }
  TRows PeerRows(const std::string& sql) { return AsMultiset(Peer.Query(sql)); }

  // Pages of 16 KB, as the program's files have: a filter that passes a
  // few rows of each page reads them without copying the page.
  krvtest::TTestDatabase Database{true, TOptionsWithPageSize(16384)};
  TKRVLocalSession Session;
  krvtest::TSQLitePeer Peer;
  TKRVLocalSession Other;
};

TEST_F(FilteredScanTest, RowsFoundByAFilterComeBackWholeAsSQLiteFindsThem) {
  const char* const kFilters[] = {
      "UPPER(NAME) LIKE '%SON%'",
      "UPPER(NAME) LIKE '%SON%' AND N > 3",
      "CITY = 'Oslo' AND N >= 2",
      "NAME IS NULL OR CITY IS NULL",
      "N + ID > 60 AND TAIL IS NOT NULL",
      "NOTE LIKE '%son%'",
      "N IN (SELECT N FROM P WHERE CITY = 'Bergen')",
      "ID > 0",
  };
  for (const char* filter : kFilters) {
    const std::string sql = std::string("SELECT * FROM P WHERE ") + filter;
    const TRows expected = PeerRows(sql);
    EXPECT_FALSE(expected.empty()) << filter;
    EXPECT_EQ(Rows(sql), expected) << filter;
  }
}

// A filter opened again after another session deleted and changed rows on
// the pages it reads (and committed) finds the rows as they are now, as
// SQLite finds them: filters passing a few rows of each page, most of them,
// and every one, over pages of about 35 rows.
TEST_F(FilteredScanTest, AFilterOpenedAgainSeesAnotherSessionsCommittedChanges) {
  AddRows(91, 700);
  const char* const kFilters[] = {
      "UPPER(NAME) LIKE '%SON%' AND N = 1",
      "UPPER(NAME) LIKE '%SON%'",
      "NAME IS NOT NULL",
      "ID > 0",
  };
  ConnectOther();
  for (int round = 0; round < 3; ++round) {
    for (const char* filter : kFilters) {
      const std::string sql = std::string("SELECT * FROM P WHERE ") + filter;
      EXPECT_EQ(Rows(sql), PeerRows(sql)) << filter << " round " << round;
    }
    // Between two runs: rows gone and names changed on every page.
    std::string every7 = "0", every5 = "0";
    for (int id = 1; id <= 700; ++id) {
      if (id % 7 == round) every7 += ", " + std::to_string(id);
      if (id % 5 == round) every5 += ", " + std::to_string(id);
    }
    const std::string gone = "DELETE FROM P WHERE ID IN (" + every7 + ")";
    const std::string renamed = "UPDATE P SET NAME = 'MASON' WHERE ID IN (" + every5 + ") AND NAME IS NULL";
    for (const std::string& change : {gone, renamed}) {
      krvtest::Exec(OtherSql(), change);
      Peer.Exec(change);
    }
  }
  Other.SetConnected(false);
}

// Statements that walk the whole table page by page (read from the kept
// copy of each page after its first rows) find the rows SQLite finds and the
// walk that loads the page for every row finds, after another session
// deleted and inserted rows between two walks, and inside a transaction
// that empties whole pages and is rolled back.
TEST_F(FilteredScanTest, WholeTableWalksSeeChangesAsTheLoadingWalkAndSQLite) {
  AddRows(91, 700);
  // Narrow rows too (hundreds a page): walks copy only pages of small rows.
  Exec("CREATE TABLE Q (ID INTEGER NOT NULL, N INTEGER, PRIMARY KEY (ID))");
  Peer.Exec("CREATE TABLE Q (ID INTEGER NOT NULL PRIMARY KEY, N INTEGER)");
  Exec("INSERT INTO Q SELECT ID, N FROM P");
  Peer.Exec("INSERT INTO Q SELECT ID, N FROM P");
  const char* const kWalks[] = {
      "SELECT * FROM P",
      "SELECT COUNT(*), SUM(N), SUM(ID) FROM P",
      "SELECT N, COUNT(*), MAX(ID) FROM P GROUP BY N",
      "SELECT * FROM Q",
      "SELECT N, COUNT(*), SUM(ID) FROM Q GROUP BY N",
  };
  auto walked = [&](const char* sql) {
    const TRows rows = Rows(sql);
    krvtest::TSetForScope<bool> loading(gKRVWalkFromPageCopy, false);
    EXPECT_EQ(rows, Rows(sql)) << sql;
    return rows;
  };
  ConnectOther();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (const char* sql : kWalks) EXPECT_EQ(walked(sql), PeerRows(sql)) << sql;
    // Between two walks: rows gone from every page, rows added.
    std::string every7 = "0";
    for (int id = 1; id <= 700; ++id)
      if (id % 7 == round) every7 += ", " + std::to_string(id);
    std::vector<std::string> changes = {"DELETE FROM P WHERE ID IN (" + every7 + ")",
                                        "DELETE FROM Q WHERE ID IN (" + every7 + ")"};
    for (int id = 1000 + round * 40; id < 1040 + round * 40; ++id) {
      changes.push_back("INSERT INTO P (ID, NAME, N) VALUES (" + std::to_string(id) + ", 'NEW', " +
                        std::to_string(id % 5) + ")");
      changes.push_back("INSERT INTO Q (ID, N) VALUES (" + std::to_string(id) + ", " + std::to_string(id % 5) + ")");
    }
    for (const std::string& change : changes) {
      krvtest::Exec(OtherSql(), change);
      Peer.Exec(change);
    }
    // Whole pages emptied and rows changed inside a transaction, then
    // rolled back: the walks see the changes, then the rows as before.
    Exec("START TRANSACTION");
    Exec("DELETE FROM P WHERE ID BETWEEN 100 AND 300");
    Exec("UPDATE P SET N = 99 WHERE ID > 600");
    Exec("UPDATE P SET N = N + 1");
    Exec("DELETE FROM Q WHERE ID BETWEEN 50 AND 400");
    Exec("UPDATE Q SET N = N + 1");
    const TRows inside = walked("SELECT COUNT(*), SUM(N), SUM(ID) FROM P");
    EXPECT_NE(inside, PeerRows("SELECT COUNT(*), SUM(N), SUM(ID) FROM P"));
    for (const char* sql : kWalks) walked(sql);
    Exec("ROLLBACK");
  }
  for (const char* sql : kWalks) EXPECT_EQ(walked(sql), PeerRows(sql)) << sql;
  Other.SetConnected(false);
}

// A result filled from a table's columns alone has the walk read only those
// columns of each record after the first: the rows (in their order) equal
// those of the walk reading whole records (the switch off), those of the
// result columns moved one by one instead of in runs, those of the walk
// copying whole pages instead of the read columns' bytes, and SQLite's,
// over a wide table without BLOB fields, with NULLs, blanks and accents in
// the columns read and the columns left, ordered, filtered, through a
// derived table, beside a computed column and an outer join; after another
// session changed rows between runs; inside a transaction of this session
// that is rolled back; and a statement reading every column right after
// one reading a few, on the same table.
TEST_F(FilteredScanTest, ResultsReadingSomeColumnsMatchWholeRecordsAndSQLite) {
  Exec("CREATE TABLE R (ID INTEGER NOT NULL, LEAD VARCHAR(120), NAME VARCHAR(29), CITY VARCHAR(20), N INTEGER, "
       "F FLOAT, TAIL VARCHAR(200), PRIMARY KEY (ID))");
  Peer.Exec("CREATE TABLE R (ID INTEGER NOT NULL PRIMARY KEY, LEAD TEXT, NAME TEXT, CITY TEXT, N INTEGER, F REAL, "
            "TAIL TEXT)");
  static const char* const kNames[] = {"Smith, Ann", "SMITH, ANN", "\xC9mile", "\xE9mile", " ", "O'Neil", nullptr,
                                       "Mason"};
  auto text = [](const char* value) {
    if (!value) return std::string("NULL");
    std::string quoted = "'";
    for (const char* c = value; *c; ++c) quoted += *c == '\'' ? "''" : std::string(1, *c);
    return quoted + "'";
  };
  auto insert = [&](int id, const std::string& name) {
    return "INSERT INTO R (ID, LEAD, NAME, CITY, N, F, TAIL) VALUES (" + std::to_string(id) + ", '" +
           std::string(static_cast<size_t>(30 + id % 90), static_cast<char>('a' + id % 26)) + "', " + name + ", " +
           (id % 6 == 0 ? std::string("NULL") : text(id % 2 ? "Oslo" : "\xC5s")) + ", " +
           (id % 11 == 0 ? std::string("NULL") : std::to_string(id % 9)) + ", " +
           (id % 13 == 0 ? std::string("NULL") : std::to_string(id % 40) + ".5") + ", " +
           (id % 7 == 0 ? std::string("NULL") : "'T" + std::to_string(id * 37) + "'") + ")";
  };
  for (int id = 1; id <= 600; ++id) {
    const std::string sql = insert(id, text(kNames[id % std::size(kNames)]));
    Exec(sql);
    Peer.Exec(sql);
  }
  const char* const kStatements[] = {
      "SELECT NAME, ID, CITY FROM R",
      "SELECT ID, NAME, N, F FROM R ORDER BY NAME, ID",
      "SELECT CITY, TAIL FROM R ORDER BY ID DESC",
      "SELECT ID, F FROM R ORDER BY CITY, ID",
      "SELECT ID, NAME FROM R WHERE UPPER(NAME) LIKE '%SON%' OR N = 3",
      "SELECT ID, CITY FROM R WHERE N IN (SELECT N FROM R WHERE F > 30)",
      "SELECT X.CITY, X.ID FROM (SELECT ID, CITY, F FROM R WHERE F IS NOT NULL) X ORDER BY X.ID",
      "SELECT ID, N + 1, NAME FROM R ORDER BY ID",
      "SELECT A.ID, A.NAME, B.CITY FROM R A LEFT JOIN R B ON A.N = B.ID ORDER BY A.ID",
      "SELECT * FROM R",
  };
  // Each statement against whole records read (same rows, same order) and
  // SQLite (as a multiset), then every column of the table at once.
  auto check = [&](bool peer) {
    for (const char* sql : kStatements) {
      const TRows rows = krvtest::RowCells(Sql(), sql);
      {
        krvtest::TSetForScope<bool> whole(gKRVReadCopiedFieldsOnly, false);
        EXPECT_EQ(rows, krvtest::RowCells(Sql(), sql)) << sql;
      }
      {
        krvtest::TSetForScope<bool> oneByOne(gKRVCopyResultRuns, false);
        EXPECT_EQ(rows, krvtest::RowCells(Sql(), sql)) << sql;
      }
      {
        krvtest::TSetForScope<bool> wholePages(gKRVWalkCopiesReadFieldsOnly, false);
        EXPECT_EQ(rows, krvtest::RowCells(Sql(), sql)) << sql;
      }
      // Every column right after: nothing of the narrow read stays behind.
      const TRows all = Rows("SELECT * FROM R");
      if (peer) {
        EXPECT_EQ(AsMultiset(rows), PeerRows(sql)) << sql;
        EXPECT_EQ(all, PeerRows("SELECT * FROM R")) << "after " << sql;
      } else {
        krvtest::TSetForScope<bool> whole(gKRVReadCopiedFieldsOnly, false);
        EXPECT_EQ(all, Rows("SELECT * FROM R")) << "after " << sql;
      }
    }
  };
  ConnectOther();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    check(true);
    // Between two runs: rows gone from every page, columns read and left
    // changed, rows added.
    std::string every7 = "0", every5 = "0";
    for (int id = 1; id <= 700; ++id) {
      if (id % 7 == round) every7 += ", " + std::to_string(id);
      if (id % 5 == round) every5 += ", " + std::to_string(id);
    }
    std::vector<std::string> changes = {
        "DELETE FROM R WHERE ID IN (" + every7 + ")",
        "UPDATE R SET NAME = 'MASON', TAIL = NULL WHERE ID IN (" + every5 + ") AND NAME IS NULL",
        "UPDATE R SET LEAD = 'x', CITY = NULL, F = F + 1 WHERE ID IN (" + every5 + ")"};
    for (int id = 650 + round * 20; id < 670 + round * 20; ++id) changes.push_back(insert(id, text(kNames[id % 8])));
    for (const std::string& change : changes) {
      krvtest::Exec(OtherSql(), change);
      Peer.Exec(change);
    }
  }
  check(true);
  // This session's own changes inside a transaction, then rolled back.
  Exec("START TRANSACTION");
  Exec("DELETE FROM R WHERE ID BETWEEN 100 AND 300");
  Exec("UPDATE R SET NAME = NULL, N = 99 WHERE ID > 500");
  check(false);
  Exec("ROLLBACK");
  check(true);
  Other.SetConnected(false);
}

// A walk in the order of an index reads each record by its id, from page to
// page in no order, and keeps copies of the pages of small rows it reads
// often: its rows, in order, are SQLite's and those of the walk that loads
// the page for every row and steps through GotoNext / GotoPrior instead of
// along the leaf in place, after another session's committed changes between
// two walks, inside a transaction that changes rows and is rolled back, and
// while another session commits changes half-way through an open walk.
TEST_F(FilteredScanTest, IndexOrderWalksSeeChangesAsTheLoadingWalkAndSQLite) {
  // Narrow rows, hundreds a page; unique names in an order unlike the ids'.
  Exec("CREATE TABLE R (ID INTEGER NOT NULL, NAME VARCHAR(20), N INTEGER, PRIMARY KEY (ID))");
  Exec("CREATE INDEX R_NAME ON R (NAME)");
  Peer.Exec("CREATE TABLE R (ID INTEGER NOT NULL PRIMARY KEY, NAME TEXT, N INTEGER)");
  Peer.Exec("CREATE INDEX R_NAME ON R (NAME)");
  Exec("START TRANSACTION");
  Peer.Exec("BEGIN");
  auto nameOf = [](int id, int salt) {
    return "'N" + std::to_string(100000 + (id * 7919 + salt * 104729) % 900000) + "'";
  };
  for (int id = 1; id <= 3000; ++id) {
    const std::string insert = "INSERT INTO R (ID, NAME, N) VALUES (" + std::to_string(id) + ", " + nameOf(id, 0) +
                               ", " + (id % 13 == 0 ? std::string("NULL") : std::to_string(id % 17)) + ")";
    Exec(insert);
    Peer.Exec(insert);
  }
  Exec("COMMIT");
  Peer.Exec("COMMIT");
  const char* const kWalks[] = {
      "SELECT ID, NAME, N FROM R ORDER BY NAME",
      "SELECT ID, N FROM R ORDER BY NAME DESC",
      "SELECT NAME, ID FROM R WHERE NAME >= 'N3' AND NAME < 'N6' ORDER BY NAME",
  };
  auto ordered = [&](const std::string& sql) {
    std::vector<std::vector<std::string>> rows = krvtest::RowCells(Sql(), sql);
    for (auto& row : rows)
      for (auto& cell : row) cell = krvtest::NormalNumber(cell);
    return rows;
  };
  auto peerOrdered = [&](const std::string& sql) {
    std::vector<std::vector<std::string>> rows = Peer.Query(sql);
    for (auto& row : rows)
      for (auto& cell : row) cell = krvtest::NormalNumber(cell);
    return rows;
  };
  auto walked = [&](const char* sql) {
    const auto rows = ordered(sql);
    {
      krvtest::TSetForScope<bool> throughGotoNext(gKRVIndexStepInPlace, false);
      EXPECT_EQ(rows, ordered(sql)) << sql;
    }
    {
      krvtest::TSetForScope<bool> noHint(gKRVIndexWalkPrefetch, false);
      EXPECT_EQ(rows, ordered(sql)) << sql;
    }
    {
      krvtest::TSetForScope<bool> throughTakeRecordAt(gKRVIndexStepInOneFrame, false);
      EXPECT_EQ(rows, ordered(sql)) << sql;
    }
    {
      krvtest::TSetForScope<bool> throughGetRecord(gKRVStepAsksWhetherRecordExists, false);
      EXPECT_EQ(rows, ordered(sql)) << sql;
    }
    krvtest::TSetForScope<bool> loading(gKRVReadByIdFromPageCopies, false);
    EXPECT_EQ(rows, ordered(sql)) << sql;
    return rows;
  };
  ConnectOther();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (const char* sql : kWalks) EXPECT_EQ(walked(sql), peerOrdered(sql)) << sql;
    // Between two walks: rows renamed, gone and added on every page.
    const std::string r = std::to_string(round);
    CommitElsewhere("UPDATE R SET NAME = 'M' || NAME, N = N + 1 WHERE ID - (ID / 11) * 11 = " + r);
    CommitElsewhere("DELETE FROM R WHERE ID - (ID / 9) * 9 = " + r);
    for (int id = 4000 + round * 30; id < 4030 + round * 30; ++id)
      CommitElsewhere("INSERT INTO R (ID, NAME, N) VALUES (" + std::to_string(id) + ", " + nameOf(id, 1) + ", 1)");
    // Inside a transaction, then rolled back: the walks see the changes,
    // then the rows as before.
    Exec("START TRANSACTION");
    Peer.Exec("BEGIN");
    for (const std::string& change : {std::string("DELETE FROM R WHERE ID BETWEEN 200 AND 900"),
                                      std::string("UPDATE R SET NAME = 'A' || NAME WHERE ID > 2500"),
                                      std::string("UPDATE R SET N = N * 2")}) {
      Exec(change);
      Peer.Exec(change);
    }
    for (const char* sql : kWalks) EXPECT_EQ(walked(sql), peerOrdered(sql)) << sql;
    Exec("ROLLBACK");
    Peer.Exec("ROLLBACK");
    for (const char* sql : kWalks) EXPECT_EQ(walked(sql), peerOrdered(sql)) << sql;
  }
  // An open walk read half-way, another session's committed change of rows
  // on every page, the rest of the walk: the same rows with the copies and
  // the step in place and without them.
  auto halfThenChanged = [&](bool copies, int salt) {
    krvtest::TSetForScope<bool> setting(gKRVReadByIdFromPageCopies, copies);
    krvtest::TSetForScope<bool> inPlace(gKRVIndexStepInPlace, copies);
    krvtest::TSetForScope<bool> hint(gKRVIndexWalkPrefetch, copies);
    krvtest::TSetForScope<bool> asked(gKRVStepAsksWhetherRecordExists, copies);
    krvtest::TSetForScope<bool> oneFrame(gKRVIndexStepInOneFrame, copies);
    TKRVQuery q;
    q.EngineSession = &Session;
    q.SetDatabaseName(Database.Name);
    q.SetSQL(kWalks[0]);
    q.Open();
    std::vector<std::string> seen;
    for (int i = 0; i < 1000 && !q.Eof(); ++i, q.Next())
      seen.push_back(q.Field(0)->GetAsString() + "|" + q.Field(1)->GetAsString() + "|" + q.Field(2)->GetAsString());
    const std::string fifth = " WHERE ID - (ID / 5) * 5 = 0";
    krvtest::Exec(OtherSql(), "UPDATE R SET N = N + " + std::to_string(salt) + fifth);
    for (; !q.Eof(); q.Next())
      seen.push_back(q.Field(0)->GetAsString() + "|" + q.Field(1)->GetAsString() + "|" + q.Field(2)->GetAsString());
    q.Close();
    krvtest::Exec(OtherSql(), "UPDATE R SET N = N - " + std::to_string(salt) + fifth);
    return seen;
  };
  const std::vector<std::string> fromCopies = halfThenChanged(true, 77);
  EXPECT_EQ(fromCopies, halfThenChanged(false, 77));
  // The change showed in the second half.
  EXPECT_NE(std::find_if(fromCopies.begin() + 1000, fromCopies.end(),
                         [](const std::string& row) { return row.find("|77") != std::string::npos; }),
            fromCopies.end());
  Other.SetConnected(false);
}

// A walk in the order of an index over repeated names and NULLs hints the
// record manager at the records a few entries on, and asks it before each
// step whether the record it stands on is still there without a request:
// the rows it reads, in order, are those of the walk without the hints, of
// the walk asking through GetRecord and of the walk that loads every page,
// and SQLite's; with another session deleting rows just ahead of the open
// walk (now and then the walker's own) and adding rows of the walker's name
// between its steps, and with the index dropped and made again (descending)
// between walks.
TEST_F(FilteredScanTest, IndexOrderWalksOverRepeatedNamesReadTheSameRowsWithTheHintAndTheExistenceQuestion) {
  auto nameOf = [](int id) {
    return id % 9 == 0 ? std::string("NULL") : "'K" + std::to_string(100 + (id * 37) % 61) + "'";
  };
  auto insert = [&](int id, const std::string& name) {
    return "INSERT INTO W (ID, NAME, N) VALUES (" + std::to_string(id) + ", " + name + ", " +
           std::to_string(id % 23) + ")";
  };
  ConnectOther();
  // The table made afresh, the same rows each time (ids in an order unlike
  // the names': records of one name lie on many pages).
  auto fill = [&](const char* direction) {
    Exec("DROP TABLE IF EXISTS W");
    Peer.Exec("DROP TABLE IF EXISTS W");
    Exec("CREATE TABLE W (ID INTEGER NOT NULL, NAME VARCHAR(20), N INTEGER, PRIMARY KEY (ID))");
    Exec(std::string("CREATE INDEX W_NAME ON W (NAME ") + direction + ")");
    Peer.Exec("CREATE TABLE W (ID INTEGER NOT NULL PRIMARY KEY, NAME TEXT, N INTEGER)");
    Exec("START TRANSACTION");
    for (int i = 0; i < 4000; ++i) {
      const int id = (i * 1597) % 4000 + 1;
      Exec(insert(id, nameOf(id)));
      Peer.Exec(insert(id, nameOf(id)));
    }
    Exec("COMMIT");
  };
  auto cells = [](TKRVQuery& q) {
    return q.Field(0)->GetAsString() + "|" + q.Field(1)->GetAsString() + "|" + q.Field(2)->GetAsString();
  };
  // An open walk; every 97 steps the other session deletes the rows of the
  // next ten ids and adds two rows of the name the walker stands on.
  auto walkWithChanges = [&](const char* sql, bool hint, bool asked) {
    krvtest::TSetForScope<bool> setting(gKRVIndexWalkPrefetch, hint);
    krvtest::TSetForScope<bool> asking(gKRVStepAsksWhetherRecordExists, asked);
    krvtest::TSetForScope<bool> oneFrame(gKRVIndexStepInOneFrame, asked);
    TKRVQuery q;
    q.EngineSession = &Session;
    q.SetDatabaseName(Database.Name);
    q.SetSQL(sql);
    q.Open();
    std::vector<std::string> seen;
    int added = 9000;
    for (int step = 1; !q.Eof(); q.Next(), ++step) {
      seen.push_back(cells(q));
      if (step % 97 != 0) continue;
      const int at = static_cast<int>(q.Field(1)->GetAsInteger());
      const int from = step % 194 == 0 ? at : at + 1;
      CommitElsewhere("DELETE FROM W WHERE ID >= " + std::to_string(from) + " AND ID <= " + std::to_string(at + 10));
      const std::string name = q.Field(0)->IsNull() ? std::string("NULL") : "'" + q.Field(0)->GetAsString() + "'";
      for (int k = 0; k < 2; ++k) CommitElsewhere(insert(++added, name));
    }
    q.Close();
    return seen;
  };
  for (const char* direction : {"ASC", "DESC"}) {
    SCOPED_TRACE(direction);
    fill(direction);
    for (const char* sql : {"SELECT NAME, ID, N FROM W ORDER BY NAME", "SELECT NAME, ID, N FROM W ORDER BY NAME DESC"}) {
      const TRows rows = krvtest::RowCells(Sql(), sql);
      {
        krvtest::TSetForScope<bool> noHint(gKRVIndexWalkPrefetch, false);
        EXPECT_EQ(rows, krvtest::RowCells(Sql(), sql)) << sql;
      }
      {
        krvtest::TSetForScope<bool> throughGetRecord(gKRVStepAsksWhetherRecordExists, false);
        EXPECT_EQ(rows, krvtest::RowCells(Sql(), sql)) << sql;
      }
      {
        krvtest::TSetForScope<bool> throughTakeRecordAt(gKRVIndexStepInOneFrame, false);
        EXPECT_EQ(rows, krvtest::RowCells(Sql(), sql)) << sql;
      }
      {
        krvtest::TSetForScope<bool> loading(gKRVReadByIdFromPageCopies, false);
        EXPECT_EQ(rows, krvtest::RowCells(Sql(), sql)) << sql;
      }
      EXPECT_EQ(AsMultiset(rows), PeerRows(sql)) << sql;
    }
    const char* const kOpenWalk = "SELECT NAME, ID, N FROM W ORDER BY NAME";
    const std::vector<std::string> hinted = walkWithChanges(kOpenWalk, true, true);
    EXPECT_EQ(Rows("SELECT * FROM W"), PeerRows("SELECT * FROM W"));
    fill(direction);
    EXPECT_EQ(hinted, walkWithChanges(kOpenWalk, false, false));
    EXPECT_GT(hinted.size(), 3000u);
  }
  Other.SetConnected(false);
}

// A key range read in the table's stored order places the rows of the
// range in the cursor's record bitmap, taking the entries of each index leaf
// together: the rows, in their order, are those of the scan stepping entry
// by entry (the switch off), and SQLite's; over ranges of the primary key
// and of a plain and a two-column index, crossing many leaves, with filters
// beside the key (which test each row) and partial keys; UPDATE and DELETE
// choosing their rows the same way; after another session's committed
// changes between runs, inside a transaction rolled back, and with another
// session committing changes half-way through an open read.
TEST_F(FilteredScanTest, KeyRangesInStoredOrderFindTheRowsOfTheStepByStepScanAndSQLite) {
  Exec("CREATE TABLE K (ID INTEGER NOT NULL, NAME VARCHAR(20), G INTEGER, N INTEGER, PRIMARY KEY (ID))");
  Exec("CREATE INDEX K_NAME ON K (NAME)");
  Exec("CREATE INDEX K_GN ON K (G, N)");
  Peer.Exec("CREATE TABLE K (ID INTEGER NOT NULL PRIMARY KEY, NAME TEXT, G INTEGER, N INTEGER)");
  auto both = [&](const std::string& sql) {
    Exec(sql);
    Peer.Exec(sql);
  };
  // Ids inserted out of order: the stored order is not the key order.
  auto insert = [](int id, int salt) {
    return "INSERT INTO K (ID, NAME, G, N) VALUES (" + std::to_string(id) + ", " +
           (id % 17 == 0 ? std::string("NULL") : "'N" + std::to_string(100000 + (id * 7919 + salt) % 900000) + "'") +
           ", " + std::to_string(id % 23) + ", " + (id % 13 == 0 ? std::string("NULL") : std::to_string(id % 50)) +
           ")";
  };
  Exec("START TRANSACTION");
  Peer.Exec("BEGIN");
  for (int i = 0; i < 6000; ++i) both(insert((i * 2713) % 6000 + 1, 0));
  Exec("COMMIT");
  Peer.Exec("COMMIT");
  const char* const kReads[] = {
      "SELECT ID, NAME FROM K WHERE ID >= 1000 AND ID < 5000",
      "SELECT ID, N FROM K WHERE ID > 10 AND ID <= 5990",
      "SELECT ID FROM K WHERE ID >= 2999",
      "SELECT ID, G FROM K WHERE ID < 4000 AND N > 20",
      "SELECT ID FROM K WHERE ID BETWEEN 1500 AND 1502",
      "SELECT ID FROM K WHERE ID = 3333",
      "SELECT ID, NAME FROM K WHERE NAME >= 'N2' AND NAME < 'N7'",
      "SELECT ID, NAME FROM K WHERE NAME LIKE 'N3%'",
      "SELECT ID, N FROM K WHERE G = 7 AND N >= 10",
      "SELECT ID FROM K WHERE G >= 3 AND G < 20",
      "SELECT COUNT(*), SUM(N) FROM K WHERE ID >= 100 AND ID < 5900",
  };
  auto read = [&](const std::string& sql) {
    const TRows rows = krvtest::RowCells(Sql(), sql);
    {
      krvtest::TSetForScope<bool> stepping(gKRVRangeIdsByLeaf, false);
      EXPECT_EQ(rows, krvtest::RowCells(Sql(), sql)) << sql;
    }
    {
      krvtest::TSetForScope<bool> byArray(gKRVBitmapWordWalk, false);
      krvtest::TSetForScope<bool> byTable(gKRVRowsWorkedOutInPlace, false);
      EXPECT_EQ(rows, krvtest::RowCells(Sql(), sql)) << sql;
    }
    krvtest::TSetForScope<bool> searching(gKRVMoveByRowBitmap, false);
    EXPECT_EQ(rows, krvtest::RowCells(Sql(), sql)) << sql;
    return AsMultiset(rows);
  };
  // UPDATE and DELETE over ranges in a transaction, then the table whole;
  // rolled back.
  auto changedByRange = [&]() {
    Exec("START TRANSACTION");
    Exec("UPDATE K SET N = N + 1000 WHERE ID >= 700 AND ID < 4300");
    Exec("DELETE FROM K WHERE ID > 2000 AND ID <= 3000");
    Exec("DELETE FROM K WHERE G >= 5 AND G < 8");
    const TRows rows = Rows("SELECT * FROM K");
    Exec("ROLLBACK");
    return rows;
  };
  ConnectOther();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (const char* sql : kReads) EXPECT_EQ(read(sql), PeerRows(sql)) << sql;
    const TRows changed = changedByRange();
    {
      krvtest::TSetForScope<bool> stepping(gKRVRangeIdsByLeaf, false);
      krvtest::TSetForScope<bool> byTable(gKRVRowsWorkedOutInPlace, false);
      EXPECT_EQ(changed, changedByRange());
    }
    Peer.Exec("BEGIN");
    Peer.Exec("UPDATE K SET N = N + 1000 WHERE ID >= 700 AND ID < 4300");
    Peer.Exec("DELETE FROM K WHERE ID > 2000 AND ID <= 3000");
    Peer.Exec("DELETE FROM K WHERE G >= 5 AND G < 8");
    EXPECT_EQ(changed, PeerRows("SELECT * FROM K"));
    Peer.Exec("ROLLBACK");
    // Between two runs: rows gone, renamed and added across the ranges.
    const std::string r = std::to_string(round);
    CommitElsewhere("DELETE FROM K WHERE ID - (ID / 9) * 9 = " + r);
    CommitElsewhere("UPDATE K SET NAME = 'M' || NAME, G = G + 1 WHERE ID - (ID / 11) * 11 = " + r + " AND NAME IS NOT NULL");
    for (int id = 6100 + round * 50; id < 6150 + round * 50; ++id) CommitElsewhere(insert(id, 1));
    for (int id = 1 + round; id <= 6000; id += 97) CommitElsewhere("DELETE FROM K WHERE ID = " + std::to_string(id));
    for (int id = 1 + round; id <= 6000; id += 97) CommitElsewhere(insert(id, 2));
    // Inside a transaction of this session, then rolled back.
    Exec("START TRANSACTION");
    Peer.Exec("BEGIN");
    both("DELETE FROM K WHERE ID BETWEEN 1200 AND 2600");
    both("UPDATE K SET N = N * 2 WHERE ID > 3000");
    for (int id = 7000 + round * 10; id < 7010 + round * 10; ++id) both(insert(id, 3));
    for (const char* sql : kReads) EXPECT_EQ(read(sql), PeerRows(sql)) << sql;
    Exec("ROLLBACK");
    Peer.Exec("ROLLBACK");
  }
  for (const char* sql : kReads) EXPECT_EQ(read(sql), PeerRows(sql)) << sql;
  // Two open reads of a range, one taking the leaves' entries together and
  // moving through the bitmap directly, one stepping entry by entry and
  // moving through the planned search, each read half-way; another session's
  // committed changes in the range (rows gone, changed, added); the rest of
  // both reads: the same rows, the changes seen.
  TKRVQuery reads[2];
  std::vector<std::string> seen[2];
  auto step = [&](int which, int rows) {
    krvtest::TSetForScope<bool> setting(gKRVRangeIdsByLeaf, which == 0);
    krvtest::TSetForScope<bool> moving(gKRVMoveByRowBitmap, which == 0);
    krvtest::TSetForScope<bool> byWord(gKRVBitmapWordWalk, which == 0);
    krvtest::TSetForScope<bool> rowsInPlace(gKRVRowsWorkedOutInPlace, which == 0);
    TKRVQuery& q = reads[which];
    if (!q.Active()) {
      q.EngineSession = &Session;
      q.SetDatabaseName(Database.Name);
      q.SetSQL("SELECT ID, N FROM K WHERE ID >= 500 AND ID < 5500");
      q.Open();
    }
    for (int i = 0; i < rows && !q.Eof(); ++i, q.Next())
      seen[which].push_back(q.Field(0)->GetAsString() + "|" + q.Field(1)->GetAsString());
  };
  step(0, 1500);
  step(1, 1500);
  krvtest::Exec(OtherSql(), "UPDATE K SET N = 777 WHERE ID - (ID / 5) * 5 = 0");
  krvtest::Exec(OtherSql(), "DELETE FROM K WHERE ID - (ID / 7) * 7 = 1");
  krvtest::Exec(OtherSql(), insert(5400, 4));
  step(0, 100000);
  step(1, 100000);
  EXPECT_EQ(seen[0], seen[1]);
  ASSERT_GT(seen[0].size(), 1500u);
  EXPECT_NE(std::find_if(seen[0].begin() + 1500, seen[0].end(),
                         [](const std::string& row) { return row.find("|777") != std::string::npos; }),
            seen[0].end());
  EXPECT_NE(std::find(seen[0].begin() + 1500, seen[0].end(), "5400|0"), seen[0].end());
  for (TKRVQuery& q : reads) q.Close();
  Other.SetConnected(false);
}

// UPPER(column) LIKE a pattern that is its own upper case matches the column
// ignoring case where it lies: the rows equal those of the upper-cased copy
// (the switch off) and SQLite's, with NULL names, wildcards, an escape,
// and patterns that are not their own upper case (which take the copy);
// accented names against the copy only (SQLite's UPPER leaves them).
TEST_F(FilteredScanTest, UpperLikeMatchesAsTheUpperCasedCopy) {
  for (const char* change :
       {"UPDATE P SET NAME = 'Sa_son' WHERE ID = 4", "UPDATE P SET NAME = 'son%' WHERE ID = 14",
        "UPDATE P SET NAME = '\xE9mile' WHERE ID = 24", "UPDATE P SET NAME = '\xC9MILE' WHERE ID = 34",
        "UPDATE P SET NAME = 'ma\xFFson' WHERE ID = 44"}) {
    Exec(change);
    Peer.Exec(change);
  }
  // Not against SQLite: a lower-case pattern (SQLite's LIKE ignores case),
  // '%' (a NULL name here reads as the empty text, which it matches;
  // SQLite's NULL matches nothing) and accents.
  struct TLikeCase {
    const char* Pattern;
    bool Peer;  // SQLite agrees
  };
  const TLikeCase cases[] = {
      {"'%SON%'", true},     {"'S%'", true},          {"'%SON'", true},        {"'_O%'", true},
      {"'%A!_S%' ESCAPE '!'", true}, {"'SON!%' ESCAPE '!'", true}, {"'%son%'", false}, {"'MASON'", true},
      {"'%'", false},         {"'%\xC9MILE%'", false}, {"'%\xE9MILE%'", false}, {"'%\x9FSON%'", false},
  };
  for (const TLikeCase& c : cases) {
    const std::string sql = std::string("SELECT ID, NAME FROM P WHERE UPPER(NAME) LIKE ") + c.Pattern;
    const TRows rows = Rows(sql);
    if (c.Peer) {
      EXPECT_EQ(rows, PeerRows(sql)) << c.Pattern;
    }
    krvtest::TSetForScope<bool> copy(gKRVLikeFoldsInPlace, false);
    EXPECT_EQ(rows, Rows(sql)) << c.Pattern;
  }
  // The accented rows are found at all.
  EXPECT_EQ(Rows("SELECT ID FROM P WHERE UPPER(NAME) LIKE '%\xC9MILE%'"), (TRows{{"24"}, {"34"}}));
  EXPECT_EQ(Rows("SELECT ID FROM P WHERE UPPER(NAME) LIKE '%\x9FSON%'"), (TRows{{"44"}}));
}


// UPPER(column) LIKE on the bytes of the record being tested, with the
// pattern's form worked out once: every pattern gives the rows the
// column's value matched by the general matcher gives (record text off)
// and those of the upper-cased copy (folding in place off), over names
// with the 1252 letters the engine folds (and some it does not), NULLs,
// blanks, '%', '_' and the escape character in the names, and patterns
// with wildcards anywhere, escapes, a trailing escape, lower case and
// accents; the ASCII patterns also against SQLite. The columns are read
// from the record buffer (a plain filter), through a join's operator and
// a derived table; a parameter's pattern changes between runs; another
// session changes the names between rounds, and this session inside a
// transaction and after its rollback.
TEST_F(FilteredScanTest, UpperLikeOnRecordBytesMatchesTheValueAndTheCopy) {
  static const char* const kLikeNames[] = {
      "Johnson",  "JOHNSON",      "johnSON",   "Sa_son",      "son%",       "100% son", "a!b",
      "A!_B",     "\xE9mile",     "\xC9MILE",  "ma\xFFson",   "\x9A" "arson", "\xDF" "son", "\xB5son",
      "\xE0 la son", " ",         "s",         "SO",          "on",         "xsonx",    "SONSON",
      "ssonn",    "aaaaaaaaaaaaaaaaaaaaaaaaaaason", "\xC0\xE0\xC8\xE8", "sOn",  "%",  "_",  "!", nullptr};
  const int nameCount = static_cast<int>(sizeof kLikeNames / sizeof kLikeNames[0]);
  auto setNames = [&](const krvtest::TSqlTarget& target, int shift) {
    for (int id = 1; id <= 90; ++id) {
      const char* name = kLikeNames[(id + shift) % nameCount];
      std::string value = "NULL";
      if (name) {
        value = "'";
        for (const char* c = name; *c; ++c) value += *c == '\'' ? std::string("''") : std::string(1, *c);
        value += "'";
      }
      const std::string update = "UPDATE P SET NAME = " + value + " WHERE ID = " + std::to_string(id);
      krvtest::Exec(target, update);
      Peer.Exec(update);
    }
  };
  struct TLikePattern {
    const char* Text;
    bool Peer;  // ASCII only, no NULL-matching '%': SQLite agrees
  };
  const TLikePattern patterns[] = {
      {"'%SON%'", true},          {"'%S%'", true},           {"'%%SON%%'", false},   {"'S%'", true},
      {"'%SON'", true},           {"'_O%'", true},           {"'%S_N%'", true},      {"'%O%N%'", true},
      {"'%A!_S%' ESCAPE '!'", true}, {"'SON!%' ESCAPE '!'", true}, {"'%!%%' ESCAPE '!'", true},
      {"'%!!%' ESCAPE '!'", true}, {"'%!%' ESCAPE '!'", false}, {"'A!' ESCAPE '!'", false},
      {"'%SON%' ESCAPE 'S'", false}, {"'%son%'", false},     {"'%'", false},         {"'%%'", false},
      {"'_'", true},              {"'%_%'", false},          {"'%\xC9MILE%'", false}, {"'%\xE9MILE%'", false},
      {"'%\x9FSON%'", false},     {"'%\x8A" "ARSON%'", false}, {"'%\xDF%'", false},  {"'%\xB5%'", false},
      {"'%\xC0\xC0\xC8\xC8%'", false}, {"'%AAAAAAAAAAAAAAAAAAAAAAAAAAAAS%'", true},
  };
  const char* const kShapes[] = {
      "SELECT ID FROM P WHERE UPPER(NAME) LIKE ",
      "SELECT ID FROM P WHERE NOT (UPPER(NAME) LIKE ",
      "SELECT P.ID FROM P JOIN K ON P.ID = K.KID WHERE UPPER(P.NAME) LIKE ",
      "SELECT ID FROM (SELECT ID, NAME FROM P WHERE ID > 3) AS D WHERE UPPER(NAME) LIKE ",
  };
  auto checkAll = [&](const std::string& when) {
    int found = 0;
    for (const TLikePattern& pattern : patterns) {
      for (const char* shape : kShapes) {
        const bool negated = std::string(shape).find("NOT (") != std::string::npos;
        const std::string sql = shape + std::string(pattern.Text) + (negated ? ")" : "");
        const TRows rows = Rows(sql);
        found += static_cast<int>(rows.size());
        {
          krvtest::TSetForScope<bool> value(gKRVLikeReadsRecordText, false);
          EXPECT_EQ(rows, Rows(sql)) << sql << " " << when;
        }
        {
          krvtest::TSetForScope<bool> copy(gKRVLikeFoldsInPlace, false);
          EXPECT_EQ(rows, Rows(sql)) << sql << " " << when;
        }
        if (pattern.Peer && !negated) {
          EXPECT_EQ(rows, PeerRows(sql)) << sql << " " << when;
        }
      }
    }
    EXPECT_GT(found, 0) << when;
    const std::string byRow = "SELECT P.ID, K.KID FROM P, K WHERE K.KID < 20 AND UPPER(P.NAME) LIKE K.PAT ESCAPE '!'";
    const TRows rowsByRow = Rows(byRow);
    EXPECT_FALSE(rowsByRow.empty()) << when;
    {
      krvtest::TSetForScope<bool> copy(gKRVLikeFoldsInPlace, false);
      EXPECT_EQ(rowsByRow, Rows(byRow)) << when;
    }
    // One statement, its pattern a parameter changed between runs: each
    // run as the pattern written in the statement.
    TKRVQuery q;
    q.EngineSession = &Session;
    q.SetDatabaseName(Database.Name);
    q.SetSQL("SELECT ID FROM P WHERE UPPER(NAME) LIKE :PAT ESCAPE '!'");
    for (const char* text : {"%SON%", "%S_N%", "%son%", "%!%%", "%SON%", "S%", "%\xC9MILE%"}) {
      q.ParamByName("PAT").SetAsString(text);
      q.Open();
      TRows rows;
      for (; !q.Eof(); q.Next()) rows.push_back({q.Field(0)->GetAsString()});
      q.Close();
      krvtest::TSetForScope<bool> copy(gKRVLikeFoldsInPlace, false);
      EXPECT_EQ(AsMultiset(rows), Rows("SELECT ID FROM P WHERE UPPER(NAME) LIKE '" + std::string(text) +
                                       "' ESCAPE '!'"))
          << text << " " << when;
    }
  };
  // K's patterns change from row to row of one statement.
  Exec("CREATE TABLE K (KID INTEGER, PAT VARCHAR(20))");
  Peer.Exec("CREATE TABLE K (KID INTEGER, PAT TEXT)");
  static const char* const kRowPatterns[] = {"'%SON%'", "'%S_N%'", "'%son%'", "'%!%%'", "NULL", "'S%'", "'%O%'"};
  for (int id = 1; id <= 90; id += 2) {
    const std::string insert = "INSERT INTO K (KID, PAT) VALUES (" + std::to_string(id) + ", " +
                               kRowPatterns[(id / 2) % 7] + ")";
    Exec(insert);
    Peer.Exec(insert);
  }
  ConnectOther();
  for (int round = 0; round < 3; ++round) {
    setNames(OtherSql(), round * 7);
    checkAll("round " + std::to_string(round));
  }
  Exec("START TRANSACTION");
  Peer.Exec("BEGIN");
  setNames(Sql(), 11);
  checkAll("in the transaction");
  Exec("ROLLBACK");
  Peer.Exec("ROLLBACK");
  checkAll("after the rollback");
  Other.SetConnected(false);
}

}  // namespace
