#include "engine/disk/crypto/KRVPageEncryption.h"

#include <exception>

const TKRVCipherIdInfo* KRVCipherIdInfo(uint8_t cipherId) {
  // Built at first use: the class descriptions are other units' globals.
  static const TKRVCipherIdInfo kIds[kKRVCipherIdCount] = {
      {"Rijndael_128", TCipher_Rijndael::Class(), THash_RipeMD128::Class()},
      {"Rijndael_256", TCipher_Rijndael::Class(), THash_RipeMD256::Class()},
      {"DES_Single", TCipher_1DES::Class(), THash_RipeMD128::Class()},
      {"DES_Triple", TCipher_3TDES::Class(), THash_RipeMD128::Class()},
      {"Blowfish", TCipher_Blowfish::Class(), THash_RipeMD256::Class()},
      {"Twofish_128", TCipher_Twofish::Class(), THash_RipeMD128::Class()},
      {"Twofish_256", TCipher_Twofish::Class(), THash_RipeMD256::Class()},
      {"Square", TCipher_Square::Class(), THash_RipeMD128::Class()},
  };
  return cipherId < kKRVCipherIdCount ? &kIds[cipherId] : nullptr;
}

std::unique_ptr<TCipher> CreatePageCipher(uint8_t cipherId, const std::string& password) {
  const TKRVCipherIdInfo* id = KRVCipherIdInfo(cipherId);
  if (!id) return nullptr;
  std::unique_ptr<TCipher> cipher = CreateCipher(id->CipherClass, password);
  cipher->SelectHashClass(id->HashClass);
  // The object's own vector: Init wipes it to the constant block first and
  // then copies it onto itself, so every key starts from that block.
  cipher->InitKey(password, cipher->InitVector());
  return cipher;
}

namespace {

// Errors of the cipher and hash code become a false answer; the CRC of the
// clear data shows a wrong result.
template <typename F>
bool Guarded(F&& f) {
  try {
    f();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool EncryptPageData(uint8_t cipherId, uint8_t* buffer, int32_t length, const std::string& password) {
  if (!KRVCipherIdInfo(cipherId)) return true;
  return Guarded([&] { CreatePageCipher(cipherId, password)->EncryptBuffer(buffer, buffer, length); });
}

bool DecryptPageData(uint8_t cipherId, uint8_t* buffer, int32_t length, const std::string& password) {
  if (!KRVCipherIdInfo(cipherId)) return true;
  return Guarded([&] { CreatePageCipher(cipherId, password)->DecryptBuffer(buffer, buffer, length); });
}

// --------------------------------------------------------- TKRVPageCipherCache

void TKRVPageCipherCache::SetPassword(const std::string& password) {
  for (auto& c : FCiphers) c.reset();
  FPassword = password;
}

TCipher* TKRVPageCipherCache::Cipher(uint8_t cipherId) {
  if (cipherId >= kKRVCipherIdCount) return nullptr;
  std::unique_ptr<TCipher>& c = FCiphers[cipherId];
  // Kept only once keyed, so a failed keying is tried again next time.
  if (!c) c = CreatePageCipher(cipherId, FPassword);
  return c.get();
}

bool TKRVPageCipherCache::Encrypt(uint8_t cipherId, uint8_t* buffer, int32_t length) {
  if (cipherId >= kKRVCipherIdCount) return true;
  return Guarded([&] {
    TCipher* c = Cipher(cipherId);
    c->ResetChain();
    c->EncryptBuffer(buffer, buffer, length);
  });
}

bool TKRVPageCipherCache::EncryptMany(uint8_t cipherId, uint8_t* const* buffers, int32_t count, int32_t length) {
  if (cipherId >= kKRVCipherIdCount) return true;
  return Guarded([&] { Cipher(cipherId)->EncryptBuffersFromStart(buffers, count, length); });
}

bool TKRVPageCipherCache::Decrypt(uint8_t cipherId, uint8_t* buffer, int32_t length) {
  if (cipherId >= kKRVCipherIdCount) return true;
  return Guarded([&] {
    TCipher* c = Cipher(cipherId);
    c->ResetChain();
    c->DecryptBuffer(buffer, buffer, length);
  });
}
