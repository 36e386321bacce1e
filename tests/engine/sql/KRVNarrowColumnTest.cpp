// Columns narrower than 64 bits never store a value other than the one given:
// a DEFAULT the column cannot hold is refused where it is given (CREATE
// TABLE, ALTER TABLE ADD and MODIFY) with 30051 naming the column and the
// value, as a value put there by INSERT is; a default at the type's edge is
// stored exactly; a file whose definitions were made before defaults were
// checked still opens and reads. An auto-increment counter stops at its
// type's top (or its own maximum when that is lower) with 20160 on every
// further insert, nothing stored, and a cycled one restarts at its minimum,
// never below the type's bottom.
//
// Every other part of a column's definition is checked the same way, in
// CREATE TABLE and in ALTER TABLE ADD or MODIFY on an empty or a filled
// table alike: a DEFAULT becomes what an INSERT of that value stores (a text
// longer than the column cut, a fraction made whole) or is refused as that
// INSERT is, the table left as it was. A counter's bounds that contradict
// each other or its type are refused; a cycled counter stays within its
// bounds. The lowest LARGEINT can be written as a literal.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "KRVTestSql.h"
#include "KRVTestUtil.h"
#include "engine/foundation/KRVExcept.h"

namespace {

std::string Refusal(const std::string& from, const std::string& to, const std::string& column,
                    const std::string& value) {
  return "Cannot cast from '" + from + "' to '" + to + "' (FieldName='" + column + "', Value='" + value +
         "') - Native error: 30051";
}

struct TDefaultCase {
  const char* type;     // the column's declared type
  const char* value;    // the DEFAULT as written
  const char* from;     // the default's type in the message
  const char* quoted;   // how the message quotes it
};

// Beyond each narrow type's range, above and below, written as an integer,
// a float, a negative number (an expression) and a quoted text.
const TDefaultCase kBeyond[] = {
    {"BYTE", "300", "LARGEINT", "300"},
    {"BYTE", "256", "LARGEINT", "256"},
    {"BYTE", "-1", "WIDESTRING", "-1"},
    {"BYTE", "'300'", "STRING", "300"},
    {"SHORTINT", "200", "LARGEINT", "200"},
    {"SHORTINT", "128", "LARGEINT", "128"},
    {"SHORTINT", "-129", "WIDESTRING", "-129"},
    {"SMALLINT", "70000", "LARGEINT", "70000"},
    {"SMALLINT", "-32769", "WIDESTRING", "-32769"},
    {"WORD", "70000", "LARGEINT", "70000"},
    {"WORD", "65536", "LARGEINT", "65536"},
    {"INTEGER", "3e9", "FLOAT", "3000000000"},
    {"INTEGER", "2147483648", "LARGEINT", "2147483648"},
    {"INTEGER", "-2147483649", "WIDESTRING", "-2147483649"},
    {"CARDINAL", "5e9", "FLOAT", "5000000000"},
    {"CARDINAL", "4294967296", "LARGEINT", "4294967296"},
    {"AUTOINCBYTE", "300", "LARGEINT", "300"},
    {"AUTOINCSHORTINT", "200", "LARGEINT", "200"},
    {"AUTOINCWORD", "70000", "LARGEINT", "70000"},
};

struct TEdgeCase {
  const char* type;
  const char* low;
  const char* high;
};

const TEdgeCase kEdges[] = {
    {"BYTE", "0", "255"},
    {"SHORTINT", "-128", "127"},
    {"SMALLINT", "-32768", "32767"},
    {"WORD", "0", "65535"},
    {"INTEGER", "-2147483648", "2147483647"},
    {"CARDINAL", "0", "4294967295"},
    {"AUTOINCBYTE", "0", "255"},
    {"AUTOINCSHORTINT", "-128", "127"},
};

// The statement's native error code and message; 0 and empty when it ran.
int32_t Code(krvtest::TScratchDatabase& db, const std::string& sql, std::string& message) {
  message.clear();
  return krvtest::ExecCode(db.Name(), sql, &message);
}

}  // namespace

TEST(NarrowColumnDefaults, ADefaultIsCheckedAgainstItsTypeWhereItIsGiven) {
  krvtest::TScratchDatabase db;
  db.Exec("CREATE TABLE KEPT (K INTEGER)");
  db.Exec("INSERT INTO KEPT (K) VALUES (1)");
  for (const TDefaultCase& c : kBeyond) {
    SCOPED_TRACE(std::string(c.type) + " DEFAULT " + c.value);
    const std::string column = std::string(c.type) + " DEFAULT " + c.value;
    const std::string expected = Refusal(c.from, c.type, "V", c.quoted);
    std::string message;
    EXPECT_EQ(Code(db, "CREATE TABLE D (K INTEGER, V " + column + ")", message), 30051);
    EXPECT_EQ(message, expected);
    db.Exec("CREATE TABLE D (K INTEGER)");  // no table D was made
    db.Exec("DROP TABLE D");

    EXPECT_EQ(Code(db, "ALTER TABLE KEPT ADD (V " + column + ")", message), 30051);
    EXPECT_EQ(message, expected);
    db.Exec("ALTER TABLE KEPT ADD (V " + std::string(c.type) + ")");
    EXPECT_EQ(Code(db, "ALTER TABLE KEPT MODIFY (V " + column + ")", message), 30051);
    EXPECT_EQ(message, expected);
    // The table as it was: one row, the column there without a default (a
    // counter numbers the rows).
    db.Exec("INSERT INTO KEPT (K) VALUES (2)");
    const bool counter = std::string(c.type).rfind("AUTOINC", 0) == 0;
    EXPECT_EQ(db.RowTexts("SELECT * FROM KEPT"),
              (std::vector<std::string>{counter ? "1|1" : "1|NULL", counter ? "2|2" : "2|NULL"}));
    db.Exec("DELETE FROM KEPT WHERE K = 2");
    db.Exec("ALTER TABLE KEPT DROP V");
  }
  // A default at either edge of its type is stored exactly, by CREATE and
  // by ALTER TABLE ADD.
  std::string columns, expected = "1";
  for (size_t i = 0; i < std::size(kEdges); ++i) {
    const TEdgeCase& c = kEdges[i];
    const std::string n = std::to_string(i);
    columns += ", L" + n + " " + c.type + " DEFAULT " + c.low + ", H" + n + " " + c.type + " DEFAULT " + c.high;
    expected += std::string("|") + c.low + "|" + c.high;
  }
  db.Exec("CREATE TABLE E (K INTEGER" + columns + ")");
  db.Exec("INSERT INTO E (K) VALUES (1)");
  EXPECT_EQ(db.RowTexts("SELECT * FROM E"), std::vector<std::string>{expected});
  db.Exec("CREATE TABLE A (K INTEGER)");
  db.Exec("ALTER TABLE A ADD (" + columns.substr(2) + ")");
  db.Exec("INSERT INTO A (K) VALUES (1)");
  EXPECT_EQ(db.RowTexts("SELECT * FROM A"), std::vector<std::string>{expected});
}

TEST(NarrowColumnDefaults, ModifyingAColumnToANarrowerTypeChecksTheDefaultItKeeps) {
  krvtest::TScratchDatabase db;
  db.Exec("CREATE TABLE T (K INTEGER, V INTEGER DEFAULT 1000)");
  std::string message;
  EXPECT_EQ(Code(db, "ALTER TABLE T MODIFY (V BYTE)", message), 30051);
  EXPECT_EQ(message, Refusal("INTEGER", "BYTE", "V", "1000"));
  db.Exec("INSERT INTO T (K) VALUES (1)");
  EXPECT_EQ(db.RowTexts("SELECT K, V FROM T"), std::vector<std::string>{"1|1000"});
}

// tests/data/narrow-defaults/made-before-default-checks.krv (see the README
// there): D1 (K INTEGER, V BYTE DEFAULT 300, W SHORTINT DEFAULT 200) made by
// SQL, which kept the defaults cut (44, -56); D2 (K INTEGER, V BYTE) made
// through the engine's own definitions with the default 300 as a LARGEINT.
TEST(NarrowColumnDefaults, AFileMadeBeforeDefaultsWereCheckedOpensAndReads) {
  const char* dir = std::getenv("KRV_TEST_DATA");
  const std::string fixture = std::string(dir ? dir : "tests/data") + "/narrow-defaults/made-before-default-checks.krv";
  krvtest::TScratchDatabase::TOptions options;
  options.Make = [&](const std::string& fileName) { std::filesystem::copy_file(fixture, fileName); };
  krvtest::TScratchDatabase db(options);
  EXPECT_EQ(db.RowTexts("SELECT K, V, W FROM D1"), (std::vector<std::string>{"1|44|-56", "2|7|-7"}));
  EXPECT_EQ(db.RowTexts("SELECT K, V FROM D2"), (std::vector<std::string>{"1|44", "2|9"}));
  // D1's defaults are the numbers its definition holds.
  db.Exec("INSERT INTO D1 (K) VALUES (3)");
  EXPECT_EQ(db.RowTexts("SELECT K, V, W FROM D1 WHERE K = 3"), std::vector<std::string>{"3|44|-56"});
  // D2's cannot be stored: the insert that would store it is refused.
  std::string message;
  EXPECT_EQ(Code(db, "INSERT INTO D2 (K) VALUES (3)", message), 30051);
  EXPECT_EQ(message, Refusal("LARGEINT", "BYTE", "V", "300"));
  EXPECT_EQ(db.RowTexts("SELECT K, V FROM D2"), (std::vector<std::string>{"1|44", "2|9"}));
  // A default given anew mends the table.
  db.Exec("ALTER TABLE D2 MODIFY (V BYTE DEFAULT 5)");
  db.Exec("INSERT INTO D2 (K) VALUES (3)");
  EXPECT_EQ(db.RowTexts("SELECT K, V FROM D2"), (std::vector<std::string>{"1|44", "2|9", "3|5"}));
}

namespace {

struct TCounterCase {
  const char* type;  // the column's declared type with its options
  int64_t first;     // the first value handed out
  int64_t top;       // the last one before 20160
};

// Each counter from its first value to its type's top, or to its own
// maximum when that is lower.
const TCounterCase kCounters[] = {
    {"AUTOINCBYTE", 1, 255},
    {"AUTOINCSHORTINT", 1, 127},
    {"AUTOINCSMALLINT (STARTVALUE 32764)", 32765, 32767},
    {"AUTOINCWORD (STARTVALUE 65532)", 65533, 65535},
    {"AUTOINC (WORD, STARTVALUE 65532)", 65533, 65535},
    {"AUTOINCCARDINAL (STARTVALUE 4294967292)", 4294967293, 4294967295},
    {"AUTOINC (BYTE, STARTVALUE 250, MAXVALUE 1000)", 251, 255},
    {"AUTOINC (INTEGER, STARTVALUE 2147483644)", 2147483645, 2147483647},
    {"AUTOINC (STARTVALUE 2147483644)", 2147483645, 2147483647},
    {"AUTOINC (INTEGER, STARTVALUE 10, MAXVALUE 13)", 11, 13},
    {"AUTOINC (LARGEINT, STARTVALUE 9223372036854775804)", INT64_MAX - 2, INT64_MAX},
};

// The message of the error an INSERT raised; empty when it ran.
std::string InsertError(krvtest::TScratchDatabase& db, const std::string& sql) {
  try {
    db.Exec(sql);
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

std::vector<std::string> Texts(int64_t first, int64_t last) {
  std::vector<std::string> out;
  for (int64_t v = first;; ++v) {
    out.push_back(std::to_string(v));
    if (v == last) break;
  }
  return out;
}

}  // namespace

TEST(NarrowAutoinc, ACounterStopsAtItsTopWithTheSameErrorEveryTime) {
  krvtest::TScratchDatabase db;
  for (const TCounterCase& c : kCounters) {
    SCOPED_TRACE(c.type);
    db.Exec(std::string("CREATE TABLE A (K INTEGER, V ") + c.type + ")");
    for (int64_t v = c.first;; ++v) {
      ASSERT_EQ(InsertError(db, "INSERT INTO A (K) VALUES (1)"), "") << v;
      if (v == c.top) break;
    }
    const std::vector<std::string> stored = db.Column("SELECT V FROM A", "V");
    EXPECT_EQ(stored, Texts(c.first, c.top));
    for (int i = 0; i < 2; ++i) {
      const std::string error = InsertError(db, "INSERT INTO A (K) VALUES (2)");
      EXPECT_NE(error.find("Autoinc max value exceeded for field 'V' - Native error: 20160"), std::string::npos)
          << error;
    }
    EXPECT_EQ(db.Column("SELECT V FROM A", "V"), stored);
    EXPECT_EQ(db.RowTexts("SELECT COUNT(*) FROM A WHERE K = 2"), std::vector<std::string>{"0"});
    db.Exec("DROP TABLE A");
  }
}

TEST(NarrowAutoinc, ACycledCounterRestartsAtItsMinimumNeverBelowItsType) {
  struct TCase {
    const char* type;
    std::vector<std::string> values;  // the values of five inserts
  };
  const TCase cases[] = {
      {"AUTOINCBYTE (STARTVALUE 252, CYCLED)", {"253", "254", "255", "0", "1"}},
      {"AUTOINCBYTE (STARTVALUE 252, MINVALUE 10, CYCLED)", {"253", "254", "255", "10", "11"}},
      {"AUTOINCSHORTINT (STARTVALUE 124, MINVALUE -1000, CYCLED)", {"125", "126", "127", "-128", "-127"}},
      {"AUTOINC (WORD, STARTVALUE 65532, MINVALUE 100, CYCLED)", {"65533", "65534", "65535", "100", "101"}},
      {"AUTOINCSMALLINT (STARTVALUE 32764, CYCLED)", {"32765", "32766", "32767", "0", "1"}},
      {"AUTOINC (INTEGER, STARTVALUE 2147483644, MINVALUE -5, CYCLED)",
       {"2147483645", "2147483646", "2147483647", "-5", "-4"}},
  };
  krvtest::TScratchDatabase db;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.type);
    db.Exec(std::string("CREATE TABLE A (K INTEGER, V ") + c.type + ")");
    for (size_t i = 0; i < c.values.size(); ++i) db.Exec("INSERT INTO A (K) VALUES (1)");
    EXPECT_EQ(db.Column("SELECT V FROM A", "V"), c.values);
    db.Exec("DROP TABLE A");
  }
}

// A MINVALUE or MAXVALUE the column's type cannot hold is refused where it
// is given, as a default is, never kept cut (a BYTE's MAXVALUE 300 kept as
// 44 refused every value from 45 to 255); a limit within the type checks
// the values as written.
TEST(NarrowColumnLimits, ALimitBeyondItsTypeIsRefusedWhereItIsGiven) {
  krvtest::TScratchDatabase db;
  struct TLimitCase {
    const char* column;
    const char* from;
    const char* to;
    const char* value;
  };
  const TLimitCase cases[] = {
      {"BYTE MAXVALUE 300", "LARGEINT", "BYTE", "300"},
      {"SHORTINT MINVALUE -200", "LARGEINT", "SHORTINT", "-200"},
      {"WORD MAXVALUE 70000", "LARGEINT", "WORD", "70000"},
      {"INTEGER MAXVALUE 3000000000", "LARGEINT", "INTEGER", "3000000000"},
  };
  for (const TLimitCase& c : cases) {
    SCOPED_TRACE(c.column);
    std::string message;
    EXPECT_NE(Code(db, std::string("CREATE TABLE L (K INTEGER, V ") + c.column + ")", message), 0);
    EXPECT_NE(message.find(Refusal(c.from, c.to, "V", c.value).substr(0, 60)), std::string::npos) << message;
    db.Exec("CREATE TABLE L (K INTEGER)");  // no table L was made
    db.Exec("DROP TABLE L");
  }
  db.Exec("CREATE TABLE L (K INTEGER, V BYTE MAXVALUE 255, W SHORTINT MINVALUE -128 MAXVALUE 100)");
  db.Exec("INSERT INTO L (K, V, W) VALUES (1, 200, -128)");
  EXPECT_ANY_THROW(db.Exec("INSERT INTO L (K, V, W) VALUES (2, 1, 101)"));
  EXPECT_EQ(db.RowTexts("SELECT K, V, W FROM L"), std::vector<std::string>{"1|200|-128"});
}

namespace {

// A column type and a DEFAULT written as SQL, which an INSERT gives too.
struct TDefinedValue {
  const char* type;
  const char* value;
};

const TDefinedValue kDefinedValues[] = {
    // Text longer than its column, and text that fits.
    {"CHAR(3)", "'abcd'"},
    {"VARCHAR(2)", "'xyz'"},
    {"STRING(3)", "'abcdefgh'"},
    {"WIDECHAR(2)", "'abc'"},
    {"WIDESTRING(3)", "'abcd'"},
    {"CHAR(3)", "'ab'"},
    {"BYTES(2)", "'abc'"},
    {"VARBYTES(2)", "'abc'"},
    // Numbers with a fraction for whole-number columns, at the edges too.
    {"BYTE", "1.6"},
    {"BYTE", "2.5"},
    {"BYTE", "255.4"},
    {"BYTE", "255.6"},
    {"BYTE", "-0.4"},
    {"BYTE", "-1.5"},
    {"SHORTINT", "-128.4"},
    {"SHORTINT", "-128.6"},
    {"SHORTINT", "127.5"},
    {"SMALLINT", "7.9"},
    {"WORD", "65535.5"},
    {"INTEGER", "1.6"},
    {"INTEGER", "-7.9"},
    {"CARDINAL", "4294967295.7"},
    {"LARGEINT", "-2.5"},
    {"CURRENCY", "-1.25"},
    {"FLOAT", "-0.5"},
    // The lowest LARGEINT.
    {"LARGEINT", "-9223372036854775808"},
};

// What a statement did: its error's native code and message (0 and empty
// when it ran), else the rows a SELECT then gives.
struct TStored {
  int32_t code = 0;
  std::string message;
  std::vector<std::string> rows;
};

// The native code of an error message ("... - Native error: 30051"); -1
// for an error that carries none (a field's own refusal).
int32_t NativeCodeOf(const std::string& message) {
  const std::string mark = "Native error: ";
  const size_t at = message.rfind(mark);
  return at == std::string::npos ? -1 : std::stoi(message.substr(at + mark.size()));
}

// Runs `sql` on `db`; on success, the rows `select` gives.
TStored RunAndRead(krvtest::TScratchDatabase& db, const std::string& sql, const std::string& select) {
  TStored out;
  out.message = krvtest::ExecError(db.Name(), sql);
  if (!out.message.empty()) {
    out.code = NativeCodeOf(out.message);
    return out;
  }
  out.rows = db.RowTexts(select);
  return out;
}

// What an INSERT of the value stores in a column X of the type, or how it
// is refused.
TStored StoredByInsert(krvtest::TScratchDatabase& db, const TDefinedValue& c) {
  db.Exec(std::string("CREATE TABLE R (K INTEGER, X ") + c.type + ")");
  TStored out = RunAndRead(db, std::string("INSERT INTO R (K, X) VALUES (1, ") + c.value + ")", "SELECT X FROM R");
  db.Exec("DROP TABLE R");
  return out;
}

// A row that takes its default, and the rows the table then has.
TStored DefaultOfANewRow(krvtest::TScratchDatabase& db, const std::string& table) {
  TStored out = RunAndRead(db, "INSERT INTO " + table + " (K) VALUES (9)", "SELECT X FROM " + table + " WHERE K = 9");
  return out;
}

// The definition is refused where it is given as the INSERT is: with the
// same message when the INSERT's refusal is the engine's 30051; with 30051
// naming the column and the value when the INSERT's refusal is the field's
// own (BYTES too long).
void ExpectRefusedAsInserted(const TStored& definition, const TStored& inserted, const std::string& value) {
  if (inserted.code == 30051) {
    EXPECT_EQ(definition.message, inserted.message);
    return;
  }
  EXPECT_EQ(definition.code, 30051) << definition.message;
  EXPECT_NE(definition.message.find("FieldName='X', Value='" + value + "'"), std::string::npos) << definition.message;
}

std::string WithoutQuotes(const std::string& value) {
  return value.size() >= 2 && value.front() == '\'' ? value.substr(1, value.size() - 2) : value;
}

}  // namespace

TEST(ColumnDefinitions, ADefaultIsStoredAsAnInsertOfTheSameValueOnEveryPath) {
  krvtest::TScratchDatabase db;
  for (const TDefinedValue& c : kDefinedValues) {
    SCOPED_TRACE(std::string(c.type) + " DEFAULT " + c.value);
    const TStored inserted = StoredByInsert(db, c);
    const std::string column = std::string("X ") + c.type + " DEFAULT " + c.value;
    struct TPath {
      const char* name;
      const char* setup;      // the table before the statement
      std::string statement;  // gives X its default
      const char* rowsBefore;
    };
    const TPath paths[] = {
        {"CREATE TABLE", nullptr, "CREATE TABLE T (K INTEGER, " + column + ")", nullptr},
        {"ADD, empty", "CREATE TABLE T (K INTEGER)", "ALTER TABLE T ADD (" + column + ")", nullptr},
        {"ADD, filled", "CREATE TABLE T (K INTEGER)", "ALTER TABLE T ADD (" + column + ")", "1"},
        {"MODIFY, empty", nullptr, "ALTER TABLE T MODIFY (" + column + ")", nullptr},
        {"MODIFY, filled", nullptr, "ALTER TABLE T MODIFY (" + column + ")", "1"},
    };
    for (const TPath& p : paths) {
      SCOPED_TRACE(p.name);
      db.Exec(p.setup ? p.setup : std::string("CREATE TABLE T (K INTEGER, X ") + c.type + ")");
      if (p.rowsBefore) db.Exec("INSERT INTO T (K) VALUES (1)");
      const std::string before = krvtest::ResultText(db.Name(), "SELECT * FROM T");
      const bool created = p.setup || std::string(p.name) != "CREATE TABLE";
      if (!created) db.Exec("DROP TABLE T");
      const std::string error = krvtest::ExecError(db.Name(), p.statement);
      if (inserted.code != 0) {
        ExpectRefusedAsInserted({NativeCodeOf(error), error, {}}, inserted, WithoutQuotes(c.value));
        if (created) EXPECT_EQ(krvtest::ResultText(db.Name(), "SELECT * FROM T"), before);
        else EXPECT_EQ(krvtest::ExecCode(db.Name(), "CREATE TABLE T (K INTEGER)"), 0);  // none was made
      } else {
        EXPECT_EQ(error, "");
        const TStored row = DefaultOfANewRow(db, "T");
        EXPECT_EQ(row.message, "");
        EXPECT_EQ(row.rows, inserted.rows);
        if (p.rowsBefore) {
          EXPECT_EQ(db.RowTexts("SELECT K FROM T WHERE K = 1"), std::vector<std::string>{"1"});
        }
      }
      db.Exec("DROP TABLE T");
    }
  }
}

// A BYTES or VARBYTES column takes no text default: one that fits is
// refused where it is given too, instead of every row after it.
TEST(ColumnDefinitions, ABytesColumnTakesNoTextDefault) {
  krvtest::TScratchDatabase db;
  db.Exec("CREATE TABLE T (K INTEGER)");
  db.Exec("INSERT INTO T (K) VALUES (1)");
  for (const char* column : {"B BYTES(3) DEFAULT 'ab'", "B VARBYTES(3) DEFAULT 'abc'"}) {
    SCOPED_TRACE(column);
    EXPECT_NE(krvtest::ExecCode(db.Name(), std::string("CREATE TABLE B (K INTEGER, ") + column + ")"), 0);
    EXPECT_EQ(krvtest::ExecCode(db.Name(), "CREATE TABLE B (K INTEGER)"), 0);  // none was made
    db.Exec("DROP TABLE B");
    EXPECT_NE(krvtest::ExecCode(db.Name(), std::string("ALTER TABLE T ADD (") + column + ")"), 0);
    EXPECT_EQ(db.RowTexts("SELECT * FROM T"), std::vector<std::string>{"1"});
  }
}

// A default given by an expression that is evaluated for every row (a
// quoted text is one) is cut or refused by the value it has then, as the
// same text inserted.
TEST(ColumnDefinitions, AnExpressionDefaultLongerThanItsColumnIsCutOnEveryRow) {
  krvtest::TScratchDatabase db;
  db.Exec("CREATE TABLE T (K INTEGER, D CHAR(4) DEFAULT CURRENT_DATE, Q VARCHAR(2) DEFAULT 'a\"bc')");
  db.Exec("INSERT INTO T (K) VALUES (1)");
  db.Exec("INSERT INTO T (K, D, Q) VALUES (2, CAST(CURRENT_DATE AS VARCHAR(20)), 'a\"bc')");
  const std::vector<std::string> rows = db.RowTexts("SELECT D, Q FROM T ORDER BY K");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], rows[1]);
  EXPECT_EQ(rows[0].substr(4), "|a\"");
}

namespace {

// A cycled counter that was accepted hands out each id of its range once per
// pass, none outside it.
void ExpectCyclesWithinItsBounds(krvtest::TScratchDatabase& db) {
  struct TCase {
    const char* counter;
    bool down;          // counts down
    int64_t low, high;  // the ids it may hand out
    int inserts;
  };
  const TCase cases[] = {
      {"AUTOINC(INTEGER, MINVALUE 3, MAXVALUE 6, CYCLED)", false, 1, 6, 14},
      {"AUTOINCBYTE(STARTVALUE 250, MINVALUE 200, CYCLED)", false, 200, 255, 70},
      {"AUTOINC(SMALLINT, INCREMENT 3, STARTVALUE 32760, MINVALUE -32768, CYCLED)", false, -32768, 32767, 20},
      {"AUTOINCSHORTINT(INCREMENT -5, MAXVALUE 20, CYCLED)", true, -128, 20, 60},
      {"AUTOINC(INTEGER, STARTVALUE 6, MINVALUE 7, MAXVALUE 7, CYCLED)", false, 7, 7, 4},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.counter);
    db.Exec(std::string("CREATE TABLE C (K INTEGER, V ") + c.counter + ")");
    for (int i = 0; i < c.inserts; ++i) db.Exec("INSERT INTO C (K) VALUES (1)");
    const std::vector<std::string> ids = db.Column("SELECT V FROM C", "V");
    ASSERT_EQ(ids.size(), static_cast<size_t>(c.inserts));
    std::set<int64_t> pass;
    for (size_t i = 0; i < ids.size(); ++i) {
      const int64_t id = std::stoll(ids[i]);
      EXPECT_GE(id, c.low) << i;
      EXPECT_LE(id, c.high) << i;
      // A pass ends where the counter turns back.
      if (!pass.empty() && (c.down ? id >= *pass.begin() : id <= *pass.rbegin())) pass.clear();
      EXPECT_TRUE(pass.insert(id).second) << "id " << id << " twice in one pass";
    }
    db.Exec("DROP TABLE C");
  }
}

}  // namespace

TEST(ColumnDefinitions, CounterBoundsThatContradictAreRefusedAndACycledCounterStaysWithinItsOwn) {
  struct TCase {
    const char* counter;
    const char* message;
  };
  const TCase cases[] = {
      {"AUTOINC(INTEGER, INITIALVALUE 5, MINVALUE 10, MAXVALUE 7, CYCLED)",
       "Autoinc field 'V': MINVALUE 10 lies above MAXVALUE 7; give the field a MINVALUE not above its MAXVALUE with "
       "ALTER TABLE ... MODIFY - Native error: 30594"},
      {"AUTOINC(INTEGER, MINVALUE 10, MAXVALUE 7)",
       "Autoinc field 'V': MINVALUE 10 lies above MAXVALUE 7; give the field a MINVALUE not above its MAXVALUE with "
       "ALTER TABLE ... MODIFY - Native error: 30594"},
      {"AUTOINCBYTE(MINVALUE 300, CYCLED)",
       "Autoinc field 'V': MINVALUE 300 lies above MAXVALUE 255; give the field a MINVALUE not above its MAXVALUE "
       "with ALTER TABLE ... MODIFY - Native error: 30594"},
      {"AUTOINC(BYTE, STARTVALUE 300)",
       "Cannot cast from 'LARGEINT' to 'AUTOINCBYTE' (FieldName='V', Value='300') - Native error: 30051"},
      {"AUTOINCSHORTINT(STARTVALUE -129)",
       "Cannot cast from 'LARGEINT' to 'AUTOINCSHORTINT' (FieldName='V', Value='-129') - Native error: 30051"},
      {"AUTOINC(STARTVALUE 2147483648)",
       "Cannot cast from 'LARGEINT' to 'AUTOINC' (FieldName='V', Value='2147483648') - Native error: 30051"},
      {"AUTOINCWORD(MAXVALUE -5, MINVALUE -10)",
       "Cannot cast from 'LARGEINT' to 'AUTOINCWORD' (FieldName='V', Value='-5') - Native error: 30051"},
  };
  krvtest::TScratchDatabase db;
  db.Exec("CREATE TABLE F (K INTEGER, V INTEGER)");
  db.Exec("INSERT INTO F (K, V) VALUES (1, 1)");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.counter);
    const std::string column = std::string("V ") + c.counter;
    EXPECT_EQ(krvtest::ExecError(db.Name(), "CREATE TABLE C (K INTEGER, " + column + ")"), c.message);
    EXPECT_EQ(krvtest::ExecCode(db.Name(), "CREATE TABLE C (K INTEGER)"), 0);  // none was made
    db.Exec("DROP TABLE C");
    const std::string modify = krvtest::ExecError(db.Name(), "ALTER TABLE F MODIFY (" + column + ")");
    EXPECT_NE(modify.find(c.message), std::string::npos) << modify;
    EXPECT_EQ(db.RowTexts("SELECT K, V FROM F"), std::vector<std::string>{"1|1"});
  }
  ExpectCyclesWithinItsBounds(db);
}


// A counter made before its bounds were checked (here through the engine's
// own definitions, as such a file holds them) is tested in the client's
// table tests; the SQL statements refuse to make one.

TEST(ColumnDefinitions, TheLowestLargeIntIsALiteral) {
  krvtest::TScratchDatabase db;
  db.Exec("CREATE TABLE L (K INTEGER, V LARGEINT DEFAULT -9223372036854775808)");
  db.Exec("INSERT INTO L (K) VALUES (1)");
  db.Exec("INSERT INTO L (K, V) VALUES (2, -9223372036854775808)");
  db.Exec("INSERT INTO L (K, V) VALUES (3, CAST('-9223372036854775808' AS LARGEINT))");
  db.Exec("INSERT INTO L (K, V) VALUES (4, 1 - 9223372036854775808)");
  EXPECT_EQ(db.RowTexts("SELECT K, V FROM L"),
            (std::vector<std::string>{"1|-9223372036854775808", "2|-9223372036854775808", "3|-9223372036854775808",
                                      "4|-9223372036854775807"}));
  EXPECT_EQ(db.RowTexts("SELECT K FROM L WHERE V = -9223372036854775808"),
            (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(db.Value("SELECT -9223372036854775808 FROM L WHERE K = 1"), "-9223372036854775808");
  // Beyond it, and its negation, are refused as before.
  EXPECT_EQ(krvtest::ExecCode(db.Name(), "INSERT INTO L (K, V) VALUES (5, -9223372036854775809)"), 30051);
  EXPECT_NE(krvtest::ExecError(db.Name(), "SELECT -(-9223372036854775808) FROM L"), "");
  EXPECT_EQ(db.RowTexts("SELECT COUNT(*) FROM L"), std::vector<std::string>{"4"});
}
