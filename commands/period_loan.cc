/*
 * Reads one loan as a stored run saw it, with the money format and any notes. The overload that
 * takes a name opens the database and hands the connection to the other, whose single read
 * transaction makes the loan, the format and the shard check agree.
 */
#include "commands/period_loan.h"

#include "input/run_inputs.h"
#include "run/shard_run.h"
#include "store/database.h"
#include "store/meta.h"

namespace pgksi::payroll {

PeriodLoan ReadPeriodLoan(const std::string& db_name, const std::string& period,
                          const std::string& n_prestamo, std::optional<std::int64_t> run) {
  Database db = Database::Open(db_name, {.mode = OpenMode::kRead});
  return ReadPeriodLoan(db, period, n_prestamo, run);
}

PeriodLoan ReadPeriodLoan(Database& db, const std::string& period, const std::string& n_prestamo,
                          std::optional<std::int64_t> run) {
  Transaction transaction(db, Transaction::Kind::kRead);
  PeriodLoan result;
  result.money = ReadMoneyFormat(db);
  result.loan = LoanAsRunRead(db, period, n_prestamo, run, result.problems);
  // LoanAsRunRead fills `problems` by reference, so this test has to come after it.
  if (result.problems.empty()) {
    if (const auto shard = UnstoredShardOfLoan(db, period, run, n_prestamo)) {
      result.notes.push_back(UnstoredShardNote(n_prestamo, *shard));
    }
  }
  transaction.Commit();
  return result;
}

}  // namespace pgksi::payroll
