// Constants and date functions.
#include <cmath>
#include <ctime>

#include "engine/foundation/KRVTypesRoutines.h"
#include "engine/sql/KRVExprNodes.h"
#include "engine/sql/KRVSQLMessages.h"
#include "platform/KRVCodePage.h"
#include "platform/KRVDateTime.h"

TKRVExprNodeConst::TKRVExprNodeConst(const TKRVVariant& value) : TKRVExprNode(true, false) {
  Value.Assign(value, true);
}

// Each binding leaves the constant with a type: a missing marker value, or a NULL that has no type
// yet, becomes an INTEGER NULL, so GetDataType always has a base type to translate.
void TKRVExprNodeConst::TakeMarkerValue(const TKRVVariant* markerValue) {
  if (markerValue) {
    Value.Assign(*markerValue, true);
    if (Value.IsNull() && Value.DataType() == 0) Value.Clear(bftInteger);
  } else {
    Value.Clear(bftInteger);
  }
}

TKRVAdvancedFieldType TKRVExprNodeConst::GetDataType() { return BaseTypeToAdvancedType(Value.DataType()); }

// The size is in bytes and follows the current value: 'abc' gives 3 as narrow text and 6 as wide
// text. NULL and non-string constants give 0.
int32_t TKRVExprNodeConst::GetDataSize() {
  if (Value.IsNull() || !Value.IsString()) return 0;
  return Value.IsWideString() ? 2 * Value.GetStringLength() : Value.GetStringLength();
}

namespace {

// Filters for the case tests and the trimming below: null comes back for a node that is not a
// constant, a constant that is not text, and a NULL. The const is cast away because DropLastChar
// edits the value in place through this pointer.
TKRVVariant* StringConstValue(const TKRVExprNode* node) {
  auto* constant = dynamic_cast<const TKRVExprNodeConst*>(node);
  if (!constant || !constant->Value.IsString() || constant->Value.IsNull()) return nullptr;
  return const_cast<TKRVVariant*>(&constant->Value);
}

}  // namespace

bool IsLikePrefixPattern(const TKRVExprNode* node) {
  auto* constant = dynamic_cast<const TKRVExprNodeConst*>(node);
  if (!constant) return false;
  std::u16string text = constant->Value.GetAsWideString();
  // The first percent sign must also be the last character, with at least one character before it:
  // 'ab%' passes, while '%' is too short and 'a%b%' fails because its first percent sign is at 1,
  // not 3.
  return text.size() >= 2 && text.find(u'%') == text.size() - 1;
}

// Text counts as lower case when lowering it changes nothing, so '123' or an empty string passes
// here and in IsUpperCaseText alike.
bool IsLowerCaseText(const TKRVExprNode* node) {
  TKRVVariant* v = StringConstValue(node);
  if (!v) return false;
  if (v->IsWideString()) {
    std::u16string text = v->GetAsWideString();
    return text == KRVWideLowerCase(text);
  }
  std::string text = v->GetAsString();
  return text == KRVAnsiLowerCase(text);
}

bool IsUpperCaseText(const TKRVExprNode* node) {
  TKRVVariant* v = StringConstValue(node);
  if (!v) return false;
  if (v->IsWideString()) {
    std::u16string text = v->GetAsWideString();
    return text == KRVWideUpperCase(text);
  }
  std::string text = v->GetAsString();
  return text == KRVAnsiUpperCase(text);
}

void DropLastChar(TKRVExprNode* node) {
  TKRVVariant* v = StringConstValue(node);
  if (!v) return;
  if (v->IsWideString()) {
    std::u16string text = v->GetAsWideString();
    text.pop_back();
    v->SetAsWideString(text);
  } else {
    std::string text = v->GetAsString();
    text.pop_back();
    v->SetAsString(text);
  }
}

// Returns 1 when a trailing star was removed and 0 when the node was left alone. The empty test
// must come before back(), and it also means DropLastChar has a character to remove.
int DropPartialStar(TKRVExprNode* node) {
  TKRVVariant* v = StringConstValue(node);
  if (!v) return 0;
  std::u16string text = v->GetAsWideString();
  if (text.empty() || text.back() != u'*') return 0;
  DropLastChar(node);
  return 1;
}

// ---- date functions ----

namespace {

// The local date and time now, to the millisecond.
TKRVDateTime LocalNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm local{};
  localtime_r(&ts.tv_sec, &local);
  TKRVDateTime date = KRVEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  // The C library may report second 60 for a leap second, so it is held at 59. Nanoseconds are cut
  // down to milliseconds: 987654321 becomes 987.
  TKRVDateTime time = KRVEncodeTime(local.tm_hour, local.tm_min, local.tm_sec < 60 ? local.tm_sec : 59,
                                    static_cast<int>(ts.tv_nsec / 1000000));
  return KRVComposeDateTime(date, time);
}

}  // namespace

// Nodes for opToDate and opToString must be built here, because evaluation, GetDataType and
// GetDataSize use Formatter without testing it. The other constructor leaves it empty and sets
// Part for opExtract.
TKRVExprNodeDateFunction::TKRVExprNodeDateFunction(uint8_t op, const std::string& formatText,
                                                   TKRVExprNodePtr argument)
    : TKRVExprNode(op, std::move(argument), true, false), Formatter(std::make_unique<TDateFormater>(formatText)) {}

TKRVExprNodeDateFunction::TKRVExprNodeDateFunction(uint8_t op, TKRVExprNodePtr argument, uint8_t part)
    : TKRVExprNode(op, std::move(argument), true, false), Part(part) {}

// Each call rebuilds the node's own Value and returns a reference to it, so a caller that needs a
// result beyond the next evaluation has to copy it.
TKRVVariant& TKRVExprNodeDateFunction::GetValue() {
  switch (Operator) {
    case opNow:
      Value.Clear(bftDateTime);
      Value.SetAsDateTime(LocalNow());
      return Value;
    case opCurrentDate:
      Value.Clear(bftDate);
      // The whole part of a date-time counts days and the fraction is the time of day: 36526.75
      // splits into date 36526 and time 0.75, which is 18:00.
      Value.SetAsDate(std::trunc(LocalNow()));
      return Value;
    case opCurrentTime: {
      // The clock is read once, so the whole part taken away belongs to the same moment even when
      // midnight passes during the call.
      TKRVDateTime now = LocalNow();
      Value.Clear(bftTime);
      Value.SetAsTime(now - std::trunc(now));
      return Value;
    }
    case opToDate: {
      // Value is made NULL before the argument is evaluated, so a NULL argument yields NULL at the
      // early return. The other functions with an argument do the same.
      Value.SetNull();
      TKRVVariant& arg = Child(0)->GetValue();
      if (arg.IsNull()) return Value;
      TKRVDateTime x = Formatter->StrToDateTime(arg.GetAsString());
      // The pattern says what the value is: a time for time words only, a
      // date for date words only, else a date-time (a date at midnight).
      // 1899-12-30, day 0, is a date like any other.
      const TKRVAdvancedFieldType kind = Formatter->GetDataType();
      // The result is stored as a full date-time first and then narrowed, so ConvertTo starts from
      // a value that has both parts.
      Value.Clear(bftDateTime);
      Value.SetAsDateTime(x);
      if (kind == aftTime)
        Value.ConvertTo(bftTime);
      else if (kind == aftDate || x == std::trunc(x))
        Value.ConvertTo(bftDate);
      return Value;
    }
    case opToString: {
      Value.SetNull();
      TKRVVariant& arg = Child(0)->GetValue();
      if (arg.IsNull()) return Value;
      // A time is a time of day 1899-12-30, not a moment of no day.
      const TKRVDateTime x = arg.DataType() == bftTime ? arg.GetAsTime() : arg.GetAsDateTime();
      std::string text = Formatter->DateTimeToStr(x);
      Value.Clear(bftString);
      Value.SetAsString(text);
      return Value;
    }
    case opExtract: {
      Value.SetNull();
      TKRVVariant& arg = Child(0)->GetValue();
      if (arg.IsNull()) return Value;
      TKRVDateTimeParts parts{};
      // Parts 0 to 2 come from the date and 3 to 5 from the time, in the order of byPart below.
      // Part 4 of 10:45:30 reads the time and picks minute 45; a part of 6 or more gives 0.
      TKRVDateTime x = Part >= 3 ? arg.GetAsTime() : arg.GetAsDate();
      KRVDecodeDateTime(x, parts);
      const int byPart[] = {parts.Year, parts.Month, parts.Day, parts.Hour, parts.Minute, parts.Second};
      Value.Clear(bftWord);
      Value.SetAsWord(static_cast<uint16_t>(Part < 6 ? byPart[Part] : 0));
      return Value;
    }
    default:
      KRVRaise(gSQLMessages, 30130, {OperatorName(Operator)});
  }
}

TKRVAdvancedFieldType TKRVExprNodeDateFunction::GetDataType() {
  switch (Operator) {
    case opNow: return aftDateTime;
    case opCurrentDate: return aftDate;
    case opCurrentTime: return aftTime;
    case opToDate: return Formatter->GetDataType();
    case opToString: return aftString;
    case opExtract: return aftWord;
    default: KRVRaise(gSQLMessages, 30287, {OperatorName(Operator)});
  }
}

int32_t TKRVExprNodeDateFunction::GetDataSize() {
  // The text length differs from row to row, so the size reported is the longest the pattern can
  // produce. Only text results have a size here.
  return Operator == opToString ? Formatter->GetLongestTextLength() : 0;
}
