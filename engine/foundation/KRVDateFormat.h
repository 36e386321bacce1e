// Date-time patterns such as DD.MM.YYYY HH24:NN, compiled once into tokens,
// then used to format platform date-time values as text and to read text
// back. Used by the SQL functions TODATE and TOSTRING.
//
// Words (any case; the kind is the index): 0 YYYY, 1 YY, 2 YEAR, 3 Q,
// 4 MONTH, 5 MON, 6 MM, 7 M, 8 RM, 9 DDD, 10 DD, 11 DAY, 12 DY, 13 DW, 14 D,
// 15 HH12, 16 HH24, 17 HH, 18 H12, 19 H24, 20 H, 21 NN, 22 N, 23 SS, 24 S,
// 25 AMPM; 26 is literal text. Text in single or double quotes is literal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/KRVTypes.h"
#include "platform/KRVDateTime.h"

inline constexpr uint8_t kDateTokenLiteral = 26;

struct TDateFormatToken {
  uint8_t Kind;      // 0..26
  std::string Text;  // the word as written in the pattern, or the literal text
};

// The length of the longest token word (5, MONTH).
int LongestTokenLength();
// The kind of a token word in any case; -1 when `word` is none.
int FindTokenKind(std::string_view word);

// Read-only after construction: several threads may use one formatter.
class TDateFormater {
 public:
  explicit TDateFormater(std::string_view pattern);

  // Reads `text` by the pattern. Fields not in the pattern are 0; a year,
  // month or day still 0 makes the date 1899-12-30. YY means 1950..2049.
  // With an AMPM word the hour is on the 12-hour clock (12 AM midnight,
  // 12 PM noon), wherever the word stands. Raises 30129 when an AMPM
  // token finds neither AM nor PM; EKRVConvertError for a non-number where a
  // number is read and for an impossible date or time.
  TKRVDateTime StrToDateTime(std::string_view text) const;
  // Formats `value` by the pattern (en-US names); the 12-hour words give
  // 12 at noon and midnight. Never fails.
  std::string DateTimeToStr(TKRVDateTime value) const;
  // The longest text DateTimeToStr can produce.
  int32_t GetLongestTextLength() const;
  // 25 DATE, 26 TIME or 27 DATETIME by the tokens present.
  TKRVAdvancedFieldType GetDataType() const;

  const std::vector<TDateFormatToken>& Tokens() const { return FTokens; }

 private:
  void CompilePattern(std::string_view pattern);
  std::vector<TDateFormatToken> FTokens;
};

// Parts of a date-time value.
int DateYear(TKRVDateTime value);
TKRVDateTime DateStartOfYear(TKRVDateTime value);
int DateDayOfYear(TKRVDateTime value);  // 1 = 1 January
int DateMonth(TKRVDateTime value);
int DateDayOfWeek(TKRVDateTime value);  // 1 = Monday .. 7 = Sunday
int DateHour(TKRVDateTime value);
