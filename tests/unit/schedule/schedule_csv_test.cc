// The CSV of a schedule is written by the engine's one CSV writer: its codes
// guarded and quoted as every CSV text of the engine is, its lines ending in
// LF as printed lines do.
#include <gtest/gtest.h>

#include <string>

#include "base/values.h"
#include "schedule/format.h"

namespace pgksi::payroll {
namespace {

TEST(ScheduleCsvTest, CodesAreWrittenAsEveryCsvTextIs) {
  LoanSchedule s;
  std::int64_t day = ParseIsoDate("2025-01-01");
  for (const char* code : {"M1", "+2025-02", "a,b", "Q1 ", "say \"x\"", "'=x"}) {
    ProjectedPeriod& p = s.schedule.periods.emplace_back();
    p.period = SchedulePeriod{code, day, day, false};
    p.rows = {{"CAP", 10.5, Role::kCapital}};
    p.capital = 10.5;
    p.total = 10.5;
    p.balance_after = 89.5;
  }
  const std::string rest = ",2025-01-01,2025-01-01,0,0,0.00,10.50,0.00,10.50,89.50\n";
  EXPECT_EQ(ScheduleCsv(s),
            "period,f_ini,f_fin,generated,held_back,interest,capital,insurance,total,"
            "balance_after\n"
            "M1" + rest +
            "'+2025-02" + rest +
            "\"a,b\"" + rest +
            "\"Q1 \"" + rest +
            "\"say \"\"x\"\"\"" + rest +
            "''=x" + rest);
}

}  // namespace
}  // namespace pgksi::payroll
