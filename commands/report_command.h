// commands/report_command.h: `pgksi report`, the stored run of a period as
// one HTML page (report/period_report.h).
#ifndef PGKSI_COMMANDS_REPORT_COMMAND_H_
#define PGKSI_COMMANDS_REPORT_COMMAND_H_

#include <string>

#include "report/period_report.h"

namespace pgksi::payroll {

struct ReportRequest {
  std::string db;      // the payroll database: a file or a connection text
  std::string period;  // CPR.CODIGO
};

// What the page shows of the period's latest run, read from the database
// opened for reading; PeriodReportHtml renders it. Throws Error as
// ReadPeriodReport does: kBadInput for an unknown period or one never run.
PeriodReport ReportCommand(const ReportRequest& request);

}  // namespace pgksi::payroll

#endif  // PGKSI_COMMANDS_REPORT_COMMAND_H_
