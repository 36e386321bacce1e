/*
 * Supplies the last auto-increment value of a table column to the SQL expression nodes.
 * Registration hands over a factory; each source it makes opens its own read-only table, looks up
 * the column and keeps the table open for later LastValue calls.
 */
#include "engine/sql/KRVAutoincSource.h"

#include <memory>
#include <string>

#include "engine/client/KRVAdvDefs.h"
#include "engine/client/KRVTable.h"
#include "engine/sql/KRVExprField.h"
#include "platform/KRVCodePage.h"

namespace {

class TTableAutoincSource : public TKRVAutoincSource {
 public:
  // Opens the table; FDataType stays 0 when it has no such field.
  TTableAutoincSource(const std::string& sessionName, const std::string& databaseName, const std::string& tableName,
                      const std::string& fieldName, bool inMemory, TKRVBaseSession* engineSession)
      : FFieldName(fieldName) {
    FTable.SetSessionName(sessionName);
    // Only a stored table is given the caller's engine session. Session, database and access mode
    // are all set before Open.
    if (!inMemory) FTable.EngineSession = engineSession;
    FTable.SetDatabaseName(databaseName);
    if (inMemory) FTable.SetInMemory(true);
    FTable.SetTableName(tableName);
    FTable.ReadOnly = true;
    FTable.Open();
    const std::string wanted = KRVAnsiUpperCase(fieldName);
    TKRVAdvFieldDefs& defs = FTable.AdvFieldDefs();
    // The name is matched without regard to case, and the search stops at the first hit.
    for (int32_t i = 0; i < defs.GetCount(); ++i) {
      if (KRVAnsiUpperCase(defs.GetItem(i)->Name) != wanted) continue;
      FDataType = defs.GetItem(i)->DataType;
      FFound = true;
      break;
    }
  }
  bool Found() const { return FFound; }
  TKRVAdvancedFieldType DataType() const override { return FDataType; }
  // The table is asked afresh on each call; nothing is cached here.
  int64_t LastValue() override { return FTable.GetLastAutoincValue(FFieldName); }

 private:
  // Held by value, so the table component lives exactly as long as the source.
  TKRVTable FTable;
  std::string FFieldName;
  TKRVAdvancedFieldType FDataType = 0;
  bool FFound = false;
};

std::unique_ptr<TKRVAutoincSource> OpenSource(const std::string& sessionName, const std::string& databaseName,
                                              const std::string& tableName, const std::string& fieldName,
                                              bool inMemory, TKRVBaseSession* engineSession) {
  auto source =
      std::make_unique<TTableAutoincSource>(sessionName, databaseName, tableName, fieldName, inMemory, engineSession);
  if (!source->Found()) return nullptr;  // the node raises 30337
  return source;
}

}  // namespace

void KRVRegisterTableAutoincSource() { KRVRegisterAutoincSource(&OpenSource); }

// Registering an empty factory puts nothing in the place of OpenSource.
void KRVUnregisterTableAutoincSource() { KRVRegisterAutoincSource({}); }
