#include "engine/foundation/KRVCompare.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/foundation/KRVStrUtils.h"
#include "engine/foundation/KRVTypeAlgebra.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "platform/KRVCodePage.h"
#include "platform/KRVCollation.h"
#include "platform/KRVExtended.h"

namespace {

template <class T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool IsIntegerType(TKRVBaseFieldType t) { return t >= bftShortInt && t <= bftCardinal; }

int64_t LoadInteger(TKRVBaseFieldType type, const void* p) {
  switch (type) {
    case bftShortInt: return Load<int8_t>(p);
    case bftSmallInt: return Load<int16_t>(p);
    case bftInteger: return Load<int32_t>(p);
    case bftLargeInt: return Load<int64_t>(p);
    case bftByte: return Load<uint8_t>(p);
    case bftWord: return Load<uint16_t>(p);
    default: return Load<uint32_t>(p);
  }
}

template <class T>
uint8_t Order(T a, T b) {
  return a < b ? kKRVCompareLess : (b < a ? kKRVCompareGreater : kKRVCompareEqual);
}

// Float order with NaN in one fixed place: equal to NaN, above every number,
// so the order stays transitive.
template <class T>
uint8_t FloatOrder(T a, T b) {
  bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? kKRVCompareEqual : (na ? kKRVCompareGreater : kKRVCompareLess);
  return Order(a, b);
}

uint8_t FromCollation(int r, int32_t errorCode) {
  switch (r) {
    case -1: return kKRVCompareLess;
    case 0: return kKRVCompareEqual;
    case 1: return kKRVCompareGreater;
    default:
      if (errorCode == 30045) KRVRaise(gFoundationMessages, 30045, {r});
      KRVRaise(gFoundationMessages, 30046);
  }
}

std::string_view AnsiText(const void* p, int32_t length) {
  const auto* s = static_cast<const char*>(p);
  return std::string_view(s, length < 0 ? std::strlen(s) : strnlen(s, static_cast<size_t>(length)));
}

// Zero-terminated UTF-16 text at any alignment: viewed in place when aligned,
// else copied into `copy`.
std::u16string_view WideText(const void* p, int32_t length, std::u16string& copy) {
  const auto* b = static_cast<const uint8_t*>(p);
  size_t limit = length < 0 ? SIZE_MAX : static_cast<size_t>(length);
  size_t n = 0;
  for (; n < limit; ++n) {
    char16_t c;
    std::memcpy(&c, b + n * 2, 2);
    if (c == 0) break;
  }
  if (reinterpret_cast<uintptr_t>(p) % alignof(char16_t) == 0)
    return std::u16string_view(static_cast<const char16_t*>(p), n);
  copy.resize(n);
  if (n) std::memcpy(copy.data(), b, n * 2);
  return copy;
}

// A block returned by CastValue, released on every path.
class TCastBlock {
 public:
  TCastBlock() = default;
  TCastBlock(const TCastBlock&) = delete;
  TCastBlock& operator=(const TCastBlock&) = delete;
  ~TCastBlock() {
    if (!FData) return;
    try {
      EngineMemoryManager->FreeAndNillMem(FData);
    } catch (...) {
    }
  }
  void* FData = nullptr;
};

// How many leading bytes of a and b (n bytes each at least) are the same.
size_t CommonBytes(const char* a, const char* b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) break;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// The collation weighs each character on its own and compares every level
// from the front, so a leading part both texts share never decides
// (KRVCollation.h): only what follows it goes to the collation.
template <class Char>
void DropCommonStart(std::basic_string_view<Char>& a, std::basic_string_view<Char>& b) {
  size_t n = std::min(a.size(), b.size()) * sizeof(Char);
  size_t common = CommonBytes(reinterpret_cast<const char*>(a.data()), reinterpret_cast<const char*>(b.data()), n) /
                  sizeof(Char);
  a.remove_prefix(common);
  b.remove_prefix(common);
}

uint8_t CompareAnsiViews(std::string_view a, std::string_view b, bool caseInsensitive) {
  DropCommonStart(a, b);
  if (a.empty() || b.empty()) return Order(a.size(), b.size());
  return FromCollation(KRVCollation().CompareAnsi(a, b, caseInsensitive), 30045);
}

uint8_t CompareAnsiText(const void* l, const void* r, int32_t length, bool caseInsensitive) {
  return CompareAnsiViews(AnsiText(l, length), AnsiText(r, length), caseInsensitive);
}

uint8_t CompareWideValues(const void* l, const void* r, int32_t length, bool caseInsensitive) {
  std::u16string lc, rc;
  std::u16string_view a = WideText(l, length, lc), b = WideText(r, length, rc);
  DropCommonStart(a, b);
  if (a.empty() || b.empty()) return Order(a.size(), b.size());
  return FromCollation(CompareWideText(a, b, caseInsensitive), 30046);
}

uint8_t CompareSameType(const void* l, const void* r, TKRVBaseFieldType type, int32_t length, bool caseInsensitive) {
  switch (type) {
    case bftChar:
    case bftString:
    case bftBytes: return CompareAnsiText(l, r, length, caseInsensitive);
    case bftWideChar:
    case bftWideString: return CompareWideValues(l, r, length, caseInsensitive);
    case bftShortInt:
    case bftSmallInt:
    case bftInteger:
    case bftLargeInt:
    case bftByte:
    case bftWord:
    case bftCardinal: return Order(LoadInteger(type, l), LoadInteger(type, r));
    case bftSingle: return FloatOrder(Load<float>(l), Load<float>(r));
    case bftFloat:
    case bftCurrency: return FloatOrder(Load<double>(l), Load<double>(r));
    case bftExtended: return FloatOrder(KRVLoadExtended(l), KRVLoadExtended(r));
    case bftDate:
    case bftTime: return Order(Load<int32_t>(l), Load<int32_t>(r));
    case bftDateTime: {
      const int c = KRVCompareTimeStampMoments(l, r);
      return c < 0 ? kKRVCompareLess : (c > 0 ? kKRVCompareGreater : kKRVCompareEqual);
    }
    case bftLogical: return Order(Load<uint16_t>(l) != 0, Load<uint16_t>(r) != 0);
    default: KRVRaise(gFoundationMessages, 30047, {BaseTypeName(type)});
  }
}

}  // namespace

uint8_t CompareValuesGeneral(const void* leftData, const void* rightData, TKRVBaseFieldType leftType,
                             TKRVBaseFieldType rightType, bool leftIsNull, bool rightIsNull, int32_t length,
                             bool caseInsensitive, int32_t /*locale: one collation serves every locale*/) {
  if (leftIsNull || rightIsNull)
    return leftIsNull ? (rightIsNull ? kKRVCompareBothNull : kKRVCompareLeftNull) : kKRVCompareRightNull;
  if (leftType == rightType && leftType != bftMemo && leftType != bftWideMemo) {
    if (!leftData || !rightData) KRVRaise(gFoundationMessages, 30140);
    return CompareSameType(leftData, rightData, leftType, length, caseInsensitive);
  }
  // Mixed integer types: the numbers themselves, never a cast that would
  // reinterpret a negative number as a large unsigned one.
  if (IsIntegerType(leftType) && IsIntegerType(rightType)) {
    if (!leftData || !rightData) KRVRaise(gFoundationMessages, 30140);
    return Order(LoadInteger(leftType, leftData), LoadInteger(rightType, rightData));
  }
  TKRVBaseFieldType common = ResultTypeOf(leftType, rightType, true);
  if (common == 0) KRVRaise(gFoundationMessages, 30044, {BaseTypeName(leftType), BaseTypeName(rightType)});
  if (!leftData || !rightData) KRVRaise(gFoundationMessages, 30140);
  TCastBlock leftCopy, rightCopy;
  if (leftType != common) leftData = leftCopy.FData = CastValue(leftData, -1, leftType, common);
  if (rightType != common) rightData = rightCopy.FData = CastValue(rightData, -1, rightType, common);
  return CompareSameType(leftData, rightData, common, length, caseInsensitive);
}

int CompareValuesIntGeneral(const void* leftData, const void* rightData, TKRVBaseFieldType leftType,
                            TKRVBaseFieldType rightType, bool leftIsNull, bool rightIsNull, int32_t length,
                            bool caseInsensitive, int32_t locale) {
  switch (CompareValuesGeneral(leftData, rightData, leftType, rightType, leftIsNull, rightIsNull, length, caseInsensitive,
                        locale)) {
    case kKRVCompareLess:
    case kKRVCompareLeftNull: return -1;
    case kKRVCompareGreater:
    case kKRVCompareRightNull: return 1;
    default: return 0;
  }
}

int CompareAnsiTextInt(const char* a, size_t na, const char* b, size_t nb, bool caseInsensitive) {
  switch (CompareAnsiViews(std::string_view(a, na), std::string_view(b, nb), caseInsensitive)) {
    case kKRVCompareLess: return -1;
    case kKRVCompareGreater: return 1;
    default: return 0;
  }
}

int CompareTextPrimary(const void* leftData, const void* rightData, TKRVBaseFieldType type, int32_t length,
                       bool caseInsensitive) {
  if (!leftData || !rightData) KRVRaise(gFoundationMessages, 30140);
  switch (type) {
    case bftChar:
    case bftString:
    case bftBytes:
      return KRVCollation().CompareAnsiPrimary(AnsiText(leftData, length), AnsiText(rightData, length),
                                               caseInsensitive);
    case bftWideChar:
    case bftWideString: {
      std::u16string lc, rc;
      return KRVCollation().CompareWidePrimary(WideText(leftData, length, lc), WideText(rightData, length, rc),
                                               caseInsensitive);
    }
    default: KRVRaise(gFoundationMessages, 30047, {BaseTypeName(type)});
  }
}

namespace {

// For each byte, its rank in the first level of the collation read one
// character alone: equal ranks for characters the first level holds equal.
// Built from the collation's own first-level comparison, so it follows
// whatever order that comparison keeps.
struct TAnsiPrimaryRanks {
  uint16_t Rank[2][256];
};

const TAnsiPrimaryRanks& AnsiPrimaryRanks() {
  static const TAnsiPrimaryRanks ranks = [] {
    TAnsiPrimaryRanks r{};
    for (int form = 0; form < 2; ++form) {
      const bool caseInsensitive = form == 1;
      char chars[256];
      for (int c = 0; c < 256; ++c) chars[c] = static_cast<char>(c);
      auto primary = [&](char x, char y) {
        return KRVCollation().CompareAnsiPrimary(std::string_view(&x, 1), std::string_view(&y, 1), caseInsensitive);
      };
      std::stable_sort(chars, chars + 256, [&](char x, char y) { return primary(x, y) < 0; });
      uint16_t rank = 0;
      for (int i = 0; i < 256; ++i) {
        if (i > 0 && primary(chars[i - 1], chars[i]) != 0) ++rank;
        r.Rank[form][static_cast<uint8_t>(chars[i])] = rank;
      }
    }
    return r;
  }();
  return ranks;
}

}  // namespace

const uint16_t* KRVAnsiPrimaryRanks(bool caseInsensitive) { return AnsiPrimaryRanks().Rank[caseInsensitive ? 1 : 0]; }

// The first level decides before any other and reads the texts from the
// front (KRVCollation.h): where the first characters after the shared start
// differ at that level, they give the answer for the whole texts.
int CompareAnsiTerminated(const char* a, const char* b, size_t area, bool caseInsensitive) {
  size_t i = 0;
  while (i < area && a[i] == b[i] && a[i] != 0) ++i;
  const bool endA = i == area || a[i] == 0;
  const bool endB = i == area || b[i] == 0;
  if (endA || endB) return endA == endB ? 0 : (endA ? -1 : 1);
  const uint16_t* rank = AnsiPrimaryRanks().Rank[caseInsensitive ? 1 : 0];
  const uint16_t ra = rank[static_cast<uint8_t>(a[i])];
  const uint16_t rb = rank[static_cast<uint8_t>(b[i])];
  if (ra != rb) return ra < rb ? -1 : 1;
  const size_t rest = area - i;
  return CompareAnsiTextInt(a + i, strnlen(a + i, rest), b + i, strnlen(b + i, rest), caseInsensitive);
}

namespace {

// For each byte, its rank at each of the four levels of the byte-text
// order (KRVCollation.h), read as the comparison reads the byte: its
// Windows-1252 character, upper-cased first in the case-insensitive form.
// Ranks are dense (equal weights, equal ranks; the weights' order kept);
// first-level ranks start at 1, so that 0 can end that level in a key.
struct TAnsiSortRanks {
  uint8_t Level[4][256];
  bool Exact;
};

const TAnsiSortRanks& AnsiSortRanks(bool caseInsensitive) {
  static const auto* ranks = [] {
    auto* r = new TAnsiSortRanks[2]{};
    for (int form = 0; form < 2; ++form) {
      uint32_t weight[4][256];
      for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        const char16_t unit = KRVAnsiCharToWide(form == 1 ? KRVAnsiUpperChar(ch) : ch);
        const TKRVCollationWeights w = KRVCollationWeights(unit);
        weight[0][c] = w.Primary;
        weight[1][c] = w.Secondary;
        weight[2][c] = w.Tertiary;
        weight[3][c] = unit;
      }
      r[form].Exact = true;
      for (int level = 0; level < 4; ++level) {
        std::vector<uint32_t> distinct(weight[level], weight[level] + 256);
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        const size_t first = level == 0 ? 1 : 0;
        if (distinct.size() + first > 256) r[form].Exact = false;
        for (int c = 0; c < 256; ++c) {
          const size_t at = static_cast<size_t>(
              std::lower_bound(distinct.begin(), distinct.end(), weight[level][c]) - distinct.begin());
          r[form].Level[level][c] = static_cast<uint8_t>(std::min<size_t>(at + first, 255));
        }
      }
    }
    return r;
  }();
  return ranks[caseInsensitive ? 1 : 0];
}

}  // namespace

// Each level is compared over the whole texts before the next, a text that
// is a prefix at a level sorting first. All four levels are n long, so once
// the first level (ended by its 0) is equal, the texts are of one length and
// the later levels need no end mark.
bool KRVAppendAnsiSortKey(const char* text, size_t n, bool caseInsensitive, std::vector<uint8_t>& key) {
  const TAnsiSortRanks& ranks = AnsiSortRanks(caseInsensitive);
  if (!ranks.Exact) return false;
  const size_t at = key.size();
  key.resize(at + 4 * n + 1);
  uint8_t* out = key.data() + at;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  for (int level = 0; level < 4; ++level) {
    const uint8_t* rank = ranks.Level[level];
    for (size_t i = 0; i < n; ++i) *out++ = rank[bytes[i]];
    if (level == 0) *out++ = 0;
  }
  return true;
}

bool KRVAppendNullableAnsiFirstLevelKey(const char* text, size_t area, bool caseInsensitive, std::vector<uint8_t>& key) {
  if (!text) {
    key.push_back(0);
    return true;
  }
  const uint8_t* ranks = KRVAnsiFirstLevelRanks(caseInsensitive);
  if (!ranks) return false;
  const size_t at = key.size();
  key.resize(at + strnlen(text, area) + 2);
  KRVWriteNullableFirstLevelKey(text, area, ranks, key.data() + at);
  return true;
}

const uint8_t* KRVAnsiFirstLevelRanks(bool caseInsensitive) {
  const TAnsiSortRanks& ranks = AnsiSortRanks(caseInsensitive);
  return ranks.Exact ? ranks.Level[0] : nullptr;
}

size_t KRVWriteNullableFirstLevelKey(const char* text, size_t area, const uint8_t* ranks, uint8_t* out) {
  if (!text) {
    *out = 0;
    return 1;
  }
  const size_t n = strnlen(text, area);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  uint8_t* to = out + 1;
  out[0] = 1;
  // Four at a time, then the rest.
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    to[i] = ranks[bytes[i]];
    to[i + 1] = ranks[bytes[i + 1]];
    to[i + 2] = ranks[bytes[i + 2]];
    to[i + 3] = ranks[bytes[i + 3]];
  }
  for (; i < n; ++i) to[i] = ranks[bytes[i]];
  to[n] = 0;
  return n + 2;
}

bool KRVAppendNullableAnsiSortKey(const char* text, size_t area, bool caseInsensitive, std::vector<uint8_t>& key) {
  if (!text) {
    key.push_back(0);
    return true;
  }
  key.push_back(1);
  if (KRVAppendAnsiSortKey(text, strnlen(text, area), caseInsensitive, key)) return true;
  key.pop_back();
  return false;
}
