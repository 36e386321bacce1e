// The table's reading operations against a sorted model. A table with an
// ascending, a descending, a case-insensitive, a cut long-string and a
// two-column index, all holding NULLs, takes seeded random inserts, updates
// and deletes; after each batch every index is walked both ways, record
// numbers are taken both ways, counts and walks run under random ranges and
// filters, and locate and key searches are compared with a model that
// orders rows by the engine's value comparison of the full values.
//
// The same run drives two kinds of table: a model table (real B-tree
// indexes over the fake record manager) and an in-memory database table,
// which also has a unique ID constraint (clashing changes are refused, as
// the cursor's post refuses them) and a BLOB column whose values (empty, one
// byte, one block, 1 MB, random sizes) are read back against the model's
// bytes, with edits dropped after writing a BLOB in between.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "KRVEngineTables.h"
#include "KRVModelTable.h"
#include "KRVTestUtil.h"
#include "engine/foundation/KRVCompare.h"
#include "engine/foundation/KRVScanConditions.h"
#include "engine/storage/KRVMemoryDatabase.h"

using krvtest::RaisedCode;

namespace {

// A filter or locate expression: a test on the record it is bound to.
class TFakeExpression : public TKRVExpression {
 public:
  explicit TFakeExpression(std::function<bool(const uint8_t*)> test) : FTest(std::move(test)) {}
  bool IsValidExpression(const std::string&) override { return true; }
  TKRVVariant* GetValue(bool) override { return nullptr; }
  bool GetBooleanValue() override {
    ++Evaluations;
    return FTest(FRecord);
  }
  void SetRecordBuffer(uint8_t* recordBuffer, int32_t) override { FRecord = recordBuffer; }
  bool IsEmpty() override { return false; }
  void BindCursor(TKRVCursor*, bool, bool) override {}
  // Offers the index condition it was given, as the SQL engine offers the
  // comparisons an index can serve.
  void ExtractScanConditions(TKRVIndexDefs*, TKRVScanSearchConditionArray* conditions, int32_t) override {
    if (!Offer.KeyRecord) return;
    conditions->AddCondition(Offer);
    TKRVScanSearchCondition* added = conditions->Items(conditions->Count() - 1);
    added->FromExpression = true;
    if (OnExtract) OnExtract(conditions);
  }
  bool ExtendScanCondition(TKRVScanSearchCondition*, TKRVIndexDef*) override { return false; }
  void RemoveUsedConditions(TKRVScanSearchConditionArray* conditions, int32_t, int32_t) override {
    if (OnRemoveUsed) OnRemoveUsed(conditions);
  }
  void RestoreConditionNode(TNode*) override {}
  void ParseFilter(TKRVCursor*, const std::string&, bool, bool) override {}
  bool FilterLeftTokensOver() const override { return false; }
  void CreateKeyExpression(TKRVCursor*, const std::string&, const TKRVPlatformVariant&, bool, bool) override {}
  void CreateFieldComparison(TKRVCursor*, const std::string&, uint8_t, const TKRVVariant&) override {}

  int Evaluations = 0;
  TKRVScanSearchCondition Offer{true};  // key not owned; none: nothing offered
  std::function<void(TKRVScanSearchConditionArray*)> OnExtract;
  std::function<void(TKRVScanSearchConditionArray*)> OnRemoveUsed;

 private:
  std::function<bool(const uint8_t*)> FTest;
  const uint8_t* FRecord = nullptr;
};

// Columns of the table; the memory table has the BLOB column Z after them.
enum { kId, kA, kB, kC, kL, kX, kY, kColumns };
constexpr int kZ = kColumns;
struct TColumnSpec {
  const char* Name;
  TKRVAdvancedFieldType Type;
  int32_t Size;
};
const TColumnSpec kSpecs[kColumns] = {{"ID", aftInteger, 0}, {"A", aftInteger, 0},   {"B", aftString, 6},
                                      {"C", aftString, 6},   {"L", aftString, 24},   {"X", aftInteger, 0},
                                      {"Y", aftString, 4}};

using TValue = std::optional<std::string>;  // integers as their text; nullopt: NULL
using TRow = std::vector<TValue>;

struct TIndexSpec {
  const char* Name;
  std::vector<int> Columns;
  std::vector<bool> Descending;
  std::vector<bool> CaseInsensitive;
  int32_t IndexedSize;
};

enum class TTableKind { Model, Memory, Disk };
struct TScanRun {
  TTableKind Kind;
  bool CutLongString;  // with the index IL on the first 6 characters of L
  const char* Name;
};

// The disk table's runs: its test program builds this file with
// KRV_TABLE_SCANS_DISK and plugs in how a table is created in a database
// file (with the fields, indexes and constraints given, opened for the
// cursor), closed, and closed and opened again with the file reopened.
struct TScanTableHooks {
  TKRVTableData* (*Create)(TKRVBaseSession& session, TKRVCursor& cursor, TKRVFieldDefs& fields,
                           TKRVIndexDefs& indexes, TKRVConstraintDefs& constraints) = nullptr;
  TKRVTableData* (*Reopen)(TKRVCursor& cursor) = nullptr;
  void (*Close)(TKRVCursor& cursor) = nullptr;
};
TScanTableHooks gScanTableHooks;

class TableScans : public ::testing::TestWithParam<TScanRun> {
 protected:
  void SetUp() override {
    FSession.SessionID = 0;
    Cursor.Session = &FSession;
    if (Engine())
      CreateEngineTable();
    else
      CreateModelTable();
    Cursor.Attach(FTable);
    Cursor.RecordBuffer = Cursor.AllocRecordBuffer();
    FIndexes = {{"IA", {kA}, {false}, {false}, 20},
                {"IB", {kB}, {true}, {false}, 20},
                {"IC", {kC}, {false}, {true}, 20},
                {"IXY", {kX, kY}, {false, true}, {false, false}, 20}};
    if (GetParam().CutLongString) FIndexes.push_back({"IL", {kL}, {false}, {false}, 6});
    for (TIndexSpec& spec : FIndexes) {
      TKRVIndexDef def;
      def.Name = spec.Name;
      def.SetColumnCount(static_cast<int32_t>(spec.Columns.size()));
      for (size_t i = 0; i < spec.Columns.size(); ++i) {
        TKRVIndexColumn* column = def.GetColumn(static_cast<int32_t>(i));
        column->FieldName = kSpecs[spec.Columns[i]].Name;
        column->Descending = spec.Descending[i];
        column->CaseInsensitive = spec.CaseInsensitive[i];
        column->IndexedSize = spec.IndexedSize;
      }
      FTable->AddIndex(def, Cursor);
      FIds[spec.Name] = def.ObjectID;
    }
    Cursor.Attach(FTable);
  }
  void TearDown() override {
    Cursor.FilterExpression.reset();
    if (GetParam().Kind == TTableKind::Memory) FTable->CloseTable(&Cursor);  // pending blocks go with the table
    if (GetParam().Kind == TTableKind::Disk) gScanTableHooks.Close(Cursor);
    Cursor.FreeRecordBuffer(Cursor.RecordBuffer);
  }

  // An engine's table (memory or disk): with the BLOB column Z and the
  // unique ID constraint.
  bool Engine() const { return GetParam().Kind != TTableKind::Model; }
  // Tests of single behaviours run once, on the first kind.
  bool FirstRun() const { return !Engine() && !GetParam().CutLongString; }
  // The model's key of a record: its row number.
  int32_t RowOf(const TKRVRecordID& id) const { return static_cast<int32_t>(FTable->RecordIDToRowNumber(id)); }
  TKRVRecordID IdOf(int32_t row) const {
    TKRVRecordID id;
    FTable->RowNumberToRecordID(id, row);
    return id;
  }
  // A disk table is closed and opened again with its file.
  void Reopen() {
    if (GetParam().Kind != TTableKind::Disk) return;
    Cursor.FilterExpression.reset();
    FTable = gScanTableHooks.Reopen(Cursor);
    Cursor.Attach(FTable);
  }

  void CreateModelTable() {
    auto* model = new krvtest::TModelTable(&FDatabase, &FPages);
    model->TableName = "T";
    FDatabase.AddTableData(model);
    for (const TColumnSpec& c : kSpecs) model->AddField(c.Name, c.Type, c.Size);
    model->Open();
    FTable = model;
  }
  void CreateEngineTable() {
    Cursor.TableName = "T";
    TKRVFieldDefs fields;
    for (const TColumnSpec& c : kSpecs) {
      TKRVFieldDef* f = fields.AddFieldDef();
      f->Name = c.Name;
      f->SetDataType(c.Type, c.Size);
    }
    TKRVFieldDef* z = fields.AddFieldDef();
    z->Name = "Z";
    z->SetDataType(aftBlob, 0);
    z->BlobCompressionAlgorithm = 1;
    z->BlobCompressionMode = 6;
    z->BlobBlockSize = 4096;
    TKRVIndexDefs indexes;
    TKRVConstraintDefs constraints;
    IndexDefToUniqueConstraint(*krvtest::AddIndex(indexes, "IID", "ID", false, true), constraints);
    if (GetParam().Kind == TTableKind::Disk) {
      FTable = gScanTableHooks.Create(FSession, Cursor, fields, indexes, constraints);
      return;
    }
    FMemory = std::make_unique<TKRVMemoryDatabaseData>();
    FMemory->ConnectSession(&FSession);
    FTable = FMemory->CreateTableData(&Cursor);
    FTable->CreateTable(&Cursor, fields, indexes, constraints);
    FTable->OpenTable(&Cursor);
  }

  const TKRVFieldDef& Field(int c) { return *FTable->FieldManager->FieldDefs.GetFieldDef(c); }

  // The row's values into the record; a BLOB field keeps what the record
  // held with `keepBlob`, else it is NULL.
  void Fill(uint8_t* record, const TRow& row, bool keepBlob = false) {
    std::vector<uint8_t> blob;
    bool blobNull = true;
    if (Engine() && keepBlob) {
      blob.assign(record + Field(kZ).Offset, record + Field(kZ).Offset + Field(kZ).DataSize);
      blobNull = IsBitSet(kZ, record);
    }
    Cursor.InitRecordBuffer(record, false);
    std::memset(record + 1, 0, static_cast<size_t>(Cursor.DataSize - 1));
    if (!blob.empty()) {
      std::memcpy(record + Field(kZ).Offset, blob.data(), blob.size());
      SetBitValue(blobNull, kZ, record);
    }
    for (int c = 0; c < kColumns; ++c) {
      if (!row[static_cast<size_t>(c)]) continue;
      record[0] &= static_cast<uint8_t>(~(1u << c));
      const std::string& v = *row[static_cast<size_t>(c)];
      uint8_t* at = record + Field(c).Offset;
      if (kSpecs[c].Type == aftInteger)
        KRVPutI32LE(at, std::stoi(v));
      else
        std::memcpy(at, v.c_str(), v.size() + 1);
    }
  }
  std::vector<uint8_t> RecordOf(const TRow& row) {
    std::vector<uint8_t> r(static_cast<size_t>(Cursor.RecordBufferSize), 0);
    Fill(r.data(), row);
    return r;
  }

  // The row as a record, encoded once per check: the model's sorts and
  // range filters compare the same rows many times.
  const std::vector<uint8_t>& Encoded(const TRow& row) {
    auto it = FEncoded.find(row);
    if (it == FEncoded.end()) it = FEncoded.emplace(row, RecordOf(row)).first;
    return it->second;
  }
  // The value comparison of one column of two rows.
  int CompareColumn(const TRow& a, const TRow& b, int c, bool caseInsensitive) {
    const std::vector<uint8_t>& ra = Encoded(a);
    const std::vector<uint8_t>& rb = Encoded(b);
    const TKRVFieldDef& f = Field(c);
    return CompareValuesInt(ra.data() + f.Offset, rb.data() + f.Offset, f.BaseType, f.BaseType,
                            !a[static_cast<size_t>(c)], !b[static_cast<size_t>(c)], -1, caseInsensitive);
  }
  // Index order over the first `columns` columns (all when -1).
  int CompareKeys(const TIndexSpec& spec, const TRow& a, const TRow& b, int columns = -1) {
    int n = columns < 0 ? static_cast<int>(spec.Columns.size()) : columns;
    for (int i = 0; i < n; ++i) {
      int r = CompareColumn(a, b, spec.Columns[static_cast<size_t>(i)], spec.CaseInsensitive[static_cast<size_t>(i)]);
      if (spec.Descending[static_cast<size_t>(i)]) r = -r;
      if (r != 0) return r;
    }
    return 0;
  }
  std::vector<int32_t> ModelOrder(const TIndexSpec* spec) {
    std::vector<int32_t> pages;
    for (const auto& [page, row] : FRows) pages.push_back(page);
    if (spec)
      std::stable_sort(pages.begin(), pages.end(), [&](int32_t x, int32_t y) {
        return CompareKeys(*spec, FRows[x], FRows[y]) < 0;
      });
    return pages;
  }

  TValue RandomInt(int lo, int hi, int nullPercent) {
    if (static_cast<int>(FRandom() % 100) < nullPercent) return std::nullopt;
    return std::to_string(lo + static_cast<int>(FRandom() % static_cast<unsigned>(hi - lo + 1)));
  }
  TValue RandomText(const char* alphabet, int minLength, int maxLength, int nullPercent, const char* prefix = "") {
    if (static_cast<int>(FRandom() % 100) < nullPercent) return std::nullopt;
    std::string s = prefix;
    int length = minLength + static_cast<int>(FRandom() % static_cast<unsigned>(maxLength - minLength + 1));
    size_t letters = std::strlen(alphabet);
    for (int i = 0; i < length; ++i) s += alphabet[FRandom() % letters];
    return s;
  }
  TRow RandomRow(int32_t id) {
    TRow row(kColumns);
    row[kId] = std::to_string(id);
    row[kA] = RandomInt(-4, 4, 15);
    row[kB] = RandomText("aAbB", 1, 3, 15);
    row[kC] = RandomText("aAbBc", 1, 3, 15);
    // Long values sharing the stored prefix, and short ones ending in it.
    row[kL] = FRandom() % 3 ? RandomText("xyXY", 0, 8, 10, "abcdef") : RandomText("ab", 1, 5, 10);
    row[kX] = RandomInt(0, 5, 20);
    row[kY] = RandomText("abB", 1, 2, 20);
    return row;
  }

  // BLOB values: empty (stored as NULL), one byte, one block, 1 MB (a few)
  // and random sizes, partly compressible.
  std::string RandomBlob() {
    size_t size;
    unsigned pick = FRandom() % 100;
    if (pick < 10)
      size = 0;
    else if (pick < 20)
      size = 1;
    else if (pick < 30)
      size = 4096;
    else if (pick < 33 && FMegaBlobs < 3) {
      size = size_t{1} << 20;
      ++FMegaBlobs;
    } else
      size = 2 + FRandom() % 20000;
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 7 < 3 ? FRandom() : i % 13);
    return bytes;
  }
  void WriteBlob(const std::string& bytes, bool isInsert) {
    krvtest::WriteBlob(*FTable, Cursor, kZ, std::vector<uint8_t>(bytes.begin(), bytes.end()), isInsert);
  }
  // The cursor's post: the memory table's constraints are checked before
  // the change reaches the table; false when they refuse it.
  bool PostChecks(bool isInsert, const uint8_t* old) {
    if (!Engine()) return true;
    int32_t code = RaisedCode([&] {
      FTable->ConstraintManager->CheckConstraints(0, Cursor.RecordBuffer, true, true, Cursor.RecordID, isInsert,
                                                  const_cast<uint8_t*>(old));
    });
    if (code == 0) return true;
    EXPECT_EQ(code, 30320);
    ++FRefused;
    FTable->FreeAllBlobCaches(Cursor.RecordBuffer);  // the edit is dropped
    return false;
  }
  bool IdTaken(const TRow& row, int32_t exceptPage) {
    for (const auto& [page, other] : FRows)
      if (page != exceptPage && other[kId] == row[kId]) return true;
    return false;
  }
  // The stored record into the cursor's buffer, as a cursor reads it.
  void ReadStored(int32_t page) {
    TKRVGetRecordRequest request;
    request.RecordID = IdOf(page);
    request.RecordBuffer = Cursor.RecordBuffer;
    FTable->RecordManager->GetRecord(0, request);
    ASSERT_EQ(request.Result, kKRVGetRecordFound);
    Cursor.RecordID = IdOf(page);
  }

  void InsertRow(const TRow& row) {
    Fill(Cursor.RecordBuffer, row);
    TValue blob;
    if (Engine() && FRandom() % 3 == 0) {
      std::string bytes = RandomBlob();
      WriteBlob(bytes, true);
      if (!bytes.empty()) blob = bytes;
    }
    const bool refused = Engine() && IdTaken(row, -1);
    ASSERT_EQ(PostChecks(true, nullptr), !refused);
    if (refused) return;
    ASSERT_TRUE(FTable->InsertRecord(Cursor));
    FRows[RowOf(Cursor.RecordID)] = row;
    FBlobs[RowOf(Cursor.RecordID)] = blob;
  }
  void UpdateRow(int32_t page, const TRow& row) {
    ReadStored(page);
    std::vector<uint8_t> old(Cursor.RecordBuffer, Cursor.RecordBuffer + Cursor.RecordBufferSize);
    Fill(Cursor.RecordBuffer, row, true);
    TValue blob = FBlobs[page];
    if (Engine()) {
      unsigned pick = FRandom() % 100;
      if (pick < 30) {
        std::string bytes = RandomBlob();
        WriteBlob(bytes, false);
        blob = bytes.empty() ? TValue() : TValue(bytes);
      } else if (pick < 40) {
        FTable->ClearBlob(kZ, Cursor.RecordBuffer);
        blob.reset();
      }
    }
    Cursor.OldRecordBuffer = old.data();
    const bool refused = Engine() && IdTaken(row, page);
    ASSERT_EQ(PostChecks(false, old.data()), !refused);
    if (!refused) FTable->UpdateRecord(Cursor);
    Cursor.OldRecordBuffer = nullptr;
    if (refused) return;
    FRows[page] = row;
    FBlobs[page] = blob;
  }
  // An edit that writes or clears the BLOB and is dropped: nothing changes.
  void DroppedEdit(int32_t page) {
    ReadStored(page);
    if (FRandom() % 3)
      WriteBlob(RandomBlob(), false);
    else
      FTable->ClearBlob(kZ, Cursor.RecordBuffer);
    FTable->FreeAllBlobCaches(Cursor.RecordBuffer);
    ++FDropped;
  }
  void DeleteRow(int32_t page) {
    ReadStored(page);
    ASSERT_TRUE(FTable->DeleteRecord(Cursor));
    FRows.erase(page);
    FBlobs.erase(page);
  }
  int32_t RandomPage() {
    auto it = FRows.begin();
    std::advance(it, static_cast<long>(FRandom() % FRows.size()));
    return it->first;
  }

  void RunBatch(int operations) {
    for (int i = 0; i < operations; ++i) {
      unsigned kind = FRandom() % 100;
      if (FRows.empty() || kind < 60) {
        InsertRow(RandomRow(FNextId++));
      } else if (kind < 85) {
        TRow row = RandomRow(std::stoi(*FRows[RandomPage()][kId]));
        UpdateRow(RandomPage(), row);
      } else if (kind < 90 && Engine()) {
        DroppedEdit(RandomPage());
      } else {
        DeleteRow(RandomPage());
      }
    }
    FPages.ApplyChanges(0);
  }

  // The pages of the records the cursor walks from one end.
  std::vector<int32_t> Walk(bool forward) {
    Cursor.BeforeFirst = forward;
    Cursor.AfterLast = !forward;
    std::vector<int32_t> pages;
    while (Cursor.GetRecord(forward ? grmNext : grmPrior) == kKRVGetRecordFound) {
      pages.push_back(RowOf(Cursor.RecordID));
      if (pages.size() > FRows.size() + 5) break;  // a walk that loops
    }
    if (!forward) std::reverse(pages.begin(), pages.end());
    return pages;
  }

  void CheckRecordNumbers(const std::vector<int32_t>& expected, const std::string& what) {
    int64_t count = Cursor.GetRecordCount();
    ASSERT_EQ(count, static_cast<int64_t>(expected.size())) << what;
    if (expected.empty()) return;
    for (int k = 0; k < 6; ++k) {
      int64_t n = 1 + static_cast<int64_t>(FRandom() % expected.size());
      Cursor.SetRecNo(n);
      EXPECT_EQ(RowOf(Cursor.RecordID), expected[static_cast<size_t>(n - 1)]) << what << " recno " << n;
      EXPECT_EQ(Cursor.GetRecNo(), n) << what;
    }
    Cursor.SetRecNo(count + 7);
    EXPECT_EQ(RowOf(Cursor.RecordID), expected.back()) << what;
  }

  void ClearRestrictions() {
    Cursor.CancelRange();
    Cursor.RecordFilter = {};
    Cursor.FilterExpression.reset();
    Cursor.KeyFieldCount = 0;
    Cursor.ResetRecordBitmap();
  }

  void CheckAll() {
    FEncoded.clear();
    for (const TIndexSpec& spec : FIndexes) CheckIndex(spec);
    CheckPhysicalOrder();
    if (Engine()) CheckBlobs();
  }

  void CheckBlobs() {
    if (GetParam().Kind == TTableKind::Memory) {
      EXPECT_EQ(static_cast<TKRVMemoryTableData*>(FTable)->PendingBlobCount(), 0);
    }
    for (const auto& [page, expected] : FBlobs) {
      ReadStored(page);
      auto got = krvtest::ReadBlobValue(*FTable, Cursor, kZ);
      ASSERT_EQ(got.has_value(), expected.has_value()) << "record " << page;
      if (got) {
        ASSERT_TRUE(*got == std::vector<uint8_t>(expected->begin(), expected->end()))
            << "record " << page << ": " << got->size() << " bytes read, " << expected->size() << " written";
      }
    }
  }

  void CheckPhysicalOrder() {
    ClearRestrictions();
    Cursor.SetIndexName("");
    std::vector<int32_t> all = ModelOrder(nullptr);
    EXPECT_EQ(Walk(true), all);
    EXPECT_EQ(Walk(false), all);
    // An expression filter in physical order.
    Cursor.FilterExpression = std::make_unique<TFakeExpression>([this](const uint8_t* r) {
      return !IsBitSet(kA, r) && KRVGetI32LE(r + Field(kA).Offset) > 0;
    });
    std::vector<int32_t> expected;
    for (int32_t page : all)
      if (FRows[page][kA] && std::stoi(*FRows[page][kA]) > 0) expected.push_back(page);
    EXPECT_EQ(Walk(true), expected);
    EXPECT_EQ(Walk(false), expected);
    CheckRecordNumbers(expected, "physical filtered");
    ClearRestrictions();
    CheckOfferedConditions(nullptr);
  }

  // A filter on A that offers its comparison as a condition on IA: the
  // scan may walk IA and answer in the cursor's order (physical or another
  // index).
  void CheckOfferedConditions(const TIndexSpec* cursorOrder) {
    std::vector<int32_t> order = ModelOrder(cursorOrder);
    if (order.empty()) return;
    for (uint8_t op : {kKRVScanOpEqual, kKRVScanOpGreaterOrEqual, kKRVScanOpLess}) {
      TRow probe = FRows[order[FRandom() % order.size()]];
      if (!probe[kA]) probe[kA] = "0";
      const int32_t v = std::stoi(*probe[kA]);
      auto holds = [op, v](int32_t a) { return op == kKRVScanOpEqual ? a == v : op == kKRVScanOpLess ? a < v : a >= v; };
      std::vector<uint8_t> key = RecordOf(probe);
      auto filter = std::make_unique<TFakeExpression>([this, holds](const uint8_t* r) {
        return !IsBitSet(kA, r) && holds(KRVGetI32LE(r + Field(kA).Offset));
      });
      filter->Offer.IndexID = FIds["IA"];
      filter->Offer.Operator = op;
      filter->Offer.KeyRecord = key.data();
      filter->Offer.KeySize = Cursor.KeyRecordSize;
      filter->Offer.KeyFieldCount = 1;
      ClearRestrictions();
      Cursor.SetIndexName(cursorOrder ? cursorOrder->Name : "");
      Cursor.FilterExpression = std::move(filter);
      std::vector<int32_t> expected;
      for (int32_t page : order)
        if (FRows[page][kA] && holds(std::stoi(*FRows[page][kA]))) expected.push_back(page);
      std::string what = std::string("offered op ") + std::to_string(op) + " in " +
                         (cursorOrder ? cursorOrder->Name : "physical order");
      // Moves from the ends and from inside, without a bitmap first.
      EXPECT_EQ(Walk(true), expected) << what;
      Cursor.ResetRecordBitmap();
      EXPECT_EQ(Walk(false), expected) << what;
      CheckSingleMoves(expected, what);
      CheckRecordNumbers(expected, what);
      ClearRestrictions();
    }
  }

  // Single moves from records inside the answer with no bitmap: each must
  // search from the record it stands on (a walk from an end reads the bitmap
  // its first move completed).
  void CheckSingleMoves(const std::vector<int32_t>& expected, const std::string& what) {
    if (expected.empty()) return;
    const size_t last = expected.size() - 1;
    for (size_t at : {size_t{0}, last / 3, 2 * last / 3, last}) {
      for (bool forward : {true, false}) {
        Cursor.ResetRecordBitmap();
        Cursor.BeforeFirst = false;
        Cursor.AfterLast = false;
        Cursor.RecordID = IdOf(expected[at]);
        const uint8_t result = Cursor.GetRecord(forward ? grmNext : grmPrior);
        const bool atEnd = forward ? at == last : at == 0;
        if (atEnd) {
          EXPECT_EQ(result, forward ? kKRVGetRecordEOF : kKRVGetRecordBOF) << what << " from " << at;
        } else {
          ASSERT_EQ(result, kKRVGetRecordFound) << what << " from " << at;
          EXPECT_EQ(RowOf(Cursor.RecordID), expected[forward ? at + 1 : at - 1]) << what << " from " << at;
        }
      }
    }
    Cursor.ResetRecordBitmap();
  }

  void CheckIndex(const TIndexSpec& spec) {
    const std::string name = spec.Name;
    ClearRestrictions();
    Cursor.SetIndexName(spec.Name);
    ASSERT_EQ(Cursor.CurrentIndexID, FIds[name]);
    static_cast<TKRVBTreeRecordIndex*>(FTable->IndexManager->GetIndex(FIds[name]))->CheckIntegrity(0);
    std::vector<int32_t> order = ModelOrder(&spec);
    ASSERT_EQ(Walk(true), order) << name << " forward";
    ASSERT_EQ(Walk(false), order) << name << " backward";
    CheckRecordNumbers(order, name);

    // Ranges with bounds taken mostly from stored keys.
    const int columns = static_cast<int>(spec.Columns.size());
    for (int k = 0; k < 6 && !order.empty(); ++k) {
      TRow low = FRows[order[FRandom() % order.size()]];
      TRow high = FRows[order[FRandom() % order.size()]];
      if (FRandom() % 4 == 0) low = RandomRow(0);
      if (CompareKeys(spec, low, high) > 0) std::swap(low, high);
      int lowCount = 1 + static_cast<int>(FRandom() % static_cast<unsigned>(columns));
      int highCount = 1 + static_cast<int>(FRandom() % static_cast<unsigned>(columns));
      bool lowExclusive = FRandom() % 2;
      bool highExclusive = FRandom() % 2;
      std::vector<uint8_t> lowKey = RecordOf(low);
      std::vector<uint8_t> highKey = RecordOf(high);
      bool useLow = FRandom() % 5 != 0;
      bool useHigh = FRandom() % 5 != 0;
      Cursor.SetRange(useLow ? lowKey.data() : nullptr, useHigh ? highKey.data() : nullptr, lowCount, highCount,
                      lowExclusive, highExclusive);
      bool filtered = FRandom() % 2;
      Cursor.RecordFilter = {};
      if (filtered) Cursor.RecordFilter = {&KeepEveryThird, this};
      std::vector<int32_t> expected;
      for (int32_t page : order) {
        const TRow& row = FRows[page];
        if (useLow) {
          int c = CompareKeys(spec, row, low, lowCount);
          if (lowExclusive ? c <= 0 : c < 0) continue;
        }
        if (useHigh) {
          int c = CompareKeys(spec, row, high, highCount);
          if (highExclusive ? c >= 0 : c > 0) continue;
        }
        if (filtered && std::stoi(*row[kId]) % 3 != 0) continue;
        expected.push_back(page);
      }
      std::string what = name + " range " + std::to_string(k);
      ASSERT_EQ(Walk(true), expected) << what;
      ASSERT_EQ(Walk(false), expected) << what;
      CheckRecordNumbers(expected, what);
      ClearRestrictions();
    }

    // Key searches from the start, each operator.
    for (uint8_t op = kKRVScanOpEqual; op <= kKRVScanOpGreaterOrEqual && !order.empty(); ++op) {
      TRow probe = FRows[order[FRandom() % order.size()]];
      if (FRandom() % 3 == 0) probe = RandomRow(0);
      int fieldCount = 1 + static_cast<int>(FRandom() % static_cast<unsigned>(columns));
      std::vector<uint8_t> key = RecordOf(probe);
      uint8_t* keyPointer = key.data();
      int32_t keyFieldCount = fieldCount;
      Cursor.SearchKeyRecord = &keyPointer;
      Cursor.SearchKeyFieldCount = &keyFieldCount;
      std::optional<int32_t> expected;
      for (int32_t page : order) {
        int c = CompareKeys(spec, FRows[page], probe, fieldCount);
        bool holds = op == kKRVScanOpEqual ? c == 0 : op == kKRVScanOpLess ? c < 0 : op == kKRVScanOpGreater ? c > 0
                                                    : op == kKRVScanOpLessOrEqual ? c <= 0 : c >= 0;
        if (holds) {
          expected = page;
          break;
        }
      }
      Cursor.BeforeFirst = false;
      Cursor.AfterLast = false;
      Cursor.RecordID = IdOf(order.front());
      bool found = FTable->FindRecord(Cursor, op);
      EXPECT_EQ(found, expected.has_value()) << name << " op " << int(op);
      if (found && expected) { EXPECT_EQ(RowOf(Cursor.RecordID), *expected) << name << " op " << int(op); }
      if (!found) { EXPECT_EQ(RowOf(Cursor.RecordID), order.front()) << name << " op " << int(op); }
      Cursor.SearchKeyRecord = nullptr;
      Cursor.SearchKeyFieldCount = nullptr;
    }

    // Locate by an expression: the first record in this index's order.
    if (!order.empty()) {
      TRow probe = FRows[order[FRandom() % order.size()]];
      TValue x = probe[kX];
      TFakeExpression locate([this, x](const uint8_t* r) {
        bool isNull = IsBitSet(kX, r);
        if (!x) return isNull;
        return !isNull && KRVGetI32LE(r + Field(kX).Offset) == std::stoi(*x);
      });
      std::optional<int32_t> expected;
      for (int32_t page : order)
        if (FRows[page][kX] == x) {
          expected = page;
          break;
        }
      ASSERT_TRUE(FTable->LocateRecord(Cursor, &locate)) << name;
      EXPECT_EQ(RowOf(Cursor.RecordID), *expected) << name;
      TFakeExpression nothing([](const uint8_t*) { return false; });
      TKRVRecordID before = Cursor.RecordID;
      EXPECT_FALSE(FTable->LocateRecord(Cursor, &nothing));
      EXPECT_EQ(Cursor.RecordID, before);
    }

    if (name == "IB" || name == "IA") CheckOfferedConditions(&spec);

    // Stepping over distinct first-column values of a two-column index.
    if (columns == 2) {
      Cursor.KeyFieldCount = 1;
      std::vector<int32_t> firsts;
      for (size_t i = 0; i < order.size(); ++i)
        if (i == 0 || CompareKeys(spec, FRows[order[i]], FRows[order[i - 1]], 1) != 0) firsts.push_back(order[i]);
      EXPECT_EQ(Walk(true), firsts) << name << " prefixes";
      EXPECT_EQ(Walk(false), firsts) << name << " prefixes backward";
      EXPECT_EQ(Cursor.GetRecordCount(), static_cast<int64_t>(firsts.size()));
      ClearRestrictions();
    }
  }

  static bool KeepEveryThird(void* self, uint8_t* record) {
    auto* test = static_cast<TableScans*>(self);
    return KRVGetI32LE(record + test->Field(kId).Offset) % 3 == 0;
  }

  krvtest::TFakeSession FSession;
  krvtest::TModelTableServices FServices;
  krvtest::TFakeDatabaseData FDatabase;
  krvtest::TMapPageManager FPages{512};
  std::unique_ptr<TKRVMemoryDatabaseData> FMemory;
  TKRVTableData* FTable = nullptr;
  krvtest::TTableCursor Cursor;
  std::vector<TIndexSpec> FIndexes;
  std::map<std::string, int32_t> FIds;
  std::map<int32_t, TRow> FRows;
  std::map<int32_t, TValue> FBlobs;  // the memory table's Z by record; bytes
  std::map<TRow, std::vector<uint8_t>> FEncoded;  // rows compared in this check
  int FMegaBlobs = 0;
  int FRefused = 0;  // changes the unique ID constraint refused
  int FDropped = 0;  // edits dropped after a BLOB change
  std::mt19937 FRandom{20261212};
  int32_t FNextId = 1;
};

TEST_P(TableScans, EveryIndexAgreesWithTheSortedModelUnderRandomChanges) {
  for (int batch = 0; batch < 8; ++batch) {
    RunBatch(batch < 4 ? 300 : 150);
    CheckAll();
    Reopen();
    CheckAll();
    if (HasFatalFailure()) return;
  }
  if (Engine()) {
    // The run met what it is meant to meet.
    EXPECT_GT(FRefused, 0);
    EXPECT_GT(FDropped, 0);
    EXPECT_GT(FMegaBlobs, 0);
    std::map<std::string, int> sizes;
    for (const auto& [page, blob] : FBlobs)
      ++sizes[!blob ? "null" : blob->size() == 1 ? "1" : blob->size() == 4096 ? "block" : "other"];
    EXPECT_EQ(sizes.size(), 4u);
  }
}

TEST_P(TableScans, EdgesOfMovesCountsAndNumbers) {
  if (!FirstRun()) GTEST_SKIP() << "one run is enough";
  // An empty table answers "after the last" for every mode.
  for (uint8_t mode : {grmCurrent, grmNext, grmPrior}) EXPECT_EQ(Cursor.GetRecord(mode), kKRVGetRecordEOF);
  for (int i = 0; i < 20; ++i) InsertRow(RandomRow(FNextId++));
  Cursor.SetIndexName("IA");
  std::vector<int32_t> order = ModelOrder(&FIndexes[0]);
  // Before the first record there is no record number, and a step back
  // finds nothing while a step forward finds the first.
  Cursor.BeforeFirst = true;
  EXPECT_EQ(Cursor.GetRecNo(), -1);
  EXPECT_EQ(Cursor.GetRecord(grmPrior), kKRVGetRecordBOF);
  EXPECT_EQ(Cursor.GetRecord(grmNext), kKRVGetRecordFound);
  EXPECT_EQ(RowOf(Cursor.RecordID), order.front());
  // A prior move from a filtered cursor's first record answers 1 and stays.
  Cursor.RecordFilter = {&KeepEveryThird, this};
  std::vector<int32_t> kept = Walk(true);
  ASSERT_FALSE(kept.empty());
  Cursor.BeforeFirst = true;
  ASSERT_EQ(Cursor.GetRecord(grmNext), kKRVGetRecordFound);
  EXPECT_EQ(Cursor.GetRecord(grmPrior), kKRVGetRecordBOF);
  EXPECT_EQ(RowOf(Cursor.RecordID), kept.front());
  // A record inserted behind the cursor's back is counted: the change count
  // moved, so the bitmap is built again.
  int64_t count = Cursor.GetRecordCount();
  TRow row = RandomRow(300);  // kept by the filter
  InsertRow(row);
  EXPECT_EQ(Cursor.GetRecordCount(), count + 1);
  ClearRestrictions();
  // Errors.
  EXPECT_EQ(RaisedCode([&] { FTable->LocateRecord(Cursor, nullptr); }), 10272);
  EXPECT_EQ(RaisedCode([&] { FTable->FindRecord(Cursor, kKRVScanOpEqual); }), 10434);
  TKRVGetRecordRequest request;
  EXPECT_EQ(RaisedCode([&] { FTable->ReadRecord(0, request, 0, nullptr); }), 10016);
  krvtest::TFakeTableData bare(&FDatabase);
  request.RecordBuffer = Cursor.RecordBuffer;
  EXPECT_EQ(RaisedCode([&] { bare.ReadRecord(0, request, 0, nullptr); }), 10015);
  bare.CreateRecordManager();
  request.IndexID = 5;
  request.Mode = grmNext;
  EXPECT_EQ(RaisedCode([&] { bare.ReadRecord(0, request, 0, nullptr); }), 10380);
  uint8_t* key = Cursor.RecordBuffer;
  int32_t fields = 1;
  Cursor.SearchKeyRecord = &key;
  Cursor.SearchKeyFieldCount = &fields;
  Cursor.SetIndexName("");
  EXPECT_EQ(RaisedCode([&] { FTable->FindRecord(Cursor, kKRVScanOpEqual); }), 20258);
  Cursor.SearchKeyRecord = nullptr;
  Cursor.SearchKeyFieldCount = nullptr;
}

TEST_P(TableScans, AMoveFromARecordDeletedMeanwhileGoesOnToItsNeighbour) {
  if (GetParam().CutLongString && !Engine()) GTEST_SKIP() << "one run is enough";
  for (int i = 0; i < 60; ++i) {
    TRow row = RandomRow(FNextId++);
    row[kA] = std::to_string(i % 4);  // runs of equal keys
    InsertRow(row);
  }
  const TIndexSpec& spec = FIndexes[0];  // IA
  TRow low(kColumns);
  low[kA] = "1";
  std::vector<uint8_t> lowKey = RecordOf(low);
  for (bool forward : {true, false}) {
    for (bool withRange : {true, false}) {
      std::vector<int32_t> order = ModelOrder(&spec);
      std::vector<int32_t> expected;
      for (int32_t page : order)
        if (!withRange || std::stoi(*FRows[page][kA]) >= 1) expected.push_back(page);
      if (!forward) std::reverse(expected.begin(), expected.end());
      ClearRestrictions();
      Cursor.SetIndexName("IA");
      if (withRange) Cursor.SetRange(lowKey.data(), nullptr, 1, 0, false, false);
      Cursor.BeforeFirst = forward;
      Cursor.AfterLast = !forward;
      const size_t stop = expected.size() / 2;
      for (size_t i = 0; i <= stop; ++i) ASSERT_EQ(Cursor.GetRecord(forward ? grmNext : grmPrior), kKRVGetRecordFound);
      ASSERT_EQ(RowOf(Cursor.RecordID), expected[stop]);
      // Another cursor deletes the record this one stands on.
      krvtest::TTableCursor other;
      other.Session = &FSession;
      other.Attach(FTable);
      other.RecordBuffer = other.AllocRecordBuffer();
      other.RecordID = Cursor.RecordID;
      ASSERT_TRUE(FTable->DeleteRecord(other));
      other.FreeRecordBuffer(other.RecordBuffer);
      FRows.erase(expected[stop]);
      std::vector<int32_t> rest;
      while (Cursor.GetRecord(forward ? grmNext : grmPrior) == kKRVGetRecordFound && rest.size() <= expected.size())
        rest.push_back(RowOf(Cursor.RecordID));
      EXPECT_EQ(rest, std::vector<int32_t>(expected.begin() + static_cast<long>(stop) + 1, expected.end()))
          << (forward ? "forward" : "backward") << (withRange ? " in a range" : "");
    }
  }
  ClearRestrictions();
}

// A scan that walks another index than the cursor's places every record in
// the cursor's index: the cursor's own record missing from that index, or a
// record met that is missing from it, is reported (the code tells the
// direction of the move), and so is a plan whose chosen condition was taken
// away. The cursor's own record gone (another cursor deleted it) is placed
// by its last read values and the move goes on from there.
TEST_P(TableScans, CursorOrderScansReportRecordsTheyCannotPlace) {
  if (!FirstRun()) GTEST_SKIP() << "one run is enough";
  for (int i = 0; i < 40; ++i) {
    TRow row = RandomRow(FNextId++);
    row[kA] = std::to_string(i % 2);
    InsertRow(row);
  }
  TRow probe(kColumns);
  probe[kA] = "1";
  std::vector<uint8_t> key = RecordOf(probe);
  // The cursor in IB order under a filter A = 1 that offers itself on IA.
  auto filterOnIA = [&] {
    auto filter = std::make_unique<TFakeExpression>([this](const uint8_t* r) {
      return !IsBitSet(kA, r) && KRVGetI32LE(r + Field(kA).Offset) == 1;
    });
    filter->Offer.IndexID = FIds["IA"];
    filter->Offer.Operator = kKRVScanOpEqual;
    filter->Offer.KeyRecord = key.data();
    filter->Offer.KeySize = Cursor.KeyRecordSize;
    filter->Offer.KeyFieldCount = 1;
    return filter;
  };
  // A record kept by the filter, not damaged yet.
  std::vector<int32_t> kept;
  for (const auto& [page, row] : FRows)
    if (row[kA] == "1") kept.push_back(page);
  auto removeIBKey = [&](int32_t page) {
    Fill(Cursor.RecordBuffer, FRows[page]);
    Cursor.RecordID = IdOf(page);
    FTable->IndexManager->GetIndex(FIds["IB"])->DeleteKey(Cursor);
  };
  enum TDamage { kGone, kNotInIB };
  struct TCase {
    const char* Name;
    TDamage Damage;
    bool FromStart;
    bool Forward;
    int32_t Code;
  } cases[] = {
      {"current record gone, forward", kGone, false, true, 0},
      {"current record gone, backward", kGone, false, false, 0},
      {"current record not in IB, forward", kNotInIB, false, true, 10386},
      {"current record not in IB, backward", kNotInIB, false, false, 10414},
      {"a record met not in IB", kNotInIB, true, true, 10432},
  };
  size_t next = 0;
  for (const TCase& c : cases) {
    ASSERT_LT(next, kept.size());
    const int32_t page = kept[next++];
    if (c.Damage == kGone)
      DeleteRow(page);  // the cursor's buffer keeps the record as read
    else
      removeIBKey(page);
    ClearRestrictions();
    Cursor.SetIndexName("IB");
    Cursor.FilterExpression = filterOnIA();
    Cursor.RecordID = IdOf(page);
    Cursor.BeforeFirst = c.FromStart && c.Forward;
    Cursor.AfterLast = c.FromStart && !c.Forward;
    EXPECT_EQ(RaisedCode([&] { Cursor.GetRecord(c.Forward ? grmNext : grmPrior); }), c.Code) << c.Name;
    if (c.Code == 0) {
      EXPECT_EQ(FRows.at(RowOf(Cursor.RecordID))[kA], "1") << c.Name;
    }
  }
  // The expression offers a second condition (on IC) and takes every
  // condition back once the plan has dropped the one not chosen.
  ClearRestrictions();
  Cursor.SetIndexName("IB");
  auto filter = filterOnIA();
  filter->OnExtract = [&](TKRVScanSearchConditionArray* conditions) {
    TKRVScanSearchCondition onIC(true);
    onIC.IndexID = FIds["IC"];
    onIC.Operator = kKRVScanOpGreaterOrEqual;
    onIC.KeyRecord = key.data();
    onIC.KeySize = Cursor.KeyRecordSize;
    onIC.KeyFieldCount = 1;
    conditions->AddCondition(onIC);
    conditions->Items(conditions->Count() - 1)->FromExpression = true;
  };
  filter->OnRemoveUsed = [](TKRVScanSearchConditionArray* conditions) {
    if (conditions->Count() < 3)
      while (conditions->Count() > 0) conditions->Delete(conditions->Count() - 1);
  };
  Cursor.FilterExpression = std::move(filter);
  Cursor.BeforeFirst = true;
  Cursor.AfterLast = false;
  EXPECT_EQ(RaisedCode([&] { Cursor.GetRecord(grmNext); }), 10382);
  ClearRestrictions();
}

#ifndef KRV_TABLE_SCANS_DISK
INSTANTIATE_TEST_SUITE_P(, TableScans,
                         ::testing::Values(TScanRun{TTableKind::Model, false, "WholeKeys"},
                                           TScanRun{TTableKind::Model, true, "WithCutLongString"},
                                           TScanRun{TTableKind::Memory, true, "MemoryTable"}),
#else
INSTANTIATE_TEST_SUITE_P(, TableScans, ::testing::Values(TScanRun{TTableKind::Disk, true, "DiskTable"}),
#endif
                         [](const ::testing::TestParamInfo<TScanRun>& info) { return info.param.Name; });

}  // namespace
