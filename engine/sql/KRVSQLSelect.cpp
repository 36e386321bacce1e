/*
 * Turns one SELECT into a tree of result operators in two stages. Parse walks the lexer clause by
 * clause and fills the select list, table references, conditions, grouping and TOP values; BuildAO
 * then makes operators from them, first the FROM tree, then grouping or a projected table, then
 * order and TOP. Building uses the conditions up: their conjuncts move into the operators, and
 * what is left over is an error or an open condition of an outer query. For a repeated run
 * ParseConditionsAgain fills ON and WHERE anew from remembered token positions, which
 * CanParseConditionsAgain must have allowed first.
 */
#include "engine/sql/KRVSQLSelect.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <utility>

#include "engine/client/KRVDatabase.h"
#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLOpenTable.h"
#include "engine/client/KRVTable.h"
#include "engine/sql/KRVAOGroupBy.h"
#include "engine/sql/KRVAOJoin.h"
#include "engine/sql/KRVAOMessages.h"
#include "engine/sql/KRVAOTable.h"
#include "engine/sql/KRVAOTableExpr.h"
#include "engine/sql/KRVAOTop.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/sql/KRVExpression.h"
#include "engine/sql/KRVSQLMessages.h"
#include "engine/sql/KRVSQLUnion.h"
#include "engine/sql/KRVSelectMessages.h"
#include "platform/KRVCodePage.h"

namespace {

std::string Up(const std::string& text) { return KRVAnsiUpperCase(text); }
bool Same(const std::string& a, const std::string& b) { return KRVAnsiSameUpper(a, b); }

// True for text without a letter, digit, underscore or byte from 0x80 up, such as `||`. The alias
// checks use it so that an operator lexed as a plain string is not taken for an alias; empty text
// counts as an operator too.
bool IsOperatorWord(const std::string& text) {
  for (unsigned char c : text)
    if (std::isalnum(c) || c == '_' || c >= 0x80) return false;
  return true;
}

// The token kinds a table reference may begin with: those of a table name, or an opening
// parenthesis around a nested reference or subquery.
constexpr TKRVTokenKinds kRefStart = kKRVTableNameKinds | KRVTokenKinds({tktLeftParenthesis});

}  // namespace

// ---------------------------------------------------------------- life

TKRVSQLSelect::TKRVSQLSelect(TKRVLexer* lexer, TKRVQuery* query) : TKRVSQLCursorCommand(lexer, query) {}

// The result goes before the parts it was built from: BuildAO hands the grouping operator the
// address of GroupBy and shares the select list's expressions with the tree.
TKRVSQLSelect::~TKRVSQLSelect() {
  FreeRoot();
  SelectList.clear();
  Where.reset();
  Having.reset();
  TableReferences.clear();
}

// Hands the ORDER BY columns to the caller and leaves this statement without any. The clear is
// needed because a moved-from vector has no guaranteed content.
std::vector<TKRVSortSpecification> TKRVSQLSelect::TakeSortSpecs() {
  std::vector<TKRVSortSpecification> taken = std::move(SortSpecs);
  SortSpecs.clear();
  return taken;
}

// ---------------------------------------------------------------- parsing

void TKRVSQLSelect::Parse() {
  TKRVParseNesting nesting(Lexer, true);
  Refresh();
  if (AtEnd()) KRVRaise(gSelectMessages, 30155);
  if (!AtWord("SELECT")) SelFound(30156);
  Advance();
  if (AtWord("ALL")) {
    Advance();
  } else if (AtWord("DISTINCT")) {
    Distinct = true;
    Advance();
  }
  if (AtWord("TOP")) {
    Advance();
    // ReadInteger gives no negative number, so TOP 0 is still a limit: the later tests take any
    // TopCount from 0 up as a given TOP.
    TopCount = ReadInteger(30158);
    Advance();
    // The count comes first and the starting row second: `TOP 10, 5` gives TopCount 10 and
    // TopFirst 5.
    if (Token.Kind == tktComma) {
      Advance();
      TopFirst = ReadInteger(30159);
      Advance();
    }
  }
  // The list has to be complete before WHERE and HAVING are parsed, because both replace select
  // list aliases by what they stand for.
  ParseSelectList();
  if (AtWord("INTO")) ParseInto();
  if (!AtWord("FROM")) SelExpected(30184, "FROM");
  Advance();
  bool first = true;
  for (;;) {
    if (!KRVKindIn(kRefStart, Token.Kind)) SelFound(first ? 30180 : 30181);
    TableReferences.push_back(ParseTableReference(first ? 30183 : 30182));
    if (Token.Kind != tktComma) break;
    Advance();
    first = false;
  }
  // Index of the last select list item. It is -1 after `SELECT *`, which leaves the list empty;
  // the alias steps below are skipped then.
  const int32_t high = static_cast<int32_t>(SelectList.size()) - 1;
  if (AtWord("WHERE")) {
    Advance();
    // Token positions of the condition, start included and end excluded. In `SELECT a FROM t WHERE
    // b = :p ORDER BY a` the condition starts at token 5 (`b`) and ends at token 8 (`ORDER`), so
    // the parameter at 7 lies inside. A later run moves the lexer back to the start.
    FWhereStart = Lexer->GetPosition();
    Where = ParseConditionHere();
    FWhereEnd = Lexer->GetPosition();
    if (!SelectAll) Where->ResolveSelectListAliases(SelectList.data(), high);
  }
  if (AtWord("GROUP")) ParseGroupBy();
  if (AtWord("HAVING")) {
    Advance();
    Having = ParseConditionHere();
    if (!SelectAll) Having->ResolveSelectListAliases(SelectList.data(), high);
  }
  if (AtWord("ORDER")) ParseOrderBy();
}

// Reads a non-negative whole number from a literal or a parameter value and raises `code` for
// anything else, a null parameter included. The token is not consumed; the caller advances.
int32_t TKRVSQLSelect::ReadInteger(int32_t code) {
  if (Token.Kind == tktInt) {
    const std::string& text = Token.Text;
    // Nine digits are at most 999999999, which fits an int32_t, so the std::stoi below cannot
    // overflow. A longer literal is refused even when its value would fit.
    if (text.empty() || text.size() > 9) SelFound(code);
    for (unsigned char c : text)
      if (!std::isdigit(c)) SelFound(code);
    return std::stoi(text);
  }
  if (Token.Kind == tktParameter && Token.ParamValue && !Token.ParamValue->IsNull()) {
    int32_t value = 0;
    // A value that does not convert to an integer is reported as the same syntax error at this
    // token instead of as a conversion error.
    try {
      value = Token.ParamValue->GetAsInteger();
    } catch (...) {
      SelFound(code);
    }
    if (value < 0) SelFound(code);
    return value;
  }
  SelFound(code);
}

// Parses the column list up to the first token that is not a comma. A leading `*` sets SelectAll
// and leaves SelectList empty, while `t.*` comes through the expression parser as a field named
// `*` and becomes an ordinary item with IsAllFields.
void TKRVSQLSelect::ParseSelectList() {
  if (Token.Kind == tktString && Token.Text == "*") {
    SelectAll = true;
    Advance();
    return;
  }
  bool first = true;
  // The columns named so far (qualifier and name, upper-cased), every name
  // and alias taken whatever its qualifier, and per name the next suffix
  // to try: a long list of one column is named in one pass.
  std::set<std::pair<std::string, std::string>> fields;
  std::set<std::string> taken;
  std::map<std::string, int> nextSuffix;
  for (;;) {
    if (AtEnd() || AtWord("FROM") || AtWord("INTO")) SelFound(first ? 30164 : 30163);
    auto expression = std::make_shared<TKRVSQLExpression>();
    expression->ParseValue(Query, Lexer);
    // The expression parser moved the lexer by itself, so Token has to be read again before it is
    // tested for an alias.
    Refresh();
    if (expression->IsEmpty()) SelFound(30160);
    TKRVSelectListItem item;
    if (AtWord("AS")) {
      Advance();
      if (!KRVKindIn(kKRVNameKinds, Token.Kind)) SelFound(30162);
      item.Alias = Token.Text;
      Advance();
    } else if ((Token.Kind == tktString && !IsOperatorWord(Token.Text)) || Token.Kind == tktQuotedString ||
               Token.Kind == tktBracketedString) {
      item.Alias = Token.Text;
      Advance();
    }
    if (expression->IsField()) {
      expression->GetFieldName(item.TableName, item.FieldName);
      if (item.FieldName == "*") {
        // The key is qualifier plus name, so `t.a` and `u.a` are different columns here, while `a`
        // and `A` are the same one.
        item.IsAllFields = true;
      } else if (!fields.insert({Up(item.TableName), Up(item.FieldName)}).second) {
        // A column named a second time is carried as a computed one, so that the result can hold
        // it twice. FieldName stays filled, and an alias given in the text is kept.
        item.IsExpression = true;
        item.RepeatedField = true;
        item.Expression = expression;
        if (item.Alias.empty()) {
          const std::string base = Up(item.FieldName);
          // `SELECT a, a, a` yields `a`, `a_1` and `a_2`: the counter for A goes to 1 and then 2.
          // Had an earlier item used the alias `a_1`, the loop would skip it and the second column
          // would become `a_2`.
          int& n = nextSuffix[base];
          std::string candidate;
          do {
            candidate = item.FieldName + "_" + std::to_string(++n);
          } while (taken.count(Up(candidate)));
          item.Alias = candidate;
          item.AliasMade = true;
        }
      }
    } else {
      item.IsExpression = true;
      item.Expression = expression;
    }
    if (!item.FieldName.empty()) taken.insert(Up(item.FieldName));
    if (!item.Alias.empty()) taken.insert(Up(item.Alias));
    SelectList.push_back(std::move(item));
    if (Token.Kind != tktComma) break;
    Advance();
    first = false;
  }
}

// Reads the target of INTO: an optional MEMORY, itself optionally followed by IMMEDIATE, then a
// table name or `database.table`. MEMORY is taken as the modifier whatever follows, so `INTO
// MEMORY` without a name raises 30165.
void TKRVSQLSelect::ParseInto() {
  Advance();
  if (!KRVKindIn(kKRVTableNameKinds, Token.Kind)) SelFound(30165);
  if (AtWord("MEMORY")) {
    Flag = 1;
    Advance();
    if (AtWord("IMMEDIATE")) {
      IntoImmediate = true;
      Advance();
    }
    if (!KRVKindIn(kKRVTableNameKinds, Token.Kind)) SelFound(30165);
  }
  const bool fromParameter = Token.Kind == tktParameter;
  // The name is held back until the next token is seen: a dot makes it the database and the
  // following name the table.
  std::string name = NameText();
  Advance();
  if (Token.Kind == tktDot) {
    // A database file is named by the text only, never by a value.
    if (fromParameter) KRVRaise(gSelectMessages, 30590, {name, Token.Line, Token.Column});
    Advance();
    if (!KRVKindIn(kKRVTableNameKinds, Token.Kind)) SelFound(30166);
    IntoDatabaseName = name;
    name = NameText();
    Advance();
  }
  IntoTableName = name;
}

// Leaves `alias` as it was when no alias follows, which the callers rely on. After AS a name or
// parameter is required; without AS a quoted string is not accepted, unlike in the select list.
void TKRVSQLSelect::ParseTableAlias(std::string& alias) {
  if (AtWord("AS")) {
    Advance();
    if (!KRVKindIn(kKRVNameKinds | KRVTokenKinds({tktParameter}), Token.Kind)) SelFound(30177);
    alias = NameText();
    Advance();
    return;
  }
  if ((Token.Kind == tktString && !IsOperatorWord(Token.Text)) || Token.Kind == tktBracketedString ||
      Token.Kind == tktParameter) {
    alias = NameText();
    Advance();
  }
}

// Parses a condition at the lexer's position and reads Token again afterwards, so the caller can
// go on with the word that ended the condition.
std::unique_ptr<TKRVSQLExpression> TKRVSQLSelect::ParseConditionHere() {
  auto condition = std::make_unique<TKRVSQLExpression>();
  condition->ParseCondition(Query, Lexer);
  Refresh();
  return condition;
}

// Parses one operand of a join: a reference in parentheses, a subquery, or a table name with
// optional database, alias and password. `code` is the error for a token that cannot start one.
std::unique_ptr<TKRVTableReference> TKRVSQLSelect::ParseTablePrimary(int32_t code) {
  auto ref = std::make_unique<TKRVTableReference>();
  if (Token.Kind == tktLeftParenthesis) {
    TKRVParseNesting nesting(Lexer, false);
    Advance();
    if (!KRVKindIn(kRefStart, Token.Kind)) SelFound(30179);
    ref = ParseTableReference(code);
    if (Token.Kind == tktRightParenthesis) Advance();
    // An alias inside the parentheses survives unless another follows: `(t x)` keeps `x`, and `(t
    // x) y` ends up with `y`.
    ParseTableAlias(ref->Alias);
    return ref;
  }
  if (AtWord("SELECT")) {
    // The query statement parses itself and stops on its last token.
    ref->MakeDerivedTable(Lexer, Query);
    Advance();
    ParseTableAlias(ref->Alias);
    return ref;
  }
  if (!KRVKindIn(kKRVTableNameKinds, Token.Kind)) SelFound(code);
  if (AtWord("MEMORY")) {
    // MEMORY is a modifier when a table name follows and a table name otherwise: `FROM MEMORY t`
    // opens the in-memory table `t`, while `FROM MEMORY, t` names a table called MEMORY. Hence the
    // look ahead before anything is consumed.
    TToken next;
    if (PeekNextToken(next) && KRVKindIn(kKRVTableNameKinds, next.Kind)) {
      ref->InMemory = true;
      Advance();
    }
  }
  const bool fromParameter = Token.Kind == tktParameter;
  std::string name = NameText();
  // A parameter's value names a table of the statement's own database and
  // never a database file (no quoted file part, no dotted name).
  if (fromParameter && !name.empty() && name.front() == '"')
    KRVRaise(gSelectMessages, 30590, {name, Token.Line, Token.Column});
  Advance();
  if (Token.Kind == tktDot) {
    if (fromParameter) KRVRaise(gSelectMessages, 30590, {name, Token.Line, Token.Column});
    Advance();
    if (!KRVKindIn(kKRVTableNameKinds, Token.Kind)) SelFound(code);
    ref->DatabaseName = name;
    name = NameText();
    Advance();
  }
  ref->TableName = name;
  ParseTableAlias(ref->Alias);
  if (AtWord("PASSWORD")) {
    Advance();
    if (Token.Kind != tktQuotedString && Token.Kind != tktParameter) SelFound(30178);
    ref->Password = NameText();
    Advance();
  }
  return ref;
}

// Parses a chain of joins from left to right. The right side of each is a single operand, so `a
// JOIN b JOIN c` becomes (a JOIN b) JOIN c; another grouping needs parentheses.
std::unique_ptr<TKRVTableReference> TKRVSQLSelect::ParseTableReference(int32_t code) {
  std::unique_ptr<TKRVTableReference> ref = ParseTablePrimary(code);
  for (;;) {
    bool natural = false;
    bool sawWord = false;
    uint8_t joinType = kKRVJoinInner;
    if (AtWord("CROSS")) {
      Advance();
      if (AtEnd()) SelFound(30168);
      if (!AtWord("JOIN")) SelExpected(30175, "JOIN");
      joinType = kKRVJoinCross;
    } else {
      if (AtWord("NATURAL")) {
        natural = sawWord = true;
        Advance();
        if (AtEnd()) SelFound(30169);
      }
      struct TWord {
        const char* Word;
        uint8_t Type;
        int32_t Code;
      };
      static const TWord kWords[] = {{"INNER", kKRVJoinInner, 30170},
                                     {"LEFT", kKRVJoinLeft, 30171},
                                     {"RIGHT", kKRVJoinRight, 30172},
                                     {"FULL", kKRVJoinFull, 30173}};
      for (const TWord& w : kWords) {
        if (!AtWord(w.Word)) continue;
        sawWord = true;
        joinType = w.Type;
        Advance();
        if (AtEnd()) SelFound(w.Code);
        // OUTER is accepted after LEFT, RIGHT and FULL. After INNER it stays unread and fails the
        // JOIN test below with 30175.
        if (joinType != kKRVJoinInner && AtWord("OUTER")) {
          Advance();
          if (AtEnd()) SelFound(30174);
        }
        break;
      }
      // Without JOIN the chain is over, and the token is left for the next clause. Once NATURAL or
      // a join type has been read, however, JOIN has become mandatory.
      if (!AtWord("JOIN")) {
        if (sawWord) SelExpected(30175, "JOIN");
        break;
      }
    }
    Advance();
    if (AtEnd() || !KRVKindIn(kRefStart, Token.Kind)) SelFound(30176);
    std::unique_ptr<TKRVTableReference> right = ParseTablePrimary(30176);
    std::unique_ptr<TKRVSQLExpression> on;
    std::unique_ptr<TKRVStringList> usingList;
    TTokenRange onRange;
    // CROSS and NATURAL joins take no condition of their own. For the other types ON and USING may
    // both be missing; the join then simply has no condition here.
    if (joinType != kKRVJoinCross && !natural) {
      if (AtWord("ON")) {
        Advance();
        onRange.Start = Lexer->GetPosition();
        on = ParseConditionHere();
        onRange.End = Lexer->GetPosition();
      } else if (AtWord("USING")) {
        Advance();
        if (Token.Kind != tktLeftParenthesis) SelExpected(30167, "(");
        Advance();
        usingList = std::make_unique<TKRVStringList>();
        ParseNameList(*usingList);
        Advance();
        if (Token.Kind == tktRightParenthesis) Advance();
      }
    }
    ref->MakeJoin(std::move(right), joinType, std::move(on), std::move(usingList), natural);
    // Added for each join, even one without ON, so the entries keep the order in which
    // CollectJoins lists the joins. In `a JOIN (b JOIN c ON p) ON q` the inner join is entered
    // first, with the range of `p`, then the outer one with `q`.
    FJoinConditions.push_back(onRange);
  }
  return ref;
}

// Takes plain column names; an expression raises 10409. To group by a computed column the text
// names its alias, which BuildAO recognizes.
void TKRVSQLSelect::ParseGroupBy() {
  Advance();
  if (!AtWord("BY")) SelExpected(30185, "BY");
  Advance();
  for (;;) {
    if (AtEnd()) SelFound(10409);
    auto expression = std::make_unique<TKRVSQLExpression>();
    expression->ParseValue(Query, Lexer);
    if (!expression->IsField()) SelFound(10409);
    std::string table, field;
    expression->GetFieldName(table, field);
    GroupBy.Add(table, field);
    Refresh();
    if (Token.Kind != tktComma) break;
    Advance();
    // After a comma only a name or a keyword may follow.
    if (!AtEnd() && !KRVKindIn(kKRVNameKinds | KRVTokenKinds({tktReservedWord}), Token.Kind)) RaiseFound(10410);
  }
}

// ---------------------------------------------------------------- running again

namespace {

// The joins under `ref` in the order they were made while parsing: each
// after both its sides.
void CollectJoins(TKRVTableReference& ref, std::vector<TKRVTableReference*>& joins) {
  if (ref.Kind != TKRVTableReference::kJoin) return;
  CollectJoins(*ref.Left, joins);
  CollectJoins(*ref.Right, joins);
  joins.push_back(&ref);
}

// Stored tables of the statement's own database and joins of them only.
bool OwnTablesOnly(const TKRVTableReference& ref) {
  switch (ref.Kind) {
    case TKRVTableReference::kTable: return ref.DatabaseName.empty();
    case TKRVTableReference::kJoin: return OwnTablesOnly(*ref.Left) && OwnTablesOnly(*ref.Right);
    default: return false;
  }
}

}  // namespace

// Whether a new run needs just ON and WHERE parsed again, with everything else kept as first
// parsed. A false answer costs no more than a full parse, so doubtful cases give false.
bool TKRVSQLSelect::CanParseConditionsAgain(const TSQLCommand& statement) {
  // GROUP BY and HAVING, computed columns, derived tables and subqueries
  // keep parsed state of their own; a connection to another database file
  // must not outlive the run.
  if (GroupBy.Count() > 0 || Having || !IntoTableName.empty()) return false;
  for (const TKRVSelectListItem& item : SelectList)
    if (item.Expression) return false;
  std::vector<TKRVTableReference*> joins;
  for (const auto& ref : TableReferences) {
    if (!OwnTablesOnly(*ref)) return false;
    CollectJoins(*ref, joins);
  }
  // ParseConditionsAgain pairs joins and token ranges by index, which needs equally many of both.
  if (joins.size() != FJoinConditions.size()) return false;
  // Parameter values only inside the conditions, which are parsed again;
  // one SELECT in the text: no subquery.
  int32_t selects = 0;
  for (int32_t i = 0; i < static_cast<int32_t>(statement.Tokens.size()); ++i) {
    const TToken& t = statement.Tokens[static_cast<size_t>(i)];
    // The word counts whether the lexer marked it as a keyword or as plain text. Counting one too
    // many merely leads to a full parse.
    if (IsKeywordToken(t, KRVKeywordCode("SELECT")) || (t.Kind == tktString && Up(t.Text) == "SELECT")) ++selects;
    if (t.Kind != tktParameter) continue;
    bool inside = i >= FWhereStart && i < FWhereEnd;
    for (const TTokenRange& on : FJoinConditions) inside = inside || (i >= on.Start && i < on.End);
    // A value outside the conditions, as in `TOP :n`, was already turned into a number or name by
    // Parse and would keep its old value.
    if (!inside) return false;
  }
  return selects == 1;
}

// Restores what the last BuildAO used up: it moves each ON condition out of its reference and
// distributes WHERE over the operators. Call it after the tokens have their new parameter values
// and before the next BuildAO.
void TKRVSQLSelect::ParseConditionsAgain() {
  std::vector<TKRVTableReference*> joins;
  for (const auto& ref : TableReferences) CollectJoins(*ref, joins);
  for (size_t i = 0; i < joins.size(); ++i) {
    const TTokenRange& on = FJoinConditions.at(i);
    // A join without ON, such as one with USING, has nothing to parse again.
    if (on.Start < 0) continue;
    Lexer->MoveTo(on.Start);
    Refresh();
    joins[i]->OnCondition = ParseConditionHere();
  }
  if (FWhereStart < 0) return;
  Lexer->MoveTo(FWhereStart);
  Refresh();
  Where = ParseConditionHere();
  if (!SelectAll) Where->ResolveSelectListAliases(SelectList.data(), static_cast<int32_t>(SelectList.size()) - 1);
}

// ---------------------------------------------------------------- building

bool TKRVSQLSelect::IsSimpleSelect() {
  // Meaningful after BuildAO, which sets HasComplexDerivedTable and empties the conditions it
  // could place. A condition still left then depends on an outer query, and the select is not
  // simple.
  return !HasComplexDerivedTable && (!Where || Where->IsEmpty()) && (!Having || Having->IsEmpty());
}

// Whether the table's own cursor can serve as a read-only result without copying rows. BuildAO
// asks after distributing WHERE, because the last test looks at the conjuncts that have reached
// the leaf.
bool TKRVSQLSelect::CanStream(TKRVAO& leaf, const std::vector<TKRVSelectListItem>& items) {
  if (!StreamRequested || Distinct || TopCount >= 0) return false;
  if (!SelectAll)
    for (const TKRVSelectListItem& item : items)
      if (item.IsExpression || item.IsAllFields) return false;
  TKRVTable* table = leaf.ResultTable();
  TKRVCursor* cursor = table ? table->Cursor() : nullptr;
  if (!cursor || !cursor->TableFieldDefs) return false;
  const TKRVFieldDefs& fields = *cursor->TableFieldDefs;
  // The ORDER BY columns as stored fields; anything else (a column number
  // beyond the list, another table's name) is left to the copied result.
  std::vector<TKRVSortSpecification> order = SortSpecs;
  // The columns of StreamOrder rank after those of the statement's own ORDER BY, and an index must
  // cover both lists together.
  if (StreamOrder) order.insert(order.end(), StreamOrder->begin(), StreamOrder->end());
  TKRVStringList names, directions, caseModes;
  for (const TKRVSortSpecification& spec : order) {
    std::string field = spec.FieldName;
    // Fewer than nine digits, so std::stoi cannot overflow. For `SELECT a, b FROM t ORDER BY 2` n
    // is 2, within the count of 2, and items[1] gives the field `b`.
    const bool number = spec.TableName.empty() && !field.empty() && field.size() < 9 &&
                        std::all_of(field.begin(), field.end(), [](unsigned char c) { return std::isdigit(c); });
    if (number) {
      const size_t n = static_cast<size_t>(std::stoi(field));
      const size_t count = SelectAll ? static_cast<size_t>(fields.GetCount()) : items.size();
      if (n < 1 || n > count) return false;
      field = SelectAll ? fields.GetFieldDef(static_cast<int32_t>(n - 1))->Name : items[n - 1].FieldName;
    } else {
      if (!spec.TableName.empty() && !Same(spec.TableName, leaf.TableName()) &&
          (leaf.TableAlias().empty() || !Same(spec.TableName, leaf.TableAlias())))
        return false;
      // An alias wins over a stored column of the same name: with `SELECT a AS b, b AS c` an
      // `ORDER BY b` sorts by the field `a`.
      for (const TKRVSelectListItem& item : items)
        if (spec.TableName.empty() && !item.Alias.empty() && Same(item.Alias, spec.FieldName)) {
          field = item.FieldName;
          break;
        }
    }
    if (fields.IndexOfName(field) < 0) return false;
    names.push_back(Up(field));
    directions.push_back(spec.Descending ? "DESC" : "ASC");
    caseModes.push_back("CASE");
  }
  // With an order the answer rests on an index that supplies it, whatever WHERE says. Without one,
  // an index must help WHERE; a select with neither is copied.
  if (!names.empty()) return table->IndexExistsForFields(names, directions, caseModes);
  TKRVSQLExpression* where = leaf.Condition();
  // The table was opened for this statement a moment ago: its cursor's copy
  // of the index list is current, no need to copy it again.
  return where && where->CanUseAnyIndex(cursor->IndexDefs.get());
}

// An aggregate in the select list is enough: `SELECT COUNT(*) FROM t` groups without GROUP BY.
// HAVING alone forces grouping as well.
bool TKRVSQLSelect::NeedsGrouping() {
  if (GroupBy.Count() > 0 || Having) return true;
  if (SelectAll) return false;
  for (const TKRVSelectListItem& item : SelectList)
    if (item.IsExpression && item.Expression && item.Expression->IsAggregated()) return true;
  return false;
}

// Makes the operator for one FROM item, calling itself through BuildJoin for the sides of a join.
// Tables are opened here, so an error in opening ends the build.
std::unique_ptr<TKRVAO> TKRVSQLSelect::BuildReference(TKRVTableReference& ref, TKRVQuery* query, TKRVAO* outer1,
                                                      TKRVCursor* outer2, bool allowOpenConditions) {
  if (ref.Kind == TKRVTableReference::kJoin) return BuildJoin(ref, query, outer1, outer2, allowOpenConditions);
  if (ref.Kind == TKRVTableReference::kDerivedTable) {
    auto* subquery = static_cast<TKRVSQLCursorCommand*>(ref.Subquery.get());
    std::unique_ptr<TKRVAO> inner = subquery->BuildAO(query, false, outer1, outer2, allowOpenConditions);
    // Carries the subquery's state upward: one derived table that is not simple makes this select,
    // and through it any enclosing one, not simple either.
    if (!subquery->IsSimpleSelect()) HasComplexDerivedTable = true;
    // The subquery's select list becomes the columns of a table of its own.
    auto derived = std::make_unique<TKRVAOTableExpr>(std::move(inner));
    derived->SetTableAlias(ref.Alias);
    return derived;
  }
  // A table of the statement's own database opens the component the last
  // run closed, when it still names the same session, database and table;
  // the open itself is a whole one (table list, counters, open lock).
  const bool ownDatabase = ref.DatabaseName.empty() && !(ref.InMemory != 0 && !query->InMemory());
  std::unique_ptr<TKRVTable> table;
  if (ownDatabase) {
    if (!ref.ClosedTable) ref.ClosedTable = std::make_shared<TKRVClosedTableSlot>();
    // Taking the table out empties the slot. If the checks below reject it, it is freed at the end
    // of this block and a new one is opened.
    std::unique_ptr<TKRVTable> kept = std::move(ref.ClosedTable->Table);
    if (kept && !kept->Active() && kept->EngineSession == query->EngineSession &&
        kept->DatabaseName() == query->DatabaseName() && kept->SessionName() == query->SessionName() &&
        kept->TableName() == ref.TableName) {
      // Setting the name again has the index definitions read anew.
      kept->SetTableName(ref.TableName);
      table = std::move(kept);
    }
  }
  if (!table) {
    TKRVSQLTableHandle handle;
    KRVSQLOpenTable(*query, ref.DatabaseName, ref.InMemory != 0, ref.Password, ref.TableName, handle);
    // The connection stays with the reference.
    if (handle.Database) ref.ExternalDatabase = std::shared_ptr<TKRVDatabase>(std::move(handle.Database));
    table = std::move(handle.Table);
  }
  // Nothing asks the leaf's table for its index lists after the close.
  table->IndexDefsAfterClose = false;
  // The leaf opens the table.
  auto leaf = std::make_unique<TKRVAOTable>(ref.TableName, std::move(table), nullptr, ref.Alias);
  // The leaf shares the slot and puts the table back there on closing, for the next run to pick
  // up. Tables of another database are left out, since their connection must not be kept.
  if (ownDatabase) leaf->ReturnTableWhenClosed(ref.ClosedTable);
  return leaf;
}

// Builds both sides, then splits the join condition: column equalities become paired key lists,
// and the remainder goes into the join or down to its sides, depending on the join type.
std::unique_ptr<TKRVAO> TKRVSQLSelect::BuildJoin(TKRVTableReference& ref, TKRVQuery* query, TKRVAO* outer1,
                                                 TKRVCursor* outer2, bool allowOpenConditions) {
  std::unique_ptr<TKRVAO> left = BuildReference(*ref.Left, query, outer1, outer2, allowOpenConditions);
  std::unique_ptr<TKRVAO> right = BuildReference(*ref.Right, query, outer1, outer2, allowOpenConditions);
  TKRVFields leftFields, rightFields;
  // The reference loses its ON condition here, so building a second time needs
  // ParseConditionsAgain or a new parse first.
  std::unique_ptr<TKRVSQLExpression> rest = std::move(ref.OnCondition);
  const bool outer = ref.JoinType >= kKRVJoinLeft;
  if (!ref.Natural && ref.JoinType != kKRVJoinCross) {
    if (ref.UsingList) {
      for (const std::string& column : *ref.UsingList) {
        leftFields.Add(left->TableAlias().empty() ? left->TableName() : left->TableAlias(), column);
        rightFields.Add(right->TableAlias().empty() ? right->TableName() : right->TableAlias(), column);
      }
    } else {
      std::vector<TKRVSelectListItem> first, second;
      if (rest) rest->ExtractJoinFieldPairs(left.get(), right.get(), first, second);
      // WHERE equalities may serve as keys of an inner join alone. In `a LEFT JOIN b WHERE a.x =
      // b.x` an unmatched row of `a` has to disappear; used as a join key, the equality would keep
      // it with nulls.
      if (ref.JoinType == kKRVJoinInner && Where) Where->ExtractJoinFieldPairs(left.get(), right.get(), first, second);
      for (size_t k = 0; k < first.size(); ++k) {
        leftFields.Add(first[k]);
        rightFields.Add(second[k]);
      }
    }
  }
  std::unique_ptr<TKRVSQLExpression> joinCondition;
  // In an outer join the rest of ON decides what matches and must not filter rows. With `a LEFT
  // JOIN b ON a.id = b.id AND b.n > 5`, a row of `a` without such a `b` still comes out, with
  // nulls. Moving `rest` away also skips the distribution below.
  if (outer && rest && !rest->IsEmpty()) joinCondition = std::move(rest);
  const bool named = ref.UsingList != nullptr;
  // Mind the argument order: the right side's columns come before the left side's, while the left
  // operator is first and the right one last.
  auto join = std::make_unique<TKRVAOJoin>(std::move(left), std::move(joinCondition),
                                           rightFields.Count() ? &rightFields : nullptr,
                                           leftFields.Count() ? &leftFields : nullptr, ref.Natural, ref.JoinType,
                                           std::move(right));
  join->SetUsingColumns(named);
  if (rest && !rest->IsEmpty()) {
    if (!allowOpenConditions) rest->BindToAO(join.get(), nullptr, nullptr);
    rest->DistributeConditions(join.get(), allowOpenConditions ? outer1 : nullptr, outer2, true, 0);
    // A conjunct that neither side nor the join could take names something outside this join,
    // which is refused.
    if (!rest->IsEmpty()) KRVRaise(gSelectMessages, 20270);
  }
  return join;
}

// Builds the whole operator tree and gives it to the caller. With allowOpenConditions set,
// conjuncts that cannot be placed stay in Where or Having for an outer query; otherwise they raise
// an error.
std::unique_ptr<TKRVAO> TKRVSQLSelect::BuildAO(TKRVQuery* query, bool requestLive, TKRVAO* outer1,
                                               TKRVCursor* outer2, bool allowOpenConditions) {
  FBuildQuery = query;
  HasComplexDerivedTable = false;
  if (TableReferences.empty()) KRVRaise(gSelectMessages, 30184, {std::string("FROM"), std::string(), 0, 0});
  // The FROM tree; further FROM items join the tree so far by the WHERE
  // equalities between them, or as a cross join without any.
  std::unique_ptr<TKRVAO> tree = BuildReference(*TableReferences.front(), query, outer1, outer2, allowOpenConditions);
  for (size_t i = 1; i < TableReferences.size(); ++i) {
    std::unique_ptr<TKRVAO> next = BuildReference(*TableReferences[i], query, outer1, outer2, allowOpenConditions);
    std::vector<TKRVSelectListItem> first, second;
    if (Where) Where->ExtractJoinFieldPairs(tree.get(), next.get(), first, second);
    TKRVFields leftFields, rightFields;
    for (size_t k = 0; k < first.size(); ++k) {
      leftFields.Add(first[k]);
      rightFields.Add(second[k]);
    }
    // For `FROM a, b, c WHERE a.id = c.id` the first step finds no equality between `a` and `b`
    // and makes a cross join; the second finds the pair and joins `c` to that product as an inner
    // join.
    const uint8_t kind = first.empty() ? kKRVJoinCross : kKRVJoinInner;
    tree = std::make_unique<TKRVAOJoin>(std::move(tree), nullptr, first.empty() ? nullptr : &rightFields,
                                        first.empty() ? nullptr : &leftFields, false, kind, std::move(next));
  }
  TKRVAO* const outerAO = allowOpenConditions ? outer1 : nullptr;
  // Every column WHERE names must answer exactly one column of the whole
  // FROM tree: an unqualified name two tables have is refused (10404)
  // before a conjunct could land on the first table that has it.
  if (Where && !Where->IsEmpty() && !allowOpenConditions) Where->BindToAO(tree.get(), nullptr, nullptr);
  // Conjuncts go to the operators that can test them. What stays in Where gets a second try on the
  // finished root further down.
  if (Where) Where->DistributeConditions(tree.get(), outerAO, outer2, true, 0);

  // Resolving works on a copy, so SelectList stays as parsed for a later build or for resolving
  // aliases again. The expression objects are still shared with the copy.
  std::vector<TKRVSelectListItem> items = SelectList;
  TKRVSelectListItem* const list = items.empty() ? nullptr : items.data();
  // With `SELECT *` the upper index is -1 and the list pointer null, which stands for all columns.
  const int32_t high = SelectAll ? -1 : static_cast<int32_t>(items.size()) - 1;
  bool computed = false;
  for (const TKRVSelectListItem& item : items) computed = computed || item.IsExpression;
  std::unique_ptr<TKRVAO> root;
  if (NeedsGrouping()) {
    // A computed column named like a GROUP BY column is computed row by row
    // first, so the groups form on its values.
    bool aliasGroups = false;
    for (const TKRVSelectListItem& item : items) {
      if (!item.IsExpression || !item.Expression || item.Expression->IsAggregated() || item.Alias.empty()) continue;
      for (int32_t g = 0; g < GroupBy.Count(); ++g)
        if (Same(item.Alias, GroupBy.Item(g).FieldName)) aliasGroups = true;
    }
    if (aliasGroups) {
      tree = std::make_unique<TKRVAOTableExpr>(std::move(tree));
      // DISTINCT is withheld here: dropping equal rows before grouping would change counts and
      // sums. It applies to the grouped result below.
      tree->ResolveSelectList(list, high, false);
    }
    root = std::make_unique<TKRVAOGroupBy>(std::move(tree), high, list, GroupBy.Count() ? &GroupBy : nullptr);
    // HAVING comes after the select list, so it can name its aliases.
    root->ResolveSelectList(list, high, Distinct);
    if (Having && !Having->IsEmpty()) {
      Having->DistributeConditions(root.get(), outerAO, outer2, false, 0);
      // What HAVING still holds fits neither the groups nor the select list.
      if (!Having->IsEmpty() && !allowOpenConditions) KRVRaise(gSelectMessages, 20244);
    }
  } else if (tree->IsTableOperator()) {
    // A qualifier that names neither the table nor its alias.
    for (const TKRVSelectListItem& item : items) {
      const std::string& name = item.TableName;
      if (!name.empty() && !Same(name, tree->TableName()) && (tree->TableAlias().empty() || !Same(name, tree->TableAlias())))
        KRVRaise(gAOMessages, 30327, {Up(tree->TableName()), Up(tree->TableAlias()), Up(name)});
    }
    // The table itself is the result only when it is asked for live and
    // shows plain columns of every row: DISTINCT, TOP and computed
    // columns need rows of their own.
    // So is a plain query whose rows an index finds or orders: its
    // cursor is the result, read-only, and no row is copied.
    const bool live = requestLive && !Distinct && TopCount < 0 && !computed;
    if (live || CanStream(*tree, items)) {
      root = std::move(tree);
      root->ResolveSelectList(list, high, false);
    } else {
      root = std::make_unique<TKRVAOTableExpr>(std::move(tree));
      root->ResolveSelectList(list, high, Distinct);
    }
  } else {
    root = std::move(tree);
    root->ResolveSelectList(list, high, Distinct);
  }
  // Ordering comes after the select list is resolved and before TOP wraps the root, so TOP counts
  // rows in their sorted order.
  ApplyOrderBy(*root);
  if (Where && !Where->IsEmpty()) {
    Where->DistributeConditions(root.get(), outerAO, outer2, true, 0);
    if (!Where->IsEmpty() && !allowOpenConditions) KRVRaise(gSelectMessages, 30144);
  }
  // TOP goes on last, above WHERE, grouping and order; placed lower, it would count rows that
  // those steps later remove or move.
  if (TopCount >= 0) {
    auto top = std::make_unique<TKRVAOSQLTopRowCount>(std::move(root));
    top->SetTopRowCount(TopFirst, TopCount);
    root = std::move(top);
  }
  return root;
}
