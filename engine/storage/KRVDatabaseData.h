// The database object: the one object that every session of one database
// shares inside a process. It holds the connected sessions, the open tables
// (table data objects), the page manager and the critical section that
// serialises every engine call on that database.
//
// Abstract: the disk, in-memory and temporary databases derive from it and
// supply table creation, database creation and object ids. The client
// components keep every database object of the process in one list of open
// databases (with its own lock) and find them there by database name and
// session name.
//
// Locking: Lock / Unlock are re-entrant within a thread. Every operation
// here that touches the lists or the page manager holds the lock while it
// works and releases it also when an error passes through. The page manager
// and everything below it take no lock of their own and rely on this one.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "engine/foundation/KRVContainers.h"
#include "engine/foundation/KRVMetaData.h"

class TKRVBaseSession;
class TKRVCursor;
class TKRVPageManager;
class TKRVTableData;
class TKRVDatabaseData;

// How a database object leaves the client components' list of open
// databases when it is freed. The client components register it when the
// engine's modules start; without it (lower-layer tests) nothing is done.
// The callee takes the list's own lock.
using TKRVOpenDatabaseListRemove = void (*)(TKRVDatabaseData* databaseData);
void KRVRegisterOpenDatabaseListRemove(TKRVOpenDatabaseListRemove remove);

// The native code of a commit refused because another process's commit was
// cut short and undone while the transaction was open: the transaction is
// rolled back, and its session is outside it.
inline constexpr int32_t kKRVTransactionRolledBack = 30566;

class TKRVDatabaseData {
 public:
  // No sessions, no tables, no page manager, single-user.
  TKRVDatabaseData();
  TKRVDatabaseData(const TKRVDatabaseData&) = delete;
  TKRVDatabaseData& operator=(const TKRVDatabaseData&) = delete;
  // Frees every open table, leaves the list of open databases. The derived
  // class has freed its page manager by then.
  virtual ~TKRVDatabaseData();

  // Adds the session (not owned) and gives it session id 0. A session
  // already connected is not added twice.
  virtual void ConnectSession(TKRVBaseSession* session);
  virtual void DisconnectSession(TKRVBaseSession* session);
  // Frees this object (which must come from new) when no session is
  // connected; true when it did, and the object must not be used again.
  virtual bool FreeIfUnused();
  // Appends the name of every open table.
  virtual void GetTableNames(TKRVStringList& list);
  virtual void CreateDatabase();
  // Makes the table data of the cursor's table and adds it to the list
  // (AddTableData); called under the lock.
  virtual TKRVTableData* CreateTableData(TKRVCursor* cursor) = 0;
  // The first open table whose name equals the cursor's table name, letter
  // case ignored (1252 upper-casing); nullptr when none.
  virtual TKRVTableData* FindTableData(TKRVCursor* cursor);
  // FindTableData, else CreateTableData.
  virtual TKRVTableData* GetTableData(TKRVCursor* cursor);
  virtual int32_t GetNextObjectID() = 0;
  // The session's explicit transaction starts (its commit or rollback ends
  // it).
  virtual void TransactionStarted(int32_t /*sessionId*/) {}
  // Commits the session's pages when there is a page manager; `flush` is
  // for the disk database. A commit refused with kKRVTransactionRolledBack
  // has rolled the session's changes back.
  virtual void ApplyChanges(int32_t sessionId, bool flush);
  // Drops the session's pages when there is a page manager, then lets every
  // open table roll back its state for the session.
  virtual void CancelChanges(int32_t sessionId);
  // Outside a transaction, after a refused statement: when the session's
  // pages or the database's own (the system session's) still hold changes,
  // they are dropped (CancelChanges). Failures are not reported: what
  // cannot be dropped now is dropped by the session's next commit or
  // rollback attempt at the latest.
  void DropPendingChanges(int32_t sessionId);
  // A statement's save point inside the session's transaction (see
  // TKRVPageManager::SetSavePoint): false when none was set (the session
  // holds a mark already, or there is no page manager). The rollback to it
  // lets every open table read its state for the session again, as
  // CancelChanges does.
  bool SetStatementSavePoint(int32_t sessionId);
  void ReleaseStatementSavePoint(int32_t sessionId);
  virtual void RollbackToStatementSavePoint(int32_t sessionId);
  virtual void Flush();

  // The database's lock, taken again by the thread that holds it as often
  // as it likes (each Lock with its Unlock). A thread finds its own id in the
  // owner word only while it holds the lock: it writes it after locking and
  // clears it before unlocking, and no other thread ever writes it. So a
  // nested take (a record read or write inside a cursor's step) only counts.
  void Lock() {
    const std::thread::id self = std::this_thread::get_id();
    if (FLockOwner.load(std::memory_order_relaxed) == self) {
      ++FLockDepth;
      return;
    }
    FLock.lock();
    FLockOwner.store(self, std::memory_order_relaxed);
    FLockDepth = 1;
  }
  void Unlock() {
    if (--FLockDepth > 0) return;
    FLockOwner.store(std::thread::id(), std::memory_order_relaxed);
    FLock.unlock();
  }
  // Whether GetTableNames (the derived class's, which may list stored
  // tables too) holds `name`, letter case ignored.
  bool TableExists(const std::string& name);

  // The table list, for the derived classes and the table objects. Removing
  // a table that is not in the list does nothing.
  void AddTableData(TKRVTableData* tableData);
  void RemoveTableData(TKRVTableData* tableData);
  int32_t TableDataCount() const { return FTableDatas.Count(); }
  TKRVTableData* TableData(int32_t index) const { return static_cast<TKRVTableData*>(FTableDatas.Items(index)); }
  int32_t SessionCount() const { return FSessions.Count(); }
  TKRVBaseSession* Session(int32_t index) const { return static_cast<TKRVBaseSession*>(FSessions.Items(index)); }

  std::string DatabaseName;  // file name, "MEMORY" or "TEMP"
  TKRVPageManager* PageManager = nullptr;  // made and freed by the derived class
  bool ReadOnly = false;
  // Why a file opened read-only that was not asked to be, in words for the
  // user; empty otherwise.
  std::string ReadOnlyReason;
  bool MultiUser = false;
  std::string SessionName;

 private:
  std::mutex FLock;
  std::atomic<std::thread::id> FLockOwner;
  int32_t FLockDepth = 0;  // the holder's takes; written only by the holder
  TKRVSortedStringPtrArray FSessions;    // not owned
  TKRVSortedStringPtrArray FTableDatas;  // owned TKRVTableData
};

// Holds a database object's lock for one scope.
class TKRVDatabaseDataLock {
 public:
  explicit TKRVDatabaseDataLock(TKRVDatabaseData& database) : FDatabase(database) { FDatabase.Lock(); }
  ~TKRVDatabaseDataLock() { FDatabase.Unlock(); }
  TKRVDatabaseDataLock(const TKRVDatabaseDataLock&) = delete;
  TKRVDatabaseDataLock& operator=(const TKRVDatabaseDataLock&) = delete;

 private:
  TKRVDatabaseData& FDatabase;
};

// Whether the first `length` bytes of `a` and `b` are equal. 10122 / 10123
// "Nil pointer occured" for a nullptr first / second buffer.
bool BuffersEqual(const void* a, const void* b, int32_t length);
