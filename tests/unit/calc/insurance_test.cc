// The insurance rule on its own: when a premium is charged and how much.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "calc/call.h"
#include "calc/rules.h"
#include "calc_fixture.h"

namespace pgksi::calc::testing {
namespace {

class InsuranceTest : public CalcTest {
 protected:
  // An insured loan: 1.5 % on 100000, a 15-day payroll with Fac_Seg 1 and
  // Div_Seg 30, no threshold, a balance of 10000.
  InsuranceTest() { rec::WriteReal(msp(), rec::msp::Tasa_Seg, 1.5); }

  // Starts from a fresh Call, so no work field of an earlier case can leak into the next result.
  // The records written through msp(), cmp() and tnm() are not part of the Call and keep their
  // values between runs.
  double Run() {
    call_ = Call{};
    InsuranceRule(call_);
    return call_.WorkArea->Seguro;
  }

  Call call_;
};

TEST_F(InsuranceTest, PremiumOnTheLoanAmountProratedByThePeriodDays) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    double tasa_seg, valor, tope_seg, balance;
    std::int32_t f_ini, f_fin;
    double tnm_dias, fac_seg, div_seg;
    double seguro;  // Seguro after the rule
  };
  const std::int32_t mar1 = Day(2025, 3, 1), mar15 = Day(2025, 3, 15), mar31 = Day(2025, 3, 31);
  // The finite premiums follow Tasa_Seg x Valor / 100000 x days x Fac_Seg / Div_Seg: 1.5 x 15 / 30
  // = 0.75 for the half month, 1.5 x 30 / 30 = 1.5 for the capped full one. A cap of 15.5 counts
  // as 15 whole days, and a cap of 0.5 as none, which leaves no premium.
  const Case cases[] = {
      {"15 days", 1.5, 100000, 0, 10000, mar1, mar15, 15, 1, 30, 0.75},
      {"any positive balance gives the same premium", 1.5, 100000, 0, 1, mar1, mar15, 15, 1, 30,
       0.75},
      {"31 days capped at 30", 1.5, 100000, 0, 10000, mar1, mar31, 30, 1, 30, 1.5},
      {"16 days capped at 15.5", 1.5, 100000, 0, 10000, mar1, Day(2025, 3, 16), 15.5, 1, 30, 0.75},
      {"15 days, payroll type of 15.5", 1.5, 100000, 0, 10000, mar1, mar15, 15.5, 1, 30, 0.75},
      {"a fraction stays", 1.5, 100001, 0, 10000, mar1, mar15, 15, 1, 30, 0.7500075},
      {"below one payroll day", 1.5, 100000, 0, 10000, mar1, mar15, 0.5, 1, 30, 0},
      {"threshold equal to the amount", 1.5, 100000, 100000, 10000, mar1, mar15, 15, 1, 30, 0},
      {"threshold above the amount", 1.5, 100000, 100001, 10000, mar1, mar15, 15, 1, 30, 0},
      {"no balance", 1.5, 100000, 0, 0, mar1, mar15, 15, 1, 30, 0},
      {"negative balance", 1.5, 100000, 0, -1, mar1, mar15, 15, 1, 30, 0},
      {"negative multiplier", 1.5, 100000, 0, 10000, mar1, mar15, 15, -1, 30, -0.75},
      {"negative divisor", 1.5, 100000, 0, 10000, mar1, mar15, 15, 1, -30, -0.75},
      {"no divisor: no premium", 1.5, 100000, 0, 10000, mar1, mar15, 15, 1, 0, 0},
      {"infinite premium", 1.5, 100000, 0, 10000, mar1, mar15, 15, kInf, 30, kInf},
      {"undefined premium", 1.5, 100000, 0, 10000, mar1, mar15, 15, kNaN, 30, kNaN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rows are counted per case below, so those of the previous case have to go first.
    standin::ResultQueue::Process().Clear();
    // Each case writes all its inputs, since the loop shares one fixture and a value left out
    // would come from the case before.
    rec::WriteReal(msp(), rec::msp::Tasa_Seg, c.tasa_seg);
    rec::WriteReal(msp(), rec::msp::Valor, c.valor);
    rec::WriteReal(cmp(), rec::cmp::Tope_Seg, c.tope_seg);
    library().SetDefaultBalance(c.balance);
    SetPeriod(c.f_ini, c.f_fin);
    rec::WriteReal(tnm(), rec::tnm::Dias, c.tnm_dias);
    rec::WriteReal(tnm(), rec::tnm::Fac_Seg, c.fac_seg);
    rec::WriteReal(tnm(), rec::tnm::Div_Seg, c.div_seg);

    const double seguro = Run();
    // NaN is unequal even to itself, so the comparison in the other branch would fail for it; an
    // infinity compares equal and can go there.
    if (std::isnan(c.seguro)) {
      EXPECT_TRUE(std::isnan(seguro)) << seguro;
    } else {
      EXPECT_DOUBLE_EQ(seguro, c.seguro);
    }
    // A negative, infinite or undefined premium stays in Seguro but gives no result row.
    const bool payable = c.seguro > 0 && std::isfinite(c.seguro);
    const std::vector<Row> rows = Rows();
    // Stops the test on a wrong count, before rows[0] could be read from an empty vector.
    ASSERT_EQ(rows.size(), payable ? 1u : 0u);
    if (payable) {
      EXPECT_EQ(rows[0], (Row{"SEG", seguro}));
    }
  }
}

TEST_F(InsuranceTest, NoConceptOrNoRateAsksNoBalance) {
  struct Case {
    const char* cpt_seguro;
    double tasa_seg;
  };
  // Only one of the two inputs is unusable in each case, so a rule that checked just the other
  // would be caught. A blank concept counts as none, and a NaN rate as no rate.
  const Case cases[] = {{"", 1.5}, {"  ", 1.5}, {"SEG", 0}, {"SEG", -1},
                        {"SEG", std::numeric_limits<double>::quiet_NaN()}};
  for (const Case& c : cases) {
    SetText(cmp(), rec::cmp::Cpt_Seguro, c.cpt_seguro);
    rec::WriteReal(msp(), rec::msp::Tasa_Seg, c.tasa_seg);
    EXPECT_EQ(Run(), 0) << c.cpt_seguro << " / " << c.tasa_seg;
  }
  // Checked once after the loop: the host log is not cleared in between, so the zero covers all
  // the cases.
  EXPECT_EQ(Calls("O_SLDMSP"), 0);
  EXPECT_TRUE(Rows().empty());
}

TEST_F(InsuranceTest, BalanceIsTheCapitalConceptsAndPeriodDaysAreRecomputed) {
  library().SetBalance("SEG", 0);  // would hold the premium back if it were asked
  // Run() would replace the Call and lose the Dias set here, so the rule is called directly. With
  // 99 days the premium would be 1.5 x 99 / 30 = 4.95 instead of 0.75.
  call_ = Call{};
  call_.WorkArea->Dias = 99;  // left by an earlier rule: not used
  InsuranceRule(call_);
  EXPECT_EQ(call_.WorkArea->Dias, 15);
  EXPECT_EQ(call_.WorkArea->Seguro, 0.75);
  // Has to hold before FirstCall() is dereferenced below.
  ASSERT_EQ(Calls("O_SLDMSP"), 1);
  EXPECT_EQ(std::get<std::string>(FirstCall("O_SLDMSP")->args.at(1)), "CAP");
}

}  // namespace
}  // namespace pgksi::calc::testing
