// Page encryption of a database file: the cipher ids, the routines that
// encipher and decipher page data and the password check block in place, and
// the per-database cache of keyed ciphers the page manager uses.
//
// Every buffer is coded on its own from the same starting state: the cipher
// of the id keyed with the first bytes of the id's hash of the password, the
// constant initialisation vector (kCipherInitVectorFill), mode ChainDoubleXor.
// So equal contents give equal enciphered bytes; docs/file-format.md and
// docs/security.md say what that means for the file and for the user.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/disk/crypto/KRVCipher.h"

// The password and cipher id a database is created or opened with; an empty
// password means an unencrypted database.
struct TKRVPassword {
  std::string Password;
  uint8_t CipherId = 0;
};

// One cipher id: its name (the engine's text for it), the cipher class and
// the hash class that turns the password into the key.
struct TKRVCipherIdInfo {
  const char* Name;
  TCipherClass CipherClass;
  THashClass HashClass;
};

constexpr int kKRVCipherIdCount = 8;

// The entry of cipher ids 0-7; null for any other id.
const TKRVCipherIdInfo* KRVCipherIdInfo(uint8_t cipherId);

// A cipher of the id keyed as every page is keyed; its chain stands at the
// initialisation vector. Null for an id above 7. Raises the cipher library's
// exceptions.
std::unique_ptr<TCipher> CreatePageCipher(uint8_t cipherId, const std::string& password);

// Encipher or decipher `length` bytes of `buffer` in place with a cipher
// made for this one call. False when the cipher or hash code failed (the
// buffer may then be partly coded; the CRC of the clear data finds it). An
// id above 7 leaves the buffer unchanged and answers true.
bool EncryptPageData(uint8_t cipherId, uint8_t* buffer, int32_t length, const std::string& password);
bool DecryptPageData(uint8_t cipherId, uint8_t* buffer, int32_t length, const std::string& password);

// The keyed ciphers of one database, one per cipher id, keyed at first use
// and restarted from the initialisation vector for every buffer: the same
// bytes as EncryptPageData / DecryptPageData without hashing the password
// and expanding the key per page. Belongs to one page manager and is used
// under its database object's lock.
class TKRVPageCipherCache {
 public:
  // Drops (and so wipes) the keyed ciphers; the next use keys them anew.
  void SetPassword(const std::string& password);
  void Clear() { SetPassword(std::string()); }

  // As EncryptPageData / DecryptPageData with the cached cipher of the id.
  bool Encrypt(uint8_t cipherId, uint8_t* buffer, int32_t length);
  bool Decrypt(uint8_t cipherId, uint8_t* buffer, int32_t length);
  // Encrypt on each of `count` buffers of `length` bytes, several side by
  // side where the cipher can (the same bytes).
  bool EncryptMany(uint8_t cipherId, uint8_t* const* buffers, int32_t count, int32_t length);

 private:
  // Null for an id above 7.
  TCipher* Cipher(uint8_t cipherId);

  std::string FPassword;
  std::unique_ptr<TCipher> FCiphers[kKRVCipherIdCount];
};
