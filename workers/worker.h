// workers/worker.h: one worker process of `pgksi run --jobs N`.
//
// A worker (the hidden command `pgksi run-worker`, started by RunJobs,
// workers/jobs.h) reads its range of the period's loans in a read
// transaction of its own, calls the plug-in for each good one as a run in
// one process does, and writes each loan's outcome into the file of its
// chunk, for the parent to store. It writes nothing to the database. What it reads and writes is in the layout
// of workers/wire.h.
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

struct WorkerOptions {
  std::string db_path;
  std::string period;
  payroll::EntryPoint pgksi = nullptr;  // in the worker: the plug-in it loaded
  std::string plugin_path;           // in the parent: the plug-in the worker loads
  bool skip_invalid = false;
  bool continue_on_query_error = false;  // else stop at a failed ledger query
  LedgerSource ledger = LedgerSource::kBatch;
  // Whether the worker reads its loans on a thread and connection of their
  // own (input/read_ahead.h): where the run holds a write transaction
  // that keeps other writers out, so that every connection reads the state
  // that the worker's does.
  bool read_ahead = false;
};

// Runs the worker; returns its exit code (0 also when it sent an error or a
// stop record: the parent reports those). Its chunks come on standard input
// as the chunk instructions of workers/wire.h: for each its number, the file
// descriptor to write its outcome records to and its range. When a chunk's
// file is complete it writes the chunk's number to standard output (the
// chunk-done numbers of workers/wire.h). Bad instructions are told on
// standard error and end it with exit code 1.
int RunWorker(const WorkerOptions& options);

}  // namespace pgksi::payroll

#endif  // PGKSI_WORKERS_WORKER_H_
