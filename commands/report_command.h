// commands/report_command.h: `pgksi report`, the stored run of a period as
// one HTML page (report/period_report.h).
#ifndef PGKSI_COMMANDS_REPORT_COMMAND_H_
#define PGKSI_COMMANDS_REPORT_COMMAND_H_

#include <string>
#include <vector>

#include "explain/observed_call.h"
#include "report/period_report.h"
#include "store/database.h"

namespace pgksi::payroll {

struct ReportRequest {
  std::string db;      // the payroll database: a file or a connection text
  std::string period;  // CPR.CODIGO
  // The diagnostic plug-in that gives the held-back loans' due dates. Empty:
  // libpgksi_explain.so beside pgksi, and when that one does not load, the
  // page lists the held-back loans without their due dates (a warning says
  // why).
  std::string diagnostic_plugin;
  // The diagnostic plug-in loaded already by a front end that keeps it
  // (and gives it one caller at a time); when given, diagnostic_plugin is
  // not looked at.
  const DiagnosticPlugin* diagnostic = nullptr;
};

struct ReportResult {
  PeriodReport report;  // PeriodReportHtml renders it
  std::vector<std::string> warnings;
};

// What the page shows of the period's latest run, read in one read
// transaction of the database opened for reading. Throws Error as
// ReadPeriodReport does (kBadInput for an unknown period or one never run),
// and kFailure when a diagnostic plug-in given does not load.
ReportResult ReportCommand(const ReportRequest& request);
// The same on the connection `db`, which a front end keeps open
// (request.db is not looked at).
ReportResult ReportCommand(Database& db, const ReportRequest& request);

}  // namespace pgksi::payroll

#endif  // PGKSI_COMMANDS_REPORT_COMMAND_H_
