/*
 * Turns a row of LIB into a checked ledger entry of a loan. A caller finds a statement's columns
 * once and passes that map with each of its rows, while one scratch carries the value buffers from
 * row to row.
 */
#include "input/ledger_rows.h"

#include <string>

#include "input/loan_columns.h"

namespace pgksi::payroll::loan_input {

void FindLedgerColumns(const Statement& s, int end, LedgerColumns& columns) {
  static constexpr const char* kLibColumns[] = {"EMPLEADO", "N_PRESTAMO", "FECHA",
                                                "VALOR",    "APLICADO",   "MARCA"};
  columns[0] = 0;
  for (int c = 0; c < 6; ++c) {
    columns[c + 1] = -1;
    // Starts at 1 because column 0 is rowid; the first column of a matching name wins.
    for (int i = 1; i < end; ++i) {
      if (SameNameIgnoringCase(s.ColumnName(i), kLibColumns[c])) {
        columns[c + 1] = i;
        break;
      }
    }
  }
}

void AddLedgerRow(LoanCase& loan, const Statement& s, const LedgerColumns& columns,
                  LedgerScratch& scratch) {
  const std::size_t first = loan.problems.size();
  RowCheck check(loan.problems, "LIB", std::string());
  auto& v = scratch.values;
  for (int c = 1; c < 7; ++c) {
    if (columns[c] >= 0) {
      ReadValue(s, columns[c], v[c]);
    } else {
      // The scratch may last have served a statement that has this column, so its old value has to
      // go; a NULL then passes where the check allows one.
      v[c].type = ValueType::kNull;
      v[c].text.clear();
      v[c].real = 0;
      v[c].integer = 0;
    }
  }
  // The entry is added before its values are checked and stays when one fails: the problems, not a
  // missing entry, tell of a bad row.
  payroll::LedgerEntry& entry = loan.host.ledger.emplace_back();
  entry.empleado = MemoText(check, loan.problems, v[1], "EMPLEADO", 0, scratch.empleado);
  entry.n_prestamo = MemoText(check, loan.problems, v[2], "N_PRESTAMO", 0, scratch.n_prestamo);
  const Value& fecha = v[3];
  if (check.Date(fecha, "FECHA", /*nullable=*/true) != 0) entry.fecha = fecha.text;
  entry.valor = check.Real(v[4], "VALOR", /*nullable=*/true);
  entry.aplicado = check.Real(v[5], "APLICADO", /*nullable=*/true);
  entry.marca = check.Text(v[6], "MARCA", Chars(rec::lib::Marca), /*nullable=*/true);
  if (!check.ok()) {
    // The key is built only for a row with a problem, and set from `first` on, so that problems
    // found earlier keep theirs.
    SetKeys(loan.problems, first,
            "row " + std::to_string(s.Int(columns[0])) + " of loan " + Quoted(loan.n_prestamo));
  }
}

}  // namespace pgksi::payroll::loan_input
