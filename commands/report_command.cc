/*
 * Gathers what a period's report page shows, after settling which diagnostic plug-in gives the due
 * dates. The plug-in is loaded before the read transaction begins, so the transaction covers only
 * the reading.
 */
#include "commands/report_command.h"

#include <optional>

#include "base/error.h"
#include "explain/observed_call.h"
#include "store/database.h"

namespace pgksi::payroll {

ReportResult ReportCommand(const ReportRequest& request) {
  Database db = Database::Open(request.db, {.mode = OpenMode::kRead});
  return ReportCommand(db, request);
}

ReportResult ReportCommand(Database& db, const ReportRequest& request) {
  ReportResult result;
  std::optional<DiagnosticPlugin> diagnostic;
  const std::string plugin = request.diagnostic_plugin.empty() ? DefaultDiagnosticPluginPath()
                                                               : request.diagnostic_plugin;
  try {
    if (request.diagnostic == nullptr && !plugin.empty()) diagnostic = LoadDiagnosticPlugin(plugin);
  } catch (const Error& e) {
    // A plug-in named in the request has to load, so its error goes on to the caller; a failed
    // default only leaves a warning.
    if (!request.diagnostic_plugin.empty()) throw;
    result.warnings.push_back(std::string(e.what()) + "; the held-back loans show no due dates");
  }
  Transaction transaction(db, Transaction::Kind::kRead);
  // May point into `diagnostic`, which therefore has to outlive the call below.
  const DiagnosticPlugin* due_dates =
      request.diagnostic != nullptr ? request.diagnostic : diagnostic ? &*diagnostic : nullptr;
  result.report = ReadPeriodReport(db, request.period, due_dates);
  transaction.Commit();
  return result;
}

}  // namespace pgksi::payroll
