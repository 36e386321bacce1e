/*
 * Holds the open tables and connected sessions of one database and passes transaction work on to
 * the page manager. Methods take the database lock themselves and call one another while holding
 * it, as GetTableData does with FindTableData, so the lock must allow re-entry by the same thread.
 * Undoing changes has two parts, first the session's pages and then each open table's own state.
 */
#include "engine/storage/KRVDatabaseData.h"

#include <atomic>
#include <cstring>

#include "engine/foundation/KRVBase.h"
#include "engine/storage/KRVPage.h"
#include "engine/storage/KRVStorageMessages.h"
#include "engine/storage/KRVTableData.h"
#include "platform/KRVCodePage.h"

namespace {

std::atomic<TKRVOpenDatabaseListRemove> gOpenDatabaseListRemove{nullptr};

}  // namespace

void KRVRegisterOpenDatabaseListRemove(TKRVOpenDatabaseListRemove remove) { gOpenDatabaseListRemove = remove; }

TKRVDatabaseData::TKRVDatabaseData() = default;

TKRVDatabaseData::~TKRVDatabaseData() {
  {
    // The inner block ends the lock before the list callback runs, so the callback is not entered
    // with this database locked.
    TKRVDatabaseDataLock guard(*this);
    // Each table is taken out of the list before it is freed, so the loop
    // ends even when a table's own destructor does not remove it.
    while (FTableDatas.Count() > 0) {
      TKRVTableData* tableData = TableData(FTableDatas.Count() - 1);
      FTableDatas.Delete(FTableDatas.Count() - 1);
      delete tableData;
    }
    FSessions.Clear();
  }
  // The pointer is loaded once, so the test and the call use the same value. Tables and sessions
  // are already gone by now, so the callback can use the database pointer as little more than a
  // key.
  if (TKRVOpenDatabaseListRemove remove = gOpenDatabaseListRemove.load()) remove(this);
}

void TKRVDatabaseData::ConnectSession(TKRVBaseSession* session) {
  TKRVDatabaseDataLock guard(*this);
  if (FSessions.IndexOf(session) < 0) FSessions.Add(session);
  // The id is reset on every connect, even when the session was already in the list.
  session->SessionID = 0;
}

void TKRVDatabaseData::DisconnectSession(TKRVBaseSession* session) {
  TKRVDatabaseDataLock guard(*this);
  int32_t index = FSessions.IndexOf(session);
  if (index >= 0) FSessions.Delete(index);
}

bool TKRVDatabaseData::FreeIfUnused() {
  {
    TKRVDatabaseDataLock guard(*this);
    if (FSessions.Count() > 0) return false;
  }
  // The guard's block has to close first: a guard still alive here would release the lock of a
  // freed object. After a true answer the caller must not touch the database again.
  delete this;
  return true;
}

void TKRVDatabaseData::GetTableNames(TKRVStringList& list) {
  TKRVDatabaseDataLock guard(*this);
  // Names are appended; whatever the list held before stays.
  for (int32_t i = 0; i < FTableDatas.Count(); ++i) list.push_back(TableData(i)->TableName);
}

void TKRVDatabaseData::CreateDatabase() {}

TKRVTableData* TKRVDatabaseData::FindTableData(TKRVCursor* cursor) {
  TKRVDatabaseDataLock guard(*this);
  // Table names match without regard to case, so "Orders" finds "ORDERS".
  std::string name = KRVAnsiUpperCase(cursor->TableName);
  for (int32_t i = 0; i < FTableDatas.Count(); ++i)
    if (KRVAnsiUpperCase(TableData(i)->TableName) == name) return TableData(i);
  return nullptr;
}

TKRVTableData* TKRVDatabaseData::GetTableData(TKRVCursor* cursor) {
  TKRVDatabaseDataLock guard(*this);
  TKRVTableData* tableData = FindTableData(cursor);
  // Search and creation happen under one hold of the lock, so two threads opening the same table
  // cannot both find it absent.
  return tableData ? tableData : CreateTableData(cursor);
}

void TKRVDatabaseData::ApplyChanges(int32_t sessionId, bool) {
  TKRVDatabaseDataLock guard(*this);
  if (PageManager) PageManager->ApplyChanges(sessionId);
}

void TKRVDatabaseData::CancelChanges(int32_t sessionId) {
  TKRVDatabaseDataLock guard(*this);
  if (PageManager) PageManager->CancelChanges(sessionId);
  // Table state is rolled back even when there is no page manager.
  for (int32_t i = 0; i < FTableDatas.Count(); ++i) TableData(i)->RollbackTableState(sessionId);
}

void TKRVDatabaseData::DropPendingChanges(int32_t sessionId) {
  TKRVDatabaseDataLock guard(*this);
  if (!PageManager) return;
  try {
    // Changes held under the system session go first, then the caller's own. An exception from
    // either step ends the work and stops in this method, so a caller already handling an error
    // does not receive a second one.
    if (PageManager->HoldsChanges(kKRVSystemSessionID)) PageManager->CancelChanges(kKRVSystemSessionID);
    if (PageManager->HoldsChanges(sessionId)) CancelChanges(sessionId);
  } catch (...) {
  }
}

bool TKRVDatabaseData::SetStatementSavePoint(int32_t sessionId) {
  TKRVDatabaseDataLock guard(*this);
  // False also covers a database without a page manager, where there is nothing to roll back to.
  return PageManager && PageManager->SetSavePoint(sessionId);
}

void TKRVDatabaseData::ReleaseStatementSavePoint(int32_t sessionId) {
  TKRVDatabaseDataLock guard(*this);
  if (PageManager) PageManager->ReleaseSavePoint(sessionId);
}

void TKRVDatabaseData::RollbackToStatementSavePoint(int32_t sessionId) {
  TKRVDatabaseDataLock guard(*this);
  // Without a savepoint the tables' state is left alone as well, unlike in CancelChanges.
  if (!PageManager || !PageManager->HasSavePoint(sessionId)) return;
  PageManager->RollbackToSavePoint(sessionId);
  for (int32_t i = 0; i < FTableDatas.Count(); ++i) TableData(i)->RollbackTableState(sessionId);
}

void TKRVDatabaseData::Flush() {}

bool TKRVDatabaseData::TableExists(const std::string& name) {
  TKRVDatabaseDataLock guard(*this);
  TKRVStringList names;
  GetTableNames(names);
  std::string upper = KRVAnsiUpperCase(name);
  for (const std::string& n : names)
    if (KRVAnsiUpperCase(n) == upper) return true;
  return false;
}

void TKRVDatabaseData::AddTableData(TKRVTableData* tableData) {
  TKRVDatabaseDataLock guard(*this);
  // The list must hold a table once only, since the destructor deletes each entry and a second one
  // would be freed twice.
  if (FTableDatas.IndexOf(tableData) < 0) FTableDatas.Add(tableData);
}

void TKRVDatabaseData::RemoveTableData(TKRVTableData* tableData) {
  TKRVDatabaseDataLock guard(*this);
  int32_t index = FTableDatas.IndexOf(tableData);
  // The table is only unlisted, not freed; from here on the destructor no longer deletes it.
  if (index >= 0) FTableDatas.Delete(index);
}

bool BuffersEqual(const void* a, const void* b, int32_t length) {
  if (!a) KRVRaise(gStorageMessages, 10122);
  if (!b) KRVRaise(gStorageMessages, 10123);
  // Null pointers raise even for length 0. A length of zero or less then counts as equal, which
  // also keeps a negative one from becoming a huge size in the cast below.
  if (length <= 0) return true;
  return std::memcmp(a, b, static_cast<size_t>(length)) == 0;
}
