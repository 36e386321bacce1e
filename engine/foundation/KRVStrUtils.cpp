#include "engine/foundation/KRVStrUtils.h"

#include <algorithm>
#include <cstdint>

#include "platform/KRVCodePage.h"
#include "platform/KRVCollation.h"

namespace {

template <class Char>
std::basic_string_view<Char> UpToZero(std::basic_string_view<Char> s) {
  size_t z = s.find(Char(0));
  return z == s.npos ? s : s.substr(0, z);
}

// The matcher walks text and pattern together and, on a mismatch, goes back
// only to the most recent '%', letting it take one more character. That is
// enough for '%' patterns and bounds the work by text length * pattern
// length, where trying every split at every '%' would cost text length to
// the power of the '%' count.
//
// One difference from the usual rules: when the text is used up, a rest of
// two or more '%' does not match. A pattern ending in a run of k >= 2 '%'
// therefore needs at least one more character there, which is what "_%"
// says; the pattern is rewritten so before matching.
template <class Char, class Fold>
bool Match(std::basic_string_view<Char> text, std::basic_string_view<Char> pattern, bool useEscape, Char escape,
           Fold fold) {
  text = UpToZero(text);
  pattern = UpToZero(pattern);
  const Char kAny = Char('%'), kOne = Char('_');
  // Width of the element at j: 2 for an escaped character, else 1.
  auto width = [&](size_t j) -> size_t {
    Char c = pattern[j];
    return (c != kAny && c != kOne && useEscape && c == escape && j + 1 < pattern.size()) ? 2 : 1;
  };
  // Start and length of the run of '%' elements that ends the pattern.
  size_t runStart = 0, runLength = 0;
  for (size_t j = 0; j < pattern.size(); j += width(j)) {
    if (pattern[j] == kAny) {
      if (runLength++ == 0) runStart = j;
    } else {
      runLength = 0;
    }
  }
  std::basic_string<Char> rewritten;
  if (runLength >= 2) {
    rewritten.assign(pattern.substr(0, runStart));
    rewritten.push_back(kOne);
    rewritten.push_back(kAny);
    pattern = rewritten;
  }
  const size_t n = text.size(), m = pattern.size();
  // Does the element at j match the text character `t` (already folded)?
  auto matches = [&](size_t j, Char t) {
    Char c = pattern[j];
    if (c == kOne) return true;
    if (useEscape && c == escape) {
      if (j + 1 >= m) return false;  // an escape at the end compares with the terminator
      c = pattern[j + 1];
    }
    return fold(c) == t;
  };
  size_t i = 0, j = 0;
  size_t star = SIZE_MAX, mark = 0;
  while (i < n) {
    if (j < m && pattern[j] == kAny) {
      star = j;
      mark = i;
      ++j;
    } else if (j < m && matches(j, fold(text[i]))) {
      ++i;
      j += width(j);
    } else if (star != SIZE_MAX) {
      j = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (j < m && pattern[j] == kAny) ++j;
  return j == m;
}

}  // namespace

std::string_view TextUpToZero(std::string_view text) { return UpToZero(text); }

bool LikeContainsLiteral(std::string_view pattern, bool useEscape, char escapeChar, std::string_view& literal) {
  pattern = UpToZero(pattern);
  if (pattern.size() < 3 || pattern.front() != '%' || pattern.back() != '%') return false;
  literal = pattern.substr(1, pattern.size() - 2);
  for (char c : literal)
    if (c == '%' || c == '_' || (useEscape && c == escapeChar)) return false;
  return true;
}

bool MatchLike(std::string_view text, std::string_view pattern, bool useEscape, char escapeChar,
               bool caseInsensitive) {
  // '%' literal '%' holds where the text contains the literal: one search,
  // not the general walk with its going back.
  std::string_view literal;
  if (LikeContainsLiteral(pattern, useEscape, escapeChar, literal)) {
    text = UpToZero(text);
    if (!caseInsensitive) return text.find(literal) != std::string_view::npos;
    const char* upper = KRVAnsiUpperTable();
    auto sameFolded = [upper](char a, char b) {
      return upper[static_cast<unsigned char>(a)] == upper[static_cast<unsigned char>(b)];
    };
    return std::search(text.begin(), text.end(), literal.begin(), literal.end(), sameFolded) != text.end();
  }
  if (caseInsensitive) {
    const char* upper = KRVAnsiUpperTable();
    return Match<char>(text, pattern, useEscape, escapeChar,
                       [upper](char c) { return upper[static_cast<unsigned char>(c)]; });
  }
  return Match<char>(text, pattern, useEscape, escapeChar, [](char c) { return c; });
}

bool MatchLikeWide(std::u16string_view text, std::u16string_view pattern, bool useEscape, char16_t escapeChar,
                   bool caseInsensitive) {
  if (caseInsensitive) {
    const char16_t* upper = KRVWideUpperTable();
    return Match<char16_t>(text, pattern, useEscape, escapeChar, [upper](char16_t c) { return upper[c]; });
  }
  return Match<char16_t>(text, pattern, useEscape, escapeChar, [](char16_t c) { return c; });
}

std::u16string UpperCaseWide(std::u16string_view text) { return KRVWideUpperCase(text); }
std::u16string LowerCaseWide(std::u16string_view text) { return KRVWideLowerCase(text); }

int CompareWideText(std::u16string_view a, std::u16string_view b, bool caseInsensitive) {
  return KRVCollation().CompareWide(a, b, caseInsensitive);
}
