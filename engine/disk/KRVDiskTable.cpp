#include "engine/disk/KRVDiskTable.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <typeinfo>
#include <utility>

#include "engine/disk/KRVDiskTableMessages.h"
#include "engine/disk/KRVDiskTableStores.h"
#include "engine/disk/KRVFreeSpaceManager.h"
#include "engine/disk/KRVTableDefinitionCache.h"
#include "engine/foundation/KRVCompressedBLOBStream.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/foundation/KRVStreams.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "engine/storage/KRVBTreeRecordIndex.h"
#include "engine/storage/KRVConstraintManager.h"
#include "engine/storage/KRVPageFormat.h"
#include "engine/storage/KRVStoredRecordOffer.h"
#include "engine/storage/KRVFieldManager.h"
#include "engine/storage/KRVIndexManager.h"
#include "engine/storage/KRVKeyInsertScope.h"
#include "engine/storage/KRVMemoryDatabase.h"
#include "engine/storage/KRVRecordBitmap.h"
#include "engine/storage/KRVTableBLOBStream.h"
#include "engine/storage/KRVStorageMessages.h"
#include "engine/storage/KRVTemporaryDatabase.h"

namespace {

TKRVDiskTableStoreHooks gStoreHooks = KRVDiskTableDefaultStores();

// The database's lock on all tables for a scope.
class TTablesLockGuard {
 public:
  explicit TTablesLockGuard(TKRVDiskTableCatalog& catalog, bool take = true) : FCatalog(catalog) {
    if (take) {
      FCatalog.LockTables();
      FHeld = true;
    }
  }
  ~TTablesLockGuard() {
    if (!FHeld) return;
    try {
      FCatalog.UnlockTables();
    } catch (...) {
      // A destructor may not raise; the lock is released with the file.
    }
  }
  TTablesLockGuard(const TTablesLockGuard&) = delete;
  TTablesLockGuard& operator=(const TTablesLockGuard&) = delete;

 private:
  TKRVDiskTableCatalog& FCatalog;
  bool FHeld = false;
};

// Runs `work` and swallows what it raises: clean-up on a path that is
// already failing.
template <typename TWork>
void Quietly(TWork&& work) {
  try {
    work();
  } catch (...) {
  }
}

// Restores a value on every path.
template <typename T>
class TRestore {
 public:
  TRestore(T& place, T value) : FPlace(place), FOld(place) { FPlace = std::move(value); }
  ~TRestore() { FPlace = std::move(FOld); }
  TRestore(const TRestore&) = delete;
  TRestore& operator=(const TRestore&) = delete;

 private:
  T& FPlace;
  T FOld;
};

}  // namespace

TKRVDiskTableStoreHooks KRVRegisterDiskTableStores(const TKRVDiskTableStoreHooks& hooks) {
  TKRVDiskTableStoreHooks old = gStoreHooks;
  gStoreHooks = hooks;
  return old;
}

bool gKRVKeepSeenCounters = true;
bool gKRVPatchHeldBackCounters = true;
bool gKRVReadLockFromOpen = true;
bool gKRVCachedDefinitionsBesideOwnPages = true;
bool gKRVKeptManagersBesideOwnPages = true;
bool gKRVDeleteKeysFromOffer = true;
bool gKRVDeleteChosenAtOnce = true;
bool gKRVDeleteAllAtOnce = true;
bool gKRVUpdateKeysFromOffer = true;

int32_t TKRVDiskTableData::OpenLockTries = 50;
int32_t TKRVDiskTableData::OpenLockDelayMs = 100;
int32_t TKRVDiskTableData::ReadLockTries = 2250;
int32_t TKRVDiskTableData::ReadLockDelayMs = 40;

TKRVDiskTableData::TKRVDiskTableData(TKRVDatabaseData* databaseData, TKRVDiskTableCatalog& catalog)
    : TKRVTableData(databaseData), FCatalog(catalog) {
  PageManager = &catalog.DiskPageManager();
}

TKRVDiskTableData::~TKRVDiskTableData() {
  if (FCountersHeldBack) DiskPageManager().ReleaseHeldBack(this);
  FreeKeptManagers();
  // The index manager refers to the temporary page manager and the BLOB
  // manager to the record manager: those go first.
  IndexManager.reset();
  FBlobStore.reset();
  FTemporaryPageManager.reset();
}

int32_t TKRVDiskTableData::SessionOf(const TKRVCursor& cursor) {
  return cursor.Session ? cursor.Session->SessionID : kKRVSystemSessionID;
}

bool TKRVDiskTableData::MultiUserMode() const { return DatabaseData && DatabaseData->MultiUser; }

// ---------------------------------------------------------------- managers

void TKRVDiskTableData::MakeStores() {
  if (!gStoreHooks.MakeRecordManager || !gStoreHooks.MakeBlobManager)
    KRVRaise(gDiskTableMessages, 20135);
  FRecordStore = nullptr;
  RecordManager = gStoreHooks.MakeRecordManager(*this);
  FRecordStore = dynamic_cast<TKRVDiskRecordStore*>(RecordManager.get());
  if (!FRecordStore) {
    RecordManager.reset();
    KRVRaise(gDiskTableMessages, 20135);
  }
  FBlobStore = gStoreHooks.MakeBlobManager(*this);
}

void TKRVDiskTableData::CreateRecordManager() {
  RecordManager.reset();
  FRecordStore = nullptr;
  MakeStores();
  FRecordStore->Init(GetRecordBufferSize(), GetDiskRecordSize());
}

void TKRVDiskTableData::SetFieldDefs(TKRVFieldDefs& defs) {
  FieldManager = std::make_unique<TKRVBaseFieldManager>(this);
  TKRVTableData::SetFieldDefs(defs);
}

void TKRVDiskTableData::SetIndexDefs(TKRVIndexDefs& defs) {
  IndexManager.reset();
  FTemporaryPageManager = std::make_unique<TKRVTemporaryPageManager>(DisableTempFiles != 0);
  IndexManager = std::make_unique<TKRVBaseIndexManager>(this, FTemporaryPageManager.get());
  TKRVTableData::SetIndexDefs(defs);
}

void TKRVDiskTableData::SetConstraintDefs(TKRVConstraintDefs& defs) {
  ConstraintManager.reset();
  InstallConstraintDefs(defs, 30040, true);
}

void TKRVDiskTableData::FreeManagers() {
  ForgetCountersSeen();
  FDefinitionsSerial = 0;
  IndexManager.reset();
  FBlobStore.reset();
  RecordManager.reset();
  FRecordStore = nullptr;
  ConstraintManager.reset();
  FTemporaryPageManager.reset();
  FieldManager.reset();
}

void TKRVDiskTableData::ApplyChanges(int32_t sessionId, bool inTransaction) {
  try {
    if (!inTransaction && HoldsBackCounters(sessionId)) WriteHeldBackCounters();
    TKRVTableData::ApplyChanges(sessionId, inTransaction);
  } catch (...) {
    // Outside a transaction the commit is the change's own, and a commit
    // that fails keeps the session's pages: they go with the refusal, so no
    // later commit of the session writes them over what others committed
    // meanwhile.
    if (!inTransaction) DropOwnChanges(sessionId);
    throw;
  }
  if (FTemporaryPageManager) FTemporaryPageManager->ApplyChanges(sessionId);
}

void TKRVDiskTableData::DropOwnChanges(int32_t sessionId) {
  Quietly([&] { CancelChanges(sessionId, false); });
  Quietly([&] { RollbackTableState(sessionId); });
}

// A record change that commits on its own (outside a statement and a
// transaction): whatever it raises, the pages it changed go with it.
class TKRVDiskTableData::TOwnChangeScope {
 public:
  TOwnChangeScope(TKRVDiskTableData& table, const TKRVCursor& cursor)
      : FTable(table),
        FSession(SessionOf(cursor)),
        FOwn(!cursor.StatementStarted && !(cursor.Session && cursor.Session->InTransaction)),
        FUnwinding(std::uncaught_exceptions()) {}
  ~TOwnChangeScope() {
    if (FOwn && std::uncaught_exceptions() > FUnwinding) FTable.DropOwnChanges(FSession);
  }
  TOwnChangeScope(const TOwnChangeScope&) = delete;
  TOwnChangeScope& operator=(const TOwnChangeScope&) = delete;

 private:
  TKRVDiskTableData& FTable;
  int32_t FSession;
  bool FOwn;
  int FUnwinding;
};

void TKRVDiskTableData::CancelChanges(int32_t sessionId, bool inTransaction) {
  ForgetCountersSeen();
  if (!inTransaction && HoldsBackCounters(sessionId)) DropHeldBackCounters();
  TKRVTableData::CancelChanges(sessionId, inTransaction);
  if (FTemporaryPageManager) FTemporaryPageManager->CancelChanges(sessionId);
}

int32_t TKRVDiskTableData::GetDiskRecordSize() const {
  if (!FieldManager || FieldManager->FieldDefs.GetCount() == 0) KRVRaise(gDiskTableMessages, 20142);
  return FieldManager->FieldDefs.GetStoredRecordSize();
}

// ---------------------------------------------------------------- files

void TKRVDiskTableData::CreateTableFiles() {
  TKRVDiskPageManager& pages = DiskPageManager();
  FTableLocksFile = std::make_unique<TKRVTableLocksFile>(pages);
  FTableLocksFile->CreateLocksFile(FCatalog.SessionSlotCount());
  FMetadataFile = std::make_unique<TKRVInternalDBTransactedAccessFile>(pages, kKRVMetadataPageType);
  FMetadataFile->CreateFile(kKRVSystemSessionID);
  FMostUpdatedFile = std::make_unique<TKRVInternalDBTransactedAccessFile>(pages, kKRVMostUpdatedPageType);
  FMostUpdatedFile->CreateFile(kKRVSystemSessionID);
}

void TKRVDiskTableData::OpenTableFiles(int32_t metadataStart, int32_t mostUpdatedStart, int32_t tableLocksStart) {
  TKRVDiskPageManager& pages = DiskPageManager();
  // A table-locks file keeps its chain from the table's creation to its
  // deletion, and a table id is never given twice: the file the last close
  // of this very table kept is the one the chain would give again.
  if (FKeptLocksFile && FKeptLocksTableId == FTableId && FKeptLocksStart == tableLocksStart) {
    FTableLocksFile = std::move(FKeptLocksFile);
  } else {
    FKeptLocksFile.reset();
    FTableLocksFile = std::make_unique<TKRVTableLocksFile>(pages);
    FTableLocksFile->OpenLocksFile(tableLocksStart);
  }
  FMetadataFile = std::make_unique<TKRVInternalDBTransactedAccessFile>(pages, kKRVMetadataPageType);
  FMetadataFile->Open(metadataStart);
  FMostUpdatedFile = std::make_unique<TKRVInternalDBTransactedAccessFile>(pages, kKRVMostUpdatedPageType);
  FMostUpdatedFile->Open(mostUpdatedStart);
}

void TKRVDiskTableData::DeleteTableFiles() {
  if (FTableLocksFile) FTableLocksFile->DeleteLocksFile();
  if (FMetadataFile) FMetadataFile->DeleteFile(kKRVSystemSessionID, -1);
  if (FMostUpdatedFile) FMostUpdatedFile->DeleteFile(kKRVSystemSessionID, -1);
}

void TKRVDiskTableData::FreeTableFiles() {
  FTableLocksFile.reset();
  FMetadataFile.reset();
  FMostUpdatedFile.reset();
}

void TKRVDiskTableData::ReadStoredMetadata(int32_t sessionId, TKRVMemoryStream& stream) {
  int32_t stored = 0;
  int32_t logical = 0;
  bool fresh = false;
  uint8_t algorithm = 0;
  FMetadataFile->GetSize(sessionId, true, stored, fresh, algorithm, logical);
  stream.SetSize(static_cast<int64_t>(logical));
  if (logical > 0) FMetadataFile->ReadFile(sessionId, stream.Memory(), logical, fresh);
}

void TKRVDiskTableData::ReadMetadata(int32_t sessionId, bool useCache) {
  TKRVTableDefinitionCache* cache = useCache ? FCatalog.DefinitionCache() : nullptr;
  if (cache && SeesOwnDefinitions(sessionId)) cache = nullptr;
  const int32_t metadataStart = FMetadataFile->StartPage();
  TKRVMemoryStream stream;
  uint64_t serial = 0;
  const std::string* kept = cache ? cache->Find(FTableId, metadataStart, &serial) : nullptr;
  // The field manager holds the columns of this very stream, decoded when
  // the table was open last.
  const bool decoded = kept && FParkedSerial != 0 && FParkedSerial == serial;
  const int64_t fieldsEnd = FParkedFieldsEnd;
  FParkedSerial = 0;
  if (kept) {
    stream.SetSize(static_cast<int64_t>(kept->size()));
    if (!kept->empty()) std::memcpy(stream.Memory(), kept->data(), kept->size());
  } else {
    const TKRVTableDefinitionCache::TTicket ticket = cache ? cache->BeginRead() : TKRVTableDefinitionCache::TTicket{};
    ReadStoredMetadata(sessionId, stream);
    if (cache)
      serial = cache->Store(ticket, FTableId, metadataStart,
                            std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size())));
  }
  FDefinitionsSerial = 0;
  if (decoded) {
    // As loading would leave it: the counters start from their initial
    // values until the stored ones are read.
    FieldManager->ResetAutoincCounters();
    stream.SetPosition(fieldsEnd);
  } else {
    stream.SetPosition(0);
    FieldManager->LoadFromStream(stream);
  }
  FFieldsEnd = stream.Position();
  FFieldsGeneration = FieldManager->FieldDefs.Generation();
  IndexManager->LoadFromStream(stream);
  ConstraintManager->LoadFromStream(stream);
  FRecordStore->LoadFromStream(stream);
  FBlobStore->LoadFromStream(stream);
  FDefinitionsSerial = serial;
}

bool TKRVDiskTableData::SeesOwnDefinitions(int32_t sessionId) const {
  if (PageManager->DirtyCount(sessionId) == 0 && PageManager->AddedCount(sessionId) == 0) return false;
  if (!gKRVCachedDefinitionsBesideOwnPages) return true;
  // Every metadata write (TKRVInternalDBTransactedAccessFile::WriteFile)
  // sets the size in the file's first page.
  return PageManager->HoldsOwnCopy(sessionId, FMetadataFile->StartPage());
}

bool TKRVDiskTableData::MayHoldOwnChanges(int32_t sessionId) const {
  if (PageManager->DirtyCount(sessionId) == 0 && PageManager->AddedCount(sessionId) == 0) return false;
  if (!gKRVKeptManagersBesideOwnPages || FOwnChangesUnshown || HoldsBackCounters(sessionId)) return true;
  // Every change of the rows writes the counters (the most-updated file)
  // into the session's pages, at the latest at the close after it, and
  // every change of the definitions the metadata: each write sets the size
  // in the file's first page.
  return PageManager->HoldsOwnCopy(sessionId, FMostUpdatedFile->StartPage()) ||
         PageManager->HoldsOwnCopy(sessionId, FMetadataFile->StartPage());
}

std::unique_ptr<TKRVBaseFieldManager> TKRVDiskTableData::NewFieldManager(bool useCache) {
  FParkedSerial = 0;
  TKRVTableDefinitionCache* cache = useCache ? FCatalog.DefinitionCache() : nullptr;
  std::unique_ptr<TKRVBaseFieldManager> parked;
  if (cache && FMetadataFile)
    parked = cache->TakeParked(FTableId, FMetadataFile->StartPage(), FParkedSerial, FParkedFieldsEnd);
  if (!parked) {
    FParkedSerial = 0;
    return std::make_unique<TKRVBaseFieldManager>(this);
  }
  parked->TableData = this;
  return parked;
}

void TKRVDiskTableData::ParkFieldManager() {
  TKRVTableDefinitionCache* cache = FCatalog.DefinitionCache();
  const uint64_t serial = FDefinitionsSerial;
  FDefinitionsSerial = 0;
  if (!cache || serial == 0 || !FieldManager || FieldManager->FieldDefs.Generation() != FFieldsGeneration) return;
  cache->Park(FTableId, serial, std::move(FieldManager), FFieldsEnd);
}

bool TKRVDiskTableData::KeepManagers(int32_t sessionId) {
  FreeKeptManagers();
  TKRVTableDefinitionCache* cache = FCatalog.DefinitionCache();
  if (!cache || FDefinitionsSerial == 0 || FStructureChange || !FieldManager || !IndexManager ||
      !ConstraintManager || !RecordManager || !FRecordStore || !FBlobStore || !FTemporaryPageManager)
    return false;
  if (!FTableLocksFile || !FTableLocksFile->IsOpen() || !FMetadataFile || !FMetadataFile->IsOpen() ||
      !FMostUpdatedFile || !FMostUpdatedFile->IsOpen())
    return false;
  if (FieldManager->FieldDefs.Generation() != FFieldsGeneration) return false;
  // Pages of the session's own (a transaction under way) may have moved
  // what the managers hold away from the stored definitions. Where they
  // hold changes of this table's rows only, the managers hold what the
  // file holds once the session commits: kept for after that commit.
  bool pending = false;
  if (PageManager->DirtyCount(sessionId) > 0 || PageManager->AddedCount(sessionId) > 0) {
    if (!gKRVKeptManagersBesideOwnPages || SeesOwnDefinitions(sessionId)) return false;
    pending = MayHoldOwnChanges(sessionId);
  }
  // A temporary index belongs to its session's cursors: it goes with them.
  const TKRVIndexDefs& indexes = IndexManager->IndexDefs();
  for (int32_t i = 0; i < indexes.GetCount(); ++i)
    if (indexes.GetIndexDef(i)->Temporary) return false;
  FKept.Serial = FDefinitionsSerial;
  FKept.PendingSession = pending ? sessionId : kNoPendingSession;
  FKept.PendingCommits = pending ? FCatalog.CommitsOf(sessionId) : 0;
  FKept.PendingDrops = pending ? FCatalog.ChangesDropped() : 0;
  FKept.TableId = FTableId;
  FKept.MetadataStart = FMetadataFile->StartPage();
  FKept.MostUpdatedStart = FMostUpdatedFile->StartPage();
  FKept.TableLocksStart = FTableLocksStart;
  FKept.DisableTempFiles = DisableTempFiles;
  FKept.FieldsEnd = FFieldsEnd;
  FKept.FieldsGeneration = FFieldsGeneration;
  FKept.Fields = std::move(FieldManager);
  FKept.Constraints = std::move(ConstraintManager);
  FKept.Indexes = std::move(IndexManager);
  FKept.Records = std::move(RecordManager);
  FKept.RecordStore = FRecordStore;
  FKept.Blobs = std::move(FBlobStore);
  FKept.TemporaryPages = std::move(FTemporaryPageManager);
  FRecordStore = nullptr;
  FDefinitionsSerial = 0;
  return true;
}

bool TKRVDiskTableData::TakeKeptManagers(const TKRVCursor& cursor, int32_t sessionId, int32_t tableId,
                                         int32_t metadataStart, int32_t mostUpdatedStart, int32_t tableLocksStart) {
  if (FKept.Serial == 0) return false;
  const uint64_t kept = FKept.Serial;
  bool fits = !cursor.RepairOnOpen && !FStructureChange && cursor.DisableTempFiles == FKept.DisableTempFiles &&
              tableId == FKept.TableId && metadataStart == FKept.MetadataStart &&
              mostUpdatedStart == FKept.MostUpdatedStart && tableLocksStart == FKept.TableLocksStart;
  // The same test ReadMetadata makes before it takes the cached stream, and
  // the entry found must be the very one the managers were decoded from:
  // any definition write, and any commit by someone else, ends it.
  // Kept from inside a transaction that changed the table: only once that
  // transaction is committed, with nothing dropped since.
  if (FKept.PendingSession != kNoPendingSession &&
      (FCatalog.ChangesDropped() != FKept.PendingDrops ||
       FCatalog.CommitsOf(FKept.PendingSession) <= FKept.PendingCommits))
    fits = false;
  TKRVTableDefinitionCache* cache = fits ? FCatalog.DefinitionCache() : nullptr;
  uint64_t serial = 0;
  if (!cache || !cache->Find(tableId, metadataStart, &serial) || serial != kept) fits = false;
  if (fits && MayHoldOwnChanges(sessionId)) {
    // Pages of the session's own may have moved what the other managers
    // hold; the decoded columns still hold the entry's definitions, which
    // the session sees while it has not written them itself: they wait in
    // the cache for this open's field manager (NewFieldManager). Pages of
    // its own that change only other tables leave this table's managers as
    // the file has them.
    if (!SeesOwnDefinitions(sessionId)) cache->Park(tableId, kept, std::move(FKept.Fields), FKept.FieldsEnd);
    fits = false;
  }
  if (!fits) {
    FreeKeptManagers();
    return false;
  }
  FieldManager = std::move(FKept.Fields);
  ConstraintManager = std::move(FKept.Constraints);
  IndexManager = std::move(FKept.Indexes);
  RecordManager = std::move(FKept.Records);
  FRecordStore = FKept.RecordStore;
  FBlobStore = std::move(FKept.Blobs);
  FTemporaryPageManager = std::move(FKept.TemporaryPages);
  FFieldsEnd = FKept.FieldsEnd;
  FFieldsGeneration = FKept.FieldsGeneration;
  FDefinitionsSerial = kept;
  FParkedSerial = 0;
  FKept = TKeptManagers{};
  return true;
}

void TKRVDiskTableData::FreeKeptManagers() {
  // In the order the destructor frees the live ones.
  FKept.Indexes.reset();
  FKept.Blobs.reset();
  FKept.TemporaryPages.reset();
  FKept = TKeptManagers{};
}

void TKRVDiskTableData::WriteMetadata(int32_t sessionId) {
  if (TKRVTableDefinitionCache* cache = FCatalog.DefinitionCache()) cache->Forget(FTableId);
  TKRVMemoryStream stream;
  FieldManager->SaveToStream(stream);
  IndexManager->SaveToStream(stream);
  ConstraintManager->SaveToStream(stream);
  FRecordStore->SaveToStream(stream);
  FBlobStore->SaveToStream(stream);
  FMetadataFile->WriteFile(sessionId, stream.Memory(), static_cast<int32_t>(stream.Size()), 1, 1);
}

void TKRVDiskTableData::DefinitionsWrittenInTransaction() {
  if (TKRVTableDefinitionCache* cache = FCatalog.DefinitionCache()) cache->Disable();
}

namespace {

// A key no table has: on top of a session's current tables, no cached
// page passes without the check against the file, and none is marked.
constexpr int32_t kNoCurrentTable = INT32_MIN;

// The table on top of the session's current tables for a scope, unless it
// is there already.
class TCurrentTableScope {
 public:
  TCurrentTableScope(TKRVDiskTablePagesCacheManager& stamps, int32_t sessionId, int32_t tableKey)
      : FStamps(stamps), FSession(sessionId), FKey(tableKey), FPushed(!stamps.IsCurrentTable(sessionId, tableKey)) {
    if (FPushed) FStamps.PushCurrentTable(FSession, FKey);
  }
  ~TCurrentTableScope() {
    if (FPushed) FStamps.PopCurrentTable(FSession, FKey);
  }
  TCurrentTableScope(const TCurrentTableScope&) = delete;
  TCurrentTableScope& operator=(const TCurrentTableScope&) = delete;

 private:
  TKRVDiskTablePagesCacheManager& FStamps;
  int32_t FSession;
  int32_t FKey;
  bool FPushed;
};

}  // namespace

void TKRVDiskTableData::ReadMostUpdated(int32_t sessionId) {
  if (!FMostUpdatedFile || !FMostUpdatedFile->IsOpen()) KRVRaise(gDiskTableMessages, 20176);
  TKRVDiskTablePagesCacheManager& stamps = DiskPageManager().TablePagesCacheManager();
  if (!FCountersHeldBack && CountersStillSeen(sessionId)) {
    FStamp = RecordManager->ChangeCount;
    stamps.SetStamp(sessionId, FTableId, FStamp);
    return;
  }
  if (FCountersHeldBack) {
    if (FHeldBackSession != sessionId) {
      // Into their session's pages before this read replaces them here.
      WriteHeldBackCounters();
    } else {
      const int32_t logical = static_cast<int32_t>(FHeldBackCounters.size());
      int32_t offset = 0;
      FieldManager->LoadAutoincValues(FHeldBackCounters.data(), offset, logical);
      FRecordStore->LoadCounters(FHeldBackCounters.data(), offset, logical);
      FStamp = RecordManager->ChangeCount;
      stamps.SetStamp(sessionId, FTableId, FStamp);
      return;
    }
  }
  // Without a stamp of this lock period the first page is checked against
  // the file; when another process changed it, every page is read anew.
  // Counters the managers hold already for the session are not loaded again
  // while the file's pages are as they were.
  const bool valid = stamps.IsStampValid(sessionId, FTableId);
  const bool kept = CountersKept(sessionId);
  // A valid stamp says this lock period's first read checked the file, and
  // nobody outside this process can change the table while the period
  // lasts: with no page changed here since, the page need not be fetched.
  if (valid && kept && FKeptCounters.Content.ContentStamp == DiskPageManager().ContentStamp()) {
    FStamp = RecordManager->ChangeCount;
    return;
  }
  TKRVInternalDBTransactedAccessFile::TContentMark content;
  // The file's pages are judged by this table's stamp, not by that of
  // another table whose read is under way around this one: that stamp says
  // nothing of this table's pages, and a page it vouched for once would be
  // trusted without the check against the file.
  TCurrentTableScope current(stamps, sessionId, FTableId);
  if (FMostUpdatedFile->ReadContent(sessionId, !valid, false, FMostUpdatedBytes,
                                    kept ? &FKeptCounters.Content : nullptr,
                                    &content) == TKRVInternalDBTransactedAccessFile::TContentRead::kUnchanged) {
    FStamp = RecordManager->ChangeCount;
    stamps.SetStamp(sessionId, FTableId, FStamp);
    return;
  }
  const int32_t logical = static_cast<int32_t>(FMostUpdatedBytes.size());
  // Counters block behind the auto-increment block: at least 12 bytes.
  if (logical < 12) KRVRaise(gDiskTableMessages, 20164);
  int32_t offset = 0;
  FieldManager->LoadAutoincValues(FMostUpdatedBytes.data(), offset, logical);
  FRecordStore->LoadCounters(FMostUpdatedBytes.data(), offset, logical);
  FStamp = RecordManager->ChangeCount;
  stamps.SetStamp(sessionId, FTableId, FStamp);
  NoteCountersSeen(sessionId);
  NoteCountersKept(sessionId, content);
}

bool TKRVDiskTableData::EnterCurrentTable(int32_t sessionId) {
  TKRVDiskTablePagesCacheManager& stamps = DiskPageManager().TablePagesCacheManager();
  if (stamps.IsCurrentTable(sessionId, FTableId)) return false;
  stamps.PushCurrentTable(sessionId, FTableId);
  return true;
}

void TKRVDiskTableData::LeaveCurrentTable(int32_t sessionId) {
  DiskPageManager().TablePagesCacheManager().PopCurrentTable(sessionId, FTableId);
}

void TKRVDiskTableData::NoteCountersKept(int32_t sessionId,
                                         const TKRVInternalDBTransactedAccessFile::TContentMark& content) {
  FKeptCounters.Session = kNoCountersSession;
  if (!MultiUserMode() || !FieldManager || !RecordManager) return;
  FKeptCounters.Content = content;
  FKeptCounters.Fields = FieldManager.get();
  FKeptCounters.AutoincStamp = FieldManager->AutoincChangeStamp();
  FKeptCounters.Records = RecordManager.get();
  FKeptCounters.ChangeCount = RecordManager->ChangeCount;
  FKeptCounters.RecordCount = RecordManager->RecordCount;
  FKeptCounters.Session = sessionId;
}

bool TKRVDiskTableData::CountersKept(int32_t sessionId) const {
  return FKeptCounters.Session == sessionId && sessionId != kNoCountersSession && FieldManager && RecordManager &&
         FKeptCounters.Fields == FieldManager.get() && FKeptCounters.AutoincStamp == FieldManager->AutoincChangeStamp() &&
         FKeptCounters.Records == RecordManager.get() && FKeptCounters.ChangeCount == RecordManager->ChangeCount &&
         FKeptCounters.RecordCount == RecordManager->RecordCount;
}

void TKRVDiskTableData::CountersContent(std::vector<uint8_t>& buffer) const {
  const int32_t size = 32 * (FieldManager->FieldDefs.GetCount() + 1);
  // Built where a table of up to 31 columns needs no heap (every row a
  // statement changes builds it), then copied: the two saves write every
  // byte up to the block's end.
  constexpr int32_t kOnStack = 1024;
  uint8_t onStack[kOnStack];
  std::vector<uint8_t> onHeap;
  uint8_t* block = onStack;
  if (size > kOnStack) {
    onHeap.assign(static_cast<size_t>(size), 0);
    block = onHeap.data();
  }
  int32_t offset = 0;
  FieldManager->SaveAutoincValues(block, offset, size);
  FRecordStore->SaveCounters(block, offset, size);
  buffer.assign(block, block + offset);
}

void TKRVDiskTableData::NoteCountersSeen(int32_t sessionId) {
  ForgetCountersSeen();
  if (!gKRVKeepSeenCounters || MultiUserMode()) return;
  CountersContent(FCountersSeen);
  FCountersSession = sessionId;
}

// In multi-user mode another process may have changed the pages: never.
bool TKRVDiskTableData::CountersStillSeen(int32_t sessionId) {
  if (FCountersSession != sessionId || !gKRVKeepSeenCounters || MultiUserMode()) return false;
  CountersContent(FCountersScratch);
  return FCountersScratch == FCountersSeen;
}

void TKRVDiskTableData::WriteMostUpdated(int32_t sessionId) {
  if (FCountersHeldBack) {
    // Newer counters replace the held ones in the same session's pages.
    if (FHeldBackSession == sessionId)
      DropHeldBackCounters();
    else
      WriteHeldBackCounters();
  }
  ForgetCountersSeen();
  CountersContent(FCountersScratch);
  FMostUpdatedFile->WriteFile(sessionId, FCountersScratch.data(), static_cast<int32_t>(FCountersScratch.size()), 0, 0);
  FStamp = RecordManager->ChangeCount;
  if (gKRVKeepSeenCounters && !MultiUserMode()) {
    FCountersSeen.swap(FCountersScratch);
    FCountersSession = sessionId;
  }
}

void TKRVDiskTableData::HoldBackCounters(int32_t sessionId) {
  if (FCountersHeldBack && FHeldBackSession != sessionId) WriteHeldBackCounters();
  if (!PatchHeldBackCounters()) {
    // Built in the spare buffer and swapped in, so a failed build leaves the
    // held counters as they were; both buffers keep their room from row to
    // row.
    CountersContent(FCountersSpare);
    FHeldBackCounters.swap(FCountersSpare);
    FHeldBackAutoinc = FieldManager->AutoincCounters();
    FHeldBackFieldCount = FieldManager->FieldDefs.GetCount();
  }
  FHeldBackStamp = RecordManager->ChangeCount;
  FHeldBackSession = sessionId;
  if (!FCountersHeldBack) DiskPageManager().HoldBack(this);
  FCountersHeldBack = true;
  FStamp = FHeldBackStamp;
}

// A statement's rows change only the record counts of the block as a rule:
// while the session's block is held and the auto-increment counters and the
// fields are those it was built from, the new counts written over the old
// make the bytes a whole new build would make.
bool TKRVDiskTableData::PatchHeldBackCounters() {
  if (!gKRVPatchHeldBackCounters || !FCountersHeldBack) return false;
  const std::vector<int64_t>& autoinc = FieldManager->AutoincCounters();
  if (FHeldBackFieldCount != FieldManager->FieldDefs.GetCount() || autoinc != FHeldBackAutoinc) return false;
  const int32_t size = static_cast<int32_t>(FHeldBackCounters.size());
  int32_t offset = FieldManager->AutoincValuesSize();
  if (offset >= size) return false;
  FRecordStore->SaveCounters(FHeldBackCounters.data(), offset, size);
  if (offset == size) return true;
  // A record store whose counters take other room: built whole.
  return false;
}

void TKRVDiskTableData::WriteHeldBackCounters() {
  if (!FCountersHeldBack) return;
  ForgetCountersSeen();
  FMostUpdatedFile->WriteFile(FHeldBackSession, FHeldBackCounters.data(),
                              static_cast<int32_t>(FHeldBackCounters.size()), 0, 0);
  DropHeldBackCounters();
}

void TKRVDiskTableData::DropHeldBackCounters() {
  if (!FCountersHeldBack) return;
  FCountersHeldBack = false;
  FHeldBackCounters.clear();
  DiskPageManager().ReleaseHeldBack(this);
}

void TKRVDiskTableData::WriteHeldBack(int32_t sessionId) {
  if (HoldsBackCounters(sessionId)) WriteHeldBackCounters();
}

void TKRVDiskTableData::ForgetHeldBack(int32_t sessionId) {
  if (HoldsBackCounters(sessionId)) DropHeldBackCounters();
}

void TKRVDiskTableData::ResetMostUpdated(int32_t sessionId) {
  ForgetCountersSeen();
  FMostUpdatedFile->ResetFile(sessionId);
}

// ---------------------------------------------------------------- table as a whole

void TKRVDiskTableData::CreateTable(TKRVCursor* cursor, TKRVFieldDefs& fieldDefs, TKRVIndexDefs& indexDefs,
                                    TKRVConstraintDefs& constraintDefs) {
  TKRVTableDataLock lock(*this);
  if (fieldDefs.GetCount() == 0) KRVRaise(gDiskTableMessages, 20128);
  if (cursor) {
    TableName = cursor->TableName;
    DisableTempFiles = cursor->DisableTempFiles;
  }
  FTableId = DatabaseData->GetNextObjectID();
  TTablesLockGuard tables(FCatalog);
  try {
    struct TFilesGone {
      TKRVDiskTableData& Table;
      ~TFilesGone() {
        Table.FreeManagers();
        Table.FreeTableFiles();
      }
    } filesGone{*this};
    CreateTableFiles();
    SetFieldDefs(fieldDefs);
    SetIndexDefs(indexDefs);
    SetConstraintDefs(constraintDefs);
    CreateRecordManager();
    WriteMostUpdated(kKRVSystemSessionID);
    FRecordStore->CreateTable();
    if (FieldManager->HasBlobFields()) FBlobStore->CreateTable();
    IndexManager->BuildAllIndexes(nullptr);
    WriteMetadata(kKRVSystemSessionID);
    FCatalog.AddTable(FTableId, TableName, FTableLocksFile->GetTableKey(), FMostUpdatedFile->StartPage(),
                      FMetadataFile->StartPage());
    PageManager->ApplyChanges(kKRVSystemSessionID);
  } catch (...) {
    Quietly([&] { PageManager->CancelChanges(kKRVSystemSessionID); });
    throw;
  }
}

void TKRVDiskTableData::OpenTable(TKRVCursor* cursor) {
  TKRVTableDataLock lock(*this);
  TTablesLockGuard tables(FCatalog, !FStructureChange);
  if (!Cursors.empty() && cursor->Exclusive && !FOpenedExclusively)
    KRVRaise(gDiskTableMessages, 20242, {TableName});
  const int32_t session = SessionOf(*cursor);
  if (Cursors.empty() && !FLoading) {
    ForgetCountersSeen();
    TRestore<bool> loading(FLoading, true);
    // The table list and the table's files are checked against the file
    // whatever table's read may be under way around this open: that
    // table's stamp says nothing of their pages.
    TCurrentTableScope noTable(DiskPageManager().TablePagesCacheManager(), session, kNoCurrentTable);
    // Pages checked against the file while nobody has committed since
    // are taken as they are (see BeginOpenChecks).
    TKRVOpenChecks checks(DiskPageManager(), TableName);
    DisableTempFiles = cursor->DisableTempFiles;
    int32_t metadataStart = -1, mostUpdatedStart = -1, tableLocksStart = -1;
    FCatalog.FindTable(TableName, FTableId, metadataStart, mostUpdatedStart, tableLocksStart);
    FTableLocksStart = tableLocksStart;
    try {
      OpenTableFiles(metadataStart, mostUpdatedStart, tableLocksStart);
      if (TakeKeptManagers(*cursor, session, FTableId, metadataStart, mostUpdatedStart, tableLocksStart)) {
        // As ReadMetadata leaves decoded managers: the counters from their
        // initial values until the stored ones are read.
        FieldManager->ResetAutoincCounters();
        FRecordStore->Init(GetRecordBufferSize(), GetDiskRecordSize());
        ReadMostUpdated(session);
      } else {
        OpenManagers(*cursor, session);
      }
    } catch (...) {
      FreeManagers();
      FreeTableFiles();
      throw;
    }
    checks.Opened();
    FOpenedExclusively = cursor->Exclusive;
  }
  TKRVTableData::OpenTable(cursor);
  const uint8_t kind = cursor->Exclusive ? KRVLockKind::kExclusive : KRVLockKind::kOpen;
  // A short read's open takes the read lock first, with one try: it covers
  // the open lock, which is then granted from memory, and every read until
  // the close. Another session sees our read byte where it would have seen
  // the open byte, and for longer: whatever conflicts with an open lock
  // conflicts with a read lock too. Refused (a writer at work), the open
  // waits for its open lock as any other, and each read for its own lock.
  cursor->ReadLockHeldFromOpen = false;
  if (cursor->ReadLockFromOpen && gKRVReadLockFromOpen && !cursor->Exclusive && MultiUserMode())
    cursor->ReadLockHeldFromOpen = LockTable(session, KRVLockKind::kRead, 1, 0, true);
  if (!TakeOpenLock(*cursor, session, kind)) {
    ReleaseReadLockFromOpen(*cursor, session);
    KRVRaise(gDiskTableMessages, cursor->Exclusive ? 20208 : 20209, {TableName});
  }
  cursor->OpenLockHeld = true;
}

bool TKRVDiskTableData::TakeOpenLock(TKRVCursor& cursor, int32_t session, uint8_t kind) {
  if (!cursor.OpenLockOnce) return LockTable(session, kind, OpenLockTries, OpenLockDelayMs, true);
  if (LockTable(session, kind, 1, 0, true)) return true;
  if (TKRVDatabaseTableLockManager* locks = FCatalog.TableLockManager(); locks && FTableLocksFile)
    locks->GiveUpWait(session, *FTableLocksFile);
  return false;
}

void TKRVDiskTableData::ReleaseReadLockFromOpen(TKRVCursor& cursor, int32_t session) {
  if (!cursor.ReadLockHeldFromOpen) return;
  cursor.ReadLockHeldFromOpen = false;
  UnlockTable(session, KRVLockKind::kRead, true);
}

void TKRVDiskTableData::OpenManagers(TKRVCursor& cursor, int32_t session) {
  FieldManager = NewFieldManager(!cursor.RepairOnOpen);
  FTemporaryPageManager = std::make_unique<TKRVTemporaryPageManager>(DisableTempFiles != 0);
  IndexManager = std::make_unique<TKRVBaseIndexManager>(this, FTemporaryPageManager.get());
  ConstraintManager = std::make_unique<TKRVBaseConstraintManager>(this);
  MakeStores();
  ReadMetadata(session, !cursor.RepairOnOpen);
  FRecordStore->Init(GetRecordBufferSize(), GetDiskRecordSize());
  if (cursor.RepairOnOpen) {
    bool sound = true;
    try {
      ReadMostUpdated(session);
      FRecordStore->CheckRecordCount(session);
    } catch (...) {
      sound = false;
    }
    if (!sound) {
      RepairTable(cursor);
      ApplyChanges(session, false);
    }
  } else {
    ReadMostUpdated(session);
  }
}

void TKRVDiskTableData::CloseTable(TKRVCursor* cursor) {
  TKRVTableDataLock lock(*this);
  const bool attached = std::find(Cursors.begin(), Cursors.end(), cursor) != Cursors.end();
  std::exception_ptr failure;
  if (attached && FTableLocksFile && FTableLocksFile->IsOpen() && cursor->OpenLockHeld) {
    try {
      UnlockTable(SessionOf(*cursor), cursor->Exclusive ? KRVLockKind::kExclusive : KRVLockKind::kOpen, false);
    } catch (...) {
      failure = std::current_exception();
    }
    cursor->OpenLockHeld = false;
  }
  // Given back after the open lock it covered, so that lock never goes
  // into the file on its own.
  if (attached && FTableLocksFile && FTableLocksFile->IsOpen()) {
    try {
      ReleaseReadLockFromOpen(*cursor, SessionOf(*cursor));
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  TKRVTableData::CloseTable(cursor);
  if (Cursors.empty() && !FLoading) {
    // Counters still held back reach their session's pages, as they would
    // have after each change.
    if (FCountersHeldBack) {
      try {
        WriteHeldBackCounters();
      } catch (...) {
        if (!failure) failure = std::current_exception();
        DropHeldBackCounters();
        FOwnChangesUnshown = true;
      }
    }
    // Kept whole for the next open when nothing went wrong; else the field
    // manager waits in the definition cache.
    if (failure || !KeepManagers(SessionOf(*cursor))) {
      ParkFieldManager();
      FreeManagers();
    }
    // The table-locks file, open on its chain, waits for the next open of
    // the table.
    FKeptLocksFile.reset();
    if (!failure && FTableLocksFile && FTableLocksFile->IsOpen()) {
      FKeptLocksFile = std::move(FTableLocksFile);
      FKeptLocksTableId = FTableId;
      FKeptLocksStart = FTableLocksStart;
    }
    FreeTableFiles();
    FOpenedExclusively = false;
  }
  if (failure) std::rethrow_exception(failure);
}

void TKRVDiskTableData::DeleteTable(TKRVCursor* cursor, bool ignoreOpenCursors) {
  TKRVTableDataLock lock(*this);
  TKRVTableData::DeleteTable(cursor, ignoreOpenCursors);
  TTablesLockGuard tables(FCatalog);
  TRestore<bool> structure(FStructureChange, true);
  TRestore<bool> exclusive(cursor->Exclusive, true);
  OpenTable(cursor);
  const int32_t session = SessionOf(*cursor);
  // One change of the system session: the table's pages, its files and its
  // entry in the table list go together or not at all. A deletion that
  // fails anywhere (a full disk, a journal that cannot be written, another
  // account's file) drops every page it changed, so the file and the
  // session's table list still hold the table and its rows.
  bool closed = false;
  try {
    DeleteAllIndexes(nullptr);
    if (FieldManager->HasBlobFields()) FBlobStore->DeleteTable(kKRVSystemSessionID);
    FRecordStore->DeleteTable(kKRVSystemSessionID);
    UnlockTable(session, KRVLockKind::kExclusive, false);
    cursor->OpenLockHeld = false;
    DeleteTableFiles();
    FreeTableFiles();
    closed = true;
    CloseTable(cursor);
    FCatalog.DeleteTable(TableName);
    PageManager->ApplyChanges(kKRVSystemSessionID);
  } catch (...) {
    if (!closed) Quietly([&] { CloseTable(cursor); });
    Quietly([&] { PageManager->CancelChanges(kKRVSystemSessionID); });
    throw;
  }
}

void TKRVDiskTableData::EmptyTable(TKRVCursor* cursor) {
  TKRVTableDataLock lock(*this);
  TRestore<bool> exclusive(cursor->Exclusive, true);
  OpenTable(cursor);
  const int32_t session = SessionOf(*cursor);
  const bool inTransaction = cursor->Session && cursor->Session->InTransaction;
  try {
    TKRVTableData::EmptyTable(cursor);
    if (FieldManager->HasBlobFields()) FBlobStore->EmptyTable(session);
    RecordManager->EmptyTable(session);
    WriteMostUpdated(session);
    ApplyChanges(session, inTransaction);
  } catch (...) {
    // Outside a transaction nothing of the half-done emptying stays.
    Quietly([&] { CancelChanges(session, inTransaction); });
    Quietly([&] { CloseTable(cursor); });
    throw;
  }
  // Bitmaps of other cursors built before the emptying are not current,
  // whatever the change count says now.
  for (TKRVCursor* other : Cursors)
    if (auto* bitmap = dynamic_cast<TKRVRecordBitmap*>(other->RecordBitmap.get())) bitmap->Built = false;
  CloseTable(cursor);
}

void TKRVDiskTableData::RenameTable(const std::string& newName, TKRVCursor* cursor) {
  TKRVTableDataLock lock(*this);
  TTablesLockGuard tables(FCatalog);
  TRestore<bool> structure(FStructureChange, true);
  TRestore<bool> exclusive(cursor->Exclusive, true);
  try {
    OpenTable(cursor);
  } catch (...) {
    Quietly([&] { CloseTable(cursor); });
    throw;
  }
  CloseTable(cursor);
  // The name changes in memory only once the file holds the new list: a
  // rename that fails leaves the table under its old name everywhere.
  try {
    FCatalog.RenameTable(TableName, newName);
    PageManager->ApplyChanges(kKRVSystemSessionID);
  } catch (...) {
    Quietly([&] { PageManager->CancelChanges(kKRVSystemSessionID); });
    throw;
  }
  TableName = newName;
}

void TKRVDiskTableData::ExchangeNames(TKRVTableData& other, TKRVCursor* cursor) {
  TKRVTableDataLock lock(*this);
  TTablesLockGuard tables(FCatalog);
  CheckExchange(other, cursor);
  // The names change in memory only once the file holds the new list.
  try {
    FCatalog.ExchangeTables(TableName, other.TableName);
    PageManager->ApplyChanges(kKRVSystemSessionID);
  } catch (...) {
    Quietly([&] { PageManager->CancelChanges(kKRVSystemSessionID); });
    throw;
  }
  std::swap(TableName, other.TableName);
}

void TKRVDiskTableData::ReplaceWith(TKRVTableData& other, TKRVCursor* cursor, const TKRVCursor* otherCursor) {
  TKRVTableDataLock lock(*this);
  TTablesLockGuard tables(FCatalog);
  CheckExchange(other, cursor, otherCursor);
  if (!cursor || !RecordManager) KRVRaise(gDiskTableMessages, 20176);
  TRestore<bool> structure(FStructureChange, true);
  const int32_t session = SessionOf(*cursor);
  bool closed = false;
  try {
    PageManager->JoinChanges(session, kKRVSystemSessionID);
    DeleteAllIndexes(nullptr);
    if (FieldManager->HasBlobFields()) FBlobStore->DeleteTable(kKRVSystemSessionID);
    FRecordStore->DeleteTable(kKRVSystemSessionID);
    if (cursor->OpenLockHeld)
      UnlockTable(session, cursor->Exclusive ? KRVLockKind::kExclusive : KRVLockKind::kOpen, false);
    cursor->OpenLockHeld = false;
    DeleteTableFiles();
    FreeTableFiles();
    closed = true;
    CloseTable(cursor);
    FCatalog.ExchangeTables(TableName, other.TableName);
    FCatalog.DeleteTable(other.TableName);
    PageManager->ApplyChanges(kKRVSystemSessionID);
  } catch (...) {
    if (!closed) Quietly([&] { CloseTable(cursor); });
    Quietly([&] { PageManager->CancelChanges(kKRVSystemSessionID); });
    Quietly([&] { PageManager->CancelChanges(session); });
    throw;
  }
  std::swap(TableName, other.TableName);
}

void TKRVDiskTableData::RenameField(const std::string& oldName, const std::string& newName) {
  TKRVTableDataLock lock(*this);
  TKRVTableData::RenameField(oldName, newName);
  try {
    WriteMetadata(kKRVSystemSessionID);
    PageManager->ApplyChanges(kKRVSystemSessionID);
  } catch (...) {
    // The column keeps its old name in memory as on the file.
    Quietly([&] { PageManager->CancelChanges(kKRVSystemSessionID); });
    Quietly([&] { TKRVTableData::RenameField(newName, oldName); });
    throw;
  }
}

void TKRVDiskTableData::AddIndex(TKRVIndexDef& indexDef, TKRVCursor& cursor) {
  TKRVTableDataLock lock(*this);
  const int32_t session = SessionOf(cursor);
  const bool inTransaction = cursor.Session && cursor.Session->InTransaction;
  try {
    TKRVTableData::AddIndex(indexDef, cursor);
    if (inTransaction) DefinitionsWrittenInTransaction();
    WriteMetadata(session);
    ApplyChanges(session, inTransaction);
  } catch (...) {
    if (!inTransaction) DropIndexChange(session);
    throw;
  }
}

void TKRVDiskTableData::DeleteIndex(int32_t indexId, TKRVCursor* cursor) {
  TKRVTableDataLock lock(*this);
  const TKRVIndexDef* def = IndexManager ? static_cast<const TKRVIndexDef*>(IndexManager->IndexDefs().FindByObjectID(indexId)) : nullptr;
  const bool temporary = def && def->Temporary;
  const int32_t session = cursor ? SessionOf(*cursor) : kKRVSystemSessionID;
  const bool inTransaction = cursor && cursor->Session && cursor->Session->InTransaction;
  try {
    TKRVTableData::DeleteIndex(indexId, cursor);
    if (!cursor) return;
    if (!temporary) {
      if (inTransaction) DefinitionsWrittenInTransaction();
      WriteMetadata(session);
    }
    ApplyChanges(session, inTransaction);
  } catch (...) {
    // Without a cursor the deletion is part of a larger change (the
    // table's), which drops it itself.
    if (cursor && !temporary && !inTransaction) DropIndexChange(session);
    throw;
  }
}

void TKRVDiskTableData::DropIndexChange(int32_t sessionId) {
  // Outside a transaction the session's pages hold this change alone.
  Quietly([&] { CancelChanges(sessionId, false); });
  Quietly([&] { ReloadIndexesAndConstraints(sessionId); });
}

void TKRVDiskTableData::ReloadIndexesAndConstraints(int32_t sessionId) {
  if (!FMetadataFile || !FMetadataFile->IsOpen() || !FieldManager) return;
  TKRVMemoryStream stream;
  ReadStoredMetadata(sessionId, stream);
  // The columns are the ones in memory: an index change leaves them.
  stream.SetPosition(FFieldsEnd);
  auto indexes = std::make_unique<TKRVBaseIndexManager>(this, FTemporaryPageManager.get());
  indexes->LoadFromStream(stream);
  auto constraints = std::make_unique<TKRVBaseConstraintManager>(this);
  constraints->LoadFromStream(stream);
  IndexManager = std::move(indexes);
  ConstraintManager = std::move(constraints);
}

// ---------------------------------------------------------------- row numbers

int64_t TKRVDiskTableData::GetRowNumberLimit(int32_t sessionId) {
  if (!FRecordStore) return 1;
  const int32_t last = FRecordStore->LastRecordPageNo(sessionId);
  if (last < 0) return 1;
  return (static_cast<int64_t>(last) + 1) * FRecordStore->RecordsPerPage();
}

int64_t TKRVDiskTableData::RecordIDToRowNumber(const TKRVRecordID& recordId) {
  return static_cast<int64_t>(recordId.PageNo) * FRecordStore->RecordsPerPage() + recordId.SlotNo;
}

void TKRVDiskTableData::RowNumberToRecordID(TKRVRecordID& recordId, int64_t rowNumber) {
  const int64_t perPage = FRecordStore->RecordsPerPage();
  // A number no page of the file can hold is refused, never wrapped onto
  // another record.
  if (perPage <= 0 || rowNumber < 0 || rowNumber / perPage > INT32_MAX)
    KRVRaise(gStorageMessages, 10433, {rowNumber});
  recordId.PageNo = static_cast<int32_t>(rowNumber / perPage);
  recordId.SlotNo = static_cast<uint16_t>(rowNumber % perPage);
}

int64_t TKRVDiskTableData::RowNumbersPerPage() const {
  const int64_t perPage = FRecordStore ? FRecordStore->RecordsPerPage() : 0;
  return perPage > 0 ? perPage : 0;
}

// ---------------------------------------------------------------- locks

bool TKRVDiskTableData::LockTable(int32_t sessionId, uint8_t kind, int32_t tries, int32_t delayMs, bool flag) {
  if (!MultiUserMode()) return true;
  TKRVDatabaseTableLockManager* locks = FCatalog.TableLockManager();
  if (!locks || !FTableLocksFile) KRVRaise(gDiskTableMessages, 20176);
  // Asked again under a lock of the session's that keeps every other
  // writer out of the table (each row's lock under a statement's or a
  // transaction's): the file was looked at for a cut commit when that lock
  // was granted, and no commit can have written the table since.
  bool looked = false;
  locks->Lock();
  try {
    looked = locks->LockList(sessionId).HasWriterExcludingLock(kind, FTableLocksFile->GetTableKey());
  } catch (...) {
    locks->Unlock();
    throw;
  }
  locks->Unlock();
  // The wait sleeps without the database object's section only when this
  // thread does not hold it; the table's operations hold it, as the
  // critical section of the process must stay one.
  if (!locks->LockTable(sessionId, kind, *FTableLocksFile, tries, delayMs, false, flag)) return false;
  // A writer of the table that died in its commit left its lock free and
  // its pages half written: its journal is played back before anything
  // read under this lock relies on the file.
  try {
    DiskPageManager().CheckForCutCommit(sessionId, !looked);
  } catch (...) {
    try {
      locks->UnlockTable(sessionId, kind, *FTableLocksFile, true, false);
    } catch (...) {
    }
    throw;
  }
  TKRVDiskTablePagesCacheManager& stamps = DiskPageManager().TablePagesCacheManager();
  if (kind == KRVLockKind::kRead) stamps.IncReadLocks(sessionId, FTableId);
  // A transaction's lock keeps every other session's change out of the
  // table as a write lock does (a post, a delete or a commit elsewhere needs
  // a kind it conflicts with), to the transaction's end: the session's
  // reads in between may trust the pages the first of them checked.
  if (kind == KRVLockKind::kWrite || kind == KRVLockKind::kTransaction) stamps.IncWriteLocks(sessionId, FTableId);
  return true;
}

bool TKRVDiskTableData::UnlockTable(int32_t sessionId, uint8_t kind, bool ignoreMissing) {
  if (!MultiUserMode()) return true;
  TKRVDatabaseTableLockManager* locks = FCatalog.TableLockManager();
  if (!locks || !FTableLocksFile) KRVRaise(gDiskTableMessages, 20176);
  if (!locks->UnlockTable(sessionId, kind, *FTableLocksFile, ignoreMissing, false)) return false;
  TKRVDiskTablePagesCacheManager& stamps = DiskPageManager().TablePagesCacheManager();
  if (kind == KRVLockKind::kRead) stamps.DecReadLocks(sessionId, FTableId);
  if (kind == KRVLockKind::kWrite || kind == KRVLockKind::kTransaction) stamps.DecWriteLocks(sessionId, FTableId);
  return true;
}

bool TKRVDiskTableData::HoldsTransactionLock(int32_t sessionId) {
  if (!MultiUserMode()) return false;
  TKRVDatabaseTableLockManager* locks = FCatalog.TableLockManager();
  if (!locks || !FTableLocksFile) KRVRaise(gDiskTableMessages, 20176);
  locks->Lock();
  const bool held = locks->LockList(sessionId).HasLock(KRVLockKind::kTransaction, FTableLocksFile->GetTableKey());
  locks->Unlock();
  return held;
}

bool TKRVDiskTableData::HoldsAllRows(int32_t sessionId) {
  if (!MultiUserMode()) return true;
  TKRVDatabaseTableLockManager* locks = FCatalog.TableLockManager();
  if (!locks || !FTableLocksFile) KRVRaise(gDiskTableMessages, 20176);
  const int32_t key = FTableLocksFile->GetTableKey();
  bool held = false;
  locks->Lock();
  try {
    const TKRVTableLockList& list = locks->LockList(sessionId);
    held = list.HasLock(KRVLockKind::kExclusive, key) || list.HasLockWithFlag(KRVLockKind::kTransaction, key, false);
  } catch (...) {
    locks->Unlock();
    throw;
  }
  locks->Unlock();
  return held;
}

bool TKRVDiskTableData::ReadsUnderHeldLock(int32_t sessionId) {
  if (!MultiUserMode()) return false;
  TKRVDatabaseTableLockManager* locks = FCatalog.TableLockManager();
  if (!locks || !FTableLocksFile) return false;
  const TKRVTableLockList* list = locks->ListForReleases(sessionId);
  if (!list) return false;
  // Found held before, and no lock of the session given back since: held
  // still, and so is the stamps' period (which only a release ends).
  const uint64_t releases = list->Releases();
  if (FHeldRead.List == list && FHeldRead.Releases == releases) return true;
  FHeldRead.List = nullptr;
  const TKRVDTPCTableInfo& period = DiskPageManager().TablePagesCacheManager().TableInfo(sessionId, FTableId);
  if (period.ReadLocks + period.WriteLocks == 0) return false;
  const int32_t key = FTableLocksFile->GetTableKey();
  locks->Lock();
  const bool held = list->HasLock(KRVLockKind::kRead, key) || list->HasCoveringLock(KRVLockKind::kRead, key);
  // Counted under the section, with the answer.
  const uint64_t seen = list->Releases();
  locks->Unlock();
  if (held) FHeldRead = {list, seen};
  return held;
}

bool TKRVDiskTableData::LockRecord(int32_t sessionId, const TKRVRecordID& recordId, int32_t tries, int32_t delayMs) {
  if (!MultiUserMode()) return true;
  TKRVDatabaseTableLockManager* locks = FCatalog.TableLockManager();
  if (!locks || !FTableLocksFile) KRVRaise(gDiskTableMessages, 20176);
  return locks->LockRecord(sessionId, *FTableLocksFile, recordId, tries, delayMs);
}

bool TKRVDiskTableData::UnlockRecord(int32_t sessionId, const TKRVRecordID& recordId) {
  if (!MultiUserMode()) return true;
  TKRVDatabaseTableLockManager* locks = FCatalog.TableLockManager();
  if (!locks || !FTableLocksFile) KRVRaise(gDiskTableMessages, 20176);
  return locks->UnlockRecord(sessionId, *FTableLocksFile, recordId);
}

bool TKRVDiskTableData::IsRecordLocked(int32_t sessionId, const TKRVRecordID& recordId) {
  if (!MultiUserMode()) return false;
  TKRVDatabaseTableLockManager* locks = FCatalog.TableLockManager();
  if (!locks || !FTableLocksFile) KRVRaise(gDiskTableMessages, 20176);
  return locks->IsRecordLocked(sessionId, *FTableLocksFile, recordId);
}

// ---------------------------------------------------------------- reads

// Multi-user mode: a table lock of `kind` for the scope, the most-updated
// data read anew (revalidating the table's cached pages when the stamp is
// not current) and the table pushed as the session's current one.
class TKRVDiskTableData::TReadFrame {
 public:
  TReadFrame(TKRVDiskTableData& table, int32_t sessionId, uint8_t kind) : FTable(table), FSession(sessionId), FKind(kind) {
    if (!table.MultiUserMode()) {
      FGranted = true;
      return;
    }
    if (kind == KRVLockKind::kWrite && table.HoldsTransactionLock(sessionId)) {
      // A change inside a transaction works under the table's transaction
      // lock, held to the commit: no other session can change the table
      // while it lasts (a post, a delete or a commit there needs a lock it
      // conflicts with), and nothing of the change reaches the file before
      // the commit, which takes the write lock in the file. A write lock of
      // the row's own would only keep readers elsewhere out for a moment;
      // the frame counts as a write lock for the session's page stamps.
      table.DiskPageManager().TablePagesCacheManager().IncWriteLocks(sessionId, table.FTableId);
      FUnderTransaction = true;
    } else if (kind == KRVLockKind::kRead && table.ReadsUnderHeldLock(sessionId)) {
      // Read inside a period that holds the lock already (a statement's
      // tables, a grid's run of rows, a load's hold): the lock and its page
      // stamps' count are left as they are, which is all a count of one
      // more and its release would leave, and nothing inside a read gives
      // the held lock back.
    } else {
      FGranted = table.LockTable(sessionId, kind, ReadLockTries, ReadLockDelayMs, true);
      if (!FGranted) return;
      FLocked = true;
    }
    FGranted = true;
    try {
      // Pushed first: the most-updated file's pages are then judged by this
      // table's own stamp.
      table.DiskPageManager().TablePagesCacheManager().PushCurrentTable(sessionId, table.FTableId);
      FPushed = true;
      table.ReadMostUpdated(sessionId);
    } catch (...) {
      Release();
      throw;
    }
  }
  ~TReadFrame() { Release(); }
  TReadFrame(const TReadFrame&) = delete;
  TReadFrame& operator=(const TReadFrame&) = delete;

  bool Granted() const { return FGranted; }

 private:
  void Release() {
    if (FPushed) FTable.DiskPageManager().TablePagesCacheManager().PopCurrentTable(FSession, FTable.FTableId);
    FPushed = false;
    if (FLocked) Quietly([&] { FTable.UnlockTable(FSession, FKind, true); });
    FLocked = false;
    if (FUnderTransaction) FTable.DiskPageManager().TablePagesCacheManager().DecWriteLocks(FSession, FTable.FTableId);
    FUnderTransaction = false;
  }

  TKRVDiskTableData& FTable;
  int32_t FSession;
  uint8_t FKind;
  bool FGranted = false;
  bool FLocked = false;
  bool FUnderTransaction = false;
  bool FPushed = false;
};

void TKRVDiskTableData::RefreshTemporary(TKRVCursor& cursor) {
  if (!MultiUserMode() || !IndexManager) return;
  bool rebuilt = false;
  IndexManager->RefreshTemporaryIndexes(cursor, rebuilt);
  if (rebuilt && FTemporaryPageManager) FTemporaryPageManager->ApplyChanges(SessionOf(cursor));
}

template <typename TWork>
bool TKRVDiskTableData::UnderReadFrame(TKRVCursor& cursor, bool refreshTemporaryIndexes, TWork&& work) {
  TReadFrame frame(*this, SessionOf(cursor), KRVLockKind::kRead);
  if (!frame.Granted()) return false;
  if (refreshTemporaryIndexes) RefreshTemporary(cursor);
  work();
  return true;
}

template <typename TMove>
uint8_t TKRVDiskTableData::MoveInReadFrame(TKRVCursor& cursor, TMove&& move) {
  TKRVTableDataLock lock(*this);
  // A single user's read frame takes no table lock, reads nothing anew and
  // has no temporary index to refresh: the move is made at once.
  if (!MultiUserMode()) return move();
  uint8_t result = kKRVGetRecordNotFound;
  if (!UnderReadFrame(cursor, true, [&] { result = move(); })) return kKRVGetRecordNotFound;
  return result;
}

uint8_t TKRVDiskTableData::GetRecord(TKRVCursor& cursor, TKRVGetRecordMode mode) {
  return MoveInReadFrame(cursor, [&] { return TKRVTableData::GetRecordLocked(cursor, mode); });
}

uint8_t TKRVDiskTableData::GetRecordSkipping(TKRVCursor& cursor, TKRVGetRecordMode mode,
                                             const TKRVRecordFilterMethod& skip, int32_t limit, int32_t& skipped) {
  skipped = 0;
  return MoveInReadFrame(cursor, [&] { return GetRecordSkippingLocked(cursor, mode, skip, limit, skipped); });
}

bool TKRVDiskTableData::LocateRecord(TKRVCursor& cursor, TKRVExpression* expression) {
  TKRVTableDataLock lock(*this);
  bool found = false;
  if (!UnderReadFrame(cursor, true, [&] { found = TKRVTableData::LocateRecord(cursor, expression); }))
    KRVRaise(gDiskTableMessages, 20214);
  return found;
}

bool TKRVDiskTableData::FindRecord(TKRVCursor& cursor, uint8_t searchOperator) {
  // The record found is read for the caller within the search's own read
  // frame (under several users too: under the read lock the search holds,
  // after the same checks a read frame of its own would make), not in a
  // second frame right after it.
  TKRVTableDataLock lock(*this);
  bool found = false;
  if (!UnderReadFrame(cursor, true, [&] { found = TKRVTableData::FindRecord(cursor, searchOperator); }))
    KRVRaise(gDiskTableMessages, 20215);
  return found;
}

void TKRVDiskTableData::SetRecNo(TKRVCursor& cursor, int64_t recNo) {
  TKRVTableDataLock lock(*this);
  if (!UnderReadFrame(cursor, true, [&] { TKRVTableData::SetRecNo(cursor, recNo); }))
    KRVRaise(gDiskTableMessages, 20216);
}

int64_t TKRVDiskTableData::GetRecNo(TKRVCursor& cursor) {
  TKRVTableDataLock lock(*this);
  int64_t recNo = -1;
  if (!UnderReadFrame(cursor, true, [&] { recNo = TKRVTableData::GetRecNo(cursor); }))
    KRVRaise(gDiskTableMessages, 20217);
  return recNo;
}

void TKRVDiskTableData::ChooseRecordIDs(TKRVCursor& cursor, std::vector<TKRVRecordID>& ids) {
  TKRVTableDataLock lock(*this);
  if (!UnderReadFrame(cursor, true, [&] { TKRVTableData::ChooseRecordIDs(cursor, ids); }))
    KRVRaise(gDiskTableMessages, 20214);
}

void TKRVDiskTableData::SetRecNoNatural(TKRVCursor& cursor, int64_t recNo) {
  TKRVTableDataLock lock(*this);
  if (!FRecordStore) KRVRaise(gDiskTableMessages, 20137);
  if (!UnderReadFrame(cursor, false, [&] {
        TKRVRecordID id;
        FRecordStore->RecNoToRecordID(SessionOf(cursor), id, recNo);
        cursor.RecordID = id;
      }))
    KRVRaise(gDiskTableMessages, 20219);
}

int64_t TKRVDiskTableData::GetRecNoNatural(TKRVCursor& cursor) {
  TKRVTableDataLock lock(*this);
  if (!FRecordStore) KRVRaise(gDiskTableMessages, 20137);
  int64_t recNo = -1;
  if (!UnderReadFrame(cursor, false,
                      [&] { recNo = FRecordStore->RecordIDToRecNo(SessionOf(cursor), cursor.RecordID); }))
    KRVRaise(gDiskTableMessages, 20220);
  return recNo;
}

int64_t TKRVDiskTableData::GetRecordCount(TKRVCursor& cursor) {
  TKRVTableDataLock lock(*this);
  // A restricted cursor's count searches the table for its record bitmap
  // (a query's filtered table, a find): under several users that search is
  // a read like any other, made in one read frame: the lock keeps other
  // processes from changing the table halfway through, the table's data is
  // read anew when another process changed it, and its stamps let the pages
  // fetched stand without a read of each one's stored counter per record.
  if (!MultiUserMode() || !cursor.HasRestrictions()) return TKRVTableData::GetRecordCount(cursor);
  int64_t count = 0;
  if (!UnderReadFrame(cursor, true, [&] { count = TKRVTableData::GetRecordCount(cursor); }))
    KRVRaise(gDiskTableMessages, 20218);
  return count;
}

int64_t TKRVDiskTableData::GetRecordCountNatural(TKRVCursor& cursor) {
  TKRVTableDataLock lock(*this);
  if (!RecordManager) KRVRaise(gDiskTableMessages, 20137);
  if (MultiUserMode()) {
    const int32_t session = SessionOf(cursor);
    if (!LockTable(session, KRVLockKind::kRead, ReadLockTries, ReadLockDelayMs, true))
      KRVRaise(gDiskTableMessages, 20218);
    try {
      ReadMostUpdated(session);
    } catch (...) {
      Quietly([&] { UnlockTable(session, KRVLockKind::kRead, true); });
      throw;
    }
    UnlockTable(session, KRVLockKind::kRead, true);
  }
  return RecordManager->RecordCount;
}

int64_t TKRVDiskTableData::GetLastAutoincValue(int32_t sessionId, int32_t fieldNo) {
  TKRVTableDataLock lock(*this);
  TKRVBaseSession* session = nullptr;
  for (int32_t i = 0; i < DatabaseData->SessionCount() && !session; ++i)
    if (DatabaseData->Session(i)->SessionID == sessionId) session = DatabaseData->Session(i);
  if (session) return FieldManager->GetLastAutoincValue(session, fieldNo);
  if (fieldNo < 0 || fieldNo >= FieldManager->AutoincCounterCount()) KRVRaise(gDiskTableMessages, 30402, {fieldNo});
  return FieldManager->AutoincCounter(fieldNo);
}

std::vector<int64_t> TKRVDiskTableData::ReadAutoincCounters(TKRVCursor& cursor) {
  TKRVTableDataLock lock(*this);
  if (!FieldManager) KRVRaise(gDiskTableMessages, 20135);
  TReadFrame frame(*this, SessionOf(cursor), KRVLockKind::kRead);
  if (!frame.Granted()) KRVRaise(gDiskTableMessages, 20218);
  return FieldManager->AutoincCounters();
}

void TKRVDiskTableData::WriteAutoincCounters(TKRVCursor& cursor,
                                             const std::vector<std::pair<int32_t, int64_t>>& counters) {
  TKRVTableDataLock lock(*this);
  // Written as a record change is: inside a statement held back for its
  // commit, on its own committed, and dropped whole when it is refused.
  TOwnChangeScope ownChange(*this, cursor);
  if (!RecordManager || !FieldManager) KRVRaise(gDiskTableMessages, 20135);
  const int32_t session = SessionOf(cursor);
  TReadFrame frame(*this, session, KRVLockKind::kWrite);
  if (!frame.Granted()) KRVRaise(gDiskTableMessages, 20218);
  TKRVTableData::WriteAutoincCounters(cursor, counters);
  FinishChange(cursor);
}

void TKRVDiskTableData::RollbackTableState(int32_t sessionId) {
  TKRVTableDataLock lock(*this);
  ForgetCountersSeen();
  if (FMostUpdatedFile && FMostUpdatedFile->IsOpen() && FieldManager) ReadMostUpdated(sessionId);
  if (FTemporaryPageManager) FTemporaryPageManager->CancelChanges(sessionId);
  TKRVTableData::RollbackTableState(sessionId);
  if (FTemporaryPageManager) FTemporaryPageManager->ApplyChanges(sessionId);
}

// ---------------------------------------------------------------- BLOBs

void TKRVDiskTableData::FreeBlobCachesLocked(uint8_t* record) {
  TKRVTableDataLock lock(*this);
  FreeAllBlobCaches(record);
}

void TKRVDiskTableData::ReadBlob(uint8_t* record, int32_t fieldNo, TKRVStream& blobStream) {
  TKRVTableDataLock lock(*this);
  FBlobStore->CacheFromBlobStream(record, fieldNo, blobStream);
}

void TKRVDiskTableData::FreeBlobCache(uint8_t* record, int32_t fieldNo) {
  TKRVTableDataLock lock(*this);
  if (FBlobStore) FBlobStore->FreeFieldCache(record, fieldNo, false);
}

void TKRVDiskTableData::ReleaseRecordBlobs(uint8_t* record) {
  TKRVTableDataLock lock(*this);
  if (!FBlobStore || !FieldManager || !FieldManager->HasBlobFields()) return;
  for (int32_t i = 0; i < FieldManager->FieldDefs.GetCount(); ++i)
    if (IsBLOBBaseType(FieldManager->FieldDefs.GetFieldDef(i)->BaseType)) FBlobStore->FreeFieldCache(record, i, true);
}

TKRVStream* TKRVDiskTableData::OpenBlobStream(TKRVCursor& cursor, bool, uint8_t openMode, int32_t fieldNo) {
  TKRVTableDataLock lock(*this);
  const TKRVFieldDef* def = FieldManager->FieldDefs.GetFieldDef(fieldNo);
  if (def->BlobBlockSize == 0) KRVRaise(gDiskTableMessages, 20149);
  auto base = std::make_unique<TKRVTemporaryStream>(DisableTempFiles != 0);
  TKRVBLOBDescriptor descriptor;
  descriptor.BlockSize = def->BlobBlockSize;
  descriptor.CompressionAlgorithm = def->BlobCompressionAlgorithm;
  descriptor.CompressionLevel = def->BlobCompressionMode;
  uint8_t* record = cursor.RecordBuffer;
  const bool newBlob = openMode == 0 || !record || IsBitSet(fieldNo, record);
  if (!newBlob) {
    try {
      FBlobStore->ReadBlobIntoStream(SessionOf(cursor), record, *base, descriptor, fieldNo);
      base->SetPosition(0);
      if (descriptor.UncompressedSize < 0) KRVRaise(gDiskTableMessages, 20248);
    } catch (...) {
      Quietly([&] { FBlobStore->FreeFieldCache(record, fieldNo, true); });
      throw;
    }
  }
  return new TKRVTableBLOBStream(std::move(base), newBlob, descriptor, fieldNo, openMode, &cursor);
}

void TKRVDiskTableData::GetBlobData(TKRVCursor& cursor, int32_t fieldNo, uint8_t*& data, TKRVBlobDataInfo& info,
                                    uint8_t* record) {
  TKRVTableDataLock lock(*this);
  FBlobStore->GetBlobData(SessionOf(cursor), record, data, info, fieldNo);
}

void TKRVDiskTableData::SetBlobData(TKRVCursor&, int32_t fieldNo, const uint8_t* data, const TKRVBlobDataInfo& info,
                                    uint8_t* record) {
  TKRVTableDataLock lock(*this);
  FBlobStore->SetBlobData(record, data, info, fieldNo);
}

// An empty modified value: the field is NULL, and the stored value goes
// when the record is written (only dropping the cache, as a plain cache
// release does, would leave the old value in the record).
void TKRVDiskTableData::ClearBlob(int32_t fieldNo, uint8_t* record) {
  TKRVTableDataLock lock(*this);
  FBlobStore->SetBlobData(record, nullptr, TKRVBlobDataInfo{}, fieldNo);
}

// ---------------------------------------------------------------- changes

void TKRVDiskTableData::FinishChange(TKRVCursor& cursor) {
  const int32_t session = SessionOf(cursor);
  const bool inTransaction = cursor.Session && cursor.Session->InTransaction;
  if (cursor.StatementStarted && !inTransaction) {
    HoldBackCounters(session);
    return;
  }
  WriteMostUpdated(session);
  if (!cursor.StatementStarted) ApplyChanges(session, inTransaction);
}

// The cursor's own read of the record (KRVStoredRecordOffer) stands for a
// read here when it is of this record, nothing has changed the table since,
// and the record has no BLOB values (whose caches the two reads keep apart).
bool TKRVDiskTableData::ReadStoredRecord(const TKRVCursor& cursor, int32_t sessionId, const TKRVRecordID& recordId,
                                         uint8_t* record) {
  const TKRVStoredRecord& offer = KRVStoredRecordOffer();
  if (offer.Record && offer.Cursor == &cursor && offer.RecordID == recordId &&
      offer.ChangeCount == RecordManager->ChangeCount && !FieldManager->HasBlobFields()) {
    std::memcpy(record, offer.Record,
                static_cast<size_t>(std::min(RecordManager->MemoryRecordSize, cursor.RecordBufferSize)));
    return true;
  }
  return ReadStoredRecord(sessionId, recordId, record);
}

const uint8_t* TKRVDiskTableData::OfferedRecordWhole(const TKRVCursor& cursor, const TKRVRecordID& recordId) const {
  const TKRVStoredRecord& offer = KRVStoredRecordOffer();
  if (!offer.Record || offer.Cursor != &cursor || !(offer.RecordID == recordId) ||
      offer.ChangeCount != RecordManager->ChangeCount || FieldManager->HasBlobFields() ||
      cursor.RecordBufferSize < RecordManager->MemoryRecordSize)
    return nullptr;
  return offer.Record;
}

bool TKRVDiskTableData::ReadStoredRecord(int32_t sessionId, const TKRVRecordID& recordId, uint8_t* record) {
  TKRVGetRecordRequest request;
  request.Mode = grmCurrent;
  request.RecordID = recordId;
  request.RecordBuffer = record;
  RecordManager->GetRecord(sessionId, request);
  return request.Result == kKRVGetRecordFound;
}

void TKRVDiskTableData::DeleteNewBlobs(int32_t sessionId, const uint8_t* record, const std::vector<int32_t>& fields) {
  for (int32_t fieldNo : fields) Quietly([&] { FBlobStore->DeleteFieldBlob(sessionId, record, fieldNo); });
}

// A change of a record in multi-user mode holds a write lock on the table:
// the counters read at its start are the ones it writes back, so no change
// of another session between the two is lost.
bool TKRVDiskTableData::InsertRecord(TKRVCursor& cursor) {
  TKRVTableDataLock lock(*this);
  TOwnChangeScope ownChange(*this, cursor);
  if (!RecordManager) KRVRaise(gDiskTableMessages, 20135);
  if (!cursor.RecordBuffer) KRVRaise(gDiskTableMessages, 20136);
  const int32_t session = SessionOf(cursor);
  TReadFrame frame(*this, session, KRVLockKind::kWrite);
  if (!frame.Granted()) return false;
  RefreshTemporary(cursor);
  return InsertInFrame(cursor, session);
}

bool TKRVDiskTableData::InsertRecords(TKRVCursor& cursor, const std::function<bool()>& next) {
  TKRVTableDataLock lock(*this);
  TOwnChangeScope ownChange(*this, cursor);
  if (!RecordManager) KRVRaise(gDiskTableMessages, 20135);
  const int32_t session = SessionOf(cursor);
  TReadFrame frame(*this, session, KRVLockKind::kWrite);
  if (!frame.Granted()) return false;
  RefreshTemporary(cursor);
  for (;;) {
    TKRVKeyInsertScope span;
    if (!next()) return true;
    if (!cursor.RecordBuffer) KRVRaise(gDiskTableMessages, 20136);
    if (!InsertInFrame(cursor, session)) return false;
  }
}

bool TKRVDiskTableData::InsertInFrame(TKRVCursor& cursor, int32_t session) {
  // The frame read the stored counters anew: the values this record was
  // given stay taken, else the counters written back would hand them out
  // again.
  if (MultiUserMode()) FieldManager->KeepAutoincValues(cursor.RecordBuffer);
  uint8_t* record = cursor.RecordBuffer;
  const bool blobs = FieldManager->HasBlobFields();
  std::vector<int32_t> written;
  if (blobs) written = FBlobStore->WriteModifiedBlobs(session, record);
  TKRVRecordID id;
  bool inserted = false;
  try {
    inserted = RecordManager->InsertRecord(session, record, id);
  } catch (...) {
    DeleteNewBlobs(session, record, written);
    throw;
  }
  if (!inserted) {
    DeleteNewBlobs(session, record, written);
    FinishChange(cursor);
    return false;
  }
  cursor.RecordID = id;
  cursor.SetBufferRecordID(record, id);
  try {
    IndexManager->InsertRecordKeys(cursor);
  } catch (...) {
    // Keys refused (a duplicate, a full index): the record and its new BLOBs
    // go again.
    Quietly([&] { RecordManager->DeleteRecord(session, id); });
    DeleteNewBlobs(session, record, written);
    Quietly([&] { FinishChange(cursor); });
    throw;
  }
  KRVUpdateBitmapForRecord(*this, cursor);
  cursor.BeforeFirst = false;
  cursor.AfterLast = false;
  FinishChange(cursor);
  return true;
}

uint8_t* TKRVDiskTableData::StoredRecordBuffer(int32_t size, bool blobs, TKRVMemBlock& own) {
  // A BLOB value's cache goes with the record buffer it was read into:
  // such records keep a buffer of their own.
  if (FStoredRecordInUse || blobs) {
    own = TKRVMemBlock(size, true);
    return own.Data();
  }
  if (FStoredRecordSize < size) {
    FStoredRecord = TKRVMemBlock(size, true);
    FStoredRecordSize = size;
  } else {
    std::memset(FStoredRecord.Data(), 0, static_cast<size_t>(size));
  }
  return FStoredRecord.Data();
}

bool TKRVDiskTableData::UpdateRecord(TKRVCursor& cursor) {
  TKRVTableDataLock lock(*this);
  TOwnChangeScope ownChange(*this, cursor);
  if (!RecordManager) KRVRaise(gDiskTableMessages, 20138);
  if (!cursor.RecordBuffer) KRVRaise(gDiskTableMessages, 20139);
  const int32_t session = SessionOf(cursor);
  TReadFrame frame(*this, session, KRVLockKind::kWrite);
  if (!frame.Granted()) return false;
  RefreshTemporary(cursor);
  const TKRVRecordID id = cursor.RecordID;
  // The record as stored is the old record: its keys leave the indexes and
  // its replaced BLOBs are deleted once the new record stands.
  TKRVMemBlock own;
  // The definitions stay as they are for the whole change.
  const bool blobs = FieldManager->HasBlobFields();
  // The record the cursor offers, where it lies, when it is that record
  // whole and carries its id (only read here); else read into a buffer.
  const uint8_t* offered = gKRVUpdateKeysFromOffer ? OfferedRecordWhole(cursor, id) : nullptr;
  if (offered && !(cursor.GetBufferRecordID(offered) == id)) offered = nullptr;
  uint8_t* const storedRecord =
      offered ? const_cast<uint8_t*>(offered) : StoredRecordBuffer(cursor.RecordBufferSize, blobs, own);
  TRestore<bool> keptInUse(FStoredRecordInUse, FStoredRecordInUse || storedRecord == FStoredRecord.Data());
  if (!offered) {
    if (!ReadStoredRecord(cursor, session, id, storedRecord)) return false;
    cursor.SetBufferRecordID(storedRecord, id);
  }
  TRestore<uint8_t*> oldRecord(cursor.OldRecordBuffer, storedRecord);
  uint8_t* record = cursor.RecordBuffer;
  std::vector<int32_t> written;
  if (blobs) written = FBlobStore->WriteModifiedBlobs(session, record);
  // An update whose caller has every index keep its keys only counts the
  // change in them, after the record is written.
  const bool keysKept = IndexManager->KeepsEveryKey(cursor);
  // The old keys leave the indexes while the stored record still holds the
  // old values (an index keeping a prefix of a value compares whole values
  // read from the records).
  try {
    if (!keysKept) IndexManager->UpdateRecordKeys(cursor, true);
  } catch (...) {
    DeleteNewBlobs(session, record, written);
    throw;
  }
  // Puts back the old keys the removing pass took out: the same pass the
  // other way round, from the new record to the stored one.
  auto restoreKeys = [&] {
    TRestore<uint8_t*> newRecord(cursor.OldRecordBuffer, record);
    TRestore<uint8_t*> buffer(cursor.RecordBuffer, storedRecord);
    IndexManager->UpdateRecordKeys(cursor, false);
  };
  bool updated = false;
  try {
    updated = RecordManager->UpdateRecord(session, record, id);
  } catch (...) {
    Quietly(restoreKeys);
    DeleteNewBlobs(session, record, written);
    Quietly([&] { FinishChange(cursor); });
    throw;
  }
  if (!updated) {
    Quietly(restoreKeys);
    DeleteNewBlobs(session, record, written);
    FinishChange(cursor);
    return false;
  }
  try {
    if (keysKept)
      IndexManager->CountKeptChange();
    else
      IndexManager->UpdateRecordKeys(cursor, false);
  } catch (...) {
    // The indexes hold the old keys again (the index manager undoes its
    // passes): so does the record, with its old BLOBs.
    Quietly([&] { RecordManager->UpdateRecord(session, storedRecord, id); });
    DeleteNewBlobs(session, record, written);
    Quietly([&] { FinishChange(cursor); });
    throw;
  }
  // The replaced values go now that the new record stands.
  // The replaced values go now that the new record stands: every stored
  // value the new record no longer names, also one set to NULL without a
  // new value written.
  if (blobs) Quietly([&] { FBlobStore->DeleteReplacedBlobs(session, storedRecord, record); });
  KRVUpdateBitmapForRecord(*this, cursor);
  FinishChange(cursor);
  return true;
}

bool TKRVDiskTableData::DeleteRecord(TKRVCursor& cursor) {
  TKRVTableDataLock lock(*this);
  TOwnChangeScope ownChange(*this, cursor);
  if (!RecordManager) KRVRaise(gDiskTableMessages, 20137);
  const int32_t session = SessionOf(cursor);
  TReadFrame frame(*this, session, KRVLockKind::kWrite);
  if (!frame.Granted()) return false;
  RefreshTemporary(cursor);
  const TKRVRecordID id = cursor.RecordID;
  // The record as stored: the one the cursor offers, where it lies, when it
  // is that record byte for byte; else read into a buffer of our own.
  TKRVMemBlock own;
  const uint8_t* stored = gKRVDeleteKeysFromOffer ? OfferedRecordWhole(cursor, id) : nullptr;
  if (!stored) {
    own = TKRVMemBlock(std::max(cursor.RecordBufferSize, RecordManager->MemoryRecordSize), true);
    if (!ReadStoredRecord(cursor, session, id, own.Data())) return false;
    stored = own.Data();
  }

  // The neighbour the cursor stands on afterwards, in the cursor's order:
  // the next record, else the prior one (not looked for when the caller
  // places the cursor itself).
  TKRVRecordID neighbour;
  const bool hasNeighbour = KRVDeletePlacedByCaller() != &cursor && FindDeleteNeighbour(cursor, stored, neighbour);

  TKRVRecordBitmap* bitmap = DeleteBitmapOf(cursor);
  const bool bitmapWasCurrent = bitmap && bitmap->Built && !bitmap->IsOutdated();
  if (!RemoveRecordAndKeys(cursor, stored, session, id)) {
    FinishChange(cursor);
    return false;
  }
  // The record is gone: its BLOBs go. A BLOB that cannot be deleted now
  // stays as unused space (repair gives it back); the delete stands.
  // A table without BLOB fields has neither BLOB caches nor BLOBs to let go.
  if (FieldManager->HasBlobFields()) {
    if (cursor.RecordBuffer) Quietly([&] { ReleaseRecordBlobs(cursor.RecordBuffer); });
    for (int32_t i = 0; i < FieldManager->FieldDefs.GetCount(); ++i)
      if (IsBLOBBaseType(FieldManager->FieldDefs.GetFieldDef(i)->BaseType))
        Quietly([&] { FBlobStore->DeleteFieldBlob(session, stored, i); });
  }
  FinishChange(cursor);
  ExcludeDeleted(cursor, bitmap, bitmapWasCurrent, id);
  cursor.AfterLast = false;
  if (hasNeighbour) {
    cursor.RecordID = neighbour;
    cursor.BeforeFirst = false;
  } else {
    cursor.BeforeFirst = true;
  }
  return true;
}

bool TKRVDiskTableData::RemoveRecordAndKeys(TKRVCursor& cursor, const uint8_t* stored, int32_t sessionId,
                                            const TKRVRecordID& recordId) {
  IndexManager->DeleteRecordKeys(cursor, stored);
  bool deleted = false;
  try {
    deleted = RecordManager->DeleteRecord(sessionId, recordId);
  } catch (...) {
    Quietly([&] { IndexManager->InsertRecordKeys(cursor); });
    throw;
  }
  // Refused: the keys come back, the record stays.
  if (!deleted) IndexManager->InsertRecordKeys(cursor);
  return deleted;
}

TKRVRecordBitmap* TKRVDiskTableData::DeleteBitmapOf(TKRVCursor& cursor) {
  // The exact type, as CursorRecordBitmap checks it: cheaper than a cast
  // searching the class tree.
  TKRVRecordBitmapBase* base = cursor.RecordBitmap.get();
  return base && typeid(*base) == typeid(TKRVRecordBitmap) ? static_cast<TKRVRecordBitmap*>(base) : nullptr;
}

void TKRVDiskTableData::ExcludeDeleted(TKRVCursor& cursor, TKRVRecordBitmap* bitmap, bool wasCurrent,
                                       const TKRVRecordID& recordId) {
  if (!bitmap || !bitmap->Built) return;
  bitmap->Exclude(recordId);
  if (wasCurrent && !cursor.HasKeyFields()) bitmap->Stamp = RecordManager->ChangeCount;
}

bool TKRVDiskTableData::DeletesChosenRecords(const TKRVCursor& cursor) const {
  return gKRVDeleteChosenAtOnce && !MultiUserMode() && RecordManager && IndexManager && FieldManager &&
         !FieldManager->HasBlobFields() && cursor.RecordBuffer &&
         cursor.RecordBufferSize >= RecordManager->MemoryRecordSize && !cursor.HasRestrictions();
}

TKRVDiskTableData::TChosenDelete TKRVDiskTableData::DeleteChosenRecords(TKRVCursor& cursor, const TKRVRecordID* rows,
                                                                        size_t count, int32_t& deleted) {
  TKRVTableDataLock lock(*this);
  if (!RecordManager) KRVRaise(gDiskTableMessages, 20137);
  const int32_t session = SessionOf(cursor);
  // Inside a statement outside a transaction each row's change only brings
  // the held-back counters up to date (FinishChange): built once, after the
  // rows, they hold the same. Else each row finishes its change as the
  // cursor's delete does.
  const bool holdsBack = cursor.StatementStarted && !(cursor.Session && cursor.Session->InTransaction);
  bool unfinished = false;
  const auto finish = [&] {
    unfinished = false;
    FinishChange(cursor);
  };
  // Each row is deleted right after it is read: its read need not be noted
  // for copies of its page.
  TKRVCallerWordScope<TKRVReadBeforeDelete> deleteNext(KRVReadBeforeDeleteByCaller(), KRVReadBeforeDeleteByCaller());
  uint8_t* buffer = cursor.RecordBuffer;
  try {
    for (size_t i = 0; i < count; ++i) {
      const TKRVRecordID id = rows[i];
      // The read by id of the cursor's own (a table without records has
      // none to find).
      cursor.RecordID = id;
      cursor.BeforeFirst = false;
      cursor.AfterLast = false;
      TKRVGetRecordRequest request;
      request.Mode = grmCurrent;
      request.IndexID = cursor.CurrentIndexID;
      request.RecordID = id;
      request.RecordBuffer = buffer;
      if (RecordManager->RecordCount != 0) {
        deleteNext.Set(TKRVReadBeforeDelete{RecordManager.get(), id});
        RecordManager->GetRecord(session, request);
        deleteNext.Set(deleteNext.Kept());
      }
      if (request.Result != kKRVGetRecordFound) {
        if (unfinished) finish();
        return TChosenDelete::kNotFound;
      }
      cursor.RecordID = request.RecordID;
      cursor.SetBufferRecordID(buffer, request.RecordID);
      cursor.LastResult = kKRVResultOk;
      cursor.LastErrorText.clear();
      // The delete, its keys from the record just read.
      TKRVRecordBitmap* bitmap = DeleteBitmapOf(cursor);
      const bool bitmapWasCurrent = bitmap && bitmap->Built && !bitmap->IsOutdated();
      if (!RemoveRecordAndKeys(cursor, buffer, session, id)) {
        finish();
        return TChosenDelete::kRefused;
      }
      unfinished = true;
      if (!holdsBack) finish();
      ExcludeDeleted(cursor, bitmap, bitmapWasCurrent, id);
      cursor.AfterLast = false;
      cursor.BeforeFirst = true;
      ++deleted;
    }
    if (unfinished) finish();
  } catch (...) {
    if (unfinished) Quietly([&] { FinishChange(cursor); });
    throw;
  }
  return TChosenDelete::kDone;
}

bool TKRVDiskTableData::DeleteAllRecords(TKRVCursor& cursor, int64_t& deleted) {
  TKRVTableDataLock lock(*this);
  deleted = 0;
  if (!gKRVDeleteAllAtOnce || !RecordManager || !IndexManager || !FieldManager || !FBlobStore) return false;
  const int32_t session = SessionOf(cursor);
  // A bracket that takes the whole emptying back should it stop part way:
  // the statement's save point inside a transaction, the statement itself
  // outside one.
  const bool inTransaction = cursor.Session && cursor.Session->InTransaction;
  if (inTransaction ? !PageManager->HasSavePoint(session) : !cursor.StatementStarted) return false;
  const TKRVIndexDefs& defs = IndexManager->IndexDefs();
  for (int32_t i = 0; i < defs.GetCount(); ++i)
    if (defs.GetIndexDef(i)->Temporary) return false;
  if (!HoldsAllRows(session)) return false;
  TReadFrame frame(*this, session, KRVLockKind::kWrite);
  if (!frame.Granted()) return false;
  // The count as the session sees the table, read anew by the frame.
  const int64_t count = RecordManager->RecordCount;
  if (count == 0) return true;
  try {
    EmptyAllIndexes(session);
    if (FieldManager->HasBlobFields()) FBlobStore->EmptyTable(session);
    RecordManager->EmptyTable(session);
    FinishChange(cursor);
  } catch (...) {
    // Outside a transaction the statement's changes are the session's:
    // they go now, and the table's state is read again from its pages (the
    // bracket's cancel alone leaves the counters emptied here). Inside one
    // the save point's rollback does both.
    if (!inTransaction)
      Quietly([&] {
        CancelChanges(session, false);
        RollbackTableState(session);
      });
    throw;
  }
  // No record id any cursor holds names a record now, and a bitmap built
  // before says nothing of the table, whatever the change count says.
  for (TKRVCursor* other : Cursors)
    if (auto* bitmap = dynamic_cast<TKRVRecordBitmap*>(other->RecordBitmap.get())) bitmap->Built = false;
  cursor.BeforeFirst = true;
  cursor.AfterLast = false;
  deleted = count;
  return true;
}

// ---------------------------------------------------------------- repair

void TKRVDiskTableData::RebuildStoredIndexes(TKRVCursor& cursor) {
  const int32_t sessionId = SessionOf(cursor);
  TKRVIndexDefs& defs = IndexManager->IndexDefs();
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < defs.GetCount(); ++i)
    if (!defs.GetIndexDef(i)->Temporary) ids.push_back(defs.GetIndexDef(i)->ObjectID);
  for (int32_t id : ids) {
    auto* def = static_cast<TKRVIndexDef*>(defs.FindByObjectID(id));
    if (!def) continue;
    // The old tree goes only when the integrity walk finds it whole: a
    // damaged tree may link to pages that are not its own.
    if (def->RootPageNo != -1) {
      try {
        TKRVIndex* index = IndexManager->GetIndex(id);
        if (auto* tree = dynamic_cast<TKRVBTreeRecordIndex*>(index)) {
          tree->CheckIntegrity(sessionId);
          tree->Drop(sessionId);
        }
      } catch (const EKRVException&) {
      }
    }
    IndexManager->UnloadIndex(id);
    TKRVIndexDef copy;
    copy.Assign(*def);
    copy.RootPageNo = -1;
    def->RootPageNo = -1;
    IndexManager->BuildIndex(&cursor, copy);
  }
}

int32_t TKRVDiskTableData::ClaimTablePages() {
  TKRVDiskPageManager& pages = DiskPageManager();
  TKRVDatabaseFreeSpaceManager* freeSpace = pages.FreeSpaceManager();
  if (!freeSpace) return 0;
  int32_t claimed = 0;
  const int32_t total = pages.GetTotalPageCount();
  uint8_t header[KRVPageHeader::kSize];
  for (int32_t pageNo = 1; pageNo < total; ++pageNo) {
    if (freeSpace->IsServicePage(pageNo)) continue;
    try {
      pages.ReadPageBytes(header, pageNo, 0, KRVPageHeader::kSize);
      if (std::memcmp(header, kKRVPageMagic, KRVPageHeader::kMagicSize) != 0) continue;
      const int32_t counter = KRVGetI32LE(header + KRVPageHeader::kChangeCounter);
      const uint16_t kind = KRVGetU16LE(header + KRVPageHeader::kPageType);
      const int32_t tableId = KRVGetI32LE(header + KRVPageHeader::kTableId);
      // A freed page carries the freed counter; anything above the last
      // valid counter is not live either.
      if (counter < 0 || counter > 0x7FFFFFFD) continue;
      const bool ours = (kind == kKRVPageTableRecord && tableId == FTableId) || kind == kKRVPageTableBlob;
      if (ours && freeSpace->ClaimPage(pageNo)) ++claimed;
    } catch (const EKRVException&) {
      // An unreadable page is left as the maps say.
    }
  }
  return claimed;
}

void TKRVDiskTableData::RepairTable(TKRVCursor& cursor) {
  const int32_t sessionId = SessionOf(cursor);
  if (GetDiskRecordSize() >= DiskPageManager().GetFileHeader().PageSize - KRVPageHeader::kSize)
    KRVRaise(gDiskTableMessages, 10512, {TableName});
  ClaimTablePages();
  FRecordStore->RebuildPageIndex(sessionId);
  if (FieldManager->HasBlobFields()) FBlobStore->RebuildPageIndex(sessionId);
  RebuildStoredIndexes(cursor);
  WriteMetadata(sessionId);
  ResetMostUpdated(sessionId);
  WriteMostUpdated(sessionId);
}
