/*
 * Counts days between serial day numbers, by plain difference or through their calendar parts; the
 * functions share no state.
 */
#include "calc/periods.h"

#include <algorithm>
#include <limits>

#include "base/calendar.h"
#include "host/views.h"

namespace pgksi::calc {

std::int32_t PeriodDays(std::int32_t f_ini, std::int32_t f_fin, double tnm_dias) {
  const std::int64_t days = std::int64_t{f_fin} - f_ini + 1;
  // Serials 100 to 114 count 15 days; a tnm_dias of 15, or a NaN, fails this test and leaves the
  // count.
  if (tnm_dias < static_cast<double>(days)) return views::ToLong(tnm_dias);
  // Only a period running over more than 2^31 days, which no pair of real
  // dates spans, needs holding at the bound.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      days, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::int32_t FebruaryExcess(std::int32_t f_fin) {
  if (calendar::Month(f_fin) != 2) return 0;
  const int day = calendar::Day(f_fin);
  return day == 28 || day == 29 ? 30 - day : 0;
}

std::int64_t Days360(std::int32_t from, std::int32_t to) {
  const calendar::CivilDate u = calendar::FromSerial(from);
  const calendar::CivilDate e = calendar::FromSerial(to);
  // Negative parts offset the others: 31 January to 1 March gives 60 - 30 = 30.
  return 360 * (e.year - u.year) + 30 * (e.month - u.month) + (e.day - u.day);
}

std::int32_t DaysOfYear(std::int32_t serial) {
  const std::int64_t y = calendar::Year(serial);
  // Both ends count: 364 + 1 = 365.
  return static_cast<std::int32_t>(calendar::Date(12, 31, y) - calendar::Date(1, 1, y) + 1);
}

}  // namespace pgksi::calc
