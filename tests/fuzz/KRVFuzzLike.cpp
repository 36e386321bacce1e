// SQL LIKE over outside text and patterns. Input: flags byte (bit 0 escape
// in use, bit 1 ignore case), escape byte, text length byte, then the text
// and the pattern. On 7-bit text the byte and the wide matcher must agree,
// and a text always matches itself with its wildcards escaped.
#include "KRVFuzz.h"
#include "engine/foundation/KRVStrUtils.h"

KRV_FUZZ_INITIALIZE

namespace {

std::u16string Widen(std::string_view s) { return std::u16string(s.begin(), s.end()); }

bool SevenBit(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// `text` as a pattern that matches only itself, with `escape` ('\\' unless
// that is in the text) before every wildcard and escape.
std::string Escaped(std::string_view text, char escape) {
  std::string p;
  for (char c : text) {
    if (c == '\0') break;
    if (c == '%' || c == '_' || c == escape) p += escape;
    p += c;
  }
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  krvfuzz::TInput in(data, size);
  uint8_t flags = in.Byte();
  char escape = static_cast<char>(in.Byte());
  std::string_view text = in.Bytes(in.Byte());
  std::string_view pattern = in.Rest();
  bool useEscape = flags & 1, ignoreCase = flags & 2;
  krvfuzz::Run([&] {
    bool narrow = MatchLike(text, pattern, useEscape, escape, ignoreCase);
    bool wide = MatchLikeWide(Widen(text), Widen(pattern), useEscape, static_cast<unsigned char>(escape), ignoreCase);
    if (SevenBit(text) && SevenBit(pattern) && static_cast<unsigned char>(escape) < 0x80)
      krvfuzz::Check(narrow == wide, "byte and wide LIKE disagree on 7-bit text");
    // '%' and '_' stay wildcards even as the escape, so only another
    // character can escape them.
    if (escape != '\0' && escape != '%' && escape != '_')
      krvfuzz::Check(MatchLike(text, Escaped(text, escape), true, escape, ignoreCase),
                     "a text does not match itself escaped");
  });
  return 0;
}
