// The expression node classes that need no table: constants, date
// functions, CAST, CASE and COALESCE, MIMETOBIN, comparisons, Boolean logic,
// arithmetic, string functions and aggregates. Every class answers its
// result in its own value cell (KRVExprNode.h). Conditions use three-valued
// logic: a Boolean result may be NULL (unknown).
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/KRVDateFormat.h"
#include "engine/sql/KRVExprNode.h"

// A literal or parameter value. Built with CaseInsensitive 1.
class TKRVDataSet;
class TKRVExprNodeField;

class TKRVExprNodeConst : public TKRVExprNode {
 public:
  TKRVExprNodeConst() : TKRVExprNode(true, false) {}
  // A constant holding a copy of `value`.
  explicit TKRVExprNodeConst(const TKRVVariant& value);
  // Takes a parameter marker's value (none: an untyped NULL); a NULL of no
  // type becomes an INTEGER NULL.
  void TakeMarkerValue(const TKRVVariant* markerValue);
  TKRVVariant& GetValue() override { return Value; }
  // BaseTypeToAdvancedType of the value's type (int32 INTEGER, double
  // FLOAT, ANSI string STRING ...).
  TKRVAdvancedFieldType GetDataType() override;
  // Characters of an ANSI string, twice the characters of a wide string,
  // 0 for NULL and other types.
  int32_t GetDataSize() override;
  bool CanEvaluateIn(TKRVAO*, TKRVAO*, TKRVCursor*, uint8_t) override { return true; }
  TKRVExprNodeConst* AsConst() override { return this; }
};

// Tests and rewrites of string constants used by the parser and the index
// search; each answers false / changes nothing for a node that is no
// constant.
// The value as wide text has at least two characters and its first '%' is
// its last character ('ab%').
bool IsLikePrefixPattern(const TKRVExprNode* node);
bool IsLowerCaseText(const TKRVExprNode* node);
bool IsUpperCaseText(const TKRVExprNode* node);
void DropLastChar(TKRVExprNode* node);
// Drops a final '*' of a string constant: 1 when it did, else 0.
int DropPartialStar(TKRVExprNode* node);

// SYSDATE / NOW (40), CURRENT_DATE (41), CURRENT_TIME (42), TODATE (43),
// TOSTRING (44), EXTRACT (45). TODATE's value is of the pattern's kind (a
// TIME for time words only, a DATE for date words only, else a TIMESTAMP,
// a DATE at midnight); TOSTRING formats a TIME as that time of day.
class TKRVExprNodeDateFunction : public TKRVExprNode {
 public:
  // Codes 40 to 42.
  explicit TKRVExprNodeDateFunction(uint8_t op) : TKRVExprNode(op, true, false) {}
  // Codes 43 and 44: compiles `formatText` (a bad pattern raises here).
  TKRVExprNodeDateFunction(uint8_t op, const std::string& formatText, TKRVExprNodePtr argument);
  // Code 45; `part` 0 YEAR, 1 MONTH, 2 DAY, 3 HOUR, 4 MINUTE, 5 SECOND.
  TKRVExprNodeDateFunction(uint8_t op, TKRVExprNodePtr argument, uint8_t part);

  TKRVVariant& GetValue() override;
  TKRVAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;

  std::unique_ptr<TDateFormater> Formatter;
  uint8_t Part = 0;
};

// CAST (46): the argument, then the length node when one was written.
class TKRVExprNodeCast : public TKRVExprNode {
 public:
  TKRVExprNodeCast(TKRVExprNodePtr argument, TKRVExprNodePtr lengthNode, TKRVAdvancedFieldType targetType);
  // The argument converted to the target's base type; a string target keeps
  // at most the length node's value (4096 without one) characters.
  TKRVVariant& GetValue() override;
  TKRVAdvancedFieldType GetDataType() override { return TargetType; }
  // The length node's value, else for a string target a size by the
  // argument's type (30466 for types without one), else 0.
  int32_t GetDataSize() override;

  TKRVAdvancedFieldType TargetType;
  TKRVExprNode* LengthNode = nullptr;  // the second child when set
};

// CASE in its simple (with an input) and searched forms, and COALESCE. The
// lists point at nodes owned as children.
class TKRVExprNodeCase : public TKRVExprNode {
 public:
  // The searched form.
  TKRVExprNodeCase() : TKRVExprNode(true, false) {}
  // The simple form; `input` becomes the first child.
  explicit TKRVExprNodeCase(TKRVExprNodePtr input);
  // COALESCE over `arguments`, in order.
  explicit TKRVExprNodeCase(std::vector<TKRVExprNodePtr> arguments);

  void AddWhen(TKRVExprNodePtr node);
  void AddThen(TKRVExprNodePtr node);
  void SetElse(TKRVExprNodePtr node);

  // Refers to the chosen branch's value cell. Simple form: the first WHEN
  // equal to the input (NULL equals NULL, case ignored); searched form: the
  // first WHEN that is true (a NULL condition is not true); else ELSE or
  // NULL. COALESCE: the first argument that is not NULL; later ones are not
  // evaluated.
  TKRVVariant& GetValue() override;
  // The branch types combined (THEN results, then ELSE; or the arguments);
  // 0 without an error when they do not combine.
  TKRVAdvancedFieldType GetDataType() override;
  // Wraps every branch of another type in a CAST to the node's type (once),
  // then answers the largest branch size.
  int32_t GetDataSize() override;

  std::vector<TKRVExprNode*> WhenList;
  std::vector<TKRVExprNode*> ThenList;
  TKRVExprNode* ElseNode = nullptr;
  TKRVExprNode* InputNode = nullptr;
  std::vector<TKRVExprNode*> Arguments;
  uint8_t IsCoalesce = 0;

 private:
  std::vector<TKRVExprNode*> Branches() const;
  TKRVExprNode* CastBranch(TKRVExprNode* node, TKRVAdvancedFieldType type);
};

// MIMETOBIN (48): the Base64 text of its one child decoded into bytes.
class TKRVExprNodeBlob : public TKRVExprNode {
 public:
  explicit TKRVExprNodeBlob(TKRVExprNodePtr text) : TKRVExprNode(opMimeToBin, std::move(text), true, false) {}
  TKRVVariant& GetValue() override;
  TKRVAdvancedFieldType GetDataType() override { return aftString; }
  int32_t GetDataSize() override { return 0; }
};

// =, <>, >, <, >=, <= (1 to 6), or a quantified comparison with a subquery.
// The result is TRUE or FALSE, never NULL: with StrictNulls a NULL operand
// makes every comparison false; without, NULL sorts below every value and
// equals NULL (key searches, filters).
class TKRVExprNodeComparison : public TKRVExprNode {
 public:
  TKRVExprNodeComparison(uint8_t op, TKRVExprNodePtr left, TKRVExprNodePtr right, bool caseInsensitive,
                         bool partialCompare, bool strictNulls, uint8_t quantifier = 0);

  // A wide string constant compared with an ANSI string column becomes an
  // ANSI string.
  void Prepare() override;
  TKRVVariant& GetValue() override;
  bool CanUseIndex(int32_t columnNo, uint8_t conditionKind, TKRVIndexDef* indexDef, int32_t sessionId) override;
  // 20055 without field or value, 20054 for a field without a cursor, 20057
  // for an index without columns.
  void AddScanConditions(TKRVScanSearchConditionArray* conditions, TKRVIndexDef* indexDef,
                         TKRVExpression* expression) override;
  void ExtendScanCondition(TKRVScanSearchCondition* condition, TKRVIndexDef* indexDef,
                           TKRVExpression* expression) override;
  // `a = b` over two plain column references, one found once in each
  // operator. A column found more than once in the two raises 10404 (left
  // operand) or 10405 (right operand).
  bool IsJoinFieldPair(TKRVAO* leftAO, TKRVAO* rightAO) override;

  uint8_t StrictNulls;
  uint8_t Quantifier;  // 0 none, 1 ALL, 2 ANY or SOME

 private:
  // The column and the fixed value of an index search; false when the
  // comparison has no such pair. `op` is the operator as seen from the
  // column (mirrored when the column is the right operand).
  bool FieldAndValue(TKRVExprNodeFieldRef*& field, TKRVExprNode*& value, uint8_t& op);
};

// NOT, AND, OR, IN, NOT IN, EXISTS, BETWEEN, NOT BETWEEN, LIKE, NOT LIKE,
// IS NULL, IS NOT NULL (7 to 18), in three-valued logic.
class TKRVExprNodeBoolean : public TKRVExprNode {
 public:
  TKRVExprNodeBoolean(uint8_t op, std::vector<TKRVExprNodePtr> children, bool caseInsensitive,
                      bool partialCompare, const std::string& escapeText = "");
  TKRVVariant& GetValue() override;
  // IS NULL and IS NOT NULL over a column (20254 for a column without a
  // cursor, 20255 for an index without columns); other codes use no index.
  bool CanUseIndex(int32_t columnNo, uint8_t conditionKind, TKRVIndexDef* indexDef, int32_t sessionId) override;
  void AddScanConditions(TKRVScanSearchConditionArray* conditions, TKRVIndexDef* indexDef,
                         TKRVExpression* expression) override;
  void ExtendScanCondition(TKRVScanSearchCondition* condition, TKRVIndexDef* indexDef,
                           TKRVExpression* expression) override;

  std::string EscapeText;

 private:
  // NULL (-1), false (0) or true (1) of a child read as a condition.
  int Truth(int32_t index);
  int InList();
  int Between();
  int Like();
  void SetResult(int truth);
  // UPPER(text) LIKE a pattern that is its own upper case, on the text
  // itself (see Like), `text` holding no zero; -1 when the pattern is not
  // its own upper case.
  int LikeFolded(std::string_view text, std::string_view pattern);

  // What the pattern LikeFolded saw last allows, worked out once per
  // pattern instead of once per row.
  struct TLikePlan {
    bool Known = false;
    std::string Pattern;  // as the pattern's value held it
    char Escape = 0;
    bool OwnUpperCase = false;
    bool Contains = false;  // '%' literal '%', the literal below
    std::string Literal;
  };
  TLikePlan FLikePlan;
};

// True (the default): UPPER(byte text) LIKE a pattern that upper-casing
// leaves as it is matches the text where it lies, each character
// upper-cased as it is compared, instead of making its upper-cased copy
// first. Tests clear it to compare with the copy.
extern bool gKRVLikeFoldsInPlace;
// True (the default): there, a column read from a record buffer is matched
// on the buffer's bytes, and the pattern's form ('%' literal '%' or another)
// is worked out once for each pattern, not once a row. Tests clear it to
// compare with the column's value matched by the general matcher.
extern bool gKRVLikeReadsRecordText;

// +, unary -, *, / (21 to 24) and the mathematical functions (50 to 65).
// a - b is a sum with a negated child; with a DATE b and a DATE or text a
// it is the INTEGER number of days between (NULL with a NULL b, the NULL
// constant or a NULL parameter after a text too); with a DATE b and a
// TIMESTAMP a it raises 30631, as no whole number of days lies between. A
// TIMESTAMP moves by days at its time of day (TKRVVariant::Add). A DATE or
// TIMESTAMP result outside years 1 to 9999 raises 30610.
class TKRVExprNodeArithmetic : public TKRVExprNode {
 public:
  using TKRVExprNode::TKRVExprNode;
  TKRVVariant& GetValue() override;
  TKRVAdvancedFieldType GetDataType() override;

 private:
  TKRVVariant& Combine();
  void SubtractFrom(const TKRVVariant& negated);
  void MathFunction(const TKRVVariant& argument);
  void Round(const TKRVVariant& argument);
};

// Concatenation (25), UPPER, LOWER, TRIM, LTRIM, RTRIM, LENGTH, POSITION,
// SUBSTRING (26 to 33).
class TKRVExprNodeStringFunction : public TKRVExprNode {
 public:
  using TKRVExprNode::TKRVExprNode;
  TKRVVariant& GetValue() override;
  TKRVAdvancedFieldType GetDataType() override;
  // A concatenation first wraps every child of another type in a CAST to
  // its own type.
  int32_t GetDataSize() override;

 private:
  void Concatenate();
  void Position();
  void Substring();

  // The text being folded by UPPER or LOWER, kept so that a row costs no
  // allocation once the longest text has been seen.
  std::string FText;
};

// SUM, AVG, MIN, MAX, COUNT, COUNT(*) (34 to 39) over the rows of a group.
// With Distinct, SUM, AVG and COUNT take each distinct value of a group
// once.
class TKRVExprNodeAggregated : public TKRVExprNode {
 public:
  // COUNT(*).
  explicit TKRVExprNodeAggregated(uint8_t op) : TKRVExprNode(op, true, false), Sum(0) {}
  TKRVExprNodeAggregated(uint8_t op, TKRVExprNodePtr argument, bool distinct);

  TKRVVariant& GetValue() override;
  TKRVAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  bool IsAggregated() override { return true; }
  bool IsCountAll() override { return Operator == opCountAll; }
  bool CanEvaluateIn(TKRVAO* ao, TKRVAO* outerAO, TKRVCursor* outerCursor, uint8_t flag) override;
  void ResetAggregate() override;
  void Accumulate() override;
  void SetAggregateCount(int32_t count) override { Count = count; }
  bool UsesOnlyFields(const std::vector<std::string>&) override { return true; }

  int32_t Count = 0;
  uint8_t Distinct = 0;
  TKRVVariant Sum;

 private:
  // True when `value` was not seen before in this group (and remembers it).
  bool FirstOccurrence(const TKRVVariant& value);
  // Where a SUM's argument, a column of a whole-number type read through
  // an operator, lies in the records of its data set: found at each
  // group's start; DataSet null where the argument is read through its
  // node.
  struct TRawArgument {
    TKRVExprNodeField* Field = nullptr;
    TKRVDataSet* DataSet = nullptr;
    int32_t FieldNo = -1;
    int32_t Offset = 0;
    TKRVBaseFieldType Type = 0;
    // The chain to DataSet passes no join: it need not be followed per row.
    bool Fixed = false;
  };
  TRawArgument FRaw;
  // The raw arguments added since the running total last took them,
  // wrapping as LARGEINT addition does; the total takes them (FlushRawSum)
  // before it is read or changed any other way.
  int64_t FRawSum = 0;
  bool FRawPending = false;
  void FindRawArgument();
  // The current row's argument read where it lies and added to FRawSum:
  // true when the row is taken (a NULL adds nothing), false where the
  // general path must take it (no raw argument, or no running LARGEINT
  // total yet).
  bool AddRawArgument();
  void FlushRawSum();
  struct TValueLess {
    bool operator()(const std::unique_ptr<TKRVVariant>& a, const std::unique_ptr<TKRVVariant>& b) const;
  };
  std::set<std::unique_ptr<TKRVVariant>, TValueLess> FSeen;
};
