#include "engine/sql/KRVSQLProcessor.h"

#include <array>
#include <mutex>

#include "engine/foundation/KRVBase.h"
#include "engine/foundation/KRVExcept.h"
#include "engine/sql/KRVSQLCursorCommand.h"
#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLMessages.h"

namespace {

constexpr size_t kKindCount = static_cast<size_t>(TKRVSQLCommandKind::Count);

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}

std::array<TKRVSQLCommandFactory, kKindCount>& Registry() {
  static std::array<TKRVSQLCommandFactory, kKindCount> factories{};
  return factories;
}

bool IsWord(const TToken& token, const char* word) {
  return token.Kind == tktReservedWord && token.KeywordCode == KRVKeywordCode(word);
}

[[noreturn]] void RaiseToken(int32_t code, const TToken& token) {
  KRVRaise(gSQLMessages, code, {token.Text, token.Line, token.Column});
}

[[noreturn]] void RaiseEnd(int32_t code, const TToken& token) {
  KRVRaise(gSQLMessages, code, {token.Line, token.Column});
}

// The statement kinds chosen by the first keyword alone.
struct TFirstWord {
  const char* Word;
  TKRVSQLCommandKind Kind;
};
const TFirstWord kFirstWords[] = {
    {"SELECT", TKRVSQLCommandKind::Select},
    {"INSERT", TKRVSQLCommandKind::Insert},
    {"UPDATE", TKRVSQLCommandKind::Update},
    {"DELETE", TKRVSQLCommandKind::Delete},
    {"TRUNCATE", TKRVSQLCommandKind::TruncateTable},
    {"START", TKRVSQLCommandKind::StartTransaction},
    {"COMMIT", TKRVSQLCommandKind::Commit},
    {"ROLLBACK", TKRVSQLCommandKind::Rollback},
};

// The statements whose second word names the object: the kind for each
// second word, the code for another token there and the code for none.
struct TObjectWord {
  const char* First;
  const char* Second;
  TKRVSQLCommandKind Kind;
};
const TObjectWord kObjectWords[] = {
    {"CREATE", "TABLE", TKRVSQLCommandKind::CreateTable},  {"CREATE", "UNIQUE", TKRVSQLCommandKind::CreateIndex},
    {"CREATE", "INDEX", TKRVSQLCommandKind::CreateIndex},  {"DROP", "TABLE", TKRVSQLCommandKind::DropTable},
    {"DROP", "INDEX", TKRVSQLCommandKind::DropIndex},      {"ALTER", "TABLE", TKRVSQLCommandKind::AlterTable},
};
struct TObjectErrors {
  const char* First;
  int32_t OtherCode;
  int32_t NoneCode;
};
const TObjectErrors kObjectErrors[] = {{"CREATE", 30147, 30148}, {"DROP", 30149, 30150}, {"ALTER", 30151, 30152}};

// The kind of the statement whose first token is under the lexer's cursor;
// leaves the cursor where the statement's own grammar starts.
TKRVSQLCommandKind ChooseKind(TKRVLexer& lexer, TToken& first) {
  if (first.Kind == tktLeftParenthesis) return TKRVSQLCommandKind::Select;
  if (first.Kind != tktReservedWord) RaiseToken(30154, first);
  for (const auto& w : kFirstWords)
    if (IsWord(first, w.Word)) return w.Kind;
  if (IsWord(first, "RENAME")) {
    TToken second;
    if (!lexer.GetNextToken(second)) RaiseEnd(30353, second);
    if (IsWord(second, "TABLE")) lexer.GetNextToken(second);
    return TKRVSQLCommandKind::RenameTable;
  }
  for (const auto& e : kObjectErrors) {
    if (!IsWord(first, e.First)) continue;
    TToken second;
    if (!lexer.GetNextToken(second)) RaiseEnd(e.NoneCode, second);
    for (const auto& o : kObjectWords)
      if (IsWord(first, o.First) && IsWord(second, o.Second)) return o.Kind;
    RaiseToken(e.OtherCode, second);
  }
  RaiseToken(30153, first);
}

}  // namespace

TKRVSQLCommandFactory KRVRegisterSQLCommand(TKRVSQLCommandKind kind, TKRVSQLCommandFactory factory) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  TKRVSQLCommandFactory& slot = Registry().at(static_cast<size_t>(kind));
  TKRVSQLCommandFactory before = slot;
  slot = factory;
  return before;
}

TKRVSQLCommandFactory KRVSQLCommandFactory(TKRVSQLCommandKind kind) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  return Registry().at(static_cast<size_t>(kind));
}

TKRVSQLProcessor::TKRVSQLProcessor(TKRVQuery* query) : Query(query) {}

TKRVSQLProcessor::~TKRVSQLProcessor() {
  // The statement refers to the lexer: free it first.
  FCommand.reset();
  FLexer.reset();
}

void TKRVSQLProcessor::Dispatch() {
  FCommand.reset();
  TToken first;
  if (!FLexer->GetCurrentToken(first)) KRVRaise(gSQLMessages, 30146);
  TKRVSQLCommandKind kind = ChooseKind(*FLexer, first);
  FKind = kind;
  TKRVSQLCommandFactory factory = KRVSQLCommandFactory(kind);
  if (!factory) RaiseToken(30591, first);
  FCommand = factory(FLexer.get(), Query);
  TToken left;
  // UPDATE and DELETE find their rows by a query block as well: what is left
  // after their condition is refused as after a query's, never dropped from
  // the condition the rows are changed by.
  const bool queryBlock = kind == TKRVSQLCommandKind::Select || kind == TKRVSQLCommandKind::Update ||
                          kind == TKRVSQLCommandKind::Delete;
  if (queryBlock && FLexer->PeekNextToken(left)) RaiseToken(20260, left);
}

void TKRVSQLProcessor::Run() {
  try {
    RunStatements();
  } catch (...) {
    // A refused statement leaves nothing of itself for the next one.
    if (TKRVBaseSession* session = Query ? Query->DBSession() : nullptr) session->DropRefusedWork();
    throw;
  }
}

void TKRVSQLProcessor::RunStatements() {
  RowsAffected = 0;
  const bool sameText = FLexer && FLexer->SQLText() == FSQLText;
  // The same single statement again: its parse takes the new values.
  TKRVSQLRunAgain* again = FCommand ? FCommand->RunAgain() : nullptr;
  if (sameText && again && FLexer->StatementCount() == 1) {
    FLexer->Rewind();
    FLexer->NextStatement();
    if (again->TakeParamsForRunAgain(Params)) {
      FCommand->Execute(Query, true, RequestLive, ReadOnly, nullptr, nullptr);
      RowsAffected += FCommand->RowsAffected;
      return;
    }
  }
  FCommand.reset();
  if (sameText && FLexer->TakeParamValues(Params)) {
    // The same text again: parsed anew from tokens that carry the new values.
    FLexer->Rewind();
  } else {
    FLexer.reset();
    FLexer = std::make_unique<TKRVLexer>(FSQLText, &Params, false);
  }
  if (FLexer->StatementCount() == 0) KRVRaise(gSQLMessages, 30145);
  while (FLexer->NextStatement()) {
    Dispatch();
    if (auto* query = dynamic_cast<TKRVSQLCursorCommand*>(FCommand.get())) query->MayStream = true;
    FCommand->Execute(Query, true, RequestLive, ReadOnly, nullptr, nullptr);
    RowsAffected += FCommand->RowsAffected;
  }
}

bool TKRVSQLProcessor::CanRunAgain() const {
  if (!FLexer || FLexer->StatementCount() != 1) return false;
  switch (FKind) {
    case TKRVSQLCommandKind::Select:
    case TKRVSQLCommandKind::Insert:
    case TKRVSQLCommandKind::Update:
    case TKRVSQLCommandKind::Delete:
      return true;
    default:
      return false;
  }
}

void TKRVSQLProcessor::Park() {
  TKRVSQLRunAgain* again = FCommand ? FCommand->RunAgain() : nullptr;
  if (again && again->KeepsParse())
    FCommand->ReleaseResult();
  else
    FCommand.reset();
}

TKRVCursor* TKRVSQLProcessor::Execute() {
  Run();
  TKRVCursor* cursor = FCommand ? FCommand->GetResultCursor() : nullptr;
  if (cursor) cursor->SetToBegin();
  return cursor;
}

void TKRVSQLProcessor::ExecuteNoResult() { Run(); }
