// pgksi case: the loans it cannot give a case for, each refused with the reason.
#include <string>
#include <vector>

#include "tests/e2e/engine_fixture.h"

namespace pgksi::payroll {
namespace {

using testing::Contains;
using testing::Exit;

class EngineCaseTest : public testing::EngineTest {};

TEST_F(EngineCaseTest, RefusesLoansThatARunWouldNotCalculate) {
  const std::string db = NewFixture();
  // SQLite reads 1e999, too large for a double, as infinity. PR-2 thus stays a loan of P1's
  // payroll type whose only new defect is its installment.
  testing::Exec(db, "UPDATE MSP SET CUOTA = 1e999 WHERE N_PRESTAMO = 'PR-2'");
  struct Refusal {
    const char* period;
    const char* loan;
    const char* message;
  };
  // Each entry breaks one thing: PR-9 is asked of the existing P1, P9 with the existing PR-1, and
  // MM-1 exists but is of MEN while P1 is of QUI.
  for (const Refusal& r : {
           Refusal{"P1", "PR-9", "pgksi case: no loan 'PR-9' in MSP\n"},
           Refusal{"P9", "PR-1", "pgksi case: no period 'P9' in CPR\n"},
           Refusal{"P1", "MM-1",
                   "loan 'MM-1' is of payroll type 'MEN', and period 'P1' of "
                   "payroll type 'QUI': a run of the period does not calculate it"},
           Refusal{"P1", "PR-2",
                   "pgksi case: MSP 'PR-2' CUOTA: infinity is not a finite number\n"
                   "pgksi case: a run would not calculate this loan"},
       }) {
    Exit c = Pgksi({"case", "--db", db, "--period", r.period, "--loan", r.loan});
    EXPECT_EQ(c.code, 2) << r.loan;
    EXPECT_TRUE(Contains(c.err, r.message));
    // Standard output carries the case on success, so a refusal must leave it empty, without a
    // partial case.
    EXPECT_EQ(c.out, "");
  }
}

}  // namespace
}  // namespace pgksi::payroll
