// Reads of several runs of whole pages of one file in as few calls to the
// system as it offers: on Linux through one submission ring (io_uring) for
// all the runs, where the system allows one; otherwise one preadv for each
// run. Every call to the system costs several microseconds whatever it
// reads, about as much as copying a 16 KB page, so a scan that reads its
// next pages together spends it once. Only an optimisation: a run that
// fails or stops short says so, and its caller reads those pages the usual
// way, where every error is reported.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class TKRVPageReadBatch {
 public:
  // `Count` buffers of the page size each, read from `Position` on, one
  // after the other. Read sets `Got` to the buffers filled whole.
  struct TRun {
    int64_t Position = 0;
    uint8_t* const* Buffers = nullptr;
    int32_t Count = 0;
    int32_t Got = 0;
  };

  TKRVPageReadBatch() = default;
  TKRVPageReadBatch(const TKRVPageReadBatch&) = delete;
  TKRVPageReadBatch& operator=(const TKRVPageReadBatch&) = delete;
  ~TKRVPageReadBatch();

  // Reads every run from `fd`, pages of `pageSize` bytes. Never raises.
  void Read(int fd, TRun* runs, size_t count, int32_t pageSize);

  // Tests only: read every run with preadv, as where no ring can be made.
  static void ForceSeparateReads(bool on);
  // Whether the last Read went through the ring.
  bool UsedRing() const { return FUsedRing; }

 private:
  struct TRing;
  // The ring, made at the first Read; nullptr where the system refuses it
  // (then not asked again) or in a process forked since it was made (the
  // ring's memory is shared with the parent: the child leaves it alone).
  TRing* Ring();
  bool ReadThroughRing(TRing& ring, int fd, TRun* runs, size_t count, int32_t pageSize);
  static void ReadSeparately(int fd, TRun& run, int32_t pageSize, std::vector<struct iovec>& iov);

  TRing* FRing = nullptr;
  // Whom the ring was made by: the process, and the forks counted then
  // (where the system lets them be counted; else the process id is asked).
  pid_t FRingPid = 0;
  uint64_t FRingForks = 0;
  bool FForksCounted = false;
  bool FRingRefused = false;
  bool FUsedRing = false;
  std::vector<struct iovec> FIov;
};
