// run/periods_json.h: the periods of a payroll as JSON: what `pgksi
// periods --json` prints and what the service answers (the fields are
// listed in docs/cli.md).
#ifndef PGKSI_RUN_PERIODS_JSON_H_
#define PGKSI_RUN_PERIODS_JSON_H_

#include <string>
#include <vector>

#include "run/periods.h"

namespace pgksi::payroll {

// {"periods": [...]}, one element for each period in the order given, as
// one line ending with a newline.
std::string PeriodsJson(const std::vector<PeriodStatus>& periods);

// One element of that list, the same object, as one line ending with a
// newline.
std::string PeriodJson(const PeriodStatus& period);

}  // namespace pgksi::payroll

#endif  // PGKSI_RUN_PERIODS_JSON_H_
