#include "platform/KRVCodePage.h"

#include <array>
#include <cstdint>

#include "platform/KRVUnicodeTables.h"

namespace {

// 0x80..0x9F of Windows-1252; the rest of the code page equals Latin-1.
constexpr char16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

struct TCaseTables {
  std::array<char16_t, 65536> Upper;
  std::array<char16_t, 65536> Lower;
  std::array<char, 256> AnsiUpper;
  std::array<char, 256> AnsiLower;
};

const TCaseTables& CaseTables() {
  static const TCaseTables* tables = [] {
    auto* t = new TCaseTables;
    for (uint32_t c = 0; c < 65536; ++c) t->Upper[c] = t->Lower[c] = static_cast<char16_t>(c);
    for (size_t i = 0; i < krv_unicode::kUpperPairCount; ++i)
      t->Upper[krv_unicode::kUpperPairs[i].From] = krv_unicode::kUpperPairs[i].To;
    for (size_t i = 0; i < krv_unicode::kLowerPairCount; ++i)
      t->Lower[krv_unicode::kLowerPairs[i].From] = krv_unicode::kLowerPairs[i].To;
    for (int b = 0; b < 256; ++b) {
      char c = static_cast<char>(b);
      char16_t w = KRVAnsiCharToWide(c);
      char up = c, low = c;
      if (!KRVWideCharToAnsi(t->Upper[w], up)) up = c;
      if (!KRVWideCharToAnsi(t->Lower[w], low)) low = c;
      t->AnsiUpper[static_cast<size_t>(b)] = up;
      t->AnsiLower[static_cast<size_t>(b)] = low;
    }
    return t;
  }();
  return *tables;
}

}  // namespace

char16_t KRVAnsiCharToWide(char c) {
  auto b = static_cast<unsigned char>(c);
  return (b >= 0x80 && b < 0xA0) ? k1252High[b - 0x80] : static_cast<char16_t>(b);
}

bool KRVWideCharToAnsi(char16_t w, char& out) {
  if (w < 0x80 || (w >= 0xA0 && w < 0x100)) {
    out = static_cast<char>(w);
    return true;
  }
  for (int i = 0; i < 32; ++i)
    if (k1252High[i] == w) {
      out = static_cast<char>(0x80 + i);
      return true;
    }
  return false;
}

std::u16string KRVAnsiToWide(std::string_view text) {
  std::u16string out(text.size(), u'\0');
  for (size_t i = 0; i < text.size(); ++i) out[i] = KRVAnsiCharToWide(text[i]);
  return out;
}

std::string KRVWideToAnsi(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t w = text[i];
    char c;
    if (KRVWideCharToAnsi(w, c)) {
      out.push_back(c);
      continue;
    }
    out.push_back('?');
    if (w >= 0xD800 && w < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) ++i;
  }
  return out;
}

char16_t KRVWideUpperChar(char16_t c) { return CaseTables().Upper[c]; }
char16_t KRVWideLowerChar(char16_t c) { return CaseTables().Lower[c]; }

std::u16string KRVWideUpperCase(std::u16string_view text) {
  std::u16string out(text);
  if (out.empty()) return out;
  const auto& t = CaseTables();
  for (char16_t& c : out) c = t.Upper[c];
  return out;
}

std::u16string KRVWideLowerCase(std::u16string_view text) {
  std::u16string out(text);
  if (out.empty()) return out;
  const auto& t = CaseTables();
  for (char16_t& c : out) c = t.Lower[c];
  return out;
}

char KRVAnsiUpperChar(char c) { return CaseTables().AnsiUpper[static_cast<unsigned char>(c)]; }
char KRVAnsiLowerChar(char c) { return CaseTables().AnsiLower[static_cast<unsigned char>(c)]; }

std::string KRVAnsiUpperCase(std::string_view text) {
  std::string out(text);
  const auto& t = CaseTables();
  for (char& c : out) c = t.AnsiUpper[static_cast<unsigned char>(c)];
  return out;
}

bool KRVAnsiSameUpper(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto& upper = CaseTables().AnsiUpper;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && upper[static_cast<unsigned char>(a[i])] != upper[static_cast<unsigned char>(b[i])]) return false;
  return true;
}

std::string KRVAnsiLowerCase(std::string_view text) {
  std::string out(text);
  const auto& t = CaseTables();
  for (char& c : out) c = t.AnsiLower[static_cast<unsigned char>(c)];
  return out;
}

const char* KRVAnsiUpperTable() { return CaseTables().AnsiUpper.data(); }
const char16_t* KRVWideUpperTable() { return CaseTables().Upper.data(); }
