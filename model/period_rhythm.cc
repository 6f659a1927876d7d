#include "model/period_rhythm.h"

#include "base/calendar.h"

namespace pgksi::payroll {
namespace {

std::int64_t LastOfMonth(std::int64_t year, int month) {
  return calendar::ToSerial(year, month, calendar::DaysInMonth(year, month));
}

}  // namespace

Rhythm RhythmOf(std::int64_t f_ini, std::int64_t f_fin) {
  const calendar::CivilDate first = calendar::FromSerial(f_ini);
  const calendar::CivilDate last = calendar::FromSerial(f_fin);
  if (first.year != last.year || first.month != last.month) return Rhythm::kDays;
  const int end = calendar::DaysInMonth(first.year, first.month);
  if (first.day == 1 && last.day == end) return Rhythm::kMonth;
  if ((first.day == 1 && last.day == 15) || (first.day == 16 && last.day == end)) {
    return Rhythm::kHalfMonth;
  }
  return Rhythm::kDays;
}

PeriodDays NextPeriodDays(Rhythm rhythm, std::int64_t f_fin, std::int64_t days) {
  const calendar::CivilDate end = calendar::FromSerial(f_fin);
  std::int64_t year = end.year;
  int month = end.month;
  switch (rhythm) {
    case Rhythm::kMonth:
    case Rhythm::kHalfMonth:
      if (rhythm == Rhythm::kHalfMonth && end.day == 15) {
        return {calendar::ToSerial(year, month, 16), LastOfMonth(year, month)};
      }
      if (++month == 13) {
        month = 1;
        ++year;
      }
      {
        const std::int64_t first = calendar::ToSerial(year, month, 1);
        return {first, rhythm == Rhythm::kMonth ? LastOfMonth(year, month) : first + 14};
      }
    case Rhythm::kDays:
      break;
  }
  return {f_fin + 1, f_fin + days};
}

}  // namespace pgksi::payroll
