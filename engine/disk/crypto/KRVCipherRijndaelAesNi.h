// AES rounds on the CPU's AES instructions, for TCipher_Rijndael. The round
// keys are the Rijndael cipher's own (whatever expansion made them), laid out
// as bytes: round r at keys + 16 * r. Encryption takes the encryption keys in
// order; decryption the decryption keys of the equivalent inverse cipher
// (the encryption keys in reverse, the inner ones through InvMixColumns).
#pragma once

#include <cstdint>

// Whether this CPU has the AES instructions (asked once, by CPUID). False on
// every other processor family; the callers then use the table code.
bool KRVAesInstructionsAvailable();

// One 16-byte block in place with `rounds` rounds (10, 12 or 14). Only call
// when KRVAesInstructionsAvailable() is true.
void KRVAesInstructionsEncrypt(const uint8_t* keys, int32_t rounds, uint8_t* block);
void KRVAesInstructionsDecrypt(const uint8_t* keys, int32_t rounds, uint8_t* block);
