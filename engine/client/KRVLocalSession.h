// The local session: the in-process session over the database objects of
// this process. It keeps the process-wide list of open databases (the
// "MEMORY" and "TEMP" singletons and one object per open database file),
// connects to the object its settings name, and runs transactions on it.
//
// Lock order: the open database list's lock, then a database object's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/disk/crypto/KRVPageEncryption.h"
#include "engine/foundation/KRVBase.h"

class TKRVDatabaseData;
class TKRVLocalSession;

// Something kept open for as long as the session's transaction lasts (a
// query's statement table): told once when the transaction ends, by commit,
// rollback or disconnect, after which the session forgets it.
class TKRVTransactionKeeper {
 public:
  virtual ~TKRVTransactionKeeper() = default;
  virtual void TransactionEnded() = 0;
};

// What the session asks of the disk engine: a new unopened database object
// for a file, and the file-only settings of an object it made. Registered
// by the disk engine's glue; without it a session on a file raises 10516.
struct TKRVDiskDatabaseHooks {
  // A new unopened disk database object named after the session's file,
  // with its read-only flag, connection limit, password, page size, extent
  // page count and session name.
  TKRVDatabaseData* (*Create)(TKRVLocalSession& session) = nullptr;
  bool (*IsDiskDatabase)(TKRVDatabaseData* database) = nullptr;
  bool (*IsEncrypted)(TKRVDatabaseData* database) = nullptr;
  TKRVPassword (*GetPassword)(TKRVDatabaseData* database) = nullptr;
  // Page size, extent page count and session slots of the open file.
  void (*GetFileSettings)(TKRVDatabaseData* database, int32_t& pageSize, int32_t& extentPageCount,
                          int32_t& connectionLimit) = nullptr;
  bool (*GetSkipPageChecks)(TKRVDatabaseData* database) = nullptr;
  void (*SetSkipPageChecks)(TKRVDatabaseData* database, bool value) = nullptr;
  void (*ExtendToReservedSize)(TKRVDatabaseData* database) = nullptr;
  // Cuts the file right after its highest page in use.
  void (*TruncateUnusedPages)(TKRVDatabaseData* database) = nullptr;
  // Whether the file was found not closed cleanly on the session's connect.
  bool (*NeedsRepair)(TKRVDatabaseData* database) = nullptr;
  // The format version in the open file's header.
  double (*FormatVersion)(TKRVDatabaseData* database) = nullptr;
};

// Returns the hooks in place before.
TKRVDiskDatabaseHooks KRVRegisterDiskDatabaseHooks(const TKRVDiskDatabaseHooks& hooks);
const TKRVDiskDatabaseHooks& KRVDiskDatabaseHooks();

class TKRVLocalSession : public TKRVBaseSession {
 public:
  TKRVLocalSession() = default;
  // Disconnects.
  ~TKRVLocalSession() override;

  bool GetConnected() override { return DatabaseData != nullptr; }
  // Connect: under the list lock the matching object (found or made)
  // connects the session; its read-only flag and, for a file, password and
  // file settings come back. 20298 when an encrypted file is held open with
  // another password. The first session of this process on a writable file
  // that needs no repair then deletes the scratch tables a killed ALTER
  // left (on a shared file one another process has open stays, after the
  // wait for its table lock). Disconnect: an open transaction is rolled back first;
  // a file object left without sessions leaves the list and is freed; the
  // singletons stay.
  void SetConnected(bool value) override;
  bool GetRepairMode() override;
  void SetRepairMode(bool value) override;
  // 20092 when a matching object is open; else a new object writes the
  // file and is freed again, also when that fails.
  void CreateDatabase() override;
  void ReservedOperation1() override {}
  void ReservedOperation2(const std::string&) override {}
  // The session's object (found or made) lists its tables but the scratch
  // tables of an ALTER (KRVIsScratchTableName); its errors pass on
  // unchanged.
  void GetTableNames(TKRVStringList& list) override;
  bool TableExists(const std::string& tableName) override;
  void StartTransaction() override;
  // 20229 outside a transaction (nothing changes); else the object applies
  // / drops the session's changes and the flag is cleared. A commit the
  // object refused and rolled back (kKRVTransactionRolledBack) clears it
  // too: the session goes on outside the transaction.
  void Commit(bool flushBuffers) override;
  void Rollback() override;
  void FlushDatabase() override;
  void DropRefusedWork() override;

  // Keepers are told, last added first, when the transaction ends; a
  // keeper going away before then removes itself. Not owned.
  void AddTransactionKeeper(TKRVTransactionKeeper* keeper);
  void RemoveTransactionKeeper(TKRVTransactionKeeper* keeper);

  bool MatchesDatabaseData(TKRVDatabaseData* databaseData) const;
  // Under the list lock, the first matching object of the list, or nullptr.
  TKRVDatabaseData* FindDatabaseData() const;
  // A new file object appended to the list (10516 without a disk engine).
  TKRVDatabaseData* CreateDatabaseData();
  TKRVDatabaseData* FindOrCreateDatabaseData();
  void ExtendToReservedSize();
  // The connected file cut right after its highest page in use; nothing
  // for the in-memory databases.
  void TruncateUnusedPages();
  bool IsDiskDatabase() const;
  // The format version of the connected file; the current one for the
  // in-memory databases.
  double FileFormatVersion() const;

  TKRVDatabaseData* DatabaseData = nullptr;  // shared, not owned
  TKRVPassword Password;
  int32_t PageSize = 4096;
  int32_t ExtentPageCount = 8;
  bool NeedRepair = false;

 private:
  // The scratch tables a killed ALTER left, deleted where they can be; run
  // by the first session of this process on a writable file. Waits for no
  // table's lock: a live ALTER's scratch table (locked) stays.
  void DeleteScratchTables();
  // Tells every keeper, each taken off the list before it is told.
  void ReleaseTransactionKeepers();

  std::vector<TKRVTransactionKeeper*> FKeepers;
};

// The process's open database list. Re-entrant lock: a database object's
// destructor takes it again while the list is being emptied.
void KRVLockOpenDatabaseList();
void KRVUnlockOpenDatabaseList();
int32_t KRVOpenDatabaseCount();
TKRVDatabaseData* KRVOpenDatabase(int32_t index);
// The singletons (nullptr before the client components start).
TKRVDatabaseData* KRVMemoryDatabase();
TKRVDatabaseData* KRVTemporaryDatabase();

// Start and stop of the client components: the list, the two singletons,
// the B-tree record index class and the local cursor hooks the storage
// engine calls. Registered as the client module; both are idempotent.
void KRVStartLocalClient();
void KRVStopLocalClient();
// The disk engine's database objects and table locks behind the hooks of
// the session and the cursor (called by KRVStartLocalClient).
void KRVRegisterLocalDiskEngine();
