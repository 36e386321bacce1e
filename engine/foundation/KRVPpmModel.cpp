#include "engine/foundation/KRVPpmModel.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kMaxFreq = 124;
constexpr int kPeriodBits = 7;
constexpr int kInterval = 1 << 7;
constexpr int kBinScale = 1 << 14;
constexpr uint32_t kStateSize = 6;

// Escape count of a binary context that gains its second symbol, by the
// missed context's probability shr 10.
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
// Starting escape estimates of the binary contexts, by column.
constexpr uint16_t kInitBinEsc[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545, 0x63D1, 0x5D9D,
                                      0x64A1, 0x5ABC, 0x6632, 0x6051, 0x68F6, 0x549B, 0x6BCA, 0x3AB0};

// Mean of a binary probability, rounded.
inline int BinMean(int probability) { return (probability + (1 << (kPeriodBits - 2))) >> kPeriodBits; }

}  // namespace

// ---- SEE contexts ----------------------------------------------------------

uint32_t TKRVPpmModel::TSee::Mean() {
  uint32_t mean = FSumm >> FShift;
  FSumm = static_cast<uint16_t>(FSumm - mean);
  // Ten bits at most, so that a total of 255 frequencies of 124 and the
  // escape stays below 2^15.
  mean &= 0x3FF;
  return mean ? mean : 1;
}

void TKRVPpmModel::TSee::Update() {
  if (FShift < kPeriodBits && --FCount == 0) {
    FSumm = static_cast<uint16_t>(FSumm * 2);
    FCount = static_cast<uint8_t>(3 << FShift);
    FShift++;
  }
}

// ---- heap access -----------------------------------------------------------

uint32_t TKRVPpmModel::Get16(uint32_t offset) {
  return static_cast<uint32_t>(FBase[offset]) | static_cast<uint32_t>(FBase[offset + 1]) << 8;
}

void TKRVPpmModel::Set16(uint32_t offset, uint32_t v) {
  FBase[offset] = static_cast<uint8_t>(v);
  FBase[offset + 1] = static_cast<uint8_t>(v >> 8);
}

uint32_t TKRVPpmModel::Get32(uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, FBase + offset, 4);
  return v;
}

void TKRVPpmModel::Set32(uint32_t offset, uint32_t v) { std::memcpy(FBase + offset, &v, 4); }

void TKRVPpmModel::CopyState(uint32_t from, uint32_t to) { std::memmove(At(to), At(from), kStateSize); }

void TKRVPpmModel::SwapStates(uint32_t a, uint32_t b) {
  uint8_t tmp[kStateSize];
  std::memcpy(tmp, At(a), kStateSize);
  std::memcpy(At(a), At(b), kStateSize);
  std::memcpy(At(b), tmp, kStateSize);
}

// ---- start and restart -----------------------------------------------------

bool TKRVPpmModel::Start(int maxOrder, uint32_t heapBytes) {
  if (!FAlloc.StartHeap(heapBytes)) return false;
  FBase = FAlloc.Base();
  FMaxOrder = maxOrder;
  for (int i = 0; i < 256; i++) {
    FNs2BsIndex[i] = static_cast<uint8_t>(i < 6 ? 2 * i : i < 50 ? 12 : 14);
    FNs2Index[i] = static_cast<uint8_t>(i < 4    ? i
                                        : i < 12 ? 4 + ((i - 4) >> 1)
                                        : i < 44 ? 8 + ((i - 12) >> 2)
                                                 : 16 + ((i - 44) >> 3));
  }
  FDummySee = {0, kPeriodBits, 0};
  FFoundState = 0;
  FEscCount = 1;
  FLastMaskIndex = 0;
  FInitEsc = 0;
  Restart();
  return true;
}

void TKRVPpmModel::Finish() { FBase = nullptr; }

void TKRVPpmModel::ReleaseHeap() {
  FAlloc.ReleaseHeap();
  FBase = nullptr;
}

// The order-0 context holds all 256 symbols at frequency 1; above it a chain
// of one-state contexts (symbol 0) up to the model order, the top one still
// being built.
void TKRVPpmModel::Restart() {
  FAlloc.Init();
  std::memset(FCharMask, 0, sizeof FCharMask);
  FPrevSuccess = 0;
  FOrderFall = 1;

  uint32_t root = NewContext();
  SetLastIndex(root, 255);
  SetSummFreq(root, 257);
  uint32_t states = FAlloc.AllocUnits(128);
  SetStates(root, states);
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t s = states + i * kStateSize;
    SetSymbol(s, static_cast<int>(i));
    SetFreq(s, 1);
    SetSuccessor(s, 0);
  }
  FMaxContext = root;
  uint32_t state = states;
  for (int order = 1;; order++) {
    FMaxContext = NewChild(FMaxContext, state, 0);
    if (order == FMaxOrder) break;
    state = OneState(FMaxContext);
    SetSymbol(state, 0);
    SetFreq(state, 1);
  }
  SetFlags(FMaxContext, 1);
  FMedContext = FMinContext = Suffix(FMaxContext);

  for (int row = 0; row < 128; row++) {
    for (int col = 0; col < 16; col++) {
      FBinSumm[row][col] = static_cast<uint16_t>(kBinScale - kInitBinEsc[col] / (row + 2));
    }
  }
  for (int row = 0; row < 43; row++) {
    for (TSee& see : FSee[row]) see = {static_cast<uint16_t>((4 * row + 10) << 3), 3, 3};
  }
}

uint32_t TKRVPpmModel::NewContext() {
  uint32_t ctx = FAlloc.AllocContext();
  if (ctx) {
    SetLastIndex(ctx, 0);
    SetFlags(ctx, 0);
    SetSuffix(ctx, 0);
  }
  return ctx;
}

// A one-state context under `parent`, reached through `state`; its state is
// a copy of `firstState` when that is given.
uint32_t TKRVPpmModel::NewChild(uint32_t parent, uint32_t state, uint32_t firstState) {
  uint32_t ctx = FAlloc.AllocContext();
  if (ctx) {
    SetLastIndex(ctx, 0);
    SetFlags(ctx, 0);
    SetSuffix(ctx, parent);
    SetSuccessor(state, ctx);
    if (firstState) CopyState(firstState, OneState(ctx));
  }
  return ctx;
}

// The state of `symbol` in a context of two or more states (the last one
// when the tree is inconsistent, which only a model bug could make).
uint32_t TKRVPpmModel::FindState(uint32_t ctx, int symbol) {
  uint32_t s = States(ctx);
  for (int i = LastIndex(ctx); i > 0 && Symbol(s) != symbol; i--) s += kStateSize;
  return s;
}

void TKRVPpmModel::ClearMask() {
  FEscCount = 1;
  std::memset(FCharMask, 0, sizeof FCharMask);
}

// ---- model update ----------------------------------------------------------

// Turns the context being built (the found state's successor) into a real
// context, creating the one-state contexts between it and the first suffix
// that already leads elsewhere.
bool TKRVPpmModel::MakeRoot(int skip, uint32_t suffixState) {
  uint32_t ctx = FMinContext;
  uint32_t upBranch = Successor(FFoundState);
  uint32_t chain[TKRVPpmModel::kMaxOrder + 2];
  int count = 0;
  bool done = false;

  if (skip == 0) {
    chain[count++] = FFoundState;
    if (!Suffix(ctx)) done = true;
  } else if (skip == 2) {
    ctx = Suffix(ctx);
  }
  if (!done && suffixState) {
    ctx = Suffix(ctx);
    if (Successor(suffixState) != upBranch) {
      ctx = Successor(suffixState);
      done = true;
    } else {
      chain[count++] = suffixState;
      if (!Suffix(ctx)) done = true;
    }
  }
  if (!done) {
    int symbol = Symbol(FFoundState);
    for (;;) {
      ctx = Suffix(ctx);
      uint32_t s = NumStates(ctx) != 1 ? FindState(ctx, symbol) : OneState(ctx);
      if (Successor(s) != upBranch) {
        ctx = Successor(s);
        break;
      }
      if (count < kMaxOrder + 2) chain[count++] = s;
      if (!Suffix(ctx)) break;
    }
  }

  uint32_t upState = OneState(upBranch);
  if (NumStates(ctx) != 1) {
    uint32_t s = FindState(ctx, Symbol(upState));
    int cf = Freq(s) - 1;
    int s0 = static_cast<int>(SummFreq(ctx)) - LastIndex(ctx) - 1 - cf;
    int freq;
    if (2 * cf <= s0) {
      freq = 5 * cf > s0 ? 2 : 1;
    } else {
      s0 = std::max(s0, 1);
      freq = 1 + (2 * cf + 3 * s0 - 1) / (2 * s0);
    }
    SetFreq(upState, freq);
  } else {
    SetFreq(upState, Freq(OneState(ctx)));
  }

  while (count > 0) {
    ctx = NewChild(ctx, chain[--count], upState);
    if (!ctx) return false;
  }
  if (FOrderFall == 0) {
    SetLastIndex(upBranch, 0);
    SetFlags(upBranch, 0);
    SetSuffix(upBranch, ctx);
  }
  return true;
}

void TKRVPpmModel::UpdateModel() {
  const uint32_t fs = FFoundState;
  const int symbol = Symbol(fs);
  const int fsFreq = Freq(fs);
  const uint32_t fsSuccessor = Successor(fs);

  // The symbol gains a little in the next shorter context too.
  uint32_t suffixState = 0;
  if (fsFreq < kMaxFreq / 4 && Suffix(FMinContext)) {
    uint32_t ctx = Suffix(FMinContext);
    if (NumStates(ctx) != 1) {
      uint32_t s = States(ctx);
      if (Symbol(s) != symbol) {
        s = FindState(ctx, symbol);
        if (Freq(s) >= Freq(s - kStateSize)) {
          SwapStates(s, s - kStateSize);
          s -= kStateSize;
        }
      }
      if (Freq(s) < 7 * kMaxFreq / 8) {
        SetFreq(s, Freq(s) + 2);
        SetSummFreq(ctx, SummFreq(ctx) + 2);
      }
      suffixState = s;
    } else {
      uint32_t s = OneState(ctx);
      if (Freq(s) < 32) SetFreq(s, Freq(s) + 1);
      suffixState = s;
    }
  }

  auto restart = [this] {
    gRestarts++;
    Restart();
    FEscCount = 0;
  };

  if (FOrderFall == 0) {
    if (!MakeRoot(2, 0)) return restart();
    FMinContext = FMedContext = fsSuccessor;
    return;
  }

  FOrderFall--;
  uint32_t successor;
  int skip = 0;
  if (FOrderFall == 0) {
    successor = fsSuccessor;
    skip = 1;
  } else {
    successor = NewContext();
    if (!successor) return restart();
    SetFlags(successor, 1);
  }
  if (Flags(FMaxContext) == 1) {
    SetSymbol(OneState(FMaxContext), symbol);
    SetSuccessor(OneState(FMaxContext), successor);
  }

  // Add the symbol to every context from where the coding started down to
  // the one where it was found.
  const int minCount = NumStates(FMinContext);
  const int s0 = static_cast<int>(SummFreq(FMinContext)) - minCount - (fsFreq - 1);
  for (uint32_t ctx = FMedContext; ctx != FMinContext && ctx != 0; ctx = Suffix(ctx)) {
    const int count = NumStates(ctx);
    if (count != 1) {
      if ((count & 1) == 0) {
        uint32_t states = FAlloc.ExpandUnits(States(ctx), static_cast<uint32_t>(count) >> 1);
        if (!states) return restart();
        SetStates(ctx, states);
      }
      if (4 * count <= minCount && static_cast<int>(SummFreq(ctx)) <= 8 * count) SetSummFreq(ctx, SummFreq(ctx) + 2);
      if (2 * count < minCount) SetSummFreq(ctx, SummFreq(ctx) + 1);
    } else {
      uint32_t states = FAlloc.AllocUnits(1);
      if (!states) return restart();
      CopyState(OneState(ctx), states);
      SetStates(ctx, states);
      int freq = Freq(states);
      freq = freq < kMaxFreq / 4 - 1 ? freq * 2 : kMaxFreq - 4;
      SetFreq(states, freq);
      SetSummFreq(ctx, static_cast<uint32_t>(freq + FInitEsc + (minCount > 3 ? 1 : 0)));
    }

    const int summ = static_cast<int>(SummFreq(ctx));
    const int cf = 2 * fsFreq * (summ + 6);
    const int sf = s0 + summ;
    int freq;
    if (cf < 6 * sf) {
      freq = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
      SetSummFreq(ctx, static_cast<uint32_t>(summ + 3));
    } else {
      freq = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
      SetSummFreq(ctx, static_cast<uint32_t>(summ + freq));
    }
    uint32_t s = States(ctx) + static_cast<uint32_t>(count) * kStateSize;
    SetSuccessor(s, successor);
    SetSymbol(s, symbol);
    SetFreq(s, freq);
    SetLastIndex(ctx, count);
  }

  if (fsSuccessor) {
    if (Flags(fsSuccessor) == 1 && !MakeRoot(skip, suffixState)) return restart();
    FMinContext = Successor(FFoundState);
  } else {
    SetSuccessor(FFoundState, successor);
    FOrderFall++;
  }
  FMedContext = FMinContext;
  FMaxContext = successor;
}

void TKRVPpmModel::AfterSymbol() {
  uint32_t successor = Successor(FFoundState);
  if (FOrderFall == 0 && successor != 0 && Flags(successor) == 0) {
    FMinContext = FMedContext = successor;
  } else {
    UpdateModel();
    if (FEscCount == 0) ClearMask();
  }
}

// Halves the frequencies of a context whose found state passed the limit,
// keeps the states sorted by frequency and drops those that fell to 0.
void TKRVPpmModel::Rescale(uint32_t ctx) {
  const uint32_t states = States(ctx);
  const int count = LastIndex(ctx) + 1;
  SetFreq(FFoundState, Freq(FFoundState) + 4);
  int escFreq = static_cast<int>(SummFreq(ctx)) + 4;
  const int adder = FOrderFall != 0 ? 1 : 0;
  int summ = 0;
  for (int i = 0; i < count; i++) {
    const uint32_t s = states + static_cast<uint32_t>(i) * kStateSize;
    const int freq = Freq(s);
    escFreq -= freq;
    const int halved = (freq + adder) >> 1;
    SetFreq(s, halved);
    summ += halved;
    if (i > 0 && halved > Freq(s - kStateSize)) {
      uint8_t moving[kStateSize];
      std::memcpy(moving, At(s), kStateSize);
      int j = i - 1;
      while (j > 0 && halved > Freq(states + static_cast<uint32_t>(j - 1) * kStateSize)) j--;
      uint32_t to = states + static_cast<uint32_t>(j) * kStateSize;
      std::memmove(At(to + kStateSize), At(to), static_cast<size_t>(i - j) * kStateSize);
      std::memcpy(At(to), moving, kStateSize);
    }
  }

  if (Freq(states + static_cast<uint32_t>(count - 1) * kStateSize) == 0) {
    int zeros = 1;
    while (zeros < count && Freq(states + static_cast<uint32_t>(count - 1 - zeros) * kStateSize) == 0) zeros++;
    escFreq += zeros;
    const int last = LastIndex(ctx) - zeros;
    SetLastIndex(ctx, last);
    if (last == 0) {
      uint8_t only[kStateSize];
      std::memcpy(only, At(states), kStateSize);
      int freq = only[1];
      do {
        freq = (freq + 1) >> 1;
        escFreq >>= 1;
      } while (escFreq > 1);
      only[1] = static_cast<uint8_t>(freq);
      FAlloc.FreeUnits(states, static_cast<uint32_t>(count + 1) >> 1);
      std::memcpy(At(OneState(ctx)), only, kStateSize);
      FFoundState = OneState(ctx);
      return;
    }
    const uint32_t oldUnits = static_cast<uint32_t>(count + 1) >> 1;
    const uint32_t newUnits = static_cast<uint32_t>(last + 2) >> 1;
    if (oldUnits != newUnits) SetStates(ctx, FAlloc.ShrinkUnits(states, oldUnits, newUnits));
  }
  SetSummFreq(ctx, static_cast<uint32_t>(summ + ((escFreq + 1) >> 1)));
  FFoundState = States(ctx);
}

// ---- coding steps shared by the encoder and the decoder --------------------

uint16_t& TKRVPpmModel::BinProbability() {
  int freq = std::clamp<int>(Freq(OneState(FMinContext)), 1, 128);
  return FBinSumm[freq - 1][FPrevSuccess + FNs2BsIndex[LastIndex(Suffix(FMinContext))]];
}

void TKRVPpmModel::BinHit(uint16_t& probability) {
  uint32_t s = OneState(FMinContext);
  FPrevSuccess = 1;
  FFoundState = s;
  if (Freq(s) < 128) SetFreq(s, Freq(s) + 1);
  probability = static_cast<uint16_t>(probability + kInterval - BinMean(probability));
}

void TKRVPpmModel::BinMiss(uint16_t& probability) {
  uint32_t s = OneState(FMinContext);
  FPrevSuccess = 0;
  FFoundState = 0;
  FLastMaskIndex = 0;
  FCharMask[Symbol(s)] = FEscCount;
  probability = static_cast<uint16_t>(probability - BinMean(probability));
  FInitEsc = kExpEscape[probability >> 10];
}

void TKRVPpmModel::FirstHit(uint32_t ctx, uint32_t s) {
  FFoundState = s;
  SetFreq(s, Freq(s) + 4);
  SetSummFreq(ctx, SummFreq(ctx) + 4);
  if (Freq(s) > kMaxFreq) Rescale(ctx);
}

void TKRVPpmModel::Hit1(uint32_t ctx, uint32_t s) {
  FPrevSuccess = 0;
  FFoundState = s;
  SetFreq(s, Freq(s) + 4);
  SetSummFreq(ctx, SummFreq(ctx) + 4);
  if (Freq(s) > Freq(s - kStateSize)) {
    SwapStates(s, s - kStateSize);
    FFoundState = s - kStateSize;
    if (Freq(FFoundState) > kMaxFreq) Rescale(ctx);
  }
}

void TKRVPpmModel::Miss1(uint32_t ctx) {
  FPrevSuccess = 0;
  FFoundState = 0;
  FLastMaskIndex = LastIndex(ctx);
  uint32_t s = States(ctx);
  for (int i = LastIndex(ctx); i >= 0; i--, s += kStateSize) FCharMask[Symbol(s)] = FEscCount;
}

// The SEE context that estimates the escape of a context with `diff`
// symbols not masked.
TKRVPpmModel::TSee* TKRVPpmModel::EscapeEstimate(uint32_t ctx, int diff, uint32_t& escFreq) {
  if (LastIndex(ctx) == 255) {
    escFreq = 1;
    return &FDummySee;
  }
  int col = (diff < LastIndex(Suffix(ctx)) - LastIndex(ctx) ? 1 : 0) +
            (static_cast<int>(SummFreq(ctx)) < 11 * NumStates(ctx) ? 2 : 0) + (FLastMaskIndex + 1 > diff ? 4 : 0);
  TSee* see = &FSee[FNs2Index[diff - 1]][col];
  escFreq = see->Mean();
  return see;
}

// The states not masked, in order, and the sum of their frequencies.
int TKRVPpmModel::CollectUnmasked(uint32_t ctx, int diff, uint32_t* states, uint32_t& total) {
  int n = 0;
  total = 0;
  uint32_t s = States(ctx);
  for (int i = LastIndex(ctx); i >= 0 && n < diff; i--, s += kStateSize) {
    if (FCharMask[Symbol(s)] == FEscCount) continue;
    states[n++] = s;
    total += Freq(s);
  }
  return n;
}

void TKRVPpmModel::Hit2(uint32_t ctx, uint32_t s, TSee* see) {
  see->Update();
  FFoundState = s;
  SetFreq(s, Freq(s) + 4);
  SetSummFreq(ctx, SummFreq(ctx) + 4);
  if (Freq(s) > kMaxFreq) Rescale(ctx);
  FEscCount++;
}

void TKRVPpmModel::Miss2(uint32_t ctx, TSee* see, uint32_t scale) {
  FLastMaskIndex = LastIndex(ctx);
  see->FSumm = static_cast<uint16_t>(see->FSumm + scale);
  uint32_t s = States(ctx);
  for (int i = LastIndex(ctx); i >= 0; i--, s += kStateSize) FCharMask[Symbol(s)] = FEscCount;
}

// After an escape: the next shorter context that still has a symbol not
// masked. False when there is none (the order-0 context was left).
bool TKRVPpmModel::EscapeUp() {
  do {
    FOrderFall++;
    FMinContext = Suffix(FMinContext);
    if (!FMinContext) return false;
  } while (LastIndex(FMinContext) == FLastMaskIndex);
  return true;
}

// ---- encoder ---------------------------------------------------------------

bool TKRVPpmModel::EncodeSymbol(TKRVPpmEncoder& coder, int symbol) {
  uint32_t ctx = FMinContext;
  if (NumStates(ctx) != 1) {
    const uint32_t scale = SummFreq(ctx);
    uint32_t s = States(ctx);
    uint32_t low = Freq(s);
    if (Symbol(s) == symbol) {
      coder.Encode(0, low, scale);
      FPrevSuccess = 2 * low > scale ? 1 : 0;
      FirstHit(ctx, s);
    } else {
      bool found = false;
      for (int i = LastIndex(ctx); i > 0; i--) {
        s += kStateSize;
        if (Symbol(s) == symbol) {
          coder.Encode(low, Freq(s), scale);
          Hit1(ctx, s);
          found = true;
          break;
        }
        low += Freq(s);
      }
      if (!found) {
        coder.Encode(low, scale - low, scale);
        Miss1(ctx);
      }
    }
  } else {
    uint16_t& probability = BinProbability();
    if (Symbol(OneState(ctx)) == symbol) {
      coder.EncodeBit(probability, false);
      BinHit(probability);
    } else {
      coder.EncodeBit(probability, true);
      BinMiss(probability);
    }
  }

  while (!FFoundState) {
    if (!EscapeUp()) return false;
    ctx = FMinContext;
    const int diff = LastIndex(ctx) - FLastMaskIndex;
    uint32_t escFreq;
    TSee* see = EscapeEstimate(ctx, diff, escFreq);
    uint32_t states[256];
    uint32_t total;
    const int n = CollectUnmasked(ctx, diff, states, total);
    const uint32_t scale = total + escFreq;
    uint32_t low = 0;
    int i = 0;
    while (i < n && Symbol(states[i]) != symbol) low += Freq(states[i++]);
    if (i < n) {
      coder.Encode(low, Freq(states[i]), scale);
      Hit2(ctx, states[i], see);
    } else {
      coder.Encode(total, escFreq, scale);
      Miss2(ctx, see, scale);
    }
  }
  AfterSymbol();
  return true;
}

// ---- decoder ---------------------------------------------------------------

int TKRVPpmModel::DecodeSymbol(TKRVPpmDecoder& coder) {
  uint32_t ctx = FMinContext;
  if (NumStates(ctx) != 1) {
    const uint32_t scale = SummFreq(ctx);
    const uint32_t count = coder.GetCount(scale);
    uint32_t s = States(ctx);
    uint32_t high = Freq(s);
    if (count < high) {
      coder.Decode(0, high);
      FPrevSuccess = 2 * high > scale ? 1 : 0;
      FirstHit(ctx, s);
    } else {
      bool found = false;
      for (int i = LastIndex(ctx); i > 0; i--) {
        s += kStateSize;
        high += Freq(s);
        if (high > count) {
          coder.Decode(high - Freq(s), Freq(s));
          Hit1(ctx, s);
          found = true;
          break;
        }
      }
      if (!found) {
        coder.Decode(high, scale - high);
        Miss1(ctx);
      }
    }
  } else {
    uint16_t& probability = BinProbability();
    if (!coder.DecodeBit(probability)) {
      BinHit(probability);
    } else {
      BinMiss(probability);
    }
  }

  while (!FFoundState) {
    if (!EscapeUp()) return kEndMarker;
    ctx = FMinContext;
    const int diff = LastIndex(ctx) - FLastMaskIndex;
    uint32_t escFreq;
    TSee* see = EscapeEstimate(ctx, diff, escFreq);
    uint32_t states[256];
    uint32_t total;
    const int n = CollectUnmasked(ctx, diff, states, total);
    const uint32_t scale = total + escFreq;
    const uint32_t count = coder.GetCount(scale);
    if (count < total) {
      uint32_t low = 0;
      int i = 0;
      while (i + 1 < n && low + Freq(states[i]) <= count) low += Freq(states[i++]);
      coder.Decode(low, Freq(states[i]));
      Hit2(ctx, states[i], see);
    } else {
      coder.Decode(total, escFreq);
      Miss2(ctx, see, scale);
    }
  }
  const int symbol = Symbol(FFoundState);
  AfterSymbol();
  return symbol;
}
