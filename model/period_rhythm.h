// model/period_rhythm.h: how a payroll type's periods follow each other.
//
// A payroll type pays by one rhythm, which its periods show:
//
//   a calendar month, the 1st to the month's last day;
//   a half of a month, the 1st to the 15th, or the 16th to the last day;
//   a run of days (a week, fourteen days...), one period after the other.
//
// The next period by a rhythm is made here, and only here: the demo
// payroll's year of periods and the periods a projection makes past the
// last one the database holds (schedule/coming_periods.h) are both made by it.
// Days are serial day numbers (base/calendar.h).
#ifndef PGKSI_MODEL_PERIOD_RHYTHM_H_
#define PGKSI_MODEL_PERIOD_RHYTHM_H_

#include <cstdint>

namespace pgksi::payroll {

enum class Rhythm { kMonth, kHalfMonth, kDays };

// The first and last day of a period.
struct PeriodDays {
  std::int64_t f_ini = 0;
  std::int64_t f_fin = 0;
};

// The rhythm that a period from `f_ini` to `f_fin` shows: a month or a half
// when its days are one, else a run of days.
Rhythm RhythmOf(std::int64_t f_ini, std::int64_t f_fin);

// The period after the one that ends on `f_fin`, by `rhythm`: the next
// calendar month; the other half of the month, or the first half of the
// next; or the `days` days from the day after. REQUIRES: f_fin is a real day;
// for Rhythm::kDays, days >= 1.
PeriodDays NextPeriodDays(Rhythm rhythm, std::int64_t f_fin, std::int64_t days);

}  // namespace pgksi::payroll

#endif  // PGKSI_MODEL_PERIOD_RHYTHM_H_
