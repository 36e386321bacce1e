// The relational operators on memory tables against SQLite's :memory:
// database with the same rows: ORDER BY an unindexed column over 100k rows
// (a one-input operator materialising its input in order), and an inner
// join of 100k rows with 10k rows on an integer key, without and with an
// index on the key columns. Every run reads the whole result.
#include <sqlite3.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/KRVBenchMain.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/client/KRVTable.h"
#include "engine/sql/KRVAOJoin.h"
#include "engine/sql/KRVAOTable.h"

namespace {

constexpr int kBig = 100000;
constexpr int kSmall = 10000;

// Passes its input through, one row per input row (the shape of a derived
// table), so ORDER BY materialises.
class TPassAO : public TKRVAO {
 public:
  explicit TPassAO(std::unique_ptr<TKRVAO> input) : TKRVAO(std::move(input), nullptr, "", "") {
    for (int32_t i = 0; i < FLeft->LinkCount(); ++i) AddInputLink(i, false);
    FIsMaterialised = false;
  }
  void First() override { FLeft->ResultFirst(); }
  void Next() override { FLeft->ResultNext(); }
  bool Eof() override { return FLeft->ResultEof(); }
};

// BIG (ID, V, K) and SMALL (K, W), and the same with an index on K
// (BIGX, SMALLX); V random, K random in 0..kSmall-1 on BIG and 0..kSmall-1
// once each on SMALL.
struct TData {
  TKRVLocalSession Session;
  sqlite3* Peer = nullptr;

  TData() {
    Session.DatabaseName = "MEMORY";
    Session.SetConnected(true);
    sqlite3_open(":memory:", &Peer);
    std::mt19937 random(7);
    std::vector<std::vector<int>> big, small;
    for (int i = 0; i < kBig; ++i)
      big.push_back({i, static_cast<int>(random() % 1000000), static_cast<int>(random() % kSmall)});
    for (int i = 0; i < kSmall; ++i) small.push_back({(i * 7919) % kSmall, static_cast<int>(random() % 1000)});
    for (bool indexed : {false, true}) {
      const std::string x = indexed ? "X" : "";
      Store("BIG" + x, {"ID", "V", "K"}, big, indexed ? "K" : "");
      Store("SMALL" + x, {"K", "W"}, small, indexed ? "K" : "");
    }
  }
  ~TData() {
    sqlite3_close(Peer);
    Session.SetConnected(false);
  }

  void Store(const std::string& name, const std::vector<std::string>& columns,
             const std::vector<std::vector<int>>& rows, const std::string& index) {
    TKRVTable t;
    t.EngineSession = &Session;
    t.SetDatabaseName("MEMORY");
    t.SetTableName(name);
    for (const std::string& c : columns) t.FieldDefs().Add(c, ftInteger);
    if (!index.empty()) t.IndexDefs().Add("IX_" + name, index);
    t.CreateTable();
    t.Open();
    for (const auto& row : rows) {
      std::vector<TKRVPlatformVariant> values;
      for (int v : row) values.push_back(TKRVPlatformVariant::Integer(varInteger, v));
      t.AppendRecord(values);
    }
    t.Close();
    std::string sql = "CREATE TABLE " + name + " (";
    for (size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + columns[i] + " INTEGER";
    sqlite3_exec(Peer, (sql + ")").c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(Peer, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    std::string marks = "?";
    for (size_t i = 1; i < columns.size(); ++i) marks += ", ?";
    sqlite3_prepare_v2(Peer, ("INSERT INTO " + name + " VALUES (" + marks + ")").c_str(), -1, &insert, nullptr);
    for (const auto& row : rows) {
      for (size_t i = 0; i < row.size(); ++i) sqlite3_bind_int(insert, static_cast<int>(i + 1), row[i]);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(Peer, "COMMIT", nullptr, nullptr, nullptr);
    if (!index.empty())
      sqlite3_exec(Peer, ("CREATE INDEX IX_" + name + " ON " + name + " (" + index + ")").c_str(), nullptr, nullptr,
                   nullptr);
  }

  std::unique_ptr<TKRVAOTable> Leaf(const std::string& name) {
    auto t = std::make_unique<TKRVTable>();
    t->EngineSession = &Session;
    t->SetDatabaseName("MEMORY");
    t->SetTableName(name);
    return std::make_unique<TKRVAOTable>(name, std::move(t), nullptr, "");
  }

  int64_t PeerRows(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(Peer, sql.c_str(), -1, &stmt, nullptr);
    int64_t n = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) n += sqlite3_column_int(stmt, 0) >= 0 ? 1 : 0;
    sqlite3_finalize(stmt);
    return n;
  }
};

// Made once and never freed: it must not outlive the engine's modules,
// which stop when main returns.
TData& Data() {
  static TData* data = new TData;
  return *data;
}

TKRVSelectListItem Item(const std::string& table, const std::string& field) {
  TKRVSelectListItem item;
  item.TableName = table;
  item.FieldName = field;
  return item;
}

int64_t ReadAll(TKRVAO& ao) {
  int64_t n = 0;
  TKRVTable& t = *ao.ResultTable();
  for (t.First(); !t.Eof(); t.Next()) ++n;
  return n;
}

void OrderByUnindexed_ours(benchmark::State& state) {
  Data();  // the tables are made once, outside the timing
  for (auto _ : state) {
    TPassAO pass(Data().Leaf("BIG"));
    std::vector<TKRVSelectListItem> items = {Item("", "ID"), Item("", "V")};
    pass.ResolveSelectList(items.data(), 1, false);
    pass.SetOrderBy("V", "", "");
    pass.Open(true, nullptr, nullptr);
    state.counters["rows"] = static_cast<double>(ReadAll(pass));
  }
}

void OrderByUnindexed_sqlite(benchmark::State& state) {
  Data();
  for (auto _ : state) state.counters["rows"] = static_cast<double>(Data().PeerRows("SELECT ID, V FROM BIG ORDER BY V"));
}

void Join(benchmark::State& state, const std::string& x) {
  Data();  // the tables are made once, outside the timing
  for (auto _ : state) {
    TKRVFields left, right;
    left.Add("BIG" + x, "K");
    right.Add("SMALL" + x, "K");
    TKRVAOJoin join(Data().Leaf("BIG" + x), nullptr, &right, &left, false, kKRVJoinInner, Data().Leaf("SMALL" + x));
    std::vector<TKRVSelectListItem> items = {Item("BIG" + x, "ID"), Item("SMALL" + x, "W")};
    join.ResolveSelectList(items.data(), 1, false);
    join.Open(true, nullptr, nullptr);
    state.counters["rows"] = static_cast<double>(ReadAll(join));
  }
}

void PeerJoin(benchmark::State& state, const std::string& x) {
  const std::string sql = "SELECT BIG" + x + ".ID, SMALL" + x + ".W FROM BIG" + x + " JOIN SMALL" + x + " ON BIG" +
                          x + ".K = SMALL" + x + ".K";
  Data();
  for (auto _ : state) state.counters["rows"] = static_cast<double>(Data().PeerRows(sql));
}

void JoinNoIndex_ours(benchmark::State& state) { Join(state, ""); }
void JoinNoIndex_sqlite(benchmark::State& state) { PeerJoin(state, ""); }
void JoinIndexed_ours(benchmark::State& state) { Join(state, "X"); }
void JoinIndexed_sqlite(benchmark::State& state) { PeerJoin(state, "X"); }

}  // namespace

BENCHMARK(OrderByUnindexed_ours)->Name("OrderByUnindexed100k/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(OrderByUnindexed_sqlite)->Name("OrderByUnindexed100k/sqlite")->Unit(benchmark::kMillisecond);
BENCHMARK(JoinNoIndex_ours)->Name("Join100kx10kNoIndex/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(JoinNoIndex_sqlite)->Name("Join100kx10kNoIndex/sqlite")->Unit(benchmark::kMillisecond);
BENCHMARK(JoinIndexed_ours)->Name("Join100kx10kIndexed/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(JoinIndexed_sqlite)->Name("Join100kx10kIndexed/sqlite")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return KRVRunBenchmarks(argc, argv); }
