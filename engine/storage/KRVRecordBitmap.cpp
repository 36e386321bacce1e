#include "engine/storage/KRVRecordBitmap.h"

#include <limits>

#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVKeyPath.h"
#include "engine/storage/KRVStorageMessages.h"
#include "engine/storage/KRVTableData.h"

namespace {

constexpr int64_t kMaxBits = std::numeric_limits<int32_t>::max();

}  // namespace

TKRVRecordBitmap::TKRVRecordBitmap(TKRVTableData* tableData) : TableData(tableData) {
  if (!tableData) KRVRaise(gStorageMessages, 10425);
}

void TKRVRecordBitmap::SetSize(int64_t bitCount) {
  if (bitCount < 0 || bitCount > kMaxBits) KRVRaise(gStorageMessages, 10433, {bitCount});
  FBits.SetSize(static_cast<int32_t>(bitCount));
}

bool TKRVRecordBitmap::IsOutdated() const {
  return !TableData->RecordManager || TableData->RecordManager->ChangeCount != Stamp;
}

void TKRVRecordBitmap::Reset() {
  Built = false;
  FBits.SetSize(0);
}

void TKRVRecordBitmap::SetNumber(int64_t number, bool value) {
  // Bit n needs n + 1 bits.
  if (number < 0 || number >= kMaxBits) KRVRaise(gStorageMessages, 10433, {number});
  if (number >= FBits.BitCount()) {
    if (!value) return;  // a bit beyond the array is clear already
    FBits.SetSize(static_cast<int32_t>(number + 1));
  }
  FBits.SetBit(static_cast<int32_t>(number), value);
}

bool TKRVRecordBitmap::IsIncluded(int64_t bitNo) const {
  return bitNo >= 0 && bitNo < FBits.BitCount() && FBits.GetBit(static_cast<int32_t>(bitNo));
}

void TKRVRecordBitmap::Include(const TKRVRecordID& recordId) {
  if (KeyPositions) {
    Reset();
    return;
  }
  SetNumber(TableData->RecordIDToRowNumber(recordId), true);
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

int64_t TKRVRecordBitmap::NumberToRecNo(int64_t number) const {
  if (number < 0 || number >= FBits.BitCount()) return -1;
  return int64_t{FBits.GetSetBitOrdinal(static_cast<int32_t>(number))} + 1;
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
  return FBits.FindNthSetBit(static_cast<int32_t>(ordinal));
}

void TKRVRecordBitmap::RecNoToRecordID(TKRVRecordID& recordId, int64_t recNo) const {
  TableData->RowNumberToRecordID(recordId, NthSetBit(recNo));
}

void TKRVRecordBitmap::RecNoToPath(int32_t indexId, TKRVKeyPath& path, int64_t recNo) const {
  TableData->NumberToKeyPath(indexId, path, NthSetBit(recNo));
}

bool TKRVRecordBitmap::FindFrom(bool fromStart, bool forward, int64_t from, int64_t& found) const {
  int32_t bit = 0;
  if (!fromStart && from >= FBits.BitCount()) {
    // The current record lies beyond the array: nothing follows it, and
    // everything in the array precedes it.
    if (forward) return false;
    fromStart = true;
  }
  if (!fromStart && from < 0) {
    if (!forward) return false;
    fromStart = true;
  }
  if (!FBits.FindSetBit(fromStart, forward, fromStart ? 0 : static_cast<int32_t>(from), bit)) return false;
  found = bit;
  return true;
}

bool TKRVRecordBitmap::FindNext(bool fromStart, bool forward, TKRVRecordID& recordId,
                                const TKRVRecordID& currentRecordId) const {
  int64_t from = fromStart ? 0 : TableData->RecordIDToRowNumber(currentRecordId);
  int64_t found = 0;
  if (!FindFrom(fromStart, forward, from, found)) return false;
  TableData->RowNumberToRecordID(recordId, found);
  return true;
}

bool TKRVRecordBitmap::FindNextByPath(bool fromStart, bool forward, int32_t indexId, TKRVKeyPath& path,
                                      const TKRVKeyPath* currentPath) const {
  int64_t from = fromStart || !currentPath ? 0 : TableData->KeyPathToNumber(indexId, *currentPath);
  int64_t found = 0;
  if (!FindFrom(fromStart || !currentPath, forward, from, found)) return false;
  TableData->NumberToKeyPath(indexId, path, found);
  return true;
}
