// call/host_fill.h: the calling thread's host filled from a loan model.
#ifndef PGKSI_CALL_HOST_FILL_H_
#define PGKSI_CALL_HOST_FILL_H_

#include "model/loan.h"
#include "standin/host.h"

namespace pgksi::payroll {

// Fills the calling thread's ThreadHost with the parts of a loan that do not
// depend on the ledger: the four record buffers (the ledger and trace
// records zeroed), an empty trace, a cleared runtime (alert, clipboard, last
// error) and the balances and variables of its MemoryCalcLibrary. Leaves the
// ledger, the calculation library in use, the alert policy, the log and the
// result queue as they are. Every front end (a run, its workers, `pgksi
// eval`) fills the host for a loan with it, so that they set it up alike.
void FillHost(const Loan& loan);

// The stand-in host's alert policy for the answer `answer`.
inline standin::AlertPolicy HostAlertPolicy(AlertAnswer answer) {
  return answer == AlertAnswer::kStop ? standin::AlertPolicy::kStop
                                      : standin::AlertPolicy::kContinue;
}

}  // namespace pgksi::payroll

#endif  // PGKSI_CALL_HOST_FILL_H_
