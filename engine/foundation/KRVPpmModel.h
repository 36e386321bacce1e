// The PPMII order-N model of the PPM coder (variant G).
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/foundation/KRVPpmRangeCoder.h"
#include "engine/foundation/KRVPpmSubAllocator.h"

// One model: the context tree in the sub-allocator's heap, the binary-context
// and SEE tables, the symbol mask. A context record is one 12-byte unit
// {last state index, flags, summed frequency, states, suffix}; a context with
// one state keeps that state {symbol, frequency, successor} in place of its
// summed frequency and states. Flags 1 marks the context being built at the
// top of the chain, whose one state says what followed it.
//
// A call runs Start, then EncodeSymbol or DecodeSymbol symbol by symbol,
// then Finish. When the heap is exhausted the model restarts from scratch
// inside it. The heap is kept for the next call of the same model memory,
// which gets it back zero-filled as a fresh one. Not thread-safe: the PPM lock guards the one model.
class TKRVPpmModel {
 public:
  static constexpr int kMinOrder = 2;
  static constexpr int kMaxOrder = 16;

  // Takes the heap and starts the model. False when the heap cannot be had.
  bool Start(int maxOrder, uint32_t heapBytes);
  void Finish();
  // Gives the kept heap back to the process heap.
  void ReleaseHeap();

  // Codes a byte, or kEndMarker; returns false when the coding has escaped
  // out of the order-0 context (always for kEndMarker).
  static constexpr int kEndMarker = -1;
  bool EncodeSymbol(TKRVPpmEncoder& coder, int symbol);
  // The next byte, or kEndMarker at an escape out of the order-0 context.
  int DecodeSymbol(TKRVPpmDecoder& coder);

  // Restarts on exhausted memory since the process started, for tests.
  static int64_t RestartsOnExhaustion() { return gRestarts.load(); }

 private:
  struct TSee {
    uint16_t FSumm;
    uint8_t FShift;
    uint8_t FCount;
    uint32_t Mean();
    void Update();
  };

  // Field access by heap offset (see the class comment for the layout).
  uint8_t* At(uint32_t offset) { return FBase + offset; }
  uint8_t LastIndex(uint32_t ctx) { return FBase[ctx]; }
  void SetLastIndex(uint32_t ctx, int v) { FBase[ctx] = static_cast<uint8_t>(v); }
  uint8_t Flags(uint32_t ctx) { return FBase[ctx + 1]; }
  void SetFlags(uint32_t ctx, uint8_t v) { FBase[ctx + 1] = v; }
  uint32_t SummFreq(uint32_t ctx) { return Get16(ctx + 2); }
  void SetSummFreq(uint32_t ctx, uint32_t v) { Set16(ctx + 2, v); }
  uint32_t States(uint32_t ctx) { return Get32(ctx + 4); }
  void SetStates(uint32_t ctx, uint32_t v) { Set32(ctx + 4, v); }
  uint32_t Suffix(uint32_t ctx) { return Get32(ctx + 8); }
  void SetSuffix(uint32_t ctx, uint32_t v) { Set32(ctx + 8, v); }
  static uint32_t OneState(uint32_t ctx) { return ctx + 2; }
  int NumStates(uint32_t ctx) { return Flags(ctx) ? 0 : LastIndex(ctx) + 1; }

  uint8_t Symbol(uint32_t s) { return FBase[s]; }
  void SetSymbol(uint32_t s, int v) { FBase[s] = static_cast<uint8_t>(v); }
  uint8_t Freq(uint32_t s) { return FBase[s + 1]; }
  void SetFreq(uint32_t s, int v) { FBase[s + 1] = static_cast<uint8_t>(v); }
  uint32_t Successor(uint32_t s) { return Get32(s + 2); }
  void SetSuccessor(uint32_t s, uint32_t v) { Set32(s + 2, v); }
  void CopyState(uint32_t from, uint32_t to);
  void SwapStates(uint32_t a, uint32_t b);

  uint32_t Get16(uint32_t offset);
  void Set16(uint32_t offset, uint32_t v);
  uint32_t Get32(uint32_t offset);
  void Set32(uint32_t offset, uint32_t v);

  void Restart();
  uint32_t NewContext();
  uint32_t NewChild(uint32_t parent, uint32_t state, uint32_t firstState);
  uint32_t FindState(uint32_t ctx, int symbol);
  bool MakeRoot(int skip, uint32_t suffixState);
  void UpdateModel();
  void AfterSymbol();
  void Rescale(uint32_t ctx);
  void ClearMask();

  uint16_t& BinProbability();
  void BinHit(uint16_t& probability);
  void BinMiss(uint16_t& probability);
  void FirstHit(uint32_t ctx, uint32_t s);
  void Hit1(uint32_t ctx, uint32_t s);
  void Miss1(uint32_t ctx);
  TSee* EscapeEstimate(uint32_t ctx, int diff, uint32_t& escFreq);
  int CollectUnmasked(uint32_t ctx, int diff, uint32_t* states, uint32_t& total);
  void Hit2(uint32_t ctx, uint32_t s, TSee* see);
  void Miss2(uint32_t ctx, TSee* see, uint32_t scale);
  bool EscapeUp();

  static inline std::atomic<int64_t> gRestarts{0};

  TKRVPpmSubAllocator FAlloc;
  uint8_t* FBase = nullptr;
  int FMaxOrder = 0;
  uint32_t FMinContext = 0;
  uint32_t FMedContext = 0;
  uint32_t FMaxContext = 0;
  uint32_t FFoundState = 0;
  int FOrderFall = 0;
  int FInitEsc = 0;
  uint8_t FEscCount = 0;
  uint8_t FPrevSuccess = 0;
  uint8_t FLastMaskIndex = 0;
  uint8_t FCharMask[256] = {};
  uint8_t FNs2BsIndex[256] = {};
  uint8_t FNs2Index[256] = {};
  uint16_t FBinSumm[128][16] = {};
  TSee FSee[43][8] = {};
  TSee FDummySee = {};
};
