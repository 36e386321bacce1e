#include "engine/foundation/KRVPpmSubAllocator.h"

#include <algorithm>
#include <cstdlib>

TKRVPpmSubAllocator::TKRVPpmSubAllocator() {
  int i = 0;
  uint32_t units = 0;
  // 1, 2, 3, 4; 6, 8, 10, 12; 15, 18, 21, 24; then 28..128 by 4.
  for (; i < 4; i++) FIndexToUnits[i] = static_cast<uint8_t>(units += 1);
  for (; i < 8; i++) FIndexToUnits[i] = static_cast<uint8_t>(units += 2);
  for (; i < 12; i++) FIndexToUnits[i] = static_cast<uint8_t>(units += 3);
  for (; i < kIndexCount; i++) FIndexToUnits[i] = static_cast<uint8_t>(units += 4);
  int index = 0;
  for (uint32_t n = 1; n <= 128; n++) {
    if (FIndexToUnits[index] < n) index++;
    FUnitsToIndex[n - 1] = static_cast<uint8_t>(index);
  }
  for (uint32_t& head : FFreeList) head = 0;
}

TKRVPpmSubAllocator::~TKRVPpmSubAllocator() { ReleaseHeap(); }

bool TKRVPpmSubAllocator::StartHeap(uint32_t bytes) {
  if (FBase && FHeapBytes == bytes) {
    // Only what the last call handed out can hold anything but zeros.
    NoteTouched();
    std::memset(FBase, 0, kUnitSize);
    if (FReserveTouched) std::memset(FBase + kUnitSize, 0, FUnitsStart - kUnitSize);
    std::memset(FBase + FUnitsStart, 0, FTouchedLo - FUnitsStart);
    std::memset(FBase + FTouchedHi, 0, FHeapEnd - FTouchedHi);
  } else {
    ReleaseHeap();
    FBase = static_cast<uint8_t*>(std::calloc(1, size_t{kUnitSize} + bytes));
    if (!FBase) return false;
    FHeapBytes = bytes;
    FHeapEnd = kUnitSize + bytes / kUnitSize * kUnitSize;
    FUnitsStart = kUnitSize + kReserveUnits * kUnitSize;
  }
  FTouchedLo = FLoUnit = FUnitsStart;
  FTouchedHi = FHiUnit = FHeapEnd;
  FReserveTouched = FReserveReleased = false;
  return true;
}

void TKRVPpmSubAllocator::ReleaseHeap() {
  std::free(FBase);
  FBase = nullptr;
  FHeapBytes = 0;
}

void TKRVPpmSubAllocator::NoteTouched() {
  FTouchedLo = std::max(FTouchedLo, FLoUnit);
  FTouchedHi = std::min(FTouchedHi, FHiUnit);
  FReserveTouched = FReserveTouched || FReserveReleased;
}

void TKRVPpmSubAllocator::Init() {
  NoteTouched();
  for (uint32_t& head : FFreeList) head = 0;
  FLoUnit = FUnitsStart;
  FHiUnit = FHeapEnd;
  FReserveReleased = false;
}

void TKRVPpmSubAllocator::InsertNode(uint32_t block, int index) {
  std::memcpy(FBase + block, &FFreeList[index], 4);
  FFreeList[index] = block;
}

uint32_t TKRVPpmSubAllocator::RemoveNode(int index) {
  uint32_t block = FFreeList[index];
  std::memcpy(&FFreeList[index], FBase + block, 4);
  return block;
}

// The rest of a block of class `oldIndex` beyond class `newIndex` goes back
// to the free lists as one block of its exact class, or as the largest class
// below it plus the remainder.
void TKRVPpmSubAllocator::SplitBlock(uint32_t block, int oldIndex, int newIndex) {
  uint32_t diff = FIndexToUnits[oldIndex] - FIndexToUnits[newIndex];
  uint32_t rest = block + FIndexToUnits[newIndex] * kUnitSize;
  int index = FUnitsToIndex[diff - 1];
  if (FIndexToUnits[index] != diff) {
    index--;
    InsertNode(rest, index);
    uint32_t used = FIndexToUnits[index];
    rest += used * kUnitSize;
    diff -= used;
    index = FUnitsToIndex[diff - 1];
  }
  InsertNode(rest, index);
}

uint32_t TKRVPpmSubAllocator::AllocUnitsRare(int index) {
  if (!FReserveReleased) {
    FReserveReleased = true;
    for (uint32_t i = 0; i < kReserveUnits / 128; i++) {
      InsertNode(kUnitSize + i * 128 * kUnitSize, kIndexCount - 1);
    }
  }
  for (int i = index; i < kIndexCount; i++) {
    if (FFreeList[i] == 0) continue;
    uint32_t block = RemoveNode(i);
    if (i != index) SplitBlock(block, i, index);
    return block;
  }
  return 0;
}

uint32_t TKRVPpmSubAllocator::AllocUnits(uint32_t units) {
  int index = FUnitsToIndex[units - 1];
  if (FFreeList[index] != 0) return RemoveNode(index);
  uint32_t bytes = FIndexToUnits[index] * kUnitSize;
  if (FHiUnit - FLoUnit >= bytes) {
    uint32_t block = FLoUnit;
    FLoUnit += bytes;
    return block;
  }
  return AllocUnitsRare(index);
}

uint32_t TKRVPpmSubAllocator::AllocContext() {
  if (FHiUnit != FLoUnit) return FHiUnit -= kUnitSize;
  return AllocUnits(1);
}

uint32_t TKRVPpmSubAllocator::ExpandUnits(uint32_t block, uint32_t oldUnits) {
  if (FUnitsToIndex[oldUnits - 1] == FUnitsToIndex[oldUnits]) return block;
  uint32_t moved = AllocUnits(oldUnits + 1);
  if (moved != 0) {
    std::memmove(FBase + moved, FBase + block, oldUnits * kUnitSize);
    FreeUnits(block, oldUnits);
  }
  return moved;
}

uint32_t TKRVPpmSubAllocator::ShrinkUnits(uint32_t block, uint32_t oldUnits, uint32_t newUnits) {
  const int oldIndex = FUnitsToIndex[oldUnits - 1];
  const int newIndex = FUnitsToIndex[newUnits - 1];
  if (oldIndex == newIndex) return block;
  if (FFreeList[newIndex] == 0) {
    // No free block of the smaller class: the block stays where it is and
    // gives its spare units to the free lists. Taking a new block here would
    // carve fresh units or open the reserve, and memory would run out at
    // another point than in every other coder of this variant.
    SplitBlock(block, oldIndex, newIndex);
    return block;
  }
  uint32_t moved = RemoveNode(newIndex);
  std::memcpy(FBase + moved, FBase + block, newUnits * kUnitSize);
  InsertNode(block, oldIndex);
  return moved;
}

void TKRVPpmSubAllocator::FreeUnits(uint32_t block, uint32_t units) {
  InsertNode(block, FUnitsToIndex[units - 1]);
}
