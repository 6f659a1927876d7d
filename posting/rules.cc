/*
 * Works out a payroll close on a copy of one loan's state, with rounding done on decimal digits
 * instead of binary fractions. PostLoan calls RoundMoney after every subtraction, so several rows
 * of one concept each start from a balance already rounded.
 */
#include "posting/rules.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/text.h"

namespace pgksi::payroll {

double RoundMoney(double value, int decimals) {
  // Turns -0 into 0, and passes NaN and infinities through, since they have no digits to read
  // below.
  if (value == 0 || !std::isfinite(value)) return value == 0 ? 0.0 : value;
  // |value| to 15 significant digits, "d.dddddddddddddde+XX": the integer
  // `digits` times 10 to the power `exponent` - 14.
  char text[48];
  std::snprintf(text, sizeof text, "%.14e", std::fabs(value));
  // Relies on the fixed layout of "%.14e": a digit, the point at index 1, fourteen decimals at 2
  // to 15, 'e' at 16, the exponent from 17.
  std::int64_t digits = text[0] - '0';
  for (int i = 2; i <= 15; ++i) digits = digits * 10 + (text[i] - '0');
  const int exponent = std::atoi(text + 17);
  const char* sign = value < 0 ? "-" : "";
  // Decimals beyond `decimals` in those digits: 10 to the power -shift.
  const int shift = exponent - 14 + decimals;
  if (shift >= 0) {
    std::snprintf(text, sizeof text, "%s%llde%d", sign, static_cast<long long>(digits),
                  exponent - 14);
    return std::strtod(text, nullptr);
  }
  if (-shift > 16) return 0.0;  // below a tenth of the last unit kept
  std::int64_t unit = 1;
  for (int i = 0; i < -shift; ++i) unit *= 10;
  // For 1.005 and 2 decimals, `digits` is 100500000000000 and `unit` 10^12: 100 is kept, the
  // remainder is exactly half, so 101e-2 gives 1.01.
  std::int64_t kept = digits / unit;
  if (2 * (digits % unit) >= unit) ++kept;  // a half goes away from zero
  // Returns before the sign is used, so no "-0" is parsed.
  if (kept == 0) return 0.0;
  std::snprintf(text, sizeof text, "%s%llde-%d", sign, static_cast<long long>(kept), decimals);
  return std::strtod(text, nullptr);
}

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
      // Only the first is kept; the loop goes on.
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
