// workers/jobs.h: the calls of a run spread over worker processes.
//
// `pgksi run --jobs N` splits the period's loans, in the order of
// N_PRESTAMO, into chunks of about the same size (up to 16 a worker) and
// deals them out in turn to N worker processes. Each worker opens the
// database on its own connection, reads its chunks in one read transaction
// and calls the plug-in for their loans with its own host and its own
// result queue (each process has one), writing each chunk's outcomes into a
// file of its own and telling the parent when it is complete. The parent
// takes the chunks in order, so the loans in the order of a run in one
// process, and stores them in its one write transaction while the workers go
// on: the stored run is the same as with one process.
//
// What crosses between them is in the layout of workers/wire.h: the parent
// writes each worker's chunk instructions to its standard input, the worker
// writes the outcome records of each chunk into the chunk's file and, when
// the file is complete, the chunk's number to its standard output. The
// parent checks each stream's version and reports a garbled one as an Error.
//
// The database is in WAL mode while the workers read (the parent switches
// it, and back when the run is over): a worker's read transaction sees the
// database as it was committed before the run, whatever the parent has
// written since. Workers die with the parent (PR_SET_PDEATHSIG), so a killed
// run leaves nothing running and nothing committed.
#ifndef PGKSI_WORKERS_JOBS_H_
#define PGKSI_WORKERS_JOBS_H_

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "input/loan_reader.h"
#include "call/call_step.h"
#include "workers/wire.h"
#include "workers/worker.h"

namespace pgksi::payroll {

class RunJobs {
 public:
  // Starts `jobs` workers over the loans of `period` (read from `reader`,
  // which runs in the caller's transaction on the database at o.db_path),
  // all of them or those of `range` (a shard of the run, or all of them
  // with their count when the caller has counted them), each running the
  // command of workers/worker.h with `o`. Throws Error when a worker cannot
  // be started. REQUIRES: jobs >= 2.
  RunJobs(LoanCaseReader& reader, const PeriodCase& period, const WorkerOptions& o, int jobs,
          const std::optional<LoanRange>& range = std::nullopt);
  // Ends the workers that are still running.
  ~RunJobs();
  RunJobs(const RunJobs &) = delete;
  RunJobs& operator=(const RunJobs &) = delete;

  // The next loan's outcome, in the order of N_PRESTAMO; false when every
  // worker is done. Sets `stop` and returns false when a worker stopped at
  // a stop message. Throws Error when a worker failed (with its message).
  bool Next(LoanOutcome& outcome, std::optional<WorkerStop>& stop);

  // The last loan of each chunk but the last, in order: ranges of about as
  // many loans each.
  const std::vector<std::optional<std::string>>& bounds() const { return bounds_; }

 private:
  struct Worker {
    pid_t pid = -1;
    std::FILE* done = nullptr;  // the numbers of the chunks it has completed
    std::optional<DoneReader> done_reader;  // reads `done`
    int said = -1;  // the read end of its standard error
    bool reaped = false;
  };
  struct Chunk {
    std::FILE* file = nullptr;  // its outcomes, written by its worker
    std::optional<OutcomeReader> reader;  // reads `file` once it is ready
    bool ready = false;
  };

  // Starts the workers, dealing out the chunks whose last loans are
  // `lasts`; throws Error when one cannot be started.
  void StartWorkers(std::vector<char*>& argv, const std::vector<std::optional<std::string>>& lasts,
                    std::size_t worker_count);
  // Kills and waits for the workers still running, closes every file.
  void EndWorkers();
  // Waits for worker `w` to end; throws Error when it did not end well.
  void Reap(Worker& w);
  // Waits until chunk `c` is complete.
  void Await(std::size_t c);

  std::vector<Worker> workers_;
  std::vector<Chunk> chunks_;
  std::size_t current_ = 0;  // the chunk being read
  std::optional<std::string> first_after_;  // the first chunk's loans come after it
  std::string chunk_folder_;  // where the chunk files are (TMPDIR, else the database's folder)
  std::vector<std::optional<std::string>> bounds_;
};

}  // namespace pgksi::payroll

#endif  // PGKSI_WORKERS_JOBS_H_
