// A stored bit array. A loaded array must keep its own counts: the set-bit
// count is the bits set, each set bit's ordinal finds it again, and it
// saves to the bytes it was read from (spare bits cleared).
#include "KRVFuzz.h"
#include "engine/foundation/KRVContainers.h"

KRV_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  krvfuzz::Run([&] {
    TKRVMemoryStream stream;
    krvfuzz::FillStream(stream, std::string_view(reinterpret_cast<const char*>(data), size));
    TKRVBitsArray bits;
    bits.LoadFromStream(stream);
    int64_t used = stream.Position();
    int32_t set = 0;
    for (int32_t i = 0; i < bits.BitCount(); ++i) {
      if (!bits.GetBit(i)) continue;
      krvfuzz::Check(bits.GetSetBitOrdinal(i) == set, "a set bit's ordinal is not its rank");
      krvfuzz::Check(bits.FindNthSetBit(set) == i, "the n-th set bit is not found where it is");
      ++set;
    }
    krvfuzz::Check(set == bits.SetBitCount() && set == bits.CountSetBits(), "the set-bit count is not the bits set");
    // Spare bits of the last byte are not bits of the array: they may be
    // set in the stored form and are saved clear.
    TKRVMemoryStream saved;
    bits.SaveToStream(saved);
    krvfuzz::Check(saved.Size() == used, "a loaded array saves another size");
    std::vector<uint8_t> expected(data, data + used);
    if (bits.BitCount() % 8 != 0) expected.back() &= static_cast<uint8_t>((1u << (bits.BitCount() % 8)) - 1);
    krvfuzz::Check(std::memcmp(saved.Memory(), expected.data(), expected.size()) == 0,
                   "a loaded array saves other bytes");
  });
  return 0;
}
