// schedule/format.h: a schedule as people and tools read it.
//
// The table and the CSV show amounts by the money display rule of the
// engine (15 significant digits, plain notation, trailing zeros removed);
// the JSON keeps every amount exactly, as the double the plug-in gave.
#ifndef PGKSI_SCHEDULE_FORMAT_H_
#define PGKSI_SCHEDULE_FORMAT_H_

#include <string>

#include "schedule/schedule.h"

namespace pgksi::payroll {

// One line a period (code, first and last day, interest, capital, insurance,
// total deduction, balance after; a held-back period says so), the totals,
// and how the projection ended. Ends with a newline.
std::string ScheduleTable(const LoanSchedule& s);

// A header line and one line a period:
// period,f_ini,f_fin,generated,held_back,interest,capital,insurance,total,balance_after
// written by the engine's CSV writer (exchange/csv.h), lines ending in LF.
// The period's code is a text: written with an apostrophe in front when a
// spreadsheet would run it as a formula (a generated '+2025-02'), and quoted
// as every CSV text is.
std::string ScheduleCsv(const LoanSchedule& s);

// The JSON object of docs/schedule.md, one line, ending with a newline.
std::string ScheduleJson(const LoanSchedule& s);

}  // namespace pgksi::payroll

#endif  // PGKSI_SCHEDULE_FORMAT_H_
