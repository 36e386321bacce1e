/*
 * Holds one engine value as a type code, a null flag and a byte block that is either owned or
 * borrowed, with typed access, streaming, conversion, arithmetic and comparison on top. Typed
 * setters and getters meet in a few common routines: when the types agree the bytes are copied,
 * otherwise CastValueBuffer builds a new block in the wanted type. ReleaseData drops the value but
 * keeps the type code, so a typed set on a variant that already has a type casts into that type.
 * Arithmetic converts the left value to the result type first, then computes through the same
 * getters and setters and leaves the result in the left value.
 */
#include "engine/foundation/KRVVariant.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "engine/foundation/KRVLittleEndian.h"

#include "engine/foundation/KRVCompression.h"
#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/foundation/KRVTypeAlgebra.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "platform/KRVExtended.h"
#include "platform/KRVNumberFormat.h"

namespace {

// A block from CastValueBuffer, released unless taken.
class TOwnedBlock {
 public:
  explicit TOwnedBlock(void* data) : FData(data) {}
  TOwnedBlock(const TOwnedBlock&) = delete;
  TOwnedBlock& operator=(const TOwnedBlock&) = delete;
  ~TOwnedBlock() {
    if (!FData) return;
    // An exception that leaves a destructor ends the program, so a failure to free is swallowed.
    try {
      EngineMemoryManager->FreeAndNillMem(FData);
    } catch (...) {
    }
  }
  void* Data() const { return FData; }
  // The caller owns the block from here on; the destructor then finds nullptr and frees nothing.
  void* Detach() {
    void* p = FData;
    FData = nullptr;
    return p;
  }

 private:
  void* FData;
};

// The bytes of a byte string up to its first zero, never past `size`.
std::string BoundedAnsi(const void* data, int32_t size) {
  const auto* p = static_cast<const char*>(data);
  // A negative size would turn into a huge count in the cast to size_t, so anything below 1 gives
  // an empty string. The bytes 'a' 'b' 0 'c' with size 4 give "ab".
  return std::string(p, strnlen(p, static_cast<size_t>(size > 0 ? size : 0)));
}

// Stops at the first zero unit or when fewer than two bytes are left, so an odd last byte is
// ignored: size 5 reads the units at offsets 0 and 2. The units are fetched with memcpy because
// the block may have any alignment.
std::u16string BoundedWide(const void* data, int32_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  std::u16string s;
  for (int32_t i = 0; i + 1 < size; i += 2) {
    char16_t c;
    std::memcpy(&c, p + i, 2);
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

// The casts and CompareValues read text up to its terminator (memos too,
// when no size is given; BYTES compare as byte text). A value set by SetData
// may hold text without one, and memo bytes never carry one, so text whose
// DataSize bytes hold no terminator is handed over as a terminated copy of
// those bytes (`copy` keeps it). Other values, and text that is terminated,
// go as they are.
const void* TerminatedText(const void* data, int32_t size, TKRVBaseFieldType type, std::string& copy) {
  if (!data || (!IsStringBaseType(type) && type != bftMemo && type != bftWideMemo && type != bftBytes)) return data;
  const auto* p = static_cast<const char*>(data);
  const size_t n = size > 0 ? static_cast<size_t>(size) : 0;
  const bool wide = type == bftWideChar || type == bftWideString || type == bftWideMemo;
  if (!wide) {
    // With a size of 0 nothing is searched and the copy becomes a lone terminator, that is, empty
    // text.
    if (std::memchr(p, 0, n)) return data;
    copy.assign(p, n);
    copy.push_back('\0');
  } else {
    // The search goes unit by unit, not byte by byte: 41 00 00 01 has two zero bytes side by side
    // but holds two units and no terminator. An odd last byte is left out of the copy.
    const size_t units = n / 2;
    for (size_t i = 0; i < units; ++i)
      if (p[2 * i] == 0 && p[2 * i + 1] == 0) return data;
    copy.assign(p, units * 2);
    copy.append(2, '\0');
  }
  // The pointer leads into `copy`, so the caller must keep that string alive and unchanged for as
  // long as it uses the result.
  return copy.data();
}

[[noreturn]] void RaiseOverflow() { throw std::overflow_error("Integer overflow"); }
[[noreturn]] void RaiseZeroDivide() { throw std::domain_error("Division by zero"); }

// The sum is formed in uint64_t, where overflow is defined, and the cast back keeps the low bits:
// for int8_t, 127 + 1 gives -128.
template <class T>
T WrapAdd(T a, T b) {
  return static_cast<T>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
// Going through uint64_t also avoids the promotion of narrow types to int, in which uint16_t 65535
// * 65535 would overflow. Here the product's low 16 bits give 1.
template <class T>
T WrapMul(T a, T b) {
  return static_cast<T>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
// Truncating division in the type's own width; the processor's faults (zero
// divisor, MIN / -1 of int32 and int64) become exceptions.
template <class T>
T IntDiv(T a, T b) {
  if (b == 0) RaiseZeroDivide();
  if constexpr (std::is_signed_v<T>) {
    // The 8 and 16 bit types need no such check: -128 / -1 is 128 in 64 bits, and the cast back
    // turns that into -128.
    if constexpr (sizeof(T) >= 4)
      if (a == std::numeric_limits<T>::min() && b == -1) RaiseOverflow();
    return static_cast<T>(static_cast<int64_t>(a) / static_cast<int64_t>(b));
  } else {
    return static_cast<T>(a / b);
  }
}
template <class T>
T FloatDiv(T a, T b) {
  // A zero divisor raises instead of giving infinity or NaN: 5 / 0 is a division by zero, while 0
  // / 0 and NaN / 0 are invalid operations. Negative zero equals 0 and is caught too. A NaN
  // divisor passes and gives NaN.
  if (b == 0) {
    if (a == 0 || std::isnan(a)) throw std::domain_error("Invalid floating point operation");
    throw std::domain_error("Floating point division by zero");
  }
  return a / b;
}

enum class TOp { Add, Mul, Div };

// Division is the default branch here and in FloatOp, so a further TOp member would divide until
// it gets a case of its own in both.
template <class T>
T IntOp(TOp op, T a, T b) {
  switch (op) {
    case TOp::Add: return WrapAdd(a, b);
    case TOp::Mul: return WrapMul(a, b);
    default: return IntDiv(a, b);
  }
}
template <class T>
T FloatOp(TOp op, T a, T b) {
  switch (op) {
    case TOp::Add: return a + b;
    case TOp::Mul: return a * b;
    default: return FloatDiv(a, b);
  }
}

}  // namespace

// ---- life and raw data ----

TKRVVariant::TKRVVariant(TKRVVariant&& other) noexcept
    : FDataType(other.FDataType),
      FDataSize(other.FDataSize),
      FData(other.FData),
      FIsReference(other.FIsReference),
      FNullFlag(other.FNullFlag) {
  // The moved-from variant is left null without a block, so its destructor cannot free what this
  // one now owns. It keeps its type code.
  other.FData = nullptr;
  other.FDataSize = 0;
  other.FIsReference = 0;
  other.FNullFlag = 0xFF;
}

TKRVVariant& TKRVVariant::operator=(TKRVVariant&& other) noexcept {
  // Without this test a self-move would free the block and then take over an empty value.
  if (this != &other) {
    try {
      // The operator is noexcept, so a failed release must not escape. ReleaseData has emptied the
      // fields before it frees, so the assignment can go on.
      ReleaseData();
    } catch (...) {
    }
    FDataType = other.FDataType;
    FDataSize = other.FDataSize;
    FData = other.FData;
    FIsReference = other.FIsReference;
    FNullFlag = other.FNullFlag;
    other.FData = nullptr;
    other.FDataSize = 0;
    other.FIsReference = 0;
    other.FNullFlag = 0xFF;
  }
  return *this;
}

TKRVVariant::~TKRVVariant() {
  try {
    Clear(0);
  } catch (...) {
  }
}

void TKRVVariant::CheckNotNull() const {
  if (IsNull()) KRVRaise(gFoundationMessages, 30016);
}

// Empties the fields before the block is freed, so an error from the memory manager leaves a null
// value and not a pointer to freed memory. A borrowed block is just forgotten. FDataType stays as
// it was, which the typed setters rely on to find the type to cast into.
void TKRVVariant::ReleaseData() {
  void* p = FData;
  bool owned = FIsReference == 0;
  FData = nullptr;
  FDataSize = 0;
  FIsReference = 0;
  FNullFlag = 0xFF;
  if (p && owned) EngineMemoryManager->FreeAndNillMem(p);
}

// Unlike ReleaseData alone, this also replaces the type; the value ends null with type `newType`.
void TKRVVariant::Clear(TKRVBaseFieldType newType) {
  FDataType = newType;
  ReleaseData();
}

// Takes ownership of `data` without looking at the block held so far, so callers must have
// released that one first or it leaks.
void TKRVVariant::TakeBlock(void* data, int32_t size, TKRVBaseFieldType type) {
  FData = data;
  FDataSize = size;
  FDataType = type;
  FIsReference = 0;
  FNullFlag = 0;
}

void TKRVVariant::Assign(const TKRVVariant& source, bool copyData) {
  if (&source == this) return;
  // A copy as large as the block this value owns goes into that block
  // (memmove: the source may point into it), as SetData does.
  if (copyData && !source.IsNull() && FData && FIsReference == 0 && FDataSize == source.FDataSize) {
    // The block's size fits already, so no allocation is needed. The type comes from the source,
    // and nothing is converted.
    std::memmove(FData, source.FData, static_cast<size_t>(FDataSize));
    FDataType = source.FDataType;
    FNullFlag = 0;
    return;
  }
  Clear(0);
  FDataType = source.FDataType;
  FNullFlag = source.FNullFlag;
  // A null source hands over just its type and null flag; no block is allocated.
  if (source.IsNull()) return;
  if (copyData) {
    void* block = EngineMemoryManager->GetMem(source.FDataSize);
    std::memcpy(block, source.FData, static_cast<size_t>(source.FDataSize));
    FData = block;
  } else {
    // The bytes are shared, not copied. The mark keeps ReleaseData from freeing them, and whoever
    // owns them must keep them for as long as this value refers to them.
    FData = source.FData;
    FIsReference = 0xFF;
  }
  FDataSize = source.FDataSize;
}

void TKRVVariant::SetData(const void* buffer, int32_t size, TKRVBaseFieldType dataType, bool copyData) {
  // The bytes are stored as given with the stated type; neither the size nor a terminator is
  // checked against it. Readers such as TerminatedText and GetTypedValue therefore bound their
  // work by FDataSize.
  if (copyData) {
    if (FData && FIsReference == 0 && FDataSize == size) {
      std::memmove(FData, buffer, static_cast<size_t>(size));
    } else {
      // The new block is filled before the old one goes, so `buffer` may
      // point into the old bytes.
      void* block = EngineMemoryManager->GetMem(size);
      std::memcpy(block, buffer, static_cast<size_t>(size));
      ReleaseData();
      FData = block;
    }
  } else {
    // The old block goes before the pointer is stored, so a buffer passed without copying must not
    // lie in a block this value owns.
    ReleaseData();
    FData = const_cast<void*>(buffer);
  }
  FDataType = dataType;
  FDataSize = size;
  FNullFlag = 0;
  FIsReference = copyData ? 0 : 0xFF;
}

bool TKRVVariant::GetData(void* buffer, int32_t bufferSize) const {
  // A byte string that holds just its terminator has size 1 and counts as no data, as a null does;
  // `buffer` is then left alone.
  if (IsNull() || (IsString() && FDataSize <= 1)) return false;
  // A `bufferSize` of -1 skips the check, and the caller vouches for the room. Otherwise a value
  // that does not fit raises 20056 and nothing is copied in part.
  if (bufferSize != -1 && FDataSize > bufferSize) KRVRaise(gFoundationMessages, 20056);
  std::memcpy(buffer, FData, static_cast<size_t>(FDataSize));
  return true;
}

// ---- stream format ----

namespace {

// The stored size a present value of `type` may have: a fixed-size type its
// own size, a string at least its terminator (whole UTF-16 units for wide
// strings), the byte kinds at least one byte. No type (0, unknown) has one.
bool IsValidStoredSize(TKRVBaseFieldType type, int32_t size) {
  switch (type) {
    case bftChar:
    case bftString: return size >= 1;
    case bftWideChar:
    case bftWideString: return size >= 2 && size % 2 == 0;
    case bftBlob:
    case bftMemo:
    case bftWideMemo:
    case bftBytes:
    case bftVarBytes: return size >= 1;
    default:
      // Unknown codes are sorted out first because GetDataTypeSize raises an error of its own for
      // them, while the caller wants a plain false to report with the stream position.
      if (type == 0 || type > bftVarBytes) return false;
      return size == GetDataTypeSize(type, 0);
  }
}

// Looks at the last unit alone, so zeros inside the text pass. The size must have gone through
// IsValidStoredSize before, or the index size - 1 or size - 2 could fall in front of the block.
// Types other than the four string types need no terminator.
bool HasTerminator(TKRVBaseFieldType type, const uint8_t* data, int32_t size) {
  if (type == bftChar || type == bftString) return data[size - 1] == 0;
  if (type == bftWideChar || type == bftWideString) return data[size - 1] == 0 && data[size - 2] == 0;
  return true;
}

}  // namespace

// Writes the type byte, a null flag byte and, for a present value, the size as four little-endian
// bytes and then the data. A null takes 2 bytes, an INTEGER 1 + 1 + 4 + 4 = 10. Each part has its
// own error number, so a failure tells where it happened. LoadFromStream reads the same order.
void TKRVVariant::SaveToStream(TStream& stream) const {
  uint8_t type = FDataType;
  WriteStreamChecked(&type, 1, stream, 10179);
  uint8_t nullFlag = IsNull() ? 0xFF : 0;
  WriteStreamChecked(&nullFlag, 1, stream, 10180);
  if (nullFlag) return;
  uint8_t sizeBytes[4];
  KRVPutI32LE(sizeBytes, FDataSize);
  WriteStreamChecked(sizeBytes, 4, stream, 10181);
  WriteStreamChecked(FData, FDataSize, stream, 10182);
}

void TKRVVariant::LoadFromStream(TStream& stream) {
  // The old value goes first, so a load that fails leaves the variant null with type 0.
  Clear(0);
  uint8_t type = 0, nullFlag = 0;
  ReadStreamChecked(&type, 1, stream, 10183);
  ReadStreamChecked(&nullFlag, 1, stream, 10184);
  // Any nonzero flag means null, not just the 0xFF that SaveToStream writes. The type is kept, and
  // no size follows.
  if (nullFlag != 0) {
    FDataType = type;
    return;
  }
  uint8_t sizeBytes[4];
  ReadStreamChecked(sizeBytes, 4, stream, 10185);
  const int32_t size = KRVGetI32LE(sizeBytes);
  // The stored size is checked before anything is allocated or read.
  int64_t position = stream.Position(), streamSize = stream.Size();
  if (!IsValidStoredSize(type, size)) KRVRaise(gFoundationMessages, 10185, {position, streamSize, size, 0});
  int64_t left = streamSize - position;
  // A size beyond the rest of the stream is refused before the allocation: with 40 bytes left, a
  // size of 100 raises 10186 and no block is requested.
  if (size > left) KRVRaise(gFoundationMessages, 10186, {position, streamSize, size, left < 0 ? 0 : left});
  // Held by a guard, so a failed read or a missing terminator frees the block; the variant takes
  // it when both steps have passed.
  TOwnedBlock block(EngineMemoryManager->GetMem(size));
  ReadStreamChecked(block.Data(), size, stream, 10186);
  if (!HasTerminator(type, static_cast<const uint8_t*>(block.Data()), size))
    KRVRaise(gFoundationMessages, 10185, {position, streamSize, size, size});
  TakeBlock(block.Detach(), size, type);
}

// ---- common setter and getter ----

void TKRVVariant::SetTypedValue(const void* value, TKRVBaseFieldType type) {
  // An unknown type raises here, before the present value is touched.
  int32_t typeSize = GetDataTypeSize(type, 0);
  // A value of the same type and size is overwritten in its own block, which spares a free and an
  // allocation. A borrowed block is excluded, since writing to it would change bytes that belong
  // elsewhere.
  if (FDataType == type && FData && FIsReference == 0 && FDataSize == typeSize) {
    std::memcpy(FData, value, static_cast<size_t>(typeSize));
    FNullFlag = 0;
    return;
  }
  ReleaseData();
  // A variant without a type takes the incoming one. With another type it is kept: SetAsInteger on
  // a LARGEINT variant stores 8 bytes and the variant stays LARGEINT.
  if (FDataType == 0) FDataType = type;
  if (FDataType == type) {
    void* block = nullptr;
    int32_t size = 0;
    CopyValueToNewMemory(type, value, block, size);
    TakeBlock(block, size, type);
  } else {
    SetConvertedData(value, type);
  }
}

void TKRVVariant::SetTypedString(const std::string& value, TKRVBaseFieldType type) {
  ReleaseData();
  if (FDataType == 0) FDataType = type;
  // Empty text leaves the value null, but the type has been settled by the line above.
  if (value.empty()) return;
  if (FDataType == type) {
    void* block = nullptr;
    int32_t size = 0;
    // The copy runs to the first zero, so characters after an embedded zero are not stored. "abc"
    // takes 4 bytes with its terminator.
    CopyValueToNewMemory(type, value.c_str(), block, size);
    TakeBlock(block, size, type);
  } else {
    SetConvertedData(value.c_str(), type);
  }
}

// Follows the same steps as SetTypedString with UTF-16 units: "abc" takes 8 bytes, and empty text
// leaves a typed null.
void TKRVVariant::SetTypedWide(const std::u16string& value, TKRVBaseFieldType type) {
  ReleaseData();
  if (FDataType == 0) FDataType = type;
  if (value.empty()) return;
  if (FDataType == type) {
    void* block = nullptr;
    int32_t size = 0;
    CopyValueToNewMemory(type, value.c_str(), block, size);
    TakeBlock(block, size, type);
  } else {
    SetConvertedData(value.c_str(), type);
  }
}

void TKRVVariant::GetTypedValue(void* dest, TKRVBaseFieldType type) const {
  CheckNotNull();
  if (FDataType == type) {
    // Never more than the destination holds, whatever size SetData was given.
    int32_t n = std::min(FDataSize, GetDataTypeSize(type, 0));
    // A value shorter than its type fills just the front of `dest`; the bytes behind it keep what
    // the caller put there.
    std::memcpy(dest, FData, static_cast<size_t>(n));
  } else {
    GetConvertedData(type, dest);
  }
}

// `dest` must have room for the whole converted value, as its size is not passed and cannot be
// checked here. `copy` is declared before the cast because the cast may read from it.
void TKRVVariant::GetConvertedData(TKRVBaseFieldType dataType, void* dest) const {
  CheckNotNull();
  int32_t size = 0;
  std::string copy;
  TOwnedBlock block(
      CastValueBuffer(TerminatedText(FData, FDataSize, FDataType, copy), FDataSize, FDataType, dataType, size));
  std::memcpy(dest, block.Data(), static_cast<size_t>(size));
}

// Casts `value` into the variant's present type. The old block is released first, so `value` must
// not point into it, and a cast that raises leaves a null of the same type. The size -1 means not
// given: text is read up to its terminator.
void TKRVVariant::SetConvertedData(const void* value, TKRVBaseFieldType dataType) {
  TKRVBaseFieldType own = FDataType;
  ReleaseData();
  int32_t size = 0;
  void* block = CastValueBuffer(value, -1, dataType, own, size);
  TakeBlock(block, size, own);
}

// ---- typed access ----

void TKRVVariant::SetAsShortInt(int8_t value) { SetTypedValue(&value, bftShortInt); }
void TKRVVariant::SetAsSmallInt(int16_t value) { SetTypedValue(&value, bftSmallInt); }
void TKRVVariant::SetAsInteger(int32_t value) { SetTypedValue(&value, bftInteger); }
void TKRVVariant::SetAsLargeInt(int64_t value) { SetTypedValue(&value, bftLargeInt); }
void TKRVVariant::SetAsByte(uint8_t value) { SetTypedValue(&value, bftByte); }
void TKRVVariant::SetAsWord(uint16_t value) { SetTypedValue(&value, bftWord); }
void TKRVVariant::SetAsCardinal(uint32_t value) { SetTypedValue(&value, bftCardinal); }
void TKRVVariant::SetAsString(const std::string& value) { SetTypedString(value, bftString); }
void TKRVVariant::SetAsWideString(const std::u16string& value) { SetTypedWide(value, bftWideString); }
void TKRVVariant::SetAsSingle(float value) { SetTypedValue(&value, bftSingle); }
void TKRVVariant::SetAsDouble(double value) { SetTypedValue(&value, bftFloat); }
void TKRVVariant::SetAsExtended(long double value) {
  // The size of long double differs between platforms, so the value is packed into the engine's
  // fixed kKRVExtendedSize bytes.
  uint8_t buf[kKRVExtendedSize];
  KRVStoreExtended(buf, value);
  SetTypedValue(buf, bftExtended);
}
void TKRVVariant::SetAsDateNumber(int32_t dayNumber) { SetTypedValue(&dayNumber, bftDate); }
void TKRVVariant::SetAsTimeNumber(int32_t milliseconds) { SetTypedValue(&milliseconds, bftTime); }
void TKRVVariant::SetAsTimeStamp(const TKRVTimeStamp& value) {
  uint8_t buf[8];
  value.Store(buf);
  SetTypedValue(buf, bftDateTime);
}
void TKRVVariant::SetAsBoolean(bool value) {
  // True is stored with all 16 bits set; GetAsBoolean takes any nonzero value as true.
  uint16_t v = value ? 0xFFFF : 0;
  SetTypedValue(&v, bftLogical);
}
void TKRVVariant::SetAsCurrency(double value) { SetTypedValue(&value, bftCurrency); }

int8_t TKRVVariant::GetAsShortInt() const { return Get<int8_t>(bftShortInt); }
int16_t TKRVVariant::GetAsSmallInt() const { return Get<int16_t>(bftSmallInt); }
int32_t TKRVVariant::GetAsInteger() const { return Get<int32_t>(bftInteger); }
int64_t TKRVVariant::GetAsLargeInt() const { return Get<int64_t>(bftLargeInt); }
uint8_t TKRVVariant::GetAsByte() const { return Get<uint8_t>(bftByte); }
uint16_t TKRVVariant::GetAsWord() const { return Get<uint16_t>(bftWord); }
uint32_t TKRVVariant::GetAsCardinal() const { return Get<uint32_t>(bftCardinal); }
float TKRVVariant::GetAsSingle() const { return Get<float>(bftSingle); }
double TKRVVariant::GetAsDouble() const { return Get<double>(bftFloat); }
long double TKRVVariant::GetAsExtended() const {
  // Zeroed first, as GetTypedValue may fill fewer bytes than the buffer has when SetData stored a
  // short value.
  uint8_t buf[kKRVExtendedSize] = {};
  GetTypedValue(buf, bftExtended);
  return KRVLoadExtended(buf);
}
int32_t TKRVVariant::GetAsDateNumber() const { return Get<int32_t>(bftDate); }
int32_t TKRVVariant::GetAsTimeNumber() const { return Get<int32_t>(bftTime); }
TKRVTimeStamp TKRVVariant::GetAsTimeStamp() const {
  uint8_t buf[8] = {};
  GetTypedValue(buf, bftDateTime);
  return TKRVTimeStamp::Load(buf);
}
bool TKRVVariant::GetAsBoolean() const {
  // A logical value is read as it lies, without the general typed read:
  // every condition tested on a row answers one.
  if (FDataType == bftLogical && !IsNull() && FDataSize >= 2) {
    uint16_t value;
    std::memcpy(&value, FData, sizeof value);
    return value != 0;
  }
  return Get<uint16_t>(bftLogical) != 0;
}
double TKRVVariant::GetAsCurrency() const { return Get<double>(bftCurrency); }

std::string TKRVVariant::GetAsString() const {
  // A null reads as empty text here and in GetAsWideString, while the numeric and date getters
  // raise 30016.
  if (IsNull()) return std::string();
  if (FDataType == bftString) return BoundedAnsi(FData, FDataSize);
  int32_t size = 0;
  std::string copy;
  TOwnedBlock block(
      CastValueBuffer(TerminatedText(FData, FDataSize, FDataType, copy), FDataSize, FDataType, bftString, size));
  // The size from the cast includes the terminator, which is left out of the result.
  return std::string(static_cast<const char*>(block.Data()), static_cast<size_t>(size - 1));
}

std::u16string TKRVVariant::GetAsWideString() const {
  if (IsNull()) return std::u16string();
  if (FDataType == bftWideString) return BoundedWide(FData, FDataSize);
  int32_t size = 0;
  std::string copy;
  TOwnedBlock block(
      CastValueBuffer(TerminatedText(FData, FDataSize, FDataType, copy), FDataSize, FDataType, bftWideString, size));
  // Bytes to units without the terminator: a result of 6 bytes gives a string of 2 units.
  std::u16string s(static_cast<size_t>(size / 2 - 1), u'\0');
  if (!s.empty()) std::memcpy(s.data(), block.Data(), s.size() * 2);
  return s;
}

// The time of day is dropped: 1.75 is stored as 1 + 693594 = 693595. SetAsTime drops the day
// instead and stores 0.75 * 86400000 = 64800000.
void TKRVVariant::SetAsDate(TKRVDateTime value) { SetAsDateNumber(DateTimeToEngineDate(value)); }
TKRVDateTime TKRVVariant::GetAsDate() const { return EngineDateToDateTime(GetAsDateNumber()); }
void TKRVVariant::SetAsTime(TKRVDateTime value) { SetAsTimeNumber(DateTimeToEngineTime(value)); }
TKRVDateTime TKRVVariant::GetAsTime() const { return EngineTimeToDateTime(GetAsTimeNumber()); }
void TKRVVariant::SetAsDateTime(TKRVDateTime value) {
  TKRVTimeStamp ts;
  // Day and time are derived together, so a time that rounds up to midnight moves the day on by
  // one. Calling SetAsDate and SetAsTime apart would lose that carry.
  DateTimeToEngineTimeStamp(ts, value);
  SetAsTimeStamp(ts);
}
TKRVDateTime TKRVVariant::GetAsDateTime() const { return EngineTimeStampToDateTime(GetAsTimeStamp()); }

bool TKRVVariant::IsNumeric() const { return IsNumericBaseType(FDataType); }
bool TKRVVariant::IsString() const { return IsStringBaseType(FDataType); }
bool TKRVVariant::IsWideString() const { return IsWideBaseType(FDataType); }
bool TKRVVariant::IsBLOB() const { return IsBLOBBaseType(FDataType); }
bool TKRVVariant::IsDateTime() const { return IsDateTimeBaseType(FDataType); }

// Counts units from the stored size without searching for a zero: "abc" gives 3 from 4 bytes, or
// from 8 when wide. The answer -1 for a null or a non-string is what Compare hands on as no length
// limit.
int32_t TKRVVariant::GetStringLength() const {
  if (IsNull() || !IsString()) return -1;
  return IsWideString() ? FDataSize / 2 - 1 : FDataSize - 1;
}

// ---- conversion ----

void TKRVVariant::ConvertTo(TKRVBaseFieldType newType) {
  // A value that already has the type is left as it is, a borrowed one stays borrowed.
  if (newType == FDataType) return;
  if (IsNull()) {
    Clear(newType);
    return;
  }
  // Memo bytes carry no terminator, so the block grows by one zero byte in place instead of going
  // through a cast: 1000 memo bytes become a string of size 1001.
  if (FDataType == bftMemo && newType == bftString) {
    // A borrowed block must not be resized, so the value takes its own copy first. SetData fills
    // the new block before it lets go of the old pointer.
    if (FIsReference != 0) SetData(FData, FDataSize, FDataType, true);
    // The addition is done in 64 bits so that the largest 32-bit size does not overflow before the
    // memory manager sees it.
    EngineMemoryManager->ReallocMemZeroed(FData, static_cast<int64_t>(FDataSize) + 1);
    FDataSize += 1;
    FDataType = bftString;
    return;
  }
  int32_t size = 0;
  std::string copy;
  TOwnedBlock block(
      CastValueBuffer(TerminatedText(FData, FDataSize, FDataType, copy), FDataSize, FDataType, newType, size));
  // The old data goes only after the cast has succeeded, so a failed conversion raises and leaves
  // the value as it was.
  ReleaseData();
  TakeBlock(block.Detach(), size, newType);
}

void TKRVVariant::ConvertToStored(TKRVBaseFieldType newType) {
  // CastKeepsNumber is asked before the cast, so a refusal raises 30051 with both type names while
  // the value is still unchanged.
  if (newType != FDataType && !IsNull() && !CastKeepsNumber(FData, FDataSize, FDataType, newType))
    KRVRaise(gFoundationMessages, 30051, {BaseTypeName(FDataType), BaseTypeName(newType)});
  ConvertTo(newType);
}

// Does not pass on a conversion error: a value that cannot be converted is lost and becomes a null
// of the new type. Callers that need to know about the loss use ConvertTo or ConvertToStored.
void TKRVVariant::ChangeDataType(TKRVBaseFieldType newType) {
  if (IsNull()) {
    Clear(newType);
    return;
  }
  try {
    ConvertTo(newType);
  } catch (...) {
    Clear(newType);
  }
}

// ---- platform variant ----

void TKRVVariant::SetAsVariant(const TKRVPlatformVariant& value) {
  // The platform type picks the setter, and the setter's rule on types applies: a variant with a
  // type of its own keeps it and the value is cast.
  TKRVVarType type = value.VarType();
  switch (type) {
    case varEmpty:
    case varNull: SetNull(); return;
    case varSmallint: SetAsSmallInt(static_cast<int16_t>(value.AsInt64())); return;
    case varInteger: SetAsInteger(static_cast<int32_t>(value.AsInt64())); return;
    case varSingle: SetAsSingle(static_cast<float>(value.AsDouble())); return;
    case varDouble: SetAsDouble(value.AsDouble()); return;
    case varCurrency: SetAsCurrency(value.AsDouble()); return;
    case varDate: SetAsDateTime(value.AsDouble()); return;
    case varOleStr: SetAsWideString(value.AsWide()); return;
    case varBoolean: {
      // True is stored as 1 here, not as the 0xFFFF of SetAsBoolean, so raw bytes of two true
      // values can differ.
      uint16_t v = value.AsBoolean() ? 1 : 0;
      SetTypedValue(&v, bftLogical);
      return;
    }
    case varShortInt: SetAsShortInt(static_cast<int8_t>(value.AsInt64())); return;
    case varByte: SetAsByte(static_cast<uint8_t>(value.AsInt64())); return;
    case varWord: SetAsWord(static_cast<uint16_t>(value.AsInt64())); return;
    case varLongWord: SetAsCardinal(static_cast<uint32_t>(value.AsInt64())); return;
    case varInt64: SetAsLargeInt(value.AsInt64()); return;
    default:
      // Codes from varString up to varString + 31 are read as byte text; any code above that
      // without a case of its own raises 30113 with its number.
      if (type >= varString && type < varString + 32) {
        SetAsString(value.AsAnsi());
        return;
      }
      KRVRaise(gFoundationMessages, 30113, {std::to_string(type)});
  }
}

// Floating types and CURRENCY all become a double, so an EXTENDED may lose digits. Dates and times
// share varDate: a time of 64800000 milliseconds becomes 0.75 of a day. A BLOB goes out as byte
// text, while memos and the bytes types raise 30114.
TKRVPlatformVariant TKRVVariant::GetAsVariant() const {
  if (IsNull()) return TKRVPlatformVariant::Null();
  switch (FDataType) {
    case bftChar:
    case bftString:
    case bftBlob: return TKRVPlatformVariant::AnsiText(GetAsString());
    case bftWideChar:
    case bftWideString: return TKRVPlatformVariant::WideText(GetAsWideString());
    case bftShortInt: return TKRVPlatformVariant::Integer(varShortInt, GetAsShortInt());
    case bftSmallInt: return TKRVPlatformVariant::Integer(varSmallint, GetAsSmallInt());
    case bftInteger: return TKRVPlatformVariant::Integer(varInteger, GetAsInteger());
    case bftLargeInt: return TKRVPlatformVariant::Integer(varInt64, GetAsLargeInt());
    case bftByte: return TKRVPlatformVariant::Integer(varByte, GetAsByte());
    case bftWord: return TKRVPlatformVariant::Integer(varWord, GetAsWord());
    case bftCardinal: return TKRVPlatformVariant::Integer(varLongWord, GetAsCardinal());
    case bftSingle:
    case bftFloat:
    case bftExtended:
    case bftCurrency: return TKRVPlatformVariant::Float(varDouble, GetAsDouble());
    case bftDate: return TKRVPlatformVariant::Float(varDate, GetAsDate());
    case bftTime: return TKRVPlatformVariant::Float(varDate, GetAsTime());
    case bftDateTime: return TKRVPlatformVariant::Float(varDate, GetAsDateTime());
    case bftLogical: return TKRVPlatformVariant::Boolean(GetAsBoolean());
    default: KRVRaise(gFoundationMessages, 30114, {BaseTypeName(FDataType)});
  }
}

// ---- arithmetic ----

void TKRVVariant::Negate() {
  if (IsNull()) return;
  switch (FDataType) {
    // Computed unsigned, so the lowest value wraps to itself: -128 gives -128 without an error.
    // SMALLINT behaves the same way with -32768.
    case bftShortInt: SetAsShortInt(static_cast<int8_t>(0u - static_cast<uint8_t>(GetAsShortInt()))); return;
    case bftSmallInt: SetAsSmallInt(static_cast<int16_t>(0u - static_cast<uint16_t>(GetAsSmallInt()))); return;
    case bftInteger:
    case bftDate: {
      int32_t r;
      // Unlike the narrower types, the 32 and 64 bit ones raise when the negation does not fit, as
      // for -2147483648.
      if (KRVNegate(Get<int32_t>(FDataType), r) != TKRVArith::Ok) RaiseOverflow();
      SetTypedValue(&r, FDataType);
      return;
    }
    case bftLargeInt: {
      int64_t r;
      if (KRVNegate(GetAsLargeInt(), r) != TKRVArith::Ok) RaiseOverflow();
      SetAsLargeInt(r);
      return;
    }
    // Unsigned values are negated, read as the signed type of their width and
    // stored through that type's setter, which converts back.
    case bftByte: SetAsShortInt(static_cast<int8_t>(static_cast<uint8_t>(0u - GetAsByte()))); return;
    // WORD 65535 becomes 1. WORD 1 becomes -1, and the cast in SetConvertedData then decides what
    // a WORD makes of it.
    case bftWord: SetAsSmallInt(static_cast<int16_t>(static_cast<uint16_t>(0u - GetAsWord()))); return;
    case bftCardinal: SetAsInteger(static_cast<int32_t>(0u - GetAsCardinal())); return;
    case bftSingle: SetAsSingle(-GetAsSingle()); return;
    case bftFloat: SetAsDouble(-GetAsDouble()); return;
    case bftExtended: SetAsExtended(-GetAsExtended()); return;
    case bftCurrency: SetAsCurrency(-GetAsCurrency()); return;
    case bftLogical: {
      // Negating a LOGICAL is a logical NOT.
      uint16_t v = GetAsBoolean() ? 0 : 0xFFFF;
      SetTypedValue(&v, bftLogical);
      return;
    }
    // Strings, BLOBs, TIME and DATETIME end here, although IsArithmeticType admits the last two
    // for the binary operations.
    default: KRVRaise(gFoundationMessages, 30123, {BaseTypeName(FDataType)});
  }
}

namespace {

// Relies on the order of the codes: the numbers, DATE, TIME and DATETIME lie between bftShortInt
// and bftDateTime without a gap. LOGICAL and CURRENCY have codes outside that range.
bool IsArithmeticType(TKRVBaseFieldType t) {
  return (t >= bftShortInt && t <= bftDateTime) || t == bftLogical || t == bftCurrency;
}

// A sum of DATETIME values as moments and spans, each a number of
// milliseconds (the empty day number of a TIME read as DATETIME adds no
// days), so TIMESTAMP + n is n days on at the same time of day and DATE +
// TIME that moment, on both sides of 1899-12-30, before which a time is
// stored negative.
TKRVTimeStamp AddMoments(const TKRVTimeStamp& a, const TKRVTimeStamp& b) {
  // A day number of 2 with time 0 counts as 172800000 milliseconds. Added to day 700000 at
  // 3600000, it gives day 700002 at 3600000.
  auto milliseconds = [](const TKRVTimeStamp& t) -> int64_t {
    return t.Date == kKRVNullDate ? t.Time : EngineTimeStampToMilliseconds(t);
  };
  return MillisecondsToEngineTimeStamp(milliseconds(a) + milliseconds(b));
}

// DATETIME arithmetic: a sum as AddMoments (two TIMEs read as DATETIME
// add their milliseconds); otherwise date and time apart, then whole days
// of the milliseconds move into the date.
TKRVTimeStamp TimeStampOp(TOp op, TKRVTimeStamp a, const TKRVTimeStamp& b) {
  if (op == TOp::Add && (a.Date != kKRVNullDate || b.Date != kKRVNullDate)) return AddMoments(a, b);
  TKRVTimeStamp r{IntOp(op, a.Date, b.Date), IntOp(op, a.Time, b.Time)};
  // A sum gets this far only when both dates are kKRVNullDate. Adding the two numbers would spoil
  // that mark, so the date is set back to it.
  if (op == TOp::Add && (a.Date == kKRVNullDate || b.Date == kKRVNullDate))
    r.Date = a.Date == kKRVNullDate ? b.Date : a.Date;
  // 50000000 + 50000000 milliseconds is 100000000, which carries 1 day and leaves 13600000.
  if (r.Time >= kKRVMSecsPerDay) {
    r.Date = WrapAdd(r.Date, r.Time / kKRVMSecsPerDay);
    r.Time %= kKRVMSecsPerDay;
  }
  return r;
}

}  // namespace

// The numeric part of Add, Multiply and Divide: Self (already converted to
// `type`) op Other read as `type`.
static void NumericOp(TKRVVariant& self, const TKRVVariant& other, TOp op) {
  // Because `self` has the result type already, each setter stores without a cast, over the old
  // bytes when the block is owned. `other` is read through a getter that casts and is not changed.
  // Whole numbers wrap: INTEGER 2147483647 + 1 gives -2147483648.
  switch (self.DataType()) {
    case bftShortInt: self.SetAsShortInt(IntOp(op, self.GetAsShortInt(), other.GetAsShortInt())); return;
    case bftSmallInt: self.SetAsSmallInt(IntOp(op, self.GetAsSmallInt(), other.GetAsSmallInt())); return;
    case bftInteger: self.SetAsInteger(IntOp(op, self.GetAsInteger(), other.GetAsInteger())); return;
    case bftLargeInt: self.SetAsLargeInt(IntOp(op, self.GetAsLargeInt(), other.GetAsLargeInt())); return;
    case bftByte: self.SetAsByte(IntOp(op, self.GetAsByte(), other.GetAsByte())); return;
    case bftWord: self.SetAsWord(IntOp(op, self.GetAsWord(), other.GetAsWord())); return;
    case bftCardinal: self.SetAsCardinal(IntOp(op, self.GetAsCardinal(), other.GetAsCardinal())); return;
    case bftSingle: self.SetAsSingle(FloatOp(op, self.GetAsSingle(), other.GetAsSingle())); return;
    case bftFloat: self.SetAsDouble(FloatOp(op, self.GetAsDouble(), other.GetAsDouble())); return;
    case bftExtended: self.SetAsExtended(FloatOp(op, self.GetAsExtended(), other.GetAsExtended())); return;
    case bftCurrency: self.SetAsCurrency(FloatOp(op, self.GetAsCurrency(), other.GetAsCurrency())); return;
    case bftDate: self.SetAsDateNumber(IntOp(op, self.GetAsDateNumber(), other.GetAsDateNumber())); return;
    case bftTime: self.SetAsTimeNumber(IntOp(op, self.GetAsTimeNumber(), other.GetAsTimeNumber())); return;
    case bftDateTime: self.SetAsTimeStamp(TimeStampOp(op, self.GetAsTimeStamp(), other.GetAsTimeStamp())); return;
    default: self.SetAsBoolean(self.GetAsBoolean() || other.GetAsBoolean()); return;  // LOGICAL: OR
  }
}

namespace {

// A whole number's value widened to 64 bits, read straight from its bytes;
// false for every other type (and for bytes shorter than the type).
bool ReadWholeNumber(const TKRVVariant& v, int64_t& out) {
  const void* p = v.Data();
  const int32_t size = v.DataSize();
  // The argument serves just to choose the type to read. Signed types are widened with their sign
  // and unsigned ones with zeros, so CARDINAL 4294967295 stays positive.
  auto read = [&](auto typed) {
    if (size < static_cast<int32_t>(sizeof typed)) return false;
    std::memcpy(&typed, p, sizeof typed);
    out = static_cast<int64_t>(typed);
    return true;
  };
  switch (v.DataType()) {
    case bftShortInt: return read(int8_t{});
    case bftSmallInt: return read(int16_t{});
    case bftInteger: return read(int32_t{});
    case bftLargeInt: return read(int64_t{});
    case bftByte: return read(uint8_t{});
    case bftWord: return read(uint16_t{});
    case bftCardinal: return read(uint32_t{});
    default: return false;
  }
}

}  // namespace

void TKRVVariant::Add(const TKRVVariant& other) {
  // A running LARGEINT total plus a whole number (a SUM's every row) stays
  // LARGEINT: added in place, wrapping as the general path does.
  int64_t addend = 0;
  // Writing in place needs an owned block of exactly 8 bytes; a borrowed total takes the general
  // path, whose setter gives it a block of its own. Addends that are not whole numbers take that
  // path as well.
  if (FDataType == bftLargeInt && FNullFlag == 0 && FData && FIsReference == 0 && FDataSize == 8 &&
      !other.IsNull() && ReadWholeNumber(other, addend)) {
    int64_t total;
    std::memcpy(&total, FData, sizeof total);
    total = WrapAdd(total, addend);
    std::memcpy(FData, &total, sizeof total);
    return;
  }
  if (other.IsNull()) {
    // Adding a null makes a number or date null but leaves a string as it is.
    if (!IsString()) SetNull();
    return;
  }
  if (IsNull()) {
    // A null string takes over the other value together with its type, so it need not stay a
    // string. A null of another type stays null.
    if (IsString()) Assign(other, true);
    return;
  }
  TKRVBaseFieldType type = ResultTypeOf(FDataType, other.FDataType, false);
  // Checked before ConvertTo, so an unsuitable pair raises with the left value unchanged.
  if (!IsStringBaseType(type) && !IsArithmeticType(type))
    KRVRaise(gFoundationMessages, 30124, {"+"});
  ConvertTo(type);
  if (IsWideBaseType(type)) {
    // The joined text is complete before the setter releases the old block. When both sides are
    // empty, the result is a null.
    SetTypedWide(GetAsWideString() + other.GetAsWideString(), type);
  } else if (IsStringBaseType(type)) {
    SetTypedString(GetAsString() + other.GetAsString(), type);
  } else {
    NumericOp(*this, other, TOp::Add);
  }
}

void TKRVVariant::Multiply(const TKRVVariant& other) {
  // A null on either side gives null, for strings too, unlike in Add.
  if (other.IsNull()) {
    SetNull();
    return;
  }
  if (IsNull()) return;
  TKRVBaseFieldType type = ResultTypeOf(FDataType, other.FDataType, false);
  if (!IsArithmeticType(type)) KRVRaise(gFoundationMessages, 30126, {"*"});
  ConvertTo(type);
  NumericOp(*this, other, TOp::Mul);
}

void TKRVVariant::Divide(const TKRVVariant& other) {
  if (other.IsNull()) {
    SetNull();
    return;
  }
  if (IsNull()) return;
  // IntDiv and FloatDiv raise standard exceptions; they are turned into the engine error 30128
  // with their text, so INTEGER 7 / 0 reports "Division by zero". Errors the engine raised itself
  // go on with their own numbers. After a failed division the left value may already have the
  // result type, as ConvertTo comes first.
  try {
    TKRVBaseFieldType type = ResultTypeOf(FDataType, other.FDataType, false);
    if (!IsArithmeticType(type)) KRVRaise(gFoundationMessages, 30127, {"/"});
    ConvertTo(type);
    NumericOp(*this, other, TOp::Div);
  } catch (const EKRVException&) {
    throw;
  } catch (const std::exception& e) {
    KRVRaise(gFoundationMessages, 30128, {e.what()});
  }
}

uint8_t TKRVVariant::Compare(const TKRVVariant& other, bool rawResult, bool caseInsensitive,
                             bool partialLength) const {
  // The limit comes from the right side: against "abc" the length passed is 3. A right side that
  // is null or not a string gives -1, the same as a full comparison.
  int32_t length = partialLength ? other.GetStringLength() : -1;
  // These must outlive the CompareValues call, which may read the text from them.
  std::string leftCopy, rightCopy;
  uint8_t code = CompareValues(TerminatedText(FData, FDataSize, FDataType, leftCopy),
                               TerminatedText(other.FData, other.FDataSize, other.FDataType, rightCopy), FDataType,
                               other.FDataType, IsNull(), other.IsNull(), length, caseInsensitive,
                               kKRVUserDefaultLocale);
  // The raw code still tells which side was null. Otherwise nulls are put in order: a null is less
  // than any value, and two nulls are equal.
  if (rawResult) return code;
  switch (code) {
    case kKRVCompareLeftNull: return kKRVCompareLess;
    case kKRVCompareRightNull: return kKRVCompareGreater;
    case kKRVCompareBothNull: return kKRVCompareEqual;
    default: return code;
  }
}
