// SELECT statements run through the query component on a small schema with
// NULLs and repeated values: the results, the column names, the parse
// errors with their places, INTO tables, parameters and live results.
#include <gtest/gtest.h>

#include "KRVSQLSelectTestUtil.h"
#include "KRVTestDatabases.h"

using krvtest::TSelRows;

namespace {

// Fixture on two small tables that are built again for each test, so a test may change rows
// without touching its neighbours. The rows are picked so that rules which often agree give
// different answers: a name occurs twice, one DEPT cell and one SAL cell are NULL, and each table
// holds a department number the other lacks. The expected rows below are worked out by hand from
// this data, so a change to one row here can alter many of them.
class SelectTest : public krvtest::SelectTestBase {
 protected:
  void SetUp() override {
    SelectTestBase::SetUp();
    // A column is given as name and type letter, and a missing value as std::nullopt. Employee 5
    // points at department 30, which DEPT does not hold, and employee 4 points at none; an inner
    // join must drop both, for these two different reasons.
    MakeTable({"EMP",
               {"ID:I", "NAME:S", "DEPT:I", "SAL:I"},
               {{"1", "ann", "10", "100"},
                {"2", "bob", "20", "200"},
                {"3", "cid", "10", std::nullopt},
                {"4", "dan", std::nullopt, "100"},
                {"5", "bob", "30", "300"}}});
    // Department 40 has no employee. With the unmatched employees 4 and 5 this separates the outer
    // joins on dept = id: LEFT gives five rows, RIGHT four and FULL six.
    MakeTable({"DEPT", {"ID:I", "DNAME:S"}, {{"10", "sales"}, {"20", "ops"}, {"40", "idle"}}});
  }
};

// Each text with its rows; `ordered` rows are compared in order, the
// others as multisets.
struct TCase {
  const char* Sql;
  // Cells are text, numbers included, and a NULL cell is written as the text NULL.
  TSelRows Expected;
  // Set it to true only where ORDER BY fixes the whole order, ties included. "ORDER BY sal, id"
  // needs its second key because employees 1 and 4 both earn 100.
  bool Ordered;
};

// Runs every statement of the table through Rows and compares what comes back. A new rule of the
// language is covered by adding a line to the table, with no change to the loop.
TEST_F(SelectTest, AcceptanceTable) {
  // Some results that are easy to misjudge: SUM(sal) for department 10 is 100 while COUNT(*) is 2,
  // because the NULL salary is skipped but its row still counts. "TOP 2, 3" over ids 1 to 5 takes
  // two rows starting at the third, so 3 and 4. The LEFT JOIN with d.dname = 'ops' in its ON
  // clause keeps all five employees and only blanks the department, where the same test in WHERE
  // would remove rows. UNION CORRESPONDING pairs columns by name, so the swapped list "dname, id"
  // still lines up.
  const TCase cases[] = {
      {"SELECT name FROM emp WHERE dept = 10", {{"ann"}, {"cid"}}, false},
      {"SELECT * FROM dept",
       {{"10", "sales"}, {"20", "ops"}, {"40", "idle"}},
       false},
      // NULL never equals, never differs, never compares.
      {"SELECT id FROM emp WHERE sal <> 100", {{"2"}, {"5"}}, false},
      {"SELECT id FROM emp WHERE sal IS NULL", {{"3"}}, false},
      {"SELECT id FROM emp WHERE dept > 10", {{"2"}, {"5"}}, false},
      // Duplicates stay without DISTINCT and go with it; NULLs repeat too.
      {"SELECT name FROM emp", {{"ann"}, {"bob"}, {"cid"}, {"dan"}, {"bob"}}, false},
      {"SELECT DISTINCT name FROM emp", {{"ann"}, {"bob"}, {"cid"}, {"dan"}}, false},
      {"SELECT DISTINCT sal FROM emp", {{"100"}, {"200"}, {"300"}, {"NULL"}}, false},
      {"SELECT ALL sal FROM emp WHERE sal = 100", {{"100"}, {"100"}}, false},
      // Computed columns and aliases.
      {"SELECT id * 2 AS twice, name FROM emp WHERE id < 3", {{"2", "ann"}, {"4", "bob"}}, false},
      {"SELECT sal + 1 FROM emp WHERE id = 3", {{"NULL"}}, false},
      // ORDER BY by name, by number, descending; NULL sorts first.
      {"SELECT id, sal FROM emp ORDER BY sal, id",
       {{"3", "NULL"}, {"1", "100"}, {"4", "100"}, {"2", "200"}, {"5", "300"}},
       true},
      {"SELECT id, name FROM emp ORDER BY 2 DESC, 1",
       {{"4", "dan"}, {"3", "cid"}, {"2", "bob"}, {"5", "bob"}, {"1", "ann"}},
       true},
      {"SELECT id AS k FROM emp ORDER BY k DESC", {{"5"}, {"4"}, {"3"}, {"2"}, {"1"}}, true},
      {"SELECT e.id FROM emp e ORDER BY e.id DESC", {{"5"}, {"4"}, {"3"}, {"2"}, {"1"}}, true},
      // TOP n and TOP n, m (m the first row).
      {"SELECT TOP 2 id FROM emp ORDER BY id DESC", {{"5"}, {"4"}}, true},
      {"SELECT TOP 2, 3 id FROM emp ORDER BY id", {{"3"}, {"4"}}, true},
      {"SELECT TOP 0 id FROM emp", {}, true},
      {"SELECT DISTINCT TOP 2 name FROM emp ORDER BY name", {{"ann"}, {"bob"}}, true},
      // Joins: inner by WHERE, by ON, by USING, natural, the outer kinds
      // and cross.
      {"SELECT e.id, d.dname FROM emp e, dept d WHERE e.dept = d.id",
       {{"1", "sales"}, {"2", "ops"}, {"3", "sales"}},
       false},
      {"SELECT e.id, d.dname FROM emp e INNER JOIN dept d ON d.id = e.dept AND e.sal > 100",
       {{"2", "ops"}},
       false},
      {"SELECT e.id, d.dname FROM emp e LEFT OUTER JOIN dept d ON e.dept = d.id",
       {{"1", "sales"}, {"2", "ops"}, {"3", "sales"}, {"4", "NULL"}, {"5", "NULL"}},
       false},
      {"SELECT e.id, d.dname FROM emp e LEFT JOIN dept d ON e.dept = d.id AND d.dname = 'ops'",
       {{"1", "NULL"}, {"2", "ops"}, {"3", "NULL"}, {"4", "NULL"}, {"5", "NULL"}},
       false},
      {"SELECT e.id, d.dname FROM emp e RIGHT JOIN dept d ON e.dept = d.id",
       {{"1", "sales"}, {"2", "ops"}, {"3", "sales"}, {"NULL", "idle"}},
       false},
      {"SELECT e.id, d.id FROM emp e FULL JOIN dept d ON e.dept = d.id",
       {{"1", "10"}, {"2", "20"}, {"3", "10"}, {"4", "NULL"}, {"5", "NULL"}, {"NULL", "40"}},
       false},
      {"SELECT COUNT_ME.id FROM emp COUNT_ME CROSS JOIN dept WHERE dept.id = 40",
       {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}},
       false},
      {"SELECT e.id, d.dname FROM emp e, dept d WHERE d.id = 40 AND e.id < 3",
       {{"1", "idle"}, {"2", "idle"}},
       false},
      {"SELECT a.id, b.id FROM emp a JOIN emp b ON a.name = b.name WHERE a.id < b.id", {{"2", "5"}}, false},
      {"SELECT id, d.dname FROM dept d JOIN dept x USING (id) WHERE x.id = 20", {{"20", "ops"}}, false},
      {"SELECT e.id FROM (emp e) WHERE e.id = 1", {{"1"}}, false},
      // A three-way join nests to the left.
      {"SELECT a.id, d.dname FROM emp a JOIN emp b ON a.id = b.id JOIN dept d ON b.dept = d.id WHERE a.id = 2",
       {{"2", "ops"}},
       false},
      // Grouping: groups of NULL are one group; aggregates skip NULLs;
      // HAVING keeps the groups that pass; no GROUP BY is one group.
      {"SELECT dept, COUNT(*), SUM(sal) FROM emp GROUP BY dept",
       {{"NULL", "1", "100"}, {"10", "2", "100"}, {"20", "1", "200"}, {"30", "1", "300"}},
       false},
      {"SELECT name, COUNT(*) AS n FROM emp GROUP BY name HAVING COUNT(*) > 1", {{"bob", "2"}}, false},
      {"SELECT name, COUNT(*) AS n FROM emp GROUP BY name HAVING n > 1", {{"bob", "2"}}, false},
      {"SELECT COUNT(*) FROM emp HAVING COUNT(*) > 9", {}, false},
      {"SELECT COUNT(*) FROM emp HAVING COUNT(*) > 4", {{"5"}}, false},
      {"SELECT COUNT(*), COUNT(sal), MIN(sal), MAX(name) FROM emp", {{"5", "4", "100", "dan"}}, false},
      {"SELECT COUNT(*) FROM emp WHERE id > 99", {{"0"}}, false},
      {"SELECT dept, MAX(sal) FROM emp WHERE dept IS NOT NULL GROUP BY dept ORDER BY 2 DESC",
       {{"30", "300"}, {"20", "200"}, {"10", "100"}},
       true},
      {"SELECT d.dname, COUNT(*) FROM emp e JOIN dept d ON e.dept = d.id GROUP BY d.dname",
       {{"ops", "1"}, {"sales", "2"}},
       false},
      {"SELECT dept * 10 AS d, COUNT(*) FROM emp WHERE dept < 30 GROUP BY d", {{"100", "2"}, {"200", "1"}}, false},
      // Set operations: duplicates go without ALL; INTERSECT binds first.
      {"SELECT dept FROM emp UNION SELECT id FROM dept", {{"NULL"}, {"10"}, {"20"}, {"30"}, {"40"}}, false},
      {"SELECT dept FROM emp WHERE dept = 10 UNION ALL SELECT id FROM dept WHERE id = 10",
       {{"10"}, {"10"}, {"10"}},
       false},
      {"SELECT dept FROM emp INTERSECT SELECT id FROM dept", {{"10"}, {"20"}}, false},
      {"SELECT dept FROM emp EXCEPT SELECT id FROM dept", {{"NULL"}, {"30"}}, false},
      {"SELECT dept FROM emp MINUS SELECT id FROM dept", {{"NULL"}, {"30"}}, false},
      {"SELECT id FROM dept WHERE id = 40 UNION SELECT dept FROM emp INTERSECT SELECT id FROM dept",
       {{"10"}, {"20"}, {"40"}},
       false},
      {"SELECT id FROM dept UNION SELECT dept FROM emp WHERE dept > 10 ORDER BY 1 DESC",
       {{"40"}, {"30"}, {"20"}, {"10"}},
       true},
      {"(SELECT id FROM dept) UNION (SELECT id FROM emp WHERE id < 3) ORDER BY 1",
       {{"1"}, {"2"}, {"10"}, {"20"}, {"40"}},
       true},
      {"SELECT id, dname FROM dept WHERE id = 10 UNION CORRESPONDING SELECT dname, id FROM dept",
       {{"10", "sales"}, {"20", "ops"}, {"40", "idle"}},
       false},
      {"SELECT id, dname FROM dept UNION CORRESPONDING BY (id) SELECT sal, id FROM emp WHERE id < 3",
       {{"1"}, {"2"}, {"10"}, {"20"}, {"40"}},
       false},
      // Derived tables.
      {"SELECT x.n FROM (SELECT name AS n FROM emp WHERE dept = 10) x", {{"ann"}, {"cid"}}, false},
      {"SELECT COUNT(*) FROM (SELECT DISTINCT name FROM emp) AS d", {{"4"}}, false},
      {"SELECT u.k FROM (SELECT id AS k FROM dept UNION SELECT dept FROM emp) u WHERE u.k > 20", {{"30"}, {"40"}},
       false},
  };
  for (const TCase& c : cases) {
    // Puts the statement into the failure output, since all cases share the same assertion lines.
    SCOPED_TRACE(c.Sql);
    TSelRows rows;
    std::string message;
    // The statement runs inside RaisedCode so that an error arrives as a code with its message,
    // and 0 means that nothing was raised.
    const int32_t code = krvtest::RaisedCode([&] { rows = Rows(c.Sql); }, &message);
    // Comparing rows after an error would say nothing, so this is an assertion that ends the test;
    // the cases after a raising statement do not run. A mere difference in rows, below, lets the
    // loop go on.
    ASSERT_EQ(code, 0) << message;
    // Without a fixed order both sides are sorted before comparing. Duplicates survive the sort,
    // so a row returned once too often still fails.
    if (c.Ordered)
      EXPECT_EQ(rows, c.Expected);
    else
      EXPECT_EQ(Sorted(rows), Sorted(c.Expected));
  }
}

// Every parse error of a query with its code and the token and place it
// names (line and column 1-based; at the end the place of the last token).
TEST_F(SelectTest, ParseErrorsNameCodeAndPlace) {
  struct TError {
    const char* Sql;
    // The code tells apart places that share a wording: "Table name expected" comes with 30180
    // after FROM, 30181 after a comma in the table list, 30165 after INTO and 30166 after the dot
    // of an INTO name.
    int32_t Code;
    // Null where only the code is checked. Otherwise it need only be a part of the message, as in
    // the last case, which gives just the place.
    const char* Message;
  };
  const TError errors[] = {
      {"SELECT * t", 30184, "Token 'FROM' expected, but 't' found at line 1, column 10"},
      {"SELECT 1", 30184, "Token 'FROM' expected, but '' found at line 1, column 8"},
      {"SELECT a FROM emp x y", 20260, "End of SQL command expected, but 'y' found at line 1, column 21"},
      {"SELECT TOP x * FROM emp", 30158, "Integer expected, but 'x' found at line 1, column 12"},
      {"SELECT TOP 5, y * FROM emp", 30159, "Integer expected, but 'y' found at line 1, column 15"},
      {"SELECT FROM emp", 30164, "Field list expected, but 'FROM' found at line 1, column 8"},
      {"SELECT id, FROM emp", 30163, "Field name expected, but 'FROM' found at line 1, column 12"},
      {"SELECT id AS , name FROM emp", 30162, "Field pseudonym expected, but ',' found at line 1, column 14"},
      {"SELECT ) FROM emp", 30060, nullptr},
      {"SELECT id INTO , x FROM emp", 30165, "Table name expected, but ',' found at line 1, column 16"},
      {"SELECT id INTO db., FROM emp", 30166, "Table name expected, but ',' found at line 1, column 19"},
      {"SELECT id FROM", 30180, "Table name expected, but '' found at line 1, column 11"},
      {"SELECT id FROM emp, ", 30181, "Table name expected, but '' found at line 1, column 19"},
      {"SELECT id FROM ( , x)", 30179, nullptr},
      {"SELECT id FROM emp LEFT dept", 30175, "Token 'JOIN' expected, but 'dept' found at line 1, column 25"},
      {"SELECT id FROM emp CROSS dept", 30175, nullptr},
      {"SELECT id FROM emp LEFT", 30171, nullptr},
      {"SELECT id FROM emp NATURAL", 30169, nullptr},
      {"SELECT id FROM emp FULL OUTER", 30174, nullptr},
      {"SELECT id FROM emp JOIN", 30176, nullptr},
      {"SELECT id FROM emp JOIN dept USING id", 30167, "Token '(' expected, but 'id' found at line 1, column 36"},
      {"SELECT id FROM emp PASSWORD 12", 30178, nullptr},
      {"SELECT id FROM emp GROUP dept", 30185, "Token 'BY' expected, but 'dept' found at line 1, column 26"},
      {"SELECT id FROM emp GROUP BY id + 1", 10409, nullptr},
      {"SELECT id FROM emp ORDER id", 30188, "Token 'BY' expected, but 'id' found at line 1, column 26"},
      {"SELECT id FROM emp ORDER BY ,", 30187, nullptr},
      {"SELECT id FROM emp ORDER BY id, 1.5", 30189, "Unexpected token '1.5' found at line 1, column 33"},
      {"SELECT id FROM emp e ORDER BY e.,", 30186, nullptr},
      {"SELECT e.id FROM emp e JOIN dept d ON e.dept = d.id AND id > 1", 10404, nullptr},
      {"SELECT id FROM emp ORDER BY nosuch", 30195, "Column 'nosuch' from ORDER BY clause not found"},
      {"SELECT id FROM emp ORDER BY 7", 20243, nullptr},
      {"SELECT id FROM emp UNION VALUES", 30194, "Token 'SELECT' expected, but 'VALUES' found at line 1, column 26"},
      {"SELECT id FROM emp UNION CORRESPONDING BY id SELECT id FROM dept", 30193, nullptr},
      {"SELECT id INTO x FROM emp UNION SELECT id FROM dept", 20272, nullptr},
      {"SELECT id FROM emp WHERE", 30118, nullptr},
      {"SELECT nosuch FROM emp", 10305, nullptr},
      {"SELECT id FROM emp WHERE nosuch = 1", 30197, nullptr},
      // An ambiguous column is refused wherever it is named.
      {"SELECT id FROM emp, dept", 10404, "Ambiguous field reference to 'id'"},
      {"SELECT e.id FROM emp e, dept d WHERE id = 1", 10404, nullptr},
      {"SELECT e.id FROM emp e, dept d ORDER BY id", 10404, nullptr},
      {"SELECT id\r\nFROM emp\r\nWHERE id = 1 nosuch", 20260, "found at line 3, column 14"},
  };
  for (const TError& e : errors) {
    SCOPED_TRACE(e.Sql);
    std::string message;
    // The message is passed along so that a wrong code shows which error was raised instead. These
    // are expectations, not assertions, so one wrong case does not hide the rest.
    EXPECT_EQ(OpenCode(e.Sql, &message), e.Code) << message;
    if (e.Message) { EXPECT_NE(message.find(e.Message), std::string::npos) << message; }
  }
}

TEST_F(SelectTest, ColumnNamesFollowTheSelectList) {
  // A repeated name gets a numbered suffix from its second use on, while an alias is taken as it
  // stands: the fifth column reads id as well but is called x, not id_3.
  Rows("SELECT id, id, id, name AS who, id AS x FROM emp WHERE id = 1");
  EXPECT_EQ(Columns(), (std::vector<std::string>{"id", "id_1", "id_2", "who", "x"}));
  // Renaming must not disturb the values, so all three id columns still deliver the same cell.
  EXPECT_EQ(Rows("SELECT id, id, id, name AS who FROM emp WHERE id = 1"),
            (TSelRows{{"1", "1", "1", "ann"}}));
  // The columns a join or a condition only uses stay out of the result.
  Rows("SELECT d.dname FROM emp e JOIN dept d ON e.dept = d.id WHERE e.sal > 100");
  // The statement also reads e.dept, d.id and e.sal, and none of them may show up here.
  EXPECT_EQ(Columns(), (std::vector<std::string>{"dname"}));
}

TEST_F(SelectTest, ParametersByNameAndByPosition) {
  TKRVQuery& q = NewQuery("SELECT id FROM emp WHERE dept = :d AND sal >= :s ORDER BY id");
  // Department 10 holds employees 1 and 3, but the salary of 3 is NULL and so fails the comparison
  // with 50; only 1 is left.
  q.ParamByName("d").SetAsInteger(10);
  q.ParamByName("s").SetAsInteger(50);
  q.Open();
  EXPECT_EQ(ReadAll(q), (TSelRows{{"1"}}));
  q.Close();
  // Only d is given a new value between Close and the second Open. The value of s must survive:
  // employee 2 earns 200 and passes the old limit of 50.
  q.ParamByName("d").SetAsInteger(20);
  q.Open();
  EXPECT_EQ(ReadAll(q), (TSelRows{{"2"}}));

  // By position: the markers in the order they stand in the text.
  TKRVQuery& p = NewQuery("SELECT TOP :n id FROM emp WHERE name = :who ORDER BY id DESC");
  // Asserted rather than expected because the next lines index into the list. The marker after TOP
  // comes first in the text and so has index 0, although it limits the rows last.
  ASSERT_EQ(p.Params().Count(), 2);
  p.Params()[0].SetAsInteger(1);
  p.Params()[1].SetAsString("bob");
  p.Open();
  // Employees 2 and 5 are both called bob; descending order with one row leaves 5.
  EXPECT_EQ(ReadAll(p), (TSelRows{{"5"}}));

  // A value is a value: quotes in it are text, not SQL.
  TKRVQuery& r = NewQuery("SELECT id FROM emp WHERE name = :n");
  // Pasted between quotes into the text, this value would turn the condition into one that holds
  // for all five rows. Bound as a value it is compared with the names as a whole and matches none.
  r.ParamByName("n").SetAsString("x' OR 'a' = 'a");
  r.Open();
  EXPECT_TRUE(ReadAll(r).empty());
}

TEST_F(SelectTest, AParameterNamesATableOfTheOpenDatabaseOnly) {
  TKRVQuery& q = NewQuery("SELECT * FROM :t ORDER BY 1");
  // A bare table name is accepted in the place of a table, and the query then reads DEPT with its
  // three rows.
  q.ParamByName("t").SetAsString("DEPT");
  q.Open();
  EXPECT_EQ(ReadAll(q).size(), 3u);
  // The first value brings a quoted file name and an extra word, the second a quoted path before
  // the table name. Both must be refused when the query opens, with the same code as the dotted
  // forms below.
  for (const char* value : {"\"other.krv\" T", "\"/tmp/x\".DEPT"}) {
    SCOPED_TRACE(value);
    TKRVQuery& bad = NewQuery("SELECT * FROM :t");
    bad.ParamByName("t").SetAsString(value);
    EXPECT_EQ(krvtest::RaisedCode([&] { bad.Open(); }), 30590);
  }
  // Here the table is written in the text and only the database part is a parameter. That is
  // refused as well, for reading in FROM and for writing in INTO.
  TKRVQuery& dotted = NewQuery("SELECT * FROM :db.dept");
  dotted.ParamByName("db").SetAsString("other.krv");
  EXPECT_EQ(krvtest::RaisedCode([&] { dotted.Open(); }), 30590);
  TKRVQuery& into = NewQuery("SELECT * INTO :db.x FROM dept");
  into.ParamByName("db").SetAsString("other.krv");
  EXPECT_EQ(krvtest::RaisedCode([&] { into.Open(); }), 30590);
}

TEST_F(SelectTest, IntoATableCopiesTheResultUnderItsColumnNames) {
  Forget("COPY1");
  // The alias becomes the column name of the new table. Employee 3 has no salary, so the doubled
  // value is stored as NULL and not as 0.
  NewQuery("SELECT id, name AS who, sal * 2 AS dbl INTO copy1 FROM emp WHERE dept = 10 ORDER BY id").ExecSQL();
  EXPECT_EQ(Rows("SELECT * FROM copy1 ORDER BY id"), (TSelRows{{"1", "ann", "200"}, {"3", "cid", "NULL"}}));
  EXPECT_EQ(Columns(), (std::vector<std::string>{"id", "who", "dbl"}));
  // An existing table is not replaced: the copy fails and the rows stay.
  std::string message;
  EXPECT_EQ(OpenCode("SELECT id, name, sal INTO copy1 FROM emp", &message), 10403) << message;
  // The refused statement would have delivered five rows; two show that the first copy was neither
  // replaced nor added to.
  EXPECT_EQ(Rows("SELECT * FROM copy1").size(), 2u);
  // A union is stored through a derived table; INTO inside it is refused.
  EXPECT_EQ(OpenCode("SELECT id INTO copy2 FROM emp UNION SELECT id FROM dept"), 20272);
  Forget("COPY2");
  NewQuery("SELECT * INTO copy2 FROM (SELECT id FROM emp UNION SELECT id FROM dept) u").ExecSQL();
  // Employee ids 1 to 5 and department ids 10, 20 and 40 do not overlap, so the union keeps 5 + 3
  // = 8 rows.
  EXPECT_EQ(Rows("SELECT * FROM copy2").size(), 8u);
  // A column neither grouped nor aggregated is refused.
  EXPECT_EQ(OpenCode("SELECT name FROM emp GROUP BY dept"), 10342);
}

// RequestLive is only a wish; ReadOnly after opening tells what was granted. The table pairs the
// two, and the last part proves that a granted live result really writes through.
TEST_F(SelectTest, ResultsAreLiveOnlyWhenTheyAreTheTableItself) {
  struct TLive {
    const char* Sql;
    bool RequestLive;
    bool ReadOnly;
    size_t Rows;
  };
  // A condition or a shorter column list leaves a result live, since its rows are still rows of
  // EMP. A join, a computed column, DISTINCT or TOP makes it read-only without an error, even when
  // live was asked for. The join without a condition pairs 5 employees with 3 departments, hence
  // 15 rows.
  const TLive cases[] = {
      {"SELECT * FROM emp", true, false, 5},
      {"SELECT id, name FROM emp WHERE dept = 10", true, false, 2},
      {"SELECT * FROM emp", false, true, 5},
      {"SELECT * FROM emp, dept", true, true, 15},
      {"SELECT id + 1 FROM emp", true, true, 5},
      // DISTINCT and TOP need rows of their own, also when live is asked.
      {"SELECT DISTINCT name FROM emp", true, true, 4},
      {"SELECT TOP 2 * FROM emp", true, true, 2},
  };
  for (const TLive& c : cases) {
    SCOPED_TRACE(c.Sql);
    TKRVQuery& q = NewQuery(c.Sql);
    // Has to be set before Open, which is where the kind of result is decided.
    q.RequestLive = c.RequestLive;
    q.Open();
    EXPECT_EQ(q.ReadOnly, c.ReadOnly);
    EXPECT_EQ(ReadAll(q).size(), c.Rows);
  }
  // A live result edits the table.
  TKRVQuery& q = NewQuery("SELECT id, name FROM emp WHERE id = 1");
  q.RequestLive = true;
  q.Open();
  q.Edit();
  q.FieldByName("NAME")->SetAsString("amy");
  q.Post();
  q.Close();
  // Read back through a separate query, so the new name must have reached the table and not just
  // the open result.
  EXPECT_EQ(Rows("SELECT name FROM emp WHERE id = 1"), (TSelRows{{"amy"}}));
}

// The same statements on a database file: where INTO puts its table, a
// table of another database file.
class SelectFileTest : public krvtest::SelectTestBase {
 protected:
  void SetUp() override {
    // The session and the database name are pointed at the test's own file before the base setup
    // runs and before EMP is made; keep this order.
    FDb.Point(Session);
    Database = FDb.Name;
    SelectTestBase::SetUp();
    MakeTable({"EMP", {"ID:I", "NAME:S"}, {{"1", "ann"}, {"2", "bob"}}});
  }
  // MEMCOPY lies in the MEMORY database, outside the file this fixture works on, and another
  // session in the process can see it. Left behind, it would make a later INTO of the same name
  // fail, as INTO does not replace a table. Googletest also calls this after a failed assertion.
  void TearDown() override {
    SelectTestBase::TearDown();
    TKRVLocalSession memory;
    memory.DatabaseName = "MEMORY";
    memory.SetConnected(true);
    // Not every test of the fixture need have made the table, and one may have failed before doing
    // so.
    if (memory.TableExists("MEMCOPY")) {
      // Declared inside the block so that it is destroyed before its session is disconnected.
      TKRVTable t;
      t.EngineSession = &memory;
      t.SetDatabaseName("MEMORY");
      t.SetTableName("MEMCOPY");
      t.DeleteTable();
    }
    memory.SetConnected(false);
  }
  // Looks in the test's own database only; the tests use it to show that a table did not land
  // there by mistake.
  bool OwnHas(const std::string& table) { return Session.TableExists(table); }

  krvtest::TTestDatabase FDb{true};
};

// Each destination is checked from three sides: the table is absent from the own database, a
// session of its own finds it in the target, and a SELECT naming the target reads the rows back.
TEST_F(SelectFileTest, IntoMemoryAndIntoAnotherDatabaseFile) {
  NewQuery("SELECT * INTO MEMORY memcopy FROM emp").ExecSQL();
  EXPECT_FALSE(OwnHas("MEMCOPY"));
  TKRVLocalSession memory;
  memory.DatabaseName = "MEMORY";
  memory.SetConnected(true);
  EXPECT_TRUE(memory.TableExists("MEMCOPY"));
  memory.SetConnected(false);
  // The expected rows are not sorted here, so they have to be written in sorted order.
  EXPECT_EQ(Sorted(Rows("SELECT * FROM MEMORY memcopy")), (TSelRows{{"1", "ann"}, {"2", "bob"}}));

  // INTO db.t writes into the database file db, nowhere else.
  const std::string other = FDb.MakeFile("other.krv");
  // The path goes into the text between single quotes, with the table name after the dot outside
  // them.
  NewQuery("SELECT name INTO '" + other + "'.names FROM emp WHERE id = 2").ExecSQL();
  EXPECT_FALSE(OwnHas("NAMES"));
  // A second session opened directly on the file shows that the table is really there, independent
  // of how the query resolves the quoted path.
  TKRVLocalSession session;
  session.DatabaseName = "Other";
  session.DatabaseFileName = other;
  session.SetConnected(true);
  EXPECT_TRUE(session.TableExists("NAMES"));
  session.SetConnected(false);
  EXPECT_EQ(Rows("SELECT * FROM '" + other + "'.names n"), (TSelRows{{"bob"}}));
  // A database file that is not there is an error, not a table elsewhere.
  EXPECT_NE(OpenCode("SELECT name INTO '" + FDb.Dir() + "/none.krv'.x FROM emp"), 0);
  // The statement before accepts any error code; what matters is that the failed INTO did not fall
  // back to the own database.
  EXPECT_FALSE(OwnHas("X"));
}

}  // namespace
