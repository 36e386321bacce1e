// Fields: the objects through which callers read and write one column of a
// dataset's current record.
//
// A field owns no value. Reading asks the dataset for the bytes of the column
// in the record buffer its state selects (GetFieldData), or reads them where
// they lie when the dataset keeps them there in the field's own form
// (PeekFieldData); writing hands bytes to the dataset (SetFieldData). The bytes are the field's buffer form, fixed
// per type (DataSize bytes, host byte order, never stored to disk as is):
//
//   string, fixed char, GUID  Size + 1 bytes of Windows-1252 text, zero-ended
//   wide string, fixed wide   (Size + 1) UTF-16 units, zero-ended
//   smallint / word           int16 / uint16
//   integer, autoinc          int32
//   large integer             int64
//   boolean                   int16, 0 false, anything else true
//   float, currency           double (currency holds the amount unscaled)
//   date                      int32 day number, 0001-01-01 = 1
//   time                      int32 milliseconds since midnight
//   date-time                 double milliseconds since 0001-01-01 00:00
//   SQL timestamp             16 bytes: year, month, day, hour, minute,
//                             second as int16, then milliseconds as uint32
//   bytes                     Size bytes; var bytes: uint16 length + Size bytes
//   BLOB, memo, wide memo,    no buffer form (DataSize 0): the value goes
//   graphic                   through the dataset's BLOB stream
//
// Text values of string and memo fields: an empty text is stored as NULL.
// Conversions that fail raise EDatabaseError naming the field; a value
// outside the field's range raises EDatabaseError with the allowed range.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/KRVDateTime.h"
#include "platform/KRVPlatformVariant.h"
#include "platform/dataset/KRVFieldType.h"

class TStream;
class TKRVCustomDataSet;

enum class TKRVFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc };

class TKRVField {
 public:
  using TNotifyEvent = std::function<void(TKRVField&)>;
  // Text events: OnGetText fills `text` (displayText: for showing, else for
  // editing); OnSetText takes the user's text in place of SetAsString.
  using TGetTextEvent = std::function<void(TKRVField&, std::string& text, bool displayText)>;
  using TSetTextEvent = std::function<void(TKRVField&, const std::string& text)>;

  TKRVField(TKRVFieldType dataType, int32_t size);
  virtual ~TKRVField();
  TKRVField(const TKRVField&) = delete;
  TKRVField& operator=(const TKRVField&) = delete;

  const std::string& FieldName() const { return FFieldName; }
  // Tells the dataset holding the field, whose name index then is made again.
  void SetFieldName(std::string name);
  // DisplayLabel when set, else FieldName.
  const std::string& DisplayName() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
  void SetDisplayLabel(std::string label) { FDisplayLabel = std::move(label); }
  TKRVFieldType DataType() const { return FDataType; }
  int32_t Size() const { return FSize; }
  void SetSize(int32_t size) { FSize = size; }
  // Bytes of the buffer form (see above); 0 for BLOB fields.
  virtual int32_t DataSize() const = 0;
  virtual bool IsBlob() const { return false; }

  TKRVFieldKind FieldKind() const { return FFieldKind; }
  void SetFieldKind(TKRVFieldKind kind) { FFieldKind = kind; }
  // Calculated, lookup or internally calculated: the value lives in the
  // record's calculated-fields area, not in the dataset's columns.
  bool Calculated() const { return FFieldKind != TKRVFieldKind::fkData; }
  // 1-based column of a data field once the dataset bound it; 0 otherwise.
  int32_t FieldNo() const { return FFieldNo; }
  // Offset of a calculated field's slot in the calculated-fields area.
  int32_t Offset() const { return FOffset; }
  // Position in the dataset's field list.
  int Index() const { return FIndex; }
  TKRVCustomDataSet* DataSet() const { return FDataSet; }

  bool Required() const { return FRequired; }
  void SetRequired(bool value) { FRequired = value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool value) { FVisible = value; }

  // A lookup field shows LookupResultField of the record of LookupDataSet
  // whose LookupKeyFields equal this dataset's KeyFields (";" lists of the
  // same length).
  TKRVCustomDataSet* LookupDataSet = nullptr;
  std::string LookupKeyFields;
  std::string LookupResultField;
  std::string KeyFields;

  // Display and edit formats of numeric and date-time fields (see
  // KRVFormatFloat and KRVFormatDateTime); empty means the plain text form.
  std::string DisplayFormat;
  std::string EditFormat;

  TNotifyEvent OnValidate;  // a new value arrives; raising refuses it
  TNotifyEvent OnChange;    // a new value was written
  TGetTextEvent OnGetText;
  TSetTextEvent OnSetText;

  // The value in its buffer form; false when NULL (the buffer is then not
  // written). A nullptr buffer asks only whether there is a value.
  bool GetData(void* buffer) const;
  // Writes the buffer form; nullptr makes the field NULL. The dataset must
  // be in a state that takes values (edit, insert, set key, calculation,
  // filter) and the field writable: EDatabaseError otherwise.
  void SetData(const void* buffer);
  // Runs OnValidate while reads of the field see `buffer` (nullptr: NULL).
  void Validate(const void* buffer);
  // Fires OnChange; the dataset calls it after a write.
  void Change();

  // Where the value's buffer form lies, for reads that copy nothing (see
  // TKRVCustomDataSet::PeekFieldData): true with `data` (nullptr for NULL)
  // and the `size` bytes there; false when only GetData gives it.
  bool PeekData(const uint8_t*& data, int32_t& size) const;

  bool IsNull() const;
  void Clear() { SetData(nullptr); }

  virtual std::string GetAsString() const;
  virtual void SetAsString(const std::string& value);
  virtual std::u16string GetAsWideString() const;
  virtual void SetAsWideString(const std::u16string& value);
  virtual int64_t GetAsLargeInt() const;
  virtual void SetAsLargeInt(int64_t value);
  int32_t GetAsInteger() const;
  void SetAsInteger(int32_t value) { SetAsLargeInt(value); }
  virtual double GetAsFloat() const;
  virtual void SetAsFloat(double value);
  double GetAsCurrency() const { return GetAsFloat(); }
  void SetAsCurrency(double value) { SetAsFloat(value); }
  virtual bool GetAsBoolean() const;
  virtual void SetAsBoolean(bool value);
  virtual TKRVDateTime GetAsDateTime() const;
  virtual void SetAsDateTime(TKRVDateTime value);
  virtual std::vector<uint8_t> GetAsBytes() const;
  virtual void SetAsBytes(const std::vector<uint8_t>& value);
  // NULL reads as a NULL variant; setting a NULL or empty variant clears.
  virtual TKRVPlatformVariant GetValue() const = 0;
  virtual void SetValue(const TKRVPlatformVariant& value);
  // The value before the current edit began (the dataset's old-value state).
  TKRVPlatformVariant OldValue() const;

  // Text for showing (DisplayText) and for editing (Text); NULL gives "".
  std::string DisplayText() const { return GetText(true); }
  std::string Text() const { return GetText(false); }
  void SetText(const std::string& text);
  // Takes the value of `source`.
  void Assign(const TKRVField& source) { SetValue(source.GetValue()); }

 protected:
  // The text form when no event is set; the default is GetAsString.
  virtual std::string FormatText(bool displayText) const;
  [[noreturn]] void AccessError(const char* typeName) const;
  [[noreturn]] void ConvertError(const char* pattern, const std::string& text) const;
  [[noreturn]] void RangeError(const std::string& value, const std::string& low, const std::string& high) const;

 private:
  friend class TKRVCustomDataSet;
  std::string GetText(bool displayText) const;

  TKRVFieldType FDataType;
  int32_t FSize;
  std::string FFieldName;
  std::string FDisplayLabel;
  TKRVFieldKind FFieldKind = TKRVFieldKind::fkData;
  int32_t FFieldNo = 0;
  int32_t FOffset = 0;
  int FIndex = -1;
  TKRVCustomDataSet* FDataSet = nullptr;
  bool FRequired = false;
  bool FReadOnly = false;
  bool FVisible = true;
  // While OnValidate runs: the value being validated.
  const void* FValidating = nullptr;
  bool FValidatingNull = false;
};

class TKRVStringField : public TKRVField {
 public:
  explicit TKRVStringField(int32_t size = 20, TKRVFieldType type = ftString) : TKRVField(type, size) {}
  int32_t DataSize() const override { return Size() + 1; }
  std::string GetAsString() const override;
  void SetAsString(const std::string& value) override;  // longer text is cut to Size
  int64_t GetAsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override { SetAsString(std::to_string(value)); }
  double GetAsFloat() const override;
  void SetAsFloat(double value) override;
  bool GetAsBoolean() const override;
  void SetAsBoolean(bool value) override { SetAsString(value ? "True" : "False"); }
  TKRVDateTime GetAsDateTime() const override;
  void SetAsDateTime(TKRVDateTime value) override;
  TKRVPlatformVariant GetValue() const override;
};

class TKRVGuidField : public TKRVStringField {
 public:
  TKRVGuidField() : TKRVStringField(38, ftGuid) {}
};

class TKRVWideStringField : public TKRVStringField {
 public:
  explicit TKRVWideStringField(int32_t size = 20, TKRVFieldType type = ftWideString) : TKRVStringField(size, type) {}
  int32_t DataSize() const override { return (Size() + 1) * 2; }
  std::string GetAsString() const override;
  void SetAsString(const std::string& value) override;
  std::u16string GetAsWideString() const override;
  void SetAsWideString(const std::u16string& value) override;
  TKRVPlatformVariant GetValue() const override;
  void SetValue(const TKRVPlatformVariant& value) override;
};

// Numeric fields: an optional range of their own (MinValue..MaxValue, both
// zero for none) narrows the type's range.
class TKRVNumericField : public TKRVField {
 public:
  using TKRVField::TKRVField;

 protected:
  std::string FormatText(bool displayText) const override;
};

// Integer kinds of 16, 32 and 64 bits.
class TKRVIntegerField : public TKRVNumericField {
 public:
  TKRVIntegerField() : TKRVIntegerField(ftInteger, INT32_MIN, INT32_MAX) {}
  int32_t DataSize() const override;
  std::string GetAsString() const override;
  void SetAsString(const std::string& value) override;
  int64_t GetAsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  double GetAsFloat() const override { return static_cast<double>(GetAsLargeInt()); }
  void SetAsFloat(double value) override;
  bool GetAsBoolean() const override { return GetAsLargeInt() != 0; }
  void SetAsBoolean(bool value) override { SetAsLargeInt(value ? 1 : 0); }
  TKRVPlatformVariant GetValue() const override;

  int64_t MinValue = 0;
  int64_t MaxValue = 0;

 protected:
  TKRVIntegerField(TKRVFieldType type, int64_t low, int64_t high) : TKRVNumericField(type, 0), FLow(low), FHigh(high) {}

 private:
  int64_t FLow, FHigh;
};

class TKRVSmallintField : public TKRVIntegerField {
 public:
  TKRVSmallintField() : TKRVIntegerField(ftSmallint, INT16_MIN, INT16_MAX) {}
};
class TKRVWordField : public TKRVIntegerField {
 public:
  TKRVWordField() : TKRVIntegerField(ftWord, 0, UINT16_MAX) {}
};
class TKRVAutoIncField : public TKRVIntegerField {
 public:
  TKRVAutoIncField() : TKRVIntegerField(ftAutoInc, INT32_MIN, INT32_MAX) {}
};
class TKRVLargeintField : public TKRVIntegerField {
 public:
  TKRVLargeintField() : TKRVIntegerField(ftLargeint, INT64_MIN, INT64_MAX) {}
};

class TKRVFloatField : public TKRVNumericField {
 public:
  explicit TKRVFloatField(TKRVFieldType type = ftFloat) : TKRVNumericField(type, 0) {}
  int32_t DataSize() const override { return 8; }
  std::string GetAsString() const override;
  void SetAsString(const std::string& value) override;
  int64_t GetAsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override { SetAsFloat(static_cast<double>(value)); }
  double GetAsFloat() const override;
  void SetAsFloat(double value) override;
  TKRVPlatformVariant GetValue() const override;

  double MinValue = 0;
  double MaxValue = 0;
  int Precision = 15;  // significant digits of the plain text form
};

// Money: the plain text form has two decimals.
class TKRVCurrencyField : public TKRVFloatField {
 public:
  TKRVCurrencyField() : TKRVFloatField(ftCurrency) {}
  TKRVPlatformVariant GetValue() const override;

 protected:
  std::string FormatText(bool displayText) const override;
};

class TKRVBooleanField : public TKRVField {
 public:
  TKRVBooleanField() : TKRVField(ftBoolean, 0) {}
  int32_t DataSize() const override { return 2; }
  std::string GetAsString() const override;
  void SetAsString(const std::string& value) override;  // "True"/"False" in any case, "" clears
  bool GetAsBoolean() const override;
  void SetAsBoolean(bool value) override;
  int64_t GetAsLargeInt() const override { return GetAsBoolean() ? 1 : 0; }
  void SetAsLargeInt(int64_t value) override { SetAsBoolean(value != 0); }
  TKRVPlatformVariant GetValue() const override;
};

// Date-time kinds. Values are the platform's date values (days since
// 1899-12-30); a date field keeps whole days, a time field the time of day.
class TKRVDateTimeField : public TKRVField {
 public:
  explicit TKRVDateTimeField(TKRVFieldType type = ftDateTime) : TKRVField(type, 0) {}
  int32_t DataSize() const override;
  std::string GetAsString() const override;
  void SetAsString(const std::string& value) override;
  double GetAsFloat() const override { return GetAsDateTime(); }
  void SetAsFloat(double value) override { SetAsDateTime(value); }
  TKRVDateTime GetAsDateTime() const override;
  void SetAsDateTime(TKRVDateTime value) override;
  TKRVPlatformVariant GetValue() const override;

 protected:
  std::string FormatText(bool displayText) const override;
};

class TKRVDateField : public TKRVDateTimeField {
 public:
  TKRVDateField() : TKRVDateTimeField(ftDate) {}
};
class TKRVTimeField : public TKRVDateTimeField {
 public:
  TKRVTimeField() : TKRVDateTimeField(ftTime) {}
};
class TKRVSQLTimeStampField : public TKRVDateTimeField {
 public:
  TKRVSQLTimeStampField() : TKRVDateTimeField(ftTimeStamp) {}
};

// Byte fields: fixed (ftBytes) or with a length (ftVarBytes). Text reads and
// writes the bytes themselves.
class TKRVBytesField : public TKRVField {
 public:
  explicit TKRVBytesField(int32_t size = 16, TKRVFieldType type = ftBytes) : TKRVField(type, size) {}
  int32_t DataSize() const override;
  std::string GetAsString() const override;
  void SetAsString(const std::string& value) override;
  std::vector<uint8_t> GetAsBytes() const override;
  void SetAsBytes(const std::vector<uint8_t>& value) override;  // longer values are refused
  TKRVPlatformVariant GetValue() const override;
  void SetValue(const TKRVPlatformVariant& value) override;
};

class TKRVVarBytesField : public TKRVBytesField {
 public:
  explicit TKRVVarBytesField(int32_t size = 16) : TKRVBytesField(size, ftVarBytes) {}
};

// BLOB kinds (ftBlob, ftGraphic, ftMemo, ftFmtMemo, ftWideMemo): the whole
// value is read and written through the dataset's BLOB stream. An empty BLOB
// is NULL. A wide memo holds UTF-16LE bytes.
class TKRVBlobField : public TKRVField {
 public:
  explicit TKRVBlobField(TKRVFieldType type = ftBlob) : TKRVField(type, 0) {}
  int32_t DataSize() const override { return 0; }
  bool IsBlob() const override { return true; }
  std::string GetAsString() const override;
  void SetAsString(const std::string& value) override;
  std::u16string GetAsWideString() const override;
  void SetAsWideString(const std::u16string& value) override;
  std::vector<uint8_t> GetAsBytes() const override;
  void SetAsBytes(const std::vector<uint8_t>& value) override;
  TKRVPlatformVariant GetValue() const override;
  void SetValue(const TKRVPlatformVariant& value) override;
  // The whole of `source`, from its start, becomes the value (an empty
  // stream makes it NULL); the value copied to `dest` at its position.
  // Both go through the dataset's BLOB stream piece by piece.
  void LoadFromStream(TStream& source);
  void SaveToStream(TStream& dest) const;
};

class TKRVMemoField : public TKRVBlobField {
 public:
  explicit TKRVMemoField(TKRVFieldType type = ftMemo) : TKRVBlobField(type) {}
};
class TKRVWideMemoField : public TKRVBlobField {
 public:
  TKRVWideMemoField() : TKRVBlobField(ftWideMemo) {}
};
class TKRVGraphicField : public TKRVBlobField {
 public:
  TKRVGraphicField() : TKRVBlobField(ftGraphic) {}
};

// The field class for a type (size: characters or bytes where the type has
// one). EDatabaseError for a type no field class serves.
std::unique_ptr<TKRVField> KRVCreateField(TKRVFieldType type, int32_t size = 0);

// Formats: `format` of a number, Delphi style: "0" a digit always shown, "#"
// a digit when significant, "." the decimal point, "," (anywhere before the
// point) thousands grouping, other characters and text in quotes copied;
// up to three sections "positive;negative;zero". The value's 15 significant
// digits are rounded decimally, halves away from zero (1.005 -> "1.01").
std::string KRVFormatFloat(const std::string& format, double value);
// `format` of a date value: d dd ddd dddd, m mm mmm mmmm, yy yyyy, h hh,
// n nn (minutes), s ss, z zzz, am/pm, a/p and ampm (12-hour clock, "AM" or
// "PM"), quoted text copied; "m" right after an hour means minutes.
std::string KRVFormatDateTime(const std::string& format, TKRVDateTime value);
