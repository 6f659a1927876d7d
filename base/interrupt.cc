#include "base/interrupt.h"

#include <atomic>
#include <string>

#include "base/error.h"
#include "base/work_stored.h"

namespace pgksi::payroll {
namespace {

std::atomic<int> noted{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

// Only notes the signal; a second one ends the process the default way
// (the user who presses Ctrl-C twice does not want to wait for the unwind).
extern "C" void NoteSignal(int signal) {
  int expected = 0;
  if (!noted.compare_exchange_strong(expected, signal)) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
  }
}

}  // namespace

InterruptHandlers::InterruptHandlers() {
  noted.store(0);
  struct sigaction action {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait for a worker or for input returns with EINTR, so
  // that its loop can look at the flag.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, &previous_int_);
  sigaction(SIGTERM, &action, &previous_term_);
  // A write past the file-size limit (ulimit -f) would end the process
  // wherever it comes, after a commit as well as before; ignored, the write
  // fails with EFBIG, which SQLite reports as an I/O error: before the
  // commit it rolls the transaction back, after it a stored run is told as
  // stored. Left ignored for the rest of the process, and for the workers
  // it starts (an ignored signal stays ignored across exec).
  signal(SIGXFSZ, SIG_IGN);
}

InterruptHandlers::~InterruptHandlers() {
  // Once the work is stored, what is left of the command is its report and
  // its exit: a signal then is noted (a second one still ends the process)
  // rather than ending a command whose work is stored as if it had failed.
  if (WorkStored() != nullptr) return;
  sigaction(SIGINT, &previous_int_, nullptr);
  sigaction(SIGTERM, &previous_term_, nullptr);
}

int InterruptSignal() { return noted.load(std::memory_order_relaxed); }

void ThrowIfInterrupted() {
  const int signal = noted.load(std::memory_order_relaxed);
  if (signal == 0) return;
  const std::string name = signal == SIGINT    ? "SIGINT"
                           : signal == SIGTERM ? "SIGTERM"
                                               : "signal " + std::to_string(signal);
  throw Error(ErrorKind::kInterrupted, "interrupted (" + name + ")");
}

}  // namespace pgksi::payroll
