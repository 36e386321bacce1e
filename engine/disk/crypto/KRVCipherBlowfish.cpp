// Blowfish: four key-dependent S-boxes then the 18-word P-array in the key
// schedule; blocks are two big-endian words.
#include <cstring>

#include "engine/disk/crypto/KRVCipher.h"
#include "engine/disk/crypto/KRVDecConst2.h"

namespace {

// The schedule takes (1024 + 18) words of 4 bytes, 4168 bytes in all.
constexpr TCipherClassInfo kBlowfishClass{
    "TCipher_Blowfish", 8, 56, 4168, [](const std::string& password, TProtection* protection) -> TCipher* {
      auto* c = new TCipher_Blowfish(protection);
      if (!password.empty()) c->InitKey(password, nullptr);
      return c;
    }};

// Known-answer block: Schneier's vectors, all-zero key and block, then the
// all-one key and block.
const uint8_t kBlowfishReference[32] = {0x4E, 0xF9, 0x97, 0x45, 0x61, 0x98, 0xDD, 0x78, 0x51, 0x86, 0x6F,
                                        0xD5, 0xB8, 0x5E, 0xCB, 0x8A, 0,    0,    0,    0,    0,    0,
                                        0,    0,    0,    0,    0,    0,    0,    0,    0,    0};

constexpr int kSBoxWords = 1024;  // S[0..3][0..255]
constexpr int kPWords = 18;

// Each byte of x, highest first, indexes its own S-box. Additions wrap modulo 2^32, and mixing
// them with xor makes the order of the operations significant.
inline uint32_t F(const uint32_t* s, uint32_t x) {
  return ((s[x >> 24] + s[256 + ((x >> 16) & 255)]) ^ s[512 + ((x >> 8) & 255)]) + s[768 + (x & 255)];
}

// Each pass does two rounds with the halves in exchanged roles, which saves a swap per round. The
// swap at the end puts the halves in output order.
inline void Encipher(const uint32_t* sched, uint32_t& l, uint32_t& r) {
  const uint32_t* p = sched + kSBoxWords;
  for (int i = 0; i < 16; i += 2) {
    l ^= p[i];
    r ^= F(sched, l);
    r ^= p[i + 1];
    l ^= F(sched, r);
  }
  l ^= p[16];
  r ^= p[17];
  uint32_t t = l;
  l = r;
  r = t;
}

// The same network with the P words taken from 17 down to 0; F itself never has to be inverted.
inline void Decipher(const uint32_t* sched, uint32_t& l, uint32_t& r) {
  const uint32_t* p = sched + kSBoxWords;
  for (int i = 17; i > 1; i -= 2) {
    l ^= p[i];
    r ^= F(sched, l);
    r ^= p[i - 1];
    l ^= F(sched, r);
  }
  l ^= p[1];
  r ^= p[0];
  uint32_t t = l;
  l = r;
  r = t;
}

}  // namespace

TCipherClass TCipher_Blowfish::Class() { return &kBlowfishClass; }
TCipherClass TCipher_Blowfish::ClassType() const { return Class(); }
const uint8_t* TCipher_Blowfish::ReferenceBlock() const { return kBlowfishReference; }

// An empty key leaves the P-array as the constants give it (nothing is
// folded in); the password path never passes one.
void TCipher_Blowfish::Init(const void* key, int32_t keySize, const void* iv) {
  StartInit(keySize);
  uint32_t* sched = Schedule();
  // The constant table holds the 18 P words first, while the schedule holds the S-boxes first,
  // hence the crossed offsets.
  std::memcpy(sched, kBlowfishPi + kPWords, kSBoxWords * sizeof(uint32_t));
  std::memcpy(sched + kSBoxWords, kBlowfishPi, kPWords * sizeof(uint32_t));
  if (keySize > 0) {
    auto k = static_cast<const uint8_t*>(key);
    int pos = 0;
    for (int i = 0; i < kPWords; ++i) {
      uint32_t w = 0;
      for (int b = 0; b < 4; ++b) {
        // The key repeats until all 72 bytes of P are covered: a 5-byte key gives k0 k1 k2 k3,
        // then k4 k0 k1 k2.
        w = (w << 8) | k[pos];
        pos = (pos + 1) % keySize;
      }
      sched[kSBoxWords + i] ^= w;
    }
  }
  // The pair runs on through both loops, and each of the 521 encryptions uses the words replaced
  // so far, so neither the loops nor their steps can be reordered.
  uint32_t l = 0, r = 0;
  for (int i = 0; i < kPWords; i += 2) {
    Encipher(sched, l, r);
    sched[kSBoxWords + i] = l;
    sched[kSBoxWords + i + 1] = r;
  }
  for (int i = 0; i < kSBoxWords; i += 2) {
    Encipher(sched, l, r);
    sched[i] = l;
    sched[i + 1] = r;
  }
  FinishInit(iv);
}

void TCipher_Blowfish::EncryptBlock(uint8_t* block) {
  uint32_t l = LoadBE32(block), r = LoadBE32(block + 4);
  Encipher(Schedule(), l, r);
  StoreBE32(block, l);
  StoreBE32(block + 4, r);
}

void TCipher_Blowfish::DecryptBlock(uint8_t* block) {
  uint32_t l = LoadBE32(block), r = LoadBE32(block + 4);
  Decipher(Schedule(), l, r);
  StoreBE32(block, l);
  StoreBE32(block + 4, r);
}
