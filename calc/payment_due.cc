// The payment-due control: a loan amortized at another rhythm than the
// payroll is charged only in the periods by whose end an installment falls due.
#include "calc/periods.h"
#include "calc/observe.h"
#include "calc/rules.h"
#include "host/text.h"
#include "host/trace.h"
#include "host/views.h"

namespace pgksi::calc {

void PaymentDueControl(Call& call) {
  WorkArea& w = *call.WorkArea;
  const views::Msp msp = views::Msp::Current();
  const views::Cpr cpr = views::Cpr::Current();
  const views::Tnm tnm = views::Tnm::Current();

  // Frequency gate: a loan amortized every period is always charged.
  if (static_cast<double>(msp.Amortizacion()) == tnm.Dias()) return;

  PGKSI_OBSERVE(call, "payment_due.frequency_differs");

  // Switch gate: payment control must be on for the concept.
  if (!text::Equals(text::UpperCase(text::TrimTrailingBlanks(call.CtlPag.view())), "S")) return;

  PGKSI_OBSERVE(call, "payment_due.switch_on");

  // The next installment counts from the last deduction, or from the start
  // of the loan when there was none.
  w.FUltDscto = msp.F_Ult_Dscto();
  w.Amortizacion = msp.Amortizacion();
  if (w.FUltDscto <= 0) w.FUltDscto = msp.F_Inicio();

  // Control date: the period end, moved to the 30th in February. All the
  // values below are whole numbers far inside a REAL's exact range, so every
  // sum and comparison is exact.
  w.DiasExc = FebruaryExcess(cpr.F_Fin());
  w.FCtCtl = static_cast<double>(cpr.F_Fin()) + w.DiasExc;
  w.FPagar = w.FUltDscto + w.Amortizacion;

  PGKSI_OBSERVE(call, "payment_due.dates");

  if (w.FCtCtl < w.FPagar) {
    // Not yet due: hold the loan back in this period.
    call.SePaga = 0;
  } else {
    // Due (a due date on the control date counts): the due date becomes the
    // control date.
    w.NvaAmo = w.FCtCtl - w.FUltDscto;
    w.FPagar = w.FUltDscto + w.NvaAmo;
  }
  PGKSI_OBSERVE(call, "payment_due.result");

  if (call.Traza != 0) {
    trace::WriteControlLine(w.FPagar, w.FCtCtl, w.FUltDscto, w.Amortizacion, w.NvaAmo,
                            cpr.F_Fin(), w.DiasExc, call.SePaga);
  }
}

}  // namespace pgksi::calc
