// run/shown_total.h: a concept's shown total, kept in whole minor units.
//
// A run's summary shows each concept's total as the sum of its rows as they
// are shown: total = RoundMoney(total + RoundMoney(amount)) for every row
// (base/money.h). Done so, each row costs two roundings through decimal
// text, and a run of a million loans adds almost two million rows on the
// one thread that also stores them.
//
// Every such total is a whole number S of minor units, the double being
// the one nearest S / 10^decimals. While S and the amounts stay far below
// 15 significant digits, the two roundings give exactly (S + A) / 10^d,
// A being the row's amount in minor units: so the total is kept as the
// integer S, each amount brought to A by one multiplication (RoundMoney
// is asked only when the product lies within a thousandth of a half unit,
// where binary noise could decide), and the double is S / 10^d,
// which IEEE division rounds to the nearest, as RoundMoney does. Past those
// bounds (or for an amount that is not finite) the total goes on by the
// two roundings from there, so the value is always theirs, bit for bit.
#ifndef PGKSI_RUN_SHOWN_TOTAL_H_
#define PGKSI_RUN_SHOWN_TOTAL_H_

#include <cmath>
#include <cstdint>

#include "base/money.h"

namespace pgksi::payroll {

class ShownTotal {
 public:
  // For money of `decimals` decimals (0 to 6).
  explicit ShownTotal(int decimals)
      : decimals_(decimals),
        scale_(decimals >= 0 && decimals <= 6 ? kScales[decimals] : 1),
        exact_(decimals >= 0 && decimals <= 6) {}

  // Adds `amount` as shown; returns the total as shown,
  // RoundMoney(total + RoundMoney(amount)).
  double Add(double amount) {
    if (exact_) {
      std::int64_t units = 0;
      if (Units(amount, units) && std::fabs(static_cast<double>(units_ + units)) < kMaxUnits) {
        units_ += units;
        value_ = static_cast<double>(units_) / scale_;
        return value_;
      }
      exact_ = false;
    }
    value_ = RoundMoney(value_ + RoundMoney(amount, decimals_), decimals_);
    return value_;
  }

  double value() const { return value_; }

 private:
  static constexpr double kScales[7] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
  // Totals below 10^13 minor units: 13 digits, far from the 15 that
  // RoundMoney keeps.
  static constexpr double kMaxUnits = 1e13;
  // Amounts whose product with 10^d is below 10^10: the product is off the
  // amount's 15-digit decimal by less than 10^-4 of a unit.
  static constexpr double kMaxProduct = 1e10;

  // `amount` in minor units, rounded half away from zero as RoundMoney
  // rounds it; false for an amount too large (or not finite).
  bool Units(double amount, std::int64_t& units) const {
    const double product = std::fabs(amount) * scale_;
    if (!(product < kMaxProduct)) return false;
    const double whole = std::floor(product);
    const double fraction = product - whole;  // exact: product < 2^52
    if (std::fabs(fraction - 0.5) < 1e-3) {
      // Its decimal text decides: RoundMoney gives the double nearest the
      // rounded units, which the product brings back exactly.
      units = std::llround(RoundMoney(amount, decimals_) * scale_);
      return true;
    }
    const std::int64_t kept = static_cast<std::int64_t>(whole) + (fraction > 0.5 ? 1 : 0);
    units = amount < 0 ? -kept : kept;
    return true;
  }

  int decimals_;
  double scale_;
  bool exact_;  // units_ holds the total
  std::int64_t units_ = 0;
  double value_ = 0;
};

}  // namespace pgksi::payroll

#endif  // PGKSI_RUN_SHOWN_TOTAL_H_
