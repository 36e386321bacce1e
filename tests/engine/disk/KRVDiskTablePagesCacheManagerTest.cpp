#include <gtest/gtest.h>

#include "engine/disk/KRVDiskTablePagesCacheManager.h"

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

}  // namespace
