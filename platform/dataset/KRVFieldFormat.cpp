// Display and edit formats of numeric and date-time fields.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/KRVDateTime.h"
#include "platform/dataset/KRVField.h"

namespace {

// Splits at ';' outside quotes.
std::vector<std::string> Sections(const std::string& format) {
  // Starts with one empty section, so even an empty format gives the caller an element 0. The
  // quote characters stay in the pieces because ParsePattern needs them to tell literal text from
  // placeholders.
  std::vector<std::string> out(1);
  char quote = 0;
  for (char c : format) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      out.emplace_back();
      continue;
    }
    out.back() += c;
  }
  return out;
}

// One parsed section: "#,##0.0#" gives MinInt 1, MinDec 1, MaxDec 2 and Grouping.
struct TNumberPattern {
  std::string Prefix, Suffix;
  int MinInt = 0, MinDec = 0, MaxDec = 0;
  bool Grouping = false, HasDigits = false, HasPoint = false;
};

// Literal text goes to Prefix until a placeholder or the point appears, then to Suffix. The first
// literal after the digits closes the number, so later placeholders are copied as plain
// characters: "0 0" gives the suffix " 0".
TNumberPattern ParsePattern(const std::string& section) {
  TNumberPattern p;
  bool afterDigits = false;
  char quote = 0;
  for (char c : section) {
    if (quote) {
      if (c == quote) quote = 0;
      else (p.HasDigits ? p.Suffix : p.Prefix) += c;
      continue;
    }
    bool digit = c == '0' || c == '#';
    if (c == '"' || c == '\'') {
      quote = c;
      if (p.HasDigits) afterDigits = true;
    } else if (digit && !afterDigits) {
      p.HasDigits = true;
      if (p.HasPoint) {
        ++p.MaxDec;
        // A '0' makes the decimals before it mandatory too, so "0.#0" needs two decimals just as
        // "0.00" does.
        if (c == '0') p.MinDec = p.MaxDec;
      } else if (c == '0') {
        ++p.MinInt;
      }
    } else if (c == '.' && !afterDigits && !p.HasPoint) {
      p.HasPoint = true;
      p.HasDigits = true;
    } else if (c == ',' && p.HasDigits && !p.HasPoint && !afterDigits) {
      p.Grouping = true;
    } else {
      if (p.HasDigits) afterDigits = true;
      (p.HasDigits ? p.Suffix : p.Prefix) += c;
    }
  }
  return p;
}

// The value's 15 significant decimal digits rounded, half away from zero,
// to p.MaxDec decimals, so 1.005 shows as 1.01 the way it was typed.
std::string Digits(const TNumberPattern& p, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14e", value);
  std::string mant;
  for (const char* c = buf; *c && *c != 'e'; ++c)
    if (*c >= '0' && *c <= '9') mant += *c;
  int exp10 = std::atoi(std::strchr(buf, 'e') + 1);
  // mant holds digits d0 d1 ... ; the value is 0.d0d1... * 10^(exp10 + 1).
  int intDigits = exp10 + 1;
  // Values below 0.1: 0.00123 has exponent -3, so intDigits is -2 and two zeros go in front,
  // leaving "00123..." as pure decimals.
  if (intDigits < 0) {
    mant.insert(0, static_cast<size_t>(-intDigits), '0');
    intDigits = 0;
  }
  int keep = intDigits + p.MaxDec;
  // 1e20 under "0" needs 21 digits but mant has 15; the zeros added here let the cuts below work
  // at fixed positions.
  if (static_cast<int>(mant.size()) < keep) mant.append(static_cast<size_t>(keep) - mant.size(), '0');
  bool up = static_cast<int>(mant.size()) > keep && mant[static_cast<size_t>(keep)] >= '5';
  mant.resize(static_cast<size_t>(keep));
  // Carries through nines: 9.995 under "0.00" keeps "999", which becomes "1000" with intDigits 2,
  // hence 10.00. With keep 0, as for 0.5 under "0", the inserted '1' is the whole result.
  if (up) {
    int i = keep - 1;
    for (; i >= 0 && mant[static_cast<size_t>(i)] == '9'; --i) mant[static_cast<size_t>(i)] = '0';
    if (i >= 0) ++mant[static_cast<size_t>(i)];
    else {
      mant.insert(mant.begin(), '1');
      ++intDigits;
    }
  }
  std::string intPart = mant.substr(0, static_cast<size_t>(intDigits));
  std::string decPart = mant.substr(static_cast<size_t>(intDigits));
  while (!intPart.empty() && intPart.front() == '0') intPart.erase(intPart.begin());
  while (static_cast<int>(decPart.size()) > p.MinDec && decPart.back() == '0') decPart.pop_back();
  while (static_cast<int>(intPart.size()) < p.MinInt) intPart.insert(intPart.begin(), '0');
  // Works from the right so that inserted commas don't shift the positions still to come. Padding
  // zeros are grouped as well: "0,000" shows 5 as "0,005".
  if (p.Grouping)
    for (int i = static_cast<int>(intPart.size()) - 3; i > 0; i -= 3) intPart.insert(static_cast<size_t>(i), ",");
  return decPart.empty() ? intPart : intPart + "." + decPart;
}

}  // namespace

std::string KRVFormatFloat(const std::string& format, double value) {
  std::vector<std::string> sections = Sections(format);
  std::string section = sections[0];
  bool minus = value < 0;
  // An absent or empty section falls back to the first one. A negative section supplies its own
  // sign: -5 gives "(5)" under "0;(0)" but "-5" under "0".
  if (value < 0 && sections.size() >= 2 && !sections[1].empty()) {
    section = sections[1];
    minus = false;
  } else if (value == 0 && sections.size() >= 3 && !sections[2].empty()) {
    section = sections[2];
  }
  TNumberPattern p = ParsePattern(section);
  if (!p.HasDigits) return p.Prefix;
  std::string digits = Digits(p, std::fabs(value));
  // Drops the sign when rounding leaves nothing but zeros: -0.001 under "0.00" gives "0.00".
  bool allZero = digits.find_first_not_of("0.,") == std::string::npos;
  return (minus && !allZero ? "-" : "") + p.Prefix + digits + p.Suffix;
}

namespace {

// `word` must be lower case, since only the characters of `s` are folded.
bool StartsWithCI(const std::string& s, size_t at, const char* word) {
  for (size_t i = 0; word[i]; ++i) {
    if (at + i >= s.size()) return false;
    char c = s[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != word[i]) return false;
  }
  return true;
}

std::string Pad2(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

}  // namespace

std::string KRVFormatDateTime(const std::string& format, TKRVDateTime value) {
  TKRVDateTimeParts p;
  if (!KRVDecodeDateTime(value, p)) return "";
  int32_t dayNumber = KRVDayNumber(p.Year, p.Month, p.Day);
  // The whole format is scanned first because the hour usually precedes its marker: "h:nn am/pm"
  // shows 15:05 as "3:05 PM". Hours 0 and 12 both show as 12.
  bool twelve = false;
  for (size_t i = 0; i < format.size(); ++i)
    if (StartsWithCI(format, i, "am/pm") || StartsWithCI(format, i, "a/p") || StartsWithCI(format, i, "ampm"))
      twelve = true;
  int hour = p.Hour;
  if (twelve) hour = hour % 12 == 0 ? 12 : hour % 12;

  std::string out;
  // Decides whether "m" or "mm" means minutes. It survives ':', spaces, quoted text and am/pm
  // markers; other codes and literals clear it, so "hh:mm" ends in minutes but "hh/mm" in the
  // month.
  bool lastWasHour = false;
  size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    char lc = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    size_t run = 1;
    while (i + run < format.size() && ((format[i + run] | 0x20) == lc) && lc >= 'a' && lc <= 'z') ++run;
    if (c == '"' || c == '\'') {
      size_t end = format.find(c, i + 1);
      // An unclosed quote takes the rest of the format as text.
      if (end == std::string::npos) end = format.size();
      out += format.substr(i + 1, end - i - 1);
      i = end + 1;
      continue;
    }
    // Markers are matched before the switch, which would otherwise read their "m" as a month or
    // minute code. They test p.Hour, as `hour` may already be reduced to 1..12.
    if (StartsWithCI(format, i, "am/pm")) {
      out += p.Hour < 12 ? "AM" : "PM";
      i += 5;
      continue;
    }
    if (StartsWithCI(format, i, "ampm")) {
      out += p.Hour < 12 ? "AM" : "PM";
      i += 4;
      continue;
    }
    if (StartsWithCI(format, i, "a/p")) {
      out += p.Hour < 12 ? "A" : "P";
      i += 3;
      continue;
    }
    bool hourNow = false;
    switch (lc) {
      case 'd':
        if (run == 1) out += std::to_string(p.Day);
        else if (run == 2) out += Pad2(p.Day);
        else if (run == 3) out += KRVShortDayName(KRVDayOfWeekISO(dayNumber));
        else out += KRVLongDayName(KRVDayOfWeekISO(dayNumber));
        break;
      case 'm':
        if (lastWasHour && run <= 2) out += run == 1 ? std::to_string(p.Minute) : Pad2(p.Minute);
        else if (run == 1) out += std::to_string(p.Month);
        else if (run == 2) out += Pad2(p.Month);
        else if (run == 3) out += KRVShortMonthName(p.Month);
        else out += KRVLongMonthName(p.Month);
        break;
      case 'y': {
        std::string y = std::to_string(p.Year);
        if (run <= 2) out += Pad2(p.Year % 100);
        else out += std::string(y.size() < 4 ? 4 - y.size() : 0, '0') + y;
        break;
      }
      case 'h':
        out += run == 1 ? std::to_string(hour) : Pad2(hour);
        hourNow = true;
        break;
      case 'n': out += run == 1 ? std::to_string(p.Minute) : Pad2(p.Minute); break;
      case 's': out += run == 1 ? std::to_string(p.Second) : Pad2(p.Second); break;
      case 'z': {
        std::string ms = std::to_string(p.MSec);
        // 7 ms gives "007" for "zzz" and "7" for "z". The padding count is unsigned, so it relies
        // on MSec having at most three digits.
        out += run >= 3 ? std::string(3 - ms.size(), '0') + ms : ms;
        break;
      }
      default:
        out.append(format, i, run);
        i += run;
        if (c != ':' && c != ' ') lastWasHour = false;
        continue;
    }
    lastWasHour = hourNow;
    i += run;
  }
  return out;
}
