// Parameters of a statement and the parser that finds their markers in SQL
// text. A parameter has a name (compared ignoring ASCII case), a declared
// data type (ftUnknown until a value or a type is given), a direction and a
// value; it is "bound" once a value was given, so a master data source fills
// only the unbound ones.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/KRVDateTime.h"
#include "platform/KRVPlatformVariant.h"
#include "platform/dataset/KRVFieldType.h"

class TKRVField;

enum class TKRVParamType : uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TKRVParam {
 public:
  TKRVParam(std::string name, TKRVParamType paramType = TKRVParamType::ptInput) : FName(std::move(name)), FParamType(paramType) {}

  const std::string& Name() const { return FName; }
  TKRVFieldType DataType() const { return FDataType; }
  void SetDataType(TKRVFieldType type) { FDataType = type; }
  TKRVParamType ParamType() const { return FParamType; }
  void SetParamType(TKRVParamType type) { FParamType = type; }
  bool Bound() const { return FBound; }
  void SetBound(bool value) { FBound = value; }
  bool IsNull() const { return FValue.IsClear(); }
  const TKRVPlatformVariant& Value() const { return FValue; }

  // Each setter stores the value, gives the parameter the matching type and
  // marks it bound. SetValue keeps a declared type; an undeclared one is
  // taken from the variant's kind.
  void SetValue(const TKRVPlatformVariant& value);
  void SetAsString(const std::string& value);
  void SetAsWideString(const std::u16string& value);
  void SetAsInteger(int32_t value);
  void SetAsLargeInt(int64_t value);
  void SetAsFloat(double value);
  void SetAsCurrency(double value);
  void SetAsBoolean(bool value);
  void SetAsDate(TKRVDateTime value);
  void SetAsTime(TKRVDateTime value);
  void SetAsDateTime(TKRVDateTime value);
  void SetAsMemo(const std::string& value);
  void SetAsBlob(const std::vector<uint8_t>& value);
  // A NULL value of `type` (or of the declared type when ftUnknown).
  void Clear(TKRVFieldType type = ftUnknown);

  // Conversions of the value (KRVVariantConvert.h); NULL reads as "", 0, false.
  std::string AsString() const;
  std::u16string AsWideString() const;
  int32_t AsInteger() const;
  int64_t AsLargeInt() const;
  double AsFloat() const;
  bool AsBoolean() const;
  TKRVDateTime AsDateTime() const;

  // The field's type and value; the parameter counts as bound.
  void AssignField(const TKRVField& field);
  // The field's value only, keeping a declared type.
  void AssignFieldValue(const TKRVField& field);
  // Name, type, direction, value and bound flag of `source`.
  void Assign(const TKRVParam& source);
  // Type, value and bound flag of `source`; name and direction stay.
  void AssignValue(const TKRVParam& source);

 private:
  void Store(TKRVFieldType type, TKRVPlatformVariant value);

  std::string FName;
  TKRVFieldType FDataType = ftUnknown;
  TKRVParamType FParamType;
  TKRVPlatformVariant FValue;
  bool FBound = false;
};

class TKRVParams {
 public:
  TKRVParams() = default;
  TKRVParams(const TKRVParams&) = delete;
  TKRVParams& operator=(const TKRVParams&) = delete;

  TKRVParam& CreateParam(TKRVFieldType type, std::string name, TKRVParamType paramType = TKRVParamType::ptInput);
  int Count() const { return static_cast<int>(FItems.size()); }
  TKRVParam& operator[](int index) const { return *FItems.at(static_cast<size_t>(index)); }
  void Clear() { FItems.clear(); }
  TKRVParam* FindParam(std::string_view name) const;
  // EDatabaseError "Parameter '%s' not found".
  TKRVParam& ParamByName(std::string_view name) const;
  // Copies every parameter of `source` (a deep copy).
  void Assign(const TKRVParams& source);
  // Values (and types) of `source` go into this list's parameters of the
  // same names; parameters without a namesake keep theirs.
  void AssignValues(const TKRVParams& source);
  // Takes over the parameters of `source`, leaving it empty.
  void TakeFrom(TKRVParams& source);

  // Finds the parameter markers of `sql` and answers the text with each
  // marker replaced by "?". With `doCreate` the list is cleared and gets one
  // input parameter per distinct name, in order of first appearance.
  // A marker is ":" followed by a name (letters, digits, "_", or any byte
  // from 0x80) or by a double-quoted name (":"my name""). Not markers: text
  // inside '...' literals, "..." and [...] names, -- and /* */ comments; a
  // colon followed by anything else; "::", which stands for one ":".
  std::string ParseSQL(std::string_view sql, bool doCreate);

 private:
  std::vector<std::unique_ptr<TKRVParam>> FItems;
};
