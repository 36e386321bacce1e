// The table definition statements: CREATE, DROP, TRUNCATE, ALTER and RENAME
// TABLE. Their common base reads the table reference and a parenthesised
// list of column definitions (types from the SQL type table, nullability,
// defaults, value limits, auto-increment and BLOB settings) and index items;
// the statements then fill a table component's advanced definitions and
// call its CreateTable, DeleteTable, EmptyTable, RestructureTable,
// RenameField or RenameTable. Every error while running is raised again
// under the statement's own code (30248, 30250, 30265, 30491) with the
// message of the error that stopped it.
//
// Each statement makes its table (and, for a table of another database
// file, a connection) for one run and frees them at its end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/KRVMetaData.h"
#include "engine/foundation/KRVVariant.h"
#include "engine/sql/KRVSQLCommand.h"

class TKRVAdvFieldDef;
class TKRVAdvFieldDefs;
class TKRVTable;
struct TKRVSQLTableHandle;

// One column definition; only the attributes the statement gave (their
// Given flags) are copied into a table's definitions.
class TSQLFieldDef {
 public:
  std::string Name;
  uint8_t IfNotExists = 0;
  uint8_t TypeGiven = 0;
  uint8_t AdvancedType = 0;
  uint8_t SizeGiven = 0;
  int32_t Size = 0;
  uint8_t NullabilityGiven = 0;
  uint8_t NotNull = 0;
  uint8_t IncrementGiven = 0;
  int64_t Increment = 0;
  uint8_t InitialValueGiven = 0;
  int64_t InitialValue = 0;
  uint8_t MinValueGiven = 0;
  int64_t MinValue = 0;
  uint8_t MaxValueGiven = 0;
  int64_t MaxValue = 0;
  // MINVALUE 0 / MAXVALUE 0 written as such (not NOMINVALUE): a table keeps
  // a counter's bound of 0 as none, so where that reads otherwise the
  // statement refuses it (CheckZeroCounterBounds).
  uint8_t MinValueZero = 0;
  uint8_t MaxValueZero = 0;
  uint8_t CycledGiven = 0;
  uint8_t Cycled = 0;
  uint8_t BlobBlockSizeGiven = 0;
  int32_t BlobBlockSize = 0;
  uint8_t BlobCompressionAlgorithmGiven = 0;
  uint8_t BlobCompressionAlgorithm = 0;  // 0 NONE, 1 ZLIB, 2 BZIP, 3 PPM
  uint8_t BlobCompressionModeGiven = 0;
  uint8_t BlobCompressionMode = 0;
  uint8_t DefaultGiven = 0;
  TKRVVariant DefaultValue;
  uint8_t MinimumGiven = 0;
  TKRVVariant Minimum;  // the column's lowest allowed value
  uint8_t MaximumGiven = 0;
  TKRVVariant Maximum;
};

class TSQLFieldDefs {
 public:
  TSQLFieldDef* Add();
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TSQLFieldDef* Items(int32_t index) const { return FItems.at(static_cast<size_t>(index)).get(); }

 private:
  std::vector<std::unique_ptr<TSQLFieldDef>> FItems;
};

struct TKRVIndexField {
  std::string Name;
  uint8_t Descending = 0;
  uint8_t CaseInsensitive = 0;
};

struct TKRVIndexItem {
  std::string Name;  // empty when none was given
  uint8_t Unique = 0;
  uint8_t Primary = 0;
  std::vector<TKRVIndexField> Fields;
};

// The index definition name of an item: its own, or "C_PK" (primary),
// "C_Unique" (unique) or "i", then "$" and each column name (C_PK$ID, i$A$B).
std::string KRVIndexItemName(const TKRVIndexItem& item);

class TKRVDDLTableManipulation : public TKRVSQLCommand {
 public:
  using TKRVSQLCommand::TKRVSQLCommand;
  ~TKRVDDLTableManipulation() override;
  // Checks the end of the statement: 30246 for a token after the current
  // one.
  void Parse() override;

  std::string Password;
  std::string DatabaseName;  // a database file
  std::string TableName;
  std::string Alias;
  TSQLFieldDefs Columns;
  std::vector<TKRVIndexItem> IndexItems;
  // MEMORY is kept in Flag.

 protected:
  // ParseTableName from the current token.
  void ParseTable();
  // `(` item {, item} `)` after the current token; leaves the cursor on
  // the `)`.
  void ParseColumnDefinitions();
  void CheckStatementEnd();
  // A table component for the statement's table (not opened); with
  // `withColumns` its advanced field definitions are one per column
  // definition.
  void MakeTable(TKRVQuery& query, TKRVSQLTableHandle& handle, bool withColumns);
  // Copies the attributes `source` gave onto `target`.
  static void CopyColumnDefinition(TKRVAdvFieldDef& target, const TSQLFieldDef& source);
  // A default, minimum or maximum a column cannot hold is refused as a
  // value is: 30051 naming the column and the value
  // (TKRVTable::CheckColumnValues), raised as it is, where the statement's
  // other errors are wrapped in its own code.
  static void CheckColumnValues(const TKRVAdvFieldDefs& defs);
  // A counter's MINVALUE 0 or MAXVALUE 0 the statement wrote, checked on
  // the column's definition in `defs` (what MODIFY keeps counted). A table
  // keeps 0 as no bound, the type's own, so MAXVALUE 0 raises 30630
  // "Autoinc field '%s': MAXVALUE 0 cannot be kept, ..." (30594 under a
  // MINVALUE above 0); MINVALUE 0 raises 30630 where the counter counts down
  // or starts below 0 (30594 above a MAXVALUE below 0), and is taken where
  // no minimum hands out the same ids.
  void CheckZeroCounterBounds(const TKRVAdvFieldDefs& defs) const;
  // The table's creation and restructure index definitions := one per
  // index item.
  void BuildIndexDefinitions(TKRVTable& table) const;
  // Adds the index items to the restructure index definitions the table
  // has (an item replaces an index of its name, a primary key the primary
  // index), keeping every other index.
  void MergeIndexDefinitions(TKRVTable& table) const;

 private:
  void ParseColumnItem();
  void ParseColumn(TSQLFieldDef& def);
  void ParseType(TSQLFieldDef& def);
  void ParseAutoincOptions(TSQLFieldDef& def);
  void ParseColumnOptions(TSQLFieldDef& def);
  void ParseDefault(TSQLFieldDef& def);
  // An optional index name, then `(` columns `)`; the cursor on the `)`.
  void ParseIndexItem(TKRVIndexItem& item, bool nameAllowed);
  void ParseIndexColumns(TKRVIndexItem& item);
  // A signed integer from the next token(s); `code` when it is none,
  // `convertCode` when its text does not convert.
  int64_t ReadInteger(int32_t code, int32_t convertCode, int32_t endCode);
};

class TKRVDDLCreateTable : public TKRVDDLTableManipulation {
 public:
  using TKRVDDLTableManipulation::TKRVDDLTableManipulation;
  void Parse() override;
  void Execute(TKRVQuery* query, bool getResult, bool requestLive, bool& readOnly, TKRVAO* outer1,
               TKRVCursor* outer2) override;
  uint8_t IfNotExists = 0;
};

class TKRVDDLDropTable : public TKRVDDLTableManipulation {
 public:
  using TKRVDDLTableManipulation::TKRVDDLTableManipulation;
  void Parse() override;
  void Execute(TKRVQuery* query, bool getResult, bool requestLive, bool& readOnly, TKRVAO* outer1,
               TKRVCursor* outer2) override;
};

class TKRVDDLTruncateTable : public TKRVDDLTableManipulation {
 public:
  using TKRVDDLTableManipulation::TKRVDDLTableManipulation;
  void Parse() override;
  void Execute(TKRVQuery* query, bool getResult, bool requestLive, bool& readOnly, TKRVAO* outer1,
               TKRVCursor* outer2) override;
};

class TKRVDDLAlterTable : public TKRVDDLTableManipulation {
 public:
  enum : uint8_t { kAdd = 0, kDrop = 1, kModify = 2, kRenameColumn = 3, kRenameTo = 4 };
  using TKRVDDLTableManipulation::TKRVDDLTableManipulation;
  void Parse() override;
  void Execute(TKRVQuery* query, bool getResult, bool requestLive, bool& readOnly, TKRVAO* outer1,
               TKRVCursor* outer2) override;

  uint8_t Action = kAdd;
  TKRVStringList DropNames;
  std::string OldColumnName;
  std::string NewColumnName;
  std::string NewTableName;

 protected:
  // ADD, DROP and MODIFY: the table's restructure definitions edited; false
  // for the actions that restructure nothing.
  bool EditDefinitions(TKRVTable& table);
  // The table rebuilt to its restructure definitions; 30347 with the log
  // when that fails.
  static void Restructure(TKRVTable& table);
};

// RENAME [TABLE] old TO new; starts at the table name.
class TKRVDDLRenameTable : public TKRVDDLAlterTable {
 public:
  using TKRVDDLAlterTable::TKRVDDLAlterTable;
  void Parse() override;
};
