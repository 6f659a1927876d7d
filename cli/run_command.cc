// pgksi run --db FILE --period CODE [--plugin PATH] [--csv OUT] [--dry-run]
// [--skip-invalid] [--on-query-error stop|continue] [--ledger plain|prepared|batch]
// [--jobs N]: one payroll period. Also the hidden `pgksi run-worker`, one
// worker process of --jobs (payroll/run_worker.h).
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "eval/plugin.h"
#include "payroll/database.h"
#include "payroll/error.h"
#include "payroll/run.h"
#include "payroll/run_worker.h"

namespace pgksi::cli {
namespace {

struct RunCommandOptions {
  std::string db_path;
  std::string period;
  std::string plugin_path;
  std::string csv_path;
  std::string on_query_error;  // empty: ask on a terminal, else stop
  std::string ledger = "batch";
  int jobs = 1;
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

  // The run uses each connection from one thread only, so SQLite needs no
  // mutex around each call; nor does it keep memory statistics. Both must be
  // set before SQLite starts (nothing has opened a database yet); if it has
  // started, they are refused and the defaults stay, which are as correct.
  sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

  const bool terminal = isatty(STDIN_FILENO) == 1 && isatty(STDERR_FILENO) == 1;
  payroll::RunOptions run;
  run.period = options.period;
  run.pgksi = pgksi;
  run.plugin_path = plugin;
  run.dry_run = options.dry_run;
  run.skip_invalid = options.skip_invalid;
  run.csv_path = options.csv_path;
  run.progress = isatty(STDERR_FILENO) == 1;
  run.ledger = options.ledger == "plain"      ? payroll::RunLedger::kPlain
               : options.ledger == "prepared" ? payroll::RunLedger::kPrepared
                                              : payroll::RunLedger::kBatch;
  run.jobs = options.jobs;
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
  cmd->add_option("--ledger", options->ledger,
                  "how the plug-in's ledger query is answered: plain (its text compiled for "
                  "every loan), prepared (one prepared statement, the codes bound), batch (from "
                  "the ledger rows that the run has read for the loan, falling back to "
                  "prepared for any other statement); the results are the same")
      ->capture_default_str()
      ->check(CLI::IsMember({"plain", "prepared", "batch"}));
  cmd->add_option("--jobs", options->jobs,
                  "worker processes for the calls, each over its own range of the loans; the "
                  "run stores the same as with one (a run that asks on a terminal keeps to one)")
      ->capture_default_str()
      ->check(CLI::Range(1, 64));
  cmd->footer(
      "Every loan of the period and the rows it needs are checked before its call (real\n"
      "calendar dates, texts that fit their host fields in ISO 8859-1, finite numbers,\n"
      "whole numbers that fit a LONG, references that exist); each problem is named by\n"
      "table, key, column and what is wrong; one bad loan refuses the whole run and nothing\n"
      "is written (unless --skip-invalid). Running a period again replaces its\n"
      "earlier results; a posted period is not run again. A run that fails, stops or is\n"
      "killed leaves the database as it was. A progress bar shows on a terminal.\n"
      "Exit codes:\n"
      "  0  the run is stored (with --dry-run: calculated); the summary is on standard output\n"
      "     (with --jobs, a warning on standard error when the file could not be put back in\n"
      "     its journal mode: the next command that writes to it does so)\n"
      "  1  failure (the plug-in could not be loaded, the database is locked or failed)\n"
      "  2  refused, nothing written: bad input, an unknown or posted period, a database\n"
      "     that is missing, read-only or of another schema\n"
      "  3  stopped at the stop message of a failed ledger query: nothing written");
  cmd->callback([options, &handler] { handler = [options] { return Run(*options); }; });

  // The worker of --jobs, started by pgksi run itself; not for users.
  auto worker = std::make_shared<payroll::WorkerOptions>();
  auto worker_plugin = std::make_shared<std::string>();
  auto worker_ledger = std::make_shared<std::string>("batch");
  auto worker_policy = std::make_shared<std::string>("stop");
  CLI::App* w = app.add_subcommand(std::string(payroll::kWorkerCommand), "");
  w->group("");
  w->add_option("--db", worker->db_path)->required();
  w->add_option("--period", worker->period)->required();
  w->add_option("--plugin", *worker_plugin)->required();
  w->add_option("--ledger", *worker_ledger);
  w->add_option("--on-query-error", *worker_policy);
  w->add_flag("--skip-invalid", worker->skip_invalid);
  w->callback([=, &handler] {
    handler = [=] {
      std::string error;
      payroll::WorkerOptions o = *worker;
      o.pgksi = eval::LoadPlugin(*worker_plugin, error);
      if (o.pgksi == nullptr) {
        std::fprintf(stderr, "pgksi run-worker: %s\n", error.c_str());
        return kExitFailure;
      }
      sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
      sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
      o.ledger = *worker_ledger == "plain"      ? payroll::RunLedger::kPlain
                 : *worker_ledger == "prepared" ? payroll::RunLedger::kPrepared
                                                : payroll::RunLedger::kBatch;
      o.continue_on_query_error = *worker_policy == "continue";
      return payroll::RunWorker(o);
    };
  });
}

}  // namespace pgksi::cli
