// AES rounds on the AES instructions of x86 processors. Only the code below
// is compiled for the instruction-set extensions (target options), so the
// program still runs on every x86-64; the cipher calls it only when CPUID
// reports the instructions. The rounds are built twice: in the VEX encoding
// for CPUs with AVX (starting with vzeroupper, so neither they nor the
// legacy SSE code that follows pay for upper register halves some other
// 256-bit code left dirty), and in the legacy encoding for CPUs without.
// Where the CPU has the 256-bit or 512-bit AES instructions, runs of blocks
// are deciphered on the widest.
#include "engine/disk/crypto/KRVCipherRijndaelAesNi.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>

namespace krv_aes_vex {
// clang takes the target options as a function attribute.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx,aes"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx,aes")
#endif
#define ENTER_ROUNDS() _mm256_zeroupper()
#include "engine/disk/crypto/KRVCipherRijndaelAesNiRounds.inc"
#undef ENTER_ROUNDS
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
}  // namespace krv_aes_vex

namespace krv_aes_legacy {
// clang takes the target options as a function attribute.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse2,aes"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse2,aes")
#endif
#define ENTER_ROUNDS() ((void)0)
#include "engine/disk/crypto/KRVCipherRijndaelAesNiRounds.inc"
#undef ENTER_ROUNDS
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
}  // namespace krv_aes_legacy

namespace krv_aes_wide {
// Deciphering runs of blocks on the 256-bit AES instructions (VAES): two
// blocks an instruction, sixteen blocks side by side. The chain is applied
// per block in order, as in the 128-bit rounds, so both give the same bytes.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,aes,vaes"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,aes,vaes")
#endif

inline __m128i LoadBlock(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreBlock(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
#include "engine/disk/crypto/KRVCipherRijndaelAesNiTail.inc"
inline __m256i LoadPair(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void StorePair(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
// Two 16-byte blocks in one register, `low` first.
inline __m256i Pair(__m128i low, __m128i high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// Pairs of blocks deciphered side by side, so the latency of one
// instruction hides behind the next pair's. The loops over the pairs are
// unrolled, so each pair lives in a register.
constexpr int kPairs = 8;
#if defined(__clang__)
#define KRV_UNROLL_PAIRS _Pragma("clang loop unroll(full)")
#else
#define KRV_UNROLL_PAIRS _Pragma("GCC unroll 8")
#endif

void DecryptChain(const uint8_t* keys, int32_t rounds, TKRVAesChain mode, uint8_t* chainBlock, const uint8_t* in,
                  uint8_t* out, size_t blocks) {
  _mm256_zeroupper();
  __m128i k[15];
  __m256i k2[15];
  for (int32_t r = 0; r < 15; ++r) {
    k[r] = r <= rounds ? LoadBlock(keys + 16 * r) : _mm_setzero_si128();
    k2[r] = _mm256_broadcastsi128_si256(k[r]);
  }
  const bool ecb = mode == TKRVAesChain::ECB;
  __m128i f = ecb ? _mm_setzero_si128() : LoadBlock(chainBlock);
  size_t i = 0;
  for (; i + 2 * kPairs <= blocks; i += 2 * kPairs) {
    const uint8_t* p = in + 16 * i;
    __m256i x[kPairs];
    KRV_UNROLL_PAIRS
    for (int j = 0; j < kPairs; ++j) x[j] = _mm256_xor_si256(LoadPair(p + 32 * j), k2[0]);
    for (int32_t r = 1; r < rounds; ++r) {
      KRV_UNROLL_PAIRS
      for (int j = 0; j < kPairs; ++j) x[j] = _mm256_aesdec_epi128(x[j], k2[r]);
    }
    KRV_UNROLL_PAIRS
    for (int j = 0; j < kPairs; ++j) x[j] = _mm256_aesdeclast_epi128(x[j], k2[rounds]);
    uint8_t* q = out + 16 * i;
    // The cipher blocks are read again for the chain (`out` may be `in`:
    // nothing is stored before), rather than held through the rounds.
    __m256i c[kPairs];
    if (!ecb) {
      KRV_UNROLL_PAIRS
      for (int j = 0; j < kPairs; ++j) c[j] = LoadPair(p + 32 * j);
    }
    if (mode == TKRVAesChain::CBC) {
      // The chain block before each block: the cipher block before it.
      x[0] = _mm256_xor_si256(x[0], Pair(f, _mm256_castsi256_si128(c[0])));
      KRV_UNROLL_PAIRS
      for (int j = 1; j < kPairs; ++j) x[j] = _mm256_xor_si256(x[j], _mm256_permute2x128_si256(c[j - 1], c[j], 0x21));
      f = _mm256_extracti128_si256(c[kPairs - 1], 1);
    } else if (!ecb) {
      // DoubleXor: the chain block runs on, each cipher block xored in.
      KRV_UNROLL_PAIRS
      for (int j = 0; j < kPairs; ++j) {
        const __m128i g0 = f;
        const __m128i g1 = _mm_xor_si128(g0, _mm256_castsi256_si128(c[j]));
        f = _mm_xor_si128(g1, _mm256_extracti128_si256(c[j], 1));
        x[j] = _mm256_xor_si256(x[j], Pair(g0, g1));
      }
    }
    KRV_UNROLL_PAIRS
    for (int j = 0; j < kPairs; ++j) StorePair(q + 32 * j, x[j]);
  }
  DecryptTail(k, rounds, mode, f, in, out, i, blocks);
  if (!ecb) StoreBlock(chainBlock, f);
  // Legacy SSE code may follow: the upper halves are left clean.
  _mm256_zeroupper();
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
}  // namespace krv_aes_wide

namespace krv_aes_wide512 {
// The same on the 512-bit AES instructions (VAES with AVX-512): four
// blocks an instruction, thirty-two side by side.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,aes,vaes"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,aes,vaes")
#endif

inline __m128i LoadBlock(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreBlock(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
#include "engine/disk/crypto/KRVCipherRijndaelAesNiTail.inc"
inline __m512i LoadQuad(const uint8_t* p) { return _mm512_loadu_si512(p); }
inline void StoreQuad(uint8_t* p, __m512i v) { _mm512_storeu_si512(p, v); }
// The zero-masked forms below leave nothing undefined (the plain ones pass
// an undefined register the compiler warns about).
inline __m512i Broadcast(__m128i block) { return _mm512_maskz_broadcast_i32x4(0xFFFF, block); }
inline __m128i TopBlock(__m512i v) { return _mm512_maskz_extracti32x4_epi32(0xF, v, 3); }
// `v`'s blocks moved up by `Lanes` places, the places below from `low`'s
// top blocks: [low3, v0, v1, v2] for one place.
template <int Lanes>
inline __m512i UpFrom(__m512i v, __m512i low) {
  return _mm512_maskz_alignr_epi64(0xFF, v, low, 8 - 2 * Lanes);
}

constexpr int kQuads = 8;
#if defined(__clang__)
#define KRV_UNROLL_QUADS _Pragma("clang loop unroll(full)")
#else
#define KRV_UNROLL_QUADS _Pragma("GCC unroll 8")
#endif

void DecryptChain(const uint8_t* keys, int32_t rounds, TKRVAesChain mode, uint8_t* chainBlock, const uint8_t* in,
                  uint8_t* out, size_t blocks) {
  __m128i k[15];
  __m512i k4[15];
  for (int32_t r = 0; r < 15; ++r) {
    k[r] = r <= rounds ? LoadBlock(keys + 16 * r) : _mm_setzero_si128();
    k4[r] = Broadcast(k[r]);
  }
  const bool ecb = mode == TKRVAesChain::ECB;
  __m128i f = ecb ? _mm_setzero_si128() : LoadBlock(chainBlock);
  const __m512i zero = _mm512_setzero_si512();
  size_t i = 0;
  for (; i + 4 * kQuads <= blocks; i += 4 * kQuads) {
    const uint8_t* p = in + 16 * i;
    __m512i x[kQuads];
    KRV_UNROLL_QUADS
    for (int j = 0; j < kQuads; ++j) x[j] = _mm512_xor_si512(LoadQuad(p + 64 * j), k4[0]);
    for (int32_t r = 1; r < rounds; ++r) {
      KRV_UNROLL_QUADS
      for (int j = 0; j < kQuads; ++j) x[j] = _mm512_aesdec_epi128(x[j], k4[r]);
    }
    KRV_UNROLL_QUADS
    for (int j = 0; j < kQuads; ++j) x[j] = _mm512_aesdeclast_epi128(x[j], k4[rounds]);
    uint8_t* q = out + 16 * i;
    // The cipher blocks are read again for the chain (`out` may be `in`:
    // nothing is stored before), rather than held through the rounds.
    __m512i c[kQuads];
    if (!ecb) {
      KRV_UNROLL_QUADS
      for (int j = 0; j < kQuads; ++j) c[j] = LoadQuad(p + 64 * j);
    }
    if (mode == TKRVAesChain::CBC) {
      // The chain block before each block: the cipher block before it.
      x[0] = _mm512_xor_si512(x[0], UpFrom<1>(c[0], Broadcast(f)));
      KRV_UNROLL_QUADS
      for (int j = 1; j < kQuads; ++j) x[j] = _mm512_xor_si512(x[j], UpFrom<1>(c[j], c[j - 1]));
      f = TopBlock(c[kQuads - 1]);
    } else if (!ecb) {
      // DoubleXor: the chain block before each block is the one before the
      // quad xored with every cipher block of the quad before it.
      KRV_UNROLL_QUADS
      for (int j = 0; j < kQuads; ++j) {
        const __m512i upTo1 = _mm512_xor_si512(c[j], UpFrom<1>(c[j], zero));
        const __m512i upTo = _mm512_xor_si512(upTo1, UpFrom<2>(upTo1, zero));  // c0, c0^c1, ... c0^..^c3
        const __m512i before = _mm512_xor_si512(Broadcast(f), UpFrom<1>(upTo, zero));
        x[j] = _mm512_xor_si512(x[j], before);
        f = _mm_xor_si128(f, TopBlock(upTo));
      }
    }
    KRV_UNROLL_QUADS
    for (int j = 0; j < kQuads; ++j) StoreQuad(q + 64 * j, x[j]);
  }
  DecryptTail(k, rounds, mode, f, in, out, i, blocks);
  if (!ecb) StoreBlock(chainBlock, f);
  // Legacy SSE code may follow: the upper halves are left clean.
  _mm256_zeroupper();
}

#undef KRV_UNROLL_QUADS
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
}  // namespace krv_aes_wide512

namespace {

bool gForceLegacy = false;
bool gForceNarrow = false;
bool gForceNo512 = false;

// Whether the CPU has the wide AES instructions (VAES). Not every compiler
// knows "vaes" as a feature name: the bit is read from the CPU's leaf 7
// (ECX bit 9).
bool VaesBit() {
  static const bool bit = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1u << 9)) != 0;
  }();
  return bit;
}

// "avx512f" and "avx2" also say the system keeps the 512-bit and the
// 256-bit registers.
bool HasVaes512() {
  static const bool vaes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 && VaesBit();
  }();
  return vaes && !gForceLegacy && !gForceNarrow && !gForceNo512;
}

bool HasVaes() {
  static const bool vaes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && VaesBit();
  }();
  return vaes && !gForceLegacy && !gForceNarrow;
}

bool HasAvx() {
  static const bool avx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
  }();
  return avx && !gForceLegacy;
}

}  // namespace

void KRVAesInstructionsForceLegacyEncoding(bool on) { gForceLegacy = on; }

void KRVAesInstructionsForceNarrow(bool on) { gForceNarrow = on; }

void KRVAesInstructionsForceNo512(bool on) { gForceNo512 = on; }

bool KRVAesInstructionsAvailable() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") != 0;
  }();
  return available;
}

void KRVAesInstructionsEncrypt(const uint8_t* keys, int32_t rounds, uint8_t* block) {
  if (HasAvx()) return krv_aes_vex::EncryptOne(keys, rounds, block);
  krv_aes_legacy::EncryptOne(keys, rounds, block);
}

void KRVAesInstructionsDecrypt(const uint8_t* keys, int32_t rounds, uint8_t* block) {
  if (HasAvx()) return krv_aes_vex::DecryptOne(keys, rounds, block);
  krv_aes_legacy::DecryptOne(keys, rounds, block);
}

void KRVAesInstructionsEncryptChain(const uint8_t* keys, int32_t rounds, TKRVAesChain chain, uint8_t* chainBlock,
                                    const uint8_t* in, uint8_t* out, size_t blocks) {
  if (HasAvx()) return krv_aes_vex::EncryptChain(keys, rounds, chain, chainBlock, in, out, blocks);
  krv_aes_legacy::EncryptChain(keys, rounds, chain, chainBlock, in, out, blocks);
}

void KRVAesInstructionsDecryptChain(const uint8_t* keys, int32_t rounds, TKRVAesChain chain, uint8_t* chainBlock,
                                    const uint8_t* in, uint8_t* out, size_t blocks) {
  if (HasVaes512()) return krv_aes_wide512::DecryptChain(keys, rounds, chain, chainBlock, in, out, blocks);
  if (HasVaes()) return krv_aes_wide::DecryptChain(keys, rounds, chain, chainBlock, in, out, blocks);
  if (HasAvx()) return krv_aes_vex::DecryptChain(keys, rounds, chain, chainBlock, in, out, blocks);
  krv_aes_legacy::DecryptChain(keys, rounds, chain, chainBlock, in, out, blocks);
}

void KRVAesInstructionsEncryptChains4(const uint8_t* keys, int32_t rounds, TKRVAesChain chain, uint8_t* chainBlocks,
                                      uint8_t* const* buffers, size_t blocks) {
  if (HasAvx()) return krv_aes_vex::EncryptChains4(keys, rounds, chain, chainBlocks, buffers, blocks);
  krv_aes_legacy::EncryptChains4(keys, rounds, chain, chainBlocks, buffers, blocks);
}

#else

void KRVAesInstructionsForceLegacyEncoding(bool) {}
void KRVAesInstructionsForceNarrow(bool) {}
void KRVAesInstructionsForceNo512(bool) {}
bool KRVAesInstructionsAvailable() { return false; }
void KRVAesInstructionsEncrypt(const uint8_t*, int32_t, uint8_t*) {}
void KRVAesInstructionsDecrypt(const uint8_t*, int32_t, uint8_t*) {}
void KRVAesInstructionsEncryptChain(const uint8_t*, int32_t, TKRVAesChain, uint8_t*, const uint8_t*, uint8_t*, size_t) {}
void KRVAesInstructionsDecryptChain(const uint8_t*, int32_t, TKRVAesChain, uint8_t*, const uint8_t*, uint8_t*, size_t) {}
void KRVAesInstructionsEncryptChains4(const uint8_t*, int32_t, TKRVAesChain, uint8_t*, uint8_t* const*, size_t) {}

#endif
