#include "posting/rules.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/calendar.h"
#include "base/text.h"
#include "host/records.h"

namespace pgksi::payroll {

namespace rec = pgksi::records;

double RoundMoney(double value, int decimals) {
  if (value == 0 || !std::isfinite(value)) return value == 0 ? 0.0 : value;
  // |value| to 15 significant digits, "d.dddddddddddddde+XX": the integer
  // `digits` times 10 to the power `exponent` - 14.
  char text[48];
  std::snprintf(text, sizeof text, "%.14e", std::fabs(value));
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
  std::int64_t kept = digits / unit;
  if (2 * (digits % unit) >= unit) ++kept;  // a half goes away from zero
  if (kept == 0) return 0.0;
  std::snprintf(text, sizeof text, "%s%llde-%d", sign, static_cast<long long>(kept), decimals);
  return std::strtod(text, nullptr);
}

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
    if (saldo == nullptr) {
      if (!result.missing_balance) result.missing_balance = row;
      continue;
    }
    *saldo = RoundMoney(*saldo - row.amount, money_decimals);
    ++result.balances_lowered;
  }
  const std::uint32_t end = calendar::PackedFromSerial(f_fin);
  if (!rows.empty()) {
    rec::WritePackedDate(loan.msp.data(), rec::msp::F_Ult_Dscto, end);
    result.last_deduction_set = true;
  }
  if (interest_method == 'D' && interest) {
    rec::WritePackedDate(loan.msp.data(), rec::msp::F_Ult_Int, end);
    result.last_interest_set = true;
  }
  return result;
}

}  // namespace pgksi::payroll
