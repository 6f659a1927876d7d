// workers/worker.h: one worker process of `pgksi run --jobs N`.
//
// A worker (the hidden command `pgksi run-worker`, started by RunJobs,
// workers/jobs.h) reads its range of the period's loans in a read
// transaction of its own, calls the plug-in for each good one as a run in
// one process does, and writes each loan's outcome to its standard output
// in the binary records below, for the parent to store. It writes nothing
// to the database.
#ifndef PGKSI_WORKERS_WORKER_H_
#define PGKSI_WORKERS_WORKER_H_

#include <optional>
#include <string>
#include <string_view>

#include "call/plugin.h"
#include "call/call_step.h"

namespace pgksi::payroll {

// The name of the hidden command that runs a worker.
inline constexpr std::string_view kWorkerCommand = "run-worker";

// The records, each starting with its kind. Texts are a 32-bit length and
// the bytes; numbers are in the machine's own form (parent and worker are
// the same program on the same machine).
enum OutcomeKind : unsigned char {
  kOutcomeLoan = 'L',   // N_PRESTAMO, EMPLEADO, problems, called?, what the call did
  kOutcomeEnd = 'E',    // the range is done
  kOutcomeStop = 'S',   // stopped at a stop message: N_PRESTAMO, alert, statement
  kOutcomeError = 'X',  // failed: ErrorKind, message
};

struct WorkerOptions {
  std::string db_path;
  std::string period;
  payroll::EntryPoint pgksi = nullptr;  // in the worker: the plug-in it loaded
  std::string plugin_path;           // in the parent: the plug-in the worker loads
  bool skip_invalid = false;
  bool continue_on_query_error = false;  // else stop at a failed ledger query
  RunLedger ledger = RunLedger::kBatch;
};

// Runs the worker; returns its exit code (0 also when it sent an error or a
// stop record: the parent reports those). Its chunks come on standard input:
// their count, then for each the file descriptor to write its outcomes to
// and its range (a flag and the loan after which it starts, a flag and its
// last loan). After each chunk it writes the chunk's number (32 bits) to
// standard output.
int RunWorker(const WorkerOptions& options);

}  // namespace pgksi::payroll

#endif  // PGKSI_WORKERS_WORKER_H_
