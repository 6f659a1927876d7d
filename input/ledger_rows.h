// input/ledger_rows.h: a loan's LIB rows checked and added to its case, for
// the loan reader's files.
//
// The rows come from one of three statements (a loan's rows with the
// columns that the checks read, with every column as the plug-in's
// "Select *" reads them, or a batch's rows in the backend's way), each with
// the columns where it has them; LedgerColumns says where.
#ifndef PGKSI_INPUT_LEDGER_ROWS_H_
#define PGKSI_INPUT_LEDGER_ROWS_H_

#include <array>

#include "input/checked_fields.h"
#include "input/loan_reader.h"
#include "store/database.h"
#include "store/value.h"

namespace pgksi::payroll::loan_input {

// Where a statement holds rowid, EMPLEADO, N_PRESTAMO, FECHA, VALOR,
// APLICADO and MARCA, in that order; -1 for a column it lacks.
using LedgerColumns = std::array<int, 7>;

// Finds, among the columns 1 to `end` - 1 of `s` (those of LIB's `*`, which
// follow rowid), the columns that AddLedgerRow reads; rowid is column 0.
void FindLedgerColumns(const Statement& s, int end, LedgerColumns& columns);

// What AddLedgerRow keeps from row to row: the column values' buffers and
// the last employee code and loan number checked.
struct LedgerScratch {
  std::array<Value, 7> values;
  CheckedText empleado, n_prestamo;
};

// Checks the current row of `s`, whose columns are at `columns`, and adds
// it to the loan's ledger; its problems go to the loan, keyed by the row's
// rowid and the loan.
void AddLedgerRow(LoanCase& loan, const Statement& s, const LedgerColumns& columns,
                  LedgerScratch& scratch);

}  // namespace pgksi::payroll::loan_input

#endif  // PGKSI_INPUT_LEDGER_ROWS_H_
