// commands/period_loan.h: one loan of a period as the period's stored run
// read it, for `pgksi case` and `pgksi explain`.
#ifndef PGKSI_COMMANDS_PERIOD_LOAN_H_
#define PGKSI_COMMANDS_PERIOD_LOAN_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/money.h"
#include "input/loan_reader.h"
#include "input/validate.h"
#include "store/database.h"

namespace pgksi::payroll {

struct PeriodLoan {
  LoanCase loan;
  // What keeps a run from calculating the loan; then `loan` is as read, not
  // rebuilt, and there are no notes.
  std::vector<Problem> problems;
  // Notes for the reader (the loan is in a shard of the run not stored yet).
  std::vector<std::string> notes;
  MoneyFormat money;  // how the payroll's amounts show (META)
};

// Loan `n_prestamo` of `period` in the database `db`, as the period's stored
// run `run` (without it, the latest) read it, or as the database holds it
// when the period has no stored run (input/run_inputs.h LoanAsRunRead),
// read in one read transaction. Throws Error as LoanAsRunRead does, and
// kBadInput for a database that is missing or of another schema.
PeriodLoan ReadPeriodLoan(const std::string& db, const std::string& period,
                          const std::string& n_prestamo, std::optional<std::int64_t> run);
// The same on the connection `db`, which a front end keeps open.
PeriodLoan ReadPeriodLoan(Database& db, const std::string& period, const std::string& n_prestamo,
                          std::optional<std::int64_t> run);

}  // namespace pgksi::payroll

#endif  // PGKSI_COMMANDS_PERIOD_LOAN_H_
