#include "engine/disk/KRVDiskTablePagesCacheManager.h"

#include <algorithm>

TKRVDTPCSessionInfo& TKRVDiskTablePagesCacheManager::SessionInfo(int32_t sessionId) {
  // Session ids below -2 are not handed out; they share the system's slot.
  const size_t index = static_cast<size_t>(std::max<int64_t>(static_cast<int64_t>(sessionId) + 2, 0));
  while (FSessionInfos.size() <= index) FSessionInfos.push_back(std::make_unique<TKRVDTPCSessionInfo>());
  return *FSessionInfos[index];
}

TKRVDTPCTableInfo& TKRVDiskTablePagesCacheManager::TableInfo(int32_t sessionId, int32_t tableKey) {
  TKRVDTPCSessionInfo& session = SessionInfo(sessionId);
  for (TKRVDTPCTableInfo& t : session.TableInfos)
    if (t.TableKey == tableKey) return t;
  session.TableInfos.push_back(TKRVDTPCTableInfo{});
  session.TableInfos.back().TableKey = tableKey;
  return session.TableInfos.back();
}

void TKRVDiskTablePagesCacheManager::IncReadLocks(int32_t sessionId, int32_t tableKey) {
  TKRVDTPCTableInfo& t = TableInfo(sessionId, tableKey);
  if (t.ReadLocks + t.WriteLocks == 0) t.Reset();
  ++t.ReadLocks;
}

void TKRVDiskTablePagesCacheManager::DecReadLocks(int32_t sessionId, int32_t tableKey) {
  TKRVDTPCTableInfo& t = TableInfo(sessionId, tableKey);
  if (t.ReadLocks > 0) --t.ReadLocks;
  if (t.ReadLocks + t.WriteLocks == 0) t.Reset();
}

void TKRVDiskTablePagesCacheManager::IncWriteLocks(int32_t sessionId, int32_t tableKey) {
  TKRVDTPCTableInfo& t = TableInfo(sessionId, tableKey);
  if (t.ReadLocks + t.WriteLocks == 0) t.Reset();
  ++t.WriteLocks;
}

void TKRVDiskTablePagesCacheManager::DecWriteLocks(int32_t sessionId, int32_t tableKey) {
  TKRVDTPCTableInfo& t = TableInfo(sessionId, tableKey);
  if (t.WriteLocks > 0) --t.WriteLocks;
  if (t.ReadLocks + t.WriteLocks == 0) t.Reset();
}

bool TKRVDiskTablePagesCacheManager::IsStampValid(int32_t sessionId, int32_t tableKey) {
  return TableInfo(sessionId, tableKey).StampValid;
}

void TKRVDiskTablePagesCacheManager::SetStamp(int32_t sessionId, int32_t tableKey, int32_t stamp) {
  TKRVDTPCTableInfo& t = TableInfo(sessionId, tableKey);
  if (t.StampValid) return;
  t.Stamp = stamp;
  t.StampValid = true;
}

void TKRVDiskTablePagesCacheManager::PushCurrentTable(int32_t sessionId, int32_t tableKey) {
  SessionInfo(sessionId).CurrentTables.push_back(tableKey);
}

void TKRVDiskTablePagesCacheManager::PopCurrentTable(int32_t sessionId, int32_t tableKey) {
  std::vector<int32_t>& stack = SessionInfo(sessionId).CurrentTables;
  auto it = std::find(stack.begin(), stack.end(), tableKey);
  if (it != stack.end()) stack.erase(it);
}

bool TKRVDiskTablePagesCacheManager::GetCurrentStamp(int32_t sessionId, int32_t& stamp) {
  int32_t tableKey = 0;
  return GetCurrentStamp(sessionId, tableKey, stamp);
}

bool TKRVDiskTablePagesCacheManager::GetCurrentStamp(int32_t sessionId, int32_t& tableKey, int32_t& stamp) {
  const std::vector<int32_t>& stack = SessionInfo(sessionId).CurrentTables;
  if (stack.empty()) return false;
  tableKey = stack.back();
  const TKRVDTPCTableInfo& t = TableInfo(sessionId, tableKey);
  stamp = t.Stamp;
  return t.ReadLocks + t.WriteLocks > 0 && t.StampValid;
}
