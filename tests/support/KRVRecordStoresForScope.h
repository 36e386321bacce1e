// A test's own record manager for the disk tables, for one scope.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "engine/disk/KRVDiskTableStores.h"

namespace krvtest {

// Every disk table whose managers are made while the object lives (a table
// opened anew) takes a record manager of type TRecords (one that refuses
// or fails on purpose, made from the table); the stores it replaced come
// back when it goes, after `reset` (which puts the type's switches back).
template <class TRecords>
class TRecordStoresForScope {
 public:
  explicit TRecordStoresForScope(std::function<void()> reset = {}) : FReset(std::move(reset)) {
    TKRVDiskTableStoreHooks hooks = KRVDiskTableDefaultStores();
    hooks.MakeRecordManager = [](TKRVDiskTableData& table) -> std::unique_ptr<TKRVBaseRecordManager> {
      return std::make_unique<TRecords>(table);
    };
    FReplaced = KRVRegisterDiskTableStores(hooks);
  }
  ~TRecordStoresForScope() {
    KRVRegisterDiskTableStores(FReplaced);
    if (FReset) FReset();
  }
  TRecordStoresForScope(const TRecordStoresForScope&) = delete;
  TRecordStoresForScope& operator=(const TRecordStoresForScope&) = delete;

 private:
  std::function<void()> FReset;
  TKRVDiskTableStoreHooks FReplaced;
};

}  // namespace krvtest
