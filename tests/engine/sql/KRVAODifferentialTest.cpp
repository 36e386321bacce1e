// Joins, DISTINCT and ORDER BY against SQLite: small random tables with
// NULLs and duplicate keys, a join of each kind with USING, ON (column pair
// and an extra condition), an ON condition alone, NATURAL or nothing; the
// same description becomes an operator tree built by hand and SQL text for
// SQLite. Results compare as multisets, and where ORDER BY fixes the order,
// the ORDER BY columns of each row compare in order as well.
//
// Dialect differences this test stays clear of:
//  - an empty string reads as NULL here: no empty strings are generated;
//  - comparisons with constants are not strict about NULL in filters: the
//    conditions compare columns with columns or NULL-free constants only;
//  - string order follows the code page's case rules, SQLite's is binary:
//    strings differing in case take part in joins and DISTINCT but no
//    ORDER BY is on a string column.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <random>
#include <sstream>

#include "KRVAOTestUtil.h"
#include "KRVSQLitePeer.h"
#include "engine/foundation/KRVExcept.h"

using namespace krvtest;

namespace {

using TPeer = krvtest::TSQLitePeer;

enum class TOn { Using, Pair, PairAndExtra, ExtraOnly, Natural, None };

struct TDescription {
  TTableSpec A, B;
  uint8_t Kind = kKRVJoinInner;
  TOn On = TOn::Using;
  std::string Extra;  // written with the aliases A and B
  bool Distinct = false;
  std::vector<int> OrderColumns;  // positions in the select list
  std::vector<bool> Descending;
};

const char* kSelect[] = {"A.K", "A.V", "A.S", "B.K", "B.W", "B.S"};
const char* kExtras[] = {"A.V < B.W", "A.V = B.W", "B.W > 3", "A.S = B.S", "A.V + 2 > B.W", "A.V > 3"};
// Strings differ in case: joins compare them case-sensitively, as SQLite
// does; only their order differs, so no ORDER BY is on a string column.
const char* kStrings[] = {"A", "b", "C", "a"};
const int kOrderable[] = {0, 1, 3, 4};

TRows RandomRows(std::mt19937& random) {
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  TRows rows;
  const int count = pick(9);
  for (int i = 0; i < count; ++i) {
    TCell k = pick(5) == 0 ? TCell() : TCell(std::to_string(1 + pick(4)));
    TCell v = pick(5) == 0 ? TCell() : TCell(std::to_string(pick(10)));
    TCell s = pick(5) == 0 ? TCell() : TCell(kStrings[pick(4)]);
    rows.push_back({k, v, s});
  }
  return rows;
}

TDescription RandomDescription(std::mt19937& random, int round) {
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  TDescription d;
  d.A = {"DA" + std::to_string(round), {"K:I", "V:I", "S:S"}, RandomRows(random)};
  d.B = {"DB" + std::to_string(round), {"K:I", "W:I", "S:S"}, RandomRows(random)};
  d.Kind = static_cast<uint8_t>(pick(5));
  d.On = d.Kind == kKRVJoinCross ? TOn::None : static_cast<TOn>(pick(5));
  d.Extra = kExtras[pick(6)];
  d.Distinct = pick(3) == 0;
  const int orderCount = pick(3);
  for (int i = 0; i < orderCount; ++i) {
    const int column = kOrderable[pick(4)];
    if (std::find(d.OrderColumns.begin(), d.OrderColumns.end(), column) != d.OrderColumns.end()) continue;
    d.OrderColumns.push_back(column);
    d.Descending.push_back(pick(2) == 1);
  }
  return d;
}

std::string CellSQL(const TCell& cell, bool text) {
  if (!cell) return "NULL";
  return text ? "'" + *cell + "'" : *cell;
}

std::string SQLText(const TDescription& d) {
  static const char* kinds[] = {"CROSS JOIN", "INNER JOIN", "LEFT JOIN", "RIGHT JOIN", "FULL JOIN"};
  std::ostringstream sql;
  sql << "SELECT " << (d.Distinct ? "DISTINCT " : "");
  for (int i = 0; i < 6; ++i) sql << (i ? ", " : "") << kSelect[i];
  sql << " FROM " << d.A.Name << " AS A " << (d.On == TOn::Natural ? "NATURAL " : "") << kinds[d.Kind] << " "
      << d.B.Name << " AS B";
  switch (d.On) {
    case TOn::Using: sql << " USING (K)"; break;
    case TOn::Pair: sql << " ON A.K = B.K"; break;
    case TOn::PairAndExtra: sql << " ON A.K = B.K AND " << d.Extra; break;
    case TOn::ExtraOnly: sql << " ON " << d.Extra; break;
    default: break;
  }
  for (size_t i = 0; i < d.OrderColumns.size(); ++i)
    sql << (i ? ", " : " ORDER BY ") << kSelect[d.OrderColumns[i]] << (d.Descending[i] ? " DESC" : "");
  return sql.str();
}

class AODifferentialTest : public AOTest {
 protected:
  void Store(TPeer& peer, const TTableSpec& t, const char* value) {
    MakeTable(t);
    peer.Exec("CREATE TABLE " + t.Name + " (K INTEGER, " + value + " INTEGER, S TEXT)");
    for (const TRow& r : t.Rows)
      peer.Exec("INSERT INTO " + t.Name + " VALUES (" + CellSQL(r[0], false) + ", " + CellSQL(r[1], false) + ", " +
                CellSQL(r[2], true) + ")");
  }

  // The tree the SELECT statement builds for the description.
  TTextRows Ours(const TDescription& d) {
    TKRVFields left, right;
    std::unique_ptr<TKRVSQLExpression> on;
    if (d.On == TOn::Using || d.On == TOn::Pair || d.On == TOn::PairAndExtra) {
      left.Add("A", "K");
      right.Add("B", "K");
    }
    if (d.On == TOn::PairAndExtra || d.On == TOn::ExtraOnly) on = Condition(d.Extra);
    TKRVAOJoin join(Leaf(d.A.Name, "A"), std::move(on), &right, &left, d.On == TOn::Natural, d.Kind,
                    Leaf(d.B.Name, "B"));
    join.SetUsingColumns(d.On == TOn::Using);
    std::vector<TKRVSelectListItem> items;
    for (const char* c : kSelect) items.push_back(Column(std::string(c, 1), c + 2));
    ResolveList(join, items, d.Distinct);
    std::string order, desc;
    for (size_t i = 0; i < d.OrderColumns.size(); ++i) {
      const std::string name = join.GetLinkName(join.GetProjectedLinkNo(d.OrderColumns[i]));
      order += name + ";";
      if (d.Descending[i]) desc += name + ";";
    }
    if (!order.empty()) join.SetOrderBy(order, desc, "");
    join.Open(true, nullptr, nullptr);
    return Read(join);
  }

  static TTextRows OrderKeys(const TTextRows& rows, const std::vector<int>& columns) {
    TTextRows keys;
    for (const auto& r : rows) {
      std::vector<std::string> key;
      for (int c : columns) key.push_back(r[static_cast<size_t>(c)]);
      keys.push_back(key);
    }
    return keys;
  }
};

TEST_F(AODifferentialTest, JoinsDistinctAndOrderByAgreeWithSQLite) {
  TPeer peer;
  std::mt19937 random(20261212);
  for (int round = 0; round < 400; ++round) {
    const TDescription d = RandomDescription(random, round);
    Store(peer, d.A, "V");
    Store(peer, d.B, "W");
    const std::string sql = SQLText(d);
    const TTextRows theirs = peer.Query(sql);
    TTextRows ours;
    try {
      ours = Ours(d);
    } catch (const EKRVException& e) {
      ADD_FAILURE() << e.Message() << "\n" << sql;
      continue;
    }
    EXPECT_EQ(Sorted(ours), Sorted(theirs)) << sql;
    if (!d.OrderColumns.empty()) {
      EXPECT_EQ(OrderKeys(ours, d.OrderColumns), OrderKeys(theirs, d.OrderColumns)) << sql;
    }
    if (HasFailure()) break;
  }
}

}  // namespace
