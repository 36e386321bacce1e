// LASTAUTOINC(table, field) in an SQL expression reads the last
// auto-increment value a table's database session was given, on the memory
// database and on a database file; an unknown field or table fails while
// parsing, and without a registered source the expression is refused.
#include "engine/sql/KRVAutoincSource.h"

#include <gtest/gtest.h>

#include <string>

#include "KRVTestUtil.h"
#include "engine/client/KRVDatabase.h"
#include "engine/client/KRVSession.h"
#include "engine/client/KRVTable.h"
#include "engine/sql/KRVExprField.h"
#include "engine/sql/KRVExpression.h"
#include "engine/sql/KRVLexer.h"

using krvtest::RaisedCode;

namespace {

TKRVPlatformVariant Text(const std::string& v) { return TKRVPlatformVariant::AnsiText(v); }

// true: on a database file through the component "Billing"; false: in the
// memory database.
class LastAutoincTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      FDatabase = std::make_unique<TKRVDatabase>();
      FDatabase->SetDatabaseName("Billing");
      FDatabase->SetDatabaseFileName(FScratch.Dir() + "/billing.krv");
      FDatabase->CreateDatabase();
      FDatabase->Open();
    }
    FTable.SetDatabaseName(DatabaseName());
    FTable.SetTableName("AUTO_CLAIMS");
    FTable.FieldDefs().Add("ID", ftAutoInc);
    FTable.FieldDefs().Add("NAME", ftString, 10);
    FTable.CreateTable();
    FTable.Open();
  }
  void TearDown() override {
    FTable.Close();
    FTable.DeleteTable();
    FDatabase.reset();
    KRVFreeSessionList();
  }
  std::string DatabaseName() const { return GetParam() ? "Billing" : "MEMORY"; }
  // The expression as the SQL engine parses it for a query on this
  // database.
  std::unique_ptr<TKRVSQLExpression> Parse(const std::string& text) {
    auto expression = std::make_unique<TKRVSQLExpression>();
    expression->DatabaseName = GetParam() ? "Billing" : "";
    TKRVLexer lexer(text, nullptr, true);
    lexer.NextStatement();
    expression->ParseValue(nullptr, &lexer);
    return expression;
  }
  std::string Source() const { return GetParam() ? "AUTO_CLAIMS" : "AUTO_CLAIMS MEMORY"; }

  krvtest::TScratchDir FScratch;
  std::unique_ptr<TKRVDatabase> FDatabase;
  TKRVTable FTable;
};

TEST_P(LastAutoincTest, ReadsTheLastValueGivenToTheSession) {
  for (const char* name : {"a", "b", "c"}) FTable.AppendRecord({TKRVPlatformVariant::Null(), Text(name)});
  std::unique_ptr<TKRVSQLExpression> e = Parse("LASTAUTOINC(" + Source() + ", id) * 10");
  EXPECT_EQ(e->GetValue(true)->GetAsLargeInt(), 30);
  // The node keeps its table open and reads the value anew each time.
  FTable.AppendRecord({TKRVPlatformVariant::Null(), Text("d")});
  EXPECT_EQ(e->GetValue(true)->GetAsLargeInt(), 40);
  FTable.Last();
  EXPECT_EQ(FTable.FieldByName("ID")->GetAsInteger(), 4);
}

TEST_P(LastAutoincTest, UnknownNamesAndAMissingSource) {
  EXPECT_EQ(RaisedCode([&] { Parse("LASTAUTOINC(" + Source() + ", NOPE)"); }), 30337);
  std::string message;
  EXPECT_NE(RaisedCode([&] { Parse(GetParam() ? "LASTAUTOINC(NO_TABLE, ID)" : "LASTAUTOINC(NO_TABLE MEMORY, ID)"); },
                       &message),
            0);
  EXPECT_NE(message.find("NO_TABLE"), std::string::npos) << message;
  KRVUnregisterTableAutoincSource();
  EXPECT_EQ(RaisedCode([&] { Parse("LASTAUTOINC(" + Source() + ", ID)"); }), 30531);
  KRVRegisterTableAutoincSource();
}

INSTANTIATE_TEST_SUITE_P(Databases, LastAutoincTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

}  // namespace
