// An operator's own condition in the form FillResultTable tests it on each
// row: the AND, OR and NOT of tests that read one stored column each, where
// every test is IS NULL or IS NOT NULL over a non-BLOB column, or a
// comparison (=, <>, <, <=, >, >=) of an INTEGER or LARGEINT column with an
// integer constant. Such a column is read from the record bytes of the data
// set its link chain ends in, exactly where the field node would read it
// (the chain passes joins only, so it leads to the same data set and field
// on every row; a join reading that side as NULL, or an empty data set,
// makes it NULL), and nothing is copied into a value.
//
// The answers are the expression's own: the same three-valued AND, OR and
// NOT, evaluated in the same order and stopping at the same child; a
// comparison whose column is NULL, or whose data set shows no record, is
// answered by its own node (how NULL compares is its rule, not this one's).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/sql/KRVAO.h"

class TKRVExprNode;

struct TKRVAO::TRowCondition {
  // The form of `root` for the rows `ao` fills; nullptr when some part of
  // it is not one this form serves.
  static std::unique_ptr<TRowCondition> Make(TKRVAO& ao, TKRVExprNode* root);
  // The condition on the current row: 1 TRUE, 0 FALSE, -1 unknown.
  int Truth() {
    ++FRow;
    return TruthOf<false>(0);
  }
  // Truth from `record` alone, when every column lies in one data set
  // (ReadsOnly) and `record` is that data set's current record, shown (no
  // join reads its side as NULL): kUndecided where a test would ask its own
  // node (a NULL compared). Reads nothing but the record, so it may run
  // under a table's lock.
  static constexpr int kUndecided = 2;
  int TruthOfRecord(const uint8_t* record) {
    if (FShape != TShape::Tree) return FlatTruthOf(record);
    FRecord = record;
    return TruthOf<true>(0);
  }
  // Every column the condition reads lies in `dataSet`'s record.
  bool ReadsOnly(const TKRVDataSet* dataSet) const;

 private:
  struct TColumn {
    TKRVDataSet* DataSet = nullptr;  // not owned
    int32_t FieldNo = -1;
    int32_t Offset = 0;
    bool Wide = false;  // LARGEINT (8 bytes), else INTEGER (4)
    std::vector<std::pair<const TKRVAO*, const TKRVAO*>> Joins;
    // What Read found on row ReadRow (a column tested twice is read once).
    uint64_t ReadRow = 0;
    int State = 0;
    const uint8_t* Record = nullptr;
  };
  enum class TKind : uint8_t { And, Or, Not, IsNull, IsNotNull, Compare };
  struct TTest {
    TKind Kind = TKind::And;
    TKRVExprNode* Node = nullptr;  // not owned: answers where the bytes cannot
    std::vector<int32_t> Children;  // And, Or, Not
    int32_t Column = -1;            // IsNull, IsNotNull, Compare
    uint8_t Operator = 0;           // Compare
    bool ConstantFirst = false;     // Compare: the constant is the left operand
    int64_t Constant = 0;
  };

  // The test made for `node` (its index), -1 when the form does not serve.
  int32_t Add(TKRVAO& ao, TKRVExprNode* node);
  int32_t AddColumn(TKRVAO& ao, TKRVExprNode* node, bool integerOnly);
  template <bool BytesOnly>
  int TruthOf(int32_t test);
  // 1 present (its record in `record`), 0 NULL, -1 no record to read.
  int Read(TColumn& column, const uint8_t*& record) const;
  // A test of one column (IS NULL, IS NOT NULL, a comparison) on
  // `record`'s bytes: 1 or 0, or kUndecided for a NULL compared.
  int TruthOnBytes(const TTest& test, const uint8_t* record) const;

  // A condition that is one test, or an AND or OR of tests (not of ANDs,
  // ORs or NOTs), is also kept as a flat list of those tests (their
  // indexes, in order), which TruthOfRecord walks in one loop: the whole
  // condition as one call for each of many rows.
  enum class TShape : uint8_t { Tree, One, AllOf, AnyOf };
  void MakeFlat();
  int FlatTruthOf(const uint8_t* record) const;
  TShape FShape = TShape::Tree;
  std::vector<int32_t> FFlat;
  // TruthOfRecord's record.
  const uint8_t* FRecord = nullptr;
  std::vector<TTest> FTests;
  std::vector<TColumn> FColumns;
  uint64_t FRow = 0;
};
