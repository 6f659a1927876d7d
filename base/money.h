// base/money.h: money as a payroll holds it and as people read it.
//
// The plug-in's rows keep the exact doubles it computed (a premium of
// 1.82754 is right to store), and posting keeps balances in the currency's
// minor units. What a person reads is the amount in those minor units too:
// one rounding, RoundMoney, carries a period's rows into balances (posting)
// and gives every amount that the engine shows (summaries, `export
// results`, `run --csv`, reports, schedules, explanations), so that what is
// shown is what posting keeps. A total shown is the sum of its amounts as
// shown (ShownSum), so that the rows on a page add up to the total under
// them.
//
// The minor units are META money_decimals (store/meta.h), the currency's
// code META currency. KnownMinorUnits gives the minor units of the common
// ISO 4217 codes, for `pgksi check` to tell a money_decimals that does not
// fit its currency.
#ifndef PGKSI_BASE_MONEY_H_
#define PGKSI_BASE_MONEY_H_

#include <optional>
#include <string>
#include <string_view>

namespace pgksi::payroll {

// `value` rounded half away from zero to `decimals` decimals (0 to 6), as
// the decimal that people see of it: the value to 15 significant digits
// (which every double holds exactly), so that binary noise never decides a
// half (1.005, stored as 1.00499999999999989..., rounds to 1.01). The result
// is the double nearest that decimal, and never -0: a balance brought to
// -0.001 holds 0. A value that is not finite is returned as it is.
double RoundMoney(double value, int decimals);

// `value` rounded by RoundMoney and written with exactly `decimals`
// decimals, in plain digits, with no thousands separator: "18.92",
// "1.83" for 1.82754, "0.00" for 1e-13 and for -0.001, "1235" with 0
// decimals. REQUIRES: `value` is finite, `decimals` from 0 to 6.
std::string FormatMoney(double value, int decimals);

// How a payroll's money is shown: its minor units and its currency.
struct MoneyFormat {
  int decimals = 2;      // META money_decimals
  std::string currency;  // META currency, an ISO 4217 code; empty when none is set

  double Round(double value) const { return RoundMoney(value, decimals); }
  std::string Text(double value) const { return FormatMoney(value, decimals); }
  // The amount with the currency after it when there is one: "18.92 USD".
  std::string WithCurrency(double value) const;
};

// A total of amounts as they are shown: each amount rounded to the minor
// units before it is added, so that the total is what the shown amounts add
// up to (the rows 0.005 and 0.005 show as 0.01 each and total 0.02).
class ShownSum {
 public:
  explicit ShownSum(int decimals) : decimals_(decimals) {}
  void Add(double amount) { sum_ += RoundMoney(amount, decimals_); }
  // The sum in minor units (the additions' own binary noise rounded away).
  double value() const { return RoundMoney(sum_, decimals_); }

 private:
  int decimals_;
  double sum_ = 0;
};

// True for a text of three letters A to Z, the form of an ISO 4217 code.
bool IsCurrencyCode(std::string_view code);

// The minor units (decimals) of the ISO 4217 currency `code`, for the
// common codes ("USD" 2, "JPY" 0, "KWD" 3, "CLF" 4); none for a code this
// table does not hold.
std::optional<int> KnownMinorUnits(std::string_view code);

}  // namespace pgksi::payroll

#endif  // PGKSI_BASE_MONEY_H_
