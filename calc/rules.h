// calc/rules.h: the run sequence of PGKSI and its four rules.
//
// Each rule works on the locals and work area of `call` and on the calling
// thread's host records. A rule that finds one of its conditions unmet
// returns early and leaves its outputs as earlier steps set them: a missing
// result row is the only sign that it found nothing to do.
#ifndef PGKSI_CALC_RULES_H_
#define PGKSI_CALC_RULES_H_

#include "calc/call.h"

namespace pgksi::calc {

// The whole call: reads the two per-concept switches, writes the start line
// when tracing is on, sets SePaga and runs the rules below in order, the
// amount rules only while SePaga is still set.
void RunSequence(Call& call);

// Clears SePaga when the loan's installments fall due at another rhythm than
// the payroll and none falls due by the end of the period. Appends nothing.
void PaymentDueControl(Call& call);

// Starts Pago from MSP:Cuota, computes Interes by the normal or the
// day-count method, caps Pago and appends the interest row.
void InterestRule(Call& call);

// Turns Pago - Interes into the capital deduction, bounded by the balance and
// by the amounts pending in the ledger, and appends the capital row.
void CapitalRule(Call& call);

// Computes the period's premium of the loan insurance and appends its row.
void InsuranceRule(Call& call);

}  // namespace pgksi::calc

#endif  // PGKSI_CALC_RULES_H_
