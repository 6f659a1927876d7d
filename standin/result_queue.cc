#include <atomic>
#include <mutex>
#include <thread>

#include "host/records.h"
#include "standin/host.h"

namespace pgksi::standin {

std::string ResultEntry::concept_code() const {
  return std::string(records::ReadText(bytes.data(), records::tab_n::Concepto));
}

double ResultEntry::amount() const { return records::ReadReal(bytes.data(), records::tab_n::Valor); }

namespace {

// A lock that waits by spinning, then by yielding. What it guards is held
// for a few dozen instructions (the plug-in's two stores between
// ResultBuffer() and AppendResult(), an append, the take of a call's rows)
// many times per loan, by as many threads as there are cores: a waiter that
// went to sleep in the kernel and was woken again would cost far more than
// the wait itself.
class SpinLock {
 public:
  void lock() noexcept {
    for (int spins = 0; locked_.exchange(true, std::memory_order_acquire); ++spins) {
      while (locked_.load(std::memory_order_relaxed)) {
        if (++spins > kSpinsBeforeYield) std::this_thread::yield();
      }
    }
  }
  void unlock() noexcept { locked_.store(false, std::memory_order_release); }

 private:
  static constexpr int kSpinsBeforeYield = 200;
  std::atomic<bool> locked_{false};
};

// Under serialized appends, the entries that this thread appended and has
// not taken yet. Kept with the thread rather than in the shared entries: an
// append then touches nothing shared but the buffer, and a thread takes its
// own rows without the lock. (One queue per process: Process().)
thread_local std::vector<ResultEntry> appended_here;

}  // namespace

// The lock of serialized appends. `owner` is the thread that holds `mutex`
// between its ResultBuffer() and its AppendResult(); only that thread stores
// its own id there, so a thread that reads its own id holds the lock.
struct ResultQueue::Lock {
  std::atomic<bool> serialized{false};
  SpinLock mutex;
  std::atomic<std::thread::id> owner{};

  bool HeldHere() const {
    return owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }
};

ResultQueue::ResultQueue() : lock_(std::make_unique<Lock>()) {}
ResultQueue::~ResultQueue() = default;

ResultQueue& ResultQueue::Process() {
  static ResultQueue queue;
  return queue;
}

unsigned char* ResultQueue::buffer() { return buffer_.data(); }

std::size_t ResultQueue::size() const { return entries_.size(); }

const std::vector<ResultEntry>& ResultQueue::entries() const { return entries_; }

std::vector<ResultEntry> ResultQueue::TakeAll() {
  std::vector<ResultEntry> taken;
  taken.swap(entries_);
  appenders_.clear();
  return taken;
}

void ResultQueue::Clear() {
  entries_.clear();
  appenders_.clear();
}

// Under serialized appends a thread's entries are its own (appended_here):
// taken without the lock. Otherwise no call appends meanwhile, and the
// thread's entries are picked out of the shared ones.
std::vector<ResultEntry> ResultQueue::TakeAppendedHere() {
  std::vector<ResultEntry> taken;
  taken.swap(appended_here);
  if (lock_->serialized.load(std::memory_order_acquire)) return taken;
  const std::thread::id here = std::this_thread::get_id();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (appenders_[i] == here) {
      taken.push_back(entries_[i]);
    } else {
      entries_[kept] = entries_[i];
      appenders_[kept] = appenders_[i];
      ++kept;
    }
  }
  entries_.resize(kept);
  appenders_.resize(kept);
  return taken;
}

void ResultQueue::set_serialized_appends(bool on) {
  lock_->serialized.store(on, std::memory_order_release);
}

bool ResultQueue::serialized_appends() const {
  return lock_->serialized.load(std::memory_order_acquire);
}

unsigned char* ResultQueue::AcquireBuffer() {
  Lock& l = *lock_;
  if (l.serialized.load(std::memory_order_acquire) && !l.HeldHere()) {
    l.mutex.lock();
    l.owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  return buffer_.data();
}

// The whole buffer, the host's bytes 5 to 12 included; the buffer keeps its
// contents for the next row. The copy is taken before the lock goes, so that
// the caller never reads an entry that another thread's append may move.
ResultEntry ResultQueue::Append() {
  Lock& l = *lock_;
  std::unique_lock<SpinLock> guard;  // released on return, or if the append throws
  if (l.HeldHere()) {
    l.owner.store(std::thread::id(), std::memory_order_relaxed);
    guard = std::unique_lock<SpinLock>(l.mutex, std::adopt_lock);
  } else if (l.serialized.load(std::memory_order_acquire)) {
    guard = std::unique_lock<SpinLock>(l.mutex);
  }
  ResultEntry entry{buffer_};
  if (guard.owns_lock()) {
    // The buffer is copied: the lock is not needed for the thread's own
    // list, and the next thread's store may begin.
    guard.unlock();
    appended_here.push_back(entry);
    return entry;
  }
  entries_.push_back(entry);
  try {
    appenders_.push_back(std::this_thread::get_id());
  } catch (...) {
    entries_.pop_back();
    throw;
  }
  return entry;
}

}  // namespace pgksi::standin
