#include "app/shell/TextCipher.h"

#include <algorithm>
#include <optional>

#include "app/shell/AppErrors.h"
#include "app/shell/osReg.h"

namespace {

// The cipher's working state. All arithmetic is on 16-bit unsigned words
// and wraps; products are formed in 32 bits and cut back, so no signed
// overflow can happen on the way.
//
// The published rounds move their values through register exchanges; what
// they compute, round i (0 to 7) of a byte, with V the round's word and SI,
// X1A2 carried from the round before (and from byte to byte):
//   SI'   = 0x015A * V
//   X1A2' = SI' + 0x4E35 * (X1A2 + i) + SI
//   X     = 0x4E35 * V + 1,   RES = X xor X1A2'
// where V is the key's first word for round 0 and X of the round before
// xor the key's word i after it. (The rounds' test for a zero factor
// skips only products that are zero anyway.) Mixing a clear byte into the
// key xors it into every key byte, so the key is always the starting key
// with the xor of all clear bytes so far in each byte.
class TPc1State {
 public:
  explicit TPc1State(const TPc1Key& key) {
    for (int k = 0; k < 8; ++k) FWords[k] = uint16_t(key[size_t(2 * k)] * 256 + key[size_t(2 * k + 1)]);
  }

  // The key-stream byte for the next clear byte.
  uint8_t NextFeedback() {
    const uint16_t mixed = uint16_t(FMixed * 0x0101u);
    uint16_t si = FSI, x1a2 = FX1A2, x = 0, inter = 0;
    for (int i = 0; i < 8; ++i) {
      const uint16_t v = uint16_t(x ^ FWords[i] ^ mixed);
      const uint16_t nextSI = Mul(0x015A, v);
      x1a2 = uint16_t(nextSI + Mul(0x4E35, uint16_t(x1a2 + i)) + si);
      si = nextSI;
      x = uint16_t(Mul(0x4E35, v) + 1);
      inter ^= uint16_t(x ^ x1a2);
    }
    FSI = si;
    FX1A2 = x1a2;
    return uint8_t((inter >> 8) ^ (inter & 0xFF));
  }
  // Mixes the clear byte `c` into the working key.
  void MixClearByte(uint8_t c) { FMixed ^= c; }

 private:
  static uint16_t Mul(uint16_t a, uint16_t b) { return uint16_t(uint32_t(a) * uint32_t(b)); }

  uint16_t FWords[8] = {};
  uint8_t FMixed = 0;
  uint16_t FSI = 0, FX1A2 = 0;
};

int LetterValue(char letter) { return letter >= 'a' && letter <= 'p' ? letter - 'a' : -1; }

std::optional<TPc1Key>& KeyCache() {
  static std::optional<TPc1Key> key;
  return key;
}

}  // namespace

std::string EncodeTextWithKey(std::string_view text, const TPc1Key& key) {
  if (text.size() > kTextCipherMaxBytes) AppRaise(kErrCipherTextTooLong, std::to_string(text.size()));
  if (size_t zero = text.find('\0'); zero != std::string_view::npos) {
    AppRaise(kErrCipherTextHasZero, std::to_string(zero + 1));
  }
  TPc1State state(key);
  std::string letters;
  letters.reserve(2 * text.size());
  for (char ch : text) {
    const uint8_t clear = uint8_t(ch);
    const uint8_t feedback = state.NextFeedback();
    state.MixClearByte(clear);
    const uint8_t enciphered = clear ^ feedback;
    letters.push_back(char('a' + (enciphered >> 4)));
    letters.push_back(char('a' + (enciphered & 15)));
  }
  return letters;
}

std::string DecodeTextWithKey(std::string_view letters, const TPc1Key& key) {
  if (letters.size() > kTextCipherMaxLetters) AppRaise(kErrCipherLettersTooLong, std::to_string(letters.size()));
  if (letters.size() % 2 != 0) AppRaise(kErrCipherLettersOddCount, std::to_string(letters.size()));
  for (size_t i = 0; i < letters.size(); ++i) {
    if (LetterValue(letters[i]) < 0) AppRaise(kErrCipherBadLetter, std::to_string(i + 1));
  }
  TPc1State state(key);
  std::string text;
  text.reserve(letters.size() / 2);
  for (size_t i = 0; i < letters.size(); i += 2) {
    const uint8_t enciphered = uint8_t(LetterValue(letters[i]) * 16 + LetterValue(letters[i + 1]));
    const uint8_t clear = enciphered ^ state.NextFeedback();
    state.MixClearByte(clear);
    if (clear == 0) break;
    text.push_back(char(clear));
  }
  return text;
}

namespace {

// Whether DecodeTextWithKey takes the letters without raising.
bool LettersDecode(std::string_view letters) {
  if (letters.size() > kTextCipherMaxLetters || letters.size() % 2 != 0) return false;
  for (char c : letters)
    if (LetterValue(c) < 0) return false;
  return true;
}

// One line being deciphered: its letters still to do, its clear bytes so
// far (written into the text, sized for the whole line beforehand).
struct TLine {
  const char* In = nullptr;
  size_t Left = 0;  // bytes (letter pairs)
  std::string* Text = nullptr;
  size_t Written = 0;
  bool Live = true;  // no zero byte yet
};

// `steps` bytes of each of kLanes lines in turn: the lines' rounds do not
// wait for each other, so the processor runs them side by side.
template <size_t kLanes>
void DecodeSideBySide(TLine* lines, TPc1State* states, size_t steps) {
  for (size_t step = 0; step < steps; ++step) {
#pragma GCC unroll 8
    for (size_t l = 0; l < kLanes; ++l) {
      TLine& line = lines[l];
      const uint8_t enciphered = uint8_t((line.In[0] - 'a') * 16 + (line.In[1] - 'a'));
      const uint8_t clear = enciphered ^ states[l].NextFeedback();
      states[l].MixClearByte(clear);
      line.In += 2;
      line.Live = line.Live && clear != 0;
      (*line.Text)[line.Written] = char(clear);
      line.Written += line.Live ? 1 : 0;
    }
  }
  for (size_t l = 0; l < kLanes; ++l) lines[l].Left -= steps;
}

}  // namespace

size_t DecodeTextsWithKey(const std::string* letters, size_t count, const TPc1Key& key, std::string* texts) {
  size_t valid = 0;
  while (valid < count && LettersDecode(letters[valid])) ++valid;
  constexpr size_t kLanes = 4;
  TLine lines[kLanes];
  TPc1State states[kLanes] = {TPc1State(key), TPc1State(key), TPc1State(key), TPc1State(key)};
  size_t next = 0;
  for (;;) {
    // Finished lines make room for the next ones.
    size_t busy = 0;
    for (size_t l = 0; l < kLanes; ++l) {
      TLine& line = lines[l];
      while (!line.Text || line.Left == 0) {
        if (line.Text) line.Text->resize(line.Written);
        line = TLine{};
        if (next == valid) break;
        line = TLine{letters[next].data(), letters[next].size() / 2, &texts[next]};
        line.Text->assign(line.Left, '\0');
        states[l] = TPc1State(key);
        ++next;
      }
      if (line.Text) ++busy;
    }
    if (busy == 0) break;
    if (busy == kLanes) {
      size_t steps = lines[0].Left;
      for (const TLine& line : lines) steps = std::min(steps, line.Left);
      DecodeSideBySide<kLanes>(lines, states, steps);
    } else {
      // The last few lines, one at a time.
      for (size_t l = 0; l < kLanes; ++l)
        if (lines[l].Text) DecodeSideBySide<1>(&lines[l], &states[l], lines[l].Left);
    }
  }
  return valid;
}

TPc1Key TextCipherKey() {
  if (!KeyCache()) {
    const QString setting = osRegistry().ReadValue(QStringLiteral("TextCipher"), QStringLiteral("Key"));
    const QByteArray bytes = setting.isEmpty() ? QByteArray(kDefaultTextCipherKey) : setting.toUtf8();
    if (bytes.size() != 16) AppRaise(kErrCipherKeySetting, std::to_string(bytes.size()));
    TPc1Key key;
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(bytes[qsizetype(i)]);
    KeyCache() = key;
  }
  return *KeyCache();
}

void ReloadTextCipherKey() { KeyCache().reset(); }

std::string EncodeText(std::string_view text) { return EncodeTextWithKey(text, TextCipherKey()); }

std::string DecodeText(std::string_view letters) { return DecodeTextWithKey(letters, TextCipherKey()); }
