#include "engine/sql/KRVSQLDataCommon.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "engine/client/KRVClientErrors.h"
#include "engine/disk/KRVDiskTable.h"
#include "engine/client/KRVLocalCursor.h"
#include "engine/client/KRVTable.h"
#include "engine/foundation/KRVBase.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "engine/foundation/KRVVariant.h"
#include "engine/sql/KRVExpression.h"
#include "engine/sql/KRVLexer.h"
#include "engine/sql/KRVSQLCommand.h"
#include "engine/sql/KRVSQLParams.h"
#include "engine/storage/KRVStoredRecordOffer.h"
#include "engine/storage/KRVTableData.h"
#include "platform/dataset/KRVDBError.h"
#include "platform/dataset/KRVField.h"

namespace {

#define KRV_TOKEN_EXPECTED "Token '%s' expected, but '%s' found at line %d, column %d"
#define KRV_TABLE_EXPECTED "Table name expected, but '%s' found at line %d, column %d"
#define KRV_END "Unexpected end of SQL command found at line %d, column %d"

const TKRVMessage kRows[] = {
    {2156, "Field name expected, but '%s' found at line %d, column %d"},
    {20223, "Table is locked"},
    {20224, "Table is locked"},
    {20256, "Missing symbol ')' at line %d, column %d"},
    {20259, "Number of field names does not equal the number of field values: %d <> %d. Found at line %d, column %d"},
    {30051, "Cannot cast from '%s' to '%s' (FieldName='%s', Value='%s')"},
    {30203, KRV_END},
    {30204, "Blank SQL command"},
    {30205, KRV_END},
    {30206, KRV_TOKEN_EXPECTED},
    {30207, KRV_TABLE_EXPECTED},
    {30208, KRV_TABLE_EXPECTED},
    {30209, KRV_END},
    {30210, "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d"},
    {30211, KRV_END},
    {30212, "')' or ',' symbol expected, but '%s' found at line %d, column %d"},
    {30213, KRV_END},
    {30214, "'(' symbol expected, but '%s' found at line %d, column %d"},
    {30216, "Blank SQL command"},
    {30217, KRV_TABLE_EXPECTED},
    {30220, KRV_TOKEN_EXPECTED},
    {30221, KRV_TOKEN_EXPECTED},
    {30222, KRV_TOKEN_EXPECTED},
    {30223, KRV_END},
    {30224, KRV_END},
    {30356, "Parameter Value undefined (FieldName='%s', Type='%s')"},
    {30357, "Error parsing parameter '%s' at line %d, column %d"},
    {30359, "Value is Null"},
    {30493, KRV_TABLE_EXPECTED},
    {30494, KRV_TOKEN_EXPECTED},
    {30495, KRV_TOKEN_EXPECTED},
    {30536, "Field '%s' not found in table '%s' at line %d, column %d"},
    {30537, "Field '%s' not found in table '%s' at line %d, column %d"},
    {30538, "Too many values: table '%s' has %d fields, but %d values found at line %d, column %d"},
};

}  // namespace

const TKRVMessageTable gDataMessages(kRows);

namespace {

// The value as 64 bits; a 32-bit or 64-bit integer of its full size is
// read as it is, without the general conversion (which reads those bytes).
int64_t AsLargeInt(const TKRVVariant& value) {
  if (value.IsNull()) return value.GetAsLargeInt();
  if (value.DataType() == bftInteger) {
    if (!value.Data() || value.DataSize() < 4) return value.GetAsInteger();
    int32_t x;
    std::memcpy(&x, value.Data(), sizeof x);
    return x;
  }
  if (value.DataType() == bftLargeInt && value.Data() && value.DataSize() >= 8) {
    int64_t x;
    std::memcpy(&x, value.Data(), sizeof x);
    return x;
  }
  return value.GetAsLargeInt();
}

}  // namespace

bool gKRVStoreTextDirect = true;

namespace {

// The value's text for a message; empty when it has none.
std::string ValueText(const TKRVVariant& value) {
  try {
    return value.GetAsString();
  } catch (const std::exception&) {
    return {};
  }
}

// Whether the error being handled is a value the column refused: the
// field's own refusal, or the engine's conversion error.
bool HandlingValueRefusal() {
  try {
    throw;
  } catch (const EFieldValueError&) {
    return true;
  } catch (const EKRVException& e) {
    return e.NativeErrorCode() == 30051;
  } catch (...) {
    return false;
  }
}

void StoreValue(const TKRVVariant* value, TKRVField& field) {
  switch (field.DataType()) {
    // Through 64 bits, so a value outside the column's range is refused
    // rather than cut to its low 32 bits.
    case ftInteger: field.SetAsLargeInt(AsLargeInt(*value)); break;
    case ftDate: field.SetAsDateTime(value->GetAsDate()); break;
    case ftTime: field.SetAsDateTime(value->GetAsTime()); break;
    case ftDateTime:
    case ftTimeStamp: field.SetAsDateTime(value->GetAsDateTime()); break;
    case ftBlob:
    case ftGraphic:
    case ftMemo:
    case ftFmtMemo: {
      const auto* bytes = static_cast<const uint8_t*>(value->Data());
      int32_t size = value->DataSize();
      // A text value carries its terminator; the stored text does not.
      if (value->IsString() && size > 0 && bytes[size - 1] == 0) --size;
      field.SetAsString(std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size)));
      break;
    }
    case ftLargeint: field.SetAsLargeInt(AsLargeInt(*value)); break;
    case ftString:
      // What the text's platform value would set, without making one.
      if (value->DataType() == bftString && gKRVStoreTextDirect) {
        field.SetAsString(value->GetAsString());
        break;
      }
      field.SetValue(value->GetAsVariant());
      break;
    default: field.SetValue(value->GetAsVariant()); break;
  }
}

}  // namespace

std::string KRVColumnTypeName(const TKRVField& field) {
  if (const auto* table = dynamic_cast<const TKRVTable*>(field.DataSet())) {
    if (const TKRVAdvFieldDef* def = table->AdvFieldDefs().Find(field.FieldName()))
      return AdvancedTypeName(def->DataType);
  }
  return AdvancedTypeName(FieldTypeToAdvancedType(field.DataType()));
}

void KRVRaiseIfValueRefused(const TKRVField& field, const TKRVVariant& value) {
  if (!HandlingValueRefusal()) throw;
  KRVRaise(gDataMessages, 30051,
           {BaseTypeName(value.DataType()), KRVColumnTypeName(field), field.FieldName(), KRVValueExcerpt(ValueText(value))});
}

void KRVRaiseIfValueRefused(const TKRVField& field, const TKRVPlatformVariant& value) {
  if (!HandlingValueRefusal()) throw;
  TKRVVariant engineValue;
  try {
    engineValue.SetAsVariant(value);
  } catch (const std::exception&) {
    engineValue.Clear();
  }
  KRVRaiseIfValueRefused(field, engineValue);
}

void StoreValueInField(const TKRVVariant* value, TKRVField& field) {
  if (!value) KRVRaise(gDataMessages, 30359);
  if (value->IsNull()) {
    field.Clear();
    return;
  }
  try {
    StoreValue(value, field);
  } catch (...) {
    KRVRaiseIfValueRefused(field, *value);
  }
}

bool KRVUpdateRunAgainCures(const std::exception& error) {
  const auto* engineError = dynamic_cast<const EKRVEngineError*>(&error);
  if (!engineError) return false;
  switch (engineError->ErrorCode()) {
    case kKRVResultUpdateModified:
    case kKRVResultUpdateDeleted:
    case kKRVResultRecordLocked:
      return true;
    default:
      return false;
  }
}

bool KRVTableInTransaction(TKRVTable& table) {
  TKRVBaseSession* session = table.DBSession();
  return session && session->InTransaction;
}

bool gKRVRowsUnderTransactionLock = true;

bool KRVTakeTransactionLockForRows(TKRVTable& table) {
  if (!gKRVRowsUnderTransactionLock || !KRVTableInTransaction(table)) return false;
  // A single try: refused, the rows' own locks are taken as ever.
  return table.Cursor()->LockTable(3, 1, 0, 0);
}

namespace {

bool LockForStatement(TKRVCursor& cursor, TKRVStatementWait wait) {
  if (wait == TKRVStatementWait::kRandom)
    return cursor.LockTable(4, TKRVStatementLockWaits::InsertTries, TKRVStatementLockWaits::InsertDelayMs, 0);
  for (int32_t i = 0; i < TKRVStatementLockWaits::WriteTries; ++i) {
    if (cursor.LockTable(4, 1, 0, 0)) return true;
    if (i + 1 < TKRVStatementLockWaits::WriteTries) KRVLocalCursorSleep(TKRVStatementLockWaits::WriteSleepMs);
  }
  return false;
}

}  // namespace

void KRVRunInStatement(TKRVTable& table, int32_t lockedCode, TKRVStatementWait wait,
                       const std::function<void()>& body, const std::function<void()>& undo) {
  TKRVCursor* cursor = table.Cursor();
  if (KRVTableInTransaction(table)) {
    // The statement's save point: a failure takes back what it did and
    // leaves the transaction's earlier work as it was.
    cursor->BeginStatement();
    try {
      body();
    } catch (...) {
      if (table.State() == TKRVDataSetState::dsEdit || table.State() == TKRVDataSetState::dsInsert) table.Cancel();
      cursor->RollbackStatement();
      throw;
    }
    cursor->CommitStatement();
    return;
  }
  if (!LockForStatement(*cursor, wait)) KRVRaise(gDataMessages, lockedCode);
  bool shared = false;
  try {
    shared = cursor->LockTable(3, 1, 0, 0);
    cursor->BeginStatement();
    try {
      body();
      cursor->CommitStatement();
    } catch (...) {
      if (table.State() == TKRVDataSetState::dsEdit || table.State() == TKRVDataSetState::dsInsert) table.Cancel();
      if (undo) {
        try {
          undo();
        } catch (...) {
          if (table.State() == TKRVDataSetState::dsEdit || table.State() == TKRVDataSetState::dsInsert)
            table.Cancel();
        }
      }
      cursor->RollbackStatement();
      throw;
    }
  } catch (...) {
    if (shared) cursor->UnlockTable(3, 0);
    cursor->UnlockTable(4, 0);
    throw;
  }
  if (shared) cursor->UnlockTable(3, 0);
  cursor->UnlockTable(4, 0);
}

std::vector<TKRVRecordID> KRVChooseRows(TKRVTable& table, TKRVExpression* where) {
  TKRVCursor* cursor = table.Cursor();
  struct TFilterScope {
    TKRVCursor* Cursor;
    ~TFilterScope() {
      Cursor->LinkedFilterExpression = nullptr;
      Cursor->ResetRecordBitmap();
    }
  } scope{cursor};
  cursor->LinkedFilterExpression = where;
  cursor->ResetRecordBitmap();
  std::vector<TKRVRecordID> rows;
  auto* local = dynamic_cast<TKRVLocalCursor*>(cursor);
  if (local && local->TableData) {
    local->TableData->ChooseRecordIDs(*local, rows);
    return rows;
  }
  // Any other cursor: walk the filtered table; its bookmarks are record ids.
  for (table.First(); !table.Eof(); table.Next()) {
    const std::vector<uint8_t> bookmark = table.GetBookmark();
    if (bookmark.size() >= static_cast<size_t>(TKRVRecordID::kSize)) rows.push_back(TKRVRecordID::Load(bookmark.data()));
  }
  return rows;
}

void KRVGotoChosenRow(TKRVTable& table, const TKRVRecordID& row) {
  TKRVCursor* cursor = table.Cursor();
  table.CheckBrowseMode();
  cursor->RecordID = row;
  cursor->BeforeFirst = false;
  cursor->AfterLast = false;
  table.Resync(true, true);
}

TKRVOldRecordRead KRVOldRecordReadBefore(const TKRVLocalCursor* local, const TKRVRecordID& row) {
  TKRVOldRecordRead read;
  const TKRVTableData* tableData = local ? local->TableData : nullptr;
  if (tableData && tableData->RecordManager && tableData->RecordManager->ContentStamp(read.Stamp)) {
    read.Cursor = local;
    read.RecordID = row;
  }
  return read;
}

bool KRVDeleteAllRows(TKRVTable& table, int32_t& deleted) {
  auto* local = dynamic_cast<TKRVLocalCursor*>(table.Cursor());
  auto* disk = local ? dynamic_cast<TKRVDiskTableData*>(local->TableData) : nullptr;
  if (!disk || local->HasRestrictions()) return false;
  table.CheckBrowseMode();
  KRVTakeTransactionLockForRows(table);
  int64_t count = 0;
  if (!disk->DeleteAllRecords(*local, count)) return false;
  deleted = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
  // The window as a Delete of the last row leaves it: the table is empty.
  try {
    table.Resync(false, false);
  } catch (...) {
  }
  return true;
}

void KRVDeleteChosenRows(TKRVTable& table, const std::vector<TKRVRecordID>& rows, int32_t& deleted) {
  if (rows.empty()) return;
  TKRVCursor* cursor = table.Cursor();
  if (!dynamic_cast<TKRVLocalCursor*>(cursor)) {
    for (const auto& row : rows) {
      KRVGotoChosenRow(table, row);
      table.Delete();
      ++deleted;
    }
    return;
  }
  table.CheckBrowseMode();
  // The cursor's buffer is its own while the rows go, and the dataset's
  // window is read again once they are gone (or the first one failed).
  struct TCursorBuffer {
    TKRVTable& Table;
    TKRVCursor& Cursor;
    uint8_t* Kept;
    uint8_t* Buffer;
    ~TCursorBuffer() {
      Cursor.RecordBuffer = Kept;
      Cursor.FreeRecordBuffer(Buffer);
      try {
        Table.Resync(false, false);
      } catch (...) {
      }
    }
  } scope{table, *cursor, cursor->RecordBuffer, cursor->AllocRecordBuffer()};
  // Every row but the last is followed by another the cursor is placed on:
  // its table need not find the record after it.
  TKRVCallerWordScope<const TKRVCursor*> placed(KRVDeletePlacedByCaller(), KRVDeletePlacedByCaller());
  // Each row is read right before its delete: while the table's content
  // stamp taken before the read stays, the row as read is the row as
  // stored, and the cursor need not read it again.
  TKRVCallerWordScope<TKRVOldRecordRead> readScope(KRVOldRecordReadByCaller(), KRVOldRecordReadByCaller());
  const auto* local = dynamic_cast<const TKRVLocalCursor*>(cursor);
  // Each row is deleted right after it is read: its read need not be noted
  // for copies of its page.
  TKRVCallerWordScope<TKRVReadBeforeDelete> deleteNext(KRVReadBeforeDeleteByCaller(), KRVReadBeforeDeleteByCaller());
  const TKRVBaseRecordManager* records = local && local->TableData ? local->TableData->RecordManager.get() : nullptr;
  size_t i = 0;
  // A single user's file table deletes every row but the last under one
  // take of its lock and checks; the last goes the cursor's way, which
  // leaves the cursor where a delete leaves it.
  cursor->RecordBuffer = scope.Buffer;
  auto* disk = local ? dynamic_cast<TKRVDiskTableData*>(local->TableData) : nullptr;
  if (disk && rows.size() > 1 && disk->DeletesChosenRecords(*cursor)) {
    const TKRVDiskTableData::TChosenDelete ended =
        disk->DeleteChosenRecords(*cursor, rows.data(), rows.size() - 1, deleted);
    if (ended == TKRVDiskTableData::TChosenDelete::kNotFound) KRVDatabaseError(krvdb::kRecordNotFound, &table);
    if (ended == TKRVDiskTableData::TChosenDelete::kRefused) {
      cursor->LastResult = kKRVResultDeleteFailed;
      CheckEngineResult(cursor->LastResult, cursor->LastErrorText);
    }
    i = rows.size() - 1;
  }
  // Under several users the rows' reads and deletes share one hold of the
  // table's read lock: the session holds it from memory beside the
  // statement's or the transaction's own lock once the first row took that,
  // and the table's pages checked against the file for the first row stay
  // trusted for the others instead of being checked again at every row.
  std::optional<TKRVTableReadHold> hold;
  if (disk && disk->MultiUserMode() && i + 1 < rows.size()) hold.emplace(cursor);
  for (; i < rows.size(); ++i) {
    const TKRVOldRecordRead read = KRVOldRecordReadBefore(local, rows[i]);
    cursor->RecordBuffer = scope.Buffer;
    cursor->RecordID = rows[i];
    cursor->BeforeFirst = false;
    cursor->AfterLast = false;
    deleteNext.Set(TKRVReadBeforeDelete{records, rows[i]});
    const uint8_t found = cursor->GetRecord(grmCurrent);
    deleteNext.Set(deleteNext.Kept());
    if (found != kKRVGetRecordFound) KRVDatabaseError(krvdb::kRecordNotFound, &table);
    placed.Set(i + 1 < rows.size() ? cursor : placed.Kept());
    readScope.Set(read);
    cursor->DeleteRecord();
    readScope.Set(readScope.Kept());
    placed.Set(placed.Kept());
    CheckEngineResult(cursor->LastResult, cursor->LastErrorText);
    ++deleted;
  }
}

bool KRVMarkersOnlyIn(const TSQLCommand& statement, const std::vector<TKRVTokenSpan>& spans) {
  for (int32_t i = 0; i < static_cast<int32_t>(statement.Tokens.size()); ++i) {
    const TToken& t = statement.Tokens[static_cast<size_t>(i)];
    if (IsKeywordToken(t, KRVKeywordCode("SELECT")) || (t.Kind == tktString && KRVUpperCaseAscii(t.Text) == "SELECT"))
      return false;
    if (t.Kind != tktParameter) continue;
    bool inside = false;
    for (const TKRVTokenSpan& span : spans) inside = inside || span.Holds(i);
    if (!inside) return false;
  }
  return true;
}

TKRVExprNodePtr KRVParseConditionAgain(TKRVQuery* query, TKRVLexer& lexer, const TKRVTokenSpan& span) {
  lexer.MoveTo(span.Start);
  // A new expression, as the statement's parse had: no cursor yet.
  TKRVSQLExpression fresh;
  fresh.ParseCondition(query, &lexer);
  if (lexer.GetPosition() != span.End) return nullptr;
  return fresh.TakeRoot();
}
