// The PPM coder: a 4-byte header carrying the model parameters, then the
// range coder's bytes for every input byte and an end marker that escapes
// out of the order-0 context.
#include "engine/foundation/KRVPpm.h"

#include <mutex>

#include "engine/foundation/KRVPpmModel.h"

namespace {

// Bits 12-31 of the header: the variant letter G counted from A.
constexpr uint32_t kVariant = 6;
constexpr int kHeaderSize = 4;
constexpr int32_t kMaxMemoryMB = 256;

std::recursive_mutex& PpmLock() {
  static std::recursive_mutex lock;
  return lock;
}

// The one model of the process; only touched under the PPM lock.
TKRVPpmModel& Model() {
  static TKRVPpmModel model;
  return model;
}

void PutHeader(uint8_t* dest, uint32_t header) {
  for (int i = 0; i < kHeaderSize; i++) dest[i] = static_cast<uint8_t>(header >> (8 * i));
}

uint32_t GetHeader(const uint8_t* source) {
  uint32_t header = 0;
  for (int i = 0; i < kHeaderSize; i++) header |= static_cast<uint32_t>(source[i]) << (8 * i);
  return header;
}

uint32_t HeapBytes(int32_t memoryMB) { return static_cast<uint32_t>(memoryMB) << 20; }

}  // namespace

int32_t PpmCompress(const void* source, int32_t sourceSize, void* dest, int32_t destCapacity, int32_t modelOrder,
                    int32_t modelMemoryMB) {
  if (sourceSize < 0 || destCapacity < kHeaderSize || modelOrder < TKRVPpmModel::kMinOrder ||
      modelOrder > TKRVPpmModel::kMaxOrder || modelMemoryMB < 1 || modelMemoryMB > kMaxMemoryMB) {
    return 0;
  }
  std::lock_guard<std::recursive_mutex> guard(PpmLock());
  auto* out = static_cast<uint8_t*>(dest);
  PutHeader(out, static_cast<uint32_t>(modelOrder - 1) | static_cast<uint32_t>(modelMemoryMB - 1) << 4 |
                     kVariant << 12);
  TKRVPpmModel& model = Model();
  if (!model.Start(modelOrder, HeapBytes(modelMemoryMB))) return 0;

  TKRVPpmEncoder coder(out + kHeaderSize, static_cast<uint32_t>(destCapacity - kHeaderSize));
  const auto* in = static_cast<const uint8_t*>(source);
  bool ok = true;
  for (int32_t i = 0; i < sourceSize && ok; i++) {
    // A byte is always found by the order-0 context at the latest.
    ok = model.EncodeSymbol(coder, in[i]) && !coder.Overflow();
  }
  if (ok) {
    model.EncodeSymbol(coder, TKRVPpmModel::kEndMarker);
    coder.Flush();
    ok = !coder.Overflow();
  }
  model.Finish();
  return ok ? static_cast<int32_t>(coder.Written()) + kHeaderSize : 0;
}

int32_t PpmDecompress(const void* source, int32_t sourceSize, void* dest, int32_t destCapacity) {
  if (sourceSize < kHeaderSize || destCapacity < 0) return 0;
  const auto* in = static_cast<const uint8_t*>(source);
  const uint32_t header = GetHeader(in);
  if (header >> 12 != kVariant) return 0;
  const int32_t modelOrder = static_cast<int32_t>(header & 0xF) + 1;
  const int32_t modelMemoryMB = static_cast<int32_t>((header >> 4) & 0xFF) + 1;
  if (modelOrder < TKRVPpmModel::kMinOrder) return 0;

  std::lock_guard<std::recursive_mutex> guard(PpmLock());
  TKRVPpmModel& model = Model();
  if (!model.Start(modelOrder, HeapBytes(modelMemoryMB))) return 0;
  TKRVPpmDecoder coder(in + kHeaderSize, static_cast<uint32_t>(sourceSize - kHeaderSize));
  auto* out = static_cast<uint8_t*>(dest);
  int32_t written = 0;
  for (;;) {
    const int symbol = model.DecodeSymbol(coder);
    if (symbol == TKRVPpmModel::kEndMarker) break;
    if (written == destCapacity) {
      written = 0;
      break;
    }
    out[written++] = static_cast<uint8_t>(symbol);
  }
  model.Finish();
  return written;
}

void EnterPpmLock() { PpmLock().lock(); }
void LeavePpmLock() { PpmLock().unlock(); }

void PpmReleaseHeap() {
  std::lock_guard<std::recursive_mutex> guard(PpmLock());
  Model().ReleaseHeap();
}
