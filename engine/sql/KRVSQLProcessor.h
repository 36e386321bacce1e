// The SQL processor: runs one SQL text for one query component. It lexes
// the whole text, then takes the statements one by one: the first keyword
// chooses the statement class, the statement object parses itself, runs,
// and its changed-row count is added up. Only the last statement's result
// set is handed back.
//
// Statement classes live in the layers that can run them (the table,
// index, transaction and data statements work through the client's
// dataset components), so the processor finds them in a registry of
// factories, one per statement kind, filled when those layers start. A kind
// without a factory raises 30591 naming the statement's first word.
//
// A failing statement ends the run with its exception; the statements
// before it have done their work (each commits on its own unless a
// transaction is open) and those after it are not run. The processor rolls
// nothing back itself.
//
// Not thread-safe: one processor belongs to one query component.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/sql/KRVSQLCommand.h"
#include "engine/sql/KRVSQLParams.h"

class TKRVCursor;
class TKRVQuery;

enum class TKRVSQLCommandKind : uint8_t {
  Select,  // SELECT or `(`: the query statement
  Insert,
  Update,
  Delete,
  CreateTable,
  CreateIndex,
  DropTable,
  DropIndex,
  AlterTable,
  RenameTable,
  TruncateTable,
  StartTransaction,
  Commit,
  Rollback,
  Count
};

// A statement that can run again without being parsed anew when its text
// is run again with new parameter values: it takes the values itself (and
// copies them into the lexer's marker tokens when it parses anything
// again). The processor offers this only for a text of one statement, with
// the lexer standing at the statement's start.
class TKRVSQLRunAgain {
 public:
  virtual ~TKRVSQLRunAgain() = default;
  // Whether the parsed statement can take new values at all (its shape
  // allows it); false: it is parsed anew on every run.
  virtual bool KeepsParse() = 0;
  // Takes the values of `params` for the next run; false (nothing changed)
  // when the statement cannot run again with them, and then the text is
  // parsed as usual. The errors a new parse would raise pass on.
  virtual bool TakeParamsForRunAgain(const TKRVSQLParams& params) = 0;
};

// Builds and parses a statement on `lexer`, whose cursor stands where the
// statement's own grammar starts (see the dispatch in KRVSQLProcessor.cpp).
using TKRVSQLCommandFactory = std::unique_ptr<TKRVSQLCommand> (*)(TKRVLexer* lexer, TKRVQuery* query);

// Installs the factory of a kind (nullptr removes it); returns the one in
// place before. Thread-safe.
TKRVSQLCommandFactory KRVRegisterSQLCommand(TKRVSQLCommandKind kind, TKRVSQLCommandFactory factory);
TKRVSQLCommandFactory KRVSQLCommandFactory(TKRVSQLCommandKind kind);

class TKRVSQLProcessor {
 public:
  // An empty parameter list, no lexer, no statement, empty text. `query`
  // is not owned.
  explicit TKRVSQLProcessor(TKRVQuery* query);
  virtual ~TKRVSQLProcessor();
  TKRVSQLProcessor(const TKRVSQLProcessor&) = delete;
  TKRVSQLProcessor& operator=(const TKRVSQLProcessor&) = delete;

  void SetSQLText(const std::string& text) { FSQLText = text; }
  const std::string& SQLText() const { return FSQLText; }

  // Runs every statement of the text (see the header comment). Answers the
  // last statement's result cursor, positioned before its first record, or
  // nullptr when the last statement has no result. Lexical errors, 30145 for
  // a text without statements, the dispatch errors (30146 to 30154, 30353,
  // 20260) and every statement's own errors pass on.
  TKRVCursor* Execute();
  // Runs the text the same way and keeps no result (ExecSQL).
  void ExecuteNoResult();

  TKRVQuery* Query;  // not owned
  bool ReadOnly = false;     // written by every executed statement
  bool RequestLive = false;  // asks for an editable result
  bool InMemory = false;
  int64_t RowsAffected = 0;  // summed over the statements of the last run
  TKRVSQLParams Params;      // filled by the query component before a run

  // The lexer of the last run and the statement being run or last run
  // (owned; nullptr before the first run).
  TKRVLexer* Lexer() const { return FLexer.get(); }
  TKRVSQLCommand* CurrentCommand() const { return FCommand.get(); }

  // Running the same text again: a statement that keeps its parse
  // (TKRVSQLRunAgain) takes the new parameter values itself; else the
  // tokens of the last run take them instead of the text being lexed anew
  // (when the parameter list has the names it had) and the text is parsed
  // again. Every run gives what a fresh processor gives.
  //
  // Whether the query component may keep this processor between runs of
  // its text: the last run was of a text of one SELECT, INSERT, UPDATE or
  // DELETE.
  bool CanRunAgain() const;
  // Between runs: frees the statement's result (its tables close) or, for a
  // statement that does not keep its parse, the statement itself; the lexed
  // text stays.
  void Park();

 private:
  // Runs the statements; a refused one leaves nothing pending in the
  // session (DropRefusedWork).
  void Run();
  void RunStatements();
  // Frees the previous statement object, then builds the current
  // statement's object.
  void Dispatch();

  std::string FSQLText;
  std::unique_ptr<TKRVLexer> FLexer;
  std::unique_ptr<TKRVSQLCommand> FCommand;
  TKRVSQLCommandKind FKind = TKRVSQLCommandKind::Count;  // of the last statement dispatched
};

// The processor the query component makes; adds nothing.
class TKRVLocalSQLProcessor : public TKRVSQLProcessor {
 public:
  using TKRVSQLProcessor::TKRVSQLProcessor;
};
