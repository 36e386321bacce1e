#include "engine/foundation/KRVDateFormat.h"

#include <cstring>

#include "engine/foundation/KRVExcept.h"
#include "platform/KRVCodePage.h"
#include "platform/KRVNumberFormat.h"

namespace {

const char* const kTokenWords[26] = {"YYYY", "YY",   "YEAR", "Q",  "MONTH", "MON", "MM", "M",  "RM",
                                     "DDD",  "DD",   "DAY",  "DY", "DW",    "D",   "HH12", "HH24", "HH",
                                     "H12",  "H24",  "H",    "NN", "N",     "SS",  "S",  "AMPM"};

enum : uint8_t {
  tkYYYY, tkYY, tkYEAR, tkQ, tkMONTH, tkMON, tkMM, tkM, tkRM, tkDDD, tkDD, tkDAY, tkDY, tkDW, tkD,
  tkHH12, tkHH24, tkHH, tkH12, tkH24, tkH, tkNN, tkN, tkSS, tkS, tkAMPM
};

const int kLongestTokenLength = [] {
  size_t longest = 0;
  for (const char* w : kTokenWords) longest = std::max(longest, std::strlen(w));
  return static_cast<int>(longest);
}();

const char* const kRoman[12] = {"I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X", "XI", "XII"};

std::string Pad(int value, size_t width) {
  std::string s = std::to_string(value);
  return s.size() < width ? std::string(width - s.size(), '0') + s : s;
}

TKRVDateTimeParts Decode(TKRVDateTime value) {
  TKRVDateTimeParts p{};
  if (!KRVDecodeDateTime(value, p)) p = {1899, 12, 30, 0, 0, 0, 0};
  return p;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int LongestTokenLength() { return kLongestTokenLength; }

int FindTokenKind(std::string_view word) {
  std::string upper = KRVAnsiUpperCase(word);
  for (int k = 0; k < 26; ++k)
    if (upper == kTokenWords[k]) return k;
  return -1;
}

TDateFormater::TDateFormater(std::string_view pattern) { CompilePattern(pattern); }

void TDateFormater::CompilePattern(std::string_view pattern) {
  std::string pending;
  auto flush = [&] {
    if (!pending.empty()) FTokens.push_back({kDateTokenLiteral, std::move(pending)});
    pending.clear();
  };
  size_t i = 0;
  while (i < pattern.size()) {
    char c = pattern[i];
    if (c == '\'' || c == '"') {
      flush();
      size_t close = pattern.find(c, i + 1);
      if (close == pattern.npos) {  // unclosed: the rest is pending literal text
        pending.assign(pattern.substr(i + 1));
        break;
      }
      FTokens.push_back({kDateTokenLiteral, std::string(pattern.substr(i + 1, close - i - 1))});
      i = close + 1;
      continue;
    }
    size_t maxLen = std::min(static_cast<size_t>(kLongestTokenLength), pattern.size() - i);
    bool found = false;
    for (size_t len = maxLen; len >= 1; --len) {
      int kind = FindTokenKind(pattern.substr(i, len));
      if (kind >= 0) {
        flush();
        FTokens.push_back({static_cast<uint8_t>(kind), std::string(pattern.substr(i, len))});
        i += len;
        found = true;
        break;
      }
    }
    if (!found) pending.push_back(pattern[i++]);
  }
  flush();
}

std::string TDateFormater::DateTimeToStr(TKRVDateTime value) const {
  TKRVDateTimeParts p = Decode(value);
  int32_t dayNumber = KRVDayNumber(p.Year, p.Month, p.Day);
  int hour12 = p.Hour % 12 == 0 ? 12 : p.Hour % 12;  // 12:30 PM at noon, 12:30 AM after midnight
  std::string out;
  for (const TDateFormatToken& t : FTokens) {
    switch (t.Kind) {
      case tkYYYY:
      case tkYEAR: out += Pad(p.Year, 4); break;
      case tkYY: out += Pad(p.Year % 100, 2); break;
      case tkQ: out += std::to_string((p.Month - 1) / 3 + 1); break;
      case tkMONTH: out += KRVLongMonthName(p.Month); break;
      case tkMON: out += KRVShortMonthName(p.Month); break;
      case tkMM: out += Pad(p.Month, 2); break;
      case tkM: out += std::to_string(p.Month); break;
      case tkRM: out += kRoman[p.Month - 1]; break;
      case tkDDD: out += KRVShortDayName(KRVDayOfWeekISO(dayNumber)); break;
      case tkDD: out += Pad(p.Day, 2); break;
      case tkDAY: out += KRVLongDayName(KRVDayOfWeekISO(dayNumber)); break;
      case tkDY: out += std::to_string(dayNumber - KRVDayNumber(p.Year, 1, 1) + 1); break;
      case tkDW: out += std::to_string(KRVDayOfWeekISO(dayNumber)); break;
      case tkD: out += std::to_string(p.Day); break;
      case tkHH12:
      case tkHH: out += Pad(hour12, 2); break;
      case tkHH24: out += Pad(p.Hour, 2); break;
      case tkH12:
      case tkH: out += std::to_string(hour12); break;
      case tkH24: out += std::to_string(p.Hour); break;
      case tkNN: out += Pad(p.Minute, 2); break;
      case tkN: out += std::to_string(p.Minute); break;
      case tkSS: out += Pad(p.Second, 2); break;
      case tkS: out += std::to_string(p.Second); break;
      case tkAMPM: out += p.Hour >= 12 ? "PM" : "AM"; break;
      default: out += t.Text; break;
    }
  }
  return out;
}

TKRVDateTime TDateFormater::StrToDateTime(std::string_view text) const {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int pm = -1;  // -1 without an AMPM word, else 0 AM, 1 PM
  size_t pos = 0;
  auto take = [&](size_t count) {
    std::string_view s = pos < text.size() ? text.substr(pos, count) : std::string_view();
    pos += count;
    return s;
  };
  auto oneOrTwo = [&]() -> size_t { return pos + 1 < text.size() && IsDigit(text[pos + 1]) ? 2 : 1; };
  for (const TDateFormatToken& t : FTokens) {
    switch (t.Kind) {
      case tkYYYY:
      case tkYEAR: year = KRVStrToInt(take(4)); break;
      case tkYY: {
        int yy = KRVStrToInt(take(2));
        year = yy < 50 ? 2000 + yy : 1900 + yy;  // 1950..2049, as CAST reads a two-digit year
        break;
      }
      case tkQ: month = (KRVStrToInt(take(1)) - 1) * 3 + 1; break;
      case tkMM: month = KRVStrToInt(take(2)); break;
      case tkM: month = KRVStrToInt(take(oneOrTwo())); break;
      case tkDD: day = KRVStrToInt(take(2)); break;
      case tkD: day = KRVStrToInt(take(oneOrTwo())); break;
      case tkHH12:
      case tkHH:
      case tkH12:
      case tkH:
      case tkH24: hour = KRVStrToInt(take(oneOrTwo())); break;
      case tkHH24: hour = KRVStrToInt(take(2)); break;
      case tkNN: minute = KRVStrToInt(take(2)); break;
      case tkN: minute = KRVStrToInt(take(oneOrTwo())); break;
      case tkSS: second = KRVStrToInt(take(2)); break;
      case tkS: second = KRVStrToInt(take(oneOrTwo())); break;
      case tkAMPM: {
        std::string word(take(2));
        std::string upper = KRVAnsiUpperCase(word);
        if (upper != "AM" && upper != "PM") KRVRaise(gFoundationMessages, 30129, {word});
        pm = upper == "PM" ? 1 : 0;
        break;
      }
      default: pos += t.Text.size(); break;  // literal text and the words not read
    }
  }
  // On the 12-hour clock 12 AM is midnight and 12 PM noon; PM adds 12 to
  // the other hours.
  if (pm >= 0 && hour == 12) hour = 0;
  if (pm == 1) hour += 12;
  if (year == 0 || month == 0 || day == 0) {
    year = 1899;
    month = 12;
    day = 30;
  }
  return KRVComposeDateTime(KRVEncodeDate(year, month, day), KRVEncodeTime(hour, minute, second, 0));
}

int32_t TDateFormater::GetLongestTextLength() const {
  int32_t total = 0;
  for (const TDateFormatToken& t : FTokens) {
    switch (t.Kind) {
      case tkYYYY:
      case tkYEAR:
      case tkRM: total += 4; break;
      case tkQ: total += 1; break;
      case tkMONTH: total += 9; break;
      case tkMON:
      case tkDDD:
      case tkDY: total += 3; break;  // a day of the year has up to three digits
      case tkDAY: total += 12; break;
      case kDateTokenLiteral: total += static_cast<int32_t>(t.Text.size()); break;
      default: total += 2; break;
    }
  }
  return total;
}

TKRVAdvancedFieldType TDateFormater::GetDataType() const {
  bool date = false, time = false;
  for (const TDateFormatToken& t : FTokens) {
    if (t.Kind <= tkD) date = true;
    else if (t.Kind <= tkAMPM) time = true;
  }
  if (date && !time) return aftDate;
  if (time && !date) return aftTime;
  return aftDateTime;
}

int DateYear(TKRVDateTime value) { return Decode(value).Year; }
TKRVDateTime DateStartOfYear(TKRVDateTime value) { return KRVEncodeDate(Decode(value).Year, 1, 1); }
int DateDayOfYear(TKRVDateTime value) {
  TKRVDateTimeParts p = Decode(value);
  return KRVDayNumber(p.Year, p.Month, p.Day) - KRVDayNumber(p.Year, 1, 1) + 1;
}
int DateMonth(TKRVDateTime value) { return Decode(value).Month; }
int DateDayOfWeek(TKRVDateTime value) {
  TKRVDateTimeParts p = Decode(value);
  return KRVDayOfWeekISO(KRVDayNumber(p.Year, p.Month, p.Day));
}
int DateHour(TKRVDateTime value) { return Decode(value).Hour; }
