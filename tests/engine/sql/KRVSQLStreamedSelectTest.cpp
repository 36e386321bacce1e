// A plain SELECT over one table whose rows an index finds or orders is read
// straight from the table's cursor; everything else is copied into a result
// table first. Each query here runs both ways (the process-wide switch
// forces the copy) and in SQLite on the same rows: the streamed result must
// show the copied result's columns (names, types, sizes, required flags),
// rows in the same order, counts and navigation, and both must hold the
// rows SQLite finds.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "KRVSQLitePeer.h"
#include "engine/sql/KRVSQLSelectTestUtil.h"
#include "KRVTestDatabases.h"
#include "engine/foundation/KRVExcept.h"

using krvtest::TSelRows;

namespace {

// One column as the dataset shows it.
std::string Describe(TKRVQuery& q) {
  std::string text;
  for (int i = 0; i < q.FieldDefs().Count(); ++i) {
    const auto& def = q.FieldDefs()[i];
    // A computed column's generated name differs from run to run.
    const std::string name = def.Name.rfind("Expr{", 0) == 0 ? "Expr" : def.Name;
    text += name + ":" + std::to_string(static_cast<int>(def.DataType)) + ":" + std::to_string(def.Size) +
            (def.Required ? ":required" : "") + " ";
  }
  return text;
}

// Numbers in one form for both engines.
TSelRows Normalised(TSelRows rows) {
  for (auto& row : rows)
    for (auto& cell : row) {
      char* end = nullptr;
      const double value = std::strtod(cell.c_str(), &end);
      if (cell.empty() || !end || *end != '\0') continue;
      char text[64];
      std::snprintf(text, sizeof(text), "%.9g", value);
      cell = text;
    }
  return rows;
}

// Restores the switch whatever happens.
struct TStreamSwitch {
  explicit TStreamSwitch(bool on) : FBefore(TKRVSQLCursorCommand::StreamResults) {
    TKRVSQLCursorCommand::StreamResults = on;
  }
  ~TStreamSwitch() { TKRVSQLCursorCommand::StreamResults = FBefore; }
  bool FBefore;
};

struct TRun {
  bool Streamed = false;
  std::string Columns;
  TSelRows Rows;
  int64_t Count = 0;
};

class StreamedSelectTest : public krvtest::SelectTestBase {
 protected:
  void SetUp() override {
    SelectTestBase::SetUp();
    // NAME repeats and is NULL on every 7th row; VAL has a descending
    // index; CODE a unique one.
    Both("CREATE TABLE s (id INTEGER NOT NULL, name VARCHAR(12), grp INTEGER, val INTEGER, code INTEGER, "
         "PRIMARY KEY (id))");
    Forget("s");
    Both("CREATE INDEX s_name ON s (name)");
    Both("CREATE INDEX s_val ON s (val DESC)");
    Both("CREATE UNIQUE INDEX s_code ON s (code)");
    for (int id = 1; id <= 60; ++id) {
      char name[8];
      std::snprintf(name, sizeof name, "n%02d", id * 37 % 23);
      const std::string nameSql = id % 7 == 0 ? "NULL" : "'" + std::string(name) + "'";
      Both("INSERT INTO s (id, name, grp, val, code) VALUES (" + std::to_string(id) + ", " + nameSql + ", " +
           std::to_string(id % 5) + ", " + std::to_string(id * 13 % 17) + ", " + std::to_string(1000 - id) + ")");
    }
  }

  void Both(const std::string& sql) {
    Exec(NextQuery(), sql);
    Peer.Exec(sql);
  }

  TRun Run(const std::string& sql, bool stream) {
    TStreamSwitch guard(stream);
    TRun run;
    TKRVQuery& q = NewQuery(sql);
    q.Open();
    run.Streamed = q.Cursor() && q.Cursor()->StreamedResult;
    run.Columns = Describe(q);
    run.Count = q.RecordCount();
    run.Rows = ReadAll(q);
    return run;
  }

  krvtest::TSQLitePeer Peer;
};

struct TCase {
  const char* Sql;
  bool Streamed;      // the shape is read straight from the table
  bool Peer = true;   // SQLite reads the same text
  bool Ordered = false;  // ORDER BY: the first column's order is checked
};

const TCase kCases[] = {
    // Primary key: equality, range edges, empty ranges.
    {"SELECT * FROM s WHERE id = 17", true},
    {"SELECT name, val FROM s WHERE 17 = id", true},
    {"SELECT id, name FROM s WHERE id >= 10 AND id < 20", true},
    {"SELECT id FROM s WHERE id > 10 AND id <= 20", true},
    {"SELECT id FROM s WHERE id >= 60", true},
    {"SELECT id FROM s WHERE id > 60", true},
    {"SELECT id FROM s WHERE id < 1", true},
    {"SELECT id FROM s WHERE id > 30 AND id < 20", true},
    // Secondary, descending and unique indexes; NULL keys; residual terms.
    {"SELECT id, name FROM s WHERE name = 'n12'", true},
    {"SELECT id FROM s WHERE name IS NULL", true},
    {"SELECT id, name FROM s WHERE name >= 'n15'", true},
    // A NULL string reads as the empty string here, below every text.
    {"SELECT id, name FROM s WHERE name < 'n03'", true, false},
    {"SELECT id, val FROM s WHERE val >= 5 AND val < 9", true},
    {"SELECT id, val FROM s WHERE val > 16", true},
    {"SELECT id, grp FROM s WHERE val = 3 AND grp = 2", true},
    {"SELECT id FROM s WHERE code = 990", true},
    {"SELECT id FROM s WHERE code = 5", true},
    {"SELECT id, name AS n, id, name FROM s WHERE id < 5", false},
    // Order an index gives.
    {"SELECT id, name FROM s ORDER BY id", true, true, true},
    {"SELECT id, val FROM s WHERE id < 30 ORDER BY id DESC", false, true, true},
    {"SELECT id, val FROM s WHERE val < 3 ORDER BY val DESC", true, true, true},
    {"SELECT val, id FROM s WHERE val > 10 ORDER BY val DESC", true, true, true},
    {"SELECT code, id FROM s WHERE id > 50 ORDER BY 1", true, true, true},
    {"SELECT id AS k, code FROM s WHERE grp = 1 ORDER BY k", true, true, true},
    // Shapes that are copied.
    {"SELECT id FROM s WHERE grp = 2", false},
    {"SELECT id, grp FROM s WHERE id < 20 ORDER BY grp", false, true, true},
    {"SELECT DISTINCT name FROM s WHERE id < 10", false},
    {"SELECT TOP 3 id FROM s WHERE id > 5", false, false},
    {"SELECT id + 1 FROM s WHERE id < 4", false},
    {"SELECT id FROM s WHERE name LIKE 'n1%'", true},
    {"SELECT id FROM s", false},
    {"SELECT COUNT(*) FROM s WHERE id < 10", false},
};

TEST_F(StreamedSelectTest, StreamedAndCopiedResultsAgreeWithEachOtherAndWithSQLite) {
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Sql);
    const TRun copied = Run(c.Sql, false);
    const TRun streamed = Run(c.Sql, true);
    EXPECT_FALSE(copied.Streamed);
    EXPECT_EQ(streamed.Streamed, c.Streamed);
    EXPECT_EQ(streamed.Columns, copied.Columns);
    EXPECT_EQ(streamed.Rows, copied.Rows);
    EXPECT_EQ(streamed.Count, copied.Count);
    EXPECT_EQ(streamed.Count, static_cast<int64_t>(streamed.Rows.size()));
    if (!c.Peer) continue;
    const TSelRows peer = Normalised(Peer.Query(c.Sql));
    EXPECT_EQ(Sorted(Normalised(streamed.Rows)), Sorted(peer));
    if (c.Ordered) {
      ASSERT_EQ(streamed.Rows.size(), peer.size());
      for (size_t i = 0; i < peer.size(); ++i) EXPECT_EQ(Normalised(streamed.Rows)[i][0], peer[i][0]) << i;
    }
  }
}

// LIKE with a literal start reads only that key range of an index and
// still tests every row it reads: the range must hold every match, and no
// row outside the pattern may come through. Names that sort next to the
// prefix in the collation (other letter cases, punctuation the pattern
// holds, trailing spaces, wildcard characters in the data) are the edges.
TEST_F(StreamedSelectTest, PrefixLikeReadsAnIndexRangeAndAgreesWithSQLite) {
  Both("CREATE TABLE p (id INTEGER NOT NULL, name VARCHAR(12), PRIMARY KEY (id))");
  Forget("p");
  Both("CREATE INDEX p_name ON p (name)");
  Peer.Exec("PRAGMA case_sensitive_like = ON");
  const char* const names[] = {"N12",  "N12A", "n12",   "N1",   "N13",   "N12 ",  "N12%x", "N12_x", "N1_2",
                               "N'12", "N-12", "N12-A", "N 12", "M99",   "O",     "N",     "n",     "N1!2",
                               "ZZ",   "zz",   "Z~",    "~~",   "N12zz", "N11z",  "N2",    "",      "a b"};
  int id = 0;
  for (const char* name : names) {
    std::string quoted;
    for (const char* c = name; *c; ++c) quoted += *c == '\'' ? std::string("''") : std::string(1, *c);
    Both("INSERT INTO p (id, name) VALUES (" + std::to_string(++id) + ", '" + quoted + "')");
  }
  Both("INSERT INTO p (id, name) VALUES (" + std::to_string(++id) + ", NULL)");
  const TCase cases[] = {
      {"SELECT id, name FROM p WHERE name LIKE 'N12%'", true},
      {"SELECT id, name FROM p WHERE name LIKE 'N1%' AND id > 3", true},
      {"SELECT id, name FROM p WHERE name LIKE 'n%'", true},
      {"SELECT id, name FROM p WHERE name LIKE 'N12 %'", true},
      // Here a final '%%' asks for at least one more character.
      {"SELECT id, name FROM p WHERE name LIKE 'N%%'", false, false},
      {"SELECT id, name FROM p WHERE name LIKE 'Z%'", true},
      {"SELECT id, name FROM p WHERE name LIKE '~%'", true},
      {"SELECT id, name FROM p WHERE name LIKE 'N-%'", true},
      {"SELECT id, name FROM p WHERE name LIKE 'N''%'", true},
      {"SELECT id, name FROM p WHERE name LIKE 'a %'", true},
      {"SELECT id, name FROM p WHERE name LIKE 'N12' || '%'", false},
      // An empty or NULL name reads as the empty text, which is not like 'N1%'.
      {"SELECT id, name FROM p WHERE name NOT LIKE 'N1%'", false, false},
      // An escape or '_' keeps LIKE itself: no range, the whole table.
      {"SELECT id, name FROM p WHERE name LIKE 'N12!%%' ESCAPE '!'", false},
      {"SELECT id, name FROM p WHERE name LIKE 'N12!_%' ESCAPE '!'", false},
      {"SELECT id, name FROM p WHERE name LIKE 'N1_%'", false},
      {"SELECT id, name FROM p WHERE name LIKE '%12%'", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    const TRun copied = Run(c.Sql, false);
    const TRun streamed = Run(c.Sql, true);
    EXPECT_EQ(streamed.Streamed, c.Streamed);
    EXPECT_EQ(Sorted(streamed.Rows), Sorted(copied.Rows));
    if (c.Peer) {
      EXPECT_EQ(Sorted(streamed.Rows), Sorted(Peer.Query(c.Sql)));
    }
  }
}

// Letters beyond ASCII: a prefix ending in the letter of greatest weight,
// accented letters that weigh as their base letter, and a NOCASE index
// (which a case-sensitive LIKE does not use). Every match is a name that
// begins with the prefix byte for byte.
TEST_F(StreamedSelectTest, PrefixLikeFindsEveryMatchOfAccentedAndLastLetters) {
  Exec(NextQuery(), "CREATE TABLE w (id INTEGER NOT NULL, name VARCHAR(12), folded VARCHAR(12), PRIMARY KEY (id))");
  Forget("w");
  Exec(NextQuery(), "CREATE INDEX w_name ON w (name)");
  Exec(NextQuery(), "CREATE INDEX w_folded ON w (folded NOCASE)");
  const std::vector<std::string> names = {"\xC9T\xC9", "ETE",   "\xE9t\xE9", "Et",   "\xC9Z",    "EZ",
                                          "Z\xFF",      "Z\xFF" "a", "Z\xFE",    "Zz",   "\xFF\xFF", "\xFF",
                                          "\xDE" "1",      "Z1",     "\xC6" "b",    "Ab",   "A\xC6",   "\xDF",
                                          "S",          "Ss",     "t",         "T\xFF"};
  for (size_t i = 0; i < names.size(); ++i) {
    TKRVQuery& q = NewQuery("INSERT INTO w (id, name, folded) VALUES (:id, :name, :name)");
    q.ParamByName("id").SetAsInteger(static_cast<int32_t>(i + 1));
    q.ParamByName("name").SetAsString(names[i]);
    q.ExecSQL();
  }
  const std::vector<std::string> prefixes = {"\xC9", "E", "\xC9T", "Z\xFF", "\xFF", "\xFF\xFF", "Z", "\xDE",
                                             "\xC6", "A", "\xDF", "S", "T", "t", "Et"};
  for (const std::string& prefix : prefixes) {
    for (const char* column : {"name", "folded"}) {
      const std::string sql = std::string("SELECT id FROM w WHERE ") + column + " LIKE :p";
      SCOPED_TRACE(sql + " " + prefix);
      TSelRows expected;
      for (size_t i = 0; i < names.size(); ++i)
        if (names[i].compare(0, prefix.size(), prefix) == 0) expected.push_back({std::to_string(i + 1)});
      for (bool stream : {false, true}) {
        TStreamSwitch guard(stream);
        TKRVQuery& q = NewQuery(sql);
        q.ParamByName("p").SetAsString(prefix + "%");
        q.Open();
        EXPECT_EQ(q.Cursor()->StreamedResult, stream && std::string(column) == "name");
        EXPECT_EQ(Sorted(ReadAll(q)), Sorted(expected)) << stream;
      }
    }
  }
}

// A range bounded from both sides is answered from the index keys alone
// (the lower bound keeps the scan above the NULL keys); every row it
// hands out must still be one the WHERE holds for, on ascending and
// descending indexes of a column with NULLs, and a bound that leaves the
// NULL keys in reach must still be tested on each row. An equality on part
// of a unique key still finds every row.
TEST_F(StreamedSelectTest, RangesBoundedFromBothSidesSkipNullKeysAsTheFilterDoes) {
  Both("CREATE TABLE r (id INTEGER NOT NULL, a INTEGER, d INTEGER, g INTEGER, PRIMARY KEY (id))");
  Forget("r");
  Both("CREATE INDEX r_a ON r (a)");
  Both("CREATE INDEX r_d ON r (d DESC)");
  Both("CREATE UNIQUE INDEX r_gi ON r (g, id)");
  for (int id = 1; id <= 40; ++id) {
    const std::string a = id % 4 == 0 ? "NULL" : std::to_string(id * 7 % 11);
    const std::string d = id % 5 == 0 ? "NULL" : std::to_string(id * 3 % 13);
    Both("INSERT INTO r (id, a, d, g) VALUES (" + std::to_string(id) + ", " + a + ", " + d + ", " +
         std::to_string(id % 9) + ")");
  }
  const char* const cases[] = {
      "SELECT id, a FROM r WHERE a >= 2 AND a < 7",   "SELECT id, a FROM r WHERE a > 2 AND a <= 7",
      "SELECT id, a FROM r WHERE 3 <= a AND 8 > a",   "SELECT id, a FROM r WHERE a = 4 AND a < 9",
      "SELECT id, a FROM r WHERE a < 5",              "SELECT id, a FROM r WHERE a >= 0 AND a <= 0",
      "SELECT id, d FROM r WHERE d >= 2 AND d < 7",   "SELECT id, d FROM r WHERE d > 4 AND d <= 12",
      "SELECT id, d FROM r WHERE d < 6",              "SELECT id, a FROM r WHERE a > 3 AND a < 3",
      "SELECT id, a, d FROM r WHERE a > 1 AND a < 9 AND d < 8",
      // The leading column of a unique two-column index.
      "SELECT id, g FROM r WHERE g = 3",
  };
  for (const char* sql : cases) {
    SCOPED_TRACE(sql);
    const TRun copied = Run(sql, false);
    const TRun streamed = Run(sql, true);
    EXPECT_EQ(streamed.Rows, copied.Rows);
    EXPECT_EQ(streamed.Count, copied.Count);
    EXPECT_EQ(Sorted(Normalised(streamed.Rows)), Sorted(Normalised(Peer.Query(sql))));
  }
}

TEST_F(StreamedSelectTest, ParametersChooseTheRangeOnEveryRun) {
  TStreamSwitch guard(true);
  TKRVQuery& q = NewQuery("SELECT id, name FROM s WHERE id >= :lo AND id < :hi");
  const int ranges[][2] = {{5, 8}, {59, 70}, {40, 40}, {0, 2}};
  for (const auto& r : ranges) {
    q.ParamByName("lo").SetAsInteger(r[0]);
    q.ParamByName("hi").SetAsInteger(r[1]);
    q.Open();
    EXPECT_TRUE(q.Cursor()->StreamedResult);
    TSelRows ids;
    for (const auto& row : ReadAll(q)) ids.push_back({row[0]});
    q.Close();
    TSelRows expected;
    for (int id = std::max(r[0], 1); id < std::min(r[1], 61); ++id) expected.push_back({std::to_string(id)});
    EXPECT_EQ(ids, expected) << r[0] << ".." << r[1];
  }
}

TEST_F(StreamedSelectTest, NavigationCountsAndBookmarksMatchTheCopiedResult) {
  const std::string sql = "SELECT id, name FROM s WHERE name >= 'n05' AND id > 12";
  struct TWalk {
    std::vector<std::string> Backwards;
    std::vector<int64_t> RecNos;
    bool Found = false;
    std::string AtLocate, AtBookmark;
    bool ReadOnly = false;
  };
  auto walk = [&](bool stream) {
    TStreamSwitch guard(stream);
    TWalk w;
    TKRVQuery& q = NewQuery(sql);
    q.Open();
    EXPECT_EQ(q.Cursor()->StreamedResult, stream);
    for (q.Last(); !q.Bof(); q.Prior()) w.Backwards.push_back(q.Field(0)->GetAsString());
    for (q.First(); !q.Eof(); q.Next()) w.RecNos.push_back(q.RecNo());
    w.Found = q.Locate("name", TKRVPlatformVariant::AnsiText("n19"), {});
    w.AtLocate = q.Field(0)->GetAsString();
    q.First();
    q.Next();
    q.Next();
    const TKRVBookmark mark = q.GetBookmark();
    const std::string marked = q.Field(0)->GetAsString();
    q.Last();
    q.GotoBookmark(mark);
    w.AtBookmark = q.Field(0)->GetAsString();
    EXPECT_EQ(w.AtBookmark, marked);
    w.ReadOnly = !q.CanModify();
    EXPECT_ANY_THROW(q.Edit());
    return w;
  };
  const TWalk copied = walk(false);
  const TWalk streamed = walk(true);
  ASSERT_GT(copied.Backwards.size(), 3u);
  EXPECT_EQ(streamed.Backwards, copied.Backwards);
  EXPECT_EQ(streamed.RecNos, copied.RecNos);
  EXPECT_TRUE(streamed.Found);
  EXPECT_EQ(streamed.Found, copied.Found);
  EXPECT_EQ(streamed.AtLocate, copied.AtLocate);
  EXPECT_EQ(streamed.AtBookmark, copied.AtBookmark);
  EXPECT_TRUE(streamed.ReadOnly);
  EXPECT_TRUE(copied.ReadOnly);
}

TEST_F(StreamedSelectTest, AutoIncrementAndRequiredColumnsShowAsOnACopiedResult) {
  Exec(NextQuery(), "CREATE TABLE a (id AUTOINC, name VARCHAR(10) NOT NULL, n INTEGER NOT NULL, PRIMARY KEY (id))");
  Forget("a");
  Exec(NextQuery(), "INSERT INTO a (name, n) VALUES ('x', 1)");
  Exec(NextQuery(), "INSERT INTO a (name, n) VALUES ('y', 2)");
  for (const char* sql : {"SELECT * FROM a WHERE id = 2", "SELECT n, id AS k FROM a WHERE id > 0 ORDER BY id"}) {
    SCOPED_TRACE(sql);
    const TRun copied = Run(sql, false);
    const TRun streamed = Run(sql, true);
    EXPECT_TRUE(streamed.Streamed);
    EXPECT_EQ(streamed.Columns, copied.Columns);
    EXPECT_EQ(streamed.Rows, copied.Rows);
  }
}

// A streamed result shows its auto-increment column as a plain integer; the
// table it reads, and every other view of that table opened meanwhile or
// afterwards, keeps the column's own type.
TEST_F(StreamedSelectTest, TheColumnsAStreamedResultShowsAreItsOwn) {
  Exec(NextQuery(), "CREATE TABLE a (id AUTOINC, name VARCHAR(10), PRIMARY KEY (id))");
  Forget("a");
  Exec(NextQuery(), "INSERT INTO a (name) VALUES ('x')");
  auto idType = [&](TKRVDataSet& d) { return d.FieldDefs()[d.FieldDefs().IndexOf("id")].DataType; };
  auto point = [&](TKRVTable& t) {
    t.EngineSession = &Session;
    t.SetDatabaseName(Database);
    t.SetTableName("a");
    t.Open();
  };
  TKRVTable before;
  point(before);
  ASSERT_EQ(idType(before), ftAutoInc);
  TStreamSwitch guard(true);
  TKRVQuery& q = NewQuery("SELECT * FROM a WHERE id = 1");
  q.Open();
  ASSERT_TRUE(q.Cursor()->StreamedResult);
  EXPECT_NE(idType(q), ftAutoInc);
  TKRVTable after;
  point(after);
  EXPECT_EQ(idType(after), ftAutoInc);
  before.Close();
  before.Open();
  EXPECT_EQ(idType(before), ftAutoInc);
  EXPECT_EQ(Rows("SELECT id, name FROM a"), (TSelRows{{"1", "x"}}));
}

// A result whose columns are every table column in table order keeps the
// table's shared list of its columns (an auto-increment column shown from
// the table's plain-typed twin of it) instead of building its own: with
// and without that, the same columns, projection, rows and read-only flag,
// after a column is added too, and the table's own views keep their types.
TEST_F(StreamedSelectTest, AKeptTableProjectionShowsWhatABuiltOneShows) {
  Exec(NextQuery(), "CREATE TABLE k (id AUTOINC, name VARCHAR(10) NOT NULL, n INTEGER, PRIMARY KEY (id))");
  Forget("k");
  for (const char* name : {"x", "y", "z"})
    Exec(NextQuery(), std::string("INSERT INTO k (name, n) VALUES ('") + name + "', 7)");
  auto projection = [](TKRVQuery& q) {
    std::string text;
    const TKRVFieldDefs& defs = *q.Cursor()->ProjectionFieldDefs;
    for (int32_t i = 0; i < defs.GetCount(); ++i) {
      const TKRVFieldDef& def = *defs.GetFieldDef(i);
      text += std::string(def.Name) + ":" + std::to_string(def.AdvancedType) + ":" +
              std::to_string(def.TableFieldNo) + " ";
    }
    return text;
  };
  struct TSeen {
    std::string Columns, Projection;
    TSelRows Rows;
    bool Streamed = false, ReadOnly = false;
  };
  auto run = [&](const std::string& sql, bool keep) {
    krvtest::TSetForScope<bool> keepSwitch(gKRVKeepTableProjection, keep);
    TSeen seen;
    TKRVQuery& q = NewQuery(sql);
    for (int pass = 0; pass < 2; ++pass) {  // the second run finds the kept lists
      q.Open();
      seen.Streamed = q.Cursor()->StreamedResult;
      seen.Columns = Describe(q);
      seen.Projection = projection(q);
      seen.Rows = ReadAll(q);
      seen.ReadOnly = !q.CanModify();
      q.Close();
    }
    return seen;
  };
  const char* const sqls[] = {
      "SELECT * FROM k WHERE id = 2",
      "SELECT * FROM k WHERE id >= 1 ORDER BY id",
      "SELECT * FROM k ORDER BY name",
      "SELECT id, name, n FROM k WHERE id < 3",
      "SELECT ID, NAME, N FROM k WHERE id < 3",
      "SELECT id, name AS id2, n FROM k WHERE id = 1",
      "SELECT n, name, id FROM k WHERE id = 1",
      "SELECT k.* FROM k WHERE id > 1",
  };
  for (int round = 0; round < 2; ++round) {
    if (round == 1) Exec(NextQuery(), "ALTER TABLE k ADD (extra INTEGER)");
    for (const char* sql : sqls) {
      SCOPED_TRACE(std::string(sql) + (round ? " after ADD" : ""));
      const TSeen built = run(sql, false);
      const TSeen kept = run(sql, true);
      EXPECT_EQ(kept.Streamed, built.Streamed);
      EXPECT_EQ(kept.Columns, built.Columns);
      EXPECT_EQ(kept.Projection, built.Projection);
      EXPECT_EQ(kept.Rows, built.Rows);
      EXPECT_EQ(kept.ReadOnly, built.ReadOnly);
      if (std::string(sql).find('*') != std::string::npos) {
        EXPECT_EQ(kept.Columns.find("extra") != std::string::npos, round == 1);
      }
    }
  }
  TKRVTable table;
  table.EngineSession = &Session;
  table.SetDatabaseName(Database);
  table.SetTableName("k");
  table.Open();
  EXPECT_EQ(table.FieldDefs()[table.FieldDefs().IndexOf("id")].DataType, ftAutoInc);
  table.Insert();
  table.FieldByName("name")->SetAsString("w");
  table.Post();
  EXPECT_EQ(table.FieldByName("id")->GetAsInteger(), 4);
}

TEST_F(StreamedSelectTest, ReadingInIndexOrderAddsNoIndexToTheTable) {
  auto indexCount = [&] {
    TKRVTable t;
    t.EngineSession = &Session;
    t.SetDatabaseName(Database);
    t.SetTableName("s");
    t.Open();
    return t.Cursor()->GetIndexDefs()->GetCount();
  };
  const int32_t before = indexCount();
  for (const char* sql : {"SELECT id FROM s ORDER BY name", "SELECT id FROM s WHERE id < 9 ORDER BY grp"}) {
    TKRVQuery& q = NewQuery(sql);
    q.Open();
    ReadAll(q);
    q.Close();
  }
  EXPECT_EQ(indexCount(), before);
}

// A statement that reads a query's rows while writing the same table reads
// a copy: the rows it adds are not read again.
TEST_F(StreamedSelectTest, InsertFromASelectOfTheSameTableReadsEachRowOnce) {
  Exec(NextQuery(), "CREATE TABLE d (id INTEGER, name VARCHAR(5), INDEX (id))");
  Forget("d");
  for (int id = 1; id <= 3; ++id)
    Exec(NextQuery(), "INSERT INTO d (id, name) VALUES (" + std::to_string(id) + ", 'a')");
  Exec(NextQuery(), "INSERT INTO d SELECT id, name FROM d WHERE id >= 1");
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM d")[0][0], "6");
}

// A streamed result reads the table when it moves: a row another statement
// deletes after the open is no longer read, and nothing else changes.
TEST_F(StreamedSelectTest, RowsDeletedAfterTheOpenAreNotRead) {
  TStreamSwitch guard(true);
  TKRVQuery reader;
  reader.EngineSession = &Session;
  reader.SetDatabaseName(Database);
  reader.SetSQL("SELECT id FROM s WHERE id >= 10 AND id < 15");
  reader.Open();
  ASSERT_TRUE(reader.Cursor()->StreamedResult);
  EXPECT_EQ(reader.Field(0)->GetAsString(), "10");
  Exec(NextQuery(), "DELETE FROM s WHERE id = 12");
  std::vector<std::string> ids;
  for (; !reader.Eof(); reader.Next()) ids.push_back(reader.Field(0)->GetAsString());
  EXPECT_EQ(ids, (std::vector<std::string>{"10", "11", "13", "14"}));
}

}  // namespace

namespace {

// Another session deletes and changes rows of a streamed range between two
// reads: the reader goes on without an error, in key order, and reads the
// rows as they are then (the deleted one gone, the changed one changed),
// never a row outside its range.
TEST(StreamedSelectTwoSessions, AnotherSessionsChangesDuringTheReadLeaveTheRowsWhole) {
  KRVRegisterClientSQLCommands();
  krvtest::TTestDatabase database(true);
  TKRVLocalSession a, b;
  database.Point(a, "A", true);
  database.Point(b, "B", true);
  a.SetConnected(true);
  b.SetConnected(true);
  const krvtest::TSqlTarget onA{database.Name, a}, onB{database.Name, b};
  Exec(onA, "CREATE TABLE t (id INTEGER NOT NULL, n VARCHAR(10), PRIMARY KEY (id))");
  for (int id = 1; id <= 20; ++id)
    Exec(onA, "INSERT INTO t (id, n) VALUES (" + std::to_string(id) + ", 'v" + std::to_string(id) + "')");
  TKRVQuery reader;
  reader.EngineSession = &a;
  reader.SetDatabaseName(database.Name);
  reader.SetSQL("SELECT id, n FROM t WHERE id >= 5 AND id <= 15");
  reader.Open();
  ASSERT_TRUE(reader.Cursor()->StreamedResult);
  std::vector<int> ids;
  for (int i = 0; i < 3; ++i, reader.Next()) ids.push_back(reader.Field(0)->GetAsInteger());
  Exec(onB, "DELETE FROM t WHERE id = 9");
  Exec(onB, "UPDATE t SET n = 'changed' WHERE id = 10");
  Exec(onB, "INSERT INTO t (id, n) VALUES (100, 'new')");
  std::string tenth;
  for (; !reader.Eof(); reader.Next()) {
    const int id = reader.Field(0)->GetAsInteger();
    if (id == 10) tenth = reader.Field(1)->GetAsString();
    ids.push_back(id);
  }
  EXPECT_EQ(ids, (std::vector<int>{5, 6, 7, 8, 10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(tenth, "changed");
  reader.Close();
  a.SetConnected(false);
  b.SetConnected(false);
}

}  // namespace
