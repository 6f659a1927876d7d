/*
 * Feeds batches of loans to the call step until a batch comes back empty, a call stops or an
 * exception leaves the loop.
 */
#include "call/call_loans.h"

#include "base/utf8.h"

namespace pgksi::payroll {

std::optional<CallStop> CallLoans(CallStep& step, const NextLoanBatch& next, bool skip_invalid,
                                  const CalledLoans& told) {
  // Kept across batches, so a bad loan also holds back those of later batches.
  bool refusing = false;
  std::vector<LoanCase> batch;
  for (;;) {
    next(batch);
    if (batch.empty()) return std::nullopt;
    for (const LoanCase& loan : batch) {
      if (told.next) told.next(loan);
      if (!loan.problems.empty() || refusing) {
        if (!loan.problems.empty() && !skip_invalid) refusing = true;
        told.seen(loan, nullptr);
        continue;
      }
      const CallResult result = step.Call(loan.host, loan.ledger_whole);
      if (result.host_failed) throw CallFailure(Quoted(loan.n_prestamo));
      if (result.stopped) {
        // This loan gets no seen, nor its batch a batch_seen.
        return CallStop{loan.n_prestamo, result.alert.value_or(""), step.last_statement()};
      }
      told.seen(loan, &result);
    }
    if (told.batch_seen) told.batch_seen();
  }
}

}  // namespace pgksi::payroll
