/*
 * Runs statements that return rows, from the parsed ORDER BY list to a result cursor or a newly
 * filled table. Execute discards the previous operator tree, has the derived class build a new
 * one, opens and locks its tables, fills the result under those locks and releases them before it
 * shapes the columns or copies rows. The tree in FRoot holds the result, so a cursor or dataset
 * handed out lasts only until the next run or release. The result projection can outlive the run
 * and is reused while what it was made from is unchanged.
 */
#include "engine/sql/KRVSQLCursorCommand.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "engine/client/KRVLocalCursor.h"
#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLOpenTable.h"
#include "engine/client/KRVTable.h"
#include "engine/sql/KRVAO.h"
#include "engine/sql/KRVSQLMessages.h"
#include "engine/sql/KRVSelectMessages.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "platform/KRVCodePage.h"

namespace {

// The limit of nine digits keeps the later std::stoi in range: 999999999 fits a 32-bit int, while
// ten digits may not. Signs and blanks make the text a name.
bool AllDigits(const std::string& text) {
  if (text.empty() || text.size() > 9) return false;
  for (unsigned char c : text)
    if (!std::isdigit(c)) return false;
  return true;
}

}  // namespace

bool gKRVKeepStatementProjection = true;

TKRVSQLCursorCommand::TKRVSQLCursorCommand(TKRVLexer* lexer, TKRVQuery* query) : TKRVSQLCommand(lexer, query) {}

TKRVSQLCursorCommand::~TKRVSQLCursorCommand() { FreeRoot(); }

void TKRVSQLCursorCommand::FreeRoot() { FRoot.reset(); }

// ---------------------------------------------------------------- parsing

void TKRVSQLCursorCommand::Refresh() {
  if (Lexer->GetCurrentToken(Token)) return;
  Token.Kind = tktNone;
  Token.Text.clear();
  Token.ParamValue.reset();
  const TSQLCommand& statement = Lexer->Statement(Lexer->CurrentStatement());
  if (!statement.Tokens.empty()) {
    Token.Line = statement.Tokens.back().Line;
    Token.Column = statement.Tokens.back().Column;
  }
}

// Pass the word in upper case, since only the token's text is converted. Quoted and bracketed
// tokens do not match, so a column called DESC can still be named in that form.
bool TKRVSQLCursorCommand::AtWord(const char* word) const {
  if (Token.Kind == tktReservedWord) return Token.KeywordCode == KRVKeywordCode(word);
  return Token.Kind == tktString && KRVAnsiUpperCase(Token.Text) == word;
}

void TKRVSQLCursorCommand::SelFound(int32_t code) const {
  KRVRaise(gSelectMessages, code, {Token.Text, Token.Line, Token.Column});
}

void TKRVSQLCursorCommand::SelExpected(int32_t code, const std::string& expected) const {
  KRVRaise(gSelectMessages, code, {expected, Token.Text, Token.Line, Token.Column});
}

void TKRVSQLCursorCommand::ParseOrderBy() {
  Advance();
  if (!AtWord("BY")) SelExpected(30188, "BY");
  Advance();
  // A parameter may stand as the first sort item or after a dot, but not as a later item, hence
  // the three sets.
  constexpr TKRVTokenKinds kFirst =
      KRVTokenKinds({tktString, tktQuotedString, tktBracketedString, tktInt, tktReservedWord, tktParameter});
  constexpr TKRVTokenKinds kLater =
      KRVTokenKinds({tktString, tktQuotedString, tktBracketedString, tktInt, tktReservedWord});
  constexpr TKRVTokenKinds kAfterDot =
      KRVTokenKinds({tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktParameter});
  bool first = true;
  for (;;) {
    if (!KRVKindIn(first ? kFirst : kLater, Token.Kind)) SelFound(first ? 30187 : 30189);
    TKRVSortSpecification spec;
    spec.FieldName = NameText();
    Advance();
    // A dot shows that the name just read was the table: for t.b, FieldName is first t, which
    // moves to TableName before b is stored.
    if (Token.Kind == tktDot) {
      Advance();
      if (!KRVKindIn(kAfterDot, Token.Kind)) SelFound(30186);
      spec.TableName = spec.FieldName;
      spec.FieldName = NameText();
      Advance();
    }
    if (AtWord("ASC")) {
      Advance();
    } else if (AtWord("DESC")) {
      spec.Descending = true;
      Advance();
    }
    SortSpecs.push_back(std::move(spec));
    if (Token.Kind != tktComma) break;
    Advance();
    first = false;
  }
}

// Turns the list into two strings of the root's own column names, each name ended by a semicolon.
// ORDER BY b DESC, a gives the fields "b;a;" and the descending list "b;" when the stored names
// are the same. An empty list leaves the root's order untouched.
void TKRVSQLCursorCommand::ApplyOrderBy(TKRVAO& root) {
  if (SortSpecs.empty()) return;
  std::string fields;
  std::string descending;
  for (const TKRVSortSpecification& spec : SortSpecs) {
    int32_t linkNo = -1;
    if (spec.TableName.empty() && AllDigits(spec.FieldName)) {
      // A column number names that result column itself, whatever its
      // name (two tables may have a column of that name).
      linkNo = root.GetProjectedLinkNo(std::stoi(spec.FieldName) - 1);
    } else {
      std::vector<int32_t> found;
      const int32_t count =
          root.FindFields(spec.FieldName, spec.TableName, false, false, &found, !root.IsGroupBy());
      const std::string written = spec.TableName.empty() ? spec.FieldName : spec.TableName + "." + spec.FieldName;
      if (count == 0 || found.empty()) KRVRaise(gSelectMessages, 30195, {written});
      // A name two columns answer is refused, not sorted by the first.
      if (count > 1) KRVRaise(gSelectMessages, 10404, {written});
      linkNo = found.front();
    }
    // Numbers and written names both end as a link number, so the sort is passed on under the
    // root's own name for the column rather than the text of the statement.
    const std::string own = root.GetFieldName(linkNo, true);
    fields += own + ";";
    if (spec.Descending) descending += own + ";";
  }
  root.SetOrderBy(fields, descending, std::string());
}

// ---------------------------------------------------------------- locks

bool TKRVSQLCursorCommand::LockQueryTables() {
  if (!FRoot->OpenTables()) return false;
  // A failed pass gives back whatever locks it did get before sleeping, so two queries that each
  // hold a table the other wants do not block each other for the whole wait. With the defaults the
  // sleeps alone come to 900 times 100 ms, or 90 seconds.
  for (int32_t pass = 0; pass < LockPasses; ++pass) {
    if (FRoot->LockTables(LockTries, LockDelayMs)) return true;
    if (!FRoot->UnlockTables()) KRVRaise(gSelectMessages, 20226);
    KRVLocalCursorSleep(LockSleepMs);
  }
  return false;
}

void TKRVSQLCursorCommand::UnlockQueryTables() {
  if (FRoot && !FRoot->UnlockTables()) KRVRaise(gSelectMessages, 20227);
}

// ---------------------------------------------------------------- running

void TKRVSQLCursorCommand::Execute(TKRVQuery* query, bool getResult, bool requestLive, bool& readOnly,
                                   TKRVAO* outer1, TKRVCursor* outer2) {
  RowsAffected = 0;
  // The old tree goes first, so its tables are not still held open while the new tree opens and
  // locks its own.
  FreeRoot();
  const bool hasInto = !IntoTableName.empty();
  // A subquery may name columns of the enclosing query, whether that
  // query hands over its operator or only its cursor (UPDATE, DELETE).
  FRoot = BuildAO(query, requestLive && !hasInto, outer1, outer2, outer1 != nullptr || outer2 != nullptr);
  // Some tables may be open or locked at this point. They are unlocked here, and an error from
  // that is dropped so that the caller sees 20225.
  if (!LockQueryTables()) {
    try {
      FRoot->UnlockTables();
    } catch (...) {
    }
    KRVRaise(gSelectMessages, 20225);
  }
  try {
    FRoot->Open(getResult, outer1, outer2);
  } catch (...) {
    // The error from Open is the one worth reporting, so a second one from unlocking is swallowed
    // and the first is thrown on.
    try {
      UnlockQueryTables();
    } catch (...) {
    }
    throw;
  }
  // From here on the result is read without the query's table locks. Unlike on the failure path, a
  // failed release raises 20227.
  UnlockQueryTables();
  TKRVTable* table = FRoot->ResultTable();
  TKRVCursor* cursor = table ? table->Cursor() : nullptr;
  if (cursor) {
    std::vector<std::string> names, shown;
    ResultColumns(names, shown);
    if (!names.empty()) SetResultProjection(*cursor, names, shown);
  }
  if (getResult) {
    // A live request over a join without INTO still comes out read-only: the root is no table
    // operator and hasInto is false. The same request over a single table leaf stays writable.
    readOnly = !requestLive || !(FRoot->IsTableOperator() || hasInto);
    if (cursor) cursor->ReadOnly = readOnly;
  }
  // A table leaf at the root without a live request is a result read
  // straight from the table: it shows its columns as a copied result would.
  if (cursor && FRoot->IsTableOperator() && !requestLive && !hasInto) ShowAsCopiedResult(*cursor);
  if (hasInto) CopyIntoTable(query);
}

void TKRVSQLCursorCommand::SetResultProjection(TKRVCursor& cursor, const std::vector<std::string>& names,
                                               const std::vector<std::string>& shown) {
  const std::shared_ptr<TKRVFieldDefs>& source = cursor.TableFieldDefs;
  // The projection is made from the names and the table's definitions
  // alone: the same state of the same list (a stamp is never given twice)
  // and the same names make the same projection.
  if (gKRVKeepStatementProjection && FKeptProjection && source && source == FKeptProjectionSource &&
      source->ChangeStamp() == FKeptProjectionSourceStamp && FKeptProjection->ChangeStamp() == FKeptProjectionStamp &&
      names == FKeptProjectionNames && shown == FKeptProjectionShown) {
    cursor.ProjectionFieldDefs = FKeptProjection;
    return;
  }
  // Dropped before the new one is made, so that an exception or the early return below leaves no
  // old projection to match on the next run.
  FKeptProjection.reset();
  FKeptProjectionSource.reset();
  cursor.SetProjection(names, shown);
  // The table's own list (all its columns, in order) is not kept: the
  // cursor already has it.
  if (!gKRVKeepStatementProjection || !source || !cursor.ProjectionFieldDefs || cursor.ProjectionFieldDefs == source)
    return;
  FKeptProjection = cursor.ProjectionFieldDefs;
  FKeptProjectionStamp = FKeptProjection->ChangeStamp();
  FKeptProjectionSource = source;
  FKeptProjectionSourceStamp = source->ChangeStamp();
  FKeptProjectionNames = names;
  FKeptProjectionShown = shown;
}

void TKRVSQLCursorCommand::ShowAsCopiedResult(TKRVCursor& cursor) {
  // Set ahead of the early returns, because the mark applies even when no column needs its type
  // changed.
  cursor.StreamedResult = true;
  if (!cursor.ProjectionFieldDefs) return;
  // The range test relies on the auto-increment types standing side by side in the enumeration.
  const auto autoinc = [](const TKRVFieldDef& def) {
    return def.AdvancedType >= aftAutoInc && def.AdvancedType <= aftAutoIncCardinal;
  };
  // Looking first avoids a private copy of the projection for results that have no such column.
  bool any = false;
  for (int32_t i = 0; i < cursor.ProjectionFieldDefs->GetCount() && !any; ++i)
    any = autoinc(*cursor.ProjectionFieldDefs->GetFieldDef(i));
  if (!any) return;
  // The table keeps the plain-typed twin of its shared list for every
  // such result.
  if (gKRVKeepTableProjection) {
    auto* local = dynamic_cast<TKRVLocalCursor*>(&cursor);
    if (local && local->UsePlainAutoincProjection()) return;
  }
  // The projection may be the table's shared list: the change is this
  // cursor's alone.
  TKRVFieldDefs& projection = cursor.OwnProjectionFieldDefs();
  for (int32_t i = 0; i < projection.GetCount(); ++i) {
    TKRVFieldDef& def = *projection.GetFieldDef(i);
    // Going to the base type and back loses the auto-increment part and leaves the plain type.
    if (autoinc(def)) def.AdvancedType = BaseTypeToAdvancedType(AdvancedTypeToBaseType(def.AdvancedType));
  }
}

// A table leaf takes its columns from its projection, in that order, and shows the field name
// where no display name was given. Other roots supply both lists themselves. The two lists run in
// parallel, so an index means the same column in both.
void TKRVSQLCursorCommand::ResultColumns(std::vector<std::string>& names, std::vector<std::string>& shown) const {
  if (!FRoot->IsTableOperator()) {
    names = FRoot->ResultFieldNames();
    shown = FRoot->ResultDisplayNames();
    return;
  }
  for (int32_t linkNo : FRoot->Projection()) {
    const TKRVFieldLink& link = FRoot->Link(linkNo);
    names.push_back(FRoot->GetFieldName(linkNo, true));
    shown.push_back(link.DisplayName.empty() ? link.FieldName : link.DisplayName);
  }
}

void TKRVSQLCursorCommand::CopyIntoTable(TKRVQuery* query) {
  TKRVTable* source = FRoot->ResultTable();
  std::vector<std::string> names, shown;
  ResultColumns(names, shown);
  // With no projected columns the whole table is copied under its own column names.
  if (names.empty()) {
    for (int32_t i = 0; i < source->AdvFieldDefs().GetCount(); ++i) names.push_back(source->AdvFieldDefs().GetItem(i)->Name);
    shown = names;
  }
  // INTO db.t creates the table in the database file db through a
  // connection of its own, as FROM db.t reads from it; never elsewhere.
  TKRVSQLTableHandle handle;
  // Whatever fails inside, including the 30195 below, reaches the caller as 10403 with the first
  // error's text as its argument.
  try {
    KRVSQLOpenTable(*query, IntoDatabaseName, IntoMemory(), std::string(), IntoTableName, handle);
    TKRVTable& target = *handle.Table;
    std::vector<int32_t> fieldNos;
    // Holds the names in use in upper case, so the clash test ignores case. Columns shown as id,
    // id and ID are created as id, id_1 and ID_2: the third finds both ID and ID_1 taken.
    std::vector<std::string> taken;
    for (size_t i = 0; i < names.size(); ++i) {
      const TKRVAdvFieldDef* def = source->AdvFieldDefs().Find(names[i]);
      if (!def) KRVRaise(gSelectMessages, 30195, {names[i]});
      // The position is found by comparing addresses. The definition came from this same list, so
      // the search ends.
      int32_t fieldNo = 0;
      while (source->AdvFieldDefs().GetItem(fieldNo) != def) ++fieldNo;
      fieldNos.push_back(fieldNo);
      TKRVAdvFieldDef& copy = *target.AdvFieldDefs().Add();
      copy.Assign(*def);
      // The source's field number must not be carried over, since the column may stand at another
      // place in the target.
      copy.FieldNo = -1;
      if (copy.DataType >= aftAutoInc && copy.DataType <= aftAutoIncCardinal)
        copy.DataType = BaseTypeToAdvancedType(AdvancedTypeToBaseType(copy.DataType));
      std::string name = shown[i].empty() ? names[i] : shown[i];
      std::string candidate = name;
      for (int n = 1; std::find(taken.begin(), taken.end(), KRVAnsiUpperCase(candidate)) != taken.end(); ++n)
        candidate = name + "_" + std::to_string(n);
      taken.push_back(KRVAnsiUpperCase(candidate));
      copy.Name = candidate;
    }
    // The definitions have to be complete before the table is created, and it must exist before it
    // can be opened.
    target.CreateTable();
    target.Open();
    // Target columns were added in the order of fieldNos, so entry i is the source position and i
    // itself the target position. With fieldNos 2, 0 the source's third column fills the target's
    // first.
    for (source->First(); !source->Eof(); source->Next()) {
      target.Insert();
      for (size_t i = 0; i < fieldNos.size(); ++i)
        source->CopyFieldValue(fieldNos[i], true, static_cast<int32_t>(i), &target);
      target.Post();
    }
    target.Close();
  } catch (...) {
    KRVRaise(gSelectMessages, 10403, {KRVExceptionText(std::current_exception())});
  }
  // Copying left the source at its end; rewinding lets a reader of the result start at the first
  // row.
  source->First();
}

// Null before the first run, after ReleaseResult, or when the root has no result table. The caller
// does not own the pointer.
TKRVCursor* TKRVSQLCursorCommand::GetResultCursor() {
  TKRVTable* table = FRoot ? FRoot->ResultTable() : nullptr;
  return table ? table->Cursor() : nullptr;
}

TKRVDataSet* TKRVSQLCursorCommand::GetResultDataSet() { return FRoot ? FRoot->ResultTable() : nullptr; }
