// pgksi run --db FILE --period CODE [--plugin PATH] [--csv OUT] [--dry-run]
// [--skip-invalid] [--on-query-error stop|continue]: one payroll period.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "eval/plugin.h"
#include "payroll/database.h"
#include "payroll/error.h"
#include "payroll/run.h"

namespace pgksi::cli {
namespace {

struct RunCommandOptions {
  std::string db_path;
  std::string period;
  std::string plugin_path;
  std::string csv_path;
  std::string on_query_error;  // empty: ask on a terminal, else stop
  bool dry_run = false;
  bool skip_invalid = false;
};

int Run(const RunCommandOptions& options) {
  std::string plugin =
      options.plugin_path.empty() ? eval::DefaultPluginPath() : options.plugin_path;
  if (plugin.empty()) {
    std::fprintf(stderr,
                 "pgksi run: cannot find the folder of pgksi; name the plug-in with --plugin\n");
    return kExitFailure;
  }
  std::string error;
  eval::EntryPoint pgksi = eval::LoadPlugin(plugin, error);
  if (pgksi == nullptr) {
    std::fprintf(stderr, "pgksi run: %s\n", error.c_str());
    return kExitFailure;
  }

  const bool terminal = isatty(STDIN_FILENO) == 1 && isatty(STDERR_FILENO) == 1;
  payroll::RunOptions run;
  run.period = options.period;
  run.pgksi = pgksi;
  run.plugin_path = plugin;
  run.dry_run = options.dry_run;
  run.skip_invalid = options.skip_invalid;
  run.csv_path = options.csv_path;
  run.progress = isatty(STDERR_FILENO) == 1;
  run.on_query_error = options.on_query_error == "continue" ? payroll::QueryErrorPolicy::kContinue
                       : options.on_query_error == "stop"   ? payroll::QueryErrorPolicy::kStop
                       : terminal                           ? payroll::QueryErrorPolicy::kAsk
                                                            : payroll::QueryErrorPolicy::kStop;
  try {
    payroll::Database db = payroll::Database::Open(
        options.db_path,
        {.mode = options.dry_run ? payroll::OpenMode::kRead : payroll::OpenMode::kWrite});
    const payroll::RunSummary summary = payroll::RunPeriod(db, run);
    const std::string text = payroll::FormatRunSummary(summary);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  } catch (const payroll::Error& e) {
    std::fprintf(stderr, "pgksi run: %s\n", e.what());
    return e.refused() ? kExitBadInput : kExitFailure;
  }
  return kExitOk;
}

}  // namespace

void AddRunCommand(CLI::App& app, Handler& handler) {
  auto options = std::make_shared<RunCommandOptions>();
  CLI::App* cmd = app.add_subcommand(
      "run",
      "Run a payroll period: call PGKSI once for every loan of the period's payroll type, in the "
      "order of N_PRESTAMO, and store the result rows, the trace and the loan fields that the "
      "plug-in fills, in one transaction; then print a summary");
  cmd->add_option("--db", options->db_path, "the payroll database")->required();
  cmd->add_option("--period", options->period, "the period to run (CPR.CODIGO)")->required();
  cmd->add_option("--plugin", options->plugin_path,
                  "the plug-in library to load (default: libpgksi.so beside pgksi)");
  cmd->add_option("--csv", options->csv_path,
                  "write the result rows to this CSV file as well (PERIODO, EMPLEADO, "
                  "N_PRESTAMO, CONCEPTO, VALOR); it appears only once the run is complete");
  cmd->add_flag("--dry-run", options->dry_run,
                "calculate and print the summary, but write nothing to the database");
  cmd->add_flag("--skip-invalid", options->skip_invalid,
                "run the loans whose input is valid and list the others (in the summary, and in "
                "the table REJECTED) instead of refusing the run");
  cmd->add_option("--on-query-error", options->on_query_error,
                  "when the plug-in's ledger query fails: stop (store nothing, exit 3) or "
                  "continue (the loan's capital is bounded without its pending ledger "
                  "amounts); default: ask on a terminal, otherwise stop")
      ->check(CLI::IsMember({"stop", "continue"}));
  cmd->footer(
      "Before any call, every loan of the period and the rows it needs are checked (real\n"
      "calendar dates, texts that fit their host fields in ISO 8859-1, finite numbers,\n"
      "whole numbers that fit a LONG, references that exist); each problem is named by\n"
      "table, key, column and what is wrong. Running a period again replaces its\n"
      "earlier results; a posted period is not run again. A run that fails, stops or is\n"
      "killed leaves the database as it was. A progress bar shows on a terminal.\n"
      "Exit codes:\n"
      "  0  the run is stored (with --dry-run: calculated); the summary is on standard output\n"
      "  1  failure (the plug-in could not be loaded, the database is locked or failed)\n"
      "  2  refused, nothing written: bad input, an unknown or posted period, a database\n"
      "     that is missing, read-only or of another schema\n"
      "  3  stopped at the stop message of a failed ledger query: nothing written");
  cmd->callback([options, &handler] { handler = [options] { return Run(*options); }; });
}

}  // namespace pgksi::cli
