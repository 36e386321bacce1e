// A small in-memory dataset for the tests of the dataset base. Rows live in
// a vector, in insertion order or ordered by one column (SortField); an
// insert lands before the record that was active. Bookmarks are row ids, so
// they survive inserts and deletes of other rows.
//
// Record buffer: per column a presence byte and the field's buffer form (a
// BLOB column keeps only the presence byte; its bytes live beside the
// buffer), then the 4-byte row id, the bookmark flag, and the calculated
// fields. Filter text: "FIELD = 'text'" or "FIELD = number"; a text ending
// in "*" matches as a prefix unless foNoPartialCompare is set.
// Failures can be injected into edit, post and delete.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/KRVDBError.h"
#include "platform/dataset/KRVDataSet.h"
#include "platform/dataset/KRVDataSource.h"
#include "platform/dataset/KRVVariantConvert.h"

namespace krvtest {

class TMemDataSet : public TKRVCustomDataSet {
 public:
  struct TColumn {
    const char* Name;
    TKRVFieldType Type;
    int32_t Size = 0;
    bool Required = false;
  };

  explicit TMemDataSet(std::vector<TColumn> columns, TKRVComponent* owner = nullptr);
  ~TMemDataSet() override;

  std::string SortField;  // order rows by this column (set while closed)
  bool ReadOnly = false;
  // Each positive count makes the next call of that step raise
  // EDatabaseError "Record is locked" instead of doing its work.
  int EditFailures = 0, PostFailures = 0, DeleteFailures = 0;
  int EditCalls = 0, PostCalls = 0, DeleteCalls = 0;

  // Detail link: records whose DetailFields equal the master's MasterFields.
  void SetMasterSource(TKRVDataSource* source);
  void SetMasterFields(const std::string& masterFields, const std::string& detailFields);
  TKRVDataSource* GetDataSource() override { return FMasterLink.DataSource(); }

  int StoredRowCount() const { return static_cast<int>(FRows.size()); }
  // A row's value by storage position, read without the dataset's fields.
  TKRVPlatformVariant StoredValue(int row, const char* column);

  bool GetFieldData(TKRVField* field, void* buffer) override;
  void SetFieldData(TKRVField* field, const void* buffer) override;
  std::unique_ptr<TStream> CreateBlobStream(TKRVField* field, TKRVBlobStreamMode mode) override;

 protected:
  TKRVRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TKRVRecordBuffer& buffer) override;
  TKRVGetResult GetRecord(TKRVRecordBuffer buffer, TKRVGetMode mode, bool doCheck) override;
  void InternalFirst() override { FPos = -1; }
  void InternalLast() override { FPos = static_cast<int>(FRows.size()); }
  void InternalSetToRecord(TKRVRecordBuffer buffer) override { GotoId(IdOf(buffer)); }
  void InternalGotoBookmark(const uint8_t* bookmark) override;
  void GetBookmarkData(TKRVRecordBuffer buffer, uint8_t* data) override { std::memcpy(data, buffer + FDataSize, 4); }
  void SetBookmarkData(TKRVRecordBuffer buffer, const uint8_t* data) override { std::memcpy(buffer + FDataSize, data, 4); }
  TKRVBookmarkFlag GetBookmarkFlag(TKRVRecordBuffer buffer) override;
  void SetBookmarkFlag(TKRVRecordBuffer buffer, TKRVBookmarkFlag flag) override;
  void InternalInitRecord(TKRVRecordBuffer buffer) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() override { return FOpen; }
  void InternalInitFieldDefs() override;
  void InternalPost() override;
  void InternalDelete() override;
  void InternalEdit() override;
  void InternalInsert() override;
  bool GetCanModify() override { return !ReadOnly; }
  int GetRecordCount() override;
  int GetRecNo() override;
  void SetRecNoImpl(int value) override;
  bool FilterTextAccepts(TKRVRecordBuffer buffer) override;
  void DoOnNewRecord() override;

 private:
  struct TRow {
    int32_t Id;
    std::vector<uint8_t> Data;
    std::vector<std::string> Blobs;
  };
  class TBlobStream;

  int32_t IdOf(TKRVRecordBuffer buffer) const;
  void GotoId(int32_t id);
  int IndexOfId(int32_t id) const;
  bool InRange(TKRVRecordBuffer buffer);
  bool ReadRow(int index, TKRVRecordBuffer buffer);
  void PlaceRow(TRow row, int preferred);
  int ColumnOffset(const TKRVField* field) const { return FOffsets[static_cast<size_t>(field->FieldNo() - 1)]; }
  TKRVRecordBuffer FieldBuffer();
  std::vector<std::string>& BlobsOf(TKRVRecordBuffer buffer);
  void MasterChanged();

  std::vector<TColumn> FColumns;
  std::vector<int> FOffsets;
  std::vector<int> FBlobSlot;  // per column: index into the blob list, or -1
  int FBlobCount = 0;
  int32_t FDataSize = 0;
  int32_t FBufferSize = 0;
  std::vector<TRow> FRows;
  int FPos = -1;
  int32_t FNextId = 0;
  int32_t FInsertBefore = -1;
  bool FOpen = false;
  std::vector<uint8_t> FOldRecord;
  std::map<TKRVRecordBuffer, std::vector<std::string>> FBufferBlobs;

  TKRVMasterDataLink FMasterLink{this};
  std::string FDetailFields;
  std::vector<TKRVPlatformVariant> FRange;  // empty: no range
};

}  // namespace krvtest
