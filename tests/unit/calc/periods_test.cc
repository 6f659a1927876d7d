/*
 * Checks the day arithmetic behind the calculation rules against fixed dates: 30/360 spans, the
 * capped length of a payroll period, the shift at the end of February and the length of a year.
 * Dates are 32-bit day numbers built with Day, and the tests share no state. Two ways of counting
 * must be kept apart: Days360 gives 0 for a day to itself, while PeriodDays includes both ends, so
 * 1 to 15 March is 15.
 */
#include "calc/periods.h"

#include <gtest/gtest.h>

#include <limits>

#include "calc_fixture.h"

namespace pgksi::calc {
namespace {

using testing::Day;

TEST(Days360Test, CountsThirtyDayMonthsWithTheDaysAsTheyStand) {
  struct Case {
    std::int32_t from, to;
    std::int64_t want;
  };
  // Day 31 is not cut to 30: 31 January to 28 February is 30 + 28 - 31 = 27. A span running
  // backwards is negative.
  const Case cases[] = {
      {Day(2025, 1, 31), Day(2025, 2, 28), 27},
      {Day(2025, 1, 31), Day(2025, 3, 31), 60},
      {Day(2025, 2, 28), Day(2025, 3, 31), 33},
      {Day(2024, 12, 15), Day(2025, 1, 14), 29},
      {Day(2024, 1, 31), Day(2024, 2, 29), 29 - 31 + 30},
      {Day(2025, 3, 1), Day(2025, 3, 1), 0},
      {Day(2025, 3, 31), Day(2025, 3, 1), -30},
  };
  for (const Case& c : cases) EXPECT_EQ(Days360(c.from, c.to), c.want);
}

TEST(Days360Test, FarApartDaysDoNotOverflow) {
  const std::int32_t lo = std::numeric_limits<std::int32_t>::min();
  const std::int32_t hi = std::numeric_limits<std::int32_t>::max();
  // About 11.76 million years apart: more than 2^31 days at 360 a year.
  EXPECT_GT(Days360(lo, hi), std::int64_t{hi});
  // Swapping the ends only changes the sign, even at the limits.
  EXPECT_EQ(Days360(hi, lo), -Days360(lo, hi));
}

TEST(PeriodDaysTest, CountsThePeriodCappedByThePayrollType) {
  struct Case {
    std::int32_t f_ini, f_fin;
    double tnm_dias;
    std::int32_t want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The cap applies only when the period is longer, and its fraction is dropped towards zero, so
  // -2.7 gives -2 and not -3. Minus infinity ends at the smallest 32-bit value, as C++ leaves
  // converting an out-of-range double undefined.
  const Case cases[] = {
      {Day(2025, 3, 1), Day(2025, 3, 15), 15, 15},
      {Day(2025, 3, 16), Day(2025, 3, 31), 15, 15},    // 16 days, capped
      {Day(2025, 3, 16), Day(2025, 3, 31), 15.9, 15},  // whole part
      {Day(2025, 3, 1), Day(2025, 3, 31), 30, 30},
      {Day(2025, 3, 1), Day(2025, 3, 16), 15.5, 15},
      {Day(2025, 3, 1), Day(2025, 3, 15), 15.5, 15},  // shorter: no cap
      {Day(2025, 2, 16), Day(2025, 2, 28), 15, 13},
      {Day(2025, 3, 1), Day(2025, 3, 15), 0.5, 0},
      {Day(2025, 3, 1), Day(2025, 3, 15), -2.7, -2},
      {Day(2025, 3, 1), Day(2025, 3, 15), nan, 15},  // no comparison holds
      {Day(2025, 3, 1), Day(2025, 3, 15), -inf, std::numeric_limits<std::int32_t>::min()},
      {0, Day(2025, 3, 15), 1e12, Day(2025, 3, 15) + 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PeriodDays(c.f_ini, c.f_fin, c.tnm_dias), c.want)
        << c.f_ini << ".." << c.f_fin << " with TNM:Dias " << c.tnm_dias;
  }
}

// The excess is 30 less the day, from the 28th on.
TEST(FebruaryExcessTest, MovesTheEndOfFebruaryToTheThirtieth) {
  EXPECT_EQ(FebruaryExcess(Day(2025, 2, 28)), 2);
  EXPECT_EQ(FebruaryExcess(Day(2024, 2, 28)), 2);  // leap year too
  EXPECT_EQ(FebruaryExcess(Day(2024, 2, 29)), 1);
  EXPECT_EQ(FebruaryExcess(Day(2025, 2, 27)), 0);
  EXPECT_EQ(FebruaryExcess(Day(2025, 3, 28)), 0);
  EXPECT_EQ(FebruaryExcess(0), 0);  // no date
}

// 1900 and 2000 tell the century rule apart: only a century divisible by 400 is a leap year.
TEST(DaysOfYearTest, LeapYearsHave366) {
  EXPECT_EQ(DaysOfYear(Day(2024, 1, 15)), 366);
  EXPECT_EQ(DaysOfYear(Day(2025, 12, 31)), 365);
  EXPECT_EQ(DaysOfYear(Day(1900, 6, 1)), 365);
  EXPECT_EQ(DaysOfYear(Day(2000, 6, 1)), 366);
}

}  // namespace
}  // namespace pgksi::calc
