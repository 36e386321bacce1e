#include "engine/sql/KRVQuery.h"

#include <vector>

#include "engine/client/KRVClientMessages.h"
#include "engine/client/KRVDatabase.h"
#include "engine/sql/KRVSQLOpenTable.h"
#include "engine/sql/KRVSQLStatements.h"
#include "engine/client/KRVTable.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "engine/sql/KRVLexer.h"
#include "engine/sql/KRVSQLProcessor.h"
#include "platform/dataset/KRVDBError.h"

namespace {

// The parameter parser would take the colon of `":"` for a marker.
constexpr std::string_view kQuotedColon = "\":\"";
constexpr std::string_view kCutColon = "\"<cut colon>\"";

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TKRVStringList SplitLines(const std::string& text) {
  TKRVStringList lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// Whether CopyParamValue sets a value of this type through the variant's
// own setters (the other types are cleared to their kind first).
bool SetsOverValue(TKRVFieldType type) {
  switch (type) {
    case ftTime:
    case ftBlob:
    case ftGraphic:
    case ftMemo:
    case ftFmtMemo:
    case ftWideMemo: return false;
    default: return true;
  }
}

// One platform parameter's value into the processor's parameter.
void CopyParamValue(const TKRVParam& source, TKRVVariant& target) {
  switch (source.DataType()) {
    case ftTime:
      target.SetAsTime(source.AsDateTime());
      break;
    case ftBlob:
    case ftGraphic: {
      std::string bytes = source.AsString();
      target.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftBlob, true);
      break;
    }
    case ftMemo:
    case ftFmtMemo:
      target.Clear(bftString);
      target.SetAsString(source.AsString());
      break;
    case ftWideMemo:
      target.Clear(bftWideString);
      target.SetAsWideString(source.AsWideString());
      break;
    default:
      target.SetAsVariant(source.Value());
      break;
  }
}

}  // namespace

bool gKRVKeepProcessorsPastTransactions = true;

TKRVCustomDataSet* TKRVQueryDataLink::DetailDataSet() { return FQuery; }

void TKRVQueryDataLink::ActiveChanged() {
  if (FQuery->Active()) FQuery->RefreshParams();
}

void TKRVQueryDataLink::RecordChanged(TKRVField* field) {
  if (!field && FQuery->Active()) FQuery->RefreshParams();
}

void TKRVQueryDataLink::CheckBrowseMode() {
  if (FQuery->Active()) FQuery->CheckBrowseMode();
}

TKRVQuery::TKRVQuery(TKRVComponent* owner)
    : TKRVDataSet(owner), FDataLink(std::make_unique<TKRVQueryDataLink>(this)) {
  KRVRegisterClientSQLCommands();
}

TKRVQuery::~TKRVQuery() {
  CloseDataSet();
  FDataLink.reset();
}

TKRVSQLKeptTable* TKRVQuery::KeepTable(std::unique_ptr<TKRVSQLKeptTable> table) {
  ReleaseKeptTable();
  FKeptTable = std::move(table);
  return FKeptTable.get();
}

void TKRVQuery::ReleaseKeptTable() {
  // Moved out first: closing the table must not find it kept.
  std::unique_ptr<TKRVSQLKeptTable> kept = std::move(FKeptTable);
}

void TKRVQuery::KeptTableTransactionEnded() {
  std::unique_ptr<TKRVSQLKeptTable> kept = std::move(FKeptTable);
  if (!kept || !kept->Processor) return;
  std::unique_ptr<TKRVSQLProcessor> processor = std::move(kept->Processor);
  if (!gKRVKeepProcessorsPastTransactions || !kept->ProcessorRunDone || FIdleProcessor ||
      !processor->CanRunAgain())
    return;
  // Parked while the table is still open, so its statement lets go of it
  // first.
  processor->Park();
  FIdleProcessor = std::move(processor);
}

// ---------------------------------------------------------------- master

void TKRVQuery::SetDataSource(TKRVDataSource* source) {
  if (source && IsLinkedTo(source)) KRVDatabaseError(krvdb::kCircularDataLink, this);
  FDataLink->SetDataSource(source);
}

void TKRVQuery::RefreshParams() {
  DisableControls();
  try {
    TKRVCustomDataSet* master = FDataLink->DataSet();
    if (master && master->Active() && master->State() != TKRVDataSetState::dsSetKey) {
      Close();
      Open();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

void TKRVQuery::SetParamsFromDataSource() {
  TKRVCustomDataSet* master = FDataLink->DataSet();
  if (!master) return;
  for (int i = 0; i < FParams.Count(); ++i) {
    TKRVParam& param = FParams[i];
    if (param.Bound()) continue;
    param.AssignField(*master->FieldByName(param.Name()));
    param.SetBound(false);
    if (param.IsNull()) param.SetDataType(ftInteger);
  }
}

void TKRVQuery::GetDetailLinkFields(std::vector<TKRVField*>& masterFields, std::vector<TKRVField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  TKRVCustomDataSet* master = FDataLink->DataSet();
  if (!master) return;
  for (int i = 0; i < FParams.Count(); ++i) {
    TKRVField* masterField = master->FindField(FParams[i].Name());
    if (!masterField) continue;
    masterFields.push_back(masterField);
    if (TKRVField* own = FindField(FParams[i].Name())) detailFields.push_back(own);
  }
}

// ---------------------------------------------------------------- text

std::string TKRVQuery::SQLText() const { return FSQLText; }

void TKRVQuery::SetSQL(const std::string& text) { SetSQL(SplitLines(text)); }

void TKRVQuery::SetSQL(const TKRVStringList& lines) {
  if (lines == FSQL) return;
  CloseDataSet();
  Data.clear();
  FSQL = lines;
  FSQLText.clear();
  for (const auto& line : FSQL) FSQLText += line + "\r\n";
  const std::string& text = FSQLText;
  if (!ParamCheck) {
    FParsedText = text;
    return;
  }
  TKRVParams fresh;
  std::string parsed = fresh.ParseSQL(ReplaceAll(text, kQuotedColon, kCutColon), false);
  FParsedText = ReplaceAll(parsed, kCutColon, kQuotedColon);
  // The parameters are the names the lexer reads from the markers when the
  // text runs, in each form it reads them, so that every marker of the text
  // finds its parameter. Every marker starts with a colon: a text without
  // one has none to read.
  if (text.find(':') != std::string::npos)
    TKRVLexer::MarkerNames(text, [&fresh](std::string_view name) {
      if (!fresh.FindParam(name)) fresh.CreateParam(ftUnknown, std::string(name));
    });
  fresh.AssignValues(FParams);
  FParams.Clear();
  FParams.TakeFrom(fresh);
}

// ---------------------------------------------------------------- preparing

void TKRVQuery::SetPrepared(bool value) {
  if (Cursor()) {
    if (value) KRVRaise(gClientMessages, 30141);
    DestroyCursor();
  }
  if (value == Prepared()) return;
  if (value) {
    FSavedRowsAffected = -1;
    FNoResult = true;
    const std::string& text = FSQLText;
    if (text.size() < 2) KRVRaise(gClientMessages, 30142);
    // The processor of the last run may have been kept.
    std::unique_ptr<TKRVSQLProcessor> processor;
    if (FKeptTable && FKeptTable->Processor && FKeptTable->Processor->SQLText() == text)
      processor = std::move(FKeptTable->Processor);
    else if (FIdleProcessor && FIdleProcessor->SQLText() == text)
      processor = std::move(FIdleProcessor);
    else
      processor = std::make_unique<TKRVLocalSQLProcessor>(this);
    FIdleProcessor.reset();
    FRunDone = false;
    processor->RequestLive = RequestLive;
    processor->InMemory = InMemory();
    processor->SetSQLText(text);
    FProcessor = std::move(processor);
  } else {
    if (FNoResult) FSavedRowsAffected = static_cast<int32_t>(FProcessor->RowsAffected);
    // A run without a result inside a transaction leaves its processor with
    // the kept table, for the next run of the same text.
    if (FKeptTable && FNoResult) {
      FKeptTable->Processor = std::move(FProcessor);
      FKeptTable->ProcessorRunDone = FRunDone;
    } else if (FRunDone && FProcessor->CanRunAgain()) {
      // Kept for the next run of the text, holding no result and no table.
      FProcessor->Park();
      FIdleProcessor = std::move(FProcessor);
    } else {
      FProcessor.reset();
    }
  }
}

void TKRVQuery::UnPrepare() {
  SetPrepared(false);
  FIdleProcessor.reset();
  SetDBFlag(1, false);
}

int32_t TKRVQuery::RowsAffected() const {
  return FProcessor ? static_cast<int32_t>(FProcessor->RowsAffected) : FSavedRowsAffected;
}

void TKRVQuery::CloseDataSet() {
  Close();
  SetPrepared(false);
  FIdleProcessor.reset();
  ReleaseKeptTable();
}

void TKRVQuery::DatabaseFlagsChanged(bool inUse) {
  if (!inUse && Prepared()) SetPrepared(false);
}

// ---------------------------------------------------------------- running

void TKRVQuery::CopyParams() {
  TKRVSQLParams& target = FProcessor->Params;
  // A processor run again has the list already: the same names in the same
  // order, each cleared to a new parameter's state before it takes a value.
  bool same = target.Count() == FParams.Count();
  for (int i = 0; same && i < FParams.Count(); ++i) same = target.Items(i)->Name == FParams[i].Name();
  if (!same) target.Clear();
  for (int i = 0; i < FParams.Count(); ++i) {
    const TKRVParam& source = FParams[i];
    TKRVSQLParam* param = same ? target.Items(i) : target.AddParam();
    if (!same) param->Name = source.Name();
    // Cleared once, straight to the type it takes (a new parameter's state
    // for one without a type). A value of the type it holds already needs
    // no clearing first: every setter drops the old bytes, or writes over
    // them in place when the new value has their type and size.
    const bool typed = source.DataType() != ftUnknown;
    const uint8_t type = typed ? AdvancedTypeToBaseType(FieldTypeToAdvancedType(source.DataType())) : 0;
    const bool valued = typed && !source.IsNull();
    if ((same || typed) && !(same && valued && param->DataType() == type && SetsOverValue(source.DataType())))
      param->Clear(type);
    if (valued) CopyParamValue(source, *param);
  }
}

TKRVCursor* TKRVQuery::ExecuteQuery(bool withResult) {
  if (FSQL.empty()) KRVRaise(gClientMessages, 20034);
  SetPrepared(true);
  if (DataSource()) SetParamsFromDataSource();
  if (FParams.Count() > 0) CopyParams();
  TKRVCursor* result = nullptr;
  if (withResult) {
    result = FProcessor->Execute();
    if (result) result->ProjectionFlag = true;
    ReadOnly = FProcessor->ReadOnly || (Database() && Database()->ReadOnly());
  } else {
    FProcessor->ExecuteNoResult();
  }
  FNoResult = result == nullptr;
  FRunDone = true;
  return result;
}

void TKRVQuery::ExecSQL() {
  CheckInactive();
  SetDBFlag(2, true);
  try {
    ExecuteQuery(false);
  } catch (...) {
    SetDBFlag(2, false);
    throw;
  }
  SetDBFlag(2, false);
}

void TKRVQuery::OpenCursor(bool infoQuery) {
  if (DatabaseName().empty()) KRVDatabaseError("DatabaseName property is blank", this);
  if (!SharedCursor()) {
    // Holds the database while the statements run.
    SetDBFlag(0, true);
    // No wait windows or prompts while the statements run.
    TKRVDatabase* database = Database();
    const bool silent = database && database->SilentMode;
    if (database) database->SilentMode = true;
    try {
      SetSharedCursor(ExecuteQuery(true));
    } catch (...) {
      if (database) database->SilentMode = silent;
      SetDBFlag(0, false);  // the last flag: unprepares
      throw;
    }
    if (database) database->SilentMode = silent;
  }
  TKRVDataSet::OpenCursor(infoQuery);
}

void TKRVQuery::InternalRefresh() {
  if (ReadOnly) {
    Close();
    Open();
    return;
  }
  TKRVDataSet::InternalRefresh();
}

// ---------------------------------------------------------------- database

TKRVBaseSession* TKRVQuery::DatabaseSession() {
  TKRVBaseSession* session = DBSession();
  if (!session) KRVDatabaseError("Cannot perform this operation on a closed database", this);
  return session;
}
