// Sub-allocator of the PPM model: one heap carved into 12-byte units, all
// zeros at the start of every call.
#pragma once

#include <cstdint>
#include <cstring>

// Blocks are whole numbers of units in 38 size classes (1-4, 6-12 by 2,
// 15-24 by 3, 28-128 by 4); a request is served from the smallest class that
// holds it. The first kReserveUnits units of the heap are a reserve; the
// statistics blocks grow upward from its end, context records (one unit)
// downward from the end of the heap. Freed blocks go on their class's list
// (last freed, first reused) and are never merged.
//
// Everything in the heap is addressed by 32-bit byte offsets, so a context
// record stays 12 bytes on any platform. Offset 0 is the null reference: it
// names a spare unit in front of the heap that nothing allocates, so reading
// through a null reference gives zeros instead of a fault.
// Not thread-safe: the PPM lock guards the one model of the process.
class TKRVPpmSubAllocator {
 public:
  static constexpr uint32_t kUnitSize = 12;
  static constexpr int kIndexCount = 38;
  static constexpr uint32_t kReserveUnits = 16384;

  TKRVPpmSubAllocator();
  ~TKRVPpmSubAllocator();
  TKRVPpmSubAllocator(const TKRVPpmSubAllocator&) = delete;
  TKRVPpmSubAllocator& operator=(const TKRVPpmSubAllocator&) = delete;

  // Makes a zero-filled heap of `bytes` bytes ready: a heap of that size
  // kept from the last call gets zeros back where that call handed out
  // memory (the rest of it was never written), any other is released and a
  // fresh zero-filled one taken from the process heap. False when it cannot
  // be had.
  bool StartHeap(uint32_t bytes);
  // Gives the heap back to the process heap.
  void ReleaseHeap();
  // Empties the free lists and puts both carving ends back at their start.
  void Init();

  // Each returns 0 when no block can be found.
  uint32_t AllocContext();
  uint32_t AllocUnits(uint32_t units);
  // Moves a block of `oldUnits` units to one that holds one unit more when
  // that changes its class.
  uint32_t ExpandUnits(uint32_t block, uint32_t oldUnits);
  // Gives a block of `oldUnits` units the class of `newUnits` (< oldUnits):
  // moves it to a free block of that class when there is one, else splits it
  // in place, its spare units going to the free lists.
  uint32_t ShrinkUnits(uint32_t block, uint32_t oldUnits, uint32_t newUnits);
  void FreeUnits(uint32_t block, uint32_t units);

  uint8_t* Base() { return FBase; }

 private:
  void InsertNode(uint32_t block, int index);
  uint32_t RemoveNode(int index);
  uint32_t AllocUnitsRare(int index);
  void SplitBlock(uint32_t block, int oldIndex, int newIndex);
  // Widens the touched marks to what has been handed out since.
  void NoteTouched();

  uint8_t* FBase = nullptr;  // the spare null unit, then the heap
  uint32_t FHeapBytes = 0;
  uint32_t FHeapEnd = 0;     // offset just past the last whole unit
  uint32_t FUnitsStart = 0;  // end of the reserve
  uint32_t FLoUnit = 0;
  uint32_t FHiUnit = 0;
  bool FReserveReleased = false;
  // Since the heap was last cleared: the highest end of the statistics area,
  // the lowest end of the context area, whether the reserve was opened.
  uint32_t FTouchedLo = 0;
  uint32_t FTouchedHi = 0;
  bool FReserveTouched = false;
  uint32_t FFreeList[kIndexCount];
  uint8_t FIndexToUnits[kIndexCount];
  uint8_t FUnitsToIndex[128];
};
