// schedule/coming_periods.h: the coming periods of a payroll type, past the ones
// the payroll database knows.
//
// A projection runs through the periods that exist and then goes on with
// periods made from the rhythm of the last one (model/period_rhythm.h), so
// that a loan can be followed to its end. The rhythm is read from the last
// period's dates, and the period made is coded after it:
//
//   a calendar month (the 1st to the month's last day)
//       → the next calendar month, coded "+YYYY-MM";
//   a half of a month (the 1st to the 15th, or the 16th to the last day)
//       → the other half, or the first half of the next month, coded
//         "+YYYY-MM-1" (1st to 15th) and "+YYYY-MM-2" (16th to the end);
//   anything else
//       → a run of days from the day after the last period, as many as the
//         whole part of TNM.DIAS (or, when that is below 1, as many as the
//         last period had), coded "+YYYY-MM-DD" after its first day.
//
// The leading "+" marks a period that the database does not hold; a run can
// never be asked for it.
#ifndef PGKSI_SCHEDULE_COMING_PERIODS_H_
#define PGKSI_SCHEDULE_COMING_PERIODS_H_

#include <cstdint>
#include <string>

#include "model/period_rhythm.h"

namespace pgksi::payroll {

// A payroll period as a projection goes through it.
struct SchedulePeriod {
  std::string code;         // CPR.CODIGO, or a generated code ("+2025-07-1")
  std::int64_t f_ini = 0;   // first day, a serial day number
  std::int64_t f_fin = 0;   // last day
  bool generated = false;   // made from the rhythm; not in the database
};

// The period after `last`, by the rhythm of `last`; `tnm_dias` is the
// payroll type's TNM.DIAS, used only by Rhythm::kDays.
// REQUIRES: last.f_ini <= last.f_fin, both real days.
SchedulePeriod NextPeriod(const SchedulePeriod& last, double tnm_dias);

}  // namespace pgksi::payroll

#endif  // PGKSI_SCHEDULE_COMING_PERIODS_H_
