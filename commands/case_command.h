// commands/case_command.h: `pgksi case`, one loan of a period as a case of
// `pgksi eval`, as the period's stored run read it.
#ifndef PGKSI_COMMANDS_CASE_COMMAND_H_
#define PGKSI_COMMANDS_CASE_COMMAND_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/status.h"
#include "model/loan.h"
#include "input/validate.h"

namespace pgksi::payroll {

struct CaseRequest {
  std::string db;      // the payroll database: a file or a connection text
  std::string period;  // CPR.CODIGO
  std::string loan;    // MSP.N_PRESTAMO
  std::optional<std::int64_t> run;  // the stored run to rebuild; none: the latest
};

struct CaseResult {
  // kRefused: a run would not calculate the loan, for `problems`; no case.
  CommandStatus status = CommandStatus::kDone;
  std::vector<Problem> problems;
  Loan loan;  // the case (exchange/case_writer.h CaseJson writes it)
  std::vector<std::string> notes;
};

// The loan as the run read it (commands/period_loan.h). Throws Error as
// ReadPeriodLoan does: an unknown period or loan, a loan of another payroll
// type, a run not stored or of another period, or one that cannot be rebuilt.
CaseResult CaseCommand(const CaseRequest& request);

}  // namespace pgksi::payroll

#endif  // PGKSI_COMMANDS_CASE_COMMAND_H_
