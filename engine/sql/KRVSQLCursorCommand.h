// TKRVSQLCursorCommand: the common base of the statements that return rows
// (a query expression and its SELECT blocks). It keeps the ORDER BY list and
// the INTO target, and runs a query: build the operator tree, open and lock
// every table under it, materialise the result, release the locks, mark the
// result read-only or live, and copy it into the INTO table when asked.
//
// Token cursor while parsing: the helpers here treat the current token as
// the next one not yet used (unlike the statement base, whose Parse leaves
// the cursor on the last used token); TKRVSQLUnion::Parse steps back once at
// the end so the processor sees what is left over.
//
// Lock waits are bounded: LockPasses passes of the tree's table locks
// (each lock LockTries tries with the lock manager's random sleep around
// LockDelayMs), LockSleepMs between passes, then 20225 "Table is locked".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/KRVSQLCommand.h"

class TKRVAO;
class TKRVCursor;
class TKRVDataSet;
class TKRVFieldDefs;
class TKRVQuery;
class TKRVTable;

struct TKRVSortSpecification {
  std::string TableName;  // may be empty
  std::string FieldName;  // a column name or a 1-based column number
  bool Descending = false;
};

// True (the default): a statement run again over unchanged table
// definitions gives its result cursor the projection its last run made
// (shared; a cursor that changes it changes its own copy) instead of making
// it anew. Tests clear it to compare.
extern bool gKRVKeepStatementProjection;

class TKRVSQLCursorCommand : public TKRVSQLCommand {
 public:
  TKRVSQLCursorCommand(TKRVLexer* lexer, TKRVQuery* query);
  ~TKRVSQLCursorCommand() override;

  // Builds a fresh tree, locks its tables (bounded), materialises the
  // result and copies it into the INTO table when there is one.
  void Execute(TKRVQuery* query, bool getResult, bool requestLive, bool& readOnly, TKRVAO* outer1,
               TKRVCursor* outer2) override;
  TKRVCursor* GetResultCursor() override;
  TKRVDataSet* GetResultDataSet() override;
  // Frees the tree (its result and its tables).
  void ReleaseResult() override { FreeRoot(); }

  // True when nothing of the WHERE and HAVING conditions is left unplaced.
  virtual bool IsSimpleSelect() = 0;
  // Builds the operator tree and answers its root (owned by the caller).
  virtual std::unique_ptr<TKRVAO> BuildAO(TKRVQuery* query, bool requestLive, TKRVAO* outer1, TKRVCursor* outer2,
                                          bool allowOpenConditions) = 0;

  TKRVAO* Root() const { return FRoot.get(); }
  bool IntoMemory() const { return Flag != 0; }

  std::string IntoDatabaseName;
  std::string IntoTableName;  // empty: no INTO
  bool IntoImmediate = false;
  std::vector<TKRVSortSpecification> SortSpecs;

  // The statement's result is the one the query component shows (set by
  // the processor): a plain query over one table may then be read straight
  // from the table instead of being copied first. Statements that read a
  // query's rows themselves (INSERT ... SELECT, subqueries) leave it clear,
  // so they never read a table they are changing.
  bool MayStream = false;
  // Process-wide switch: false copies every result (tests compare the two).
  static inline bool StreamResults = true;

  // How long a query waits for its table locks (process-wide, so that tests
  // can shorten it).
  static inline int32_t LockPasses = 900;
  static inline int32_t LockSleepMs = 100;
  static inline int32_t LockTries = 2;
  static inline int32_t LockDelayMs = 20;

 protected:
  // Current token is ORDER: ORDER BY spec {, spec}; leaves the current
  // token on the first one after the list.
  void ParseOrderBy();
  // Hands the sort list to `root` (SetOrderBy); 30195 for a column nothing
  // answers, 10404 for one that two columns answer.
  void ApplyOrderBy(TKRVAO& root);
  bool LockQueryTables();
  void UnlockQueryTables();
  // Frees the tree; the derived classes call it first in their destructors,
  // since the tree's tables use connections their table references own.
  void FreeRoot();

  // ---- parsing helpers (current token = next unused one)
  // The current token again; past the end its text is empty and its place
  // that of the statement's last token.
  void Refresh();
  void Advance() { GetNextToken(); }
  bool AtEnd() const { return Token.Kind == tktNone; }
  // The keyword `word`, also when the lexer read it as a plain word.
  bool AtWord(const char* word) const;
  [[noreturn]] void SelFound(int32_t code) const;
  [[noreturn]] void SelExpected(int32_t code, const std::string& expected) const;

  TKRVQuery* FBuildQuery = nullptr;
  std::unique_ptr<TKRVAO> FRoot;

 private:
  void CopyIntoTable(TKRVQuery* query);
  // Gives the result cursor the projection of these columns: the one the
  // last run made when the table's definitions and the columns are the same
  // (gKRVKeepStatementProjection), else a new one, kept for the next run.
  void SetResultProjection(TKRVCursor& cursor, const std::vector<std::string>& names,
                           const std::vector<std::string>& shown);
  // A result read straight from its table: auto-increment columns show as
  // plain integers and no column as required, as on a copied result.
  static void ShowAsCopiedResult(TKRVCursor& cursor);
  // The visible result columns: stored names and names to show.
  void ResultColumns(std::vector<std::string>& names, std::vector<std::string>& shown) const;
  // The last run's result projection, the table definitions (and their
  // state) and the columns it was made from.
  std::shared_ptr<TKRVFieldDefs> FKeptProjection;
  uint64_t FKeptProjectionStamp = 0;
  std::shared_ptr<TKRVFieldDefs> FKeptProjectionSource;
  uint64_t FKeptProjectionSourceStamp = 0;
  std::vector<std::string> FKeptProjectionNames;
  std::vector<std::string> FKeptProjectionShown;
};
