#include "commands/explain_command.h"

#include <optional>

#include "base/error.h"
#include "commands/period_loan.h"
#include "exchange/case_reader.h"
#include "explain/observed_call.h"

namespace pgksi::payroll {

namespace {

// The loan of `request` as a call gets it: its case, or the loan read by
// `read_loan` (from the database), refused when a run would not calculate it.
template <typename Read>
ExplainResult Explained(const ExplainRequest& request, Read&& read_loan) {
  ExplainResult result;
  Loan loan;
  MoneyFormat money;  // a case: 2 decimals, no currency
  if (request.case_json) {
    loan = ReadCase(*request.case_json);
  } else {
    PeriodLoan read = read_loan();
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
  std::optional<DiagnosticPlugin> loaded;
  if (request.diagnostic == nullptr) loaded = LoadDiagnosticPlugin(request.plugin_path);
  const ObservedCall call = ObserveCall(loan, request.diagnostic != nullptr ? *request.diagnostic
                                                                           : *loaded);
  result.explanation = Explain(loan, call, money);
  if (result.explanation.stopped) result.status = CommandStatus::kStopped;
  return result;
}

}  // namespace

ExplainResult ExplainCommand(const ExplainRequest& request) {
  return Explained(request, [&] {
    return ReadPeriodLoan(request.db, request.period, request.loan, request.run);
  });
}

ExplainResult ExplainCommand(Database& db, const ExplainRequest& request) {
  return Explained(request,
                   [&] { return ReadPeriodLoan(db, request.period, request.loan, request.run); });
}

}  // namespace pgksi::payroll
