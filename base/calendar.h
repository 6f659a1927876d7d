// base/calendar.h: serial day numbers and the calendar.
//
// A serial day number counts days in the proleptic Gregorian calendar with
// day 1 on 1 January 1801; 0 or less means that no date is set. Differences
// of serial day numbers are day counts.
//
// The functions are total over every 32-bit serial day number: days before
// the epoch decompose into earlier calendar dates (day 0 is 31 December 1800),
// so arithmetic on dates that hold no date never fails, it only gives dates
// that no rule treats as real.
#ifndef PGKSI_BASE_CALENDAR_H_
#define PGKSI_BASE_CALENDAR_H_

#include <cstdint>

namespace pgksi::calendar {

// A calendar date. Valid dates have month in [1, 12] and day in
// [1, DaysInMonth(year, month)].
struct CivilDate {
  std::int64_t year;
  int month;
  int day;
};

inline constexpr std::int32_t kFirstYear = 1801;   // year of serial day 1
inline constexpr std::int32_t kLastYear = 65535;   // largest year a DATE holds

bool IsLeapYear(std::int64_t year);

// Days of `month` (1 to 12) in `year`.
int DaysInMonth(std::int64_t year, int month);

// True for a real calendar day from 1 January 1801 to 31 December 65535.
bool IsValid(std::int64_t year, int month, int day);

// Serial day number of a calendar date. Any month and day in range give the
// proleptic count; REQUIRES: month in [1, 12], day in [1, 31].
std::int64_t ToSerial(std::int64_t year, int month, int day);

// The calendar date of a serial day number.
CivilDate FromSerial(std::int64_t serial);

// The helpers the calculation rules name: YEAR, MONTH (1 to 12), DAY (1 to
// 31) and DATE(month, day, year).
std::int64_t Year(std::int64_t serial);
int Month(std::int64_t serial);
int Day(std::int64_t serial);
std::int64_t Date(int month, int day, std::int64_t year);

// Packed DATE values: day in bits 0-7, month in bits 8-15, year in 16-31.
// SerialFromPacked returns 0 (no date) for a value that is not a real calendar
// day from 1 January 1801 on; PackedFromSerial returns 0 (four zero bytes) for
// a serial day number of 0 or less or one past the year 65535.
std::int32_t SerialFromPacked(std::uint32_t packed);
std::uint32_t PackedFromSerial(std::int64_t serial);

}  // namespace pgksi::calendar

#endif  // PGKSI_BASE_CALENDAR_H_
