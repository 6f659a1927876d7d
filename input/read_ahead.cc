#include "input/read_ahead.h"

#include <optional>
#include <utility>

#include "base/error.h"
#include "store/database.h"

namespace pgksi::payroll {

ReadAhead::ReadAhead(const std::string& path, const PeriodCase& period,
                     std::vector<LoanRange> ranges, std::size_t batch_size, std::size_t readers,
                     std::size_t ahead, std::string snapshot)
    : period_(period), ahead_(ahead), snapshot_(std::move(snapshot)), readers_(readers) {
  try {
    for (std::size_t r = 0; r < readers; ++r) {
      readers_[r].thread = std::thread(&ReadAhead::Read, this, r, path, ranges, batch_size);
    }
  } catch (...) {
    // No thread left behind, running or joinable, when a later one cannot
    // start.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (Reader& r : readers_) {
      if (r.thread.joinable()) r.thread.join();
    }
    throw;
  }
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (Reader& r : readers_) r.thread.join();
}

std::vector<LoanCase> ReadAhead::Take(std::unique_lock<std::mutex>& lock, Reader& r) {
  changed_.wait(lock, [&r] { return !r.ready.empty() || r.done; });
  if (r.ready.empty()) {
    if (r.failed) std::rethrow_exception(r.failed);
    return {};
  }
  std::vector<LoanCase> batch = std::move(r.ready.front());
  r.ready.pop_front();
  changed_.notify_all();
  return batch;
}

void ReadAhead::Next(std::vector<LoanCase>& batch) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The batch called last goes back to be read over, so that the reading
  // reuses its buffers (and frees what it does not reuse in its own thread).
  if (batch.capacity() > 0 && spare_.size() <= ahead_ * readers_.size()) {
    spare_.push_back(std::move(batch));
    changed_.notify_all();
  }
  batch = Take(lock, readers_[turn_]);
  if (!batch.empty()) {
    turn_ = (turn_ + 1) % readers_.size();
    return;
  }
  // The end of the range: each other reader's next is its own end of it,
  // as the loans after an empty batch are none.
  for (std::size_t r = 0; r < readers_.size(); ++r) {
    if (r == turn_) continue;
    if (!Take(lock, readers_[r]).empty()) {
      throw Error(ErrorKind::kFailure,
                  "the loans read ahead of the run came out of order (reader " +
                      std::to_string(r) + " of " + std::to_string(readers_.size()) +
                      " had a batch after the end of the range); nothing was stored");
    }
  }
  turn_ = 0;
}

void ReadAhead::Read(std::size_t index, std::string path, std::vector<LoanRange> ranges,
                     std::size_t batch_size) {
  Reader& me = readers_[index];
  const std::size_t readers = readers_.size();
  // Hands `batch` over (an empty one ends a range).
  auto hand_over = [&](std::vector<LoanCase> batch) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      me.ready.push_back(std::move(batch));
    }
    changed_.notify_all();
  };
  try {
    Database db = Database::Open(path, {.mode = OpenMode::kRead});
    if (!snapshot_.empty()) ReadInSnapshot(db, snapshot_);
    Transaction transaction(db, Transaction::Kind::kRead);
    LoanCaseReader reader(db);
    std::vector<LoanCase> batch;
    for (LoanRange& range : ranges) {
      // This reader's first batch of the range is its index-th: it begins
      // after the loans of the batches before it.
      std::optional<std::string> after = range.after;
      bool more = true;
      if (index > 0) {
        after = reader.LoanAfter(period_, range.after,
                                 static_cast<std::int64_t>(index * batch_size) - 1);
        more = after.has_value();
      }
      reader.SetRange(after, range.last);
      while (more) {
        {
          std::unique_lock<std::mutex> lock(mutex_);
          changed_.wait(lock, [&] { return me.ready.size() < ahead_ || stopping_; });
          if (stopping_) return;
          if (!spare_.empty()) {
            batch = std::move(spare_.back());
            spare_.pop_back();
          }
        }
        // One reader goes on from its last batch; several skip each other's.
        if (readers > 1) reader.SetRange(after, range.last);
        reader.NextLoans(period_, /*ledger=*/true, batch_size, batch);
        if (batch.empty()) break;
        more = batch.size() == batch_size;  // a short batch holds the last loans
        hand_over(std::move(batch));
        batch = {};
        if (more && readers > 1) {
          after = reader.LoanAfter(period_, after,
                                   static_cast<std::int64_t>(readers * batch_size) - 1);
          more = after.has_value();
        }
      }
      hand_over({});  // the end of the range
    }
    std::lock_guard<std::mutex> lock(mutex_);
    me.done = true;
  } catch (...) {
    // Told without allocating: what failed may be memory.
    std::lock_guard<std::mutex> lock(mutex_);
    me.failed = std::current_exception();
    me.done = true;
  }
  changed_.notify_all();
}

}  // namespace pgksi::payroll
