// Comparisons, Boolean logic, IN, BETWEEN, LIKE and NULL tests, with the
// index search they offer.
#include <algorithm>
#include <string_view>

#include "engine/foundation/KRVBase.h"
#include "engine/foundation/KRVContainers.h"
#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVMetaData.h"
#include "engine/foundation/KRVScanConditions.h"
#include "engine/foundation/KRVStrUtils.h"
#include "engine/foundation/KRVTypeAlgebra.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "engine/sql/KRVAO.h"
#include "engine/sql/KRVExprFastNumbers.h"
#include "engine/sql/KRVExprNodes.h"
#include "engine/sql/KRVSQLMessages.h"
#include "platform/KRVCodePage.h"
#include "platform/KRVCollation.h"

namespace {

// TRUE is stored as 0xFFFF, as the engine value's SetAsBoolean does.
void SetBoolean(TKRVVariant& value, bool b) {
  uint16_t bits = b ? 0xFFFF : 0;
  value.SetData(&bits, sizeof bits, bftLogical, true);
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Column `columnNo` of the index names `field`, and a temporary index used
// first belongs to `sessionId`.
bool ColumnServes(TKRVExprNodeFieldRef* field, int32_t columnNo, TKRVIndexDef* indexDef, int32_t sessionId) {
  if (!indexDef || columnNo < 0 || columnNo >= indexDef->GetColumnCount()) return false;
  if (!SameName(field->GetFieldName(), indexDef->GetColumn(columnNo)->FieldName)) return false;
  return columnNo != 0 || !indexDef->Temporary || indexDef->OwnerSession == sessionId;
}

// Scan kind of a comparison on an index whose first column runs ascending
// or descending.
uint8_t ScanKind(uint8_t op, bool descending) {
  switch (op) {
    case opEqual: return kKRVScanOpEqual;
    case opGreater: return descending ? kKRVScanOpLess : kKRVScanOpGreater;
    case opLess: return descending ? kKRVScanOpGreater : kKRVScanOpLess;
    case opGreaterOrEqual: return descending ? kKRVScanOpLessOrEqual : kKRVScanOpGreaterOrEqual;
    case opLessOrEqual: return descending ? kKRVScanOpGreaterOrEqual : kKRVScanOpLessOrEqual;
    default: return kKRVScanOpNone;
  }
}

// A new owned key condition on `indexDef` for a column of `cursor`.
void InitCondition(TKRVScanSearchCondition& condition, TKRVCursor* cursor, TKRVIndexDef* indexDef, uint8_t kind,
                   bool partial) {
  condition.Operator = kind;
  condition.KeyRecord = cursor->AllocRecordBuffer();
  condition.KeySize = cursor->RecordBufferSize;
  condition.KeyFieldCount = 0;
  condition.IndexID = indexDef->ObjectID;
  condition.FromExpression = true;
  condition.PartialKey = partial;
}

// The last day (1899-12-31) whose TIMESTAMP bounds an index the table keeps
// may not answer exactly: there, and on every day before it, such an index
// may hold a day's times in the stored order (KRVCompareStoredTimeStamps)
// rather than by moment, and 1899-12-30 holds the moments of values stored
// with a negative time (1899-12-29 by KRVTimeStampMoment). From the day
// after it on both orders agree for every value the engine stores.
constexpr int64_t kLastInexactTimeStampDay = kKRVDateDeltaDays + 1;

// Days a widened TIMESTAMP bound moves out: a stored value's moment lies
// within a day of its day number, so two days take in every value of the
// bound's moment whichever order the index keeps.
constexpr int32_t kWidenedTimeStampDays = 2;

// A range bound `op` (SQL operator) on a TIMESTAMP column of an index the
// table keeps, whose key `condition` holds: where the bound's day is at or
// before kLastInexactTimeStampDay the key moves out to midnight two days
// beyond the bound's day (below it for a lower bound, above it for an upper
// one), inclusive, which bounds every value the comparison picks in either
// order, and the condition is marked Widened, so the comparison stays in
// the filter. Any other bound, and a NULL one, stays as it is.
void WidenTimeStampBound(TKRVScanSearchCondition& condition, const TKRVCursor& cursor, int32_t fieldNo, uint8_t op,
                         bool descending) {
  if (op == opEqual || !cursor.TableFieldDefs || fieldNo < 0 || fieldNo >= cursor.TableFieldDefs->GetCount()) return;
  const TKRVFieldDef& def = *cursor.TableFieldDefs->GetFieldDef(fieldNo);
  if (def.BaseType != bftDateTime || !condition.KeyRecord || IsBitSet(fieldNo, condition.KeyRecord)) return;
  uint8_t* at = condition.KeyRecord + def.Offset;
  const TKRVTimeStamp bound = TKRVTimeStamp::Load(at);
  const int64_t moment = KRVTimeStampMoment(bound.Date, bound.Time);
  const int64_t day = moment / kKRVMSecsPerDay - (moment % kKRVMSecsPerDay < 0 ? 1 : 0);
  if (day > kLastInexactTimeStampDay) return;
  const bool lower = op == opGreater || op == opGreaterOrEqual;
  const int64_t edge = std::clamp<int64_t>(lower ? day - kWidenedTimeStampDays : day + kWidenedTimeStampDays,
                                           INT32_MIN, INT32_MAX);
  TKRVTimeStamp{static_cast<int32_t>(edge), 0}.Store(at);
  condition.Operator = ScanKind(lower ? opGreaterOrEqual : opLessOrEqual, descending);
  condition.Widened = true;
}

// The key range [low, high) of an index on a text column that holds every
// text beginning with `prefix` (compared ignoring case when
// `caseInsensitive`). The collation weighs each character on its own and
// reads every level from the front, so a text beginning with `prefix` never
// sorts before it, and sorts before any text of the same length that
// agrees up to one character whose first-level weight is greater: `high`
// is the prefix with its last character raised that way (dropping
// characters from the end while none weighs more). Trailing spaces and
// control characters are left out of both keys. The range may hold other
// texts too (other letter cases or accents): the condition stays a
// filter on every row it hands out. False when no such range exists.
bool PrefixKeyRange(std::string prefix, bool caseInsensitive, std::string& low, std::string& high) {
  while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) <= 0x20) prefix.pop_back();
  if (prefix.find('\0') != std::string::npos) return false;
  low = prefix;
  const TKRVCollation& collation = KRVCollation();
  while (!prefix.empty()) {
    const char last = prefix.back();
    int best = -1;
    for (int c = 0x21; c <= 0xFF; ++c) {
      const char candidate = static_cast<char>(c);
      if (collation.CompareAnsiPrimary(std::string_view(&candidate, 1), std::string_view(&last, 1),
                                       caseInsensitive) <= 0)
        continue;
      const char current = static_cast<char>(best);
      if (best < 0 || collation.CompareAnsiPrimary(std::string_view(&candidate, 1), std::string_view(&current, 1),
                                                   caseInsensitive) < 0)
        best = c;
    }
    if (best >= 0) {
      prefix.back() = static_cast<char>(best);
      high = prefix;
      return !low.empty();
    }
    prefix.pop_back();
  }
  return false;
}

// The key range of a prefix comparison (LIKE 'abc%' becomes a comparison
// of the column's first characters) on a text column of one byte a
// character; false when it has none.
bool PartialKeyRange(TKRVExprNodeFieldRef* field, TKRVExprNode* value, bool caseInsensitive, std::string& low,
                     std::string& high) {
  const TKRVAdvancedFieldType type = field->GetDataType();
  if (type != aftChar && type != aftString) return false;
  if (!dynamic_cast<TKRVExprNodeConst*>(value)) return false;
  TKRVVariant& pattern = value->GetValue();
  if (pattern.IsNull() || !IsStringBaseType(pattern.DataType()) || IsWideBaseType(pattern.DataType())) return false;
  return PrefixKeyRange(pattern.GetAsString(), caseInsensitive, low, high);
}

// Whether a key search on `field` finds the rows the comparison itself
// picks. A column compared with a value is compared in their common type;
// the search instead brings the value to the column's type. The two agree
// when the common type is of the column's kind (text with text, else not
// text). A non-text column compared as text (a number against '012') agrees
// only on equality with NULL or with a constant whose text comes back
// unchanged through the column's type ('12' for 12). A text column compared
// as a date or time does not agree: its keys are in text order.
bool KeySearchAgrees(TKRVExprNodeFieldRef* field, TKRVExprNode* value, uint8_t op, TKRVBaseFieldType common) {
  const TKRVBaseFieldType fieldType = AdvancedTypeToBaseType(field->GetDataType());
  const bool fieldIsText = IsStringBaseType(fieldType);
  if (IsStringBaseType(common) == fieldIsText) return true;
  if (fieldIsText || op != opEqual || !value->AsConst()) return false;
  const TKRVVariant& given = value->GetValue();
  if (given.IsNull()) return true;
  TKRVVariant probe;
  probe.Assign(given, true);
  try {
    probe.ConvertTo(fieldType);
    probe.ConvertTo(given.DataType());
  } catch (const EKRVException&) {
    return false;  // no value of the column's type equals it
  }
  return probe.GetAsString() == given.GetAsString();
}

}  // namespace

// ---- comparison ----

TKRVExprNodeComparison::TKRVExprNodeComparison(uint8_t op, TKRVExprNodePtr left, TKRVExprNodePtr right,
                                               bool caseInsensitive, bool partialCompare, bool strictNulls,
                                               uint8_t quantifier)
    : TKRVExprNode(op, std::move(left), std::move(right), caseInsensitive, partialCompare),
      StrictNulls(strictNulls ? 1 : 0),
      Quantifier(quantifier) {
  Value.Clear(bftLogical);
}

void TKRVExprNodeComparison::Prepare() {
  TKRVExprNode::Prepare();
  for (int side = 0; side < 2; ++side) {
    TKRVExprNodeFieldRef* field = Child(side)->AsFieldRef();
    TKRVExprNodeConst* constant = Child(1 - side)->AsConst();
    if (!field || !constant) continue;
    TKRVAdvancedFieldType fieldType = field->GetDataType();
    if (IsStringAdvancedType(fieldType) && !IsWideAdvancedType(fieldType) && constant->Value.IsWideString())
      constant->Value.ConvertTo(bftString);
  }
}

TKRVVariant& TKRVExprNodeComparison::GetValue() {
  TKRVVariant& left = Child(0)->GetValue();
  if (Quantifier) {
    const int truth = Child(1)->SubqueryQuantifiedTest(left, Operator, Quantifier);
    if (truth < 0)
      Value.SetNull();
    else
      SetBoolean(Value, truth != 0);
    return Value;
  }
  TKRVVariant& right = Child(1)->GetValue();
  uint8_t code;
  TKRVFastNumber a, b;
  if (!KRVLoadFastNumber(left, a) || !KRVLoadFastNumber(right, b) || !KRVFastCompare(a, b, code))
    code = left.Compare(right, StrictNulls != 0, CaseInsensitive != 0, PartialCompare != 0);
  bool result;
  switch (Operator) {
    case opEqual: result = code == kKRVCompareEqual; break;
    case opNotEqual:
      result = StrictNulls ? (code == kKRVCompareLess || code == kKRVCompareGreater) : code != kKRVCompareEqual;
      break;
    case opGreater: result = code == kKRVCompareGreater; break;
    case opLess: result = code == kKRVCompareLess; break;
    case opGreaterOrEqual: result = code == kKRVCompareEqual || code == kKRVCompareGreater; break;
    case opLessOrEqual: result = code == kKRVCompareEqual || code == kKRVCompareLess; break;
    default: KRVRaise(gSQLMessages, 30117, {OperatorName(Operator)});
  }
  SetBoolean(Value, result);
  return Value;
}

bool TKRVExprNodeComparison::FieldAndValue(TKRVExprNodeFieldRef*& field, TKRVExprNode*& value, uint8_t& op) {
  TKRVExprNode* left = Child(0);
  TKRVExprNode* right = Child(1);
  TKRVExprNode* fieldSide;
  if (IsFixedDuringScan(right)) {
    value = right;
    fieldSide = left;
    op = Operator;
  } else if (IsFixedDuringScan(left)) {
    value = left;
    fieldSide = right;
    op = MirrorComparison(Operator);  // 5 < a searches the column for a > 5
  } else {
    return false;
  }
  field = LocalFieldOf(fieldSide);
  if (!field) return false;
  if (fieldSide != field) {  // UPPER or LOWER over the column
    bool fits = fieldSide->Operator == opUpper ? IsUpperCaseText(value) : IsLowerCaseText(value);
    if (!fits) return false;
    CaseInsensitive = 1;
  }
  return true;
}

bool TKRVExprNodeComparison::CanUseIndex(int32_t columnNo, uint8_t conditionKind, TKRVIndexDef* indexDef,
                                         int32_t sessionId) {
  TKRVExprNodeFieldRef* field;
  TKRVExprNode* value;
  uint8_t op;
  if (Quantifier || !FieldAndValue(field, value, op)) return false;
  if (!ColumnServes(field, columnNo, indexDef, sessionId)) return false;
  TKRVAdvancedFieldType fieldType = field->GetDataType();
  if (IsBLOBAdvancedType(fieldType)) return false;
  bool isString = IsStringAdvancedType(fieldType);
  if (isString && indexDef->GetColumn(columnNo)->CaseInsensitive != (CaseInsensitive != 0)) return false;
  if (PartialCompare) {
    // A prefix: a key range on the first column, never an extension.
    std::string low, high;
    return columnNo == 0 && op == opEqual && value == Child(1) &&
           PartialKeyRange(field, value, CaseInsensitive != 0, low, high) &&
           static_cast<int32_t>(low.size()) + 1 < field->GetDataSize();
  }
  if (op < opEqual || op > opLessOrEqual || op == opNotEqual) return false;
  if (isString && value->GetDataSize() >= field->GetDataSize()) return false;
  const TKRVBaseFieldType common = ResultTypeOf(AdvancedTypeToBaseType(Child(0)->GetDataType()),
                                                AdvancedTypeToBaseType(Child(1)->GetDataType()), true);
  if (!KeySearchAgrees(field, value, op, common)) return false;
  return columnNo == 0 || (conditionKind == kKRVScanOpEqual && op == opEqual);
}

void TKRVExprNodeComparison::AddScanConditions(TKRVScanSearchConditionArray* conditions, TKRVIndexDef* indexDef,
                                               TKRVExpression* expression) {
  TKRVExprNodeFieldRef* field;
  TKRVExprNode* value;
  uint8_t op;
  if (!FieldAndValue(field, value, op)) KRVRaise(gSQLMessages, 20055);
  TKRVCursor* cursor = field->GetCursor();
  if (!cursor) KRVRaise(gSQLMessages, 20054);
  if (!indexDef || indexDef->GetColumnCount() == 0) KRVRaise(gSQLMessages, 20057);
  const bool descending = indexDef->GetColumn(0)->Descending;
  std::string low, high;
  if (PartialCompare && op == opEqual && value == Child(1) && PartialKeyRange(field, value, CaseInsensitive != 0, low, high)) {
    for (const auto& [bound, boundOp] : {std::pair{&low, opGreaterOrEqual}, std::pair{&high, opLess}}) {
      auto condition = std::make_unique<TKRVScanSearchCondition>();
      InitCondition(*condition, cursor, indexDef, ScanKind(boundOp, descending), false);
      TKRVVariant key(bftString);
      key.SetAsString(*bound);
      AddKeyToCondition(key, cursor, condition.get(), expression, field->GetFieldNo());
      conditions->AddCondition(std::move(condition));
    }
    return;
  }
  auto condition = std::make_unique<TKRVScanSearchCondition>();
  InitCondition(*condition, cursor, indexDef, ScanKind(op, descending), PartialCompare);
  AddKeyToCondition(value->GetValue(), cursor, condition.get(), expression, field->GetFieldNo());
  if (!indexDef->Temporary) WidenTimeStampBound(*condition, *cursor, field->GetFieldNo(), op, descending);
  conditions->AddCondition(std::move(condition));
}

void TKRVExprNodeComparison::ExtendScanCondition(TKRVScanSearchCondition* condition, TKRVIndexDef*,
                                                 TKRVExpression* expression) {
  TKRVExprNodeFieldRef* field;
  TKRVExprNode* value;
  uint8_t op;
  if (!FieldAndValue(field, value, op)) KRVRaise(gSQLMessages, 20055);
  if (!field->GetCursor()) KRVRaise(gSQLMessages, 20054);
  AddKeyToCondition(value->GetValue(), field->GetCursor(), condition, expression, field->GetFieldNo());
}

bool TKRVExprNodeComparison::IsJoinFieldPair(TKRVAO* leftAO, TKRVAO* rightAO) {
  if (Operator != opEqual || Quantifier) return false;
  auto* first = dynamic_cast<TKRVExprNodeFieldRef*>(Child(0));
  auto* second = dynamic_cast<TKRVExprNodeFieldRef*>(Child(1));
  if (!first || !second) return false;
  auto count = [](TKRVAO* ao, TKRVExprNodeFieldRef* f) {
    return ao ? ao->FieldMatchCount(f->GetFieldName(), f->GetTableName()) : 0;
  };
  int32_t firstLeft = count(leftAO, first), firstRight = count(rightAO, first);
  if (firstLeft + firstRight > 1) KRVRaise(gSQLMessages, 10404, {first->GetFieldName()});
  int32_t secondLeft = count(leftAO, second), secondRight = count(rightAO, second);
  if (secondLeft + secondRight > 1) KRVRaise(gSQLMessages, 10405, {second->GetFieldName()});
  return (firstLeft == 1 && secondRight == 1) || (firstRight == 1 && secondLeft == 1);
}

// ---- Boolean ----

TKRVExprNodeBoolean::TKRVExprNodeBoolean(uint8_t op, std::vector<TKRVExprNodePtr> children, bool caseInsensitive,
                                         bool partialCompare, const std::string& escapeText)
    : TKRVExprNode(op, caseInsensitive, partialCompare), EscapeText(escapeText) {
  for (auto& child : children) AddChild(std::move(child));
  Value.Clear(bftLogical);
}

int TKRVExprNodeBoolean::Truth(int32_t index) {
  TKRVVariant& v = Child(index)->GetValue();
  if (v.IsNull()) return -1;
  return v.GetAsBoolean() ? 1 : 0;
}

void TKRVExprNodeBoolean::SetResult(int truth) {
  if (truth < 0)
    Value.SetNull();
  else
    SetBoolean(Value, truth != 0);
}

int TKRVExprNodeBoolean::InList() {
  if (ChildCount() == 2 && Child(1)->IsSubquery()) return Child(1)->SubqueryContains(Child(0)->GetValue());
  TKRVVariant& tested = Child(0)->GetValue();
  if (tested.IsNull()) return -1;
  // A NULL in the list leaves a value no other item equals unknown: NOT IN
  // is then never TRUE, as SQL has it.
  bool sawNull = false;
  for (int32_t i = 1; i < ChildCount(); ++i) {
    TKRVVariant& item = Child(i)->GetValue();
    if (item.IsNull()) {
      sawNull = true;
      continue;
    }
    if (tested.Compare(item, true, true, false) == kKRVCompareEqual) return 1;
  }
  return sawNull ? -1 : 0;
}

int TKRVExprNodeBoolean::Between() {
  TKRVVariant& tested = Child(0)->GetValue();
  TKRVVariant& low = Child(1)->GetValue();
  TKRVVariant& high = Child(2)->GetValue();
  if (tested.IsNull() || low.IsNull() || high.IsNull()) return -1;
  uint8_t a = tested.Compare(low, true, true, false);
  uint8_t b = tested.Compare(high, true, true, false);
  return (a == kKRVCompareEqual || a == kKRVCompareGreater) && (b == kKRVCompareEqual || b == kKRVCompareLess);
}

bool gKRVLikeFoldsInPlace = true;
bool gKRVLikeReadsRecordText = true;

namespace {

// Byte text where a variant holds it (empty for NULL), else its copy in
// `copy`.
std::string_view LikeTextView(const TKRVVariant& v, std::string& copy) {
  if (v.IsNull()) return {};
  if (v.DataType() == bftString)
    return {static_cast<const char*>(v.Data()), static_cast<size_t>(std::max(v.DataSize(), 0))};
  copy = v.GetAsString();
  return copy;
}

// Whether upper-casing leaves every character of `text` (up to a zero) as
// it is.
bool IsOwnUpperCase(std::string_view text) {
  const char* upper = KRVAnsiUpperTable();
  for (char c : text) {
    if (c == 0) break;
    if (upper[static_cast<unsigned char>(c)] != c) return false;
  }
  return true;
}

// Whether `text` holds `literal` (its own upper case) with each of its
// characters upper-cased: what MatchLike's '%' literal '%' search answers
// ignoring case.
bool HoldsFoldedLiteral(std::string_view text, std::string_view literal) {
  const size_t m = literal.size();
  if (m == 0 || text.size() < m) return m == 0;
  const char* upper = KRVAnsiUpperTable();
  const char first = literal[0];
  for (size_t i = 0, last = text.size() - m; i <= last; ++i) {
    if (upper[static_cast<unsigned char>(text[i])] != first) continue;
    size_t k = 1;
    while (k < m && upper[static_cast<unsigned char>(text[i + k])] == literal[k]) ++k;
    if (k == m) return true;
  }
  return false;
}

}  // namespace

int TKRVExprNodeBoolean::LikeFolded(std::string_view text, std::string_view pattern) {
  const bool useEscape = !EscapeText.empty();
  const char escape = useEscape ? EscapeText[0] : '\0';
  TLikePlan& plan = FLikePlan;
  if (!plan.Known || plan.Escape != escape || plan.Pattern != pattern) {
    plan.Known = false;
    plan.Pattern.assign(pattern);
    plan.Escape = escape;
    plan.OwnUpperCase = IsOwnUpperCase(pattern);
    // The form MatchLike gives its search.
    std::string_view literal;
    plan.Contains = LikeContainsLiteral(pattern, useEscape, escape, literal);
    plan.Literal.assign(plan.Contains ? literal : std::string_view{});
    plan.Known = true;
  }
  if (!plan.OwnUpperCase) return -1;
  if (plan.Contains) return HoldsFoldedLiteral(text, plan.Literal);
  return MatchLike(text, pattern, useEscape, escape, true);
}

int TKRVExprNodeBoolean::Like() {
  TKRVExprNode* testedNode = Child(0);
  if (gKRVLikeFoldsInPlace && !CaseInsensitive && testedNode->Operator == opUpper && testedNode->ChildCount() == 1) {
    // UPPER(text) LIKE pattern, the pattern its own upper case: the text
    // matched ignoring case gives the same answer (each of its characters
    // upper-cased meets a pattern character that is its own upper case),
    // without the upper-cased copy. NULL text matches as the empty text
    // UPPER(NULL) would. A column read from a record buffer is matched
    // where the buffer holds it, without making its value.
    TKRVExprNode* sourceNode = testedNode->Child(0);
    const TKRVExprNodeFieldRef* column = gKRVLikeReadsRecordText ? sourceNode->AsFieldRef() : nullptr;
    std::string_view text;
    const bool inRecord = column && column->RecordText(text);
    TKRVVariant* source = inRecord ? nullptr : &sourceNode->GetValue();
    TKRVVariant& pattern = Child(1)->GetValue();
    if (pattern.IsNull()) return -1;
    if ((inRecord || source->IsNull() || source->DataType() == bftString) && pattern.DataType() == bftString) {
      std::string sourceCopy, patternCopy;
      if (!inRecord) text = TextUpToZero(LikeTextView(*source, sourceCopy));
      const std::string_view patternText = LikeTextView(pattern, patternCopy);
      if (gKRVLikeReadsRecordText) {
        const int truth = LikeFolded(text, patternText);
        if (truth >= 0) return truth;
      } else if (IsOwnUpperCase(patternText)) {
        const bool useEscape = !EscapeText.empty();
        return MatchLike(text, patternText, useEscape, useEscape ? EscapeText[0] : '\0', true);
      }
    }
  }
  TKRVVariant& tested = testedNode->GetValue();
  TKRVVariant& pattern = Child(1)->GetValue();
  if (pattern.IsNull()) return -1;
  TKRVBaseFieldType testedType = tested.IsNull() ? pattern.DataType() : tested.DataType();
  TKRVBaseFieldType common = ResultTypeOf(testedType, pattern.DataType(), false);
  if (!IsStringBaseType(common)) KRVRaise(gSQLMessages, 30120, {"LIKE"});
  bool useEscape = !EscapeText.empty();
  if (IsWideBaseType(common)) {
    std::u16string text = tested.IsNull() ? std::u16string() : tested.GetAsWideString();
    char16_t escape = useEscape ? static_cast<unsigned char>(EscapeText[0]) : 0;
    return MatchLikeWide(text, pattern.GetAsWideString(), useEscape, escape, CaseInsensitive != 0);
  }
  // Byte text is matched where it lies; the matcher stops at a zero.
  std::string textCopy, patternCopy;
  return MatchLike(LikeTextView(tested, textCopy), LikeTextView(pattern, patternCopy), useEscape,
                   useEscape ? EscapeText[0] : '\0', CaseInsensitive != 0);
}

TKRVVariant& TKRVExprNodeBoolean::GetValue() {
  auto negated = [](int truth) { return truth < 0 ? -1 : 1 - truth; };
  switch (Operator) {
    case opNot: SetResult(negated(Truth(0))); break;
    case opAnd: {
      int result = 1;
      for (int32_t i = 0; i < ChildCount() && result != 0; ++i) {
        int t = Truth(i);
        if (t == 0) result = 0;
        else if (t < 0) result = -1;
      }
      SetResult(result);
      break;
    }
    case opOr: {
      int result = 0;
      for (int32_t i = 0; i < ChildCount() && result != 1; ++i) {
        int t = Truth(i);
        if (t == 1) result = 1;
        else if (t < 0) result = -1;
      }
      SetResult(result);
      break;
    }
    case opIn: SetResult(InList()); break;
    case opNotIn: SetResult(negated(InList())); break;
    case opExists: SetResult(Child(0)->SubqueryHasRows() ? 1 : 0); break;
    case opBetween: SetResult(Between()); break;
    case opNotBetween: SetResult(negated(Between())); break;
    case opLike: SetResult(Like()); break;
    case opNotLike: SetResult(negated(Like())); break;
    case opIsNull: SetResult(Child(0)->GetValue().IsNull() ? 1 : 0); break;
    case opIsNotNull: SetResult(Child(0)->GetValue().IsNull() ? 0 : 1); break;
    default: KRVRaise(gSQLMessages, 30116, {OperatorName(Operator)});
  }
  return Value;
}

bool TKRVExprNodeBoolean::CanUseIndex(int32_t columnNo, uint8_t conditionKind, TKRVIndexDef* indexDef,
                                      int32_t sessionId) {
  if ((Operator != opIsNull && Operator != opIsNotNull) || ChildCount() != 1) return false;
  TKRVExprNodeFieldRef* field = LocalFieldOf(Child(0));
  if (!field || !ColumnServes(field, columnNo, indexDef, sessionId)) return false;
  return columnNo == 0 || (Operator == opIsNull && conditionKind == kKRVScanOpEqual);
}

void TKRVExprNodeBoolean::AddScanConditions(TKRVScanSearchConditionArray* conditions, TKRVIndexDef* indexDef,
                                            TKRVExpression* expression) {
  if ((Operator != opIsNull && Operator != opIsNotNull) || ChildCount() != 1) return;
  TKRVExprNodeFieldRef* field = LocalFieldOf(Child(0));
  if (!field || !field->GetCursor()) KRVRaise(gSQLMessages, 20254);
  if (!indexDef || indexDef->GetColumnCount() == 0) KRVRaise(gSQLMessages, 20255);
  uint8_t kind = kKRVScanOpEqual;
  if (Operator == opIsNotNull) kind = indexDef->GetColumn(0)->Descending ? kKRVScanOpLess : kKRVScanOpGreater;
  TKRVScanSearchCondition condition;
  InitCondition(condition, field->GetCursor(), indexDef, kind, false);
  AddKeyToCondition(TKRVVariant(), field->GetCursor(), &condition, expression, field->GetFieldNo());
  conditions->AddCondition(condition);
}

void TKRVExprNodeBoolean::ExtendScanCondition(TKRVScanSearchCondition* condition, TKRVIndexDef*,
                                              TKRVExpression* expression) {
  if (Operator != opIsNull || ChildCount() != 1) return;
  TKRVExprNodeFieldRef* field = LocalFieldOf(Child(0));
  if (!field || !field->GetCursor()) KRVRaise(gSQLMessages, 20254);
  AddKeyToCondition(TKRVVariant(), field->GetCursor(), condition, expression, field->GetFieldNo());
}
