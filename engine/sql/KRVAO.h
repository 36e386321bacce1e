// TKRVAO: the relational operator, the common base of the operators a SELECT
// runs as (table leaves, joins, grouping, derived tables, set operators,
// row limits). The statement builds the tree bottom-up, places conditions,
// resolves the select list and sets ORDER BY, DISTINCT and TOP; `Open` on the
// root then materialises the tree bottom-up, each operator filling its own
// result table and freeing its inputs. The statement reads the root's
// result table.
//
// Two forms of rows. Pipelined (`First`, `Next`, `Eof`): the operator
// computes one output row at a time from its inputs. Materialised: once
// IsMaterialised is set the `Result*` forms answer from the result table.
// Parents only ever call the `Result*` forms.
//
// Columns are field links, numbered by their position. A link's value comes
// from exactly one source: its expression (computed column), else a data
// set field (a stored table for a leaf, the operator's own result table
// after materialisation), else an input operator's link. Hidden links are
// carried for joins and conditions; they get no result field and reading
// them as visible columns raises 10310.
//
// Result tables are tables of the temporary database, made through the
// table component (which reaches that database in a session of its own,
// outside the statement's transaction); they are deleted when the operator
// is freed. An
// error in `Open` leaves the tree partly materialised: freeing the tree
// deletes every result table made so far.
//
// An operator of its own: pass the inputs to the base constructor, add its
// links (AddInputLink passes a column of Left through), clear
// FIsMaterialised, and answer First/Next/Eof from the inputs' Result forms;
// Open then materialises it.
//
// Locks: nothing here holds a database or table-data lock across a
// result; every row is read and written through the data sets' own record
// operations. Not thread-safe: one tree is used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/KRVExpressionIntf.h"
#include "engine/foundation/KRVTypes.h"
#include "engine/foundation/KRVVariant.h"
#include "engine/sql/KRVExprField.h"

class TKRVCursor;
class TKRVLocalCursor;
class TKRVDataSet;
class TKRVTable;
class TKRVSQLExpression;

// Where a table leaf leaves its table component once it has closed it, for
// the next run of the same statement to open again instead of making a new
// one (see TKRVAO::ReturnTableWhenClosed).
struct TKRVClosedTableSlot {
  std::unique_ptr<TKRVTable> Table;
  ~TKRVClosedTableSlot();
};

// One output column of an operator.
struct TKRVFieldLink {
  // Unique within the operator (ignoring case) after MakeFieldNames; the
  // result table's field name.
  std::string FieldName;
  // The name shown to the user; empty until the select list is resolved.
  std::string DisplayName;
  TKRVAdvancedFieldType DataType = 0;
  int32_t Size = 0;
  uint8_t BlobCompressionAlgorithm = 0;
  uint8_t BlobCompressionLevel = 0;
  int32_t BlobBlockSize = 0;
  TKRVAO* SourceOperator = nullptr;     // not owned
  TKRVDataSet* SourceDataSet = nullptr;  // not owned
  bool Hidden = false;
  // Field number in SourceDataSet (table numbering) or link number of
  // SourceOperator.
  int32_t SourceFieldNo = -1;
  bool IsExpression = false;
  bool IsAggregate = false;
  // Owned while IsExpression is set.
  std::shared_ptr<TKRVSQLExpression> Expression;
  // The table column the link reads, kept when the operator materialises
  // and lets its inputs go, so that a qualified name (a.B of a correlated
  // subquery) still finds it: the table's name and alias and the column's
  // own name. Empty for a computed column.
  std::string OriginTable, OriginAlias, OriginField;
};

// A list of select-list items (join columns of USING and NATURAL,
// CORRESPONDING BY and GROUP BY columns).
class TKRVFields {
 public:
  void Add(const TKRVSelectListItem& item) { FItems.push_back(item); }
  // A plain column reference.
  void Add(const std::string& tableName, const std::string& fieldName);
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  const TKRVSelectListItem& Item(int32_t index) const { return FItems.at(static_cast<size_t>(index)); }
  std::vector<TKRVSelectListItem>& Items() { return FItems; }

 private:
  std::vector<TKRVSelectListItem> FItems;
};

class TKRVAO {
 public:
  // The data set and field a link's value lies in, following the input
  // chain; false for computed links, sides read as NULL and an empty data
  // set.
  bool FindSourceDataSet(int32_t linkNo, TKRVDataSet*& dataSet, int32_t& fieldNo);
  // Whether a link's chain of sources down to a data set passes only
  // single-input operators: no join reads a side as NULL on the way, so
  // FindSourceDataSet answers the same data set and field on every row.
  bool SingleInputChain(int32_t linkNo) const;
  // The shared part of every constructor: takes ownership of the inputs
  // (either may be nullptr) and makes an (unopened) result table in the
  // session of Right's result table, else Left's. Pipelined operators clear
  // IsMaterialised; the base leaves it set.
  TKRVAO(std::unique_ptr<TKRVAO> left, std::unique_ptr<TKRVAO> right, const std::string& tableName,
         const std::string& tableAlias);
  // No inputs, no names.
  TKRVAO();
  // No inputs: `resultTable` (a stored table's component) is the result
  // table, none is made.
  TKRVAO(std::unique_ptr<TKRVTable> resultTable, const std::string& tableName, const std::string& tableAlias);
  TKRVAO(const TKRVAO&) = delete;
  TKRVAO& operator=(const TKRVAO&) = delete;
  // Releases recorded table locks, closes the result table and deletes it
  // when it is a temporary result (a failure to delete is ignored), frees
  // the inputs.
  virtual ~TKRVAO();

  // ---- rows, pipelined (slots 0-3)
  virtual void First() {}
  virtual void Next() {}
  virtual bool Eof() { return false; }
  virtual int64_t GetRecordCount();
  // ---- rows from the result table once materialised, else pipelined
  // (slots 4-7)
  virtual void ResultFirst();
  virtual void ResultNext();
  virtual bool ResultEof();
  virtual int64_t ResultRecordCount();

  // ---- building (slots 8-13)
  // Every link takes the name of the stored field it comes from ("Expr" +
  // GUID for a computed one) and is made unique ignoring case: A, A_1,
  // A_12, A_123 ...
  virtual void MakeFieldNames();
  // Opens the inputs and materialises this operator. `outerAO` and
  // `outerCursor` are the outer query's context when the tree runs as a
  // subquery, else nullptr.
  virtual void Open(bool isTopLevel, TKRVAO* outerAO, TKRVCursor* outerCursor);
  // TOP n, m (m < 0: from row 1). Ignored once DISTINCT or ORDER BY is set.
  virtual void SetTopRowCount(int64_t firstRow, int64_t rowCount);
  // Builds the projection from items[0..highIndex] (highIndex < 0: every
  // column). 10305 for a column nothing answers; 10404 for a plain name
  // that two columns answer (an ambiguous reference is not resolved to the
  // first match).
  virtual void ResolveSelectList(TKRVSelectListItem* items, int32_t highIndex, bool distinct);
  // The links answering a column reference ("*": every column); their link
  // numbers are appended to `result` (may be nullptr) unless already there.
  // A match becomes visible when `unhide` is set and `keepHidden` is not.
  // Answers the number of distinct matching links.
  virtual int32_t FindFields(const std::string& name, const std::string& tableName, bool onlyVisible,
                             bool keepHidden, std::vector<int32_t>* result, bool unhide);
  // ';'-separated lists: the ORDER BY columns, those of them descending and
  // those compared ignoring case.
  virtual void SetOrderBy(const std::string& fieldNames, const std::string& descendingFieldNames,
                          const std::string& caseInsensitiveFieldNames);

  // ---- what the expression nodes ask (virtual so tests can stand in)
  virtual bool IsGroupBy() const { return FIsGroupBy; }
  // How many columns a reference matches (FindFields, nothing unhidden).
  virtual int32_t FieldMatchCount(const std::string& fieldName, const std::string& tableName) const;
  // The link a column reference binds to; -1 when none. Flag 1 keeps hidden
  // links hidden, otherwise the match becomes visible (a column a parent
  // reads must reach the result table). 10404 when the reference is
  // ambiguous.
  virtual int32_t FindField(const std::string& fieldName, const std::string& tableName, uint8_t flag) const;
  virtual std::string GetLinkName(int32_t linkNo) const;
  virtual TKRVAdvancedFieldType GetFieldDataType(int32_t linkNo) const;
  virtual int32_t GetFieldSize(int32_t linkNo) const;
  // The current row's value of a link. 10307 for a bad number, 10309 for a
  // link with no source, 10310 for a hidden link unless `allowHidden`.
  virtual void GetFieldValue(TKRVVariant& value, int32_t linkNo, bool allowHidden);
  virtual TKRVAO* GetLeftInput() const { return FLeft.get(); }
  virtual TKRVAO* GetRightInput() const { return FRight.get(); }
  virtual bool IsOuterJoin() const { return false; }
  // ANDs a condition into this operator's own and takes it.
  virtual void AddCondition(std::unique_ptr<TKRVExpression> condition);

  // ---- names and columns
  // OwnName: the link's FieldName (or the data set field's name for a link
  // into another data set); otherwise the stored field at the bottom of the
  // link chain. 10306 for a bad number.
  std::string GetFieldName(int32_t linkNo, bool ownName) const;
  int32_t LinkCount() const { return static_cast<int32_t>(FLinks.size()); }
  const TKRVFieldLink& Link(int32_t linkNo) const { return FLinks.at(static_cast<size_t>(linkNo)); }
  const std::vector<int32_t>& Projection() const { return FProjection; }
  // The projected link at a 0-based position (the position itself without
  // a projection); 20243 beyond it.
  int32_t GetProjectedLinkNo(int32_t position) const;
  std::string GetOrderByFieldName(int32_t position) const;
  bool FindLinkByName(const std::string& name, int32_t& linkNo) const;
  // Appends a link passing Left's column through.
  void AddInputLink(int32_t inputLinkNo, bool skipHidden);

  // ---- settings
  void SetIntoTable(bool inMemory, bool immediate, const std::string& databaseName, const std::string& tableName);
  // DISTINCT over a ';' list of link names (empty: no DISTINCT).
  virtual void SetDistinct(const std::string& fieldNames);
  bool Distinct() const { return FDistinct; }
  // The row window of TOP: -1 when there is no limit / no start row.
  int64_t RowCount() const { return FRowCount; }
  int64_t FirstRow() const { return FFirstRow; }
  const std::string& TableName() const { return FTableName; }
  const std::string& TableAlias() const { return FTableAlias; }
  void SetTableAlias(const std::string& alias) { FTableAlias = alias; }
  bool IsTableOperator() const { return FIsTableOperator; }
  // Records in every link the table column it reads (see TKRVFieldLink).
  void KeepLinkOrigins();
  bool IsMaterialised() const { return FIsMaterialised; }
  bool DisableTempFiles() const { return FDisableTempFiles; }
  TKRVSQLExpression* Condition() const { return FCondition.get(); }

  // ---- the result
  // The operator's data set: the stored table of a leaf, else the result
  // table (open after Open).
  TKRVTable* ResultTable() const { return FResultTable.get(); }
  // A table leaf on a stored table: once the leaf is destroyed, its table
  // component, closed, unfiltered and its index choice undone, goes into
  // `slot` (replacing what was there) instead of being destroyed.
  void ReturnTableWhenClosed(std::shared_ptr<TKRVClosedTableSlot> slot) { FClosedTableSlot = std::move(slot); }
  // The visible output in select-list order: result field names and the
  // names to show (after Open).
  const std::vector<std::string>& ResultFieldNames() const { return FResultFieldNames; }
  const std::vector<std::string>& ResultDisplayNames() const { return FResultDisplayNames; }

  // ---- the table leaves of the tree
  // Opens every leaf's data set; false (the failing one closed) on error.
  bool OpenTables();
  // Takes table lock kind 1 on every leaf with an open data set; a table
  // that another leaf (of this or another tree: a self-join, a subquery)
  // already locked in the same session is not locked again but shares the
  // lock, so a statement never waits on its own lock. The last leaf to
  // release a shared lock releases the table lock. Each lock is tried up to
  // `tries` times with the lock manager's random sleep around `delayMs`
  // after a refused try; the walk stops at the first lock refused. True
  // when every lock was granted.
  bool LockTables(int32_t tries = 1, int32_t delayMs = 0);
  bool UnlockTables();

 protected:
  // Called by Open between opening the inputs and materialising.
  virtual void InputsOpened() {}
  // Called by FinishResult before the inputs are freed.
  virtual void FinishedFilling() {}
  // Drops matches that name one column twice (a join's USING columns).
  virtual void FilterMatches(std::vector<int32_t>& /*matches*/, const std::string& /*tableName*/) {}
  // True when `tableName` is empty or this operator's name or alias.
  bool NameMatches(const std::string& tableName) const;
  // A stored table's leaf: no inputs, its links are the table's columns.
  bool IsPlainLeaf() const;
  // The first link with that field or display name (a hidden one only
  // when not `onlyVisible`), -1 for none.
  int32_t LinkNamed(const std::string& name, bool onlyVisible) const;
  // LinkNamed, the link found made visible when `unhide`.
  int32_t TakeLinkNamed(const std::string& name, bool onlyVisible, bool unhide);

  void Materialise();
  void CreateResultTable();
  void FillResultTable();
  void FinishResult();
  void CopyFieldToResult(int32_t linkNo, int32_t resultFieldNo);
  // Whether FillResultTable may append rows through the result table's
  // cursor instead of the table component: a temporary result without BLOB
  // columns (with DISTINCT, each built row is first checked against the
  // unique index).
  bool CanAppendDirectly() const;
  // Builds the current row in `record` (a buffer of `dest`) and inserts it;
  // a refused insert raises as the table component's Post would.
  void AppendResultRow(TKRVCursor& dest, uint8_t* record);
  // The two halves of AppendResultRow: the row built in `record`, and a
  // built row inserted.
  void BuildResultRow(TKRVCursor& dest, uint8_t* record);
  void PostResultRow(TKRVCursor& dest, uint8_t* record);
  // BuildResultRow where every result field is learnt as a byte copy down
  // the same operators on every row (FFixedResultRow): each source record
  // is found once per row instead of once per field. False when a source
  // data set is empty or has no current record, or a join on a column's
  // way reads its side as NULL; the general way then builds the row anew.
  bool BuildFixedResultRow(TKRVCursor& dest, uint8_t* record);
  // Once every result field is learnt as a byte copy (FFixedResultRow):
  // the cursor of the table leaf under this operator when the fill reads
  // nothing of its records but those copies' fields (no condition or
  // DISTINCT here, no join, the leaf walked in natural order with at most
  // a condition on its own fields, no BLOB or calculated field), with
  // `fields` set to them (gKRVReadCopiedFieldsOnly); else nullptr.
  TKRVCursor* CopiedFieldsCursor(std::vector<int32_t>& fields) const;
  // Where an ORDER BY column lies in a result record and how it compares.
  struct TSortColumn {
    int32_t FieldNo = 0;  // its bit in the null bitmap
    int32_t Offset = 0;
    int32_t Length = -1;  // characters compared (text), else -1
    TKRVBaseFieldType Type = 0;
    bool Descending = false;
    bool CaseInsensitive = false;
  };
  // Whether FillResultTable may hold the rows of a temporary result and
  // store them in ORDER BY order (gKRVSortSmallResults): no row window, no
  // DISTINCT, every ORDER BY column a result column of a type compared as
  // the order index would compare it. Sets `columns` when it may.
  bool PlanSortedFill(const TKRVCursor& dest, std::vector<TSortColumn>& columns);
  // -1, 0 or 1: two result records by `columns`, as the order index
  // orders them (NULL first, a descending column reversed).
  // Columns before `firstColumn` are not compared.
  static int CompareSortedRows(const std::vector<TSortColumn>& columns, const uint8_t* a, const uint8_t* b,
                               size_t firstColumn = 0);
  // The held rows (in the order they came) in the order CompareSortedRows
  // gives, ties in the order they came: their numbers.
  static std::vector<uint32_t> OrderHeldRows(const std::vector<TSortColumn>& columns,
                                             const std::vector<const uint8_t*>& held);
  struct TResultCopy;
  // Whether a link's chain of sources leads to a data set by the same
  // operators on every row; `joins` receives each two-input operator on the
  // way with the input the chain enters (a join that reads that input as
  // NULL on a row leaves the column NULL there instead).
  bool FixedChain(int32_t linkNo, std::vector<std::pair<const TKRVAO*, const TKRVAO*>>& joins) const;
  // True when no join of `joins` reads the input the chain enters as NULL
  // on the current row.
  static bool NoSideNull(const std::vector<std::pair<const TKRVAO*, const TKRVAO*>>& joins);
  // Sets `copy` for a result field read from `dataSet`'s field `fieldNo`.
  static void CopyResultBytes(const TResultCopy& copy, const uint8_t* sourceRecord, uint8_t* record);
  static void LearnResultCopy(TResultCopy& copy, const TKRVCursor& source, TKRVDataSet* dataSet, int32_t fieldNo,
                              const TKRVCursor& dest, int32_t resultFieldNo);
  // The result field of a link; -1 for a link without one (hidden).
  int32_t ResultFieldOf(int32_t linkNo) const;
  // The unique DISTINCT index's verdict on the record being inserted.
  bool CheckResultConstraints();
  // The same verdict on a row built in `record` for `dest`.
  bool BuiltRowAccepted(TKRVCursor& dest, uint8_t* record);
  void MapOrderByNames();
  // An index over the ORDER BY lists; before creation only added to the
  // result table's definitions. Answers its name.
  std::string MakeOrderIndex(bool beforeCreate);
  // The ';' list of the DISTINCT columns' names, for their unique index.
  std::string DistinctIndexFields() const;
  void ApplyOrderIndex(bool freeLists);
  void FreeOrderLists();
  bool HasOrderBy() const { return !FOrderByFields.empty(); }
  TKRVFieldLink& MutableLink(int32_t linkNo) { return FLinks.at(static_cast<size_t>(linkNo)); }
  void CheckLinkNo(int32_t linkNo, int32_t code) const;
  std::string BuildOrderField(const std::vector<std::string>& which, const char* mark) const;

  bool FIsTopLevel = false;
  bool FIsTableOperator = false;
  bool FIsGroupBy = false;
  std::unique_ptr<TKRVSQLExpression> FCondition;
  int64_t FRowCount = -1;
  int64_t FFirstRow = -1;
  bool FSelectListResolved = false;
  std::string FIntoTableName;
  bool FIntoInMemory = false;
  bool FIntoImmediate = false;
  std::string FIntoDatabaseName;
  std::string FTableName;
  std::string FTableAlias;
  bool FIsMaterialised = true;
  std::unique_ptr<TKRVTable> FResultTable;
  // The result table is ours to delete (a temporary result).
  bool FResultIsTemporary = false;
  // See ReturnTableWhenClosed.
  std::shared_ptr<TKRVClosedTableSlot> FClosedTableSlot;
  // A table leaf's key in the shared list of leaf locks, made when it first
  // locks (the session, database and table of an open table stay).
  std::string FLeafLockKey;
  std::vector<int32_t> FProjection;
  std::vector<TKRVFieldLink> FLinks;
  bool FLeftNull = false;
  bool FRightNull = false;
  bool FDistinct = false;
  std::string FDistinctFields;
  int32_t FDistinctCount = 0;
  std::vector<int32_t> FDistinctLinks;
  // Parallel lists: names (upper-cased), "ASC"/"DESC", "CASE"/"NO_CASE".
  std::vector<std::string> FOrderByFields;
  std::vector<std::string> FOrderByDirections;
  std::vector<std::string> FOrderByCaseModes;
  bool FHasComputedColumns = false;
  bool FTablesLocked = false;
  // The leaf's lock kind 1 was taken by its own cursor, outside the shared
  // list of leaf locks (a single-user session).
  bool FLeafLockOwn = false;
  bool FDisableTempFiles = false;
  TKRVVariant FScratch;
  std::unique_ptr<TKRVAO> FLeft;
  std::unique_ptr<TKRVAO> FRight;
  std::vector<std::string> FResultFieldNames;
  std::vector<std::string> FResultDisplayNames;
  // The link of each result field, in field order.
  std::vector<int32_t> FResultOrder;
  // How AppendResultRow copies each result field, by position: learnt from
  // the first row that reads the field from a data set. Where the source
  // field and the result field hold the same fixed-size type the value
  // moves as the record's bytes, as the cursor's own copy would move it.
  struct TResultCopy {
    TKRVDataSet* DataSet = nullptr;  // not owned; null until learnt
    int32_t FieldNo = -1;            // in DataSet's table numbering
    bool Bytes = false;              // copied as bytes (below), else by the cursor
    // The data set and field are the same on every row on which none of
    // `Joins` reads the input on the way as NULL (FixedChain).
    bool Fixed = false;
    std::vector<std::pair<const TKRVAO*, const TKRVAO*>> Joins;
    int32_t SourceOffset = 0;
    int32_t Size = 0;
    int32_t DestFieldNo = -1;  // the result table's field number
    int32_t DestOffset = 0;
  };
  std::vector<TResultCopy> FResultCopies;
  // FResultCopies merged where they read neighbouring fields of one source
  // record into neighbouring fields of the result record: one copy of
  // bytes per run, the copies' null flags then set one by one. Made with
  // FFixedResultRow.
  struct TResultRun {
    const TKRVDataSet* DataSet = nullptr;
    int32_t SourceOffset = 0;
    int32_t DestOffset = 0;
    int32_t Size = 0;
    uint32_t FirstCopy = 0;  // in FResultCopies and FResultRunNulls
    uint32_t CopyCount = 0;
    uint32_t Source = 0;  // in FResultRunSources, where they are planned
  };
  // A copy's null flag in both records, and the bytes a NULL leaves zero.
  struct TResultNullMove {
    int32_t SourceByte = 0;
    int32_t DestByte = 0;
    uint8_t SourceMask = 0;
    uint8_t DestMask = 0;
    int32_t DestOffset = 0;
    int32_t Size = 0;
  };
  std::vector<TResultRun> FResultRuns;
  std::vector<TResultNullMove> FResultRunNulls;
  // The result record's null bitmap size and the stretches of its fields
  // no run writes, made zero before the runs (as InitRecordBuffer would).
  int32_t FResultRunBitmapBytes = 0;
  std::vector<std::pair<int32_t, int32_t>> FResultRunGaps;  // offset, size
  const TKRVCursor* FResultRunsDest = nullptr;              // not owned
  // Each data set the runs read with the null flags of its copies merged by
  // byte (byte, mask), the outer joins on the runs' ways (each list once),
  // and the result's null bitmap when no join reads its side as NULL and
  // none of the flags is set.
  struct TResultRunSource {
    const TKRVDataSet* DataSet = nullptr;
    std::vector<std::pair<int32_t, uint8_t>> Nulls;
  };
  static constexpr size_t kMaxResultRunSources = 8;
  std::vector<TResultRunSource> FResultRunSources;
  std::vector<const std::vector<std::pair<const TKRVAO*, const TKRVAO*>>*> FResultRunJoins;  // in FResultCopies
  std::vector<uint8_t> FResultRunPresentBitmap;
  // Merges FResultCopies into FResultRuns for results in `dest`; copies
  // merge only where the same joins lie on their ways.
  void PlanResultRuns(const TKRVCursor& dest);
  // Every entry of FResultCopies is learnt, Fixed and Bytes (set by the
  // general BuildResultRow, cleared where a fill starts).
  bool FFixedResultRow = false;
  // The operator's condition as FillResultTable tests it row by row, where
  // every test in it is one this form serves (KRVAORowCondition.cpp); made
  // as the fill starts, nullptr otherwise.
  struct TRowCondition;
  std::unique_ptr<TRowCondition> FRowCondition;
  // The result cursor while FillResultTable appends to a temporary result
  // whose columns hold no default and no auto-increment value (looked at
  // once per fill): its rows skip the per-row defaults and counters.
  TKRVLocalCursor* FBareAppend = nullptr;  // not owned
  // CreateResultTable left out the DISTINCT unique index: FillResultTable
  // leaves repeated rows out in memory (or adds the index when it cannot).
  bool FDistinctInMemory = false;

 private:
  // Walks the leaves; `tables` receives the "session|database|table" keys
  // this walk locked or shared.
  bool LockLeaves(std::vector<std::string>& tables, int32_t tries, int32_t delayMs);
  bool ReleaseLeafLock();
  void MakeLinkNameUnique(int32_t linkNo);
};

// True (the default): joins look rows up through a stored index of the
// inner table, and ORDER BY over one table takes a stored index's order,
// wherever one serves. Tests clear it to compare with the sorting paths.
extern bool gKRVUseStoredIndexes;

// True (the default): a table leaf opens its table component, and an
// operator its result table, without field objects and platform field
// definitions, which the operators do not use (they read through the
// cursor and the advanced definitions); the component makes them when
// something first asks (a BLOB read, INSERT ... SELECT's source fields, a
// row posted through the component). Tests clear it to compare with fields
// made at every open.
extern bool gKRVDeferLeafFields;

// True (the default): a table leaf of a single-user session takes and
// releases its table lock of kind 1 through its own cursor (granted at once)
// instead of through the process-wide list of leaf locks that lets leaves of
// one multi-user session share a lock. Tests clear it to compare.
extern bool gKRVOwnLeafLocksSingleUser;

// True (the default): a stored table's leaf answers a column name with the
// one link it matches, without gathering a list of matches. Tests clear it
// to compare.
extern bool gKRVLeafNamesDirect;

// True (the default): a temporary result whose rows take up to
// gKRVSortedFillBytes (16 MB) ordered by plain columns is sorted in memory,
// stored in its order and gets no order index (FillResultTable); a larger
// one gets its order index. Tests clear the switch, or lower the limit, to
// compare with the order index.
extern bool gKRVSortSmallResults;
extern size_t gKRVSortedFillBytes;

// True (the default): a result row whose every column is a plain column
// read down the same operators on every row is built in one pass over its
// source records (TKRVAO::BuildFixedResultRow). Tests clear it to compare
// with the column-by-column copy.
extern bool gKRVFixedResultRows;
// True (the default): there, into a result whose columns hold no default,
// the columns that lie side by side in both records move in one copy
// (TKRVAO::FResultRuns). Tests clear it to compare with the copy per
// column.
extern bool gKRVCopyResultRuns;
// True (the default): the rows held for a result's sort (or up to its
// limit) are stored through one call of the result's cursor, taking the
// table data's lock and applying the result's page changes once for all
// (TKRVLocalCursor::AppendTemporaryRecords). Tests clear it to compare with
// a post per row.
extern bool gKRVAppendHeldRowsTogether;
// True (the default): held rows ordered first by byte text, many of them
// sharing a value's key (names, cities), are ordered by sorting each
// distinct key once (TKRVAO::OrderHeldRows). Tests clear it to compare with
// the sort of all rows.
extern bool gKRVSortDistinctHeldKeys;
// True (the default): the sort of held rows ordered first by short byte
// text keeps a copy of each row's first text beside its key, made while
// the keys are written, so that the tie checks of rows with equal keys read
// those copies side by side instead of the rows scattered over the held
// blocks. Tests clear it to compare with the checks reading the rows.
extern bool gKRVSortTextsAside;

// True (the default): a result filled from a table leaf's columns alone
// has the leaf's walk read only those columns of each record after the
// first (TKRVAO::CopiedFieldsCursor, TKRVCursor::ReadFields). Tests clear it
// to compare with whole records read.
extern bool gKRVReadCopiedFieldsOnly;

// True (the default): an operator's own condition whose every test is a
// Boolean combination of IS [NOT] NULL and comparisons of a stored integer
// column with an integer constant is tested on the column's record bytes
// as the rows are filled, without making each value. Tests clear it to
// compare with the expression's own evaluation.
extern bool gKRVFastRowConditions;

// True (the default): the DISTINCT of a statement's own unordered temporary
// result keeps its rows' DISTINCT columns in memory to leave out repeated
// rows (TKRVDistinctRows), and the result gets no unique index for it. The
// same rows stay, in the same order. Tests clear it to compare with the
// unique index.
extern bool gKRVDistinctRowsInMemory;

// The result-table seam: where an operator's temporary result lives and
// how it is named ("TEMPORARY_TABLE_" + GUID, drawn again while taken).
// Prepares a closed table component for creation.
void KRVPrepareTemporaryResult(TKRVTable& table, bool disableTempFiles);
