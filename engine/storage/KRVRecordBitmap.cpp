#include "engine/storage/KRVRecordBitmap.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVKeyPath.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/storage/KRVStorageMessages.h"
#include "engine/storage/KRVTableData.h"

bool gKRVMoveByRowBitmap = true;
bool gKRVBitmapWordWalk = true;
bool gKRVRowsWorkedOutInPlace = true;

namespace {

constexpr int64_t kMaxBits = std::numeric_limits<int32_t>::max();
// The array starts at a multiple of this many numbers (512 bytes of bits).
constexpr int64_t kWindowStep = 4096;

int64_t WindowStart(int64_t number) { return number - number % kWindowStep; }

}  // namespace

TKRVRecordBitmap::TKRVRecordBitmap(TKRVTableData* tableData) : TableData(tableData) {
  if (!tableData) KRVRaise(gStorageMessages, 10425);
}

void TKRVRecordBitmap::SetSize(int64_t bitCount) {
  if (bitCount < 0 || bitCount > kMaxBits) KRVRaise(gStorageMessages, 10433, {bitCount});
  if (bitCount <= FBase) {
    // Every number below the array is clear: nothing set survives.
    FBits.SetSize(0);
    FBase = 0;
  } else if (bitCount < ArrayEnd()) {
    FBits.SetSize(static_cast<int32_t>(bitCount - FBase));
  }
  FSize = bitCount;
}

void TKRVRecordBitmap::SetAll() {
  // Every number below the size is set: the array must hold them all.
  FBits.PrependClearBytes(static_cast<int32_t>(FBase / 8));
  FBase = 0;
  FBits.SetSize(static_cast<int32_t>(FSize));
  FBits.SetAll();
}

bool TKRVRecordBitmap::IsOutdated() const {
  return !TableData->RecordManager || TableData->RecordManager->ChangeCount != Stamp;
}

void TKRVRecordBitmap::Reset() {
  Built = false;
  FLastNumber = -1;
  FPerPage = -1;
  FBits.SetSize(0);
  FBase = 0;
  FSize = 0;
}

void TKRVRecordBitmap::Reach(int64_t low, int64_t high) {
  if (FBits.BitCount() == 0) {
    FBase = WindowStart(low);
  } else if (low < FBase) {
    // The array reaches down to the number, and at least doubles its span,
    // so a walk down the numbers moves the bits a bounded number of times.
    const int64_t span = FBits.BitCount();
    const int64_t base = WindowStart(std::max<int64_t>(0, std::min(low, FBase - span)));
    FBits.PrependClearBytes(static_cast<int32_t>((FBase - base) / 8));
    FBase = base;
  }
  if (high - FBase >= FBits.BitCount()) FBits.SetSize(static_cast<int32_t>(high - FBase + 1));
}

void TKRVRecordBitmap::SetNumber(int64_t number, bool value) {
  // Bit n needs n + 1 bits.
  if (number < 0 || number >= kMaxBits) KRVRaise(gStorageMessages, 10433, {number});
  // A bit outside the array is clear already.
  if (!value && (number < FBase || number >= ArrayEnd())) return;
  if (value) Reach(number, number);
  FBits.SetBit(static_cast<int32_t>(number - FBase), value);
  if (number >= FSize) FSize = number + 1;
}

bool TKRVRecordBitmap::IsIncluded(int64_t bitNo) const {
  return bitNo >= FBase && bitNo < ArrayEnd() && FBits.GetBit(static_cast<int32_t>(bitNo - FBase));
}

void TKRVRecordBitmap::Include(const TKRVRecordID& recordId) {
  if (KeyPositions) {
    Reset();
    return;
  }
  SetNumber(TableData->RecordIDToRowNumber(recordId), true);
}

void TKRVRecordBitmap::IncludeRows(const int64_t* rowNumbers, size_t count) {
  if (count == 0) return;
  if (KeyPositions) {
    Reset();
    return;
  }
  int64_t low = std::numeric_limits<int64_t>::max();
  int64_t high = -1;
  for (size_t i = 0; i < count; ++i) {
    const int64_t number = rowNumbers[i];
    if (number < 0 || number >= kMaxBits) KRVRaise(gStorageMessages, 10433, {number});
    low = std::min(low, number);
    high = std::max(high, number);
  }
  Reach(low, high);
  for (size_t i = 0; i < count; ++i) FBits.SetBit(static_cast<int32_t>(rowNumbers[i] - FBase), true);
  if (high >= FSize) FSize = high + 1;
}

void TKRVRecordBitmap::Exclude(const TKRVRecordID& recordId) {
  if (KeyPositions) {
    Reset();
    return;
  }
  SetNumber(TableData->RecordIDToRowNumber(recordId), false);
}

void TKRVRecordBitmap::IncludeByPath(int32_t indexId, const TKRVKeyPath& path) {
  SetNumber(TableData->KeyPathToNumber(indexId, path), true);
}

void TKRVRecordBitmap::ExcludeByPath(int32_t indexId, const TKRVKeyPath& path) {
  SetNumber(TableData->KeyPathToNumber(indexId, path), false);
}

bool TKRVRecordBitmap::IsIncludedByPath(int32_t indexId, const TKRVKeyPath& path) const {
  return IsIncluded(TableData->KeyPathToNumber(indexId, path));
}

void TKRVRecordBitmap::RecordIDOfRow(TKRVRecordID& recordId, int64_t rowNumber) const {
  const int64_t perPage = PerPage();
  // A number no page can hold is the table data's to refuse.
  if (perPage > 0 && rowNumber >= 0 && rowNumber / perPage <= INT32_MAX) {
    recordId.PageNo = static_cast<int32_t>(rowNumber / perPage);
    recordId.SlotNo = static_cast<uint16_t>(rowNumber % perPage);
    return;
  }
  TableData->RowNumberToRecordID(recordId, rowNumber);
}

int64_t TKRVRecordBitmap::NumberToRecNo(int64_t number) const {
  if (number < 0 || number >= FSize) return -1;
  if (number < FBase) return 0;                                // no set bit lies before it
  if (number >= ArrayEnd()) return int64_t{FBits.SetBitCount()};  // every set bit does
  return int64_t{FBits.GetSetBitOrdinal(static_cast<int32_t>(number - FBase))} + 1;
}

int64_t TKRVRecordBitmap::RecordIDToRecNo(const TKRVRecordID& recordId) const {
  return NumberToRecNo(TableData->RecordIDToRowNumber(recordId));
}

int64_t TKRVRecordBitmap::PathToRecNo(int32_t indexId, const TKRVKeyPath& path) const {
  return NumberToRecNo(TableData->KeyPathToNumber(indexId, path));
}

int64_t TKRVRecordBitmap::NthSetBit(int64_t recNo) const {
  // An ordinal the array cannot hold is past every set bit: the bit array
  // refuses it as it refuses any ordinal beyond its count.
  int64_t ordinal = recNo - 1;
  if (ordinal < 0 || ordinal > kMaxBits) ordinal = ordinal < 0 ? -1 : kMaxBits;
  return FBase + FBits.FindNthSetBit(static_cast<int32_t>(ordinal));
}

void TKRVRecordBitmap::RecNoToRecordID(TKRVRecordID& recordId, int64_t recNo) const {
  TableData->RowNumberToRecordID(recordId, NthSetBit(recNo));
}

void TKRVRecordBitmap::RecNoToPath(int32_t indexId, TKRVKeyPath& path, int64_t recNo) const {
  TableData->NumberToKeyPath(indexId, path, NthSetBit(recNo));
}

bool TKRVRecordBitmap::FindFrom(bool fromStart, bool forward, int64_t from, int64_t& found) const {
  int32_t bit = 0;
  if (!fromStart && from >= ArrayEnd()) {
    // The current record lies beyond the array: nothing follows it, and
    // everything in the array precedes it.
    if (forward) return false;
    fromStart = true;
  }
  if (!fromStart && from < FBase) {
    // Below the array (or before the first number): everything in the
    // array follows it, nothing precedes it.
    if (!forward) return false;
    fromStart = true;
  }
  if (!FBits.FindSetBit(fromStart, forward, fromStart ? 0 : static_cast<int32_t>(from - FBase), bit)) return false;
  found = FBase + bit;
  return true;
}

bool TKRVRecordBitmap::NextInWord(int64_t from, int64_t& found) const {
  // Bit i of the array is bit i % 8 of byte i / 8; the up to eight bytes
  // from the one holding bit `from + 1` make one little-endian word.
  const int64_t next = from + 1 - FBase;
  if (next < 0 || next >= FBits.BitCount()) return false;
  const int64_t byte = next / 8;
  const int64_t byteCount = (int64_t{FBits.BitCount()} + 7) / 8;
  const uint8_t* bytes = FBits.Buffer() + byte;
  uint64_t word = 0;
  if (byteCount - byte >= 8) {
    word = KRVGetU64LE(bytes);
  } else {
    for (int64_t i = 0; i < byteCount - byte; ++i) word |= uint64_t{bytes[i]} << (8 * i);
  }
  word >>= next % 8;
  if (word == 0) return false;
  // The spare bits of the last byte are kept clear: a bit found is inside
  // the array.
  found = FBase + next + std::countr_zero(word);
  return true;
}

bool TKRVRecordBitmap::FindNext(bool fromStart, bool forward, TKRVRecordID& recordId,
                                const TKRVRecordID& currentRecordId) const {
  int64_t from = 0;
  if (!fromStart)
    from = FLastNumber >= 0 && currentRecordId == FLastRecordID ? FLastNumber : RowNumberOf(currentRecordId);
  int64_t found = 0;
  // A forward walk finds its next bit mostly in the word of the one before.
  const bool inWord = gKRVBitmapWordWalk && !fromStart && forward && NextInWord(from, found);
  if (!inWord && !FindFrom(fromStart, forward, from, found)) return false;
  // A row further along the page of the one given last is that record's
  // page and a later slot: no division.
  const int64_t ahead = found - FLastNumber;
  if (FLastNumber >= 0 && ahead > 0 && PerPage() > 0 && ahead < FPerPage - FLastRecordID.SlotNo)
    recordId = {FLastRecordID.PageNo, static_cast<uint16_t>(FLastRecordID.SlotNo + ahead)};
  else
    RecordIDOfRow(recordId, found);
  FLastNumber = found;
  FLastRecordID = recordId;
  return true;
}

void TKRVRecordBitmap::AppendRecordIDs(std::vector<TKRVRecordID>& ids) const {
  // Eight bytes of the array at a time, each set bit in turn (the spare
  // bits of the last byte are kept clear): bit b of byte n is number
  // FBase + 8n + b.
  const uint8_t* bytes = FBits.Buffer();
  const int64_t byteCount = (int64_t{FBits.BitCount()} + 7) / 8;
  ids.reserve(ids.size() + static_cast<size_t>(std::max(FBits.SetBitCount(), 0)));
  // A few rows scattered over a large table leave long runs of clear
  // bytes: 64 of them are passed over with one test.
  constexpr int64_t kRun = 64;
  auto clearRun = [bytes](int64_t at) {
    uint64_t any = 0;
    for (int64_t i = 0; i < kRun; i += 8) any |= KRVGetU64LE(bytes + at + i);
    return any == 0;
  };
  for (int64_t at = 0; at < byteCount; at += 8) {
    if (at % kRun == 0)
      while (at + kRun <= byteCount && clearRun(at)) at += kRun;
    if (at >= byteCount) break;
    uint64_t word = 0;
    const int64_t n = std::min<int64_t>(8, byteCount - at);
    if (n == 8) {
      word = KRVGetU64LE(bytes + at);
    } else {
      for (int64_t i = 0; i < n; ++i) word |= uint64_t{bytes[at + i]} << (8 * i);
    }
    while (word != 0) {
      const int bit = std::countr_zero(word);
      word &= word - 1;
      TKRVRecordID id;
      RecordIDOfRow(id, FBase + at * 8 + bit);
      ids.push_back(id);
    }
  }
}

bool TKRVRecordBitmap::FindNextByPath(bool fromStart, bool forward, int32_t indexId, TKRVKeyPath& path,
                                      const TKRVKeyPath* currentPath) const {
  int64_t from = fromStart || !currentPath ? 0 : TableData->KeyPathToNumber(indexId, *currentPath);
  int64_t found = 0;
  if (!FindFrom(fromStart || !currentPath, forward, from, found)) return false;
  TableData->NumberToKeyPath(indexId, path, found);
  return true;
}
