#include "calc/pgksi.h"

#include "calc/call.h"
#include "calc/numbers.h"
#include "calc/observe.h"
#include "calc/rules.h"
#include "host/services.h"
#include "host/trace.h"
#include "host/views.h"

namespace pgksi::calc {

void RunSequence(Call& call) {
  // Trace switch, read for the capital concept whichever row a rule appends.
  call.Traza = TraceSwitch(
      host::VARCPTGEN(views::Cmp::Current().Cpt_Capital(), "No", "No", "Msp:DebugPgKSI"));

  // The start line is the first line of every traced call.
  if (call.Traza != 0) {
    const views::Msp msp = views::Msp::Current();
    trace::WriteStartLine(msp.N_Prestamo(), msp.Empleado(), msp.F_Inicio());
  }

  // Payment-control switch, kept as it comes (cut to 4 characters); the
  // payment-due control trims and upper-cases it when it compares.
  call.CtlPag.Set(
      host::VARCPTGEN(views::Cmp::Current().Cpt_Capital(), "No", "No", "Msp:CtlPag"));

  call.SePaga = 1;
  PGKSI_OBSERVE(call, "run.switches");
  PaymentDueControl(call);
  PGKSI_OBSERVE(call, "run.payment_due");
  if (call.SePaga == 0) return;

  // Each amount rule runs to its own end, whatever the one before produced.
  InterestRule(call);
  PGKSI_OBSERVE(call, "run.interest");
  CapitalRule(call);
  PGKSI_OBSERVE(call, "run.capital");
  InsuranceRule(call);
  PGKSI_OBSERVE(call, "run.insurance");
}

}  // namespace pgksi::calc

extern "C" void PGKSI(void) noexcept {
  try {
    pgksi::calc::Call call;  // every local at its start value
    pgksi::calc::RunSequence(call);
  } catch (...) {
    // Only running out of memory, here or in the host, gets here. The engine
    // has no channel for a failure, so the call ends quietly where it stands.
  }
}
