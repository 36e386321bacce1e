/*
 * Parses an INSERT into rows of value expressions or a query, then posts the rows to the target
 * table as one unit. Parse reads the table part, an optional column list and then VALUES rows or a
 * query; Execute opens the table and posts the VALUES rows itself, or leaves a query to
 * InsertSelected. Both post through KRVRunInStatement and give it an undo that deletes posted rows
 * by bookmark. For VALUES, NoteRunAgain ties markers to parameters after the parse,
 * TakeParamsForRunAgain later points FMarkerValues at the new values, and the Execute that follows
 * prefers those to the parsed expressions.
 */
#include "engine/sql/KRVSQLInsert.h"

#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLDataCommon.h"
#include "engine/sql/KRVSQLOpenTable.h"
#include "engine/client/KRVTable.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "engine/foundation/KRVVariant.h"
#include "engine/sql/KRVSQLMessages.h"
#include "engine/sql/KRVAO.h"
#include "engine/sql/KRVSQLUnion.h"
#include "engine/sql/KRVExprNodes.h"
#include "engine/sql/KRVSQLParams.h"
#include "engine/sql/KRVSQLProcessor.h"
#include "engine/client/KRVDataSetCore.h"
#include "platform/dataset/KRVField.h"

namespace {

// The message for the code must take the token's text first, then line and column; FailAt is for
// messages that take the position alone.
[[noreturn]] void Fail(int32_t code, const TToken& t) { KRVRaise(gDataMessages, code, {t.Text, t.Line, t.Column}); }
[[noreturn]] void FailAt(int32_t code, const TToken& t) { KRVRaise(gDataMessages, code, {t.Line, t.Column}); }

}  // namespace

bool gKRVInsertReadsParams = true;

void TKRVSQLInsert::Parse() {
  if (!GetCurrentToken()) KRVRaise(gDataMessages, 30204);
  if (!GetNextToken()) FailAt(30205, Token);
  if (!IsKeyword("INTO")) KRVRaise(gDataMessages, 30206, {std::string("INTO"), Token.Text, Token.Line, Token.Column});
  ParseInsertTable();
  // A parenthesis here opens either a column list or a query, and one token of lookahead decides.
  // In `t (SELECT a FROM b)` the cursor moves past the parenthesis, so the closing one is checked
  // here. In `t (a) (SELECT ...)` the column list is read first and the second parenthesis is left
  // for the query's own parse.
  if (Token.Kind == tktLeftParenthesis) {
    TToken next;
    if (PeekNextToken(next) && IsKeywordToken(next, KRVKeywordCode("SELECT"))) {
      GetNextToken();
      ParseSelect();
      if (!GetNextToken() || Token.Kind != tktRightParenthesis) FailAt(20256, Token);
      return;
    }
    ParseColumns();
  }
  if (IsKeyword("VALUES")) {
    ParseRows();
    NoteRunAgain();
    return;
  }
  if (IsKeyword("SELECT") || Token.Kind == tktLeftParenthesis) {
    ParseSelect();
    return;
  }
  FailAt(30213, Token);
}

// The query starts at the current token; leaves the cursor on its last one.
void TKRVSQLInsert::ParseSelect() {
  Select = KRVMakeSQLCommand<TKRVSQLUnion>(Lexer, Query);
  // A query that runs to the end of the statement leaves no current token. One step back puts the
  // cursor on the query's last token, where Parse expects it before it looks for a closing
  // parenthesis.
  if (!GetCurrentToken()) {
    Lexer->MoveTo(Lexer->GetPosition() - 1);
    GetCurrentToken();
  }
}

// INTO is current; leaves the cursor on the token after the table part.
void TKRVSQLInsert::ParseInsertTable() {
  if (!GetNextToken()) FailAt(30205, Token);
  if (IsKeyword("MEMORY")) {
    Flag = 1;
    if (!GetNextToken()) FailAt(30205, Token);
    if (!KRVKindIn(kKRVTableNameKinds, Token.Kind)) Fail(30208, Token);
  } else if (!KRVKindIn(kKRVTableNameKinds, Token.Kind)) {
    Fail(30207, Token);
  }
  // The first name is taken as the table until a dot follows: for `db.t`, `db` lands here and is
  // moved to DatabaseName below.
  TableName = NameText();
  bool fromParameter = Token.Kind == tktParameter;
  TToken next;
  if (PeekNextToken(next) && next.Kind == tktDot) {
    // A parameter carries a value, never the choice of a database file.
    if (fromParameter) KRVRaise(gSQLMessages, 30590, {Token.Text, Token.Line, Token.Column});
    GetNextToken();
    if (!GetNextToken()) FailAt(30209, Token);
    if (!KRVKindIn(kKRVNameKinds | KRVTokenKinds({tktParameter}), Token.Kind)) Fail(30493, Token);
    DatabaseName = TableName;
    TableName = NameText();
  }
  if (!GetNextToken()) FailAt(30209, Token);
  if (IsKeyword("PASSWORD")) {
    if (!GetNextToken() || (Token.Kind != tktQuotedString && Token.Kind != tktParameter)) Fail(30210, Token);
    Password = NameText();
    if (!GetNextToken()) FailAt(30211, Token);
  }
}

// `(` is current; leaves the cursor on the token after `)`.
void TKRVSQLInsert::ParseColumns() {
  for (;;) {
    if (!GetNextToken() || !KRVKindIn(kKRVNameKinds | KRVTokenKinds({tktReservedWord}), Token.Kind))
      Fail(2156, Token);
    // Names are only collected here; NamedField looks them up when the statement runs.
    // ColumnTokens grows in step, so one index gives both the name and its place for an error.
    Columns.push_back(Token.Text);
    ColumnTokens.push_back(Token);
    if (!GetNextToken()) Fail(30212, Token);
    if (Token.Kind == tktRightParenthesis) break;
    if (Token.Kind != tktComma) Fail(30212, Token);
  }
  if (!GetNextToken()) FailAt(30213, Token);
}

// VALUES is current; leaves the cursor on the last `)`.
void TKRVSQLInsert::ParseRows() {
  if (!GetNextToken() || Token.Kind != tktLeftParenthesis) Fail(30214, Token);
  for (;;) {
    TToken open = Token;
    std::vector<std::unique_ptr<TKRVSQLExpression>> row;
    std::vector<int32_t> tokens;  // a value's one token, or -1
    for (;;) {
      if (!GetNextToken()) FailAt(30203, Token);
      const int32_t first = Lexer->GetPosition();
      auto value = std::make_unique<TKRVSQLExpression>();
      value->ParseValue(Query, Lexer);
      if (value->IsEmpty()) Fail(30357, Token);
      row.push_back(std::move(value));
      // The position after ParseValue tells how many tokens the value took. A `?` at position 12
      // leaves the cursor at 13, so 12 is noted; `2 * 3` from 20 leaves it at 23, so -1 is noted.
      // NoteRunAgain uses the number as an index into the statement's tokens.
      tokens.push_back(Lexer->GetPosition() == first + 1 ? first : -1);
      if (!GetCurrentToken()) FailAt(30203, Token);
      if (Token.Kind == tktRightParenthesis) break;
      if (Token.Kind != tktComma) Fail(30212, Token);
    }
    // Every row, not only the first, must match the column list.
    if (!Columns.empty() && row.size() != Columns.size())
      KRVRaise(gDataMessages, 20259,
               {static_cast<int32_t>(Columns.size()), static_cast<int32_t>(row.size()), open.Line, open.Column});
    // Rows, RowTokens and FValueTokens must grow together, since later code uses one row index for
    // them.
    Rows.push_back(std::move(row));
    RowTokens.push_back(open);
    FValueTokens.push_back(std::move(tokens));
    TToken next;
    // Peeking leaves the cursor on the closing parenthesis when no further row follows.
    if (!PeekNextToken(next) || next.Kind != tktComma) return;
    GetNextToken();
    if (!GetNextToken() || Token.Kind != tktLeftParenthesis) Fail(30214, Token);
  }
}

// Early returns leave FParamCount at -1, which makes KeepsParse answer false and
// TakeParamsForRunAgain refuse. The count is set only after the last check has passed.
void TKRVSQLInsert::NoteRunAgain() {
  FParamSlots.clear();
  FParamCount = -1;
  // The parameters the lexer took the marker values from.
  TKRVSQLProcessor* processor = Query ? Query->Processor() : nullptr;
  if (!processor || processor->Lexer() != Lexer) return;
  const TKRVSQLParams* params = &processor->Params;
  const TSQLCommand& statement = Lexer->Statement(Lexer->CurrentStatement());
  // Counted over the whole statement and compared with the slots at the end. `INTO t VALUES (?,
  // :a)` gives two markers and two slots and can run again; `INTO :t VALUES (?)` gives two markers
  // but one slot and cannot.
  size_t markers = 0;
  for (const TToken& t : statement.Tokens)
    if (t.Kind == tktParameter) ++markers;
  std::vector<TParamSlot> slots;
  for (size_t r = 0; r < Rows.size(); ++r)
    for (size_t j = 0; j < Rows[r].size(); ++j) {
      // A plain literal passes this test too, but gets no slot because its value stays the same
      // from run to run.
      auto* constant = dynamic_cast<TKRVExprNodeConst*>(Rows[r][j]->Root());
      if (!constant) return;
      const int32_t first = FValueTokens[r][j];
      if (first < 0) continue;  // no marker alone; the marker count below tells
      const TToken& t = statement.Tokens.at(static_cast<size_t>(first));
      if (t.Kind != tktParameter) continue;
      // The lexer found the value by name (`:name`) or by position (`?`,
      // named "Param" and the position from 1); a name that could be read
      // either way and points at two parameters is left to a new parse.
      int32_t byName = -1;
      const std::string upper = KRVUpperCaseAscii(t.Text);
      // The first match wins, as in FindParam, because names need not be unique.
      for (int32_t i = 0; i < params->Count() && byName < 0; ++i)
        if (KRVUpperCaseAscii(params->Items(i)->Name) == upper) byName = i;
      int32_t byPosition = -1;
      if (t.Text.size() > 5 && t.Text.compare(0, 5, "Param") == 0 &&
          t.Text.find_first_not_of("0123456789", 5) == std::string::npos && t.Text.size() < 12) {
        // The length test leaves at most six digits after "Param", so stoll cannot overflow.
        // "Param3" gives index 2 if the list holds at least three parameters; "Param0" gives none.
        const int64_t n = std::stoll(t.Text.substr(5));
        if (n >= 1 && n <= params->Count()) byPosition = static_cast<int32_t>(n - 1);
      }
      if (byName >= 0 && byPosition >= 0 && byName != byPosition) return;
      const int32_t index = byName >= 0 ? byName : byPosition;
      if (index < 0) return;
      const TKRVSQLParam* param = params->Items(index);
      // The slot points at a node owned by Rows, so Rows must not change while slots exist. Name
      // and type are copied to be compared with the parameters of a later run.
      slots.push_back({constant, index, param->Name, param->DataType(), r, j});
    }
  // A marker anywhere else (a table name, a password) decides more than a value.
  if (slots.size() != markers) return;
  // A statement without markers gets here with no slots and can run again while the parameter
  // count stays the same.
  FParamSlots = std::move(slots);
  FParamCount = params ? params->Count() : 0;
  // Shaped like Rows and filled with nullptr, so the run right after the parse takes its values
  // from the expressions.
  FMarkerValues.assign(Rows.size(), {});
  for (size_t r = 0; r < Rows.size(); ++r) FMarkerValues[r].assign(Rows[r].size(), nullptr);
}

// All slots are compared before one is filled, so a refusal changes nothing and the caller can
// parse anew. A parameter that was an integer at the parse and is now a string is refused, since
// the parse may have depended on its type.
bool TKRVSQLInsert::TakeParamsForRunAgain(const TKRVSQLParams& params) {
  if (FParamCount < 0 || params.Count() != FParamCount) return false;
  for (const TParamSlot& slot : FParamSlots) {
    const TKRVSQLParam* param = params.Items(slot.ParamIndex);
    if (param->Name != slot.Name || param->DataType() != slot.DataType) return false;
  }
  // As the lexer copies a marker's value and the parser makes it a constant;
  // or the value read where it is, which stores the same: a NULL of any
  // type clears the field.
  for (const TParamSlot& slot : FParamSlots) {
    const TKRVSQLParam* param = params.Items(slot.ParamIndex);
    if (gKRVInsertReadsParams) {
      // Only the pointer is kept: the parameter must stay alive and in place until the Execute
      // that follows has read it.
      FMarkerValues[slot.Row][slot.Value] = param;
    } else {
      // Clearing the pointer makes Execute read the constant filled on the next line; otherwise a
      // pointer left by an earlier run with the flag on would win.
      FMarkerValues[slot.Row][slot.Value] = nullptr;
      slot.Node->TakeMarkerValue(param);
    }
  }
  return true;
}

TKRVField* TKRVSQLInsert::NamedField(TKRVTable& table, size_t j) const {
  TKRVField* field = table.FindField(Columns.at(j));
  if (!field) {
    const TToken& at = ColumnTokens.at(j);
    KRVRaise(gDataMessages, 30536, {Columns[j], TableName, at.Line, at.Column});
  }
  return field;
}

void TKRVSQLInsert::Execute(TKRVQuery* query, bool, bool, bool&, TKRVAO*, TKRVCursor*) {
  RowsAffected = 0;
  // May own the table that `table` refers to, so it has to live until the end of the run. It stays
  // empty when the query keeps the table for a transaction.
  TKRVSQLTableHandle handle;
  TKRVTable& table = KRVSQLStatementTable(*query, DatabaseName, Flag != 0, Password, TableName, handle);
  if (Select) {
    InsertSelected(query, table);
    return;
  }
  int32_t posted = 0;
  std::vector<TKRVBookmark> done;  // the rows posted, for taking them back
  // Goes from the last posted row back to the first and finds each by its bookmark, so other rows
  // are not touched.
  auto undo = [&] {
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      table.GotoBookmark(*it);
      table.Delete();
    }
  };
  // Inside a transaction the undo is never run (a disk table's statement
  // save point takes the rows back), so no row is noted for it.
  const bool noteRows = !KRVTableInTransaction(table);
  KRVRunInStatement(table, 20224, TKRVStatementWait::kRandom, [&] {
    // Reset inside the body, so that a body called a second time does not count rows or keep
    // bookmarks of the first call.
    posted = 0;
    done.clear();
    for (size_t r = 0; r < Rows.size(); ++r) {
      auto& row = Rows[r];
      // ParseRows has refused rows that differ from a column list, so false means that no list was
      // given. Values then fill the fields from the left, and a row of two values in a table of
      // five fields sets fields 0 and 1.
      const bool named = row.size() == Columns.size();
      if (!named && static_cast<int32_t>(row.size()) > table.FieldCount()) {
        const TToken& at = RowTokens.at(r);
        KRVRaise(gDataMessages, 30538, {TableName, table.FieldCount(), static_cast<int32_t>(row.size()), at.Line,
                                        at.Column});
      }
      table.Insert();
      try {
        for (size_t j = 0; j < row.size(); ++j) {
          TKRVField* field = named ? NamedField(table, j) : table.Field(static_cast<int>(j));
          const TKRVVariant* value = nullptr;
          // FMarkerValues is empty when NoteRunAgain gave up, hence the size test; a nullptr entry
          // falls through to the expression.
          if (r < FMarkerValues.size()) value = FMarkerValues[r][j];
          if (!value) value = row[j]->GetValue(true);
          if (!value) KRVRaise(gDataMessages, 30356, {field->FieldName(), KRVColumnTypeName(*field)});
          StoreValueInField(value, *field);
        }
        table.Post();
      } catch (...) {
        // The half-filled row is dropped before the error reaches the bracket, so the undo can
        // move through the table. The state is tested because a failure may come after the table
        // has left insert mode.
        if (table.State() == TKRVDataSetState::dsInsert) table.Cancel();
        throw;
      }
      if (noteRows) done.push_back(table.GetBookmark());
      ++posted;
    }
  }, undo);
  // Set only after the bracket has returned, so a failed statement reports 0 rows.
  RowsAffected = posted;
}

// Copies the query's visible columns into memory, checks their number against the targets,
// resolves the target fields once and only then starts posting.
void TKRVSQLInsert::InsertSelected(TKRVQuery* query, TKRVTable& table) {
  bool readOnly = true;
  Select->Execute(query, true, false, readOnly, nullptr, nullptr);
  // Relies on ParseSelect, which stores a TKRVSQLUnion here; a Select that is not a cursor command
  // would make this cast invalid.
  auto* command = static_cast<TKRVSQLCursorCommand*>(Select.get());
  TKRVDataSet* source = Select->GetResultDataSet();
  std::vector<std::vector<TKRVPlatformVariant>> selected;
  std::vector<TKRVField*> sourceFields;  // the visible columns, in select-list order
  if (source && command->Root())
    for (const auto& name : command->Root()->ResultFieldNames()) sourceFields.push_back(source->FieldByName(name));
  int32_t width = static_cast<int32_t>(sourceFields.size());
  if (source)
    for (source->First(); !source->Eof(); source->Next()) {
      std::vector<TKRVPlatformVariant> row;
      for (TKRVField* f : sourceFields) row.push_back(f->GetValue());
      selected.push_back(std::move(row));
    }
  // Every column of the query needs a target.
  int32_t targets = Columns.empty() ? table.FieldCount() : static_cast<int32_t>(Columns.size());
  if (Columns.empty() ? width > targets : width != targets)
    KRVRaise(gDataMessages, 20259, {targets, width, Token.Line, Token.Column});
  std::vector<TKRVField*> fields;
  // An unknown column raises here, before the statement bracket opens and before a row is
  // inserted.
  for (int32_t i = 0; i < width; ++i)
    fields.push_back(Columns.empty() ? table.Field(i) : NamedField(table, static_cast<size_t>(i)));

  int32_t posted = 0;
  std::vector<TKRVBookmark> done;
  auto undo = [&] {
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      table.GotoBookmark(*it);
      table.Delete();
    }
  };
  KRVRunInStatement(table, 20224, TKRVStatementWait::kRandom, [&] {
    posted = 0;
    done.clear();
    for (const auto& row : selected) {
      table.Insert();
      try {
        for (size_t i = 0; i < fields.size(); ++i) {
          // Null and empty values clear the field and are not passed to SetValue for conversion.
          if (row[i].IsNull() || row[i].IsEmpty())
            fields[i]->Clear();
          else
            try {
              fields[i]->SetValue(row[i]);
            } catch (...) {
              KRVRaiseIfValueRefused(*fields[i], row[i]);
            }
        }
        table.Post();
      } catch (...) {
        if (table.State() == TKRVDataSetState::dsInsert) table.Cancel();
        throw;
      }
      done.push_back(table.GetBookmark());
      ++posted;
    }
  }, undo);
  RowsAffected = posted;
}
