/*
 * Counts each session's locks per table and ties the life of a table's stamp to them. Lock and
 * stamp changes go through Changed, which voids the answer TrustedStamp keeps. A lock must come
 * before SetStamp, because the first lock discards a stamp set earlier. The stack of current
 * tables is separate and changes no lock count.
 */
#include "engine/disk/KRVDiskTablePagesCacheManager.h"

#include <algorithm>

// Fills the gap with empty sessions: id 3 on an empty list makes slots 0 to 5. References to a
// session survive this growth, since the vector holds pointers.
TKRVDTPCSessionInfo& TKRVDiskTablePagesCacheManager::AddSessionInfo(int32_t sessionId) {
  // Session ids below -2 are not handed out; they share the system's slot.
  const size_t index = static_cast<size_t>(std::max<int64_t>(static_cast<int64_t>(sessionId) + 2, 0));
  while (FSessionInfos.size() <= index) FSessionInfos.push_back(std::make_unique<TKRVDTPCSessionInfo>());
  return *FSessionInfos[index];
}

size_t TKRVDiskTablePagesCacheManager::FindPlace(TKRVDTPCSessionInfo& session, int32_t tableKey) {
  std::vector<TKRVDTPCTableInfo>& infos = session.TableInfos;
  // Keeping the previous place lets PlaceOf alternate between two tables without searching.
  session.PriorPlace = session.LastPlace;
  for (size_t i = 0; i < infos.size(); ++i)
    if (infos[i].TableKey == tableKey) return session.LastPlace = i;
  infos.push_back(TKRVDTPCTableInfo{});
  infos.back().TableKey = tableKey;
  return session.LastPlace = infos.size() - 1;
}

void TKRVDiskTablePagesCacheManager::IncReadLocks(int32_t sessionId, int32_t tableKey) {
  TKRVDTPCTableInfo& t = Changed(sessionId, tableKey);
  if (t.ReadLocks + t.WriteLocks == 0) t.Reset();
  ++t.ReadLocks;
}

void TKRVDiskTablePagesCacheManager::DecReadLocks(int32_t sessionId, int32_t tableKey) {
  TKRVDTPCTableInfo& t = Changed(sessionId, tableKey);
  // A count below zero would cancel the other kind: -1 read and 1 write would add up to unlocked.
  if (t.ReadLocks > 0) --t.ReadLocks;
  if (t.ReadLocks + t.WriteLocks == 0) t.Reset();
}

void TKRVDiskTablePagesCacheManager::IncWriteLocks(int32_t sessionId, int32_t tableKey) {
  TKRVDTPCTableInfo& t = Changed(sessionId, tableKey);
  if (t.ReadLocks + t.WriteLocks == 0) t.Reset();
  ++t.WriteLocks;
}

void TKRVDiskTablePagesCacheManager::DecWriteLocks(int32_t sessionId, int32_t tableKey) {
  TKRVDTPCTableInfo& t = Changed(sessionId, tableKey);
  if (t.WriteLocks > 0) --t.WriteLocks;
  if (t.ReadLocks + t.WriteLocks == 0) t.Reset();
}

void TKRVDiskTablePagesCacheManager::ForgetWriteLocks(int32_t sessionId, int32_t tableKey) {
  TKRVDTPCTableInfo& t = Changed(sessionId, tableKey);
  t.WriteLocks = 0;
  // Remaining read locks continue the period, so the stamp stays.
  if (t.ReadLocks == 0) t.Reset();
}

bool TKRVDiskTablePagesCacheManager::IsStampValid(int32_t sessionId, int32_t tableKey) {
  int32_t stamp = 0;
  return TrustedStamp(sessionId, tableKey, stamp);
}

void TKRVDiskTablePagesCacheManager::SetStamp(int32_t sessionId, int32_t tableKey, int32_t stamp) {
  TKRVDTPCTableInfo& t = Changed(sessionId, tableKey);
  if (t.StampValid) return;
  t.Stamp = stamp;
  t.StampValid = true;
}

void TKRVDiskTablePagesCacheManager::PushCurrentTable(int32_t sessionId, int32_t tableKey) {
  TKRVDTPCSessionInfo& session = SessionInfo(sessionId);
  // Makes the info if missing, so GetCurrentStamp can index by this place unchecked.
  const size_t place = PlaceOf(session, tableKey);
  session.CurrentTables.push_back(tableKey);
  session.CurrentPlaces.push_back(place);
}

void TKRVDiskTablePagesCacheManager::PopCurrentTable(int32_t sessionId, int32_t tableKey) {
  TKRVDTPCSessionInfo& session = SessionInfo(sessionId);
  std::vector<int32_t>& stack = session.CurrentTables;
  auto it = std::find(stack.begin(), stack.end(), tableKey);
  if (it == stack.end()) return;
  // Must precede the erase below, which invalidates the iterator this offset comes from. Popping 5
  // from 5, 8, 5 leaves 8, 5 in both vectors' order.
  session.CurrentPlaces.erase(session.CurrentPlaces.begin() + (it - stack.begin()));
  stack.erase(it);
}

bool TKRVDiskTablePagesCacheManager::GetCurrentStamp(int32_t sessionId, int32_t& stamp) {
  int32_t tableKey = 0;
  return GetCurrentStamp(sessionId, tableKey, stamp);
}

