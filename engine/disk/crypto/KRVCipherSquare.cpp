// Square: 16-byte blocks as a 4x4 byte matrix (row i = bytes 4i..4i+3),
// 8 rounds of theta (rows times c(x) = 2 + x + x^2 + 3x^3 mod x^4 + 1),
// gamma (the S-box), pi (transposition) and key addition, over
// GF(2^8) mod x^8+x^7+x^6+x^5+x^4+x^2+1.
//
// Schedule: nine encryption round keys (theta applied to the first eight,
// which lets theta run before the key addition) then the nine raw round
// keys for decryption.
#include <cstring>

#include "engine/disk/crypto/KRVCipher.h"

namespace {

constexpr uint16_t kSquarePoly = 0x1F5;

struct TSquareTables {
  uint8_t S[256], Si[256];
  uint8_t Exp[256], Log[256];
  uint8_t Theta[4], InvTheta[4];  // coefficients c0..c3 of c(x) and its inverse
  // Row tables: T[k][x] = contribution of byte k of a row with value x to
  // the whole row under theta (bytes packed little-endian, byte j = out j).
  uint32_t T[4][256], TI[4][256];

  TSquareTables() {
    uint16_t x = 1;
    for (int i = 0; i < 255; ++i) {
      Exp[i] = static_cast<uint8_t>(x);
      Log[x] = static_cast<uint8_t>(i);
      x <<= 1;
      if (x & 0x100) x ^= kSquarePoly;
    }
    Exp[255] = Exp[0];
    Log[0] = 0;
    // S-box: the multiplicative inverse, then the affine map whose rows are
    // the masks below (output bit 7 - t is the parity of input & mask t),
    // plus the constant B1.
    static const uint8_t mask[8] = {0xD6, 0x7B, 0x3D, 0x1F, 0x0F, 0x05, 0x03, 0x01};
    for (int i = 0; i < 256; ++i) {
      uint8_t inv = i < 2 ? static_cast<uint8_t>(i) : Exp[(255 - Log[i]) % 255];
      uint8_t out = 0;
      for (int t = 0; t < 8; ++t) out |= static_cast<uint8_t>(__builtin_parity(inv & mask[t]) << (7 - t));
      out ^= 0xB1;
      S[i] = out;
      Si[out] = static_cast<uint8_t>(i);
    }
    Theta[0] = 2, Theta[1] = 1, Theta[2] = 1, Theta[3] = 3;
    InvertCirculant();
    for (int k = 0; k < 4; ++k)
      for (int v = 0; v < 256; ++v) {
        uint32_t w = 0, wi = 0;
        for (int j = 0; j < 4; ++j) {
          w |= static_cast<uint32_t>(Mul(Theta[(j - k) & 3], static_cast<uint8_t>(v))) << (8 * j);
          wi |= static_cast<uint32_t>(Mul(InvTheta[(j - k) & 3], static_cast<uint8_t>(v))) << (8 * j);
        }
        T[k][v] = w;
        TI[k][v] = wi;
      }
  }

  uint8_t Mul(uint8_t a, uint8_t b) const { return (a && b) ? Exp[(Log[a] + Log[b]) % 255] : 0; }
  uint8_t Inv(uint8_t a) const { return a ? Exp[(255 - Log[a]) % 255] : 0; }

  // Gauss-Jordan on the circulant matrix of c(x); its inverse is circulant,
  // so the first row gives the inverse polynomial's coefficients.
  void InvertCirculant() {
    uint8_t a[4][8] = {};
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) a[i][j] = Theta[(j - i) & 3];
      a[i][4 + i] = 1;
    }
    for (int col = 0; col < 4; ++col) {
      int pivot = col;
      while (a[pivot][col] == 0) ++pivot;
      for (int j = 0; j < 8; ++j) std::swap(a[col][j], a[pivot][j]);
      uint8_t inv = Inv(a[col][col]);
      for (int j = 0; j < 8; ++j) a[col][j] = Mul(a[col][j], inv);
      for (int r = 0; r < 4; ++r)
        if (r != col && a[r][col] != 0) {
          uint8_t factor = a[r][col];
          for (int j = 0; j < 8; ++j) a[r][j] ^= Mul(factor, a[col][j]);
        }
    }
    for (int j = 0; j < 4; ++j) InvTheta[j] = a[0][4 + j];
  }
};

const TSquareTables& Tables() {
  static const TSquareTables tables;
  return tables;
}

// Theta (or its inverse) on all four rows of a 16-byte state.
void ApplyTheta(const uint32_t (&t)[4][256], uint8_t* state) {
  for (int i = 0; i < 4; ++i) {
    uint8_t* row = state + 4 * i;
    StoreLE32(row, t[0][row[0]] ^ t[1][row[1]] ^ t[2][row[2]] ^ t[3][row[3]]);
  }
}

// Pi then gamma (or the reverse; they commute): transpose and substitute.
void TransposeSubstitute(const uint8_t* sbox, uint8_t* state) {
  uint8_t out[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out[4 * j + i] = sbox[state[4 * i + j]];
  std::memcpy(state, out, 16);
}

constexpr TCipherClassInfo kSquareClass{
    "TCipher_Square", 16, 16, 288, [](const std::string& password, TProtection* protection) -> TCipher* {
      auto* c = new TCipher_Square(protection);
      if (!password.empty()) c->InitKey(password, nullptr);
      return c;
    }};

const uint8_t kSquareReference[32] = {0x53, 0x71, 0x75, 0x61, 0x72, 0x65};

}  // namespace

TCipherClass TCipher_Square::Class() { return &kSquareClass; }
TCipherClass TCipher_Square::ClassType() const { return Class(); }
const uint8_t* TCipher_Square::ReferenceBlock() const { return kSquareReference; }

void TCipher_Square::Init(const void* key, int32_t keySize, const void* iv) {
  StartInit(keySize);
  const TSquareTables& t = Tables();
  auto* sched = reinterpret_cast<uint8_t*>(Schedule());
  uint8_t* enc = sched;         // 9 x 16 bytes
  uint8_t* dec = sched + 144;   // 9 x 16 bytes, raw k^0..k^8
  std::memset(dec, 0, 16);
  if (keySize > 0) std::memcpy(dec, key, static_cast<size_t>(keySize));
  uint8_t offset = 1;
  for (int r = 1; r <= 8; ++r) {
    const uint8_t* prev = dec + 16 * (r - 1);
    uint8_t* cur = dec + 16 * r;
    // Row 0: previous row 0 xor previous row 3 rotated by one byte xor the
    // round constant; each further row chains on the one before.
    for (int j = 0; j < 4; ++j) cur[j] = prev[j] ^ prev[12 + ((j + 1) & 3)];
    cur[0] ^= offset;
    offset = t.Mul(offset, 2);
    for (int i = 1; i < 4; ++i)
      for (int j = 0; j < 4; ++j) cur[4 * i + j] = prev[4 * i + j] ^ cur[4 * (i - 1) + j];
  }
  std::memcpy(enc, dec, 144);
  for (int r = 0; r < 8; ++r) ApplyTheta(t.T, enc + 16 * r);
  FinishInit(iv);
}

void TCipher_Square::EncryptBlock(uint8_t* block) {
  const TSquareTables& t = Tables();
  const auto* enc = reinterpret_cast<const uint8_t*>(Schedule());
  XorBuffers(block, enc, 16, block);
  for (int r = 1; r <= 8; ++r) {
    TransposeSubstitute(t.S, block);
    if (r < 8) ApplyTheta(t.T, block);
    XorBuffers(block, enc + 16 * r, 16, block);
  }
}

void TCipher_Square::DecryptBlock(uint8_t* block) {
  const TSquareTables& t = Tables();
  const auto* dec = reinterpret_cast<const uint8_t*>(Schedule()) + 144;
  for (int r = 8; r >= 1; --r) {
    XorBuffers(block, dec + 16 * r, 16, block);
    TransposeSubstitute(t.Si, block);
    ApplyTheta(t.TI, block);
  }
  XorBuffers(block, dec, 16, block);
  ApplyTheta(t.T, block);
}
