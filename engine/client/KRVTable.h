// TKRVTable: the engine's table component, a dataset over one named table
// of a database through a local cursor.
//
// Until the database component joins, the engine session the table works in
// is given directly (EngineSession); DatabaseName is still required to open.
#pragma once

#include <memory>
#include <string>

#include "engine/client/KRVDataSetCore.h"

class TKRVBaseSession;

class TKRVTable : public TKRVDataSet {
 public:
  explicit TKRVTable(TKRVComponent* owner = nullptr) : TKRVDataSet(owner) {}
  ~TKRVTable() override;

  const std::string& TableName() const { return FTableName; }
  // Only while closed.
  void SetTableName(const std::string& value);
  const std::string& IndexName() const { return FIndexName; }
  // While open: switches the cursor to the index (10325 for an unknown name)
  // and reads the window again from the first record.
  void SetIndexName(const std::string& value);

  TKRVBaseSession* EngineSession = nullptr;  // not owned

 protected:
  std::unique_ptr<TKRVCursor> CreateCursor() override;

 private:
  std::string FTableName;
  std::string FIndexName;
};
