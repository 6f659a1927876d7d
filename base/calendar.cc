/*
 * Converts between calendar dates, serial day numbers and packed DATE values with integer
 * arithmetic alone. The conversions meet in one internal count of days from 1 March of year 0:
 * DaysFromCivil leads into it, CivilFromDays leads out, and kEpoch shifts between that count and
 * serial day numbers. The packed conversions sit on top and add range checks, giving 0 for what
 * they refuse, while ToSerial and FromSerial check nothing.
 */
#include "base/calendar.h"

namespace pgksi::calendar {
namespace {

// Days from 1 March of year 0 (proleptic) to the given date, after the
// era-based method: the year is shifted to start in March so that the leap
// day falls at the end of it.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is lowered by 399 first to round down: year
  // -1 gives era -1 and yoe 399, not era 0 and yoe -1.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;                                 // [0, 399]
  const std::int64_t mp = (m + 9) % 12;                                   // [0, 11], March = 0
  // (153 * mp + 2) / 5 is the number of days before month mp, counted from March: 0, 31, 61, 92
  // and so on.
  const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;                    // [0, 365]
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;         // [0, 146096]
  return era * 146097 + doe;
}

CivilDate CivilFromDays(std::int64_t z) {
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;                              // [0, 146096]
  // Takes out the leap days before dividing, so that a leap day stays in its own year: doe 1460
  // gives 1459 / 365 = 3, where 1460 / 365 would give 4.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);       // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                            // [0, 11]
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);           // [1, 31]
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);              // [1, 12]
  // January and February close the shifted year, so their calendar year is one higher.
  const std::int64_t y = yoe + era * 400 + (m <= 2);
  return {y, m, d};
}

// DaysFromCivil of 31 December 1800, serial day 0.
const std::int64_t kEpoch = DaysFromCivil(1800, 12, 31);

}  // namespace

bool IsLeapYear(std::int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(std::int64_t year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsValid(std::int64_t year, int month, int day) {
  // The month must be tested before DaysInMonth runs, which indexes its table with month - 1
  // unchecked.
  return year >= kFirstYear && year <= kLastYear && month >= 1 && month <= 12 &&
         day >= 1 && day <= DaysInMonth(year, month);
}

std::int64_t ToSerial(std::int64_t year, int month, int day) {
  return DaysFromCivil(year, month, day) - kEpoch;
}

CivilDate FromSerial(std::int64_t serial) { return CivilFromDays(serial + kEpoch); }

std::int64_t Year(std::int64_t serial) { return FromSerial(serial).year; }
int Month(std::int64_t serial) { return FromSerial(serial).month; }
int Day(std::int64_t serial) { return FromSerial(serial).day; }
std::int64_t Date(int month, int day, std::int64_t year) { return ToSerial(year, month, day); }

std::int32_t SerialFromPacked(std::uint32_t packed) {
  const int day = static_cast<int>(packed & 0xFF);
  const int month = static_cast<int>((packed >> 8) & 0xFF);
  const std::int64_t year = packed >> 16;
  // Past this check the year is at most 65535, some 23 million days, so the cast below loses
  // nothing.
  if (!IsValid(year, month, day)) return 0;
  return static_cast<std::int32_t>(ToSerial(year, month, day));
}

std::uint32_t PackedFromSerial(std::int64_t serial) {
  if (serial <= 0) return 0;
  const CivilDate c = FromSerial(serial);
  // A later year would not fit in the 16 bits above the month.
  if (c.year > kLastYear) return 0;
  return static_cast<std::uint32_t>(c.year) << 16 | static_cast<std::uint32_t>(c.month) << 8 |
         static_cast<std::uint32_t>(c.day);
}

}  // namespace pgksi::calendar
