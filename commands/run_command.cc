/*
 * Runs a payroll period from a request. One RunCommand loads the plug-in and opens the database;
 * the other copies the request into RunOptions, calls RunPeriod and sorts the outcome into done or
 * stopped. RunStopText puts a stop into words.
 */
#include "commands/run_command.h"

#include "base/interrupt.h"
#include "base/latin1.h"
#include "call/plugin.h"
#include "input/validate.h"
#include "store/database.h"

namespace pgksi::payroll {

RunResult RunCommand(const RunRequest& request) {
  // A copy, because the request is const and the loaded entry point has to travel in it; the other
  // overload then finds `pgksi` set and does not load again.
  RunRequest loaded = request;
  // The plug-in is loaded before the database is opened.
  if (loaded.pgksi == nullptr) loaded.pgksi = LoadPlugin(request.plugin_path);
  Database db = Database::Open(request.db,
                               {.mode = request.dry_run ? OpenMode::kRead : OpenMode::kWrite,
                                .busy_timeout_ms = request.busy_timeout_ms});
  return RunCommand(db, loaded);
}

RunResult RunCommand(Database& db, const RunRequest& request) {
  RunOptions run;
  run.pgksi = request.pgksi != nullptr ? request.pgksi : LoadPlugin(request.plugin_path);
  run.period = request.period;
  run.plugin_path = request.plugin_path;
  run.dry_run = request.dry_run;
  run.skip_invalid = request.skip_invalid;
  run.on_query_error = request.on_query_error;
  run.ledger = request.ledger;
  run.jobs = request.jobs;
  run.shard = request.shard;
  run.new_run = request.new_run;
  run.observer = request.observer;
  run.actor = request.actor;
  RunOutcome outcome = RunPeriod(db, run);
  RunResult result;
  // The interrupt check comes before the status is set, so a Ctrl-C leaves as an exception and is
  // not reported as kStopped.
  if (outcome.stopped) {
    ThrowIfInterrupted();  // stopped by a Ctrl-C at the question
    result.status = CommandStatus::kStopped;
    result.stopped = std::move(outcome.stopped);
  }
  result.summary = std::move(outcome.summary);
  return result;
}

// The alert and the statement are Latin-1 text and are converted to UTF-8 here.
std::string RunStopText(const RunStop& stop) {
  return "pgksi run: stopped at the stop message of loan " + Quoted(stop.n_prestamo) +
         "; nothing was stored\n"
         "  alert: " +
         latin1::ToUtf8(stop.alert) +
         "\n"
         "  statement: " +
         latin1::ToUtf8(stop.statement) + "\n";
}

}  // namespace pgksi::payroll
