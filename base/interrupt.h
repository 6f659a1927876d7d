// base/interrupt.h: SIGINT and SIGTERM turned into an Error at a safe point.
//
// A command that writes in one transaction must not die inside it at a
// Ctrl-C: the transaction is to be rolled back and the connection closed
// normally, so that no journal or WAL file is left behind. While an
// InterruptHandlers lives, SIGINT and SIGTERM only note the signal; the
// engine's loops call ThrowIfInterrupted between loans or rows, a server's
// COPY looks between the pieces it sends, and every write transaction's
// commit looks once more right before it sends COMMIT; the Error unwinds
// through the transaction (which rolls back) to the command line, which
// exits with 128 + the signal's number. A signal noted after COMMIT was sent
// comes too late: the work may be stored by then, and the command ends as
// without it. A second signal while the first is being handled ends the
// process at once, as without handlers.
#ifndef PGKSI_BASE_INTERRUPT_H_
#define PGKSI_BASE_INTERRUPT_H_

#include <signal.h>

namespace pgksi::payroll {

// For its lifetime, SIGINT and SIGTERM are noted instead of ending the
// process; the handlers that were there before are put back when it goes
// away, unless the work is stored (base/work_stored.h): then they stay for
// the rest of the process, so that a signal as the command ends after its
// commit does not end it by the signal, as a failed command. Clears any signal noted before. One at a time in a process. Also
// ignores SIGXFSZ from then on, so that a write past the file-size limit
// fails as an error instead of ending the process.
class InterruptHandlers {
 public:
  InterruptHandlers();
  ~InterruptHandlers();
  InterruptHandlers(const InterruptHandlers&) = delete;
  InterruptHandlers& operator=(const InterruptHandlers&) = delete;

 private:
  struct sigaction previous_int_;
  struct sigaction previous_term_;
};

// The signal noted since the handlers were installed (SIGINT or SIGTERM),
// or 0.
int InterruptSignal();

// Throws Error of kind kInterrupted, "interrupted (SIGINT)", when a signal
// was noted; otherwise does nothing. Cheap enough to call for every loan.
void ThrowIfInterrupted();

}  // namespace pgksi::payroll

#endif  // PGKSI_BASE_INTERRUPT_H_
