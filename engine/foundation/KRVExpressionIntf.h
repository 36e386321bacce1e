// What the storage engine and the client's local cursor ask of the SQL
// engine's expressions: default values of columns, cursor filters, the key
// and field comparisons of Locate and LocateValue, the comparisons of a
// filter that an index can serve, and the test whether a stored default is
// an expression.
//
// The SQL engine sits above the storage engine and the client, so this
// layer only declares the interface. The SQL engine supplies the implementation when the engine's
// modules start (KRVRegisterExpressionServices). Until it has, no expression
// can be created and no default value counts as an expression.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/KRVTypes.h"

class TKRVVariant;
class TKRVCursor;
class TKRVPlatformVariant;
class TKRVIndexDef;
class TKRVIndexDefs;
class TKRVScanSearchCondition;
class TKRVScanSearchConditionArray;

// A parsed expression: a tree with a root node, or empty (no tree). The
// creator owns it. Every operation below works on this object's own tree.
class TKRVExpression {
 public:
  // Opaque node of the tree, owned by the SQL engine's code.
  class TNode;

  virtual ~TKRVExpression() = default;

  // Lexes and parses `text` into this expression's tree. True when the whole
  // text was one expression; a parse error gives false, never an exception.
  // The parsed tree stays in the object after the call (default values rely
  // on that).
  virtual bool IsValidExpression(const std::string& text) = 0;
  // The root's value, owned by the expression; nullptr without a root. With
  // `keepType` false a NULL result is answered as the Boolean false; with
  // true the NULL value itself.
  virtual TKRVVariant* GetValue(bool keepType) = 0;
  // The root's value as a Boolean. No root raises 30110 "Value is Null"; a
  // NULL (unknown) condition counts as false.
  virtual bool GetBooleanValue() = 0;
  // Points every field reference at a memory record buffer and prepares the
  // tree again; the storage engine passes flag 0. Nothing without a root.
  virtual void SetRecordBuffer(uint8_t* recordBuffer, int32_t flag) = 0;
  // No root, or a root AND / OR node without children.
  virtual bool IsEmpty() = 0;
  // The table field numbers whose values and NULL bits the expression reads
  // from the record buffer it was given (SetRecordBuffer), added to
  // `fieldNos`; false when it may read more of the record than that (a
  // subquery sees the whole record), and always in this base.
  virtual bool GetRecordFields(std::vector<int32_t>& fieldNos);
  // Binds the field references to `cursor`'s columns and prepares the tree
  // again; `a` and `b` come unchanged from TKRVCursor::SetFilterExpression.
  virtual void BindCursor(TKRVCursor* cursor, bool a, bool b) = 0;
  // Appends to `conditions` one index scan condition for each AND-connected
  // comparison or NULL test and each index of `indexDefs` that can serve it on
  // its first column (temporary indexes only of `sessionID`). Raises 20054,
  // 20055, 20254 "Pointer is nil" and 20057, 20255 "Invalid index for search".
  virtual void ExtractScanConditions(TKRVIndexDefs* indexDefs, TKRVScanSearchConditionArray* conditions,
                                     int32_t sessionID) = 0;
  // Extends `condition` by the first AND-connected comparison that serves
  // `indexDef`'s column at the condition's key-field count with its operator;
  // true when one was added.
  virtual bool ExtendScanCondition(TKRVScanSearchCondition* condition, TKRVIndexDef* indexDef) = 0;
  // Takes out of the tree every comparison node that the conditions at
  // positions `first` and `second` took from this expression (the nodes are
  // not freed).
  virtual void RemoveUsedConditions(TKRVScanSearchConditionArray* conditions, int32_t first, int32_t second) = 0;
  // Puts `node` back: appended to the root's children, or the new root.
  virtual void RestoreConditionNode(TNode* node) = 0;

  // ---- the local cursor's filter and searches ----
  // Parses `text` as a record filter on `cursor` (may be nullptr), with the
  // options reaching every comparison and LIKE; a parse error is raised with
  // the parser's code. Tokens after the condition are left unread.
  virtual void ParseFilter(TKRVCursor* cursor, const std::string& text, bool caseInsensitive,
                           bool partialCompareAllowed) = 0;
  // After ParseFilter: true when tokens were left after the condition.
  virtual bool FilterLeftTokensOver() const = 0;
  // The key search of Locate and Lookup: field = value over the `;`-separated
  // names, one key value per name (a variant array for several).
  virtual void CreateKeyExpression(TKRVCursor* cursor, const std::string& fieldNames,
                                   const TKRVPlatformVariant& keyValues, bool caseInsensitive, bool partialCompare) = 0;
  // LocateValue's test: the field compared with `value` by the comparison
  // code `op`.
  virtual void CreateFieldComparison(TKRVCursor* cursor, const std::string& fieldName, uint8_t op,
                                     const TKRVVariant& value) = 0;
};

// The SQL engine's side of the interface.
struct TKRVExpressionServices {
  // A new empty expression, owned by the caller.
  std::unique_ptr<TKRVExpression> (*CreateExpression)() = nullptr;
  // See IsExpressionDefault.
  bool (*IsExpressionDefault)(const TKRVVariant& value, TKRVAdvancedFieldType fieldType) = nullptr;
};

// Called once by the SQL engine when the engine's modules start, before any
// session exists; passing empty services unregisters (tests).
void KRVRegisterExpressionServices(const TKRVExpressionServices& services);

// A new empty expression; nullptr while no SQL engine is registered.
std::unique_ptr<TKRVExpression> KRVCreateExpression();

// True only for a non-NULL, non-empty string value whose text parses
// completely as one expression evaluating to a value whose text differs from
// the literal text (a function call, for example). False for every other
// value, when parsing fails, and while no SQL engine is registered. In a
// column of date, time or date-time type (`fieldType`, 0 when unknown) a
// text that reads as a literal of that type is a literal.
bool IsExpressionDefault(const TKRVVariant& value, TKRVAdvancedFieldType fieldType = 0);
