#include "input/loan_reading.h"

namespace pgksi::payroll {

using loan_input::AddLedgerRow;
using loan_input::FindLedgerColumns;
using loan_input::LedgerColumns;
using loan_input::RtrimCompare;

void LoanCaseReader::Reading::AddLedger(LoanCase& loan) {
  // First with every column, as the plug-in's statement reads the rows. A
  // row that cannot be read whole (a failing computed column, say) is the
  // plug-in's statement's business: the rows are then read again with only
  // the columns that the checks need.
  const std::size_t first_problem = loan.problems.size();
  if (!every_column_checked) {
    every_column_checked = true;
    FindLedgerColumns(ledger_every_column, ledger_every_column.column_count(),
                      every_column_fields);
  }
  if (every_column_fields[1] >= 0 && every_column_fields[2] >= 0) {
    ledger_every_column.Reset();
    ledger_every_column.BindText(1, loan.empleado).BindText(2, loan.n_prestamo);
    StepResult step;
    while ((step = ledger_every_column.TryStep()) == StepResult::kRow) {
      AddLedgerRow(loan, ledger_every_column, every_column_fields, ledger_scratch);
    }
    ledger_every_column.Reset();
    if (step == StepResult::kDone) {
      loan.ledger_whole = true;
      return;
    }
    loan.host.ledger.clear();
    loan.problems.resize(first_problem);
  }
  static constexpr std::array<int, 7> kLibColumns = {0, 1, 2, 3, 4, 5, 6};
  ledger_checked_columns.Reset();
  ledger_checked_columns.BindText(1, loan.empleado).BindText(2, loan.n_prestamo);
  while (ledger_checked_columns.Step()) {
    AddLedgerRow(loan, ledger_checked_columns, kLibColumns, ledger_scratch);
  }
  ledger_checked_columns.Reset();
}

// After the batch's ledger rows were read by one statement that ended with
// `step`: the loans' ledgers are whole when it ran to its end; otherwise
// (a row that cannot be read whole) what it gave them is dropped, with the
// problems found from `first_problem` on, and each loan is read alone.
void LoanCaseReader::Reading::EndBatchLedgers(std::vector<LoanCase>& batch,
                                              const std::vector<std::size_t>& first_problem,
                                              StepResult step) {
  const std::size_t n = msp_rows_used;
  if (step == StepResult::kDone) {
    for (std::size_t i = 0; i < n; ++i) batch[i].ledger_whole = true;
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    batch[i].host.ledger.clear();
    batch[i].problems.resize(first_problem[i]);
    AddLedger(batch[i]);
  }
}

bool LoanCaseReader::Reading::LedgerBatchUsable() {
  if (!batch_checked) {
    batch_checked = true;
    if (Statement* s = ledger_batch->statement()) {
      FindLedgerColumns(*s, s->column_count(), batch_columns);
      batch_usable = batch_columns[1] >= 0 && batch_columns[2] >= 0;
    }
  }
  return batch_usable;
}

// The ledger rows of the batch's loans, read by the batch's statement: each
// loan's rows come together, in the order of its own statement
// (`ledger_every_column`), for one statement a batch instead of one a loan.
// Rows that belong to no loan of the batch (another payroll type's loan,
// another employee, a NULL key) are passed over. When the statement fails
// (a row that cannot be read whole), the loans are read loan by loan as
// AddLedger reads them.
void LoanCaseReader::Reading::AddLedgerBatch(const PeriodCase& period,
                                             std::vector<LoanCase>& batch) {
  const std::size_t n = msp_rows_used;
  std::vector<std::size_t> first_problem(n);
  for (std::size_t i = 0; i < n; ++i) first_problem[i] = batch[i].problems.size();
  Statement& s =
      ledger_batch->Start(period.payroll_type, batch.front().n_prestamo, batch[n - 1].n_prestamo);
  const int empleado = batch_columns[1];
  const int n_prestamo = batch_columns[2];
  std::size_t loan = 0;
  StepResult step;
  while ((step = s.TryStep()) == StepResult::kRow) {
    if (s.ColumnType(n_prestamo) != ValueType::kText ||
        s.ColumnType(empleado) != ValueType::kText) {
      continue;
    }
    const std::string_view key = s.Text(n_prestamo);
    while (loan < n && RtrimCompare(batch[loan].n_prestamo, key) < 0) ++loan;
    if (loan == n) continue;
    LoanCase& owner = batch[loan];
    if (RtrimCompare(owner.n_prestamo, key) != 0 ||
        RtrimCompare(owner.empleado, s.Text(empleado)) != 0) {
      continue;
    }
    AddLedgerRow(owner, s, batch_columns, ledger_scratch);
  }
  s.Reset();
  EndBatchLedgers(batch, first_problem, step);
}

}  // namespace pgksi::payroll
