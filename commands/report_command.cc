#include "commands/report_command.h"

#include "store/database.h"

namespace pgksi::payroll {

PeriodReport ReportCommand(const ReportRequest& request) {
  Database db = Database::Open(request.db, {.mode = OpenMode::kRead});
  return ReadPeriodReport(db, request.period);
}

}  // namespace pgksi::payroll
