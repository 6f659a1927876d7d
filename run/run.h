// run/run.h: `pgksi run`, one payroll period through the plug-in.
//
// A run calls PGKSI once for every loan of the period's payroll type, in the
// order of N_PRESTAMO, and stores what the calls did in one write
// transaction (run/run_store.h). It reads each loan once, with the rows
// it needs, checks them (input/loan_reader.h) and calls the plug-in for it:
// by default one bad value refuses the run (the loans after it are still
// checked, so that every problem is told) and the transaction is rolled
// back, so nothing is written; with skip_invalid the loans with bad values
// are left out and listed. The run decides nothing of how it is shown:
// progress, messages, the CSV of its rows and the answer at a failed ledger
// query are its observer's, which the command line provides.
//
// Nothing of a run is stored before its transaction commits at the end. A
// run that fails, is stopped at a stop message or is killed leaves the
// database as it was, and can simply be repeated. Running a period again
// replaces its earlier results, unless the period is posted.
#ifndef PGKSI_RUN_RUN_H_
#define PGKSI_RUN_RUN_H_

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "call/call_loans.h"
#include "call/plugin.h"
#include "input/loan_reader.h"
#include "call/call_step.h"
#include "run/shard_run.h"
#include "run/summary.h"

namespace pgksi::payroll {

class Database;
struct Actor;

// What happens when the plug-in's ledger query fails and it shows its stop
// message.
enum class QueryErrorPolicy {
  kStop,      // end the run at once: nothing is stored (RunOutcome::stopped)
  kContinue,  // go on; the loan's capital is then bounded without the ledger
  kAsk,       // ask the observer at each failure
};

// What a run tells its caller as it goes, and asks of it: the command line
// draws the progress, prints the messages, writes the CSV and asks the user.
// Every method has a default that does nothing (or stops).
class RunObserver {
 public:
  virtual ~RunObserver() = default;

  // The run has begun: its period is known and `total` loans are to be seen.
  // May throw Error (the run then stores nothing).
  virtual void Started(const RunSummary& /*summary*/, std::int64_t /*total*/) {}
  // `seen` loans of the period have been seen so far.
  virtual void Progress(std::int64_t /*seen*/) {}
  // A problem, an alert the run went past, or a note: one line of text.
  virtual void Message(const std::string& /*text*/) {}
  // What the call did for `loan`, in the order of the run, once the loan is
  // accounted; may throw Error.
  virtual void Called(const std::string& /*period*/, const LoanCase& /*loan*/,
                      const CallResult& /*result*/) {}
  // Before the run commits: may throw Error, and nothing is then stored.
  virtual void Finishing() {}
  // The run is stored.
  virtual void Stored() {}
  // Under kAsk: the answer at the failed ledger query of `loan` (UTF-8;
  // statement and errors are host texts).
  virtual standin::AlertPolicy AskAtFailedQuery(const std::string& /*loan*/,
                                                std::string_view /*statement*/,
                                                std::string_view /*error*/,
                                                std::string_view /*driver_error*/) {
    return standin::AlertPolicy::kStop;
  }
};

struct RunOptions {
  std::string period;          // CPR.CODIGO
  EntryPoint pgksi = nullptr;  // the plug-in's PGKSI
  std::string plugin_path;     // where it was loaded from, for the RUN row
  bool dry_run = false;        // calculate, but write nothing
  bool skip_invalid = false;   // leave out loans with bad input
  QueryErrorPolicy on_query_error = QueryErrorPolicy::kStop;
  LedgerSource ledger = LedgerSource::kBatch;  // how the plug-in's ledger query is answered
  // Worker processes for the calls (workers/jobs.h); the stored run is the
  // same for any number. Under kAsk the run keeps to one process, since only
  // it can ask the user.
  int jobs = 1;
  // One shard of the run (run/shard_run.h): its range of the loans, in a
  // transaction of its own, joining the run that the period's other shards
  // make. None: the whole period in one transaction.
  std::optional<ShardSpec> shard;
  // With `shard`: begin a new run of the period even when its newest run
  // has as many shards and read the payroll as it is now (a rerun in
  // shards; the other shards then join the new run).
  bool new_run = false;
  RunObserver* observer = nullptr;  // none: a run that tells nothing
  // Who runs the period (store/actor.h): a run that writes is recorded in
  // the audit (store/audit.h), stored or not, and the shard it stores
  // records them as its runner. None: not audited, and the shard's runner
  // unknown.
  const Actor* actor = nullptr;
  std::FILE* messages = stderr;     // where the journal mode's warnings go
};

// Where a run stopped at the stop message of a failed ledger query.
using RunStop = CallStop;

// What became of a run: its summary, or where it stopped (nothing stored).
struct RunOutcome {
  RunSummary summary;
  std::optional<RunStop> stopped;
};

// Runs `options.period` on `db`, which must be open for writing unless
// dry_run, and returns the summary of a completed run, or where it stopped.
//
// Throws Error: kBadInput when the period is unknown or posted, or when
// the input has problems (each is told to the observer first, naming the
// table, key, column and problem) and skip_invalid is off or the problem is
// the period's own; other kinds when the database fails. Then nothing is
// written. Under kStop, or when the observer answers stop, a failed ledger
// query ends the run with RunOutcome::stopped, and nothing is written. A
// shard of a run first commits the run's RUN row when it begins a new run
// (run/shard_run.h); it throws Error(kBadInput) when the shard is committed
// already, by an earlier command or by another engine at the same time.
RunOutcome RunPeriod(Database& db, const RunOptions& options);

}  // namespace pgksi::payroll

#endif  // PGKSI_RUN_RUN_H_
