// The file header and the password check block: decoded as they stand at
// the start of the input, then read by opening the input as a database
// file. Input: password byte (bit 0: open with a password; bits 1-3: its
// cipher id), then the file. Both blocks must encode back to the bytes
// they were decoded from.
#include <cstring>

#include "KRVFuzz.h"
#include "KRVFuzzFile.h"

KRV_FUZZ_INITIALIZE

namespace {

void RoundTrips(std::string_view file) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
  if (file.size() >= TKRVFileHeader::kSize) {
    uint8_t out[TKRVFileHeader::kSize];
    TKRVFileHeader::Decode(bytes).Encode(out);
    krvfuzz::Check(std::memcmp(out, bytes, sizeof out) == 0, "the file header encodes to other bytes");
  }
  if (file.size() >= TKRVFileHeader::kSize + TKRVPasswordBlock::kSize) {
    uint8_t out[TKRVPasswordBlock::kSize];
    TKRVPasswordBlock::Decode(bytes + TKRVFileHeader::kSize).Encode(out);
    krvfuzz::Check(std::memcmp(out, bytes + TKRVFileHeader::kSize, sizeof out) == 0,
                   "the password block encodes to other bytes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  krvfuzz::TInput in(data, size);
  uint8_t passwordByte = in.Byte();
  std::string_view file = in.Rest();
  RoundTrips(file);
  const std::string& name = krvfuzz::WriteScratchFile(file);
  TKRVPassword password;
  if (passwordByte & 1) password = {"fuzz", static_cast<uint8_t>((passwordByte >> 1) & 7)};
  krvfuzz::Run([&] {
    TKRVDiskPageManager manager;
    krvfuzz::TCloseGuard guard{manager};
    bool readOnly = false, repairNeeded = false, multiUser = false;
    manager.OpenDatabase(name, password, readOnly, repairNeeded, false, multiUser);
    int32_t total = manager.GetFileHeader().TotalPageCount;
    for (int32_t pageNo = 0; pageNo < total && pageNo < 4; ++pageNo)
      krvfuzz::Run([&] { TKRVPageRef::Get(manager, 0, pageNo, kKRVAnyPageType, false).Reset(); });
  });
  return 0;
}
