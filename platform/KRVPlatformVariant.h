// The platform's variant value: a small tagged value that stands in for the
// OLE automation VARIANT the dataset framework exchanges field values in. It
// keeps the VARIANT type codes, because error messages print them. Only the
// kinds the engine and the dataset framework exchange carry a payload: the
// scalar kinds, byte arrays (varArray | varByte) and arrays of variants
// (varArray | varVariant, the form of several key or result values). Any
// other code (a dispatch interface ...) can be held as a bare tag so that it
// can be refused. Conversions between kinds live in
// platform/dataset/KRVVariantConvert.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using TKRVVarType = uint16_t;

// VARIANT type codes.
enum : TKRVVarType {
  varEmpty = 0,
  varNull = 1,
  varSmallint = 2,   // int16
  varInteger = 3,    // int32
  varSingle = 4,     // 32-bit float
  varDouble = 5,     // 64-bit float
  varCurrency = 6,   // held as a 64-bit float
  varDate = 7,       // TKRVDateTime (days since 1899-12-30)
  varOleStr = 8,     // UTF-16 text
  varBoolean = 11,
  varVariant = 12,
  varShortInt = 16,  // int8
  varByte = 17,      // uint8
  varWord = 18,      // uint16
  varLongWord = 19,  // uint32
  varInt64 = 20,
  varString = 256,   // byte (Windows-1252) text; 256..287 are all byte-text kinds
  varArray = 0x2000, // flag: an array of the kind in the low bits
  varByteArray = varArray | varByte,
  varVariantArray = varArray | varVariant,
};

class TKRVPlatformVariant {
 public:
  TKRVPlatformVariant() = default;  // varEmpty

  static TKRVPlatformVariant Null() { return Tagged(varNull); }
  // A value of an integer kind (varSmallint, varInteger, varShortInt, varByte,
  // varWord, varLongWord, varInt64), cut to that kind's width.
  static TKRVPlatformVariant Integer(TKRVVarType type, int64_t value);
  // varSingle, varDouble, varCurrency or varDate; varSingle rounds to float.
  static TKRVPlatformVariant Float(TKRVVarType type, double value);
  static TKRVPlatformVariant Boolean(bool value);
  static TKRVPlatformVariant WideText(std::u16string value);
  // Byte text of kind `type` (256..287).
  static TKRVPlatformVariant AnsiText(std::string value, TKRVVarType type = varString);
  static TKRVPlatformVariant ByteArray(std::vector<uint8_t> value);
  static TKRVPlatformVariant VariantArray(std::vector<TKRVPlatformVariant> items);
  // Any code without a payload, for kinds the engine does not take.
  static TKRVPlatformVariant Tagged(TKRVVarType type) {
    TKRVPlatformVariant v;
    v.FType = type;
    return v;
  }

  TKRVVarType VarType() const { return FType; }
  bool IsNull() const { return FType == varNull; }
  bool IsEmpty() const { return FType == varEmpty; }
  // Empty or NULL: no value at all.
  bool IsClear() const { return FType == varEmpty || FType == varNull; }
  bool IsArray() const { return (FType & varArray) != 0; }

  // The payload as held: integers for the integer kinds and varBoolean (1 or
  // 0), the float for the float kinds, the text for the text kinds.
  int64_t AsInt64() const { return FInt; }
  double AsDouble() const { return FFloat; }
  bool AsBoolean() const { return FInt != 0; }
  const std::u16string& AsWide() const { return FWide; }
  const std::string& AsAnsi() const { return FAnsi; }
  const std::vector<uint8_t>& AsByteArray() const { return FBytes; }
  const std::vector<TKRVPlatformVariant>& Items() const { return FItems; }

  bool operator==(const TKRVPlatformVariant&) const = default;

 private:
  TKRVVarType FType = varEmpty;
  int64_t FInt = 0;
  double FFloat = 0;
  std::u16string FWide;
  std::string FAnsi;
  std::vector<uint8_t> FBytes;
  std::vector<TKRVPlatformVariant> FItems;
};

inline TKRVPlatformVariant TKRVPlatformVariant::Integer(TKRVVarType type, int64_t value) {
  TKRVPlatformVariant v = Tagged(type);
  auto u = static_cast<uint64_t>(value);
  switch (type) {
    case varShortInt: v.FInt = static_cast<int8_t>(u); break;
    case varSmallint: v.FInt = static_cast<int16_t>(u); break;
    case varInteger: v.FInt = static_cast<int32_t>(u); break;
    case varByte: v.FInt = static_cast<uint8_t>(u); break;
    case varWord: v.FInt = static_cast<uint16_t>(u); break;
    case varLongWord: v.FInt = static_cast<uint32_t>(u); break;
    default: v.FInt = value;
  }
  return v;
}

inline TKRVPlatformVariant TKRVPlatformVariant::Float(TKRVVarType type, double value) {
  TKRVPlatformVariant v = Tagged(type);
  v.FFloat = type == varSingle ? static_cast<double>(static_cast<float>(value)) : value;
  return v;
}

inline TKRVPlatformVariant TKRVPlatformVariant::Boolean(bool value) {
  TKRVPlatformVariant v = Tagged(varBoolean);
  v.FInt = value ? 1 : 0;
  return v;
}

inline TKRVPlatformVariant TKRVPlatformVariant::WideText(std::u16string value) {
  TKRVPlatformVariant v = Tagged(varOleStr);
  v.FWide = std::move(value);
  return v;
}

inline TKRVPlatformVariant TKRVPlatformVariant::AnsiText(std::string value, TKRVVarType type) {
  TKRVPlatformVariant v = Tagged(type);
  v.FAnsi = std::move(value);
  return v;
}

inline TKRVPlatformVariant TKRVPlatformVariant::ByteArray(std::vector<uint8_t> value) {
  TKRVPlatformVariant v = Tagged(varByteArray);
  v.FBytes = std::move(value);
  return v;
}

inline TKRVPlatformVariant TKRVPlatformVariant::VariantArray(std::vector<TKRVPlatformVariant> items) {
  TKRVPlatformVariant v = Tagged(varVariantArray);
  v.FItems = std::move(items);
  return v;
}
