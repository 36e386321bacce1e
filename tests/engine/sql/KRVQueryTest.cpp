// The query component: its text and parameters, preparing, ExecSQL and the
// rows-affected count, and the transaction statements run through it on
// the in-memory database and on a database file.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KRVTestDatabases.h"
#include "KRVTestSql.h"
#include "KRVTestUtil.h"
#include "engine/client/KRVDatabase.h"
#include "engine/client/KRVLocalCursor.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLStatements.h"
#include "engine/client/KRVTable.h"
#include "engine/sql/KRVSQLProcessor.h"
#include "platform/dataset/KRVDBError.h"
#include "platform/dataset/KRVDataSource.h"

using krvtest::RaisedCode;

namespace {

std::string Plain(const std::string& message) { return message.substr(0, message.find(" - Native error")); }

// A DELETE that changes three rows and records the parameter values it got.
std::vector<std::string> gValues;
struct TCountingDelete : TKRVSQLCommand {
  using TKRVSQLCommand::TKRVSQLCommand;
  void Parse() override {
    while (GetNextToken())
      if (Token.Kind == tktParameter)
        gValues.push_back(Token.ParamValue->IsNull() ? "NULL" : Token.ParamValue->GetAsString());
    Lexer->MoveTo(Lexer->GetPosition() - 1);
  }
  void Execute(TKRVQuery*, bool, bool, bool&, TKRVAO*, TKRVCursor*) override { RowsAffected = 3; }
};

// A query statement whose result is the stored table ROWS_T, read-only.
// Its parameter values go to gValues as well.
struct TTableSelect : TKRVSQLCommand {
  using TKRVSQLCommand::TKRVSQLCommand;
  void Parse() override {
    while (GetNextToken())
      if (Token.Kind == tktParameter)
        gValues.push_back(Token.ParamValue->IsNull() ? "NULL" : Token.ParamValue->GetAsString());
    Lexer->MoveTo(Lexer->GetPosition() - 1);
  }
  void Execute(TKRVQuery* query, bool, bool, bool& readOnly, TKRVAO*, TKRVCursor*) override {
    auto cursor = std::make_unique<TKRVLocalCursor>();
    cursor->Session = query->DatabaseSession();
    cursor->TableName = "ROWS_T";
    cursor->InMemoryTable = query->InMemory();
    cursor->OpenTable(nullptr, nullptr, nullptr);
    cursor->InitFieldDefs();
    Result = std::move(cursor);
    readOnly = true;
  }
  TKRVCursor* GetResultCursor() override { return Result.get(); }
  std::unique_ptr<TKRVCursor> Result;
};

class QueryTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    KRVRegisterClientSQLCommands();
    FSavedDelete = KRVRegisterSQLCommand(TKRVSQLCommandKind::Delete, &KRVMakeSQLCommand<TCountingDelete>);
    FSavedSelect = KRVRegisterSQLCommand(TKRVSQLCommandKind::Select, &KRVMakeSQLCommand<TTableSelect>);
    gValues.clear();
    FDb.Point(Session);
    Session.SetConnected(true);
    Query = NewQuery();
  }
  void TearDown() override {
    Query.reset();
    if (Session.InTransaction) Session.Rollback();
    if (FTable) {
      FTable->Close();
      if (FTable->Exists()) FTable->DeleteTable();
      FTable.reset();
    }
    Session.SetConnected(false);
    KRVRegisterSQLCommand(TKRVSQLCommandKind::Delete, FSavedDelete);
    KRVRegisterSQLCommand(TKRVSQLCommandKind::Select, FSavedSelect);
  }

  std::unique_ptr<TKRVQuery> NewQuery() {
    auto q = std::make_unique<TKRVQuery>();
    q->EngineSession = &Session;
    q->SetDatabaseName(FDb.Name);
    return q;
  }
  // Statements run on the fixture's query.
  krvtest::TSqlTarget Sql() { return *Query; }
  TKRVTable& Table() {
    FTable = std::make_unique<TKRVTable>();
    FTable->EngineSession = &Session;
    FTable->SetDatabaseName(FDb.Name);
    FTable->SetTableName("ROWS_T");
    FTable->FieldDefs().Add("ID", ftInteger);
    FTable->CreateTable();
    return *FTable;
  }
  static int Count(TKRVTable& t) {
    t.Open();
    int n = t.RecordCount();
    t.Close();
    return n;
  }

  krvtest::TTestDatabase FDb{GetParam()};
  TKRVLocalSession Session;
  std::unique_ptr<TKRVQuery> Query;
  std::unique_ptr<TKRVTable> FTable;
  TKRVSQLCommandFactory FSavedDelete = nullptr;
  TKRVSQLCommandFactory FSavedSelect = nullptr;
};

TEST_P(QueryTest, ParametersComeFromTheTextAndCarryValuesByNameAndPosition) {
  Query->SetSQL("DELETE FROM t WHERE a = :A AND b = \":\" AND c = :B AND d = :a");
  ASSERT_EQ(Query->Params().Count(), 2);  // the quoted colon is no marker
  EXPECT_EQ(Query->Params()[0].Name(), "A");
  EXPECT_NE(Query->ParsedText().find("\":\""), std::string::npos);
  Query->ParamByName("a").SetAsString("it's");
  Query->ParamByName("B").Clear(ftInteger);
  EXPECT_THROW(Query->ParamByName("C"), EDatabaseError);
  Query->ExecSQL();
  EXPECT_EQ(gValues, (std::vector<std::string>{"it's", "NULL", "it's"}));

  // A new text keeps the values of the names that stay.
  Query->SetSQL("DELETE FROM t WHERE b = :b OR a = :a OR x = ?");
  ASSERT_EQ(Query->Params().Count(), 2);
  EXPECT_EQ(Query->ParamByName("A").AsString(), "it's");
  gValues.clear();
  Query->ExecSQL();
  // `?` takes the first parameter in list order (B).
  EXPECT_EQ(gValues, (std::vector<std::string>{"NULL", "it's", "NULL"}));

  // Without ParamCheck the list is left alone.
  Query->ParamCheck = false;
  Query->SetSQL("DELETE FROM t WHERE a = :Z");
  EXPECT_EQ(Query->Params().Count(), 2);
  std::string message;
  EXPECT_EQ(RaisedCode([&] { Query->ExecSQL(); }, &message), 30358);
  EXPECT_EQ(Plain(message), "Value for parameter 'Z' not found");
  EXPECT_FALSE(Query->Prepared());  // a failed run leaves the query unprepared
}

TEST_P(QueryTest, PrepareExecSQLAndRowsAffected) {
  EXPECT_EQ(Query->RowsAffected(), -1);
  EXPECT_EQ(RaisedCode([&] { Query->ExecSQL(); }), 20034);  // no text
  EXPECT_EQ(RaisedCode([&] { Query->Prepare(); }), 30142);  // shorter than 2 characters

  Query->SetSQL("DELETE FROM t; DELETE FROM u");
  Query->Prepare();
  EXPECT_TRUE(Query->Prepared());
  Query->ExecSQL();
  // ExecSQL leaves the query inactive and unprepared; the count stays.
  EXPECT_FALSE(Query->Active());
  EXPECT_FALSE(Query->Prepared());
  EXPECT_EQ(Query->RowsAffected(), 6);

  // Opening a text whose last statement has no result fails and leaves the
  // query closed and unprepared.
  Query->SetSQL("DELETE FROM t");
  EXPECT_EQ(RaisedCode([&] { Query->Open(); }), 20001);
  EXPECT_FALSE(Query->Active());
  EXPECT_FALSE(Query->Prepared());

  // Errors of the statements pass on unchanged.
  std::string message;
  EXPECT_EQ(ExecCode(Sql(), "DROP VIEW v", &message), 30149);
  EXPECT_EQ(Plain(message), "Object type keyword expected, but 'VIEW' found at line 1, column 6");
}

TEST_P(QueryTest, OpenShowsTheLastStatementsResult) {
  TKRVTable& t = Table();
  t.Open();
  for (int id : {1, 2, 3}) t.AppendRecord({TKRVPlatformVariant::Integer(varInteger, id)});
  t.Close();

  Query->SetSQL("DELETE FROM t; SELECT * FROM ROWS_T");
  Query->Open();
  EXPECT_TRUE(Query->Active());
  EXPECT_TRUE(Query->Prepared());
  EXPECT_TRUE(Query->ReadOnly);  // as the statement answered
  EXPECT_FALSE(Query->CanModify());
  EXPECT_EQ(Query->RecordCount(), 3);
  std::vector<int> ids;
  for (Query->First(); !Query->Eof(); Query->Next()) ids.push_back(Query->FieldByName("ID")->GetAsInteger());
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Query->RowsAffected(), 3);  // the DELETE's rows, the query adds none
  EXPECT_EQ(RaisedCode([&] { Query->Prepare(); }), 30141);  // open
  Query->Data = {1, 2, 3};

  // Refreshing a read-only result runs the text again and shows the new rows.
  t.Open();
  t.AppendRecord({TKRVPlatformVariant::Integer(varInteger, 4)});
  t.Close();
  Query->Refresh();
  EXPECT_TRUE(Query->Active());
  EXPECT_EQ(Query->RecordCount(), 4);
  EXPECT_EQ(Query->RowsAffected(), 3);

  Query->SetSQL("DELETE FROM t; SELECT * FROM ROWS_T");  // the same text: stays open
  EXPECT_TRUE(Query->Active());
  EXPECT_EQ(Query->Data.size(), 3u);
  Query->SetSQL("SELECT * FROM ROWS_T");  // another text closes and drops the stored block
  EXPECT_FALSE(Query->Active());
  EXPECT_TRUE(Query->Data.empty());
  EXPECT_FALSE(Query->Prepared());
  Query->Open();
  Query->Close();
  EXPECT_FALSE(Query->Prepared());
}

TEST_P(QueryTest, UnboundParametersFollowTheMasterRecord) {
  TKRVTable& master = Table();
  master.Open();
  for (int id : {1, 2}) master.AppendRecord({TKRVPlatformVariant::Integer(varInteger, id)});
  master.First();
  TKRVDataSource source;
  source.SetDataSet(&master);

  Query->SetSQL("SELECT * FROM ROWS_T WHERE ID = :ID AND X = :X");
  Query->SetDataSource(&source);
  Query->ParamByName("X").SetAsString("bound");  // a value given keeps it
  Query->Open();
  master.Next();  // the query runs again with the master's new record
  EXPECT_EQ(gValues, (std::vector<std::string>{"1", "bound", "2", "bound"}));
  std::vector<TKRVField*> masterFields, detailFields;
  Query->GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 1u);
  EXPECT_EQ(masterFields[0], master.FieldByName("ID"));
  ASSERT_EQ(detailFields.size(), 1u);
  EXPECT_EQ(detailFields[0], Query->FieldByName("ID"));
  Query->Close();

  // A link back to the query itself is refused.
  TKRVDataSource own;
  own.SetDataSet(Query.get());
  EXPECT_THROW(Query->SetDataSource(&own), EDatabaseError);
  // A parameter without a master field of its name fails the run.
  Query->SetSQL("SELECT * FROM ROWS_T WHERE ID = :NOSUCH");
  EXPECT_ANY_THROW(Query->Open());
  EXPECT_FALSE(Query->Active());
  Query->SetDataSource(nullptr);
  master.Close();
}

TEST(QueryBinding, AQueryWithoutAGivenSessionWorksInItsNamedDatabase) {
  TKRVQuery query;
  query.SetDatabaseName("MEMORY");
  query.SetSQL("CREATE TABLE BOUND_T (A INTEGER)");
  query.ExecSQL();
  TKRVLocalSession other;
  other.DatabaseName = "MEMORY";
  other.SetConnected(true);
  EXPECT_TRUE(other.TableExists("BOUND_T"));
  query.SetSQL("DROP TABLE BOUND_T");
  query.ExecSQL();
  EXPECT_FALSE(other.TableExists("BOUND_T"));
  other.SetConnected(false);
}

// Through a database component (no engine session given): the statements
// and a table component of the same database share its transaction.
TEST(QueryBinding, StatementsRunInTheNamedDatabaseComponent) {
  krvtest::TScratchDir scratch;
  TKRVDatabase database;
  database.SetDatabaseName("Billing");
  database.SetDatabaseFileName(scratch.Dir() + "/billing.krv");
  database.CreateDatabase();
  database.Open();
  TKRVQuery query;
  query.SetDatabaseName("Billing");
  ASSERT_EQ(krvtest::ExecCode(query, "CREATE TABLE T (A INTEGER)"), 0);
  TKRVTable table;
  table.SetDatabaseName("Billing");
  table.SetTableName("T");
  ASSERT_EQ(krvtest::ExecCode(query, "START TRANSACTION"), 0);
  EXPECT_TRUE(database.InTransaction());
  EXPECT_THROW(krvtest::ExecCode(query, "START TRANSACTION"), EDatabaseError);
  table.Open();
  table.AppendRecord({TKRVPlatformVariant::Integer(varInteger, 1)});
  table.Close();
  ASSERT_EQ(krvtest::ExecCode(query, "ROLLBACK"), 0);
  table.Open();
  EXPECT_EQ(table.RecordCount(), 0);
  table.Close();
  EXPECT_EQ(krvtest::ExecCode(query, "COMMIT"), 20229);

  // A table of another database file, named in the text.
  std::string other = scratch.Dir() + "/other.krv";
  TKRVDatabase otherDatabase;
  otherDatabase.SetDatabaseName("Other");
  otherDatabase.SetDatabaseFileName(other);
  otherDatabase.CreateDatabase();
  ASSERT_EQ(
      krvtest::ExecCode(query, "CREATE TABLE '" + other + "'.U (A INTEGER); CREATE INDEX IX ON '" + other + "'.U (A)"),
      0);
  EXPECT_TRUE(otherDatabase.TableExists("U"));
  EXPECT_FALSE(database.TableExists("U"));
  otherDatabase.Close();
  ASSERT_EQ(krvtest::ExecCode(query, "DROP INDEX '" + other + "'.U.IX; DROP TABLE '" + other + "'.U; DROP TABLE T"), 0);
  EXPECT_FALSE(otherDatabase.TableExists("U"));
}

// The query lists a parameter for each marker name the lexer reads, in
// each form it reads: `:name`, `:"name"`, `:'name'` and `:[name]` (a
// closing character written twice stands for itself), none inside a
// literal or a comment; the parameter takes a value and the run finds it.
TEST(QueryParams, EveryMarkerFormTheLexerReadsIsAParameter) {
  const std::string db = "MEMORY";
  krvtest::Exec(db, "CREATE TABLE PARAM_T (A INTEGER, B VARCHAR(20))");
  krvtest::Exec(db, "INSERT INTO PARAM_T (A, B) VALUES (1, 'x'), (2, 'y'), (3, 'z')");
  struct TCase {
    const char* where;
    std::vector<std::string> names;
  };
  const TCase cases[] = {
      {"A = :[my id]", {"my id"}},
      {"A = :'my id'", {"my id"}},
      {"A = :\"my id\"", {"my id"}},
      {"A = :my_id", {"my_id"}},
      {"A = :'it''s' AND B <> ':[no marker]' -- :[nor this]", {"it's"}},
      {"A = :[a]]b] AND A = :\"A]B\"", {"a]b"}},
      {"A = :[first] AND B <> :\"second\" /* :'none' */", {"first", "second"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.where);
    TKRVQuery query;
    query.SetDatabaseName(db);
    query.SetSQL(std::string("SELECT A FROM PARAM_T WHERE ") + c.where);
    std::vector<std::string> names;
    for (int i = 0; i < query.Params().Count(); ++i) names.push_back(query.Params()[i].Name());
    EXPECT_EQ(names, c.names);
    if (names != c.names) continue;
    query.ParamByName(c.names[0]).SetAsInteger(2);
    if (c.names.size() > 1) query.ParamByName(c.names[1]).SetAsString("x");
    query.Open();
    EXPECT_EQ(krvtest::RowTexts(query), (std::vector<std::string>{"2"}));
    query.Close();
  }
  krvtest::Exec(db, "DROP TABLE PARAM_T");
}

TEST_P(QueryTest, AMemoParameterArrivesWhole) {
  Query->SetSQL("DELETE FROM t WHERE note = :NOTE");
  Query->ParamByName("NOTE").SetAsMemo(std::string(70000, 'm'));
  Query->ExecSQL();
  ASSERT_EQ(gValues.size(), 1u);
  EXPECT_EQ(gValues[0], std::string(70000, 'm'));
}

TEST_P(QueryTest, TransactionStatementsUndoAndKeepChanges) {
  // The in-memory database refuses transactions (30539; transactions.sql).
  if (!GetParam()) GTEST_SKIP();
  TKRVTable& t = Table();
  auto post = [&](int id) {
    t.Open();
    t.AppendRecord({TKRVPlatformVariant::Integer(varInteger, id)});
    t.Close();
  };
  EXPECT_EQ(ExecCode(Sql(), "START TRANSACTION"), 0);
  EXPECT_TRUE(Session.InTransaction);
  std::string message;
  EXPECT_THROW(ExecCode(Sql(), "START TRANSACTION"), EDatabaseError);  // already in one
  post(1);
  EXPECT_EQ(ExecCode(Sql(), "ROLLBACK WORK"), 0);
  EXPECT_FALSE(Session.InTransaction);
  // Transactions do not reach the in-memory tables: the record stays there.
  EXPECT_EQ(Count(t), GetParam() ? 0 : 1);

  // The transaction outlives the script that started it.
  EXPECT_EQ(ExecCode(Sql(), "START TRANSACTION; COMMIT; START TRANSACTION"), 0);
  post(2);
  EXPECT_EQ(ExecCode(Sql(), "COMMIT FLUSH"), 0);
  EXPECT_EQ(Count(t), GetParam() ? 1 : 2);
  EXPECT_EQ(ExecCode(Sql(), "COMMIT WORK"), 20229);  // outside a transaction

  // Table structure changes are refused inside a transaction.
  EXPECT_EQ(ExecCode(Sql(), "START TRANSACTION"), 0);
  EXPECT_EQ(RaisedCode([&] { t.DeleteTable(); }), 20183);
  EXPECT_EQ(ExecCode(Sql(), "ROLLBACK"), 0);
}

TEST_P(QueryTest, TransactionGrammarErrors) {
  struct Case {
    const char* sql;
    int32_t code;
    const char* message;
  };
  const Case cases[] = {
      {"START", 30459, "Unexpected end of SQL command found at line 1, column 1"},
      {"START WORK", 30460, "Token 'TRANSACTION' expected, but 'WORK' found at line 1, column 7"},
  };
  for (const auto& c : cases) {
    std::string message;
    EXPECT_EQ(ExecCode(Sql(), c.sql, &message), c.code) << c.sql;
    EXPECT_EQ(Plain(message), c.message) << c.sql;
  }
  EXPECT_FALSE(Session.InTransaction);
}

INSTANTIATE_TEST_SUITE_P(Databases, QueryTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

}  // namespace
