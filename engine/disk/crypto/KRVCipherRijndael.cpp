// Rijndael (AES) with 16-byte blocks: table-driven, four 1 KB round tables
// per direction, built once from the field arithmetic; the rounds go to the
// CPU's AES instructions (KRVCipherRijndaelAesNi.h) where it has them.
#include <cstring>

#include "engine/disk/crypto/KRVCipher.h"
#include "engine/disk/crypto/KRVCipherRijndaelAesNi.h"

namespace {

// Expands a key into two round-key schedules and runs single blocks or whole runs of them through
// AES. Init comes first: it fills an encryption and a decryption schedule, picks the round count
// and settles whether the CPU's instructions are used. EncryptBlock and DecryptBlock then follow
// that choice for one block, while the WholeBlocks methods take a run only when the choice is
// hardware and the chaining mode has a hardware form, and otherwise return false. The lookup
// tables are shared by all cipher objects; the schedules belong to one object until Wipe or the
// destructor clears them.
struct TAesTables {
  uint8_t S[256], Si[256];
  uint32_t Te[4][256], Td[4][256];

  TAesTables() {
    // Powers of the generator 3 in GF(2^8) mod x^8+x^4+x^3+x+1 give the
    // multiplicative inverses; the affine map turns them into the S-box.
    uint8_t exp[256], log[256] = {};
    uint8_t x = 1;
    for (int i = 0; i < 255; ++i) {
      exp[i] = x;
      log[x] = static_cast<uint8_t>(i);
      x = static_cast<uint8_t>(x ^ Mul2(x));
    }
    exp[255] = exp[0];
    for (int i = 0; i < 256; ++i) {
      // Zero has no logarithm and no inverse; it stands in for its own, which makes S[0] 0x63.
      uint8_t inv = i == 0 ? 0 : exp[(255 - log[i]) % 255];
      uint8_t s = inv;
      // Xors in the inverse rotated left by 1 to 4 bits. For i = 1: 01^02^04^08^10 = 1F, and with
      // 63 that gives S[1] = 7C.
      for (int r = 1; r <= 4; ++r) s ^= static_cast<uint8_t>((inv << r) | (inv >> (8 - r)));
      s ^= 0x63;
      S[i] = s;
      Si[s] = static_cast<uint8_t>(i);
    }
    // Needs a loop of its own: the one above fills Si in scattered order, so Si[i] is certain only
    // once it has ended.
    for (int i = 0; i < 256; ++i) {
      uint8_t s = S[i], si = Si[i];
      // One column of SubBytes and MixColumns together, top byte first. For i = 0, s is 63,
      // doubled C6 and tripled A5, so the entry is C66363A5; Te[1] holds it turned by one byte,
      // A5C66363.
      uint32_t e = (uint32_t(Mul(s, 2)) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) | Mul(s, 3);
      uint32_t d = (uint32_t(Mul(si, 14)) << 24) | (uint32_t(Mul(si, 9)) << 16) | (uint32_t(Mul(si, 13)) << 8) |
                   Mul(si, 11);
      for (int t = 0; t < 4; ++t) {
        Te[t][i] = RotateRight32(e, 8 * t);
        Td[t][i] = RotateRight32(d, 8 * t);
      }
    }
  }
  // Doubles in the field: a bit shifted out of the top is folded back as 0x1B, so 0x80 becomes
  // 0x1B.
  static uint8_t Mul2(uint8_t a) { return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0)); }
  // Shift-and-add product: for b = 3 it xors a with its double.
  static uint8_t Mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
      if (b & 1) r ^= a;
      a = Mul2(a);
      b >>= 1;
    }
    return r;
  }
};

const TAesTables& Tables() {
  // Built on the first call; the language guarantees a single construction even when threads race
  // here.
  static const TAesTables tables;
  return tables;
}

uint32_t SubWord(const TAesTables& t, uint32_t w) {
  return (uint32_t(t.S[w >> 24]) << 24) | (uint32_t(t.S[(w >> 16) & 255]) << 16) |
         (uint32_t(t.S[(w >> 8) & 255]) << 8) | t.S[w & 255];
}

// Td already contains the inverse S-box, so each byte goes through S first. The two cancel and
// only the column multiplication is left.
uint32_t InvMixColumn(const TAesTables& t, uint32_t w) {
  return t.Td[0][t.S[w >> 24]] ^ t.Td[1][t.S[(w >> 16) & 255]] ^ t.Td[2][t.S[(w >> 8) & 255]] ^
         t.Td[3][t.S[w & 255]];
}

constexpr TCipherClassInfo kRijndaelClass{
    "TCipher_Rijndael", 16, 32, 480, [](const std::string& password, TProtection* protection) -> TCipher* {
      auto* c = new TCipher_Rijndael(protection);
      // With an empty password no key is set up here, so the caller has to do it before using the
      // cipher.
      if (!password.empty()) c->InitKey(password, nullptr);
      return c;
    }};

// Known-answer block: the FIPS-197 AES-128 example, key 000102..0F on
// plaintext 00112233..FF, then the same for AES-192.
const uint8_t kRijndaelReference[32] = {0x69, 0xC4, 0xE0, 0xD8, 0x6A, 0x7B, 0x04, 0x30, 0xD8, 0xCD, 0xB7,
                                        0x80, 0x70, 0xB4, 0xC5, 0x5A, 0xDD, 0xA9, 0x7C, 0xA4, 0x86, 0x4C,
                                        0xDF, 0xE0, 0x6E, 0xAF, 0x70, 0xA0, 0xEC, 0x0D, 0x71, 0x91};

}  // namespace

TCipherClass TCipher_Rijndael::Class() { return &kRijndaelClass; }
TCipherClass TCipher_Rijndael::ClassType() const { return Class(); }
const uint8_t* TCipher_Rijndael::ReferenceBlock() const { return kRijndaelReference; }

void TCipher_Rijndael::Init(const void* key, int32_t keySize, const void* iv) {
  StartInit(keySize);
  const TAesTables& t = Tables();
  uint8_t k[32] = {};
  // keySize may not exceed the 32 bytes of k. Sizes between the standard ones are padded with
  // zeros: 20 bytes run as a 24-byte key with 12 rounds.
  if (keySize > 0) std::memcpy(k, key, static_cast<size_t>(keySize));
  FRounds = keySize <= 16 ? 10 : keySize <= 24 ? 12 : 14;
  // Key length in words: 10, 12 or 14 rounds give 4, 6 or 8, and total comes to 44, 52 or 60.
  const int nk = FRounds - 6;
  const int total = 4 * (FRounds + 1);
  uint32_t* ek = Schedule();        // 60 words
  uint32_t* dk = Schedule() + 60;   // 60 words
  uint32_t tk[8];
  for (int i = 0; i < 8; ++i) tk[i] = LoadBE32(k + 4 * i);
  int produced = 0;
  for (int i = 0; i < nk && produced < total; ++i) ek[produced++] = tk[i];
  uint32_t rcon = 1;
  while (produced < total) {
    tk[0] ^= SubWord(t, RotateLeft32(tk[nk - 1], 8)) ^ (rcon << 24);
    // Only the ninth and tenth steps of a 16-byte key go past 0x80, to 0x1B and 0x36.
    rcon = TAesTables::Mul2(static_cast<uint8_t>(rcon));
    if (nk != 8) {
      for (int j = 1; j < nk; ++j) tk[j] ^= tk[j - 1];
    } else {
      // This library's expansion chains all eight words here; the published
      // one chains only words 1-3 before the SubWord step.
      const int chainTo = FPublishedKeyExpansion ? 4 : 8;
      // With chainTo 8, words 5 to 7 are chained here and again below. The two settings give
      // different schedules for keys over 24 bytes, so data must be deciphered with the setting it
      // was enciphered with, chosen before Init.
      for (int j = 1; j < chainTo; ++j) tk[j] ^= tk[j - 1];
      tk[4] ^= SubWord(t, tk[3]);
      for (int j = 5; j < 8; ++j) tk[j] ^= tk[j - 1];
    }
    // The bound cuts the last pass short: 52 words are eight sixes and four more.
    for (int i = 0; i < nk && produced < total; ++i) ek[produced++] = tk[i];
  }
  // Decryption keys: the rounds in reverse, inner ones through InvMixColumns.
  for (int r = 0; r <= FRounds; ++r)
    for (int c = 0; c < 4; ++c) {
      uint32_t w = ek[4 * (FRounds - r) + c];
      // The Td rounds mix columns before adding the key, so inner keys must be mixed as well; the
      // outer two are added without mixing.
      dk[4 * r + c] = (r == 0 || r == FRounds) ? w : InvMixColumn(t, w);
    }
  std::memset(k, 0, sizeof(k));
  std::memset(tk, 0, sizeof(tk));
  FHardwareRounds = !FTableRoundsOnly && KRVAesInstructionsAvailable();
  if (FHardwareRounds)
    for (int i = 0; i < total; ++i) {
      // The instructions read round keys as bytes in block order, hence big-endian. The decryption
      // keys start at 240, after room for 15 keys of 16 bytes.
      StoreBE32(FHardwareKeys + 4 * i, ek[i]);
      StoreBE32(FHardwareKeys + 240 + 4 * i, dk[i]);
    }
  FinishInit(iv);
}

TCipher_Rijndael::~TCipher_Rijndael() { WipeHardwareKeys(); }

void TCipher_Rijndael::Wipe() {
  WipeHardwareKeys();
  TCipher::Wipe();
}

void TCipher_Rijndael::WipeHardwareKeys() {
  FHardwareRounds = false;
  // Volatile keeps the compiler from dropping these stores as dead when the object is about to go.
  volatile uint8_t* p = FHardwareKeys;
  for (size_t i = 0; i < sizeof FHardwareKeys; ++i) p[i] = 0;
}

namespace {

bool HardwareChain(TChainMode mode, TKRVAesChain& chain) {
  switch (mode) {
    case ChainDoubleXor: chain = TKRVAesChain::DoubleXor; return true;
    case ChainCBC: chain = TKRVAesChain::CBC; return true;
    case ChainECB: chain = TKRVAesChain::ECB; return true;
    default: return false;
  }
}

}  // namespace

bool TCipher_Rijndael::EncryptWholeBlocks(const uint8_t* in, uint8_t* out, int32_t blocks) {
  TKRVAesChain chain;
  // The mode is tested only after the flag, and chain is read only when both hold. On false,
  // neither the output nor the chain block has been touched.
  if (!FHardwareRounds || !HardwareChain(Mode, chain)) return false;
  KRVAesInstructionsEncryptChain(FHardwareKeys, FRounds, chain, ChainBlock(), in, out, static_cast<size_t>(blocks));
  return true;
}

bool TCipher_Rijndael::EncryptWholeBlocks4(uint8_t* const* buffers, int32_t blocks, uint8_t* chainBlocks) {
  TKRVAesChain chain;
  if (!FHardwareRounds || !HardwareChain(Mode, chain)) return false;
  // Chaining runs on the caller's chainBlocks, not on this object's ChainBlock().
  KRVAesInstructionsEncryptChains4(FHardwareKeys, FRounds, chain, chainBlocks, buffers, static_cast<size_t>(blocks));
  return true;
}

bool TCipher_Rijndael::DecryptWholeBlocks(const uint8_t* in, uint8_t* out, int32_t blocks) {
  TKRVAesChain chain;
  if (!FHardwareRounds || !HardwareChain(Mode, chain)) return false;
  KRVAesInstructionsDecryptChain(FHardwareKeys + 240, FRounds, chain, ChainBlock(), in, out,
                                 static_cast<size_t>(blocks));
  return true;
}

void TCipher_Rijndael::EncryptBlock(uint8_t* block) {
  if (FHardwareRounds) return KRVAesInstructionsEncrypt(FHardwareKeys, FRounds, block);
  const TAesTables& t = Tables();
  const uint32_t* rk = Schedule();
  uint32_t s0 = LoadBE32(block) ^ rk[0], s1 = LoadBE32(block + 4) ^ rk[1];
  uint32_t s2 = LoadBE32(block + 8) ^ rk[2], s3 = LoadBE32(block + 12) ^ rk[3];
  for (int r = 1; r < FRounds; ++r) {
    rk += 4;
    // Taking each byte from the next column performs ShiftRows. The results go to temporaries
    // because all four columns still read the old state.
    uint32_t t0 = t.Te[0][s0 >> 24] ^ t.Te[1][(s1 >> 16) & 255] ^ t.Te[2][(s2 >> 8) & 255] ^ t.Te[3][s3 & 255] ^ rk[0];
    uint32_t t1 = t.Te[0][s1 >> 24] ^ t.Te[1][(s2 >> 16) & 255] ^ t.Te[2][(s3 >> 8) & 255] ^ t.Te[3][s0 & 255] ^ rk[1];
    uint32_t t2 = t.Te[0][s2 >> 24] ^ t.Te[1][(s3 >> 16) & 255] ^ t.Te[2][(s0 >> 8) & 255] ^ t.Te[3][s1 & 255] ^ rk[2];
    uint32_t t3 = t.Te[0][s3 >> 24] ^ t.Te[1][(s0 >> 16) & 255] ^ t.Te[2][(s1 >> 8) & 255] ^ t.Te[3][s2 & 255] ^ rk[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk += 4;
  // The final round has no MixColumns, so it uses the plain S-box instead of Te.
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t key) {
    return ((uint32_t(t.S[a >> 24]) << 24) | (uint32_t(t.S[(b >> 16) & 255]) << 16) |
            (uint32_t(t.S[(c >> 8) & 255]) << 8) | t.S[d & 255]) ^
           key;
  };
  StoreBE32(block, last(s0, s1, s2, s3, rk[0]));
  StoreBE32(block + 4, last(s1, s2, s3, s0, rk[1]));
  StoreBE32(block + 8, last(s2, s3, s0, s1, rk[2]));
  StoreBE32(block + 12, last(s3, s0, s1, s2, rk[3]));
}

void TCipher_Rijndael::DecryptBlock(uint8_t* block) {
  if (FHardwareRounds) return KRVAesInstructionsDecrypt(FHardwareKeys + 240, FRounds, block);
  const TAesTables& t = Tables();
  const uint32_t* rk = Schedule() + 60;
  uint32_t s0 = LoadBE32(block) ^ rk[0], s1 = LoadBE32(block + 4) ^ rk[1];
  uint32_t s2 = LoadBE32(block + 8) ^ rk[2], s3 = LoadBE32(block + 12) ^ rk[3];
  for (int r = 1; r < FRounds; ++r) {
    rk += 4;
    // Columns are taken in the opposite direction to EncryptBlock (s0, s3, s2, s1), which undoes
    // ShiftRows.
    uint32_t t0 = t.Td[0][s0 >> 24] ^ t.Td[1][(s3 >> 16) & 255] ^ t.Td[2][(s2 >> 8) & 255] ^ t.Td[3][s1 & 255] ^ rk[0];
    uint32_t t1 = t.Td[0][s1 >> 24] ^ t.Td[1][(s0 >> 16) & 255] ^ t.Td[2][(s3 >> 8) & 255] ^ t.Td[3][s2 & 255] ^ rk[1];
    uint32_t t2 = t.Td[0][s2 >> 24] ^ t.Td[1][(s1 >> 16) & 255] ^ t.Td[2][(s0 >> 8) & 255] ^ t.Td[3][s3 & 255] ^ rk[2];
    uint32_t t3 = t.Td[0][s3 >> 24] ^ t.Td[1][(s2 >> 16) & 255] ^ t.Td[2][(s1 >> 8) & 255] ^ t.Td[3][s0 & 255] ^ rk[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk += 4;
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t key) {
    return ((uint32_t(t.Si[a >> 24]) << 24) | (uint32_t(t.Si[(b >> 16) & 255]) << 16) |
            (uint32_t(t.Si[(c >> 8) & 255]) << 8) | t.Si[d & 255]) ^
           key;
  };
  StoreBE32(block, last(s0, s3, s2, s1, rk[0]));
  StoreBE32(block + 4, last(s1, s0, s3, s2, rk[1]));
  StoreBE32(block + 8, last(s2, s1, s0, s3, rk[2]));
  StoreBE32(block + 12, last(s3, s2, s1, s0, rk[3]));
}
