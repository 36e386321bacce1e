// The record a cursor has just read from the store, offered to its table for
// the one change or delete the cursor asks for next. A table may take it in
// place of reading that record again while the table's change count is still
// the one it was read at. The cursor sets the offer on its own thread right
// before the call and withdraws it right after (Record nullptr: no offer);
// the record stays the cursor's and valid for the call.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/foundation/KRVBase.h"
#include "engine/storage/KRVTableData.h"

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

// A cursor whose next delete need not leave it on the record next to the
// deleted one (nullptr: none), because its caller places it on another
// record right after the call (the rows a statement deletes one after
// another). Set on the calling thread right before the call and withdrawn
// right after, like the offer.
inline const TKRVCursor*& KRVDeletePlacedByCaller() {
  thread_local const TKRVCursor* cursor = nullptr;
  return cursor;
}

// A cursor whose next change of `RecordID` carries as its old record
// (OldRecordBuffer), or whose next delete of it carries in its record
// buffer, the record as its caller read it from the store while the
// table's content stamp was `Stamp` (the rows a statement changes or
// deletes one after another). While the stamp is still that one, the
// record as stored is that record: the cursor need not read it again to
// see whether another session changed it. Set on the calling thread right
// before the change or delete and withdrawn right after, like the offer.
struct TKRVOldRecordRead {
  const TKRVCursor* Cursor = nullptr;
  TKRVRecordID RecordID;
  TKRVRecordContentStamp Stamp;
};

inline TKRVOldRecordRead& KRVOldRecordReadByCaller() {
  thread_local TKRVOldRecordRead read;
  return read;
}

// A record its caller deletes right after reading it by its id (the rows a
// statement deletes one after another): the record manager `Records` (not
// owned; nullptr: none) reads it without noting the read for its page
// copies, as the delete changes the page right after. Set on the calling
// thread right before the read and withdrawn right after, like the offer.
struct TKRVReadBeforeDelete {
  const TKRVBaseRecordManager* Records = nullptr;
  TKRVRecordID RecordID;
};

inline TKRVReadBeforeDelete& KRVReadBeforeDeleteByCaller() {
  thread_local TKRVReadBeforeDelete read;
  return read;
}

// Indexes of a table whose keys the record changes of one session leave as
// they are, on the caller's word: none of their key columns is among the
// columns it changes (the SET columns of an UPDATE, the same on every row).
// While it stands, such a change neither moves those keys nor checks them
// for duplicates; the indexes still count the change. Set on the calling
// thread for the statement and withdrawn after it, like the offer.
struct TKRVKeptKeys {
  const TKRVTableData* Table = nullptr;
  int32_t SessionID = -1;
  std::vector<int32_t> IndexIDs;
  // The change stamp of the table's index list when IndexIDs named every
  // index in it (0, never a stamp: not every one). While the list still
  // shows that stamp, every index keeps its key without a look at the ids.
  uint64_t EveryIndexStamp = 0;
  bool Keeps(const TKRVTableData* table, int32_t sessionId, int32_t indexId) const {
    if (table != Table || sessionId != SessionID) return false;
    // A handful of ids at most: looked at one by one.
    for (int32_t id : IndexIDs)
      if (id == indexId) return true;
    return false;
  }
};

inline TKRVKeptKeys& KRVKeysKeptByCaller() {
  thread_local TKRVKeptKeys kept;
  return kept;
}

// Sets one of the thread's words above for a scope, `value` from now on,
// and puts back what it held before when the scope ends.
template <class T>
class TKRVCallerWordScope {
 public:
  TKRVCallerWordScope(T& word, T value) : FWord(word), FKept(word) { FWord = std::move(value); }
  ~TKRVCallerWordScope() { FWord = std::move(FKept); }
  TKRVCallerWordScope(const TKRVCallerWordScope&) = delete;
  TKRVCallerWordScope& operator=(const TKRVCallerWordScope&) = delete;

  void Set(T value) { FWord = std::move(value); }
  // What the word held when the scope began.
  const T& Kept() const { return FKept; }

 private:
  T& FWord;
  T FKept;
};
