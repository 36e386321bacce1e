// The lock waits of disk tables, shortened for one test: every wait keeps its
// number of tries and its outcome, only the pause after each refused try is
// cut to a fraction of what the engine asks for. A test that needs a wait to
// end (refused while another session holds the lock, granted once it lets
// go) then spends milliseconds where the engine's own pauses take seconds.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/client/KRVLocalCursor.h"

namespace krvtest {

class TShortLockWaits {
 public:
  // Pauses become 1/`divisor` of the engine's (at least 1 ms).
  explicit TShortLockWaits(int32_t divisor = 20) {
    Divisor() = divisor;
    Real() = KRVRegisterDiskTableHooks({});
    TKRVDiskTableHooks shortened = Real();
    if (Real().LockTable) shortened.LockTable = &LockTable;
    if (Real().LockRecord) shortened.LockRecord = &LockRecord;
    KRVRegisterDiskTableHooks(shortened);
  }
  ~TShortLockWaits() { KRVRegisterDiskTableHooks(Real()); }
  TShortLockWaits(const TShortLockWaits&) = delete;
  TShortLockWaits& operator=(const TShortLockWaits&) = delete;

 private:
  static TKRVDiskTableHooks& Real() {
    static TKRVDiskTableHooks hooks;
    return hooks;
  }
  static int32_t& Divisor() {
    static int32_t divisor = 1;
    return divisor;
  }
  static int32_t Shorter(int32_t ms) { return ms <= 0 ? ms : std::max<int32_t>(1, ms / Divisor()); }
  static bool LockTable(TKRVTableData* table, int32_t sessionId, uint8_t kind, int32_t tries, int32_t delay,
                        uint8_t flag) {
    return Real().LockTable(table, sessionId, kind, tries, Shorter(delay), flag);
  }
  static bool LockRecord(TKRVTableData* table, int32_t sessionId, const TKRVRecordID& id, int32_t tries,
                         int32_t sleepMs) {
    return Real().LockRecord(table, sessionId, id, tries, Shorter(sleepMs));
  }
};

}  // namespace krvtest
