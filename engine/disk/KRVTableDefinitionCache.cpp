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
  ++FGeneration;
}

bool TKRVTableDefinitionCache::OthersMayWrite() const { return FPages->MultiUser(); }

bool TKRVTableDefinitionCache::Current() {
  if (!FPages || FDisabled || !Enabled) return false;
  if (!OthersMayWrite()) return true;
  int32_t counter = 0;
  if (FPages->ReadStoredCommitCounter(counter) && FPages->IsKnownCommitCounter(counter)) return true;
  FEntries.clear();
  return false;
}

const std::string* TKRVTableDefinitionCache::Find(int32_t tableId, int32_t metadataStart) {
  if (FEntries.empty() || !Current()) return nullptr;
  const auto it = FEntries.find(tableId);
  if (it == FEntries.end() || it->second.MetadataStart != metadataStart) return nullptr;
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
      FPages->KnowCommitCounter(ticket.Counter);
    }
  }
  ticket.Usable = true;
  return ticket;
}

void TKRVTableDefinitionCache::Store(const TTicket& ticket, int32_t tableId, int32_t metadataStart,
                                     std::string stream) {
  if (!ticket.Usable || !FPages || FDisabled || !Enabled || ticket.Generation != FGeneration) return;
  if (OthersMayWrite()) {
    int32_t counter = 0;
    if (!ReadCounterLocked(counter) || counter != ticket.Counter || !FPages->IsKnownCommitCounter(counter)) return;
  }
  FEntries[tableId] = TEntry{metadataStart, std::move(stream)};
}

void TKRVTableDefinitionCache::Forget(int32_t tableId) {
  FEntries.erase(tableId);
  ++FGeneration;
}

void TKRVTableDefinitionCache::Disable() {
  FDisabled = true;
  FEntries.clear();
  ++FGeneration;
}
