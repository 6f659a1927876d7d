// payroll/run.h: `pgksi run`, one payroll period through the plug-in.
//
// A run calls PGKSI once for every loan of the period's payroll type, in the
// order of N_PRESTAMO, and stores what the calls did in one write
// transaction (payroll/run_store.h). It reads each loan once, with the rows
// it needs, checks them (payroll/loan_case.h) and calls the plug-in for it:
// by default one bad value refuses the run (the loans after it are still
// checked, so that every problem is told) and the transaction is rolled
// back, so nothing is written; with skip_invalid the loans with bad values
// are left out and listed.
//
// Nothing of a run is stored before its transaction commits at the end. A
// run that fails, is stopped at a stop message or is killed leaves the
// database as it was, and can simply be repeated. Running a period again
// replaces its earlier results, unless the period is posted.
#ifndef PGKSI_PAYROLL_RUN_H_
#define PGKSI_PAYROLL_RUN_H_

#include <cstdio>
#include <string>

#include "eval/plugin.h"
#include "payroll/run_host.h"
#include "payroll/run_summary.h"

namespace pgksi::payroll {

class Database;

// What happens when the plug-in's ledger query fails and it shows its stop
// message.
enum class QueryErrorPolicy {
  kStop,      // end the run at once: nothing is stored, the process exits 3
  kContinue,  // go on; the loan's capital is then bounded without the ledger
  kAsk,       // ask the user on `input` at each failure
};

struct RunOptions {
  std::string period;                // CPR.CODIGO
  eval::EntryPoint pgksi = nullptr;  // the plug-in's PGKSI
  std::string plugin_path;           // where it was loaded from, for the RUN row
  bool dry_run = false;              // calculate, but write nothing
  bool skip_invalid = false;         // leave out loans with bad input
  QueryErrorPolicy on_query_error = QueryErrorPolicy::kStop;
  std::string csv_path;          // when set, the result rows as CSV too
  bool progress = false;         // draw a progress bar on `messages`
  std::FILE* messages = stderr;  // problems, alerts, the progress bar
  std::FILE* input = stdin;      // the user's answers under kAsk
  RunLedger ledger = RunLedger::kBatch;  // how the plug-in's ledger query is answered
  // Worker processes for the calls (payroll/run_jobs.h); the stored run is
  // the same for any number. Under kAsk the run keeps to one process, since
  // only it can ask the user.
  int jobs = 1;
};

// Runs `options.period` on `db`, which must be open for writing unless
// dry_run. Returns the summary of a completed run.
//
// Throws Error: kBadInput when the period is unknown or posted, or when
// the input has problems (each is written to `messages` first, naming the
// table, key, column and problem) and skip_invalid is off or the problem is
// the period's own; other kinds when the database fails. Then nothing is
// written. Under kStop, or when the user answers stop, a failed ledger query
// writes the stop message's text and the statement to `messages`, rolls
// back and ends the process with exit code 3.
RunSummary RunPeriod(Database& db, const RunOptions& options);

}  // namespace pgksi::payroll

#endif  // PGKSI_PAYROLL_RUN_H_
