// The engine's string order. Every B-tree key and every string comparison of
// the engine goes through TKRVCollation, so the order is ours, fixed and
// versioned: it must never follow the C library or an ICU release, because a
// changed order silently corrupts every stored index.
//
// Order of collation version 1 ("string sort" rules):
//   1. primary: controls < spaces < punctuation and symbols < digits < letters
//      < everything else; the Latin letters A..Z first, in alphabet order, then
//      the letters of other scripts by code point. Accented letters weigh as
//      their base letter; Æ, Œ, ß, Þ sort right after A, O, S and Z.
//   2. secondary: accents (unaccented first), compared only when the primary
//      weights of the whole strings are equal;
//   3. tertiary: case, lower case before upper case;
//   4. last, the UTF-16 code units themselves, so two strings compare equal
//      only when they are identical.
// A shorter string that is a prefix (at a level) sorts first. Each unit is
// weighed on its own and every level is read from the front, so a leading
// part two strings share never changes their order: the value comparison
// relies on that and hands only what follows it to the collation. The
// case-insensitive form compares the upper-cased texts (KRVCodePage.h) by the
// same four levels: it is equal exactly when the upper-cased texts are equal.
// Byte strings are compared as their Windows-1252 decoding; the byte
// case-insensitive form upper-cases by the 1252 table.
//
// Both forms are strict weak orders (total orders on the compared text).
// Thread-safe; the weight tables are built on first use.
#pragma once

#include <cstdint>
#include <string_view>

class TKRVCollation {
 public:
  virtual ~TKRVCollation() = default;
  // Identifies the order. Stored indexes record it; it changes whenever any
  // two strings would compare differently.
  virtual uint32_t Version() const = 0;
  // -1, 0 or 1 as a sorts before, with or after b.
  virtual int CompareAnsi(std::string_view a, std::string_view b, bool caseInsensitive) const = 0;
  virtual int CompareWide(std::u16string_view a, std::u16string_view b, bool caseInsensitive) const = 0;
  // The first level alone (the letters, without accents, case or code
  // units), with the same reading of the text as the full comparison. The
  // first level decides before any later level is looked at, so when it is
  // not 0 the full comparison gives the same answer; so does the full
  // comparison of any longer texts that begin with a and b, unless a and b
  // differ at this level only in length and the shorter one is not whole.
  virtual int CompareAnsiPrimary(std::string_view a, std::string_view b, bool caseInsensitive) const = 0;
  virtual int CompareWidePrimary(std::u16string_view a, std::u16string_view b, bool caseInsensitive) const = 0;
};

// The current collation (version kKRVCollationVersion).
inline constexpr uint32_t kKRVCollationVersion = 1;
const TKRVCollation& KRVCollation();

// The weights of one UTF-16 unit, exposed for tests and for the docs.
struct TKRVCollationWeights {
  uint32_t Primary;
  uint32_t Secondary;
  uint8_t Tertiary;
};
TKRVCollationWeights KRVCollationWeights(char16_t c);
