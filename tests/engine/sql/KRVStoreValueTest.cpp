// A value put into a column by INSERT or UPDATE that the column cannot hold
// (text that reads as no value of its type, a number beyond its range) is
// refused with one coded error whatever the column's type: 30051 naming the
// column and quoting no more than the value's first 40 characters. Nothing
// of the row is stored, and a narrow column never keeps a cut value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KRVTestSql.h"
#include "engine/client/KRVTable.h"
#include "engine/foundation/KRVExcept.h"
#include "engine/sql/KRVSQLDataCommon.h"
#include "platform/dataset/KRVDBError.h"
#include "platform/dataset/KRVField.h"

namespace {

// The engine error of running `sql` with `params`: its code, and its message.
int32_t Refusal(krvtest::TScratchDatabase& db, const std::string& sql, const krvtest::TSqlParams& params,
                std::string& message) {
  try {
    db.Exec(sql, params);
  } catch (const EKRVException& e) {
    message = e.Message();
    return e.NativeErrorCode();
  } catch (const std::exception& e) {
    message = e.what();
    return -1;
  }
  message.clear();
  return 0;
}

std::string Expected(const std::string& from, const std::string& to, const std::string& quoted) {
  return "Cannot cast from '" + from + "' to '" + to + "' (FieldName='AMOUNT', Value='" + quoted +
         "') - Native error: 30051";
}

struct TRefusedCase {
  const char* column;  // the column's declared type
  const char* shown;   // its name in the message
  const char* value;   // an SQL value, or "" for the long text as a parameter
  const char* from;    // the value's type in the message
  const char* quoted;  // how the message quotes it; "" for the long text's excerpt
};

// A 70,000-letter text in every kind of column that is not text, then
// numbers beyond the range of columns narrower than the field the dataset
// gives them (which used to be stored cut: 200 in a SHORTINT as -56).
const TRefusedCase kRefused[] = {
    {"SMALLINT", "SMALLINT", "", "STRING", ""},
    {"WORD", "WORD", "", "STRING", ""},
    {"BYTE", "BYTE", "", "STRING", ""},
    {"SHORTINT", "SHORTINT", "", "STRING", ""},
    {"FLOAT", "FLOAT", "", "STRING", ""},
    {"SINGLE", "SINGLE", "", "STRING", ""},
    {"EXTENDED", "EXTENDED", "", "STRING", ""},
    {"BOOLEAN", "LOGICAL", "", "STRING", ""},
    {"CURRENCY", "CURRENCY", "", "STRING", ""},
    {"AUTOINC", "AUTOINC", "", "STRING", ""},
    {"INTEGER", "INTEGER", "", "STRING", ""},
    {"LARGEINT", "LARGEINT", "", "STRING", ""},
    {"CARDINAL", "CARDINAL", "", "STRING", ""},
    {"DATE", "DATE", "", "STRING", ""},
    {"TIME", "TIME", "", "STRING", ""},
    {"TIMESTAMP", "TIMESTAMP", "", "STRING", ""},
    {"SHORTINT", "SHORTINT", "200", "INTEGER", "200"},
    {"SHORTINT", "SHORTINT", "'-129'", "STRING", "-129"},
    {"BYTE", "BYTE", "256", "INTEGER", "256"},
    {"BYTE", "BYTE", "-1", "INTEGER", "-1"},
    {"CARDINAL", "CARDINAL", "-1", "INTEGER", "-1"},
    {"CARDINAL", "CARDINAL", "4294967296", "LARGEINT", "4294967296"},
    {"SINGLE", "SINGLE", "1e300", "FLOAT", "1E300"},
    {"SMALLINT", "SMALLINT", "70000", "INTEGER", "70000"},
    {"INTEGER", "INTEGER", "5000000000", "LARGEINT", "5000000000"},
    {"BOOLEAN", "LOGICAL", "'maybe'", "STRING", "maybe"},
};

// UPDATE runs a failed statement again up to 15 times, 100 ms apart; a
// refused value is refused every time, so one run tells.
struct TOneUpdateRun {
  int32_t Kept = TKRVStatementLockWaits::UpdateAttempts;
  TOneUpdateRun() { TKRVStatementLockWaits::UpdateAttempts = 1; }
  ~TOneUpdateRun() { TKRVStatementLockWaits::UpdateAttempts = Kept; }
};

std::string LongText() {
  std::string text;
  for (int i = 0; text.size() < 70000; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

}  // namespace

TEST(StoreValue, AValueAColumnCannotHoldIsOneCodedErrorNamingTheColumn) {
  krvtest::TScratchDatabase db;
  TOneUpdateRun oneRun;
  const std::string text = LongText();
  const std::string excerpt = text.substr(0, 40) + "...";
  for (const TRefusedCase& c : kRefused) {
    SCOPED_TRACE(std::string(c.column) + " " + (*c.value ? c.value : "long text"));
    db.Exec(std::string("CREATE TABLE T (ID INTEGER, AMOUNT ") + c.column + ")");
    db.Exec("INSERT INTO T (ID) VALUES (1)");
    const std::vector<std::string> before = db.RowTexts("SELECT ID, AMOUNT FROM T");
    const bool longText = *c.value == '\0';
    const std::string value = longText ? ":v" : c.value;
    const krvtest::TSqlParams params = longText ? krvtest::TSqlParams{text} : krvtest::TSqlParams{};
    const std::string expected = Expected(c.from, c.shown, longText ? excerpt : c.quoted);
    std::string message;
    EXPECT_EQ(Refusal(db, "INSERT INTO T (ID, AMOUNT) VALUES (2, " + value + ")", params, message), 30051);
    EXPECT_EQ(message, expected);
    EXPECT_EQ(Refusal(db, "UPDATE T SET AMOUNT = " + value, params, message), 30051);
    EXPECT_EQ(message, expected);
    EXPECT_EQ(db.RowTexts("SELECT ID, AMOUNT FROM T"), before);
    db.Exec("DROP TABLE T");
  }
}

// The same refusal when the rows come from a SELECT; the values at the ends
// of each narrow range are stored as they are.
TEST(StoreValue, SelectedRowsAreRefusedAlikeAndRangeEndsAreKept) {
  krvtest::TScratchDatabase db;
  db.Exec("CREATE TABLE SOURCE (TEXT VARCHAR(20))");
  db.Exec("INSERT INTO SOURCE (TEXT) VALUES ('12 apples')");
  db.Exec("CREATE TABLE T (AMOUNT SMALLINT)");
  std::string message;
  EXPECT_EQ(Refusal(db, "INSERT INTO T (AMOUNT) SELECT TEXT FROM SOURCE", {}, message), 30051);
  EXPECT_EQ(message, Expected("STRING", "SMALLINT", "12 apples"));
  EXPECT_TRUE(db.RowTexts("SELECT AMOUNT FROM T").empty());
  db.Exec("DROP TABLE T");

  const struct {
    const char* column;
    const char* values;
    std::vector<std::string> stored;
  } kept[] = {
      {"SHORTINT", "(-128), (127)", {"-128", "127"}},
      {"BYTE", "(0), (255)", {"0", "255"}},
      {"CARDINAL", "(0), (4294967295)", {"0", "4294967295"}},
      {"SINGLE", "(-3e38), (3e38)", {"-3.00000000549776E38", "3.00000000549776E38"}},
  };
  for (const auto& k : kept) {
    SCOPED_TRACE(k.column);
    db.Exec(std::string("CREATE TABLE T (AMOUNT ") + k.column + ")");
    db.Exec(std::string("INSERT INTO T (AMOUNT) VALUES ") + k.values);
    EXPECT_EQ(db.RowTexts("SELECT AMOUNT FROM T ORDER BY AMOUNT"), k.stored);
    db.Exec("DROP TABLE T");
  }
}

// A program writing the field itself meets the column's own range, and a
// refused text is quoted by its first 40 characters only.
TEST(StoreValue, AFieldTakesOnlyItsColumnsRangeAndQuotesLittleOfARefusedText) {
  krvtest::TScratchDatabase db;
  db.Exec("CREATE TABLE T (AMOUNT SHORTINT)");
  TKRVTable table;
  table.SetDatabaseName(db.Name());
  table.SetTableName("T");
  table.Open();
  table.Append();
  TKRVField& amount = *table.FieldByName("AMOUNT");
  try {
    amount.SetAsInteger(200);
    ADD_FAILURE() << "200 was taken";
  } catch (const EFieldValueError& e) {
    EXPECT_EQ(std::string(e.what()), "200 is not a valid value for field 'AMOUNT'. The allowed range is -128 to 127");
  }
  const std::string text = LongText();
  try {
    amount.SetAsString(text);
    ADD_FAILURE() << "the text was taken";
  } catch (const EFieldValueError& e) {
    EXPECT_EQ(std::string(e.what()), "'" + text.substr(0, 40) + "...' is not a valid integer value for field 'AMOUNT'");
  }
  amount.SetAsInteger(-128);
  table.Post();
  EXPECT_EQ(db.RowTexts("SELECT AMOUNT FROM T"), std::vector<std::string>{"-128"});
  table.Close();
}
