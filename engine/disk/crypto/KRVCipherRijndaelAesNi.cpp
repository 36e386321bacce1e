// AES rounds on the AES instructions of x86 processors. Only the functions
// below are compiled for the instruction-set extension (target attribute),
// so the program still runs on every x86-64; the cipher calls them only when
// CPUID reports the instructions.
#include "engine/disk/crypto/KRVCipherRijndaelAesNi.h"

#if defined(__x86_64__) || defined(__i386__)

#include <emmintrin.h>
#include <wmmintrin.h>

namespace {

#define KRV_AES_TARGET __attribute__((target("sse2,aes")))

KRV_AES_TARGET inline __m128i LoadBlock(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

bool KRVAesInstructionsAvailable() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") != 0;
  }();
  return available;
}

KRV_AES_TARGET void KRVAesInstructionsEncrypt(const uint8_t* keys, int32_t rounds, uint8_t* block) {
  __m128i s = _mm_xor_si128(LoadBlock(block), LoadBlock(keys));
  for (int32_t r = 1; r < rounds; ++r) s = _mm_aesenc_si128(s, LoadBlock(keys + 16 * r));
  s = _mm_aesenclast_si128(s, LoadBlock(keys + 16 * rounds));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(block), s);
}

KRV_AES_TARGET void KRVAesInstructionsDecrypt(const uint8_t* keys, int32_t rounds, uint8_t* block) {
  __m128i s = _mm_xor_si128(LoadBlock(block), LoadBlock(keys));
  for (int32_t r = 1; r < rounds; ++r) s = _mm_aesdec_si128(s, LoadBlock(keys + 16 * r));
  s = _mm_aesdeclast_si128(s, LoadBlock(keys + 16 * rounds));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(block), s);
}

#else

bool KRVAesInstructionsAvailable() { return false; }
void KRVAesInstructionsEncrypt(const uint8_t*, int32_t, uint8_t*) {}
void KRVAesInstructionsDecrypt(const uint8_t*, int32_t, uint8_t*) {}

#endif
