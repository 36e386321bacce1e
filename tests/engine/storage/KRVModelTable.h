// A table with the engine's real field, index (B-tree record indexes) and
// constraint managers over the fake record manager, and a cursor that works
// through the table's reading operations: enough for tests (and the index
// benchmark) to run the table's scans, record numbers and key changes the
// way an engine does, without a database file.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KRVStorageFakes.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVMetaData.h"
#include "engine/storage/KRVBTreeRecordIndex.h"
#include "engine/storage/KRVClientServices.h"
#include "engine/storage/KRVConstraintManager.h"
#include "engine/storage/KRVFieldManager.h"
#include "engine/storage/KRVRecordBitmap.h"

namespace krvtest {

class TModelTable;

// A cursor whose moves, counts and numbers are the table's (a model table
// or an engine's).
class TTableCursor : public TFakeCursor {
 public:
  void Attach(TKRVTableData* table);
  int64_t GetRecordCount() override;
  int32_t GetRecord(uint8_t mode) override;
  void SetRecNo(int64_t recNo) override;
  int64_t GetRecNo() override;

  TKRVTableData* Table = nullptr;
};

// The engine's work around one record change: constraints, the record
// manager, every index, and the change undone in the record manager when
// the indexes refuse it.
class TModelTable : public TFakeTableData {
 public:
  TModelTable(TKRVDatabaseData* database, TKRVPageManager* pageManager) : TFakeTableData(database) {
    PageManager = pageManager;
    FieldManager = std::make_unique<TKRVBaseFieldManager>(this);
    ConstraintManager = std::make_unique<TKRVBaseConstraintManager>(this);
  }

  // The fields are in place: records, indexes.
  void Open() {
    FieldManager->CalculateOffsets();
    RecordManager = std::make_unique<TFakeRecordManager>(GetRecordBufferSize());
    IndexManager = std::make_unique<TKRVBaseIndexManager>(this, PageManager);
  }

  TKRVFieldDef* AddField(const char* name, TKRVAdvancedFieldType type, int32_t size) {
    TKRVFieldDef* f = FieldManager->FieldDefs.AddFieldDef();
    f->Name = name;
    f->ObjectID = DatabaseData->GetNextObjectID();
    f->SetDataType(type, size);
    return f;
  }

  bool InsertRecord(TKRVCursor& cursor) override {
    int32_t session = cursor.Session->SessionID;
    ConstraintManager->CheckConstraints(session, cursor.RecordBuffer, true, true, cursor.RecordID, true, nullptr);
    TKRVRecordID id;
    RecordManager->InsertRecord(session, cursor.RecordBuffer, id);
    cursor.RecordID = id;
    if (id.PageNo + 1 > RowLimit) RowLimit = id.PageNo + 1;
    try {
      IndexManager->InsertRecordKeys(cursor);
    } catch (...) {
      RecordManager->DeleteRecord(session, id);
      throw;
    }
    return true;
  }
  // The cursor's OldRecordBuffer holds the record as stored.
  bool UpdateRecord(TKRVCursor& cursor) override {
    int32_t session = cursor.Session->SessionID;
    ConstraintManager->CheckConstraints(session, cursor.RecordBuffer, true, true, cursor.RecordID, false,
                                        cursor.OldRecordBuffer);
    IndexManager->UpdateRecordKeys(cursor, true);
    RecordManager->UpdateRecord(session, cursor.RecordBuffer, cursor.RecordID);
    try {
      IndexManager->UpdateRecordKeys(cursor, false);
    } catch (...) {
      RecordManager->UpdateRecord(session, cursor.OldRecordBuffer, cursor.RecordID);
      throw;
    }
    return true;
  }
  bool DeleteRecord(TKRVCursor& cursor) override {
    IndexManager->DeleteRecordKeys(cursor);
    return RecordManager->DeleteRecord(cursor.Session->SessionID, cursor.RecordID);
  }

  int64_t GetRowNumberLimit(int32_t) override { return RowLimit; }
  void SetRecNoNatural(TKRVCursor& cursor, int64_t recNo) override {
    TKRVGetRecordRequest request;
    request.Mode = grmNext;
    request.BeforeFirst = true;
    std::vector<uint8_t> buffer(static_cast<size_t>(RecordManager->MemoryRecordSize));
    request.RecordBuffer = buffer.data();
    for (int64_t i = 0; i < recNo; ++i) RecordManager->GetRecord(0, request);
    cursor.RecordID = request.RecordID;
  }
  int64_t GetRecNoNatural(TKRVCursor& cursor) override {
    TKRVGetRecordRequest request;
    request.Mode = grmNext;
    request.BeforeFirst = true;
    std::vector<uint8_t> buffer(static_cast<size_t>(RecordManager->MemoryRecordSize));
    request.RecordBuffer = buffer.data();
    for (int64_t n = 1;; ++n) {
      RecordManager->GetRecord(0, request);
      if (request.Result != kKRVGetRecordFound) return -1;
      if (request.RecordID == cursor.RecordID) return n;
    }
  }
  int64_t GetRecordCountNatural(TKRVCursor&) override { return RecordManager->RecordCount; }

  int64_t RowLimit = 1;
};

inline void TTableCursor::Attach(TKRVTableData* table) {
  Table = table;
  Init(table->FieldManager->FieldDefs, table->ConstraintManager->ConstraintDefs);
  IndexDefs = std::make_unique<TKRVIndexDefs>();
  IndexDefs->Assign(table->IndexManager->IndexDefs());
}
inline int64_t TTableCursor::GetRecordCount() { return Table->GetRecordCount(*this); }
inline int32_t TTableCursor::GetRecord(uint8_t mode) { return Table->GetRecord(*this, mode); }
inline void TTableCursor::SetRecNo(int64_t recNo) { Table->SetRecNo(*this, recNo); }
inline int64_t TTableCursor::GetRecNo() { return Table->GetRecNo(*this); }

// Registers the B-tree record index and a local cursor of the table cursor
// kind for the scope (an index build reads the table through it).
class TModelTableServices {
 public:
  TModelTableServices() {
    FFactory = KRVRegisterBTreeRecordIndex();
    FHooks = KRVRegisterLocalCursorHooks({&Create, &Attach});
  }
  ~TModelTableServices() {
    KRVRegisterIndexClass(FFactory);
    KRVRegisterLocalCursorHooks(FHooks);
  }
  TModelTableServices(const TModelTableServices&) = delete;
  TModelTableServices& operator=(const TModelTableServices&) = delete;

 private:
  static std::unique_ptr<TKRVCursor> Create() { return std::make_unique<TTableCursor>(); }
  static void Attach(TKRVCursor& cursor, TKRVTableData* table) {
    static_cast<TTableCursor&>(cursor).Attach(table);
  }
  TKRVIndexClassFactory FFactory;
  TKRVLocalCursorHooks FHooks;
};

}  // namespace krvtest
