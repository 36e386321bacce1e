#include "app/shell/ModuleRegistry.h"

#include <algorithm>
#include <map>
#include <utility>

namespace {

std::map<int, TModuleEntry>& Entries() {
  static std::map<int, TModuleEntry> entries;
  return entries;
}

TClaimOpener& Opener() {
  static TClaimOpener opener;
  return opener;
}

}  // namespace

void RegisterModule(const TModuleEntry& entry) { Entries()[entry.Index] = entry; }

const TModuleEntry* FindModule(int index) {
  auto it = Entries().find(index);
  return it == Entries().end() ? nullptr : &it->second;
}

const TModuleEntry* FindModuleByClass(const QString& className) {
  for (const auto& [index, entry] : Entries())
    if (entry.ClassName == className) return &entry;
  return nullptr;
}

std::vector<TModuleEntry> RegisteredModules() {
  std::vector<TModuleEntry> all;
  for (const auto& [index, entry] : Entries()) all.push_back(entry);
  return all;
}

void ClearModuleRegistry() {
  Entries().clear();
  Opener() = nullptr;
}

void RegisterClaimOpener(TClaimOpener opener) { Opener() = std::move(opener); }

const TClaimOpener& ClaimOpener() { return Opener(); }
