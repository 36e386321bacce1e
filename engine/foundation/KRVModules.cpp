#include "engine/foundation/KRVModules.h"

#include <array>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "engine/foundation/KRVMemory.h"
#include "engine/foundation/KRVPpm.h"

uint8_t DesignTimeMode = 0;

namespace {

struct TModuleSlot {
  TKRVModuleProc Start = nullptr;
  TKRVModuleProc Stop = nullptr;
  bool Started = false;
};

void StartMemory() {
  if (!EngineMemoryManager) EngineMemoryManager = new TKRVMemoryManager();
#if defined(__GLIBC__)
  // A statement holds blocks of a few megabytes (rows held for a sort, runs
  // of pages) for its length only. Left to itself the C library maps each
  // such block afresh and faults in every page of it on first touch, on
  // every statement; blocks under 16 MB come from the heap instead, and up
  // to 32 MB of freed heap is kept for the next statement.
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
#endif
}

void StopMemory() {
  delete EngineMemoryManager;
  EngineMemoryManager = nullptr;
}

std::array<TModuleSlot, static_cast<size_t>(TKRVModule::Count)>& Slots() {
  static std::array<TModuleSlot, static_cast<size_t>(TKRVModule::Count)> slots = [] {
    std::array<TModuleSlot, static_cast<size_t>(TKRVModule::Count)> s{};
    s[static_cast<size_t>(TKRVModule::Memory)] = {StartMemory, StopMemory, false};
    s[static_cast<size_t>(TKRVModule::Compression)] = {nullptr, PpmReleaseHeap, false};
    return s;
  }();
  return slots;
}

std::recursive_mutex& ModulesLock() {
  static std::recursive_mutex lock;
  return lock;
}

}  // namespace

void KRVRegisterModule(TKRVModule module, TKRVModuleProc start, TKRVModuleProc stop) {
  std::lock_guard<std::recursive_mutex> guard(ModulesLock());
  TModuleSlot& slot = Slots()[static_cast<size_t>(module)];
  slot.Start = start;
  slot.Stop = stop;
}

void KRVStartEngineModules() {
  std::lock_guard<std::recursive_mutex> guard(ModulesLock());
  for (TModuleSlot& slot : Slots()) {
    if (slot.Started) continue;
    if (slot.Start) slot.Start();
    slot.Started = true;
  }
}

void KRVStopEngineModules() {
  std::lock_guard<std::recursive_mutex> guard(ModulesLock());
  auto& slots = Slots();
  for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
    if (!it->Started) continue;
    if (it->Stop) it->Stop();
    it->Started = false;
  }
}

bool KRVModuleStarted(TKRVModule module) {
  std::lock_guard<std::recursive_mutex> guard(ModulesLock());
  return Slots()[static_cast<size_t>(module)].Started;
}
