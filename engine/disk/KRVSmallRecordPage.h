// A view over one TableRecord page: the slot bitmap and the slots behind it
// (docs/file-format.md, "Record pages"). It finds, adds, reads, rewrites and
// removes records and walks the used slots in slot order.
//
// The view lives only while its page is pinned and does not own the page.
// Only slots 0 .. RecordsPerPage - 1 exist: bits of the last bitmap byte
// above them are never set by the view and never read as records, so a
// damaged bitmap cannot lead past the slots. Every change sets the page's
// dirty flag before it touches the page. Record ids handed out carry the
// page's number.
#pragma once

#include <cstdint>

#include "engine/foundation/KRVBase.h"

class TKRVPage;

class TKRVSmallRecordPage {
 public:
  // 20140 "Invalid number of records on page" when the bitmap and
  // `recordsPerPage` slots of `recordSize` bytes do not fit in the page
  // data, or either number is below 1.
  TKRVSmallRecordPage(TKRVPage* page, int32_t recordsPerPage, int32_t recordSize);

  // The lowest free slot; false when every slot is used.
  bool FindFreeSlot(uint16_t& slot) const;
  // Used slots among 0 .. RecordsPerPage - 1.
  int64_t GetRecordCount() const;
  bool IsSlotUsed(uint16_t slot) const;
  // Into the lowest free slot: RecordSize bytes from `diskRecord`. 20141
  // "Cannot add record to page. Page is full" (nothing changed).
  void AddRecord(const uint8_t* diskRecord, TKRVRecordID& recordId);
  // The same into `slot`, a free slot FindFreeSlot gave.
  void AddRecordAt(uint16_t slot, const uint8_t* diskRecord, TKRVRecordID& recordId);
  // Rewrites a used slot; false (nothing written) for a free one.
  bool UpdateRecord(const uint8_t* diskRecord, const TKRVRecordID& recordId);
  // Frees a used slot (its bytes stay); false when it was free already.
  bool DeleteRecord(const TKRVRecordID& recordId);
  // Copies a used slot out; false for a free one.
  bool ReadRecord(const TKRVRecordID& recordId, uint8_t* diskRecord) const;
  // The lowest used slot; 20143 "Record not found. PageNo=%d,
  // PageRecordCount=%d" on a page without records.
  void GetFirstRecordID(TKRVRecordID& recordId) const;
  // The highest used slot; 20144 "Record not found" without records.
  void GetLastRecordID(TKRVRecordID& recordId) const;
  // The lowest used slot above / highest below the given one; false (the id
  // unchanged) when there is none.
  bool GetNextRecordID(TKRVRecordID& recordId) const;
  bool GetPriorRecordID(TKRVRecordID& recordId) const;
  // The n-th used slot (from 0) in slot order; 20146 "Record not found".
  void GetRecordIDByIndex(int64_t n, TKRVRecordID& recordId) const;
  // Used slots below the given one.
  void CountRecordsBefore(const TKRVRecordID& recordId, int64_t& count) const;

  TKRVPage* Page() const { return FPage; }
  int32_t RecordSize() const { return FRecordSize; }
  int32_t RecordsPerPage() const { return FRecordsPerPage; }
  int32_t BitmapSize() const { return FBitmapSize; }
  // Where slot `slot` starts in the page buffer.
  uint8_t* SlotAddress(uint16_t slot) const;

 private:
  // Used slots below `limit` (at most RecordsPerPage).
  int64_t CountUsedBelow(int32_t limit) const;
  // The first used slot at or above `from` / at or below `from`; -1 when none.
  int32_t UsedAtOrAbove(int32_t from) const;
  int32_t UsedAtOrBelow(int32_t from) const;
  TKRVRecordID IdOf(int32_t slot) const;

  TKRVPage* FPage;  // not owned, pinned by the caller
  uint8_t* FBitmap;
  int32_t FRecordsPerPage;
  int32_t FRecordSize;
  int32_t FBitmapSize;
  // The bytes of the page's data area from the bitmap on.
  int32_t FBitmapRoom;
};
