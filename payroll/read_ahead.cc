#include "payroll/read_ahead.h"

#include <utility>

#include "store/database.h"

namespace pgksi::payroll {

ReadAhead::ReadAhead(const std::string& path, const PeriodCase& period,
                     std::vector<LoanRange> ranges, std::size_t batch_size)
    : period_(period), thread_(&ReadAhead::Read, this, path, std::move(ranges), batch_size) {}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ReadAhead::Next(std::vector<LoanCase>& batch) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The batch called last goes back to be read over, so that the reading
  // reuses its buffers (and frees what it does not reuse in its own thread).
  if (batch.capacity() > 0 && spare_.size() <= kBatchesAhead) spare_.push_back(std::move(batch));
  batch.clear();
  changed_.notify_all();
  changed_.wait(lock, [this] { return !ready_.empty() || ended_; });
  if (!ready_.empty()) {
    batch = std::move(ready_.front());
    ready_.pop_front();
    changed_.notify_all();
    return;
  }
  if (failed_) std::rethrow_exception(failed_);
}

void ReadAhead::Read(std::string path, std::vector<LoanRange> ranges, std::size_t batch_size) {
  try {
    Database db = Database::Open(path, {.mode = OpenMode::kRead});
    Transaction transaction(db, Transaction::Kind::kRead);
    LoanCaseReader reader(db);
    std::vector<LoanCase> batch;
    for (LoanRange& range : ranges) {
      reader.SetRange(std::move(range.after), std::move(range.last));
      for (bool end = false; !end;) {
        {
          std::unique_lock<std::mutex> lock(mutex_);
          changed_.wait(lock, [this] { return ready_.size() < kBatchesAhead || stopping_; });
          if (stopping_) return;
          if (!spare_.empty()) {
            batch = std::move(spare_.back());
            spare_.pop_back();
          }
        }
        reader.NextLoans(period_, /*ledger=*/true, batch_size, batch);
        end = batch.empty();
        {
          std::lock_guard<std::mutex> lock(mutex_);
          ready_.push_back(std::move(batch));
        }
        changed_.notify_all();
        batch = {};
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      failed_ = std::current_exception();
      ended_ = true;
    }
    changed_.notify_all();
  }
}

}  // namespace pgksi::payroll
