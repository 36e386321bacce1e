// Block ciphers of the cipher library and their chaining modes: Rijndael,
// Blowfish, DES, triple DES (8- and 24-byte blocks), Twofish and Square,
// keyed directly or from a password through a hash.
//
// Two key schedules differ from the published algorithms on purpose, because
// stored database files depend on them: Rijndael with keys of 25-32 bytes
// (every group of eight words is chained over all eight words before the
// SubWord step) and Twofish (the odd subkeys add B shifted right by one bit
// where Twofish adds 2B). Keys of up to 24 bytes give exactly AES-128/192.
//
// A cipher object belongs to one thread at a time and keeps its chain
// between calls. Every error is an ECipherException.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/disk/crypto/KRVDecUtil.h"
#include "engine/disk/crypto/KRVHash.h"

// Error codes of ECipherException.
constexpr int32_t kCipherErrKeySize = 2;         // key longer than KeySizeLimit (StrictKeySize on)
constexpr int32_t kCipherErrNotInitialized = 3;  // used before Init or InitKey

// Errors of the ciphers, with one of the codes above.
class ECipherException : public std::runtime_error {
 public:
  ECipherException(const std::string& message, int32_t errorCode)
      : std::runtime_error(message), ErrorCode(errorCode) {}
  int32_t ErrorCode;
};

enum TChainMode : uint8_t {
  ChainDoubleXor = 0,  // the default, and the mode of the database pages
  ChainCBC = 1,
  ChainCFB8 = 2,
  ChainOFB8 = 3,
  ChainECB = 4,        // a final partial block is coded like mode 0 (xor with E(F)), so it decodes
  MacDoubleXor = 5,
  MacCBC = 6,
  MacCFB8 = 7
};

// The byte that fills the initialisation vector and the chaining block after
// Wipe. The page encryption keys every page with this constant block as its
// initialisation vector, so it is part of the file format: never change it.
constexpr uint8_t kCipherInitVectorFill = 0xFF;

class TCipher;

// A cipher class as a value: name, class-level sizes and factory.
struct TCipherClassInfo {
  const char* ClassName;
  int32_t BlockSize;
  int32_t KeySizeLimit;
  int32_t ScheduleSize;
  // Constructs the cipher; a non-empty password keys it with InitKey.
  TCipher* (*Create)(const std::string& password, TProtection* protection);
};
using TCipherClass = const TCipherClassInfo*;

// Library-wide settings, written only at start-up.
extern bool StrictKeySize;   // off: an over-long key is cut to KeySizeLimit
THashClass StandardHashClass();  // THash_RipeMD256

// Abstract block cipher: keyed once, then codes buffers in its chaining mode,
// continuing the chain from call to call.
class TCipher : public TProtection {
 public:
  ~TCipher() override;

  virtual TCipherClass ClassType() const = 0;
  const char* ClassName() const { return ClassType()->ClassName; }

  // Keys the cipher from `keySize` bytes of `key` and sets the chain to the
  // initialisation vector: `iv` (BlockSize bytes, may be InitVector()
  // itself) or, when null, the encryption of the constant block under the
  // new key. A negative size counts as 0; an over-long one is cut (or
  // raises kCipherErrKeySize when StrictKeySize is on).
  virtual void Init(const void* key, int32_t keySize, const void* iv) = 0;
  // Hashes the password bytes with the hash class and keys the cipher with
  // the first min(digest size, KeySizeLimit) digest bytes; then encrypts
  // the digest inside the hash object and restarts the chain from the IV.
  void InitKey(const std::string& password, const void* iv);
  // Null selects StandardHashClass. A change drops the hash object.
  void SelectHashClass(THashClass hashClass);
  THashClass HashClass() const { return FHashClass; }
  // Created on first use; this cipher holds a reference on it.
  THash* HashObject();

  // Code `size` bytes from source to dest (may be the same buffer) in the
  // current Mode, continuing the chain. size <= 0 codes nothing. Raise
  // kCipherErrNotInitialized before Init.
  void EncryptBuffer(const void* source, void* dest, int32_t size);
  void DecryptBuffer(const void* source, void* dest, int32_t size);

  // One block in place, no chaining.
  virtual void EncryptBlock(uint8_t* block) = 0;
  virtual void DecryptBlock(uint8_t* block) = 0;

  // `blocks` whole blocks of the modes ECB, CBC and double XOR (Mode) from
  // `in` to `out` (the same buffer or apart) in one pass, carrying the chain
  // block; false when this cipher has no faster way than block by block.
  // Must give exactly the bytes of the block-by-block code.
  virtual bool EncryptWholeBlocks(const uint8_t* in, uint8_t* out, int32_t blocks);
  virtual bool DecryptWholeBlocks(const uint8_t* in, uint8_t* out, int32_t blocks);
  // Four buffers of `blocks` whole blocks each, in place, in the modes ECB,
  // CBC and double XOR, each carrying its own chain block (BlockSize bytes
  // at chainBlocks + BlockSize * j); false, nothing changed, when this
  // cipher cannot code them side by side.
  virtual bool EncryptWholeBlocks4(uint8_t* const* buffers, int32_t blocks, uint8_t* chainBlocks);
  // Codes each of `count` buffers of `size` bytes in place from the
  // initialisation vector: the bytes of ResetChain and EncryptBuffer on each
  // in turn (the chain is left where the last one left it), four at a time
  // side by side where the cipher can.
  void EncryptBuffersFromStart(uint8_t* const* buffers, int32_t count, int32_t size);
  virtual const uint8_t* ReferenceBlock() const;

  // Restarts the chain from the initialisation vector.
  virtual void ResetChain();
  // Overwrites all secret state; the cipher is then uninitialised and its
  // vector and chain hold the constant block.
  virtual void Wipe();

  void BeginAction(TProtectionAction action) override;
  void EndAction(TProtectionAction action) override;
  void ProcessChunk(uint8_t* buffer, int32_t size, TProtectionAction action) override;

  TChainMode Mode = ChainDoubleXor;
  int32_t BlockSize() const { return FBlockSize; }
  int32_t KeySizeLimit() const { return FKeySizeLimit; }
  int32_t ScheduleSize() const { return FScheduleSize; }
  uint8_t* InitVector() { return FInitVector.get(); }
  uint8_t* ChainBlock() { return FChainBlock.get(); }
  uint8_t* WorkBlock() { return FWorkBlock.get(); }
  uint32_t StateFlags() const { return FStateFlags; }
  bool Initialized() const { return (FStateFlags & 2) != 0; }

 protected:
  TCipher(TCipherClass cipherClass, TProtection* protection);

  // Clears the initialised bit, wipes, and clamps keySize.
  void StartInit(int32_t& keySize);
  // Sets the initialisation vector and the chain; marks the cipher usable.
  virtual void FinishInit(const void* iv);
  void CheckInitialized() const;
  // The key schedule, ScheduleSize bytes, as words.
  uint32_t* Schedule() { return FKeySchedule.get(); }

 private:
  void ChainStep(TProtectionAction action);

  int32_t FBlockSize;
  int32_t FKeySizeLimit;
  int32_t FScheduleSize;
  THashClass FHashClass;
  THash* FHashObject = nullptr;
  std::unique_ptr<uint8_t[]> FWorkBlock, FInitVector, FChainBlock;
  std::unique_ptr<uint32_t[]> FKeySchedule;
  uint32_t FStateFlags = 0;
};

// Creates `cipherClass` with `password` (keyed at once when not empty).
std::unique_ptr<TCipher> CreateCipher(TCipherClass cipherClass, const std::string& password,
                                      TProtection* protection = nullptr);

#define KRV_CIPHER_CLASS_MEMBERS                     \
  static TCipherClass Class();                       \
  TCipherClass ClassType() const override;           \
  void Init(const void* key, int32_t keySize, const void* iv) override; \
  void EncryptBlock(uint8_t* block) override;        \
  void DecryptBlock(uint8_t* block) override;        \
  const uint8_t* ReferenceBlock() const override;

// AES with 16-byte blocks; keys of 0-16 bytes give 10 rounds, 17-24 give 12,
// 25-32 give 14 with this library's own expansion (see above).
// The rounds run on the CPU's AES instructions where it has them (chosen at
// Init), else on lookup tables; both give the same bytes.
class TCipher_Rijndael : public TCipher {
 public:
  explicit TCipher_Rijndael(TProtection* protection = nullptr) : TCipher(Class(), protection) {}
  ~TCipher_Rijndael() override;
  KRV_CIPHER_CLASS_MEMBERS
  void Wipe() override;
  int32_t Rounds() const { return FRounds; }
  // Whether the current key runs on the AES instructions.
  bool HardwareRounds() const { return FHardwareRounds; }
  bool EncryptWholeBlocks(const uint8_t* in, uint8_t* out, int32_t blocks) override;
  bool DecryptWholeBlocks(const uint8_t* in, uint8_t* out, int32_t blocks) override;
  bool EncryptWholeBlocks4(uint8_t* const* buffers, int32_t blocks, uint8_t* chainBlocks) override;

 protected:
  int32_t FRounds = 0;
  bool FPublishedKeyExpansion = false;  // tests only: the FIPS-197 AES-256 expansion
  bool FTableRoundsOnly = false;        // tests only: never the AES instructions

 private:
  void WipeHardwareKeys();

  bool FHardwareRounds = false;
  // The schedule's round keys as bytes for the AES instructions: 15
  // encryption keys, then 15 decryption keys.
  uint8_t FHardwareKeys[2 * 15 * 16] = {};
};

// Blowfish with 8-byte blocks and keys of up to 56 bytes.
class TCipher_Blowfish : public TCipher {
 public:
  explicit TCipher_Blowfish(TProtection* protection = nullptr) : TCipher(Class(), protection) {}
  KRV_CIPHER_CLASS_MEMBERS
};

// Single DES; parity bits are ignored.
class TCipher_1DES : public TCipher {
 public:
  explicit TCipher_1DES(TProtection* protection = nullptr) : TCipher(Class(), protection) {}
  KRV_CIPHER_CLASS_MEMBERS

 protected:
  TCipher_1DES(TCipherClass cipherClass, TProtection* protection) : TCipher(cipherClass, protection) {}
  // DES of one 8-byte block with the subkey set at `subkeys` (128 bytes).
  static void DESBlock(uint8_t* block, const uint8_t* subkeys);
  // Encryption subkeys of `key` (8 bytes) to enc, decryption subkeys to dec.
  static void MakeSubkeys(const uint8_t* key, uint8_t* enc, uint8_t* dec);
};

// Triple DES, encrypt-decrypt-encrypt with K1, K2, K3 (a 16-byte key leaves
// K3 all zero).
class TCipher_3DES : public TCipher_1DES {
 public:
  explicit TCipher_3DES(TProtection* protection = nullptr) : TCipher_1DES(Class(), protection) {}
  KRV_CIPHER_CLASS_MEMBERS

 protected:
  TCipher_3DES(TCipherClass cipherClass, TProtection* protection) : TCipher_1DES(cipherClass, protection) {}
};

// Triple DES on 24-byte blocks: three DES blocks side by side, bytes 4-7
// exchanged with bytes 8-11 between the stages.
class TCipher_3TDES : public TCipher_3DES {
 public:
  explicit TCipher_3TDES(TProtection* protection = nullptr) : TCipher_3DES(Class(), protection) {}
  static TCipherClass Class();
  TCipherClass ClassType() const override;
  void EncryptBlock(uint8_t* block) override;
  void DecryptBlock(uint8_t* block) override;
  const uint8_t* ReferenceBlock() const override;
};

// Twofish with 16-byte blocks and this library's own key schedule (see above).
class TCipher_Twofish : public TCipher {
 public:
  explicit TCipher_Twofish(TProtection* protection = nullptr) : TCipher(Class(), protection) {}
  KRV_CIPHER_CLASS_MEMBERS

 protected:
  bool FPublishedKeySchedule = false;  // tests only: the published odd-subkey step
};

// Square, 8 rounds, 16-byte keys.
class TCipher_Square : public TCipher {
 public:
  explicit TCipher_Square(TProtection* protection = nullptr) : TCipher(Class(), protection) {}
  KRV_CIPHER_CLASS_MEMBERS
};

#undef KRV_CIPHER_CLASS_MEMBERS

// Registry of cipher classes: text "Name=Description" per class. Returns
// false for a null class; an empty name becomes the class name without "T"
// and up to the first "_". Re-registering a class replaces its text.
// TCipher_Rijndael is registered on first use.
struct TCipherRegistryEntry {
  std::string Text;
  TCipherClass Class;
};
bool RegisterCipherClass(TCipherClass cipherClass, const std::string& name, const std::string& description);
const std::vector<TCipherRegistryEntry>& CipherRegistry();
