// A database file with just enough around it to hold disk tables: the
// system directory, the table list, the session slots, the lock on all
// tables and the table-lock manager (the disk database's part, kept small),
// and simple record and BLOB stores kept in internal files of the file, so
// the disk table is tested through the disk page manager on its own.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KRVBaseFakes.h"
#include "engine/disk/KRVDiskTable.h"
#include "engine/disk/KRVSystemDirectory.h"
#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/foundation/KRVStreams.h"
#include "engine/storage/KRVDatabaseData.h"
#include "engine/storage/KRVFieldManager.h"
#include "engine/storage/KRVTableBLOBStream.h"

namespace krvtest {

// Records in one transacted internal file: int32 slot count, then per slot
// a used byte and the disk record. Slot s is record id {s / 8 + 1, s % 8}.
class TFileRecordStore : public TKRVBaseRecordManager, public TKRVDiskRecordStore {
 public:
  static constexpr int32_t kPerPage = 8;
  // Tests make the next change fail: false answers / raises.
  static inline int FailInserts = 0;
  static inline int FailUpdates = 0;

  explicit TFileRecordStore(TKRVDiskTableData& table) : FTable(table), FFile(*table.PageManager, 10) {}

  void Init(int32_t memoryRecordSize, int32_t diskRecordSize) override {
    MemoryRecordSize = memoryRecordSize;
    FDiskSize = diskRecordSize;
    RecordCount = 0;
    ChangeCount = 0;
  }
  void CreateTable() override {
    FFile.CreateFile(kKRVSystemSessionID);
    std::vector<uint8_t> empty(4, 0);
    FFile.WriteFile(kKRVSystemSessionID, empty.data(), 4, 0, 0);
  }
  void DeleteTable(int32_t sessionId) override {
    EmptyTable(sessionId);
    FFile.DeleteFile(sessionId, -1);
  }
  void LoadCounters(const uint8_t* buffer, int32_t& offset) override {
    ChangeCount = KRVGetI32LE(buffer + offset);
    RecordCount = KRVGetI32LE(buffer + offset + 4);
    offset += 8;
  }
  void SaveCounters(uint8_t* buffer, int32_t& offset) override {
    KRVPutI32LE(buffer + offset, ChangeCount);
    KRVPutI32LE(buffer + offset + 4, static_cast<int32_t>(RecordCount));
    offset += 8;
  }
  void LoadFromStream(TStream& stream) override {
    uint8_t b[4];
    stream.ReadBuffer(b, 4);
    FFile.Open(KRVGetI32LE(b));
  }
  void SaveToStream(TStream& stream) override {
    uint8_t b[4];
    KRVPutI32LE(b, FFile.StartPage());
    stream.WriteBuffer(b, 4);
  }
  int32_t RecordsPerPage() const override { return kPerPage; }
  int32_t LastRecordPageNo(int32_t sessionId) override {
    std::vector<uint8_t> c = Load(sessionId);
    for (int32_t s = Slots(c) - 1; s >= 0; --s)
      if (Used(c, s)) return s / kPerPage + 1;
    return -1;
  }
  void RecNoToRecordID(int32_t sessionId, TKRVRecordID& recordId, int64_t recNo) override {
    std::vector<uint8_t> c = Load(sessionId);
    int64_t n = 0;
    for (int32_t s = 0; s < Slots(c); ++s)
      if (Used(c, s) && ++n == recNo) {
        recordId = IdOf(s);
        return;
      }
  }
  int64_t RecordIDToRecNo(int32_t sessionId, const TKRVRecordID& recordId) override {
    std::vector<uint8_t> c = Load(sessionId);
    const int32_t slot = SlotOf(recordId);
    int64_t n = 0;
    for (int32_t s = 0; s < Slots(c) && s <= slot; ++s)
      if (Used(c, s)) ++n;
    return n;
  }
  void RebuildPageIndex(int32_t sessionId) override {
    std::vector<uint8_t> c = Load(sessionId);
    RecordCount = 0;
    for (int32_t s = 0; s < Slots(c); ++s)
      if (Used(c, s)) ++RecordCount;
  }
  void CheckRecordCount(int32_t sessionId) override {
    std::vector<uint8_t> c = Load(sessionId);
    int64_t n = 0;
    for (int32_t s = 0; s < Slots(c); ++s)
      if (Used(c, s)) ++n;
    if (n != RecordCount) throw EKRVException(20292, "Invalid record count");
  }

  void EmptyTable(int32_t sessionId) override {
    std::vector<uint8_t> empty(4, 0);
    FFile.WriteFile(sessionId, empty.data(), 4, 0, 0);
    RecordCount = 0;
    ChangeCount = 0;
  }
  bool InsertRecord(int32_t sessionId, const uint8_t* record, TKRVRecordID& recordId) override {
    if (FailInserts > 0) {
      --FailInserts;
      return false;
    }
    std::vector<uint8_t> c = Load(sessionId);
    int32_t slot = 0;
    while (slot < Slots(c) && Used(c, slot)) ++slot;
    if (slot == Slots(c)) {
      c.resize(c.size() + 1 + static_cast<size_t>(FDiskSize), 0);
      KRVPutI32LE(c.data(), slot + 1);
    }
    c[Pos(slot)] = 1;
    FTable.FieldManager->MemoryRecordToDisk(record, c.data() + Pos(slot) + 1);
    Save(sessionId, c);
    ++RecordCount;
    ChangeCount = KRVNextChangeCount(ChangeCount);
    recordId = IdOf(slot);
    return true;
  }
  bool UpdateRecord(int32_t sessionId, const uint8_t* record, const TKRVRecordID& recordId) override {
    if (FailUpdates > 0) {
      --FailUpdates;
      return false;
    }
    std::vector<uint8_t> c = Load(sessionId);
    const int32_t slot = SlotOf(recordId);
    if (slot < 0 || slot >= Slots(c) || !Used(c, slot)) return false;
    FTable.FieldManager->MemoryRecordToDisk(record, c.data() + Pos(slot) + 1);
    Save(sessionId, c);
    ChangeCount = KRVNextChangeCount(ChangeCount);
    return true;
  }
  bool DeleteRecord(int32_t sessionId, const TKRVRecordID& recordId) override {
    std::vector<uint8_t> c = Load(sessionId);
    const int32_t slot = SlotOf(recordId);
    if (slot < 0 || slot >= Slots(c) || !Used(c, slot)) return false;
    c[Pos(slot)] = 0;
    Save(sessionId, c);
    --RecordCount;
    ChangeCount = KRVNextChangeCount(ChangeCount);
    return true;
  }
  void GetRecord(int32_t sessionId, TKRVGetRecordRequest& request) override {
    std::vector<uint8_t> c = Load(sessionId);
    const int32_t n = Slots(c);
    int32_t found = -1;
    const int32_t at = SlotOf(request.RecordID);
    if (request.Mode == grmCurrent) {
      if (!request.BeforeFirst && !request.AfterLast && at >= 0 && at < n && Used(c, at)) found = at;
      if (found < 0) {
        request.Result = kKRVGetRecordNotFound;
        return;
      }
    } else if (request.Mode == grmNext) {
      if (request.AfterLast) {
        request.Result = kKRVGetRecordEOF;
        return;
      }
      for (int32_t s = request.BeforeFirst ? 0 : std::max(at + 1, 0); s < n && found < 0; ++s)
        if (Used(c, s)) found = s;
      if (found < 0) {
        request.Result = kKRVGetRecordEOF;
        return;
      }
    } else {
      if (request.BeforeFirst) {
        request.Result = kKRVGetRecordBOF;
        return;
      }
      for (int32_t s = request.AfterLast ? n - 1 : std::min(at - 1, n - 1); s >= 0 && found < 0; --s)
        if (Used(c, s)) found = s;
      if (found < 0) {
        request.Result = kKRVGetRecordBOF;
        return;
      }
    }
    request.RecordID = IdOf(found);
    if (request.RecordBuffer) FTable.FieldManager->DiskRecordToMemory(c.data() + Pos(found) + 1, request.RecordBuffer);
    request.BeforeFirst = false;
    request.AfterLast = false;
    request.Result = kKRVGetRecordFound;
  }
  int32_t CompareRecordIDs(const TKRVRecordID& a, const TKRVRecordID& b) override {
    const int32_t x = SlotOf(a), y = SlotOf(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  int64_t EstimateRecNo(int32_t, const TKRVRecordID&) override { return RecordCount / 2; }

  int32_t StartPage() const { return FFile.StartPage(); }

 private:
  static TKRVRecordID IdOf(int32_t slot) {
    return {slot / kPerPage + 1, static_cast<uint16_t>(slot % kPerPage)};
  }
  static int32_t SlotOf(const TKRVRecordID& id) { return (id.PageNo - 1) * kPerPage + id.SlotNo; }
  size_t Pos(int32_t slot) const { return 4 + static_cast<size_t>(slot) * (1 + static_cast<size_t>(FDiskSize)); }
  static int32_t Slots(const std::vector<uint8_t>& c) { return KRVGetI32LE(c.data()); }
  bool Used(const std::vector<uint8_t>& c, int32_t s) const { return c[Pos(s)] != 0; }
  std::vector<uint8_t> Load(int32_t sessionId) {
    const int32_t size = FFile.GetLogicalSize(sessionId);
    std::vector<uint8_t> c(static_cast<size_t>(std::max(size, 4)), 0);
    if (size > 0) FFile.ReadFile(sessionId, c.data(), size, false);
    return c;
  }
  void Save(int32_t sessionId, const std::vector<uint8_t>& c) {
    FFile.WriteFile(sessionId, c.data(), static_cast<int32_t>(c.size()), 0, 0);
  }

  TKRVDiskTableData& FTable;
  TKRVInternalDBTransactedAccessFile FFile;
  int32_t FDiskSize = 0;
};

// Each stored BLOB value is one transacted internal file of kind 11:
// int32 block count, int64 uncompressed size, the stored form. Its locator
// is {start page, 0}. Cache entries live in a handle table.
class TFileBlobStore : public TKRVDiskBlobStore {
 public:
  // Values stored and not deleted, over every store of the process.
  static inline int64_t LiveValues = 0;

  explicit TFileBlobStore(TKRVDiskTableData& table) : FTable(table) {}

  void CreateTable() override {}
  void DeleteTable(int32_t sessionId) override { EmptyTable(sessionId); }
  void EmptyTable(int32_t sessionId) override {
    TKRVBaseRecordManager& records = *FTable.RecordManager;
    TKRVMemBlock scratch(records.MemoryRecordSize, true);
    TKRVGetRecordRequest request;
    request.Mode = grmNext;
    request.BeforeFirst = true;
    request.RecordBuffer = scratch.Data();
    for (;;) {
      records.GetRecord(sessionId, request);
      if (request.Result != kKRVGetRecordFound) break;
      for (int32_t f : BlobFields()) DeleteFieldBlob(sessionId, scratch.Data(), f);
    }
  }
  void LoadFromStream(TStream& stream) override {
    uint8_t b[4];
    stream.ReadBuffer(b, 4);
  }
  void SaveToStream(TStream& stream) override {
    uint8_t b[4];
    KRVPutI32LE(b, -1);
    stream.WriteBuffer(b, 4);
  }
  std::vector<int32_t> WriteModifiedBlobs(int32_t sessionId, uint8_t* record) override {
    std::vector<int32_t> changed;
    for (int32_t f : BlobFields()) {
      TEntry* e = EntryOf(record, f);
      if (!e || !e->Modified) continue;
      if (e->Uncompressed > 0) {
        TKRVInternalDBTransactedAccessFile file(*FTable.PageManager, 11);
        file.CreateFile(sessionId);
        std::vector<uint8_t> c(12 + e->Data.size());
        KRVPutI32LE(c.data(), e->BlockCount);
        KRVPutU64LE(c.data() + 4, static_cast<uint64_t>(e->Uncompressed));
        if (!e->Data.empty()) std::memcpy(c.data() + 12, e->Data.data(), e->Data.size());
        file.WriteFile(sessionId, c.data(), static_cast<int32_t>(c.size()), 0, 0);
        SetLocator(record, f, file.StartPage());
        SetBitValue(false, f, record);
        ++LiveValues;
      } else {
        SetLocator(record, f, -1);
        SetBitValue(true, f, record);
      }
      FreeEntry(record, f);
      changed.push_back(f);
    }
    return changed;
  }
  void DeleteFieldBlob(int32_t sessionId, const uint8_t* record, int32_t fieldNo) override {
    if (IsBitSet(fieldNo, record)) return;
    const int32_t page = LocatorOf(record, fieldNo);
    if (page <= 0) return;
    TKRVInternalDBTransactedAccessFile file(*FTable.PageManager, 11);
    file.DeleteFile(sessionId, page);
    --LiveValues;
  }
  void ReadBlobIntoStream(int32_t sessionId, uint8_t* record, TStream& stream, TKRVBLOBDescriptor& descriptor,
                          int32_t fieldNo) override {
    descriptor.BlockCount = 0;
    descriptor.UncompressedSize = 0;
    if (IsBitSet(fieldNo, record)) return;
    TEntry value = Value(sessionId, record, fieldNo);
    if (!value.Data.empty()) stream.WriteBuffer(value.Data.data(), static_cast<int32_t>(value.Data.size()));
    descriptor.BlockCount = value.BlockCount;
    descriptor.UncompressedSize = value.Uncompressed;
  }
  void CacheFromBlobStream(uint8_t* record, int32_t fieldNo, TKRVStream& blobStream) override {
    if (!blobStream.Modified) return;
    TKRVTableBLOBStream* blob = AsTableBLOBStream(blobStream);
    FreeEntry(record, fieldNo);
    auto e = std::make_unique<TEntry>();
    e->Modified = true;
    e->BlockCount = static_cast<int32_t>(blob->Descriptor().BlockCount);
    e->Uncompressed = blob->Descriptor().UncompressedSize;
    TKRVStream& base = blob->BaseStream();
    e->Data.resize(static_cast<size_t>(base.Size()));
    base.SetPosition(0);
    if (!e->Data.empty()) base.ReadBuffer(e->Data.data(), static_cast<int32_t>(e->Data.size()));
    SetBitValue(blob->Size() == 0, fieldNo, record);
    Attach(record, fieldNo, std::move(e));
  }
  void FreeFieldCache(uint8_t* record, int32_t fieldNo, bool force) override {
    TEntry* e = EntryOf(record, fieldNo);
    if (!e || (e->Modified && !force)) return;
    FreeEntry(record, fieldNo);
  }
  void GetBlobData(int32_t sessionId, uint8_t* record, uint8_t*& data, TKRVBlobDataInfo& info,
                   int32_t fieldNo) override {
    data = nullptr;
    info = {};
    if (IsBitSet(fieldNo, record)) return;
    TEntry value = Value(sessionId, record, fieldNo);
    info.BlockCount = value.BlockCount;
    info.UncompressedSize = value.Uncompressed;
    info.StoredSize = static_cast<int64_t>(value.Data.size());
    if (value.Data.empty()) return;
    data = static_cast<uint8_t*>(EngineMemoryManager->GetMem(info.StoredSize));
    std::memcpy(data, value.Data.data(), value.Data.size());
  }
  void SetBlobData(uint8_t* record, const uint8_t* data, const TKRVBlobDataInfo& info, int32_t fieldNo) override {
    FreeEntry(record, fieldNo);
    auto e = std::make_unique<TEntry>();
    e->Modified = true;
    e->BlockCount = info.BlockCount;
    e->Uncompressed = info.UncompressedSize;
    if (info.StoredSize > 0) e->Data.assign(data, data + info.StoredSize);
    SetBitValue(info.StoredSize == 0, fieldNo, record);
    Attach(record, fieldNo, std::move(e));
  }
  void RebuildPageIndex(int32_t) override {}

 private:
  struct TEntry {
    bool Modified = false;
    int32_t BlockCount = 0;
    int64_t Uncompressed = 0;
    std::vector<uint8_t> Data;
  };
  std::vector<int32_t> BlobFields() const {
    std::vector<int32_t> out;
    const TKRVFieldDefs& defs = FTable.FieldManager->FieldDefs;
    for (int32_t i = 0; i < defs.GetCount(); ++i)
      if (defs.GetFieldDef(i)->BaseType == bftBlob) out.push_back(i);
    return out;
  }
  int32_t Offset(int32_t f) const { return FTable.FieldManager->FieldDefs.GetFieldDef(f)->Offset; }
  int32_t LocatorOf(const uint8_t* record, int32_t f) const { return KRVGetI32LE(record + Offset(f)); }
  void SetLocator(uint8_t* record, int32_t f, int32_t page) const {
    KRVPutI32LE(record + Offset(f), page);
    KRVPutU16LE(record + Offset(f) + 4, 0);
  }
  uint32_t HandleOf(const uint8_t* record, int32_t f) const { return KRVGetU32LE(record + Offset(f) + 6); }
  TEntry* EntryOf(const uint8_t* record, int32_t f) {
    const uint32_t h = HandleOf(record, f);
    if (h == 0 || h > FEntries.size()) return nullptr;
    return FEntries[h - 1].get();
  }
  void Attach(uint8_t* record, int32_t f, std::unique_ptr<TEntry> e) {
    size_t slot = 0;
    while (slot < FEntries.size() && FEntries[slot]) ++slot;
    if (slot == FEntries.size()) FEntries.emplace_back();
    FEntries[slot] = std::move(e);
    KRVPutU32LE(record + Offset(f) + 6, static_cast<uint32_t>(slot + 1));
  }
  void FreeEntry(uint8_t* record, int32_t f) {
    const uint32_t h = HandleOf(record, f);
    if (h != 0 && h <= FEntries.size()) FEntries[h - 1].reset();
    KRVPutU32LE(record + Offset(f) + 6, 0);
  }
  TEntry Value(int32_t sessionId, const uint8_t* record, int32_t f) {
    if (TEntry* e = EntryOf(record, f)) return *e;
    TEntry v;
    const int32_t page = LocatorOf(record, f);
    if (page <= 0) throw EKRVException(20291, "Cannot read BLOB field value");
    TKRVInternalDBTransactedAccessFile file(*FTable.PageManager, 11);
    file.Open(page);
    const int32_t size = file.GetLogicalSize(sessionId);
    std::vector<uint8_t> c(static_cast<size_t>(size));
    file.ReadFile(sessionId, c.data(), size, false);
    v.BlockCount = KRVGetI32LE(c.data());
    v.Uncompressed = static_cast<int64_t>(KRVGetU64LE(c.data() + 4));
    v.Data.assign(c.begin() + 12, c.end());
    return v;
  }

  TKRVDiskTableData& FTable;
  std::vector<std::unique_ptr<TEntry>> FEntries;
};

inline TKRVDiskTableStoreHooks FileStoreHooks() {
  TKRVDiskTableStoreHooks hooks;
  hooks.MakeRecordManager = [](TKRVDiskTableData& t) -> std::unique_ptr<TKRVBaseRecordManager> {
    return std::make_unique<TFileRecordStore>(t);
  };
  hooks.MakeBlobManager = [](TKRVDiskTableData& t) -> std::unique_ptr<TKRVDiskBlobStore> {
    return std::make_unique<TFileBlobStore>(t);
  };
  return hooks;
}

// The database around the tables: one per process that opens the file.
class TDiskTableHost : public TKRVDatabaseData, public TKRVDiskTableCatalog {
 public:
  static constexpr int32_t kSlots = 8;

  // Makes the file with its bookkeeping.
  static void CreateFile(const std::string& path) {
    TKRVDiskPageManager pages;
    pages.CreateDatabase(path, TKRVPassword{}, 4096, 8);
    TKRVSystemDirectory directory(pages);
    directory.CreateDirectory();
    TKRVActiveSessionsFile sessions(pages);
    directory.AddEntry(TKRVSystemDirectory::kActiveSessionsFile, sessions.CreateSessions(kSlots));
    TKRVTableListFile tables(pages);
    directory.AddEntry(TKRVSystemDirectory::kTableListFile, tables.CreateTableList());
    directory.WriteDirectory();
    pages.ApplyChanges(kKRVSystemSessionID);
    pages.CloseDatabase();
  }

  TDiskTableHost(const std::string& path, bool multiUser) : FPages(std::make_unique<TKRVDiskPageManager>()) {
    bool readOnly = false, repair = false, multi = multiUser;
    FPages->OpenDatabase(path, TKRVPassword{}, readOnly, repair, false, multi);
    PageManager = FPages.get();
    MultiUser = multiUser;
    DatabaseName = path;
    TKRVSystemDirectory directory(*FPages);
    directory.ReadDirectory();
    FTables = std::make_unique<TKRVTableListFile>(*FPages);
    FTables->OpenTableList(directory.FindEntry(TKRVSystemDirectory::kTableListFile));
    FTables->ReadTableList();
    if (multiUser) FLocks = std::make_unique<TKRVDatabaseTableLockManager>(kSlots, *FPages);
  }
  ~TDiskTableHost() override {
    while (TableDataCount() > 0) delete TableData(0);
    FLocks.reset();
    FTables.reset();
    PageManager = nullptr;
    FPages->CloseDatabase();
  }

  TKRVTableData* CreateTableData(TKRVCursor* cursor) override {
    auto* table = new TKRVDiskTableData(this, *this);
    if (cursor) table->TableName = cursor->TableName;
    AddTableData(table);
    return table;
  }
  int32_t GetNextObjectID() override { return FPages->GetNextObjectID(); }

  TKRVDiskPageManager& DiskPageManager() override { return *FPages; }
  TKRVDatabaseTableLockManager* TableLockManager() override { return FLocks.get(); }
  int32_t SessionSlotCount() override { return kSlots; }
  void LockTables() override {
    if (!MultiUser) return;
    if (FTablesLockCount == 0 && !RetryCall(200, 20, [&] { return FPages->LockTables(); }))
      throw EKRVException(20210, "Database tables are locked");
    ++FTablesLockCount;
  }
  void UnlockTables() override {
    if (!MultiUser || FTablesLockCount == 0) return;
    if (--FTablesLockCount == 0) FPages->UnlockTables();
  }
  void AddTable(int32_t tableId, const std::string& name, int32_t locks, int32_t mostUpdated,
                int32_t metadata) override {
    FTables->ReadTableList();
    FTables->AddTable(tableId, name, metadata, mostUpdated, locks);
    FTables->WriteTableList();
  }
  void FindTable(const std::string& name, int32_t& tableId, int32_t& metadata, int32_t& mostUpdated,
                 int32_t& locks) override {
    FTables->ReadTableList();
    FTables->FindTable(name, tableId, metadata, mostUpdated, locks);
  }
  void DeleteTable(const std::string& name) override {
    FTables->ReadTableList();
    FTables->DeleteTable(name);
    FTables->WriteTableList();
  }
  void RenameTable(const std::string& oldName, const std::string& newName) override {
    FTables->ReadTableList();
    FTables->RenameTable(oldName, newName);
    FTables->WriteTableList();
  }

  TKRVTableListFile& Tables() { return *FTables; }

 private:
  std::unique_ptr<TKRVDiskPageManager> FPages;
  std::unique_ptr<TKRVTableListFile> FTables;
  std::unique_ptr<TKRVDatabaseTableLockManager> FLocks;
  int32_t FTablesLockCount = 0;
};

}  // namespace krvtest
