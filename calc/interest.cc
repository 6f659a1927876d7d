// The interest rule: the interest of the period by the normal method (the
// period's own days) or the day-count method (from the last interest date,
// once the interest period has run out), the payment cap and the interest row.
#include <cstdint>

#include "calc/numbers.h"
#include "calc/observe.h"
#include "calc/periods.h"
#include "calc/rules.h"
#include "host/services.h"
#include "host/text.h"
#include "host/trace.h"
#include "host/views.h"

namespace pgksi::calc {
namespace {

enum class Method { kNormal, kDayCount };

// The interest of the period and the payment cap, by `method`.
void ComputeInterest(Call& call, Method method) {
  WorkArea& w = *call.WorkArea;
  views::Msp msp = views::Msp::Current();
  const views::Cmp cmp = views::Cmp::Current();
  const views::Cpr cpr = views::Cpr::Current();
  const views::Tnm tnm = views::Tnm::Current();
  const bool day_count = method == Method::kDayCount;

  w.Dias = PeriodDays(cpr.F_Ini(), cpr.F_Fin(), tnm.Dias());
  if (!day_count) w.DiasInt = w.Dias;
  PGKSI_OBSERVE(call, "interest.days");

  // Day-count defaults in the engine's loan buffer: a new loan earns interest
  // from its start, over periods of the period's days. They stay written
  // whatever the method finds afterwards.
  if (day_count) {
    if (msp.F_Ult_Int() <= 0) msp.SetF_Ult_Int(msp.F_Inicio());
    if (msp.Per_I() == 0) msp.SetPer_I(w.Dias);
    PGKSI_OBSERVE(call, "interest.defaults");
  }

  // Balance net of the excluded amount, rounded to whole units.
  const double balance = host::O_SLDMSP(msp.N_Prestamo(), cmp.Cpt_Capital());
  PGKSI_OBSERVE_FIGURE(call, "interest.balance", balance);
  w.Saldo = RoundWhole(balance - cmp.Excluido());
  if (day_count) w.SaldoBruto = balance;
  PGKSI_OBSERVE(call, "interest.balance_rounded");

  if (day_count) {
    w.DiasExc = FebruaryExcess(cpr.F_Fin());

    // Due test, on exact 64-bit sums. A loan that still has no last interest
    // date (neither it nor a start date was set) has no day to count its
    // interest from, so no interest is due for it.
    const std::int32_t f_ult_int = msp.F_Ult_Int();
    const std::int32_t per_i = msp.Per_I();
    if (f_ult_int <= 0 ||
        std::int64_t{f_ult_int} + per_i > std::int64_t{cpr.F_Fin()} + w.DiasExc) {
      if (call.Traza != 0) {
        trace::WriteNoInterestLine(msp.N_Prestamo(), msp.Empleado(), f_ult_int, per_i,
                                   cpr.F_Fin(), w.DiasExc);
      }
      PGKSI_OBSERVE(call, "interest.not_due");
      return;
    }

    // Interest runs to the period end, or to the end of the days that the
    // payroll type allows when those are fewer.
    PGKSI_OBSERVE(call, "interest.due");
    w.FFinInt = cpr.F_Fin();
    const std::int64_t allowed_end = std::int64_t{cpr.F_Ini()} + w.Dias - 1;
    if (static_cast<double>(allowed_end) < w.FFinInt) w.FFinInt = static_cast<double>(allowed_end);
    w.DiasInt = w.FFinInt - f_ult_int;
    PGKSI_OBSERVE(call, "interest.end_of_interest");
  }

  // Year base: the actual year of the period end for "J", else 360 days, with
  // 30/360 interest days in the day-count method.
  if (text::Equals(msp.Base_Int(), "J")) {
    w.BaseAnual = DaysOfYear(cpr.F_Fin());
  } else {
    w.BaseAnual = 360;
    if (day_count) {
      w.DiasInt = static_cast<double>(Days360(msp.F_Ult_Int(), views::ToLong(w.FFinInt)));
    }
  }

  PGKSI_OBSERVE(call, "interest.year_base");
  w.FactorInt = msp.Tasa() / 100 / w.BaseAnual * w.DiasInt;
  PGKSI_OBSERVE(call, "interest.factor");
  PGKSI_OBSERVE_FIGURE(call, "interest.product", w.Saldo * w.FactorInt);
  w.Interes = RoundWhole(w.Saldo * w.FactorInt);
  if (w.Interes <= 0) w.Interes = 0;
  PGKSI_OBSERVE(call, "interest.rounded");

  // Cap the payment at the balance plus interest.
  if (w.Saldo + w.Interes < w.Pago) w.Pago = w.Saldo + w.Interes;
  PGKSI_OBSERVE(call, "interest.cap");

  // Mode "V": the interest falls on the balance left once the part of the
  // payment that is not interest has been deducted.
  if (!text::Equals(msp.Tp_Cuota(), "V")) return;
  if (w.Pago <= 0) return;
  PGKSI_OBSERVE_FIGURE(call, "interest.mode_v_product", (w.Pago - w.Interes) * w.FactorInt);
  w.Interes = w.Interes - RoundWhole((w.Pago - w.Interes) * w.FactorInt);
  PGKSI_OBSERVE(call, "interest.mode_v");
}

// Reads the system-wide interest method and runs it: "N" the normal method,
// anything else (the empty text too) the day-count method.
void ChooseMethod(Call& call) {
  call.TpCalcInt.Set(host::LEERVSV("MSP:TpCalcInt", "Tipo de Calculo De Interses N-Normal , D-Dias",
                                   "Afanumerica", "N"));
  PGKSI_OBSERVE(call, "interest.method");
  const bool normal =
      text::UpperCase(text::TrimTrailingBlanks(call.TpCalcInt.view())) == "N";
  ComputeInterest(call, normal ? Method::kNormal : Method::kDayCount);
}

}  // namespace

void InterestRule(Call& call) {
  WorkArea& w = *call.WorkArea;
  const views::Msp msp = views::Msp::Current();
  const views::Cmp cmp = views::Cmp::Current();

  // The payment starts from the installment on every run: the capital rule
  // continues from Pago and Interes whatever happens here.
  w.Pago = msp.Cuota();
  w.Interes = 0;
  PGKSI_OBSERVE(call, "interest.installment");

  if (!text::GreaterThanEmpty(cmp.Cpt_Interes())) return;
  PGKSI_OBSERVE(call, "interest.concept");
  // Installment modes are compared as stored: a lower-case a or v is no mode.
  if (!text::Equals(msp.Tp_Cuota(), "A") && !text::Equals(msp.Tp_Cuota(), "V")) return;

  PGKSI_OBSERVE(call, "interest.mode");
  ChooseMethod(call);

  if (IsPayable(w.Interes)) host::AppendResult(cmp.Cpt_Interes(), w.Interes);
}

}  // namespace pgksi::calc
