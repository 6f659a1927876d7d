/*
 * Applies one call's rows to a loan in a single pass that lowers balances as capital rows come,
 * then stamps the record's dates from what the pass saw.
 */
#include "posting/rules.h"

#include <cstdint>

#include "base/calendar.h"
#include "base/text.h"
#include "host/records.h"

namespace pgksi::payroll {

namespace rec = pgksi::records;

PostingResult PostLoan(Loan& loan, std::span<const PostingRow> rows, std::int64_t f_fin,
                       char interest_method, int money_decimals) {
  PostingResult result;
  bool interest = false;
  for (const PostingRow& row : rows) {
    if (row.role == Role::kInterest) interest = true;
    if (row.role != Role::kCapital) continue;
    double* saldo = nullptr;
    for (auto& [concept_code, balance] : loan.balances) {
      if (SameText(concept_code, row.concept_code)) {
        saldo = &balance;
        break;
      }
    }
    // A missing concept does not end the pass: later rows and the dates are still applied, so the
    // caller must check missing_balance before keeping the loan.
    if (saldo == nullptr) {
      if (!result.missing_balance) result.missing_balance = row;
      continue;
    }
    *saldo = RoundMoney(*saldo - row.amount, money_decimals);
    // Counts rows, not balances: two capital rows of 30 on one balance of 100 leave 40 and count
    // 2.
    ++result.balances_lowered;
  }
  const std::uint32_t end = calendar::PackedFromSerial(f_fin);
  if (!rows.empty()) {
    rec::WritePackedDate(loan.msp.data(), rec::msp::F_Ult_Dscto, end);
    result.last_deduction_set = true;
  }
  // An interest row of any amount, even zero, moves this date under 'D'.
  if (interest_method == 'D' && interest) {
    rec::WritePackedDate(loan.msp.data(), rec::msp::F_Ult_Int, end);
    result.last_interest_set = true;
  }
  return result;
}

}  // namespace pgksi::payroll
