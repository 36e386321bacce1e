#include "engine/storage/KRVBTreeKeys.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/foundation/KRVCompare.h"
#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/foundation/KRVMetaData.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "engine/storage/KRVFieldManager.h"
#include "engine/storage/KRVStorageMessages.h"
#include "engine/storage/KRVTableData.h"

namespace {

// The type tests of every key comparison, inline (KRVTypesRoutines.h has
// the same ones out of line).
constexpr bool IsStringType(uint8_t type) { return type >= bftChar && type <= bftWideString; }
constexpr bool IsWideType(uint8_t type) { return type == bftWideChar || type == bftWideString; }

constexpr bool IsCuttableType(uint8_t type) { return IsStringType(type) || type == bftBytes || type == bftVarBytes; }

// Types compared as text by the collation.
constexpr bool IsTextType(uint8_t type) { return IsStringType(type) || type == bftBytes; }

bool FieldIsNull(const uint8_t* record, int32_t fieldNo) {
  return (record[fieldNo / 8] >> (fieldNo % 8)) & 1;
}

// How many characters of a column's value area of `bytes` bytes a
// comparison may look at: the whole area for byte text, whole UTF-16 units
// for wide text. Values are zero-terminated inside their area; the bound
// only keeps a value without its terminator from being read past the area.
int32_t CharCapacity(uint8_t type, int32_t bytes) {
  return IsWideType(type) ? bytes / 2 : bytes;
}

// The compare length for a column: the caller's (-1 = whole) kept within the
// value area for text types; other types ignore it.
int32_t BoundedLength(const TKRVKeyColumn& c, int32_t length, int32_t valueBytes) {
  if (!IsCuttableType(c.DataType)) return length;
  int32_t capacity = CharCapacity(c.DataType, valueBytes);
  return length < 0 || length > capacity ? capacity : length;
}

// NULL (marker 1) below every value, two NULLs equal; a stored-order
// TIMESTAMP column's values as the file keeps them.
[[gnu::always_inline]] inline int CompareStoredTimeStampColumn(const uint8_t* a, const uint8_t* b) {
  const bool nullA = a[0] == 1;
  const bool nullB = b[0] == 1;
  if (nullA || nullB) return static_cast<int>(nullB) - static_cast<int>(nullA);
  return KRVCompareStoredTimeStamps(a + 1, b + 1);
}

int CompareColumn(const TKRVKeyColumn& c, const uint8_t* a, const uint8_t* b, int32_t length) {
  if (c.StoredTimeStampOrder) return CompareStoredTimeStampColumn(a, b);
  return CompareValuesInt(a + 1, b + 1, c.DataType, c.DataType, a[0] == 1, b[0] == 1, length, c.CaseInsensitive != 0);
}

// Whether a value ends (has its terminator) within `bytes` bytes.
bool EndsWithin(uint8_t type, const uint8_t* value, int32_t bytes) {
  if (IsWideType(type)) {
    for (int32_t i = 0; i + 1 < bytes; i += 2)
      if (value[i] == 0 && value[i + 1] == 0) return true;
    return false;
  }
  return std::memchr(value, 0, static_cast<size_t>(bytes)) != nullptr;
}

// ---- direct comparisons ----

// CompareColumn on a column of such a type: NULL (marker 1) below every
// value, two NULLs equal, values by their direct order.
[[gnu::always_inline]] inline int CompareDirectColumn(uint8_t type, const uint8_t* a, const uint8_t* b) {
  const bool nullA = a[0] == 1;
  const bool nullB = b[0] == 1;
  if (nullA || nullB) return static_cast<int>(nullB) - static_cast<int>(nullA);
  return krv_compare_direct::Order(a + 1, b + 1, static_cast<TKRVBaseFieldType>(type));
}

// CompareDirectColumn on one column of a key, a stored-order TIMESTAMP
// column as the file keeps it.
[[gnu::always_inline]] inline int CompareDirectKeyColumn(const TKRVKeyColumn& c, const uint8_t* a, const uint8_t* b) {
  return c.StoredTimeStampOrder ? CompareStoredTimeStampColumn(a, b) : CompareDirectColumn(c.DataType, a, b);
}

int CompareDirectColumns(const TKRVBTreeKeyRef& keyRef, const uint8_t* keyA, const uint8_t* keyB) {
  for (int32_t i = 0; i < keyRef.ColumnCount; ++i) {
    const TKRVKeyColumn& c = keyRef.Columns[static_cast<size_t>(i)];
    int r = CompareDirectKeyColumn(c, keyA + c.StoredOffset, keyB + c.StoredOffset);
    if (c.Descending) r = -r;
    if (r != 0) return r;
  }
  return 0;
}

// One INTEGER, DATE or TIME column at the start of the key.
template <bool Descending>
int CompareOneInt32Column(const TKRVBTreeKeyRef&, const uint8_t* keyA, const uint8_t* keyB) {
  const int r = CompareDirectColumn(bftInteger, keyA, keyB);
  return Descending ? -r : r;
}

int CompareInt32Keys(const TKRVBTreeKeyRef&, const uint8_t* keyA, const uint8_t* keyB) {
  const int32_t a = KRVGetI32LE(keyA);
  const int32_t b = KRVGetI32LE(keyB);
  return a < b ? -1 : a > b ? 1 : 0;
}

// Whether CompareKeys compares a column of such a type by its stored bytes
// alone wherever both values lie whole in the key: byte text compared in
// full.
bool HasDirectTextOrder(const TKRVKeyColumn& c, int32_t partialLength) {
  return IsTextType(c.DataType) && !IsWideType(c.DataType) && partialLength < 0;
}

// The offset of the first byte below `area` where two texts differ or the
// first one ends; `area` when there is none. Eight bytes at a time where the
// machine reads them low byte first: the lowest byte of the two texts'
// difference or of the first one's zero bytes is the first stop (the zero
// test may mark bytes above a zero byte, never one below it).
[[gnu::always_inline]] inline size_t SharedStart(const char* a, const char* b, size_t area) {
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= area; i += 8) {
      uint64_t x;
      uint64_t y;
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      const uint64_t stop = (x ^ y) | ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull);
      if (stop != 0) return i + static_cast<size_t>(std::countr_zero(stop)) / 8;
    }
  }
  while (i < area && a[i] == b[i] && a[i] != 0) ++i;
  return i;
}

// Two present byte texts of a column as they lie in stored keys, in one
// pass over their shared start: the first byte where they part decides when
// one text ends there (a text that is a prefix of another sorts first, at
// the first level already) or when the two characters differ at the first
// level (that level reads from the front and decides before the others).
// Both hold for the full values of a column cut in the key too, as the
// bytes up to there are theirs. Only characters equal at the first level
// (case, accents) need the rest of both texts: compared when both end
// inside the key, undecided when a cut text does not.
[[gnu::always_inline]] inline int CompareStoredAnsi(const TKRVKeyColumn& c, const char* a, const char* b,
                                                   bool caseInsensitive) {
  const size_t area = static_cast<size_t>(c.StoredSize - c.TailSize - 1);
  const size_t i = SharedStart(a, b, area);
  if (i == area) return c.TailSize != 0 ? kKRVKeyCompareUndecided : 0;
  if (a[i] == 0 || b[i] == 0) return a[i] == b[i] ? 0 : (a[i] == 0 ? -1 : 1);
  static const uint16_t* const kRanks[2] = {KRVAnsiPrimaryRanks(false), KRVAnsiPrimaryRanks(true)};
  const uint16_t* rank = kRanks[caseInsensitive ? 1 : 0];
  const uint16_t ra = rank[static_cast<uint8_t>(a[i])];
  const uint16_t rb = rank[static_cast<uint8_t>(b[i])];
  if (ra != rb) return ra < rb ? -1 : 1;
  const size_t rest = area - i;
  const size_t na = strnlen(a + i, rest);
  const size_t nb = strnlen(b + i, rest);
  if (c.TailSize != 0 && (na == rest || nb == rest)) return kKRVKeyCompareUndecided;
  return CompareAnsiTextInt(a + i, na, b + i, nb, caseInsensitive);
}

// A key of one ascending byte-text column (the usual index on a name).
template <bool CaseInsensitive>
[[gnu::noinline]] int CompareOneAnsiColumn(const TKRVBTreeKeyRef& keyRef, const uint8_t* keyA, const uint8_t* keyB) {
  if (keyA[0] == 1 || keyB[0] == 1) return static_cast<int>(keyB[0] == 1) - static_cast<int>(keyA[0] == 1);
  return CompareStoredAnsi(keyRef.Columns[0], reinterpret_cast<const char*>(keyA + 1),
                           reinterpret_cast<const char*>(keyB + 1), CaseInsensitive);
}

// CompareDirectColumns where columns may also be byte text: such a column as
// CompareKeys compares it (NULL first, then the collation on the texts
// within their value area). A column cut in the key decides here wherever
// its stored bytes settle the order of the full values (CompareStoredAnsi);
// otherwise the pair is undecided.
int CompareDirectOrTextColumns(const TKRVBTreeKeyRef& keyRef, const uint8_t* keyA, const uint8_t* keyB) {
  for (int32_t i = 0; i < keyRef.ColumnCount; ++i) {
    const TKRVKeyColumn& c = keyRef.Columns[static_cast<size_t>(i)];
    const uint8_t* a = keyA + c.StoredOffset;
    const uint8_t* b = keyB + c.StoredOffset;
    int r;
    if (!IsTextType(c.DataType)) {
      r = CompareDirectKeyColumn(c, a, b);
    } else if (a[0] == 1 || b[0] == 1) {
      r = static_cast<int>(b[0] == 1) - static_cast<int>(a[0] == 1);
    } else {
      r = CompareStoredAnsi(c, reinterpret_cast<const char*>(a + 1), reinterpret_cast<const char*>(b + 1),
                            c.CaseInsensitive != 0);
      if (r == kKRVKeyCompareUndecided) return r;
    }
    if (c.Descending) r = -r;
    if (r != 0) return r;
  }
  return 0;
}

// For two present byte-text values of a column: their lengths within the
// value area of `bytes` bytes, and whether the key holds both whole (the
// column is not cut, or both end inside the area).
bool WholeInKey(const TKRVKeyColumn& c, const uint8_t* a, const uint8_t* b, int32_t bytes, size_t& lengthA,
                size_t& lengthB) {
  const size_t area = static_cast<size_t>(bytes < 0 ? 0 : bytes);
  lengthA = strnlen(reinterpret_cast<const char*>(a + 1), area);
  lengthB = strnlen(reinterpret_cast<const char*>(b + 1), area);
  return c.TailSize == 0 || (lengthA < area && lengthB < area);
}

// TKRVDirectKeySearch on `Compare`, inlined into the loop. lo and hi are
// worked on in locals: written through their references on every step, they
// would make the compiler read the key layout again on every step.
// The binary steps between lo and hi, the key against the entry at `mid`
// given by compareAt(mid): they stop at an equal or undecided entry (its
// position returned, the answer in c) or when the range is empty (-1).
template <class CompareAt>
inline int32_t BinarySteps(int32_t& lo, int32_t& hi, int& c, CompareAt compareAt) {
  int32_t low = lo;
  int32_t high = hi;
  int32_t stop = -1;
  while (low <= high) {
    // lo and hi never lie below 0: the sum halves as an unsigned number.
    const int32_t mid = static_cast<int32_t>(static_cast<uint32_t>(low + high) >> 1);
    const int r = compareAt(mid);
    if (r == 0 || r == kKRVKeyCompareUndecided) {
      c = r;
      stop = mid;
      break;
    }
    if (r < 0)
      high = mid - 1;
    else
      low = mid + 1;
  }
  lo = low;
  hi = high;
  return stop;
}

template <TKRVDirectKeyCompare Compare>
[[gnu::flatten, gnu::noinline]] int32_t StepsOver(const TKRVBTreeKeyRef& keyRef, const uint8_t* key,
                                                  const uint8_t* entries, int64_t entrySize, int32_t& lo, int32_t& hi,
                                                  int& c) {
  return BinarySteps(lo, hi, c, [&](int32_t mid) { return Compare(keyRef, key, entries + mid * entrySize); });
}

// The steps of CompareOneInt32Column<Descending> (Int32Keys: of
// CompareInt32Keys, a bare number without a NULL marker), with the search
// key read once: a NULL entry lies below a present key, a present key's
// number decides against the entry's. A NULL search key takes the general
// steps.
template <bool Descending, bool Int32Keys>
int32_t StepsOverOneInt32(const TKRVBTreeKeyRef& keyRef, const uint8_t* key, const uint8_t* entries, int64_t entrySize,
                          int32_t& lo, int32_t& hi, int& c) {
  constexpr TKRVDirectKeyCompare kCompare = Int32Keys ? &CompareInt32Keys : &CompareOneInt32Column<Descending>;
  constexpr int32_t kValueAt = Int32Keys ? 0 : 1;
  if (!Int32Keys && key[0] == 1) return StepsOver<kCompare>(keyRef, key, entries, entrySize, lo, hi, c);
  const int32_t wanted = KRVGetI32LE(key + kValueAt);
  int32_t low = lo;
  int32_t high = hi;
  int32_t stop = -1;
  while (low <= high) {
    const int32_t mid = (low + high) / 2;
    const uint8_t* entry = entries + mid * entrySize;
    bool below;  // whether the entry lies below the key in the index order
    if (!Int32Keys && entry[0] == 1) {
      below = !Descending;
    } else {
      const int32_t value = KRVGetI32LE(entry + kValueAt);
      if (value == wanted) {
        c = 0;
        stop = mid;
        break;
      }
      below = Descending ? value > wanted : value < wanted;
    }
    if (below)
      low = mid + 1;
    else
      high = mid - 1;
  }
  lo = low;
  hi = high;
  return stop;
}

// A present search key of one ascending byte-text column against entries,
// its first eight bytes and their terminator test read once: where the
// first eight bytes of an entry's text settle the pair (a difference or a
// terminator in them, at different first-level ranks or at an end) they
// decide as CompareStoredAnsi does on its first eight bytes; every other
// entry takes CompareOneAnsiColumn itself. For value areas of eight bytes
// or more, on a little-endian machine.
template <bool CaseInsensitive>
class TAnsiFirstBytes {
 public:
  TAnsiFirstBytes(const TKRVBTreeKeyRef& keyRef, const uint8_t* key)
      : FKeyRef(keyRef), FKey(key), FRank(KRVAnsiPrimaryRanks(CaseInsensitive)) {
    std::memcpy(&FWanted, key + 1, 8);
    FWantedEnds = (FWanted - 0x0101010101010101ull) & ~FWanted & 0x8080808080808080ull;
  }
  int operator()(const uint8_t* entry) const {
    if (entry[0] == 1) return 1;
    uint64_t text;
    std::memcpy(&text, entry + 1, 8);
    const uint64_t parts = (FWanted ^ text) | FWantedEnds;
    if (parts != 0) {
      const int i = std::countr_zero(parts) / 8 + 1;
      const uint8_t a = FKey[i];
      const uint8_t b = entry[i];
      if (a == 0 || b == 0) return a == b ? 0 : (a == 0 ? -1 : 1);
      if (FRank[a] != FRank[b]) return FRank[a] < FRank[b] ? -1 : 1;
    }
    return CompareOneAnsiColumn<CaseInsensitive>(FKeyRef, FKey, entry);
  }

 private:
  const TKRVBTreeKeyRef& FKeyRef;
  const uint8_t* FKey;
  const uint16_t* FRank;
  uint64_t FWanted;
  uint64_t FWantedEnds;
};

// The steps of CompareOneAnsiColumn<CaseInsensitive>, with the search key's
// first eight bytes and their terminator test read once: where the first
// eight bytes of an entry's text settle the pair (a difference or a
// terminator in them, at different first-level ranks or at an end) they
// decide as CompareStoredAnsi does on its first eight bytes; every other
// entry, and every step of a NULL search key or of a value area under eight
// bytes, takes CompareOneAnsiColumn itself.
template <bool CaseInsensitive>
int32_t StepsOverOneAnsiColumn(const TKRVBTreeKeyRef& keyRef, const uint8_t* key, const uint8_t* entries,
                               int64_t entrySize, int32_t& lo, int32_t& hi, int& c) {
  constexpr TKRVDirectKeyCompare kCompare = &CompareOneAnsiColumn<CaseInsensitive>;
  const TKRVKeyColumn& column = keyRef.Columns[0];
  if (key[0] == 1 || column.StoredSize - column.TailSize - 1 < 8 || std::endian::native != std::endian::little)
    return StepsOver<kCompare>(keyRef, key, entries, entrySize, lo, hi, c);
  const TAnsiFirstBytes<CaseInsensitive> compare(keyRef, key);
  return BinarySteps(lo, hi, c, [&](int32_t mid) { return compare(entries + mid * entrySize); });
}

// BinarySteps for a place search (TKRVDirectKeyPlace): an entry the key
// compares equal with is ordered by the record id beside it, and the
// halving goes on while the two differ.
template <class CompareAt>
inline int32_t PlaceSteps(TKRVKeyPlaceSearch& search, CompareAt compareAt) {
  const uint8_t* const recordId = search.RecordId;
  const uint8_t* const values = search.Entries + search.ValueAt;
  const int64_t entrySize = search.EntrySize;
  const int32_t valueSize = search.ValueSize;
  return BinarySteps(search.Lo, search.Hi, search.C, [&](int32_t mid) {
    const int r = compareAt(mid);
    return r == 0 && recordId ? CompareEntryValues(recordId, values + mid * entrySize, valueSize) : r;
  });
}

template <TKRVDirectKeyCompare Compare>
[[gnu::flatten, gnu::noinline]] int32_t PlaceOver(const TKRVBTreeKeyRef& keyRef, TKRVKeyPlaceSearch& search) {
  const uint8_t* const key = search.Key;
  const uint8_t* const entries = search.Entries;
  const int64_t entrySize = search.EntrySize;
  return PlaceSteps(search, [&](int32_t mid) { return Compare(keyRef, key, entries + mid * entrySize); });
}

// The place search of StepsOverOneInt32, its entries compared the same way.
template <bool Descending, bool Int32Keys>
int32_t PlaceOverOneInt32(const TKRVBTreeKeyRef& keyRef, TKRVKeyPlaceSearch& search) {
  constexpr TKRVDirectKeyCompare kCompare = Int32Keys ? &CompareInt32Keys : &CompareOneInt32Column<Descending>;
  constexpr int32_t kValueAt = Int32Keys ? 0 : 1;
  const uint8_t* const key = search.Key;
  if (!Int32Keys && key[0] == 1) return PlaceOver<kCompare>(keyRef, search);
  const int32_t wanted = KRVGetI32LE(key + kValueAt);
  const uint8_t* const entries = search.Entries;
  const int64_t entrySize = search.EntrySize;
  return PlaceSteps(search, [&](int32_t mid) {
    const uint8_t* entry = entries + mid * entrySize;
    // A NULL entry lies below a present key (above it, descending).
    if (!Int32Keys && entry[0] == 1) return Descending ? -1 : 1;
    const int32_t value = KRVGetI32LE(entry + kValueAt);
    if (value == wanted) return 0;
    return (Descending ? value > wanted : value < wanted) ? 1 : -1;
  });
}

// The place search of StepsOverOneAnsiColumn, its entries compared the same
// way.
template <bool CaseInsensitive>
int32_t PlaceOverOneAnsiColumn(const TKRVBTreeKeyRef& keyRef, TKRVKeyPlaceSearch& search) {
  constexpr TKRVDirectKeyCompare kCompare = &CompareOneAnsiColumn<CaseInsensitive>;
  const TKRVKeyColumn& column = keyRef.Columns[0];
  const uint8_t* const key = search.Key;
  if (key[0] == 1 || column.StoredSize - column.TailSize - 1 < 8 || std::endian::native != std::endian::little)
    return PlaceOver<kCompare>(keyRef, search);
  const uint16_t* const rank = KRVAnsiPrimaryRanks(CaseInsensitive);
  uint64_t wanted;
  std::memcpy(&wanted, key + 1, 8);
  const uint64_t wantedEnds = (wanted - 0x0101010101010101ull) & ~wanted & 0x8080808080808080ull;
  const uint8_t* const entries = search.Entries;
  const int64_t entrySize = search.EntrySize;
  int32_t low = search.Lo;
  int32_t high = search.Hi;
  for (;;) {
    // The steps the first eight bytes settle (TAnsiFirstBytes), in a loop
    // that calls nothing; an entry they leave open leaves it.
    constexpr int kOpen = 3;
    int32_t mid = -1;
    const uint8_t* entry = nullptr;
    int r = kOpen;
    while (low <= high) {
      mid = static_cast<int32_t>(static_cast<uint32_t>(low + high) >> 1);
      entry = entries + mid * entrySize;
      int step = 1;
      if (entry[0] != 1) {
        uint64_t text;
        std::memcpy(&text, entry + 1, 8);
        const uint64_t parts = (wanted ^ text) | wantedEnds;
        if (parts == 0) break;
        const int i = std::countr_zero(parts) / 8 + 1;
        const uint8_t a = key[i];
        const uint8_t b = entry[i];
        if (a == 0 || b == 0) {
          if (a == b) {
            r = 0;
            break;
          }
          step = a == 0 ? -1 : 1;
        } else if (rank[a] != rank[b]) {
          step = rank[a] < rank[b] ? -1 : 1;
        } else {
          break;
        }
      }
      if (step < 0)
        high = mid - 1;
      else
        low = mid + 1;
    }
    if (low > high) {
      search.Lo = low;
      search.Hi = high;
      return -1;
    }
    if (r == kOpen) r = kCompare(keyRef, key, entry);
    if (r == 0 && search.RecordId)
      r = CompareEntryValues(search.RecordId, entry + search.ValueAt, search.ValueSize);
    if (r == 0 || r == kKRVKeyCompareUndecided) {
      search.C = r;
      search.Lo = low;
      search.Hi = high;
      return mid;
    }
    if (r < 0)
      high = mid - 1;
    else
      low = mid + 1;
  }
}

// The loops written for each direct comparison: its steps through a page's
// keys and its place search.
struct TDirectKeyLoops {
  TKRVDirectKeyCompare Compare;
  TKRVDirectKeySearch Steps;
  TKRVDirectKeyPlace Place;
};

constexpr TDirectKeyLoops kDirectKeyLoops[] = {
    {&CompareOneInt32Column<false>, &StepsOverOneInt32<false, false>, &PlaceOverOneInt32<false, false>},
    {&CompareOneInt32Column<true>, &StepsOverOneInt32<true, false>, &PlaceOverOneInt32<true, false>},
    {&CompareInt32Keys, &StepsOverOneInt32<false, true>, &PlaceOverOneInt32<false, true>},
    {&CompareOneAnsiColumn<false>, &StepsOverOneAnsiColumn<false>, &PlaceOverOneAnsiColumn<false>},
    {&CompareOneAnsiColumn<true>, &StepsOverOneAnsiColumn<true>, &PlaceOverOneAnsiColumn<true>},
    {&CompareDirectOrTextColumns, &StepsOver<&CompareDirectOrTextColumns>, &PlaceOver<&CompareDirectOrTextColumns>},
    {&CompareDirectColumns, &StepsOver<&CompareDirectColumns>, &PlaceOver<&CompareDirectColumns>},
};

const TDirectKeyLoops* DirectKeyLoopsOf(TKRVDirectKeyCompare compare) {
  for (const TDirectKeyLoops& loops : kDirectKeyLoops)
    if (loops.Compare == compare) return &loops;
  return nullptr;
}

}  // namespace

bool gKRVDirectKeySearch = true;

// ---- TKRVBTreeKeyRef ----

TKRVDirectKeySearch TKRVBTreeKeyRef::StepsOf(TKRVDirectKeyCompare compare) {
  const TDirectKeyLoops* loops = DirectKeyLoopsOf(compare);
  return loops ? loops->Steps : nullptr;
}

TKRVDirectKeyPlace TKRVBTreeKeyRef::PlaceOf(TKRVDirectKeyCompare compare) {
  const TDirectKeyLoops* loops = DirectKeyLoopsOf(compare);
  return loops ? loops->Place : nullptr;
}

void TKRVBTreeKeyRef::SetColumnCount(int32_t count) { Columns.resize(static_cast<size_t>(count < 0 ? 0 : count)); }

uint8_t* TKRVBTreeKeyRef::AllocStoredKey() const {
  return static_cast<uint8_t*>(EngineMemoryManager->AllocMem(StoredKeySize));
}

uint8_t* TKRVBTreeKeyRef::AllocFullKey() const {
  return static_cast<uint8_t*>(EngineMemoryManager->AllocMem(FullKeySize));
}

void TKRVBTreeKeyRef::FreeKey(uint8_t*& key) {
  if (key) EngineMemoryManager->FreeAndNillMem(key);
}

// ---- TKRVRecordKeyRef ----

void TKRVRecordKeyRef::SetColumnCount(int32_t count) {
  TKRVBTreeKeyRef::SetColumnCount(count);
  PartialLengths.assign(Columns.size(), -1);
  FKeepsCompare = false;
  FAllWhole = true;
  FKeptCompareFor = -1;
}

void TKRVRecordKeyRef::PartialLengthsChanged() {
  FAllWhole = std::all_of(PartialLengths.begin(), PartialLengths.end(), [](int32_t n) { return n < 0; });
  if (!FAllWhole) FKeptCompareFor = -1;
}

void TKRVRecordKeyRef::RestorePartialLengths(const std::vector<int32_t>& lengths) {
  PartialLengths = lengths;
  PartialLengthsChanged();
}

void TKRVRecordKeyRef::RestorePartialLengths(const int32_t* lengths, size_t count) {
  PartialLengths.assign(lengths, lengths + count);
  PartialLengthsChanged();
}

void TKRVRecordKeyRef::Init(const TKRVIndexDef& indexDef, TKRVTableData* tableData) {
  TableData = tableData;
  int32_t count = indexDef.GetColumnCount();
  SetColumnCount(count);
  ColumnCount = count;
  StoredKeySize = 0;
  FullKeySize = 0;
  if (!tableData || !tableData->FieldManager) KRVRaise(gStorageMessages, 20044);
  const TKRVFieldDefs& fields = tableData->FieldManager->FieldDefs;
  for (int32_t i = 0; i < count; ++i) {
    const TKRVIndexColumn* column = indexDef.GetColumn(i);
    int32_t fieldNo = fields.IndexOfName(column->FieldName);
    if (fieldNo < 0) KRVRaise(gStorageMessages, 20043, {column->FieldName});
    const TKRVFieldDef* field = fields.GetFieldDef(fieldNo);
    if (IsBLOBBaseType(field->BaseType)) KRVRaise(gStorageMessages, 20295, {column->FieldName});
    TKRVKeyColumn& c = Columns[static_cast<size_t>(i)];
    c.RecordOffset = field->Offset;
    c.FieldNo = fieldNo;
    c.StoredOffset = StoredKeySize;
    c.FullOffset = FullKeySize;
    if (IsCuttableType(field->BaseType) && column->IndexedSize >= 0 && column->IndexedSize < field->DataSize) {
      c.TailSize = kKRVKeyTailSize;
      c.StoredSize = column->IndexedSize + 1 + kKRVKeyTailSize;
    } else {
      c.TailSize = 0;
      c.StoredSize = field->DataSize + 1;
    }
    c.FullSize = field->DataSize + 1;
    StoredKeySize += c.StoredSize;
    FullKeySize += c.FullSize;
    c.DataType = field->BaseType;
    c.Descending = column->Descending ? 1 : 0;
    c.CaseInsensitive = column->CaseInsensitive ? 1 : 0;
    c.StoredTimeStampOrder =
        field->BaseType == bftDateTime && !indexDef.Temporary && tableData->KeepsStoredTimeStampOrder() ? 1 : 0;
  }
  // The columns are laid out; from here on they change only through this
  // object's own calls.
  FKeepsCompare = true;
}

void TKRVRecordKeyRef::BuildStoredKey(const uint8_t* record, uint8_t* key) {
  RecordBuffer = record;
  for (const TKRVKeyColumn& c : Columns) {
    uint8_t* at = key + c.StoredOffset;
    if (FieldIsNull(record, c.FieldNo)) {
      at[0] = 1;
    } else {
      at[0] = 0;
      std::memcpy(at + 1, record + c.RecordOffset, static_cast<size_t>(c.StoredSize - c.TailSize - 1));
    }
  }
}

void TKRVRecordKeyRef::BuildFullKey(const uint8_t* record, uint8_t* key) const {
  for (const TKRVKeyColumn& c : Columns) {
    uint8_t* at = key + c.FullOffset;
    if (FieldIsNull(record, c.FieldNo)) {
      at[0] = 1;
    } else {
      at[0] = 0;
      std::memcpy(at + 1, record + c.RecordOffset, static_cast<size_t>(c.FullSize - 1));
    }
  }
}

bool TKRVRecordKeyRef::SameKeyBytes(const uint8_t* recordA, const uint8_t* recordB, int32_t columnCount) const {
  const size_t count = std::min(Columns.size(), static_cast<size_t>(std::max(columnCount, 0)));
  for (size_t i = 0; i < count; ++i) {
    const TKRVKeyColumn& c = Columns[i];
    const bool nullA = FieldIsNull(recordA, c.FieldNo);
    if (nullA != FieldIsNull(recordB, c.FieldNo)) return false;
    if (!nullA && std::memcmp(recordA + c.RecordOffset, recordB + c.RecordOffset, static_cast<size_t>(c.FullSize - 1)) != 0)
      return false;
  }
  return true;
}

void TKRVRecordKeyRef::BuildFullKeyFromRecordId(const TKRVRecordID& recordId, uint8_t* fullKey, int32_t sessionId) {
  TKRVMemBlock record(TableData->GetRecordBufferSize(), true);
  TKRVGetRecordRequest request;
  request.Mode = grmCurrent;
  request.RecordID = recordId;
  request.RecordBuffer = record.Data();
  TableData->RecordManager->GetRecord(sessionId, request);
  if (request.Result != kKRVGetRecordFound) KRVRaise(gStorageMessages, 20170);
  BuildFullKey(record.Data(), fullKey);
}

void TKRVRecordKeyRef::SetPartialLengths(const uint8_t* record, bool partial) {
  for (size_t i = 0; i < Columns.size(); ++i) {
    const TKRVKeyColumn& c = Columns[i];
    int32_t length = -1;
    if (partial && !FieldIsNull(record, c.FieldNo) && IsStringBaseType(c.DataType)) {
      const uint8_t* value = record + c.RecordOffset;
      int32_t capacity = CharCapacity(c.DataType, c.FullSize - 1);
      length = 0;
      if (IsWideBaseType(c.DataType)) {
        while (length < capacity && (value[length * 2] != 0 || value[length * 2 + 1] != 0)) ++length;
      } else {
        while (length < capacity && value[length] != 0) ++length;
      }
    }
    PartialLengths[i] = length;
  }
  PartialLengthsChanged();
}

// A text column is compared in the key when the key holds every character
// the comparison needs: the column is not cut, the partial length lies
// within the prefix, or both values end inside it. Otherwise, and always for
// a partial length (whose order is not the order of the full values: 'b',
// 'Ba', 'bb' sort so, yet 'b' and 'bb' share their first character and 'Ba'
// does not), the letters alone (the collation's first level) decide first:
// where they differ the full values, and so the index order, differ the same
// way. Where they agree the keys lie in one run of the index order that
// only the full comparison can order; without `fetchFull` the answer is 0
// for the whole run, later columns unread, so that searches through node
// keys stay consistent with the order of the entries below them.
int TKRVRecordKeyRef::CompareKeys(const uint8_t* keyA, const uint8_t* keyB, bool fetchFull, int32_t sessionId,
                                  const TKRVRecordID* recordIdA, const TKRVRecordID* recordIdB) {
  for (int32_t i = 0; i < ColumnCount; ++i) {
    const TKRVKeyColumn& c = Columns[static_cast<size_t>(i)];
    const uint8_t* a = keyA + c.StoredOffset;
    const uint8_t* b = keyB + c.StoredOffset;
    int32_t valueBytes = c.StoredSize - c.TailSize - 1;
    int32_t partial = PartialLengths[static_cast<size_t>(i)];
    int32_t length = BoundedLength(c, partial, valueBytes);
    int r = 0;
    size_t lengthA = 0, lengthB = 0;
    if (a[0] == 1 || b[0] == 1 || !IsTextType(c.DataType)) {
      r = CompareColumn(c, a, b, length);
    } else if (partial < 0 && !IsWideType(c.DataType) && WholeInKey(c, a, b, valueBytes, lengthA, lengthB)) {
      // Byte text the key holds whole: the value comparison on the lengths
      // just measured (`length` is the whole area here).
      r = CompareAnsiTextInt(reinterpret_cast<const char*>(a + 1), lengthA, reinterpret_cast<const char*>(b + 1),
                             lengthB, c.CaseInsensitive != 0);
    } else {
      bool inKey = c.TailSize == 0 || (partial >= 0 && partial <= CharCapacity(c.DataType, valueBytes)) ||
                   (EndsWithin(c.DataType, a + 1, valueBytes) && EndsWithin(c.DataType, b + 1, valueBytes));
      if (inKey && partial < 0) {
        r = CompareColumn(c, a, b, length);
      } else {
        r = CompareTextPrimary(a + 1, b + 1, c.DataType, length, c.CaseInsensitive != 0);
        if (r == 0) {
          if (!fetchFull) return 0;
          if (inKey)
            r = CompareColumn(c, a, b, length);
          else if (recordIdB)
            return CompareFetchedKeys(sessionId, recordIdA, *recordIdB);
          else
            return 0;  // a node key: the full value is not known
        }
      }
    }
    if (c.Descending) r = -r;
    if (r != 0) return r;
  }
  return 0;
}

int TKRVRecordKeyRef::CompareFetchedKeys(int32_t sessionId, const TKRVRecordID* recordIdA,
                                         const TKRVRecordID& recordIdB) {
  uint8_t* fullA = AllocFullKey();
  uint8_t* fullB = nullptr;
  try {
    fullB = AllocFullKey();
    if (recordIdA)
      BuildFullKeyFromRecordId(*recordIdA, fullA, sessionId);
    else
      BuildFullKey(RecordBuffer, fullA);
    BuildFullKeyFromRecordId(recordIdB, fullB, sessionId);
    int full = CompareFullKeys(fullA, fullB);
    FreeKey(fullA);
    FreeKey(fullB);
    return full;
  } catch (...) {
    try {
      FreeKey(fullA);
      FreeKey(fullB);
    } catch (...) {
    }
    throw;
  }
}

TKRVDirectKeyCompare TKRVRecordKeyRef::DirectCompare() const {
  const TKRVDirectKeyCompare direct = WorkOutDirectCompare();
  if (FKeepsCompare && FAllWhole) {
    FKeptCompareFor = ColumnCount;
    FKeptCompare = direct;
    FKeptSearch = StepsOf(direct);
    FKeptPlace = PlaceOf(direct);
  }
  return direct;
}

TKRVDirectKeyCompare TKRVRecordKeyRef::WorkOutDirectCompare() const {
  if (ColumnCount < 1 || ColumnCount > GetColumnCount()) return nullptr;
  bool text = false;
  for (int32_t i = 0; i < ColumnCount; ++i) {
    const TKRVKeyColumn& c = Columns[static_cast<size_t>(i)];
    if (krv_compare_direct::HasOrder(static_cast<TKRVBaseFieldType>(c.DataType))) continue;
    if (!HasDirectTextOrder(c, PartialLengths[static_cast<size_t>(i)])) return nullptr;
    text = true;
  }
  const TKRVKeyColumn& first = Columns[0];
  if (text && ColumnCount == 1 && first.StoredOffset == 0 && !first.Descending)
    return first.CaseInsensitive ? &CompareOneAnsiColumn<true> : &CompareOneAnsiColumn<false>;
  if (text) return &CompareDirectOrTextColumns;
  const bool int32Column = first.DataType == bftInteger || first.DataType == bftDate || first.DataType == bftTime;
  if (ColumnCount == 1 && int32Column && first.StoredOffset == 0)
    return first.Descending ? &CompareOneInt32Column<true> : &CompareOneInt32Column<false>;
  return &CompareDirectColumns;
}

bool TKRVRecordKeyRef::NodeOrderExact() const {
  for (int32_t i = 0; i < ColumnCount; ++i)
    if (Columns[static_cast<size_t>(i)].TailSize != 0 || PartialLengths[static_cast<size_t>(i)] >= 0) return false;
  return true;
}

bool TKRVRecordKeyRef::SearchOrderFollowsEntries() const {
  for (int32_t i = 0; i < ColumnCount; ++i)
    if (PartialLengths[static_cast<size_t>(i)] >= 0) return false;
  return true;
}

int TKRVRecordKeyRef::CompareFullKeys(const uint8_t* keyA, const uint8_t* keyB) {
  for (int32_t i = 0; i < ColumnCount; ++i) {
    const TKRVKeyColumn& c = Columns[static_cast<size_t>(i)];
    int r = CompareColumn(c, keyA + c.FullOffset, keyB + c.FullOffset,
                          BoundedLength(c, PartialLengths[static_cast<size_t>(i)], c.FullSize - 1));
    if (c.Descending) r = -r;
    if (r != 0) return r;
  }
  return 0;
}

// ---- TKRVPageKeyRef ----

TKRVPageKeyRef::TKRVPageKeyRef() {
  SetColumnCount(1);
  ColumnCount = 1;
  TKRVKeyColumn& c = Columns[0];
  c.StoredSize = 4;
  c.FullSize = 4;
  c.DataType = bftInteger;
  StoredKeySize = 4;
  FullKeySize = 4;
  ValueSize = 2;
  FKeptCompareFor = 1;
  FKeptCompare = &CompareInt32Keys;
  FKeptSearch = StepsOf(FKeptCompare);
  FKeptPlace = PlaceOf(FKeptCompare);
}

int TKRVPageKeyRef::CompareKeys(const uint8_t* keyA, const uint8_t* keyB, bool, int32_t, const TKRVRecordID*,
                                const TKRVRecordID*) {
  int32_t a = KRVGetI32LE(keyA);
  int32_t b = KRVGetI32LE(keyB);
  return a < b ? -1 : a > b ? 1 : 0;
}

int TKRVPageKeyRef::CompareFullKeys(const uint8_t* keyA, const uint8_t* keyB) {
  return CompareKeys(keyA, keyB, false, -1, nullptr, nullptr);
}

TKRVDirectKeyCompare TKRVPageKeyRef::DirectCompare() const { return &CompareInt32Keys; }

int CompareEntryValues(const uint8_t* a, const uint8_t* b, int32_t size) {
  if (size == TKRVRecordID::kSize) {
    int32_t pa = KRVGetI32LE(a);
    int32_t pb = KRVGetI32LE(b);
    if (pa != pb) return pa < pb ? -1 : 1;
    uint16_t sa = KRVGetU16LE(a + 4);
    uint16_t sb = KRVGetU16LE(b + 4);
    return sa < sb ? -1 : sa > sb ? 1 : 0;
  }
  for (int32_t i = 0; i < size; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}
