// The insurance rule: the period's premium of the loan insurance, reckoned on
// the loan amount and prorated by the days of the period. Nothing is rounded.
#include "calc/numbers.h"
#include "calc/observe.h"
#include "calc/periods.h"
#include "calc/rules.h"
#include "host/services.h"
#include "host/text.h"
#include "host/views.h"

namespace pgksi::calc {
namespace {

// Sets Seguro for a loan above the concept's threshold that still owes
// something.
void ComputePremium(Call& call) {
  WorkArea& w = *call.WorkArea;
  const views::Msp msp = views::Msp::Current();
  const views::Cmp cmp = views::Cmp::Current();
  const views::Cpr cpr = views::Cpr::Current();
  const views::Tnm tnm = views::Tnm::Current();

  if (cmp.Tope_Seg() >= msp.Valor()) return;
  PGKSI_OBSERVE(call, "insurance.above_threshold");

  w.Dias = PeriodDays(cpr.F_Ini(), cpr.F_Fin(), tnm.Dias());

  // The balance only decides whether the loan still owes anything; it is the
  // capital concept's, never the insurance concept's.
  w.Saldo = host::O_SLDMSP(msp.N_Prestamo(), cmp.Cpt_Capital());
  PGKSI_OBSERVE(call, "insurance.balance");
  if (!(w.Saldo > 0)) return;

  // A payroll type without a divisor charges no premium, rather than an
  // infinite or undefined one.
  const double divisor = tnm.Div_Seg() * 1000.0;
  PGKSI_OBSERVE_FIGURE(call, "insurance.divisor", divisor);
  if (divisor == 0) return;

  const double numerator = msp.Tasa_Seg() / 100.0 * msp.Valor() * static_cast<double>(w.Dias) *
                           tnm.Fac_Seg();
  PGKSI_OBSERVE_FIGURE(call, "insurance.numerator", numerator);
  w.Seguro = numerator / divisor;
  PGKSI_OBSERVE(call, "insurance.premium");
}

}  // namespace

void InsuranceRule(Call& call) {
  WorkArea& w = *call.WorkArea;
  const views::Msp msp = views::Msp::Current();
  const views::Cmp cmp = views::Cmp::Current();

  w.Seguro = 0;
  if (!text::GreaterThanEmpty(cmp.Cpt_Seguro())) return;
  PGKSI_OBSERVE(call, "insurance.concept");
  if (!(msp.Tasa_Seg() > 0)) return;
  PGKSI_OBSERVE(call, "insurance.rate");

  ComputePremium(call);

  if (IsPayable(w.Seguro)) host::AppendResult(cmp.Cpt_Seguro(), w.Seguro);
}

}  // namespace pgksi::calc
