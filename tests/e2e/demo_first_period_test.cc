// The demo's first period of each payroll type, under each interest method,
// charges amounts of the size a real payroll has: no loan more interest than
// its installment (its last interest date is where a running payroll leaves
// it, so no loan carries years of interest at once), and insurance premiums
// a plausible fraction of the loan amount.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/engine_fixture.h"

namespace pgksi::payroll::testing {
namespace {

class DemoFirstPeriodTest : public EngineTest {};

TEST_F(DemoFirstPeriodTest, NoInterestAboveTheInstallmentAndPlausiblePremiums) {
  const char* kFirstPeriods[] = {"W2025-01", "B2025-01", "Q2025-01-1", "M2025-01"};
  for (const char* method : {"N", "D"}) {
    SCOPED_TRACE(std::string("--interest-method ") + method);
    const std::string db = PathOf(std::string("demo-") + method + ".db");
    const Exit demo = Pgksi({"demo", "--db", db, "--loans", "3000", "--interest-method", method});
    ASSERT_EQ(demo.code, 0) << demo.err;
    for (const char* period : kFirstPeriods) {
      const Exit run = Pgksi({"run", "--db", db, "--period", period, "--on-query-error",
                              "continue"});
      ASSERT_EQ(run.code, 0) << period << ": " << run.err;
    }
    const std::string rows_of =
        "FROM RESULT R JOIN RUN ON RUN.ID = R.RUN JOIN MSP M ON M.N_PRESTAMO = R.N_PRESTAMO "
        "JOIN CMP C ON C.CODIGO = M.CONCEPTO ";
    // Every first period charges interest, none above the loan's installment.
    EXPECT_EQ(Rows(db, "SELECT RUN.PERIODO, count(*) > 100 " + rows_of +
                           "WHERE R.CONCEPTO = C.CPT_INTERES GROUP BY RUN.PERIODO"),
              (std::vector<std::string>{"B2025-01|1", "M2025-01|1", "Q2025-01-1|1",
                                        "W2025-01|1"}));
    EXPECT_EQ(Rows(db, "SELECT RUN.PERIODO || ' ' || R.N_PRESTAMO || ': interest ' || R.VALOR || "
                       "', installment ' || M.CUOTA " + rows_of +
                       "WHERE R.CONCEPTO = C.CPT_INTERES AND R.VALOR > M.CUOTA"),
              std::vector<std::string>{});
    // Premiums of 0.01 % to 0.2 % of the loan amount for 30 days.
    EXPECT_EQ(Rows(db, "SELECT RUN.PERIODO || ' ' || R.N_PRESTAMO || ': premium ' || R.VALOR || "
                       "' on ' || M.VALOR " + rows_of +
                       "JOIN CPR P ON P.CODIGO = RUN.PERIODO "
                       "WHERE R.CONCEPTO = C.CPT_SEGURO AND R.VALOR / M.VALOR * 30 / "
                       "min(julianday(P.F_FIN) - julianday(P.F_INI) + 1, 30) "
                       "NOT BETWEEN 0.0001 AND 0.002"),
              std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace pgksi::payroll::testing
