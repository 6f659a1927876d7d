#include "input/loan_reading.h"

#include <string>

#include "input/checked_fields.h"

namespace pgksi::payroll {

using loan_input::MspRow;
using loan_input::RtrimCompare;
using loan_input::SetKeys;

// The SLD rows of a batch of loans (in the order of N_PRESTAMO) in one
// range of the table's key, each given to its loan: one search of the
// index for the batch instead of one a loan. Rows of loans of other payroll
// types in the range are passed over.
void LoanCaseReader::Reading::ReadBalances(std::vector<MspRow>& rows) {
  const std::size_t n = msp_rows_used;
  if (n == 0) return;
  sld_range.Reset();
  sld_range.BindText(1, rows.front().key).BindText(2, rows[n - 1].key);
  std::size_t loan = 0;
  while (sld_range.Step()) {
    const std::string_view key = sld_range.Text(2);
    while (loan < n && RtrimCompare(rows[loan].key, key) < 0) ++loan;
    if (loan == n) break;
    if (RtrimCompare(rows[loan].key, key) != 0) continue;
    auto& balance = rows[loan].balances.emplace_back();
    ReadValue(sld_range, 0, balance.first);
    ReadValue(sld_range, 1, balance.second);
  }
  sld_range.Reset();
  for (std::size_t i = 0; i < n; ++i) rows[i].balances_read = true;
}

void LoanCaseReader::Reading::AddBalances(LoanCase& loan, const MspRow& row) {
  auto add = [&](const Value& code, const Value& saldo) {
    const std::size_t first = loan.problems.size();
    RowCheck check(loan.problems, "SLD", std::string());
    std::string host_code = check.Text(code, "CONCEPTO", 0);
    const double balance = check.Real(saldo, "SALDO");
    if (!check.ok()) {
      SetKeys(loan.problems, first, Quoted(loan.n_prestamo) + ", " + Quoted(code.text));
    }
    loan.host.balances.emplace_back(std::move(host_code), balance);
  };
  if (row.balances_read) {
    for (const auto& [code, saldo] : row.balances) add(code, saldo);
    return;
  }
  sld.Reset();
  sld.BindText(1, loan.n_prestamo);
  while (sld.Step()) add(ReadValue(sld, 0), ReadValue(sld, 1));
  sld.Reset();
}

}  // namespace pgksi::payroll
