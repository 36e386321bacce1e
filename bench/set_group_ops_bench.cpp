// The grouping and set operators on 100k rows against SQLite's :memory:
// database with the same data:
// - group_by_1k: SELECT G, COUNT(*), SUM(V) FROM R GROUP BY G, R with 100k
//   rows in 1000 groups, no index (ours: a derived table over R, sorted by
//   its result index, then one grouping pass);
// - union_2x50k: SELECT ID, V FROM U1 UNION SELECT ID, V FROM U2, 50k rows
//   each, half of them in both (75k result rows);
// - union_all_2x50k: the same with UNION ALL (100k result rows).
// Every result row is produced; ours into the operator's result table,
// SQLite's stepped through.
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/KRVBenchMain.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/client/KRVTable.h"
#include "engine/sql/KRVAOGroupBy.h"
#include "engine/sql/KRVAOTable.h"
#include "engine/sql/KRVAOTableExpr.h"
#include "engine/sql/KRVAOUnion.h"
#include "engine/sql/KRVExpression.h"

namespace {

constexpr int32_t kRows = 100000;
// Group keys are id % kGroups, so the ids 0 to 99999 put exactly 100 rows into each of the 1000
// groups. kRows must stay at least kGroups, or some groups stay empty and the expected count no
// longer holds.
constexpr int32_t kGroups = 1000;
constexpr int32_t kHalf = 50000;

// The comma operator drops the call's result and yields true, so the SQL module is registered
// during static initialisation, before main builds any operator.
const bool kSQLModule = (KRVRegisterSQLModule(), true);

// The ids from .. from + count - 1, each once, in a scattered order. The generator is seeded
// afresh with 7 on each call, so both engines load the same rows in the same order.
std::vector<int32_t> Shuffled(int32_t from, int32_t count) {
  std::vector<int32_t> ids(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) ids[static_cast<size_t>(i)] = from + i;
  std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
  return ids;
}

// V depends on the id alone, so a row that U1 and U2 share is equal in both columns and UNION
// drops one copy. Id 13 gives 102947 % 100003 = 2944. The result is never negative for these ids,
// which TSqlite::Rows relies on; the 32-bit product overflows from id 271182 on.
int32_t ValueOf(int32_t id) { return id * 7919 % 100003; }

struct TOurs {
  TKRVLocalSession Session;

  TOurs() {
    Session.DatabaseName = "MEMORY";
    Session.SetConnected(true);
    Make("R", Shuffled(0, kRows), true);
    Make("U1", Shuffled(0, kHalf), false);
    // Ids 25000 to 74999, so 25000 to 49999 are also in U1.
    Make("U2", Shuffled(kHalf / 2, kHalf), false);
  }

  void Make(const std::string& name, const std::vector<int32_t>& ids, bool grouped) {
    TKRVTable t;
    t.EngineSession = &Session;
    t.SetDatabaseName("MEMORY");
    t.SetTableName(name);
    t.FieldDefs().Add("ID", ftInteger);
    if (grouped) t.FieldDefs().Add("G", ftInteger);
    t.FieldDefs().Add("V", ftInteger);
    t.CreateTable();
    t.Open();
    for (int32_t id : ids) {
      // The values go in by position and must follow the order of the field definitions above: ID,
      // then G if grouped, then V.
      std::vector<TKRVPlatformVariant> values{TKRVPlatformVariant::Integer(varInteger, id)};
      if (grouped) values.push_back(TKRVPlatformVariant::Integer(varInteger, id % kGroups));
      values.push_back(TKRVPlatformVariant::Integer(varInteger, ValueOf(id)));
      t.AppendRecord(values);
    }
    t.Close();
  }

  // Builds a fresh operand for a grouping or union: the table passes into its operator and that
  // into the returned expression, so the caller owns the whole chain.
  std::unique_ptr<TKRVAO> Select(const std::string& table, const std::vector<std::string>& columns) {
    auto t = std::make_unique<TKRVTable>();
    t->EngineSession = &Session;
    t->SetDatabaseName("MEMORY");
    t->SetTableName(table);
    auto select = std::make_unique<TKRVAOTableExpr>(std::make_unique<TKRVAOTable>(table, std::move(t), nullptr, ""));
    std::vector<TKRVSelectListItem> items;
    for (const std::string& c : columns) {
      TKRVSelectListItem item;
      item.FieldName = c;
      items.push_back(item);
    }
    // The second argument is the highest index, not the count: two columns pass 1.
    select->ResolveSelectList(items.data(), static_cast<int32_t>(items.size()) - 1, false);
    return select;
  }

  static TKRVSelectListItem Computed(const std::string& text) {
    TKRVSelectListItem item;
    item.IsExpression = true;
    // Copies of the item share this one expression through the shared_ptr.
    auto e = std::make_shared<TKRVSQLExpression>();
    e->IsValidExpression(text);
    item.Expression = e;
    return item;
  }

  // The source delivers only G and V. Both calls that take items get 2, the last index of its
  // three entries. The list and the group fields are declared before g and so outlive it, and the
  // list must not grow once its data pointer is handed over.
  int64_t GroupBy() {
    std::vector<TKRVSelectListItem> items(1);
    items[0].FieldName = "G";
    items.push_back(Computed("COUNT(*)"));
    items.push_back(Computed("SUM(V)"));
    TKRVFields group;
    group.Add("", "G");
    TKRVAOGroupBy g(Select("R", {"G", "V"}), 2, items.data(), &group);
    g.ResolveSelectList(items.data(), 2, false);
    g.Open(true, nullptr, nullptr);
    return g.ResultRecordCount();
  }

  // With distinct the result is UNION's 75000 rows, without it UNION ALL's 100000. The operator is
  // new on each call, so every iteration produces its result again.
  int64_t Union(bool distinct) {
    TKRVAOUnion u(Select("U1", {"ID", "V"}), Select("U2", {"ID", "V"}), nullptr, distinct, false, nullptr, nullptr,
                  kKRVSetUnion);
    u.Open(true, nullptr, nullptr);
    return u.ResultRecordCount();
  }
};

// Built on the first call and then shared by all iterations and benchmarks of this engine; it is
// never deleted, so no destructor runs at exit.
TOurs& Ours() {
  static TOurs* ours = new TOurs();
  return *ours;
}

struct TSqlite {
  sqlite3* Db = nullptr;
  TSqlite() {
    if (sqlite3_open(":memory:", &Db) != SQLITE_OK) std::abort();
    // The tables must exist before Fill prepares its inserts. The closing BEGIN keeps all three
    // fills in one transaction, ended by the COMMIT below, instead of one per row.
    Exec("CREATE TABLE r(id INTEGER, g INTEGER, v INTEGER); CREATE TABLE u1(id INTEGER, v INTEGER);"
         "CREATE TABLE u2(id INTEGER, v INTEGER); BEGIN");
    Fill("INSERT INTO r VALUES (?, ?, ?)", Shuffled(0, kRows), true);
    Fill("INSERT INTO u1 VALUES (?, ?)", Shuffled(0, kHalf), false);
    Fill("INSERT INTO u2 VALUES (?, ?)", Shuffled(kHalf / 2, kHalf), false);
    Exec("COMMIT");
  }
  ~TSqlite() { sqlite3_close(Db); }
  void Exec(const char* sql) { sqlite3_exec(Db, sql, nullptr, nullptr, nullptr); }
  void Fill(const char* sql, const std::vector<int32_t>& ids, bool grouped) {
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(Db, sql, -1, &insert, nullptr);
    for (int32_t id : ids) {
      // Parameters count from 1: a grouped row binds id, g, v to 1, 2, 3, an ungrouped one id and
      // v to 1 and 2.
      int column = 1;
      sqlite3_bind_int(insert, column++, id);
      if (grouped) sqlite3_bind_int(insert, column++, id % kGroups);
      sqlite3_bind_int(insert, column, ValueOf(id));
      sqlite3_step(insert);
      // A stepped statement must be reset before new values can be bound to it.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
  }
  // Steps through the whole result and reads its second column, COUNT(*) or v, which is never
  // negative here, so every row counts. If the statement cannot be prepared, the step yields no
  // row and the 0 fails in Check.
  int64_t Rows(const char* sql) {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(Db, sql, -1, &select, nullptr);
    int64_t n = 0;
    while (sqlite3_step(select) == SQLITE_ROW) n += sqlite3_column_int64(select, 1) >= 0 ? 1 : 0;
    sqlite3_finalize(select);
    return n;
  }
};

TSqlite& Peer() {
  static TSqlite* s = new TSqlite();
  return *s;
}

// A wrong count marks the benchmark as failed, so a time is not reported for a result of the wrong
// size.
void Check(benchmark::State& state, int64_t rows, int64_t expected) {
  if (rows != expected) state.SkipWithError("wrong row count");
  benchmark::DoNotOptimize(rows);
}

void BM_GroupBy_Ours(benchmark::State& state) {
  for (auto _ : state) Check(state, Ours().GroupBy(), kGroups);
}
BENCHMARK(BM_GroupBy_Ours)->Name("group_by_1k/ours")->Unit(benchmark::kMillisecond);

void BM_GroupBy_Sqlite(benchmark::State& state) {
  for (auto _ : state) Check(state, Peer().Rows("SELECT g, COUNT(*), SUM(v) FROM r GROUP BY g"), kGroups);
}
BENCHMARK(BM_GroupBy_Sqlite)->Name("group_by_1k/sqlite")->Unit(benchmark::kMillisecond);

// U1 brings 50000 ids and U2 adds the 25000 from 50000 to 74999, so 75000 rows are expected.
void BM_Union_Ours(benchmark::State& state) {
  for (auto _ : state) Check(state, Ours().Union(true), kHalf + kHalf / 2);
}
BENCHMARK(BM_Union_Ours)->Name("union_2x50k/ours")->Unit(benchmark::kMillisecond);

void BM_Union_Sqlite(benchmark::State& state) {
  for (auto _ : state)
    Check(state, Peer().Rows("SELECT id, v FROM u1 UNION SELECT id, v FROM u2"), kHalf + kHalf / 2);
}
BENCHMARK(BM_Union_Sqlite)->Name("union_2x50k/sqlite")->Unit(benchmark::kMillisecond);

// The 25000 shared rows stay in twice here.
void BM_UnionAll_Ours(benchmark::State& state) {
  for (auto _ : state) Check(state, Ours().Union(false), 2 * kHalf);
}
BENCHMARK(BM_UnionAll_Ours)->Name("union_all_2x50k/ours")->Unit(benchmark::kMillisecond);

void BM_UnionAll_Sqlite(benchmark::State& state) {
  for (auto _ : state) Check(state, Peer().Rows("SELECT id, v FROM u1 UNION ALL SELECT id, v FROM u2"), 2 * kHalf);
}
BENCHMARK(BM_UnionAll_Sqlite)->Name("union_all_2x50k/sqlite")->Unit(benchmark::kMillisecond);

}  // namespace

// The BENCHMARK lines above have registered their functions before main starts.
int main(int argc, char** argv) {
  if (!kSQLModule) return 1;
  return KRVRunBenchmarks(argc, argv);
}
