// The platform's date-time value and its en-US text forms.
//
// A TKRVDateTime is a 64-bit float counting days from 1899-12-30; the integer
// part is the day and the fraction the time of day. Before 1899-12-30 the
// fraction is subtracted: -1.25 is 1899-12-29 06:00. Years 1 to 9999 of the
// proleptic Gregorian calendar. Fixed en-US settings: short date M/d/yyyy,
// long time h:mm:ss AM/PM. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

using TKRVDateTime = double;

inline constexpr int32_t kKRVMSecsPerDay = 86400000;
// Day number (0001-01-01 = 1) of 1899-12-30, the platform's day 0.
inline constexpr int32_t kKRVDateDelta = 693594;

// Proleptic Gregorian ordinal, 0001-01-01 = 1. No range check.
int32_t KRVDayNumber(int year, int month, int day);
// The calendar date of a day number >= 1.
void KRVDayNumberToDate(int32_t dayNumber, int& year, int& month, int& day);
bool KRVIsLeapYear(int year);
int KRVDaysInMonth(int year, int month);

// False for year outside 1..9999 or a day that does not exist.
bool KRVTryEncodeDate(int year, int month, int day, TKRVDateTime& value);
// False unless hour < 24, minute < 60, second < 60, msec < 1000.
bool KRVTryEncodeTime(int hour, int minute, int second, int msec, TKRVDateTime& value);
// Throwing forms: EKRVConvertError.
TKRVDateTime KRVEncodeDate(int year, int month, int day);
TKRVDateTime KRVEncodeTime(int hour, int minute, int second, int msec);
// A date (whole days) and a time of day (0 <= time < 1) into one value,
// following the sign convention above.
TKRVDateTime KRVComposeDateTime(TKRVDateTime date, TKRVDateTime time);

// The parts of a value. The time of day is rounded to the millisecond; a time
// that rounds to 24:00 carries into the next day. False for NaN, infinities
// and values outside years 1..9999.
struct TKRVDateTimeParts {
  int Year, Month, Day, Hour, Minute, Second, MSec;
};
bool KRVDecodeDateTime(TKRVDateTime value, TKRVDateTimeParts& parts);
// 1 = Monday .. 7 = Sunday, of a day number.
int KRVDayOfWeekISO(int32_t dayNumber);

// en-US names: month 1..12, weekday 1 = Monday .. 7 = Sunday.
const char* KRVLongMonthName(int month);
const char* KRVShortMonthName(int month);
const char* KRVLongDayName(int isoWeekday);
const char* KRVShortDayName(int isoWeekday);

// Short date text "M/d/yyyy", the year always four digits (9/5/0064, so
// that it reads back as the same date); long time text "h:mm:ss AM"; date-time text is
// the short date, then a blank and the long time unless the time is midnight.
// A value that cannot be decoded gives "".
std::string KRVDateToStr(TKRVDateTime value);
std::string KRVTimeToStr(TKRVDateTime value);
std::string KRVDateTimeToStr(TKRVDateTime value);

// Readers of the same forms. Date: month/day/year with '/' (or '-' or '.')
// between; a year of one or two digits means 1950..2049. Time: h:mm[:ss[.zzz]]
// with an optional AM or PM after a blank. Date-time: a date, optionally a
// blank and a time. Blanks around the text are allowed.
bool KRVTryStrToDate(std::string_view text, TKRVDateTime& value);
bool KRVTryStrToTime(std::string_view text, TKRVDateTime& value);
bool KRVTryStrToDateTime(std::string_view text, TKRVDateTime& value);
