// The payment-due control on its own: which loans it holds back and the
// work fields and control line it leaves.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "calc/call.h"
#include "calc/rules.h"
#include "calc_fixture.h"

namespace pgksi::calc::testing {
namespace {

class PaymentDueTest : public CalcTest {
 protected:
  // Runs the control for a loan amortized every `amortizacion` days, last
  // deducted on `f_ult_dscto` (0: never), in a period ending on `f_fin`.
  void Run(std::int32_t amortizacion, std::int32_t f_ult_dscto, std::int32_t f_fin,
           const char* ctl_pag = "S", double tnm_dias = 15) {
    rec::WriteLong(msp(), rec::msp::Amortizacion, amortizacion);
    SetDate(msp(), rec::msp::F_Ult_Dscto, f_ult_dscto);
    SetDate(cpr(), rec::cpr::F_Fin, f_fin);
    rec::WriteReal(tnm(), rec::tnm::Dias, tnm_dias);
    call_.CtlPag.Set(ctl_pag);
    call_.SePaga = 1;
    PaymentDueControl(call_);
  }
  const WorkArea& w() const { return *call_.WorkArea; }

  Call call_;
};

TEST_F(PaymentDueTest, DecidesFromTheLastDeductionAndTheControlDate) {
  struct Case {
    const char* what;
    std::int32_t amortizacion, f_ult_dscto, f_fin;
    int sepaga;
    std::int32_t dias_exc;
    std::int64_t f_ct_ctl, f_pagar, nva_amo;
  };
  const std::int32_t mar1 = Day(2025, 3, 1);
  const Case cases[] = {
      // No deduction yet: counted from the start of the loan, 1 March 2025.
      {"before the first due date", 30, 0, Day(2025, 3, 15), 0, 0, Day(2025, 3, 15),
       Day(2025, 3, 31), 0},
      {"on the first due date", 30, 0, Day(2025, 3, 31), 1, 0, Day(2025, 3, 31), Day(2025, 3, 31),
       30},
      {"past the due date: the due date moves to the control date", 10, 0, Day(2025, 3, 31), 1, 0,
       Day(2025, 3, 31), Day(2025, 3, 31), 30},
      // The end of February counts as the 30th.
      {"28 February 2025 reaches 2 March", 30, Day(2025, 1, 31), Day(2025, 2, 28), 1, 2,
       Day(2025, 3, 2), Day(2025, 3, 2), 30},
      {"one day short of the due date", 30, Day(2025, 2, 1), Day(2025, 2, 28), 0, 2,
       Day(2025, 3, 2), Day(2025, 3, 3), 0},
      {"28 February 2024 reaches 1 March", 30, Day(2024, 2, 1), Day(2024, 2, 28), 0, 2,
       Day(2024, 3, 1), Day(2024, 3, 2), 0},
      {"29 February 2024 reaches 1 March", 30, Day(2024, 1, 31), Day(2024, 2, 29), 1, 1,
       Day(2024, 3, 1), Day(2024, 3, 1), 30},
      {"27 February has no excess", 30, Day(2025, 1, 28), Day(2025, 2, 27), 1, 0,
       Day(2025, 2, 27), Day(2025, 2, 27), 30},
      // No amortization days, or negative ones: due from the last deduction on.
      {"zero amortization days", 0, mar1, Day(2025, 3, 15), 1, 0, Day(2025, 3, 15),
       Day(2025, 3, 15), 14},
      {"negative amortization days", -5, mar1, Day(2025, 3, 15), 1, 0, Day(2025, 3, 15),
       Day(2025, 3, 15), 14},
      // Sums far past the 32-bit range stay exact.
      {"largest amortization", std::numeric_limits<std::int32_t>::max(), mar1, Day(2025, 3, 15), 0,
       0, Day(2025, 3, 15), std::int64_t{mar1} + 2147483647, 0},
      {"smallest amortization", std::numeric_limits<std::int32_t>::min(), mar1, Day(2025, 3, 15),
       1, 0, Day(2025, 3, 15), Day(2025, 3, 15), 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    call_ = Call{};
    Run(c.amortizacion, c.f_ult_dscto, c.f_fin);
    EXPECT_EQ(call_.SePaga, c.sepaga);
    EXPECT_EQ(w().DiasExc, c.dias_exc);
    EXPECT_EQ(w().FCtCtl, static_cast<double>(c.f_ct_ctl));
    EXPECT_EQ(w().FPagar, static_cast<double>(c.f_pagar));
    EXPECT_EQ(w().NvaAmo, static_cast<double>(c.nva_amo));
    EXPECT_EQ(w().FUltDscto, c.f_ult_dscto > 0 ? c.f_ult_dscto : mar1);
    EXPECT_EQ(w().Amortizacion, c.amortizacion);
  }
}

TEST_F(PaymentDueTest, GatesLeaveTheLoanToBePaid) {
  struct Case {
    double tnm_dias;
    const char* ctl_pag;
    bool runs;
  };
  const Case cases[] = {
      {30, "S", false},   // amortized every period
      {15.5, "S", true},  // differs only by a fraction: the switch decides
      {15, "s", true},    {15, "S   ", true}, {15, "SI", false}, {15, " S", false},
      {15, "S  X", false},  // the fourth character counts
      {15, "No", false},  {15, "", false},
  };
  for (const Case& c : cases) {
    call_ = Call{};
    Run(30, Day(2025, 3, 1), Day(2025, 3, 15), c.ctl_pag, c.tnm_dias);
    EXPECT_EQ(call_.SePaga, c.runs ? 0 : 1) << c.ctl_pag << " / " << c.tnm_dias;
    EXPECT_EQ(w().FPagar, c.runs ? Day(2025, 3, 31) : 0) << c.ctl_pag << " / " << c.tnm_dias;
  }
}

TEST_F(PaymentDueTest, ControlLineShowsTheDecisionWhenTracing) {
  call_.Traza = 1;
  Run(30, Day(2025, 1, 31), Day(2025, 2, 28));
  call_ = Call{};
  call_.Traza = 1;
  Run(30, Day(2025, 3, 1), Day(2025, 3, 15));
  call_ = Call{};
  Run(30, Day(2025, 3, 1), Day(2025, 3, 15));  // not traced
  EXPECT_EQ(TraceLines(),
            (std::vector<std::string>{
                " FPAGAR$ 02.03.2025 FCTCTL$ 02.03.2025 MSPF_Ult_Dscto$ 31.01.2025"
                " MSPAmortizacion$ 30 NVAAMO$ 30 CPR:F_Fin 28.02.2025 DiasExc# 2"
                " 0-No se paga, 1-si se paga 1",
                " FPAGAR$ 31.03.2025 FCTCTL$ 15.03.2025 MSPF_Ult_Dscto$ 01.03.2025"
                " MSPAmortizacion$ 30 NVAAMO$ 0 CPR:F_Fin 15.03.2025 DiasExc# 0"
                " 0-No se paga, 1-si se paga 0"}));
}

}  // namespace
}  // namespace pgksi::calc::testing
