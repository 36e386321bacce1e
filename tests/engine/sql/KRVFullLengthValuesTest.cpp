// A value a text or byte column takes reads back as it was given, at every
// length the column allows, in a memory table and on a file (also after the
// file is opened again): a text up to the column's size whole and a longer
// one cut to it, a BYTES value filled out with zero bytes to the column's
// size, and a value a BYTES or VARBYTES column cannot hold whole refused.
// A VARBYTES(n) column holds at most n - 1 bytes: its record slot keeps the
// 16-bit length and n - 1 bytes, so a value of n bytes is refused as a
// longer one is, where it used to be stored with its last byte turned into
// a zero byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KRVTestSql.h"
#include "KRVTestUtil.h"

namespace full_length_values {

enum class TKind { Text, Bytes, VarBytes };

struct TColumnCase {
  const char* type;  // without the size
  TKind kind;
};

const TColumnCase kColumns[] = {
    {"CHAR", TKind::Text},     {"VARCHAR", TKind::Text},  {"STRING", TKind::Text},    {"WIDECHAR", TKind::Text},
    {"WIDESTRING", TKind::Text}, {"BYTES", TKind::Bytes}, {"VARBYTES", TKind::VarBytes},
};

// `length` bytes from `first` on, every byte value but the zero byte in
// turn (1 to 127 for the wide columns, whose text is read back as UTF-16).
std::string Value(size_t length, int first, int top) {
  std::string value;
  for (size_t i = 0; i < length; ++i) value += static_cast<char>(1 + (first - 1 + static_cast<int>(i)) % top);
  return value;
}

// What the column gives back for `given`, or "refused".
std::string Expected(const TColumnCase& column, size_t size, const std::string& given) {
  if (given.empty()) return "";  // an empty text is NULL, read as no text
  switch (column.kind) {
    case TKind::Text: return given.substr(0, size);
    case TKind::Bytes: return given.size() > size ? "refused" : given + std::string(size - given.size(), '\0');
    case TKind::VarBytes: return given.size() + 1 > size ? "refused" : given;
  }
  return {};
}

struct TRow {
  std::string given, expected;
};

// Inserts every value of each length 0, 1, n - 1, n and n + 1 into a table
// `T` of one column of `type`(`size`) on `database` and checks what reads
// back; gives the rows stored, in key order.
std::vector<TRow> InsertEveryLength(const std::string& database, const TColumnCase& column, int32_t size) {
  const std::string type = std::string(column.type) + "(" + std::to_string(size) + ")";
  const bool wide = std::string(column.type).rfind("WIDE", 0) == 0;
  krvtest::Exec(database, "CREATE TABLE T (K INTEGER, V " + type + ")");
  std::vector<TRow> stored;
  const size_t n = static_cast<size_t>(size);
  const int top = wide ? 127 : 255;
  // Every byte value at the first and the last place a value may use.
  const int starts = n <= 2 ? top : 3;
  for (size_t length : {size_t{0}, size_t{1}, n - 1, n, n + 1}) {
    for (int first = 1; first <= (length == 0 ? 1 : starts); ++first) {
      const std::string given = Value(length, first * (top / starts), top);
      const std::string expected = Expected(column, n, given);
      std::string message;
      const int32_t key = static_cast<int32_t>(stored.size());
      const std::string error = krvtest::ExecError(database, "INSERT INTO T (K, V) VALUES (:k, :v)",
                                                   {key, given.empty() ? krvtest::TSqlParam(nullptr) : given});
      SCOPED_TRACE(type + " length " + std::to_string(length));
      if (expected == "refused") {
        EXPECT_NE(error, "");
        continue;
      }
      EXPECT_EQ(error, "");
      if (error.empty()) stored.push_back({given, expected});
    }
  }
  return stored;
}

void ExpectStored(const std::string& database, const std::string& type, const std::vector<TRow>& stored) {
  const std::vector<std::string> values = krvtest::ColumnTexts(database, "SELECT K, V FROM T ORDER BY K", "V");
  ASSERT_EQ(values.size(), stored.size()) << type;
  for (size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(values[i], stored[i].expected) << type << " row " << i << " given " << stored[i].given.size()
                                             << " bytes";
}

const int32_t kSizes[] = {1, 2, 40};

TEST(FullLengthValues, ReadBackAsGivenInAMemoryTable) {
  for (const TColumnCase& column : kColumns) {
    for (int32_t size : kSizes) {
      const std::string type = std::string(column.type) + "(" + std::to_string(size) + ")";
      const std::vector<TRow> stored = InsertEveryLength("MEMORY", column, size);
      ExpectStored("MEMORY", type, stored);
      krvtest::Exec("MEMORY", "DROP TABLE T");
    }
  }
}

TEST(FullLengthValues, ReadBackAsGivenOnAFileAndAfterItIsOpenedAgain) {
  for (const TColumnCase& column : kColumns) {
    for (int32_t size : kSizes) {
      const std::string type = std::string(column.type) + "(" + std::to_string(size) + ")";
      krvtest::TScratchDatabase db;
      const std::vector<TRow> stored = InsertEveryLength(db.Name(), column, size);
      ExpectStored(db.Name(), type, stored);
      db.Db.Close();
      db.Db.Open();
      ExpectStored(db.Name(), type + " reopened", stored);
    }
  }
}

// A GUID column takes its 38 characters whole and cuts a longer text.
TEST(FullLengthValues, AGuidReadsBackWhole) {
  const std::string guid = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
  for (const std::string database : {"MEMORY", ""}) {
    krvtest::TScratchDatabase db;
    const std::string name = database.empty() ? db.Name() : database;
    krvtest::Exec(name, "CREATE TABLE G (K INTEGER, V GUID)");
    krvtest::Exec(name, "INSERT INTO G (K, V) VALUES (1, :v)", {guid});
    krvtest::Exec(name, "INSERT INTO G (K, V) VALUES (2, :v)", {guid + "X"});
    EXPECT_EQ(krvtest::ColumnTexts(name, "SELECT K, V FROM G ORDER BY K", "V"),
              (std::vector<std::string>{guid, guid}));
    krvtest::Exec(name, "DROP TABLE G");
  }
}

}  // namespace full_length_values
