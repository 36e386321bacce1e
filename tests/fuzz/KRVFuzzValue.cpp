// The engine value's stored form, and what callers then do with a loaded
// value: read it as text, convert it, compare it. Input: one byte naming
// a type to convert to, then the stored value. A value that loads must save
// and load again to the same bytes.
#include "KRVFuzz.h"
#include "engine/foundation/KRVVariant.h"

KRV_FUZZ_INITIALIZE

namespace {

std::string Saved(const TKRVVariant& value) {
  TKRVMemoryStream stream;
  value.SaveToStream(stream);
  std::string bytes(static_cast<size_t>(stream.Size()), '\0');
  stream.Seek(int64_t{0}, TSeekOrigin::soBeginning);
  stream.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  krvfuzz::TInput in(data, size);
  uint8_t convertTo = in.Byte();
  std::string_view stored = in.Rest();
  krvfuzz::Run([&] {
    TKRVMemoryStream stream;
    krvfuzz::FillStream(stream, stored);
    TKRVVariant value;
    value.LoadFromStream(stream);
    std::string first = Saved(value);
    TKRVMemoryStream again;
    krvfuzz::FillStream(again, first);
    TKRVVariant copy;
    copy.LoadFromStream(again);
    krvfuzz::Check(Saved(copy) == first, "a value saves other bytes after a round trip");
    // The loaded bytes in use; each step may refuse with a coded error.
    krvfuzz::Run([&] { (void)value.GetAsString(); });
    krvfuzz::Run([&] { (void)value.GetAsWideString(); });
    krvfuzz::Run([&] { (void)value.Compare(copy, false, convertTo & 1, convertTo & 2); });
    krvfuzz::Run([&] { copy.ChangeDataType(convertTo); });
    krvfuzz::Run([&] { (void)copy.GetAsString(); });
  });
  return 0;
}
