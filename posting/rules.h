// posting/rules.h: the rules of a payroll close for one loan.
//
// Posting carries a period's outcome into a loan: what the next period
// starts from. The rules are pure: one loan's model (model/loan.h) and the
// rows of its call in, the loan changed in place. `pgksi post` applies them
// to the rows of a stored run (posting/post.h), and a projection of coming
// periods applies them in memory after each call, so that both carry a
// period into a loan alike.
//
//   1. each capital row lowers the balance of its concept (Loan::balances)
//      by its amount, in the order of the rows, and the balance after each
//      row is rounded to the currency's minor units (RoundMoney, base/money.h,
//      the rounding by which amounts are shown too): a balance holds whole
//      cents, and a loan paid off holds exactly 0;
//   2. the last deduction date (MSP:F_Ult_Dscto of the loan's record)
//      becomes the period's end when the call produced any row (a loan held
//      back, or charged nothing, keeps it);
//   3. the last interest date (MSP:F_Ult_Int) becomes the period's end when
//      the interest method is the day-count method and the call produced an
//      interest row.
//
// Concept codes are host texts and compare with trailing blanks ignored, as
// the store's keys do.
#ifndef PGKSI_POSTING_RULES_H_
#define PGKSI_POSTING_RULES_H_

#include <cstdint>
#include <optional>
#include <span>

#include "base/money.h"  // RoundMoney
#include "call/call_step.h"
#include "model/loan.h"

namespace pgksi::payroll {

// One row of a call, as posting reads it: a row of a call (CallResult) or
// of a stored run (RESULT).
using PostingRow = CallResult::Row;

// What the rules did.
struct PostingResult {
  int balances_lowered = 0;          // capital rows carried into a balance
  bool last_deduction_set = false;   // rule 2 applied
  bool last_interest_set = false;    // rule 3 applied
  // The first capital row whose concept has no balance: the loan cannot be
  // posted (the loan is then left part changed).
  std::optional<PostingRow> missing_balance;
};

// Applies the rules to `loan` for the rows of one call of the period whose
// last day is `f_fin` (a serial day number); `interest_method` is 'N' or 'D'
// (input/interest_method.h); balances are kept to `money_decimals`
// decimals (META money_decimals, store/meta.h). The rows themselves are
// taken as they are.
PostingResult PostLoan(Loan& loan, std::span<const PostingRow> rows, std::int64_t f_fin,
                       char interest_method, int money_decimals);

}  // namespace pgksi::payroll

#endif  // PGKSI_POSTING_RULES_H_
