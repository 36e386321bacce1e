// TKRVSQLSelect: one SELECT block. It parses the select list, DISTINCT and
// TOP, INTO, the FROM clause with joins and derived tables, WHERE, GROUP BY,
// HAVING and ORDER BY, and builds the tree of relational operators that
// computes its result. A block never runs alone: a query statement is a
// TKRVSQLUnion whose leaves are blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/KRVMetaData.h"
#include "engine/sql/KRVAO.h"
#include "engine/sql/KRVSQLCursorCommand.h"
#include "engine/sql/KRVSQLTableReference.h"

class TKRVSQLExpression;

class TKRVSQLSelect : public TKRVSQLCursorCommand {
 public:
  TKRVSQLSelect(TKRVLexer* lexer, TKRVQuery* query);
  ~TKRVSQLSelect() override;

  // Parses the block from the current token (SELECT) and leaves the current
  // token on the first one after it.
  void Parse() override;
  bool IsSimpleSelect() override;
  std::unique_ptr<TKRVAO> BuildAO(TKRVQuery* query, bool requestLive, TKRVAO* outer1, TKRVCursor* outer2,
                                  bool allowOpenConditions) override;

  bool Distinct = false;
  int32_t TopCount = -1;
  int32_t TopFirst = -1;
  bool SelectAll = false;
  std::vector<TKRVSelectListItem> SelectList;
  std::vector<std::unique_ptr<TKRVTableReference>> TableReferences;
  std::unique_ptr<TKRVSQLExpression> Where;
  TKRVFields GroupBy;
  std::unique_ptr<TKRVSQLExpression> Having;
  bool HasComplexDerivedTable = false;
  // Set by the enclosing query expression before a build: the block may be
  // read straight from its one table, in the order of `StreamOrder` (the
  // query's ORDER BY), when its shape allows (see BuildAO).
  bool StreamRequested = false;
  const std::vector<TKRVSortSpecification>* StreamOrder = nullptr;

  // The ORDER BY list moves to the enclosing query expression.
  std::vector<TKRVSortSpecification> TakeSortSpecs();

  // Running the block again with new parameter values: building the tree
  // uses up the WHERE and ON conditions, so they are parsed again from
  // their tokens (which carry the values) before every further run, and
  // everything else of the parse is kept. Whether that gives what a new
  // parse of `statement` (the block's own) gives: plain columns, stored
  // tables of the statement's database, no GROUP BY, HAVING or INTO, no
  // subquery, and parameter markers only inside the conditions.
  bool CanParseConditionsAgain(const TSQLCommand& statement);
  // Parses the conditions again, in the order of the text; the lexer's
  // current statement is the block's.
  void ParseConditionsAgain();

 private:
  void ParseSelectList();
  void ParseInto();
  int32_t ReadInteger(int32_t code);
  std::unique_ptr<TKRVTableReference> ParseTableReference(int32_t code);
  std::unique_ptr<TKRVTableReference> ParseTablePrimary(int32_t code);
  void ParseTableAlias(std::string& alias);
  std::unique_ptr<TKRVSQLExpression> ParseConditionHere();
  void ParseGroupBy();

  std::unique_ptr<TKRVAO> BuildReference(TKRVTableReference& ref, TKRVQuery* query, TKRVAO* outer1,
                                         TKRVCursor* outer2, bool allowOpenConditions);
  std::unique_ptr<TKRVAO> BuildJoin(TKRVTableReference& ref, TKRVQuery* query, TKRVAO* outer1, TKRVCursor* outer2,
                                    bool allowOpenConditions);
  bool NeedsGrouping();
  // Whether the table leaf `leaf` can be the result itself, read through
  // its cursor: plain columns of every row, no DISTINCT or TOP, an ORDER BY
  // that a stored index gives, and a WHERE an index serves (or an ORDER BY
  // walking an index).
  bool CanStream(TKRVAO& leaf, const std::vector<TKRVSelectListItem>& items);

  // Where each condition's tokens start and end (one past the last); -1
  // when there is none.
  struct TTokenRange {
    int32_t Start = -1;
    int32_t End = -1;
  };
  int32_t FWhereStart = -1;
  int32_t FWhereEnd = -1;
  // Per join in the order made, the range of its ON condition.
  std::vector<TTokenRange> FJoinConditions;
};
