// Hashes of the cipher library: MD4, RIPEMD-128 and RIPEMD-256. The cipher
// library turns a password into a key with them (TCipher::InitKey).
//
// The compression functions are the published ones; the buffering keeps a
// 32-bit byte count, so inputs of 512 MiB or more get a wrong length in the
// final block (passwords are far below it).
#pragma once

#include <cstdint>

#include "engine/disk/crypto/KRVDecUtil.h"

class THash;

// A hash class as a value: its name, class-level digest size and factory.
struct THashClassInfo {
  const char* ClassName;
  int32_t DigestSize;
  THash* (*Create)();
};
using THashClass = const THashClassInfo*;

// Abstract hash. As a protection object: digest feeds the data; scramble
// and wipe overwrite each piece with the digest of that piece; encrypt and
// decrypt XOR with a keystream made by hashing the digest again and again.
class THash : public TProtection {
 public:
  THash() = default;

  void BeginAction(TProtectionAction action) override;
  void EndAction(TProtectionAction action) override;
  void ProcessChunk(uint8_t* buffer, int32_t size, TProtectionAction action) override;

  virtual const uint8_t* ReferenceBlock() const;
  virtual void Reset() {}
  // Feeds `size` bytes; nothing when size <= 0.
  virtual void Update(const void* data, int32_t size) { (void)data, (void)size; }
  virtual void Finish() {}
  // The digest; valid after Finish until the next Reset or Update.
  virtual uint8_t* DigestBytes();
  virtual int32_t DigestSize() const { return 0; }
  virtual THashClass ClassType() const = 0;
};

// MD4 (RFC 1320); also the block buffering and padding of its descendants.
// Destruction zeroes the digest.
class THash_MD4 : public THash {
 public:
  THash_MD4() { Reset(); }
  ~THash_MD4() override;

  static THashClass Class();
  THashClass ClassType() const override { return Class(); }

  const uint8_t* ReferenceBlock() const override;
  void Reset() override;
  void Update(const void* data, int32_t size) override;
  void Finish() override;
  uint8_t* DigestBytes() override { return FDigest; }
  int32_t DigestSize() const override { return 16; }

 protected:
  // Folds one 64-byte block (sixteen little-endian words) into State.
  virtual void Compress(const uint8_t* block);
  // Loads the initial chaining words.
  virtual void LoadInitialState();
  // Writes State into the digest bytes, little-endian.
  void StoreDigest();

  int32_t FByteCount = 0;  // bytes since Reset, wraps at 2^32
  uint8_t FBlockBuffer[64] = {};
  uint32_t FState[10] = {};
  uint8_t FDigest[40] = {};
};

// RIPEMD-128, a 16-byte digest.
class THash_RipeMD128 : public THash_MD4 {
 public:
  static THashClass Class();
  THashClass ClassType() const override { return Class(); }
  const uint8_t* ReferenceBlock() const override;

 protected:
  void Compress(const uint8_t* block) override;
};

// The library's standard hash class.
class THash_RipeMD256 : public THash_MD4 {
 public:
  THash_RipeMD256() { Reset(); }
  static THashClass Class();
  THashClass ClassType() const override { return Class(); }
  const uint8_t* ReferenceBlock() const override;
  int32_t DigestSize() const override { return 32; }

 protected:
  void Compress(const uint8_t* block) override;
  void LoadInitialState() override;
};
