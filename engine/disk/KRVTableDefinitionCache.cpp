/*
 * Keeps unpacked table definition streams in a map keyed by table id, and decides on each look-up
 * whether they still match the file. A miss in Find is followed by BeginRead, the caller's own
 * read of the metadata, then Store with the same ticket. Two checks guard this: a generation
 * number for changes made through this object and, in multi-user mode, the file's commit counter.
 * Serials tie a parked field manager to the exact stream it was decoded from.
 */
#include "engine/disk/KRVTableDefinitionCache.h"

#include <utility>

#include "engine/disk/KRVDiskPageManager.h"

bool TKRVTableDefinitionCache::Enabled = true;

void TKRVTableDefinitionCache::Open(TKRVDiskPageManager* pages) {
  Close();
  FPages = pages;
}

void TKRVTableDefinitionCache::Close() {
  FPages = nullptr;
  FDisabled = false;
  FEntries.clear();
  // FLastSerial is not reset here, so a serial handed out before the close cannot match an entry
  // stored later.
  ++FGeneration;
}

bool TKRVTableDefinitionCache::OthersMayWrite() const { return FPages->MultiUser(); }

bool TKRVTableDefinitionCache::Current() {
  if (!FPages || FDisabled || !Enabled) return false;
  if (!OthersMayWrite()) return true;
  int32_t counter = 0;
  // Asked in a table's open: the counter that open read at its start.
  if (FPages->OpenCommitCounter(counter) && FPages->IsKnownCommitCounter(counter)) return true;
  FEntries.clear();
  return false;
}

const std::string* TKRVTableDefinitionCache::Find(int32_t tableId, int32_t metadataStart, uint64_t* serial) {
  // The empty test comes first, so a look-up with nothing cached skips the counter check.
  if (FEntries.empty() || !Current()) return nullptr;
  const auto it = FEntries.find(tableId);
  if (it == FEntries.end() || it->second.MetadataStart != metadataStart) return nullptr;
  if (serial) *serial = it->second.Serial;
  return &it->second.Stream;
}

bool TKRVTableDefinitionCache::ReadCounterLocked(int32_t& counter) {
  // One try: a busy lock only means this read is not kept. Taking the lock
  // plays back a journal a dead writer left, which forgets the counter.
  try {
    if (!FPages->LockDatabase()) return false;
  } catch (...) {
    return false;
  }
  const bool read = FPages->ReadStoredCommitCounter(counter);
  FPages->UnlockDatabase();
  return read;
}

TKRVTableDefinitionCache::TTicket TKRVTableDefinitionCache::BeginRead() {
  TTicket ticket;
  if (!FPages || FDisabled || !Enabled) return ticket;
  ticket.Generation = FGeneration;
  if (OthersMayWrite()) {
    if (!ReadCounterLocked(ticket.Counter)) return ticket;
    if (!FPages->IsKnownCommitCounter(ticket.Counter)) {
      // Entries made before another writer's commit go; from here on the
      // file as it stands now is the known one.
      FEntries.clear();
      // Must follow the clear: once this counter is known, Current would accept older entries as
      // matching the file.
      FPages->KnowCommitCounter(ticket.Counter);
    }
  }
  ticket.Usable = true;
  return ticket;
}

uint64_t TKRVTableDefinitionCache::Store(const TTicket& ticket, int32_t tableId, int32_t metadataStart,
                                         std::string stream) {
  if (!ticket.Usable || !FPages || FDisabled || !Enabled || ticket.Generation != FGeneration) return 0;
  if (OthersMayWrite()) {
    int32_t counter = 0;
    // With a ticket counter of 7, a commit by another process during the read leaves a different
    // value here, and the stream is dropped.
    if (!ReadCounterLocked(counter) || counter != ticket.Counter || !FPages->IsKnownCommitCounter(counter)) return 0;
  }
  TEntry& entry = FEntries[tableId];
  // Also frees a field manager parked on the replaced stream.
  entry = TEntry{};
  entry.MetadataStart = metadataStart;
  entry.Stream = std::move(stream);
  entry.Serial = ++FLastSerial;
  return entry.Serial;
}

void TKRVTableDefinitionCache::Park(int32_t tableId, uint64_t serial, std::unique_ptr<TKRVBaseFieldManager> fields,
                                    int64_t fieldsEnd) {
  const auto it = FEntries.find(tableId);
  // Serial 0 is Store's answer for nothing kept; on this return `fields` is freed with the
  // parameter.
  if (serial == 0 || it == FEntries.end() || it->second.Serial != serial) return;
  it->second.Fields = std::move(fields);
  it->second.FieldsEnd = fieldsEnd;
}

std::unique_ptr<TKRVBaseFieldManager> TKRVTableDefinitionCache::TakeParked(int32_t tableId, int32_t metadataStart,
                                                                           uint64_t& serial, int64_t& fieldsEnd) {
  const auto it = FEntries.find(tableId);
  if (it == FEntries.end() || it->second.MetadataStart != metadataStart || !it->second.Fields) return nullptr;
  serial = it->second.Serial;
  fieldsEnd = it->second.FieldsEnd;
  // Leaves the entry's Fields null, so a second taker gets nullptr until Park is called again.
  return std::move(it->second.Fields);
}

void TKRVTableDefinitionCache::Forget(int32_t tableId) {
  FEntries.erase(tableId);
  // The generation is shared by all tables, so a read under way for another table is not kept
  // either.
  ++FGeneration;
}

void TKRVTableDefinitionCache::Disable() {
  FDisabled = true;
  FEntries.clear();
  ++FGeneration;
}
