#include "platform/KRVDateTime.h"

#include <cmath>

#include "platform/KRVConvertError.h"
#include "platform/KRVNumberFormat.h"

namespace {

constexpr int kDaysBeforeMonth[2][13] = {
    {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

const char* const kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
const char* const kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
const char* const kShortDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

std::string Two(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Reads 1..maxDigits decimal digits at `pos`.
bool ReadNumber(std::string_view s, size_t& pos, int maxDigits, int& value, int& count) {
  value = 0;
  count = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && count < maxDigits) {
    value = value * 10 + (s[pos++] - '0');
    ++count;
  }
  return count > 0;
}

}  // namespace

bool KRVIsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int KRVDaysInMonth(int year, int month) {
  static constexpr int kDays[] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && KRVIsLeapYear(year) ? 29 : kDays[month];
}

int32_t KRVDayNumber(int year, int month, int day) {
  int y = year - 1;
  return y * 365 + y / 4 - y / 100 + y / 400 + kDaysBeforeMonth[KRVIsLeapYear(year) ? 1 : 0][month] + day;
}

void KRVDayNumberToDate(int32_t dayNumber, int& year, int& month, int& day) {
  int32_t n = dayNumber - 1;  // days since 0001-01-01
  int y400 = n / 146097;
  n %= 146097;
  int y100 = n / 36524;
  if (y100 == 4) y100 = 3;
  n -= y100 * 36524;
  int y4 = n / 1461;
  n %= 1461;
  int y1 = n / 365;
  if (y1 == 4) y1 = 3;
  n -= y1 * 365;
  year = y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1;
  const int* before = kDaysBeforeMonth[KRVIsLeapYear(year) ? 1 : 0];
  month = 12;
  while (before[month] > n) --month;
  day = n - before[month] + 1;
}

int KRVDayOfWeekISO(int32_t dayNumber) {
  // Day 1 (0001-01-01) was a Monday.
  int r = static_cast<int>(((static_cast<int64_t>(dayNumber) - 1) % 7 + 7) % 7);
  return r + 1;
}

bool KRVTryEncodeDate(int year, int month, int day, TKRVDateTime& value) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > KRVDaysInMonth(year, month))
    return false;
  value = static_cast<double>(KRVDayNumber(year, month, day) - kKRVDateDelta);
  return true;
}

bool KRVTryEncodeTime(int hour, int minute, int second, int msec, TKRVDateTime& value) {
  if (hour < 0 || hour >= 24 || minute < 0 || minute >= 60 || second < 0 || second >= 60 || msec < 0 || msec >= 1000)
    return false;
  value = (((hour * 60 + minute) * 60 + second) * 1000 + msec) / static_cast<double>(kKRVMSecsPerDay);
  return true;
}

TKRVDateTime KRVEncodeDate(int year, int month, int day) {
  TKRVDateTime v;
  if (!KRVTryEncodeDate(year, month, day, v))
    throw EKRVConvertError("Invalid date " + std::to_string(year) + "-" + Two(month) + "-" + Two(day));
  return v;
}

TKRVDateTime KRVEncodeTime(int hour, int minute, int second, int msec) {
  TKRVDateTime v;
  if (!KRVTryEncodeTime(hour, minute, second, msec, v))
    throw EKRVConvertError("Invalid time " + Two(hour) + ":" + Two(minute) + ":" + Two(second) + "." +
                           std::to_string(msec));
  return v;
}

TKRVDateTime KRVComposeDateTime(TKRVDateTime date, TKRVDateTime time) {
  return date < 0 ? date - time : date + time;
}

bool KRVDecodeDateTime(TKRVDateTime value, TKRVDateTimeParts& parts) {
  if (!std::isfinite(value)) return false;
  double whole = std::trunc(value);
  int64_t ms = 0;
  if (!KRVRound(std::fabs(static_cast<long double>(value) - whole) * kKRVMSecsPerDay, ms)) return false;
  if (ms >= kKRVMSecsPerDay) {  // rounds to 24:00: the next day (away from day 0 for negatives)
    ms -= kKRVMSecsPerDay;
    whole += value < 0 ? -1 : 1;
  }
  double dayNumber = whole + kKRVDateDelta;
  if (dayNumber < 1 || dayNumber > KRVDayNumber(9999, 12, 31)) return false;
  KRVDayNumberToDate(static_cast<int32_t>(dayNumber), parts.Year, parts.Month, parts.Day);
  auto t = static_cast<int32_t>(ms);
  parts.MSec = t % 1000;
  t /= 1000;
  parts.Second = t % 60;
  t /= 60;
  parts.Minute = t % 60;
  parts.Hour = t / 60;
  return true;
}

const char* KRVLongMonthName(int month) { return month >= 1 && month <= 12 ? kLongMonths[month - 1] : ""; }
const char* KRVShortMonthName(int month) { return month >= 1 && month <= 12 ? kShortMonths[month - 1] : ""; }
const char* KRVLongDayName(int isoWeekday) { return isoWeekday >= 1 && isoWeekday <= 7 ? kLongDays[isoWeekday - 1] : ""; }
const char* KRVShortDayName(int isoWeekday) {
  return isoWeekday >= 1 && isoWeekday <= 7 ? kShortDays[isoWeekday - 1] : "";
}

std::string KRVDateToStr(TKRVDateTime value) {
  TKRVDateTimeParts p;
  if (!KRVDecodeDateTime(value, p)) return "";
  std::string year = std::to_string(p.Year);
  year.insert(0, 4 - year.size(), '0');  // yyyy: 0064 stays year 64 when read back
  return std::to_string(p.Month) + "/" + std::to_string(p.Day) + "/" + year;
}

std::string KRVTimeToStr(TKRVDateTime value) {
  TKRVDateTimeParts p;
  if (!KRVDecodeDateTime(value, p)) return "";
  int h12 = p.Hour % 12 == 0 ? 12 : p.Hour % 12;
  return std::to_string(h12) + ":" + Two(p.Minute) + ":" + Two(p.Second) + (p.Hour < 12 ? " AM" : " PM");
}

std::string KRVDateTimeToStr(TKRVDateTime value) {
  TKRVDateTimeParts p;
  if (!KRVDecodeDateTime(value, p)) return "";
  std::string s = KRVDateToStr(value);
  if (p.Hour != 0 || p.Minute != 0 || p.Second != 0 || p.MSec != 0) s += " " + KRVTimeToStr(value);
  return s;
}

namespace {

bool ParseDate(std::string_view s, size_t& pos, TKRVDateTime& value) {
  int m, d, y, n, yDigits;
  if (!ReadNumber(s, pos, 2, m, n)) return false;
  if (pos >= s.size() || (s[pos] != '/' && s[pos] != '-' && s[pos] != '.')) return false;
  char sep = s[pos++];
  if (!ReadNumber(s, pos, 2, d, n)) return false;
  if (pos >= s.size() || s[pos] != sep) return false;
  ++pos;
  if (!ReadNumber(s, pos, 4, y, yDigits)) return false;
  if (yDigits <= 2) y += y < 50 ? 2000 : 1900;
  return KRVTryEncodeDate(y, m, d, value);
}

bool ParseTime(std::string_view s, size_t& pos, TKRVDateTime& value) {
  int h, mi, sec = 0, ms = 0, n;
  if (!ReadNumber(s, pos, 2, h, n)) return false;
  if (pos >= s.size() || s[pos] != ':') return false;
  ++pos;
  if (!ReadNumber(s, pos, 2, mi, n)) return false;
  if (pos < s.size() && s[pos] == ':') {
    ++pos;
    if (!ReadNumber(s, pos, 2, sec, n)) return false;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      if (!ReadNumber(s, pos, 3, ms, n)) return false;
      for (; n < 3; ++n) ms *= 10;
    }
  }
  size_t p = pos;
  while (p < s.size() && s[p] == ' ') ++p;
  if (p + 2 <= s.size()) {
    char a = static_cast<char>(s[p] & ~0x20), b = static_cast<char>(s[p + 1] & ~0x20);
    if ((a == 'A' || a == 'P') && b == 'M') {
      if (h < 1 || h > 12) return false;
      h = (h % 12) + (a == 'P' ? 12 : 0);
      pos = p + 2;
    }
  }
  return KRVTryEncodeTime(h, mi, sec, ms, value);
}

}  // namespace

bool KRVTryStrToDate(std::string_view text, TKRVDateTime& value) {
  text = Trim(text);
  size_t pos = 0;
  TKRVDateTime v;
  if (!ParseDate(text, pos, v) || pos != text.size()) return false;
  value = v;
  return true;
}

bool KRVTryStrToTime(std::string_view text, TKRVDateTime& value) {
  text = Trim(text);
  size_t pos = 0;
  TKRVDateTime v;
  if (!ParseTime(text, pos, v) || pos != text.size()) return false;
  value = v;
  return true;
}

bool KRVTryStrToDateTime(std::string_view text, TKRVDateTime& value) {
  text = Trim(text);
  size_t pos = 0;
  TKRVDateTime d, t = 0;
  if (!ParseDate(text, pos, d)) return false;
  if (pos < text.size()) {
    if (text[pos] != ' ') return false;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (!ParseTime(text, pos, t) || pos != text.size()) return false;
  }
  value = KRVComposeDateTime(d, t);
  return true;
}
