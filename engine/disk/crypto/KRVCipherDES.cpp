// DES, triple DES, and triple DES on 24-byte blocks.
//
// A subkey set is 16 rounds x 8 six-bit groups, one byte each (128 bytes).
// The initial and final permutations and the S-box/P combination are table
// lookups built once from the standard's tables.
#include <cstring>

#include "engine/disk/crypto/KRVCipher.h"

namespace {

// Tables of the standard, bit positions numbered from 1 at the most
// significant bit.
constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// Entry q names the input bit that becomes output bit q + 1; the other permutation tables read the
// same way.
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// The first 28 entries form C, the rest D. Bits 8, 16, up to 64 do not occur, which is why parity
// has no effect.
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                              35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                              46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, one full turn of each half.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Each box is four rows of 16 values, stored one after the other.
constexpr uint8_t kSBox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7, 2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4, 3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6, 8,  5,  3,  15, 13, 0,  14, 9, 14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9, 8,  6,  4,  2,  1,  11, 10, 13, 7, 8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7, 1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0, 11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2, 12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// A bit permutation can be done byte by byte and the parts joined with OR, so eight lookups
// replace 64 single-bit moves. The S-box results are stored already permuted by P for the same
// reason.
struct TDesTables {
  uint64_t IP[8][256], FP[8][256];  // per input byte, the permuted 64-bit contribution
  uint32_t SP[8][64];               // S-box i on a six-bit group, then P

  TDesTables() {
    uint8_t fp[64];
    // Inverts the initial permutation: it takes output bit 1 from input bit 58, so the final one
    // takes output bit 58 from input bit 1 (fp[57] = 1).
    for (int q = 0; q < 64; ++q) fp[kIP[q] - 1] = static_cast<uint8_t>(q + 1);
    for (int byte = 0; byte < 8; ++byte)
      for (int v = 0; v < 256; ++v) {
        uint64_t in = static_cast<uint64_t>(v) << (56 - 8 * byte);
        IP[byte][v] = Permute64(in, kIP);
        FP[byte][v] = Permute64(in, fp);
      }
    for (int i = 0; i < 8; ++i)
      for (int x = 0; x < 64; ++x) {
        // The outer two bits choose the row, the middle four the column: x = 27 (011011) gives row
        // 1, column 13, which in the first box holds 5.
        int row = ((x >> 4) & 2) | (x & 1), col = (x >> 1) & 15;
        // Box 0 fills the top four bits, box 7 the lowest, so the eight results never share a bit.
        uint32_t s = static_cast<uint32_t>(kSBox[i][row * 16 + col]) << (28 - 4 * i);
        uint32_t p = 0;
        for (int q = 0; q < 32; ++q)
          if ((s >> (32 - kP[q])) & 1) p |= 1u << (31 - q);
        SP[i][x] = p;
      }
  }
  // Table positions count from 1 at the top bit, so position 58 is reached by a right shift of 6.
  static uint64_t Permute64(uint64_t in, const uint8_t* table) {
    uint64_t out = 0;
    for (int q = 0; q < 64; ++q)
      if ((in >> (64 - table[q])) & 1) out |= uint64_t{1} << (63 - q);
    return out;
  }
};

const TDesTables& Tables() {
  // The tables are built on the first use and shared by all DES objects; they are only read
  // afterwards.
  static const TDesTables tables;
  return tables;
}

inline uint64_t ApplyPerm(const uint64_t (&t)[8][256], uint64_t x) {
  uint64_t r = 0;
  // Each table entry holds just the bits that come from its own byte, so OR joins them without
  // collisions.
  for (int b = 0; b < 8; ++b) r |= t[b][(x >> (56 - 8 * b)) & 255];
  return r;
}

uint64_t LoadBE64(const uint8_t* p) { return (uint64_t(LoadBE32(p)) << 32) | LoadBE32(p + 4); }
void StoreBE64(uint8_t* p, uint64_t v) {
  StoreBE32(p, static_cast<uint32_t>(v >> 32));
  StoreBE32(p + 4, static_cast<uint32_t>(v));
}

// The schedule is two subkey sets of 128 bytes, one for each direction.
constexpr TCipherClassInfo k1DESClass{
    "TCipher_1DES", 8, 8, 256, [](const std::string& password, TProtection* protection) -> TCipher* {
      auto* c = new TCipher_1DES(protection);
      if (!password.empty()) c->InitKey(password, nullptr);
      return c;
    }};
// Three keys with two subkey sets each take 6 * 128 = 768 bytes.
constexpr TCipherClassInfo k3DESClass{
    "TCipher_3DES", 8, 24, 768, [](const std::string& password, TProtection* protection) -> TCipher* {
      auto* c = new TCipher_3DES(protection);
      if (!password.empty()) c->InitKey(password, nullptr);
      return c;
    }};
constexpr TCipherClassInfo k3TDESClass{
    "TCipher_3TDES", 24, 24, 768, [](const std::string& password, TProtection* protection) -> TCipher* {
      auto* c = new TCipher_3TDES(protection);
      if (!password.empty()) c->InitKey(password, nullptr);
      return c;
    }};

// Known-answer block: key 0123456789ABCDEF on "Now is t" (the classic
// DES example), the rest zero.
const uint8_t kDESReference[32] = {0x3F, 0xA4, 0x0E, 0x8A, 0x98, 0x4D, 0x48, 0x15};

}  // namespace

// Produces both directions in one run, since DES decryption is encryption with the round keys in
// reverse order. Key bits pass through PC1 into two 28-bit halves, which are rotated before each
// round, and PC2 then picks that round's 48 bits.
void TCipher_1DES::MakeSubkeys(const uint8_t* key, uint8_t* enc, uint8_t* dec) {
  uint64_t k = LoadBE64(key);
  uint64_t cd = 0;  // 56 bits, C in the top 28
  for (int q = 0; q < 56; ++q)
    if ((k >> (64 - kPC1[q])) & 1) cd |= uint64_t{1} << (55 - q);
  uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFF, d = static_cast<uint32_t>(cd) & 0x0FFFFFFF;
  for (int round = 0; round < 16; ++round) {
    for (int s = 0; s < kShifts[round]; ++s) {
      // A rotation within 28 bits: bit 27 comes back as bit 0, and the mask removes what was
      // shifted past the top.
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    uint64_t joined = (uint64_t(c) << 28) | d;
    uint64_t sub = 0;  // 48 bits
    // Positions here count within the 56 joined bits, so position 1 is bit 55.
    for (int q = 0; q < 48; ++q)
      if ((joined >> (56 - kPC2[q])) & 1) sub |= uint64_t{1} << (47 - q);
    for (int g = 0; g < 8; ++g) {
      // Group 0 is the top six bits (shift 42), group 7 the lowest (shift 0), matching the order
      // of the S-boxes.
      auto group = static_cast<uint8_t>((sub >> (42 - 6 * g)) & 63);
      enc[round * 8 + g] = group;
      // The key of round 0 lands at offset 120, that of round 15 at offset 0.
      dec[(15 - round) * 8 + g] = group;
    }
  }
}

// Has no direction of its own: whether it encrypts or decrypts depends on the subkey set passed
// in.
void TCipher_1DES::DESBlock(uint8_t* block, const uint8_t* subkeys) {
  const TDesTables& t = Tables();
  uint64_t x = ApplyPerm(t.IP, LoadBE64(block));
  uint32_t l = static_cast<uint32_t>(x >> 32), r = static_cast<uint32_t>(x);
  for (int round = 0; round < 16; ++round) {
    const uint8_t* k = subkeys + round * 8;
    uint32_t f = 0;
    // The rotation does the work of the expansion step. For g = 0 a turn by 5 brings bits 32, 1,
    // 2, 3, 4, 5 of r into the low six; each further group starts four bits on, so neighbours
    // share two bits. For g = 7 the count is 33, the same as a turn by 1.
    for (int g = 0; g < 8; ++g) f ^= t.SP[g][(RotateLeft32(r, 4 * g + 5) & 63) ^ k[g]];
    uint32_t next = l ^ f;
    l = r;
    r = next;
  }
  // The halves go out exchanged, which undoes the swap of the last round. Without this, reversed
  // subkeys would not decrypt.
  StoreBE64(block, ApplyPerm(t.FP, (uint64_t(r) << 32) | l));
}

TCipherClass TCipher_1DES::Class() { return &k1DESClass; }
TCipherClass TCipher_1DES::ClassType() const { return Class(); }
const uint8_t* TCipher_1DES::ReferenceBlock() const { return kDESReference; }

void TCipher_1DES::Init(const void* key, int32_t keySize, const void* iv) {
  StartInit(keySize);
  // A key shorter than 8 bytes is filled up with zeros; StartInit has already limited the size to
  // 8, so the copy fits.
  uint8_t k[8] = {};
  if (keySize > 0) std::memcpy(k, key, static_cast<size_t>(keySize));
  auto* sched = reinterpret_cast<uint8_t*>(Schedule());
  // Encryption subkeys go first, decryption subkeys 128 bytes on, where DecryptBlock looks for
  // them.
  MakeSubkeys(k, sched, sched + 128);
  std::memset(k, 0, sizeof(k));
  FinishInit(iv);
}

void TCipher_1DES::EncryptBlock(uint8_t* block) { DESBlock(block, reinterpret_cast<uint8_t*>(Schedule())); }
void TCipher_1DES::DecryptBlock(uint8_t* block) { DESBlock(block, reinterpret_cast<uint8_t*>(Schedule()) + 128); }

TCipherClass TCipher_3DES::Class() { return &k3DESClass; }
TCipherClass TCipher_3DES::ClassType() const { return Class(); }
const uint8_t* TCipher_3DES::ReferenceBlock() const { return kDESReference; }

// Subkey sets in order: encrypt K1, decrypt K2, encrypt K3 (encryption),
// then decrypt K3, encrypt K2, decrypt K1 (decryption).
void TCipher_3DES::Init(const void* key, int32_t keySize, const void* iv) {
  StartInit(keySize);
  uint8_t k[24] = {};
  if (keySize > 0) std::memcpy(k, key, static_cast<size_t>(keySize));
  auto* s = reinterpret_cast<uint8_t*>(Schedule());
  // Sets 0 to 2 are the encryption stages and 3 to 5 the decryption stages. K1 encrypts in set 0
  // and is undone last, in set 5. The K2 call has its targets crossed because the middle stage
  // runs DES the other way round.
  MakeSubkeys(k, s + 0 * 128, s + 5 * 128);
  MakeSubkeys(k + 8, s + 4 * 128, s + 1 * 128);
  MakeSubkeys(k + 16, s + 2 * 128, s + 3 * 128);
  std::memset(k, 0, sizeof(k));
  FinishInit(iv);
}

void TCipher_3DES::EncryptBlock(uint8_t* block) {
  auto* s = reinterpret_cast<const uint8_t*>(Schedule());
  // With three equal keys the first two stages cancel out and the result is that of single DES.
  for (int stage = 0; stage < 3; ++stage) DESBlock(block, s + stage * 128);
}

void TCipher_3DES::DecryptBlock(uint8_t* block) {
  auto* s = reinterpret_cast<const uint8_t*>(Schedule());
  for (int stage = 3; stage < 6; ++stage) DESBlock(block, s + stage * 128);
}

// Init is inherited from TCipher_3DES, so both classes share one schedule layout. FinishInit
// reaches the 24-byte EncryptBlock below through the virtual call.
TCipherClass TCipher_3TDES::Class() { return &k3TDESClass; }
TCipherClass TCipher_3TDES::ClassType() const { return Class(); }
const uint8_t* TCipher_3TDES::ReferenceBlock() const { return kDESReference; }

namespace {

// Exchanges bytes 4-7 with bytes 8-11 (bytes 12-19 stay in place).
inline void ExchangeMiddle(uint8_t* block) {
  // Taken as 4-byte words, 0 1 2 3 4 5 becomes 0 2 1 3 4 5. Doing it twice restores the block, so
  // decryption uses the same exchange.
  uint8_t t[4];
  std::memcpy(t, block + 4, 4);
  std::memcpy(block + 4, block + 8, 4);
  std::memcpy(block + 8, t, 4);
}

}  // namespace

void TCipher_3TDES::EncryptBlock(uint8_t* block) {
  auto* s = reinterpret_cast<const uint8_t*>(Schedule());
  for (int stage = 0; stage < 3; ++stage) {
    // The exchange happens only between stages, twice in all, and carries data between the first
    // two DES blocks.
    if (stage > 0) ExchangeMiddle(block);
    for (int part = 0; part < 3; ++part) DESBlock(block + 8 * part, s + stage * 128);
  }
}

void TCipher_3TDES::DecryptBlock(uint8_t* block) {
  auto* s = reinterpret_cast<const uint8_t*>(Schedule());
  for (int stage = 3; stage < 6; ++stage) {
    // Encryption runs stage, exchange, stage, exchange, stage, so the exact reverse also has no
    // exchange before its first stage or after its last.
    if (stage > 3) ExchangeMiddle(block);
    for (int part = 0; part < 3; ++part) DESBlock(block + 8 * part, s + stage * 128);
  }
}
