// The table scan model runs (storage tests) against a disk table in a
// database file, through the disk page manager: the same random changes,
// the same model ordered as SQL compares values, with the file closed and
// opened again between batches.
#define KRV_TABLE_SCANS_DISK
#include "engine/storage/KRVTableScansTest.cpp"

#include "KRVDiskTableHost.h"
#include "KRVTestUtil.h"

namespace {

struct TDiskScanFile {
  krvtest::TScratchDir Scratch;
  std::string Path;
  std::unique_ptr<krvtest::TDiskTableHost> Host;
  TKRVBaseSession* Session = nullptr;

  void Open() {
    Host = std::make_unique<krvtest::TDiskTableHost>(Path, false);
    Host->ConnectSession(Session);
  }
  void Close() {
    Host->DisconnectSession(Session);
    Host.reset();
  }
};
std::unique_ptr<TDiskScanFile> gFile;

TKRVTableData* CreateDiskTable(TKRVBaseSession& session, TKRVCursor& cursor, TKRVFieldDefs& fields,
                               TKRVIndexDefs& indexes, TKRVConstraintDefs& constraints) {
  gFile = std::make_unique<TDiskScanFile>();
  gFile->Path = gFile->Scratch.Dir() + "/scans.krv";
  gFile->Session = &session;
  krvtest::TDiskTableHost::CreateFile(gFile->Path);
  gFile->Open();
  TKRVTableData* table = gFile->Host->GetTableData(&cursor);
  table->CreateTable(&cursor, fields, indexes, constraints);
  table->OpenTable(&cursor);
  return table;
}

TKRVTableData* ReopenDiskTable(TKRVCursor& cursor) {
  gFile->Host->FindTableData(&cursor)->CloseTable(&cursor);
  gFile->Close();
  gFile->Open();
  TKRVTableData* table = gFile->Host->GetTableData(&cursor);
  table->OpenTable(&cursor);
  return table;
}

void CloseDiskTable(TKRVCursor& cursor) {
  if (!gFile) return;
  if (TKRVTableData* table = gFile->Host->FindTableData(&cursor)) table->CloseTable(&cursor);
  gFile->Close();
  gFile.reset();
}

const bool gDiskHooks = [] {
  gScanTableHooks = {&CreateDiskTable, &ReopenDiskTable, &CloseDiskTable};
  return true;
}();

}  // namespace
