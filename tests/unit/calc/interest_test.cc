// The interest rule on its own: both methods, the year bases, the payment
// cap, mode "V", and the loan fields that the day-count method fills.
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

class InterestTest : public CalcTest {
 protected:
  // Runs the rule on a fresh call and returns its work area.
  const WorkArea& Run(std::uint8_t traza = 0) {
    call_ = Call{};
    call_.Traza = traza;
    InterestRule(call_);
    return *call_.WorkArea;
  }
  void SetLoanInterest(std::int32_t f_ult_int, std::int32_t per_i) {
    SetDate(msp(), rec::msp::F_Ult_Int, f_ult_int);
    rec::WriteLong(msp(), rec::msp::Per_I, per_i);
  }
  std::vector<Row> RowOf(double interes) const {
    return interes > 0 ? std::vector<Row>{{"INT", interes}} : std::vector<Row>{};
  }

  Call call_;
};

TEST_F(InterestTest, ComputesTheInterestOfThePeriod) {
  struct Case {
    const char* what;
    const char* method;  // MSP:TpCalcInt
    const char* base;    // MSP:Base_Int
    const char* mode;    // MSP:Tp_Cuota
    std::int32_t f_ini, f_fin;
    std::int32_t f_ult_int, per_i;  // day-count method
    double balance, excluido, tasa;
    // After the rule:
    double saldo, dias_int, base_anual, interes, pago;
  };
  const Case cases[] = {
      {"normal, 15 days", "N", "", "A", Day(2025, 3, 1), Day(2025, 3, 15), 0, 0,
       10000, 0, 12, 10000, 15, 360, 50, 1000},
      {"normal, mode V: 50 less RoundWhole(950 x 0.005 = 4.75)", "N", "", "V", Day(2025, 3, 1),
       Day(2025, 3, 15), 0, 0, 10000, 0, 12, 10000, 15, 360, 45, 1000},
      {"normal, 16 days capped at 15", "N", "", "A", Day(2025, 3, 16), Day(2025, 3, 31), 0, 0,
       10000, 0, 12, 10000, 15, 360, 50, 1000},
      {"normal, 13 days of February, no excess", "N", "", "A", Day(2025, 2, 16),
       Day(2025, 2, 28), 0, 0, 10000, 0, 12, 10000, 13, 360, 43, 1000},
      {"normal, actual year", "N", "J", "A", Day(2024, 3, 1), Day(2024, 3, 15), 0, 0,
       10000, 0, 12, 10000, 15, 366, 49, 1000},
      {"day-count, J, leap February", "D", "J", "A", Day(2024, 2, 16), Day(2024, 2, 29),
       Day(2024, 1, 31), 15, 10000, 0, 12, 10000, 29, 366, 95, 1000},
      {"day-count, 30/360, leap February", "D", "", "A", Day(2024, 2, 16), Day(2024, 2, 29),
       Day(2024, 1, 31), 15, 10000, 0, 12, 10000, 28, 360, 93, 1000},
      {"day-count, J, due on 28 February + 2", "D", "J", "A", Day(2025, 2, 16), Day(2025, 2, 28),
       Day(2025, 1, 31), 30, 10000, 0, 12, 10000, 28, 365, 92, 1000},
      {"day-count, 30/360, due on 28 February + 2", "D", "", "A", Day(2025, 2, 16),
       Day(2025, 2, 28), Day(2025, 1, 31), 30, 10000, 0, 12, 10000, 27, 360, 90, 1000},
      {"day-count, one day short: no interest", "D", "", "A", Day(2025, 2, 16), Day(2025, 2, 28),
       Day(2025, 1, 31), 31, 10000, 0, 12, 10000, 0, 0, 0, 1000},
      {"day-count, J takes the year of the period end", "D", "J", "A", Day(2024, 1, 1),
       Day(2024, 1, 15), Day(2023, 12, 15), 30, 10000, 0, 12, 10000, 31, 366, 102, 1000},
      {"day-count, lower-case j is the 360-day year", "D", "j", "A", Day(2024, 1, 1),
       Day(2024, 1, 15), Day(2023, 12, 15), 30, 10000, 0, 12, 10000, 30, 360, 100, 1000},
      {"day-count, negative interest period kept", "D", "", "A", Day(2025, 3, 1),
       Day(2025, 3, 15), Day(2025, 3, 20), -5, 10000, 0, 12, 10000, -5, 360, 0, 1000},
      {"balance below the excluded amount", "N", "", "V", Day(2025, 3, 1), Day(2025, 3, 15), 0, 0,
       300, 500, 12, -200, 15, 360, 0, -200},
      {"payment capped at balance plus interest", "N", "", "A", Day(2025, 3, 1),
       Day(2025, 3, 15), 0, 0, 500, 0, 24, 500, 15, 360, 5, 505},
      {"capped payment in mode V leaves no interest", "N", "", "V", Day(2025, 3, 1),
       Day(2025, 3, 15), 0, 0, 500, 0, 24, 500, 15, 360, 0, 505},
      {"net balance rounded before the interest", "N", "", "A", Day(2025, 3, 1),
       Day(2025, 3, 15), 0, 0, 10000.40, 0.10, 12, 10000, 15, 360, 50, 1000},
      {"interest on the rounded balance", "N", "", "A", Day(2025, 3, 1), Day(2025, 3, 15), 0, 0,
       10099.60, 0, 12, 10100, 15, 360, 51, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    standin::ResultQueue::Process().Clear();
    library().SetSystemVariable("MSP:TpCalcInt", c.method);
    SetText(msp(), rec::msp::Base_Int, c.base);
    SetText(msp(), rec::msp::Tp_Cuota, c.mode);
    SetPeriod(c.f_ini, c.f_fin);
    SetLoanInterest(c.f_ult_int, c.per_i);
    library().SetDefaultBalance(c.balance);
    rec::WriteReal(cmp(), rec::cmp::Excluido, c.excluido);
    rec::WriteReal(msp(), rec::msp::Tasa, c.tasa);

    const WorkArea& w = Run();
    EXPECT_EQ(w.Saldo, c.saldo);
    EXPECT_EQ(w.DiasInt, c.dias_int);
    EXPECT_EQ(w.BaseAnual, c.base_anual);
    EXPECT_EQ(w.Interes, c.interes);
    EXPECT_EQ(w.Pago, c.pago);
    EXPECT_EQ(Rows(), RowOf(c.interes));
  }
}

// The payment is capped at the balance plus the interest only when the
// installment is more than both: between the balance less the interest and
// the balance plus the interest, the installment is paid whole, and the
// capital part is the installment less the interest. Balance 1000 at 12 %
// over 15 days of a 360-day year: interest 5.
TEST_F(InterestTest, PaymentIsCappedOnlyAboveTheBalancePlusTheInterest) {
  struct Case {
    double cuota;
    double pago;     // after the interest rule
    double capital;  // the capital rule's row
  };
  const Case cases[] = {
      {900, 900, 895},     // below the balance less the interest
      {1000, 1000, 995},   // between: paid whole
      {1004, 1004, 999},   // between, just under the cap
      {1010, 1005, 1000},  // above: capped, the balance paid off
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cuota);
    standin::ResultQueue::Process().Clear();
    library().SetDefaultBalance(1000);
    rec::WriteReal(msp(), rec::msp::Cuota, c.cuota);
    const WorkArea& w = Run();
    EXPECT_EQ(w.Interes, 5);
    EXPECT_EQ(w.Pago, c.pago);
    CapitalRule(call_);
    EXPECT_EQ(Rows(), (std::vector<Row>{{"INT", 5}, {"CAP", c.capital}}));
  }
}

TEST_F(InterestTest, ModeVReducesTheInterestOnlyForAPositivePayment) {
  // Rate 24 over 15 days of a 360-day year: FactorInt 0.01 and, on the
  // balance of 10000, an interest of 100. The reduction for a payment of 0
  // would then be RoundWhole(-100 x 0.01) = -1, big enough to show; at the
  // rate of 12 it would be RoundWhole(-0.25) = 0 and hide a missing skip.
  struct Case {
    double cuota, interes;
  };
  const Case cases[] = {
      {0, 100},  // no payment: no reduction
      {1, 101},  // 100 - RoundWhole((1 - 100) x 0.01 = -0.99)
  };
  SetText(msp(), rec::msp::Tp_Cuota, "V");
  rec::WriteReal(msp(), rec::msp::Tasa, 24);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cuota);
    standin::ResultQueue::Process().Clear();
    rec::WriteReal(msp(), rec::msp::Cuota, c.cuota);
    const WorkArea& w = Run();
    EXPECT_EQ(w.Interes, c.interes);
    EXPECT_EQ(w.Pago, c.cuota);
    EXPECT_EQ(Rows(), RowOf(c.interes));
  }
}

TEST_F(InterestTest, NoRuleWithoutAnInterestConceptOrAnInstallmentMode) {
  struct Case {
    const char* cpt_interes;
    const char* tp_cuota;
  };
  const Case cases[] = {{"", "A"}, {"   ", "A"}, {"INT", ""}, {"INT", "a"}, {"INT", "v"},
                        {"INT", "X"}};
  library().SetSystemVariable("MSP:TpCalcInt", "D");  // would fill the loan's fields
  for (const Case& c : cases) {
    log_.clear();
    SetText(cmp(), rec::cmp::Cpt_Interes, c.cpt_interes);
    SetText(msp(), rec::msp::Tp_Cuota, c.tp_cuota);
    const WorkArea& w = Run();
    EXPECT_EQ(w.Pago, 1000) << c.cpt_interes << "/" << c.tp_cuota;
    EXPECT_EQ(w.Interes, 0);
    EXPECT_TRUE(log_.empty()) << "host called for " << c.cpt_interes << "/" << c.tp_cuota;
    EXPECT_EQ(GetDate(msp(), rec::msp::F_Ult_Int), 0);
  }
  EXPECT_TRUE(Rows().empty());
}

TEST_F(InterestTest, MethodVariableSelectsNormalOnlyForN) {
  struct Case {
    const char* value;  // nullptr: the variable has no value
    bool normal;
  };
  const Case cases[] = {
      {"N", true},    {"n", true},   {"N  ", true}, {"N   xyz", true}, {nullptr, true},
      {"D", false},   {"X", false},  {"NO", false}, {" N", false},     {"", false},
  };
  for (const Case& c : cases) {
    library().ClearVariables();
    if (c.value != nullptr) library().SetSystemVariable("MSP:TpCalcInt", c.value);
    SetLoanInterest(0, 0);  // a new loan: not due in its first period by day count
    const WorkArea& w = Run();
    const char* shown = c.value != nullptr ? c.value : "(no value)";
    EXPECT_EQ(w.Interes, c.normal ? 50 : 0) << shown;
    EXPECT_EQ(GetDate(msp(), rec::msp::F_Ult_Int), c.normal ? 0 : Day(2025, 3, 1)) << shown;
  }
  const standin::HostCall* leervsv = FirstCall("LEERVSV");
  ASSERT_NE(leervsv, nullptr);
  using V = standin::CallValue;
  EXPECT_EQ(leervsv->args, (std::vector<V>{"MSP:TpCalcInt", std::int64_t{0},
                                           "Tipo de Calculo De Interses N-Normal , D-Dias",
                                           "Afanumerica", "N"}));
}

TEST_F(InterestTest, NewLoanGetsItsDefaultsAndInterestFromTheNextPeriod) {
  library().SetSystemVariable("MSP:TpCalcInt", "D");
  SetText(msp(), rec::msp::Base_Int, "J");
  SetLoanInterest(0, 0);

  // First period, 1 to 15 March 2025: 1 March + 15 lies past 15 March.
  const WorkArea& first = Run(/*traza=*/1);
  EXPECT_EQ(GetDate(msp(), rec::msp::F_Ult_Int), Day(2025, 3, 1));
  EXPECT_EQ(rec::ReadLong(msp(), rec::msp::Per_I), 15);
  EXPECT_EQ(first.Interes, 0);
  EXPECT_EQ(first.Pago, 1000);
  EXPECT_EQ(TraceLines(), (std::vector<std::string>{
                              "Prestamo PR-1 empleado E-001 Intereses No Generados "
                              " MSP:F_Ult_Int 01.03.2025 + MSP:Per_I 15 Mayor que CPR:F_Fin"
                              " 15.03.2025 +  DiasExc# 0"}));

  // Second period, 16 to 31 March: due; interest to 30 March, the 15 days
  // that the payroll type allows. The fields are not moved on.
  SetPeriod(Day(2025, 3, 16), Day(2025, 3, 31));
  const WorkArea& second = Run(/*traza=*/1);
  EXPECT_EQ(second.Dias, 15);
  EXPECT_EQ(second.FFinInt, Day(2025, 3, 30));
  EXPECT_EQ(second.DiasInt, 29);
  EXPECT_EQ(second.BaseAnual, 365);
  EXPECT_EQ(second.Interes, 95);
  SetText(msp(), rec::msp::Base_Int, "");
  EXPECT_EQ(Run().Interes, 97);  // 30/360: 96.67
  EXPECT_EQ(GetDate(msp(), rec::msp::F_Ult_Int), Day(2025, 3, 1));
  EXPECT_EQ(rec::ReadLong(msp(), rec::msp::Per_I), 15);
  EXPECT_EQ(Rows(), (std::vector<Row>{{"INT", 95}, {"INT", 97}}));
  EXPECT_EQ(TraceLines().size(), 1u);
}

TEST_F(InterestTest, NoInterestDueLeavesPaymentUncappedAndTheFactorUnset) {
  library().SetSystemVariable("MSP:TpCalcInt", "D");
  library().SetDefaultBalance(600);
  SetLoanInterest(Day(2025, 3, 10), 30);
  const WorkArea& w = Run();
  EXPECT_EQ(w.Pago, 1000);
  EXPECT_EQ(w.Interes, 0);
  EXPECT_EQ(w.Saldo, 600);
  EXPECT_EQ(w.SaldoBruto, 600);
  EXPECT_EQ(w.DiasInt, 0);
  EXPECT_EQ(w.BaseAnual, 0);
  EXPECT_EQ(w.FactorInt, 0);
  EXPECT_EQ(w.FFinInt, 0);
  EXPECT_TRUE(TraceLines().empty());  // not traced
}

TEST_F(InterestTest, LoanWithoutAnyDateEarnsNoInterest) {
  // Neither a last interest date nor a start date: there is no day to count
  // from, so no interest is due (counting from day 0 would charge centuries).
  library().SetSystemVariable("MSP:TpCalcInt", "D");
  SetDate(msp(), rec::msp::F_Inicio, 0);
  SetLoanInterest(0, 0);
  const WorkArea& w = Run(/*traza=*/1);
  EXPECT_EQ(GetDate(msp(), rec::msp::F_Ult_Int), 0);
  EXPECT_EQ(rec::ReadLong(msp(), rec::msp::Per_I), 15);
  EXPECT_EQ(w.Interes, 0);
  EXPECT_EQ(w.Pago, 1000);
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(TraceLines(), (std::vector<std::string>{
                              "Prestamo PR-1 empleado E-001 Intereses No Generados "
                              " MSP:F_Ult_Int  + MSP:Per_I 15 Mayor que CPR:F_Fin 15.03.2025"
                              " +  DiasExc# 0"}));
}

TEST_F(InterestTest, DueTestSumsDoNotOverflow) {
  // 1 March 2025 plus the largest interest period lies far past the period
  // end; a 32-bit sum would wrap below it and charge interest.
  library().SetSystemVariable("MSP:TpCalcInt", "D");
  SetLoanInterest(Day(2025, 3, 1), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(Run().DiasInt, 0);
  // And the smallest one falls due at once.
  SetLoanInterest(Day(2025, 3, 1), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(Run().DiasInt, 14);
  EXPECT_EQ(Rows(), (std::vector<Row>{{"INT", 47}}));
}

TEST_F(InterestTest, NonFiniteInterestIsNeverAppended) {
  rec::WriteReal(msp(), rec::msp::Tasa, std::numeric_limits<double>::infinity());
  EXPECT_EQ(Run().Interes, std::numeric_limits<double>::infinity());
  rec::WriteReal(msp(), rec::msp::Tasa, std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(std::isnan(Run().Interes));
  EXPECT_TRUE(Rows().empty());
}

}  // namespace
}  // namespace pgksi::calc::testing
