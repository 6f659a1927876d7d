/*
 * Makes the period that follows a given one: the last period's dates give the rhythm, the rhythm
 * and a day count give the next first and last day, and the code is printed from that first day,
 * so code and dates agree.
 */
#include "schedule/coming_periods.h"

#include <cstdio>

#include "base/calendar.h"

namespace pgksi::payroll {

SchedulePeriod NextPeriod(const SchedulePeriod& last, double tnm_dias) {
  const Rhythm rhythm = RhythmOf(last.f_ini, last.f_fin);
  // The fraction is dropped, so 7.9 gives 7 days; 0.5 or 1e6 falls back to the last period's
  // length.
  const std::int64_t days = tnm_dias >= 1 && tnm_dias < 1e6 ? static_cast<std::int64_t>(tnm_dias)
                                                            : last.f_fin - last.f_ini + 1;
  const PeriodDays next = NextPeriodDays(rhythm, last.f_fin, days);
  // "+YYYY-MM", then "-N" for a half or "-DD" for a run of days.
  const calendar::CivilDate first = calendar::FromSerial(next.f_ini);
  const long long year = static_cast<long long>(first.year);
  char code[40];
  switch (rhythm) {
    case Rhythm::kMonth:
      std::snprintf(code, sizeof code, "+%04lld-%02d", year, first.month);
      break;
    case Rhythm::kHalfMonth:
      std::snprintf(code, sizeof code, "+%04lld-%02d-%d", year, first.month,
                    first.day == 1 ? 1 : 2);
      break;
    case Rhythm::kDays:
      std::snprintf(code, sizeof code, "+%04lld-%02d-%02d", year, first.month, first.day);
      break;
  }
  return SchedulePeriod{code, next.f_ini, next.f_fin, true};
}

}  // namespace pgksi::payroll
