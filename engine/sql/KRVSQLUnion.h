// TKRVSQLUnion: the query statement, a tree of SELECT blocks joined by UNION,
// EXCEPT (also written MINUS) and INTERSECT, with an ORDER BY and INTO of
// its own. INTERSECT binds tighter than the other two; all are
// left-associative: a UNION b UNION c is ((a, b), c).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/foundation/KRVMetaData.h"
#include "engine/sql/KRVSQLCursorCommand.h"
#include "engine/sql/KRVSQLProcessor.h"

class TKRVSQLSelect;

enum : uint8_t { kKRVQueryLeaf = 0, kKRVQueryUnion = 1, kKRVQueryExcept = 2, kKRVQueryIntersect = 3 };

// One node of the set-operation tree.
struct TKRVQueryExprNode {
  TKRVQueryExprNode();
  ~TKRVQueryExprNode();
  TKRVQueryExprNode(const TKRVQueryExprNode&) = delete;
  TKRVQueryExprNode& operator=(const TKRVQueryExprNode&) = delete;

  // The node's contents move into a new left child; `right` becomes the
  // right child and the node takes the operation.
  void MakeSetOperation(uint8_t kind, std::unique_ptr<TKRVQueryExprNode> right,
                        std::unique_ptr<TKRVStringList> columns, bool corresponding, bool all);
  bool IsSimpleSelect() const;
  bool HasInto() const;
  // The leaf whose block was parsed last (the rightmost leaf).
  TKRVQueryExprNode* RightmostLeaf();

  uint8_t Kind = kKRVQueryLeaf;
  std::unique_ptr<TKRVQueryExprNode> Left;
  std::unique_ptr<TKRVQueryExprNode> Right;
  bool All = false;
  bool Corresponding = false;
  std::unique_ptr<TKRVStringList> CorrespondingColumns;
  std::unique_ptr<TKRVSQLSelect> Select;
};

// A query of one SELECT block whose shape allows it (see
// TKRVSQLSelect::CanParseConditionsAgain) runs again with new parameter
// values with only its conditions parsed anew.
class TKRVSQLUnion : public TKRVSQLCursorCommand, public TKRVSQLRunAgain {
 public:
  TKRVSQLUnion(TKRVLexer* lexer, TKRVQuery* query);
  ~TKRVSQLUnion() override;

  TKRVSQLRunAgain* RunAgain() override { return this; }
  bool KeepsParse() override;
  // Copies the values into the lexer's tokens and parses the conditions
  // again from them; frees the last result first.
  bool TakeParamsForRunAgain(const TKRVSQLParams& params) override;

  // The statement: ParseQuery, then the cursor steps back onto the last
  // token used (what follows is left over).
  void Parse() override;
  // A query expression from the current token; leaves the current token on
  // the first one after it (derived tables parse through here).
  void ParseQuery();
  bool IsSimpleSelect() override;
  std::unique_ptr<TKRVAO> BuildAO(TKRVQuery* query, bool requestLive, TKRVAO* outer1, TKRVCursor* outer2,
                                  bool allowOpenConditions) override;

  TKRVQueryExprNode* RootNode() const { return FRootNode.get(); }

 private:
  std::unique_ptr<TKRVQueryExprNode> ParseExpression();
  std::unique_ptr<TKRVQueryExprNode> ParseTerm();
  std::unique_ptr<TKRVQueryExprNode> ParsePrimary();
  // [ALL] [CORRESPONDING [BY ( columns )]] after a set operator.
  void ParseSetOptions(bool& all, bool& corresponding, std::unique_ptr<TKRVStringList>& columns);
  std::unique_ptr<TKRVAO> BuildNode(TKRVQueryExprNode& node, TKRVQuery* query, bool requestLive, TKRVAO* outer1,
                                    TKRVCursor* outer2, bool allowOpenConditions);

  std::unique_ptr<TKRVQueryExprNode> FRootNode;
  int32_t FStatementIndex = -1;  // the lexer's statement parsed
  int8_t FKeepsParse = -1;       // -1 until asked
};
