// The span of one record insert, from the check of its unique keys to the
// insert of its keys, held by the caller for that span only (one thread,
// under the table lock). Inside it an index may keep where its check found
// the key's place and put the key there without a second walk from the
// root; the mark it keeps names the span, so nothing it learnt is trusted
// after the span ends or inside another one.
#pragma once

#include <atomic>
#include <cstdint>

class TKRVKeyInsertScope {
 public:
  TKRVKeyInsertScope() : FOuter(gCurrent) { gCurrent = gNext.fetch_add(1, std::memory_order_relaxed) + 1; }
  ~TKRVKeyInsertScope() { gCurrent = FOuter; }
  TKRVKeyInsertScope(const TKRVKeyInsertScope&) = delete;
  TKRVKeyInsertScope& operator=(const TKRVKeyInsertScope&) = delete;

  // The mark of the thread's innermost open span; 0 outside every span.
  static uint64_t Current() { return gCurrent; }

 private:
  uint64_t FOuter;
  static inline thread_local uint64_t gCurrent = 0;
  static inline std::atomic<uint64_t> gNext{0};
};
