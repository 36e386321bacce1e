#include "engine/client/KRVTable.h"

#include "engine/client/KRVLocalCursor.h"

TKRVTable::~TKRVTable() {
  try {
    Close();
  } catch (...) {
  }
}

void TKRVTable::SetTableName(const std::string& value) {
  CheckInactive();
  FTableName = value;
}

void TKRVTable::SetIndexName(const std::string& value) {
  if (!Active()) {
    FIndexName = value;
    return;
  }
  CheckBrowseMode();
  SwitchToIndex(value);
  FIndexName = value;
  First();
}

std::unique_ptr<TKRVCursor> TKRVTable::CreateCursor() {
  auto cursor = std::make_unique<TKRVLocalCursor>();
  cursor->Session = EngineSession;
  cursor->TableName = FTableName;
  cursor->ReadOnly = ReadOnly;
  cursor->InMemoryTable = InMemory();
  cursor->OpenTable(nullptr, nullptr, nullptr);
  cursor->InitFieldDefs();
  cursor->SetIndexName(FIndexName);
  return cursor;
}
