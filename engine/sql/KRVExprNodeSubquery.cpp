#include "engine/sql/KRVExprNodeSubquery.h"

#include <algorithm>

#include "engine/client/KRVDataSetCore.h"
#include "engine/foundation/KRVBase.h"
#include "engine/foundation/KRVCompare.h"
#include "engine/sql/KRVAO.h"
#include "engine/sql/KRVExpression.h"
#include "engine/sql/KRVLexer.h"
#include "engine/sql/KRVSQLCommand.h"
#include "engine/sql/KRVSQLMessages.h"
#include "engine/sql/KRVSQLUnion.h"
#include "engine/sql/KRVSelectMessages.h"
#include "platform/dataset/KRVField.h"

namespace {

// Puts the lexer back where it was when the guard ends, also on an error.
class TLexerPlace {
 public:
  explicit TLexerPlace(TKRVLexer* lexer) : FLexer(lexer), FPosition(lexer->GetPosition()) {}
  ~TLexerPlace() { FLexer->MoveTo(FPosition); }
  TLexerPlace(const TLexerPlace&) = delete;
  TLexerPlace& operator=(const TLexerPlace&) = delete;

 private:
  TKRVLexer* FLexer;
  int32_t FPosition;
};

// Points the outer cursor at the record the node is evaluated for while the
// subquery runs, and back when the guard ends.
class TOuterRecord {
 public:
  TOuterRecord(TKRVCursor* cursor, uint8_t* buffer) : FCursor(buffer ? cursor : nullptr) {
    if (!FCursor) return;
    FSaved = FCursor->RecordBuffer;
    FCursor->RecordBuffer = buffer;
  }
  ~TOuterRecord() {
    if (FCursor) FCursor->RecordBuffer = FSaved;
  }
  TOuterRecord(const TOuterRecord&) = delete;
  TOuterRecord& operator=(const TOuterRecord&) = delete;

 private:
  TKRVCursor* FCursor;
  uint8_t* FSaved = nullptr;
};

// The truth of `left` `op` `right` for two values that are not NULL.
bool Holds(uint8_t op, uint8_t code) {
  switch (op) {
    case opEqual: return code == kKRVCompareEqual;
    case opNotEqual: return code == kKRVCompareLess || code == kKRVCompareGreater;
    case opGreater: return code == kKRVCompareGreater;
    case opLess: return code == kKRVCompareLess;
    case opGreaterOrEqual: return code == kKRVCompareEqual || code == kKRVCompareGreater;
    case opLessOrEqual: return code == kKRVCompareEqual || code == kKRVCompareLess;
    default: KRVRaise(gSQLMessages, 30117, {OperatorName(op)});
  }
}

}  // namespace

TKRVExprNodeSubquery::TKRVExprNodeSubquery(bool mustHaveOneColumn, TKRVLexer* lexer, TKRVQuery* query,
                                           bool mustHaveOneRow)
    : TKRVExprNode(true, false),
      MustHaveOneColumn(mustHaveOneColumn ? 1 : 0),
      MustHaveOneRow(mustHaveOneRow ? 1 : 0),
      Query(query),
      Lexer(lexer) {
  StatementIndex = lexer->CurrentStatement();
  TokenPosition = lexer->GetPosition();
  if (!query) {
    TToken token;
    lexer->GetCurrentToken(token);
    KRVRaise(gSQLMessages, 30591, {std::string("SELECT"), token.Line, token.Column});
  }
  // The same text met again (the parser tries it in another role, or the
  // enclosing statement is parsed again to run): what it gave the first
  // time holds, and the nested subqueries are not built once more.
  if (const TKRVLexer::TSubqueryFacts* known = Lexer->FindSubqueryFacts(StatementIndex, TokenPosition)) {
    Correlated = known->Correlated ? 1 : 0;
    Lexer->MoveTo(known->End);
    return;
  }
  {
    // Validates the text and leaves the lexer after it.
    TKRVSQLUnion check(Lexer, Query);
    check.ParseQuery();
  }
  const int32_t after = Lexer->GetPosition();
  Correlated = CanEvaluateIn(nullptr, nullptr, nullptr, 0) ? 0 : 1;
  TKRVLexer::TSubqueryFacts& facts = Lexer->KeepSubqueryFacts(StatementIndex, TokenPosition);
  facts.End = after;
  facts.Correlated = Correlated != 0;
  Lexer->MoveTo(after);
}

TKRVExprNodeSubquery::~TKRVExprNodeSubquery() = default;

std::unique_ptr<TKRVSQLUnion> TKRVExprNodeSubquery::MakeStatement() {
  // Parsed again while no other text is being parsed (to bind or run): a
  // parse of its own, with a step budget of its own.
  TKRVLexer::TParseBudget& budget = Lexer->Budget();
  if (budget.Parsers == 0) budget.Steps = 0;
  Lexer->MoveTo(TokenPosition);
  auto statement = std::make_unique<TKRVSQLUnion>(Lexer, Query);
  statement->ParseQuery();
  return statement;
}

// ---------------------------------------------------------------- running

TKRVExprNodeSubquery::TResult& TKRVExprNodeSubquery::Run(TNeed need) {
  auto has = [need](const TResult& r) {
    if (!r.Ready) return false;
    switch (need) {
      case TNeed::Rows: return true;
      case TNeed::First: return r.HasFirst;
      case TNeed::Row: return r.HasRow;
      case TNeed::Column: return r.HasColumn;
    }
    return false;
  };
  if (!Correlated && has(FKept)) return FKept;
  TResult& result = Correlated ? FCurrent : FKept;
  TResult fresh;
  {
    TLexerPlace place(Lexer);
    std::unique_ptr<TKRVSQLUnion> statement = MakeStatement();
    TOuterRecord outerRecord(OuterCursor, RecordBuffer);
    ++FRunCount;
    bool readOnly = true;
    statement->Execute(Query, true, true, readOnly, OuterAO, OuterCursor);
    // A WHERE or HAVING part that found its columns nowhere, inside or
    // outside, would otherwise be dropped from the subquery unnoticed.
    if (!statement->IsSimpleSelect()) KRVRaise(gSelectMessages, 30144);
    TKRVDataSet* data = statement->GetResultDataSet();
    TKRVCursor* cursor = statement->GetResultCursor();
    if (!data || !cursor || !cursor->ProjectionFieldDefs) KRVRaise(gSelectMessages, 30144);
    // The result's columns are its projection: a table read live keeps
    // all its fields behind it.
    const int32_t columns = cursor->ProjectionFieldDefs->GetCount();
    if (MustHaveOneColumn && columns != 1) KRVRaise(gSelectMessages, 20246, {columns});
    Read(*data, columns, need, fresh);
  }
  result = std::move(fresh);
  return result;
}

void TKRVExprNodeSubquery::Read(TKRVDataSet& data, int32_t columns, TNeed need, TResult& into) {
  auto columnValue = [&data](int32_t index, TKRVVariant& value) {
    data.GetFieldValue(value, index, false);
    TKRVVariant copy;
    copy.Assign(value, true);
    value = std::move(copy);
  };
  into.Ready = true;
  data.First();
  into.HasRows = !data.Eof();
  if (MustHaveOneRow && (need == TNeed::First || need == TNeed::Row)) {
    if (!into.HasRows) KRVRaise(gSelectMessages, 20249);
    data.Next();
    if (!data.Eof()) KRVRaise(gSelectMessages, 20247);
    data.First();
  }
  switch (need) {
    case TNeed::Rows: break;
    case TNeed::First:
      into.HasFirst = true;
      into.FirstValue.Clear();
      if (into.HasRows && columns > 0) columnValue(0, into.FirstValue);
      break;
    case TNeed::Row: {
      into.HasRow = true;
      into.Row.clear();
      into.Row.resize(static_cast<size_t>(columns));
      if (into.HasRows)
        for (int32_t i = 0; i < columns; ++i) columnValue(i, into.Row[static_cast<size_t>(i)]);
      break;
    }
    case TNeed::Column:
      into.HasColumn = true;
      into.Column.clear();
      into.ColumnHasNull = false;
      if (columns == 0) break;
      for (; !data.Eof(); data.Next()) {
        TKRVVariant value;
        columnValue(0, value);
        if (value.IsNull())
          into.ColumnHasNull = true;
        else
          into.Column.push_back(std::move(value));
      }
      break;
  }
}

// ---------------------------------------------------------------- tests

TKRVVariant& TKRVExprNodeSubquery::GetValue() {
  TResult& result = Run(TNeed::First);
  Value.Assign(result.FirstValue, true);
  return Value;
}

void TKRVExprNodeSubquery::ExecuteRow() {
  TResult& result = Run(TNeed::Row);
  RowValues.clear();
  RowValues.resize(result.Row.size());
  for (size_t i = 0; i < result.Row.size(); ++i) RowValues[i].Assign(result.Row[i], true);
}

TKRVVariant* TKRVExprNodeSubquery::GetRowValue(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= RowValues.size()) return nullptr;
  return &RowValues[static_cast<size_t>(index)];
}

bool TKRVExprNodeSubquery::Exists() { return Run(TNeed::Rows).HasRows; }

int TKRVExprNodeSubquery::In(const TKRVVariant& value) {
  const bool cached = !Correlated && FInCacheValid && FKept.HasColumn;
  if (cached) {
    // NULL lowest and two NULLs equal: the same tested value again.
    if (value.Compare(FCachedInValue, false, false, false) == kKRVCompareEqual) return FCachedTruth;
  }
  TResult& result = Run(TNeed::Column);
  int truth;
  if (result.Column.empty() && !result.ColumnHasNull) {
    truth = 0;  // an empty set holds nothing, not even unknown
  } else if (value.IsNull()) {
    truth = -1;
  } else {
    truth = result.ColumnHasNull ? -1 : 0;
    for (const TKRVVariant& item : result.Column)
      if (value.Compare(item, true, false, false) == kKRVCompareEqual) {
        truth = 1;
        break;
      }
  }
  if (!Correlated) {
    FCachedInValue.Assign(value, true);
    FCachedTruth = truth;
    FInCacheValid = true;
  }
  return truth;
}

int TKRVExprNodeSubquery::QuantifiedTest(uint8_t op, uint8_t quantifier, const TKRVVariant& value) {
  TResult& result = Run(TNeed::Column);
  const bool all = quantifier == 1;
  if (result.Column.empty() && !result.ColumnHasNull) return all ? 1 : 0;
  if (value.IsNull()) return -1;
  bool unknown = result.ColumnHasNull;
  for (const TKRVVariant& item : result.Column) {
    const bool holds = Holds(op, value.Compare(item, true, false, false));
    if (all && !holds) return 0;
    if (!all && holds) return 1;
  }
  if (unknown) return -1;
  return all ? 1 : 0;
}

// ---------------------------------------------------------------- binding

void TKRVExprNodeSubquery::BindToAO(TKRVAO* ao, TKRVAO*, TKRVCursor*) {
  OuterAO = ao;
  if (!ao || !Correlated) return;
  // The enclosing query's columns the text names must outlive the
  // operators that let their inputs go once their rows are made (a join
  // of three tables keeps only the columns it shows): each name of the
  // subquery's text that the enclosing operator answers is kept there.
  const TSQLCommand& statement = Lexer->Statement(StatementIndex);
  const auto& tokens = statement.Tokens;
  const TKRVTokenKinds names = kKRVNameKinds;
  const TKRVLexer::TSubqueryFacts* facts = Lexer->FindSubqueryFacts(StatementIndex, TokenPosition);
  const size_t end = facts ? std::min(tokens.size(), static_cast<size_t>(facts->End)) : tokens.size();
  for (size_t i = static_cast<size_t>(TokenPosition); i < end; ++i) {
    if (!KRVKindIn(names, tokens[i].Kind)) continue;
    const bool qualified = i + 2 < tokens.size() && tokens[i + 1].Kind == tktDot && KRVKindIn(names, tokens[i + 2].Kind);
    const std::string table = qualified ? tokens[i].Text : std::string();
    const std::string& field = qualified ? tokens[i + 2].Text : tokens[i].Text;
    if (qualified) i += 2;
    try {
      if (ao->FieldMatchCount(field, table) == 1) (void)ao->FindField(field, table, 0);
    } catch (const EKRVException&) {
    }
  }
}

void TKRVExprNodeSubquery::BindToCursor(TKRVCursor* cursor, TKRVAO*, TKRVCursor*) {
  OuterCursor = cursor;
  RecordBuffer = cursor ? cursor->RecordBuffer : nullptr;
}

void TKRVExprNodeSubquery::SetRecordBuffer(uint8_t* buffer, bool) { RecordBuffer = buffer; }

// ---------------------------------------------------------------- shape

const TKRVLexer::TSubqueryFacts& TKRVExprNodeSubquery::Typed() {
  TKRVLexer::TSubqueryFacts* known = Lexer->FindSubqueryFacts(StatementIndex, TokenPosition);
  if (known && known->Typed) return *known;
  int32_t type = 0, size = 0;
  {
    TLexerPlace place(Lexer);
    std::unique_ptr<TKRVSQLUnion> statement = MakeStatement();
    std::unique_ptr<TKRVAO> tree = statement->BuildAO(Query, true, nullptr, nullptr, true);
    const int32_t link = tree->GetProjectedLinkNo(0);
    type = static_cast<int32_t>(tree->GetFieldDataType(link));
    size = tree->GetFieldSize(link);
  }
  TKRVLexer::TSubqueryFacts& facts = Lexer->KeepSubqueryFacts(StatementIndex, TokenPosition);
  facts.Typed = true;
  facts.Type = type;
  facts.Size = size;
  return facts;
}

TKRVAdvancedFieldType TKRVExprNodeSubquery::GetDataType() {
  return static_cast<TKRVAdvancedFieldType>(Typed().Type);
}

int32_t TKRVExprNodeSubquery::GetDataSize() { return Typed().Size; }

bool TKRVExprNodeSubquery::CanEvaluateIn(TKRVAO* ao, TKRVAO*, TKRVCursor*, uint8_t) {
  // A subquery that needs nothing outside runs anywhere.
  if (ao && !Correlated) return true;
  TLexerPlace place(Lexer);
  std::unique_ptr<TKRVSQLUnion> statement = MakeStatement();
  std::unique_ptr<TKRVAO> tree = statement->BuildAO(Query, true, ao, nullptr, true);
  const bool simple = statement->IsSimpleSelect();
  tree.reset();
  return simple;
}

// ---------------------------------------------------------------- factory

void KRVRegisterSubqueryNode() {
  KRVRegisterSubqueryFactory([](TKRVLexer* lexer, TKRVQuery* query, bool mustHaveOneColumn, bool mustHaveOneRow) {
    return TKRVExprNodePtr(std::make_unique<TKRVExprNodeSubquery>(mustHaveOneColumn, lexer, query, mustHaveOneRow));
  });
}
