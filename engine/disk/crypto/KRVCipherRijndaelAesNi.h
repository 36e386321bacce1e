// AES rounds on the CPU's AES instructions, for TCipher_Rijndael. The round
// keys are the Rijndael cipher's own (whatever expansion made them), laid out
// as bytes: round r at keys + 16 * r. Encryption takes the encryption keys in
// order; decryption the decryption keys of the equivalent inverse cipher
// (the encryption keys in reverse, the inner ones through InvMixColumns).
//
// On a CPU with AVX the rounds are compiled in its VEX encoding and start
// by clearing the upper halves of the vector registers: legacy SSE code run
// while some 256-bit code has left them dirty costs a state transition (or a
// false dependency) on every instruction, which made deciphering a page ten
// times slower for the rest of the process.
#pragma once

#include <cstddef>
#include <cstdint>

// Whether this CPU has the AES instructions (asked once, by CPUID). False on
// every other processor family; the callers then use the table code.
bool KRVAesInstructionsAvailable();

// Tests only: run the legacy encoding even on a CPU with AVX, so both
// builds of the rounds are checked on one machine.
void KRVAesInstructionsForceLegacyEncoding(bool on);
// Tests only: decipher runs of blocks on the 128-bit instructions even on a
// CPU with the 256-bit ones (VAES), so both are checked on one machine.
void KRVAesInstructionsForceNarrow(bool on);
// Tests only: decipher runs of blocks on the 256-bit instructions even on a
// CPU with the 512-bit ones, so both are checked on one machine.
void KRVAesInstructionsForceNo512(bool on);

// One 16-byte block in place with `rounds` rounds (10, 12 or 14). Only call
// when KRVAesInstructionsAvailable() is true.
void KRVAesInstructionsEncrypt(const uint8_t* keys, int32_t rounds, uint8_t* block);
void KRVAesInstructionsDecrypt(const uint8_t* keys, int32_t rounds, uint8_t* block);

// The chaining of whole blocks that the cipher's buffer modes share:
//   DoubleXor  C = E(P xor F), F = F xor C
//   CBC        C = E(P xor F), F = C
//   ECB        C = E(P)
enum class TKRVAesChain { DoubleXor, CBC, ECB };

// `blocks` 16-byte blocks from `in` to `out` (the same buffer or apart, not
// overlapping otherwise), the 16-byte chain block `chain` read and carried
// on. Only call when KRVAesInstructionsAvailable() is true.
void KRVAesInstructionsEncryptChain(const uint8_t* keys, int32_t rounds, TKRVAesChain chain, uint8_t* chainBlock,
                                    const uint8_t* in, uint8_t* out, size_t blocks);
void KRVAesInstructionsDecryptChain(const uint8_t* keys, int32_t rounds, TKRVAesChain chain, uint8_t* chainBlock,
                                    const uint8_t* in, uint8_t* out, size_t blocks);
// Four separate buffers of `blocks` 16-byte blocks each, in place, each
// with its own chain block (chainBlocks + 16 * j, read and carried on),
// side by side: the bytes of four EncryptChain calls, in about the time of
// one, since a chain's blocks wait for each other but the four chains do
// not. Only call when KRVAesInstructionsAvailable() is true.
void KRVAesInstructionsEncryptChains4(const uint8_t* keys, int32_t rounds, TKRVAesChain chain, uint8_t* chainBlocks,
                                      uint8_t* const* buffers, size_t blocks);
