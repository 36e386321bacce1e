#include <gtest/gtest.h>

#include <random>

#include "engine/foundation/KRVStrUtils.h"
#include "platform/KRVCodePage.h"

namespace {

struct LikeCase {
  const char* text;
  const char* pattern;
  bool match;
};

const LikeCase kLikeCases[] = {
    {"abc", "a%", true},    {"abc", "%c", true},     {"abc", "a_c", true},   {"abc", "%", true},
    {"abc", "abc%", true},  {"abc", "abc", true},    {"abc", "abc%%", false}, {"abc", "ab", false},
    {"", "%", true},        {"", "", true},          {"", "%%", false},      {"", "_", false},
    {"abc", "", false},     {"abc", "___", true},    {"abc", "____", false}, {"abc", "_%_", true},
    {"abc", "%b%", true},   {"abc", "%%c", true},    {"abc", "a%%c", true},  {"abcd", "abc%%", true},
    {"abc", "%abc%%", false}, {"abcd", "%abc%%", true}, {"aXbXc", "a%b%c", true}, {"abcbc", "a%bc", true},
    {"abcb", "a%bc", false}, {"ABC", "abc", false},   {"ab\0cd", "ab", true},
};

TEST(MatchLike, MatchesTable) {
  for (const auto& c : kLikeCases) {
    EXPECT_EQ(MatchLike(c.text, c.pattern, false, '\0', false), c.match) << c.text << " LIKE " << c.pattern;
    EXPECT_EQ(MatchLikeWide(KRVAnsiToWide(c.text), KRVAnsiToWide(c.pattern), false, u'\0', false), c.match)
        << c.text << " LIKE " << c.pattern;
  }
}

TEST(MatchLike, CaseAndEscapes) {
  EXPECT_TRUE(MatchLike("ABC", "abc", false, 0, true));
  EXPECT_TRUE(MatchLike("\xC9t\xE9", "\xE9T_", false, 0, true));  // Été
  EXPECT_FALSE(MatchLike("\xC9t\xE9", "et_", false, 0, true));     // accents still count
  EXPECT_TRUE(MatchLike("a%", "a\\%", true, '\\', false));
  EXPECT_FALSE(MatchLike("ab", "a\\%", true, '\\', false));
  EXPECT_TRUE(MatchLike("a_b", "a\\_b", true, '\\', false));
  EXPECT_FALSE(MatchLike("axb", "a\\_b", true, '\\', false));
  EXPECT_TRUE(MatchLike("a\\b", "a\\\\b", true, '\\', false));
  EXPECT_FALSE(MatchLike("a\\", "a\\", true, '\\', false));  // escape at the end never matches
  EXPECT_TRUE(MatchLike("a\\", "a\\", false, '\\', false));  // without escape it is a plain character
  EXPECT_TRUE(MatchLike("axyz", "a%", true, '%', false));   // '%' keeps its meaning as escape
  EXPECT_TRUE(MatchLike("a!%", "a!!!%", true, '!', false));
  EXPECT_TRUE(MatchLikeWide(u"\u0434\u0430", u"\u0414_", false, 0, true));
  EXPECT_FALSE(MatchLikeWide(u"\u0434\u0430", u"\u0414_", false, 0, false));
  EXPECT_TRUE(MatchLikeWide(u"50%", u"50#%", true, u'#', false));
}

// The rules of LIKE written as the straightforward recursion, to check the
// matcher against on random input.
bool ReferenceLike(const std::string& t, size_t i, const std::string& p, size_t j, bool useEscape, char escape) {
  if (p.substr(j) == "%") return true;
  if (i == t.size() && j < p.size()) return false;
  if (i == t.size() && j == p.size()) return true;
  if (j == p.size()) return false;
  if (p[j] == '%') {
    for (size_t k = i; k < t.size(); ++k)
      if (ReferenceLike(t, k, p, j + 1, useEscape, escape)) return true;
    return false;
  }
  if (p[j] == '_') return ReferenceLike(t, i + 1, p, j + 1, useEscape, escape);
  char pc = p[j];
  size_t next = j + 1;
  if (useEscape && pc == escape) {
    if (j + 1 == p.size()) return false;
    pc = p[j + 1];
    next = j + 2;
  }
  return t[i] == pc && ReferenceLike(t, i + 1, p, next, useEscape, escape);
}

TEST(MatchLike, AgreesWithTheRecursiveRules) {
  std::mt19937 rng(42);
  const char alphabet[] = "ab%_\\";
  for (int n = 0; n < 20000; ++n) {
    std::string t(rng() % 6, 'a'), p(rng() % 6, 'a');
    for (char& c : t) c = "ab%_"[rng() % 4];
    for (char& c : p) c = alphabet[rng() % 5];
    bool useEscape = rng() % 2;
    ASSERT_EQ(MatchLike(t, p, useEscape, '\\', false), ReferenceLike(t, 0, p, 0, useEscape, '\\'))
        << "'" << t << "' LIKE '" << p << "' escape " << useEscape;
  }
}

// '%' literal '%' (the find bar's contains) against the same pattern with
// its first letter escaped, which the general matcher answers: random texts,
// in both letter-case modes; the text ends at its first zero.
TEST(MatchLike, ContainsAgreesWithTheGeneralMatcher) {
  std::mt19937 rng(7);
  const char alphabet[] = "sSoOnN\xE9\xC9";
  for (int n = 0; n < 20000; ++n) {
    std::string t(rng() % 8, 'a'), literal(1 + rng() % 3, 'a');
    for (char& c : t) c = alphabet[rng() % 8];
    for (char& c : literal) c = alphabet[rng() % 8];
    if (rng() % 10 == 0) t.insert(t.begin() + static_cast<std::ptrdiff_t>(rng() % (t.size() + 1)), '\0');
    const bool noCase = rng() % 2;
    const std::string pattern = "%" + literal + "%";
    const std::string escaped = "%!" + literal + "%";
    ASSERT_EQ(MatchLike(t, pattern, true, '!', noCase), MatchLike(t, escaped, true, '!', noCase))
        << "'" << t << "' LIKE '" << pattern << "' no case " << noCase;
  }
  EXPECT_TRUE(MatchLike("JOHNSON, MARY", "%SON%", true, '!', false));
  EXPECT_FALSE(MatchLike("johnson", "%SON%", true, '!', false));
  EXPECT_TRUE(MatchLike("johnson", "%SON%", true, '!', true));
  EXPECT_FALSE(MatchLike(std::string_view("AB\0SON", 6), "%SON%", false, 0, false));
  EXPECT_FALSE(MatchLike("SO", "%SON%", false, 0, false));
  EXPECT_TRUE(MatchLike("a!b", "%!%", false, '!', false));  // without escape '!' is a letter
  EXPECT_TRUE(MatchLike("a!b", "%!!%", true, '!', false));  // an escaped escape, by the general matcher
}

TEST(MatchLike, HostilePatternsFinish) {
  std::string text(20000, 'a');
  std::string pattern;
  for (int i = 0; i < 60; ++i) pattern += "%a";
  EXPECT_FALSE(MatchLike(text, pattern + "%b", false, 0, false));
  EXPECT_TRUE(MatchLike(text + "b", pattern + "%b", false, 0, false));
  EXPECT_FALSE(MatchLikeWide(KRVAnsiToWide(text), KRVAnsiToWide(pattern + "%b"), false, 0, true));
}

TEST(WideCase, UpperAndLower) {
  EXPECT_EQ(UpperCaseWide(u""), u"");
  EXPECT_EQ(UpperCaseWide(u"abc\u00E9\u0434"), u"ABC\u00C9\u0414");
  EXPECT_EQ(LowerCaseWide(u"ABC\u00C9\u0414"), u"abc\u00E9\u0434");
  EXPECT_EQ(CompareWideText(u"abc", u"ABD", true), -1);
  EXPECT_EQ(CompareWideText(u"abc", u"ABC", true), 0);
}

}  // namespace
