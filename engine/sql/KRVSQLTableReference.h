// A table reference of a FROM clause: a stored table, a join of two
// references, or a derived table (a query in parentheses). Joins nest to
// the left: a JOIN b JOIN c is ((a, b), c). A reference owns its children,
// its USING list, its ON condition, its subquery and the connection made to
// open a table of another database file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/foundation/KRVMetaData.h"
#include "engine/sql/KRVExpression.h"
#include "engine/sql/KRVSQLCommand.h"

struct TKRVClosedTableSlot;

class TKRVTableReference {
 public:
  enum : uint8_t { kTable = 0, kJoin = 1, kDerivedTable = 2 };
  enum : uint8_t { kCross = 0, kInner = 1, kLeft = 2, kRight = 3, kFull = 4 };

  TKRVTableReference();
  ~TKRVTableReference();
  TKRVTableReference(const TKRVTableReference&) = delete;
  TKRVTableReference& operator=(const TKRVTableReference&) = delete;

  // Turns this reference into a join: its current contents move into a new
  // Left, `right` becomes Right, and the join's settings are stored (each
  // may be nullptr).
  void MakeJoin(std::unique_ptr<TKRVTableReference> right, uint8_t joinType,
                std::unique_ptr<TKRVSQLExpression> onCondition, std::unique_ptr<TKRVStringList> usingList,
                bool natural);
  // Kind becomes derived table and the query statement is built and parsed
  // from the lexer's current token (`(` or SELECT) by the registered query
  // statement class (30591 without one).
  void MakeDerivedTable(TKRVLexer* lexer, TKRVQuery* query);

  uint8_t Kind = kTable;
  std::string DatabaseName;  // another database file holding the table
  std::string TableName;
  std::string Alias;
  std::string Password;
  uint8_t InMemory = 0;
  uint8_t Natural = 0;
  uint8_t JoinType = kCross;
  std::unique_ptr<TKRVTableReference> Left;
  std::unique_ptr<TKRVTableReference> Right;
  std::unique_ptr<TKRVStringList> UsingList;
  std::unique_ptr<TKRVSQLExpression> OnCondition;
  std::unique_ptr<TKRVSQLCommand> Subquery;
  // The connection made to open a table of another database file; freed
  // with the reference (its own type's deleter).
  std::shared_ptr<void> ExternalDatabase;
  // A stored table of the statement's own database: the table component
  // the last run's leaf closed, for the next run to open again.
  std::shared_ptr<TKRVClosedTableSlot> ClosedTable;
};
