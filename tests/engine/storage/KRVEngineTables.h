// Tables of the in-memory and temporary databases driven the way the client
// components drive them: a cursor whose moves, counts and numbers go
// through the table's reading operations, the B-tree record index as the
// index class, and small helpers to fill and read records of a table with
// an integer, a string and a BLOB column.
#pragma once

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KRVBaseFakes.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVMetaData.h"
#include "engine/storage/KRVBTreeRecordIndex.h"
#include "engine/storage/KRVClientServices.h"
#include "engine/storage/KRVConstraintManager.h"
#include "engine/storage/KRVFieldManager.h"
#include "engine/storage/KRVIndexManager.h"
#include "engine/storage/KRVTableBLOBStream.h"
#include "engine/storage/KRVTableData.h"

namespace krvtest {

// A cursor reading through its table's own operations.
class TEngineCursor : public TFakeCursor {
 public:
  ~TEngineCursor() override {
    if (RecordBuffer) FreeRecordBuffer(RecordBuffer);
  }
  // Binds the cursor to the table's layout and definitions (as opening it
  // would) and gives it a record buffer.
  void Attach(TKRVTableData* table) {
    Table = table;
    Init(table->FieldManager->FieldDefs, table->ConstraintManager->ConstraintDefs);
    IndexDefs = std::make_unique<TKRVIndexDefs>();
    IndexDefs->Assign(table->IndexManager->IndexDefs());
    if (!RecordBuffer) RecordBuffer = AllocRecordBuffer();
  }
  int64_t GetRecordCount() override { return Table->GetRecordCount(*this); }
  int32_t GetRecord(uint8_t mode) override { return Table->GetRecord(*this, mode); }
  void SetRecNo(int64_t recNo) override { Table->SetRecNo(*this, recNo); }
  int64_t GetRecNo() override { return Table->GetRecNo(*this); }

  TKRVTableData* Table = nullptr;
};

// The B-tree record index and the engine cursor as the local cursor, for a
// scope; without `withIndexClass` only the local cursor (the index class
// is then whatever the engine start registered).
class TEngineServices {
 public:
  explicit TEngineServices(bool withIndexClass = true) : FWithIndexClass(withIndexClass) {
    if (FWithIndexClass) FFactory = KRVRegisterBTreeRecordIndex();
    FHooks = KRVRegisterLocalCursorHooks({&Create, &AttachTo});
  }
  ~TEngineServices() {
    if (FWithIndexClass) KRVRegisterIndexClass(FFactory);
    KRVRegisterLocalCursorHooks(FHooks);
  }
  TEngineServices(const TEngineServices&) = delete;
  TEngineServices& operator=(const TEngineServices&) = delete;

 private:
  static std::unique_ptr<TKRVCursor> Create() { return std::make_unique<TEngineCursor>(); }
  static void AttachTo(TKRVCursor& cursor, TKRVTableData* table) {
    auto& c = static_cast<TEngineCursor&>(cursor);
    c.Table = table;
    c.Init(table->FieldManager->FieldDefs, table->ConstraintManager->ConstraintDefs);
  }
  bool FWithIndexClass;
  TKRVIndexClassFactory FFactory = nullptr;
  TKRVLocalCursorHooks FHooks;
};

// Columns ID integer, NAME string(20), DATA BLOB (zlib level 6, 4096-byte
// blocks), in that order.
enum { kColId, kColName, kColData };

inline void AddStandardFields(TKRVFieldDefs& fields, bool withBlob = true) {
  TKRVFieldDef* f = fields.AddFieldDef();
  f->Name = "ID";
  f->SetDataType(aftInteger, 0);
  f = fields.AddFieldDef();
  f->Name = "NAME";
  f->SetDataType(aftString, 20);
  if (!withBlob) return;
  f = fields.AddFieldDef();
  f->Name = "DATA";
  f->SetDataType(aftBlob, 0);
  f->BlobCompressionAlgorithm = 1;
  f->BlobCompressionMode = 6;
  f->BlobBlockSize = 4096;
}

inline TKRVIndexDef* AddIndex(TKRVIndexDefs& indexes, const char* name, const char* field, bool descending,
                              bool unique) {
  TKRVIndexDef* def = indexes.AddIndexDef();
  def->Name = name;
  def->Unique = unique;
  def->SetColumnCount(1);
  def->GetColumn(0)->FieldName = field;
  def->GetColumn(0)->Descending = descending;
  def->GetColumn(0)->IndexedSize = 20;
  return def;
}

// Fills the cursor's record buffer: BLOB NULL, NAME NULL when absent.
inline void FillRecord(TKRVCursor& cursor, int32_t id, const std::optional<std::string>& name) {
  const TKRVFieldDefs& defs = *cursor.TableFieldDefs;
  cursor.InitRecordBuffer(cursor.RecordBuffer, false);
  KRVPutI32LE(cursor.RecordBuffer + defs.GetFieldDef(kColId)->Offset, id);
  SetBitValue(false, kColId, cursor.RecordBuffer);
  if (name) {
    std::memcpy(cursor.RecordBuffer + defs.GetFieldDef(kColName)->Offset, name->c_str(), name->size() + 1);
    SetBitValue(false, kColName, cursor.RecordBuffer);
  }
}

inline int32_t RecordId(const TKRVCursor& cursor, const uint8_t* record) {
  return KRVGetI32LE(record + cursor.TableFieldDefs->GetFieldDef(kColId)->Offset);
}

inline std::optional<std::string> RecordName(const TKRVCursor& cursor, const uint8_t* record) {
  if (IsBitSet(kColName, record)) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(record + cursor.TableFieldDefs->GetFieldDef(kColName)->Offset));
}

// Writes `bytes` as the BLOB of the cursor's record buffer through the
// table's BLOB stream, as the client's BLOB stream does on close.
inline void WriteBlob(TKRVTableData& table, TKRVCursor& cursor, int32_t fieldNo, const std::vector<uint8_t>& bytes,
                      bool isInsert = true) {
  std::unique_ptr<TKRVStream> stream(table.OpenBlobStream(cursor, isInsert, 0, fieldNo));
  size_t done = 0;
  while (done < bytes.size()) {
    int32_t n = static_cast<int32_t>(std::min<size_t>(bytes.size() - done, 100000));
    stream->Write(bytes.data() + done, n);
    done += static_cast<size_t>(n);
  }
  if (bytes.empty()) stream->SetSize(int64_t{0});
  table.ReadBlob(cursor.RecordBuffer, fieldNo, *stream);
}

// The BLOB of the cursor's record buffer; nullopt for NULL.
inline std::optional<std::vector<uint8_t>> ReadBlobValue(TKRVTableData& table, TKRVCursor& cursor, int32_t fieldNo) {
  if (IsBitSet(fieldNo, cursor.RecordBuffer)) return std::nullopt;
  std::unique_ptr<TKRVStream> stream(table.OpenBlobStream(cursor, false, 1, fieldNo));
  std::vector<uint8_t> out(static_cast<size_t>(stream->Size()));
  stream->SetPosition(0);
  size_t done = 0;
  while (done < out.size()) {
    int32_t n = stream->Read(out.data() + done, static_cast<int32_t>(std::min<size_t>(out.size() - done, 100000)));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return out;
}

}  // namespace krvtest
