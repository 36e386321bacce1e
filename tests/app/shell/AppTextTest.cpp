#include "app/shell/AppText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The program's text is Windows-1252: hand-checked points of the table.
TEST(AppText, AnsiBytesBecomeTheirWindows1252Characters) {
  const struct {
    unsigned char Byte;
    char16_t Wide;
  } kCases[] = {{'A', u'A'}, {'0', u'0'}, {0x80, u'\u20AC'}, {0x8A, u'\u0160'}, {0x93, u'\u201C'},
                {0x9F, u'\u0178'}, {0xA0, u'\u00A0'}, {0xE9, u'\u00E9'}, {0xFF, u'\u00FF'}};
  for (const auto& c : kCases) {
    const QString text = AnsiToQString(std::string(1, static_cast<char>(c.Byte)) + "x");
    ASSERT_EQ(text.size(), 2) << int(c.Byte);
    EXPECT_EQ(text[0].unicode(), c.Wide) << int(c.Byte);
    EXPECT_EQ(text[1], QChar('x'));
    EXPECT_EQ(QStringToAnsi(text), std::string(1, static_cast<char>(c.Byte)) + "x") << int(c.Byte);
  }
}

TEST(AppText, EveryByteComesBackAndForeignCharactersBecomeQuestionMarks) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  const QString wide = AnsiToQString(all);
  EXPECT_EQ(wide.size(), 255);
  EXPECT_EQ(QStringToAnsi(wide), all);
  EXPECT_TRUE(AnsiToQString(std::string()).isEmpty());
  EXPECT_EQ(QStringToAnsi(QString()), std::string());
  // A character the code page lacks, and one outside the basic plane (a
  // surrogate pair), each give one '?'.
  EXPECT_EQ(QStringToAnsi(QString::fromUtf8("a\xe2\x88\x9e" "b\xf0\x9f\x98\x80" "c")), "a?b?c");
  // A zero byte inside the text is kept.
  EXPECT_EQ(QStringToAnsi(AnsiToQString(std::string("a\0b", 3))), std::string("a\0b", 3));
}

// The engine's 1252 text into a reused QString gives the same text as a
// fresh one, whatever the string held before (longer, shorter, shared).
TEST(AppText, IntoAReusedStringGivesTheFreshText) {
  const std::string texts[] = {"Z\xfcrich \x80 \x9f\x81", "", "abc", std::string("a\0b", 3), "Zo\xeb \xc5ngstr\xf6m"};
  QString into = QStringLiteral("a longer text than any of the cases");
  const QString shared = into;
  for (const std::string& text : texts) {
    AnsiToQString(text, into);
    EXPECT_EQ(into, AnsiToQString(text));
    EXPECT_EQ(QStringToAnsi(into), text);
  }
  EXPECT_EQ(shared, QStringLiteral("a longer text than any of the cases"));
  AnsiToQString(std::string(), into);
  EXPECT_TRUE(into.isNull());
  EXPECT_TRUE(AnsiToQString(std::string()).isNull());
  EXPECT_EQ(AnsiToQString("\x80\xfc"), QString::fromUtf8("\u20ac\u00fc"));
}

}  // namespace
