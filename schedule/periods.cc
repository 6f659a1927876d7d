/*
 * Tells a period's rhythm from its dates and builds the period after it. NextPeriod asks RhythmOf
 * whether the last period is a month, a half or a run of days, works out the new first and last
 * day as serial day numbers, and passes them to Generated, which prints the code and marks the
 * period as generated.
 */
#include "schedule/periods.h"

#include <cmath>
#include <cstdio>

#include "base/calendar.h"

namespace pgksi::payroll {
namespace {

std::int64_t LastOfMonth(std::int64_t year, int month) {
  return calendar::ToSerial(year, month, calendar::DaysInMonth(year, month));
}

// "+YYYY-MM", then "-N" for a half or a day when `part` is not 0.
SchedulePeriod Generated(std::int64_t year, int month, int part, bool day, std::int64_t f_ini,
                         std::int64_t f_fin) {
  char code[40];
  if (part == 0) {
    std::snprintf(code, sizeof code, "+%04lld-%02d", static_cast<long long>(year), month);
  } else {
    std::snprintf(code, sizeof code, day ? "+%04lld-%02d-%02d" : "+%04lld-%02d-%d",
                  static_cast<long long>(year), month, part);
  }
  return SchedulePeriod{code, f_ini, f_fin, true};
}

}  // namespace

Rhythm RhythmOf(const SchedulePeriod& p) {
  const calendar::CivilDate first = calendar::FromSerial(p.f_ini);
  const calendar::CivilDate last = calendar::FromSerial(p.f_fin);
  // A month or a half lies within one calendar month, so 30 January to 28 February is a run of
  // days.
  if (first.year != last.year || first.month != last.month) return Rhythm::kDays;
  const int end = calendar::DaysInMonth(first.year, first.month);
  if (first.day == 1 && last.day == end) return Rhythm::kMonth;
  // In a February of 28 days the 16th to the 28th is a half, but the 16th to the 27th is a run of
  // days.
  if ((first.day == 1 && last.day == 15) || (first.day == 16 && last.day == end)) {
    return Rhythm::kHalfMonth;
  }
  return Rhythm::kDays;
}

SchedulePeriod NextPeriod(const SchedulePeriod& last, double tnm_dias) {
  const calendar::CivilDate end = calendar::FromSerial(last.f_fin);
  std::int64_t year = end.year;
  int month = end.month;
  switch (RhythmOf(last)) {
    case Rhythm::kMonth: {
      if (++month == 13) {
        month = 1;
        ++year;
      }
      return Generated(year, month, 0, false, calendar::ToSerial(year, month, 1),
                       LastOfMonth(year, month));
    }
    case Rhythm::kHalfMonth: {
      if (end.day == 15) {
        return Generated(year, month, 2, false, calendar::ToSerial(year, month, 16),
                         LastOfMonth(year, month));
      }
      // From the second half of December 2025, month 13 becomes January 2026.
      if (++month == 13) {
        month = 1;
        ++year;
      }
      const std::int64_t first = calendar::ToSerial(year, month, 1);
      return Generated(year, month, 1, false, first, first + 14);
    }
    case Rhythm::kDays:
      break;
  }
  // A value of 10.9 gives 10 days. The last day counts too, so the run ends at first + 10 - 1.
  const std::int64_t days = tnm_dias >= 1 && tnm_dias < 1e6 ? static_cast<std::int64_t>(tnm_dias)
                                                      : last.f_fin - last.f_ini + 1;
  const std::int64_t first = last.f_fin + 1;
  const calendar::CivilDate start = calendar::FromSerial(first);
  return Generated(start.year, start.month, start.day, true, first,
                   first + days - 1);
}

}  // namespace pgksi::payroll
