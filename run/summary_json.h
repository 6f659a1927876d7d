// run/summary_json.h: a run's summary as one JSON object (the fields are
// listed in docs/cli.md), which `pgksi run --json` prints and the
// service's jobs answer with.
//
// Texts are UTF-8 as the database holds them (bytes that are not become
// U+FFFD); amounts are the exact doubles, not the rounded display of the
// text summary; a loan list holds the first kListedLoans loans, its count
// all of them. The string is one line ending with a newline.
#ifndef PGKSI_RUN_SUMMARY_JSON_H_
#define PGKSI_RUN_SUMMARY_JSON_H_

#include <string>

#include "run/summary.h"

namespace pgksi::payroll {

std::string RunSummaryJson(const RunSummary& summary);

}  // namespace pgksi::payroll

#endif  // PGKSI_RUN_SUMMARY_JSON_H_
