/*
 * Holds statement parameters as typed variants and rewrites SQL text so that named markers become
 * "?". ParseSQL scans the text once and, when asked, fills the list through FindParam and
 * CreateParam with untyped, unbound parameters; the setters and assign methods then supply type,
 * value and bound flag. Reading goes through the variant conversions, with NULL caught first where
 * a conversion would refuse it. The list owns its parameters on the heap, so a pointer from
 * FindParam survives later CreateParam calls, but not Clear, Assign or a ParseSQL that creates.
 */
#include "platform/dataset/KRVParams.h"

#include "platform/KRVConvertError.h"
#include "platform/KRVNameIndex.h"
#include "platform/dataset/KRVComponent.h"
#include "platform/dataset/KRVDBError.h"
#include "platform/dataset/KRVField.h"
#include "platform/dataset/KRVVariantConvert.h"

namespace {

// Picks a type wide enough for the variant's range: a Word reaches 65535, too much for a Smallint,
// so it becomes ftInteger, and a LongWord becomes ftLargeint for the same reason. A variant with
// no match, NULL included, gives ftUnknown.
TKRVFieldType TypeOfVariant(const TKRVPlatformVariant& v) {
  switch (v.VarType()) {
    case varSmallint: case varShortInt: case varByte: return ftSmallint;
    case varInteger: case varWord: return ftInteger;
    case varLongWord: case varInt64: return ftLargeint;
    case varSingle: case varDouble: return ftFloat;
    case varCurrency: return ftCurrency;
    case varDate: return ftDateTime;
    case varBoolean: return ftBoolean;
    case varOleStr: return ftWideString;
    case varByteArray: return ftBlob;
    default: return KRVVarIsText(v) ? ftString : ftUnknown;
  }
}

}  // namespace

// The typed setters and SetValue end here, so type, value and bound flag change together.
void TKRVParam::Store(TKRVFieldType type, TKRVPlatformVariant value) {
  FDataType = type;
  FValue = std::move(value);
  FBound = true;
}

void TKRVParam::SetValue(const TKRVPlatformVariant& value) {
  // A NULL given to an undeclared parameter leaves it ftUnknown, though bound; a later SetValue
  // can then still take its type from the value.
  TKRVFieldType type = FDataType == ftUnknown ? TypeOfVariant(value) : FDataType;
  Store(type, value);
}

void TKRVParam::SetAsString(const std::string& v) { Store(ftString, TKRVPlatformVariant::AnsiText(v)); }
void TKRVParam::SetAsWideString(const std::u16string& v) { Store(ftWideString, TKRVPlatformVariant::WideText(v)); }
void TKRVParam::SetAsInteger(int32_t v) { Store(ftInteger, TKRVPlatformVariant::Integer(varInteger, v)); }
void TKRVParam::SetAsLargeInt(int64_t v) { Store(ftLargeint, TKRVPlatformVariant::Integer(varInt64, v)); }
void TKRVParam::SetAsFloat(double v) { Store(ftFloat, TKRVPlatformVariant::Float(varDouble, v)); }
void TKRVParam::SetAsCurrency(double v) { Store(ftCurrency, TKRVPlatformVariant::Float(varCurrency, v)); }
void TKRVParam::SetAsBoolean(bool v) { Store(ftBoolean, TKRVPlatformVariant::Boolean(v)); }
void TKRVParam::SetAsDate(TKRVDateTime v) { Store(ftDate, TKRVPlatformVariant::Float(varDate, v)); }
void TKRVParam::SetAsTime(TKRVDateTime v) { Store(ftTime, TKRVPlatformVariant::Float(varDate, v)); }
void TKRVParam::SetAsDateTime(TKRVDateTime v) { Store(ftDateTime, TKRVPlatformVariant::Float(varDate, v)); }
void TKRVParam::SetAsMemo(const std::string& v) { Store(ftMemo, TKRVPlatformVariant::AnsiText(v)); }
void TKRVParam::SetAsBlob(const std::vector<uint8_t>& v) { Store(ftBlob, TKRVPlatformVariant::ByteArray(v)); }

// FBound stays as it was: clearing an unbound parameter does not bind it.
void TKRVParam::Clear(TKRVFieldType type) {
  if (type != ftUnknown) FDataType = type;
  FValue = TKRVPlatformVariant::Null();
}

std::string TKRVParam::AsString() const { return KRVVarToStr(FValue); }
std::u16string TKRVParam::AsWideString() const { return KRVVarToWideStr(FValue); }
// The IsNull test must come first here and in the readers below, because these conversions throw
// on a NULL variant. The two text readers need no test, since KRVVarToStr turns NULL into "".
int64_t TKRVParam::AsLargeInt() const { return IsNull() ? 0 : KRVVarToInt64(FValue); }
double TKRVParam::AsFloat() const { return IsNull() ? 0 : KRVVarToDouble(FValue); }
bool TKRVParam::AsBoolean() const { return !IsNull() && KRVVarToBoolean(FValue); }
TKRVDateTime TKRVParam::AsDateTime() const { return IsNull() ? 0 : KRVVarToDateTime(FValue); }

int32_t TKRVParam::AsInteger() const {
  int64_t v = AsLargeInt();
  // Reading as 64 bits first lets an oversized value be refused instead of wrapped: 3000000000
  // throws, while 2147483647 passes.
  if (v < INT32_MIN || v > INT32_MAX) throw EKRVConvertError("Value " + std::to_string(v) + " is out of range");
  return static_cast<int32_t>(v);
}

void TKRVParam::AssignField(const TKRVField& field) {
  FValue = field.GetValue();
  FDataType = field.DataType();
  FBound = true;
}

void TKRVParam::AssignFieldValue(const TKRVField& field) {
  // Only an undeclared parameter takes the field's type, unlike AssignField, which replaces a
  // declared one as well.
  if (FDataType == ftUnknown) FDataType = field.DataType();
  FValue = field.GetValue();
  FBound = true;
}

void TKRVParam::Assign(const TKRVParam& source) {
  FName = source.FName;
  FDataType = source.FDataType;
  FParamType = source.FParamType;
  FValue = source.FValue;
  FBound = source.FBound;
}

void TKRVParam::AssignValue(const TKRVParam& source) {
  FDataType = source.FDataType;
  FValue = source.FValue;
  FBound = source.FBound;
}

// Names are not checked for duplicates. FindParam answers the first match, so a second parameter
// of the same name can be reached only by index.
TKRVParam& TKRVParams::CreateParam(TKRVFieldType type, std::string name, TKRVParamType paramType) {
  FItems.push_back(std::make_unique<TKRVParam>(std::move(name), paramType));
  FItems.back()->SetDataType(type);
  return *FItems.back();
}

TKRVParam* TKRVParams::FindParam(std::string_view name) const {
  for (const auto& p : FItems)
    if (TKRVNameIndex::Same(p->Name(), name)) return p.get();
  return nullptr;
}

TKRVParam& TKRVParams::ParamByName(std::string_view name) const {
  TKRVParam* p = FindParam(name);
  if (!p) KRVDatabaseErrorFmt(krvdb::kParamNotFound, {name});
  return *p;
}

void TKRVParams::Assign(const TKRVParams& source) {
  // Without this test, assigning a list to itself would clear the source before it is copied.
  if (&source == this) return;
  FItems.clear();
  for (const auto& p : source.FItems) {
    FItems.push_back(std::make_unique<TKRVParam>(p->Name()));
    FItems.back()->Assign(*p);
  }
}

void TKRVParams::AssignValues(const TKRVParams& source) {
  // Names found only in `source` are passed over; no parameter is added for them.
  for (const auto& p : source.FItems)
    if (TKRVParam* mine = FindParam(p->Name())) mine->AssignValue(*p);
}

// Moves the owning pointers, so references to the parameters of `source` stay valid, while those
// to this list's former ones do not.
void TKRVParams::TakeFrom(TKRVParams& source) {
  FItems = std::move(source.FItems);
  source.FItems.clear();
}

namespace {

bool IsNameChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u >= 0x80;
}

// Index just past a quoted run that opens at `at` with `open` and ends at
// `close` (a doubled closing quote inside '...' and "..." continues it).
size_t SkipQuoted(std::string_view s, size_t at, char close) {
  // For 'it''s' opening at 0, the pair at 3 and 4 is stepped over and the quote at 6 ends the run,
  // giving 7. An unclosed run ends at the end of the text.
  size_t i = at + 1;
  while (i < s.size()) {
    if (s[i] == close) {
      if (close != ']' && i + 1 < s.size() && s[i + 1] == close) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return s.size();
}

}  // namespace

// One pass from left to right, in which the order of the tests matters: quoted runs and comments
// are copied whole before a colon inside them could be seen. "a = :id OR b = :ID" gives "a = ? OR
// b = ?" but creates one parameter, id, so the number of "?" can exceed the list's count.
std::string TKRVParams::ParseSQL(std::string_view sql, bool doCreate) {
  if (doCreate) FItems.clear();
  std::string out;
  size_t i = 0;
  // Copies the text from `i` up to `end` unchanged and moves `i` there, so what lies before `i`
  // has always been dealt with.
  auto copyTo = [&](size_t end) {
    out.append(sql.substr(i, end - i));
    i = end;
  };
  while (i < sql.size()) {
    char c = sql[i];
    if (c == '\'' || c == '"') {
      copyTo(SkipQuoted(sql, i, c));
    } else if (c == '[') {
      copyTo(SkipQuoted(sql, i, ']'));
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      // Stops before the line break, which the next round copies as an ordinary character.
      size_t end = sql.find('\n', i);
      copyTo(end == std::string_view::npos ? sql.size() : end);
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      size_t end = sql.find("*/", i + 2);
      copyTo(end == std::string_view::npos ? sql.size() : end + 2);
    } else if (c == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {
      // Tested before the marker case and consumes both colons, so "a::b" becomes "a:b" and b is
      // not taken for a parameter.
      out += ':';
      i += 2;
    } else if (c == ':' && i + 1 < sql.size() && (IsNameChar(sql[i + 1]) || sql[i + 1] == '"')) {
      std::string name;
      size_t end;
      if (sql[i + 1] == '"') {
        end = SkipQuoted(sql, i + 1, '"');
        std::string_view quoted = sql.substr(i + 2, end - i - 2);
        // `end` lies past the closing quote, so the slice still holds it: :"ab" yields ab" before
        // this cut. When the text ends before a closing quote, there is none to remove.
        if (!quoted.empty() && quoted.back() == '"') quoted.remove_suffix(1);
        name = quoted;
      } else {
        end = i + 1;
        while (end < sql.size() && IsNameChar(sql[end])) ++end;
        name = sql.substr(i + 1, end - i - 1);
      }
      // Type and value are unknown at this point; the first value given later settles the type.
      if (doCreate && !name.empty() && !FindParam(name)) CreateParam(ftUnknown, name);
      out += '?';
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}
