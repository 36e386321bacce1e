// Twofish with this library's key schedule step (odd subkeys add B shifted
// right by one where Twofish adds 2B). The schedule holds the 40 subkeys and
// four key-dependent 256-entry tables (S-boxes combined with the MDS matrix).
#include <cstring>

#include "engine/disk/crypto/KRVCipher.h"

namespace {

// The 4-bit permutations from which q0 and q1 are built.
constexpr uint8_t kQ0T[4][16] = {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
                                 {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
                                 {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
                                 {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}};
constexpr uint8_t kQ1T[4][16] = {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
                                 {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
                                 {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
                                 {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}};
constexpr uint8_t kMDS[4][4] = {{0x01, 0xEF, 0x5B, 0x5B}, {0x5B, 0xEF, 0xEF, 0x01}, {0xEF, 0x5B, 0x01, 0xEF},
                                {0xEF, 0x01, 0xEF, 0x5B}};
// Maps eight key bytes to four in Init. Its products are reduced by 0x14D, those of kMDS by 0x169,
// so the two matrices can't share a multiplication table.
constexpr uint8_t kRS[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                               {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                               {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                               {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};

// Shift-and-add product in GF(2^8). `poly` includes the x^8 bit, so the reducing XOR also clears
// bit 8 and x fits a byte again. GfMul(0x80, 2, 0x169): x doubles to 0x100, reduces to 0x69, and
// that is the result.
uint8_t GfMul(uint8_t a, uint8_t b, uint16_t poly) {
  uint16_t r = 0, x = a;
  while (b) {
    if (b & 1) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= poly;
    b >>= 1;
  }
  return static_cast<uint8_t>(r);
}

struct TTwofishTables {
  uint8_t Q[2][256];
  uint32_t MDS[4][256];  // column i of the MDS matrix times a byte, as a little-endian word

  TTwofishTables() {
    for (int which = 0; which < 2; ++which) {
      const auto& t = which == 0 ? kQ0T : kQ1T;
      for (int x = 0; x < 256; ++x) {
        uint8_t a = static_cast<uint8_t>(x >> 4), b = static_cast<uint8_t>(x & 15);
        for (int stage = 0; stage < 2; ++stage) {
          // Two mixing stages on the nibbles of x; b1 combines a, b rotated right by one within 4
          // bits, and 8a mod 16. For q0 and x = 0, stage one gives a = 8, b = E, stage two looks
          // up indexes 6 and F, giving 9 and A, so Q[0][0] = 0xA9.
          uint8_t a1 = a ^ b;
          uint8_t b1 = static_cast<uint8_t>((a ^ (((b >> 1) | (b << 3)) & 15) ^ ((8 * a) & 15)) & 15);
          a = t[2 * stage][a1];
          b = t[2 * stage + 1][b1];
        }
        Q[which][x] = static_cast<uint8_t>((b << 4) | a);
      }
    }
    for (int col = 0; col < 4; ++col)
      for (int x = 0; x < 256; ++x) {
        // Row r of the product sits in bits 8r..8r+7, so XORing one entry from each column
        // completes the matrix product. MDS[0][1] is 0xEFEF5B01.
        uint32_t w = 0;
        for (int row = 0; row < 4; ++row)
          w |= static_cast<uint32_t>(GfMul(kMDS[row][col], static_cast<uint8_t>(x), 0x169)) << (8 * row);
        MDS[col][x] = w;
      }
  }
};

const TTwofishTables& Tables() {
  static const TTwofishTables tables;
  return tables;
}

inline uint8_t Byte(uint32_t w, int i) { return static_cast<uint8_t>(w >> (8 * i)); }

// The byte permutations of h for byte position `pos`, keyed with the list
// l[0..k-1], before the MDS matrix.
inline uint8_t HByte(const TTwofishTables& t, uint8_t y, int pos, const uint32_t* l, int k) {
  const auto& q0 = t.Q[0];
  const auto& q1 = t.Q[1];
  // Longer keys add outer layers: k = 4 passes through l[3] and l[2], k = 3 through l[2] alone,
  // and the switch then uses l[1] and l[0] for every key size. So k must be 2, 3 or 4, with l
  // holding k words.
  if (k == 4) y = (pos == 0 || pos == 3 ? q1 : q0)[y] ^ Byte(l[3], pos);
  if (k >= 3) y = (pos <= 1 ? q1 : q0)[y] ^ Byte(l[2], pos);
  switch (pos) {
    case 0: return q1[q0[q0[y] ^ Byte(l[1], 0)] ^ Byte(l[0], 0)];
    case 1: return q0[q0[q1[y] ^ Byte(l[1], 1)] ^ Byte(l[0], 1)];
    case 2: return q1[q1[q0[y] ^ Byte(l[1], 2)] ^ Byte(l[0], 2)];
    default: return q0[q1[q1[y] ^ Byte(l[1], 3)] ^ Byte(l[0], 3)];
  }
}

uint32_t H(const TTwofishTables& t, uint32_t x, const uint32_t* l, int k) {
  uint32_t z = 0;
  for (int pos = 0; pos < 4; ++pos) z ^= t.MDS[pos][HByte(t, Byte(x, pos), pos, l, k)];
  return z;
}

// 4256 is the bytes Init fills: 40 subkeys (160) and 4 x 256 table words (4096). A change to the
// schedule layout has to change it too. An empty password gives an object on which InitKey has not
// been called.
constexpr TCipherClassInfo kTwofishClass{
    "TCipher_Twofish", 16, 32, 4256, [](const std::string& password, TProtection* protection) -> TCipher* {
      auto* c = new TCipher_Twofish(protection);
      if (!password.empty()) c->InitKey(password, nullptr);
      return c;
    }};

const uint8_t kTwofishReference[32] = {0x54, 0x77, 0x6F, 0x66, 0x69, 0x73, 0x68};

// One lookup per byte replaces the permutations and the MDS step of H, because Init has already
// folded the key list s into these 1024 words.
inline uint32_t G(const uint32_t* sbox, uint32_t x) {
  return sbox[Byte(x, 0)] ^ sbox[256 + Byte(x, 1)] ^ sbox[512 + Byte(x, 2)] ^ sbox[768 + Byte(x, 3)];
}

}  // namespace

TCipherClass TCipher_Twofish::Class() { return &kTwofishClass; }
TCipherClass TCipher_Twofish::ClassType() const { return Class(); }
const uint8_t* TCipher_Twofish::ReferenceBlock() const { return kTwofishReference; }

void TCipher_Twofish::Init(const void* key, int32_t keySize, const void* iv) {
  StartInit(keySize);
  const TTwofishTables& t = Tables();
  uint8_t k[32] = {};
  if (keySize > 0) std::memcpy(k, key, static_cast<size_t>(keySize));
  // A key is zero-padded up to 16, 24 or 32 bytes. With 20 bytes, words = 6 and kk = 3, and bytes
  // 20..23 count as zero.
  const int words = keySize <= 16 ? 4 : keySize <= 24 ? 6 : 8;
  const int kk = words / 2;
  uint32_t me[4], mo[4], s[4];
  for (int i = 0; i < kk; ++i) {
    me[i] = LoadLE32(k + 8 * i);
    mo[i] = LoadLE32(k + 8 * i + 4);
    // Reed-Solomon code of key bytes 8i..8i+7; the list runs backwards.
    uint32_t w = 0;
    for (int row = 0; row < 4; ++row) {
      uint8_t v = 0;
      for (int col = 0; col < 8; ++col) v ^= GfMul(kRS[row][col], k[8 * i + col], 0x14D);
      w |= static_cast<uint32_t>(v) << (8 * row);
    }
    // HByte applies the highest list entry first, so the word from key bytes 0..7 goes last in the
    // list: for kk = 2 it lands in s[1].
    s[kk - 1 - i] = w;
  }
  uint32_t* sub = Schedule();
  for (int i = 0; i < 20; ++i) {
    // The multiplier repeats one byte in all four positions: 2i for a, keyed by the even key
    // words, and 2i + 1 for b, keyed by the odd ones.
    uint32_t a = H(t, 0x02020202u * static_cast<uint32_t>(i), me, kk);
    uint32_t b = RotateLeft32(H(t, 0x02020202u * static_cast<uint32_t>(i) + 0x01010101u, mo, kk), 8);
    sub[2 * i] = a + b;
    // The flag changes only the odd subkeys, but those enter every round, so data must be
    // deciphered with the setting it was enciphered with. It is read here and not again, so it has
    // to be set before Init.
    sub[2 * i + 1] = FPublishedKeySchedule ? RotateLeft32(a + 2 * b, 9) : RotateLeft32(a + (b >> 1), 9);
  }
  uint32_t* sbox = Schedule() + 40;
  for (int pos = 0; pos < 4; ++pos)
    for (int x = 0; x < 256; ++x)
      sbox[256 * pos + x] = t.MDS[pos][HByte(t, static_cast<uint8_t>(x), pos, s, kk)];
  std::memset(k, 0, sizeof(k));
  std::memset(me, 0, sizeof(me));
  std::memset(mo, 0, sizeof(mo));
  std::memset(s, 0, sizeof(s));
  FinishInit(iv);
}

// Subkeys 0-3 whiten the input, 4-7 the output, and 8-39 serve the 16 rounds. Each pass does two
// rounds with the word pairs in exchanged roles, which spares the swap between rounds; in the last
// pass round = 14 and the index reaches 2 * 14 + 11 = 39.
void TCipher_Twofish::EncryptBlock(uint8_t* block) {
  const uint32_t* k = Schedule();
  const uint32_t* sbox = k + 40;
  uint32_t r0 = LoadLE32(block) ^ k[0], r1 = LoadLE32(block + 4) ^ k[1];
  uint32_t r2 = LoadLE32(block + 8) ^ k[2], r3 = LoadLE32(block + 12) ^ k[3];
  for (int round = 0; round < 16; round += 2) {
    uint32_t t0 = G(sbox, r0), t1 = G(sbox, RotateLeft32(r1, 8));
    r2 = RotateRight32(r2 ^ (t0 + t1 + k[2 * round + 8]), 1);
    r3 = RotateLeft32(r3, 1) ^ (t0 + 2 * t1 + k[2 * round + 9]);
    t0 = G(sbox, r2), t1 = G(sbox, RotateLeft32(r3, 8));
    r0 = RotateRight32(r0 ^ (t0 + t1 + k[2 * round + 10]), 1);
    r1 = RotateLeft32(r1, 1) ^ (t0 + 2 * t1 + k[2 * round + 11]);
  }
  // r2 and r3 are stored first to undo the swap after the last round; DecryptBlock loads the words
  // in this same order.
  StoreLE32(block, r2 ^ k[4]);
  StoreLE32(block + 4, r3 ^ k[5]);
  StoreLE32(block + 8, r0 ^ k[6]);
  StoreLE32(block + 12, r1 ^ k[7]);
}

void TCipher_Twofish::DecryptBlock(uint8_t* block) {
  const uint32_t* k = Schedule();
  const uint32_t* sbox = k + 40;
  uint32_t r2 = LoadLE32(block) ^ k[4], r3 = LoadLE32(block + 4) ^ k[5];
  uint32_t r0 = LoadLE32(block + 8) ^ k[6], r1 = LoadLE32(block + 12) ^ k[7];
  for (int round = 14; round >= 0; round -= 2) {
    uint32_t t0 = G(sbox, r2), t1 = G(sbox, RotateLeft32(r3, 8));
    // Rotation and XOR are undone in reverse order. r2 and r3 are still as encryption left them
    // after this round, so G yields the same t0 and t1; they may change only after r0 and r1 are
    // restored.
    r0 = RotateLeft32(r0, 1) ^ (t0 + t1 + k[2 * round + 10]);
    r1 = RotateRight32(r1 ^ (t0 + 2 * t1 + k[2 * round + 11]), 1);
    t0 = G(sbox, r0), t1 = G(sbox, RotateLeft32(r1, 8));
    r2 = RotateLeft32(r2, 1) ^ (t0 + t1 + k[2 * round + 8]);
    r3 = RotateRight32(r3 ^ (t0 + 2 * t1 + k[2 * round + 9]), 1);
  }
  StoreLE32(block, r0 ^ k[0]);
  StoreLE32(block + 4, r1 ^ k[1]);
  StoreLE32(block + 8, r2 ^ k[2]);
  StoreLE32(block + 12, r3 ^ k[3]);
}
