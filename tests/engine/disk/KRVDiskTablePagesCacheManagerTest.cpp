#include <gtest/gtest.h>

#include "engine/disk/KRVDiskTablePagesCacheManager.h"

#include <random>

namespace {

TEST(TablePagesCache, FirstStampOfALockPeriodWins) {
  TKRVDiskTablePagesCacheManager m;
  m.IncReadLocks(1, 100);
  EXPECT_FALSE(m.IsStampValid(1, 100));
  m.SetStamp(1, 100, 7);
  m.SetStamp(1, 100, 9);
  EXPECT_EQ(m.TableInfo(1, 100).Stamp, 7);
  m.IncWriteLocks(1, 100);  // not the first lock: the stamp stays
  m.DecReadLocks(1, 100);
  EXPECT_TRUE(m.IsStampValid(1, 100));
  m.DecWriteLocks(1, 100);  // the period ends
  EXPECT_FALSE(m.IsStampValid(1, 100));
  EXPECT_EQ(m.TableInfo(1, 100).Stamp, -1);
  m.IncReadLocks(1, 100);
  m.SetStamp(1, 100, 9);
  EXPECT_EQ(m.TableInfo(1, 100).Stamp, 9);
}

// Write locks released all at once (a transaction's end): their count goes
// to 0, and with no read lock left the period ends; a read lock still held
// keeps the stamp.
TEST(TablePagesCache, ForgottenWriteLocksEndThePeriodUnlessAReadLockIsHeld) {
  TKRVDiskTablePagesCacheManager m;
  m.IncWriteLocks(1, 100);
  m.IncWriteLocks(1, 100);
  m.SetStamp(1, 100, 7);
  m.ForgetWriteLocks(1, 100);
  EXPECT_EQ(m.TableInfo(1, 100).WriteLocks, 0);
  EXPECT_FALSE(m.IsStampValid(1, 100));
  m.IncReadLocks(1, 100);
  m.IncWriteLocks(1, 100);
  m.SetStamp(1, 100, 8);
  m.ForgetWriteLocks(1, 100);
  EXPECT_TRUE(m.IsStampValid(1, 100));
  m.DecReadLocks(1, 100);
  EXPECT_FALSE(m.IsStampValid(1, 100));
  EXPECT_EQ(m.TableInfo(1, 100).WriteLocks, 0);
}

TEST(TablePagesCache, DecrementWithoutLocksResets) {
  TKRVDiskTablePagesCacheManager m;
  m.SetStamp(0, 5, 3);
  m.DecReadLocks(0, 5);
  const TKRVDTPCTableInfo& t = m.TableInfo(0, 5);
  EXPECT_EQ(t.ReadLocks, 0);
  EXPECT_EQ(t.WriteLocks, 0);
  EXPECT_FALSE(t.StampValid);
}

TEST(TablePagesCache, CurrentStampFollowsTheStack) {
  TKRVDiskTablePagesCacheManager m;
  int32_t stamp = 0;
  EXPECT_FALSE(m.GetCurrentStamp(2, stamp));
  m.IncReadLocks(2, 10);
  m.SetStamp(2, 10, 100);
  m.IncReadLocks(2, 20);
  m.SetStamp(2, 20, 200);
  m.PushCurrentTable(2, 10);
  m.PushCurrentTable(2, 20);
  ASSERT_TRUE(m.GetCurrentStamp(2, stamp));
  EXPECT_EQ(stamp, 200);
  m.PopCurrentTable(2, 20);
  ASSERT_TRUE(m.GetCurrentStamp(2, stamp));
  EXPECT_EQ(stamp, 100);
  m.DecReadLocks(2, 10);  // unlocked: no longer trusted
  EXPECT_FALSE(m.GetCurrentStamp(2, stamp));
  // The system session and session -1 have their own infos.
  m.IncReadLocks(-2, 10);
  m.SetStamp(-2, 10, 1);
  m.IncReadLocks(-1, 10);
  m.SetStamp(-1, 10, 2);
  EXPECT_EQ(m.TableInfo(-2, 10).Stamp, 1);
  EXPECT_EQ(m.TableInfo(-1, 10).Stamp, 2);
}

// The trust asked between changes is what the lock counts and the stamp say
// at that moment, whichever table and session was asked last: a change of
// any kind, by any session, is seen at the next question.
TEST(TablePagesCache, TrustAnswersFollowEveryChange) {
  TKRVDiskTablePagesCacheManager m;
  // The same trust worked out by hand from what the manager holds.
  struct TModel {
    int32_t reads = 0, writes = 0, stamp = -1;
    bool valid = false;
  };
  TModel model[2][2];
  std::mt19937 random(75);
  for (int step = 0; step < 4000; ++step) {
    const int32_t session = static_cast<int32_t>(random() % 2), table = static_cast<int32_t>(random() % 2);
    TModel& t = model[session][table];
    // A table no session holds a lock on starts its next period afresh.
    const auto freshIfUnlocked = [&t] {
      if (t.reads + t.writes == 0) t = TModel{};
    };
    // Ask first, so the change below lands on a kept answer.
    int32_t stamp = 0;
    (void)m.TrustedStamp(session, 10 + table, stamp);
    switch (random() % 6) {
      case 0:
        freshIfUnlocked();
        ++t.reads;
        m.IncReadLocks(session, 10 + table);
        break;
      case 1:
        if (t.reads > 0) --t.reads;
        freshIfUnlocked();
        m.DecReadLocks(session, 10 + table);
        break;
      case 2:
        freshIfUnlocked();
        ++t.writes;
        m.IncWriteLocks(session, 10 + table);
        break;
      case 3:
        if (t.writes > 0) --t.writes;
        freshIfUnlocked();
        m.DecWriteLocks(session, 10 + table);
        break;
      case 4:
        t.writes = 0;
        freshIfUnlocked();
        m.ForgetWriteLocks(session, 10 + table);
        break;
      default: {
        const auto value = static_cast<int32_t>(random() % 1000);
        if (!t.valid) {
          t.valid = true;
          t.stamp = value;
        }
        m.SetStamp(session, 10 + table, value);
      }
    }
    for (int32_t s = 0; s < 2; ++s)
      for (int32_t k = 0; k < 2; ++k) {
        const TModel& want = model[s][k];
        const bool trusted = want.reads + want.writes > 0 && want.valid;
        stamp = -5;
        ASSERT_EQ(m.TrustedStamp(s, 10 + k, stamp), trusted) << "step " << step << " session " << s << " table " << k;
        if (trusted) {
          EXPECT_EQ(stamp, want.stamp);
        }
      }
  }
}

}  // namespace
