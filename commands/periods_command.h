// commands/periods_command.h: `pgksi periods`, the periods of a payroll and
// where each stands (run/period_status.h).
#ifndef PGKSI_COMMANDS_PERIODS_COMMAND_H_
#define PGKSI_COMMANDS_PERIODS_COMMAND_H_

#include <optional>
#include <string>
#include <vector>

#include "run/period_status.h"

namespace pgksi::payroll {

struct PeriodsRequest {
  std::string db;                           // the payroll database: a file or a connection text
  std::optional<std::string> payroll_type;  // none: every payroll type
};

// The periods, read in one read transaction (what is committed, also while
// a run or a post writes). Throws Error: kBadInput for an unknown payroll
// type or a database that is missing or of another schema; other kinds
// when the database fails.
std::vector<PeriodStatus> PeriodsCommand(const PeriodsRequest& request);

}  // namespace pgksi::payroll

#endif  // PGKSI_COMMANDS_PERIODS_COMMAND_H_
