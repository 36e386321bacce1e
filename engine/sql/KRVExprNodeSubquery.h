// TKRVExprNodeSubquery: a SELECT inside an expression. It stands as a
// scalar value, the list of IN, the set of a quantified comparison (ANY,
// SOME, ALL), the operand of EXISTS, or a row whose columns are used one by
// one (UPDATE ... SET (a, b) = (SELECT ...)).
//
// The node keeps its place in the lexer, not a parsed statement: every run
// parses a fresh query statement there and executes it with the enclosing
// query's operator and cursor as the outer context, so a column of the
// enclosing query named inside resolves as an outer reference. A subquery
// that needs no outer reference (uncorrelated) runs once and keeps what its
// tests need; a correlated one runs again for every evaluation.
//
// NULLs follow SQL: IN and the quantified comparisons answer unknown where
// a NULL leaves the answer open (NOT IN over a set holding a NULL is never
// TRUE); an empty set makes IN and ANY FALSE and ALL TRUE, also for a NULL
// tested value.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/sql/KRVExprNode.h"
#include "engine/sql/KRVLexer.h"

class TKRVDataSet;
class TKRVQuery;
class TKRVSQLUnion;

class TKRVExprNodeSubquery : public TKRVExprNode {
 public:
  // The lexer is on the subquery's SELECT: the whole query expression is
  // parsed (its errors pass on) and the lexer is left on the token after
  // it. 30591 without a query component to run it in (record filters).
  TKRVExprNodeSubquery(bool mustHaveOneColumn, TKRVLexer* lexer, TKRVQuery* query, bool mustHaveOneRow);
  ~TKRVExprNodeSubquery() override;

  // Scalar: the first column of the first row; NULL without rows, unless
  // the node stands as a row value (20249 for no row, 20247 for a second).
  TKRVVariant& GetValue() override;
  // Row: runs the query and keeps the first row's values (all NULL without
  // a row); GetRowValue answers column `index`, nullptr past the end.
  void ExecuteRow() override;
  TKRVVariant* GetRowValue(int32_t index) override;

  void BindToAO(TKRVAO* ao, TKRVAO* outerAO, TKRVCursor* outerCursor) override;
  void BindToCursor(TKRVCursor* cursor, TKRVAO* ao, TKRVCursor* outerCursor) override;
  void SetRecordBuffer(uint8_t* buffer, bool outer) override;
  // The first result column's type and size, from a tree built without
  // running it.
  TKRVAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  // True when the subquery can run with `ao` as its outer operator: every
  // WHERE and HAVING part finds its columns inside it or in `ao`.
  bool CanEvaluateIn(TKRVAO* ao, TKRVAO* outerAO, TKRVCursor* outerCursor, uint8_t flag) override;

  bool IsSubquery() const override { return true; }
  int SubqueryContains(const TKRVVariant& value) override { return In(value); }
  bool SubqueryHasRows() override { return Exists(); }
  int SubqueryQuantifiedTest(const TKRVVariant& left, uint8_t op, uint8_t quantifier) override {
    return QuantifiedTest(op, quantifier, left);
  }

  bool Exists();
  // 1, 0 or -1 (unknown).
  int In(const TKRVVariant& value);
  // `value` `op` (codes 1 to 6) ANY/SOME (quantifier 2) or ALL (1) of the
  // first column; 1, 0 or -1 (unknown).
  int QuantifiedTest(uint8_t op, uint8_t quantifier, const TKRVVariant& value);

  bool IsCorrelated() const { return Correlated != 0; }
  // How many times any subquery node has executed its statement (tests).
  static int64_t RunCount() { return FRunCount.load(); }

  uint8_t MustHaveOneColumn = 1;
  uint8_t MustHaveOneRow = 0;
  std::vector<TKRVVariant> RowValues;
  TKRVQuery* Query = nullptr;
  TKRVLexer* Lexer = nullptr;
  TKRVAO* OuterAO = nullptr;
  TKRVCursor* OuterCursor = nullptr;
  uint8_t* RecordBuffer = nullptr;
  int32_t StatementIndex = 0;
  int32_t TokenPosition = 0;
  uint8_t Correlated = 0;

 private:
  // What one run keeps of the result; an uncorrelated node keeps it for
  // its life, so the answers do not change while the statement that holds
  // the node changes the tables the subquery reads.
  struct TResult {
    bool Ready = false;
    bool HasRows = false;
    bool HasFirst = false;            // FirstValue was read
    TKRVVariant FirstValue;           // first column of the first row
    bool HasRow = false;              // Row was read
    std::vector<TKRVVariant> Row;     // the first row (all NULL without one)
    bool HasColumn = false;           // Column was read
    std::vector<TKRVVariant> Column;  // the first column of every row
    bool ColumnHasNull = false;
  };
  enum class TNeed { Rows, First, Row, Column };

  // Runs the statement (or answers from the kept result) and makes sure
  // `need` is in the result.
  TResult& Run(TNeed need);
  std::unique_ptr<TKRVSQLUnion> MakeStatement();
  // The first column's type and size, worked out once per text.
  const TKRVLexer::TSubqueryFacts& Typed();
  void Read(TKRVDataSet& result, int32_t columns, TNeed need, TResult& into);

  TResult FKept;
  TResult FCurrent;
  int32_t FCachedTruth = 0;
  bool FInCacheValid = false;
  TKRVVariant FCachedInValue;

  static inline std::atomic<int64_t> FRunCount{0};
};

// Installs the subquery node as the expression parser's subquery factory.
void KRVRegisterSubqueryNode();
