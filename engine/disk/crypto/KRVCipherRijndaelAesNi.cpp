// AES rounds on the AES instructions of x86 processors. Only the code below
// is compiled for the instruction-set extensions (target options), so the
// program still runs on every x86-64; the cipher calls it only when CPUID
// reports the instructions. The rounds are built twice: in the VEX encoding
// for CPUs with AVX (starting with vzeroupper, so neither they nor the
// legacy SSE code that follows pay for upper register halves some other
// 256-bit code left dirty), and in the legacy encoding for CPUs without.
#include "engine/disk/crypto/KRVCipherRijndaelAesNi.h"

#if defined(__x86_64__) || defined(__i386__)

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

namespace {

bool gForceLegacy = false;

bool HasAvx() {
  static const bool avx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
  }();
  return avx && !gForceLegacy;
}

}  // namespace

void KRVAesInstructionsForceLegacyEncoding(bool on) { gForceLegacy = on; }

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
bool KRVAesInstructionsAvailable() { return false; }
void KRVAesInstructionsEncrypt(const uint8_t*, int32_t, uint8_t*) {}
void KRVAesInstructionsDecrypt(const uint8_t*, int32_t, uint8_t*) {}
void KRVAesInstructionsEncryptChain(const uint8_t*, int32_t, TKRVAesChain, uint8_t*, const uint8_t*, uint8_t*, size_t) {}
void KRVAesInstructionsDecryptChain(const uint8_t*, int32_t, TKRVAesChain, uint8_t*, const uint8_t*, uint8_t*, size_t) {}
void KRVAesInstructionsEncryptChains4(const uint8_t*, int32_t, TKRVAesChain, uint8_t*, uint8_t* const*, size_t) {}

#endif
