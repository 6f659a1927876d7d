/*
 * Has ReadPeriodLoan rebuild one loan of a period and turns the answer into a CaseResult, either
 * refused with its problems or done with the loan and its notes.
 */
#include "commands/case_command.h"

#include "commands/period_loan.h"

namespace pgksi::payroll {

CaseResult CaseCommand(const CaseRequest& request) {
  PeriodLoan read = ReadPeriodLoan(request.db, request.period, request.loan, request.run);
  CaseResult result;
  // Tested before the loan is taken: on a refusal the result's loan stays empty and the notes are
  // not passed on.
  if (!read.problems.empty()) {
    result.status = CommandStatus::kRefused;
    result.problems = std::move(read.problems);
    return result;
  }
  result.loan = std::move(read.loan.host);
  result.notes = std::move(read.notes);
  return result;
}

}  // namespace pgksi::payroll
