// schedule/chart_output.h: a schedule as a chart (`pgksi schedule --svg`)
// and as a page with the chart and a table of its figures (`--html`).
//
// The chart has one stack of bars a period (interest, capital and insurance
// from the axis up, on the left axis) and the capital balance after each
// period as a line (on the right axis); the payoff period is marked, and
// each held-back period flagged. The figures are money in the currency's
// minor units (schedule/format.h).
//
// The page answers first what the loan will cost and when it ends: the
// total to pay with its interest and insurance, then the payoff period and
// its last day, or why it does not pay off (stalled, insurance only, the
// bound, the periods asked for); then the loan's terms and the currency;
// then the chart, with notes on the '+' of made periods and on the
// held-back mark; then the table of every period.
#ifndef PGKSI_SCHEDULE_CHART_OUTPUT_H_
#define PGKSI_SCHEDULE_CHART_OUTPUT_H_

#include <string>

#include "schedule/schedule.h"

namespace pgksi::payroll {

// A whole SVG file, well-formed XML.
std::string ScheduleSvg(const LoanSchedule& s);

// A whole HTML page that fetches nothing: the answer and the terms, the
// chart inline, then a table of every period and the totals, and how the
// projection ended.
std::string ScheduleHtml(const LoanSchedule& s);

}  // namespace pgksi::payroll

#endif  // PGKSI_SCHEDULE_CHART_OUTPUT_H_
