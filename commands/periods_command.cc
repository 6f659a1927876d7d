/*
 * Opens the payroll database for reading and lists its periods, narrowed to one payroll type when
 * asked.
 */
#include "commands/periods_command.h"

#include "store/database.h"

namespace pgksi::payroll {

std::vector<PeriodStatus> PeriodsCommand(const PeriodsRequest& request) {
  Database db = Database::Open(request.db, {.mode = OpenMode::kRead});
  return ListPeriods(db, request.payroll_type);
}

}  // namespace pgksi::payroll
