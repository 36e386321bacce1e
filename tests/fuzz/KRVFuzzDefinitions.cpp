// The stored definition lists of a table: fields, indexes, constraints.
// Input: one byte choosing the list, then the stored list. A list that
// loads must save again, and what it saves must load to the same bytes.
#include <memory>

#include "KRVFuzz.h"
#include "engine/foundation/KRVConstraints.h"
#include "engine/foundation/KRVMetaData.h"

KRV_FUZZ_INITIALIZE

namespace {

std::unique_ptr<TKRVMetaObjectDefs> NewList(uint8_t kind) {
  switch (kind % 3) {
    case 0:
      return std::make_unique<TKRVFieldDefs>();
    case 1:
      return std::make_unique<TKRVIndexDefs>();
    default:
      return std::make_unique<TKRVConstraintDefs>();
  }
}

std::string Saved(const TKRVMetaObjectDefs& list) {
  TKRVMemoryStream stream;
  try {
    list.SaveToStream(stream);
  } catch (const EKRVException& e) {
    krvfuzz::Fail("a loaded list does not save", e.what());
  }
  std::string bytes(static_cast<size_t>(stream.Size()), '\0');
  stream.Seek(int64_t{0}, TSeekOrigin::soBeginning);
  if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  krvfuzz::TInput in(data, size);
  uint8_t kind = in.Byte();
  std::string_view stored = in.Rest();
  krvfuzz::Run([&] {
    TKRVMemoryStream stream;
    krvfuzz::FillStream(stream, stored);
    std::unique_ptr<TKRVMetaObjectDefs> list = NewList(kind);
    list->LoadFromStream(stream);
    std::string first = Saved(*list);
    TKRVMemoryStream again;
    krvfuzz::FillStream(again, first);
    std::unique_ptr<TKRVMetaObjectDefs> copy = NewList(kind);
    try {
      copy->LoadFromStream(again);
    } catch (const EKRVException& e) {
      krvfuzz::Fail("a saved list does not load", e.what());
    }
    krvfuzz::Check(Saved(*copy) == first, "a list saves other bytes after a round trip");
    krvfuzz::Check(again.Position() == again.Size(), "a saved list loads without reading all of it");
  });
  return 0;
}
