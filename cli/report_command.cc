// pgksi report --db FILE --period CODE --html FILE
// The stored run of a period as one HTML page: totals per concept with a
// chart, held-back and rejected loans, warnings, the largest deductions.
#include <cstdio>
#include <fstream>
#include <optional>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/output_file.h"
#include "explain/observed_call.h"
#include "report/period_report.h"
#include "store/database.h"

namespace pgksi::cli {
namespace {

// Writes the stored run of one period to an HTML file. AddReportCommand binds the options and
// stores a closure that calls WriteReport. That function reads the report inside a read
// transaction, with the diagnostic plug-in if one could be loaded, renders the page in memory, and
// only then opens, closes and publishes the output file.
struct ReportOptions {
  std::string db_path;
  std::string period;
  std::string html_path;
  bool exact = false;
  std::string plugin_path;  // the diagnostic plug-in, for the held-back loans' due dates
};

int WriteReport(const ReportOptions& o) {
  return Guarded("report", [&] {
    payroll::Database db = payroll::Database::Open(o.db_path, {.mode = payroll::OpenMode::kRead});
    // Without the diagnostic plug-in the page lists the held-back loans
    // without their due dates, and says why.
    std::optional<payroll::DiagnosticPlugin> diagnostic;
    const std::string plugin =
        o.plugin_path.empty() ? payroll::DefaultDiagnosticPluginPath() : o.plugin_path;
    try {
      // An empty path, possible only when the default lookup yields none, skips the load without a
      // warning and leaves diagnostic unset.
      if (!plugin.empty()) diagnostic = payroll::LoadDiagnosticPlugin(plugin);
    } catch (const payroll::Error& e) {
      // A plug-in named with --plugin must load, so its error ends the command; a failing default
      // plug-in costs only the due dates and a warning.
      if (!o.plugin_path.empty()) throw;
      std::fprintf(stderr, "pgksi report: warning: %s; the held-back loans show no due dates\n",
                   e.what());
    }
    payroll::Transaction transaction(db, payroll::Transaction::Kind::kRead);
    // The plug-in is passed as a pointer into the optional, or as null when none was loaded, so
    // diagnostic has to stay alive during this call.
    const payroll::PeriodReport report =
        payroll::ReadPeriodReport(db, o.period, diagnostic ? &*diagnostic : nullptr);
    // Ends the transaction before the page is rendered and written, so slow file output does not
    // hold it open.
    transaction.Commit();
    const std::string html = payroll::PeriodReportHtml(report, o.exact);
    // Opened only after the reading and rendering have succeeded: an unknown period, for instance,
    // throws before any output is begun.
    OutputFile file(o.html_path, "the report");
    std::ofstream& out = file.Open();
    out.write(html.data(), static_cast<std::streamsize>(html.size()));
    file.Close();
    // Has to follow Close, which throws if the page cannot be written out; a failed write then
    // never gets the final name.
    file.Publish();
    return kExitOk;
  });
}

}  // namespace

void AddReportCommand(CLI::App& app, Handler& handler) {
  auto options = std::make_shared<ReportOptions>();
  CLI::App* cmd = app.add_subcommand(
      "report",
      "Write the stored run of a period as one self-contained HTML page: the totals per "
      "concept with a chart, the loans held back and rejected, the warnings and the largest "
      "deductions; nothing is recalculated and the database is only read");
  cmd->add_option("--db", options->db_path, "the payroll database")->required();
  cmd->add_option("--period", options->period, "the period (CPR.CODIGO)")->required();
  cmd->add_option("--html", options->html_path, "the HTML file to write")->required();
  cmd->add_option("--plugin", options->plugin_path,
                  "the diagnostic plug-in that gives the held-back loans' due dates (default: "
                  "libpgksi_explain.so beside pgksi, or in ../lib)");
  cmd->add_flag("--exact", options->exact,
                "show the amounts as stored (1.82754) and totals as their sums, not rounded to "
                "the currency's minor units");
  cmd->footer(
      "The latest run of the period is reported (docs/report.md).\n"
      "Exit codes:\n"
      "  0  the page is written\n"
      "  1  failure (the database failed, the file cannot be written)\n"
      "  2  refused: an unknown period, a period never run, a missing database");
  cmd->callback([options, &handler] { handler = [options] { return WriteReport(*options); }; });
}

}  // namespace pgksi::cli
