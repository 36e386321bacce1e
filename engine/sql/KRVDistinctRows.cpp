#include "engine/sql/KRVDistinctRows.h"

#include <array>
#include <cmath>
#include <cstring>

#include "engine/foundation/KRVCompare.h"
#include "engine/foundation/KRVMetaData.h"
#include "platform/KRVCodePage.h"

namespace {

bool IsByteText(TKRVBaseFieldType type) { return type == bftChar || type == bftString || type == bftBytes; }
bool IsWideText(TKRVBaseFieldType type) { return type == bftWideChar || type == bftWideString; }

bool IsNull(const uint8_t* record, int32_t fieldNo) { return (record[fieldNo / 8] >> (fieldNo % 8)) & 1; }

uint64_t Mix(uint64_t h, uint64_t v) { return (h ^ v) * 0x9E3779B97F4A7C15ull; }

template <class T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The bytes of a byte text the comparison reads: up to its terminator
// inside the value area.
size_t ByteTextLength(const uint8_t* value, int32_t size) {
  return strnlen(reinterpret_cast<const char*>(value), static_cast<size_t>(size));
}

// The character the collation reads for each byte.
const std::array<uint16_t, 256>& AnsiUnits() {
  static const std::array<uint16_t, 256> units = [] {
    std::array<uint16_t, 256> u{};
    for (int c = 0; c < 256; ++c) u[static_cast<size_t>(c)] = KRVAnsiCharToWide(static_cast<char>(c));
    return u;
  }();
  return units;
}

// Whether no two bytes read as the same character: then equal characters
// are equal bytes and a text's bytes hash for its characters.
bool AnsiUnitsDistinct() {
  static const bool distinct = [] {
    std::array<bool, 65536> seen{};
    for (uint16_t unit : AnsiUnits()) {
      if (seen[unit]) return false;
      seen[unit] = true;
    }
    return true;
  }();
  return distinct;
}

uint64_t HashBytes(uint64_t h, const uint8_t* p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) h = Mix(h, Load<uint64_t>(p + i));
  uint64_t tail = 0;
  std::memcpy(&tail, p + i, n - i);
  return Mix(h, tail ^ (static_cast<uint64_t>(n) << 56));
}

uint64_t HashFloat(uint64_t h, double v) {
  if (std::isnan(v)) return Mix(h, 0x7FF8000000000001ull);
  if (v == 0) return Mix(h, 0);
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return Mix(h, bits);
}

// Whether the values of column `c` at `kept` and `v` are equal as an index
// key compares them: text over its whole area in characters, the rest by
// value.
bool SameValue(const TKRVDistinctRows::TColumn& c, const uint8_t* kept, const uint8_t* v) {
  const int32_t length = IsByteText(c.Type) ? c.Size : IsWideText(c.Type) ? c.Size / 2 : -1;
  return CompareValuesInt(kept, v, c.Type, c.Type, false, false, length, false) == 0;
}

}  // namespace

bool TKRVDistinctRows::Serves(TKRVBaseFieldType type) {
  return IsByteText(type) || IsWideText(type) || krv_compare_direct::HasOrder(type);
}

bool TKRVDistinctRows::ColumnsOf(const TKRVFieldDefs& defs, const std::vector<int32_t>& fieldNos,
                                 std::vector<TColumn>& columns) {
  columns.clear();
  for (int32_t fieldNo : fieldNos) {
    if (fieldNo < 0 || fieldNo >= defs.GetCount()) break;
    const TKRVFieldDef& def = *defs.GetFieldDef(fieldNo);
    if (!Serves(def.BaseType) || def.DataSize <= 0) break;
    columns.push_back({fieldNo, def.Offset, def.DataSize, def.BaseType});
  }
  if (columns.size() == fieldNos.size()) return true;
  columns.clear();
  return false;
}

TKRVDistinctRows::TKRVDistinctRows(std::vector<TColumn> columns) : TKRVDistinctRows(std::move(columns), {}) {}

TKRVDistinctRows::TKRVDistinctRows(std::vector<TColumn> columns, TKeptRowReader reader)
    : FColumns(std::move(columns)), FReader(std::move(reader)), FNullBytes((FColumns.size() + 7) / 8) {
  FSlots.resize(1024);
}

uint64_t TKRVDistinctRows::HashOf(const uint8_t* record) const {
  uint64_t h = 0x243F6A8885A308D3ull;
  for (const TColumn& c : FColumns) {
    if (IsNull(record, c.FieldNo)) {
      h = Mix(h, 0x5BD1E995u);
      continue;
    }
    const uint8_t* v = record + c.Offset;
    switch (c.Type) {
      case bftShortInt:
      case bftByte: h = Mix(h, v[0]); break;
      case bftSmallInt:
      case bftWord: h = Mix(h, Load<uint16_t>(v)); break;
      case bftInteger:
      case bftCardinal:
      case bftDate:
      case bftTime: h = Mix(h, Load<uint32_t>(v)); break;
      case bftLargeInt:
      case bftDateTime: h = Mix(h, Load<uint64_t>(v)); break;
      case bftLogical: h = Mix(h, Load<uint16_t>(v) != 0 ? 1 : 2); break;
      case bftSingle: h = HashFloat(h, Load<float>(v)); break;
      case bftFloat:
      case bftCurrency: h = HashFloat(h, Load<double>(v)); break;
      case bftWideChar:
      case bftWideString: {
        size_t units = 0;
        const size_t capacity = static_cast<size_t>(c.Size) / 2;
        while (units < capacity && Load<uint16_t>(v + units * 2) != 0) ++units;
        h = HashBytes(h, v, units * 2);
        break;
      }
      default: {
        const size_t n = ByteTextLength(v, c.Size);
        if (AnsiUnitsDistinct()) {
          h = HashBytes(h, v, n);
        } else {
          const auto& units = AnsiUnits();
          for (size_t i = 0; i < n; ++i) h = Mix(h, units[v[i]]);
          h = Mix(h, n);
        }
        break;
      }
    }
  }
  return h ^ (h >> 29);
}

bool TKRVDistinctRows::Same(const uint8_t* kept, const uint8_t* record) const {
  const uint8_t* at = kept + FNullBytes;
  for (size_t k = 0; k < FColumns.size(); ++k) {
    const TColumn& c = FColumns[k];
    const bool keptNull = (kept[k / 8] >> (k % 8)) & 1;
    const bool null = IsNull(record, c.FieldNo);
    if (keptNull != null) return false;
    if (null) continue;
    if (!SameValue(c, at, record + c.Offset)) return false;
    at += IsByteText(c.Type) ? std::min(ByteTextLength(at, c.Size) + 1, static_cast<size_t>(c.Size))
                             : static_cast<size_t>(c.Size);
  }
  return true;
}

bool TKRVDistinctRows::SameRecords(const uint8_t* kept, const uint8_t* record) const {
  for (const TColumn& c : FColumns) {
    const bool null = IsNull(record, c.FieldNo);
    if (IsNull(kept, c.FieldNo) != null) return false;
    if (null) continue;
    if (!SameValue(c, kept + c.Offset, record + c.Offset)) return false;
  }
  return true;
}

bool TKRVDistinctRows::SameAsKept(uintptr_t kept, const uint8_t* record) const {
  if (FReader) return SameRecords(FReader(static_cast<size_t>(kept - 1)), record);
  return Same(reinterpret_cast<const uint8_t*>(kept), record);
}

const uint8_t* TKRVDistinctRows::Keep(const uint8_t* record) {
  size_t bytes = FNullBytes;
  for (const TColumn& c : FColumns) {
    if (IsNull(record, c.FieldNo)) continue;
    bytes += IsByteText(c.Type) ? std::min(ByteTextLength(record + c.Offset, c.Size) + 1, static_cast<size_t>(c.Size))
                                : static_cast<size_t>(c.Size);
  }
  if (FBlocks.empty() || FBlockUsed + bytes > FBlockSize) {
    // Past 8 MB of them the rest lie in large pages.
    FBlockSize = std::max<size_t>(FBlocks.size() < 128 ? size_t{64} << 10 : size_t{2} << 20, bytes);
    FBlocks.emplace_back(TKRVLargePagesAllocator<uint8_t>().allocate(FBlockSize), TBlockFree{FBlockSize});
    FBlockUsed = 0;
  }
  uint8_t* copy = FBlocks.back().get() + FBlockUsed;
  FBlockUsed += bytes;
  std::memset(copy, 0, FNullBytes);
  uint8_t* at = copy + FNullBytes;
  for (size_t k = 0; k < FColumns.size(); ++k) {
    const TColumn& c = FColumns[k];
    if (IsNull(record, c.FieldNo)) {
      copy[k / 8] = static_cast<uint8_t>(copy[k / 8] | (1u << (k % 8)));
      continue;
    }
    const uint8_t* v = record + c.Offset;
    if (IsByteText(c.Type)) {
      size_t n = ByteTextLength(v, c.Size);
      std::memcpy(at, v, n);
      if (n < static_cast<size_t>(c.Size)) at[n++] = 0;
      at += n;
    } else {
      std::memcpy(at, v, static_cast<size_t>(c.Size));
      at += c.Size;
    }
  }
  return copy;
}

void TKRVDistinctRows::Grow() {
  decltype(FSlots) old(FSlots.size() * 2);
  old.swap(FSlots);
  const size_t mask = FSlots.size() - 1;
  for (const TSlot& slot : old) {
    if (!slot.Kept) continue;
    size_t i = slot.Hash & mask;
    while (FSlots[i].Kept) i = (i + 1) & mask;
    FSlots[i] = slot;
  }
}

bool TKRVDistinctRows::Add(const uint8_t* record) {
  const uint64_t hash = HashOf(record);
  const size_t mask = FSlots.size() - 1;
  size_t i = hash & mask;
  for (; FSlots[i].Kept; i = (i + 1) & mask)
    if (FSlots[i].Hash == hash && SameAsKept(FSlots[i].Kept, record)) return false;
  FSlots[i] = {hash, FReader ? static_cast<uintptr_t>(FCount + 1) : reinterpret_cast<uintptr_t>(Keep(record))};
  if (++FCount * 2 > FSlots.size()) Grow();
  return true;
}
