// payroll/read_ahead.h: a run's loans read on a connection and a thread of
// their own, a few batches ahead of the calls.
//
// A run reads each batch of loans with its ledger rows
// (LoanCaseReader::NextLoans), then calls and stores them; reading is about
// half of its work. ReadAhead reads the next batches while the run calls
// and stores the one before, and hands them over in the order read, the
// same batches that NextLoans would give, range after range (a run in one
// process reads one range, a worker the ranges of its chunks):
//
//   ReadAhead ahead(db.path(), period, {range}, kBatch);
//   for (;;) {
//     ahead.Next(batch);
//     if (batch.empty()) break;  // the end of the range
//     ...
//   }
//
// It holds at most kBatchesAhead batches beside the one being called, so
// its memory does not grow with the number of loans.
//
// Its connection must read what the run's transaction reads. It does so
// while the run holds a write transaction of a backend that keeps other
// writers out of it (store/database.h WritersExcludeOneAnother): what is
// committed cannot change until the run commits, which it does only once
// the reading has ended (its workers' readings too). What the run writes
// meanwhile (its own rows, and the MSP fields of loans it has called) is of
// no loan still to be read: MSP holds each N_PRESTAMO once and NextLoans
// gives each loan once.
#ifndef PGKSI_PAYROLL_READ_AHEAD_H_
#define PGKSI_PAYROLL_READ_AHEAD_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "payroll/loan_reader.h"

namespace pgksi::payroll {

class ReadAhead {
 public:
  // Batches read and waiting at most, beside the one the caller holds.
  static constexpr std::size_t kBatchesAhead = 2;

  // Begins to read the loans of `period` in each of `ranges` in turn (a
  // LoanRange{} holds them all; its count is not looked at) from the
  // database at `path`, `batch_size` loans a batch, with their ledger rows
  // (a copy of `period` is read with). REQUIRES: a write transaction held
  // as above until the ReadAhead is gone.
  ReadAhead(const std::string& path, const PeriodCase& period, std::vector<LoanRange> ranges,
            std::size_t batch_size);
  // Stops the reading (after the statement of the batch under way) and
  // closes its connection.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next batch, as LoanCaseReader::NextLoans gives it: empty at the end
  // of each range, and after the last. Waits for it when it is not read yet.
  // Throws what the reading threw (an Error when the database failed, with
  // its message), at the batch where it failed.
  void Next(std::vector<LoanCase>& batch);

 private:
  void Read(std::string path, std::vector<LoanRange> ranges, std::size_t batch_size);

  const PeriodCase period_;  // its own, as the caller's changes
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<LoanCase>> ready_;  // in the order read; empty: a range's end
  std::vector<std::vector<LoanCase>> spare_;  // handed back, for their memory
  bool ended_ = false;                        // no batch comes after ready_
  bool stopping_ = false;                     // the caller has gone
  std::exception_ptr failed_;                 // after ready_, when set
  std::thread thread_;
};

}  // namespace pgksi::payroll

#endif  // PGKSI_PAYROLL_READ_AHEAD_H_
