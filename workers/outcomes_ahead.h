// workers/outcomes_ahead.h: the outcomes of a run's workers read on a thread
// of their own, ahead of the run that stores them.
//
// With workers (RunJobs) the run in the parent is the one writer of the
// database: it reads each loan's outcome from its worker's file and stores
// its rows, one after the other, and once the workers are ahead the run is
// bound by that one thread. Reading and decoding the outcomes was about a
// tenth of it; here a thread of its own does it, a block of loans ahead, so
// that the run's thread only accounts for the loans and stores them. The
// outcomes come in the same order, with the same stop and the same
// failures, at the same place.
#ifndef PGKSI_WORKERS_OUTCOMES_AHEAD_H_
#define PGKSI_WORKERS_OUTCOMES_AHEAD_H_

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "workers/jobs.h"

namespace pgksi::payroll {

class OutcomesAhead {
 public:
  // Loans a block, and blocks read ahead at most.
  static constexpr std::size_t kBlock = 256;
  static constexpr std::size_t kBlocks = 3;

  // Begins to read `jobs`' outcomes. REQUIRES: `jobs` outlives this, and
  // no one else calls its Next meanwhile.
  explicit OutcomesAhead(RunJobs& jobs);
  // Stops the reading (RunJobs::Cancel) and waits for its thread.
  ~OutcomesAhead();
  OutcomesAhead(const OutcomesAhead&) = delete;
  OutcomesAhead& operator=(const OutcomesAhead&) = delete;

  // As RunJobs::Next: the next loan's outcome, valid until the next call;
  // false at the end, with `stop` set when a worker stopped at a stop
  // message. Throws what reading the outcomes threw, where it threw it.
  bool Next(const LoanOutcome*& outcome, std::optional<WorkerStop>& stop);

 private:
  struct Block {
    std::vector<LoanOutcome> outcomes{kBlock};  // reused block after block
    std::size_t size = 0;
    bool last = false;  // the end follows its outcomes
    std::optional<WorkerStop> stop;
    std::exception_ptr failed;
  };

  void Read();

  RunJobs& jobs_;
  std::vector<Block> blocks_{kBlocks};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t filled_ = 0;     // blocks the thread has filled, in all
  std::size_t taken_ = 0;      // blocks the run has taken, in all
  bool stopping_ = false;
  std::size_t at_ = 0;         // the next outcome of the block being taken
  bool taking_ = false;        // a block is being taken
  std::thread thread_;
};

}  // namespace pgksi::payroll

#endif  // PGKSI_WORKERS_OUTCOMES_AHEAD_H_
