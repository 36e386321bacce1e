// One SQL expression of the engine: the tree of expression nodes built from
// a lexer's tokens by recursive descent, and the services through which
// cursors, the storage layers and the relational operators use it (filters,
// defaults, check constraints, index scan conditions, binding, aggregation).
//
// Grammar, loosest binding first: OR < AND < NOT < predicates (comparison,
// quantified comparison, LIKE, IS NULL, BETWEEN, IN, EXISTS) < value
// expressions; within values "*" and "/" bind tighter than "+" and "-", a
// unary sign tightest; "||" (and "+" between texts) forms one flat
// concatenation; two-operand operators associate to the left. A rule either
// answers a node or answers none after freeing what it built; errors are
// raised only where the text can be nothing else.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/KRVExpressionIntf.h"
#include "engine/sql/KRVExprNode.h"
#include "engine/sql/KRVLexer.h"

class TKRVBaseSession;
class TKRVQuery;
class TKRVPlatformVariant;
class TKRVFieldDefs;

// Nesting deeper than this (parentheses, function arguments, operator
// chains through parentheses) is refused with 30530 instead of running the
// stack out.
inline constexpr int32_t kKRVMaxExpressionDepth = 400;
// SELECTs open inside each other (subqueries, derived tables) beyond this
// are refused with 30530 too: each level holds a whole statement's parse
// and, when it runs, its own operator tree on the stack.
inline constexpr int32_t kKRVMaxSelectDepth = 48;

// Builds the node of a subquery that starts at the lexer's SELECT; supplied
// by the layer that runs SELECT statements. Without one, SELECT after a `(`
// parses as nothing.
using TKRVSubqueryFactory = std::function<TKRVExprNodePtr(TKRVLexer* lexer, TKRVQuery* query,
                                                           bool mustHaveOneColumn, bool mustHaveOneRow)>;
TKRVSubqueryFactory KRVRegisterSubqueryFactory(TKRVSubqueryFactory factory);

class TKRVSQLExpression : public TKRVExpression {
 public:
  // Empty: no root, no lexer, StrictNulls 1.
  TKRVSQLExpression() = default;
  // Owns `root` (conditions moved between operators).
  explicit TKRVSQLExpression(TKRVExprNodePtr root) : FRoot(std::move(root)) {}
  ~TKRVSQLExpression() override = default;

  TKRVExprNode* Root() const { return FRoot.get(); }
  void SetRoot(TKRVExprNodePtr root) { FRoot = std::move(root); }
  TKRVExprNodePtr TakeRoot() { return std::move(FRoot); }
  void Clear() { FRoot.reset(); }

  // ---- parsing ----
  // A search condition from the lexer's current token; flattens a root AND
  // and prepares when Cursor is set. 30118 without a token, 30066 when no
  // condition starts there. The lexer stays on the token after it.
  void ParseCondition(TKRVQuery* query, TKRVLexer* lexer);
  // A value expression from the current token; Root stays nullptr when none
  // starts there. 30136 without a token.
  void ParseValue(TKRVQuery* query, TKRVLexer* lexer);
  // A subquery only (any number of `(` before SELECT); 30497 without a
  // token.
  void ParseSubquery(TKRVQuery* query, TKRVLexer* lexer);
  // A record filter on `cursor` (may be nullptr): lexed privately, no
  // parameters; 30119 for a text without statements. Tokens after the
  // condition are ignored.
  void ParseFilter(TKRVCursor* cursor, const std::string& text, bool caseInsensitive,
                   bool partialCompareAllowed) override;
  // After ParseFilter: true when tokens were left after the condition (the
  // text was not one condition; "ID >= AND" parses as "ID").
  bool FilterLeftTokensOver() const override { return FilterLeftTokens; }
  // True when `text` is exactly one value expression; the tree stays.
  bool IsValidExpression(const std::string& text) override;

  // ---- builders for cursors ----
  // Field = value comparisons (StrictNulls clear) over the `;`-separated
  // names, for Locate and Lookup: a variant array gives one key value per
  // element (an AND over the comparisons, also for one element), any other
  // value one key (the comparison alone). 30112 when the counts differ. A
  // number searched in a date or time column is a platform date-time value.
  void CreateKeyExpression(TKRVCursor* cursor, const std::string& fieldNames, const TKRVPlatformVariant& keyValues,
                           bool caseInsensitive, bool partialCompare) override;
  void CreateFieldComparison(TKRVCursor* cursor, const std::string& fieldName, uint8_t op,
                             const TKRVVariant& value) override;

  // ---- evaluation ----
  TKRVVariant* GetValue(bool keepNull) override;
  bool GetBooleanValue() override;

  // ---- binding ----
  void BindToAO(TKRVAO* ao, TKRVAO* outerAO, TKRVCursor* outerCursor);
  void BindCursor(TKRVCursor* cursor, bool a, bool b) override;
  void BindCursor(TKRVCursor* cursor, TKRVAO* ao, TKRVCursor* outerCursor);
  void SetRecordBuffer(uint8_t* recordBuffer, int32_t flag) override;
  // Binds every column reference to a bare record layout (a table's field
  // definitions with their memory offsets), for filters, defaults and check
  // constraints evaluated on records without a cursor. 30115 for a name the
  // definitions do not have.
  void BindToFieldDefs(const TKRVFieldDefs& fieldDefs);

  // ---- forwarded node operations ----
  void ExecuteRow();
  TKRVVariant* GetRowValue(int32_t index);
  bool IsAggregated();
  bool IsCountAll();
  void ResetAggregate();
  void Accumulate();
  void SetAggregateCount(int32_t count);
  TKRVAdvancedFieldType GetDataType();
  int32_t GetDataSize();
  int32_t GetExtraSize();
  void ResolveSelectListAliases(TKRVSelectListItem* items, int32_t highIndex);
  bool UsesOnlyFields(const std::vector<std::string>& fieldList);
  // The field numbers of the column references that read the record buffer
  // (not the outer references); false when a subquery is in the tree or a
  // reference is not bound to a field.
  bool GetRecordFields(std::vector<int32_t>& fieldNos) override;

  // ---- shape ----
  bool IsEmpty() override;
  bool IsField() const;
  bool HasTopLevelField() const;
  // 30198 when the root is no column reference.
  void GetFieldName(std::string& tableName, std::string& fieldName) const;

  // ---- combining and moving conditions ----
  // Moves `other`'s root into this expression (AND-combined, flattened).
  void AddCondition(TKRVSQLExpression& other);
  // Hands every conjunct that `ao` (or, as outer references, `outerAO` /
  // `outerCursor`) can evaluate to that operator, the operator's inputs
  // first when `recurse` is set (not below an outer join), so each conjunct
  // lands on the lowest operator that supplies all its columns.
  void DistributeConditions(TKRVAO* ao, TKRVAO* outerAO, TKRVCursor* outerCursor, bool recurse, uint8_t flag);
  // Takes the `a = b` conjuncts joining a column of `leftAO` with one of
  // `rightAO` out of the tree (they are freed) and lists their columns;
  // answers how many.
  int32_t ExtractJoinFieldPairs(TKRVAO* leftAO, TKRVAO* rightAO, std::vector<TKRVSelectListItem>& firstFields,
                                std::vector<TKRVSelectListItem>& secondFields);

  // ---- index search ----
  void ExtractScanConditions(TKRVIndexDefs* indexDefs, TKRVScanSearchConditionArray* conditions,
                             int32_t sessionID) override;
  // Whether some conjunct could start a key search on one of `indexDefs`
  // (an equality, a range or a NULL test on an index's first column with a
  // value fixed during the scan). Records nothing and needs no cursor, so a
  // statement can ask before the tree is opened; temporary indexes do not
  // count.
  bool CanUseAnyIndex(TKRVIndexDefs* indexDefs);
  bool ExtendScanCondition(TKRVScanSearchCondition* condition, TKRVIndexDef* indexDef) override;
  void RemoveUsedConditions(TKRVScanSearchConditionArray* conditions, int32_t first, int32_t second) override;
  void RestoreConditionNode(TNode* node) override;

  // ---- fields of the parse ----
  TKRVLexer* Lexer = nullptr;
  TToken Token;
  TKRVCursor* Cursor = nullptr;
  TKRVQuery* Query = nullptr;
  uint8_t CaseInsensitive = 0;
  uint8_t PartialCompareAllowed = 0;
  uint8_t StrictNulls = 1;
  bool FilterLeftTokens = false;
  uint8_t InMemory = 0;
  std::string DatabaseName;
  std::string SessionName;
  TKRVBaseSession* EngineSession = nullptr;

 private:
  class TParser;
  friend class TParser;
  // The query's database, session and InMemory, for LASTAUTOINC.
  void TakeQueryPlace(TKRVQuery* query);
  void FlattenAnd();
  void PrepareRoot();

  TKRVExprNodePtr FRoot;
  // Nodes a chosen scan condition took out of the tree, kept here until they
  // are restored so that nothing leaks when a scan ends early.
  std::vector<TKRVExprNodePtr> FTaken;
};

// Splits `text` at `;` into trimmed, upper-cased names; the piece after a
// final `;` is dropped.
void SplitFieldList(std::vector<std::string>& list, const std::string& text);

// Whether a stored default text is an expression (NOW, 1 + 1, 'abc') rather
// than a literal (12, a plain word). `fieldType` is the column's advanced
// type: in a date, time or date-time column a text that reads as a literal
// of that type is a literal, not arithmetic.
bool KRVIsExpressionDefault(const TKRVVariant& value, TKRVAdvancedFieldType fieldType = 0);

// Registers this engine's expressions as the storage layers' expression
// services (start of the SQL module).
void KRVRegisterSQLExpressionServices();
// Gives the SQL module its start work. Done when the program starts (static
// initialisation of this file); calling it again changes nothing.
void KRVRegisterSQLModule();

// A compact text of a tree for tests and diagnostics: constants as written
// ('text', 12, NULL, D2024-01-31), columns by name, other nodes as their
// operator code and children: 21(a,22(b)).
std::string KRVExprTreeText(const TKRVExprNode* node);
