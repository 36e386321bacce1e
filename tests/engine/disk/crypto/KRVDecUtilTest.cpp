/*
 * Checks the text formats, the chaining and processing of protection objects, and the shared byte
 * routines. The format tests go through EncodeToFormat and DecodeFromFormat, which look up a
 * format by number in a registry shared by the whole process, so a test that changes an entry has
 * to put it back. The protection tests link ciphers and hashes by reference count, then run
 * streams, strings and files through them in both directions. The last tests compare the byte
 * routines with values worked out by hand.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "engine/disk/crypto/KRVCipher.h"
#include "engine/disk/crypto/KRVDecUtil.h"
#include "engine/disk/crypto/KRVCryptoTestUtil.h"

namespace {

// The code picks the format, for example 16 for upper case hex, 1016 for lower case and 4196 for
// Base64. With 21845, "Cat" becomes "#0V%T": the length 3 plus 32 is '#', and the 6-bit groups 16,
// 54, 5 and 52 plus 32 are "0V%T".
struct FormatCase {
  int32_t code;
  std::string binary;
  std::string text;
};

// Encoding `binary` gives `text` and decoding `text` gives `binary`.
const FormatCase kFormatCases[] = {
    {4196, "abc", "YWJj"},
    {4196, "A", "QQ=="},
    {4196, "AB", "QUI="},
    {4196, "\xFB\xFF\xBF", "+/+/"},
    {4196, "Man is", "TWFuIGlz"},
    {16, "\xAB", "AB"},
    {1016, "\xAB", "ab"},
    {16, std::string("\x00\x01\xFE", 3), "0001FE"},
    {1, "as is", "as is"},
    {21845, "Cat", "#0V%T"},
    {22616, "Cat", "1Eq3o"},
};

struct DecodeCase {
  int32_t code;
  std::string text;
  std::string binary;
};

// Decoding only: prefixes, separators, missing padding.
const DecodeCase kDecodeCases[] = {
    {4196, "QQ", "A"},
    {4196, "YW Jj\r\n", "abc"},
    {4196, "Y(W)J;j", "abc"},
    {16, "$1A", "\x1A"},
    {16, "0x1A", "\x1A"},
    {16, "1a", "\x1A"},
    {1016, "$1A", "\x1A"},
    {1016, "0x1A", "\x1A"},
    {1016, "1a", "\x1A"},
    {16, "ABC", "\xAB"},
    {16, "AB CD-EF", "\xAB\xCD\xEF"},
    {16, "12$34x56", "\x34\x56"},  // the first prefix restarts, later ones are ignored
};

}  // namespace

TEST(TextFormat, EncodeAndDecodeTable) {
  for (const auto& c : kFormatCases) {
    EXPECT_EQ(EncodeToFormat(c.binary, c.code), c.text) << c.code << " " << c.text;
    EXPECT_EQ(DecodeFromFormat(c.text, c.code), c.binary) << c.code << " " << c.text;
  }
  // These texts are not what the encoder writes ("A" encodes to "QQ==", not "QQ"), so they are
  // checked in one direction only.
  for (const auto& c : kDecodeCases) EXPECT_EQ(DecodeFromFormat(c.text, c.code), c.binary) << c.code << " " << c.text;
}

TEST(TextFormat, RoundTripsRandomBytesInEveryFormat) {
  std::mt19937 rng(4);
  for (int32_t code : {1, 16, 1016, 4196, 21845, 22616}) {
    // Lengths 1 to 3 cover each Base64 padding case; 44 to 46, 90 and 91 lie around the 45-byte
    // lines of format 21845.
    for (size_t len : {1u, 2u, 3u, 44u, 45u, 46u, 90u, 91u, 300u}) {
      Bytes b = RandomBytes(rng, len);
      std::string bin(b.begin(), b.end());
      std::string text = EncodeToFormat(bin, code);
      EXPECT_EQ(DecodeFromFormat(text, code), bin) << code << " " << len;
    }
  }
  // Three bytes fill one group of four characters; a fourth byte opens a second, padded group.
  EXPECT_EQ(EncodeToFormat(std::string(3, 'x'), 4196).size(), 4u);
  EXPECT_EQ(EncodeToFormat(std::string(4, 'x'), 4196).size(), 8u);
}

TEST(TextFormat, UULinesAndTheirValidity) {
  std::string bin(46, 'q');
  std::string text = EncodeToFormat(bin, 21845);
  // The first line takes 45 bytes as 1 length character plus 60 data characters. The byte left
  // over takes 1 plus 4.
  ASSERT_EQ(text.size(), 61u + 5u);
  EXPECT_EQ(text[0], 'M');   // 45
  EXPECT_EQ(text[61], '!');  // 1
  // Lines follow each other directly, so a line break between them is refused.
  std::string broken = text.substr(0, 61) + "\n" + text.substr(61);
  EXPECT_THROW(DecodeFromFormat(broken, 21845), EStringFormat);
  EXPECT_THROW(DecodeFromFormat(text.substr(0, 60), 21845), EStringFormat);  // ends inside a line
  // A length character above 45 is refused by the decoder itself.
  EXPECT_THROW(StringFormat_UUClass()->TextToBinary("N", 1), EStringFormat);
}

TEST(TextFormat, CodesAndErrors) {
  EXPECT_EQ(EncodeToFormat("abc", 0), "");
  EXPECT_EQ(DecodeFromFormat("abc", 0), "");
  EXPECT_EQ(EncodeToFormat(nullptr, 3, 16), "");
  EXPECT_EQ(EncodeToFormat("abc", -1, -1), "YWJj");  // zero-terminated input, default format
  EXPECT_EQ(DecodeFromFormat("YWJj", -1), "abc");
  // The message is compared as well as the type, which EXPECT_THROW cannot do; FAIL() catches the
  // case where nothing is thrown.
  try {
    EncodeToFormat("abc", 77);
    FAIL();
  } catch (const EStringFormat& e) {
    EXPECT_STREQ(e.what(), "String Format \"77\" not exists.");
  }
  try {
    DecodeFromFormat("YW@j", 4196);
    FAIL();
  } catch (const EStringFormat& e) {
    EXPECT_STREQ(e.what(), "Input is not an valid MIME Base 64 Format.");
  }
  EXPECT_THROW(DecodeFromFormat("0x1G", 16), EStringFormat);
  // The lookup maps -1 to the default format and returns null for an unknown code, whereas
  // encoding with an unknown code throws.
  EXPECT_EQ(FindTextFormat(-1), StringFormat_MIME64Class());
  EXPECT_EQ(FindTextFormat(99), nullptr);
  EXPECT_EQ(StringFormat_HEXClass()->FormatName(), "Hexadecimal");
  EXPECT_EQ(StringFormatClass()->FormatName(), "copy Input to Output");
  EXPECT_EQ(std::string(static_cast<const TStringFormat_HEX*>(StringFormat_MIME64Class())->CharTable()).size(), 85u);
}

namespace {
// Overrides only the name, so it keeps the inherited code 16 and collides with the registered hex
// format.
class OtherHex : public TStringFormat_HEX {
 public:
  std::string FormatName() const override { return "other"; }
};
}  // namespace

TEST(TextFormat, RegisteringAnExistingCodeReplacesInPlace) {
  // A copy, not a reference, so it still holds the old entries after the registry changes.
  const auto before = TextFormatRegistry();
  ASSERT_EQ(before.size(), 6u);
  // Static because the registry stores this pointer, which must not dangle when the test returns.
  static const OtherHex other;
  TStringFormatClass classes[] = {&other, nullptr};
  // The second argument is the index of the last element, not a count: 1 covers both entries, the
  // null one being skipped, and 0 below covers one.
  RegisterTextFormats(classes, 1);
  EXPECT_EQ(TextFormatRegistry().size(), 6u);
  EXPECT_EQ(TextFormatRegistry()[1], &other);
  EXPECT_EQ(FindTextFormat(16), &other);
  TStringFormatClass restore[] = {before[1]};
  RegisterTextFormats(restore, 0);
  EXPECT_EQ(TextFormatRegistry(), before);
}

TEST(Protection, CircularChainsAreRefused) {
  TCipher_Rijndael a, b;
  AddRefProtection(&a);  // keep the stack objects from being deleted by a release
  AddRefProtection(&b);
  a.SetChainedProtection(&b);
  try {
    b.SetChainedProtection(&a);
    FAIL();
  } catch (const EProtection& e) {
    EXPECT_STREQ(e.what(), "Circular Protection detected, Protection Object is invalid.");
  }
  EXPECT_EQ(b.GetChainedProtection(), nullptr);
  EXPECT_THROW(a.SetChainedProtection(&a), EProtection);
  EXPECT_EQ(a.GetChainedProtection(), &b);
  // One reference comes from the AddRefProtection call above and one from a's link; clearing the
  // link gives back only the latter.
  EXPECT_EQ(b.RefCount(), 2);
  a.SetChainedProtection(nullptr);
  EXPECT_EQ(b.RefCount(), 1);
}

TEST(Protection, ChainHoldsInnerObjectAlive) {
  // There is no delete here, because the outer cipher takes the only reference and its release
  // frees the hash.
  auto* inner = new THash_MD4();
  {
    TCipher_Rijndael outer(inner);
    EXPECT_EQ(inner->RefCount(), 1);
  }  // destroying the outer releases (and frees) the inner one; ASan checks it
}

TEST(Protection, StreamWithNegativeSizeProcessesAllFromTheStart) {
  TCipher_Rijndael c;
  c.InitKey("stream", nullptr);
  std::string data(10000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  std::stringstream s(data, std::ios::in | std::ios::out | std::ios::binary);
  // Starts mid-stream on purpose: without a rewind the first 100 bytes would stay clear and the
  // check on them below would fail.
  s.seekg(5000);
  // A null destination writes the result back into the source stream.
  c.ProcessStream(&s, nullptr, -1, ActEncrypt);
  std::string encrypted = s.str();
  ASSERT_EQ(encrypted.size(), data.size());
  EXPECT_NE(encrypted.substr(0, 100), data.substr(0, 100));
  // One pass over the whole buffer gives the same bytes as the 4096-byte pieces.
  std::string whole = data;
  // The same cipher object is used again without a new InitKey, so this holds only if each call
  // starts its chain afresh.
  c.ProcessBuffer(reinterpret_cast<uint8_t*>(whole.data()), static_cast<int32_t>(whole.size()), ActEncrypt);
  EXPECT_EQ(whole, encrypted);
  std::stringstream back(encrypted, std::ios::in | std::ios::out | std::ios::binary);
  c.ProcessStream(&back, nullptr, -1, ActDecrypt);
  EXPECT_EQ(back.str(), data);
}

TEST(Protection, StringAndFileRoundTrips) {
  TCipher_Twofish c;
  c.InitKey("strings", nullptr);
  std::string text = c.ProcessString("Hello, world", ActEncrypt, 4196);
  // The 12 bytes keep their length when enciphered, and Base64 turns them into 12 / 3 * 4 = 16
  // characters.
  EXPECT_EQ(text.size(), 16u);
  EXPECT_EQ(c.ProcessString(text, ActDecrypt, 4196), "Hello, world");
  EXPECT_EQ(c.ProcessString("", ActEncrypt, 16), "");

  char dir[] = "/tmp/krv_protect_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string a = std::string(dir) + "/a", b = std::string(dir) + "/b", d = std::string(dir) + "/c";
  std::string content(9000, 'z');
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before ProcessFile reads it.
  std::ofstream(a, std::ios::binary) << content;
  c.ProcessFile(a, b, ActEncrypt);
  c.ProcessFile(b, "", ActDecrypt);  // in place
  std::ifstream in(b, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, content);
  EXPECT_THROW(c.ProcessFile(std::string(dir) + "/missing", d, ActEncrypt), std::exception);
  std::remove(a.c_str());
  std::remove(b.c_str());
  // Removed whether or not the failed call created it, since rmdir needs an empty directory and
  // std::remove only returns an error for a missing file.
  std::remove(d.c_str());
  rmdir(dir);
}

TEST(DecUtil, SharedRoutines) {
  // Eleven is no multiple of 4 or 8, so a routine working in words also has to handle the bytes
  // left over.
  uint8_t a[11], b[11], d[11];
  for (int i = 0; i < 11; ++i) a[i] = static_cast<uint8_t>(i * 13), b[i] = static_cast<uint8_t>(0xF0 - i);
  XorBuffers(a, b, 11, d);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(d[i], a[i] ^ b[i]);
  // The destination may be one of the sources; a now holds the same bytes as d.
  XorBuffers(a, b, 11, a);
  EXPECT_EQ(CompareBytes(a, d, 11), 0);
  d[5] = static_cast<uint8_t>(a[5] + 3);
  // The result is the difference at the first unequal byte, first buffer minus second: a[5] is 170
  // and d[5] is 173, giving -3.
  EXPECT_EQ(CompareBytes(a, d, 11), -3);
  EXPECT_EQ(RotateLeft32(0x80000001u, 1), 3u);
  // Counts are taken modulo 32, so 32 leaves the value alone and 33 rotates by 1. A plain C++
  // shift by 32 would be undefined.
  EXPECT_EQ(RotateLeft32(0x12345678u, 32), 0x12345678u);
  EXPECT_EQ(RotateRight32(3u, 33), 0x80000001u);
  EXPECT_EQ(SwapBytes32(0x11223344u), 0x44332211u);
  uint32_t words[2] = {0x01020304u, 0xA0B0C0D0u}, swapped[2];
  SwapWordArray(words, swapped, 2);
  EXPECT_EQ(swapped[1], 0xD0C0B0A0u);
  EXPECT_GE(CPUFamily(), 4);
}

TEST(DecUtil, RandomFillIsTheLinearCongruentialRule) {
  // Worked by hand: seed 0, bytes 0: seed 1 gives top byte 00; then
  // 1 * 134775813 + 1 = 0x08088406 gives 08.
  uint8_t buf[2] = {0, 0};
  uint32_t seed = RandomFill(0, buf, 2);
  EXPECT_EQ(buf[0], 0x00);
  EXPECT_EQ(buf[1], 0x08);
  EXPECT_EQ(seed, 0x08088406u);
  // With no buffer or no bytes to fill, the seed comes back without a step.
  EXPECT_EQ(RandomFill(42, nullptr, 5), 42u);
  EXPECT_EQ(RandomFill(42, buf, 0), 42u);
}
