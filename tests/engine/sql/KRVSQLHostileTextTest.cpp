// SQL texts from outside that once crashed the program or never ended:
// long flat chains, deep nesting of subqueries and parentheses, texts that
// made the parser work exponentially, long select lists. Each must end in
// its result or in the coded refusal 30530, within a bounded stack (the
// sanitizer build runs them too) and time.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "KRVSQLSelectTestUtil.h"

using krvtest::TSelRows;

namespace {

std::string Repeat(const std::string& text, int n) {
  std::string s;
  s.reserve(text.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) s += text;
  return s;
}

// `head` n times, `core`, then `tail` n times.
std::string Nest(const std::string& head, const std::string& core, const std::string& tail, int n) {
  return Repeat(head, n) + core + Repeat(tail, n);
}

std::string Chain(const std::string& op, int n) {
  std::string s = "SELECT ID FROM H WHERE ID = 1";
  s.reserve(static_cast<size_t>(n) * 14);
  for (int i = 2; i <= n; ++i) s += " " + op + " ID <> " + std::to_string(i + 10);
  return s;
}

class HostileTextTest : public krvtest::SelectTestBase {
 protected:
  void SetUp() override {
    SelectTestBase::SetUp();
    MakeTable({"H", {"ID:I", "S:S"}, {{"1", "a"}, {"2", "b"}, {"3", "c"}}});
  }
};

// A text and its end: the rows it gives, or the code it raises.
struct THostileTextCase {
  const char* Name;
  std::function<std::string()> Sql;
  int32_t Code;       // 0: the text runs and gives Expected
  TSelRows Expected;  // compared as multisets
};

TEST_F(HostileTextTest, EndsInResultOrCode) {
  const THostileTextCase cases[] = {
      // Flat chains: one node over every term, whatever the length.
      {"or chain of 90,000 terms", [] { return Chain("OR", 90000); }, 0, {{"1"}, {"2"}, {"3"}}},
      {"and chain of 150,000 terms", [] { return Chain("AND", 150000); }, 0, {{"1"}}},
      // Nested subqueries below the limit run; far beyond it they are
      // refused like nested parentheses.
      {"scalar subqueries 40 deep",
       [] { return "SELECT " + Nest("(SELECT ", "MAX(ID)", " FROM H)", 40) + " FROM H WHERE ID = 1"; }, 0, {{"3"}}},
      {"scalar subqueries 3,700 deep",
       [] { return "SELECT " + Nest("(SELECT ", "ID", " FROM H)", 3700) + " FROM H"; }, 30530, {}},
      {"scalar subqueries 1,000 deep",
       [] { return "SELECT " + Nest("(SELECT ", "ID", " FROM H)", 1000) + " FROM H"; }, 30530, {}},
      {"IN subqueries 40 deep",
       [] { return "SELECT ID FROM H WHERE " + Nest("ID IN (SELECT ID FROM H WHERE ", "ID = 2", ")", 40); }, 0,
       {{"2"}}},
      {"IN subqueries 3,700 deep",
       [] { return "SELECT ID FROM H WHERE " + Nest("ID IN (SELECT ID FROM H WHERE ", "ID = 2", ")", 3700); },
       30530, {}},
      {"EXISTS subqueries 40 deep",
       [] { return "SELECT ID FROM H WHERE " + Nest("EXISTS (SELECT ID FROM H WHERE ", "ID = 2", ")", 40); }, 0,
       {{"1"}, {"2"}, {"3"}}},
      {"EXISTS subqueries 3,700 deep",
       [] { return "SELECT ID FROM H WHERE " + Nest("EXISTS (SELECT ID FROM H WHERE ", "ID = 2", ")", 3700); },
       30530, {}},
      {"derived tables 3,700 deep",
       [] { return "SELECT ID FROM " + Nest("(SELECT ID FROM ", "H", ") X", 3700); }, 30530, {}},
      {"parenthesised query 10,000 deep",
       [] { return "SELECT ID FROM H UNION " + Nest("(", "SELECT ID FROM H", ")", 10000); }, 30530, {}},
      {"parenthesised table 10,000 deep", [] { return "SELECT ID FROM " + Nest("(", "H", ")", 10000); }, 30530,
       {}},
      {"parentheses 10,000 deep",
       [] { return "SELECT ID FROM H WHERE " + Nest("(", "ID = 1", ")", 10000); }, 30530, {}},
      // Texts the parser once took exponential time over: each level of
      // nesting doubled the work.
      {"scalar subqueries in the select list 50 deep",
       [] { return "SELECT " + Nest("(SELECT ", "1", " FROM H)", 50) + " FROM H"; }, 30530, {}},
      {"scalar subqueries in the select list 30 deep",
       [] { return "SELECT " + Nest("(SELECT ", "MIN(ID)", " FROM H)", 30) + " FROM H WHERE ID = 2"; }, 0,
       {{"1"}}},
      {"scalar subqueries in an operation 30 deep",
       [] { return "SELECT ID FROM H WHERE " + Nest("(SELECT ", "MIN(ID)", " FROM H) + 0", 30) + " = 1"; }, 0,
       {{"1"}, {"2"}, {"3"}}},
      {"IN subqueries 30 deep in a select list subquery",
       [] {
         return "SELECT (SELECT COUNT(*) FROM H WHERE " + Nest("ID IN (SELECT ID FROM H WHERE ", "ID > 1", ")", 30) +
                ") FROM H WHERE ID = 1";
       },
       0, {{"2"}}},
  };
  for (const THostileTextCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string sql = c.Sql();
    std::string message;
    TSelRows rows;
    const int32_t code = krvtest::RaisedCode([&] { rows = Rows(sql); }, &message);
    EXPECT_EQ(code, c.Code) << message;
    if (c.Code == 0 && code == 0) {
      EXPECT_EQ(Sorted(rows), Sorted(c.Expected));
    }
  }
}

// One column named again and again: every one gets a name of its own, and
// the names are found in time that grows about as the list does.
TEST_F(HostileTextTest, LongSelectListOfOneColumn) {
  const int count = 3000;
  std::string sql = "SELECT ID";
  for (int i = 1; i < count; ++i) sql += ", ID";
  sql += " FROM H WHERE ID = 2";
  ASSERT_EQ(krvtest::RaisedCode([&] { Rows(sql); }), 0);
  const std::vector<std::string> names = Columns();
  ASSERT_EQ(names.size(), static_cast<size_t>(count));
  EXPECT_EQ(names[0], "ID");
  EXPECT_EQ(names[1], "ID_1");
  EXPECT_EQ(names[count - 1], "ID_" + std::to_string(count - 1));
}

}  // namespace
