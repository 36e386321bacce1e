// The table component's record copier, import and restructure.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "engine/client/KRVClientErrors.h"
#include "engine/client/KRVClientWindows.h"
#include "engine/client/KRVDataSetMessages.h"
#include "engine/client/KRVDatabase.h"
#include "engine/client/KRVLocalCursor.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/client/KRVTable.h"
#include "engine/foundation/KRVContainers.h"
#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVStrUtils.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "platform/KRVCodePage.h"

namespace {

std::string ErrorText(const std::exception& e) {
  if (const auto* engine = dynamic_cast<const EKRVException*>(&e)) return engine->Message();
  return e.what();
}

std::string TableNameOf(TKRVCustomDataSet* dataSet) {
  if (auto* table = dynamic_cast<TKRVTable*>(dataSet)) return table->TableName();
  return "unknown";
}

// %s and %d replaced in order by the texts.
std::string Format(const char* pattern, std::initializer_list<std::string> args) {
  std::string out;
  auto arg = args.begin();
  for (const char* p = pattern; *p; ++p) {
    if (p[0] == '%' && (p[1] == 's' || p[1] == 'd') && arg != args.end()) {
      out += *arg++;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// The field of `dest` that the source field at `sourcePosition` goes to.
TKRVField* DestinationField(TKRVCustomDataSet& source, TKRVCustomDataSet& dest, TKRVField& sourceField,
                            int sourcePosition, bool matchByObjectId) {
  auto* sourceTable = dynamic_cast<TKRVTable*>(&source);
  if (matchByObjectId && sourceTable && dynamic_cast<TKRVTable*>(&dest)) {
    TKRVAdvFieldDefs& adv = sourceTable->AdvFieldDefs();
    TKRVAdvFieldDefs& target = sourceTable->RestructureFieldDefs();
    if (sourcePosition < adv.GetCount()) {
      const int32_t objectID = adv.GetItem(sourcePosition)->FieldNo;
      for (int32_t i = 0; i < target.GetCount(); ++i)
        if (target.GetItem(i)->FieldNo == objectID && objectID >= 0)
          return i < dest.FieldCount() ? dest.Field(i) : nullptr;
    }
    return nullptr;  // dropped from the new structure
  }
  return dest.FindField(sourceField.FieldName());
}

// Before, progress and after of one table operation: the table's events
// when assigned, else a wait window with the operation's text (never for a
// temporary table or a silent database component, nor inside another
// operation's wait window, whose
// window already shows and whose Abort already stops the whole).
class TProgressSteps {
 public:
  TProgressSteps(TKRVTable& table, const TKRVCustomDataSet::TNotifyEvent& before, const TKRVProgressEvent& progress,
                 const TKRVCustomDataSet::TNotifyEvent& after, const char* text)
      : FTable(table), FBefore(before), FProgress(progress), FAfter(after), FText(text) {}
  ~TProgressSteps() {
    if (FWait) FWait->Finish();
  }
  TProgressSteps(const TProgressSteps&) = delete;
  TProgressSteps& operator=(const TProgressSteps&) = delete;

  void Before() {
    if (FBefore) {
      FBefore(FTable);
      return;
    }
    if (FTable.Temporary() || TKRVWaitOperation::Running()) return;
    if (const TKRVDatabase* database = FTable.Database(); database && database->SilentMode) return;
    FWait = std::make_unique<TKRVWaitOperation>(FText, false);
  }
  // The copier's progress handler: the event, else the window's bar, with
  // Continue false once the user pressed Abort.
  TKRVProgressEvent Handler() {
    if (FProgress) return FProgress;
    return [this](TKRVCustomDataSet&, int percent, bool& go) {
      if (FWait) go = FWait->Step(percent);
    };
  }
  void After() {
    if (FAfter) {
      FAfter(FTable);
      return;
    }
    if (FWait) FWait->Finish();
    FWait.reset();
  }

 private:
  TKRVTable& FTable;
  const TKRVCustomDataSet::TNotifyEvent& FBefore;
  const TKRVProgressEvent& FProgress;
  const TKRVCustomDataSet::TNotifyEvent& FAfter;
  std::string FText;
  std::unique_ptr<TKRVWaitOperation> FWait;
};

}  // namespace

bool KRVCopyRecords(TKRVCustomDataSet* owner, TKRVCustomDataSet& source, TKRVCustomDataSet& dest,
                    int32_t progressStart, int32_t progressEnd, const TKRVProgressEvent& onProgress,
                    bool matchByObjectId, bool ignoreErrors, bool& continueCopy, std::string& log,
                    const std::function<void(bool)>& batch, int32_t batchSize) {
  bool result = true;
  const std::string ownerName = TableNameOf(owner);
  source.CheckBrowseMode();
  int64_t recordNo = 1;
  const int64_t count = source.RecordCount();
  const int64_t span = progressEnd - progressStart;
  const int64_t step = span == 0 ? 1 : count / span + 1;
  const int64_t interval = std::min<int64_t>(step, 30);
  try {
    source.Refresh();
  } catch (...) {
  }
  const TKRVBookmark bookmark = source.GetBookmark();
  auto goBack = [&] {
    try {
      if (!bookmark.empty() && source.BookmarkValid(bookmark)) source.GotoBookmark(bookmark);
    } catch (...) {
    }
  };
  bool inBatch = false;
  // With errors ignored a record that cannot be read (a damaged page) is
  // skipped: the copy goes on at the next record number that reads, and
  // the log says how many were skipped.
  int64_t position = 0;  // the source's record number the copy stands on
  int64_t skipped = 0;
  bool atEnd = false;
  auto move = [&](bool first) {
    try {
      if (first) source.First();
      else source.Next();
      position = first ? 1 : position + 1;
      return;
    } catch (...) {
      if (!ignoreErrors) throw;
    }
    for (int64_t next = position + 1;; ++next) {
      ++skipped;
      if (next >= count || next + 1 > std::numeric_limits<int>::max()) {
        atEnd = true;
        return;
      }
      try {
        source.SetRecNo(static_cast<int>(next + 1));
        position = next + 1;
        return;
      } catch (...) {
      }
    }
  };
  try {
    move(true);
    if (batch) {
      batch(true);
      inBatch = true;
    }
    while (!atEnd && !source.Eof()) {
      dest.Insert();
      for (int i = 0; i < source.FieldDefs().Count(); ++i) {
        const std::string& defName = source.FieldDefs()[i].Name;
        TKRVField* from = source.FieldCount() == source.FieldDefs().Count() ? source.Field(i) : source.FindField(defName);
        if (!from) {
          const std::string line = Format("Field type is not supported: table '%s', field '%s'",
                                          {TableNameOf(&source), defName});
          log += line + "\r\n";
          result = false;
          if (!ignoreErrors) KRVRaise(gDataSetMessages, 10499, {TableNameOf(&source), defName});
          continue;
        }
        TKRVField* to = DestinationField(source, dest, *from, i, matchByObjectId);
        if (!to) continue;
        try {
          to->SetValue(from->GetValue());
        } catch (const std::exception& e) {
          log += Format("Error copying table \"%s\". Record #%d, field '%s' was copied with Null value due to error: %s\r\n",
                        {ownerName, std::to_string(recordNo), from->FieldName(), ErrorText(e)});
          try {
            to->Clear();
          } catch (...) {
          }
          result = false;
          if (!ignoreErrors) throw;
        }
      }
      try {
        dest.Post();
      } catch (const std::exception& e) {
        log += Format("Error copying table \"%s\". Record #%d was not imported due to error: %s\r\n",
                      {ownerName, std::to_string(recordNo), ErrorText(e)});
        log += "\r\n";
        try {
          dest.Cancel();
        } catch (...) {
        }
        result = false;
        if (!ignoreErrors) throw;
      }
      ++recordNo;
      move(false);
      if (batch && batchSize > 0 && (recordNo - 1) % batchSize == 0) {
        inBatch = false;
        batch(false);
        batch(true);
        inBatch = true;
      }
      if ((recordNo - 2) % interval == 0) {
        const int percent = static_cast<int>(
            std::lround(static_cast<double>(recordNo - 1) * static_cast<double>(span) /
                        static_cast<double>(count > 0 ? count : 1))) + progressStart;
        if (onProgress) onProgress(source, percent, continueCopy);
        if (!continueCopy) {
          log += "Terminated by User.\r\n";
          result = false;
          break;
        }
      }
    }
  } catch (...) {
    if (inBatch) batch(false);
    goBack();
    throw;
  }
  if (inBatch) batch(false);
  goBack();
  if (skipped > 0) {
    log += Format("Table '%s': %s records could not be read and were skipped\r\n",
                  {TableNameOf(&source), std::to_string(skipped)});
    result = false;
  }
  return result;
}

// ---------------------------------------------------------------- import

bool TKRVTable::ImportTable(TKRVCustomDataSet& source, std::string& log, const TKRVDataIndexDefs* sourceIndexDefs) {
  SetFiltered(false);
  const std::string entryLog = log;
  CheckInactive();
  IndexDefs().Clear();
  AdvIndexDefs().Clear();
  FieldDefs().Clear();
  AdvFieldDefs().Clear();
  if (auto* table = dynamic_cast<TKRVTable*>(&source)) {
    FAdvFieldDefs->Assign(table->AdvFieldDefs());
    FAdvIndexDefs->Assign(table->AdvIndexDefs(), true);
  } else {
    source.InitFieldDefs();
    FieldDefs().Assign(source.FieldDefs());
    if (sourceIndexDefs) {
      for (int i = 0; i < sourceIndexDefs->Count(); ++i) {
        const TKRVDataIndexDef& index = (*sourceIndexDefs)[i];
        if (index.Fields.empty()) {
          log += Format("Cannot import index '%s'. Index type is not supported, index skipped", {index.Name});
          continue;
        }
        TKRVDataIndexDef& copy = IndexDefs().Add(index.Name, index.Fields, index.Options);
        copy.DescFields = index.DescFields;
        copy.CaseInsFields = index.CaseInsFields;
      }
      for (int i = 0; i < IndexDefs().Count(); ++i)
        if (IndexDefs()[i].Name.empty()) {
          IndexDefs()[i].Name = "idxPrimaryKey";
          break;
        }
    }
  }
  try {
    CreateTable();
  } catch (const std::exception& e) {
    log += Format("Error importing table. Cannot create table due to error: %s\r\n", {ErrorText(e)});
    return false;
  }
  Open();
  TKRVCursor& cursor = CheckedCursor(10259);
  TProgressSteps steps(*this, BeforeImport, OnImportProgress, AfterImport, "Import Table...");
  bool continueCopy = true;
  std::string errors;
  try {
    steps.Before();
    KRVCopyRecords(this, source, *this, 0, 100, steps.Handler(), false, true, continueCopy, errors,
                   [&cursor](bool lock) {
                     if (lock) cursor.LockTableData();
                     else cursor.UnlockTableData();
                   });
  } catch (...) {
    steps.After();
    Close();
    throw;
  }
  if (!errors.empty()) log += Format("Error importing table. Cannot copy data due to error: %s\r\n", {errors});
  steps.After();
  Close();
  return log == entryLog;
}

// ---------------------------------------------------------------- restructure

std::string TKRVTable::UniqueTableName(const std::string& prefix) {
  for (int n = 1;; ++n) {
    std::string name = prefix + std::to_string(n);
    if (!SessionTableExists(name)) return name;
  }
}

bool TKRVTable::DropScratch(TKRVTable& fresh) {
  try {
    if (fresh.Active()) fresh.Close();
    if (fresh.Exists()) fresh.DeleteTable();
    return true;
  } catch (...) {
    return false;
  }
}

void TKRVTable::CarryAutoincCounters(TKRVTable& fresh, bool turned) {
  auto* from = dynamic_cast<TKRVLocalCursor*>(Cursor());
  auto* to = dynamic_cast<TKRVLocalCursor*>(fresh.Cursor());
  if (!from || !to || !from->TableFieldDefs || !to->TableFieldDefs) KRVRaise(gDataSetMessages, 20001);
  const TKRVFieldDefs& oldFields = *from->TableFieldDefs;
  const TKRVFieldDefs& newFields = *to->TableFieldDefs;
  const TKRVAdvFieldDefs& target = RestructureFieldDefs();
  std::vector<int64_t> counters;
  std::vector<std::pair<int32_t, int64_t>> carried;
  for (int32_t i = 0; i < target.GetCount(); ++i) {
    const TKRVAdvFieldDef& def = *target.GetItem(i);
    if (!IsAutoincAdvancedType(def.DataType) || def.FieldNo < 0) continue;
    const int32_t oldNo = oldFields.IndexOfObjectID(def.FieldNo);
    const int32_t newNo = newFields.IndexOfName(def.Name);
    if (oldNo < 0 || newNo < 0) continue;
    const TKRVFieldDef& old = *oldFields.GetFieldDef(oldNo);
    if (!IsAutoincAdvancedType(old.AdvancedType)) continue;
    // A new start restarts the counter there, moved on past the ids the
    // copied rows hold, as the copy left it.
    if (def.AutoincInitialValue != old.AutoincInitialValue) continue;
    if (((def.AutoincIncrement < 0) != (old.AutoincIncrement < 0)) != turned) continue;
    if (counters.empty()) counters = from->AutoincCounters();
    if (oldNo >= static_cast<int32_t>(counters.size())) continue;
    carried.emplace_back(newNo, counters[static_cast<size_t>(oldNo)]);
  }
  if (!carried.empty()) to->SetAutoincCounters(carried);
}

namespace {

// The locks a restructure's copy holds from its first row to its last (each
// table is held exclusively already): the old table's read lock, the new
// one's write and transaction locks, as a statement holds them, so that no
// row's read or write takes a lock of its own in the file. One that is not
// had leaves each row to take its own, as before.
class TCopyLocks {
 public:
  TCopyLocks(TKRVCursor& from, TKRVCursor& into) : FFrom(from), FInto(into) {
    FRead = FFrom.LockTable(1, 1, 0, 1);
    FWrite = FInto.LockTable(4, 1, 0, 0);
    FTransaction = FWrite && FInto.LockTable(3, 1, 0, 0);
  }
  ~TCopyLocks() {
    try {
      if (FTransaction) FInto.UnlockTable(3, 0);
      if (FWrite) FInto.UnlockTable(4, 0);
      if (FRead) FFrom.UnlockTable(1, 1);
    } catch (...) {
      // What was not given back goes with the tables' close.
    }
  }
  TCopyLocks(const TCopyLocks&) = delete;
  TCopyLocks& operator=(const TCopyLocks&) = delete;

 private:
  TKRVCursor& FFrom;
  TKRVCursor& FInto;
  bool FRead = false;
  bool FWrite = false;
  bool FTransaction = false;
};

// A column of the new table that takes its value from a column of the old
// one as the bytes stand: the same type, and as wide or (a text) wider.
struct TStoredColumn {
  int32_t From;  // table field numbers
  int32_t Into;
  int32_t FromOffset;
  int32_t IntoOffset;
  int32_t Bytes;      // copied
  int32_t IntoBytes;  // the new column's; the rest of it is zeroed
};

// The columns `source`'s restructure takes over into `dest`, each as its
// bytes stand; false when some column needs a conversion (or a BLOB value
// of its own), the copy then going through the fields.
bool StoredColumns(TKRVTable& source, TKRVTable& dest, std::vector<TStoredColumn>& columns) {
  const TKRVCursor* from = source.Cursor();
  const TKRVCursor* into = dest.Cursor();
  if (!from || !into || !from->TableFieldDefs || !into->TableFieldDefs) return false;
  const TKRVFieldDefs& fromDefs = *from->TableFieldDefs;
  const TKRVFieldDefs& intoDefs = *into->TableFieldDefs;
  const TKRVAdvFieldDefs& target = source.RestructureFieldDefs();
  if (target.GetCount() != intoDefs.GetCount()) return false;
  for (int32_t i = 0; i < intoDefs.GetCount(); ++i) {
    const TKRVFieldDef& in = *intoDefs.GetFieldDef(i);
    const TKRVAdvFieldDef& wanted = *target.GetItem(i);
    if (IsBLOBBaseType(in.BaseType) || KRVAnsiUpperCase(in.Name) != KRVAnsiUpperCase(wanted.Name)) return false;
    const int32_t f = wanted.FieldNo >= 0 ? fromDefs.IndexOfObjectID(wanted.FieldNo) : -1;
    if (f < 0) continue;  // a new column: its default
    const TKRVFieldDef& out = *fromDefs.GetFieldDef(f);
    const bool widened =
        (in.BaseType == bftString || in.BaseType == bftWideString) && in.DataSize > out.DataSize;
    if (out.BaseType != in.BaseType || out.AdvancedType != in.AdvancedType ||
        (out.DataSize != in.DataSize && !widened))
      return false;
    columns.push_back({f, i, out.Offset, in.Offset, out.DataSize, in.DataSize});
  }
  return true;
}

// The records a batch of the copy read: the memory records one after the
// other.
struct TReadBatch {
  std::vector<uint8_t> Rows;
  int32_t RowSize = 0;
  int32_t Count = 0;
  void Take(const uint8_t* record) {
    std::memcpy(Rows.data() + static_cast<size_t>(Count) * static_cast<size_t>(RowSize), record,
                static_cast<size_t>(RowSize));
    ++Count;
  }
  const uint8_t* Row(int32_t i) const { return Rows.data() + static_cast<size_t>(i) * static_cast<size_t>(RowSize); }
};

// The next records of the source's cursor, up to the batch's room, read
// under one hold of its table (the cursor's step past every record it
// takes, as GetRecordSkipping offers it); false once the source has no
// more.
bool ReadBatch(TKRVCursor& from, TReadBatch& batch, int32_t room) {
  batch.Count = 0;
  TKRVRecordFilterMethod take;
  take.Data = &batch;
  take.Code = [](void* data, uint8_t* record) {
    static_cast<TReadBatch*>(data)->Take(record);
    return true;
  };
  int32_t skipped = 0;
  const int32_t result = from.GetRecordSkipping(1, take, room - 1, skipped);
  if (result != 0) return false;
  batch.Take(from.RecordBuffer);
  return true;
}

// The rows of `source` into `dest`, read and posted a batch at a time
// through their cursors (each posted as the dataset posts a row: its
// counters, its constraints and keys checked), the columns of `columns` as
// their bytes stand and the others with their defaults; `progress` and
// `continueCopy` as KRVCopyRecords has them.
bool CopyStoredRows(TKRVTable& source, TKRVTable& dest, const std::vector<TStoredColumn>& columns,
                    const TKRVProgressEvent& progress, bool& continueCopy, std::string& log) {
  // A batch between two steps of the progress, as KRVCopyRecords steps
  // it: every hundredth part of the rows, 30 rows at most.
  const int64_t count = source.RecordCount();
  const int32_t kBatch = static_cast<int32_t>(std::clamp<int64_t>(count / 99 + 1, 1, 30));
  TKRVCursor& from = *source.Cursor();
  auto* into = dynamic_cast<TKRVLocalCursor*>(dest.Cursor());
  if (!into) KRVRaise(gDataSetMessages, 20001);
  TKRVCursorRecord read(from);
  TKRVCursorRecord write(*into);
  TReadBatch batch;
  batch.RowSize = from.DataSize;
  batch.Rows.resize(static_cast<size_t>(kBatch) * static_cast<size_t>(std::max(batch.RowSize, 1)));
  int64_t copied = 0;
  uint8_t* const keptRead = from.RecordBuffer;
  uint8_t* const keptWrite = into->RecordBuffer;
  struct TBuffersBack {
    TKRVCursor& From;
    TKRVCursor& Into;
    uint8_t* Read;
    uint8_t* Write;
    ~TBuffersBack() {
      From.RecordBuffer = Read;
      Into.RecordBuffer = Write;
    }
  } back{from, *into, keptRead, keptWrite};
  from.RecordBuffer = read.Data();
  into->RecordBuffer = write.Data();
  from.SetToBegin();
  for (bool more = true; more;) {
    more = ReadBatch(from, batch, kBatch);
    int32_t next = 0;
    into->PostRecords([&](uint8_t* row) {
      if (next == batch.Count) return false;
      const uint8_t* old = batch.Row(next++);
      into->InitRecordBuffer(row, true);
      for (const TStoredColumn& c : columns) {
        if (IsBitSet(c.From, old)) {
          SetBitValue(true, c.Into, row);
          continue;
        }
        SetBitValue(false, c.Into, row);
        std::memcpy(row + c.IntoOffset, old + c.FromOffset, static_cast<size_t>(c.Bytes));
        if (c.IntoBytes > c.Bytes) std::memset(row + c.IntoOffset + c.Bytes, 0, static_cast<size_t>(c.IntoBytes - c.Bytes));
      }
      return true;
    });
    if (into->LastResult != kKRVResultOk) {
      log += Format("Error copying table \"%s\". Record #%d was not imported due to error: %s\r\n\r\n",
                    {source.TableName(), std::to_string(copied + next), into->LastErrorText});
      CheckEngineResult(into->LastResult, into->LastErrorText);
    }
    copied += batch.Count;
    if (progress && batch.Count > 0) {
      progress(source, static_cast<int>(std::lround(static_cast<double>(copied) * 99.0 /
                                                    static_cast<double>(count > 0 ? count : 1))),
               continueCopy);
      if (!continueCopy) {
        log += "Terminated by User.\r\n";
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool TKRVTable::OpenNewScratch(TKRVTable& fresh, std::string& log) {
  // Between the making and the open the table has no lock yet: another
  // process's clean-up may take it for one a dead ALTER left and delete
  // it. Made again then, a few times at most.
  constexpr int kMakes = 3;
  for (int make = 1;; ++make) {
    {
      TKRVScratchTableScope scratch;
      try {
        fresh.CreateTable();
      } catch (const std::exception& e) {
        log += Format("Error restructuring table. Cannot create table due to error: %s\r\n", {ErrorText(e)});
        return false;
      }
    }
    // Nobody else opens the new table while it is filled, nor deletes it
    // before it takes the name.
    fresh.Exclusive = true;
    try {
      fresh.Open();
      return true;
    } catch (...) {
      if (make == kMakes || fresh.Exists()) throw;
    }
  }
}

bool TKRVTable::FillScratch(TKRVTable& fresh, std::string& log) {
  if (!OpenNewScratch(fresh, log)) return false;
  TProgressSteps steps(*this, BeforeRestructure, OnRestructureProgress, AfterRestructure, "Restructure Table...");
  bool continueCopy = true;
  bool copied = false;
  std::exception_ptr copyError;
  TKRVCursor& into = *fresh.Cursor();
  try {
    TCopyLocks locks(*Cursor(), into);
    // The rows wait in the session's pages, uncommitted: the change that
    // puts the new table in place commits them with it (ReplaceTable).
    into.BeginStatement();
    try {
      CarryAutoincCounters(fresh, true);
      steps.Before();
      std::vector<TStoredColumn> columns;
      if (StoredColumns(*this, fresh, columns))
        copied = CopyStoredRows(*this, fresh, columns, steps.Handler(), continueCopy, log);
      else
        copied = KRVCopyRecords(this, *this, fresh, 0, 99, steps.Handler(), true, false, continueCopy, log);
      // Checked before the new table takes the name: every record arrived.
      if (copied && fresh.RecordCount() != RecordCount()) {
        log += "Error restructuring table. The new table does not hold every record\r\n";
        copied = false;
      }
      // The counters go on where the old table's stood, held back with the
      // rows for the commit that puts the new table in place.
      if (copied) CarryAutoincCounters(fresh, false);
    } catch (...) {
      copyError = std::current_exception();
    }
    if (copyError || !copied) into.RollbackStatement();
  } catch (...) {
    if (!copyError) copyError = std::current_exception();
  }
  try {
    steps.After();
  } catch (...) {
    if (!copyError) copyError = std::current_exception();
  }
  if (copyError || !copied) {
    try {
      fresh.Close();
    } catch (...) {
      if (!copyError) copyError = std::current_exception();
    }
  }
  if (copyError) std::rethrow_exception(copyError);
  return copied;
}

bool TKRVTable::RestructureTable(std::string& log) {
  CheckInactive();
  CheckNoTransaction(20180, "RestructureTable");
  TKRVTable fresh;
  fresh.EngineSession = EngineSession;
  fresh.SetDatabaseName(DatabaseName());
  fresh.SetSessionName(SessionName());
  fresh.SetTableName(UniqueTableName(std::string(kKRVScratchTablePrefix)));
  fresh.FConstraintTableName = FTableName;
  fresh.AdvFieldDefs().Assign(RestructureFieldDefs());
  fresh.AdvIndexDefs().Assign(RestructureIndexDefs(), false);
  TKRVAdvFieldDefs savedFields;
  savedFields.Assign(RestructureFieldDefs());
  TKRVAdvIndexDefs savedIndexes;
  savedIndexes.Assign(RestructureIndexDefs(), false);
  const bool wasFiltered = Filtered();
  const bool wasExclusive = Exclusive;
  // Open alone for the whole step: no other cursor changes a row that the
  // copy has passed, and none holds the table when the names are traded.
  SetFiltered(false);
  Exclusive = true;
  auto restore = [&] {
    if (Active()) Close();
    Exclusive = wasExclusive;
    SetFiltered(wasFiltered);
  };
  bool swapped = false;
  try {
    Open();
    RestructureFieldDefs().Assign(savedFields);
    RestructureIndexDefs().Assign(savedIndexes, false);
    if (FillScratch(fresh, log)) {
      auto* cursor = dynamic_cast<TKRVLocalCursor*>(Cursor());
      if (!cursor) KRVRaise(gDataSetMessages, 20001);
      // The one change that puts the new table in place, its rows with
      // it: before it the file holds the old table under the name, after
      // it the new one. The new table stays open through it, so its lock
      // is never let go before it holds the name.
      cursor->ReplaceTable(fresh.TableName(), fresh.Cursor());
      swapped = true;
    }
  } catch (...) {
    restore();
    if (!swapped) DropScratch(fresh);
    throw;
  }
  if (!swapped) {
    restore();
    DropScratch(fresh);
    return false;
  }
  // Taken: the file holds the new table under the name. The scratch name
  // holds the old one, which this component's cursor still has open; what
  // fails from here on only leaves it for the next open to delete.
  try {
    fresh.Close();
  } catch (...) {
  }
  const std::string startName = FTableName;
  FTableName = fresh.TableName();
  try {
    restore();
  } catch (...) {
  }
  FTableName = startName;
  DropScratch(fresh);
  return true;
}

// ---------------------------------------------------------------- copy

namespace {

bool SameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code ignored;
  return std::filesystem::weakly_canonical(a, ignored) == std::filesystem::weakly_canonical(b, ignored);
}

}  // namespace

// Where a copy goes: this table's session, the memory database (a session
// of its own on it), or a database component of its own on another file,
// connected for the copy.
struct TKRVTable::TCopyDestination {
  TKRVBaseSession* Session = nullptr;
  std::unique_ptr<TKRVLocalSession> Own;
  std::unique_ptr<TKRVDatabase> Database;
  std::string DatabaseName;  // of the new table
  std::string Label;         // the messages' database part
  bool Memory = false;
  bool SameDatabase = false;
};

std::unique_ptr<TKRVTable::TCopyDestination> TKRVTable::ConnectCopyDestination(const std::string& fileName,
                                                                                const std::string& password) {
  auto dest = std::make_unique<TCopyDestination>();
  TKRVBaseSession* own = TableSession();
  if (fileName.empty()) {
    dest->Session = own;
    dest->DatabaseName = DatabaseName();
    dest->Label = own && !own->DatabaseFileName.empty() ? own->DatabaseFileName : DatabaseName();
    dest->Memory = InMemory();
    dest->SameDatabase = true;
    return dest;
  }
  if (fileName == "MEMORY") {
    dest->Own = std::make_unique<TKRVLocalSession>();
    dest->Own->DatabaseName = dest->DatabaseName = dest->Label = "MEMORY";
    dest->Memory = true;
    dest->SameDatabase = InMemory();
    dest->Own->SetConnected(true);
    dest->Session = dest->Own.get();
    return dest;
  }
  dest->Label = fileName;
  dest->SameDatabase = own && SameFile(own->DatabaseFileName, fileName);
  dest->Database = std::make_unique<TKRVDatabase>();
  dest->Database->SetSessionName(SessionName());
  dest->Database->SetDatabaseName(GetUniqueName("TempDb"));
  dest->Database->SetDatabaseFileName(fileName);
  dest->Database->Password = password;
  dest->Database->Open();
  dest->DatabaseName = dest->Database->DatabaseName();
  dest->Session = dest->Database->Handle();
  return dest;
}

bool TKRVTable::CopyTable(const std::string& newTableName, std::string& log, int32_t progressStart,
                          int32_t progressEnd, bool copyIndexes, bool overwrite, bool ignoreErrors,
                          bool& continueCopy) {
  return CopyTable(newTableName, log, progressStart, progressEnd, copyIndexes, overwrite, ignoreErrors, {}, {},
                   continueCopy);
}

bool TKRVTable::CopyTable(const std::string& newTableName, std::string& log, int32_t progressStart,
                          int32_t progressEnd, bool copyIndexes, bool overwrite, bool ignoreErrors,
                          const std::string& destPassword, const std::string& destDatabaseFileName,
                          bool& continueCopy) {
  const bool wasActive = Active();
  TKRVBookmark bookmark;
  if (wasActive) {
    bookmark = GetBookmark();
    Close();
  }
  Open();
  TProgressSteps steps(*this, BeforeCopy, OnCopyProgress, AfterCopy, "Copy Table...");
  std::unique_ptr<TCopyDestination> dest;
  // A refusal: raised, or with ignoreErrors logged and the copy ends.
  auto refuse = [&](int32_t code, std::initializer_list<TKRVFormatArg> args) {
    try {
      KRVRaise(gDataSetMessages, code, args);
    } catch (const EKRVException& e) {
      if (!ignoreErrors) throw;
      log += e.Message() + "\r\n";
    }
  };
  auto finish = [&] {
    steps.After();
    if (wasActive && !bookmark.empty() && BookmarkValid(bookmark)) GotoBookmark(bookmark);
    else if (!wasActive) Close();
    dest.reset();
  };
  bool result = false;
  try {
    try {
      dest = ConnectCopyDestination(destDatabaseFileName, destPassword);
    } catch (const std::exception& e) {
      if (!ignoreErrors) throw;
      log += ErrorText(e) + "\r\n";
      finish();
      return false;
    }
    if (dest->SameDatabase && KRVAnsiUpperCase(newTableName) == KRVAnsiUpperCase(FTableName)) {
      refuse(30447, {dest->Label, FTableName});
      finish();
      return false;
    }
    for (int i = 0; i < FieldDefs().Count(); ++i)
      if (!FindField(FieldDefs()[i].Name))
        KRVRaise(gDataSetMessages, 20297, {FTableName, FieldDefs()[i].Name});
    steps.Before();
    TKRVTable copy;
    copy.EngineSession = dest->Session;
    copy.SetSessionName(SessionName());
    copy.SetDatabaseName(dest->DatabaseName);
    if (destDatabaseFileName.empty()) copy.SetTemporary(Temporary());
    copy.SetTableName(newTableName);
    copy.AdvFieldDefs().Assign(RestructureFieldDefs());
    if (copyIndexes) copy.AdvIndexDefs().Assign(RestructureIndexDefs(), true);
    bool proceed = true;
    if (copy.Exists()) {
      if (overwrite) {
        copy.DeleteTable();
      } else {
        refuse(dest->Memory ? 10515 : 30448, {dest->Label, newTableName});
        proceed = false;
      }
    }
    if (proceed) {
      try {
        copy.CreateTable();
      } catch (const std::exception& e) {
        refuse(30450, {dest->Label, newTableName, ErrorText(e)});
        proceed = false;
      }
    }
    if (proceed) {
      // A copy that raises or is stopped leaves no part-filled table.
      auto takeAway = [&copy] {
        try {
          if (copy.Active()) copy.Close();
          copy.DeleteTable();
        } catch (...) {
        }
      };
      copy.Open();
      try {
        KRVCopyRecords(this, *this, copy, progressStart, progressEnd, steps.Handler(), false, ignoreErrors,
                       continueCopy, log);
      } catch (...) {
        // With errors ignored (a repair) what was copied stays: the table,
        // its definition and every row read before the error.
        if (!ignoreErrors) {
          takeAway();
          throw;
        }
        log += Format("Table '%s' was copied only in part: %s\r\n",
                      {newTableName, KRVExceptionText(std::current_exception())});
        try {
          if (copy.Active()) copy.Close();
        } catch (...) {
        }
      }
      copy.Close();
      if (!continueCopy) takeAway();
      result = true;
    }
  } catch (...) {
    try {
      finish();
    } catch (...) {
    }
    throw;
  }
  finish();
  return result;
}
