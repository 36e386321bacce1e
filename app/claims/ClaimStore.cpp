#include "app/claims/ClaimStore.h"

#include <QStringList>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "app/claims/ClaimAmount.h"
#include "app/claims/ClaimBoxes.h"
#include "app/claims/ClaimLinePages.h"
#include "app/shell/AppText.h"
#include "app/shell/CommonProcs.h"
#include "engine/client/KRVClientErrors.h"
#include "engine/client/KRVDataSetCore.h"
#include "engine/client/KRVDatabase.h"
#include "engine/sql/KRVQuery.h"
#include "engine/client/KRVTable.h"
#include "engine/foundation/KRVExcept.h"
#include "platform/KRVDateTime.h"
#include "platform/dataset/KRVDBError.h"
#include "platform/dataset/KRVField.h"
#include "platform/grid/KRVQtText.h"

namespace {

// Engine result code of a post that failed on a taken key.
constexpr int32_t kPostFailed = -8;

// The field's value as text into `into`, in the room of the value it
// replaces where that suffices; a null string for NULL and for "".
void FieldTextInto(const TKRVField* field, QString& into) {
  if (field == nullptr) {
    into = QString();
    return;
  }
  // A plain text column is read where its bytes lie, as its GetAsString
  // reads them, without first copying them into a string of its own.
  const uint8_t* data = nullptr;
  int32_t size = 0;
  if (typeid(*field) == typeid(TKRVStringField) && field->PeekData(data, size)) {
    if (data == nullptr) {
      into = QString();
      return;
    }
    const char* text = reinterpret_cast<const char*>(data);
    KRVAnsiToQString(std::string_view(text, strnlen(text, static_cast<size_t>(std::min(field->Size(), size)))), into);
    return;
  }
  if (field->IsNull()) {
    into = QString();
    return;
  }
  into = AnsiToQString(field->GetAsString());
}

QString FieldText(const TKRVField* field) {
  QString text;
  FieldTextInto(field, text);
  return text;
}

void SetFieldText(TKRVField& field, const QString& text) {
  if (text.isEmpty()) {
    field.Clear();
  } else {
    field.SetAsString(QStringToAnsi(text));
  }
}

// A claim's stored values digested (TClaimRecord::StoredStamp): each part
// row's fields in a fixed order, the linking row's part ids, and the lines,
// each line digested alone and the lines added up, so that neither the
// order in which the parts are met nor that of the lines in the table
// counts. The fields' own bytes are digested (a text up to its end), so it
// costs no conversion; a save digests the rows it posted the same way.
class TStoredStamp {
 public:
  enum TPart { spLink, spPartA, spPartB, spPartD, spPartE, spCount };
  // The row of `part`; a field may be nullptr (a column the table lacks).
  void Part(TPart part, const std::vector<TKRVField*>& fields) {
    uint64_t h = kSeed;
    for (const TKRVField* f : fields) Field(h, f);
    FParts[part] = Final(h);
  }
  void Link(int32_t partB, int32_t partD, int32_t partE) {
    uint64_t h = kSeed;
    for (int32_t id : {partB, partD, partE}) Mix(h, static_cast<uint32_t>(id));
    FParts[spLink] = Final(h);
  }
  // One line: its cells, page, line number and creation date (not its row
  // id, which every save renews).
  void Line(TKRVField* const* cells, TKRVField* page, TKRVField* line, TKRVField* created) {
    uint64_t h = kSeed;
    for (int c = 0; c < kClaimLineColumns; ++c) Field(h, cells[c]);
    for (const TKRVField* f : {page, line, created}) Field(h, f);
    FLines += Final(h);
    ++FLineCount;
  }
  uint64_t Value() const {
    uint64_t h = kSeed;
    for (uint64_t part : FParts) Mix(h, part);
    Mix(h, FLines);
    Mix(h, FLineCount);
    return Final(h);
  }

 private:
  static constexpr uint64_t kSeed = 0xcbf29ce484222325ULL;
  static constexpr uint64_t kMissing = 0x9e3779b97f4a7c15ULL;  // a part with no row
  static void Bytes(uint64_t& h, const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ULL;
  }
  static void Mix(uint64_t& h, uint64_t value) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    Bytes(h, bytes, sizeof bytes);
  }
  static uint64_t Final(uint64_t h) {
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    return h ^ (h >> 31);
  }
  // A field: a mark for a missing column and for NULL, else its bytes.
  static void Field(uint64_t& h, const TKRVField* field) {
    if (field == nullptr) return Mix(h, 1);
    const uint8_t* data = nullptr;
    int32_t size = 0;
    if (field->PeekData(data, size)) {
      if (data == nullptr) return Mix(h, 2);
      size_t n = static_cast<size_t>(size);
      if (field->DataType() == ftString || field->DataType() == ftFixedChar)
        n = strnlen(reinterpret_cast<const char*>(data), static_cast<size_t>(std::min(field->Size(), size)));
      Mix(h, 3 + n);
      return Bytes(h, data, n);
    }
    if (field->IsNull()) return Mix(h, 2);
    const std::string text = field->GetAsString();
    Mix(h, 3 + text.size());
    Bytes(h, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  uint64_t FParts[spCount] = {kMissing, kMissing, kMissing, kMissing, kMissing};
  uint64_t FLines = 0;
  uint64_t FLineCount = 0;
};

// The save's statements, one query for each text, kept between saves by
// the database component they run on (which frees them with itself): a
// query run again on its text takes back the statement it lexed and parsed
// before. Between saves a kept query holds no table and no database: a run
// inside the save's transaction keeps its table only until the transaction
// ends.
enum TSaveStatement { ssDropLines, ssUpdateLink, ssInsertLink, ssCount };

class TKeptQuery : public TKRVQuery {
 public:
  using TKRVQuery::TKRVQuery;
  bool InUse = false;
};

class TKeptStatement {
 public:
  TKeptStatement(TSaveStatement which, TKRVDatabase& db, const char* sql) {
    static const char* const kNames[ssCount] = {"ClaimSaveDropLines", "ClaimSaveUpdateLink", "ClaimSaveInsertLink"};
    TKeptQuery* kept = nullptr;
    for (int i = 0; i < db.ComponentCount() && kept == nullptr; ++i) {
      auto* query = dynamic_cast<TKeptQuery*>(db.Component(i));
      if (query != nullptr && query->Name() == kNames[which]) kept = query;
    }
    if (kept == nullptr) {
      kept = new TKeptQuery(&db);
      kept->SetName(kNames[which]);
    }
    if (kept->InUse) {
      // A save run from an answer inside a save: a query of its own.
      FOwn = std::make_unique<TKRVQuery>();
      FQuery = FOwn.get();
    } else {
      kept->InUse = true;
      FKept = kept;
      FQuery = kept;
    }
    FQuery->SetDatabaseName(db.DatabaseName());
    FQuery->SetSQL(sql);  // the same text leaves the kept statement as it is
  }
  ~TKeptStatement() {
    if (FKept) FKept->InUse = false;
  }
  TKeptStatement(const TKeptStatement&) = delete;
  TKeptStatement& operator=(const TKeptStatement&) = delete;
  TKRVQuery& operator*() const { return *FQuery; }
  TKRVQuery* operator->() const { return FQuery; }

 private:
  TKeptQuery* FKept = nullptr;
  TKRVQuery* FQuery = nullptr;
  std::unique_ptr<TKRVQuery> FOwn;
};

void WriteBoxes(TKRVDataSet& data, const char* table, const TClaimRecord& record) {
  for (int i : ClaimBoxesOfTable(QString::fromLatin1(table))) {
    const TClaimBox& box = ClaimBoxes()[static_cast<size_t>(i)];
    SetFieldText(*data.FieldByName(box.Column), record.BoxAt(i));
  }
}

std::optional<double> OptionalFloat(const TKRVField* field) {
  if (field == nullptr || field->IsNull()) return std::nullopt;
  return field->GetAsFloat();
}

TKRVPlatformVariant IntKey(int32_t id) { return TKRVPlatformVariant::Integer(varInteger, id); }

// `table` of `db` set to open on the index of `keyColumn` (nullptr: in its
// stored order).
void SetIndexed(TKRVTable& table, TKRVDatabase& db, const char* name, const char* keyColumn) {
  // Closed only to be set again: nobody asks for its index definitions.
  table.IndexDefsAfterClose = false;
  table.SetDatabaseName(db.DatabaseName());
  table.SetTableName(name);
  if (keyColumn != nullptr) table.SetIndexFieldNames(keyColumn);
}

// The tables a load reads and a save writes, one component each, kept
// closed between loads and saves on this thread: a table opened again
// takes back the fields its last open made (nothing outside the load or
// the save sees these components or their fields).
enum TReadTable { rtLink, rtPartA, rtPartB, rtLines, rtPartD, rtPartE,
                  wtPartA, wtPartB, wtLines, wtPartD, wtPartE, rtCount };

class TReadTables {
 public:
  static TReadTables& OfThisThread() {
    thread_local TReadTables tables;
    return tables;
  }
  // The component for `which`, or nullptr while another read on this
  // thread holds it.
  TKRVTable* Take(TReadTable which) {
    TSlot& slot = FSlots[which];
    if (slot.InUse) return nullptr;
    if (!slot.Table) {
      slot.Table = std::make_unique<TKRVTable>();
      slot.Table->SetKeepDefaultFields(true);
    }
    slot.InUse = true;
    return slot.Table.get();
  }
  void Give(TReadTable which) { FSlots[which].InUse = false; }
  // The fields a read of `which` looked up by name, in the order it looked
  // them up; emptied when the table made new fields since (a column
  // changed), so that the read looks them up again.
  std::vector<TKRVField*>& LookedUp(TReadTable which) {
    TSlot& slot = FSlots[which];
    if (slot.FieldsMade != slot.Table->FieldsMade()) {
      slot.Fields.clear();
      slot.FieldsMade = slot.Table->FieldsMade();
    }
    return slot.Fields;
  }

 private:
  struct TSlot {
    std::unique_ptr<TKRVTable> Table;
    bool InUse = false;
    std::vector<TKRVField*> Fields;
    uint64_t FieldsMade = 0;
  };
  TSlot FSlots[rtCount];
};

// The columns of the boxes `table` stores, in the order of its boxes, then `more`.
std::vector<const char*> BoxColumns(const char* table, std::initializer_list<const char*> more = {}) {
  std::vector<const char*> names;
  for (int i : ClaimBoxesOfTable(QString::fromLatin1(table))) names.push_back(ClaimBoxes()[static_cast<size_t>(i)].Column);
  names.insert(names.end(), more);
  return names;
}

// One of the load's tables on the index of `keyColumn`, opened on a key or
// a range of it, closed at the end of the scope (an error included). The
// open reads no record before the key or range places the table.
class TOpenedTable {
 public:
  TOpenedTable(TReadTable which, TKRVDatabase& db, const char* name, const char* keyColumn) : FWhich(which) {
    FTable = TReadTables::OfThisThread().Take(which);
    if (FTable == nullptr) {
      FOwn = std::make_unique<TKRVTable>();
      FTable = FOwn.get();
    }
    SetIndexed(*FTable, db, name, keyColumn);
    // A load's table is opened, read and closed at once: its read lock is
    // taken once with the open instead of around each read. A save's is
    // not: others may change the row between its read and its edit.
    FTable->HoldReadWhileOpen = which < wtPartA;
  }
  ~TOpenedTable() { Release(); }
  // Opens on the record whose key is `id`; false when there is none.
  bool OpenOnKey(int32_t id) { return FTable->OpenOnKey({IntKey(id)}); }
  // Opens on the records whose key is `id`, placed on the first of them.
  // With `held`, the table's read lock stays taken (under several users)
  // until the scope ends, so that stepping through the range reads every
  // record under one hold of it instead of taking it for each.
  void OpenOnRange(int32_t id, bool held) {
    FTable->OpenUnread();
    // The waits of placing a range.
    if (held) FHold.emplace(FTable->Cursor(), 900, 100);
    FTable->SetRange({IntKey(id)}, {IntKey(id)});
    // A range applied goes to its first record; an empty window may also
    // mean it was not applied (the same range as before): read it then.
    if (FTable->IsEmpty()) FTable->First();
  }
  TOpenedTable(const TOpenedTable&) = delete;
  TOpenedTable& operator=(const TOpenedTable&) = delete;
  TKRVTable& operator*() const { return *FTable; }
  TKRVTable* operator->() const { return FTable; }
  // The fields of `names` in the open table (nullptr for a column it
  // lacks), looked up by name only when the table's fields are new.
  // Each read of one table asks for the same names in the same order.
  const std::vector<TKRVField*>& Fields(const std::vector<const char*>& names) {
    std::vector<TKRVField*>& fields = FOwn ? FOwnFields : TReadTables::OfThisThread().LookedUp(FWhich);
    if (fields.size() != names.size()) {
      fields.clear();
      for (const char* name : names) fields.push_back(FTable->FindField(name));
    }
    return fields;
  }

 private:
  void Release() {
    if (FTable == nullptr) return;
    FHold.reset();
    try {
      if (FTable->Active()) FTable->Close();
    } catch (...) {
    }
    if (!FOwn) TReadTables::OfThisThread().Give(FWhich);
    FTable = nullptr;
  }
  TReadTable FWhich;
  std::optional<TKRVTableReadHold> FHold;
  TKRVTable* FTable = nullptr;
  std::unique_ptr<TKRVTable> FOwn;
  std::vector<TKRVField*> FOwnFields;
};

// The columns a load reads from the part table of `which`: those of the
// boxes it stores, in the order of its boxes, then (part A) the claim's
// patient, provider and FL08.
const std::vector<const char*>& ReadColumns(TReadTable which) {
  static const std::vector<const char*> columns[rtCount] = {
      {},
      BoxColumns(kTablePartA, {"ID_PATIENT", "ID_PROVIDER", "FL08"}),
      BoxColumns(kTablePartB),
      {},
      BoxColumns(kTablePartD),
      BoxColumns(kTablePartE),
  };
  return columns[which];
}

// The boxes the running load on this thread has filled (by box index).
std::vector<uint8_t>& FilledBoxes() {
  thread_local std::vector<uint8_t> filled;
  return filled;
}

// Puts the current row's columns into the boxes `table` stores; `fields`
// are the open table's fields of BoxColumns(table, ...).
void ReadBoxes(const std::vector<TKRVField*>& fields, const char* table, TClaimRecord& record) {
  const std::vector<int>& boxes = ClaimBoxesOfTable(QString::fromLatin1(table));
  std::vector<uint8_t>& filled = FilledBoxes();
  for (size_t k = 0; k < boxes.size(); ++k) {
    FieldTextInto(fields[k], record.BoxRef(boxes[k]));
    filled[static_cast<size_t>(boxes[k])] = 1;
  }
}

struct TStoredLine {
  int32_t Line = 0;
  QString Created;
  TClaimLine Data;
};

// The columns a load reads from a line row: the line cells' columns, then
// the page, line, id and creation date.
const std::vector<const char*>& LineColumns() {
  static const std::vector<const char*> names = [] {
    std::vector<const char*> n;
    for (int c = 0; c < kClaimLineColumns; ++c) n.push_back(ClaimLineColumnName(c));
    n.insert(n.end(), {"Page", "Line", "IDPart_C", "Creation_Date"});
    return n;
  }();
  return names;
}

// The claim's lines, found by Claim_ID, in page and line order.
void ReadLines(TKRVDatabase& db, int32_t claimId, TClaimRecord& record, TLineAmountShape amounts,
               TStoredStamp& stamp) {
  TOpenedTable opened(rtLines, db, kTablePartC, "Claim_ID");
  opened.OpenOnRange(claimId, true);
  TKRVTable& t = *opened;
  const std::vector<const char*>& names = LineColumns();
  const std::vector<TKRVField*>& fields = opened.Fields(names);
  for (size_t k = 0; k < fields.size(); ++k)
    if (fields[k] == nullptr) t.FieldByName(names[k]);  // reports the missing column
  TKRVField* const* cells = fields.data();
  TKRVField* page = cells[kClaimLineColumns];
  TKRVField* lineNo = cells[kClaimLineColumns + 1];
  TKRVField* id = cells[kClaimLineColumns + 2];
  TKRVField* created = cells[kClaimLineColumns + 3];
  // The lines are read into the room of the lines the record held: their
  // cells are filled in place.
  thread_local std::vector<TStoredLine> lines;
  std::vector<TClaimLine>& held = record.Lines();
  if (lines.size() < held.size()) lines.resize(held.size());
  for (size_t k = 0; k < held.size(); ++k) lines[k].Data = std::move(held[k]);
  held.clear();
  size_t count = 0;
  // The range placed the table on the claim's first line.
  for (; !t.Eof(); t.Next()) {
    if (count == lines.size()) lines.emplace_back();
    TStoredLine& stored = lines[count++];
    TClaimLine& line = stored.Data;
    for (int c = 0; c < kClaimLineColumns; ++c) {
      QString& cell = line.Cells[static_cast<size_t>(c)];
      if (c == lcFL47 || c == lcFL48) {
        if (cells[c]->IsNull()) {
          cell = QString();
        } else {
          const double value = cells[c]->GetAsFloat();
          cell = amounts == TLineAmountShape::AsStored ? StoredLineAmountText(value) : LineAmountText(value);
        }
      } else {
        FieldTextInto(cells[c], cell);
      }
    }
    line.Page = page->IsNull() ? 1 : page->GetAsInteger();
    line.IDPart_C = id->GetAsInteger();
    stored.Line = lineNo->IsNull() ? 0 : lineNo->GetAsInteger();
    FieldTextInto(created, stored.Created);
    stamp.Line(cells, page, lineNo, created);
  }
  const auto end = lines.begin() + static_cast<std::ptrdiff_t>(count);
  std::stable_sort(lines.begin(), end, [](const TStoredLine& a, const TStoredLine& b) {
    return a.Data.Page != b.Data.Page ? a.Data.Page < b.Data.Page : a.Line < b.Line;
  });
  // The last line in page and line order that carries a creation date decides.
  held.reserve(count);
  const QString* lastCreated = nullptr;
  for (auto l = lines.begin(); l != end; ++l) {
    if (!l->Created.isEmpty()) lastCreated = &l->Created;
    held.push_back(std::move(l->Data));
  }
  if (lastCreated != nullptr) {
    record.SetCreationDate(*lastCreated);
    static const int creation = ClaimBoxIndex(QString::fromLatin1(kBoxCreationDate));
    if (creation >= 0) FilledBoxes()[static_cast<size_t>(creation)] = 1;
  }
}

// The stamp's part for the part table of `which` (rtPartA ... rtPartE).
TStoredStamp::TPart StampPart(TReadTable which) {
  switch (which) {
    case rtPartA: return TStoredStamp::spPartA;
    case rtPartB: return TStoredStamp::spPartB;
    case rtPartD: return TStoredStamp::spPartD;
    default: return TStoredStamp::spPartE;
  }
}

// Reads the part row `idColumn` = `id` of `table` into its boxes (none when
// `id` is 0); false when there is none.
bool ReadPart(TReadTable which, TKRVDatabase& db, const char* table, const char* idColumn, int32_t id,
              TClaimRecord& record, TStoredStamp& stamp) {
  if (id <= 0) return false;
  TOpenedTable t(which, db, table, idColumn);
  if (!t.OpenOnKey(id)) return false;
  const std::vector<TKRVField*>& fields = t.Fields(ReadColumns(which));
  ReadBoxes(fields, table, record);
  stamp.Part(StampPart(which), fields);
  return true;
}

// The load's reads into `record`: false when neither the linking row nor
// part A holds the claim.
bool LoadInto(TKRVDatabase& db, int32_t claimId, TClaimRecord& record, TLineAmountShape amounts,
              TStoredStamp& stamp) {
  bool found = false;
  {
    TOpenedTable opened(rtLink, db, kTableClaimLink, "UB04FK_PARTA");
    TKRVTable& link = *opened;
    if (opened.OpenOnKey(claimId)) {
      found = true;
      record.IDPart_B = link.FieldByName("UB04FK_PARTB")->GetAsInteger();
      record.UB04FK_PartC = link.FieldByName("UB04FK_PartC")->GetAsInteger();
      record.IDPart_D = link.FieldByName("UB04FK_PARTD")->GetAsInteger();
      record.IDPart_E = link.FieldByName("UB04FK_PARTE")->GetAsInteger();
      stamp.Link(record.IDPart_B, record.IDPart_D, record.IDPart_E);
    }
  }
  {
    TOpenedTable opened(rtPartA, db, kTablePartA, "IDPART_A");
    if (opened.OpenOnKey(claimId)) {
      found = true;
      const std::vector<TKRVField*>& fields = opened.Fields(ReadColumns(rtPartA));
      ReadBoxes(fields, kTablePartA, record);
      const int birth = ClaimBoxIndex(QStringLiteral("edtD_10"));
      record.SetBoxAt(birth, ExpandShortDate(record.BoxAt(birth)));
      const size_t more = fields.size() - 3;
      record.ID_PATIENT = OptionalFloat(fields[more]);
      record.ID_PROVIDER = OptionalFloat(fields[more + 1]);
      record.FL08 = FieldText(fields[more + 2]);
      stamp.Part(TStoredStamp::spPartA, fields);
    }
  }
  if (!found) return false;
  record.IDPART_A = claimId;
  ReadPart(rtPartB, db, kTablePartB, "IDPart_B", record.IDPart_B, record, stamp);
  ReadLines(db, claimId, record, amounts, stamp);
  ReadPart(rtPartD, db, kTablePartD, "IDPart_D", record.IDPart_D, record, stamp);
  ReadPart(rtPartE, db, kTablePartE, "IDPart_E", record.IDPart_E, record, stamp);
  return true;
}

// The stamp of the claim `claimId` as its rows stand, without reading them
// into a record; `partA` is its part-A row's fields (of ReadColumns(rtPartA))
// where the caller holds the row, nullptr when there is none.
uint64_t StampOfStoredClaim(TKRVDatabase& db, int32_t claimId, const std::vector<TKRVField*>* partA) {
  TStoredStamp stamp;
  int32_t parts[3] = {0, 0, 0};
  {
    TOpenedTable link(rtLink, db, kTableClaimLink, "UB04FK_PARTA");
    if (link.OpenOnKey(claimId)) {
      const char* columns[3] = {"UB04FK_PARTB", "UB04FK_PARTD", "UB04FK_PARTE"};
      for (int k = 0; k < 3; ++k) parts[k] = link->FieldByName(columns[k])->GetAsInteger();
      stamp.Link(parts[0], parts[1], parts[2]);
    }
  }
  if (partA != nullptr) stamp.Part(TStoredStamp::spPartA, *partA);
  const struct {
    TReadTable which;
    const char* table;
    const char* idColumn;
  } kParts[3] = {{rtPartB, kTablePartB, "IDPart_B"}, {rtPartD, kTablePartD, "IDPart_D"}, {rtPartE, kTablePartE, "IDPart_E"}};
  for (int k = 0; k < 3; ++k) {
    if (parts[k] <= 0) continue;
    TOpenedTable t(kParts[k].which, db, kParts[k].table, kParts[k].idColumn);
    if (t.OpenOnKey(parts[k])) stamp.Part(StampPart(kParts[k].which), t.Fields(ReadColumns(kParts[k].which)));
  }
  TOpenedTable lines(rtLines, db, kTablePartC, "Claim_ID");
  lines.OpenOnRange(claimId, true);
  const std::vector<TKRVField*>& fields = lines.Fields(LineColumns());
  for (; !lines->Eof(); lines->Next())
    stamp.Line(fields.data(), fields[kClaimLineColumns], fields[kClaimLineColumns + 1], fields[kClaimLineColumns + 3]);
  return stamp.Value();
}

}  // namespace

int32_t StoredClaimPageCount(TKRVDatabase& db, int32_t claimId) {
  std::vector<TClaimLine> rows;
  {
    TKRVQuery q;
    q.SetDatabaseName(db.DatabaseName());
    q.SetSQL("SELECT Page FROM tbl_PARTC_Main WHERE Claim_ID = :ID");
    q.ParamByName("ID").SetAsInteger(claimId);
    q.Open();
    for (TKRVField* page = q.Field(0); !q.Eof(); q.Next()) {
      rows.emplace_back();
      rows.back().Page = page->IsNull() ? 1 : static_cast<int32_t>(page->GetAsInteger());
    }
    q.Close();
  }
  FitStoredPages(rows);
  int32_t pages = 1;
  for (const TClaimLine& row : rows) pages = std::max(pages, row.Page);
  return pages;
}

bool LoadClaimRecord(TKRVDatabase& db, int32_t claimId, TClaimRecord& record, TLineAmountShape amounts) {
  // The boxes keep their values' room for the load to fill in place; every
  // box it does not fill is emptied after it, as a cleared record has it.
  record.ClearAllButBoxesAndLines();
  FilledBoxes().assign(static_cast<size_t>(ClaimBoxCount()), 0);
  bool found = false;
  TStoredStamp stamp;
  try {
    found = LoadInto(db, claimId, record, amounts, stamp);
  } catch (...) {
    record.Clear();
    throw;
  }
  if (!found) {
    record.Clear();
    return false;
  }
  const std::vector<uint8_t>& filled = FilledBoxes();
  for (size_t i = 0; i < filled.size(); ++i)
    if (!filled[i]) record.BoxRef(static_cast<int>(i)) = QString();
  record.StoredStamp = stamp.Value();
  return true;
}

QString RequiredBoxesMessage(const TClaimRecord& record, QString* firstMissing) {
  QStringList gaps;
  QString first;
  if (record.Box(QString::fromLatin1(kBoxProviderName)).isEmpty()) {
    gaps << "01 - Provider's Name";
    first = kBoxProviderName;
  }
  if (record.Box(QString::fromLatin1(kBoxPatientName)).isEmpty()) {
    gaps << "08 - Patient's Name";
    if (first.isEmpty()) first = kBoxPatientName;
  }
  if (firstMissing != nullptr) *firstMissing = first;
  if (gaps.isEmpty()) return QString();
  return "The Box : " + gaps.join(", ") + (gaps.size() == 1 ? " is" : " are") + " required in order to Save the Claim.";
}

namespace {

void RollbackQuietly(TKRVDatabase& db) {
  if (!db.InTransaction()) return;
  try {
    db.Rollback();
  } catch (...) {
  }
}

// Stops a save whose claim is not stored as its record was loaded, when
// nobody was asked whether to write over it.
class EClaimChanged : public std::exception {
 public:
  explicit EClaimChanged(int32_t code) : Code(code) {}
  const char* what() const noexcept override { return "The claim was changed by another user."; }
  int32_t Code;
};

// The load's slot of a part table for the save's slot of it.
TReadTable ReadSlotOf(TReadTable write) { return static_cast<TReadTable>(write - (wtPartA - rtPartA)); }

// One save in progress: the datasets it writes through and the ids it has
// written so far. Nothing reaches the record until the commit succeeded.
class TClaimWriter {
 public:
  TClaimWriter(TKRVDatabase& db, const TClaimRecord& record, const TClaimSaveOptions& options)
      : FDb(db), FRecord(record), FOptions(options) {
    FNew = options.Mode != TClaimSaveMode::Auto || record.IsNew();
  }

  void Run(TClaimSaveResult& result) {
    Step(TClaimSaveStep::PartA);
    WritePartA(result);
    Step(TClaimSaveStep::PartB);
    FIdB = WritePart(TClaimSaveStep::PartB, wtPartB, kTablePartB, "IDPart_B", FRecord.IDPart_B);
    Step(TClaimSaveStep::Lines);
    WriteLines();
    Step(TClaimSaveStep::PartD);
    FIdD = WritePart(TClaimSaveStep::PartD, wtPartD, kTablePartD, "IDPart_D", FRecord.IDPart_D);
    Step(TClaimSaveStep::PartE);
    FIdE = WritePart(TClaimSaveStep::PartE, wtPartE, kTablePartE, "IDPart_E", FRecord.IDPart_E);
    Step(TClaimSaveStep::Link);
    WriteLink();
    Step(TClaimSaveStep::Commit);
  }

  // Gives the record the ids this save wrote.
  void Apply(TClaimRecord& record) const {
    record.IDPART_A = FId;
    record.IDPart_B = FIdB;
    record.IDPart_D = FIdD;
    record.IDPart_E = FIdE;
    record.UB04FK_PartC = FIdC;
    record.StoredStamp = FStamp.Value();
    size_t n = 0;
    for (TClaimLine& line : record.Lines())
      if (line.IsServiceLine()) line.IDPart_C = FLineIds.at(n++);
  }

 private:
  void Step(TClaimSaveStep step) {
    if (FOptions.BeforeStep) FOptions.BeforeStep(step);
  }

  void Post(TKRVTable& table, TClaimSaveStep step) {
    if (FOptions.BeforePost) FOptions.BeforePost(step);
    table.Post();
  }

  bool Stored() const { return FOptions.Mode == TClaimSaveMode::AsStored; }

  enum class OpenMode { Write, Position };

  // Opens `table` (set on the index of `idColumn`) positioned on the row
  // `idColumn` = `id` for an edit, or appends a row (with that id when
  // `explicitId`); Position only opens it, for a key search to place it.
  // No open reads a record the search or the append does not need.
  void Open(TKRVTable& table, const char* idColumn, int32_t id, bool explicitId, OpenMode mode = OpenMode::Write) {
    if (mode == OpenMode::Position) {
      table.OpenUnread();
      return;
    }
    if (!FNew && id > 0 && table.OpenOnKey({TKRVPlatformVariant::Integer(varInteger, id)})) {
      table.Edit();
      return;
    }
    if (!table.Active()) table.OpenUnread();
    table.Append();
    if (explicitId && id > 0) table.FieldByName(idColumn)->SetAsInteger(id);
  }

  void FillPartA(TKRVTable& table) {
    const QDate& d = FOptions.Today;
    table.FieldByName("DATEOFSERVICE")->SetAsDateTime(KRVEncodeDate(d.year(), d.month(), d.day()));
    TKRVField* provider = table.FieldByName("ID_PROVIDER");
    TKRVField* patient = table.FieldByName("ID_PATIENT");
    if (FRecord.ID_PROVIDER) provider->SetAsFloat(*FRecord.ID_PROVIDER); else provider->Clear();
    if (FRecord.ID_PATIENT) patient->SetAsFloat(*FRecord.ID_PATIENT); else patient->Clear();
    SetFieldText(*table.FieldByName("FL08"), FRecord.FL08);
    WriteBoxes(table, kTablePartA, FRecord);
  }

  int32_t MaxClaimId() {
    TKRVQuery q;
    q.SetDatabaseName(FDb.DatabaseName());
    q.SetSQL("SELECT MAX(IDPART_A) AS maxa FROM tbl_PARTA_Main");
    q.Open();
    const int32_t m = q.FieldByName("maxa")->IsNull() ? 0 : q.FieldByName("maxa")->GetAsInteger();
    q.Close();
    return m;
  }

  // The stored part-A row put into edit, with the screen's answers to a
  // lock or to another user's change; a row another user deleted is
  // appended anew under the claim's own id (false then).
  bool EditPartA(TKRVTable& table) {
    const int32_t id = FRecord.IDPART_A;
    for (int retries = 0;; ++retries) {
      if (!table.FindKey({TKRVPlatformVariant::Integer(varInteger, id)})) {
        table.Append();
        table.FieldByName("IDPART_A")->SetAsInteger(id);
        return false;
      }
      if (FOptions.BeforeEdit) FOptions.BeforeEdit();
      try {
        table.Edit();
        return true;
      } catch (const EKRVEngineError& e) {
        // Another user's change or delete is the claim check's to tell.
        if (!(FRecord.StoredStamp && ChangedOrDeleted(e) && retries < FOptions.MaxRetries))
          Answer(FOptions.PartAEditError, e, retries);
        table.Refresh();
      }
    }
  }

  static bool ChangedOrDeleted(const EKRVEngineError& e) {
    return e.ErrorCode() == kKRVResultUpdateModified || e.ErrorCode() == kKRVResultUpdateDeleted;
  }

  // Asks `answer` about `e`: returns for a retry, stops the save otherwise.
  void Answer(const std::function<TClaimErrorAnswer(const EKRVEngineError&)>& answer, const EKRVEngineError& e,
              int retries) {
    if (!answer || retries >= FOptions.MaxRetries) throw;
    if (answer(e) != TClaimErrorAnswer::Retry) KRVAbort();
  }

  void WritePartA(TClaimSaveResult& result) {
    TOpenedTable opened(wtPartA, FDb, kTablePartA, "IDPART_A");
    TKRVTable& table = *opened;
    const bool edit = !FNew && FRecord.IDPART_A > 0;
    Open(table, "IDPART_A", FRecord.IDPART_A, Stored() || edit, edit ? OpenMode::Position : OpenMode::Write);
    if (edit) CheckStored(EditPartA(table) ? &opened.Fields(ReadColumns(rtPartA)) : nullptr);
    FillPartA(table);
    for (int retries = 0;; ++retries) {
      try {
        Post(table, TClaimSaveStep::PartA);
        break;
      } catch (const EKRVEngineError& e) {
        // A taken key: a new claim takes the next free id; a stored claim
        // keeps its id, since its linking row and lines name it.
        if (e.ErrorCode() == kPostFailed && FNew && !Stored() && FOptions.RenumberTakenKey) {
          if (result.Renumbered >= FOptions.MaxRenumber) throw;
          ++result.Renumbered;
          table.FieldByName("IDPART_A")->SetAsInteger(MaxClaimId() + 1);
          continue;
        }
        Answer(FOptions.PartAPostError, e, retries);
      }
    }
    FId = table.FieldByName("IDPART_A")->GetAsInteger();
    FStamp.Part(TStoredStamp::spPartA, opened.Fields(ReadColumns(rtPartA)));
  }

  // When the claim's rows are not what the record was loaded from, asks
  // whether to write over them and stops the save unless so told. Run with
  // the part-A row in edit (`partA`: its fields as stored; nullptr when it
  // is gone and a new one is pending): its lock keeps every other save of
  // the claim out until this one ends.
  void CheckStored(const std::vector<TKRVField*>* partA) {
    if (!FRecord.StoredStamp) return;
    if (StampOfStoredClaim(FDb, FRecord.IDPART_A, partA) == *FRecord.StoredStamp) return;
    const int32_t code = partA != nullptr ? kKRVResultUpdateModified : kKRVResultUpdateDeleted;
    if (!FOptions.ClaimChanged) throw EClaimChanged(code);
    if (FOptions.ClaimChanged(code) != TClaimErrorAnswer::Retry) KRVAbort();
  }

  int32_t WritePart(TClaimSaveStep step, TReadTable slot, const char* name, const char* idColumn, int32_t id) {
    TOpenedTable opened(slot, FDb, name, idColumn);
    TKRVTable& table = *opened;
    if (!FNew && id > 0 && table.OpenOnKey({IntKey(id)})) {
      // A stored part that holds the claim's boxes already stays as it is;
      // one that does not is edited where the search placed the table.
      if (BoxesAsStored(table, name)) {
        FStamp.Part(StampPart(ReadSlotOf(slot)), opened.Fields(ReadColumns(ReadSlotOf(slot))));
        return id;
      }
      table.Edit();
    } else {
      Open(table, idColumn, id, Stored());
    }
    WriteBoxes(table, name, FRecord);
    Post(table, step);
    FStamp.Part(StampPart(ReadSlotOf(slot)), opened.Fields(ReadColumns(ReadSlotOf(slot))));
    return table.FieldByName(idColumn)->GetAsInteger();
  }

  // Whether the row `table` is placed on holds in its box columns what the
  // save would write there. A box the save clears is a NULL; a text column
  // holds a text set into it as that text when it reads back the same
  // (a longer one is cut, and so differs). A column of any other type
  // counts as changed.
  bool BoxesAsStored(TKRVTable& table, const char* name) const {
    for (int i : ClaimBoxesOfTable(QString::fromLatin1(name))) {
      const TKRVField* field = table.FieldByName(ClaimBoxes()[static_cast<size_t>(i)].Column);
      const QString& text = FRecord.BoxAt(i);
      if (text.isEmpty()) {
        if (!field->IsNull()) return false;
      } else if ((field->DataType() != ftString && field->DataType() != ftFixedChar) || field->IsNull() ||
                 field->GetAsString() != QStringToAnsi(text)) {
        return false;
      }
    }
    return true;
  }

  void WriteLines() {
    {
      TKeptStatement drop(ssDropLines, FDb, "DELETE FROM tbl_PARTC_Main WHERE Claim_ID = :ID");
      drop->ParamByName("ID").SetAsInteger(FId);
      drop->ExecSQL();
    }
    TOpenedTable opened(wtLines, FDb, kTablePartC, nullptr);
    TKRVTable& table = *opened;
    // Appends only: the open reads no record.
    table.OpenUnread();
    TKRVField* cells[kClaimLineColumns];
    for (int c = 0; c < kClaimLineColumns; ++c) cells[c] = table.FieldByName(ClaimLineColumnName(c));
    TKRVField* idField = table.FieldByName("IDPart_C");
    TKRVField* claimField = table.FieldByName("Claim_ID");
    TKRVField* lineField = table.FieldByName("Line");
    TKRVField* pageField = table.FieldByName("Page");
    TKRVField* createdField = table.FieldByName("Creation_Date");
    const std::string created = QStringToAnsi(FRecord.CreationDate());
    // The lines go in under one hold of the table's read lock (several
    // users): beside the transaction's own lock it is held from memory, and
    // the pages checked against the file for the first line stay trusted
    // for the others.
    TKRVTableReadHold hold(table.Cursor());
    int32_t lineNo = 0;
    for (const TClaimLine& line : FRecord.Lines()) {
      if (!line.IsServiceLine()) continue;
      ++lineNo;
      table.Append();
      if (Stored() && line.IDPart_C > 0) idField->SetAsInteger(line.IDPart_C);
      claimField->SetAsInteger(FId);
      lineField->SetAsInteger(lineNo);
      pageField->SetAsInteger(line.Page);
      if (created.empty()) {
        createdField->Clear();
      } else {
        createdField->SetAsString(created);
      }
      for (int c = 0; c < kClaimLineColumns; ++c) {
        const QString& text = line.Cell(c);
        if (c != lcFL47 && c != lcFL48) {
          SetFieldText(*cells[c], text);
        } else if (text.trimmed().isEmpty()) {
          cells[c]->Clear();
        } else if (const auto v = ParseClaimAmount(text)) {
          cells[c]->SetAsFloat(*v);
        } else {
          throw std::runtime_error(QString("Line %1: %2 \"%3\" is not an amount.")
                                       .arg(lineNo)
                                       .arg(ClaimLineColumnName(c), text)
                                       .toStdString());
        }
      }
      Post(table, TClaimSaveStep::Lines);
      FStamp.Line(cells, pageField, lineField, createdField);
      FIdC = idField->GetAsInteger();
      FLineIds.push_back(FIdC);
    }
  }

  void WriteLink() {
    FStamp.Link(FIdB, FIdD, FIdE);
    int32_t updated = 0;
    if (!FNew) {
      TKeptStatement q(ssUpdateLink, FDb,
                       "UPDATE UB04_Main SET UB04FK_PARTB = :B, UB04FK_PartC = :C, UB04FK_PARTD = :D, "
                       "UB04FK_PARTE = :E WHERE UB04FK_PARTA = :A");
      SetLinkParams(*q);
      q->ExecSQL();
      updated = q->RowsAffected();
    }
    if (updated > 0) return;
    TKeptStatement q(ssInsertLink, FDb,
                     "INSERT INTO UB04_Main (UB04FK_PARTA, UB04FK_PARTB, UB04FK_PartC, UB04FK_PARTD, UB04FK_PARTE) "
                     "VALUES (:A, :B, :C, :D, :E)");
    SetLinkParams(*q);
    q->ExecSQL();
  }

  void SetLinkParams(TKRVQuery& q) {
    q.ParamByName("A").SetAsInteger(FId);
    q.ParamByName("B").SetAsInteger(FIdB);
    q.ParamByName("C").SetAsInteger(FIdC);
    q.ParamByName("D").SetAsInteger(FIdD);
    q.ParamByName("E").SetAsInteger(FIdE);
  }

  TKRVDatabase& FDb;
  const TClaimRecord& FRecord;
  const TClaimSaveOptions& FOptions;
  bool FNew = true;
  int32_t FId = 0, FIdB = 0, FIdC = 0, FIdD = 0, FIdE = 0;
  std::vector<int32_t> FLineIds;
  // What this save wrote, for the record's StoredStamp.
  TStoredStamp FStamp;
};

}  // namespace

TClaimSaveResult SaveClaimRecord(TKRVDatabase& db, TClaimRecord& record, const TClaimSaveOptions& options) {
  TClaimSaveResult result;
  const QString missing = RequiredBoxesMessage(record, &result.MissingBox);
  if (!missing.isEmpty()) {
    result.Status = TClaimSaveResult::MissingBoxes;
    result.Message = missing;
    return result;
  }
  if (db.InTransaction()) {
    result.Message = "The claim cannot be saved while another change to the database is in progress.";
    return result;
  }
  TClaimWriter writer(db, record, options);
  try {
    db.StartTransaction();
    writer.Run(result);
    db.Commit();
  } catch (const EClaimChanged& changed) {
    RollbackQuietly(db);
    result.Status = TClaimSaveResult::Changed;
    result.ConflictCode = changed.Code;
    return result;
  } catch (const std::exception& e) {
    // An answer that stopped the save has told the user already.
    const bool aborted = dynamic_cast<const EAbort*>(&e) != nullptr;
    RollbackQuietly(db);
    result.Status = TClaimSaveResult::Failed;
    result.Message = aborted ? QString() : AnsiToQString(e.what());
    result.Renumbered = 0;
    return result;
  }
  writer.Apply(record);
  result.Status = TClaimSaveResult::Saved;
  return result;
}
