// A record index's B-tree pages read from storage: an index on (NAME
// STRING(30) cut to 20 characters, case-insensitive; ID descending) over 40
// records is built once; each input then replaces the data part of its
// pages 1, 2, ... (472 bytes each of 512-byte pages, the page header made
// here) and the index is opened on them and used as a table uses it: both
// walks, the integrity check, a key-range scan, record numbers, finding a
// record's key, and a record inserted and deleted through the table. Input:
// operator byte, key ID (int32), key NAME (12 bytes), KeyFieldCount byte,
// record number (uint16), then the pages. Every change is dropped.
#include "KRVFuzz.h"
#include "KRVFuzzIndexTable.h"
#include "engine/foundation/KRVScanConditions.h"

KRV_FUZZ_INITIALIZE

namespace {

using namespace krvfuzz;

constexpr int kMaxSteps = 4096;

template <class F>
void Walk(F&& step) {
  for (int steps = 0; steps < kMaxSteps && step(); ++steps) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TTemplate& good = Template();
  krvfuzz::TInput in(data, size);
  uint8_t op = in.Byte();
  int32_t keyId = static_cast<int32_t>(in.U32());
  std::string keyName(in.Bytes(12));
  uint8_t keyFields = in.Byte();
  uint16_t recNo = in.U16();

  TTable t;
  t.Pages.Stored = good.Stored;
  int32_t pageNo = 0;
  while (in.Left() > 0) {
    std::string_view part = in.Bytes(kIndexPageSize - 40u);
    std::vector<uint8_t>& page = t.Pages.Stored[++pageNo];
    page.assign(kIndexPageSize, 0);
    std::memcpy(page.data(), "KRVP", 4);
    KRVPutU16LE(page.data() + KRVPageHeader::kPageType, 12);
    std::memcpy(page.data() + 40, part.data(), part.size());
  }
  t.Pages.NextPageNo = static_cast<int32_t>(t.Pages.Stored.size()) + 1;
  t.AddRecords();
  t.Table->IndexManager->SetIndexDefs(good.Defs);
  t.Cursor.Attach(t.Table);
  auto& index = static_cast<TKRVBTreeRecordIndex&>(*t.Table->IndexManager->GetIndex(good.IndexId));

  krvfuzz::Run([&] {
    TKRVKeyPath path;
    if (index.GotoFirst(0, path)) Walk([&] { return index.GotoNext(0, path); });
  });
  krvfuzz::Run([&] {
    TKRVKeyPath path;
    if (index.GotoLast(0, path)) Walk([&] { return index.GotoPrior(0, path); });
  });
  krvfuzz::Run([&] { index.CheckIntegrity(0); });

  std::vector<uint8_t> key(static_cast<size_t>(t.Cursor.RecordBufferSize));
  t.SetRecord(key.data(), keyId, keyName.c_str());
  krvfuzz::Run([&] {
    TKRVScanSearchCondition condition(true);
    condition.KeyRecord = key.data();
    condition.KeyFieldCount = 1 + keyFields % 2;
    condition.Operator = static_cast<uint8_t>(1 + op % 5);
    condition.IndexID = good.IndexId;
    auto free = [&](TKRVIndexScanPosition* p) { index.FreePosition(p); };
    std::unique_ptr<TKRVIndexScanPosition, decltype(free)> position(index.CreatePosition(), free);
    TKRVRecordID rid;
    bool restart = true;
    Walk([&] {
      bool found =
          index.SearchKey(0, restart, op & 0x80, &condition, nullptr, t.Cursor.RecordBuffer, rid, position.get());
      restart = false;
      return found;
    });
  });
  // One of the 40 records as the table holds it, by its record id.
  const int32_t row = recNo % kIndexRecords;
  std::vector<uint8_t> record(key.size());
  t.SetRecord(record.data(), row, NameOf(row));
  const TKRVRecordID rowId{1 + row, 0};
  krvfuzz::Run([&] { (void)index.GetRecNo(0, rowId, record.data()); });
  krvfuzz::Run([&] {
    TKRVRecordID rid;
    index.GetRecordByRecNo(0, rid, recNo);
  });
  krvfuzz::Run([&] {
    TKRVKeyPath* path = index.CreateKeyPath();
    try {
      (void)index.FindRecordKey(0, rowId, record.data(), path);
    } catch (...) {
      index.FreeKeyPath(path);
      throw;
    }
    index.FreeKeyPath(path);
  });
  krvfuzz::Run([&] {
    std::memcpy(t.Cursor.RecordBuffer, key.data(), key.size());
    t.Table->InsertRecord(t.Cursor);
    t.Table->DeleteRecord(t.Cursor);
  });
  krvfuzz::Run([&] { t.Pages.CancelChanges(0); });
  return 0;
}
