// The record a cursor has just read from the store, offered to its table for
// the one change or delete the cursor asks for next. A table may take it in
// place of reading that record again while the table's change count is still
// the one it was read at. The cursor sets the offer on its own thread right
// before the call and withdraws it right after (Record nullptr: no offer);
// the record stays the cursor's and valid for the call.
#pragma once

#include <cstdint>

#include "engine/foundation/KRVBase.h"

struct TKRVStoredRecord {
  const TKRVCursor* Cursor = nullptr;
  const uint8_t* Record = nullptr;  // memory record, not owned
  TKRVRecordID RecordID;
  int32_t ChangeCount = 0;
};

// The offer on the calling thread.
inline TKRVStoredRecord& KRVStoredRecordOffer() {
  thread_local TKRVStoredRecord offer;
  return offer;
}
