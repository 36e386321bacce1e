/*
 * Turns a WHERE-like expression tree into a compact array of tests over stored columns and
 * evaluates it row by row. Make builds the array through Add and AddColumn, giving up with nullptr
 * at the first part that does not fit, and then MakeFlat looks for a simpler list form. Two
 * evaluation paths share the result: one reads columns through their data sets, caching each per
 * row, and falls back on the expression nodes; the other looks at one given record's bytes and
 * reports undecided instead of asking a node.
 */
#include "engine/sql/KRVAORowCondition.h"

#include <cstring>

#include "engine/client/KRVDataSetCore.h"
#include "engine/foundation/KRVContainers.h"
#include "engine/foundation/KRVMetaData.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "engine/sql/KRVExprField.h"
#include "engine/sql/KRVExprNodes.h"

bool gKRVFastRowConditions = true;

namespace {

// An INTEGER (4 bytes) or LARGEINT (8) column's value from its bytes, as
// the field's value holds them and the comparison loads them.
int64_t StoredInteger(const uint8_t* at, bool wide) {
  // Copied with memcpy because a column's offset in the record need not suit the alignment of an
  // integer. The narrow case widens with its sign, so a stored -1 stays -1.
  if (wide) {
    int64_t x;
    std::memcpy(&x, at, sizeof x);
    return x;
  }
  int32_t narrow;
  std::memcpy(&narrow, at, sizeof narrow);
  return narrow;
}

// Whether `left` `op` `right` holds (op one of =, <>, >, <, >=, <=).
bool Holds(uint8_t op, int64_t left, int64_t right) {
  switch (op) {
    case opEqual: return left == right;
    case opNotEqual: return left != right;
    case opGreater: return left > right;
    case opLess: return left < right;
    case opGreaterOrEqual: return left >= right;
    // Add lets through comparison operators from opEqual to opLessOrEqual only, which leaves <=
    // for this branch.
    default: return left <= right;
  }
}

}  // namespace

std::unique_ptr<TKRVAO::TRowCondition> TKRVAO::TRowCondition::Make(TKRVAO& ao, TKRVExprNode* root) {
  if (!root) return nullptr;
  auto condition = std::unique_ptr<TRowCondition>(new TRowCondition());
  // The root is test 0.
  if (condition->Add(ao, root) != 0) return nullptr;
  condition->MakeFlat();
  return condition;
}

// The shape stays Tree until every listed test has proved to be a column test, so an early return
// leaves a usable condition. For a = 1 AND (b = 2 OR c = 3) the root's children are tests 1 and 2;
// test 2 is an Or, so the tree is kept. A NOT at the root ends the same way.
void TKRVAO::TRowCondition::MakeFlat() {
  FShape = TShape::Tree;
  FFlat.clear();
  const TTest& root = FTests.front();
  TShape shape = TShape::One;
  std::vector<int32_t> tests{0};
  if (root.Kind == TKind::And || root.Kind == TKind::Or) {
    shape = root.Kind == TKind::And ? TShape::AllOf : TShape::AnyOf;
    tests = root.Children;
  }
  for (int32_t at : tests) {
    const TKind kind = FTests[static_cast<size_t>(at)].Kind;
    if (kind != TKind::IsNull && kind != TKind::IsNotNull && kind != TKind::Compare) return;
  }
  FFlat = std::move(tests);
  FShape = shape;
}

int TKRVAO::TRowCondition::TruthOnBytes(const TTest& test, const uint8_t* record) const {
  const TColumn& column = FColumns[static_cast<size_t>(test.Column)];
  const bool isNull = IsBitSet(column.FieldNo, record);
  // Null tests are settled by the null bit alone, without loading a value, so their column may be
  // of a non-integer type. IS NOT NULL on a NULL gives false == true, hence 0.
  if (test.Kind != TKind::Compare) return (test.Kind == TKind::IsNull) == isNull ? 1 : 0;
  if (isNull) return kUndecided;
  const int64_t x = StoredInteger(record + column.Offset, column.Wide);
  // Operands keep their written order: for 5 < x with x = 7 this asks Holds(<, 5, 7), which is
  // true.
  const bool holds = test.ConstantFirst ? Holds(test.Operator, test.Constant, x) : Holds(test.Operator, x, test.Constant);
  return holds ? 1 : 0;
}

int TKRVAO::TRowCondition::FlatTruthOf(const uint8_t* record) const {
  // As TruthOf<true> answers, test by test in the same order: a test on
  // bytes answers 1 or 0, or kUndecided (a NULL compared), never unknown.
  const bool all = FShape == TShape::AllOf;
  for (int32_t at : FFlat) {
    const int t = TruthOnBytes(FTests[static_cast<size_t>(at)], record);
    // An undecided test ends the walk even if a later one could settle the result: x = 1 AND y = 2
    // with x NULL is undecided although y may be 3.
    if (t == kUndecided || FShape == TShape::One) return t;
    // AND stops at the first FALSE, OR at the first TRUE.
    if (all ? t == 0 : t == 1) return t;
  }
  return all ? 1 : 0;
}

// Takes its slot before its children take theirs, so a parent's index is lower than theirs and the
// root gets 0. On -1 the entries made so far remain, and Make discards the whole condition.
int32_t TKRVAO::TRowCondition::Add(TKRVAO& ao, TKRVExprNode* node) {
  const int32_t at = static_cast<int32_t>(FTests.size());
  FTests.emplace_back();
  FTests[static_cast<size_t>(at)].Node = node;
  if (auto* boolean = dynamic_cast<TKRVExprNodeBoolean*>(node)) {
    const uint8_t op = boolean->Operator;
    if (op == opAnd || op == opOr || op == opNot) {
      if (node->ChildCount() < 1 || (op == opNot && node->ChildCount() != 1)) return -1;
      std::vector<int32_t> children;
      for (int32_t i = 0; i < node->ChildCount(); ++i) {
        const int32_t child = Add(ao, node->Child(i));
        if (child < 0) return -1;
        children.push_back(child);
      }
      // The reference is taken only after the recursion, since adding children can reallocate
      // FTests and would leave an earlier one dangling.
      TTest& test = FTests[static_cast<size_t>(at)];
      test.Kind = op == opAnd ? TKind::And : op == opOr ? TKind::Or : TKind::Not;
      test.Children = std::move(children);
      return at;
    }
    if ((op == opIsNull || op == opIsNotNull) && node->ChildCount() == 1) {
      const int32_t column = AddColumn(ao, node->Child(0), false);
      if (column < 0) return -1;
      TTest& test = FTests[static_cast<size_t>(at)];
      test.Kind = op == opIsNull ? TKind::IsNull : TKind::IsNotNull;
      test.Column = column;
      return at;
    }
    return -1;
  }
  auto* comparison = dynamic_cast<TKRVExprNodeComparison*>(node);
  if (!comparison || comparison->Quantifier != 0 || node->ChildCount() != 2 || node->Operator < opEqual ||
      node->Operator > opLessOrEqual)
    return -1;
  // The right operand is tried as the constant first, then the left. With constants on both sides,
  // the left one goes to AddColumn, which rejects it as no field.
  TKRVExprNodeConst* constant = node->Child(1)->AsConst();
  const bool constantFirst = !constant;
  if (constantFirst) constant = node->Child(0)->AsConst();
  if (!constant) return -1;
  // A NULL or non-integer constant compares by the node's own rules.
  const TKRVVariant& value = constant->Value;
  if (value.IsNull() || (value.DataType() != bftInteger && value.DataType() != bftLargeInt)) return -1;
  int64_t number = 0;
  // Both widths end up in 64 bits, so an INTEGER constant can be compared with a LARGEINT column
  // and the reverse.
  if (value.DataType() == bftInteger) {
    int32_t x;
    std::memcpy(&x, value.Data(), sizeof x);
    number = x;
  } else {
    std::memcpy(&number, value.Data(), sizeof number);
  }
  const int32_t column = AddColumn(ao, node->Child(constantFirst ? 1 : 0), true);
  if (column < 0) return -1;
  TTest& test = FTests[static_cast<size_t>(at)];
  test.Kind = TKind::Compare;
  test.Column = column;
  test.Operator = node->Operator;
  test.ConstantFirst = constantFirst;
  test.Constant = number;
  return at;
}

int32_t TKRVAO::TRowCondition::AddColumn(TKRVAO& ao, TKRVExprNode* node, bool integerOnly) {
  // A column of this operator, read through its links (not a record buffer
  // handed in, not the outer query's).
  auto* field = dynamic_cast<TKRVExprNodeField*>(node);
  if (!field || field->AO != &ao || field->RecordBuffer || field->IsOuterRef || field->FieldNo < 0 ||
      field->FieldNo >= ao.LinkCount())
    return -1;
  TColumn column;
  if (!ao.FixedChain(field->FieldNo, column.Joins)) return -1;
  // The link at the bottom of the chain, as FixedChain walked to it.
  const TKRVAO* op = &ao;
  int32_t no = field->FieldNo;
  // Follows each link to its source operator and field number until a link names a data set; that
  // link's field number indexes the data set's own fields.
  while (!op->Link(no).SourceDataSet) {
    const TKRVFieldLink& link = op->Link(no);
    op = link.SourceOperator;
    no = link.SourceFieldNo;
  }
  column.DataSet = op->Link(no).SourceDataSet;
  column.FieldNo = op->Link(no).SourceFieldNo;
  const TKRVCursor* cursor = column.DataSet->Cursor();
  const TKRVFieldDefs* defs = cursor ? cursor->TableFieldDefs.get() : nullptr;
  if (!defs || column.FieldNo < 0 || column.FieldNo >= defs->GetCount()) return -1;
  const TKRVFieldDef& def = *defs->GetFieldDef(column.FieldNo);
  // A value of no bytes would read as NULL: the node answers such a column.
  if (IsBLOBBaseType(def.BaseType) || def.DataSize <= 0) return -1;
  // The size is checked along with the type because StoredInteger reads exactly 4 or 8 bytes.
  if (integerOnly && !(def.BaseType == bftInteger && def.DataSize == 4) &&
      !(def.BaseType == bftLargeInt && def.DataSize == 8))
    return -1;
  column.Wide = def.BaseType == bftLargeInt;
  column.Offset = def.Offset;
  // Tests on the same column share one entry: x > 1 AND x < 9 keeps a single column. The joins
  // must match too, as they decide whether the column reads as NULL.
  for (size_t i = 0; i < FColumns.size(); ++i)
    if (FColumns[i].DataSet == column.DataSet && FColumns[i].FieldNo == column.FieldNo &&
        FColumns[i].Joins == column.Joins)
      return static_cast<int32_t>(i);
  FColumns.push_back(std::move(column));
  return static_cast<int32_t>(FColumns.size()) - 1;
}

int TKRVAO::TRowCondition::Read(TColumn& column, const uint8_t*& record) const {
  // Truth raises FRow before evaluating, so the first row is 1 and a fresh column's ReadRow of 0
  // cannot pass for already read.
  if (column.ReadRow != FRow) {
    column.ReadRow = FRow;
    column.Record = nullptr;
    if ((!column.Joins.empty() && !TKRVAO::NoSideNull(column.Joins)) ||
        (column.DataSet->Bof() && column.DataSet->Eof())) {
      column.State = 0;
    } else {
      column.Record = column.DataSet->CurrentRecordBuffer();
      column.State = !column.Record ? -1 : IsBitSet(column.FieldNo, column.Record) ? 0 : 1;
    }
  }
  record = column.Record;
  return column.State;
}

bool TKRVAO::TRowCondition::ReadsOnly(const TKRVDataSet* dataSet) const {
  for (const TColumn& column : FColumns)
    if (column.DataSet != dataSet) return false;
  return true;
}

template <bool BytesOnly>
int TKRVAO::TRowCondition::TruthOf(int32_t index) {
  const TTest& test = FTests[static_cast<size_t>(index)];
  // What the node itself answers, read as a condition.
  const auto own = [&test]() -> int {
    if constexpr (BytesOnly) {
      return kUndecided;
    } else {
      TKRVVariant& v = test.Node->GetValue();
      if (v.IsNull()) return -1;
      return v.GetAsBoolean() ? 1 : 0;
    }
  };
  switch (test.Kind) {
    case TKind::And: {
      // Unknown does not stop the loop, since a later FALSE still wins: unknown, TRUE, FALSE goes
      // -1, -1, 0.
      int result = 1;
      for (size_t i = 0; i < test.Children.size() && result != 0; ++i) {
        const int t = TruthOf<BytesOnly>(test.Children[i]);
        // Must come before the tests below: kUndecided is 2, which matches neither of them and
        // would count as TRUE.
        if (BytesOnly && t == kUndecided) return t;
        if (t == 0)
          result = 0;
        else if (t < 0)
          result = -1;
      }
      return result;
    }
    case TKind::Or: {
      int result = 0;
      for (size_t i = 0; i < test.Children.size() && result != 1; ++i) {
        const int t = TruthOf<BytesOnly>(test.Children[i]);
        if (BytesOnly && t == kUndecided) return t;
        if (t == 1)
          result = 1;
        else if (t < 0)
          result = -1;
      }
      return result;
    }
    case TKind::Not: {
      const int t = TruthOf<BytesOnly>(test.Children.front());
      if (BytesOnly && t == kUndecided) return t;
      // Swaps 1 and 0 and keeps unknown. An undecided 2 let through to here would turn into -1, a
      // false unknown.
      return t < 0 ? -1 : 1 - t;
    }
    case TKind::IsNull:
    case TKind::IsNotNull: {
      if constexpr (BytesOnly) return TruthOnBytes(test, FRecord);
      const uint8_t* record = nullptr;
      const int state = Read(FColumns[static_cast<size_t>(test.Column)], record);
      (void)record;
      if (state < 0) return own();
      const bool isNull = state == 0;
      return (test.Kind == TKind::IsNull) == isNull ? 1 : 0;
    }
    case TKind::Compare: {
      // A present value compares on its bytes; a NULL, or no record, by
      // the node's own rules.
      const uint8_t* record = FRecord;
      if constexpr (!BytesOnly) {
        // Catches both NULL and a missing record, so TruthOnBytes below finds a value present and
        // kUndecided does not leak into the three-valued answer.
        if (Read(FColumns[static_cast<size_t>(test.Column)], record) != 1) return own();
      }
      return TruthOnBytes(test, record);
    }
  }
  return own();
}

// Truth and TruthOfRecord are inline in the header and call these, while the template's body is
// here; without the two instantiations, other files using them would fail to link.
template int TKRVAO::TRowCondition::TruthOf<false>(int32_t);
template int TKRVAO::TRowCondition::TruthOf<true>(int32_t);
