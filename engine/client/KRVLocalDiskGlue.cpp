// The disk engine as the local session and the local cursor see it: its
// database objects for files and its tables' locks between processes.
#include <memory>
#include <typeinfo>

#include "engine/client/KRVLocalCursor.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/disk/KRVDiskDatabase.h"
#include "engine/disk/KRVDiskTable.h"

namespace {

TKRVDiskDatabaseData* Disk(TKRVDatabaseData* database) { return dynamic_cast<TKRVDiskDatabaseData*>(database); }
// The disk table data has no subclass: its exact type answers without a
// search of the class tree (asked several times on every statement).
TKRVDiskTableData* DiskTable(TKRVTableData* table) {
  return table && typeid(*table) == typeid(TKRVDiskTableData) ? static_cast<TKRVDiskTableData*>(table) : nullptr;
}

TKRVDatabaseData* CreateDisk(TKRVLocalSession& session) {
  auto database = std::make_unique<TKRVDiskDatabaseData>();
  database->DatabaseName = session.DatabaseFileName;
  database->SessionName = session.SessionName;
  database->ReadOnly = session.ReadOnly;
  if (session.ConnectionLimit > 0) database->ConnectionLimit = session.ConnectionLimit;
  database->Password = session.Password;
  database->PageSize = static_cast<uint16_t>(session.PageSize);
  database->PagesPerExtent = static_cast<uint16_t>(session.ExtentPageCount);
  return database.release();
}

bool IsDisk(TKRVDatabaseData* database) { return Disk(database) != nullptr; }
bool IsEncrypted(TKRVDatabaseData* database) { return Disk(database)->IsEncrypted(); }
TKRVPassword PasswordOf(TKRVDatabaseData* database) { return Disk(database)->GetPassword(); }
void FileSettings(TKRVDatabaseData* database, int32_t& pageSize, int32_t& extentPageCount, int32_t& connectionLimit) {
  TKRVDiskDatabaseData* disk = Disk(database);
  pageSize = disk->PageSize;
  extentPageCount = disk->PagesPerExtent;
  connectionLimit = disk->ConnectionLimit;
}
bool SkipPageChecks(TKRVDatabaseData* database) { return Disk(database)->GetSkipPageChecks(); }
void SetSkipPageChecks(TKRVDatabaseData* database, bool value) { Disk(database)->SetSkipPageChecks(value); }
void TruncateUnusedPages(TKRVDatabaseData* database) { Disk(database)->TruncateUnusedPages(); }
double FormatVersion(TKRVDatabaseData* database) {
  return Disk(database)->DiskPageManager().GetFileHeader().FormatVersion;
}

bool IsDiskTable(TKRVTableData* table) { return DiskTable(table) != nullptr; }
bool LockTable(TKRVTableData* table, int32_t sessionId, uint8_t kind, int32_t tries, int32_t delay, uint8_t flag) {
  return DiskTable(table)->LockTable(sessionId, kind, tries, delay, flag != 0);
}
bool UnlockTable(TKRVTableData* table, int32_t sessionId, uint8_t kind, uint8_t flag) {
  return DiskTable(table)->UnlockTable(sessionId, kind, flag != 0);
}
bool LockRecord(TKRVTableData* table, int32_t sessionId, const TKRVRecordID& id, int32_t tries, int32_t sleepMs) {
  return DiskTable(table)->LockRecord(sessionId, id, tries, sleepMs);
}
void UnlockRecord(TKRVTableData* table, int32_t sessionId, const TKRVRecordID& id) {
  DiskTable(table)->UnlockRecord(sessionId, id);
}
bool IsRecordLocked(TKRVTableData* table, int32_t sessionId, const TKRVRecordID& id) {
  return DiskTable(table)->IsRecordLocked(sessionId, id);
}
void ReadMostUpdated(TKRVTableData* table, int32_t sessionId) { DiskTable(table)->ReadMostUpdated(sessionId); }
void ReleaseRecordBlobs(TKRVTableData* table, uint8_t* record) { DiskTable(table)->ReleaseRecordBlobs(record); }
bool EnterCurrentTable(TKRVTableData* table, int32_t sessionId) { return DiskTable(table)->EnterCurrentTable(sessionId); }
void LeaveCurrentTable(TKRVTableData* table, int32_t sessionId) { DiskTable(table)->LeaveCurrentTable(sessionId); }

}  // namespace

void KRVRegisterLocalDiskEngine() {
  TKRVDiskDatabaseHooks database;
  database.Create = &CreateDisk;
  database.IsDiskDatabase = &IsDisk;
  database.IsEncrypted = &IsEncrypted;
  database.GetPassword = &PasswordOf;
  database.GetFileSettings = &FileSettings;
  database.GetSkipPageChecks = &SkipPageChecks;
  database.SetSkipPageChecks = &SetSkipPageChecks;
  database.FormatVersion = &FormatVersion;
  database.TruncateUnusedPages = &TruncateUnusedPages;
  KRVRegisterDiskDatabaseHooks(database);
  TKRVDiskTableHooks table;
  table.IsDiskTable = &IsDiskTable;
  table.LockTable = &LockTable;
  table.UnlockTable = &UnlockTable;
  table.LockRecord = &LockRecord;
  table.UnlockRecord = &UnlockRecord;
  table.IsRecordLocked = &IsRecordLocked;
  table.ReadMostUpdated = &ReadMostUpdated;
  table.ReleaseRecordBlobs = &ReleaseRecordBlobs;
  table.EnterCurrentTable = &EnterCurrentTable;
  table.LeaveCurrentTable = &LeaveCurrentTable;
  KRVRegisterDiskTableHooks(table);
}
