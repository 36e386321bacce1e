// Evaluating a 10-node arithmetic and comparison tree over 1M rows,
// a * 3 + b > b - a with an INTEGER a and a DOUBLE b, against SQLite's
// SELECT count(*) FROM t WHERE a * 3 + b > b - a over an in-memory table of
// the same rows. Our column references point into the row data without
// copying it, as field nodes read record buffers.
#include "bench/KRVBenchMain.h"

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "engine/sql/KRVExprNodes.h"

namespace {

constexpr int kRows = 1000000;

struct TRow {
  int32_t a;
  double b;
};

const std::vector<TRow>& Rows() {
  static const std::vector<TRow> rows = [] {
    std::mt19937 rng(5);
    std::vector<TRow> r(kRows);
    for (auto& row : r) {
      row.a = static_cast<int32_t>(rng() % 20000) - 10000;
      row.b = static_cast<double>(static_cast<int32_t>(rng() % 2000000) - 1000000) / 100.0;
    }
    return r;
  }();
  return rows;
}

// A column of the current row.
class TRowField : public TKRVExprNode {
 public:
  TRowField(const void* const* row, size_t offset, TKRVBaseFieldType type, int32_t size)
      : TKRVExprNode(true, false), FRow(row), FOffset(offset), FType(type), FSize(size) {}
  TKRVVariant& GetValue() override {
    Value.SetData(static_cast<const uint8_t*>(*FRow) + FOffset, FSize, FType, false);
    return Value;
  }

 private:
  const void* const* FRow;
  size_t FOffset;
  TKRVBaseFieldType FType;
  int32_t FSize;
};

TKRVExprNodePtr Const(int32_t v) {
  auto c = std::make_unique<TKRVExprNodeConst>();
  c->Value.SetAsInteger(v);
  return c;
}

void BM_Ours(benchmark::State& state) {
  const void* row = nullptr;
  auto a = [&] { return std::make_unique<TRowField>(&row, offsetof(TRow, a), bftInteger, 4); };
  auto b = [&] { return std::make_unique<TRowField>(&row, offsetof(TRow, b), bftFloat, 8); };
  // >( +( *(a, 3), b ), +( b, -(a) ) ): ten nodes.
  auto left = std::make_unique<TKRVExprNodeArithmetic>(
      opAdd, std::make_unique<TKRVExprNodeArithmetic>(opMultiply, a(), Const(3), true, false), b(), true, false);
  auto right = std::make_unique<TKRVExprNodeArithmetic>(
      opAdd, b(), std::make_unique<TKRVExprNodeArithmetic>(opNegate, a(), true, false), true, false);
  TKRVExprNodeComparison root(opGreater, std::move(left), std::move(right), false, false, true);
  int64_t count = 0;
  for (auto _ : state) {
    count = 0;
    for (const TRow& r : Rows()) {
      row = &r;
      if (root.GetValue().GetAsBoolean()) ++count;
    }
    benchmark::DoNotOptimize(count);
  }
  state.counters["matches"] = static_cast<double>(count);
}

struct TPeerDb {
  sqlite3* Db = nullptr;
  TPeerDb() {
    sqlite3_open(":memory:", &Db);
    sqlite3_exec(Db, "CREATE TABLE t(a INTEGER, b REAL); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO t VALUES (?, ?)", -1, &insert, nullptr);
    for (const TRow& r : Rows()) {
      sqlite3_bind_int(insert, 1, r.a);
      sqlite3_bind_double(insert, 2, r.b);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
  }
  ~TPeerDb() { sqlite3_close(Db); }
};

void BM_SQLite(benchmark::State& state) {
  static TPeerDb peer;
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(peer.Db, "SELECT count(*) FROM t WHERE a * 3 + b > b - a", -1, &query, nullptr);
  int64_t count = 0;
  for (auto _ : state) {
    sqlite3_step(query);
    count = sqlite3_column_int64(query, 0);
    sqlite3_reset(query);
    benchmark::DoNotOptimize(count);
  }
  sqlite3_finalize(query);
  state.counters["matches"] = static_cast<double>(count);
}

BENCHMARK(BM_Ours)->Name("expression_1M_rows/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite)->Name("expression_1M_rows/sqlite")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return KRVRunBenchmarks(argc, argv); }
