// schedule/format.h: a schedule as people and tools read it.
//
// The table and the CSV show amounts in the currency's minor units
// (base/money.h: each row rounded as posting rounds balances, a sum is the
// sum of its rows as shown); `--csv --exact` and the JSON keep every amount
// exactly, as the double the plug-in gave.
#ifndef PGKSI_SCHEDULE_FORMAT_H_
#define PGKSI_SCHEDULE_FORMAT_H_

#include <string>

#include "schedule/schedule.h"

namespace pgksi::payroll {

// A period's figures as shown: each row rounded to the minor units, then
// added up by the rule that appended it; `total` of every row.
struct ShownFigures {
  double interest = 0, capital = 0, insurance = 0, total = 0;
};
ShownFigures ShownOf(const ProjectedPeriod& p, const MoneyFormat& money);

// The sums of every period's ShownOf: what the shown rows add up to.
ShownFigures ShownTotals(const LoanSchedule& s);

// One line a period (code, first and last day, interest, capital, insurance,
// total deduction, balance after; a held-back period says so), the totals,
// and how the projection ended. Ends with a newline.
std::string ScheduleTable(const LoanSchedule& s);

// A header line and one line a period:
// period,f_ini,f_fin,generated,held_back,interest,capital,insurance,total,balance_after
// amounts in minor units, or with `exact` the exact doubles as the shortest
// decimal that reads back (the period's sums as the projection added them);
// written by the engine's CSV writer (exchange/csv.h), lines ending in LF.
// The period's code is a text: written with an apostrophe in front when a
// spreadsheet would run it as a formula (a generated '+2025-02'), and quoted
// as every CSV text is.
std::string ScheduleCsv(const LoanSchedule& s, bool exact = false);

// The JSON object of docs/schedule.md, one line, ending with a newline.
std::string ScheduleJson(const LoanSchedule& s);

}  // namespace pgksi::payroll

#endif  // PGKSI_SCHEDULE_FORMAT_H_
