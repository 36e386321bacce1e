// The reading side of the table: moving a cursor under its filter, range
// and key field count, locating and key searches, counts and record numbers,
// served by planned scans (KRVScanPlanning.cpp) and the cursor's record
// bitmap.
#include <algorithm>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/storage/KRVBTreeRecordIndex.h"
#include "engine/storage/KRVFieldManager.h"
#include "engine/storage/KRVIndexManager.h"
#include "engine/storage/KRVRecordBitmap.h"
#include "engine/storage/KRVStorageMessages.h"
#include "engine/storage/KRVStoredRecordOffer.h"
#include "engine/storage/KRVTableData.h"

namespace {

class TLockScope {
 public:
  explicit TLockScope(TKRVTableData& table) : FTable(table) { FTable.Lock(); }
  ~TLockScope() { FTable.Unlock(); }
  TLockScope(const TLockScope&) = delete;
  TLockScope& operator=(const TLockScope&) = delete;

 private:
  TKRVTableData& FTable;
};

// The cursor's saved position (what SavePosition keeps), held here: put
// back on request.
class TSavedPosition {
 public:
  explicit TSavedPosition(TKRVCursor& cursor)
      : FCursor(cursor), FBeforeFirst(cursor.BeforeFirst), FAfterLast(cursor.AfterLast), FRecordID(cursor.RecordID) {}
  TSavedPosition(const TSavedPosition&) = delete;
  TSavedPosition& operator=(const TSavedPosition&) = delete;
  void Restore() {
    FCursor.BeforeFirst = FBeforeFirst;
    FCursor.AfterLast = FAfterLast;
    FCursor.RecordID = FRecordID;
  }

 private:
  TKRVCursor& FCursor;
  bool FBeforeFirst;
  bool FAfterLast;
  TKRVRecordID FRecordID;
};

// The cursor set for a search of the whole table from its start, without
// a record buffer; its buffer and position put back at the end.
class TSearchFromStart {
 public:
  explicit TSearchFromStart(TKRVCursor& cursor)
      : FCursor(cursor), FBuffer(cursor.RecordBuffer), FPosition(cursor) {
    cursor.RecordBuffer = nullptr;
    cursor.BeforeFirst = true;
    cursor.AfterLast = false;
  }
  ~TSearchFromStart() {
    FCursor.RecordBuffer = FBuffer;
    FPosition.Restore();
  }
  TSearchFromStart(const TSearchFromStart&) = delete;
  TSearchFromStart& operator=(const TSearchFromStart&) = delete;

 private:
  TKRVCursor& FCursor;
  uint8_t* FBuffer;
  TSavedPosition FPosition;
};

// A scan position of an index, freed on every path.
class TPositionHold {
 public:
  explicit TPositionHold(TKRVIndex* index) : FIndex(index), FPosition(index->CreatePosition()) {}
  ~TPositionHold() { FIndex->FreePosition(FPosition); }
  TPositionHold(const TPositionHold&) = delete;
  TPositionHold& operator=(const TPositionHold&) = delete;
  TKRVIndexScanPosition* Get() const { return FPosition; }

 private:
  TKRVIndex* FIndex;
  TKRVIndexScanPosition* FPosition;
};

int32_t SessionOf(const TKRVCursor& cursor) {
  return cursor.Session ? cursor.Session->SessionID : kKRVSystemSessionID;
}

bool IsIndexCondition(const TKRVScanSearchCondition& condition) {
  return condition.Expression == nullptr && condition.IndexID != -1;
}

}  // namespace

// One run of a scan strategy with its scratch record, freed on every path.
struct TKRVTableScan {
  TKRVTableData& Table;
  int32_t Session;
  TKRVScanSearchConditionArray& Conditions;
  bool BuildAll;
  TKRVRecordBitmap* Bitmap;
  bool Forward;
  bool FromStart;
  TKRVRecordID Current;
  TKRVCursor* CallbackOwner;
  TKRVRecordFilterMethod Callback;
  int32_t IndexA;  // the cursor's index, -1 = physical order
  int32_t Secondary;
  int32_t Primary;
  TKRVMemBlock Scratch;
  const uint8_t* CurrentRecord;  // the cursor's copy of its current record, or none
  // The fields the tests of a record read, when they are known: a scan in
  // physical order reads only those into the scratch record.
  std::vector<int32_t> TestedFields;
  bool TestsKnownFields;
  // Where a scan in physical order that builds all lists the records it
  // passes instead of placing them in a bitmap (ChooseRecordIDs), or none.
  std::vector<TKRVRecordID>* Chosen;
  // Where the scan starts from Current (see TKRVStand): a record gone
  // meanwhile is placed by CurrentRecord's values.
  TKRVStand From;

  TKRVScanSearchCondition* Condition(int32_t at) const { return at < 0 ? nullptr : Conditions.Items(at); }

  void BindExpressions() {
    for (int32_t i = 0; i < Conditions.Count(); ++i)
      if (TKRVExpression* e = Conditions.Items(i)->Expression) e->SetRecordBuffer(Scratch.Data(), 0);
  }

  // Whether Matches reads no more than TestedFields of the scratch record:
  // no filter callback (it gets the whole record) and no key condition left
  // to test, and every expression tells the fields it reads.
  void FindTestedFields() {
    TestedFields.clear();
    TestsKnownFields = false;
    if (Callback.Assigned() && CallbackOwner) return;
    for (int32_t i = 0; i < Conditions.Count(); ++i) {
      if (i == Primary || i == Secondary) continue;
      const TKRVScanSearchCondition& condition = *Conditions.Items(i);
      if (condition.Expression) {
        if (!condition.Expression->IsEmpty() && !condition.Expression->GetRecordFields(TestedFields)) return;
      } else if (IsIndexCondition(condition)) {
        return;
      }
    }
    TestsKnownFields = true;
  }

  // The record of `recordId` into the scratch buffer; false when gone.
  bool ReadScratch(const TKRVRecordID& recordId) {
    TKRVGetRecordRequest request;
    request.Mode = grmCurrent;
    request.RecordID = recordId;
    request.RecordBuffer = Scratch.Data();
    Table.RecordManager->GetRecord(Session, request);
    return request.Result == kKRVGetRecordFound;
  }

  bool Matches(const TKRVRecordID& recordId) {
    return Table.RecordMatchesConditions(Conditions, Primary, recordId, Scratch.Data(), CallbackOwner, Callback,
                                         Secondary);
  }

  // Whether the record found by the index must be read and tested; when it
  // must, it is read (a record gone meanwhile does not match).
  bool CheckedMatch(const TKRVRecordID& recordId, bool needsCheck) {
    if (!needsCheck) return true;
    return ReadScratch(recordId) && Matches(recordId);
  }

  // Whether the scratch record holds the whole key `condition` seeks in
  // `index`; a partial key is never taken as held.
  bool CarriesKey(const TKRVScanSearchCondition& condition, TKRVIndex& index) {
    return !condition.PartialKey && condition.KeyRecord &&
           index.CompareRecordKeys(Scratch.Data(), condition.KeyRecord, condition.KeyFieldCount) == 0;
  }

  bool WithoutIndex(TKRVRecordID& recordId);
  bool ActiveIndexRange(TKRVRecordID& recordId);
  bool IndexInPhysicalOrder(TKRVRecordID& recordId);
  bool IndexInCursorOrder(TKRVRecordID& recordId);
};

bool TKRVTableScan::WithoutIndex(TKRVRecordID& recordId) {
  TKRVIndexPositionCache cache;
  TKRVGetRecordRequest request;
  request.Mode = Forward ? grmNext : grmPrior;
  request.IndexID = IndexA;
  request.RecordBuffer = Scratch.Data();
  // In physical order nothing but the tests reads the scratch record; an
  // index's steps may need its key fields.
  if (IndexA == -1) {
    FindTestedFields();
    if (TestsKnownFields) request.Fields = &TestedFields;
  }
  if (FromStart) {
    request.BeforeFirst = Forward;
    request.AfterLast = !Forward;
  } else {
    request.RecordID = Current;
    // A current record gone meanwhile is placed in the index by its last
    // read values, as in the cursor's buffer; in the physical order by its
    // place.
    if (IndexA == -1) {
      request.From = From;
    } else if (CurrentRecord) {
      std::memcpy(Scratch.Data(), CurrentRecord, static_cast<size_t>(Table.RecordManager->MemoryRecordSize));
      request.From = From;
    }
  }
  for (;;) {
    request.Result = kKRVGetRecordFound;
    Table.ReadRecord(Session, request, Table.RecordManager->ChangeCount, &cache);
    // The steps after the first go on from the record read.
    request.From = {};
    if (request.Result != kKRVGetRecordFound) return false;
    if (!Matches(request.RecordID)) continue;
    if (Chosen) Chosen->push_back(request.RecordID);
    if (Bitmap) {
      if (Bitmap->KeyPositions)
        Bitmap->IncludeByPath(IndexA, cache.Path);
      else
        Bitmap->Include(request.RecordID);
    }
    if (!BuildAll) {
      recordId = request.RecordID;
      return true;
    }
  }
}

bool TKRVTableScan::ActiveIndexRange(TKRVRecordID& recordId) {
  TKRVIndex* index = Table.IndexManager->GetIndex(IndexA);
  TPositionHold position(index);
  bool restart = FromStart;
  TKRVRecordID found = Current;
  if (!restart && (From.PlacedByLastRead() || !ReadScratch(Current))) {
    // The current record is gone: its last read values place the scan.
    if (!CurrentRecord) return false;
    std::memcpy(Scratch.Data(), CurrentRecord, static_cast<size_t>(Table.RecordManager->MemoryRecordSize));
    position.Get()->From = From;
  }
  const bool needsCheck = Table.NeedsRecordCheck(Conditions, Primary, Callback, Secondary);
  while (index->SearchKey(Session, restart, Forward, Condition(Primary), Condition(Secondary), Scratch.Data(), found,
                          position.Get())) {
    restart = false;
    if (!CheckedMatch(found, needsCheck)) continue;
    if (Bitmap) Bitmap->IncludeByPath(IndexA, position.Get()->CurrentPath);
    if (!BuildAll) {
      recordId = found;
      return true;
    }
  }
  return false;
}

bool TKRVTableScan::IndexInPhysicalOrder(TKRVRecordID& recordId) {
  const TKRVScanSearchCondition& start = *Condition(Primary);
  TKRVIndex* index = Table.IndexManager->GetIndex(start.IndexID);
  TPositionHold position(index);
  if (FromStart && Bitmap) Table.ResetRecordBitmap(*Bitmap, -1);
  const TKRVIndexDef* def = index->IndexDef();
  const bool singleEquality = start.Operator == kKRVScanOpEqual && def && def->GetColumnCount() == 1;
  bool restart = true;
  TKRVRecordID found = Current;
  // The scan goes on from the current record's entry while it is there and
  // carries the key sought; a record at a place another took is not the
  // cursor's, and one that no longer carries the key (an edit or an insert
  // the filter hides) has its entry away from the key's: the scan starts
  // afresh from the key.
  if (!FromStart && singleEquality && !From.PlacedByLastRead()) {
    if (ReadScratch(Current) && CarriesKey(start, *index)) restart = false;
  }
  const bool stopAtFirst = singleEquality && !start.PartialKey && (FromStart || Forward);
  // A unique key has no second record: its first match is the whole answer.
  const bool uniqueKey = stopAtFirst && (def->Unique || def->Primary);
  const bool needsCheck = Table.NeedsRecordCheck(Conditions, Primary, Callback, Secondary);
  TKRVBaseRecordManager& records = *Table.RecordManager;
  bool haveBest = false;
  TKRVRecordID best;
  bool reachedEnd = true;
  // The records found go into the bitmap a batch at a time: they come in
  // key order, scattered over the table's rows, and one growth of the bit
  // array per batch replaces one per record that lies outside it.
  constexpr size_t kBatch = 256;
  int64_t batch[kBatch];
  size_t batched = 0;
  auto place = [&](const TKRVRecordID& id) {
    if (Chosen) {
      Chosen->push_back(id);
      return;
    }
    batch[batched++] = Bitmap->RowNumberOf(id);
    if (batched == kBatch) {
      Bitmap->IncludeRows(batch, batched);
      batched = 0;
    }
  };
  auto keepBest = [&](const TKRVRecordID& id) {
    if (!haveBest || (Forward ? records.CompareRecordIDs(id, best) < 0 : records.CompareRecordIDs(id, best) > 0)) {
      best = id;
      haveBest = true;
    }
  };
  // A scan from the start that places every entry of a whole-key range in
  // the bitmap, testing none, takes the entries after each step along its
  // leaf together: each one is placed and weighed as the step would.
  const bool byLeaf = FromStart && (Bitmap || Chosen) && !needsCheck && !stopAtFirst;
  TKRVRecordID more[kBatch];
  while (index->SearchKey(Session, restart, Forward, &start, Condition(Secondary), Scratch.Data(), found,
                          position.Get())) {
    restart = false;
    if (!CheckedMatch(found, needsCheck)) continue;
    if (FromStart && (Bitmap || Chosen)) place(found);
    // The record that took the current one's place sits at its very place
    // in the physical order: its neighbour both ways.
    const int32_t c = FromStart ? 0 : records.CompareRecordIDs(found, Current);
    bool qualifies = FromStart || (Forward ? c > 0 : c < 0) || (c == 0 && From.PlaceTaken());
    if (!qualifies) continue;
    keepBest(found);
    if (stopAtFirst && !BuildAll) {
      reachedEnd = false;
      break;
    }
    if (!byLeaf) continue;
    for (int32_t n; (n = index->NextRecordIdsOnLeaf(Session, &start, position.Get(), more, kBatch)) > 0;) {
      for (int32_t i = 0; i < n; ++i) {
        place(more[i]);
        keepBest(more[i]);
      }
      found = more[n - 1];
    }
  }
  if (batched > 0) Bitmap->IncludeRows(batch, batched);
  if (FromStart && Bitmap && !BuildAll && (reachedEnd || (uniqueKey && haveBest))) Bitmap->Built = true;
  if (haveBest && !BuildAll) {
    recordId = best;
    return true;
  }
  return false;
}

bool TKRVTableScan::IndexInCursorOrder(TKRVRecordID& recordId) {
  const TKRVScanSearchCondition& start = *Condition(Primary);
  TKRVIndex* chosen = Table.IndexManager->GetIndex(start.IndexID);
  TKRVIndex* order = Table.IndexManager->GetIndex(IndexA);
  TPositionHold position(chosen);
  if (FromStart && Bitmap) Table.ResetRecordBitmap(*Bitmap, IndexA);
  TKRVKeyPath currentPath;
  // The move passes the current record's own entry (false), or, for a
  // record gone meanwhile, takes the entry next to its place (true).
  bool fromNeighbour = false;
  if (!FromStart && (From.PlacedByLastRead() || !ReadScratch(Current))) {
    // Gone (another session deleted it): its last read values place it in
    // the cursor's index, and the first entry beyond that place stands in
    // for it. None beyond: nothing follows in this direction.
    if (!CurrentRecord) KRVRaise(gStorageMessages, Forward ? 10387 : 10415, {IndexA, Current.PageNo, Current.SlotNo});
    std::memcpy(Scratch.Data(), CurrentRecord, static_cast<size_t>(Table.RecordManager->MemoryRecordSize));
    TKRVGetRecordRequest step;
    step.Mode = Forward ? grmNext : grmPrior;
    step.IndexID = IndexA;
    step.RecordID = Current;
    step.RecordBuffer = Scratch.Data();
    step.From = From;
    order->GotoKey(Session, step, nullptr, Table.RecordManager->ChangeCount);
    if (step.Result != kKRVGetRecordFound || !ReadScratch(step.RecordID)) return false;
    Current = step.RecordID;
    fromNeighbour = true;
  }
  // The current record must be in the cursor's index; the codes tell the
  // direction of the move (forward / backward).
  if (!FromStart && !order->FindRecordKey(Session, Current, Scratch.Data(), &currentPath))
    KRVRaise(gStorageMessages, Forward ? 10386 : 10414, {IndexA, Current.PageNo, Current.SlotNo});
  bool haveBest = false;
  TKRVRecordID best;
  TKRVKeyPath bestPath;
  TKRVKeyPath path;
  TKRVRecordID found = Current;
  bool restart = true;
  while (chosen->SearchKey(Session, restart, Forward, &start, Condition(Secondary), Scratch.Data(), found,
                           position.Get())) {
    restart = false;
    // The record is needed for its key in the cursor's index anyway.
    if (!ReadScratch(found) || !Matches(found)) continue;
    if (!order->FindRecordKey(Session, found, Scratch.Data(), &path))
      KRVRaise(gStorageMessages, 10432, {IndexA, found.PageNo, found.SlotNo});
    if (FromStart && Bitmap) Bitmap->IncludeByPath(IndexA, path);
    if (!FromStart) {
      int c = order->ComparePaths(&path, &currentPath);
      if (fromNeighbour ? (Forward ? c < 0 : c > 0) : (Forward ? c <= 0 : c >= 0)) continue;
    }
    if (!haveBest || (Forward ? order->ComparePaths(&path, &bestPath) < 0 : order->ComparePaths(&path, &bestPath) > 0)) {
      bestPath.Assign(path);
      best = found;
      haveBest = true;
    }
  }
  // A scan from the start has placed every matching record of the range:
  // the bitmap is complete, and the next moves read it instead of walking
  // the whole range again for each record.
  if (FromStart && Bitmap && !BuildAll) Bitmap->Built = true;
  if (haveBest && !BuildAll) {
    recordId = best;
    return true;
  }
  return false;
}

// ---- reading one record ----

namespace {

// A step in the physical order from a place another record took: that
// record sits at the very place of the one gone, its neighbour both ways.
// Gone too, the step goes on from the place.
[[gnu::noinline]] void StepFromTakenPlace(TKRVTableData& table, int32_t sessionId, TKRVGetRecordRequest& request) {
  TKRVGetRecordRequest at = request;
  at.Mode = grmCurrent;
  table.RecordManager->GetRecord(sessionId, at);
  if (at.Result == kKRVGetRecordFound) {
    request.Result = kKRVGetRecordFound;
    return;
  }
  table.RecordManager->GetRecord(sessionId, request);
}

// ReadRecord's work, inline in the move every row of a cursor takes.
[[gnu::always_inline]] inline void ReadRecordOf(TKRVTableData& table, int32_t sessionId,
                                                TKRVGetRecordRequest& request, int32_t changeCount,
                                                TKRVIndexPositionCache* positionCache) {
  if (!table.RecordManager) KRVRaise(gStorageMessages, 10015);
  if (!request.RecordBuffer) KRVRaise(gStorageMessages, 10016);
  if (request.IndexID != -1 && request.Mode != grmCurrent) {
    if (!table.IndexManager) KRVRaise(gStorageMessages, 10380);
    table.IndexManager->GetRecordByIndex(sessionId, request, changeCount, positionCache);
  } else if (request.From.PlaceTaken() && request.Mode != grmCurrent && !request.BeforeFirst && !request.AfterLast)
      [[unlikely]] {
    StepFromTakenPlace(table, sessionId, request);
  } else {
    table.RecordManager->GetRecord(sessionId, request);
  }
}

// Whether `record` lies within the cursor's range on its index.
bool KeyInRange(TKRVIndex& index, const TKRVCursor& cursor, const uint8_t* record) {
  if (cursor.RangeStartKey) {
    const int c = index.CompareRecordKeys(record, cursor.RangeStartKey, cursor.RangeStartFieldCount);
    if (cursor.RangeStartExclusive ? c <= 0 : c < 0) return false;
  }
  if (cursor.RangeEndKey) {
    const int c = index.CompareRecordKeys(record, cursor.RangeEndKey, cursor.RangeEndFieldCount);
    if (cursor.RangeEndExclusive ? c >= 0 : c > 0) return false;
  }
  return true;
}

// What StepWithinRange leaves to the search: nothing (it answered), the
// move from the cursor's place, or the move from the range's far end (the
// step began outside the range, on the side it moves away from).
enum class TRangeStep { kAnswered, kSearch, kSearchFromEnd };

// A step of a cursor that stands on a record of its range on its own
// index, with no filter or key fields: a range is one run of that index, so
// the record next in the index (kept place and all, as an unrestricted step
// takes it) is the answer when it lies in the range, and past it there is
// none. A step that begins outside the range (a record moved or gone out
// of it) moving away from it finds none; moving towards it, the range's
// first record in that direction, which a search from that end seeks. The
// cursor moves only onto a record of the range.
TRangeStep StepWithinRange(TKRVTableData& table, TKRVCursor& cursor, TKRVGetRecordMode mode, int32_t sessionId,
                           uint8_t& result) {
  const int32_t size = table.RecordManager->MemoryRecordSize;
  // The step reads into a copy of the current record: a record gone
  // meanwhile is placed by its last read key, as in the cursor's buffer.
  TKRVMemBlock step(size, false);
  std::memcpy(step.Data(), cursor.RecordBuffer, static_cast<size_t>(size));
  if (!cursor.IndexPositionCache) cursor.IndexPositionCache = std::make_unique<TKRVIndexPositionCache>();
  TKRVGetRecordRequest request;
  request.Mode = mode;
  request.IndexID = cursor.CurrentIndexID;
  request.RecordID = cursor.RecordID;
  request.RecordBuffer = step.Data();
  request.From = cursor.Stand;
  ReadRecordOf(table, sessionId, request, table.RecordManager->ChangeCount, cursor.IndexPositionCache.get());
  result = mode == grmNext ? kKRVGetRecordEOF : kKRVGetRecordBOF;
  TKRVIndex& index = *table.IndexManager->GetIndex(cursor.CurrentIndexID);
  if (request.Result == kKRVGetRecordFound && KeyInRange(index, cursor, step.Data())) {
    std::memcpy(cursor.RecordBuffer, step.Data(), static_cast<size_t>(size));
    cursor.RecordID = request.RecordID;
    result = kKRVGetRecordFound;
    return TRangeStep::kAnswered;
  }
  if (request.Result == kKRVGetRecordEOF || request.Result == kKRVGetRecordBOF) return TRangeStep::kAnswered;
  if (request.Result != kKRVGetRecordFound) return TRangeStep::kSearch;
  // Past the range: nothing in it this way when the step began inside it
  // or on the side it moves to; else the range lies ahead.
  TKRVGetRecordRequest start;
  start.RecordID = cursor.RecordID;
  start.RecordBuffer = step.Data();
  table.RecordManager->GetRecord(sessionId, start);
  if (start.Result != kKRVGetRecordFound || cursor.Stand.PlacedByLastRead())
    std::memcpy(step.Data(), cursor.RecordBuffer, static_cast<size_t>(size));
  if (KeyInRange(index, cursor, step.Data())) return TRangeStep::kAnswered;
  bool beforeStart = false;
  if (cursor.RangeStartKey) {
    const int c = index.CompareRecordKeys(step.Data(), cursor.RangeStartKey, cursor.RangeStartFieldCount);
    beforeStart = cursor.RangeStartExclusive ? c <= 0 : c < 0;
  }
  return beforeStart == (mode == grmNext) ? TRangeStep::kSearchFromEnd : TRangeStep::kAnswered;
}

}  // namespace

bool gKRVStepWithinRange = true;

namespace {

uint8_t ReadFoundRecord(TKRVTableData& table, TKRVCursor& cursor, const TKRVRecordID& found, int32_t sessionId);

// ReadCursorRecord's move of a cursor under restrictions (key fields, a
// filter, a range), out of line: the plain move is inline in
// GetRecordLocked.
[[gnu::noinline]] uint8_t ReadRestrictedRecord(TKRVTableData& table, TKRVCursor& cursor, TKRVGetRecordMode mode,
                                               bool rebuildBitmap, int32_t sessionId) {
  const bool forward = mode == grmNext;
  // Before the first record only a step forward finds one, after the
  // last only a step back.
  if (cursor.BeforeFirst && !forward) return kKRVGetRecordBOF;
  if (cursor.AfterLast && forward) return kKRVGetRecordEOF;
  const bool fromStart = cursor.BeforeFirst || cursor.AfterLast;
  if (gKRVStepWithinRange && !fromStart && !rebuildBitmap && (mode == grmNext || mode == grmPrior) &&
      cursor.CurrentIndexID != -1 && cursor.IsRangeSet() && !cursor.IsFiltered() && !cursor.HasKeyFields() &&
      cursor.RecordBuffer) {
    uint8_t result = kKRVGetRecordNotFound;
    const TRangeStep step = StepWithinRange(table, cursor, mode, sessionId, result);
    if (step == TRangeStep::kAnswered) return result;
    // The range's first record in the move's direction: its end sought as
    // First and Last seek it, from no record's place.
    if (step == TRangeStep::kSearchFromEnd) {
      TSavedPosition position(cursor);
      cursor.BeforeFirst = forward;
      cursor.AfterLast = !forward;
      TKRVRecordID found;
      const bool any = table.SearchRecordLocked(cursor, nullptr, false, nullptr, found, forward, true, nullptr);
      position.Restore();
      if (!any) return forward ? kKRVGetRecordEOF : kKRVGetRecordBOF;
      return ReadFoundRecord(table, cursor, found, sessionId);
    }
  }
  TKRVRecordBitmap& bitmap = table.CursorRecordBitmap(cursor);
  // Stepping over key prefixes lands on the first record of each prefix
  // in both directions: the bitmap keeps exactly those.
  if (cursor.HasKeyFields()) table.EnsureRecordBitmap(cursor);
  TKRVRecordID found;
  // A complete and current bitmap of rows answers the move itself, as
  // the search would answer it from there.
  const bool fromBitmap = gKRVMoveByRowBitmap && !rebuildBitmap && bitmap.Built && !bitmap.KeyPositions &&
                          bitmap.IndexID == cursor.CurrentIndexID && !bitmap.IsOutdated();
  if (fromBitmap ? !table.NavigateRecordBitmap(sessionId, fromStart, cursor.CurrentIndexID, bitmap, found,
                                               cursor.RecordID, forward, cursor.Stand)
                 : !table.SearchRecordLocked(cursor, nullptr, rebuildBitmap, &bitmap, found, forward, fromStart, nullptr))
    return forward ? kKRVGetRecordEOF : kKRVGetRecordBOF;
  return ReadFoundRecord(table, cursor, found, sessionId);
}

// The record a move found into the cursor's buffer, the cursor on it.
uint8_t ReadFoundRecord(TKRVTableData& table, TKRVCursor& cursor, const TKRVRecordID& found, int32_t sessionId) {
  TKRVGetRecordRequest request;
  request.Mode = grmCurrent;
  request.RecordID = found;
  request.RecordBuffer = cursor.RecordBuffer;
  // The search tested the record: its reader's fields are enough.
  if (!cursor.ReadFields.empty() && cursor.CurrentIndexID == -1) request.Fields = &cursor.ReadFields;
  ReadRecordOf(table, sessionId, request, table.RecordManager->ChangeCount, nullptr);
  if (request.Result == kKRVGetRecordFound) {
    cursor.RecordID = found;
    cursor.BeforeFirst = false;
    cursor.AfterLast = false;
  }
  return request.Result;
}

// A move of the cursor from where it stands, into its record buffer.
inline TKRVGetRecordRequest MoveRequest(const TKRVCursor& cursor, TKRVGetRecordMode mode) {
  TKRVGetRecordRequest request;
  request.Mode = mode;
  request.IndexID = cursor.CurrentIndexID;
  request.RecordID = cursor.RecordID;
  request.RecordBuffer = cursor.RecordBuffer;
  request.BeforeFirst = cursor.BeforeFirst;
  request.AfterLast = cursor.AfterLast;
  request.From = cursor.Stand;
  return request;
}

// The cursor takes the place the move's request answered; its result.
inline uint8_t TakeMove(TKRVCursor& cursor, const TKRVGetRecordRequest& request) {
  cursor.RecordID = request.RecordID;
  cursor.BeforeFirst = request.BeforeFirst;
  cursor.AfterLast = request.AfterLast;
  return request.Result;
}

}  // namespace

void TKRVTableData::ReadRecord(int32_t sessionId, TKRVGetRecordRequest& request, int32_t changeCount,
                               TKRVIndexPositionCache* positionCache) {
  ReadRecordOf(*this, sessionId, request, changeCount, positionCache);
}

TKRVRecordBitmap& TKRVTableData::CursorRecordBitmap(TKRVCursor& cursor) {
  // Asked on every move: the exact type is checked, which costs less than a
  // cast searching the class tree (the table's bitmap has no subclasses).
  TKRVRecordBitmapBase* base = cursor.RecordBitmap.get();
  auto* bitmap = base && typeid(*base) == typeid(TKRVRecordBitmap) ? static_cast<TKRVRecordBitmap*>(base) : nullptr;
  if (!bitmap || bitmap->TableData != this) {
    auto fresh = std::make_unique<TKRVRecordBitmap>(this);
    bitmap = fresh.get();
    cursor.RecordBitmap = std::move(fresh);
  }
  return *bitmap;
}

// Inline in GetRecordLocked: every move of a cursor runs it.
[[gnu::always_inline]] inline uint8_t TKRVTableData::ReadCursorRecord(TKRVCursor& cursor, TKRVGetRecordMode mode,
                                                                      bool rebuildBitmap) {
  const int32_t sessionId = SessionOf(cursor);
  const bool restricted = cursor.HasRestrictions();
  if (restricted && mode != grmCurrent) return ReadRestrictedRecord(*this, cursor, mode, rebuildBitmap, sessionId);
  if (!cursor.IndexPositionCache) cursor.IndexPositionCache = std::make_unique<TKRVIndexPositionCache>();
  TKRVGetRecordRequest request = MoveRequest(cursor, mode);
  if (!cursor.ReadFields.empty() && !restricted && mode != grmCurrent && cursor.CurrentIndexID == -1)
    request.Fields = &cursor.ReadFields;
  ReadRecordOf(*this, sessionId, request, RecordManager->ChangeCount, cursor.IndexPositionCache.get());
  if (request.Result == kKRVGetRecordFound && restricted && !RecordPassesFilter(cursor))
    return kKRVGetRecordNotFound;
  return TakeMove(cursor, request);
}

uint8_t TKRVTableData::GetRecord(TKRVCursor& cursor, TKRVGetRecordMode mode) {
  TLockScope lock(*this);
  return GetRecordLocked(cursor, mode);
}

TKRVStand::TRecord TKRVTableData::WhatBecameOfLastRead(TKRVCursor& cursor) {
  using TRecord = TKRVStand::TRecord;
  // A record with BLOB fields is left to its place: its buffer may hold
  // caches an edit left there.
  if (!IndexManager || !cursor.RecordBuffer || !(cursor.GetBufferRecordID(cursor.RecordBuffer) == cursor.RecordID) ||
      (FieldManager && FieldManager->HasBlobFields()))
    return TRecord::kUnknown;
  const TKRVIndexDefs& defs = IndexManager->IndexDefs();
  const TKRVIndexDef* primary = nullptr;
  for (int32_t i = 0; i < defs.GetCount() && !primary; ++i)
    if (defs.GetIndexDef(i)->Primary) primary = defs.GetIndexDef(i);
  if (!primary) return TRecord::kUnknown;
  TKRVMemBlock stored(RecordManager->MemoryRecordSize, false);
  TKRVGetRecordRequest request;
  request.RecordID = cursor.RecordID;
  request.RecordBuffer = stored.Data();
  RecordManager->GetRecord(SessionOf(cursor), request);
  if (request.Result != kKRVGetRecordFound) return TRecord::kGone;
  TKRVIndex* index = IndexManager->GetIndex(primary->ObjectID);
  return index->CompareRecordKeys(stored.Data(), cursor.RecordBuffer, primary->GetColumnCount()) != 0
             ? TRecord::kTaken
             : TRecord::kThere;
}

uint8_t TKRVTableData::GetRecordLocked(TKRVCursor& cursor, TKRVGetRecordMode mode) {
  // The read ends the stand's move on every path: what the cursor then
  // stands on is what its reader keeps.
  struct TReadEnd {
    TKRVCursor& Cursor;
    const TKRVBaseRecordManager* Records;
    uint8_t Result = kKRVGetRecordNotFound;
    ~TReadEnd() {
      Cursor.Stand.EndRead(Result == kKRVGetRecordFound, Cursor.RecordID, Records ? Records->ChangeCount : -1);
    }
  } end{cursor, RecordManager.get()};
  if (!RecordManager || RecordManager->RecordCount == 0) return end.Result = kKRVGetRecordEOF;
  // What became of the record the reader last read where the cursor
  // stands, asked once for the whole move: nothing to ask while the cursor
  // itself read it there and the table is unchanged since. Gone, or its
  // place taken by another record, the current read finds nothing and
  // every step places it by the values read.
  TKRVStand& stand = cursor.Stand;
  if (stand.Record() == TKRVStand::TRecord::kLastRead && !cursor.BeforeFirst && !cursor.AfterLast)
    stand.Learn(stand.ReadHere(cursor.RecordID, RecordManager->ChangeCount) ? TKRVStand::TRecord::kThere
                                                                            : WhatBecameOfLastRead(cursor));
  if (mode == grmCurrent && stand.PlacedByLastRead()) return end.Result = kKRVGetRecordNotFound;
  // The key buffer exists only for this move.
  struct TKeyBufferScope {
    TKRVCursor& Cursor;
    ~TKeyBufferScope() {
      if (Cursor.KeySearchBuffer) Cursor.FreeRecordBuffer(Cursor.KeySearchBuffer);
      Cursor.KeySearchBuffer = nullptr;
    }
  } keyBuffer{cursor};
  if (cursor.HasKeyFields() && mode != grmCurrent && !cursor.BeforeFirst && !cursor.AfterLast) {
    cursor.KeySearchBuffer = cursor.AllocRecordBuffer();
    TKRVGetRecordRequest request;
    request.Mode = grmCurrent;
    request.RecordID = cursor.RecordID;
    request.RecordBuffer = cursor.KeySearchBuffer;
    RecordManager->GetRecord(SessionOf(cursor), request);
    if (request.Result != kKRVGetRecordFound) return end.Result = kKRVGetRecordNotFound;
  }
  return end.Result = ReadCursorRecord(cursor, mode, false);
}

uint8_t TKRVTableData::GetRecordSkipping(TKRVCursor& cursor, TKRVGetRecordMode mode,
                                         const TKRVRecordFilterMethod& skip, int32_t limit, int32_t& skipped) {
  TLockScope lock(*this);
  return GetRecordSkippingLocked(cursor, mode, skip, limit, skipped);
}

uint8_t TKRVTableData::GetRecordSkippingLocked(TKRVCursor& cursor, TKRVGetRecordMode mode,
                                               const TKRVRecordFilterMethod& skip, int32_t limit, int32_t& skipped) {
  skipped = 0;
  uint8_t result = GetRecordLocked(cursor, mode);
  // A plain walk in index order takes its further steps straight from the
  // place the last one kept: the record it stands on was read under this
  // same hold, so it is still there, and nothing but the index's own step
  // is left to do.
  const int32_t indexId = cursor.CurrentIndexID;
  TKRVIndex* index = nullptr;
  if (indexId != -1 && IndexManager && cursor.IndexPositionCache && !cursor.HasRestrictions() &&
      !cursor.HasKeyFields() && (mode == grmNext || mode == grmPrior))
    index = IndexManager->GetIndex(indexId);
  const int32_t sessionId = SessionOf(cursor);
  while (result == kKRVGetRecordFound && skipped < limit && cursor.RecordBuffer) {
    // The buffer names its record, as the cursor's own read leaves it.
    cursor.SetBufferRecordID(cursor.RecordBuffer, cursor.RecordID);
    if (!skip.Code(skip.Data, cursor.RecordBuffer)) return result;
    ++skipped;
    const int32_t changeCount = RecordManager->ChangeCount;
    if (!index || !cursor.IndexPositionCache->IsValidFor(indexId, cursor.RecordID.PageNo, cursor.RecordID.SlotNo,
                                                         changeCount)) {
      result = GetRecordLocked(cursor, mode);
      continue;
    }
    // The cursor stands on a record read: neither before the first nor
    // after the last.
    TKRVGetRecordRequest request = MoveRequest(cursor, mode);
    index->GetRecordFromKeptPlace(sessionId, request, *cursor.IndexPositionCache, changeCount);
    result = TakeMove(cursor, request);
  }
  return result;
}

bool TKRVTableData::FindDeleteNeighbour(TKRVCursor& cursor, const uint8_t* stored, TKRVRecordID& neighbour) {
  const int32_t size = RecordManager->MemoryRecordSize;
  TKRVMemBlock scratch(std::max(cursor.RecordBufferSize, size), true);
  uint8_t* const buffer = cursor.RecordBuffer;
  TSavedPosition saved(cursor);
  bool found = false;
  try {
    cursor.RecordBuffer = scratch.Data();
    for (TKRVGetRecordMode mode : {grmNext, grmPrior}) {
      saved.Restore();
      std::memcpy(scratch.Data(), stored, static_cast<size_t>(size));
      if (GetRecordLocked(cursor, mode) != kKRVGetRecordFound) continue;
      neighbour = cursor.RecordID;
      found = true;
      break;
    }
  } catch (...) {
    cursor.RecordBuffer = buffer;
    saved.Restore();
    throw;
  }
  cursor.RecordBuffer = buffer;
  saved.Restore();
  return found;
}

// ---- tests on the cursor's record ----

bool TKRVTableData::RecordInRange(TKRVCursor& cursor) {
  if (!cursor.IsRangeSet() || cursor.CurrentIndexID == -1) return true;
  TKRVIndex* index = IndexManager->GetIndex(cursor.CurrentIndexID);
  if (cursor.RangeStartKey) {
    int c = index->CompareRecordKeys(cursor.RecordBuffer, cursor.RangeStartKey, cursor.RangeStartFieldCount);
    if (cursor.RangeStartExclusive ? c <= 0 : c < 0) return false;
  }
  if (cursor.RangeEndKey) {
    int c = index->CompareRecordKeys(cursor.RecordBuffer, cursor.RangeEndKey, cursor.RangeEndFieldCount);
    if (cursor.RangeEndExclusive ? c >= 0 : c > 0) return false;
  }
  return true;
}

bool TKRVTableData::RecordPassesFilter(TKRVCursor& cursor) {
  if (!RecordInRange(cursor)) return false;
  for (TKRVExpression* e : {cursor.FilterExpression.get(), cursor.LinkedFilterExpression}) {
    if (!e) continue;
    e->SetRecordBuffer(cursor.RecordBuffer, 0);
    if (!e->GetBooleanValue()) return false;
  }
  if (cursor.RecordFilter.Assigned() && !cursor.RecordFilter.Code(cursor.RecordFilter.Data, cursor.RecordBuffer))
    return false;
  return true;
}

bool TKRVTableData::RecordMatchesConditions(TKRVScanSearchConditionArray& conditions, int32_t primary,
                                            const TKRVRecordID& recordId, const uint8_t* record,
                                            TKRVCursor* callbackOwner, const TKRVRecordFilterMethod& callback,
                                            int32_t secondary) {
  for (int32_t i = 0; i < conditions.Count(); ++i) {
    if (i == primary || i == secondary) continue;
    const TKRVScanSearchCondition& condition = *conditions.Items(i);
    if (condition.Expression) {
      if (!condition.Expression->IsEmpty() && !condition.Expression->GetBooleanValue()) return false;
    } else if (IsIndexCondition(condition)) {
      if (!KeyConditionHolds(condition, record)) return false;
    }
  }
  if (!callback.Assigned() || !callbackOwner) return true;
  uint8_t* buffer = callbackOwner->AllocRecordBuffer();
  bool passes = false;
  try {
    std::memcpy(buffer, record, static_cast<size_t>(RecordManager->MemoryRecordSize));
    recordId.Store(buffer + RecordManager->MemoryRecordSize);
    passes = callback.Code(callback.Data, buffer);
    FreeBlobCachesLocked(buffer);
  } catch (...) {
    callbackOwner->FreeRecordBuffer(buffer);
    throw;
  }
  callbackOwner->FreeRecordBuffer(buffer);
  return passes;
}

// ---- the planned search ----

bool TKRVTableData::SearchRecord(TKRVCursor& cursor, TKRVExpression* expression, bool buildAll,
                                 TKRVRecordBitmap* bitmap, TKRVRecordID& recordId, bool forward, bool fromStart,
                                 const TKRVScanSearchCondition* keyCondition) {
  TLockScope lock(*this);
  return SearchRecordLocked(cursor, expression, buildAll, bitmap, recordId, forward, fromStart, keyCondition);
}

bool TKRVTableData::SearchRecordLocked(TKRVCursor& cursor, TKRVExpression* expression, bool buildAll,
                                       TKRVRecordBitmap* bitmap, TKRVRecordID& recordId, bool forward,
                                       bool fromStart, const TKRVScanSearchCondition* keyCondition,
                                       std::vector<TKRVRecordID>* chosen) {
  if (!RecordManager || RecordManager->RecordCount == 0) return false;
  const int32_t sessionId = SessionOf(cursor);
  const int32_t indexA = cursor.CurrentIndexID;
  if (bitmap && (buildAll || bitmap->IsOutdated() || bitmap->IndexID != indexA)) ResetRecordBitmap(*bitmap, indexA);
  const TKRVStand from = fromStart ? TKRVStand() : cursor.Stand;
  if (bitmap && bitmap->Built) {
    bool unplaced = false;
    const bool found =
        NavigateRecordBitmap(sessionId, fromStart, indexA, *bitmap, recordId, cursor.RecordID, forward, from, &unplaced);
    if (!unplaced) return found;
    // The bitmap knows the places of records that are there: the place of
    // one gone meanwhile is found by the search below, from its last read
    // values.
    bitmap = nullptr;
  }
  TKRVScanSearchConditionArray conditions;
  int32_t secondary = -1;
  int32_t primary = -1;
  // A key sought on the cursor's own index with nothing else to honour (a
  // join's lookup, a FindKey) is its own plan: planning would choose that
  // one condition on that index all the same, so it is not planned again on
  // every seek.
  const bool keyOnly = keyCondition && !expression && !bitmap && indexA != -1 && keyCondition->IndexID == indexA &&
                       !cursor.HasRestrictions();
  if (keyOnly && fromStart && !buildAll) {
    // From the start, that plan is one search of the index for its first
    // entry in range: nothing else is tested, so no copy of the condition
    // and no scratch record are made for it.
    return IndexManager->GetIndex(indexA)->FirstInRange(sessionId, forward, *keyCondition, recordId);
  }
  if (keyOnly) {
    conditions.AddCondition(*keyCondition);
    primary = 0;
  } else {
    BuildScanConditions(cursor, conditions, keyCondition, expression, forward);
    bool empty = false;
    CombineConditions(conditions, empty);
    if (empty) {
      // No record can pass: that is the complete answer.
      if (buildAll && bitmap) bitmap->Built = true;
      return false;
    }
    // A scan from the start (or one that builds the whole bitmap) reads the
    // whole table whatever record the cursor stands on; costing it from the
    // cursor's place made a cursor left near the end prefer a full scan to a
    // narrow index range.
    const TKRVRecordID costFrom = (fromStart || buildAll) ? TKRVRecordID{-1, 0} : cursor.RecordID;
    ChooseConditions(sessionId, conditions, secondary, primary, cursor.RecordFilter, forward, costFrom, indexA);
    conditions.DeleteOtherConditions(primary, secondary);
    MarkNullFreeBounds(sessionId, conditions, primary, secondary);
    conditions.RemoveUsedConditions(primary, secondary);
  }
  bool found = false;
  try {
    if (primary >= conditions.Count())
      KRVRaise(gStorageMessages, 10382, {primary, conditions.Count()});
    TKRVTableScan scan{*this,     sessionId, conditions, buildAll,  bitmap, forward,   fromStart,
                       cursor.RecordID, &cursor, cursor.RecordFilter, indexA, secondary, primary,
                       TKRVMemBlock(RecordManager->MemoryRecordSize, true), cursor.RecordBuffer,
                       {}, false, chosen, from};
    scan.BindExpressions();
    if (primary == -1)
      found = scan.WithoutIndex(recordId);
    else if (indexA == -1)
      found = scan.IndexInPhysicalOrder(recordId);
    else if (indexA == conditions.Items(primary)->IndexID)
      found = scan.ActiveIndexRange(recordId);
    else
      found = scan.IndexInCursorOrder(recordId);
  } catch (...) {
    conditions.RestoreUsedConditions(primary, secondary);
    throw;
  }
  conditions.RestoreUsedConditions(primary, secondary);
  if (buildAll && bitmap) bitmap->Built = true;
  if (fromStart && bitmap && bitmap->Built && cursor.HasKeyFields() && indexA != -1 && bitmap->KeyPositions)
    IndexManager->GetIndex(indexA)->ScanIntoBitmap(sessionId, bitmap, cursor.KeyFieldCount);
  return found;
}

// ---- record bitmap upkeep ----

bool TKRVTableData::ResetRecordBitmap(TKRVRecordBitmap& bitmap, int32_t indexId) {
  bitmap.Reset();
  bitmap.Stamp = RecordManager ? RecordManager->ChangeCount : -1;
  bitmap.KeyPositions = indexId != -1;
  bitmap.IndexID = indexId;
  return bitmap.KeyPositions;
}

void TKRVTableData::EnsureRecordBitmap(TKRVCursor& cursor) {
  TKRVRecordBitmap& bitmap = CursorRecordBitmap(cursor);
  if (bitmap.Built) {
    if (bitmap.IsOutdated() || bitmap.IndexID != cursor.CurrentIndexID) BuildRecordBitmap(cursor);
  } else if (cursor.HasRestrictions()) {
    BuildRecordBitmap(cursor);
  }
}

void TKRVTableData::BuildRecordBitmap(TKRVCursor& cursor) {
  TLockScope lock(*this);
  TKRVRecordBitmap& bitmap = CursorRecordBitmap(cursor);
  bitmap.Reset();
  bitmap.SetSize(GetRowNumberLimit(SessionOf(cursor)));
  if (!RecordManager || RecordManager->RecordCount == 0) {
    // Nothing passes in an empty table: complete as it is.
    ResetRecordBitmap(bitmap, cursor.CurrentIndexID);
    bitmap.Built = true;
    return;
  }
  TSearchFromStart scope(cursor);
  TKRVRecordID unused;
  SearchRecord(cursor, nullptr, true, &bitmap, unused, true, true, nullptr);
}

bool gKRVChooseRowsByList = true;

void TKRVTableData::ChooseRecordIDs(TKRVCursor& cursor, std::vector<TKRVRecordID>& ids) {
  TLockScope lock(*this);
  ids.clear();
  if (!RecordManager || RecordManager->RecordCount == 0) return;
  if (gKRVChooseRowsByList && cursor.CurrentIndexID == -1) {
    ChooseRowsInPhysicalOrder(cursor, ids);
    return;
  }
  BuildRecordBitmap(cursor);
  TKRVRecordBitmap& bitmap = CursorRecordBitmap(cursor);
  if (!bitmap.KeyPositions) {
    bitmap.AppendRecordIDs(ids);
    return;
  }
  const int32_t sessionId = SessionOf(cursor);
  TKRVRecordID id;
  TKRVRecordID previous;
  for (bool fromStart = true;
       NavigateRecordBitmap(sessionId, fromStart, cursor.CurrentIndexID, bitmap, id, previous, true);
       fromStart = false) {
    ids.push_back(id);
    previous = id;
  }
}

void TKRVTableData::ChooseRowsInPhysicalOrder(TKRVCursor& cursor, std::vector<TKRVRecordID>& ids) {
  // The search lists what it passes: a few rows of a large table cost no
  // bits sized by the span of their row numbers, nor the table's row
  // number limit (its last record page) nor a walk over those bits.
  TSearchFromStart scope(cursor);
  TKRVRecordID unused;
  SearchRecordLocked(cursor, nullptr, true, nullptr, unused, true, true, nullptr, &ids);
  // A walk of the table lists them in row order already; an index lists
  // them in key order, put in row order here as the bitmap would give them.
  auto rowOrder = [this](const TKRVRecordID& a, const TKRVRecordID& b) {
    return RecordIDToRowNumber(a) < RecordIDToRowNumber(b);
  };
  if (!std::is_sorted(ids.begin(), ids.end(), rowOrder)) std::sort(ids.begin(), ids.end(), rowOrder);
  ids.erase(std::unique(ids.begin(), ids.end(),
                        [this](const TKRVRecordID& a, const TKRVRecordID& b) {
                          return RecordIDToRowNumber(a) == RecordIDToRowNumber(b);
                        }),
            ids.end());
}

bool TKRVTableData::NavigateRecordBitmap(int32_t sessionId, bool fromStart, int32_t indexId, TKRVRecordBitmap& bitmap,
                                         TKRVRecordID& recordId, const TKRVRecordID& currentRecordId, bool forward,
                                         const TKRVStand& from, bool* unplaced) {
  if (!bitmap.KeyPositions) {
    // In the physical order the record that took the current one's place
    // sits at its very place: its neighbour both ways.
    if (!fromStart && from.PlaceTaken() && bitmap.IsIncluded(bitmap.RowNumberOf(currentRecordId))) {
      recordId = currentRecordId;
      return true;
    }
    return bitmap.FindNext(fromStart, forward, recordId, currentRecordId);
  }
  TKRVKeyPath current;
  if (!fromStart &&
      (from.PlacedByLastRead() || !FindRecordKeyPath(sessionId, indexId, current, currentRecordId))) {
    if (unplaced) *unplaced = true;
    return false;
  }
  TKRVKeyPath found;
  if (!bitmap.FindNextByPath(fromStart, forward, indexId, found, fromStart ? nullptr : &current)) return false;
  GetRecordIdByPath(sessionId, indexId, recordId, found);
  return true;
}

int64_t TKRVTableData::KeyPathToNumber(int32_t indexId, const TKRVKeyPath& path) {
  return path.ToNumber(IndexManager->GetIndex(indexId)->GetEntriesPerPage());
}

void TKRVTableData::NumberToKeyPath(int32_t indexId, TKRVKeyPath& path, int64_t number) {
  path.FromNumber(number, IndexManager->GetIndex(indexId)->GetEntriesPerPage());
}

bool TKRVTableData::FindRecordKeyPath(int32_t sessionId, int32_t indexId, TKRVKeyPath& path,
                                      const TKRVRecordID& recordId) {
  TKRVMemBlock record(RecordManager->MemoryRecordSize, true);
  TKRVGetRecordRequest request;
  request.Mode = grmCurrent;
  request.RecordID = recordId;
  request.RecordBuffer = record.Data();
  RecordManager->GetRecord(sessionId, request);
  if (request.Result != kKRVGetRecordFound) return false;
  return IndexManager->GetIndex(indexId)->FindRecordKey(sessionId, recordId, record.Data(), &path);
}

void TKRVTableData::GetRecordIdByPath(int32_t sessionId, int32_t indexId, TKRVRecordID& recordId,
                                      const TKRVKeyPath& path) {
  IndexManager->GetIndex(indexId)->GetRecordIdByPath(sessionId, &path, recordId);
}

bool TKRVTableData::IsDuplicateKey(int32_t sessionId, int32_t indexId, const TKRVRecordID&, bool isInsert,
                                   const uint8_t* oldRecord, const uint8_t* record) {
  if (!RecordManager || RecordManager->RecordCount == 0) return false;
  // A key the change leaves as it is cannot become another record's.
  if (!isInsert && KRVKeysKeptByCaller().Keeps(this, sessionId, indexId)) return false;
  TKRVIndex* index = IndexManager->GetIndex(indexId);
  return isInsert ? !index->CanInsertKey(sessionId, record) : !index->CanUpdateKey(sessionId, oldRecord, record);
}

// ---- counts, record numbers, locating ----

int64_t TKRVTableData::GetRecordCount(TKRVCursor& cursor) {
  TLockScope lock(*this);
  if (!cursor.HasRestrictions()) return GetRecordCountNatural(cursor);
  EnsureRecordBitmap(cursor);
  return CursorRecordBitmap(cursor).GetCount();
}

void TKRVTableData::SetRecNo(TKRVCursor& cursor, int64_t recNo) {
  TLockScope lock(*this);
  int64_t count = TKRVTableData::GetRecordCount(cursor);  // within the caller's read frame
  if (count == 0) return;
  if (recNo > count) recNo = count;
  if (recNo < 1) recNo = 1;
  cursor.BeforeFirst = false;
  cursor.AfterLast = false;
  const int32_t sessionId = SessionOf(cursor);
  const int32_t indexA = cursor.CurrentIndexID;
  const bool restricted = cursor.HasRestrictions();
  TKRVRecordID recordId;
  if (indexA != -1 && restricted) {
    TKRVKeyPath path;
    CursorRecordBitmap(cursor).RecNoToPath(indexA, path, recNo);
    GetRecordIdByPath(sessionId, indexA, recordId, path);
  } else if (indexA != -1) {
    IndexManager->GetIndex(indexA)->GetRecordByRecNo(sessionId, recordId, recNo);
  } else if (restricted) {
    CursorRecordBitmap(cursor).RecNoToRecordID(recordId, recNo);
  } else {
    SetRecNoNatural(cursor, recNo);
    return;
  }
  cursor.RecordID = recordId;
}

int64_t TKRVTableData::GetRecNo(TKRVCursor& cursor) {
  TLockScope lock(*this);
  if (cursor.BeforeFirst || cursor.AfterLast) return -1;
  if (TKRVTableData::GetRecordCount(cursor) == 0) return -1;
  EnsureRecordBitmap(cursor);
  const int32_t sessionId = SessionOf(cursor);
  const int32_t indexA = cursor.CurrentIndexID;
  const bool restricted = cursor.HasRestrictions();
  if (indexA != -1) {
    TKRVMemBlock record(RecordManager->MemoryRecordSize, true);
    TKRVGetRecordRequest request;
    request.Mode = grmCurrent;
    request.RecordID = cursor.RecordID;
    request.RecordBuffer = record.Data();
    RecordManager->GetRecord(sessionId, request);
    if (request.Result != kKRVGetRecordFound) return -1;
    if (!restricted) return IndexManager->GetIndex(indexA)->GetRecNo(sessionId, cursor.RecordID, record.Data());
    TKRVKeyPath path;
    if (!IndexManager->GetIndex(indexA)->FindRecordKey(sessionId, cursor.RecordID, record.Data(), &path)) return -1;
    return CursorRecordBitmap(cursor).PathToRecNo(indexA, path);
  }
  if (restricted) return CursorRecordBitmap(cursor).RecordIDToRecNo(cursor.RecordID);
  return GetRecNoNatural(cursor);
}

bool TKRVTableData::LocateRecord(TKRVCursor& cursor, TKRVExpression* expression) {
  if (!expression) KRVRaise(gStorageMessages, 10272);
  TLockScope lock(*this);
  TSavedPosition saved(cursor);
  TKRVRecordID found;
  bool located = false;
  try {
    located = SearchRecord(cursor, expression, false, nullptr, found, true, true, nullptr);
  } catch (...) {
    saved.Restore();
    throw;
  }
  if (!located) {
    saved.Restore();
    return false;
  }
  cursor.BeforeFirst = false;
  cursor.AfterLast = false;
  cursor.RecordID = found;
  GetRecord(cursor, grmCurrent);
  return true;
}

bool TKRVTableData::FindRecord(TKRVCursor& cursor, uint8_t searchOperator) {
  if (!cursor.SearchKeyRecord || !cursor.SearchKeyFieldCount) KRVRaise(gStorageMessages, 10434);
  TLockScope lock(*this);
  cursor.FoundRecordRead = false;
  TKRVScanSearchCondition condition(true);
  condition.Operator = searchOperator;
  condition.KeyFieldCount = *cursor.SearchKeyFieldCount;
  condition.KeyRecord = *cursor.SearchKeyRecord;
  condition.KeySize = cursor.KeyRecordSize;
  condition.IndexID = cursor.CurrentIndexID;
  TSavedPosition saved(cursor);
  TKRVRecordID found;
  bool located = false;
  try {
    located = SearchRecordLocked(cursor, nullptr, false, nullptr, found, true, true, &condition);
  } catch (...) {
    saved.Restore();
    throw;
  }
  if (!located) {
    saved.Restore();
    return false;
  }
  cursor.BeforeFirst = false;
  cursor.AfterLast = false;
  cursor.RecordID = found;
  if (cursor.FoundRecordBuffer && !cursor.HasRestrictions()) {
    // The caller's read of the current record, done now: the same read of
    // the same record under the same lock. Should it fail, the caller's
    // own read runs as before and reports what it meets.
    uint8_t* const buffer = cursor.RecordBuffer;
    cursor.RecordBuffer = cursor.FoundRecordBuffer;
    try {
      cursor.FoundRecordRead = ReadCursorRecord(cursor, grmCurrent, false) == kKRVGetRecordFound;
    } catch (...) {
      cursor.FoundRecordRead = false;
    }
    cursor.RecordBuffer = buffer;
    cursor.RecordID = found;
    cursor.BeforeFirst = false;
    cursor.AfterLast = false;
  }
  return true;
}
