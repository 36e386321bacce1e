// The processor's dispatch: which statement class the first words choose,
// where each statement starts parsing, the dispatch errors with their
// places, the rows-affected sum of a script and the result of its last
// statement. Fake statements stand in for the real classes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KRVTestUtil.h"
#include "engine/sql/KRVAO.h"
#include "engine/sql/KRVSQLProcessor.h"
#include "engine/sql/KRVSQLTableReference.h"

using krvtest::RaisedCode;

namespace {

// What the fake statements saw: kind and the text of their first token.
std::vector<std::string> gSeen;

// K is fixed at compile time, so each instantiation reports its own kind number in gSeen and has
// its own effects in Execute, with no member to set up.
template <TKRVSQLCommandKind K>
class TFakeCommand : public TKRVSQLCommand {
 public:
  using TKRVSQLCommand::TKRVSQLCommand;
  void Parse() override {
    // Noted before the loop below moves Token, so the entry shows where the dispatch left the
    // lexer. A tktNone token adds no text: "RENAME TABLE" with nothing after it gives "9:".
    gSeen.push_back(std::to_string(static_cast<int>(K)) + ":" + (Token.Kind == tktNone ? "" : Token.Text));
    // Reads to the end, but leaves a token "y" over (a second alias).
    TToken next;
    while (PeekNextToken(next) && next.Text != "y") GetNextToken();
  }
  // Uses none of its pointer arguments, which lets the fixture run on a processor built with a
  // null query.
  void Execute(TKRVQuery*, bool, bool, bool& readOnly, TKRVAO*, TKRVCursor*) override {
    // Two rows for an INSERT and none for other kinds make the sum traceable: INSERT, SELECT,
    // INSERT gives 2 + 0 + 2 = 4.
    RowsAffected = K == TKRVSQLCommandKind::Insert ? 2 : 0;
    // Set on each run, so a SELECT in the middle of a script is overridden by the INSERT after it.
    readOnly = K == TKRVSQLCommandKind::Select;
  }
};

// Gives each kind a plain function whose address can be registered as its factory.
template <TKRVSQLCommandKind K>
std::unique_ptr<TKRVSQLCommand> MakeFake(TKRVLexer* lexer, TKRVQuery* query) {
  return KRVMakeSQLCommand<TFakeCommand<K>>(lexer, query);
}

// The kind is a template argument, so a run-time loop cannot pick it; the fold expands to one
// registration for each index instead. This relies on the enumerators running from 0 up to Count
// without gaps.
template <size_t... I>
void RegisterAll(std::index_sequence<I...>) {
  (KRVRegisterSQLCommand(static_cast<TKRVSQLCommandKind>(I), &MakeFake<static_cast<TKRVSQLCommandKind>(I)>), ...);
}

// The factories are registered outside the fixture and outlive a test, so each test swaps in the
// fakes and puts back what it found.
class SQLProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before RegisterAll: saved afterwards, the table would hold the fakes, and TearDown
    // would leave them in place for later tests.
    for (size_t k = 0; k < kCount; ++k) FSaved[k] = KRVSQLCommandFactory(static_cast<TKRVSQLCommandKind>(k));
    RegisterAll(std::make_index_sequence<kCount>());
    gSeen.clear();
  }
  void TearDown() override {
    // Goes over all kinds, so a kind that a test set to null or to its own probe is restored too.
    for (size_t k = 0; k < kCount; ++k) KRVRegisterSQLCommand(static_cast<TKRVSQLCommandKind>(k), FSaved[k]);
  }
  // Returns the code of the error raised while the text ran; the tests take 0 as a run without
  // one. Parameters set on Processor beforehand apply to the run.
  int32_t Run(const std::string& sql, std::string* message = nullptr) {
    Processor.SetSQLText(sql);
    return RaisedCode([&] { Processor.ExecuteNoResult(); }, message);
  }

  static constexpr size_t kCount = static_cast<size_t>(TKRVSQLCommandKind::Count);
  TKRVSQLCommandFactory FSaved[kCount] = {};
  TKRVSQLProcessor Processor{nullptr};
};

TEST_F(SQLProcessorTest, FirstWordsChooseTheStatementAndWhereItStarts) {
  struct Case {
    const char* sql;
    const char* seen;  // kind number and the token the statement starts at
  };
  // CREATE, DROP and ALTER are already passed when parsing starts, because the second word picks
  // the kind. UNIQUE stays visible to the index statement. RENAME also passes an optional TABLE,
  // so both spellings start at t, while TRUNCATE starts at its own first word.
  const Case cases[] = {
      {"SELECT 1", "0:SELECT"},
      {"(SELECT 1 FROM t)", "0:("},
      {"insert into t values (1)", "1:insert"},
      {"UPDATE t SET a = 1", "2:UPDATE"},
      {"DELETE FROM t", "3:DELETE"},
      {"CREATE TABLE t (a INTEGER)", "4:TABLE"},
      {"CREATE UNIQUE INDEX i ON t (a)", "5:UNIQUE"},
      {"CREATE INDEX i ON t (a)", "5:INDEX"},
      {"DROP TABLE t", "6:TABLE"},
      {"DROP INDEX t.i", "7:INDEX"},
      {"ALTER TABLE t DROP a", "8:TABLE"},
      {"RENAME t TO u", "9:t"},
      {"RENAME TABLE t TO u", "9:t"},
      {"RENAME TABLE", "9:"},
      {"TRUNCATE TABLE t", "10:TRUNCATE"},
      {"START TRANSACTION", "11:START"},
      {"COMMIT WORK", "12:COMMIT"},
      {"ROLLBACK", "13:ROLLBACK"},
  };
  for (const auto& c : cases) {
    // SetUp clears the list once for the whole test, and the checks below expect exactly one entry
    // per case.
    gSeen.clear();
    EXPECT_EQ(Run(c.sql), 0) << c.sql;
    ASSERT_EQ(gSeen.size(), 1u) << c.sql;
    EXPECT_EQ(gSeen[0], c.seen) << c.sql;
  }
}

TEST_F(SQLProcessorTest, DispatchErrorsNameTheTokenAndItsPlace) {
  struct Case {
    const char* sql;
    int32_t code;
    const char* message;
  };
  const Case cases[] = {
      {"", 30145, "Blank SQL command"},
      {"  ; ;\n ;", 30145, "Blank SQL command"},
      {"CREATE VIEW v", 30147, "Object type keyword expected, but 'VIEW' found at line 1, column 8"},
      {"CREATE\n  5", 30147, "Object type keyword expected, but '5' found at line 2, column 3"},
      {"CREATE", 30148, "Unexpected end of SQL command found at line 1, column 1"},
      {"DROP VIEW v", 30149, "Object type keyword expected, but 'VIEW' found at line 1, column 6"},
      {"  DROP", 30150, "Unexpected end of SQL command found at line 1, column 3"},
      {"ALTER INDEX i", 30151, "Object type keyword expected, but 'INDEX' found at line 1, column 7"},
      {"ALTER", 30152, "Unexpected end of SQL command found at line 1, column 1"},
      {"VALUES (1)", 30153, "SQL token expected, but 'VALUES' found at line 1, column 1"},
      {"foo", 30154, "SQL token expected, but 'foo' found at line 1, column 1"},
      {"'text'", 30154, "SQL token expected, but 'text' found at line 1, column 1"},
      {"RENAME", 30353, "Unexpected end of SQL command found at line 1, column 1"},
      {"SELECT a FROM t x y", 20260, "End of SQL command expected, but 'y' found at line 1, column 19"},
  };
  for (const auto& c : cases) {
    std::string message;
    EXPECT_EQ(Run(c.sql, &message), c.code) << c.sql;
    // Cuts the tail off the message; if the tail is absent, find gives npos and the whole message
    // is compared.
    EXPECT_EQ(message.substr(0, message.find(" - Native error")), c.message) << c.sql;
  }
}

TEST_F(SQLProcessorTest, AStatementWithoutItsClassIsRefusedByName) {
  // A null factory stands for a kind without a class; TearDown puts the saved one back.
  KRVRegisterSQLCommand(TKRVSQLCommandKind::Update, nullptr);
  std::string message;
  EXPECT_EQ(Run("DELETE FROM t;\n  UPDATE t SET a = 1; INSERT INTO t VALUES (1)", &message), 30591);
  EXPECT_EQ(message.substr(0, message.find(" - Native")), "SQL statement 'UPDATE' is not supported at line 2, column 3");
  // The statement before it ran; the one after it did not.
  EXPECT_EQ(gSeen, (std::vector<std::string>{"3:DELETE"}));
}

TEST_F(SQLProcessorTest, AScriptRunsStatementAfterStatementAndSumsTheRows) {
  Processor.SetSQLText("INSERT INTO t VALUES (1); SELECT * FROM t; INSERT INTO t VALUES (2)");
  // The SELECT in the middle does not count: the returned cursor belongs to the last statement,
  // here an INSERT.
  EXPECT_EQ(Processor.Execute(), nullptr);  // the last statement has no result
  EXPECT_EQ(gSeen.size(), 3u);
  EXPECT_EQ(Processor.RowsAffected, 4);
  EXPECT_FALSE(Processor.ReadOnly);
  ASSERT_NE(Processor.CurrentCommand(), nullptr);  // the last one stays

  // Each run starts counting again.
  Processor.SetSQLText("SELECT * FROM t");
  Processor.Execute();
  EXPECT_EQ(Processor.RowsAffected, 0);
  EXPECT_TRUE(Processor.ReadOnly);
}

TEST_F(SQLProcessorTest, ParametersReachTheTokensByNameAndPosition) {
  // The statement sees the value copied into the marker's token.
  struct TProbe : TKRVSQLCommand {
    using TKRVSQLCommand::TKRVSQLCommand;
    void Parse() override {
      while (GetNextToken())
        if (Token.Kind == tktParameter) gSeen.push_back(Token.Text + "=" + Token.ParamValue->GetAsString());
      // The loop above ends only when GetNextToken fails, so the lexer is set back one position
      // before Parse returns.
      Lexer->MoveTo(Lexer->GetPosition() - 1);
    }
    void Execute(TKRVQuery*, bool, bool, bool&, TKRVAO*, TKRVCursor*) override {}
  };
  KRVRegisterSQLCommand(TKRVSQLCommandKind::Delete, &KRVMakeSQLCommand<TProbe>);
  TKRVSQLParam* a = Processor.Params.AddParam();
  a->Name = "Name";
  // Pasted into the text, this value would close a literal and begin another statement, so it
  // shows whether values are kept apart from the SQL.
  a->SetAsString("x'; DROP TABLE t; --");
  TKRVSQLParam* b = Processor.Params.AddParam();
  b->Name = "B";
  b->SetAsInteger(7);
  // :NAME finds "Name" whatever the case. The ? is counted apart from named markers: it is Param1
  // and takes the first parameter of the list although :NAME stands before it, so B's 7 appears
  // nowhere.
  EXPECT_EQ(Run("DELETE FROM t WHERE a = :NAME AND b = ?"), 0);
  // One statement: the value stays a value.
  EXPECT_EQ(gSeen, (std::vector<std::string>{"NAME=x'; DROP TABLE t; --", "Param1=x'; DROP TABLE t; --"}));
  EXPECT_EQ(Run("DELETE FROM t WHERE a = :nosuch"), 30358);
}

// The same text run again is not lexed anew, yet every marker sees the
// value of the run, found as a new lexer finds it: by name, and by position
// for `?`; a list whose names changed is lexed anew, with its errors.
TEST_F(SQLProcessorTest, ATextRunAgainTakesEachRunsValues) {
  // Adds one entry per statement rather than per marker, so the expected list also shows which
  // statement each marker belongs to.
  struct TProbe : TKRVSQLCommand {
    using TKRVSQLCommand::TKRVSQLCommand;
    void Parse() override {
      std::string seen;
      while (GetNextToken())
        if (Token.Kind == tktParameter) seen += Token.Text + "=" + Token.ParamValue->GetAsString() + " ";
      gSeen.push_back(seen);
      Lexer->MoveTo(Lexer->GetPosition() - 1);
    }
    void Execute(TKRVQuery*, bool, bool, bool&, TKRVAO*, TKRVCursor*) override {}
  };
  KRVRegisterSQLCommand(TKRVSQLCommandKind::Delete, &KRVMakeSQLCommand<TProbe>);
  // Rebuilds the list from empty, so the order of the pairs is the order in which ? markers take
  // their values.
  auto setParams = [&](const std::vector<std::pair<std::string, std::string>>& list) {
    Processor.Params.Clear();
    for (const auto& [name, value] : list) {
      TKRVSQLParam* p = Processor.Params.AddParam();
      p->Name = name;
      p->SetAsString(value);
    }
  };
  // The numbering of ? goes on across the semicolon: Param1 in the first statement, Param2 in the
  // second. With the list B=5, Name=6 the markers read NAME=6, Param1=5, b=5 and then Param2=6.
  const std::string text = "DELETE FROM t WHERE a = :NAME AND b = ? AND c = :b; DELETE FROM t WHERE d = ?";
  setParams({{"Name", "1"}, {"B", "2"}});
  ASSERT_EQ(Run(text), 0);
  setParams({{"Name", "3"}, {"B", "4"}});
  ASSERT_EQ(Run(text), 0);
  // The same names in another order: `?` takes the first of the list.
  setParams({{"B", "5"}, {"Name", "6"}});
  ASSERT_EQ(Run(text), 0);
  EXPECT_EQ(gSeen, (std::vector<std::string>{"NAME=1 Param1=1 b=2 ", "Param2=2 ", "NAME=3 Param1=3 b=4 ",
                                             "Param2=4 ", "NAME=6 Param1=5 b=5 ", "Param2=6 "}));
  // Still two parameters, but none is called Name any more, so :NAME must fail rather than take a
  // value by its old position.
  setParams({{"Other", "7"}, {"B", "8"}});
  EXPECT_EQ(Run(text), 30358);
}

}  // namespace

namespace {

TEST_F(SQLProcessorTest, TableReferencesNestJoinsToTheLeftAndParseDerivedTables) {
  TKRVTableReference ref;
  ref.TableName = "A";
  ref.Alias = "x";
  auto b = std::make_unique<TKRVTableReference>();
  b->TableName = "B";
  // MakeJoin turns ref itself into the join and moves its former content to Left, so the caller's
  // object stays the root. A second call therefore wraps the first join, which puts A x at
  // Left->Left.
  ref.MakeJoin(std::move(b), TKRVTableReference::kLeft, nullptr, nullptr, false);
  auto c = std::make_unique<TKRVTableReference>();
  c->TableName = "C";
  auto usingList = std::make_unique<TKRVStringList>(TKRVStringList{"ID"});
  ref.MakeJoin(std::move(c), TKRVTableReference::kInner, nullptr, std::move(usingList), false);
  // ((A x, B), C)
  ASSERT_EQ(ref.Kind, TKRVTableReference::kJoin);
  EXPECT_EQ(ref.JoinType, TKRVTableReference::kInner);
  EXPECT_EQ(ref.Right->TableName, "C");
  ASSERT_EQ(ref.Left->Kind, TKRVTableReference::kJoin);
  EXPECT_EQ(ref.Left->JoinType, TKRVTableReference::kLeft);
  EXPECT_EQ(ref.Left->Left->TableName, "A");
  EXPECT_EQ(ref.Left->Left->Alias, "x");
  EXPECT_EQ(ref.Left->Right->TableName, "B");
  EXPECT_TRUE(ref.TableName.empty());
  ASSERT_NE(ref.UsingList, nullptr);
  EXPECT_EQ(ref.Left->UsingList, nullptr);

  // A derived table is parsed by the query statement class from its `(`.
  TKRVLexer lexer("(SELECT 1) d", nullptr, false);
  lexer.NextStatement();
  TKRVTableReference derived;
  // Goes through the registered Select factory, which is why the fake's "0:(" shows up in gSeen.
  derived.MakeDerivedTable(&lexer, nullptr);
  EXPECT_EQ(derived.Kind, TKRVTableReference::kDerivedTable);
  ASSERT_NE(derived.Subquery, nullptr);
  EXPECT_EQ(gSeen, (std::vector<std::string>{"0:("}));
  KRVRegisterSQLCommand(TKRVSQLCommandKind::Select, nullptr);
  // A new lexer is needed, as the fake has read the first one to its end. Without a Select class
  // the call raises the same 30591 as an unsupported statement.
  TKRVLexer again("(SELECT 1) d", nullptr, false);
  again.NextStatement();
  EXPECT_EQ(RaisedCode([&] { derived.MakeDerivedTable(&again, nullptr); }), 30591);
}

}  // namespace

namespace {

// A statement whose grammar is a column list followed by FROM.
std::vector<std::string> gFieldList;
struct TFieldListProbe : TKRVSQLCommand {
  using TKRVSQLCommand::TKRVSQLCommand;
  void Parse() override {
    // Steps from DELETE to the first column, where ParseFieldList expects to begin.
    GetNextToken();
    TKRVFields fields;
    ParseFieldList(fields);
    for (int32_t i = 0; i < fields.Count(); ++i)
      gFieldList.push_back(fields.Item(i).TableName + "|" + fields.Item(i).FieldName);
    // After the list Token rests on its last column, not on the word that follows: "at c d"
    // although FROM comes next.
    gFieldList.push_back("at " + Token.Text);
    // Reads what follows the list, so that FROM x is not left over as unexpected text after the
    // statement.
    while (GetNextToken()) {
    }
    Lexer->MoveTo(Lexer->GetPosition() - 1);
  }
  void Execute(TKRVQuery*, bool, bool, bool&, TKRVAO*, TKRVCursor*) override {}
};

TEST_F(SQLProcessorTest, ColumnListsAreReadByTheExpressionParser) {
  KRVRegisterSQLCommand(TKRVSQLCommandKind::Delete, &KRVMakeSQLCommand<TFieldListProbe>);
  struct Case {
    const char* sql;
    int32_t code;
    const char* result;  // the columns and where the cursor stayed, or the message
  };
  // Each column is written as table|field, so a gives "|a" and t.b gives "t|b"; the bracketed name
  // keeps its space. A bad first item raises 10409, a bad or absent later one 10410.
  const Case cases[] = {
      {"DELETE a, t.b, [c d] FROM x", 0, "|a;t|b;|c d;at c d"},
      {"DELETE a", 0, "|a;at a"},
      {"DELETE 1 + 2", 10409, "Field name expected, but expression '1...' found at line 1, column 8"},
      {"DELETE a, 5", 10410, "Unexpected token '5' found at line 1, column 11"},
      {"DELETE a,", 10410, "Unexpected token '' found at line 1, column 9"},
  };
  for (const auto& c : cases) {
    // The fixture does not clear this list, so columns of the case before would otherwise run into
    // this one.
    gFieldList.clear();
    std::string message;
    EXPECT_EQ(Run(c.sql, &message), c.code) << c.sql;
    std::string result;
    for (const auto& f : gFieldList) result += (result.empty() ? "" : ";") + f;
    // A case with an error code compares the message, the others the joined columns.
    EXPECT_EQ(c.code ? message.substr(0, message.find(" - Native")) : result, c.result) << c.sql;
  }
}

}  // namespace
