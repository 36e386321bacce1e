// The PPM coder against streams of the public variant G coder: for each row
// of tests/data/ppm-variant-g/expected.tsv an input is generated, compressed
// and compared with the recorded length and SHA-256 of variant G's stream,
// then decompressed. Many rows fill the model memory one or more times, so
// the streams also pin down how memory is used up to and across restarts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "KRVSha256.h"
#include "engine/foundation/KRVPpm.h"
#include "engine/foundation/KRVPpmModel.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- the fixture's input generator (gen.py beside expected.tsv) -----------

const char* const kWords[] = {
    "the", "of", "and", "to", "a", "in", "is", "it", "that", "was", "for", "on", "are", "as", "with", "his", "they",
    "at", "be", "this", "from", "have", "or", "by", "one", "had", "not", "but", "what", "all", "were", "when", "we",
    "there", "can", "an", "your", "which", "their", "said", "if", "do", "will", "each", "about", "how", "up", "out",
    "them", "then", "she", "many", "some", "so", "these", "would", "other", "into", "has", "more", "her", "two",
    "like", "him", "see", "time", "could", "no", "make", "than", "first", "been", "its", "who", "now", "people",
    "my", "made", "over", "did", "down", "only", "way", "find", "use", "may", "water", "long", "little", "very",
    "after", "words", "called", "just", "where", "most", "know", "get", "through", "back", "much", "before", "go",
    "good", "new", "write", "our", "used", "me", "man", "too", "any", "day", "same", "right", "look", "think",
    "also", "around", "another", "came", "come", "work", "three", "word", "must", "because", "does", "part",
    "even", "place", "well", "such", "here", "take", "why", "things", "help", "put", "years", "different", "away",
    "again", "off", "went", "old", "number", "great", "tell", "men", "say", "small", "every", "found", "still",
    "between", "name", "should", "home", "big", "give", "air", "line", "set", "own", "under", "read", "last",
    "never", "us", "left", "end", "along", "while", "might", "next", "sound", "below", "saw", "something",
    "thought", "both", "few", "those", "always", "looked", "show", "large", "often", "together", "asked", "house",
    "don", "world", "going", "want", "school", "important", "until", "form", "food", "keep", "children", "feet",
    "land", "side", "without", "boy", "once", "animals", "life", "enough", "took", "sometimes", "four", "head",
    "above", "kind", "began", "almost", "live", "page", "got", "earth", "need", "far", "hand", "high", "year",
    "mother", "light", "parts", "country", "father", "let", "night", "following", "picture", "being", "study",
    "second", "eyes", "soon", "times", "story", "boys", "since", "white", "days", "ever", "paper", "hard", "near",
    "sentence", "better", "best", "across", "during", "today", "others", "however", "sure", "means", "knew", "try",
    "told", "young", "miles", "sun", "ways", "thing", "whole", "hear", "example", "heard", "several", "change",
    "answer", "room", "sea", "against", "top", "turned", "learn", "point", "city", "play", "toward", "five",
    "using", "himself", "usually", "money", "seen", "car", "morning", "body", "upon", "family", "later", "turn",
    "move", "face", "door", "cut", "done", "group", "true", "leave", "river", "table", "garden", "stone", "bridge",
    "window", "winter", "summer", "letter", "clock", "market", "engine", "ledger", "record", "column", "index",
    "value", "field", "query", "invoice", "patient", "claim", "charge", "total"};
constexpr uint64_t kWordCount = std::size(kWords);

// xorshift64 (13/7/17), seeded from an integer.
class TRng {
 public:
  explicit TRng(uint64_t seed) : FX(seed * 0x9E3779B97F4A7C15u + 0x2545F4914F6CDD1Du) {
    if (FX == 0) FX = 1;
  }
  uint64_t Next() {
    FX ^= FX << 13;
    FX ^= FX >> 7;
    FX ^= FX << 17;
    return FX;
  }
  uint64_t Below(uint64_t n) { return (Next() >> 32) % n; }

 private:
  uint64_t FX;
};

// A random walk over the words with punctuation, line breaks and paragraphs.
Bytes GenText(uint64_t seed, size_t size) {
  TRng r(seed);
  Bytes out;
  uint64_t w = 0;
  size_t col = 0;
  bool cap = true;
  while (out.size() < size) {
    if (r.Below(8) < 5) {
      w = (w * 37 + 11 * r.Below(5) + 5) % kWordCount;
    } else {
      uint64_t a = r.Below(kWordCount);
      uint64_t b = r.Below(kWordCount);
      w = std::min(a, b);
    }
    std::string s = r.Below(50) ? kWords[w] : std::to_string(r.Below(2000));
    if (cap && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
    uint64_t p = r.Below(32);
    s += p < 3 ? "." : p < 6 ? "," : p == 6 ? "?" : "";
    cap = p < 3 || p == 6;
    if (col + 1 + s.size() > 72) {
      out.push_back('\n');
      col = 0;
    } else if (col > 0) {
      out.push_back(' ');
      col++;
    }
    out.insert(out.end(), s.begin(), s.end());
    col += s.size();
    if (cap && r.Below(6) == 0) {
      out.push_back('\n');
      out.push_back('\n');
      col = 0;
    }
  }
  out.resize(size);
  return out;
}

// Runs of one byte, random bytes, ASCII digits and copies of earlier data.
Bytes GenBinary(uint64_t seed, size_t size) {
  TRng r(seed);
  Bytes out;
  while (out.size() < size) {
    uint64_t kind = r.Below(4);
    uint64_t n = 1 + r.Below(64);
    if (kind == 0) {
      out.insert(out.end(), n, static_cast<uint8_t>(r.Below(256)));
    } else if (kind == 1) {
      for (uint64_t i = 0; i < n; i++) out.push_back(static_cast<uint8_t>(r.Below(256)));
    } else if (kind == 2) {
      for (uint64_t i = 0; i < n; i++) out.push_back(static_cast<uint8_t>(48 + r.Below(10)));
    } else {
      uint64_t d = 1 + r.Below(4096);
      for (uint64_t i = 0; i < n; i++) out.push_back(d <= out.size() ? out[out.size() - d] : 0);
    }
  }
  out.resize(size);
  return out;
}

// ---- the recorded rows -----------------------------------------------------

struct TRow {
  std::string Generator;
  uint64_t Seed = 0;
  size_t Size = 0;
  int32_t Order = 0;
  int32_t MemoryMB = 0;
  size_t PayloadLength = 0;
  std::string PayloadSha256;
  int64_t Restarts = 0;
  std::string InputSha256;
};

constexpr size_t kRowCount = 22;

std::vector<TRow> ReadRows() {
  const char* dir = std::getenv("KRV_TEST_DATA");
  std::ifstream in(std::string(dir ? dir : "tests/data") + "/ppm-variant-g/expected.tsv");
  std::vector<TRow> rows;
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream cells(line);
    TRow r;
    cells >> r.Generator >> r.Seed >> r.Size >> r.Order >> r.MemoryMB >> r.PayloadLength >> r.PayloadSha256 >>
        r.Restarts >> r.InputSha256;
    rows.push_back(r);
  }
  return rows;
}

const std::vector<TRow>& Rows() {
  static const std::vector<TRow> rows = ReadRows();
  return rows;
}

// The input of a row: the prefix of the generator's longest output for that
// seed, made once.
Bytes InputOf(const TRow& row) {
  static std::map<std::pair<std::string, uint64_t>, Bytes> made;
  size_t longest = 0;
  for (const TRow& r : Rows())
    if (r.Generator == row.Generator && r.Seed == row.Seed) longest = std::max(longest, r.Size);
  Bytes& full = made[{row.Generator, row.Seed}];
  if (full.size() < longest) full = row.Generator == "text" ? GenText(row.Seed, longest) : GenBinary(row.Seed, longest);
  return Bytes(full.begin(), full.begin() + static_cast<ptrdiff_t>(row.Size));
}

TEST(PpmVariantGFixture, ReadsEveryRowAndItsInputs) {
  EXPECT_EQ(krvtest::Sha256Hex("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  ASSERT_EQ(Rows().size(), kRowCount);
  for (const TRow& row : Rows()) {
    ASSERT_TRUE(row.Generator == "text" || row.Generator == "bin") << row.Generator;
    EXPECT_EQ(krvtest::Sha256Hex(InputOf(row)), row.InputSha256) << row.Generator << " " << row.Seed << " " << row.Size;
  }
}

// One row per test, so that the rows run side by side.
class PpmVariantGRows : public ::testing::TestWithParam<size_t> {};

TEST_P(PpmVariantGRows, StreamIsVariantGsAndDecodes) {
  ASSERT_EQ(Rows().size(), kRowCount);
  const TRow& row = Rows()[GetParam()];
  const std::string what = row.Generator + " " + std::to_string(row.Seed) + " " + std::to_string(row.Size) +
                           " order " + std::to_string(row.Order) + " " + std::to_string(row.MemoryMB) + " MB";
  const Bytes input = InputOf(row);
  ASSERT_EQ(krvtest::Sha256Hex(input), row.InputSha256) << what;

  Bytes block(input.size() * 2 + 64);
  const int64_t restartsBefore = TKRVPpmModel::RestartsOnExhaustion();
  const int32_t n = PpmCompress(input.data(), static_cast<int32_t>(input.size()), block.data(),
                                static_cast<int32_t>(block.size()), row.Order, row.MemoryMB);
  const int64_t restarts = TKRVPpmModel::RestartsOnExhaustion() - restartsBefore;
  ASSERT_EQ(static_cast<size_t>(n), 4 + row.PayloadLength) << what;
  block.resize(static_cast<size_t>(n));
  const uint32_t header = static_cast<uint32_t>(row.Order - 1) | static_cast<uint32_t>(row.MemoryMB - 1) << 4 | 6u << 12;
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 4),
            (Bytes{static_cast<uint8_t>(header), static_cast<uint8_t>(header >> 8), 0, 0}))
      << what;
  EXPECT_EQ(krvtest::Sha256Hex(block.data() + 4, block.size() - 4), row.PayloadSha256) << what;
  EXPECT_EQ(restarts, row.Restarts) << what;

  Bytes back(input.size() + 1);
  const int32_t m = PpmDecompress(block.data(), n, back.data(), static_cast<int32_t>(back.size()));
  back.resize(static_cast<size_t>(m));
  EXPECT_TRUE(back == input) << what;
}

INSTANTIATE_TEST_SUITE_P(Rows, PpmVariantGRows, ::testing::Range<size_t>(0, kRowCount));

}  // namespace
