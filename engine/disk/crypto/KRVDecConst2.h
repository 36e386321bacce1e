// Constant tables of the cipher library that cannot be computed cheaply.
#pragma once

#include <cstdint>

// The first 1042 32-bit words of the fractional part of pi in hexadecimal:
// Blowfish's initial P-array (words 0-17) and S-boxes (words 18-1041).
extern const uint32_t kBlowfishPi[1042];
