// cli/summary_json.h: the summary of check as one JSON object, for --json
// (the fields are listed in docs/cli.md). Those of run, periods, post and
// reopen are their libraries' (run/summary_json.h, run/periods_json.h,
// posting/summary_json.h), which the service answers with too.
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

#include "payroll/checks.h"
#include "payroll/validate.h"

namespace pgksi::cli {

// What pgksi check found in `scope`: the period checked (none: the whole
// payroll), its problems and warnings.
std::string CheckJson(const std::optional<std::string>& period,
                      const std::vector<payroll::Problem>& problems,
                      const std::vector<payroll::Problem>& warnings);

}  // namespace pgksi::cli

#endif  // PGKSI_CLI_SUMMARY_JSON_H_
