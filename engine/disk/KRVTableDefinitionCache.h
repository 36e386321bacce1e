// The definitions of the stored tables of one open database file, as a
// table's first open read them from its metadata file (the unpacked stream
// its field, index, constraint, record and BLOB managers load from), kept
// so that opening the table again loads them without reading and
// decompressing the metadata pages.
//
// An entry belongs to one stored table (its table id and metadata start
// page from the table list) and is only handed out while it still holds
// what the file holds:
//  - a metadata write of this process forgets the table's entry and makes
//    every read under way at that moment unfit to be kept (Forget);
//  - where another process (or another database object of this process)
//    may write the file, every look-up reads the file's commit counter: an
//    entry counts only while no commit but this process's own has reached
//    the file since the entries were made (the page manager knows which
//    counter its own last commit left); any other commit, or a journal
//    played back, empties the cache. A read is kept only when the counter,
//    read under the database lock before and after it, stayed the same.
// A definition write inside a transaction (which the client components
// refuse, but the engine allows) turns the cache off until the file closes:
// such a write is the session's own until it commits.
//
// Beside its stream an entry may keep the field manager a table decoded
// from that very stream, handed back when the table's last cursor closed,
// so the next open takes the decoded columns instead of decoding them
// again. It goes wherever the entry goes.
//
// Owned by the disk database object; used under its lock and the table's.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/storage/KRVFieldManager.h"

class TKRVDiskPageManager;

class TKRVTableDefinitionCache {
 public:
  // Off: every open reads the metadata file (tests compare both ways).
  static bool Enabled;

  // What BeginRead found; Store keeps a read only with the ticket it began
  // with.
  struct TTicket {
    bool Usable = false;
    uint64_t Generation = 0;
    int32_t Counter = 0;
  };

  // Starts on `pages` (nullptr: closed, nothing is kept).
  void Open(TKRVDiskPageManager* pages);
  void Close();

  // The stored stream of the table when its entry is current, else nullptr
  // (the pointer lives until the next call on this object); `serial` (when
  // given) names the entry.
  const std::string* Find(int32_t tableId, int32_t metadataStart, uint64_t* serial = nullptr);
  // Before reading a table's metadata file.
  TTicket BeginRead();
  // After the read: keeps `stream` for the table when nothing may have
  // changed the definitions since BeginRead. Answers the new entry's
  // serial, 0 when nothing was kept.
  uint64_t Store(const TTicket& ticket, int32_t tableId, int32_t metadataStart, std::string stream);
  // Keeps `fields`, decoded from the stream of the entry `serial` and
  // ending at byte `fieldsEnd` of it, while that entry lasts (else frees it).
  void Park(int32_t tableId, uint64_t serial, std::unique_ptr<TKRVBaseFieldManager> fields, int64_t fieldsEnd);
  // The field manager parked on the table's entry, taken from it, with the
  // entry's serial and where the columns end in its stream; nullptr when
  // there is none. Whether the entry is current is Find's to tell.
  std::unique_ptr<TKRVBaseFieldManager> TakeParked(int32_t tableId, int32_t metadataStart, uint64_t& serial,
                                                   int64_t& fieldsEnd);
  // The table's definitions were written (or the table removed) by this
  // process.
  void Forget(int32_t tableId);
  // No entry is kept or handed out again until the file closes.
  void Disable();

  int32_t Count() const { return static_cast<int32_t>(FEntries.size()); }

 private:
  struct TEntry {
    int32_t MetadataStart = -1;
    std::string Stream;
    uint64_t Serial = 0;
    std::unique_ptr<TKRVBaseFieldManager> Fields;
    int64_t FieldsEnd = 0;
  };
  // Whether the entries still hold what the file holds; empties them when
  // not.
  bool Current();
  // The file's commit counter under one try of the database lock.
  bool ReadCounterLocked(int32_t& counter);
  bool OthersMayWrite() const;

  TKRVDiskPageManager* FPages = nullptr;
  bool FDisabled = false;
  uint64_t FGeneration = 0;
  uint64_t FLastSerial = 0;
  std::map<int32_t, TEntry> FEntries;
};
