/*
 * Parses a query expression into a binary tree whose leaves are SELECT blocks, then turns that
 * tree into relational operators. Parsing descends through ParseExpression, ParseTerm and
 * ParsePrimary, one level per binding strength, and MakeSetOperation grows the tree in place. The
 * blocks move the same lexer, so Refresh must follow a block's parse before Token is looked at.
 * BuildAO, IsSimpleSelect and the run-again path all read FRootNode, so ParseQuery has to come
 * first.
 */
#include "engine/sql/KRVSQLUnion.h"

#include "engine/sql/KRVAO.h"
#include "engine/sql/KRVAOUnion.h"
#include "engine/sql/KRVSQLSelect.h"
#include "engine/sql/KRVSelectMessages.h"

// ---------------------------------------------------------------- nodes

TKRVQueryExprNode::TKRVQueryExprNode() = default;
TKRVQueryExprNode::~TKRVQueryExprNode() = default;

void TKRVQueryExprNode::MakeSetOperation(uint8_t kind, std::unique_ptr<TKRVQueryExprNode> right,
                                         std::unique_ptr<TKRVStringList> columns, bool corresponding, bool all) {
  // The old contents go down whole, so a node that was a leaf gives its block to the new left
  // child and keeps a null Select. Kind therefore has to be tested before Select, Left or Right is
  // followed.
  auto left = std::make_unique<TKRVQueryExprNode>();
  left->Kind = Kind;
  left->Left = std::move(Left);
  left->Right = std::move(Right);
  left->All = All;
  left->Corresponding = Corresponding;
  left->CorrespondingColumns = std::move(CorrespondingColumns);
  left->Select = std::move(Select);
  Kind = kind;
  Left = std::move(left);
  Right = std::move(right);
  CorrespondingColumns = std::move(columns);
  Corresponding = corresponding;
  All = all;
}

bool TKRVQueryExprNode::IsSimpleSelect() const {
  if (Kind == kKRVQueryLeaf) return Select->IsSimpleSelect();
  return Left->IsSimpleSelect() && Right->IsSimpleSelect();
}

// Only the table name tells whether a block has an INTO; one such block anywhere in the tree is
// enough.
bool TKRVQueryExprNode::HasInto() const {
  if (Kind == kKRVQueryLeaf) return !Select->IntoTableName.empty();
  return Left->HasInto() || Right->HasInto();
}

TKRVQueryExprNode* TKRVQueryExprNode::RightmostLeaf() { return Kind == kKRVQueryLeaf ? this : Right->RightmostLeaf(); }

// ---------------------------------------------------------------- statement

TKRVSQLUnion::TKRVSQLUnion(TKRVLexer* lexer, TKRVQuery* query) : TKRVSQLCursorCommand(lexer, query) {}

TKRVSQLUnion::~TKRVSQLUnion() {
  // The tree reads tables through connections the blocks own.
  FreeRoot();
  FRootNode.reset();
}

void TKRVSQLUnion::Parse() {
  // Remembered so that a later run can tell whether the lexer still stands on the statement this
  // tree was parsed from.
  FStatementIndex = Lexer->CurrentStatement();
  Refresh();
  if (AtEnd()) KRVRaise(gSelectMessages, 30155);
  ParseQuery();
  Lexer->MoveTo(Lexer->GetPosition() - 1);
  GetCurrentToken();
}

bool TKRVSQLUnion::KeepsParse() {
  // Worked out on the first call and cached, as the answer rests on the shape of the statement and
  // not on the parameter values. IntoTableName is tested here because ParseQuery has already moved
  // the INTO out of the block.
  if (FKeepsParse < 0) {
    const bool keeps = FStatementIndex >= 0 && FRootNode && FRootNode->Kind == kKRVQueryLeaf &&
                       IntoTableName.empty() &&
                       FRootNode->Select->CanParseConditionsAgain(Lexer->Statement(FStatementIndex));
    FKeepsParse = keeps ? 1 : 0;
  }
  return FKeepsParse != 0;
}

bool TKRVSQLUnion::TakeParamsForRunAgain(const TKRVSQLParams& params) {
  // The order matters: TakeParamValues writes into the lexer's tokens, so it comes last, once the
  // parse is known to be reusable and the statement to be the right one. On false the caller
  // cannot rely on this parse for the new values.
  if (!KeepsParse() || Lexer->CurrentStatement() != FStatementIndex || !Lexer->TakeParamValues(params)) return false;
  // The old operator tree goes before the conditions are replaced, since building it used up the
  // previous ones.
  FreeRoot();
  FRootNode->Select->ParseConditionsAgain();
  return true;
}

void TKRVSQLUnion::ParseQuery() {
  Refresh();
  FRootNode = ParseExpression();
  if (AtWord("ORDER")) ParseOrderBy();
  if (SortSpecs.empty() && FRootNode->Kind != kKRVQueryLeaf && FRootNode->Right->Kind == kKRVQueryLeaf)
    SortSpecs = FRootNode->Right->Select->TakeSortSpecs();
  // INTO belongs to the statement as a whole, so a block inside a set operation may not have one.
  if (FRootNode->Kind != kKRVQueryLeaf && FRootNode->HasInto()) KRVRaise(gSelectMessages, 20272);
  if (FRootNode->Kind == kKRVQueryLeaf) {
    TKRVSQLSelect& select = *FRootNode->Select;
    // A lone block hands its INTO to the statement and is then cleared, so the target is held in
    // one place only.
    IntoDatabaseName = select.IntoDatabaseName;
    IntoTableName = select.IntoTableName;
    IntoImmediate = select.IntoImmediate;
    Flag = select.Flag;
    select.IntoDatabaseName.clear();
    select.IntoTableName.clear();
    select.IntoImmediate = false;
    select.Flag = 0;
  }
}

// Looping here, instead of recursing on the right, makes the operators left-associative. Each
// right operand is a full term, so INTERSECT is already bound inside it: a UNION b INTERSECT c
// gives (a, (b, c)).
std::unique_ptr<TKRVQueryExprNode> TKRVSQLUnion::ParseExpression() {
  std::unique_ptr<TKRVQueryExprNode> node = ParseTerm();
  for (;;) {
    uint8_t kind;
    if (AtWord("UNION"))
      kind = kKRVQueryUnion;
    else if (AtWord("MINUS") || AtWord("EXCEPT"))
      kind = kKRVQueryExcept;
    else
      return node;
    Advance();
    bool all = false, corresponding = false;
    std::unique_ptr<TKRVStringList> columns;
    ParseSetOptions(all, corresponding, columns);
    node->MakeSetOperation(kind, ParseTerm(), std::move(columns), corresponding, all);
  }
}

std::unique_ptr<TKRVQueryExprNode> TKRVSQLUnion::ParseTerm() {
  std::unique_ptr<TKRVQueryExprNode> node = ParsePrimary();
  while (AtWord("INTERSECT")) {
    Advance();
    bool all = false, corresponding = false;
    std::unique_ptr<TKRVStringList> columns;
    ParseSetOptions(all, corresponding, columns);
    node->MakeSetOperation(kKRVQueryIntersect, ParsePrimary(), std::move(columns), corresponding, all);
  }
  return node;
}

std::unique_ptr<TKRVQueryExprNode> TKRVSQLUnion::ParsePrimary() {
  if (Token.Kind == tktLeftParenthesis) {
    // Lives until this function returns, so it spans the recursive ParseExpression and nested
    // parentheses stack up one of these per level.
    TKRVParseNesting nesting(Lexer, false);
    Advance();
    // The inner expression comes back as one node, which lets parentheses override the binding: (a
    // UNION b) INTERSECT c puts the union to the left of the INTERSECT.
    std::unique_ptr<TKRVQueryExprNode> node = ParseExpression();
    if (Token.Kind == tktRightParenthesis) Advance();
    return node;
  }
  if (!AtWord("SELECT")) SelExpected(30194, "SELECT");
  auto node = std::make_unique<TKRVQueryExprNode>();
  node->Select = std::make_unique<TKRVSQLSelect>(Lexer, Query);
  node->Select->Parse();
  Refresh();
  return node;
}

// Both options may be absent, and then nothing is consumed. Columns stays null unless BY follows
// CORRESPONDING, which is how BuildNode tells a named list from plain CORRESPONDING.
void TKRVSQLUnion::ParseSetOptions(bool& all, bool& corresponding, std::unique_ptr<TKRVStringList>& columns) {
  if (AtWord("ALL")) {
    all = true;
    Advance();
  }
  if (!AtWord("CORRESPONDING")) return;
  corresponding = true;
  Advance();
  if (!AtWord("BY")) return;
  Advance();
  if (Token.Kind != tktLeftParenthesis) SelExpected(30193, "(");
  Advance();
  columns = std::make_unique<TKRVStringList>();
  ParseNameList(*columns);
  Advance();
  if (Token.Kind == tktRightParenthesis) Advance();
}

// ---------------------------------------------------------------- building

bool TKRVSQLUnion::IsSimpleSelect() { return FRootNode->IsSimpleSelect(); }

std::unique_ptr<TKRVAO> TKRVSQLUnion::BuildNode(TKRVQueryExprNode& node, TKRVQuery* query, bool requestLive,
                                                TKRVAO* outer1, TKRVCursor* outer2, bool allowOpenConditions) {
  if (node.Kind == kKRVQueryLeaf) return node.Select->BuildAO(query, requestLive, outer1, outer2, allowOpenConditions);
  // The operands are results of their own (never a live table).
  std::unique_ptr<TKRVAO> left = BuildNode(*node.Left, query, false, outer1, outer2, allowOpenConditions);
  std::unique_ptr<TKRVAO> right = BuildNode(*node.Right, query, false, outer1, outer2, allowOpenConditions);
  TKRVFields columns;
  if (node.CorrespondingColumns)
    for (const std::string& name : *node.CorrespondingColumns) columns.Add(std::string(), name);
  // EXCEPT is the fallback of this chain, so a new node kind needs a branch of its own or it would
  // be built as an EXCEPT.
  const uint8_t type = node.Kind == kKRVQueryUnion ? kKRVSetUnion
                       : node.Kind == kKRVQueryIntersect ? kKRVSetIntersect
                                                          : kKRVSetExcept;
  // The column list is passed as null when no BY list was given. The flag after it is the opposite
  // of ALL, which in SQL is what keeps duplicates.
  return std::make_unique<TKRVAOUnion>(std::move(left), std::move(right), columns.Count() ? &columns : nullptr,
                                       !node.All, node.Corresponding, outer1, outer2, type);
}

std::unique_ptr<TKRVAO> TKRVSQLUnion::BuildAO(TKRVQuery* query, bool requestLive, TKRVAO* outer1, TKRVCursor* outer2,
                                              bool allowOpenConditions) {
  FBuildQuery = query;
  if (FRootNode->Kind == kKRVQueryLeaf) {
    // A lone block may be read straight from its table (see MayStream);
    // it checks the rest of the shape itself, this ORDER BY included.
    TKRVSQLSelect& select = *FRootNode->Select;
    // Assigned on every build, so a request from an earlier run does not linger. An INTO target,
    // an outer row source or a live request each rules streaming out.
    select.StreamRequested = MayStream && StreamResults && !requestLive && IntoTableName.empty() && !outer1 && !outer2;
    // Points into this object, so the block may use it only while this statement exists.
    select.StreamOrder = &SortSpecs;
  }
  std::unique_ptr<TKRVAO> root = BuildNode(*FRootNode, query, requestLive, outer1, outer2, allowOpenConditions);
  ApplyOrderBy(*root);
  return root;
}
