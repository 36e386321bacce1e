// Text of the engine: byte strings are Windows-1252 text in std::string, wide
// strings are UTF-16 in std::u16string. Conversions and case mapping by our
// own fixed tables, so results never depend on the machine's locale.
// All functions are thread-safe.
#pragma once

#include <string>
#include <string_view>

// The UTF-16 unit of a 1252 byte. The five bytes 1252 leaves undefined (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control of the same number, so every
// byte string survives a round trip through wide text.
char16_t KRVAnsiCharToWide(char c);
// The 1252 byte of a UTF-16 unit; false when 1252 has no such character.
bool KRVWideCharToAnsi(char16_t w, char& out);

std::u16string KRVAnsiToWide(std::string_view text);
// Characters 1252 cannot hold become '?' (a surrogate pair becomes one '?').
std::string KRVWideToAnsi(std::u16string_view text);

// Unicode simple case mapping, one UTF-16 unit at a time (surrogates and
// characters without a one-unit mapping are left alone), so the length never
// changes.
char16_t KRVWideUpperChar(char16_t c);
char16_t KRVWideLowerChar(char16_t c);
std::u16string KRVWideUpperCase(std::u16string_view text);
std::u16string KRVWideLowerCase(std::u16string_view text);

// 1252 case mapping: the wide mapping where its result is again a 1252
// character (so 0xFF becomes 0x9F), else the byte unchanged (0xB5, 0xDF).
char KRVAnsiUpperChar(char c);
char KRVAnsiLowerChar(char c);
std::string KRVAnsiUpperCase(std::string_view text);
// KRVAnsiUpperCase(a) == KRVAnsiUpperCase(b), without making either copy.
bool KRVAnsiSameUpper(std::string_view a, std::string_view b);
// The upper-case tables themselves, for loops that case every character:
// 256 entries indexed by the unsigned byte, and 65536 by the UTF-16 unit.
const char* KRVAnsiUpperTable();
const char16_t* KRVWideUpperTable();
std::string KRVAnsiLowerCase(std::string_view text);
