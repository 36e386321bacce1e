/*
 * Keeps three bookkeeping structures of a database: a directory of start pages by kind, the list
 * of tables, and the slots that mark connected sessions. The directory and the table list are
 * arrays of fixed-size records, read whole into memory, searched and changed there, and written
 * back whole. Table lookups answer from the records last read, so ReadTableList has to run before
 * them, and a change whose write fails is undone in memory. Session slots hold no data: a slot is
 * taken by a byte lock, and slot locks are tested, taken and dropped only under the file's own
 * lock.
 */
#include "engine/disk/KRVSystemDirectory.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "engine/disk/KRVDiskMessages.h"
#include "engine/foundation/KRVLittleEndian.h"

namespace {

namespace R = KRVTableListRecord;

// Below every slot number ConnectSession can return (0 and up), so it cannot be mistaken for a
// connected session.
constexpr int32_t kSystemSession = -2;

// Only a to z change. Other bytes, those of accented letters included, must match exactly,
// whatever the locale.
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The limit counts bytes. Stored and searched names are both cut here, so a name over the limit
// still finds its record, and two names that differ only beyond the limit are the same table.
std::string CutName(const std::string& name) {
  return name.size() > static_cast<size_t>(TKRVTableListFile::kMaxNameLength)
             ? name.substr(0, TKRVTableListFile::kMaxNameLength)
             : name;
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

// The whole content of a transacted file (logical size bytes), every page
// checked against the file in multi-user mode and the first one fetched
// once. The size in the file's header sizes nothing by itself: the bytes
// grow with the pages the chain really has, so a damaged size fails on the
// chain's end (30388). `bytes` is storage to reuse: a file read again at its
// old size is neither allocated nor zero-filled anew.
void ReadWholeFile(TKRVInternalDBTransactedAccessFile& file, std::vector<uint8_t>& bytes) {
  file.ReadContent(kSystemSession, true, true, bytes);
}

std::vector<uint8_t> ReadWholeFile(TKRVInternalDBTransactedAccessFile& file) {
  std::vector<uint8_t> bytes;
  ReadWholeFile(file, bytes);
  return bytes;
}

}  // namespace

// When false, ReadTableList rebuilds the records even from unchanged bytes. The file is read
// either way.
bool gKRVKeepTableListParse = true;

// ========================================================= system directory

TKRVSystemDirectory::TKRVSystemDirectory(TKRVPageManager& pageManager)
    : FFile(pageManager, kKRVPageFileSystemDirectory) {}

// ReadDirectory opens kStartPage without being told where the directory lies, so creation must
// come at the moment when the page manager hands out exactly that page; any other page raises
// 30392.
void TKRVSystemDirectory::CreateDirectory() {
  FFile.CreateFile(kSystemSession);
  if (FFile.StartPage() != kStartPage) KRVRaise(gDiskMessages, 30392, {FFile.StartPage(), kStartPage});
}

void TKRVSystemDirectory::ReadDirectory() {
  FFile.Open(kStartPage);
  const std::vector<uint8_t> bytes = ReadWholeFile(FFile);
  FEntries.clear();
  // A tail shorter than one entry is ignored.
  for (size_t at = 0; at + kEntrySize <= bytes.size(); at += kEntrySize)
    FEntries.push_back(TEntry{bytes[at + KRVSystemDirectoryFormat::kEntryKind],
                              KRVGetI32LE(bytes.data() + at + KRVSystemDirectoryFormat::kEntryStartPage)});
}

// Puts the entries in memory into the file; until this runs, what AddEntry added exists in memory
// alone.
void TKRVSystemDirectory::WriteDirectory() {
  std::vector<uint8_t> bytes(FEntries.size() * kEntrySize);
  for (size_t i = 0; i < FEntries.size(); ++i) {
    uint8_t* entry = bytes.data() + i * kEntrySize;
    entry[KRVSystemDirectoryFormat::kEntryKind] = FEntries[i].Kind;
    KRVPutI32LE(entry + KRVSystemDirectoryFormat::kEntryStartPage, FEntries[i].StartPage);
  }
  FFile.WriteFile(kSystemSession, bytes.data(), static_cast<int32_t>(bytes.size()), 0, 0);
}

// Kinds are not checked for duplicates. FindEntry returns the first match, so a second entry of
// the same kind is stored but not found.
void TKRVSystemDirectory::AddEntry(uint8_t kind, int32_t startPage) { FEntries.push_back(TEntry{kind, startPage}); }

int32_t TKRVSystemDirectory::FindEntry(uint8_t kind) const {
  for (const TEntry& e : FEntries)
    if (e.Kind == kind) return e.StartPage;
  return -1;
}

// =============================================================== table list

TKRVTableListFile::TKRVTableListFile(TKRVPageManager& pageManager) : FPageManager(pageManager) {}

// The list is not left open: the caller keeps the returned page and hands it to OpenTableList.
int32_t TKRVTableListFile::CreateTableList() {
  TKRVInternalDBTransactedAccessFile file(FPageManager, kKRVPageTableList);
  file.CreateFile(kSystemSession);
  return file.StartPage();
}

void TKRVTableListFile::OpenTableList(int32_t startPage) {
  if (FFile) KRVRaise(gDiskMessages, 30393);
  FFile = std::make_unique<TKRVInternalDBTransactedAccessFile>(FPageManager, kKRVPageTableList);
  FFile->Open(startPage);
}

// Without parsed bytes, the first read after the next open builds its records anew.
void TKRVTableListFile::CloseTableList() {
  FFile.reset();
  FParsedBytes.clear();
}

void TKRVTableListFile::ReadTableList() {
  if (!FFile) KRVRaise(gDiskMessages, 30389, {"ReadFile"});
  ReadWholeFile(*FFile, FReadBytes);
  // The records made from these very bytes stand (an empty list has no
  // records to keep).
  if (gKRVKeepTableListParse && !FParsedBytes.empty() && FReadBytes == FParsedBytes) return;
  // Emptied before parsing, so that if building the records throws, no bytes pass for parsed and
  // the next read starts over. FRecords is replaced only once all records are built.
  FParsedBytes.clear();
  const std::vector<uint8_t>& bytes = FReadBytes;
  std::vector<TRecord> records;
  for (size_t at = 0; at + kRecordSize <= bytes.size(); at += kRecordSize) {
    const uint8_t* r = bytes.data() + at;
    TRecord rec;
    rec.Name.assign(reinterpret_cast<const char*>(r + R::kName), r[R::kNameLength]);
    rec.TableId = KRVGetI32LE(r + R::kTableId);
    rec.MetaDataStart = KRVGetI32LE(r + R::kMetaDataStart);
    rec.MostUpdatedStart = KRVGetI32LE(r + R::kMostUpdatedStart);
    rec.TableLocksStart = KRVGetI32LE(r + R::kTableLocksStart);
    records.push_back(std::move(rec));
  }
  FRecords = std::move(records);
  FParsedBytes = FReadBytes;
}

void TKRVTableListFile::WriteTableList() {
  // FRecords has changed (or goes back after a failed write).
  FParsedBytes.clear();
  if (!FFile) KRVRaise(gDiskMessages, 30389, {"WriteFile"});
  // Bytes behind a name stay zero.
  std::vector<uint8_t> bytes(FRecords.size() * kRecordSize, 0);
  for (size_t i = 0; i < FRecords.size(); ++i) {
    uint8_t* r = bytes.data() + i * kRecordSize;
    const TRecord& rec = FRecords[i];
    const size_t length = std::min(rec.Name.size(), static_cast<size_t>(kMaxNameLength));
    r[R::kNameLength] = static_cast<uint8_t>(length);
    std::memcpy(r + R::kName, rec.Name.data(), length);
    KRVPutI32LE(r + R::kTableId, rec.TableId);
    KRVPutI32LE(r + R::kMetaDataStart, rec.MetaDataStart);
    KRVPutI32LE(r + R::kMostUpdatedStart, rec.MostUpdatedStart);
    KRVPutI32LE(r + R::kTableLocksStart, rec.TableLocksStart);
  }
  FFile->WriteFile(kSystemSession, bytes.data(), static_cast<int32_t>(bytes.size()), 0, 0);
}

// Compares without regard to ASCII case, in list order. The index holds only until FRecords is
// next changed or read again.
int32_t TKRVTableListFile::IndexOfTable(const std::string& name) const {
  const std::string wanted = CutName(name);
  for (size_t i = 0; i < FRecords.size(); ++i)
    if (SameName(FRecords[i].Name, wanted)) return static_cast<int32_t>(i);
  return -1;
}

bool TKRVTableListFile::TableExists(const std::string& name) const { return IndexOfTable(name) >= 0; }

void TKRVTableListFile::AddTable(int32_t tableId, const std::string& name, int32_t metaDataStart,
                                 int32_t mostUpdatedStart, int32_t tableLocksStart) {
  if (IndexOfTable(name) >= 0) KRVRaise(gDiskMessages, 30395, {name});
  FRecords.push_back(TRecord{CutName(name), tableId, metaDataStart, mostUpdatedStart, tableLocksStart});
  try {
    WriteTableList();
  } catch (...) {
    // The copy in memory keeps matching what the session has written.
    FRecords.pop_back();
    throw;
  }
}

void TKRVTableListFile::FindTable(const std::string& name, int32_t& tableId, int32_t& metaDataStart,
                                  int32_t& mostUpdatedStart, int32_t& tableLocksStart) const {
  const int32_t i = IndexOfTable(name);
  if (i < 0) KRVRaise(gDiskMessages, 30396, {name});
  // The outputs are set only from here on, so a name not found leaves them untouched.
  const TRecord& rec = FRecords[static_cast<size_t>(i)];
  tableId = rec.TableId;
  metaDataStart = rec.MetaDataStart;
  mostUpdatedStart = rec.MostUpdatedStart;
  tableLocksStart = rec.TableLocksStart;
}

void TKRVTableListFile::DeleteTable(const std::string& name) {
  const int32_t i = IndexOfTable(name);
  if (i < 0) KRVRaise(gDiskMessages, 30405, {name});
  // Copied before the erase, since a failed write puts it back at the same index, keeping the
  // list's order.
  const TRecord removed = FRecords[static_cast<size_t>(i)];
  FRecords.erase(FRecords.begin() + i);
  try {
    WriteTableList();
  } catch (...) {
    FRecords.insert(FRecords.begin() + i, removed);
    throw;
  }
}

void TKRVTableListFile::RenameTable(const std::string& oldName, const std::string& newName) {
  const int32_t i = IndexOfTable(oldName);
  if (i < 0) KRVRaise(gDiskMessages, 30397, {oldName});
  // The reference stays valid through the write and the undo because WriteTableList does not
  // resize FRecords.
  TRecord& rec = FRecords[static_cast<size_t>(i)];
  const std::string previous = rec.Name;
  rec.Name = CutName(newName);
  try {
    WriteTableList();
  } catch (...) {
    rec.Name = previous;
    throw;
  }
}

// Only the names change places; ids and start pages stay. Records A with id 1 and B with id 2
// become B with id 1 and A with id 2. Both names are looked up before anything changes, and one
// write carries both.
void TKRVTableListFile::ExchangeNames(const std::string& first, const std::string& second) {
  const int32_t a = IndexOfTable(first);
  if (a < 0) KRVRaise(gDiskMessages, 30397, {first});
  const int32_t b = IndexOfTable(second);
  if (b < 0) KRVRaise(gDiskMessages, 30397, {second});
  std::swap(FRecords[static_cast<size_t>(a)].Name, FRecords[static_cast<size_t>(b)].Name);
  try {
    WriteTableList();
  } catch (...) {
    std::swap(FRecords[static_cast<size_t>(a)].Name, FRecords[static_cast<size_t>(b)].Name);
    throw;
  }
}

// Reads the file first, so the names are the file's present ones; the list must be open (30389).
void TKRVTableListFile::GetTableNames(TKRVStringList& list) {
  ReadTableList();
  list.clear();
  for (const TRecord& rec : FRecords) list.push_back(rec.Name);
}

// ============================================================ session slots

TKRVActiveSessionsFile::TKRVActiveSessionsFile(TKRVDiskPageManager& pageManager) : FPageManager(pageManager) {}

int32_t TKRVActiveSessionsFile::CreateSessions(int32_t slotCount) {
  TKRVInternalDBDirectAccessFile file(FPageManager, kKRVPageActiveSessionList);
  file.CreateFile(slotCount);
  return file.StartPage();
}

void TKRVActiveSessionsFile::OpenSessions(int32_t startPage) {
  auto file = std::make_unique<TKRVInternalDBDirectAccessFile>(FPageManager, kKRVPageActiveSessionList);
  file->OpenFile(startPage);
  // The slot count is bounded by what the file really extends to: size 100 with extent 40 gives 40
  // slots, a negative value gives 0. Members are set only after OpenFile succeeded, so a failed
  // open leaves the earlier state.
  FSlotCount = std::max(0, std::min(file->GetSize(), file->Extent()));
  FFile = std::move(file);
}

void TKRVActiveSessionsFile::CloseSessions() {
  FFile.reset();
  FSlotCount = 0;
}

void TKRVActiveSessionsFile::CheckOpen() const {
  if (!FFile) KRVRaise(gDiskMessages, 20156, {"LockFile"});
}

// Runs the work between taking and releasing the file lock and passes on its result. A release
// that fails raises the caller's code, even though the work is done by then.
template <typename TWork>
auto TKRVActiveSessionsFile::UnderFileLock(int32_t unlockErrorCode, TWork&& work) -> decltype(work()) {
  CheckOpen();
  // Nothing may touch the slots without the file lock: a wait that runs
  // out stops the operation.
  TKRVDirectFileLock<TKRVInternalDBDirectAccessFile> lock(*FFile, TKRVDirectFileLock<TKRVInternalDBDirectAccessFile>::kTakeLater);
  if (!RetryCall(TKRVDiskPageManager::DatabaseLockTries, TKRVDiskPageManager::DatabaseLockSleepMs,
                 [&lock] { return lock.Take(); }))
    KRVRaise(gDiskMessages, 20098);
  // A void result cannot be held in a variable while the lock is released, hence the two branches.
  if constexpr (std::is_void_v<decltype(work())>) {
    work();
    if (!lock.Release()) KRVRaise(gDiskMessages, unlockErrorCode);
  } else {
    auto result = work();
    if (!lock.Release()) KRVRaise(gDiskMessages, unlockErrorCode);
    return result;
  }
}

// Takes the lowest slot whose byte can be locked. That byte lock outlasts the file lock and marks
// the session as connected until DisconnectSession. Single-user mode touches no lock and answers
// 0; 20094 means every slot is taken.
int32_t TKRVActiveSessionsFile::ConnectSession() {
  if (!FPageManager.MultiUser()) return 0;
  return UnderFileLock(20093, [this] {
    for (int32_t n = 0; n < FSlotCount; ++n)
      if (FFile->LockByte(n)) return n;
    KRVRaise(gDiskMessages, 20094);
  });
}

void TKRVActiveSessionsFile::DisconnectSession(int32_t sessionId) {
  if (!FPageManager.MultiUser()) return;
  UnderFileLock(20096, [this, sessionId] {
    if (!FFile->UnlockByte(sessionId)) KRVRaise(gDiskMessages, 20095);
  });
}

bool TKRVActiveSessionsFile::LockAllSlots() {
  return UnderFileLock(20240, [this] {
    // All slots are tested before the first is locked, so a false answer leaves none taken.
    if (FFile->IsRegionLocked(0, FSlotCount)) return false;
    for (int32_t n = 0; n < FSlotCount; ++n) FFile->LockByte(n);
    return true;
  });
}

// Tests the slots on both sides of the caller's own: slot 3 of 10 tests 0 to 2, then the 6 from 4
// on. The first or last slot has only one side, and an empty region is not asked about. With -1
// the whole range is tested.
bool TKRVActiveSessionsFile::OthersConnected(int32_t ownSlot) {
  return UnderFileLock(20240, [this, ownSlot] {
    return (ownSlot > 0 && FFile->IsRegionLocked(0, ownSlot)) ||
           (ownSlot + 1 < FSlotCount && FFile->IsRegionLocked(ownSlot + 1, FSlotCount - ownSlot - 1));
  });
}

// The counterpart of LockAllSlots; it goes over every slot, whatever each single unlock answers.
void TKRVActiveSessionsFile::UnlockAllSlots() {
  UnderFileLock(20241, [this] {
    for (int32_t n = 0; n < FSlotCount; ++n) FFile->UnlockByte(n);
  });
}
