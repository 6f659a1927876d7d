// posting/rules.h: the rules of a payroll close for one loan.
//
// Posting carries a period's outcome into a loan: what the next period
// starts from. The rules are pure: one loan's state and the rows of its call
// in, the new state out. `pgksi post` applies them to the rows of a stored
// run (posting/post.h), and a projection of coming periods applies them in
// memory after each call, so that both carry a period into a loan alike.
//
//   1. each capital row lowers the balance of its concept by its amount, in
//      the order of the rows, and the balance after each row is rounded to
//      the currency's minor units (RoundMoney, base/money.h, the rounding
//      by which amounts are shown too): a balance holds whole cents, and a
//      loan paid off holds exactly 0;
//   2. the last deduction date becomes the period's end when the call
//      produced any row (a loan held back, or charged nothing, keeps it);
//   3. the last interest date becomes the period's end when the interest
//      method is the day-count method and the call produced an interest row.
//
// Texts (concept codes) may be in any one encoding, the same for the state
// and the rows; they compare with trailing blanks ignored, as the store's
// keys do. Dates are ISO dates 'YYYY-MM-DD'.
#ifndef PGKSI_POSTING_RULES_H_
#define PGKSI_POSTING_RULES_H_

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/money.h"  // RoundMoney
#include "call/call_step.h"

namespace pgksi::payroll {

// What posting changes of one loan.
struct LoanState {
  struct Balance {
    std::string concept_code;  // SLD.CONCEPTO
    double saldo = 0;          // SLD.SALDO
  };
  std::vector<Balance> balances;
  std::optional<std::string> f_ult_dscto;  // MSP.F_ULT_DSCTO; none: no date
  std::optional<std::string> f_ult_int;    // MSP.F_ULT_INT
};

// One row of a call, as posting reads it.
struct PostingRow {
  std::string concept_code;
  double amount = 0;
  Role role = Role::kUnknown;
};

// The state after the rules, and what they did.
struct PostingResult {
  LoanState state;
  int balances_lowered = 0;          // capital rows carried into a balance
  bool last_deduction_set = false;   // rule 2 applied
  bool last_interest_set = false;    // rule 3 applied
  // The first capital row whose concept has no balance: the loan cannot be
  // posted (the state is then unspecified).
  std::optional<PostingRow> missing_balance;
};

// Applies the rules to `state` for the rows of one call of the period that
// ends on `f_fin`; `interest_method` is 'N' or 'D' (payroll/interest_method.h);
// balances are kept to `money_decimals` decimals (META money_decimals,
// store/meta.h). The rows themselves are taken as they are.
PostingResult PostLoan(const LoanState& state, std::span<const PostingRow> rows,
                       const std::string& f_fin, char interest_method, int money_decimals);

}  // namespace pgksi::payroll

#endif  // PGKSI_POSTING_RULES_H_
