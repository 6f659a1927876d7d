// cli/summary_json.h: the summary of run as one
// JSON object each, for --json (the fields are listed in docs/cli.md).
//
// Texts are UTF-8 as the database holds them; amounts are the exact
// doubles, not the rounded display of the text summaries; a loan list
// holds the first kListedLoans loans, its count all of them. Each string
// ends with a newline.
#ifndef PGKSI_CLI_SUMMARY_JSON_H_
#define PGKSI_CLI_SUMMARY_JSON_H_

#include <optional>
#include <string>
#include <vector>

#include "run/summary.h"

namespace pgksi::cli {

std::string RunSummaryJson(const payroll::RunSummary& summary);

}  // namespace pgksi::cli

#endif  // PGKSI_CLI_SUMMARY_JSON_H_
