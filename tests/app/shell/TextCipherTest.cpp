#include "app/shell/TextCipher.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "AppTestEnvironment.h"
#include "app/shell/AppErrors.h"
#include "app/shell/osReg.h"

namespace {

TPc1Key KeyOf(const char (&text)[17]) {
  TPc1Key key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(text[i]);
  return key;
}

// Worked by hand from the published PC1 rounds, with the default key
// "Vx7mQ2rLk9Dp4TzC". First byte, first round (I = 0, SI = X1A2 = 0):
// X[0] = 'V' x 256 + 'x' = 0x5678; DX = 0, AX = 0x5678; after the first two
// exchanges SI = 0x5678, AX = DX = 0, so no product; AX <-> CX gives
// AX = 0x015A, CX = 0; AX = 0x015A x 0x5678 = 0x74DE30 -> 0xDE30 = CX;
// AX <-> SI gives AX = 0x5678, SI = 0xDE30; AX = 0x5678 x 0x4E35 = 0x1A6A76D8
// -> 0x76D8, + 1 = 0x76D9 = X[0]; DX = X1A2 = 0xDE30; RES = 0xA8E9.
// The seven further rounds end with INTER = 0xFF68, so F = 0xFF xor 0x68 =
// 0x97, and 'A' (0x41) xor 0x97 = 0xD6 -> letters 'a'+13, 'a'+6 = "ng".
// The key is then xored with 0x41; the second byte's INTER is 0x8DFC,
// F = 0x8D xor 0xFC = 0x71, and 'B' (0x42) xor 0x71 = 0x33 -> "dd".
TEST(TextCipher, HandWorkedLetters) {
  const TPc1Key key = KeyOf("Vx7mQ2rLk9Dp4TzC");
  EXPECT_EQ(EncodeTextWithKey("A", key), "ng");
  EXPECT_EQ(EncodeTextWithKey("AB", key), "ngdd");
  EXPECT_EQ(DecodeTextWithKey("ngdd", key), "AB");
  // A 0x71 second byte deciphers to a zero byte: the text ends there.
  EXPECT_EQ(DecodeTextWithKey("nghbdd", key), "A");
  // A path as "DBPath.cfg" holds it, and another key.
  EXPECT_EQ(EncodeTextWithKey("C:\\Data\\ub04.krv", key), "negfkdcjlpcijecdenhcojmlgpobhofo");
  EXPECT_EQ(EncodeTextWithKey("Hello", KeyOf("abcdefghijklmnop")), "bgklilljmg");
}

// The published PC1 rounds step by step, register exchanges and all: the
// model the cipher's letters are checked against.
std::string ModelLetters(const std::string& text, TPc1Key key) {
  uint16_t x[8] = {}, si = 0, x1a2 = 0, inter = 0, res = 0, i = 0;
  const auto mul = [](uint16_t a, uint16_t b) { return uint16_t(uint32_t(a) * uint32_t(b)); };
  const auto step = [&] {
    uint16_t dx = uint16_t(x1a2 + i), ax = x[i], cx = 0x015A;
    const uint16_t bx = 0x4E35;
    std::swap(ax, si);
    std::swap(ax, dx);
    if (ax != 0) ax = mul(ax, bx);
    std::swap(ax, cx);
    if (ax != 0) {
      ax = mul(ax, si);
      cx = uint16_t(ax + cx);
    }
    std::swap(ax, si);
    ax = mul(ax, bx);
    dx = uint16_t(cx + dx);
    ax = uint16_t(ax + 1);
    x1a2 = dx;
    x[i] = ax;
    res = ax ^ dx;
    i = uint16_t(i + 1);
  };
  std::string letters;
  for (char ch : text) {
    x[0] = uint16_t(key[0] * 256 + key[1]);
    step();
    inter = res;
    for (int k = 1; k < 8; ++k) {
      x[k] = x[k - 1] ^ uint16_t(key[size_t(2 * k)] * 256 + key[size_t(2 * k + 1)]);
      step();
      inter ^= res;
    }
    i = 0;
    const uint8_t clear = uint8_t(ch), enciphered = clear ^ uint8_t((inter >> 8) ^ (inter & 0xFF));
    for (uint8_t& b : key) b ^= clear;
    letters.push_back(char('a' + (enciphered >> 4)));
    letters.push_back(char('a' + (enciphered & 15)));
  }
  return letters;
}

// Random keys (zero bytes and equal bytes among them) and texts give the
// model's letters, and come back.
TEST(TextCipher, MatchesTheRoundsModel) {
  std::mt19937 random(59);
  std::uniform_int_distribution<int> byte(0, 255), length(1, 700);
  for (int round = 0; round < 60; ++round) {
    TPc1Key key;
    for (uint8_t& b : key) b = uint8_t(round % 3 == 0 ? byte(random) % 3 : byte(random));
    std::string text(size_t(length(random)), ' ');
    for (char& c : text) c = char(1 + byte(random) % 255);
    const std::string letters = EncodeTextWithKey(text, key);
    ASSERT_EQ(letters, ModelLetters(text, key)) << round;
    EXPECT_EQ(DecodeTextWithKey(letters, key), text) << round;
  }
}

// Lines deciphered side by side give each what it gives alone: empty,
// short and long lines, lines whose clear text stops at a zero byte, any
// number of them; they stop before the first line that does not decipher.
TEST(TextCipher, ManyLinesDecipherAsEachAlone) {
  std::mt19937 random(5959);
  std::uniform_int_distribution<int> byte(1, 255), length(0, 90);
  const TPc1Key key = KeyOf("Vx7mQ2rLk9Dp4TzC");
  std::vector<std::string> lines;
  for (int i = 0; i < 40; ++i) {
    std::string text(size_t(i == 7 ? 3000 : length(random)), ' ');
    for (char& c : text) c = char(byte(random));
    std::string letters = EncodeTextWithKey(text, key);
    if (i % 9 == 4) letters.insert(letters.size() / 2 & ~size_t(1), "hb");  // a byte more midway
    // "A", then a zero byte: the rest is not part of the text.
    if (i == 2) letters = "nghbdd" + letters;
    lines.push_back(letters);
  }
  lines.push_back("nghbdd");
  for (size_t count : {size_t(0), size_t(1), size_t(3), size_t(4), size_t(5), size_t(9), lines.size()}) {
    std::vector<std::string> texts(count, "old");
    ASSERT_EQ(DecodeTextsWithKey(lines.data(), count, key, texts.data()), count);
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(texts[i], DecodeTextWithKey(lines[i], key)) << count << " " << i;
  }
  EXPECT_EQ(DecodeTextWithKey(lines[2], key), "A");
  EXPECT_EQ(DecodeTextWithKey(lines.back(), key), "A");
  // Refused lines: odd, a letter past p, too long.
  for (const std::string& bad : {std::string("ngd"), std::string("ngqd"), std::string(kTextCipherMaxLetters + 2, 'a')}) {
    std::vector<std::string> some(lines.begin(), lines.begin() + 6);
    some.insert(some.begin() + 5, bad);
    std::vector<std::string> texts(some.size());
    ASSERT_EQ(DecodeTextsWithKey(some.data(), some.size(), key, texts.data()), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(texts[i], DecodeTextWithKey(some[i], key)) << i;
  }
}

TEST(TextCipher, EmptyAndRepeatable) {
  TScratchEnvironment env;
  EXPECT_EQ(EncodeText(""), "");
  EXPECT_EQ(DecodeText(""), "");
  EXPECT_EQ(EncodeText("AB"), "ngdd");  // the built-in key without a setting
  EXPECT_EQ(EncodeText("same line"), EncodeText("same line"));
}

// Texts of every byte but zero, up to the limit, come back unchanged; the
// letters are twice as many and only a to p.
TEST(TextCipher, RoundTripUpToTheLimit) {
  TScratchEnvironment env;
  std::mt19937 random(20261213);
  std::uniform_int_distribution<int> byte(1, 255);
  for (size_t length : {size_t(1), size_t(2), size_t(17), size_t(255), size_t(4096), kTextCipherMaxBytes}) {
    std::string text(length, ' ');
    for (char& c : text) c = char(byte(random));
    const std::string letters = EncodeText(text);
    ASSERT_EQ(letters.size(), 2 * length);
    EXPECT_EQ(letters.find_first_not_of("abcdefghijklmnop"), std::string::npos);
    EXPECT_EQ(DecodeText(letters), text) << length;
  }
}

TEST(TextCipher, RefusesWhatWouldNotComeBack) {
  TScratchEnvironment env;
  const std::string good = EncodeText("C:/Data/ub04.krv");
  struct {
    std::string letters;
    int code;
  } const decodeCases[] = {
      {good.substr(0, good.size() - 1), kErrCipherLettersOddCount},  // a cut line
      {"a", kErrCipherLettersOddCount},
      {good.substr(0, 4) + "q" + good.substr(5), kErrCipherBadLetter},
      {good.substr(0, 4) + "A" + good.substr(5), kErrCipherBadLetter},
      {good + "\r", kErrCipherLettersOddCount},
      {good + "\r\n", kErrCipherBadLetter},
      {std::string("ab\0d", 4), kErrCipherBadLetter},
      {std::string(kTextCipherMaxLetters + 2, 'a'), kErrCipherLettersTooLong},
  };
  for (const auto& c : decodeCases) {
    try {
      DecodeText(c.letters);
      ADD_FAILURE() << "no error for " << c.letters.substr(0, 40);
    } catch (const EAppError& e) {
      EXPECT_EQ(e.Code(), c.code) << e.what();
    }
  }
  struct {
    std::string text;
    int code;
  } const encodeCases[] = {
      {std::string(kTextCipherMaxBytes + 1, 'x'), kErrCipherTextTooLong},
      {std::string("a\0b", 3), kErrCipherTextHasZero},
  };
  for (const auto& c : encodeCases) {
    try {
      EncodeText(c.text);
      ADD_FAILURE() << "no error for a text of " << c.text.size() << " bytes";
    } catch (const EAppError& e) {
      EXPECT_EQ(e.Code(), c.code) << e.what();
    }
  }
  EXPECT_NO_THROW(DecodeText(std::string(kTextCipherMaxLetters, 'a')));  // exactly at the limit
}

TEST(TextCipher, KeyComesFromTheSettings) {
  TScratchEnvironment env;
  ASSERT_TRUE(osRegistry().WriteValue("TextCipher", "Key", "abcdefghijklmnop"));
  ReloadTextCipherKey();
  EXPECT_EQ(EncodeText("Hello"), "bgklilljmg");
  EXPECT_EQ(DecodeText("bgklilljmg"), "Hello");

  ASSERT_TRUE(osRegistry().WriteValue("TextCipher", "Key", "too short"));
  ReloadTextCipherKey();
  try {
    EncodeText("Hello");
    FAIL() << "a 9-character key was used";
  } catch (const EAppError& e) {
    EXPECT_EQ(e.Code(), kErrCipherKeySetting);
  }
}

}  // namespace
