/*
 * Builds and tears down the tree behind a FROM clause. A reference grows in place: MakeJoin pushes
 * its old contents one level down and makes the object the join above them, while MakeDerivedTable
 * hangs a whole query under it. Ownership runs downwards, so destroying the root frees the tree.
 */
#include "engine/sql/KRVSQLTableReference.h"

#include "engine/foundation/KRVExcept.h"
#include "engine/sql/KRVExpression.h"
#include "engine/sql/KRVSQLMessages.h"
#include "engine/sql/KRVSQLProcessor.h"

TKRVTableReference::TKRVTableReference() = default;

TKRVTableReference::~TKRVTableReference() {
  // Children before the connection their tables may use.
  Subquery.reset();
  OnCondition.reset();
  Left.reset();
  Right.reset();
  ExternalDatabase.reset();
}

void TKRVTableReference::MakeJoin(std::unique_ptr<TKRVTableReference> right, uint8_t joinType,
                                  std::unique_ptr<TKRVSQLExpression> onCondition,
                                  std::unique_ptr<TKRVStringList> usingList, bool natural) {
  // Only the contents move, so a pointer held to the root stays good as joins pile up. For a JOIN
  // b JOIN c the first call gives (a, b); the second moves that join into Left and puts c in
  // Right.
  auto left = std::make_unique<TKRVTableReference>();
  left->Kind = Kind;
  left->DatabaseName = std::move(DatabaseName);
  left->TableName = std::move(TableName);
  left->Alias = std::move(Alias);
  left->Password = std::move(Password);
  left->InMemory = InMemory;
  left->Natural = Natural;
  left->JoinType = JoinType;
  left->Left = std::move(Left);
  left->Right = std::move(Right);
  left->UsingList = std::move(UsingList);
  left->OnCondition = std::move(OnCondition);
  left->Subquery = std::move(Subquery);
  left->ExternalDatabase = std::move(ExternalDatabase);
  left->ClosedTable = std::move(ClosedTable);
  // A moved-from string has an unspecified value, so the names are cleared by hand: the join must
  // not carry the name, alias or password of its former table.
  DatabaseName.clear();
  TableName.clear();
  Alias.clear();
  Password.clear();
  InMemory = 0;
  Kind = kJoin;
  Left = std::move(left);
  Right = std::move(right);
  JoinType = joinType;
  OnCondition = std::move(onCondition);
  UsingList = std::move(usingList);
  Natural = natural ? 1 : 0;
}

void TKRVTableReference::MakeDerivedTable(TKRVLexer* lexer, TKRVQuery* query) {
  // Looked up before Kind changes, so a raise here leaves the reference as it was.
  TKRVSQLCommandFactory factory = KRVSQLCommandFactory(TKRVSQLCommandKind::Select);
  if (!factory) {
    TToken token;
    lexer->GetCurrentToken(token);
    KRVRaise(gSQLMessages, 30591, {token.Text, token.Line, token.Column});
  }
  Kind = kDerivedTable;
  Subquery = factory(lexer, query);
}
