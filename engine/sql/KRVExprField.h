// Column references and the system values LASTAUTOINC and ROWNUM.
//
// A column reference reads its value from one of three places: a relational
// operator's column (BindToAO), a cursor's record layout (BindToCursor, which
// also takes the cursor's current record buffer) or a raw record buffer the
// storage layer hands in (SetRecordBuffer). Record buffers follow the
// cursor's memory record layout: a NULL bitmap indexed by table field number
// (bit set = NULL), then each field's data at its offset.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/sql/KRVExprNode.h"

class TKRVSQLExpression;
class TKRVBaseSession;

// One select-list item as the SELECT statement hands it to the operators
// (also a column of USING, NATURAL, CORRESPONDING BY and GROUP BY lists).
// Expression is nullptr for a plain column reference; copies share it.
struct TKRVSelectListItem {
  std::string TableName;
  std::string FieldName;
  std::string Alias;
  bool IsExpression = false;
  bool IsAllFields = false;    // "*" or "t.*"
  bool RepeatedField = false;  // used by the SELECT statement only
  bool AliasMade = false;      // the alias is the statement's, not the text's
  std::shared_ptr<TKRVSQLExpression> Expression;
};

class TKRVExprNodeField : public TKRVExprNodeFieldRef {
 public:
  // Binds to `cursor` at once when one is given, so an unknown name fails
  // while parsing a filter (30115).
  TKRVExprNodeField(TKRVCursor* cursor, const std::string& fieldName, const std::string& tableName);

  TKRVVariant& GetValue() override;
  void BindToAO(TKRVAO* ao, TKRVAO* outerAO, TKRVCursor* outerCursor) override;
  void BindToCursor(TKRVCursor* cursor, TKRVAO* ao, TKRVCursor* outerCursor) override;
  void SetRecordBuffer(uint8_t* buffer, bool outer) override;
  TKRVAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override { return Size; }
  bool CanEvaluateIn(TKRVAO* ao, TKRVAO* outerAO, TKRVCursor* outerCursor, uint8_t flag) override;
  void ResolveSelectListAliases(TKRVSelectListItem* items, int32_t highIndex) override;
  bool UsesOnlyFields(const std::vector<std::string>& fieldList) override;

  const std::string& GetFieldName() const override { return FieldName; }
  const std::string& GetTableName() const override { return TableName; }
  bool GetIsOuterRef() const override { return IsOuterRef != 0; }
  TKRVCursor* GetCursor() const override { return Cursor; }
  int32_t GetFieldNo() const override { return FieldNo; }
  // Byte text (not wide, not a memo) in a record buffer the storage layer
  // or the cursor handed in.
  bool RecordText(std::string_view& text) const override;

  // Binds to a bare record layout without a cursor (the storage layer's
  // filters and defaults): `fieldNo` is the table field number.
  void BindToLayout(int32_t fieldNo, int32_t dataOffset, TKRVAdvancedFieldType advancedType, int32_t size);

  TKRVCursor* Cursor = nullptr;
  TKRVAO* AO = nullptr;
  uint8_t* RecordBuffer = nullptr;
  std::string TableName;
  std::string FieldName;
  std::string LinkName;
  int32_t FieldNo = -1;
  int32_t DataOffset = 0;
  TKRVAdvancedFieldType AdvancedType = 0;
  TKRVBaseFieldType BaseType = 0;
  int32_t Size = 0;
  uint8_t IsOuterRef = 0;
  uint8_t SearchFlag = 0;
  // Bound to a layout of its own (BindToLayout) rather than a cursor or AO.
  bool LayoutBound = false;

 private:
  bool FindInAO(TKRVAO* ao);
  bool FindInCursor(TKRVCursor* cursor);
  void Unbind();
};

// Reads the last auto-increment value of one table column; supplied by the
// layer that opens tables.
class TKRVAutoincSource {
 public:
  virtual ~TKRVAutoincSource() = default;
  virtual TKRVAdvancedFieldType DataType() const = 0;
  virtual int64_t LastValue() = 0;
};

// Opens the source for LASTAUTOINC(table, field): raises the table open's
// errors, or 30337 for an unknown field. The engine session, when given, is
// the one the query runs in (a query may be bound to it directly instead of
// by database name).
using TKRVAutoincSourceFactory = std::function<std::unique_ptr<TKRVAutoincSource>(
    const std::string& sessionName, const std::string& databaseName, const std::string& tableName,
    const std::string& fieldName, bool inMemory, TKRVBaseSession* engineSession)>;
// Installs the factory; an empty one removes it (LASTAUTOINC then raises
// 30531). Answers the previous one.
TKRVAutoincSourceFactory KRVRegisterAutoincSource(TKRVAutoincSourceFactory factory);

// LASTAUTOINC (47) and ROWNUM (49).
class TKRVExprNodeSystem : public TKRVExprNode {
 public:
  // Code 47 opens its source here.
  TKRVExprNodeSystem(uint8_t op, bool inMemory, const std::string& fieldName, const std::string& tableName,
                     const std::string& databaseName, const std::string& sessionName,
                     TKRVBaseSession* engineSession = nullptr);
  TKRVVariant& GetValue() override;
  TKRVAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override { return 0; }

  std::string TableName;
  std::string FieldName;
  uint8_t InMemory = 0;
  TKRVAdvancedFieldType DataType = 0;
  int32_t RowCount = 0;

 private:
  std::unique_ptr<TKRVAutoincSource> FSource;
};
