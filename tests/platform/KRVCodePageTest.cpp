#include <gtest/gtest.h>

#include "platform/KRVCodePage.h"

namespace {

TEST(KRVCodePage, EveryByteSurvivesARoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::u16string wide = KRVAnsiToWide(all);
  ASSERT_EQ(wide.size(), 256u);
  EXPECT_EQ(KRVWideToAnsi(wide), all);
  EXPECT_EQ(wide[0x80], u'\u20AC');  // euro sign
  EXPECT_EQ(wide[0x8A], u'\u0160');
  EXPECT_EQ(wide[0x9F], u'\u0178');
  EXPECT_EQ(wide[0x81], u'\u0081');  // undefined in 1252: kept as the C1 control
  EXPECT_EQ(wide[0xE9], u'\u00E9');
}

TEST(KRVCodePage, UnmappableWideTextBecomesQuestionMarks) {
  EXPECT_EQ(KRVWideToAnsi(u"a\u4E2Db"), "a?b");
  EXPECT_EQ(KRVWideToAnsi(u"x\U0001F600y"), "x?y");     // one '?' for a surrogate pair
  EXPECT_EQ(KRVWideToAnsi(std::u16string(u"\xD800z")), "?z");  // lone surrogate
}

TEST(KRVCodePage, AnsiCaseByTable) {
  struct Case {
    unsigned char lower, upper;
  };
  const Case cases[] = {{'a', 'A'}, {'z', 'Z'}, {0xE9, 0xC9}, {0x9A, 0x8A}, {0x9C, 0x8C}, {0xFF, 0x9F}, {0xF8, 0xD8}};
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<unsigned char>(KRVAnsiUpperChar(static_cast<char>(c.lower))), c.upper) << int(c.lower);
    EXPECT_EQ(static_cast<unsigned char>(KRVAnsiLowerChar(static_cast<char>(c.upper))), c.lower) << int(c.upper);
  }
  // No 1252 partner: unchanged.
  EXPECT_EQ(KRVAnsiUpperChar('\xB5'), '\xB5');
  EXPECT_EQ(KRVAnsiUpperChar('\xDF'), '\xDF');
  EXPECT_EQ(KRVAnsiUpperCase("Hello, w\xF6rld 1"), "HELLO, W\xD6RLD 1");
  EXPECT_EQ(KRVAnsiLowerCase("\xC0\xC9Z"), "\xE0\xE9z");
}

// The copy-free comparison answers what comparing the upper-cased copies
// answers, for every pair of bytes and for texts of different lengths.
TEST(KRVCodePage, SameUpperAgreesWithUpperCasedCopies) {
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      const std::string x = {'n', static_cast<char>(a)}, y = {'N', static_cast<char>(b)};
      ASSERT_EQ(KRVAnsiSameUpper(x, y), KRVAnsiUpperCase(x) == KRVAnsiUpperCase(y)) << a << " " << b;
    }
  EXPECT_TRUE(KRVAnsiSameUpper("", ""));
  EXPECT_FALSE(KRVAnsiSameUpper("name", "names"));
  EXPECT_TRUE(KRVAnsiSameUpper("Gr\xF6\xDF" "e", "GR\xD6\xDF" "E"));
}

TEST(KRVCodePage, WideSimpleCaseMappingKeepsLength) {
  EXPECT_EQ(KRVWideUpperCase(u"stra\u00DFe \u0434\u0430 \u03B1\u03C2 \u01C6 \u1F80"),
            u"STRA\u00DFE \u0414\u0410 \u0391\u03A3 \u01C4 \u1F88");
  EXPECT_EQ(KRVWideLowerCase(u"\u0130I\u0414\u01C4"), u"ii\u0434\u01C6");
  EXPECT_EQ(KRVWideUpperChar(u'\u00FF'), u'\u0178');
  EXPECT_EQ(KRVWideUpperChar(u'\u212A'), u'\u212A');  // Kelvin sign is upper case already
  EXPECT_EQ(KRVWideLowerChar(u'\u212A'), u'k');
  EXPECT_EQ(KRVWideUpperCase(u""), u"");
  std::u16string surrogates = u"\U0001F600";
  EXPECT_EQ(KRVWideUpperCase(surrogates), surrogates);
}

}  // namespace
