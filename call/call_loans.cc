#include "call/call_loans.h"

#include "base/utf8.h"

namespace pgksi::payroll {

std::optional<CallStop> CallLoans(CallStep& step, const NextLoanBatch& next, bool skip_invalid,
                                  CalledLoans& seen) {
  bool refusing = false;
  std::vector<LoanCase> batch;
  for (;;) {
    next(batch);
    if (batch.empty()) return std::nullopt;
    for (const LoanCase& loan : batch) {
      seen.Next(loan);
      if (!loan.problems.empty() || refusing) {
        if (!loan.problems.empty() && !skip_invalid) refusing = true;
        seen.Seen(loan, nullptr);
        continue;
      }
      const CallResult result = step.Call(loan.host, loan.ledger_whole);
      if (result.host_failed) throw CallFailure(Quoted(loan.n_prestamo));
      if (result.stopped) {
        return CallStop{loan.n_prestamo, result.alert.value_or(""), step.last_statement()};
      }
      seen.Seen(loan, &result);
    }
    seen.BatchSeen();
  }
}

}  // namespace pgksi::payroll
