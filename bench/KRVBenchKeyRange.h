// Walks the entries of a one-column INTEGER index whose key lies in
// [from, to] (one key when they are equal), handing each record id to
// `visit`. The benchmarks' range scans run through it, so each measures
// the same index walk.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVScanConditions.h"
#include "engine/storage/KRVIndexManager.h"

template <typename TVisit>
void KRVBenchWalkKeyRange(TKRVIndex* index, int32_t sessionId, int32_t recordBufferSize, int32_t keyOffset,
                          int32_t from, int32_t to, TVisit&& visit) {
  std::vector<uint8_t> low(static_cast<size_t>(recordBufferSize), 0), high(low.size(), 0);
  KRVPutI32LE(low.data() + keyOffset, from);
  KRVPutI32LE(high.data() + keyOffset, to);
  TKRVScanSearchCondition start(true);
  start.KeyRecord = low.data();
  start.KeyFieldCount = 1;
  start.Operator = from == to ? kKRVScanOpEqual : kKRVScanOpGreaterOrEqual;
  TKRVScanSearchCondition end(true);
  end.KeyRecord = high.data();
  end.KeyFieldCount = 1;
  end.Operator = kKRVScanOpLessOrEqual;
  TKRVIndexScanPosition* position = index->CreatePosition();
  TKRVRecordID id;
  bool restart = true;
  try {
    while (index->SearchKey(sessionId, restart, true, &start, from == to ? nullptr : &end, nullptr, id, position)) {
      restart = false;
      visit(id);
    }
  } catch (...) {
    index->FreePosition(position);
    throw;
  }
  index->FreePosition(position);
}
