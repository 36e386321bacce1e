// Base of the cipher and hash library: the chainable protection object, the
// text formats (hexadecimal, MIME base64, UU, XX) with their registry, and
// the small buffer routines the ciphers and hashes share.
//
// The library stands on its own: it starts before the engine's memory
// manager, so its buffers come from the ordinary heap, and it raises its own
// exception classes (EProtection, EStringFormat, ECipherException), never
// EKRVException.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/KRVLittleEndian.h"

// Errors of the protection objects (a circular chain).
class EProtection : public std::runtime_error {
 public:
  explicit EProtection(const std::string& message) : std::runtime_error(message) {}
};

// Errors of the text formats (unknown format code, text not in the format).
class EStringFormat : public std::runtime_error {
 public:
  explicit EStringFormat(const std::string& message) : std::runtime_error(message) {}
};

// What a protection object does to the data that passes through it.
enum TProtectionAction : uint8_t {
  ActEncrypt = 0,
  ActDecrypt = 1,
  ActScramble = 2,
  ActDigest = 3,  // read-only pass: data is fed to the object, nothing written back
  ActWipe = 4
};
// Set of actions, bit n = action n.
using TProtectionActions = uint8_t;
constexpr TProtectionActions kAllProtectionActions = 0x1F;

// Common base of every cipher and hash. Reference-counted: a new object has
// count 0; AddRefProtection adds one, ReleaseProtection subtracts one and
// destroys the object at 0. An object that nobody ever referenced (on the
// stack, or owned by a unique_ptr) is simply destroyed by its owner.
//
// A protection may be chained to an inner one, on which it holds a
// reference; every action is forwarded through the chain. Not thread-safe:
// one object belongs to one thread at a time.
class TProtection {
 public:
  explicit TProtection(TProtection* protection = nullptr);
  virtual ~TProtection();
  TProtection(const TProtection&) = delete;
  TProtection& operator=(const TProtection&) = delete;

  // Raises EProtection "Circular Protection detected, Protection Object is
  // invalid." when `value`'s chain reaches this object (the chain is then
  // unchanged). Releases the previous inner object.
  void SetChainedProtection(TProtection* value);
  TProtection* GetChainedProtection() const { return FChainedProtection; }

  TProtectionActions EnabledActions = kAllProtectionActions;
  bool ActionEnabled(TProtectionAction action) const { return (EnabledActions >> action) & 1; }

  // In this class each only forwards to the chained protection.
  virtual void BeginAction(TProtectionAction action);
  virtual void EndAction(TProtectionAction action);
  virtual void ProcessChunk(uint8_t* buffer, int32_t size, TProtectionAction action);

  // Processes `size` bytes of `source` into `dest` in 4096-byte pieces.
  // `source` null: nothing. `dest` null: in place on `source`. `size` < 0:
  // the whole source from position 0. Stream errors propagate; the action
  // is ended in every case.
  virtual void ProcessStream(std::iostream* source, std::iostream* dest, int64_t size, TProtectionAction action);
  // Processes a file into another (created or truncated), or in place when
  // the names are equal (case-insensitive) or there is no destination.
  virtual void ProcessFile(const std::string& sourceName, const std::string& destName, TProtectionAction action);
  // Decrypt decodes `source` from `formatCode` first; every other action
  // encodes its result to `formatCode`. Empty in, empty out.
  virtual std::string ProcessString(const std::string& source, TProtectionAction action, int32_t formatCode);
  // BeginAction, ProcessChunk, EndAction (also after a raise); returns size.
  virtual int32_t ProcessBuffer(uint8_t* buffer, int32_t size, TProtectionAction action);

  int32_t RefCount() const { return FRefCount; }

 private:
  friend void AddRefProtection(TProtection* value);
  friend void ReleaseProtection(TProtection* value);
  TProtection* FChainedProtection = nullptr;
  int32_t FRefCount = 0;
};

// Nothing for null.
void AddRefProtection(TProtection* value);
void ReleaseProtection(TProtection* value);

// Whether `value` is a T (or a descendant); false for null.
template <class T, class U>
bool IsLiveInstance(const U* value) {
  return value != nullptr && dynamic_cast<const T*>(value) != nullptr;
}

// ---------------------------------------------------------------------------
// Text formats. Used as classes: the registry holds one shared, stateless
// instance of each. TStringFormat itself copies bytes unchanged.
class TStringFormat {
 public:
  virtual ~TStringFormat() = default;
  virtual std::string TextToBinary(const char* text, int32_t len) const;
  virtual std::string BinaryToText(const char* data, int32_t len) const;
  virtual std::string FormatName() const;
  virtual int32_t FormatCode() const;
  // With textInput false always true; with true, whether `value` is text of
  // this format (see each class).
  virtual bool IsValidText(const char* value, int32_t len, bool textInput) const;
  virtual const char* ClassName() const { return "TStringFormat"; }
};
using TStringFormatClass = const TStringFormat*;

// Hexadecimal, upper case (code 16).
class TStringFormat_HEX : public TStringFormat {
 public:
  std::string TextToBinary(const char* text, int32_t len) const override;
  std::string BinaryToText(const char* data, int32_t len) const override;
  std::string FormatName() const override;
  int32_t FormatCode() const override;
  bool IsValidText(const char* value, int32_t len, bool textInput) const override;
  const char* ClassName() const override { return "TStringFormat_HEX"; }
  // The format's alphabet followed by the separators text may contain.
  virtual const char* CharTable() const;
};

// Hexadecimal, lower case (code 1016).
class TStringFormat_HEXL : public TStringFormat_HEX {
 public:
  std::string FormatName() const override;
  int32_t FormatCode() const override;
  const char* ClassName() const override { return "TStringFormat_HEXL"; }
  const char* CharTable() const override;
};

// MIME base64 (code 4196).
class TStringFormat_MIME64 : public TStringFormat_HEX {
 public:
  std::string TextToBinary(const char* text, int32_t len) const override;
  std::string BinaryToText(const char* data, int32_t len) const override;
  std::string FormatName() const override;
  int32_t FormatCode() const override;
  const char* ClassName() const override { return "TStringFormat_MIME64"; }
  const char* CharTable() const override;
};

// UU coding in lines of 45 bytes (code 21845).
class TStringFormat_UU : public TStringFormat {
 public:
  std::string TextToBinary(const char* text, int32_t len) const override;
  std::string BinaryToText(const char* data, int32_t len) const override;
  std::string FormatName() const override;
  int32_t FormatCode() const override;
  bool IsValidText(const char* value, int32_t len, bool textInput) const override;
  const char* ClassName() const override { return "TStringFormat_UU"; }
  virtual const char* CharTable() const;
};

// XX coding, UU with the XX alphabet (code 22616).
class TStringFormat_XX : public TStringFormat_UU {
 public:
  std::string FormatName() const override;
  int32_t FormatCode() const override;
  const char* ClassName() const override { return "TStringFormat_XX"; }
  const char* CharTable() const override;
};

// The shared instance of each format class.
TStringFormatClass StringFormatClass();
TStringFormatClass StringFormat_HEXClass();
TStringFormatClass StringFormat_HEXLClass();
TStringFormatClass StringFormat_MIME64Class();
TStringFormatClass StringFormat_UUClass();
TStringFormatClass StringFormat_XXClass();

// Format code of MIME base64; code -1 in lookups stands for it.
constexpr int32_t DefaultTextFormatCode = 4196;

// Registers classes[0..highIndex]: a class whose code is registered already
// takes the old one's place, others are appended. Null entries and classes
// with code -1 are skipped. The six formats above are registered on first
// use of the registry. Not thread-safe against concurrent registration.
void RegisterTextFormats(const TStringFormatClass* classes, int32_t highIndex);
// The first registered class with `code` (-1 = DefaultTextFormatCode), or null.
TStringFormatClass FindTextFormat(int32_t code);
// The registered classes in order.
const std::vector<TStringFormatClass>& TextFormatRegistry();

// Empty for a null input, code 0 or an empty input; len < 0 means the input
// is zero-terminated. Raise EStringFormat for an unregistered code or text
// that is not valid in the format.
std::string EncodeToFormat(const char* data, int32_t len, int32_t code);
std::string DecodeFromFormat(const char* text, int32_t len, int32_t code);
inline std::string EncodeToFormat(std::string_view data, int32_t code) {
  return EncodeToFormat(data.data(), static_cast<int32_t>(data.size()), code);
}
inline std::string DecodeFromFormat(std::string_view text, int32_t code) {
  return DecodeFromFormat(text.data(), static_cast<int32_t>(text.size()), code);
}

// ---------------------------------------------------------------------------
// Shared routines.

// dest[i] = a[i] xor b[i]; dest may be a or b.
void XorBuffers(const void* a, const void* b, int32_t count, void* dest);
// 0 when equal, else the first differing byte of a minus that of b.
int32_t CompareBytes(const void* a, const void* b, int32_t count);
constexpr uint32_t RotateLeft32(uint32_t x, uint32_t n) {
  n &= 31;
  return n == 0 ? x : (x << n) | (x >> (32 - n));
}
constexpr uint32_t RotateRight32(uint32_t x, uint32_t n) {
  n &= 31;
  return n == 0 ? x : (x >> n) | (x << (32 - n));
}
constexpr uint32_t SwapBytes32(uint32_t x) {
  return (x >> 24) | ((x >> 8) & 0xFF00u) | ((x << 8) & 0xFF0000u) | (x << 24);
}
// dest[i] = SwapBytes32(source[i]) for count words, last word first.
void SwapWordArray(const uint32_t* source, uint32_t* dest, int32_t count);

// Time of day in UTC as milliseconds, xored with both halves of the
// monotonic clock's nanoseconds.
uint32_t RandomSeed();
// Linear congruential fill: each byte b is folded into the seed's low byte,
// seed = seed * 134775813 + 1, and b becomes the seed's top byte. Returns
// the final seed; nothing for a null buffer or count <= 0.
uint32_t RandomFill(uint32_t seed, void* buffer, int32_t count);

// The library's fixed 32-byte base reference block.
const uint8_t* BaseReferenceBlock();

// Progress hook of the stream operations; nothing in the engine sets it.
using TProgressHandler = void (*)(void* context, const void* sender, int64_t current, int64_t total);
extern TProgressHandler ProgressHandler;
extern void* ProgressContext;
void ReportProgress(const void* sender, int64_t current, int64_t total);

// Family of the processor (CPUID function 1); always 4 or above on x86-64.
int32_t GetCPUFamily();
int32_t CPUFamily();

// Little-endian / big-endian word access into unaligned byte buffers.
inline uint32_t LoadLE32(const uint8_t* p) { return KRVGetU32LE(p); }
inline void StoreLE32(uint8_t* p, uint32_t v) { KRVPutU32LE(p, v); }
inline uint32_t LoadBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void StoreBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
