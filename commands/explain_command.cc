#include "commands/explain_command.h"

#include "base/error.h"
#include "commands/period_loan.h"
#include "exchange/case_reader.h"
#include "explain/observed_call.h"

namespace pgksi::payroll {

ExplainResult ExplainCommand(const ExplainRequest& request) {
  ExplainResult result;
  Loan loan;
  MoneyFormat money;  // a case: 2 decimals, no currency
  if (request.case_json) {
    loan = ReadCase(*request.case_json);
  } else {
    PeriodLoan read = ReadPeriodLoan(request.db, request.period, request.loan, request.run);
    if (!read.problems.empty()) {
      std::string message = "a run would not calculate this loan:";
      for (const Problem& p : read.problems) message += " " + p.Message() + ";";
      message.pop_back();
      throw Error(ErrorKind::kBadInput, message);
    }
    loan = std::move(read.loan.host);
    result.notes = std::move(read.notes);
    money = read.money;
  }
  const DiagnosticPlugin diagnostic = LoadDiagnosticPlugin(request.plugin_path);
  const ObservedCall call = ObserveCall(loan, diagnostic);
  result.explanation = Explain(loan, call, money);
  if (result.explanation.stopped) result.status = CommandStatus::kStopped;
  return result;
}

}  // namespace pgksi::payroll
