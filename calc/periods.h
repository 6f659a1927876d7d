// calc/periods.h: day counts of the payroll period and of interest.
//
// Dates are serial day numbers (base/calendar.h). Every sum and difference
// is taken in 64 bits, so no input can make one overflow.
#ifndef PGKSI_CALC_PERIODS_H_
#define PGKSI_CALC_PERIODS_H_

#include <cstdint>

namespace pgksi::calc {

// Days of the payroll period from `f_ini` to `f_fin`, both counted; when the
// payroll type's `tnm_dias` is smaller (strictly), its whole part instead
// (truncated toward zero, held at the 32-bit bounds).
std::int32_t PeriodDays(std::int32_t f_ini, std::int32_t f_fin, double tnm_dias);

// Days by which a period ending on `f_fin` falls short of a 30-day month in
// February: 2 for the 28th (in leap years too), 1 for the 29th, otherwise 0.
std::int32_t FebruaryExcess(std::int32_t f_fin);

// The 30/360 difference from `from` to `to`: 360 days a year, 30 a month, and
// the days of the month as they stand (a 31st counts as 31, the end of
// February is not taken as the 30th).
std::int64_t Days360(std::int32_t from, std::int32_t to);

// Days of the year in which `serial` falls: 365, or 366 in a leap year.
std::int32_t DaysOfYear(std::int32_t serial);

}  // namespace pgksi::calc

#endif  // PGKSI_CALC_PERIODS_H_
