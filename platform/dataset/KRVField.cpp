/*
 * Turns the raw bytes a dataset keeps for a field into integers, floats, text, dates, byte arrays
 * and variants, and back again. A typed read first asks PeekData for the bytes in place and falls
 * back to GetData, which copies the value. Fixed-size writes build a buffer in the field's stored
 * form and go through SetData, which checks the dataset's state; BLOB fields use the dataset's
 * streams instead. NULL reads as zero, false or empty in the typed getters, so IsNull and GetValue
 * are the way to tell it apart. Conversions that fail raise errors naming the field.
 */
#include "platform/dataset/KRVField.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/KRVCodePage.h"
#include "platform/KRVConvertError.h"
#include "platform/KRVNumberFormat.h"
#include "platform/dataset/KRVDBError.h"
#include "platform/dataset/KRVDataSet.h"
#include "platform/dataset/KRVVariantConvert.h"

namespace {

// The rarer ways of ReadAs below, out of line: the value copied by
// GetData, and a record holding fewer bytes than the buffer form.
[[gnu::noinline]] bool ReadCopied(const TKRVField& f, void* out, size_t bytes) {
  // 16 bytes hold the widest form read this way, the SQL timestamp; the static_assert in ValueAt
  // keeps a wider T from compiling. On NULL the function returns before the copy, so `out` keeps
  // what the caller put there.
  uint8_t buf[16];
  if (!f.GetData(buf)) return false;
  std::memcpy(out, buf, bytes);
  return true;
}

[[gnu::noinline]] void ReadWidened(const uint8_t* data, int32_t size, void* out, size_t bytes) {
  // Fewer bytes in the record read zero-extended, as GetData gives them.
  uint8_t buf[16] = {};
  // Copies the smaller of the two lengths, so neither the record nor buf is overrun. A 4-byte
  // integer kept in 2 bytes, 05 00, becomes 05 00 00 00 and reads as 5 on a little-endian machine.
  std::memcpy(buf, data, std::min(bytes, static_cast<size_t>(size)));
  std::memcpy(out, buf, bytes);
}

// The value of buffer form T in the `size` bytes the record keeps at
// `data`, fewer bytes read zero-extended.
template <class T>
void ValueAt(const uint8_t* data, int32_t size, T& out) {
  static_assert(sizeof(T) <= 16);
  if (static_cast<size_t>(size) >= sizeof(T)) std::memcpy(&out, data, sizeof(T));
  else ReadWidened(data, size, &out, sizeof(T));
}

// T is the field's whole buffer form (sizeof(T) == DataSize). The common
// way, the value where the record keeps it at full size, stays small
// enough to be inlined into every typed read.
template <class T>
bool ReadAs(const TKRVField& f, T& out) {
  const uint8_t* data = nullptr;
  int32_t size = 0;
  // PeekData has three outcomes. False means the bytes can't be read in place and GetData must be
  // asked; true with null data means NULL; true with data gives the stored bytes. On NULL `out` is
  // left untouched, so callers set it to zero first.
  if (!f.PeekData(data, size)) return ReadCopied(f, &out, sizeof(T));
  if (!data) return false;
  ValueAt(data, size, out);
  return true;
}

// sizeof(T) must equal the field's DataSize(), because the receiver of the buffer gets only a
// pointer and no length. Going through SetData keeps the state and read-only checks in force for
// these typed writes.
template <class T>
void WriteAs(TKRVField& f, T value) {
  uint8_t buf[sizeof(T)];
  std::memcpy(buf, &value, sizeof(T));
  f.SetData(buf);
}

// The states in which a field accepts a value. Besides edit and insert these cover building a key,
// calculating fields and filtering, where the value isn't an edit of the current record. The BLOB
// writers test this themselves, since they don't pass through SetData.
bool TakesValues(TKRVDataSetState s) {
  using S = TKRVDataSetState;
  return s == S::dsEdit || s == S::dsInsert || s == S::dsSetKey || s == S::dsCalcFields || s == S::dsFilter ||
         s == S::dsNewValue || s == S::dsInternalCalc;
}

}  // namespace

// ---------------------------------------------------------------- TKRVField

TKRVField::TKRVField(TKRVFieldType dataType, int32_t size) : FDataType(dataType), FSize(size) {}
TKRVField::~TKRVField() = default;

// A null buffer only asks whether there is a value. While OnValidate runs, the answer comes from
// the proposed value and not from the record, so a handler reading the field sees what is about to
// be stored. Otherwise the buffer must have room for DataSize() bytes.
bool TKRVField::GetData(void* buffer) const {
  if (FValidating || FValidatingNull) {
    if (FValidatingNull) return false;
    if (buffer) std::memcpy(buffer, FValidating, static_cast<size_t>(DataSize()));
    return true;
  }
  if (!FDataSet) KRVDatabaseErrorFmt(krvdb::kFieldDataSetMissing, {FFieldName});
  return FDataSet->GetFieldData(const_cast<TKRVField*>(this), buffer);
}

void TKRVField::SetFieldName(std::string name) {
  FFieldName = std::move(name);
  // Clearing the dataset's FFieldNames on a rename means nothing recorded there under the old name
  // can still be found.
  if (FDataSet) FDataSet->FFieldNames.Clear();
}

// A null buffer is passed on like any other. The state is checked before the read-only flag, so a
// write while browsing reports that the dataset isn't being edited, even on a read-only field.
void TKRVField::SetData(const void* buffer) {
  if (!FDataSet) KRVDatabaseErrorFmt(krvdb::kFieldDataSetMissing, {FFieldName});
  TKRVDataSetState s = FDataSet->State();
  if (!TakesValues(s)) KRVDatabaseError(krvdb::kNotEditing, FDataSet);
  // Read-only binds only in edit and insert state, and not for calculated fields. A read-only
  // field can therefore still be given a value in dsSetKey or dsFilter, and a calculated one can
  // be filled in dsCalcFields.
  if (FReadOnly && !Calculated() && (s == TKRVDataSetState::dsEdit || s == TKRVDataSetState::dsInsert))
    KRVDatabaseErrorFmt(krvdb::kFieldReadOnly, {DisplayName()}, FDataSet);
  FDataSet->SetFieldData(this, buffer);
}

// Only the pointer is kept, so the buffer must hold DataSize() bytes and stay alive until the
// handler returns. A null buffer announces that the field is being set to NULL, which
// FValidatingNull records because a null FValidating alone means no validation is running. A
// handler rejects the value by throwing.
void TKRVField::Validate(const void* buffer) {
  if (!OnValidate) return;
  FValidating = buffer;
  FValidatingNull = buffer == nullptr;
  try {
    OnValidate(*this);
  } catch (...) {
    // Both markers must be reset before the exception goes on; otherwise later reads would keep
    // answering with the rejected value, through a pointer that may no longer be valid.
    FValidating = nullptr;
    FValidatingNull = false;
    throw;
  }
  FValidating = nullptr;
  FValidatingNull = false;
}

void TKRVField::Change() {
  if (OnChange) OnChange(*this);
}

// Refuses during validation, because the record doesn't hold the proposed value yet; the readers
// then go to GetData, which does know it. It also refuses without a dataset, so that GetData
// raises the proper error.
bool TKRVField::PeekData(const uint8_t*& data, int32_t& size) const {
  if (FValidating || FValidatingNull || !FDataSet) return false;
  return FDataSet->PeekFieldData(this, data, size);
}

bool TKRVField::IsNull() const {
  const uint8_t* data = nullptr;
  int32_t size = 0;
  // True with null data is NULL. When peeking isn't possible, GetData with a null buffer gives the
  // same answer without copying a value.
  if (PeekData(data, size)) return data == nullptr;
  return !GetData(nullptr);
}

// The getters below that call this have no return statement, so it must leave by throwing.
void TKRVField::AccessError(const char* typeName) const {
  KRVFieldValueErrorFmt(krvdb::kFieldAccessError, {DisplayName(), typeName}, FDataSet);
}

void TKRVField::ConvertError(const char* pattern, const std::string& text) const {
  KRVFieldValueErrorFmt(pattern, {KRVValueExcerpt(text), DisplayName()}, FDataSet);
}

void TKRVField::RangeError(const std::string& value, const std::string& low, const std::string& high) const {
  KRVFieldValueErrorFmt(krvdb::kFieldRangeError, {value, DisplayName(), low, high}, FDataSet);
}

// The default goes through GetValue. A class whose GetValue calls GetAsString, as the string
// field's does, must override GetAsString too, or the two would call each other without end.
std::string TKRVField::GetAsString() const { return KRVVarToStr(GetValue()); }
void TKRVField::SetAsString(const std::string&) { AccessError("String"); }
// By default wide text is converted from and to the narrow text. The wide string field turns this
// round and builds its narrow text from the wide one, so it has to override all four of these
// methods.
std::u16string TKRVField::GetAsWideString() const { return KRVAnsiToWide(GetAsString()); }
void TKRVField::SetAsWideString(const std::u16string& value) { SetAsString(KRVWideToAnsi(value)); }
int64_t TKRVField::GetAsLargeInt() const { AccessError("LargeInt"); }
void TKRVField::SetAsLargeInt(int64_t) { AccessError("LargeInt"); }
double TKRVField::GetAsFloat() const { AccessError("Float"); }
void TKRVField::SetAsFloat(double) { AccessError("Float"); }
bool TKRVField::GetAsBoolean() const { AccessError("Boolean"); }
void TKRVField::SetAsBoolean(bool) { AccessError("Boolean"); }
TKRVDateTime TKRVField::GetAsDateTime() const { AccessError("DateTime"); }
void TKRVField::SetAsDateTime(TKRVDateTime) { AccessError("DateTime"); }
std::vector<uint8_t> TKRVField::GetAsBytes() const { AccessError("Bytes"); }
void TKRVField::SetAsBytes(const std::vector<uint8_t>&) { AccessError("Bytes"); }

// Reads at 64 bits and then checks the range, so 3000000000 in a 64-bit field raises a range error
// instead of wrapping to a negative number.
int32_t TKRVField::GetAsInteger() const {
  int64_t v = GetAsLargeInt();
  if (v < INT32_MIN || v > INT32_MAX) RangeError(std::to_string(v), std::to_string(INT32_MIN), std::to_string(INT32_MAX));
  return static_cast<int32_t>(v);
}

// Picks the setter by the variant's type, and the order matters. Dates and floats are tested
// before the numeric case, which goes through AsInt64 and would lose a fraction such as the .5 in
// 2.5. varOleStr is tested before the general text case, so wide text reaches the wide setter
// unconverted.
void TKRVField::SetValue(const TKRVPlatformVariant& value) {
  TKRVVarType t = value.VarType();
  if (value.IsClear()) {
    // A BLOB is emptied through its stream by writing no bytes; other fields are cleared to NULL.
    if (IsBlob()) SetAsBytes({});
    else Clear();
  } else if (t == varBoolean) {
    SetAsBoolean(value.AsBoolean());
  } else if (t == varDate) {
    SetAsDateTime(value.AsDouble());
  } else if (t == varSingle || t == varDouble || t == varCurrency) {
    SetAsFloat(value.AsDouble());
  } else if (t == varOleStr) {
    SetAsWideString(value.AsWide());
  } else if (KRVVarIsText(value)) {
    SetAsString(value.AsAnsi());
  } else if (t == varByteArray) {
    SetAsBytes(value.AsByteArray());
  } else if (KRVVarIsNumeric(value)) {
    SetAsLargeInt(value.AsInt64());
  } else {
    KRVFieldValueErrorFmt(krvdb::kFieldTypeMismatch, {DisplayName()}, FDataSet);
  }
}

TKRVPlatformVariant TKRVField::OldValue() const {
  if (!FDataSet) KRVDatabaseErrorFmt(krvdb::kFieldDataSetMissing, {FFieldName});
  TKRVDataSetState saved = FDataSet->FState;
  // GetValue has no parameter for which version to read, so the state of the whole dataset is
  // switched for the time of the read. It is set directly in FState and must be put back on both
  // ways out, or the dataset would stay in dsOldValue.
  FDataSet->FState = TKRVDataSetState::dsOldValue;
  try {
    TKRVPlatformVariant v = GetValue();
    FDataSet->FState = saved;
    return v;
  } catch (...) {
    FDataSet->FState = saved;
    throw;
  }
}

std::string TKRVField::FormatText(bool) const { return GetAsString(); }

// A handler replaces the formatting completely: text starts empty, so a handler that assigns
// nothing gives an empty string and not the field's own text.
std::string TKRVField::GetText(bool displayText) const {
  if (OnGetText) {
    std::string text;
    OnGetText(const_cast<TKRVField&>(*this), text, displayText);
    return text;
  }
  return FormatText(displayText);
}

// With a handler set, nothing is stored here; the handler has to assign the field itself.
void TKRVField::SetText(const std::string& text) {
  if (OnSetText) OnSetText(*this, text);
  else SetAsString(text);
}

// ---------------------------------------------------------------- strings

// Flattened, as the integer reads below: PeekData in this frame (every
// text read of a row comes here).
[[gnu::flatten]] std::string TKRVStringField::GetAsString() const {
  const uint8_t* data = nullptr;
  int32_t size = 0;
  if (PeekData(data, size)) {
    if (!data) return "";
    const char* text = reinterpret_cast<const char*>(data);
    // The text need not be zero-terminated: the search for the zero stops at the smaller of the
    // column size and the bytes present. With a size of 10 and only the 4 bytes "ABCD" in the
    // record, the result is "ABCD" and nothing past them is read.
    return std::string(text, strnlen(text, static_cast<size_t>(std::min(Size(), size))));
  }
  std::vector<char> buf(static_cast<size_t>(DataSize()), 0);
  if (!GetData(buf.data())) return "";
  return std::string(buf.data(), strnlen(buf.data(), static_cast<size_t>(Size())));
}

// Empty text clears the field, so an empty string assigned here is stored as NULL. GetAsString
// gives "" for it again.
void TKRVStringField::SetAsString(const std::string& value) {
  if (value.empty()) return Clear();
  // The text and zeros to the data size; on the stack for a usual column,
  // as a row a field at a time (an import) sets many of them.
  const size_t size = static_cast<size_t>(DataSize());
  std::array<char, 256> small;
  std::vector<char> large;
  char* buf = small.data();
  if (size > small.size()) {
    large.resize(size);
    buf = large.data();
  }
  // Text longer than the column is cut without an error: 12 characters into a size of 10 keep the
  // first 10. The byte array field raises an error in the same case.
  const size_t n = std::min(value.size(), static_cast<size_t>(Size()));
  std::memcpy(buf, value.data(), n);
  // The stack buffer isn't initialised, so every byte after the text has to be zeroed here, or
  // stray memory would end up in the record. DataSize() must not be less than Size(), as size - n
  // would otherwise wrap.
  std::memset(buf + n, 0, size - n);
  SetData(buf);
}

// NULL and empty text read as 0, while text that isn't an integer raises a conversion error.
// GetAsFloat and GetAsDateTime below follow the same rule.
int64_t TKRVStringField::GetAsLargeInt() const {
  std::string s = GetAsString();
  int64_t v = 0;
  if (!s.empty() && !KRVTryStrToInt64(s, v)) ConvertError(krvdb::kInvalidIntegerValue, s);
  return v;
}

double TKRVStringField::GetAsFloat() const {
  std::string s = GetAsString();
  double v = 0;
  if (!s.empty() && !KRVTryStrToFloat(s, v)) ConvertError(krvdb::kInvalidFloatValue, s);
  return v;
}

void TKRVStringField::SetAsFloat(double value) { SetAsString(KRVFloatToStr(value)); }

bool TKRVStringField::GetAsBoolean() const {
  std::string s = KRVAnsiUpperCase(GetAsString());
  if (s.empty() || s == "FALSE" || s == "F" || s == "N" || s == "NO" || s == "0") return false;
  if (s == "TRUE" || s == "T" || s == "Y" || s == "YES" || s == "1") return true;
  // The field is read again because s has been converted to upper case, and the message should
  // quote the text as stored.
  ConvertError(krvdb::kInvalidBoolValue, GetAsString());
}

TKRVDateTime TKRVStringField::GetAsDateTime() const {
  std::string s = GetAsString();
  TKRVDateTime d = 0;
  if (!s.empty() && !KRVTryStrToDateTime(s, d)) ConvertError(krvdb::kInvalidDateValue, s);
  return d;
}

void TKRVStringField::SetAsDateTime(TKRVDateTime value) { SetAsString(KRVDateTimeToStr(value)); }

TKRVPlatformVariant TKRVStringField::GetValue() const {
  if (IsNull()) return TKRVPlatformVariant::Null();
  return TKRVPlatformVariant::AnsiText(GetAsString());
}

std::u16string TKRVWideStringField::GetAsWideString() const {
  // One unit more than Size() leaves room for a terminating zero. The loop below is also bounded
  // by Size(), so text that fills the column completely is returned whole.
  std::vector<char16_t> buf(static_cast<size_t>(Size()) + 1, 0);
  if (!GetData(buf.data())) return u"";
  size_t n = 0;
  while (n < static_cast<size_t>(Size()) && buf[n] != 0) ++n;
  return std::u16string(buf.data(), n);
}

void TKRVWideStringField::SetAsWideString(const std::u16string& value) {
  if (value.empty()) return Clear();
  std::vector<char16_t> buf(static_cast<size_t>(Size()) + 1, 0);
  // Size() counts UTF-16 units and memcpy counts bytes, hence the factor 2. Longer text is cut to
  // Size() units, and the zero-filled buffer supplies the terminator.
  std::memcpy(buf.data(), value.data(), std::min(value.size(), static_cast<size_t>(Size())) * 2);
  SetData(buf.data());
}

std::string TKRVWideStringField::GetAsString() const { return KRVWideToAnsi(GetAsWideString()); }
void TKRVWideStringField::SetAsString(const std::string& value) { SetAsWideString(KRVAnsiToWide(value)); }

TKRVPlatformVariant TKRVWideStringField::GetValue() const {
  if (IsNull()) return TKRVPlatformVariant::Null();
  return TKRVPlatformVariant::WideText(GetAsWideString());
}

void TKRVWideStringField::SetValue(const TKRVPlatformVariant& value) {
  if (KRVVarIsText(value)) SetAsWideString(KRVVarToWideStr(value));
  else TKRVField::SetValue(value);
}

// ---------------------------------------------------------------- numbers

std::string TKRVNumericField::FormatText(bool displayText) const {
  // displayText chooses between the format for showing a value and the one for editing it. NULL
  // gives empty text even with a format set, since GetAsFloat would otherwise turn it into a
  // formatted zero.
  const std::string& format = displayText ? DisplayFormat : EditFormat;
  if (IsNull()) return "";
  if (format.empty()) return GetAsString();
  return KRVFormatFloat(format, GetAsFloat());
}

// These widths must agree with the types chosen in ReadIntegerCopied, ReadInteger and
// SetAsLargeInt. Validate has GetData copy DataSize() bytes from the proposed buffer, so a
// narrower write type would make it read past the end.
int32_t TKRVIntegerField::DataSize() const {
  switch (DataType()) {
    case ftSmallint: case ftWord: return 2;
    case ftLargeint: return 8;
    default: return 4;
  }
}

namespace {

// The integer of buffer form T in `value` (0 for NULL); false for NULL.
template <class T>
bool ReadIntegerAs(const TKRVField& f, int64_t& value) {
  T v = 0;
  const bool present = ReadAs(f, v);
  value = v;
  return present;
}

// The value of an integer field of type `type` in `value` (0 for NULL);
// false for NULL, through ReadAs: the way of a value the dataset copies.
[[gnu::noinline]] bool ReadIntegerCopied(const TKRVIntegerField& f, TKRVFieldType type, int64_t& value) {
  switch (type) {
    case ftSmallint: return ReadIntegerAs<int16_t>(f, value);
    case ftWord: return ReadIntegerAs<uint16_t>(f, value);
    case ftLargeint: return ReadIntegerAs<int64_t>(f, value);
    default: return ReadIntegerAs<int32_t>(f, value);
  }
}

// The integer of buffer form T in the `size` bytes at `data`, as ReadAs
// reads it.
template <class T>
int64_t IntegerAt(const uint8_t* data, int32_t size) {
  T v = 0;
  ValueAt(data, size, v);
  return v;
}

// The value of an integer field of type `type` in `value` (0 for NULL);
// false for NULL. One read of the record serves both answers. A value
// where the record keeps it is read in the caller's own frame (every typed
// read of a row comes here); the rest go through ReadIntegerCopied.
[[gnu::always_inline]] inline bool ReadInteger(const TKRVIntegerField& f, TKRVFieldType type, int64_t& value) {
  const uint8_t* data = nullptr;
  int32_t size = 0;
  if (!f.PeekData(data, size)) return ReadIntegerCopied(f, type, value);
  // Here value isn't touched for NULL, so both callers start it at 0.
  if (!data) return false;
  // The type decides the sign as well as the width: the bytes FF FF are -1 as ftSmallint and 65535
  // as ftWord.
  switch (type) {
    case ftSmallint: value = IntegerAt<int16_t>(data, size); break;
    case ftWord: value = IntegerAt<uint16_t>(data, size); break;
    case ftLargeint: value = IntegerAt<int64_t>(data, size); break;
    default: value = IntegerAt<int32_t>(data, size); break;
  }
  return true;
}

}  // namespace

[[gnu::flatten]] int64_t TKRVIntegerField::GetAsLargeInt() const {
  int64_t v = 0;
  ReadInteger(*this, DataType(), v);
  return v;
}

void TKRVIntegerField::SetAsLargeInt(int64_t value) {
  int64_t low = FLow, high = FHigh;
  // MinValue and MaxValue both 0 means no limits of its own. If either is set, both count, and
  // they can only narrow the range FLow to FHigh. With 0 and 100, the value 0 is accepted, and -1
  // and 101 raise a range error.
  if (MinValue != 0 || MaxValue != 0) {
    low = std::max(low, MinValue);
    high = std::min(high, MaxValue);
  }
  if (value < low || value > high) RangeError(std::to_string(value), std::to_string(low), std::to_string(high));
  // The casts drop high bits without a check, so they rely on the range test above and on FLow and
  // FHigh lying within the stored type.
  switch (DataType()) {
    case ftSmallint: return WriteAs(*this, static_cast<int16_t>(value));
    case ftWord: return WriteAs(*this, static_cast<uint16_t>(value));
    case ftLargeint: return WriteAs(*this, value);
    default: return WriteAs(*this, static_cast<int32_t>(value));
  }
}

std::string TKRVIntegerField::GetAsString() const {
  int64_t v = 0;
  // The result of the one read tells NULL, which gives empty text, from a stored 0, which gives
  // "0".
  return ReadInteger(*this, DataType(), v) ? std::to_string(v) : std::string();
}

void TKRVIntegerField::SetAsString(const std::string& value) {
  if (value.empty()) return Clear();
  int64_t v;
  if (!KRVTryStrToInt64(value, v)) ConvertError(krvdb::kInvalidIntegerValue, value);
  SetAsLargeInt(v);
}

void TKRVIntegerField::SetAsFloat(double value) {
  int64_t v;
  // A float that KRVRound can't turn into a 64-bit integer is reported as out of range here; a
  // rounded one still has to pass the limits in SetAsLargeInt.
  if (!KRVRound(value, v)) RangeError(KRVFloatToStr(value), std::to_string(FLow), std::to_string(FHigh));
  SetAsLargeInt(v);
}

TKRVPlatformVariant TKRVIntegerField::GetValue() const {
  if (IsNull()) return TKRVPlatformVariant::Null();
  // The variant keeps the column's width and sign. ftAutoInc has no case of its own and becomes
  // varInteger, like ftInteger.
  TKRVVarType t = DataType() == ftSmallint ? varSmallint
                  : DataType() == ftWord   ? varWord
                  : DataType() == ftLargeint ? varInt64
                                             : varInteger;
  return TKRVPlatformVariant::Integer(t, GetAsLargeInt());
}

double TKRVFloatField::GetAsFloat() const {
  double v = 0;
  ReadAs(*this, v);
  return v;
}

void TKRVFloatField::SetAsFloat(double value) {
  // As with integers, 0 and 0 mean no limits, and setting either one makes both count.
  if ((MinValue != 0 || MaxValue != 0) && (value < MinValue || value > MaxValue))
    RangeError(KRVFloatToStr(value), KRVFloatToStr(MinValue), KRVFloatToStr(MaxValue));
  WriteAs(*this, value);
}

int64_t TKRVFloatField::GetAsLargeInt() const {
  int64_t v;
  double d = GetAsFloat();
  if (!KRVRound(d, v)) RangeError(KRVFloatToStr(d), std::to_string(INT64_MIN), std::to_string(INT64_MAX));
  return v;
}

std::string TKRVFloatField::GetAsString() const { return IsNull() ? "" : KRVFloatToStr(GetAsFloat(), Precision); }

void TKRVFloatField::SetAsString(const std::string& value) {
  if (value.empty()) return Clear();
  double v;
  if (!KRVTryStrToFloat(value, v)) ConvertError(krvdb::kInvalidFloatValue, value);
  SetAsFloat(v);
}

TKRVPlatformVariant TKRVFloatField::GetValue() const {
  if (IsNull()) return TKRVPlatformVariant::Null();
  return TKRVPlatformVariant::Float(varDouble, GetAsFloat());
}

TKRVPlatformVariant TKRVCurrencyField::GetValue() const {
  if (IsNull()) return TKRVPlatformVariant::Null();
  return TKRVPlatformVariant::Float(varCurrency, GetAsFloat());
}

std::string TKRVCurrencyField::FormatText(bool displayText) const {
  // Without a DisplayFormat a currency value is shown with two decimals. This holds for display
  // only: the edit text falls through to GetAsString, so decimals beyond the second aren't hidden
  // from someone editing the value.
  if (displayText && DisplayFormat.empty() && !IsNull()) return KRVFormatFloat("0.00", GetAsFloat());
  return TKRVFloatField::FormatText(displayText);
}

std::string TKRVBooleanField::GetAsString() const {
  if (IsNull()) return "";
  return GetAsBoolean() ? "True" : "False";
}

void TKRVBooleanField::SetAsString(const std::string& value) {
  // Only "true" and "false" are taken, in any letter case. The string field's GetAsBoolean is
  // wider and also reads forms such as "Y" and "1".
  std::string up = KRVAnsiUpperCase(value);
  if (up.empty()) Clear();
  else if (up == "TRUE") SetAsBoolean(true);
  else if (up == "FALSE") SetAsBoolean(false);
  else ConvertError(krvdb::kInvalidBoolValue, value);
}

bool TKRVBooleanField::GetAsBoolean() const {
  int16_t v = 0;
  ReadAs(*this, v);
  // Any nonzero value counts as true, including -1, although SetAsBoolean writes 1.
  return v != 0;
}

void TKRVBooleanField::SetAsBoolean(bool value) { WriteAs(*this, static_cast<int16_t>(value ? 1 : 0)); }

TKRVPlatformVariant TKRVBooleanField::GetValue() const {
  if (IsNull()) return TKRVPlatformVariant::Null();
  return TKRVPlatformVariant::Boolean(GetAsBoolean());
}

// ---------------------------------------------------------------- dates

namespace {

// This is copied to and from the record byte for byte, so the order and width of the members are
// the storage format: six 2-byte numbers and a 4-byte one, 16 bytes without padding.
struct TSQLTimeStamp {
  int16_t Year, Month, Day, Hour, Minute, Second;
  uint32_t Fractions;
};
static_assert(sizeof(TSQLTimeStamp) == 16);

}  // namespace

int32_t TKRVDateTimeField::DataSize() const {
  switch (DataType()) {
    case ftDate: case ftTime: return 4;
    case ftTimeStamp: return 16;
    default: return 8;
  }
}

// Four storage forms lead to one number of days with the time as its fraction. ftDate is a whole
// day count, ftTime the milliseconds since midnight, ftTimeStamp separate parts, and the rest a
// double of milliseconds. kKRVDateDelta shifts between the stored day count and the TKRVDateTime
// one. For example, 06:00 is stored as 21600000 ms and reads as 0.25. NULL gives 0.
TKRVDateTime TKRVDateTimeField::GetAsDateTime() const {
  switch (DataType()) {
    case ftDate: { int32_t day = 0; return ReadAs(*this, day) ? day - kKRVDateDelta : 0; }
    case ftTime: { int32_t ms = 0; return ReadAs(*this, ms) ? ms / double(kKRVMSecsPerDay) : 0; }
    case ftTimeStamp: {
      TSQLTimeStamp ts{};
      if (!ReadAs(*this, ts)) return 0;
      TKRVDateTime date, time;
      // The stored parts may not form a real date or time, month 13 for instance, so they are
      // checked while being encoded. Fractions is taken as milliseconds, matching what
      // SetAsDateTime writes.
      if (!KRVTryEncodeDate(ts.Year, ts.Month, ts.Day, date) ||
          !KRVTryEncodeTime(ts.Hour, ts.Minute, ts.Second, static_cast<int>(ts.Fractions), time))
        ConvertError(krvdb::kInvalidDateValue, "SQL timestamp");
      return KRVComposeDateTime(date, time);
    }
    default: { double ms = 0; return ReadAs(*this, ms) ? ms / kKRVMSecsPerDay - kKRVDateDelta : 0; }
  }
}

void TKRVDateTimeField::SetAsDateTime(TKRVDateTime value) {
  TKRVDateTimeParts p;
  // Decoding comes first for each type, even the default one that doesn't use the parts, so a
  // value that can't be a date raises before anything is written.
  if (!KRVDecodeDateTime(value, p)) ConvertError(krvdb::kInvalidDateValue, KRVFloatToStr(value));
  switch (DataType()) {
    case ftDate: return WriteAs(*this, KRVDayNumber(p.Year, p.Month, p.Day));
    // The date part is dropped for ftTime, as the time is for ftDate. 01:02:03.004 gives ((1 * 60
    // + 2) * 60 + 3) * 1000 + 4 = 3723004.
    case ftTime: return WriteAs(*this, ((p.Hour * 60 + p.Minute) * 60 + p.Second) * 1000 + p.MSec);
    case ftTimeStamp: {
      TSQLTimeStamp ts{static_cast<int16_t>(p.Year),   static_cast<int16_t>(p.Month),  static_cast<int16_t>(p.Day),
                       static_cast<int16_t>(p.Hour),   static_cast<int16_t>(p.Minute), static_cast<int16_t>(p.Second),
                       static_cast<uint32_t>(p.MSec)};
      return WriteAs(*this, ts);
    }
    // The exact reverse of the default case in GetAsDateTime: there the milliseconds are divided
    // first and the delta subtracted afterwards. Change both together.
    default: return WriteAs(*this, (value + kKRVDateDelta) * kKRVMSecsPerDay);
  }
}

std::string TKRVDateTimeField::GetAsString() const {
  // NULL must be caught first, because GetAsDateTime returns 0 for it and that would be printed as
  // a real date or time.
  if (IsNull()) return "";
  TKRVDateTime v = GetAsDateTime();
  if (DataType() == ftDate) return KRVDateToStr(v);
  if (DataType() == ftTime) return KRVTimeToStr(v);
  return KRVDateTimeToStr(v);
}

void TKRVDateTimeField::SetAsString(const std::string& value) {
  if (value.empty()) return Clear();
  TKRVDateTime v;
  bool ok = DataType() == ftDate   ? KRVTryStrToDate(value, v)
            : DataType() == ftTime ? KRVTryStrToTime(value, v)
                                   : KRVTryStrToDateTime(value, v);
  if (!ok) ConvertError(krvdb::kInvalidDateValue, value);
  SetAsDateTime(v);
}

TKRVPlatformVariant TKRVDateTimeField::GetValue() const {
  if (IsNull()) return TKRVPlatformVariant::Null();
  return TKRVPlatformVariant::Float(varDate, GetAsDateTime());
}

std::string TKRVDateTimeField::FormatText(bool displayText) const {
  const std::string& format = displayText ? DisplayFormat : EditFormat;
  if (IsNull()) return "";
  if (format.empty()) return GetAsString();
  return KRVFormatDateTime(format, GetAsDateTime());
}

// ---------------------------------------------------------------- bytes

int32_t TKRVBytesField::DataSize() const { return DataType() == ftVarBytes ? Size() + 2 : Size(); }

// ftBytes gives the full DataSize() including any zero padding, since no length is stored.
// ftVarBytes starts with a 2-byte length and returns just that many bytes.
std::vector<uint8_t> TKRVBytesField::GetAsBytes() const {
  std::vector<uint8_t> buf(static_cast<size_t>(DataSize()), 0);
  if (!GetData(buf.data())) return {};
  if (DataType() != ftVarBytes) return buf;
  uint16_t len;
  std::memcpy(&len, buf.data(), 2);
  // The stored length is limited to Size(), so a record with a larger number there can't lead the
  // copy past the end of buf.
  len = static_cast<uint16_t>(std::min<int32_t>(len, Size()));
  return std::vector<uint8_t>(buf.begin() + 2, buf.begin() + 2 + len);
}

void TKRVBytesField::SetAsBytes(const std::vector<uint8_t>& value) {
  if (value.empty()) return Clear();
  // Too many bytes raise an error and are not cut. An empty value has already been stored as NULL
  // above.
  if (value.size() > static_cast<size_t>(Size())) KRVDatabaseErrorFmt(krvdb::kValueTooLong, {DisplayName()}, DataSet());
  std::vector<uint8_t> buf(static_cast<size_t>(DataSize()), 0);
  size_t at = 0;
  // A 3-byte value in an ftVarBytes field of size 10 fills 12 bytes: the length 3 in two bytes,
  // the value from offset 2, and 7 zeros.
  if (DataType() == ftVarBytes) {
    uint16_t len = static_cast<uint16_t>(value.size());
    std::memcpy(buf.data(), &len, 2);
    at = 2;
  }
  std::memcpy(buf.data() + at, value.data(), value.size());
  SetData(buf.data());
}

std::string TKRVBytesField::GetAsString() const {
  std::vector<uint8_t> b = GetAsBytes();
  return std::string(b.begin(), b.end());
}

void TKRVBytesField::SetAsString(const std::string& value) { SetAsBytes(std::vector<uint8_t>(value.begin(), value.end())); }

TKRVPlatformVariant TKRVBytesField::GetValue() const {
  if (IsNull()) return TKRVPlatformVariant::Null();
  return TKRVPlatformVariant::ByteArray(GetAsBytes());
}

void TKRVBytesField::SetValue(const TKRVPlatformVariant& value) {
  if (KRVVarIsText(value)) SetAsString(KRVVarToStr(value));
  else TKRVField::SetValue(value);
}

// ---------------------------------------------------------------- BLOBs

std::vector<uint8_t> TKRVBlobField::GetAsBytes() const {
  TKRVCustomDataSet* ds = DataSet();
  if (!ds) KRVDatabaseErrorFmt(krvdb::kFieldDataSetMissing, {FieldName()});
  if (IsNull()) return {};
  std::unique_ptr<TStream> stream = ds->CreateBlobStream(const_cast<TKRVBlobField*>(this), TKRVBlobStreamMode::bmRead);
  if (!stream) return {};
  // The whole value is held in memory; SaveToStream copies it in pieces instead.
  std::vector<uint8_t> out(static_cast<size_t>(stream->Size()));
  stream->SetPosition(0);
  if (!out.empty()) stream->ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
  return out;
}

void TKRVBlobField::SetAsBytes(const std::vector<uint8_t>& value) {
  TKRVCustomDataSet* ds = DataSet();
  if (!ds) KRVDatabaseErrorFmt(krvdb::kFieldDataSetMissing, {FieldName()});
  // BLOB writes don't go through SetData, so the checks for state and read-only are made here and
  // in LoadFromStream.
  if (!TakesValues(ds->State())) KRVDatabaseError(krvdb::kNotEditing, ds);
  if (ReadOnly()) KRVDatabaseErrorFmt(krvdb::kFieldReadOnly, {DisplayName()}, ds);
  {
    std::unique_ptr<TStream> stream = ds->CreateBlobStream(this, TKRVBlobStreamMode::bmWrite);
    if (!stream) return;
    // Cutting the stream to zero first keeps the tail of a longer old value from surviving behind
    // a shorter new one. It is also what empties the field when value is empty.
    stream->SetSize(int64_t{0});
    // The inner block ends right after this so that the stream is destroyed, and the change
    // signalled, before the method returns.
    if (!value.empty()) stream->WriteBuffer(value.data(), static_cast<int32_t>(value.size()));
  }
  // The dataset's BLOB stream signals the change when it closes.
}

void TKRVBlobField::LoadFromStream(TStream& source) {
  TKRVCustomDataSet* ds = DataSet();
  if (!ds) KRVDatabaseErrorFmt(krvdb::kFieldDataSetMissing, {FieldName()});
  if (!TakesValues(ds->State())) KRVDatabaseError(krvdb::kNotEditing, ds);
  if (ReadOnly()) KRVDatabaseErrorFmt(krvdb::kFieldReadOnly, {DisplayName()}, ds);
  std::unique_ptr<TStream> stream = ds->CreateBlobStream(this, TKRVBlobStreamMode::bmWrite);
  if (!stream) return;
  stream->SetSize(int64_t{0});
  // The whole source is loaded from its start, wherever its position was before the call.
  source.SetPosition(0);
  // Copying 64 KB at a time keeps memory use independent of the BLOB's size. A read of zero or
  // fewer bytes ends the loop, so the source's size is not needed in advance.
  std::vector<uint8_t> piece(65536);
  for (;;) {
    const int32_t got = source.Read(piece.data(), static_cast<int32_t>(piece.size()));
    if (got <= 0) break;
    stream->WriteBuffer(piece.data(), got);
  }
}

void TKRVBlobField::SaveToStream(TStream& dest) const {
  TKRVCustomDataSet* ds = DataSet();
  if (!ds) KRVDatabaseErrorFmt(krvdb::kFieldDataSetMissing, {FieldName()});
  // NULL writes nothing. Data goes in at dest's current position, and whatever dest already holds
  // is not truncated.
  if (IsNull()) return;
  std::unique_ptr<TStream> stream = ds->CreateBlobStream(const_cast<TKRVBlobField*>(this), TKRVBlobStreamMode::bmRead);
  if (!stream) return;
  stream->SetPosition(0);
  std::vector<uint8_t> piece(65536);
  for (;;) {
    const int32_t got = stream->Read(piece.data(), static_cast<int32_t>(piece.size()));
    if (got <= 0) break;
    dest.WriteBuffer(piece.data(), got);
  }
}

std::string TKRVBlobField::GetAsString() const {
  // The narrow and wide getters hand over to each other on opposite tests of ftWideMemo, so one
  // call at most is passed across. The two setters work the same way; changing the test in one of
  // a pair could make them recurse without end.
  if (DataType() == ftWideMemo) return KRVWideToAnsi(GetAsWideString());
  std::vector<uint8_t> b = GetAsBytes();
  return std::string(b.begin(), b.end());
}

void TKRVBlobField::SetAsString(const std::string& value) {
  if (DataType() == ftWideMemo) return SetAsWideString(KRVAnsiToWide(value));
  SetAsBytes(std::vector<uint8_t>(value.begin(), value.end()));
}

std::u16string TKRVBlobField::GetAsWideString() const {
  if (DataType() != ftWideMemo) return KRVAnsiToWide(GetAsString());
  std::vector<uint8_t> b = GetAsBytes();
  // Two bytes make one character, low byte first whatever the machine's byte order: 41 00 42 00 is
  // "AB". With an odd number of bytes the last one is ignored.
  std::u16string out(b.size() / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  return out;
}

void TKRVBlobField::SetAsWideString(const std::u16string& value) {
  if (DataType() != ftWideMemo) return SetAsString(KRVWideToAnsi(value));
  std::vector<uint8_t> b(value.size() * 2);
  for (size_t i = 0; i < value.size(); ++i) {
    b[2 * i] = static_cast<uint8_t>(value[i] & 0xFF);
    b[2 * i + 1] = static_cast<uint8_t>(value[i] >> 8);
  }
  SetAsBytes(b);
}

TKRVPlatformVariant TKRVBlobField::GetValue() const {
  if (IsNull()) return TKRVPlatformVariant::Null();
  // Memo types become text variants and the remaining BLOB types byte arrays, so binary data isn't
  // passed through a text conversion.
  switch (DataType()) {
    case ftMemo: case ftFmtMemo: return TKRVPlatformVariant::AnsiText(GetAsString());
    case ftWideMemo: return TKRVPlatformVariant::WideText(GetAsWideString());
    default: return TKRVPlatformVariant::ByteArray(GetAsBytes());
  }
}

void TKRVBlobField::SetValue(const TKRVPlatformVariant& value) {
  if (value.VarType() == varOleStr) SetAsWideString(value.AsWide());
  else if (KRVVarIsText(value)) SetAsString(value.AsAnsi());
  else TKRVField::SetValue(value);
}

// ---------------------------------------------------------------- factory

std::unique_ptr<TKRVField> KRVCreateField(TKRVFieldType type, int32_t size) {
  // Only the string, wide string and byte array types use size; for the others it is ignored. The
  // caller owns the new field, which isn't attached to a dataset here. A type without a case
  // raises an error instead of returning null.
  switch (type) {
    case ftString: case ftFixedChar: return std::make_unique<TKRVStringField>(size, type);
    case ftGuid: return std::make_unique<TKRVGuidField>();
    case ftWideString: case ftFixedWideChar: return std::make_unique<TKRVWideStringField>(size, type);
    case ftSmallint: return std::make_unique<TKRVSmallintField>();
    case ftInteger: return std::make_unique<TKRVIntegerField>();
    case ftWord: return std::make_unique<TKRVWordField>();
    case ftAutoInc: return std::make_unique<TKRVAutoIncField>();
    case ftLargeint: return std::make_unique<TKRVLargeintField>();
    case ftBoolean: return std::make_unique<TKRVBooleanField>();
    case ftFloat: return std::make_unique<TKRVFloatField>();
    case ftCurrency: return std::make_unique<TKRVCurrencyField>();
    case ftDate: return std::make_unique<TKRVDateField>();
    case ftTime: return std::make_unique<TKRVTimeField>();
    case ftDateTime: return std::make_unique<TKRVDateTimeField>();
    case ftTimeStamp: return std::make_unique<TKRVSQLTimeStampField>();
    case ftBytes: return std::make_unique<TKRVBytesField>(size);
    case ftVarBytes: return std::make_unique<TKRVVarBytesField>(size);
    case ftBlob: case ftTypedBinary: return std::make_unique<TKRVBlobField>(type);
    case ftMemo: case ftFmtMemo: return std::make_unique<TKRVMemoField>(type);
    case ftWideMemo: return std::make_unique<TKRVWideMemoField>();
    case ftGraphic: return std::make_unique<TKRVGraphicField>();
    default: KRVDatabaseError("Field type " + std::to_string(type) + " is not supported");
  }
}
