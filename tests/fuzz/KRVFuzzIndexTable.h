// The record index of the record-index fuzz target and its seed: an index
// on (NAME STRING(30) cut to 20 characters, case-insensitive; ID
// descending) over 40 records of a model table, pages in a map.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "KRVModelTable.h"

namespace krvfuzz {

using krvtest::TModelTable;

constexpr uint16_t kIndexPageSize = 512;
constexpr int32_t kIndexRecords = 40;

// Names sharing their first 20 characters in both cases, so the cut column
// needs the full values.
inline std::string NameOf(int32_t i) {
  std::string prefix = i % 2 ? "Provider Claim Payer" : "PROVIDER claim payer";
  return prefix + static_cast<char>('a' + i % 7) + std::to_string(i);
}

struct TTable {
  krvtest::TModelTableServices Services;
  krvtest::TFakeSession Session;
  krvtest::TFakeDatabaseData Database;
  krvtest::TMapPageManager Pages{kIndexPageSize};
  TModelTable* Table = nullptr;
  krvtest::TTableCursor Cursor;

  TTable() {
    Session.SessionID = 0;
    Table = new TModelTable(&Database, &Pages);
    Database.AddTableData(Table);
    Table->AddField("ID", aftInteger, 0);
    Table->AddField("NAME", aftString, 30);
    Table->Open();
    Cursor.Session = &Session;
    Cursor.Attach(Table);
    Cursor.RecordBuffer = Cursor.AllocRecordBuffer();
  }
  ~TTable() { Cursor.FreeRecordBuffer(Cursor.RecordBuffer); }

  const TKRVFieldDef& Field(int32_t i) const { return *Table->FieldManager->FieldDefs.GetFieldDef(i); }
  void SetRecord(uint8_t* buffer, int32_t id, const std::string& name) {
    Cursor.InitRecordBuffer(buffer, false);
    buffer[0] = 0;
    KRVPutI32LE(buffer + Field(0).Offset, id);
    std::string cut = name.substr(0, 30);
    std::memcpy(buffer + Field(1).Offset, cut.c_str(), cut.size() + 1);
  }
  // The records, straight into the record manager (ids 1..40).
  void AddRecords() {
    for (int32_t i = 0; i < kIndexRecords; ++i) {
      SetRecord(Cursor.RecordBuffer, i, NameOf(i));
      TKRVRecordID id;
      Table->RecordManager->InsertRecord(0, Cursor.RecordBuffer, id);
      Table->RowLimit = id.PageNo + 1;
    }
  }
};

// The index as built on good pages: its definitions and stored pages.
struct TTemplate {
  TKRVIndexDefs Defs;
  int32_t IndexId = -1;
  std::map<int32_t, std::vector<uint8_t>> Stored;
};

inline const TTemplate& Template() {
  static const TTemplate* built = [] {
    auto* t = new TTemplate;
    TTable table;
    table.AddRecords();
    TKRVIndexDef def;
    def.Name = "BY_NAME";
    def.SetColumns({"NAME", "ID"}, {"ASC", "DESC"}, {"NO_CASE", "CASE"});
    table.Table->AddIndex(def, table.Cursor);
    table.Pages.ApplyChanges(0);
    t->IndexId = def.ObjectID;
    t->Defs.Assign(table.Table->IndexManager->IndexDefs());
    t->Stored = table.Pages.Stored;
    return t;
  }();
  return *built;
}

}  // namespace krvfuzz
