#include "posting/rules.h"

#include "base/text.h"

namespace pgksi::payroll {

PostingResult PostLoan(const LoanState& state, std::span<const PostingRow> rows,
                       const std::string& f_fin, char interest_method, int money_decimals) {
  PostingResult result;
  result.state = state;
  bool interest = false;
  for (const PostingRow& row : rows) {
    if (row.role == Role::kInterest) interest = true;
    if (row.role != Role::kCapital) continue;
    LoanState::Balance* balance = nullptr;
    for (LoanState::Balance& b : result.state.balances) {
      if (SameText(b.concept_code, row.concept_code)) {
        balance = &b;
        break;
      }
    }
    if (balance == nullptr) {
      if (!result.missing_balance) result.missing_balance = row;
      continue;
    }
    balance->saldo = RoundMoney(balance->saldo - row.amount, money_decimals);
    ++result.balances_lowered;
  }
  if (!rows.empty()) {
    result.state.f_ult_dscto = f_fin;
    result.last_deduction_set = true;
  }
  if (interest_method == 'D' && interest) {
    result.state.f_ult_int = f_fin;
    result.last_interest_set = true;
  }
  return result;
}

}  // namespace pgksi::payroll
