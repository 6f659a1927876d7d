// schedule/portfolio_format.h: a forecast (schedule/portfolio.h) as people
// and tools read it.
//
// The table and the CSV show each period's sums in the currency's minor
// units (base/money.h FormatMoney: the exact sum of the loans' amounts,
// rounded once, since no loan's own amount is shown); the JSON keeps every
// sum exactly, as the double it is.
#ifndef PGKSI_SCHEDULE_PORTFOLIO_FORMAT_H_
#define PGKSI_SCHEDULE_PORTFOLIO_FORMAT_H_

#include <string>

#include "schedule/portfolio.h"

namespace pgksi::payroll {

// A heading, then for each payroll type one line a period (code, first and
// last day, loans, charged, held back, paid off, interest, capital,
// insurance, balance outstanding after), then the loans left out. Ends with
// a newline.
std::string ForecastTable(const Forecast& f);

// A header line and one line a payroll type and period:
// payroll_type,period,f_ini,f_fin,generated,loans,charged,held_back,paid_off,
// interest,capital,insurance,balance_after
std::string ForecastCsv(const Forecast& f);

// {"loans", "already_paid_off", "skipped", "first_skipped": [{"n_prestamo",
// "reason"}], "periods": [{"payroll_type", "period", "f_ini", "f_fin",
// "generated", "loans", "charged", "held_back", "paid_off", "interest",
// "capital", "insurance", "balance_after"}]}, one line.
std::string ForecastJson(const Forecast& f);

}  // namespace pgksi::payroll

#endif  // PGKSI_SCHEDULE_PORTFOLIO_FORMAT_H_
