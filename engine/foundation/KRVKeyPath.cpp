#include "engine/foundation/KRVKeyPath.h"

#include <algorithm>

#include "engine/foundation/KRVExcept.h"

void TKRVKeyPath::Assign(const TKRVKeyPath& source) {
  if (&source == this) return;
  LevelCount = source.LevelCount;
  CurrentLevel = source.CurrentLevel;
  const size_t levels = static_cast<size_t>(std::clamp(LevelCount, 0, kMaxLevels));
  std::copy_n(source.Items.begin(), levels, Items.begin());
}

void TKRVKeyPath::Push(int32_t pageNo, int32_t entryNo, int32_t entryCount) {
  if (CurrentLevel < 0 || CurrentLevel >= kMaxLevels || LevelCount >= kMaxLevels) KRVRaise(gFoundationMessages, 20051);
  Items[static_cast<size_t>(CurrentLevel)] = {pageNo, entryNo, entryCount};
  ++CurrentLevel;
  ++LevelCount;
}

void TKRVKeyPath::Pop() {
  if (LevelCount <= 0 || CurrentLevel <= 0) KRVRaise(gFoundationMessages, 20051);
  --CurrentLevel;
  --LevelCount;
}

int32_t TKRVKeyPath::CurrentPageNo() const {
  if (CurrentLevel < 0 || CurrentLevel >= kMaxLevels) KRVRaise(gFoundationMessages, 20051);
  return Items[static_cast<size_t>(CurrentLevel)].PageNo;
}

bool TKRVKeyPath::ContainsPage(int32_t pageNo) const {
  for (int32_t i = 0; i < LevelCount && i < kMaxLevels; ++i)
    if (Items[static_cast<size_t>(i)].PageNo == pageNo) return true;
  return false;
}

int TKRVKeyPath::Compare(const TKRVKeyPath& a, const TKRVKeyPath& b) {
  if (a.LevelCount != b.LevelCount) KRVRaise(gFoundationMessages, 20051);
  for (int32_t i = 0; i < a.LevelCount && i < kMaxLevels; ++i) {
    const TItem& x = a.Items[static_cast<size_t>(i)];
    const TItem& y = b.Items[static_cast<size_t>(i)];
    if (x.PageNo != y.PageNo) KRVRaise(gFoundationMessages, 20052);
    if (x.EntryNo != y.EntryNo) return x.EntryNo < y.EntryNo ? -1 : 1;
  }
  return 0;
}

double TKRVKeyPath::GetRelativePosition() const {
  // Exact in 64-bit integers while it fits; in floating point beyond.
  int64_t p = 0;
  int64_t m = 1;
  bool exact = true;
  double pf = 0;
  double mf = 1;
  for (int32_t i = (LevelCount < kMaxLevels ? LevelCount : kMaxLevels) - 1; i >= 0; --i) {
    const TItem& item = Items[static_cast<size_t>(i)];
    if (exact) {
      int64_t term;
      int64_t np;
      int64_t nm;
      if (__builtin_mul_overflow(static_cast<int64_t>(item.EntryNo), m, &term) ||
          __builtin_add_overflow(p, term, &np) ||
          __builtin_mul_overflow(m, static_cast<int64_t>(item.EntryCount), &nm)) {
        exact = false;
        pf = static_cast<double>(p);
        mf = static_cast<double>(m);
      } else {
        p = np;
        m = nm;
        continue;
      }
    }
    pf += static_cast<double>(item.EntryNo) * mf;
    mf *= static_cast<double>(item.EntryCount);
  }
  if (exact) return m == 0 ? 0.0 : static_cast<double>(p) / static_cast<double>(m);
  return mf == 0 ? 0.0 : pf / mf;
}

int64_t TKRVKeyPath::ToNumber(int32_t entriesPerPage) const {
  if (entriesPerPage < 1) KRVRaise(gFoundationMessages, 20051);
  const int64_t base = static_cast<int64_t>(entriesPerPage) + 1;
  int64_t n = 0;
  for (int32_t i = 0; i < LevelCount && i < kMaxLevels; ++i) {
    int64_t digit = static_cast<int64_t>(Items[static_cast<size_t>(i)].EntryNo) + 1;
    if (__builtin_mul_overflow(n, base, &n) || __builtin_add_overflow(n, digit, &n)) KRVRaise(gFoundationMessages, 20051);
  }
  return n;
}

void TKRVKeyPath::FromNumber(int64_t number, int32_t entriesPerPage) {
  if (entriesPerPage < 1) KRVRaise(gFoundationMessages, 20051);
  Clear();
  if (number < 1) return;
  const int64_t base = static_cast<int64_t>(entriesPerPage) + 1;
  // A 64-bit number has at most 63 digits in base 2: more than a path holds.
  int32_t digits[64];
  int32_t count = 0;
  for (int64_t n = number; n != 0; n /= base) digits[count++] = static_cast<int32_t>(n % base);
  if (count > kMaxLevels) KRVRaise(gFoundationMessages, 20051);
  LevelCount = count;
  for (int32_t k = 0; k < count; ++k) Items[static_cast<size_t>(count - 1 - k)] = {-1, digits[k] - 1, 0};
}
