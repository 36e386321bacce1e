// A small copied result with ORDER BY is put in order before it is stored
// and gets no order index; a larger one gets its index as before. Each query
// runs both ways (the process-wide switch forces the index) and the rows,
// their order (ties in the order the rows came), counts and navigation must
// agree; where both engines order alike (numbers, NULL first) the order is
// SQLite's too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "KRVSQLitePeer.h"
#include "engine/client/KRVClientErrors.h"
#include "engine/foundation/KRVCompare.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/sql/KRVAO.h"
#include "engine/sql/KRVSQLSelectTestUtil.h"

using krvtest::TSelRows;

namespace {

// Forces the order index for a scope.
struct TOrderIndex : krvtest::TSetForScope<bool> {
  TOrderIndex() : TSetForScope(gKRVSortSmallResults, false) {}
};

class SortedResultTest : public krvtest::SelectTestBase {
 protected:
  // L: service lines of claims. Claim 1 has 40 lines with repeated and
  // NULL pages and lines, claim 2 one line, claim 3 none; AMOUNT repeats
  // and is NULL now and then; TEXT differs in case only on some rows.
  void SetUp() override {
    SelectTestBase::SetUp();
    Both("CREATE TABLE L (ID INTEGER NOT NULL, CLAIM INTEGER, PAGE INTEGER, LINE INTEGER, AMOUNT FLOAT, "
         "TEXT VARCHAR(20), PRIMARY KEY (ID))");
    Forget("L");
    Both("CREATE INDEX L_CLAIM ON L (CLAIM)");
    std::mt19937 random(7);
    static const char* const kTexts[] = {"b", "B", "Ba", "bb", "a", "A", "zz", ""};
    auto maybe = [&](const std::string& value) { return random() % 8 == 0 ? std::string("NULL") : value; };
    int id = 0;
    auto add = [&](int claim, const std::string& page, const std::string& line) {
      ++id;
      const std::string amount = maybe(std::to_string(static_cast<int>(random() % 6)) + ".5");
      const std::string text = maybe("'" + std::string(kTexts[random() % std::size(kTexts)]) + "'");
      Both("INSERT INTO L (ID, CLAIM, PAGE, LINE, AMOUNT, TEXT) VALUES (" + std::to_string(id) + ", " +
           std::to_string(claim) + ", " + page + ", " + line + ", " + amount + ", " + text + ")");
    };
    for (int k = 0; k < 40; ++k) {
      add(1, maybe(std::to_string(static_cast<int>(random() % 3))), maybe(std::to_string(static_cast<int>(random() % 8))));
      if (k == 20) add(2, "1", "1");
    }
  }

  void Both(const std::string& sql) {
    Exec(NextQuery(), sql);
    Peer.Exec(sql);
  }

  krvtest::TSQLitePeer Peer;
};

struct TSmallOrderCase {
  const char* Sql;
  std::vector<size_t> PeerColumns;  // ordered alike in SQLite; empty: text order
};

TEST_F(SortedResultTest, OrderedRowsMatchTheOrderIndexAndSQLite) {
  const TSmallOrderCase cases[] = {
      // The claim screen's read: ties and NULLs on both columns.
      {"SELECT * FROM L WHERE CLAIM = 1 ORDER BY PAGE, LINE", {2, 3}},
      {"SELECT * FROM L WHERE CLAIM = 2 ORDER BY PAGE, LINE", {0, 2, 3}},
      {"SELECT * FROM L WHERE CLAIM = 3 ORDER BY PAGE, LINE", {0}},
      {"SELECT ID, PAGE, LINE FROM L WHERE CLAIM = 1 ORDER BY PAGE DESC, LINE", {1, 2}},
      {"SELECT ID, AMOUNT FROM L WHERE CLAIM = 1 ORDER BY AMOUNT DESC, ID", {0, 1}},
      {"SELECT ID, LINE AS N FROM L WHERE ID > 5 ORDER BY N, 1 DESC", {0, 1}},
      {"SELECT ID, PAGE FROM L ORDER BY PAGE", {1}},
      // Text keeps the engine's collation: compared with the index only.
      {"SELECT ID, TEXT FROM L WHERE CLAIM = 1 ORDER BY TEXT", {}},
      {"SELECT ID, TEXT, PAGE FROM L ORDER BY TEXT DESC, PAGE", {}},
      // Filled through other operators.
      {"SELECT X.ID, X.LINE FROM (SELECT ID, LINE FROM L WHERE ID < 30) X ORDER BY X.LINE, X.ID", {0, 1}},
      {"SELECT PAGE, COUNT(*) FROM L GROUP BY PAGE ORDER BY 2 DESC, 1", {0, 1}},
      {"SELECT A.ID, B.ID FROM L A JOIN L B ON A.LINE = B.PAGE WHERE A.CLAIM = 1 ORDER BY B.ID, A.ID", {0, 1}},
  };
  for (const TSmallOrderCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    const TSelRows rows = Rows(c.Sql);
    const int64_t count = Query->RecordCount();
    const TSelRows peer = Peer.Query(c.Sql);
    ASSERT_EQ(rows.size(), peer.size());
    EXPECT_EQ(count, static_cast<int64_t>(rows.size()));
    if (!c.PeerColumns.empty()) {
      EXPECT_EQ(krvtest::NormalColumns(rows, c.PeerColumns), krvtest::NormalColumns(peer, c.PeerColumns));
    }
    TOrderIndex index;
    EXPECT_EQ(rows, Rows(c.Sql));
    EXPECT_EQ(Query->RecordCount(), count);
  }
}

// More rows than a result holds for sorting (the limit lowered): those held
// go in as they came and the order index orders them all, as the sort in
// memory does below the limit.
TEST_F(SortedResultTest, ALargeResultIsOrderedByItsIndex) {
  krvtest::TSelTable big{"BIG", {"ID:I", "K:I"}, {}};
  Peer.Exec("CREATE TABLE BIG (ID INTEGER, K INTEGER)");
  Peer.Exec("BEGIN");
  const int rows = 4596;
  for (int id = 1; id <= rows; ++id) {
    const std::string k = id % 11 == 0 ? "NULL" : std::to_string(id * 7919 % 97);
    big.Rows.push_back({std::to_string(id), id % 11 == 0 ? krvtest::TSelCell() : krvtest::TSelCell(k)});
    Peer.Exec("INSERT INTO BIG VALUES (" + std::to_string(id) + ", " + k + ")");
  }
  Peer.Exec("COMMIT");
  MakeTable(big);
  const char* const sql = "SELECT ID, K FROM BIG ORDER BY K DESC";
  const TSelRows sorted = Rows(sql);
  ASSERT_EQ(sorted.size(), static_cast<size_t>(rows));
  EXPECT_EQ(krvtest::NormalColumns(sorted, {1}), krvtest::NormalColumns(Peer.Query(sql), {1}));
  {
    krvtest::TSetForScope<size_t> limit(gKRVSortedFillBytes, 16384);
    EXPECT_EQ(sorted, Rows(sql));
  }
  TOrderIndex index;
  EXPECT_EQ(sorted, Rows(sql));
}

// The engine's own text order, for SQLite's ORDER BY ... COLLATE KRVTEXT.
int KRVSortedResultTextOrder(void*, int na, const void* a, int nb, const void* b) {
  return CompareAnsiTextInt(static_cast<const char*>(a), static_cast<size_t>(na), static_cast<const char*>(b),
                            static_cast<size_t>(nb), false);
}

// Thousands of names sorted in memory by their collation keys: the order
// the engine's own text comparison gives (SQLite sorting with it), and the
// rows and ties the order index gives, with NULLs, blanks, repeats,
// letter case, accents and punctuation, ascending, descending and under
// further columns; past the lowered limit the same rows come by the index.
TEST_F(SortedResultTest, TextOrderedResultsFollowTheCollation) {
  static const char* const kNames[] = {"Smith", "smith", "SMITH", "Smith-Jo", "Smithe", "O'Brien", "OBrien",
                                       "o brien", "\xC9mile", "Emile", "emile", "\xE9mile", "Zo\xEB", "Zoe", "zoe",
                                       "MacDonald", "Mac Donald", "macdonald", "10 Main", "9 Main", "a", "A", " ",
                                       "Ann, Mary", "Ann, Mark", "Ann,Mary", "\xC6sir", "Aesir"};
  // NAME is a VARCHAR(10) (MakeTable's text column): the names fit.
  krvtest::TSelTable names{"NAMES", {"ID:I", "NAME:S", "K:I"}, {}};
  Peer.Exec("CREATE TABLE NAMES (ID INTEGER, NAME VARCHAR(10), K INTEGER)");
  Peer.AddCollation("KRVTEXT", &KRVSortedResultTextOrder);
  Peer.Exec("BEGIN");
  std::mt19937 random(11);
  for (int id = 1; id <= 3000; ++id) {
    const bool null = random() % 13 == 0;
    const std::string name = kNames[random() % std::size(kNames)];
    const int k = static_cast<int>(random() % 5);
    names.Rows.push_back({std::to_string(id), null ? krvtest::TSelCell() : krvtest::TSelCell(name), std::to_string(k)});
    Peer.Exec("INSERT INTO NAMES VALUES (" + std::to_string(id) + ", " + (null ? "NULL" : "'" + [&] {
      std::string quoted;
      for (char c : name) quoted += c == '\'' ? std::string("''") : std::string(1, c);
      return quoted;
    }() + "'") + ", " + std::to_string(k) + ")");
  }
  Peer.Exec("COMMIT");
  MakeTable(names);
  struct TTextOrderCase {
    const char* Ours;
    const char* Peer;
  };
  const TTextOrderCase cases[] = {
      {"SELECT NAME, K, ID FROM NAMES ORDER BY NAME", "SELECT NAME, K, ID FROM NAMES ORDER BY NAME COLLATE KRVTEXT, ID"},
      {"SELECT NAME, K, ID FROM NAMES ORDER BY NAME DESC",
       "SELECT NAME, K, ID FROM NAMES ORDER BY NAME COLLATE KRVTEXT DESC, ID"},
      {"SELECT NAME, K, ID FROM NAMES ORDER BY NAME, K DESC",
       "SELECT NAME, K, ID FROM NAMES ORDER BY NAME COLLATE KRVTEXT, K DESC, ID"},
      {"SELECT NAME, K, ID FROM NAMES ORDER BY K, NAME DESC",
       "SELECT NAME, K, ID FROM NAMES ORDER BY K, NAME COLLATE KRVTEXT DESC, ID"},
      {"SELECT NAME, K, ID FROM NAMES WHERE K > 2 ORDER BY NAME DESC, ID DESC",
       "SELECT NAME, K, ID FROM NAMES WHERE K > 2 ORDER BY NAME COLLATE KRVTEXT DESC, ID DESC, ID"},
  };
  for (const TTextOrderCase& c : cases) {
    SCOPED_TRACE(c.Ours);
    // Against SQLite with the ties ordered by ID on both sides.
    const TSelRows peer = Peer.Query(c.Peer);
    EXPECT_EQ(Rows(std::string(c.Ours) + ", ID"), peer);
    // Ties among equal names in the order the rows came.
    const TSelRows sorted = Rows(c.Ours);
    ASSERT_EQ(sorted.size(), peer.size());
    {
      krvtest::TSetForScope<size_t> limit(gKRVSortedFillBytes, 4096);
      EXPECT_EQ(sorted, Rows(c.Ours));
    }
    {
      krvtest::TSetForScope<bool> allRows(gKRVSortDistinctHeldKeys, false);
      EXPECT_EQ(sorted, Rows(c.Ours));
    }
    {
      krvtest::TSetForScope<bool> rowTexts(gKRVSortTextsAside, false);
      EXPECT_EQ(sorted, Rows(c.Ours));
    }
    TOrderIndex index;
    EXPECT_EQ(sorted, Rows(c.Ours));
  }
}

// Names longer than the sixteen key bytes the sort compares as numbers,
// sharing their first 7, 8, 15, 16 or 17 characters and differing after
// them (by letter, case, accent or length): the order the engine's text
// comparison gives (SQLite sorting with it) and the order index's rows and
// ties, ascending, descending, under a further column and filtered.
TEST_F(SortedResultTest, LongTextsSharingLongPrefixesFollowTheCollation) {
  Both("CREATE TABLE LN (ID INTEGER NOT NULL, NAME VARCHAR(30), K INTEGER, PRIMARY KEY (ID))");
  Forget("LN");
  Peer.AddCollation("KRVTEXT", &KRVSortedResultTextOrder);
  static const char* const kNames[] = {
      "ANDERSON, MARY",          "ANDERSON, MARK",          "ANDERSONS, MARY",       "ANDERSON-WILLIAMS, MARY",
      "ANDERSON-WILLIAMS, MARK", "ANDERSON-WILLIAMSON, A",  "ANDERSON-WILLIAMS",     "Anderson-Williams, Mary",
      "ANDERSON-WILLIAMs, MARY", "ANDERSON-WILLIAM, MARY",  "ANDERSON-WILLIAMS,MARY", "ANDERSON-WILLIAMS, MAR\xC9",
      "ANDERSON-WILLIAMS, MARE", "ANDERSON-WILLIAMS, MARYA", "ANDERSON-WILLIAMT",     "\xC1NDERSON-WILLIAMS, M",
      "ANDERSON-WILLIAMSX",      " ",                       "a",                     "ANDERSON-WILLIAMS, MARYANNE B"};
  std::mt19937 random(31);
  Peer.Exec("BEGIN");
  for (int id = 1; id <= 700; ++id) {
    const bool null = random() % 17 == 0;
    const std::string name = kNames[random() % std::size(kNames)];
    Both("INSERT INTO LN VALUES (" + std::to_string(id) + ", " + (null ? std::string("NULL") : "'" + name + "'") +
         ", " + std::to_string(static_cast<int>(random() % 3)) + ")");
  }
  Peer.Exec("COMMIT");
  struct TLongTextCase {
    const char* Ours;
    const char* Peer;
  };
  const TLongTextCase cases[] = {
      {"SELECT NAME, K, ID FROM LN ORDER BY NAME", "SELECT NAME, K, ID FROM LN ORDER BY NAME COLLATE KRVTEXT, ID"},
      {"SELECT NAME, K, ID FROM LN ORDER BY NAME DESC, K",
       "SELECT NAME, K, ID FROM LN ORDER BY NAME COLLATE KRVTEXT DESC, K, ID"},
      {"SELECT NAME, ID FROM LN WHERE ID < 120 ORDER BY NAME DESC",
       "SELECT NAME, ID FROM LN WHERE ID < 120 ORDER BY NAME COLLATE KRVTEXT DESC, ID"},
  };
  for (const TLongTextCase& c : cases) {
    SCOPED_TRACE(c.Ours);
    const TSelRows peer = Peer.Query(c.Peer);
    EXPECT_EQ(Rows(std::string(c.Ours) + ", ID"), peer);
    const TSelRows sorted = Rows(c.Ours);
    ASSERT_EQ(sorted.size(), peer.size());
    {
      krvtest::TSetForScope<bool> allRows(gKRVSortDistinctHeldKeys, false);
      EXPECT_EQ(sorted, Rows(c.Ours));
    }
    {
      krvtest::TSetForScope<bool> rowTexts(gKRVSortTextsAside, false);
      EXPECT_EQ(sorted, Rows(c.Ours));
    }
    TOrderIndex index;
    EXPECT_EQ(sorted, Rows(c.Ours));
  }
}

// SUM of a whole-number column read where the column lies in its data set
// (the running total taking the rows when it is read) gives SQLite's sums:
// NULLs and all-NULL groups, HAVING reading the total between groups,
// DISTINCT (never read in place), beside other aggregates, and over an
// outer join whose inner side is NULL on some rows of a group.
TEST_F(SortedResultTest, WholeNumberSumsMatchSQLite) {
  const char* const cases[] = {
      "SELECT CLAIM, SUM(PAGE), SUM(LINE), COUNT(*), COUNT(LINE) FROM L GROUP BY CLAIM",
      "SELECT PAGE, SUM(LINE), SUM(ID), MIN(LINE), MAX(LINE) FROM L GROUP BY PAGE",
      "SELECT LINE, SUM(PAGE) FROM L GROUP BY LINE HAVING SUM(PAGE) > 2",
      "SELECT PAGE, SUM(DISTINCT LINE), SUM(LINE) FROM L GROUP BY PAGE",
      "SELECT A.PAGE, SUM(B.LINE), SUM(A.LINE), COUNT(B.ID) FROM L A LEFT JOIN L B ON A.LINE = B.ID "
      "GROUP BY A.PAGE",
      "SELECT SUM(LINE), SUM(PAGE) FROM L",
      "SELECT X.P, SUM(X.N) FROM (SELECT PAGE AS P, LINE AS N FROM L WHERE ID > 3) X GROUP BY X.P",
  };
  for (const char* sql : cases) {
    SCOPED_TRACE(sql);
    const TSelRows rows = Rows(sql);
    const TSelRows peer = Peer.Query(sql);
    ASSERT_EQ(rows.size(), peer.size());
    TSelRows ours = krvtest::NormalRows(rows), theirs = krvtest::NormalRows(peer);
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours, theirs);
  }
}

// The claim screen's kept statement, run again for other claims: each run
// shows its own rows, read-only, numbered, moved and found by bookmark and
// Locate as the indexed result is.
TEST_F(SortedResultTest, TheKeptStatementsResultBehavesAsTheIndexedOne) {
  struct TWalk {
    std::vector<TSelRows> Runs;
    std::vector<int64_t> Counts;
    std::vector<std::string> Backwards;
    std::string AtRecNo, AtBookmark;
    bool Found = false;
    int FoundAt = 0;
    bool ReadOnly = false;
  };
  auto walk = [&] {
    TWalk w;
    TKRVQuery& q = NewQuery("SELECT ID, PAGE, LINE FROM L WHERE CLAIM = :C ORDER BY PAGE, LINE");
    for (int claim : {1, 3, 2, 1}) {
      q.Params()[0].SetAsInteger(claim);
      q.Open();
      w.Counts.push_back(q.RecordCount());
      w.Runs.push_back(ReadAll(q));
      q.Close();
    }
    q.Params()[0].SetAsInteger(1);
    q.Open();
    for (q.Last(); !q.Bof(); q.Prior()) w.Backwards.push_back(q.Field(0)->GetAsString());
    q.SetRecNo(17);
    w.AtRecNo = q.Field(0)->GetAsString();
    const TKRVBookmark mark = q.GetBookmark();
    q.First();
    q.GotoBookmark(mark);
    w.AtBookmark = q.Field(0)->GetAsString();
    w.Found = q.Locate("LINE", TKRVPlatformVariant::Integer(varInteger, 5), {});
    w.FoundAt = q.RecNo();
    w.ReadOnly = !q.CanModify();
    EXPECT_ANY_THROW(q.Edit());
    q.Close();
    return w;
  };
  const TWalk sorted = walk();
  TOrderIndex index;
  const TWalk indexed = walk();
  ASSERT_EQ(sorted.Counts, (std::vector<int64_t>{40, 0, 1, 40}));
  EXPECT_EQ(sorted.Runs, indexed.Runs);
  EXPECT_EQ(sorted.Runs[0], sorted.Runs[3]);
  EXPECT_EQ(sorted.Counts, indexed.Counts);
  EXPECT_EQ(sorted.Backwards, indexed.Backwards);
  EXPECT_EQ(sorted.AtRecNo, indexed.AtRecNo);
  EXPECT_EQ(sorted.AtBookmark, sorted.AtRecNo);
  EXPECT_EQ(sorted.AtBookmark, indexed.AtBookmark);
  EXPECT_EQ(sorted.Found, indexed.Found);
  EXPECT_EQ(sorted.FoundAt, indexed.FoundAt);
  EXPECT_TRUE(sorted.ReadOnly);
  EXPECT_EQ(sorted.ReadOnly, indexed.ReadOnly);
}

// A list of people on a database file, sorted by name the way the list
// screen asks: names sharing long prefixes, repeated (ties), NULL, blank,
// in other letter case and with accents; a wide text column beside them.
class HeldRowStoreTest : public krvtest::SelectTestBase {
 protected:
  void SetUp() override {
    UseDatabase(true);
    SelectTestBase::SetUp();
    Peer.AddCollation("KRVTEXT", &KRVSortedResultTextOrder);
    Both("CREATE TABLE LS (ID INTEGER NOT NULL, NAME VARCHAR(40), CITY VARCHAR(200), N INTEGER, PRIMARY KEY (ID))");
    Forget("LS");
    Both("BEGIN", "START TRANSACTION");
    for (int id = 1; id <= 2500; ++id) Both(Insert(id, 0));
    Both("COMMIT");
  }

  static std::string Insert(int id, int salt) {
    static const char* const kNames[] = {"ANDERSON-WILLIAMS, MARY", "ANDERSON-WILLIAMS, MARK", "ANDERSON-WILLIAMSON, A",
                                         "Anderson-Williams, Mary", "\xC1NDERSON-WILLIAMS, M",  "ANDERSON", "SMITH, JOHN",
                                         "SMITH, JOHNNY",           "Smith, John",             "\xC9MILE, ZO\xCB", " "};
    const int pick = (id * 7 + salt * 3) % 13;
    const std::string name = pick >= 11 ? std::string("NULL")
                                        : "'" + std::string(kNames[pick]) + (id % 5 == 0 ? std::to_string(id % 3) : "") + "'";
    const std::string city = id % 9 == 0 ? std::string("NULL") : "'" + std::string(static_cast<size_t>(20 + id % 150), 'c') + "'";
    return "INSERT INTO LS VALUES (" + std::to_string(id) + ", " + name + ", " + city + ", " +
           (id % 11 == 0 ? std::string("NULL") : std::to_string((id + salt) % 6)) + ")";
  }

  void Both(const std::string& peer, const std::string& ours = {}) {
    Exec(NextQuery(), ours.empty() ? peer : ours);
    Peer.Exec(peer);
  }

  krvtest::TSQLitePeer Peer;
};

struct THeldStoreCase {
  const char* Ours;
  const char* Peer;  // the same order, the engine's text order, ties by ID
};
const THeldStoreCase kHeldStoreCases[] = {
    {"SELECT NAME, CITY, N, ID FROM LS ORDER BY NAME",
     "SELECT NAME, CITY, N, ID FROM LS ORDER BY NAME COLLATE KRVTEXT, ID"},
    {"SELECT ID, NAME, N FROM LS ORDER BY NAME DESC", "SELECT ID, NAME, N FROM LS ORDER BY NAME COLLATE KRVTEXT DESC, ID"},
    {"SELECT N, NAME, ID FROM LS WHERE N > 1 ORDER BY N DESC, NAME",
     "SELECT N, NAME, ID FROM LS WHERE N > 1 ORDER BY N DESC, NAME COLLATE KRVTEXT, ID"},
    {"SELECT CITY, NAME, ID FROM LS ORDER BY CITY, NAME DESC",
     "SELECT CITY, NAME, ID FROM LS ORDER BY CITY COLLATE KRVTEXT, NAME COLLATE KRVTEXT DESC, ID"},
};

// The rows held for the sort are stored in one batch: the same rows in the
// same order, ties as they came, as a post per row (the switch off), the
// order index and, ties ordered by ID, SQLite sorting with the engine's
// text comparison; also past the lowered limit (the held rows stored as
// they came, then indexed), after another session's committed changes
// between runs, inside a transaction changing the rows and after its
// rollback.
TEST_F(HeldRowStoreTest, RowsStoredTogetherMatchAPostPerRowTheIndexAndSQLite) {
  const auto check = [&](bool peer) {
    for (const THeldStoreCase& c : kHeldStoreCases) {
      SCOPED_TRACE(c.Ours);
      const TSelRows sorted = Rows(c.Ours);
      if (peer) {
        EXPECT_EQ(Rows(std::string(c.Ours) + ", ID"), Peer.Query(c.Peer));
      }
      {
        krvtest::TSetForScope<bool> perRow(gKRVAppendHeldRowsTogether, false);
        EXPECT_EQ(sorted, Rows(c.Ours));
      }
      {
        krvtest::TSetForScope<bool> allRows(gKRVSortDistinctHeldKeys, false);
        EXPECT_EQ(sorted, Rows(c.Ours));
      }
      {
        krvtest::TSetForScope<bool> rowTexts(gKRVSortTextsAside, false);
        EXPECT_EQ(sorted, Rows(c.Ours));
      }
      {
        krvtest::TSetForScope<size_t> limit(gKRVSortedFillBytes, 65536);
        EXPECT_EQ(sorted, Rows(c.Ours));
      }
      TOrderIndex index;
      EXPECT_EQ(sorted, Rows(c.Ours));
    }
  };
  TKRVLocalSession other;
  FDatabase->Point(other);
  other.SetConnected(true);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    check(true);
    std::string every7 = "0", every5 = "0", every13 = "0";
    for (int id = 1; id <= 2500; ++id) {
      if (id % 7 == round) every7 += ", " + std::to_string(id);
      if (id % 5 == round) every5 += ", " + std::to_string(id);
      if (id % 13 == round) every13 += ", " + std::to_string(id);
    }
    std::vector<std::string> changes = {"DELETE FROM LS WHERE ID IN (" + every7 + ")",
                                        "UPDATE LS SET NAME = 'SMITH, JOHN', N = NULL WHERE ID IN (" + every5 + ")",
                                        "UPDATE LS SET NAME = NULL, CITY = 'x' WHERE ID IN (" + every13 + ")"};
    for (int id = 2600 + round * 40; id < 2640 + round * 40; ++id) changes.push_back(Insert(id, round + 1));
    for (const std::string& change : changes) {
      krvtest::Exec({Database, other}, change);
      Peer.Exec(change);
    }
  }
  check(true);
  Exec(NextQuery(), "START TRANSACTION");
  Exec(NextQuery(), "DELETE FROM LS WHERE ID BETWEEN 100 AND 900");
  Exec(NextQuery(), "UPDATE LS SET NAME = 'ANDERSON', N = 4 WHERE ID > 2000");
  check(false);
  Exec(NextQuery(), "ROLLBACK");
  check(true);
  other.SetConnected(false);
}

// Storing the held rows fails part-way (the engine's memory limit refuses
// the result's second block of records): the statement raises the failed
// insert, as a post per row does, and leaves no result open; with the
// limit lifted the same statement gives all its rows.
TEST_F(HeldRowStoreTest, AStoreFailingPartWayRaisesAndLeavesNoResult) {
  const std::string sql = "SELECT NAME, CITY, N, ID FROM LS ORDER BY NAME";
  const TSelRows expected = Rows(sql);
  ASSERT_EQ(expected.size(), 2500u);
  const int64_t block = int64_t{1024} * Query->Cursor()->RecordBufferSize;
  // Engine memory held, so that the limit's tenth keeps every record of
  // the result in memory rather than in a record file.
  TKRVMemBlock held(int64_t{48} << 20);
  std::vector<std::pair<int32_t, std::string>> raised;
  for (bool together : {true, false}) {
    SCOPED_TRACE(together);
    krvtest::TSetForScope<bool> way(gKRVAppendHeldRowsTogether, together);
    std::string message;
    {
      // Set once the last result is gone with its query.
      TKRVQuery& q = NewQuery(sql);
      krvtest::TSetForScope<int64_t> limit(EngineMemoryManager->MemoryLimit,
                                           EngineMemoryManager->AllocatedSize() + block + block / 2);
      int32_t code = 0;
      try {
        q.Open();
      } catch (const EKRVEngineError& e) {
        code = e.ErrorCode();
        message = e.what();
      }
      raised.emplace_back(code, message);
    }
    EXPECT_EQ(raised.back().first, kKRVResultInsertFailed) << message;
    EXPECT_FALSE(Query->Active());
    EXPECT_EQ(Rows(sql), expected);
  }
  EXPECT_EQ(raised[0], raised[1]);
}

}  // namespace

// A result row whose every column is a plain column read down single-input
// operators is built in one pass over its source record: the rows equal
// the column-by-column copy's (the switch off) and SQLite's, with NULLs in
// every column now and then, blank text, letter case and accents, over
// several pages, plain, ordered, filtered and through a derived table,
// columns in the table's order and in others (moved in runs of neighbours
// and one by one, the runs switch off); a computed column and an outer
// join (whose inner side is NULL on some rows) take the general way beside
// it.
TEST_F(SortedResultTest, RowsCopiedWholeMatchTheColumnByColumnCopy) {
  Both("CREATE TABLE W (ID INTEGER NOT NULL, NAME VARCHAR(29), CITY VARCHAR(30), N INTEGER, F FLOAT, "
       "CODE CHAR(2), PRIMARY KEY (ID))");
  Forget("W");
  static const char* const kTexts[] = {"Smith, Ann", "SMITH, ANN", "\xC9mile", "\xE9mile", " ", "O'Neil", "zz"};
  std::mt19937 random(23);
  auto maybe = [&](const std::string& value) { return random() % 6 == 0 ? std::string("NULL") : value; };
  auto text = [&] {
    std::string quoted = "'";
    for (const char* c = kTexts[random() % std::size(kTexts)]; *c; ++c) quoted += *c == '\'' ? "''" : std::string(1, *c);
    return maybe(quoted + "'");
  };
  Peer.Exec("BEGIN");
  for (int id = 1; id <= 1500; ++id)
    Both("INSERT INTO W VALUES (" + std::to_string(id) + ", " + text() + ", " + text() + ", " +
         maybe(std::to_string(static_cast<int>(random() % 9))) + ", " +
         maybe(std::to_string(static_cast<int>(random() % 50)) + ".25") + ", " + maybe("'C" + std::to_string(id % 7) + "'") +
         ")");
  Peer.Exec("COMMIT");
  const char* const cases[] = {
      "SELECT ID, NAME, CITY, N, F, CODE FROM W ORDER BY ID",
      "SELECT CODE, N, NAME, ID FROM W WHERE N > 3 ORDER BY ID DESC",
      "SELECT NAME, ID FROM W WHERE CITY IS NULL OR F < 10 ORDER BY ID",
      "SELECT X.CITY, X.ID FROM (SELECT ID, CITY, F FROM W WHERE F IS NOT NULL) X ORDER BY X.ID",
      "SELECT ID, N + 1, NAME FROM W ORDER BY ID",
      "SELECT A.ID, A.NAME, B.CITY FROM W A LEFT JOIN W B ON A.N = B.ID ORDER BY A.ID",
      "SELECT NAME, CITY, N, ID, F FROM W ORDER BY ID DESC",
      "SELECT N, F, CODE, NAME, CITY FROM W WHERE ID > 100 ORDER BY N DESC, ID",
      "SELECT CITY, NAME, CODE, F, N, ID FROM W ORDER BY N, ID",
  };
  for (const char* sql : cases) {
    SCOPED_TRACE(sql);
    const TSelRows rows = Rows(sql);
    const TSelRows peer = Peer.Query(sql);
    ASSERT_EQ(rows.size(), peer.size());
    EXPECT_EQ(krvtest::NormalRows(rows), krvtest::NormalRows(peer));
    {
      // Columns side by side moved one by one.
      krvtest::TSetForScope<bool> oneByOne(gKRVCopyResultRuns, false);
      EXPECT_EQ(rows, Rows(sql));
    }
    krvtest::TSetForScope<bool> columnByColumn(gKRVFixedResultRows, false);
    EXPECT_EQ(rows, Rows(sql));
    // Unordered: the rows as they come, without the held sort.
    const std::string unordered = std::string(sql).substr(0, std::string(sql).find(" ORDER BY"));
    krvtest::TSetForScope<bool> fixedAgain(gKRVFixedResultRows, true);
    const TSelRows plain = Rows(unordered);
    krvtest::TSetForScope<bool> off(gKRVFixedResultRows, false);
    EXPECT_EQ(plain, Rows(unordered));
  }
}
