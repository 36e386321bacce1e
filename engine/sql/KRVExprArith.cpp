// Arithmetic, mathematical functions and string functions.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "engine/foundation/KRVRandom.h"
#include "engine/foundation/KRVStrUtils.h"
#include "engine/foundation/KRVTypeAlgebra.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "engine/sql/KRVDecimalRound.h"
#include "engine/sql/KRVExprFastNumbers.h"
#include "engine/sql/KRVExprNodes.h"
#include "engine/sql/KRVLexer.h"
#include "engine/sql/KRVSQLMessages.h"
#include "platform/KRVCodePage.h"
#include "platform/KRVDateTime.h"

namespace {

// `r` as the result of the function `name`; 30533 for no number or an
// infinity (SQRT(-1), LOG(0), POWER(10, 1000)), as a division by zero is
// refused rather than stored.
double Finite(double r, const char* name) {
  if (!std::isfinite(r)) KRVRaise(gSQLMessages, 30533, {std::string(name)});
  return r;
}

// `x` as a 32-bit INTEGER result of `op`; 30522 when it does not fit.
int32_t CheckedInteger(long double x, uint8_t op) {
  if (!(x >= -2147483648.0L && x <= 2147483647.0L)) {
    const char* names[] = {"CEIL", "FLOOR", "ROUND"};
    KRVRaise(gSQLMessages, 30522, {names[op == opCeil ? 0 : op == opFloor ? 1 : 2]});
  }
  return static_cast<int32_t>(x);
}

// The opposite of `value` in its own type; the lowest INTEGER or LARGEINT,
// which has none there, raises 30615 naming it.
void NegateValue(TKRVVariant& value) {
  try {
    value.Negate();
  } catch (const std::overflow_error&) {
    KRVRaise(gSQLMessages, 30615, {value.GetAsString(), BaseTypeName(value.DataType())});
  }
}

void SetInteger(TKRVVariant& value, int32_t n) {
  if (value.DataType() != bftInteger) value.Clear(bftInteger);
  value.SetAsInteger(n);
}

void SetDouble(TKRVVariant& value, double d) {
  if (value.DataType() != bftFloat) value.Clear(bftFloat);
  value.SetAsDouble(d);
}

// True for a child that subtracts: the parser writes a - b as a + (-b).
bool IsSubtrahend(TKRVExprNode* child) {
  auto* arith = dynamic_cast<TKRVExprNodeArithmetic*>(child);
  return arith && arith->Operator == opNegate;
}

bool IsTextType(TKRVAdvancedFieldType type) { return IsStringBaseType(AdvancedTypeToBaseType(type)); }

// True for a subtrahend that is the NULL constant or a NULL parameter:
// a text less it is a NULL number of days.
bool IsNullSubtrahend(TKRVExprNode* child) {
  if (!IsSubtrahend(child) || child->ChildCount() != 1) return false;
  const TKRVExprNodeConst* constant = child->Child(0)->AsConst();
  return constant && constant->Value.IsNull();
}

bool IsDateTimeType(TKRVAdvancedFieldType type) { return AdvancedTypeToBaseType(type) == bftDateTime; }

// The day number of `value` read as a DATE (a text as a DATE literal or a
// short date; 30051 when it reads as none).
int32_t DayNumberOf(const TKRVVariant& value) {
  if (value.DataType() == bftDate) return value.GetAsDateNumber();
  TKRVVariant copy;
  copy.Assign(value, true);
  copy.ConvertTo(bftDate);
  return copy.GetAsDateNumber();
}

// A DATE or DATETIME result must be a day of years 1 to 9999: 30610
// rather than a value no reader can decode (DATE '9999-12-31' + 1).
void CheckDateRange(const TKRVVariant& value) {
  if (value.IsNull() || (value.DataType() != bftDate && value.DataType() != bftDateTime)) return;
  const int32_t day = value.DataType() == bftDate ? value.GetAsDateNumber() : value.GetAsTimeStamp().Date;
  if (day < 1 || day > KRVDayNumber(9999, 12, 31))
    KRVRaise(gSQLMessages, 30610, {std::string(value.DataType() == bftDate ? "DATE" : "TIMESTAMP")});
}

}  // namespace

TKRVVariant& TKRVExprNodeArithmetic::GetValue() {
  switch (Operator) {
    case opAdd: case opMultiply: case opDivide:
      return Combine();
    case opNegate: {
      const TKRVVariant& first = Child(0)->GetValue();
      TKRVFastNumber n;
      if (KRVLoadFastNumber(first, n) && KRVFastNegate(n)) {
        KRVStoreFastNumber(Value, n);
      } else {
        Value.Assign(first, true);
        NegateValue(Value);
      }
      return Value;
    }
    default:
      if (Operator < opAbs || Operator > opSqrt) KRVRaise(gSQLMessages, 30121, {OperatorName(Operator)});
      MathFunction(Child(0)->GetValue());
      return Value;
  }
}

// +, * over every child and / over two, in registers while the operands
// are plain numbers; from the first one that is not, by the engine value's
// rules. Every child is evaluated once.
TKRVVariant& TKRVExprNodeArithmetic::Combine() {
  const int32_t last = Operator == opDivide ? 1 : ChildCount() - 1;
  const TKRVVariant* pending = &Child(0)->GetValue();
  int32_t next = 1;
  TKRVFastNumber acc, other;
  if (KRVLoadFastNumber(*pending, acc)) {
    pending = nullptr;
    for (; next <= last; ++next) {
      const TKRVVariant& v = Child(next)->GetValue();
      if (!KRVLoadFastNumber(v, other) || !KRVFastArithmetic(Operator, acc, other)) {
        pending = &v;
        break;
      }
    }
    KRVStoreFastNumber(Value, acc);
    if (!pending) return Value;
  } else {
    Value.Assign(*pending, true);
    pending = next <= last ? &Child(next)->GetValue() : nullptr;
  }
  while (pending) {
    if (Operator == opAdd && IsSubtrahend(Child(next)) && (Value.IsString() || pending->DataType() == bftDate ||
                                                            Value.DataType() == bftDate)) {
      SubtractFrom(*pending);
    } else if (Operator == opAdd) {
      Value.Add(*pending);
    } else if (Operator == opMultiply) {
      Value.Multiply(*pending);
    } else {
      Value.Divide(*pending);
    }
    pending = ++next <= last ? &Child(next)->GetValue() : nullptr;
  }
  CheckDateRange(Value);
  return Value;
}

// Value - x, where `negated` is -x as the child gave it. Two dates (a text
// read as a date on the left) give their difference in days, an INTEGER;
// a date less a number of days is a date; a TIMESTAMP less a DATE has no
// whole number of days (30631); a text less anything else is no number
// (30124), NULL excepted.
void TKRVExprNodeArithmetic::SubtractFrom(const TKRVVariant& negated) {
  if (Value.DataType() == bftDateTime && negated.DataType() == bftDate) KRVRaise(gSQLMessages, 30631);
  const bool twoDates = negated.DataType() == bftDate && (Value.DataType() == bftDate || Value.IsString());
  if ((twoDates || Value.IsString()) && (negated.IsNull() || Value.IsNull())) {
    Value.Clear(bftInteger);
    return;
  }
  if (twoDates) {
    // -x holds the day number negated; the difference fits 32 bits for
    // every pair of days of years 1 to 9999.
    const int64_t days = static_cast<int64_t>(DayNumberOf(Value)) + negated.GetAsDateNumber();
    Value.Clear(bftInteger);
    Value.SetAsInteger(static_cast<int32_t>(days));
    return;
  }
  if (Value.IsString()) KRVRaise(gFoundationMessages, 30124, {std::string("-")});
  Value.Add(negated);
}

// A NULL argument gives NULL, as for the operators.
void TKRVExprNodeArithmetic::MathFunction(const TKRVVariant& argument) {
  if (argument.IsNull()) {
    Value.Clear(AdvancedTypeToBaseType(GetDataType()));
    return;
  }
  switch (Operator) {
    case opAbs:
      Value.Assign(argument, true);
      if (Value.GetAsDouble() < 0) NegateValue(Value);
      return;
    case opSqr: {
      Value.Assign(argument, true);
      TKRVVariant factor;
      factor.Assign(argument, true);
      Value.Multiply(factor);
      return;
    }
    case opCeil: return SetInteger(Value, CheckedInteger(std::ceil(argument.GetAsExtended()), Operator));
    case opFloor: return SetInteger(Value, CheckedInteger(std::floor(argument.GetAsExtended()), Operator));
    case opRound: return Round(argument);
    case opRand: return SetInteger(Value, KRVRandom(argument.GetAsInteger()));
    case opSign: {
      double d = argument.GetAsDouble();
      return SetInteger(Value, d < 0 ? -1 : d > 0 ? 1 : 0);
    }
    case opPower: {
      TKRVVariant& exponent = Child(1)->GetValue();
      if (exponent.IsNull()) return Value.Clear(bftFloat);
      return SetDouble(Value, Finite(std::pow(argument.GetAsDouble(), exponent.GetAsDouble()), "POWER"));
    }
    default: break;
  }
  double x = argument.GetAsDouble();
  double r = 0;
  const char* name = "";
  switch (Operator) {
    case opAcos: r = std::acos(x), name = "ACOS"; break;
    case opAsin: r = std::asin(x), name = "ASIN"; break;
    case opAtan: r = std::atan(x), name = "ATAN"; break;
    case opCos: r = std::cos(x), name = "COS"; break;
    case opExp: r = std::exp(x), name = "EXP"; break;
    case opLog: r = std::log(x), name = "LOG"; break;
    case opSin: r = std::sin(x), name = "SIN"; break;
    case opSqrt: r = std::sqrt(x), name = "SQRT"; break;
    default: break;
  }
  SetDouble(Value, Finite(r, name));
}

void TKRVExprNodeArithmetic::Round(const TKRVVariant& argument) {
  double x = argument.GetAsDouble();
  if (ChildCount() == 1) return SetInteger(Value, CheckedInteger(DecimalRound(x, 0, rmHalfEven), Operator));
  TKRVVariant& digitsValue = Child(1)->GetValue();
  if (digitsValue.IsNull()) return Value.Clear(bftFloat);
  int32_t digits = digitsValue.GetAsInteger();
  uint8_t mode = rmHalfEven;
  if (ChildCount() > 2) {
    int32_t code = Child(2)->GetValue().GetAsInteger();
    // The mode keywords in order; any other keyword keeps HALFEVEN.
    if (code >= kwHALFEVEN && code <= kwRNDUP) mode = static_cast<uint8_t>(code - kwHALFEVEN + rmHalfEven);
  }
  SetDouble(Value, static_cast<double>(DecimalRound(x, digits, mode)));
}

TKRVAdvancedFieldType TKRVExprNodeArithmetic::GetDataType() {
  switch (Operator) {
    case opAbs: case opSqr: return Child(0)->GetDataType();
    case opCeil: case opFloor: case opRand: case opSign: return aftInteger;
    case opRound: return ChildCount() == 1 ? aftInteger : aftFloat;
    case opAcos: case opAsin: case opAtan: case opCos: case opExp: case opLog: case opPower: case opSin:
    case opSqrt:
      return aftFloat;
    case opAdd: {
      // As Combine: a text or DATE less a DATE is a number of days.
      TKRVAdvancedFieldType type = Child(0)->GetDataType();
      for (int32_t i = 1; i < ChildCount(); ++i) {
        TKRVAdvancedFieldType other = Child(i)->GetDataType();
        if (IsSubtrahend(Child(i)) && other == aftDate && IsDateTimeType(type))
          KRVRaise(gSQLMessages, 30631);
        if (IsSubtrahend(Child(i)) && other == aftDate && (type == aftDate || IsTextType(type)))
          type = aftInteger;
        else if (IsNullSubtrahend(Child(i)) && IsTextType(type))
          type = aftInteger;
        else
          type = ResultAdvancedTypeOf(type, other, false);
      }
      if (type == aftUnknown) KRVRaise(gSQLMessages, 30283);
      return type;
    }
    default: return TKRVExprNode::GetDataType();
  }
}

// ---- string functions ----

namespace {

// A copy of `source` as a string (ANSI unless it is one already).
void CopyAsString(TKRVVariant& dest, const TKRVVariant& source) {
  dest.Assign(source, true);
  if (!dest.IsString()) dest.ConvertTo(bftString);
}

bool IsTrimmed(char16_t c) { return c <= u' '; }

template <class S>
S TrimText(const S& text, bool left, bool right) {
  size_t begin = 0, end = text.size();
  if (left)
    while (begin < end && IsTrimmed(static_cast<char16_t>(static_cast<std::make_unsigned_t<typename S::value_type>>(text[begin])))) ++begin;
  if (right)
    while (end > begin && IsTrimmed(static_cast<char16_t>(static_cast<std::make_unsigned_t<typename S::value_type>>(text[end - 1])))) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

TKRVVariant& TKRVExprNodeStringFunction::GetValue() {
  switch (Operator) {
    case opConcat:
      Concatenate();
      return Value;
    case opUpper: case opLower: case opTrim: case opLTrim: case opRTrim: {
      TKRVVariant& source = Child(0)->GetValue();
      if ((Operator == opUpper || Operator == opLower) && source.DataType() == bftString && !source.IsNull()) {
        // Byte text folds in place: what the general path below gives,
        // without its copies.
        const char* data = static_cast<const char*>(source.Data());
        FText.assign(data, strnlen(data, static_cast<size_t>(std::max(source.DataSize(), 0))));
        if (Operator == opUpper) {
          const char* upperTable = KRVAnsiUpperTable();
          for (char& c : FText) c = upperTable[static_cast<unsigned char>(c)];
          if (!FText.empty() && (Value.DataType() == 0 || Value.DataType() == bftString)) {
            // Lent from this node's own text, with its terminator, as
            // SetAsString would copy it: the bytes live until the next row
            // here, as a copy would.
            Value.SetData(FText.c_str(), GetDataTypeSize(bftString, static_cast<int32_t>(FText.size())), bftString,
                          false);
          } else {
            Value.SetAsString(FText);
          }
        } else {
          Value.SetAsString(KRVAnsiLowerCase(FText));
        }
        return Value;
      }
      CopyAsString(Value, source);
      if (Value.IsNull()) return Value;
      bool upper = Operator == opUpper, lower = Operator == opLower;
      bool left = Operator == opTrim || Operator == opLTrim, right = Operator == opTrim || Operator == opRTrim;
      if (Value.IsWideString()) {
        std::u16string text = Value.GetAsWideString();
        text = upper ? UpperCaseWide(text) : lower ? LowerCaseWide(text) : TrimText(text, left, right);
        Value.SetAsWideString(text);
      } else {
        std::string text = Value.GetAsString();
        text = upper ? KRVAnsiUpperCase(text) : lower ? KRVAnsiLowerCase(text) : TrimText(text, left, right);
        Value.SetAsString(text);
      }
      return Value;
    }
    case opLength: {
      TKRVVariant text;
      CopyAsString(text, Child(0)->GetValue());
      // The characters of the text, up to its end mark: a column's value
      // comes in a buffer of the column's size.
      size_t length = text.IsNull()          ? 0
                      : text.IsWideString() ? text.GetAsWideString().size()
                                            : text.GetAsString().size();
      SetInteger(Value, static_cast<int32_t>(length));
      return Value;
    }
    case opPosition:
      Position();
      return Value;
    case opSubstring:
      Substring();
      return Value;
    default:
      KRVRaise(gSQLMessages, 30131, {OperatorName(Operator)});
  }
}

void TKRVExprNodeStringFunction::Concatenate() {
  CopyAsString(Value, Child(0)->GetValue());
  TKRVVariant part;
  for (int32_t i = 1; i < ChildCount(); ++i) {
    CopyAsString(part, Child(i)->GetValue());
    Value.Add(part);
  }
}

void TKRVExprNodeStringFunction::Position() {
  TKRVVariant& needleValue = Child(0)->GetValue();
  TKRVVariant& haystackValue = Child(1)->GetValue();
  size_t found;
  bool empty;
  if (needleValue.IsWideString() || haystackValue.IsWideString()) {
    std::u16string needle = needleValue.GetAsWideString();
    empty = needle.empty();
    found = haystackValue.GetAsWideString().find(needle);
  } else {
    std::string needle = needleValue.GetAsString();
    empty = needle.empty();
    found = haystackValue.GetAsString().find(needle);
  }
  SetInteger(Value, empty || found == std::string::npos ? 0 : static_cast<int32_t>(found) + 1);
}

void TKRVExprNodeStringFunction::Substring() {
  CopyAsString(Value, Child(0)->GetValue());
  int32_t start = Child(1)->GetValue().GetAsInteger();
  int32_t count = ChildCount() > 2 ? Child(2)->GetValue().GetAsInteger() : Value.GetStringLength();
  if (Value.IsNull()) return;
  int64_t from = start < 1 ? 0 : static_cast<int64_t>(start) - 1;
  size_t take = count < 0 ? 0 : static_cast<size_t>(count);
  if (Value.IsWideString()) {
    std::u16string text = Value.GetAsWideString();
    Value.SetAsWideString(from >= static_cast<int64_t>(text.size()) ? u"" : text.substr(static_cast<size_t>(from), take));
  } else {
    std::string text = Value.GetAsString();
    Value.SetAsString(from >= static_cast<int64_t>(text.size()) ? "" : text.substr(static_cast<size_t>(from), take));
  }
}

TKRVAdvancedFieldType TKRVExprNodeStringFunction::GetDataType() {
  switch (Operator) {
    case opLength: case opPosition: return aftInteger;
    case opUpper: case opLower: case opTrim: case opLTrim: case opRTrim: case opSubstring: {
      TKRVAdvancedFieldType type = Child(0)->GetDataType();
      if (IsStringAdvancedType(type)) return type;
      TKRVBaseFieldType base = AdvancedTypeToBaseType(type);
      if (base == bftMemo) return aftString;
      if (base == bftWideMemo) return aftWideString;
      return type;
    }
    default: return TKRVExprNode::GetDataType();
  }
}

int32_t TKRVExprNodeStringFunction::GetDataSize() {
  switch (Operator) {
    case opConcat: {
      TKRVAdvancedFieldType type = GetDataType();
      int32_t size = 0;
      for (int32_t i = 0; i < ChildCount(); ++i) {
        if (Child(i)->GetDataType() != type) {
          TKRVExprNodePtr own = ReplaceChild(i, nullptr);
          ReplaceChild(i, std::make_unique<TKRVExprNodeCast>(std::move(own), nullptr, type));
        }
        size += Child(i)->GetDataSize();
      }
      return size;
    }
    case opUpper: case opLower: case opTrim: case opLTrim: case opRTrim: return Child(0)->GetDataSize();
    case opSubstring: {
      int32_t size = Child(0)->GetDataSize();
      if (size != 0 || !IsStringAdvancedType(GetDataType())) return size;
      return ChildCount() > 2 ? Child(2)->GetValue().GetAsInteger() : 4096;
    }
    default: return 0;
  }
}
