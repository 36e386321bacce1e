/*
 * Computes MD4, RIPEMD-128 and RIPEMD-256 digests and uses a running digest to scramble, wipe or
 * XOR buffers passing through a protection chain. BeginAction resets the hash, ProcessChunk feeds
 * or transforms data, and EndAction either finishes the digest or resets. Update gathers input
 * into 64-byte blocks for the virtual Compress, which folds them into FState; Finish pads,
 * compresses the rest and copies FState to FDigest. Finish leaves FState and FByteCount as they
 * are, so a new message needs Reset first, while ProcessChunk relies on carrying on without one.
 */
#include "engine/disk/crypto/KRVHash.h"

#include <algorithm>
#include <cstring>

// ---------------------------------------------------------------------------
// THash

const uint8_t* THash::ReferenceBlock() const { return BaseReferenceBlock(); }

// The base hands out the shared constant block, which must not be written. DigestSize() is 0 here,
// so RandomFill in BeginAction writes nothing; a hash with a nonzero size must override this with
// its own buffer.
uint8_t* THash::DigestBytes() { return const_cast<uint8_t*>(BaseReferenceBlock()); }

// Resetting first gives every action the same starting state, which is what lets a decrypt pass
// regenerate the keystream of the encrypt pass.
void THash::BeginAction(TProtectionAction action) {
  Reset();
  if (action == ActWipe) RandomFill(RandomSeed(), DigestBytes(), DigestSize());
  TProtection::BeginAction(action);
}

void THash::EndAction(TProtectionAction action) {
  TProtection::EndAction(action);
  // After a digest pass the result must stay readable in DigestBytes, so the hash is finished; the
  // other actions drop their running state.
  if (action == ActDigest)
    Finish();
  else
    Reset();
}

// The inner protection runs before this hash, except on decrypt, where it runs after, so that a
// chain is undone in the reverse order. The inner object is still called when this hash has the
// action disabled.
void THash::ProcessChunk(uint8_t* buffer, int32_t size, TProtectionAction action) {
  if (action != ActDecrypt) TProtection::ProcessChunk(buffer, size, action);
  if (ActionEnabled(action) && buffer != nullptr) {
    const int32_t digestSize = DigestSize();
    if (action == ActDigest) {
      Update(buffer, size);
    } else if (digestSize > 0) {
      // Pieces restart with each call: with a 16-byte digest, 40 bytes split into 16, 16 and 8,
      // and the last 8 digest bytes go unused. Both directions must therefore cut the data alike
      // unless chunk sizes are multiples of the digest size.
      for (int32_t pos = 0; pos < size; pos += digestSize) {
        int32_t n = std::min(digestSize, size - pos);
        if (action == ActScramble || action == ActWipe) {
          // No Reset happens between pieces, so a piece's digest also depends on the pieces before
          // it.
          Update(buffer + pos, n);
          Finish();
          std::memcpy(buffer + pos, DigestBytes(), static_cast<size_t>(n));
        } else {
          // Holds a whole digest, so DigestSize() may not exceed 64. The first keystream piece
          // comes from hashing the initial words that Reset stored in the digest.
          uint8_t previous[64];
          std::memcpy(previous, DigestBytes(), static_cast<size_t>(digestSize));
          Update(previous, digestSize);
          Finish();
          XorBuffers(buffer + pos, DigestBytes(), n, buffer + pos);
        }
      }
    }
  }
  if (action == ActDecrypt && buffer != nullptr) TProtection::ProcessChunk(buffer, size, action);
}

// ---------------------------------------------------------------------------
// THash_MD4: buffering and padding

namespace {

// n must be 1 to 31, since 0 would shift by 32, which is undefined; the rotation amounts used
// below run from 3 to 19.
constexpr uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The size here repeats DigestSize() of the class and must agree with it. Create returns an object
// with reference count 0, which the caller takes over.
constexpr THashClassInfo kMD4Class{"THash_MD4", 16, [] { return static_cast<THash*>(new THash_MD4()); }};
constexpr THashClassInfo kRipeMD128Class{"THash_RipeMD128", 16,
                                         [] { return static_cast<THash*>(new THash_RipeMD128()); }};
constexpr THashClassInfo kRipeMD256Class{"THash_RipeMD256", 32,
                                         [] { return static_cast<THash*>(new THash_RipeMD256()); }};

// Known-answer blocks: the digests of the three-letter message "abc".
const uint8_t kMD4Reference[16] = {0xA4, 0x48, 0x01, 0x7A, 0xAF, 0x21, 0xD8, 0x52,
                                   0x5F, 0xC1, 0x0A, 0xE8, 0x7A, 0xA6, 0x72, 0x9D};
const uint8_t kRipeMD128Reference[16] = {0xC1, 0x4A, 0x12, 0x19, 0x9C, 0x66, 0xE4, 0xBA,
                                         0x84, 0x63, 0x6B, 0x0F, 0x69, 0x14, 0x4C, 0x77};
const uint8_t kRipeMD256Reference[32] = {0xAF, 0xBD, 0x6E, 0x22, 0x8B, 0x9D, 0x8C, 0xBB, 0xCE, 0xF5, 0xCA,
                                         0x2D, 0x03, 0xE6, 0xDB, 0xA1, 0x0A, 0xC0, 0xBC, 0x7D, 0xCB, 0xE4,
                                         0x68, 0x0E, 0x1E, 0x42, 0xD2, 0xE9, 0x75, 0x45, 0x9B, 0x65};

}  // namespace

THashClass THash_MD4::Class() { return &kMD4Class; }
THashClass THash_RipeMD128::Class() { return &kRipeMD128Class; }
THashClass THash_RipeMD256::Class() { return &kRipeMD256Class; }

const uint8_t* THash_MD4::ReferenceBlock() const { return kMD4Reference; }
const uint8_t* THash_RipeMD128::ReferenceBlock() const { return kRipeMD128Reference; }
const uint8_t* THash_RipeMD256::ReferenceBlock() const { return kRipeMD256Reference; }

THash_MD4::~THash_MD4() {
  // Volatile keeps the compiler from dropping these stores to memory that is about to die.
  volatile uint8_t* d = FDigest;
  for (size_t i = 0; i < sizeof(FDigest); ++i) d[i] = 0;
  volatile uint32_t* s = FState;
  for (size_t i = 0; i < 10; ++i) s[i] = 0;
}

// Compress for MD4 and RIPEMD-128 uses just the first four words; the others fill up the ten-word
// state shared with RIPEMD-256.
void THash_MD4::LoadInitialState() {
  static const uint32_t init[10] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0,
                                    0x76543210, 0xFEDCBA98, 0x89ABCDEF, 0x01234567, 0x3C2D1E0F};
  std::memcpy(FState, init, sizeof(FState));
}

// Words 0 to 3 start the left line and 4 to 7 the right line, so the second group must begin at
// index 4, unlike in the MD4 table.
void THash_RipeMD256::LoadInitialState() {
  static const uint32_t init[10] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0x76543210,
                                    0xFEDCBA98, 0x89ABCDEF, 0x01234567, 0x01234567, 0x3C2D1E0F};
  std::memcpy(FState, init, sizeof(FState));
}

// Called from the THash_MD4 constructor, this reaches the MD4 LoadInitialState even for a
// descendant, so a class with its own initial words must call Reset again in its constructor, as
// THash_RipeMD256 does.
void THash_MD4::Reset() {
  std::memset(FBlockBuffer, 0, sizeof(FBlockBuffer));
  LoadInitialState();
  FByteCount = 0;
  StoreDigest();
}

void THash_MD4::StoreDigest() {
  for (int i = 0; i < 10; ++i) StoreLE32(FDigest + 4 * i, FState[i]);
}

// FByteCount modulo 64 is the fill of FBlockBuffer, and stays right across the wrap because 2^32
// is a multiple of 64. With 50 bytes held and 100 arriving, 14 complete the block, 64 are
// compressed straight from the input and 22 are kept; 150 modulo 64 is 22.
void THash_MD4::Update(const void* data, int32_t size) {
  if (size <= 0 || data == nullptr) return;
  auto p = static_cast<const uint8_t*>(data);
  const auto previous = static_cast<uint32_t>(FByteCount);
  FByteCount = static_cast<int32_t>(previous + static_cast<uint32_t>(size));
  int32_t r = static_cast<int32_t>(previous % 64);
  if (r > 0) {
    if (size < 64 - r) {
      std::memcpy(FBlockBuffer + r, p, static_cast<size_t>(size));
      return;
    }
    std::memcpy(FBlockBuffer + r, p, static_cast<size_t>(64 - r));
    Compress(FBlockBuffer);
    p += 64 - r;
    size -= 64 - r;
  }
  while (size >= 64) {
    Compress(p);
    p += 64;
    size -= 64;
  }
  if (size > 0) std::memcpy(FBlockBuffer, p, static_cast<size_t>(size));
}

void THash_MD4::Finish() {
  const auto count = static_cast<uint32_t>(FByteCount);
  uint32_t i = count % 64;
  FBlockBuffer[i++] = 0x80;
  // The length needs the last 8 bytes. A 55-byte tail plus the 0x80 mark ends at 56 and fits; a
  // 56-byte tail ends at 57, so this block is zero-filled and compressed and the length goes into
  // a second one.
  if (i > 56) {
    std::memset(FBlockBuffer + i, 0, 64 - i);
    Compress(FBlockBuffer);
    i = 0;
  }
  std::memset(FBlockBuffer + i, 0, 64 - i);
  StoreLE32(FBlockBuffer + 56, count * 8u);  // the bit count keeps its low 32 bits only
  StoreLE32(FBlockBuffer + 60, 0);
  Compress(FBlockBuffer);
  // An Update without Reset writes at FByteCount modulo 64, so the bytes below that offset must be
  // a known value, here zero.
  std::memset(FBlockBuffer, 0, sizeof(FBlockBuffer));
  StoreDigest();
}

// ---------------------------------------------------------------------------
// Compression functions

namespace {

inline uint32_t F1(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
// Bitwise choice: y where x is 1, z where x is 0. F4 chooses by z instead, taking x where z is 1.
inline uint32_t F2(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t F3(uint32_t x, uint32_t y, uint32_t z) { return (x | ~y) ^ z; }
inline uint32_t F4(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }

// RIPEMD word order and rotation amounts, left line then right line.
constexpr uint8_t kRL[64] = {0, 1, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                             7, 4, 13, 1,  10, 6,  15, 3,  12, 0,  9,  5,  2,  14, 11, 8,
                             3, 10, 14, 4, 9,  15, 8,  1,  2,  7,  0,  6,  13, 11, 5,  12,
                             1, 9, 11, 10, 0,  8,  12, 4,  13, 3,  7,  15, 14, 5,  6,  2};
// Each row serves one round and is a permutation of 0 to 15, so a round takes every message word
// once.
constexpr uint8_t kRR[64] = {5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                             6,  11, 3,  7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                             15, 5,  1,  3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                             8,  6,  4,  1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14};
constexpr uint8_t kSL[64] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
                             7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                             11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                             11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12};
constexpr uint8_t kSR[64] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
                             9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
                             9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
                             15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8};
constexpr uint32_t kKL[4] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC};
constexpr uint32_t kKR[4] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x00000000};

inline uint32_t LeftF(int round, uint32_t x, uint32_t y, uint32_t z) {
  switch (round) {
    case 0: return F1(x, y, z);
    case 1: return F2(x, y, z);
    case 2: return F3(x, y, z);
    default: return F4(x, y, z);
  }
}
// The right line runs through the same four functions in reverse order, F4 first and F1 last.
inline uint32_t RightF(int round, uint32_t x, uint32_t y, uint32_t z) { return LeftF(3 - round, x, y, z); }

// One round (sixteen steps) of both RIPEMD lines on (a,b,c,d) and (aa,bb,cc,dd).
// The loop over a constant round index lets the compiler unroll and fold the
// step tables.
template <int Round>
inline void RipeRound(const uint32_t* x, uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& aa,
                      uint32_t& bb, uint32_t& cc, uint32_t& dd) {
  for (int j = Round * 16; j < Round * 16 + 16; ++j) {
    // The values move between the registers instead of the names. At j = 16 the left line adds
    // x[7] and rotates by 7, while the right line adds x[6] and rotates by 9.
    uint32_t t = Rol(a + LeftF(Round, b, c, d) + x[kRL[j]] + kKL[Round], kSL[j]);
    a = d;
    d = c;
    c = b;
    b = t;
    t = Rol(aa + RightF(Round, bb, cc, dd) + x[kRR[j]] + kKR[Round], kSR[j]);
    aa = dd;
    dd = cc;
    cc = bb;
    bb = t;
  }
}

inline void LoadBlock(const uint8_t* block, uint32_t* x) {
  for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
}

}  // namespace

void THash_MD4::Compress(const uint8_t* block) {
  uint32_t x[16];
  LoadBlock(block, x);
  uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3];
  static constexpr int s1[4] = {3, 7, 11, 19}, s2[4] = {3, 5, 9, 13}, s3[4] = {3, 9, 11, 15};
  // Rounds two and three read the words in other orders: o2 walks a 4 by 4 grid by columns, o3
  // reverses the four index bits, so step 1 takes word 8.
  static constexpr int o2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  static constexpr int o3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (int i = 0; i < 16; ++i) {
    uint32_t t = Rol(a + F2(b, c, d) + x[i], s1[i & 3]);
    a = d, d = c, c = b, b = t;
  }
  for (int i = 0; i < 16; ++i) {
    // Majority function: a bit is set where at least two of b, c and d have it.
    uint32_t t = Rol(a + ((b & c) | (b & d) | (c & d)) + x[o2[i]] + 0x5A827999u, s2[i & 3]);
    a = d, d = c, c = b, b = t;
  }
  for (int i = 0; i < 16; ++i) {
    uint32_t t = Rol(a + F1(b, c, d) + x[o3[i]] + 0x6ED9EBA1u, s3[i & 3]);
    a = d, d = c, c = b, b = t;
  }
  FState[0] += a;
  FState[1] += b;
  FState[2] += c;
  FState[3] += d;
}

void THash_RipeMD128::Compress(const uint8_t* block) {
  uint32_t x[16];
  LoadBlock(block, x);
  uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3];
  uint32_t aa = a, bb = b, cc = c, dd = d;
  RipeRound<0>(x, a, b, c, d, aa, bb, cc, dd);
  RipeRound<1>(x, a, b, c, d, aa, bb, cc, dd);
  RipeRound<2>(x, a, b, c, d, aa, bb, cc, dd);
  RipeRound<3>(x, a, b, c, d, aa, bb, cc, dd);
  // The two lines are cross-added into the rotated old state. The new word 0 waits in t because
  // the old FState[0] is still needed for FState[3].
  uint32_t t = FState[1] + c + dd;
  FState[1] = FState[2] + d + aa;
  FState[2] = FState[3] + a + bb;
  FState[3] = FState[0] + b + cc;
  FState[0] = t;
}

void THash_RipeMD256::Compress(const uint8_t* block) {
  uint32_t x[16];
  LoadBlock(block, x);
  uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3];
  uint32_t aa = FState[4], bb = FState[5], cc = FState[6], dd = FState[7];
  RipeRound<0>(x, a, b, c, d, aa, bb, cc, dd);
  // One register pair is exchanged after each round; without these swaps the two halves would
  // never influence each other, as no cross-addition follows at the end.
  std::swap(a, aa);
  RipeRound<1>(x, a, b, c, d, aa, bb, cc, dd);
  std::swap(b, bb);
  RipeRound<2>(x, a, b, c, d, aa, bb, cc, dd);
  std::swap(c, cc);
  RipeRound<3>(x, a, b, c, d, aa, bb, cc, dd);
  std::swap(d, dd);
  FState[0] += a;
  FState[1] += b;
  FState[2] += c;
  FState[3] += d;
  FState[4] += aa;
  FState[5] += bb;
  FState[6] += cc;
  FState[7] += dd;
}
