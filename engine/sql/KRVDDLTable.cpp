/*
 * Carries each statement in two steps: Parse reads the tokens into Columns, IndexItems and a few
 * names, and Execute builds a table component from them and calls it. The parse methods hand the
 * token cursor on by a fixed rule: each starts from the current token or the one after it and
 * stops on the last token it used, so the caller can fetch the comma, bracket or end that follows.
 * ALTER edits the table's restructure definitions and rebuilds from them, while CREATE fills empty
 * ones. Value and counter checks run between the wrapped steps, so their errors keep their own
 * codes.
 */
#include "engine/sql/KRVDDLTable.h"

#include <charconv>
#include <cstdlib>

#include "engine/client/KRVAdvDefs.h"
#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLOpenTable.h"
#include "engine/client/KRVLocalCursor.h"
#include "engine/client/KRVTable.h"
#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "engine/sql/KRVExpression.h"
#include "engine/sql/KRVSQLMessages.h"
#include "engine/sql/KRVSQLParams.h"
#include "engine/storage/KRVFieldManager.h"
#include "engine/storage/KRVStorageMessages.h"

namespace {

// Reserved words are let in here because PRIMARY, UNIQUE, INDEX and IF open a list item, and the
// same set also tests column names and option words.
constexpr TKRVTokenKinds kItemKinds = kKRVNameKinds | KRVTokenKinds({tktReservedWord});
constexpr TKRVTokenKinds kTypeKinds = KRVTokenKinds({tktString, tktBracketedString, tktReservedWord});

// The second text of 30297: a DEFAULT expression that does not evaluate.
constexpr const char* kDefaultParseError = "Error parsing parameter '%s' at line %d, column %d";

// Compared with upper-cased text only, so callers must convert first. A match is stored as the
// bare word and not evaluated, which keeps DEFAULT NOW from freezing at the moment the table is
// made.
const char* const kDateWords[] = {"NOW", "CURRENT_TIMESTAMP", "CURRENT_TIME", "CURRENT_DATE", "SYSDATE"};

bool IsDateWord(const std::string& upper) {
  for (const char* w : kDateWords)
    if (upper == w) return true;
  return false;
}

// A text default is kept as a string expression in double quotes; a double
// quote inside it is written twice, so the text reads back whole.
std::string QuotedDefault(const std::string& text) {
  // The outer quotes keep a text apart from a date word or a number held as text: abc becomes
  // "abc", and say "hi" becomes "say ""hi""".
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string Join(const std::vector<std::string>& names, const char* separator) {
  std::string text;
  for (const auto& n : names) text += (text.empty() ? "" : separator) + n;
  return text;
}

// The base type of an auto-increment counter named after AUTOINC; 0 when
// the type word names no integer type.
uint8_t AutoincBaseType(uint8_t type) {
  // Codes 5 to 11 are each mapped to a counter code, for example 5 to 13. A code that is a counter
  // already comes back as it is, and 0 makes ParseAutoincOptions raise 30295.
  switch (type) {
    case 5: return 13;
    case 6: return 14;
    case 7: return 12;
    case 8: return 16;
    case 9: return 17;
    case 10: return 18;
    case 11: return 19;
    default: return IsAutoincAdvancedType(type) ? type : 0;
  }
}

// Goes by the type of the value, not by its digits, so a floating value of 2.0 counts as well. The
// range call serves only to tell whether the column's base type is a whole-number one; low and
// high are not used afterwards.
bool IsFractionalNumberFor(const TKRVVariant& value, uint8_t advancedType) {
  const TKRVBaseFieldType type = value.DataType();
  int64_t low = 0, high = 0;
  return !value.IsNull() &&
         (type == bftSingle || type == bftFloat || type == bftExtended || type == bftCurrency) &&
         IntegerBaseTypeRange(AdvancedTypeToBaseType(advancedType), low, high);
}

// The whole text must be a number within 64 bits. Empty text, trailing characters and overflow all
// give false, and `value` then keeps what it held.
bool ParseInt64(const std::string& text, int64_t& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

// Raises `code` with the message of the error that stopped the statement.
[[noreturn]] void Rewrap(int32_t code, const std::exception& e) {
  KRVRaise(gSQLMessages, code, {std::string(e.what())});
}

}  // namespace

// Primary is tested before Unique, so an item with both gets the primary prefix. Sort direction
// and case setting do not enter the name: unnamed indexes on (A) and (A DESC) are both i$A, and in
// MergeIndexDefinitions the later one replaces the earlier.
std::string KRVIndexItemName(const TKRVIndexItem& item) {
  if (!item.Name.empty()) return item.Name;
  std::string name = item.Primary ? "C_PK" : item.Unique ? "C_Unique" : "i";
  for (const auto& f : item.Fields) name += "$" + f.Name;
  return name;
}

TSQLFieldDef* TSQLFieldDefs::Add() {
  FItems.push_back(std::make_unique<TSQLFieldDef>());
  return FItems.back().get();
}

// ---------------------------------------------------------------- parsing

TKRVDDLTableManipulation::~TKRVDDLTableManipulation() = default;

void TKRVDDLTableManipulation::Parse() { CheckStatementEnd(); }

void TKRVDDLTableManipulation::CheckStatementEnd() {
  TToken next;
  // Peeking leaves the cursor alone when the statement is complete. A surplus token is made
  // current first, so that the error is raised at that token.
  if (!PeekNextToken(next)) return;
  GetNextToken();
  RaiseFound(30246);
}

void TKRVDDLTableManipulation::ParseTable() {
  bool inMemory = false;
  ParseTableName(DatabaseName, TableName, inMemory, Password, Alias);
  Flag = inMemory ? 1 : 0;
}

int64_t TKRVDDLTableManipulation::ReadInteger(int32_t code, int32_t convertCode, int32_t endCode) {
  if (!GetNextToken()) RaiseAt(endCode);
  // The sign is a token of its own and is joined to the digits before conversion. This lets
  // -9223372036854775808 through, whose digits alone exceed the largest positive 64-bit value.
  std::string sign;
  if (Token.Kind == tktString && (Token.Text == "-" || Token.Text == "+")) {
    sign = Token.Text == "-" ? "-" : "";
    if (!GetNextToken()) RaiseAt(endCode);
  }
  if (Token.Kind != tktInt) RaiseFound(code);
  int64_t value = 0;
  std::string digits = Token.Text;
  // std::from_chars accepts a leading minus but no leading plus, so a plus has to go before the
  // conversion.
  if (!digits.empty() && digits[0] == '+') digits.erase(0, 1);
  if (!ParseInt64(sign + digits, value)) RaiseFound(convertCode);
  return value;
}

void TKRVDDLTableManipulation::ParseColumnDefinitions() {
  if (!GetNextToken() || Token.Kind != tktLeftParenthesis) RaiseExpected(30226, "(");
  for (;;) {
    // An item must follow the opening bracket and each comma, so an empty list or a trailing comma
    // raises 30227.
    if (!GetNextToken() || !KRVKindIn(kItemKinds, Token.Kind)) RaiseFound(30227);
    ParseColumnItem();
    if (!GetNextToken()) RaiseAt(30161);
    if (Token.Kind == tktRightParenthesis) return;
    if (Token.Kind != tktComma) RaiseFound(30229);
  }
}

void TKRVDDLTableManipulation::ParseColumnItem() {
  TKRVIndexItem item;
  if (IsKeyword("PRIMARY")) {
    item.Primary = 1;
    TToken next;
    // KEY is optional and is consumed only when it is really there; otherwise the peeked token
    // stays for ParseIndexItem, which expects an index name or the opening bracket next.
    if (PeekNextToken(next) && next.Kind == tktReservedWord && next.KeywordCode == KRVKeywordCode("KEY"))
      GetNextToken();
    ParseIndexItem(item, true);
  } else if (IsKeyword("UNIQUE")) {
    item.Unique = 1;
    if (!GetNextToken() || Token.Kind != tktReservedWord) RaiseFound(30267);
    if (!IsKeyword("INDEX")) RaiseFound(30268);
    ParseIndexItem(item, true);
  } else if (IsKeyword("INDEX")) {
    ParseIndexItem(item, true);
  } else {
    // The definition is held by pointer in the list, so this reference stays valid while the
    // options are parsed. The column branch returns early because `item` was not filled; indexes
    // asked for by column options are added in ParseColumnOptions.
    TSQLFieldDef& def = *Columns.Add();
    if (IsKeyword("IF")) {
      if (!GetNextToken() || !IsKeyword("NOT")) RaiseExpected(30488, "NOT");
      if (!GetNextToken() || !IsKeyword("EXISTS")) RaiseExpected(30489, "EXISTS");
      if (!GetNextToken() || !KRVKindIn(kItemKinds, Token.Kind)) RaiseFound(30227);
      def.IfNotExists = 1;
    }
    ParseColumn(def);
    return;
  }
  IndexItems.push_back(std::move(item));
}

void TKRVDDLTableManipulation::ParseIndexItem(TKRVIndexItem& item, bool nameAllowed) {
  if (!GetNextToken()) RaiseFound(30269);
  if (Token.Kind != tktLeftParenthesis) {
    if (!nameAllowed || !KRVKindIn(kItemKinds, Token.Kind)) RaiseFound(30269);
    item.Name = Token.Text;
    if (!GetNextToken() || Token.Kind != tktLeftParenthesis) RaiseExpected(30226, "(");
  }
  ParseIndexColumns(item);
}

void TKRVDDLTableManipulation::ParseIndexColumns(TKRVIndexItem& item) {
  for (;;) {
    if (!GetNextToken()) RaiseAt(30333);
    if (!KRVKindIn(kItemKinds, Token.Kind)) RaiseFound(30274);
    TKRVIndexField field;
    field.Name = Token.Text;
    for (;;) {
      if (!GetNextToken()) RaiseAt(30333);
      if (Token.Kind == tktComma || Token.Kind == tktRightParenthesis) break;
      if (IsKeyword("DESC")) field.Descending = 1;
      if (IsKeyword("ASC")) field.Descending = 0;
      if (IsKeyword("NOCASE")) field.CaseInsensitive = 1;
      if (IsKeyword("CASE")) field.CaseInsensitive = 0;
    }
    item.Fields.push_back(field);
    if (Token.Kind == tktRightParenthesis) return;
  }
}

void TKRVDDLTableManipulation::ParseColumn(TSQLFieldDef& def) {
  def.Name = Token.Text;
  // The type must be read before the options, since ParseDefault looks at AdvancedType to decide
  // how a fractional default is stored.
  ParseType(def);
  ParseColumnOptions(def);
}

void TKRVDDLTableManipulation::ParseType(TSQLFieldDef& def) {
  if (!GetNextToken() || !KRVKindIn(kTypeKinds, Token.Kind)) RaiseFound(30228);
  uint8_t type = TypeNameToAdvancedType(Token.Text);
  if (type == 0) RaiseFound(30232);
  def.TypeGiven = 1;
  def.AdvancedType = type;
  if (IsSizedAdvancedType(type)) {
    if (!GetNextToken() || Token.Kind != tktLeftParenthesis) RaiseFound(30233);
    int64_t size = 0;
    // The INT32_MAX limit is what makes the narrowing cast below keep the written value.
    if (!GetNextToken() || Token.Kind != tktInt || !ParseInt64(Token.Text, size) || size > INT32_MAX)
      RaiseFound(30235);
    if (!GetNextToken() || Token.Kind != tktRightParenthesis) RaiseFound(30236);
    def.SizeGiven = 1;
    def.Size = static_cast<int32_t>(size);
    return;
  }
  TToken next;
  // The bracket is optional for counter types, so it is peeked at: without it the next token
  // belongs to the column options or ends the item.
  if (IsAutoincAdvancedType(type) && PeekNextToken(next) && next.Kind == tktLeftParenthesis) {
    GetNextToken();
    ParseAutoincOptions(def);
  }
}

void TKRVDDLTableManipulation::ParseAutoincOptions(TSQLFieldDef& def) {
  // Taken once before the loop, because a type word changes AdvancedType. Only a column that
  // started as type 12 may name a counter type inside the brackets; for other counters such a word
  // raises 30294.
  const bool plainAutoinc = def.AdvancedType == 12;
  for (;;) {
    if (!GetNextToken()) RaiseAt(30290);
    if (IsKeyword("INCREMENT")) {
      def.Increment = ReadInteger(30292, 30291, 30290);
      def.IncrementGiven = 1;
    } else if (IsKeyword("INITIALVALUE") || IsKeyword("STARTVALUE")) {
      def.InitialValue = ReadInteger(30292, 30291, 30290);
      def.InitialValueGiven = 1;
    } else if (IsKeyword("MINVALUE") || IsKeyword("NOMINVALUE")) {
      const bool written = IsKeyword("MINVALUE");
      // NOMINVALUE stores 0 and still sets the Given flag, so MODIFY overwrites an older bound.
      // MinValueZero is set only for a written 0, which CheckZeroCounterBounds needs to tell the
      // two apart.
      def.MinValue = written ? ReadInteger(30292, 30291, 30290) : 0;
      def.MinValueGiven = 1;
      def.MinValueZero = written && def.MinValue == 0;
    } else if (IsKeyword("MAXVALUE") || IsKeyword("NOMAXVALUE")) {
      const bool written = IsKeyword("MAXVALUE");
      // The same scheme as for the minimum, except that NOMAXVALUE stores the largest 64-bit
      // value, so a 0 here can only come from a written MAXVALUE 0.
      def.MaxValue = written ? ReadInteger(30292, 30291, 30290) : INT64_MAX;
      def.MaxValueGiven = 1;
      def.MaxValueZero = written && def.MaxValue == 0;
    } else if (IsKeyword("CYCLED") || IsKeyword("NOCYCLED")) {
      def.Cycled = IsKeyword("CYCLED") ? 1 : 0;
      def.CycledGiven = 1;
    } else {
      uint8_t type = KRVKindIn(kTypeKinds, Token.Kind) ? TypeNameToAdvancedType(Token.Text) : 0;
      if (type == 0 || !plainAutoinc) RaiseFound(30294);
      uint8_t counter = AutoincBaseType(type);
      if (counter == 0) RaiseFound(30295);
      def.AdvancedType = counter;
    }
    if (!GetNextToken()) RaiseAt(30290);
    if (Token.Kind == tktRightParenthesis) return;
    if (Token.Kind != tktComma) RaiseFound(30294);
  }
}

void TKRVDDLTableManipulation::ParseColumnOptions(TSQLFieldDef& def) {
  for (;;) {
    TToken next;
    // The comma or closing bracket is only peeked at and left for ParseColumnDefinitions, which
    // fetches it to decide whether another item follows. Running out of tokens also returns, and
    // the caller then raises 30161.
    if (!PeekNextToken(next) || next.Kind == tktComma || next.Kind == tktRightParenthesis) return;
    GetNextToken();
    if (!KRVKindIn(kItemKinds, Token.Kind)) RaiseFound(30229);
    if (IsKeyword("NULL") || IsKeyword("NOT")) {
      if (IsKeyword("NOT")) {
        if (!GetNextToken()) RaiseFound(30237);
        if (!IsKeyword("NULL")) RaiseFound(Token.Kind == tktReservedWord ? 2011 : 30237);
        def.NotNull = 1;
      } else {
        def.NotNull = 0;
      }
      def.NullabilityGiven = 1;
    } else if (IsKeyword("DEFAULT")) {
      ParseDefault(def);
    } else if (IsKeyword("MINVALUE") || IsKeyword("NOMINVALUE")) {
      // These are limits on the column's values, kept in Minimum and Maximum; the same words
      // inside a counter type's brackets set MinValue and MaxValue instead. With NOMINVALUE the
      // cleared value is still marked as given, so MODIFY copies it over a limit the column had.
      def.Minimum.Clear();
      if (IsKeyword("MINVALUE")) def.Minimum.SetAsLargeInt(ReadInteger(30592, 30592, 30300));
      def.MinimumGiven = 1;
    } else if (IsKeyword("MAXVALUE") || IsKeyword("NOMAXVALUE")) {
      def.Maximum.Clear();
      if (IsKeyword("MAXVALUE")) def.Maximum.SetAsLargeInt(ReadInteger(30592, 30592, 30300));
      def.MaximumGiven = 1;
    } else if (IsKeyword("PRIMARY") || IsKeyword("UNIQUE")) {
      TKRVIndexItem item;
      item.Primary = IsKeyword("PRIMARY") ? 1 : 0;
      item.Unique = item.Primary ? 0 : 1;
      // A column option gives the same kind of item as a separate index entry, unnamed and with
      // this one column: ID marked PRIMARY KEY ends up as C_PK$ID.
      item.Fields.push_back({def.Name, 0, 0});
      IndexItems.push_back(std::move(item));
      if (IsKeyword("PRIMARY") && PeekNextToken(next) && next.Kind == tktReservedWord &&
          next.KeywordCode == KRVKeywordCode("KEY"))
        GetNextToken();
    } else if (IsKeyword("BLOBBLOCKSIZE")) {
      int64_t size = ReadInteger(30292, 30291, 30290);
      // A size beyond 32 bits becomes 0 instead of wrapping into an unrelated one; a plain cast
      // would turn 4294967297 into 1.
      def.BlobBlockSize = size < INT32_MIN || size > INT32_MAX ? 0 : static_cast<int32_t>(size);
      def.BlobBlockSizeGiven = 1;
    } else if (IsKeyword("BLOBCOMPRESSIONMODE")) {
      int64_t level = ReadInteger(30292, 30291, 30290);
      // A level outside a byte stays outside 0..9, so the table refuses it.
      def.BlobCompressionMode = level < 0 || level > 255 ? 255 : static_cast<uint8_t>(level);
      def.BlobCompressionModeGiven = 1;
    } else if (IsKeyword("BLOBCOMPRESSIONALGORITHM")) {
      NextTokenExpect(0, 30161);
      std::string name = KRVUpperCaseAscii(Token.Text);
      def.BlobCompressionAlgorithm = name == "ZLIB" ? 1 : name == "BZIP" ? 2 : name == "PPM" ? 3 : 0;
      def.BlobCompressionAlgorithmGiven = 1;
    }
    // Any other word is passed over.
  }
}

void TKRVDDLTableManipulation::ParseDefault(TSQLFieldDef& def) {
  if (!GetNextToken()) RaiseAt(30297);
  // A second DEFAULT for the same column is refused with 30299, not taken as a replacement.
  if (def.DefaultGiven) KRVRaise(gSQLMessages, 30299, {def.Name});
  def.DefaultGiven = 1;
  const std::string upper = KRVUpperCaseAscii(Token.Text);
  const bool word = KRVKindIn(kTypeKinds | KRVTokenKinds({tktQuotedString}), Token.Kind);
  int64_t integer = 0;
  // The date words come first and quoted text is included in `word`, so DEFAULT 'now' is stored as
  // NOW, just like the bare word. Other quoted text goes to the next branch.
  if (word && IsDateWord(upper)) {
    def.DefaultValue.SetAsString(upper);
  } else if (Token.Kind == tktQuotedString) {
    def.DefaultValue.SetAsString(QuotedDefault(Token.Text));
  } else if (IsKeyword("NULL")) {
    // The value is cleared while DefaultGiven stays set, so MODIFY with DEFAULT NULL removes the
    // default the column had.
    def.DefaultValue.Clear();
  } else if (Token.Kind == tktInt && ParseInt64(Token.Text, integer)) {
    def.DefaultValue.SetAsLargeInt(integer);
  } else if (Token.Kind == tktFloat) {
    def.DefaultValue.SetAsDouble(std::strtod(Token.Text.c_str(), nullptr));
  } else {
    // The first token is copied because parsing the expression moves the cursor, and the 30297
    // message has to name where the default began. Signed numbers come this way too, as the sign
    // is a separate token.
    const TToken start = Token;
    auto fail = [&] {
      throw EKRVException::CreateFmt(30297, kDefaultParseError, {start.Text, start.Line, start.Column});
    };
    TKRVSQLExpression expression;
    try {
      expression.ParseValue(Query, Lexer);
    } catch (const EKRVException& e) {
      // A whole number beyond 64 bits is refused as such a literal is
      // anywhere else (30051), not as text that is no expression.
      if (e.NativeErrorCode() == 30051) throw;
      fail();
    }
    if (expression.IsEmpty()) fail();
    try {
      TKRVVariant* value = expression.GetValue(true);
      if (!value) fail();
      // A number with a fraction (DEFAULT -1.5) stays a number for a
      // whole-number column, which makes it whole as an INSERT of it does;
      // as text it would read as no number of the column's type.
      if (IsFractionalNumberFor(*value, def.AdvancedType)) def.DefaultValue.Assign(*value, true);
      else def.DefaultValue.SetAsWideString(value->GetAsWideString());
    } catch (const EKRVException&) {
      fail();
    }
    // The expression leaves the cursor after itself: back onto its last token.
    Lexer->MoveTo(Lexer->GetPosition() - 1);
    GetCurrentToken();
  }
}

// ---------------------------------------------------------------- definitions

void TKRVDDLTableManipulation::MakeTable(TKRVQuery& query, TKRVSQLTableHandle& handle, bool withColumns) {
  // The caller owns the handle and must keep it for as long as it uses the table.
  KRVSQLOpenTable(query, DatabaseName, Flag != 0, Password, TableName, handle, "ExternalDb");
  if (!withColumns) return;
  TKRVAdvFieldDefs& defs = handle.Table->AdvFieldDefs();
  defs.Clear();
  // Each column is copied onto a newly added definition, so whatever the statement left out keeps
  // the default of that new definition.
  for (int32_t i = 0; i < Columns.Count(); ++i) CopyColumnDefinition(*defs.Add(), *Columns.Items(i));
}

void TKRVDDLTableManipulation::CopyColumnDefinition(TKRVAdvFieldDef& target, const TSQLFieldDef& source) {
  target.Name = source.Name;
  if (source.TypeGiven) {
    target.DataType = source.AdvancedType;
    // MODIFY copies onto an existing definition, so an old size has to be wiped when the new type
    // takes none: a column of size 20 changed to an unsized type ends with size 0.
    if (!IsSizedAdvancedType(source.AdvancedType)) target.Size = 0;
  }
  if (source.SizeGiven) target.Size = source.Size;
  if (source.NullabilityGiven) target.Required = source.NotNull != 0;
  if (source.IncrementGiven) target.AutoincIncrement = source.Increment;
  if (source.InitialValueGiven) target.AutoincInitialValue = source.InitialValue;
  if (source.MinValueGiven) target.AutoincMinValue = source.MinValue;
  if (source.MaxValueGiven) target.AutoincMaxValue = source.MaxValue;
  if (source.CycledGiven) target.AutoincCycled = source.Cycled != 0;
  if (source.BlobBlockSizeGiven) target.BlobBlockSize = source.BlobBlockSize;
  if (source.BlobCompressionAlgorithmGiven) target.BlobCompressionAlgorithm = source.BlobCompressionAlgorithm;
  if (source.BlobCompressionModeGiven) target.BlobCompressionLevel = source.BlobCompressionMode;
  if (source.DefaultGiven) target.DefaultValue.Assign(source.DefaultValue, true);
  if (source.MinimumGiven) target.MinValue.Assign(source.Minimum, true);
  if (source.MaximumGiven) target.MaxValue.Assign(source.Maximum, true);
}

void TKRVDDLTableManipulation::CheckColumnValues(const TKRVAdvFieldDefs& defs) {
  for (int32_t i = 0; i < defs.GetCount(); ++i) TKRVTable::CheckColumnValues(*defs.GetItem(i));
}

void TKRVDDLTableManipulation::CheckZeroCounterBounds(const TKRVAdvFieldDefs& defs) const {
  for (int32_t i = 0; i < Columns.Count(); ++i) {
    const TSQLFieldDef& column = *Columns.Items(i);
    // The lookup goes to the merged definitions, because MODIFY may write only MINVALUE 0 while
    // the increment, the initial value and the other bound come from the table.
    const TKRVAdvFieldDef* def = column.MinValueZero || column.MaxValueZero ? defs.Find(column.Name) : nullptr;
    if (!def || !IsAutoincAdvancedType(def->DataType)) continue;
    auto refuse = [&](const char* option) {
      const std::string name(option);
      KRVRaise(gSQLMessages, 30630, {def->Name, name, name, name});
    };
    auto contradict = [&](int64_t low, int64_t high) {
      KRVRaise(gStorageMessages, 30594, {def->Name, std::to_string(low), std::to_string(high)});
    };
    // A written MAXVALUE 0 always ends in an error here: with a minimum of 5 it is 30594 naming 5
    // and 0, otherwise 30630. The code below therefore deals with MINVALUE 0 alone.
    if (column.MaxValueZero) {
      if (def->AutoincMinValue > 0) contradict(def->AutoincMinValue, 0);
      refuse("MAXVALUE");
    }
    int64_t bottom = 0, top = 0, restart = 0;
    // `top` is the highest value the counter can reach, given its type and its maximum. If it is
    // below 0, a minimum of 0 leaves no values at all, which is reported as 30594 with 0 and
    // `top`.
    KRVCounterBounds(AdvancedTypeToBaseType(def->DataType), 0, def->AutoincMaxValue, bottom, top, restart);
    if (top < 0) contradict(0, top);
    // Counting up from 0 or above, no minimum hands out the ids MINVALUE 0
    // would, and restarts a cycle at 0 as it would.
    if (def->AutoincIncrement < 0 || def->AutoincInitialValue < 0) refuse("MINVALUE");
  }
}

namespace {

void FillIndexDef(TKRVAdvIndexDef& def, const TKRVIndexItem& item) {
  // The three lists are joined with semicolons, and the last two hold a subset of the first: (A
  // DESC, B NOCASE) gives Fields A;B, DescFields A and CaseInsFields B.
  std::vector<std::string> fields, desc, caseIns;
  for (const auto& f : item.Fields) {
    fields.push_back(f.Name);
    if (f.Descending) desc.push_back(f.Name);
    if (f.CaseInsensitive) caseIns.push_back(f.Name);
  }
  def.Name = KRVIndexItemName(item);
  def.Fields = Join(fields, ";");
  def.DescFields = Join(desc, ";");
  def.CaseInsFields = Join(caseIns, ";");
  def.Options = static_cast<TKRVIndexOptions>((item.Unique ? ixUnique : 0) | (item.Primary ? ixPrimary : 0));
}

}  // namespace

void TKRVDDLTableManipulation::BuildIndexDefinitions(TKRVTable& table) const {
  TKRVAdvIndexDefs& defs = table.AdvIndexDefs();
  // Every item is added as it stands, without the replacing by name that MergeIndexDefinitions
  // does.
  defs.Clear();
  for (const auto& item : IndexItems) FillIndexDef(*defs.Add(), item);
  table.RestructureIndexDefs().Assign(defs, false);
}

void TKRVDDLTableManipulation::MergeIndexDefinitions(TKRVTable& table) const {
  // Each round rebuilds the list and writes it back before the next item is looked at. Items of
  // one statement therefore also replace each other, by name or as primary key, and a replaced
  // index moves to the end.
  TKRVAdvIndexDefs& current = table.RestructureIndexDefs();
  for (const auto& item : IndexItems) {
    TKRVAdvIndexDef fresh;
    FillIndexDef(fresh, item);
    TKRVAdvIndexDefs kept;
    for (int32_t i = 0; i < current.GetCount(); ++i) {
      const TKRVAdvIndexDef& old = *current.GetItem(i);
      // Names are compared without regard to ASCII case. The second test lets a new primary key
      // displace the old one under a different name, so the two do not stand side by side.
      bool replaced = KRVUpperCaseAscii(old.Name) == KRVUpperCaseAscii(fresh.Name) ||
                      (item.Primary && (old.Options & ixPrimary) != 0);
      if (!replaced) kept.Add()->Assign(old);
    }
    kept.Add()->Assign(fresh);
    current.Assign(kept, false);
  }
}

// ---------------------------------------------------------------- CREATE TABLE

void TKRVDDLCreateTable::Parse() {
  if (!GetNextToken()) RaisePlain(30249);
  if (IsKeyword("IF")) {
    if (!GetNextToken() || !IsKeyword("NOT")) RaiseExpected(30486, "NOT");
    if (!GetNextToken() || !IsKeyword("EXISTS")) RaiseExpected(30487, "EXISTS");
    IfNotExists = 1;
    GetNextToken();
  }
  ParseTable();
  ParseColumnDefinitions();
  CheckStatementEnd();
}

void TKRVDDLCreateTable::Execute(TKRVQuery* query, bool, bool, bool&, TKRVAO*, TKRVCursor*) {
  TKRVSQLTableHandle handle;
  bool exists = false;
  // Checked outside the try block, so a refused name is reported under its own code and not as
  // 30248.
  KRVCheckTableName(TableName);
  try {
    MakeTable(*query, handle, true);
    exists = handle.Table->Exists();
  } catch (const std::exception& e) {
    Rewrap(30248, e);
  }
  // Decided after the try block so that 30247 is not wrapped in 30248, and before the value
  // checks, so IF NOT EXISTS on an existing table returns without judging its column definitions.
  if (exists) {
    if (IfNotExists) return;
    KRVRaise(gSQLMessages, 30247, {TableName});
  }
  CheckColumnValues(handle.Table->AdvFieldDefs());
  CheckZeroCounterBounds(handle.Table->AdvFieldDefs());
  try {
    BuildIndexDefinitions(*handle.Table);
    handle.Table->CreateTable();
  } catch (const std::exception& e) {
    Rewrap(30248, e);
  }
}

// ---------------------------------------------------------------- DROP TABLE

void TKRVDDLDropTable::Parse() {
  if (!GetNextToken()) RaisePlain(30251);
  if (IsKeyword("IF")) {
    if (!GetNextToken() || !IsKeyword("EXISTS")) RaiseExpected(30485, "EXISTS");
    GetNextToken();
  }
  ParseTable();
  CheckStatementEnd();
}

void TKRVDDLDropTable::Execute(TKRVQuery* query, bool, bool, bool&, TKRVAO*, TKRVCursor*) {
  TKRVSQLTableHandle handle;
  try {
    MakeTable(*query, handle, false);
    if (handle.Table->Exists()) handle.Table->DeleteTable();
  } catch (const std::exception& e) {
    Rewrap(30250, e);
  }
}

// ---------------------------------------------------------------- TRUNCATE

void TKRVDDLTruncateTable::Parse() {
  if (!GetNextToken()) RaisePlain(30490);
  // The word TABLE is optional; when it is there, the cursor moves on so that ParseTable starts at
  // the name either way.
  if (IsKeyword("TABLE") && !GetNextToken()) RaisePlain(30490);
  ParseTable();
  CheckStatementEnd();
}

void TKRVDDLTruncateTable::Execute(TKRVQuery* query, bool, bool, bool&, TKRVAO*, TKRVCursor*) {
  TKRVSQLTableHandle handle;
  try {
    MakeTable(*query, handle, false);
    handle.Table->EmptyTable();
  } catch (const std::exception& e) {
    Rewrap(30491, e);
  }
}

// ---------------------------------------------------------------- ALTER TABLE

void TKRVDDLAlterTable::Parse() {
  if (!GetNextToken()) RaisePlain(30261);
  ParseTable();
  if (!GetNextToken() || Token.Kind != tktReservedWord) RaiseFound(30253);
  if (IsKeyword("ADD") || IsKeyword("MODIFY")) {
    Action = IsKeyword("ADD") ? kAdd : kModify;
    ParseColumnDefinitions();
  } else if (IsKeyword("DROP")) {
    Action = kDrop;
    NextTokenExpect(0, 30161);
    if (IsKeyword("COLUMN")) NextTokenExpect(0, 30161);
    // The brackets around the names are optional, so DROP COLUMN A, B and DROP (A, B) both work,
    // but an opened bracket must be closed.
    const bool parenthesised = Token.Kind == tktLeftParenthesis;
    if (parenthesised) NextTokenExpect(0, 30161);
    ParseNameList(DropNames);
    if (parenthesised && (!GetNextToken() || Token.Kind != tktRightParenthesis)) RaiseFound(30229);
  } else if (IsKeyword("RENAME")) {
    NextTokenExpect(0, 30161);
    // TO directly after RENAME means the table itself is renamed; anything else is read as a
    // column rename, with the word COLUMN optional.
    if (IsKeyword("TO")) {
      Action = kRenameTo;
      NextTokenExpect(kKRVTableNameKinds, 30230);
      NewTableName = NameText();
    } else {
      Action = kRenameColumn;
      if (IsKeyword("COLUMN")) NextTokenExpect(0, 30161);
      if (!KRVKindIn(kItemKinds, Token.Kind)) RaiseFound(30227);
      OldColumnName = Token.Text;
      if (!GetNextToken() || !IsKeyword("TO")) RaiseExpected(30352, "TO");
      if (!GetNextToken() || !KRVKindIn(kItemKinds, Token.Kind)) RaiseFound(30227);
      NewColumnName = Token.Text;
    }
  } else {
    RaiseFound(30252);
  }
  CheckStatementEnd();
}

bool TKRVDDLAlterTable::EditDefinitions(TKRVTable& table) {
  TKRVAdvFieldDefs& fields = table.RestructureFieldDefs();
  switch (Action) {
    case kAdd:
      for (int32_t i = 0; i < Columns.Count(); ++i) {
        const TSQLFieldDef& column = *Columns.Items(i);
        // Definitions added earlier in the same loop are found as well, so naming a new column
        // twice raises 30351 unless the second one says IF NOT EXISTS. With that phrase the
        // existing definition is left untouched.
        if (!fields.Find(column.Name)) {
          CopyColumnDefinition(*fields.Add(), column);
        } else if (!column.IfNotExists) {
          KRVRaise(gSQLMessages, 30351, {column.Name});
        }
      }
      MergeIndexDefinitions(table);
      return true;
    case kDrop:
      for (const auto& name : DropNames) fields.DeleteByName(name);
      return true;
    case kModify:
      for (int32_t i = 0; i < Columns.Count(); ++i) {
        const TSQLFieldDef& column = *Columns.Items(i);
        TKRVAdvFieldDef* target = fields.Find(column.Name);
        // MODIFY never creates a column. The loop works on definitions in memory, so a missing
        // name stops the statement before the table is rebuilt.
        if (!target) KRVRaise(gSQLMessages, 30259, {column.Name});
        CopyColumnDefinition(*target, column);
      }
      MergeIndexDefinitions(table);
      return true;
    default:
      return false;
  }
}

void TKRVDDLAlterTable::Restructure(TKRVTable& table) {
  std::string log;
  // RestructureTable reports failure by its result and a log, which is turned into an exception
  // here; Execute then wraps that message in 30265.
  if (!table.RestructureTable(log)) KRVRaise(gSQLMessages, 30347, {log});
}

void TKRVDDLAlterTable::Execute(TKRVQuery* query, bool, bool, bool&, TKRVAO*, TKRVCursor*) {
  TKRVSQLTableHandle handle;
  bool restructure = false;
  try {
    MakeTable(*query, handle, false);
    TKRVTable& table = *handle.Table;
    // A table that cannot be opened is reported here, before anything is changed. It is closed
    // again before the rename or restructure.
    table.Open();
    table.Close();
    if (Action == kRenameColumn) {
      table.RenameField(OldColumnName, NewColumnName);
    } else if (Action == kRenameTo) {
      table.RenameTable(NewTableName);
    } else {
      // Errors such as 30351 and 30259 are raised inside this block, so the user gets 30265 with
      // their message as its text.
      restructure = EditDefinitions(table);
    }
  } catch (const std::exception& e) {
    Rewrap(30265, e);
  }
  // Both renames have done their work by now and need no rebuild.
  if (!restructure) return;
  // Every column's, a column the statement left alone included: the table
  // is made anew with all of them.
  CheckColumnValues(handle.Table->RestructureFieldDefs());
  CheckZeroCounterBounds(handle.Table->RestructureFieldDefs());
  try {
    Restructure(*handle.Table);
  } catch (const std::exception& e) {
    Rewrap(30265, e);
  }
}

// ---------------------------------------------------------------- RENAME TABLE

void TKRVDDLRenameTable::Parse() {
  // Uses the current token where ALTER fetches the next one, because this statement is entered
  // with the cursor already on the table name.
  if (!GetCurrentToken()) RaisePlain(30354);
  ParseTable();
  if (!GetNextToken() || !IsKeyword("TO")) RaiseExpected(30355, "TO");
  NextTokenExpect(kKRVTableNameKinds, 30230);
  NewTableName = NameText();
  // Execute is inherited from ALTER TABLE, and this value sends it to the RenameTable branch;
  // without it the default, kAdd, would start a restructure.
  Action = kRenameTo;
  CheckStatementEnd();
}
