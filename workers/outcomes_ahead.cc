/*
 * Passes outcomes from a reading thread to the run through a ring of blocks. Read fills a block
 * and counts it in filled_; Next hands out its outcomes, then counts it in taken_. The mutex
 * guards these counters, which decide whose turn a block is, so its contents are used unlocked.
 */
#include "workers/outcomes_ahead.h"

namespace pgksi::payroll {

// thread_ is declared last, so Read starts with the other members built.
OutcomesAhead::OutcomesAhead(RunJobs& jobs) : jobs_(jobs), thread_([this] { Read(); }) {}

OutcomesAhead::~OutcomesAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  jobs_.Cancel();
  thread_.join();
}

void OutcomesAhead::Read() {
  for (std::size_t n = 0;; ++n) {
    {
      // Block n goes where block n - kBlocks was, once the run has taken it.
      std::unique_lock<std::mutex> lock(mutex_);
      // With taken_ at 0, blocks 0 to 2 fill and block 3 waits until taken_ is 1.
      changed_.wait(lock, [&] { return stopping_ || n < taken_ + kBlocks; });
      if (stopping_) return;
    }
    Block& b = blocks_[n % kBlocks];
    b.size = 0;
    b.last = false;
    b.stop.reset();
    b.failed = nullptr;
    try {
      while (b.size < kBlock) {
        if (!jobs_.Next(b.outcomes[b.size], b.stop)) {
          b.last = true;
          break;
        }
        // Counted only after a successful read, so outcomes before a throw are still delivered.
        ++b.size;
      }
    } catch (...) {
      b.failed = std::current_exception();
      b.last = true;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++filled_;
    }
    changed_.notify_all();
    if (b.last) return;
  }
}

bool OutcomesAhead::Next(const LoanOutcome*& outcome, std::optional<WorkerStop>& stop) {
  for (;;) {
    if (taking_) {
      Block& b = blocks_[taken_ % kBlocks];
      if (at_ < b.size) {
        outcome = &b.outcomes[at_++];
        return true;
      }
      // The last block stays taken, so a further call ends or throws the same way.
      if (b.last) {
        if (b.failed) std::rethrow_exception(b.failed);
        stop = b.stop;
        return false;
      }
      // Done with it: the thread may fill it again.
      {
        std::lock_guard<std::mutex> lock(mutex_);
        taking_ = false;
        ++taken_;
      }
      changed_.notify_all();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return filled_ > taken_; });
    taking_ = true;
    at_ = 0;
  }
}

}  // namespace pgksi::payroll
