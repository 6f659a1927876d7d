// The periods made after the last one the database knows.
#include <gtest/gtest.h>

#include "base/calendar.h"
#include "schedule/coming_periods.h"

namespace pgksi::payroll {
namespace {

// Dates become serial day numbers, so the expected bounds compare as plain integers; month and day
// count from 1.
std::int64_t Day(int y, int m, int d) { return calendar::ToSerial(y, m, d); }

// Both ends belong to the period: the week from 27 January to 2 February is 7 days, and the next
// one starts on the 3rd.
struct NextCase {
  const char* name;
  SchedulePeriod last;
  // A double because the fraction matters: 10.9 counts as 10 days, 13 to 22 March, while 0.5
  // leaves no whole day and falls back on the 10 days of 3 to 12 March.
  double tnm_dias;
  // Follows from the new period's dates, not from the last code ("X" gives "+2025-03-13"): year
  // and month for a month, with -1 or -2 for a half, otherwise the full start date.
  const char* code;
  std::int64_t f_ini, f_fin;
};

// Whole months and halves keep to the calendar instead of counting days: with 15 days, the second
// half of February 2025 still ends on the 28th, after 13.
TEST(NextPeriodTest, FollowsTheRhythmOfTheLastPeriod) {
  const NextCase cases[] = {
      {"month to month", {"M2025-01", Day(2025, 1, 1), Day(2025, 1, 31)}, 30, "+2025-02",
       Day(2025, 2, 1), Day(2025, 2, 28)},
      {"February of a leap year", {"+2024-01", Day(2024, 1, 1), Day(2024, 1, 31)}, 30, "+2024-02",
       Day(2024, 2, 1), Day(2024, 2, 29)},
      {"December to January", {"M2025-12", Day(2025, 12, 1), Day(2025, 12, 31)}, 30, "+2026-01",
       Day(2026, 1, 1), Day(2026, 1, 31)},
      {"first half to second", {"Q2025-02-1", Day(2025, 2, 1), Day(2025, 2, 15)}, 15,
       "+2025-02-2", Day(2025, 2, 16), Day(2025, 2, 28)},
      {"second half to the next month", {"Q2025-12-2", Day(2025, 12, 16), Day(2025, 12, 31)}, 15,
       "+2026-01-1", Day(2026, 1, 1), Day(2026, 1, 15)},
      // A 7-day period that happens to end on the 15th is no half.
      {"week across a month", {"W2025-05", Day(2025, 1, 27), Day(2025, 2, 2)}, 7, "+2025-02-03",
       Day(2025, 2, 3), Day(2025, 2, 9)},
      {"week ending on the 15th", {"W", Day(2025, 3, 9), Day(2025, 3, 15)}, 7, "+2025-03-16",
       Day(2025, 3, 16), Day(2025, 3, 22)},
      {"fourteen days over a year's end", {"B2025-26", Day(2025, 12, 15), Day(2025, 12, 28)}, 14,
       "+2025-12-29", Day(2025, 12, 29), Day(2026, 1, 11)},
      // The whole part of TNM.DIAS; below 1, the last period's length.
      {"fractional days", {"X", Day(2025, 3, 3), Day(2025, 3, 12)}, 10.9, "+2025-03-13",
       Day(2025, 3, 13), Day(2025, 3, 22)},
      {"days below 1", {"X", Day(2025, 3, 3), Day(2025, 3, 12)}, 0.5, "+2025-03-13",
       Day(2025, 3, 13), Day(2025, 3, 22)},
  };
  for (const NextCase& c : cases) {
    // A failed EXPECT does not stop the loop, so the trace tells which row failed.
    SCOPED_TRACE(c.name);
    const SchedulePeriod next = NextPeriod(c.last, c.tnm_dias);
    EXPECT_EQ(next.code, c.code);
    EXPECT_EQ(next.f_ini, c.f_ini);
    EXPECT_EQ(next.f_fin, c.f_fin);
    EXPECT_TRUE(next.generated);
  }
}

TEST(NextPeriodTest, HalvesKeepAlternatingThroughAYear) {
  SchedulePeriod p{"Q2025-01-1", Day(2025, 1, 1), Day(2025, 1, 15)};
  // Each result is the next input, so a slip in one step carries on to the end. 24 halves are 12
  // months, which lands on a first half again, one year later.
  for (int i = 0; i < 24; ++i) p = NextPeriod(p, 15);
  EXPECT_EQ(p.code, "+2026-01-1");
  EXPECT_EQ(p.f_ini, Day(2026, 1, 1));
  EXPECT_EQ(p.f_fin, Day(2026, 1, 15));
}

}  // namespace
}  // namespace pgksi::payroll
