// Date-time patterns and the text read by them (TODATE), both from
// outside. Input: pattern length byte, the pattern, then the text. A text
// that reads must give a value whose formatted text is no longer than the
// pattern says its longest text is.
#include "KRVFuzz.h"
#include "engine/foundation/KRVDateFormat.h"

KRV_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  krvfuzz::TInput in(data, size);
  std::string_view pattern = in.Bytes(in.Byte());
  std::string_view text = in.Rest();
  krvfuzz::Run(
      [&] {
        TDateFormater format(pattern);
        (void)format.GetDataType();
        int32_t longest = format.GetLongestTextLength();
        TKRVDateTime value = format.StrToDateTime(text);
        std::string shown = format.DateTimeToStr(value);
        krvfuzz::Check(static_cast<int32_t>(shown.size()) <= longest, "formatted text longer than the longest");
      },
      true);
  return 0;
}
