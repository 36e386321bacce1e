// DISTINCT's rows kept in memory: the same rows left out as by the unique
// index over the DISTINCT columns (in the same order), and as SQLite leaves
// them out, on rows with NULLs and near-duplicates (case, trailing blanks,
// bytes after a text's end, -0 and 0, NaN, logical values).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>

#include "KRVSQLitePeer.h"
#include "engine/sql/KRVAO.h"
#include "engine/sql/KRVDistinctRows.h"
#include "engine/sql/KRVSQLSelectTestUtil.h"

using krvtest::TSelRows;

namespace {

// A record of the columns below: the null flags in byte 0, then the values.
struct TRecordBytes {
  uint8_t Bytes[64] = {};
  TRecordBytes& Null(int field) {
    Bytes[0] = static_cast<uint8_t>(Bytes[0] | (1u << field));
    return *this;
  }
  template <class T>
  TRecordBytes& Put(int offset, T value) {
    std::memcpy(Bytes + offset, &value, sizeof value);
    return *this;
  }
  TRecordBytes& Text(int offset, const char* text, size_t size) {
    std::memcpy(Bytes + offset, text, size);
    return *this;
  }
};

// The rows of either way of keeping them: their columns copied by the
// kept rows themselves, or stored by the caller (here, whole records in
// order) and read back by their number.
class TKeptRows {
 public:
  TKeptRows(const std::vector<TKRVDistinctRows::TColumn>& columns, bool readBack)
      : FRows(readBack ? TKRVDistinctRows(columns, [this](size_t n) { return FStored.at(n).Bytes; })
                       : TKRVDistinctRows(columns)) {}
  TKeptRows(const TKeptRows&) = delete;
  TKeptRows& operator=(const TKeptRows&) = delete;
  bool Add(const TRecordBytes& record) {
    if (!FRows.Add(record.Bytes)) return false;
    FStored.push_back(record);
    return true;
  }
  size_t Count() const { return FRows.Count(); }

 private:
  std::vector<TRecordBytes> FStored;
  TKRVDistinctRows FRows;
};

TEST(DistinctRows, RowsEqualAsTheirColumnsCompareAreOneRow) {
  // Field 0 byte text of 8 at 1, field 1 FLOAT at 9, field 2 LOGICAL at 17,
  // field 3 INTEGER at 19, field 4 wide text of 8 (4 units) at 23.
  const std::vector<TKRVDistinctRows::TColumn> columns = {
      {0, 1, 8, bftString}, {1, 9, 8, bftFloat}, {2, 17, 2, bftLogical}, {3, 19, 4, bftInteger}, {4, 23, 8, bftWideString}};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto row = [](const char* text, double f, uint16_t logical, int32_t n) {
    TRecordBytes r;
    r.Text(1, text, std::strlen(text) + 1).Put(9, f).Put(17, logical).Put(19, n);
    const char16_t wide[] = u"xy";
    std::memcpy(r.Bytes + 23, wide, sizeof wide);
    return r;
  };
  struct TCase {
    const char* Name;
    TRecordBytes First;
    TRecordBytes Second;
    bool SameRow;
  };
  TRecordBytes garbage = row("ab", 1, 1, 7);
  garbage.Bytes[1 + 3] = 'z';  // after the text's terminator
  TRecordBytes wideGarbage = row("ab", 1, 1, 7);
  wideGarbage.Bytes[23 + 6] = 'q';  // after the wide text's terminator
  TRecordBytes nulls = row("ab", 1, 1, 7);
  nulls.Null(0).Null(1).Text(1, "old", 4).Put(9, 5.0);
  TRecordBytes otherNulls = row("ab", 1, 1, 7);
  otherNulls.Null(0).Null(1);
  const TCase cases[] = {
      {"identical", row("ab", 1, 1, 7), row("ab", 1, 1, 7), true},
      {"bytes after the text's end", row("ab", 1, 1, 7), garbage, true},
      {"bytes after the wide text's end", row("ab", 1, 1, 7), wideGarbage, true},
      {"NULLs whatever their bytes", nulls, otherNulls, true},
      {"-0 and 0", row("ab", -0.0, 1, 7), row("ab", 0.0, 1, 7), true},
      {"NaN and NaN", row("ab", nan, 1, 7), row("ab", -nan, 1, 7), true},
      {"true as 1 and as 2", row("ab", 1, 1, 7), row("ab", 1, 2, 7), true},
      {"case", row("ab", 1, 1, 7), row("aB", 1, 1, 7), false},
      {"a trailing blank", row("ab", 1, 1, 7), row("ab ", 1, 1, 7), false},
      {"a prefix", row("ab", 1, 1, 7), row("a", 1, 1, 7), false},
      {"NULL and a value", row("ab", 1, 1, 7).Null(3), row("ab", 1, 1, 0), false},
      {"true and false", row("ab", 1, 1, 7), row("ab", 1, 0, 7), false},
      {"NaN and a number", row("ab", nan, 1, 7), row("ab", 0, 1, 7), false},
  };
  for (const bool readBack : {false, true})
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (readBack ? ", read back" : ", copied"));
      TKeptRows rows(columns, readBack);
      EXPECT_TRUE(rows.Add(c.First));
      EXPECT_EQ(rows.Add(c.Second), !c.SameRow);
      EXPECT_FALSE(rows.Add(c.First));
      EXPECT_EQ(rows.Count(), c.SameRow ? 1u : 2u);
    }
}

TEST(DistinctRows, ManyRowsKeepEveryDistinctRowOnce) {
  // Enough rows for the table to grow several times; every row comes three
  // times, the copies after all the originals.
  const std::vector<TKRVDistinctRows::TColumn> columns = {{0, 1, 4, bftInteger}, {1, 5, 12, bftString}};
  const auto make = [](int i) {
    TRecordBytes r;
    r.Put(1, i % 97);
    const std::string text = "t" + std::to_string(i / 97);
    r.Text(5, text.c_str(), text.size() + 1);
    if (i % 13 == 0) r.Null(0);
    return r;
  };
  // Rows whose number is NULL repeat one another when their texts agree.
  std::set<std::pair<int, int>> distinct;
  for (int i = 0; i < 5000; ++i) distinct.insert({i % 13 == 0 ? -1 : i % 97, i / 97});
  for (const bool readBack : {false, true}) {
    SCOPED_TRACE(readBack ? "read back" : "copied");
    TKeptRows rows(columns, readBack);
    size_t added = 0;
    for (int round = 0; round < 3; ++round)
      for (int i = 0; i < 5000; ++i) added += rows.Add(make(i)) ? 1 : 0;
    EXPECT_EQ(added, distinct.size());
    EXPECT_EQ(rows.Count(), distinct.size());
  }
}

// Sets the switch for one answer and restores the default.
struct TDistinctPath {
  explicit TDistinctPath(bool inMemory) { gKRVDistinctRowsInMemory = inMemory; }
  ~TDistinctPath() { gKRVDistinctRowsInMemory = true; }
};

class DistinctResultTest : public krvtest::SelectTestBase {
 protected:
  std::mt19937 Random{20261215};
  int Pick(int n) { return static_cast<int>(Random() % static_cast<unsigned>(n)); }

  void Both(krvtest::TSQLitePeer* peer, const std::string& ours, const std::string& theirs) {
    krvtest::Exec(NextQuery(), ours);
    if (peer) peer->Exec(theirs);
  }

  TSelRows Answer(const std::string& sql, bool inMemory) {
    TDistinctPath path(inMemory);
    TSelRows rows;
    std::string message;
    EXPECT_EQ(krvtest::RaisedCode([&] { rows = krvtest::NormalRows(Rows(sql)); }, &message), 0) << message;
    return rows;
  }
};

TEST_F(DistinctResultTest, RowsKeptInMemoryAnswerAsTheUniqueIndexInItsOrderAndAsSQLite) {
  krvtest::TSQLitePeer peer;
  Both(&peer, "CREATE TABLE T (K INTEGER, S VARCHAR(6), F FLOAT, L LARGEINT)",
       "CREATE TABLE T (K INTEGER, S TEXT, F REAL, L INTEGER)");
  Both(&peer, "CREATE TABLE U (K INTEGER, W VARCHAR(6), N SMALLINT)", "CREATE TABLE U (K INTEGER, W TEXT, N INTEGER)");
  Forget("T");
  Forget("U");
  static const char* const kTexts[] = {"NULL", "'a'", "'A'", "'a '", "'ab'", "'b'", "' a'"};
  static const char* const kFloats[] = {"NULL", "0", "1.5", "2"};
  static const char* const kLarge[] = {"NULL", "1", "4294967296", "-3"};
  for (int i = 0; i < 1200; ++i) {
    const std::string t = "INSERT INTO T VALUES (" + std::to_string(Pick(40)) + ", " + kTexts[Pick(7)] + ", " +
                          kFloats[Pick(4)] + ", " + kLarge[Pick(4)] + ")";
    Both(&peer, t, t);
  }
  for (int i = 0; i < 60; ++i) {
    const std::string u = "INSERT INTO U VALUES (" + std::to_string(Pick(50)) + ", " + kTexts[Pick(7)] + ", " +
                          (Pick(4) == 0 ? std::string("NULL") : std::to_string(Pick(3))) + ")";
    Both(&peer, u, u);
  }
  const char* const statements[] = {
      "SELECT DISTINCT S, F, L FROM T",
      "SELECT DISTINCT T.S, U.W FROM T LEFT JOIN U ON T.K = U.K",
      "SELECT DISTINCT T.K, T.S, U.W, U.N FROM T LEFT JOIN U ON T.K = U.K WHERE U.N = 1 OR U.N IS NULL",
      "SELECT DISTINCT U.N, T.F FROM T INNER JOIN U ON T.K = U.K",
      // DISTINCT below the statement's own result, and with an order.
      "SELECT X.S, X.L FROM (SELECT DISTINCT S, L FROM T) X",
      "SELECT DISTINCT S, L FROM T ORDER BY L",
  };
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    const TSelRows inMemory = Answer(sql, true);
    EXPECT_EQ(inMemory, Answer(sql, false));
    EXPECT_EQ(Sorted(inMemory), Sorted(krvtest::NormalRows(peer.Query(sql))));
  }
}

TEST_F(DistinctResultTest, RowsOfEveryServedTypeAnswerAsTheUniqueIndex) {
  // Types and values SQLite reads otherwise (fixed CHAR, wide text, the
  // empty text, logical values, -0): compared between the two paths.
  Both(nullptr, "CREATE TABLE V (C CHAR(3), W WIDESTRING(4), B BOOLEAN, F FLOAT, D DATE, M CURRENCY)", "");
  Forget("V");
  static const char* const kTexts[] = {"NULL", "''", "'a'", "'A'", "'a '", "'é'", "'É'"};
  static const char* const kLogical[] = {"NULL", "TRUE", "FALSE"};
  static const char* const kFloats[] = {"NULL", "0", "-0.0", "0.0 * -1", "2.5"};
  static const char* const kDates[] = {"NULL", "DATE '2026-12-15'", "DATE '1999-01-01'"};
  for (int i = 0; i < 400; ++i)
    Both(nullptr,
         std::string("INSERT INTO V VALUES (") + kTexts[Pick(7)] + ", " + kTexts[Pick(7)] + ", " + kLogical[Pick(3)] +
             ", " + kFloats[Pick(5)] + ", " + kDates[Pick(3)] + ", " + kFloats[Pick(5)] + ")",
         "");
  for (const char* sql : {"SELECT DISTINCT C, W FROM V", "SELECT DISTINCT B, F, M FROM V",
                          "SELECT DISTINCT C, W, B, F, D, M FROM V", "SELECT DISTINCT D, C FROM V"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(Answer(sql, true), Answer(sql, false));
  }
}

}  // namespace
