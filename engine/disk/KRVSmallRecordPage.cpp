#include "engine/disk/KRVSmallRecordPage.h"

#include <bit>
#include <cstring>

#include "engine/disk/KRVDiskMessages.h"
#include "engine/disk/KRVFileFormat.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/storage/KRVPage.h"

namespace {

// The bits of byte `byteNo` that stand for existing slots.
uint8_t SlotMask(int32_t byteNo, int32_t recordsPerPage) {
  const int32_t first = byteNo * 8;
  const int32_t slots = recordsPerPage - first;
  return slots >= 8 ? 0xFF : static_cast<uint8_t>((1u << slots) - 1u);
}

}  // namespace

TKRVSmallRecordPage::TKRVSmallRecordPage(TKRVPage* page, int32_t recordsPerPage, int32_t recordSize)
    : FPage(page), FRecordsPerPage(recordsPerPage), FRecordSize(recordSize) {
  FBitmapSize = recordsPerPage > 0 ? KRVRecordPageFormat::BitmapSize(recordsPerPage) : 0;
  const int64_t used = static_cast<int64_t>(FBitmapSize) + static_cast<int64_t>(recordsPerPage) * recordSize;
  const int32_t dataSize = page->GetDataSize();
  if (recordsPerPage < 1 || recordSize < 1 || recordsPerPage > 0xFFFF + 1 || used > dataSize)
    KRVRaise(gDiskMessages, 20140);
  FBitmap = page->GetData() + KRVRecordPageFormat::kBitmap;
  FBitmapRoom = dataSize - KRVRecordPageFormat::kBitmap;
}

uint8_t* TKRVSmallRecordPage::SlotAddress(uint16_t slot) const {
  return FBitmap + FBitmapSize + static_cast<size_t>(slot) * static_cast<size_t>(FRecordSize);
}

TKRVRecordID TKRVSmallRecordPage::IdOf(int32_t slot) const {
  TKRVRecordID id;
  id.PageNo = FPage->PageNo();
  id.SlotNo = static_cast<uint16_t>(slot);
  return id;
}

bool TKRVSmallRecordPage::IsSlotUsed(uint16_t slot) const {
  if (slot >= FRecordsPerPage) return false;
  return (FBitmap[slot >> 3] >> (slot & 7)) & 1;
}

bool TKRVSmallRecordPage::FindFreeSlot(uint16_t& slot) const {
  // Eight bytes at a time where every bit of them stands for a slot.
  const int32_t whole = FRecordsPerPage / 8;
  int32_t b = 0;
  for (; b + 8 <= whole; b += 8) {
    const uint64_t used = KRVGetU64LE(FBitmap + b);
    if (used == ~uint64_t{0}) continue;
    slot = static_cast<uint16_t>(b * 8 + std::countr_zero(~used));
    return true;
  }
  for (; b < FBitmapSize; ++b) {
    const uint8_t mask = SlotMask(b, FRecordsPerPage);
    const uint8_t freeBits = static_cast<uint8_t>(~FBitmap[b] & mask);
    if (freeBits == 0) continue;
    slot = static_cast<uint16_t>(b * 8 + std::countr_zero(freeBits));
    return true;
  }
  return false;
}

namespace {

// The set bits of a word in plain shifts, masks and one multiply: without a
// population-count instruction in the build, std::popcount is a call into
// the compiler's runtime library that counts a byte at a time.
constexpr int CountBits(uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}
static_assert(CountBits(0) == 0 && CountBits(~0ull) == 64 && CountBits(0x8000000000000001ull) == 2 &&
              CountBits(0xF0F0F0F0F0F0F0F0ull) == 32 && CountBits(0x00000000FFFFFFFFull) == 32);

}  // namespace

int64_t TKRVSmallRecordPage::CountUsedBelow(int32_t limit) const {
  if (limit > FRecordsPerPage) limit = FRecordsPerPage;
  if (limit <= 0) return 0;
  // Whole bytes eight at a time (asked on every delete), then the byte the
  // limit cuts.
  const int32_t whole = limit >> 3;
  int64_t count = 0;
  int32_t b = 0;
  for (; b + 8 <= whole; b += 8) {
    uint64_t word;
    std::memcpy(&word, FBitmap + b, sizeof word);
    count += CountBits(word);
  }
  // The bytes left and the one the limit cuts, in one word: read as the
  // last eight bytes up to there where the map has them, the bytes below
  // the ones left shifted out.
  const int32_t cut = limit & 7;
  const int32_t end = whole + (cut != 0 ? 1 : 0);
  const int32_t left = end - b;
  if (left == 0) return count;
  uint64_t rest = 0;
  if (std::endian::native == std::endian::little && b + 8 <= FBitmapRoom) {
    // The word from the first byte left on lies within the page's data (a
    // short map of a page with slots behind it): read whole, the bits from
    // the limit on masked off (fewer than 64 of them are counted).
    std::memcpy(&rest, FBitmap + b, sizeof rest);
    return count + CountBits(rest & ((uint64_t{1} << (limit - 8 * b)) - 1));
  }
  if (std::endian::native == std::endian::little && end >= 8) {
    std::memcpy(&rest, FBitmap + end - 8, sizeof rest);
    rest >>= 8 * (8 - left);
  } else {
    for (int32_t i = 0; i < left; ++i) rest |= static_cast<uint64_t>(FBitmap[b + i]) << (8 * i);
  }
  if (cut != 0) rest &= ~uint64_t{0} >> (64 - (8 * (left - 1) + cut));
  count += CountBits(rest);
  return count;
}

int64_t TKRVSmallRecordPage::GetRecordCount() const { return CountUsedBelow(FRecordsPerPage); }

int32_t TKRVSmallRecordPage::UsedAtOrAbove(int32_t from) const {
  if (from < 0) from = 0;
  for (int32_t b = from >> 3; b < FBitmapSize; ++b) {
    uint8_t bits = static_cast<uint8_t>(FBitmap[b] & SlotMask(b, FRecordsPerPage));
    if (b == from >> 3) bits = static_cast<uint8_t>(bits & (0xFFu << (from & 7)));
    if (bits) return b * 8 + std::countr_zero(bits);
  }
  return -1;
}

int32_t TKRVSmallRecordPage::UsedAtOrBelow(int32_t from) const {
  if (from >= FRecordsPerPage) from = FRecordsPerPage - 1;
  for (int32_t b = from >> 3; b >= 0 && from >= 0; --b) {
    uint8_t bits = static_cast<uint8_t>(FBitmap[b] & SlotMask(b, FRecordsPerPage));
    if (b == from >> 3) bits = static_cast<uint8_t>(bits & (0xFFu >> (7 - (from & 7))));
    if (bits) return b * 8 + 7 - std::countl_zero(bits);
  }
  return -1;
}

void TKRVSmallRecordPage::AddRecord(const uint8_t* diskRecord, TKRVRecordID& recordId) {
  uint16_t slot = 0;
  if (!FindFreeSlot(slot)) KRVRaise(gDiskMessages, 20141);
  AddRecordAt(slot, diskRecord, recordId);
}

void TKRVSmallRecordPage::AddRecordAt(uint16_t slot, const uint8_t* diskRecord, TKRVRecordID& recordId) {
  FPage->SetDirty(true);
  std::memcpy(SlotAddress(slot), diskRecord, static_cast<size_t>(FRecordSize));
  FBitmap[slot >> 3] = static_cast<uint8_t>(FBitmap[slot >> 3] | (1u << (slot & 7)));
  recordId = IdOf(slot);
}

bool TKRVSmallRecordPage::UpdateRecord(const uint8_t* diskRecord, const TKRVRecordID& recordId) {
  if (!IsSlotUsed(recordId.SlotNo)) return false;
  FPage->SetDirty(true);
  std::memcpy(SlotAddress(recordId.SlotNo), diskRecord, static_cast<size_t>(FRecordSize));
  return true;
}

bool TKRVSmallRecordPage::DeleteRecord(const TKRVRecordID& recordId) {
  const uint16_t slot = recordId.SlotNo;
  if (!IsSlotUsed(slot)) return false;
  FPage->SetDirty(true);
  FBitmap[slot >> 3] = static_cast<uint8_t>(FBitmap[slot >> 3] & ~(1u << (slot & 7)));
  return true;
}

bool TKRVSmallRecordPage::ReadRecord(const TKRVRecordID& recordId, uint8_t* diskRecord) const {
  if (!IsSlotUsed(recordId.SlotNo)) return false;
  std::memcpy(diskRecord, SlotAddress(recordId.SlotNo), static_cast<size_t>(FRecordSize));
  return true;
}

void TKRVSmallRecordPage::GetFirstRecordID(TKRVRecordID& recordId) const {
  const int32_t slot = UsedAtOrAbove(0);
  if (slot < 0) KRVRaise(gDiskMessages, 20143, {FPage->PageNo(), static_cast<long long>(GetRecordCount())});
  recordId = IdOf(slot);
}

void TKRVSmallRecordPage::GetLastRecordID(TKRVRecordID& recordId) const {
  const int32_t slot = UsedAtOrBelow(FRecordsPerPage - 1);
  if (slot < 0) KRVRaise(gDiskMessages, 20144);
  recordId = IdOf(slot);
}

bool TKRVSmallRecordPage::GetNextRecordID(TKRVRecordID& recordId) const {
  const int32_t slot = UsedAtOrAbove(static_cast<int32_t>(recordId.SlotNo) + 1);
  if (slot < 0) return false;
  recordId = IdOf(slot);
  return true;
}

bool TKRVSmallRecordPage::GetPriorRecordID(TKRVRecordID& recordId) const {
  const int32_t slot = UsedAtOrBelow(static_cast<int32_t>(recordId.SlotNo) - 1);
  if (slot < 0) return false;
  recordId = IdOf(slot);
  return true;
}

void TKRVSmallRecordPage::GetRecordIDByIndex(int64_t n, TKRVRecordID& recordId) const {
  if (n >= 0) {
    for (int32_t b = 0; b < FBitmapSize; ++b) {
      uint8_t bits = static_cast<uint8_t>(FBitmap[b] & SlotMask(b, FRecordsPerPage));
      const int32_t here = CountBits(bits);
      if (n >= here) {
        n -= here;
        continue;
      }
      for (; n > 0; --n) bits = static_cast<uint8_t>(bits & (bits - 1));  // drop the lowest set bit
      recordId = IdOf(b * 8 + std::countr_zero(bits));
      return;
    }
  }
  KRVRaise(gDiskMessages, 20146);
}

void TKRVSmallRecordPage::CountRecordsBefore(const TKRVRecordID& recordId, int64_t& count) const {
  count = CountUsedBelow(recordId.SlotNo);
}
