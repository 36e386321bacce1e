// The three internal files that describe a database file as a whole: the
// system directory (always at page 2), the table list and the session
// slots. Formats: docs/file-format.md, "System directory, table list and
// session slots". The disk database owns one of each and calls them under
// its lock; between processes the slots are coordinated by byte locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/disk/KRVInternalFiles.h"
#include "engine/foundation/KRVMetaData.h"

// Where the database-wide internal files start. Its file is a transacted
// internal file of kind 4 starting at page 2, written under the system
// session -2.
class TKRVSystemDirectory {
 public:
  static constexpr int32_t kStartPage = KRVSystemDirectoryFormat::kStartPage;
  static constexpr int kEntrySize = KRVSystemDirectoryFormat::kEntrySize;
  // Entry kinds.
  static constexpr uint8_t kTableListFile = KRVSystemDirectoryFormat::kTableListFile;
  static constexpr uint8_t kActiveSessionsFile = KRVSystemDirectoryFormat::kActiveSessionsFile;

  struct TEntry {
    uint8_t Kind;
    int32_t StartPage;
  };

  explicit TKRVSystemDirectory(TKRVPageManager& pageManager);

  // The directory's file in a new database. 30392 when it did not get page 2.
  void CreateDirectory();
  // Reads every entry from the file at page 2.
  void ReadDirectory();
  // Writes every entry (uncompressed) as a change of session -2.
  void WriteDirectory();
  // Appends an entry in memory.
  void AddEntry(uint8_t kind, int32_t startPage);
  // The start page of the first entry of the kind; -1 when none.
  int32_t FindEntry(uint8_t kind) const;

  const std::vector<TEntry>& Entries() const { return FEntries; }

 private:
  TKRVInternalDBTransactedAccessFile FFile;
  std::vector<TEntry> FEntries;
};

// The names of the tables and where their per-table internal files start.
// Held in memory from ReadTableList on; each change (AddTable, DeleteTable,
// RenameTable) rewrites the whole file as a change of session -2, which the
// caller applies. Names are compared with the ASCII upper-case rule (only
// a..z change) and cut to 255 bytes, also when searched.
class TKRVTableListFile {
 public:
  static constexpr int kRecordSize = KRVTableListRecord::kSize;
  static constexpr int kMaxNameLength = KRVTableListRecord::kMaxNameLength;

  struct TRecord {
    std::string Name;
    int32_t TableId;
    int32_t MetaDataStart;
    int32_t MostUpdatedStart;
    int32_t TableLocksStart;
  };

  explicit TKRVTableListFile(TKRVPageManager& pageManager);

  // A new, empty table list file (a change of session -2); its start page.
  int32_t CreateTableList();
  // 30393 when a table list is open.
  void OpenTableList(int32_t startPage);
  void CloseTableList();
  // Both raise 30389 (the file's closed-file error) when no list is open.
  void ReadTableList();
  void WriteTableList();
  // 30395 when the name exists (any letter case).
  void AddTable(int32_t tableId, const std::string& name, int32_t metaDataStart, int32_t mostUpdatedStart,
                int32_t tableLocksStart);
  // 30396 when absent.
  void FindTable(const std::string& name, int32_t& tableId, int32_t& metaDataStart, int32_t& mostUpdatedStart,
                 int32_t& tableLocksStart) const;
  // 30405 when absent; the following records move down.
  void DeleteTable(const std::string& name);
  // 30397 when absent. The new name is not checked against the others.
  void RenameTable(const std::string& oldName, const std::string& newName);
  // The two tables trade names, written as one change (30397 when either
  // is absent; nothing changes when the write fails).
  void ExchangeNames(const std::string& first, const std::string& second);
  bool TableExists(const std::string& name) const;
  // Reads the file again and lists every name in record order.
  void GetTableNames(TKRVStringList& list);
  // -1 when absent.
  int32_t IndexOfTable(const std::string& name) const;

  bool IsOpen() const { return FFile != nullptr; }
  const std::vector<TRecord>& Records() const { return FRecords; }

 private:
  TKRVPageManager& FPageManager;
  std::unique_ptr<TKRVInternalDBTransactedAccessFile> FFile;
  std::vector<TRecord> FRecords;
  // The file's bytes as the last ReadTableList read them (storage reused
  // from read to read), and the bytes FRecords was made from: empty when
  // FRecords was changed here or the list closed. A read that finds the
  // same bytes again keeps FRecords instead of making it anew.
  std::vector<uint8_t> FReadBytes;
  std::vector<uint8_t> FParsedBytes;
};

// True (the default): ReadTableList keeps the records it made when the
// file's bytes are the ones it made them from. Tests clear it to compare
// with records made anew on every read.
extern bool gKRVKeepTableListParse;

// The session slots: one byte per connection a database file allows. A
// process connected in multi-user mode holds a byte lock on its slot's byte
// for as long as it stays connected; the slot number is its session id.
// Every slot operation runs under the sessions file lock (the file's
// LockFile), waited for like the other database-level locks and released on
// every path.
class TKRVActiveSessionsFile {
 public:
  explicit TKRVActiveSessionsFile(TKRVDiskPageManager& pageManager);

  // A new file of `slotCount` slots (pages added under session -2); its
  // start page.
  int32_t CreateSessions(int32_t slotCount);
  void OpenSessions(int32_t startPage);
  void CloseSessions();
  // 0 without locking in single-user mode; otherwise the lowest slot that
  // could be locked. 20094 when none, 20093 when the file lock could not be
  // released, 20098 when it could not be had.
  int32_t ConnectSession();
  // Multi-user mode only. 20095 when the slot was not unlocked, 20096 when
  // the file lock could not be released, 20098 when it could not be had.
  void DisconnectSession(int32_t sessionId);
  // Locks every slot when none is locked by anybody; false otherwise (then
  // nothing is locked). 20240 when the file lock could not be released.
  bool LockAllSlots();
  // Unlocks every slot. 20241 when the file lock could not be released.
  void UnlockAllSlots();
  // Whether a slot other than `ownSlot` is held (by anybody).
  bool OthersConnected(int32_t ownSlot);

  int32_t SlotCount() const { return FSlotCount; }
  bool IsOpen() const { return FFile != nullptr; }
  TKRVInternalDBDirectAccessFile* File() const { return FFile.get(); }

 private:
  // Runs `work` under the sessions file lock; a failed release raises
  // `unlockErrorCode` unless `work` raised.
  template <typename TWork>
  auto UnderFileLock(int32_t unlockErrorCode, TWork&& work) -> decltype(work());
  void CheckOpen() const;

  TKRVDiskPageManager& FPageManager;
  std::unique_ptr<TKRVInternalDBDirectAccessFile> FFile;
  int32_t FSlotCount = 0;
};
