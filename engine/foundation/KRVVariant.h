// The engine's typed value cell.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/KRVCompare.h"
#include "engine/foundation/KRVTypes.h"
#include "platform/KRVDateTime.h"
#include "platform/KRVPlatformVariant.h"

class TStream;

// One value of one base type (KRVTypes.h) or NULL. Field values, column
// defaults, index key parts, expression results, constants and SQL
// parameters all travel as TKRVVariant.
//
// Layout of the held bytes: the raw value layout of the base type (strings
// zero-terminated, DataSize counting the terminator: length + 1 for byte
// strings, (length + 1) * 2 for wide strings; a MEMO or BLOB holds whatever
// bytes it was given). The bytes are either an EngineMemoryManager block the
// value owns, or a buffer it borrows (Assign / SetData without copying): a
// borrowed buffer is never freed or resized by the value and must outlive it
// or be replaced before its owner frees it.
//
// Rules every setter follows:
//  - A typed value keeps its type: a setter of another type converts the
//    incoming value into the value's own type (CastValueBuffer, so 30051 and
//    30052 reach the caller, and a failed setter leaves the value NULL of its
//    own type). A value of type 0 takes the setter's type.
//  - An empty string is not stored: setting "" leaves or makes the value
//    NULL; reading a NULL value as a string gives "".
//  - Getters of non-string types raise 30016 "Value is Null" on a NULL value;
//    a getter whose conversion fails leaves the value unchanged.
//  - LOGICAL is 16 bits, 0 false and anything else true. SetAsBoolean and the
//    arithmetic store true as 0xFFFF; SetAsVariant stores 1.
//  - CURRENCY is a 64-bit float (not scaled).
//
// Stream format (SaveToStream / LoadFromStream), integers little-endian:
//   type byte, null byte (0xFF NULL, any non-zero byte reads as NULL,
//   0 present), and only when present an int32 size and that many bytes.
// A NULL INTEGER takes 2 bytes, a present one 10: 07 00 04 00 00 00 05 00 00 00.
//
// Not thread-safe; each owner (cursor, expression node, definition) has its
// own values. Copy with Assign; moving transfers the bytes.
class TKRVVariant {
 public:
  explicit TKRVVariant(TKRVBaseFieldType baseType = 0) : FDataType(baseType) {}
  TKRVVariant(const TKRVVariant&) = delete;
  TKRVVariant& operator=(const TKRVVariant&) = delete;
  TKRVVariant(TKRVVariant&& other) noexcept;
  TKRVVariant& operator=(TKRVVariant&& other) noexcept;
  virtual ~TKRVVariant();  // Clear(0)

  // ---- raw state ----
  TKRVBaseFieldType DataType() const { return FDataType; }
  int32_t DataSize() const { return FDataSize; }
  const void* Data() const { return FData; }
  bool IsReference() const { return FIsReference != 0; }
  uint8_t NullFlag() const { return FNullFlag; }

  // NULL when the null flag is set or there are no bytes.
  bool IsNull() const { return FNullFlag != 0 || FData == nullptr; }
  // Raises 30016 "Value is Null" when IsNull.
  void CheckNotNull() const;
  // Makes the value NULL, keeping its type and bytes (the next setter of the
  // same type reuses them).
  void SetNull() { FNullFlag = 0xFF; }
  // Frees owned bytes and makes the value an empty NULL of `newType`.
  void Clear(TKRVBaseFieldType newType = 0);

  // Clear(0), then the type, size and null flag of `source`; a non-NULL
  // source's bytes are copied into an owned block (`copyData`) or borrowed.
  void Assign(const TKRVVariant& source, bool copyData);
  // A non-NULL value of `dataType` from `size` raw bytes, copied (reusing an
  // owned block of exactly that size) or borrowed. Text without a terminator
  // in those bytes (and memo text) is read only over the `size` bytes.
  void SetData(const void* buffer, int32_t size, TKRVBaseFieldType dataType, bool copyData);
  // Copies DataSize bytes into `buffer`. False for NULL and for an empty
  // string value (at most 1 byte). `bufferSize` -1 means large enough;
  // otherwise a DataSize above it raises 20056 "Buffer size exceeded".
  bool GetData(void* buffer, int32_t bufferSize) const;

  // The stream format above. Save raises 10179..10182 and Load 10183..10186
  // (type, null flag, size, bytes) when the stream takes or gives fewer
  // bytes. Load first clears the value; it refuses (10185) a stored size
  // that does not fit the type (a fixed-size type's own size, a string with
  // its terminator, at least one byte otherwise) and (10186) one larger than
  // what is left in the stream, before allocating anything. After a failed
  // Load the value is NULL.
  void SaveToStream(TStream& stream) const;
  void LoadFromStream(TStream& stream);

  // ---- typed access ----
  void SetAsShortInt(int8_t value);
  void SetAsSmallInt(int16_t value);
  void SetAsInteger(int32_t value);
  void SetAsLargeInt(int64_t value);
  void SetAsByte(uint8_t value);
  void SetAsWord(uint16_t value);
  void SetAsCardinal(uint32_t value);
  void SetAsString(const std::string& value);
  void SetAsWideString(const std::u16string& value);
  void SetAsSingle(float value);
  void SetAsDouble(double value);
  void SetAsExtended(long double value);
  void SetAsDateNumber(int32_t dayNumber);
  void SetAsTimeNumber(int32_t milliseconds);
  void SetAsTimeStamp(const TKRVTimeStamp& value);
  void SetAsBoolean(bool value);
  void SetAsCurrency(double value);

  int8_t GetAsShortInt() const;
  int16_t GetAsSmallInt() const;
  int32_t GetAsInteger() const;
  int64_t GetAsLargeInt() const;
  uint8_t GetAsByte() const;
  uint16_t GetAsWord() const;
  uint32_t GetAsCardinal() const;
  std::string GetAsString() const;
  std::u16string GetAsWideString() const;
  float GetAsSingle() const;
  double GetAsDouble() const;
  long double GetAsExtended() const;
  int32_t GetAsDateNumber() const;
  int32_t GetAsTimeNumber() const;
  TKRVTimeStamp GetAsTimeStamp() const;
  bool GetAsBoolean() const;
  double GetAsCurrency() const;

  // The platform date-time value, through the engine's day numbers.
  void SetAsDate(TKRVDateTime value);
  TKRVDateTime GetAsDate() const;
  void SetAsTime(TKRVDateTime value);
  TKRVDateTime GetAsTime() const;
  void SetAsDateTime(TKRVDateTime value);
  TKRVDateTime GetAsDateTime() const;

  // Type tests on DataType, NULL or not.
  bool IsNumeric() const;
  bool IsString() const;
  bool IsWideString() const;
  bool IsBLOB() const;
  bool IsDateTime() const;
  // Characters of a string value without the terminator; -1 for NULL or a
  // type that is not a string.
  int32_t GetStringLength() const;

  // ---- conversion ----
  // Converts the held value into `newType` in place (a NULL value only
  // changes type; a MEMO becomes a STRING by appending a terminator).
  void ConvertTo(TKRVBaseFieldType newType);
  // ConvertTo for a value that is to be stored in a column of `newType`: a
  // number beyond the range of an integer `newType` raises 30051 "Cannot
  // cast from '%s' to '%s'" instead of being cut (CastKeepsNumber); the
  // value is then left as it was.
  void ConvertToStored(TKRVBaseFieldType newType);
  // ConvertTo, but a failed conversion makes the value a NULL of `newType`
  // instead of raising.
  void ChangeDataType(TKRVBaseFieldType newType);
  // The value converted to the non-string type `dataType`, its bytes copied
  // raw into `dest` (which must hold GetDataTypeSize(dataType, 0) bytes).
  // String types are read with GetAsString / GetAsWideString.
  void GetConvertedData(TKRVBaseFieldType dataType, void* dest) const;
  // Replaces the bytes by `value` (in `dataType`'s layout, strings
  // zero-terminated) converted into the value's own type.
  void SetConvertedData(const void* value, TKRVBaseFieldType dataType);

  // The platform variant. SetAsVariant raises 30113 "Unsupported Variant
  // Type %s" (the type code in decimal) for kinds other than empty, null,
  // the numbers, currency, date, text and boolean; GetAsVariant raises 30114
  // (the base type name) for memos and bytes, and 30052 for BLOB.
  void SetAsVariant(const TKRVPlatformVariant& value);
  TKRVPlatformVariant GetAsVariant() const;

  // ---- arithmetic (Self changes, Other does not) ----
  // Both operands are brought to ResultTypeOf(DataType, other, false) first.
  // Integers wrap around; DATETIME adds as moments and spans of
  // milliseconds (EngineTimeStampToMilliseconds), so a TIMESTAMP plus n
  // days keeps its time of day on both sides of 1899-12-30 (in a sum the
  // empty day number of a TIME adds no days), and multiplies date and time
  // apart, moving whole days of the milliseconds into the date; LOGICAL
  // gives OR.
  // Negate: 30123 for a type that is not a number, date or LOGICAL;
  // std::overflow_error for the smallest INTEGER, LARGEINT or DATE.
  void Negate();
  // Strings concatenate. A NULL Other makes a non-string Self NULL and leaves
  // a string unchanged; a NULL string Self takes a copy of Other. 30124 for
  // types that do not add.
  void Add(const TKRVVariant& other);
  // NULL on either side makes Self NULL. 30126 for strings and other types
  // that do not multiply.
  void Multiply(const TKRVVariant& other);
  // As Multiply; integers truncate toward zero. 30127 for types that do not
  // divide; any failure that is not an EKRVException (division by zero,
  // overflow) is raised as 30128 "Division error: %s".
  void Divide(const TKRVVariant& other);

  // CompareValues of the two values (KRVCompare.h). `partialLength` compares
  // strings only over Other's length. With `rawResult` the code comes back
  // unchanged (0..5); without it NULL sorts below every value: 0 equal,
  // 1 less, 2 greater.
  uint8_t Compare(const TKRVVariant& other, bool rawResult, bool caseInsensitive, bool partialLength) const;

 private:
  void SetTypedValue(const void* value, TKRVBaseFieldType type);
  void SetTypedString(const std::string& value, TKRVBaseFieldType type);
  void SetTypedWide(const std::u16string& value, TKRVBaseFieldType type);
  void GetTypedValue(void* dest, TKRVBaseFieldType type) const;
  void ReleaseData();
  void TakeBlock(void* data, int32_t size, TKRVBaseFieldType type);
  template <class T>
  T Get(TKRVBaseFieldType type) const {
    T v{};
    GetTypedValue(&v, type);
    return v;
  }

  TKRVBaseFieldType FDataType = 0;
  int32_t FDataSize = 0;
  void* FData = nullptr;
  uint8_t FIsReference = 0;  // 0xFF: FData is borrowed
  uint8_t FNullFlag = 0xFF;
};
