// Restores a cursor's record buffer pointer when leaving a scope, also when
// the scope raises; given a buffer, the cursor points at it meanwhile.
#pragma once

#include <cstdint>

#include "engine/foundation/KRVBase.h"

class TKRVCursorBufferGuard {
 public:
  explicit TKRVCursorBufferGuard(TKRVCursor& cursor) : FCursor(cursor), FSaved(cursor.RecordBuffer) {}
  TKRVCursorBufferGuard(TKRVCursor& cursor, uint8_t* buffer) : TKRVCursorBufferGuard(cursor) {
    cursor.RecordBuffer = buffer;
  }
  ~TKRVCursorBufferGuard() { FCursor.RecordBuffer = FSaved; }
  TKRVCursorBufferGuard(const TKRVCursorBufferGuard&) = delete;
  TKRVCursorBufferGuard& operator=(const TKRVCursorBufferGuard&) = delete;

 private:
  TKRVCursor& FCursor;
  uint8_t* FSaved;
};
