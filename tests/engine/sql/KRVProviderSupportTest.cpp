// The provider seam, driven as a resolver drives it: statements with
// parameters, a transaction begun and ended through the seam, the key
// fields and default order it builds its statements from, a range set
// through parameters; and what a query answers about its text.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KRVTestDatabases.h"
#include "KRVTestSql.h"
#include "KRVTestUtil.h"
#include "engine/client/KRVDatabase.h"
#include "engine/client/KRVTable.h"
#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLStatements.h"
#include "platform/dataset/KRVDBError.h"
#include "platform/dataset/KRVField.h"
#include "platform/dataset/KRVParams.h"

namespace {

constexpr int kProviderFlag = 10;

TKRVPlatformVariant Int(int64_t v) { return TKRVPlatformVariant::Integer(varInteger, v); }

// A database component "Prov" on a scratch file with
//   P (ID primary, NAME indexed), U (CODE unique, NAME indexed),
//   N (ID, NAME, no unique index), five rows each: ID 1..5, NAME "n1".."n5".
class ProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KRVRegisterClientSQLCommands();
    FDatabase.SetDatabaseName("Prov");
    FDatabase.SetDatabaseFileName(FScratch.Dir() + "/prov.krv");
    FDatabase.CreateDatabase();
    FDatabase.Open();
    Run("CREATE TABLE P (ID INTEGER PRIMARY KEY, NAME VARCHAR(20)); CREATE INDEX BYNAME ON P (NAME);"
        "CREATE TABLE U (CODE INTEGER, NAME VARCHAR(20)); CREATE UNIQUE INDEX UX ON U (CODE);"
        "CREATE INDEX UNAME ON U (NAME);"
        "CREATE TABLE N (ID INTEGER, NAME VARCHAR(20)); CREATE INDEX NNAME ON N (NAME)");
    for (const char* t : {"P", "U", "N"})
      for (int i = 1; i <= 5; ++i)
        Run(std::string("INSERT INTO ") + t + " VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')");
  }
  void Run(const std::string& sql) {
    TKRVQuery q;
    q.SetDatabaseName("Prov");
    q.SetSQL(sql);
    q.ExecSQL();
  }
  std::string Value(const std::string& sql) { return krvtest::FirstValue("Prov", sql); }
  std::unique_ptr<TKRVTable> Table(const std::string& name) {
    auto t = std::make_unique<TKRVTable>();
    t->SetDatabaseName("Prov");
    t->SetTableName(name);
    return t;
  }

  krvtest::TScratchDir FScratch;
  TKRVDatabase FDatabase;
};

// A statement with parameters changes exactly the rows its values name
// (a value with a quote is data, not SQL); a failing one raises and leaves
// no query behind on the database.
TEST_F(ProviderTest, ExecuteStatementRunsWithParametersThroughAQueryOfItsOwn) {
  auto table = Table("P");
  EXPECT_TRUE(table->PSIsSQLBased());
  EXPECT_TRUE(table->PSIsSQLSupported());
  EXPECT_EQ(table->PSGetQuoteChar(), "`");
  TKRVParams params;
  params.CreateParam(ftString, "NAME").SetAsString("O'Brien;DROP TABLE P");
  params.CreateParam(ftInteger, "ID").SetAsInteger(2);
  const int32_t before = FDatabase.DataSetCount();
  EXPECT_EQ(table->PSExecuteStatement("UPDATE P SET NAME = :NAME WHERE ID = :ID", &params), 1);
  EXPECT_EQ(Value("SELECT NAME FROM P WHERE ID = 2"), "O'Brien;DROP TABLE P");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM P WHERE NAME LIKE 'n%'"), "4");
  EXPECT_EQ(FDatabase.DataSetCount(), before);

  EXPECT_THROW(table->PSExecuteStatement("UPDATE NOSUCH SET NAME = :NAME WHERE ID = :ID", &params), std::exception);
  EXPECT_EQ(FDatabase.DataSetCount(), before);
  EXPECT_EQ(table->PSExecuteStatement("DELETE FROM P WHERE ID > 3", nullptr), 2);
  EXPECT_EQ(FDatabase.DataSetCount(), before);
}

// Start and end through the seam: the database is held (flag 10) exactly
// while the transaction runs, a rollback undoes and a commit keeps, and a
// start or end that fails lets the flag go too.
TEST_F(ProviderTest, TransactionsHoldTheDatabaseFlagWhateverHappens) {
  auto table = Table("N");
  table->Open();
  EXPECT_FALSE(table->PSInTransaction());
  table->PSStartTransaction();
  EXPECT_TRUE(table->DBFlag(kProviderFlag));
  EXPECT_TRUE(FDatabase.InTransaction());
  EXPECT_TRUE(table->PSInTransaction());
  table->AppendRecord({Int(6), TKRVPlatformVariant::AnsiText("n6")});
  table->PSEndTransaction(false);
  EXPECT_FALSE(table->DBFlag(kProviderFlag));
  EXPECT_FALSE(FDatabase.InTransaction());
  EXPECT_EQ(Value("SELECT COUNT(*) FROM N"), "5");

  table->PSStartTransaction();
  table->AppendRecord({Int(7), TKRVPlatformVariant::AnsiText("n7")});
  table->PSEndTransaction(true);
  EXPECT_FALSE(table->DBFlag(kProviderFlag));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM N"), "6");

  // A second start inside the first fails; its flag goes, the first's
  // transaction stays.
  auto other = Table("P");
  table->PSStartTransaction();
  EXPECT_THROW(other->PSStartTransaction(), std::exception);
  EXPECT_FALSE(other->DBFlag(kProviderFlag));
  table->PSEndTransaction(true);
  // An end without a transaction fails and lets the flag go.
  EXPECT_THROW(table->PSEndTransaction(true), std::exception);
  EXPECT_FALSE(table->DBFlag(kProviderFlag));
  table->Close();
}

// The key a resolver writes its WHERE with must name one row: the primary
// key, else a unique index, else every field; the default order follows the
// table's index settings.
TEST_F(ProviderTest, KeyFieldsAndDefaultOrderFollowTheIndexes) {
  const struct {
    const char* table;
    const char* indexName;
    const char* indexFields;
    const char* keys;
    const char* order;  // "" when none
  } cases[] = {
      {"P", "", "", "ID", "ID"},         {"P", "BYNAME", "", "ID", "NAME"}, {"P", "", "NAME", "ID", "NAME"},
      {"U", "", "", "CODE", "CODE"},     {"U", "UNAME", "", "CODE", "NAME"}, {"N", "", "", "ID;NAME", ""},
      {"N", "NNAME", "", "ID;NAME", "NAME"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + c.indexName + " " + c.indexFields);
    auto table = Table(c.table);
    if (*c.indexName) table->SetIndexName(c.indexName);
    if (*c.indexFields) table->SetIndexFieldNames(c.indexFields);
    table->Open();
    EXPECT_EQ(table->PSGetTableName(), c.table);
    const std::string keys = table->PSGetKeyFields();
    EXPECT_EQ(keys, c.keys);
    // The key names each row once.
    const std::string distinct = Value("SELECT COUNT(*) FROM (SELECT DISTINCT " +
                                       std::string(keys == "ID;NAME" ? "ID, NAME" : keys) + " FROM " + c.table + ")");
    EXPECT_EQ(distinct, "5");
    std::unique_ptr<TKRVDataIndexDef> order = table->PSGetDefaultOrder();
    EXPECT_EQ(order ? order->Fields : std::string(), c.order);
    table->Close();
  }
  auto missing = Table("NOSUCH");
  EXPECT_EQ(missing->PSGetKeyFields(), "");
  auto p = Table("P");
  std::vector<TKRVDataIndexDef> keyIndexes = p->PSGetIndexDefs();
  ASSERT_EQ(keyIndexes.size(), 1u);
  EXPECT_EQ(keyIndexes[0].Fields, "ID");
  EXPECT_EQ(p->PSGetIndexDefs(0).size(), 2u);
}

// Parameters set a range on the current index (unnamed by position, named
// by field); none cancels it.
TEST_F(ProviderTest, SetParamsAppliesARange) {
  auto table = Table("P");
  table->SetIndexFieldNames("ID");
  TKRVParams byPosition;
  byPosition.CreateParam(ftInteger, "").SetAsInteger(3);
  table->PSSetParams(byPosition);
  ASSERT_TRUE(table->Active());
  EXPECT_EQ(table->RecordCount(), 1);
  EXPECT_EQ(table->FieldByName("ID")->GetValue(), Int(3));
  TKRVParams byName;
  byName.CreateParam(ftInteger, "ID").SetAsInteger(5);
  table->PSSetParams(byName);
  EXPECT_EQ(table->RecordCount(), 1);
  EXPECT_EQ(table->FieldByName("NAME")->GetValue(), TKRVPlatformVariant::AnsiText("n5"));
  table->PSSetParams(TKRVParams());
  EXPECT_EQ(table->RecordCount(), 5);
  table->Close();
}

// The record hook applies a record only when it says so; an error becomes
// an update error carrying the previous one's code.
TEST_F(ProviderTest, UpdateRecordAndUpdateErrors) {
  auto table = Table("P");
  table->Open();
  EXPECT_FALSE(table->PSUpdateRecord(TKRVUpdateKind::ukModify, *table));
  TKRVUpdateKind seen = TKRVUpdateKind::ukInsert;
  TKRVUpdateAction answer = TKRVUpdateAction::uaSkip;
  table->OnUpdateRecord = [&](TKRVCustomDataSet& delta, TKRVUpdateKind kind, TKRVUpdateAction& action) {
    EXPECT_EQ(&delta, table.get());
    EXPECT_EQ(action, TKRVUpdateAction::uaFail);
    seen = kind;
    action = answer;
  };
  EXPECT_FALSE(table->PSUpdateRecord(TKRVUpdateKind::ukDelete, *table));
  EXPECT_EQ(seen, TKRVUpdateKind::ukDelete);
  answer = TKRVUpdateAction::uaApplied;
  EXPECT_TRUE(table->PSUpdateRecord(TKRVUpdateKind::ukModify, *table));

  const EKRVUpdateError first("first", "ctx", 7, 0);
  const EKRVUpdateError wrapped =
      table->PSGetUpdateException(std::make_exception_ptr(EDatabaseError("key violation")), &first);
  EXPECT_STREQ(wrapped.what(), "key violation");
  EXPECT_EQ(wrapped.PreviousError, 7);
  const EKRVUpdateError same = table->PSGetUpdateException(std::make_exception_ptr(first), nullptr);
  EXPECT_EQ(same.Context, "ctx");
  // A reset reads the records again: a row added meanwhile shows.
  Run("INSERT INTO P VALUES (9, 'n9')");
  table->PSReset();
  EXPECT_TRUE(table->Active());
  EXPECT_EQ(table->RecordCount(), 6);
  table->Close();
}

// What a query tells a provider about its text, its parameters and its run.
TEST_F(ProviderTest, QueryAnswersFromItsText) {
  const struct {
    const char* sql;
    const char* table;
    const char* order;
    const char* desc;
  } cases[] = {
      {"SELECT * FROM P WHERE ID > 1", "P", "", ""},
      {"select NAME from [my table] t order by NAME desc, ID", "my table", "NAME;ID", "NAME"},
      {"SELECT * FROM P, U", "", "", ""},
      {"SELECT * FROM P INNER JOIN U ON P.ID = U.CODE ORDER BY P.ID", "", "ID", ""},
      {"SELECT (SELECT MAX(ID) FROM N) FROM U -- FROM P\nORDER BY 1", "U", "", ""},
      {"SELECT 'FROM X' FROM \"quoted\" ORDER BY CODE ASC", "quoted", "CODE", ""},
      {"UPDATE P SET NAME = 'x'", "", "", ""},
  };
  TKRVQuery query;
  query.SetDatabaseName("Prov");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    query.PSSetCommandText(c.sql);
    EXPECT_EQ(query.PSGetTableName(), c.table);
    std::unique_ptr<TKRVDataIndexDef> order = query.PSGetDefaultOrder();
    EXPECT_EQ(order ? order->Fields : std::string(), c.order);
    EXPECT_EQ(order ? order->DescFields : std::string(), c.desc);
  }
  // Parameters: a non-empty list replaces them and closes the query.
  query.PSSetCommandText("SELECT * FROM P WHERE ID = :ID");
  query.ParamByName("ID").SetAsInteger(1);
  query.Open();
  TKRVParams fresh;
  fresh.CreateParam(ftInteger, "ID").SetAsInteger(4);
  query.PSSetParams(fresh);
  EXPECT_FALSE(query.Active());
  ASSERT_EQ(query.PSGetParams(), &query.Params());
  EXPECT_EQ(query.ParamByName("ID").AsInteger(), 4);
  query.Open();
  EXPECT_EQ(query.FieldByName("NAME")->GetValue(), TKRVPlatformVariant::AnsiText("n4"));
  query.Close();
  query.PSSetParams(TKRVParams());
  EXPECT_EQ(query.Params().Count(), 1);
  query.PSSetCommandText("");
  EXPECT_EQ(query.PSGetTableName(), "P");
  query.PSSetCommandText("DELETE FROM P WHERE ID = 1");
  query.PSExecute();
  EXPECT_EQ(query.RowsAffected(), 1);
}

}  // namespace
