// Expression text from outside (filters typed by users, stored defaults):
// parsing ends in a tree or a coded error, never anything else, within the
// nesting and step bounds; a parsed tree evaluates to a value or a coded
// error. Input: one flags byte (bit 0 case-insensitive, bit 1 partial
// compare, bit 2 parse as a value), then the text.
#include <stdexcept>

#include "KRVFuzz.h"
#include "engine/foundation/KRVExcept.h"
#include "engine/sql/KRVExpression.h"
#include "platform/KRVConvertError.h"

KRV_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  krvfuzz::TInput in(data, size);
  uint8_t flags = in.Byte();
  std::string text(in.Rest());
  TKRVSQLExpression e;
  try {
    if (flags & 4) {
      if (!e.IsValidExpression(text)) return 0;
    } else {
      e.ParseFilter(nullptr, text, flags & 1, flags & 2);
    }
  } catch (const EKRVException&) {
    return 0;
  }
  try {
    e.GetValue(true);
  } catch (const EKRVException&) {
  } catch (const EKRVConvertError&) {  // a value that does not convert (CAST('x' AS DATE))
  }
  return 0;
}
