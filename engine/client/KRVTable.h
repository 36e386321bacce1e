// TKRVTable: the engine's table component, a dataset over one named table
// of a database through a local cursor. It chooses the index by name or by
// field list, keeps ranges and key searches in the dataset's key buffers,
// follows a master dataset through a range on its current index, and offers
// the table operations (create, delete, empty, rename).
//
// The table works in the engine session of the database component its
// DatabaseName names in its session component, or in an engine session given
// directly (EngineSession); DatabaseName is required to open. A table of
// "MEMORY" or "TEMP" whose EngineSession is not on that database works in a
// session of its own on it (made on first use, kept while the table lives),
// as the implicit database component would.
//
// Ranges: both ends inclusive; the key buffers hold the values in the
// record layout, edited in set-key state through the fields (only index
// fields may be set). A detail table (MasterSource, MasterFields) puts its
// first index fields equal to the master's fields.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/KRVAdvDefs.h"
#include "engine/client/KRVDataSetCore.h"

class TKRVBaseSession;
class TKRVDataSource;
class TKRVLocalSession;
class TKRVMasterDataLink;

// Export options a form may store with a table; kept and copied, read by no
// operation.
struct TKRVExportToSqlOptions {
  bool Structure = true;
  bool AddDropTable = true;
  bool BlobSettings = false;
  bool Data = false;
  bool FieldNamesInInserts = false;
  void Assign(const TKRVExportToSqlOptions& source) { *this = source; }
};

// Progress of a table copy: the source dataset, the percentage done;
// setting `continueCopy` false stops the copy.
using TKRVProgressEvent = std::function<void(TKRVCustomDataSet& sender, int percentDone, bool& continueCopy)>;

// The record copier of import, copy and restructure: every record of
// `source` from the first is inserted into `dest`, fields matched by name
// (or, with `matchByObjectId` and two tables, by the object ids of the
// source's advanced field definitions in the source's restructure
// definitions). Each problem appends one line to `log`; without
// `ignoreErrors` the first one is raised after its line is written. The
// source returns to its record. `batch` (when given) is called before the
// first record and after every `batchSize` records with true, at the end
// with false (import locks the table object per batch through it).
bool KRVCopyRecords(TKRVCustomDataSet* owner, TKRVCustomDataSet& source, TKRVCustomDataSet& dest,
                    int32_t progressStart, int32_t progressEnd, const TKRVProgressEvent& onProgress,
                    bool matchByObjectId, bool ignoreErrors, bool& continueCopy, std::string& log,
                    const std::function<void(bool)>& batch = {}, int32_t batchSize = 100);

class TKRVTable : public TKRVDataSet {
 public:
  explicit TKRVTable(TKRVComponent* owner = nullptr);
  ~TKRVTable() override;

  const std::string& TableName() const { return FTableName; }
  // Only while closed.
  void SetTableName(const std::string& value);
  // One of the two is in force: IndexName reads empty while an index field
  // list is set, IndexFieldNames while an index name is. While open the
  // cursor switches to the index (10325 for an unknown name; a field list
  // without an index: "No index for fields '%s'"), the master range is
  // applied again and the window is read from the first record.
  std::string IndexName() const { return FFieldsIndex ? std::string() : FIndexName; }
  void SetIndexName(const std::string& value);
  std::string IndexFieldNames() const { return FFieldsIndex ? FIndexName : std::string(); }
  void SetIndexFieldNames(const std::string& value);
  bool Exclusive = false;
  // For an open that only reads a few records and closes again (under
  // several users): the table's read lock is taken at the open and held to
  // the close, so that the open and every read in between lock the table in
  // the file once. Writers elsewhere wait for the close instead of for each
  // read. Read when the table opens.
  bool HoldReadWhileOpen = false;
  // A table of the temporary database: setting it true (closed only) sets
  // DatabaseName to "TEMP". A temporary or in-memory table with field
  // definitions (platform or advanced) is made on its first open.
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool value);
  // The table's own disable-temporary-files setting (the SQL engine sets it
  // for its temporary tables); an in-memory table always disables them.
  bool DisableTempFiles = false;
  // The field and index definitions are the component's own, to be kept
  // with it: set when a program changes FieldDefs or IndexDefs (Add, Clear,
  // Assign), not when the table fills them from the stored table.
  bool StoreDefs = false;
  void DefChanged() override { StoreDefs = true; }
  TKRVExportToSqlOptions ExportToSqlOptions;
  // Cursor operations for the SQL engine on the open table (no cursor:
  // 10311, 10514, 10319). SetIndexByFieldNames finds or makes the index for
  // the fields and makes it the table's index; UseIndexOf takes another
  // open table's index and key field count.
  void CreateIndexForFields(const TKRVStringList& fieldNames, const TKRVStringList& directions,
                            const TKRVStringList& caseModes, std::string& indexName, bool& created);
  bool IndexExistsForFields(const TKRVStringList& fieldNames, const TKRVStringList& directions,
                            const TKRVStringList& caseModes);
  void SetIndexByFieldNames(const TKRVStringList& fieldNames, const TKRVStringList& directions,
                            const TKRVStringList& caseModes);
  void UseIndexOf(TKRVDataSet& other);
  // The last auto-increment value this session was given for the field.
  int64_t GetLastAutoincValue(const std::string& fieldName);

  // ---- master-detail
  TKRVDataSource* MasterSource() const;
  // "Circular datalinks are not allowed" for a source leading back here.
  void SetMasterSource(TKRVDataSource* source);
  const std::string& MasterFields() const;
  void SetMasterFields(const std::string& value);
  TKRVDataSource* GetDataSource() override { return MasterSource(); }

  // ---- ranges and keys
  void SetKey();
  void EditKey();
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  void ApplyRange();
  void CancelRange();
  // SetRangeStart, the values into the index fields in order, SetRangeEnd
  // likewise, ApplyRange.
  void SetRange(const std::vector<TKRVPlatformVariant>& startValues,
                const std::vector<TKRVPlatformVariant>& endValues);
  // For the SQL engine's joins: goes to the first record whose first
  // values.size() fields of the current index equal `values` (converted in
  // place to the fields' types), as FindKey does without the fields. False,
  // the position undefined, when there is none or a value does not fit its
  // field (no record can hold it then).
  bool FindKeyValues(std::vector<TKRVVariant>& values);
  // The first record whose index fields equal the key (GotoKey) or, failing
  // that, come first after it (GotoNearest).
  bool GotoKey();
  void GotoNearest();
  bool FindKey(const std::vector<TKRVPlatformVariant>& keyValues);
  // Open, then FindKey, without first reading the record an open lands on
  // (OpenUnread): where the key finds no record the table stands on its
  // first record, as after Open and a FindKey that failed.
  bool OpenOnKey(const std::vector<TKRVPlatformVariant>& keyValues);
  void FindNearest(const std::vector<TKRVPlatformVariant>& keyValues);
  // In set-key state Post keeps the key, Cancel restores the one before.
  void Post() override;
  void Cancel() override;

  // ---- definitions and table operations
  // FieldDefs from the open cursor, or, closed, from a cursor opened for the
  // question (usage flag 4).
  void InitFieldDefs() override;
  // The advanced definitions: the source of CreateTable when filled (the
  // SQL engine fills them), else made from FieldDefs and IndexDefs.
  TKRVAdvFieldDefs& AdvFieldDefs() {
    SettleRestructureFieldDefs();
    return *FAdvFieldDefs;
  }
  // Reading leaves the restructure copy for later.
  const TKRVAdvFieldDefs& AdvFieldDefs() const {
    SettleAdvFieldDefs();
    return *FAdvFieldDefs;
  }
  TKRVAdvIndexDefs& AdvIndexDefs() {
    SettleAdvIndexDefs();
    return *FAdvIndexDefs;
  }
  // False: after Close the table keeps no advanced or restructure index
  // definitions from its last open (empty lists), for an owner that
  // discards the closed table and never asked for them.
  bool IndexDefsAfterClose = true;
  // Inside a transaction CreateTable (20182), DeleteTable (20183),
  // RenameTable (20181), RenameField (20179), AddIndex (20175) and
  // DeleteIndex (20177) are refused: "Cannot perform '%s' operation on a
  // database in transaction".
  // CreateTable: closed table; refuses (20411 "Table %s already exists") a
  // table that exists instead of replacing it; definition errors 30499
  // (no name), 30453 (string or bytes size 0 or less), 20257 (BLOB
  // compression level outside 1..9).
  void CreateTable();
  // Closes the table first when open.
  void DeleteTable();
  // Closed table; refused (20412) inside a transaction: emptying is not
  // part of a transaction and could not be rolled back.
  void EmptyTable();
  void RenameTable(const std::string& newName);
  // Closed table; opens it exclusively for the rename.
  void RenameField(const std::string& oldName, const std::string& newName);
  // Open (browse) or closed. 20046 empty name, 20047 empty field list,
  // 20228 when the exclusive table lock is not granted.
  void AddIndex(const std::string& name, const std::string& fields, TKRVIndexOptions options,
                const std::string& descFields = {}, const std::string& caseInsFields = {});
  void DeleteIndex(const std::string& name);
  // False for a blank DatabaseName, without session and on any error.
  bool Exists();
  // Opens the (closed) table once with repair on open, so that the disk
  // engine rebuilds its record page index, and closes it again (usage flag
  // 11). Used by the copy of a whole database.
  void OpenForRepair();
  // On a new record: every BLOB or memo field with a default (wide memos
  // not: the text is single-byte) gets the
  // default's text (a default expression evaluated; its text when that
  // fails) through a write stream. DoOnNewRecord calls it.
  void SetBlobDefaults();

  // ---- the provider seam (KRVProviderSupport.h)
  std::string PSGetTableName() override { return TableName(); }
  // A non-empty text becomes TableName.
  void PSSetCommandText(const std::string& text) override;
  // The index of IndexName, else the one for IndexFieldNames, when all its
  // fields are fields of this dataset; else the first primary index whose
  // fields all are, else the first unique one; nullptr when none.
  std::unique_ptr<TKRVDataIndexDef> PSGetDefaultOrder() override;
  // The framework's answer; when that is empty and the table exists, the
  // fields of its first unique index whose fields are all fields of this
  // dataset (any unique index when it has no fields), else every field
  // name, ";" between.
  std::string PSGetKeyFields() override;
  // With parameters: opens, and the range runs from and to their values (a
  // named parameter into the field of its name, an unnamed one into the
  // index field at its position); without: cancels the range when open.
  // The records are read again (PSReset) before the range is set, so that
  // the reset's reopen keeps it.
  void PSSetParams(const TKRVParams& params) override;

  // ---- import and restructure
  // The target structure of RestructureTable: after open a copy of the
  // table's advanced definitions (each field with its object id); callers
  // edit them while the table is closed.
  TKRVAdvFieldDefs& RestructureFieldDefs() {
    SettleRestructureFieldDefs();
    return *FRestructureFieldDefs;
  }
  TKRVAdvIndexDefs& RestructureIndexDefs() {
    SettleAdvIndexDefs();
    return *FRestructureIndexDefs;
  }
  // Builds this (closed) table from `source`'s structure and copies its
  // records; true when nothing was logged. Create and copy errors go to
  // the log. The table object's lock is held per batch of records, never
  // across the whole import.
  bool ImportTable(TKRVCustomDataSet& source, std::string& log, const TKRVDataIndexDefs* sourceIndexDefs = nullptr);
  // Gives this (closed) table the restructure definitions as one step: the
  // new table is made and filled under a scratch name
  // (KRVIsScratchTableName) while this one stays open exclusively, and only
  // after every record was copied and counted do the two trade names, in
  // one change of the file; the old table, now under the scratch name, is
  // deleted then. The new table stays open exclusively from its making to
  // the trade, so that no other process's clean-up of the scratch tables
  // of ALTERs whose process died (TKRVLocalSession's connect) takes it
  // meanwhile. Any failure before the trade leaves this table whole
  // under its name and needs no write to do so; a scratch table that
  // cannot be deleted stays unlisted until the next open deletes it. 20180
  // inside a transaction.
  bool RestructureTable(std::string& log);
  // Raises 30051 "Cannot cast from '%s' to '%s' (FieldName='%s', Value='%s')"
  // naming the column and the value when the column of `def` cannot hold
  // its default value or its minimum or maximum (a number beyond a narrow
  // type's range, text that reads as no value of the type; an expression
  // default by the value it has now), as CreateTable does; any other fault
  // of these values is left to CreateTable. Also refuses, as CreateTable
  // does, what the three checks below refuse.
  static void CheckColumnValues(const TKRVAdvFieldDef& def);
  // A text default longer than its BYTES or VARBYTES column (an expression
  // default by its value now) raises 30051 naming the column and the value,
  // as an INSERT of that text is refused; a text that fits is left to the
  // conversion, which refuses text for these types (30052).
  static void CheckBytesDefault(const TKRVAdvFieldDef& def);
  // A counter's bounds: a start its type cannot hold, or a MAXVALUE below
  // its type's bottom, raises 30051 naming the column and the value; a
  // MINVALUE above the MAXVALUE (above the type's top when that is lower)
  // raises 30594 "Autoinc field '%s': MINVALUE %s lies above MAXVALUE %s;
  // ...". A MAXVALUE above the type's top, or a MINVALUE below its bottom,
  // counts as the type's own (the counter stops or restarts there), and so
  // does a bound of 0, which a table keeps as none.
  static void CheckCounterBounds(const TKRVAdvFieldDef& def);
  // A column check whose MINVALUE lies above its MAXVALUE (each taken as a
  // value of the column's type, compared as the check compares them), which
  // no value but NULL could pass, raises 30614 "Field '%s': MINVALUE %s lies
  // above MAXVALUE %s, so no value but NULL can be stored; ...".
  static void CheckColumnRange(const TKRVAdvFieldDef& def);

  // Copies this table with its records into a new table `newTableName`:
  // of this table's database when `destDatabaseFileName` is empty, of the
  // memory database for "MEMORY", else of that database file, opened with
  // `destPassword` for the copy (the new table takes the restructure
  // definitions; indexes when `copyIndexes`). 30447 into itself, 20297 for a
  // field definition without field, 30448 (10515 in the memory database)
  // for an existing table without `overwrite`, 30450 when the create fails,
  // and the error of a destination file that cannot be opened; with
  // `ignoreErrors` these go to the log and the answer is false. True once
  // the records were copied (their problems are in the log and in
  // `continueCopy`). A copy that raises or is stopped takes its new table
  // away again, so no part-filled table is left. Leaves this table as it
  // was, on its record.
  bool CopyTable(const std::string& newTableName, std::string& log, int32_t progressStart, int32_t progressEnd,
                 bool copyIndexes, bool overwrite, bool ignoreErrors, const std::string& destPassword,
                 const std::string& destDatabaseFileName, bool& continueCopy);
  // The copy within this table's database.
  bool CopyTable(const std::string& newTableName, std::string& log, int32_t progressStart, int32_t progressEnd,
                 bool copyIndexes, bool overwrite, bool ignoreErrors, bool& continueCopy);

  // Before, progress and after of import, copy and restructure: the events
  // when assigned; otherwise a wait window ("Import Table...", "Copy
  // Table...", "Restructure Table...") with its Abort, except for a
  // temporary table or while another wait window is up.
  TNotifyEvent BeforeImport, AfterImport, BeforeRestructure, AfterRestructure, BeforeCopy, AfterCopy;
  TKRVProgressEvent OnImportProgress, OnRestructureProgress, OnCopyProgress;
  // Kept so that forms which set them load; never called.
  TNotifyEvent BeforeExport, AfterExport, BeforeBatchMove, AfterBatchMove;
  TKRVProgressEvent OnExportProgress, OnBatchMoveProgress;

 protected:
  std::unique_ptr<TKRVCursor> CreateCursor() override;
  void CursorOpened() override;
  void InternalClose() override;
  void DoOnNewRecord() override;
  // IndexDefs (and the advanced and restructure index definitions) from the
  // open cursor or one opened for the question (usage flag 5).
  void UpdateIndexDefs() override;
  // The index definitions are marked stale: they were read from the table
  // the old DatabaseName, SessionName or TableName named.
  void PropertyChanged() override;

 private:
  // The session the table works in: EngineSession, or the table's own on
  // "MEMORY" / "TEMP" (see above); nullptr when there is none.
  TKRVBaseSession* TableSession();
  struct TCopyDestination;
  // The destination of CopyTable; the connect error of a file passes on.
  std::unique_ptr<TCopyDestination> ConnectCopyDestination(const std::string& fileName, const std::string& password);
  // A fresh cursor on this table, not opened.
  std::unique_ptr<TKRVCursor> NewCursor();
  void SetIndex(const std::string& value, bool fieldsIndex);
  // The index name that the index name or field list stands for.
  std::string ResolveIndexName(TKRVCursor& cursor);
  void SetKeyBuffer(int which, bool clear);
  void PostKeyBuffer(bool commit);
  TKRVField* IndexField(int index) const;
  void SetKeyFields(int which, const std::vector<TKRVPlatformVariant>& values);
  void SetLinkRanges(const std::vector<TKRVField*>& masterFields);
  bool SetCursorRange();
  void ApplyMasterRange();
  void MasterChanged();
  void MasterDisabled();
  bool SearchKey(uint8_t searchOperator);
  void CheckTableOperation();
  // A table name starting with `prefix` that the session does not know.
  std::string UniqueTableName(const std::string& prefix);
  // Deletes the scratch table `fresh` of a restructure, which is closed;
  // false when the file refuses (it then stays for the next open).
  static bool DropScratch(TKRVTable& fresh);
  // Makes the scratch table `fresh` of a restructure and opens it
  // exclusively; false (the reason logged) when it could not be made.
  bool OpenNewScratch(TKRVTable& fresh, std::string& log);
  // The new table of a restructure, made and filled under a scratch name;
  // false (the reason logged, the table closed) when it could not be made
  // or filled whole. True leaves it open exclusively, its lock held for the
  // trade of names.
  bool FillScratch(TKRVTable& fresh, std::string& log);
  // The counters of the scratch table `fresh` (open) go on where this
  // table's (open) stood, so the next id after the restructure is the one
  // this table would have given: each counter of the restructure
  // definitions that was a counter here with the same start takes this
  // table's counter. `turned` false: the counters that count the same way
  // as here, set once `fresh` is filled. `turned` true: those a new
  // increment turns the other way, set before the copy, which then moves
  // each on past the ids the rows hold in its new direction, so that it
  // goes on from their far end (below the lowest counting down, above the
  // highest counting up) instead of back over them. A new counter, and one
  // given a new start, keep what the copy left: the start, moved on past
  // the ids the rows hold.
  void CarryAutoincCounters(TKRVTable& fresh, bool turned);
  void CheckNoTransaction(int32_t code, const char* operation);
  // Whether the table's database has a table of that name (the database
  // held for the question).
  bool SessionTableExists(const std::string& name);
  // A default or limit value of an advanced field definition in the field's
  // base type: empty text becomes NULL; an expression default stays text;
  // a value that does not convert raises the conversion's error. A default
  // or limit the column `fieldName` cannot hold raises 30051 naming the
  // column and the value (an expression default is evaluated once for the
  // test), never kept cut.
  static void NormaliseValue(TKRVVariant& value, TKRVBaseFieldType base, TKRVAdvancedFieldType type, bool isDefault,
                             const std::string& fieldName);
  // Makes the advanced, platform and engine definitions one consistent set.
  void PrepareDefinitions(TKRVFieldDefs& fields, TKRVIndexDefs& indexes, TKRVConstraintDefs& constraints);
  // Runs `work` on the open cursor or on a temporary one for the table.
  void WithCursor(const std::function<void(TKRVCursor&)>& work);
  // The restructure field definitions are copied from the advanced ones
  // only when somebody asks for either set: most opens never do. Every path
  // that reads or changes either set settles the copy first.
  void SettleRestructureFieldDefs() {
    if (!FRestructureFieldsPending) return;
    SettleAdvFieldDefs();
    FRestructureFieldDefs->Assign(*FAdvFieldDefs);
    FRestructureFieldsPending = false;
  }
  // The advanced field definitions are made from the definitions the last
  // open cursor had, when somebody asks for them: most opens never do. The
  // cursor's definitions are shared and copied before any change, so the
  // ones kept here stay as they were at the open, also after the close.
  void SettleAdvFieldDefs() const;

  // The advanced index definitions (and their restructure copy) are made
  // from the open cursor's when somebody asks for them, or when the table
  // closes (see IndexDefsAfterClose): most opens never do.
  void SettleAdvIndexDefs();

  std::string FTableName;
  std::string FIndexName;
  bool FFieldsIndex = false;
  std::unique_ptr<TKRVMasterDataLink> FMasterLink;
  std::unique_ptr<TKRVAdvFieldDefs> FAdvFieldDefs;
  // The last open cursor's definitions, until FAdvFieldDefs is made of them.
  mutable std::shared_ptr<const TKRVFieldDefs> FPendingProjection, FPendingTableFields;
  mutable std::shared_ptr<const TKRVConstraintDefs> FPendingConstraints;
  std::unique_ptr<TKRVAdvIndexDefs> FAdvIndexDefs;
  std::unique_ptr<TKRVAdvFieldDefs> FRestructureFieldDefs;
  // True from an open until the copy above is made.
  bool FRestructureFieldsPending = false;
  std::unique_ptr<TKRVAdvIndexDefs> FRestructureIndexDefs;
  // True from an open until the two index lists above are made.
  bool FAdvIndexesPending = false;
  TKRVDataSource* FMasterSource = nullptr;
  std::unique_ptr<TKRVLocalSession> FOwnSession;
  bool FTemporary = false;
  bool FRepairOnOpen = false;
  // The name CreateTable names unnamed constraints after, when not this
  // table's: a restructure's scratch table takes the name it will have.
  std::string FConstraintTableName;
};

// Whether a key search (FindKey, GotoKey, FindNearest) reads the record it
// finds while it holds the table, for the dataset to show (true, the
// default), instead of the dataset reading it again afterwards. Both show
// the same record; the flag is for comparing the two.
extern bool gKRVFoundRecordReadBySearch;
