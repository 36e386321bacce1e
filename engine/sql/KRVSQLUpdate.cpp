#include "engine/sql/KRVSQLUpdate.h"

#include <cctype>
#include <cstring>
#include <optional>
#include <typeinfo>
#include <utility>
#include <vector>

#include "engine/client/KRVClientErrors.h"
#include "engine/client/KRVDataSetCore.h"
#include "engine/client/KRVLocalCursor.h"
#include "engine/disk/KRVDiskTable.h"
#include "engine/storage/KRVDatabaseData.h"
#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLDataCommon.h"
#include "engine/sql/KRVSQLOpenTable.h"
#include "engine/client/KRVTable.h"
#include "engine/foundation/KRVVariant.h"
#include "engine/foundation/KRVContainers.h"
#include "engine/sql/KRVExprFastNumbers.h"
#include "engine/sql/KRVExprField.h"
#include "engine/sql/KRVExprNodes.h"
#include "engine/sql/KRVSQLMessages.h"
#include "engine/sql/KRVSQLParams.h"
#include "engine/storage/KRVIndexManager.h"
#include "engine/storage/KRVStoredRecordOffer.h"
#include "engine/storage/KRVTableData.h"
#include "platform/dataset/KRVField.h"

namespace {

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A whole number a plan worked out, written as StoreValueInField writes
// one (SetAsLargeInt), refused as it refuses one.
void StoreWholeNumber(int64_t number, TKRVField& field) {
  try {
    field.SetAsLargeInt(number);
  } catch (...) {
    TKRVVariant value;
    value.SetAsLargeInt(number);
    KRVRaiseIfValueRefused(field, value);
  }
}

// A SET value `a op b ...` (+, * or /) over number columns of the row and
// number constants, worked as the arithmetic node works it in registers:
// the same operands in the same order, the same register steps. A row
// whose operands are not all plain numbers there (a NULL column), or whose
// step the engine value's rules must decide, answers false and the
// expression computes the value as before.
class TUpdateNumberPlan {
 public:
  // False when `expression` is not of that form (the plan then stays
  // empty and evaluates nothing).
  bool Build(TKRVSQLExpression& expression) {
    FOperands.clear();
    std::vector<TOperand> operands;
    TKRVExprNode* root = expression.Root();
    if (!root || typeid(*root) != typeid(TKRVExprNodeArithmetic)) return false;
    FOperator = root->Operator;
    if (FOperator != opAdd && FOperator != opMultiply && FOperator != opDivide) return false;
    const int32_t last = FOperator == opDivide ? 1 : root->ChildCount() - 1;
    if (last < 1 || last >= root->ChildCount()) return false;
    for (int32_t i = 0; i <= last; ++i) {
      TKRVExprNode* child = root->Child(i);
      TOperand operand;
      if (typeid(*child) == typeid(TKRVExprNodeConst)) {
        if (!KRVLoadFastNumber(child->GetValue(), operand.Constant)) return false;
      } else if (typeid(*child) == typeid(TKRVExprNodeField)) {
        const auto& field = static_cast<const TKRVExprNodeField&>(*child);
        // Read from the record buffer handed in, as the node reads it.
        if (field.AO || !field.Cursor || field.IsOuterRef || field.FieldNo < 0) return false;
        const int32_t size = field.BaseType == bftInteger ? 4
                             : field.BaseType == bftLargeInt || field.BaseType == bftFloat ? 8
                                                                                            : 0;
        if (size == 0 || field.Size != size) return false;
        operand.Column = true;
        operand.FieldNo = field.FieldNo;
        operand.Offset = field.DataOffset;
        operand.Constant.Type = field.BaseType;
      } else {
        return false;
      }
      operands.push_back(operand);
    }
    FOperands = std::move(operands);
    return true;
  }

  // The value of the row in `record` as the registers hold it (its type and
  // number); false: the expression must compute it (always so for a plan
  // not built).
  bool Compute(const uint8_t* record, TKRVFastNumber& acc) const {
    if (!record || FOperands.empty()) return false;
    TKRVFastNumber other;
    if (!Load(FOperands[0], record, acc)) return false;
    for (size_t i = 1; i < FOperands.size(); ++i)
      if (!Load(FOperands[i], record, other) || !KRVFastArithmetic(FOperator, acc, other)) return false;
    return true;
  }

 private:
  struct TOperand {
    bool Column = false;
    int32_t FieldNo = -1;
    int32_t Offset = 0;
    TKRVFastNumber Constant;  // a column's: only its type
  };

  static bool Load(const TOperand& operand, const uint8_t* record, TKRVFastNumber& number) {
    if (!operand.Column) {
      number = operand.Constant;
      return true;
    }
    if (IsBitSet(operand.FieldNo, record)) return false;
    const uint8_t* data = record + operand.Offset;
    number.Type = operand.Constant.Type;
    if (number.Type == bftInteger) {
      int32_t x;
      std::memcpy(&x, data, sizeof x);
      number.I = x;
    } else if (number.Type == bftLargeInt) {
      std::memcpy(&number.I, data, sizeof number.I);
    } else {
      std::memcpy(&number.D, data, sizeof number.D);
    }
    return true;
  }

  uint8_t FOperator = opNone;
  std::vector<TOperand> FOperands;
};

}  // namespace

bool gKRVUpdateNumbersDirect = true;
bool gKRVEveryKeyKeptAtOnce = true;
bool gKRVUpdateWholeNumbersDirect = true;

// `(` is current: (a, b) = subquery; leaves the lexer after the subquery.
void TKRVSQLUpdate::ParseRowValue() {
  auto expected = [this](int32_t code, const char* what) {
    KRVRaise(gDataMessages, code, {std::string(what), Token.Text, Token.Line, Token.Column});
  };
  for (;;) {
    if (!GetNextToken()) KRVRaise(gDataMessages, 30223, {Token.Line, Token.Column});
    std::string column = Token.Text;
    TToken columnToken = Token;
    TToken next;
    if (PeekNextToken(next) && next.Kind == tktDot && SameName(column, TableName)) {
      GetNextToken();
      if (!GetNextToken()) KRVRaise(gDataMessages, 30223, {Token.Line, Token.Column});
      column = Token.Text;
      columnToken = Token;
    }
    Columns.push_back(column);
    ColumnTokens.push_back(columnToken);
    if (!GetNextToken()) expected(30494, ")");
    if (Token.Kind == tktRightParenthesis) break;
    if (Token.Kind != tktComma) expected(30494, ")");
  }
  if (!GetNextToken() || Token.Text != "=") expected(30495, "=");
  if (!GetNextToken()) KRVRaise(gDataMessages, 30223, {Token.Line, Token.Column});
  RowExpression.ParseSubquery(Query, Lexer);
  // Without a subquery after `=` the form has nothing to take values from.
  if (RowExpression.IsEmpty())
    KRVRaise(gSQLMessages, 30591, {std::string("UPDATE ... SET (...) ="), Token.Line, Token.Column});
  RowValue = true;
}

void TKRVSQLUpdate::Parse() {
  FStatementIndex = Lexer->CurrentStatement();
  GetCurrentToken();  // UPDATE
  if (!GetNextToken()) KRVRaise(gDataMessages, 30216);
  if (!KRVKindIn(kKRVTableNameKinds, Token.Kind))
    KRVRaise(gDataMessages, 30217, {Token.Text, Token.Line, Token.Column});
  bool inMemory = false;
  ParseTableName(DatabaseName, TableName, inMemory, Password, Alias);
  Flag = inMemory ? 1 : 0;
  auto expected = [this](int32_t code, const char* what) {
    KRVRaise(gDataMessages, code, {std::string(what), Token.Text, Token.Line, Token.Column});
  };
  if (!GetNextToken() || !IsKeyword("SET")) expected(30220, "SET");
  for (;;) {
    if (!GetNextToken()) KRVRaise(gDataMessages, 30223, {Token.Line, Token.Column});
    if (Token.Kind == tktLeftParenthesis && Columns.empty()) {
      ParseRowValue();
      if (!GetCurrentToken()) {
        Lexer->MoveTo(Lexer->GetPosition() - 1);
        GetCurrentToken();
        return;
      }
      if (IsKeyword("WHERE")) break;
      expected(30222, ",");
    }
    std::string column = Token.Text;
    TToken columnToken = Token;
    TToken next;
    // Only the table's own name may qualify a column.
    if (PeekNextToken(next) && next.Kind == tktDot && SameName(column, TableName)) {
      GetNextToken();
      if (!GetNextToken()) KRVRaise(gDataMessages, 30223, {Token.Line, Token.Column});
      column = Token.Text;
      columnToken = Token;
    }
    if (!GetNextToken() || Token.Text != "=") expected(30221, "=");
    if (!GetNextToken()) KRVRaise(gDataMessages, 30223, {Token.Line, Token.Column});
    auto value = std::make_unique<TKRVSQLExpression>();
    const int32_t start = Lexer->GetPosition();
    value->ParseValue(Query, Lexer);
    if (value->IsEmpty()) KRVRaise(gDataMessages, 30357, {Token.Text, Token.Line, Token.Column});
    FValueSpans.push_back({start, Lexer->GetPosition()});
    Columns.push_back(column);
    ColumnTokens.push_back(columnToken);
    Values.push_back(std::move(value));
    if (!GetCurrentToken()) {
      Lexer->MoveTo(Lexer->GetPosition() - 1);
      GetCurrentToken();
      FParseEnd = Lexer->GetPosition();
      return;
    }
    if (Token.Kind == tktComma) continue;
    if (IsKeyword("WHERE")) break;
    expected(30222, ",");
  }
  if (!GetNextToken()) KRVRaise(gDataMessages, 30223, {Token.Line, Token.Column});
  FWhereSpan.Start = Lexer->GetPosition();
  Where.ParseCondition(Query, Lexer);
  FWhereSpan.End = Lexer->GetPosition();
  Lexer->MoveTo(Lexer->GetPosition() - 1);
  GetCurrentToken();
  FParseEnd = Lexer->GetPosition();
}

bool TKRVSQLUpdate::KeepsParse() {
  if (FKeepsParse >= 0) return FKeepsParse != 0;
  FKeepsParse = 0;
  if (RowValue || FStatementIndex < 0 || FParseEnd < 0 || FValueSpans.size() != Values.size()) return false;
  const TSQLCommand& statement = Lexer->Statement(FStatementIndex);
  std::vector<TKRVTokenSpan> spans = FValueSpans;
  spans.push_back(FWhereSpan);
  if (!KRVMarkersOnlyIn(statement, spans)) return false;
  FValueAgain.assign(Values.size(), kReparse);
  FMarkerTypes.assign(Values.size(), -1);
  for (size_t i = 0; i < Values.size(); ++i) {
    const TKRVTokenSpan& span = FValueSpans[i];
    if (span.End != span.Start + 1 || !Values[i]->Root()->AsConst()) continue;
    const TToken& token = statement.Tokens.at(static_cast<size_t>(span.Start));
    if (token.Kind != tktParameter) {
      FValueAgain[i] = kKeep;
    } else if (token.ParamValue) {
      FValueAgain[i] = kMarker;
      FMarkerTypes[i] = token.ParamValue->DataType();
    }
  }
  FKeepsParse = 1;
  return true;
}

bool TKRVSQLUpdate::TakeParamsForRunAgain(const TKRVSQLParams& params) {
  if (!KeepsParse() || Lexer->CurrentStatement() != FStatementIndex || !Lexer->TakeParamValues(params)) return false;
  const TSQLCommand& statement = Lexer->Statement(FStatementIndex);
  // A marker of another type could have been parsed another way.
  for (size_t i = 0; i < Values.size(); ++i) {
    if (FValueAgain[i] != kMarker) continue;
    const TToken& token = statement.Tokens.at(static_cast<size_t>(FValueSpans[i].Start));
    if (!token.ParamValue || token.ParamValue->DataType() != FMarkerTypes[i]) return false;
  }
  // Everything parsed again before anything changes, so a parse that ends
  // elsewhere leaves the statement as it was for a whole new parse.
  std::vector<std::unique_ptr<TKRVSQLExpression>> parsed(Values.size());
  for (size_t i = 0; i < Values.size(); ++i) {
    if (FValueAgain[i] != kReparse) continue;
    Lexer->MoveTo(FValueSpans[i].Start);
    GetCurrentToken();
    parsed[i] = std::make_unique<TKRVSQLExpression>();
    parsed[i]->ParseValue(Query, Lexer);
    if (parsed[i]->IsEmpty()) KRVRaise(gDataMessages, 30357, {Token.Text, Token.Line, Token.Column});
    if (Lexer->GetPosition() != FValueSpans[i].End) return false;
  }
  TKRVExprNodePtr where;
  if (FWhereSpan.Start >= 0 && !(where = KRVParseConditionAgain(Query, *Lexer, FWhereSpan))) return false;
  for (size_t i = 0; i < Values.size(); ++i) {
    if (FValueAgain[i] == kReparse) {
      Values[i] = std::move(parsed[i]);
    } else if (FValueAgain[i] == kMarker) {
      // As the parser makes a marker's constant.
      const TToken& token = statement.Tokens.at(static_cast<size_t>(FValueSpans[i].Start));
      Values[i]->Root()->AsConst()->TakeMarkerValue(token.ParamValue.get());
    }
  }
  if (where) Where.SetRoot(std::move(where));
  Lexer->MoveTo(FParseEnd);
  GetCurrentToken();
  return true;
}

void TKRVSQLUpdate::Execute(TKRVQuery* query, bool, bool, bool&, TKRVAO*, TKRVCursor*) {
  RowsAffected = 0;
  TKRVSQLTableHandle handle;
  TKRVTable& table = KRVSQLStatementTable(*query, DatabaseName, Flag != 0, Password, TableName, handle);
  std::vector<TKRVField*> fields;
  for (size_t j = 0; j < Columns.size(); ++j) {
    TKRVField* field = table.FindField(Columns[j]);
    if (!field) {
      const TToken& at = ColumnTokens.at(j);
      KRVRaise(gDataMessages, 30537, {Columns[j], TableName, at.Line, at.Column});
    }
    fields.push_back(field);
  }
  bool filtered = !Where.IsEmpty();
  if (filtered) Where.BindCursor(table.Cursor(), nullptr, nullptr);
  for (auto& v : Values) v->BindCursor(table.Cursor(), nullptr, nullptr);
  if (RowValue) RowExpression.BindCursor(table.Cursor(), nullptr, nullptr);
  // The values worked from the row's buffer directly, decided once bound.
  std::vector<TUpdateNumberPlan> numberPlans(Values.size());
  if (gKRVUpdateNumbersDirect)
    for (size_t i = 0; i < Values.size(); ++i) numberPlans[i].Build(*Values[i]);
  // The columns of whole-number type: a whole number worked out by a plan
  // goes to them as StoreValueInField hands it on (SetAsLargeInt), without
  // an engine value in between.
  std::vector<char> wholeColumn(Values.size(), 0);
  if (gKRVUpdateWholeNumbersDirect && !RowValue)
    for (size_t i = 0; i < Values.size() && i < fields.size(); ++i)
      wholeColumn[i] = fields[i]->DataType() == ftInteger || fields[i]->DataType() == ftLargeint;

  // Each row is left for the next chosen one right after its Post, so the
  // written row is not read back from the cursor (the window is read again
  // once, after the last). The table is the statement's own: the program
  // never sees its buffer.
  struct TPostReadBack {
    TKRVTable& Table;
    bool Kept;
    ~TPostReadBack() { Table.ResyncAfterPost = Kept; }
  } postReadBack{table, table.ResyncAfterPost};
  table.ResyncAfterPost = false;

  // The indexes none of whose key columns is set keep every row's keys: the
  // writes need not compare them. Decided once, in single-user mode, where
  // no other process changes the table's definitions meanwhile.
  auto* local = dynamic_cast<TKRVLocalCursor*>(table.Cursor());
  TKRVKeptKeys keptKeys;
  if (local && local->TableData && local->TableData->IndexManager && local->Session && !local->Session->MultiUser) {
    const TKRVIndexDefs& defs = local->TableData->IndexManager->IndexDefs();
    for (int32_t i = 0; i < defs.GetCount(); ++i) {
      const TKRVIndexDef& def = *defs.GetIndexDef(i);
      bool set = false;
      for (int32_t c = 0; c < def.GetColumnCount() && !set; ++c)
        for (const TKRVField* field : fields) set = set || SameName(field->FieldName(), def.GetColumn(c)->FieldName);
      if (!set) keptKeys.IndexIDs.push_back(def.ObjectID);
    }
    if (gKRVEveryKeyKeptAtOnce && static_cast<int32_t>(keptKeys.IndexIDs.size()) == defs.GetCount())
      keptKeys.EveryIndexStamp = defs.ChangeStamp();
    keptKeys.Table = local->TableData;
    keptKeys.SessionID = local->Session->SessionID;
  }
  TKRVCallerWordScope<TKRVKeptKeys> keptKeysScope(KRVKeysKeptByCaller(), std::move(keptKeys));

  int32_t updated = 0;
  // How often a row that changed under the statement is read again.
  constexpr int32_t kRowReads = 100;
  // The rows changed so far with their old values, for taking them back.
  // Only the statement bracket of the in-memory database needs them: a
  // disk table's bracket rolls its changes back itself, and inside a
  // transaction its save point does (an in-memory table's changes inside a
  // transaction stay with the transaction).
  const bool keepUndo =
      !KRVTableInTransaction(table) && !(local && dynamic_cast<TKRVDiskTableData*>(local->TableData));
  std::vector<std::pair<TKRVBookmark, std::vector<TKRVPlatformVariant>>> done;
  auto undo = [&] {
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      table.GotoBookmark(it->first);
      table.Edit();
      for (size_t i = 0; i < fields.size(); ++i) fields[i]->SetValue(it->second[i]);
      table.Post();
    }
  };
  // The statement's table data stays locked over its rows, so each row's
  // reads and writes take the lock again only by counting. In single-user
  // mode alone: nothing in the rows' loop waits there, while in multi-user
  // mode the record and table locks wait with the table data let go.
  TKRVTableData* const heldTableData = local && local->TableData && local->Session && !local->Session->MultiUser &&
                                               local->TableData->DatabaseData &&
                                               !local->TableData->DatabaseData->MultiUser
                                           ? local->TableData
                                           : nullptr;
  auto body = [&] {
    done.clear();
    std::optional<TKRVTableDataLock> rowsLock;
    if (heldTableData) rowsLock.emplace(*heldTableData);
    // Every row is chosen before any is changed, so a change that moves a
    // row ahead in the scan order cannot bring it round a second time.
    const std::vector<TKRVRecordID> rows = KRVChooseRows(table, filtered ? &Where : nullptr);
    // Under a lock that keeps other processes from writing the table (the
    // statement's own outside a transaction, the transaction's taken here
    // inside one), the rows' reads and writes share one hold of its read
    // lock, held from memory beside it: the pages checked against the file
    // for the first read stay trusted for the rest, as a DELETE's rows do.
    const bool keptFromOthers =
        !KRVTableInTransaction(table) || (!rows.empty() && KRVTakeTransactionLockForRows(table));
    std::optional<TKRVTableReadHold> hold;
    auto* disk = local ? dynamic_cast<TKRVDiskTableData*>(local->TableData) : nullptr;
    if (!rows.empty() && keptFromOthers && disk && disk->MultiUserMode()) hold.emplace(table.Cursor());
    updated = 0;
    std::vector<TKRVVariant> newValues(Columns.size());
    // A value kept as a whole number (wholeValue[i] set) in place of newValues[i].
    std::vector<int64_t> wholeValues(Values.size());
    std::vector<char> wholeValue(Values.size());
    for (const auto& row : rows) {
      TKRVOldRecordRead read;
      std::vector<TKRVPlatformVariant> oldValues;
      TKRVBookmark mark;
      bool leftOut = false;
      // The row is read, its new values computed, then its lock taken; a
      // row another process changed between the read and the lock is read
      // again (and must still meet the condition) and computed anew.
      for (int32_t reads = 1;; ++reads) {
        // Taken before the row is read, for its write.
        read = KRVOldRecordReadBefore(local, row);
        KRVGotoChosenRow(table, row);
        if (reads > 1 && filtered) {
          Where.SetRecordBuffer(table.CurrentRecordBuffer(), 0);
          if (!Where.GetBooleanValue()) {
            leftOut = true;
            break;
          }
        }
        // The new values all come from the row as it was.
        if (RowValue) {
          RowExpression.SetRecordBuffer(table.CurrentRecordBuffer(), 0);
          RowExpression.ExecuteRow();
          for (size_t i = 0; i < Columns.size(); ++i) {
            TKRVVariant* value = RowExpression.GetRowValue(static_cast<int32_t>(i));
            if (!value) KRVRaise(gDataMessages, 30359);
            newValues[i].Assign(*value, true);
          }
        }
        for (size_t i = 0; i < Values.size(); ++i) {
          wholeValue[i] = 0;
          TKRVFastNumber number;
          if (numberPlans[i].Compute(table.CurrentRecordBuffer(), number)) {
            if (wholeColumn[i] && number.Type != bftFloat) {
              // As the engine value holds it: an INTEGER result in 32 bits.
              wholeValues[i] = number.Type == bftInteger ? static_cast<int32_t>(number.I) : number.I;
              wholeValue[i] = 1;
            } else {
              KRVStoreFastNumber(newValues[i], number);
            }
            continue;
          }
          Values[i]->SetRecordBuffer(table.CurrentRecordBuffer(), 0);
          TKRVVariant* value = Values[i]->GetValue(true);
          if (!value) KRVRaise(gDataMessages, 30359);
          newValues[i].Assign(*value, true);
        }
        oldValues.clear();
        if (keepUndo) {
          for (TKRVField* f : fields) oldValues.push_back(f->GetValue());
          mark = table.GetBookmark();
        }
        try {
          table.Edit();
          break;
        } catch (const EKRVEngineError& e) {
          if (e.ErrorCode() != kKRVResultUpdateModified || reads >= kRowReads) throw;
        }
      }
      if (leftOut) continue;
      try {
        for (size_t i = 0; i < fields.size(); ++i) {
          if (i < wholeValue.size() && wholeValue[i])
            StoreWholeNumber(wholeValues[i], *fields[i]);
          else
            StoreValueInField(&newValues[i], *fields[i]);
        }
        // The row's read, offered to the cursor for the one write that follows.
        TKRVCallerWordScope<TKRVOldRecordRead> readScope(KRVOldRecordReadByCaller(), read);
        table.Post();
      } catch (...) {
        if (table.State() == TKRVDataSetState::dsEdit) table.Cancel();
        throw;
      }
      if (keepUndo) done.emplace_back(std::move(mark), std::move(oldValues));
      ++updated;
    }
    if (updated > 0) table.Resync(false, false);
  };

  if (KRVTableInTransaction(table)) {
    // Not run again: the statement's save point takes back what it did.
    KRVRunInStatement(table, 20223, TKRVStatementWait::kSteady, body);
    RowsAffected = updated;
    return;
  }
  for (int32_t attempt = 1;; ++attempt) {
    try {
      KRVRunInStatement(table, 20223, TKRVStatementWait::kSteady, body, undo);
      RowsAffected = updated;
      return;
    } catch (const std::exception& e) {
      if (!KRVUpdateRunAgainCures(e) || attempt >= TKRVStatementLockWaits::UpdateAttempts) throw;
    }
    KRVLocalCursorSleep(TKRVStatementLockWaits::UpdateRetrySleepMs);
  }
}
