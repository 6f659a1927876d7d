// input/read_ahead.h: a run's loans read on connections and threads of
// their own, a few batches ahead of the calls.
//
// A run reads each batch of loans with its ledger rows
// (LoanCaseReader::NextLoans), then calls and stores them; reading is about
// half of its work. ReadAhead reads the next batches while the run calls
// and stores the one before, and hands them over in order: the same batches
// that NextLoans would give, range after range (a run in one process reads
// one range, a worker the ranges of its chunks):
//
//   ReadAhead ahead(db.path(), period, {range}, kBatch, 2);
//   for (;;) {
//     ahead.Next(batch);
//     if (batch.empty()) break;  // the end of the range
//     ...
//   }
//
// With several readers, each on a connection and thread of its own, reader
// r reads the batches r, r + readers, r + 2 * readers, ... of each range,
// finding where each begins by skipping the loans of the others' batches in
// the order of NextLoans (LoanCaseReader::LoanAfter), and Next takes them in
// turn. Each reader holds at most kBatchesAhead batches beside the one
// being called, so memory does not grow with the number of loans.
//
// Its connections must read what the run's transaction reads. They do so
// while the run holds a write transaction of a backend that keeps other
// writers out of it (store/database.h WritersExcludeOneAnother): what is
// committed cannot change until the run commits, which it does only once
// the reading has ended (its workers' readings too). On a server, where
// other writers commit meanwhile, they read in the snapshot that the run's
// transaction exports (store/database.h ExportSnapshot) as it begins to
// read, which the run's own reads would have seen. What the run writes
// meanwhile (its own rows, and the MSP fields of loans it has called) is of
// no loan still to be read: MSP holds each N_PRESTAMO once and NextLoans
// gives each loan once.
#ifndef PGKSI_INPUT_READ_AHEAD_H_
#define PGKSI_INPUT_READ_AHEAD_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "input/loan_reader.h"

namespace pgksi::payroll {

class ReadAhead {
 public:
  // Batches a reader holds read and waiting at most, unless told.
  static constexpr std::size_t kBatchesAhead = 2;

  // Begins to read the loans of `period` in each of `ranges` in turn (a
  // LoanRange{} holds them all; its count is not looked at) from the
  // database at `path`, `batch_size` loans a batch, with their ledger rows
  // (a copy of `period` is read with), on `readers` connections and threads.
  // Each reader holds up to `ahead` batches read and waiting, and reads in
  // the snapshot `snapshot` when it is not "" (ExportSnapshot of the run's
  // transaction). REQUIRES: a write transaction held as above until the
  // ReadAhead is gone; batch_size >= 1; readers >= 1; ahead >= 1.
  ReadAhead(const std::string& path, const PeriodCase& period, std::vector<LoanRange> ranges,
            std::size_t batch_size, std::size_t readers = 1, std::size_t ahead = kBatchesAhead,
            std::string snapshot = "");
  // Stops the reading (after the statements of the batches under way) and
  // closes its connections.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next batch, as LoanCaseReader::NextLoans gives it: empty at the end
  // of each range, and after the last. Waits for it when it is not read yet.
  // Throws what the reading threw (an Error when the database failed, with
  // its message), at the batch where it failed.
  void Next(std::vector<LoanCase>& batch);

 private:
  struct Reader {
    // Batches in the order read; an empty one ends a range.
    std::deque<std::vector<LoanCase>> ready;
    bool done = false;           // nothing more comes after `ready`...
    std::exception_ptr failed;   // ...but this, when set
    std::thread thread;
  };

  void Read(std::size_t index, std::string path, std::vector<LoanRange> ranges,
            std::size_t batch_size);
  // Takes the next batch of reader `r`, waiting for it; an empty one when
  // the reader is done. Rethrows what it threw once its batches are taken.
  std::vector<LoanCase> Take(std::unique_lock<std::mutex>& lock, Reader& r);

  const PeriodCase period_;  // its own, as the caller's changes
  const std::size_t ahead_;
  const std::string snapshot_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<LoanCase>> spare_;  // handed back, for their memory
  bool stopping_ = false;                     // the caller has gone
  std::size_t turn_ = 0;                      // the reader of the next batch
  std::vector<Reader> readers_;               // last: its threads use the above
};

}  // namespace pgksi::payroll

#endif  // PGKSI_INPUT_READ_AHEAD_H_
