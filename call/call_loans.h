// call/call_loans.h: the loans of a run, called one after the other.
//
// A run in one process and each worker of a run with --jobs take their
// loans alike, batch by batch as they are read (input/loan_reader.h,
// input/read_ahead.h):
//   - a loan whose input has problems is not called;
//   - once there is one and bad loans refuse the run (no skip_invalid), no
//     loan after it is called either, only seen, so that every problem of
//     the period is still told;
//   - the call of every other loan is made through the call step
//     (call/call_step.h);
//   - a call that stops at the stop message of a failed ledger query ends
//     the loans there, and one whose host failed fails them (CallFailure).
// This is that loop, the one place that says so.
#ifndef PGKSI_CALL_CALL_LOANS_H_
#define PGKSI_CALL_CALL_LOANS_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "call/call_step.h"
#include "input/loan_reader.h"

namespace pgksi::payroll {

// Where the calls stopped: at the stop message of the failed ledger query
// of a loan.
struct CallStop {
  std::string n_prestamo;  // UTF-8
  std::string alert;       // the stop message, host text
  std::string statement;   // the ledger statement that failed, host text
};

// What the loop tells its caller, loan by loan in their order. Each may
// throw, which ends the loop; `next` and `batch_seen` may be left empty.
struct CalledLoans {
  // Before `loan` is looked at.
  std::function<void(const LoanCase& loan)> next;
  // `loan` was called and did `result`, or (`result` null) was not called:
  // its problems keep it out, or an earlier loan's refuse the run.
  std::function<void(const LoanCase& loan, const CallResult* result)> seen;
  // A batch of loans has been seen.
  std::function<void()> batch_seen;
};

// Gives the next batch of loans in `batch`; an empty one ends the loans.
using NextLoanBatch = std::function<void(std::vector<LoanCase>& batch)>;

// Calls the loans that `next` gives through `step`, as above, telling
// `seen`. Returns where a call stopped at a stop message (the loans after
// it are not looked at), or none when every loan was seen. Throws
// CallFailure, naming the loan, when a call's host failed.
std::optional<CallStop> CallLoans(CallStep& step, const NextLoanBatch& next, bool skip_invalid,
                                  const CalledLoans& told);

}  // namespace pgksi::payroll

#endif  // PGKSI_CALL_CALL_LOANS_H_
