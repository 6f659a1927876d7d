// calc/pgksi.h: PGKSI, the loan deduction procedure of the payroll engine.
//
// The engine calls PGKSI for one loan in one payroll period, after it has
// loaded the loan (MSP), the concept under settlement (CMP), the period (CPR)
// and the payroll type (TNM) into the calling thread's record buffers. PGKSI
// takes no arguments and returns nothing. Its effects are all on the host:
//
//   - up to three rows on the result queue GLO:TAB_N, in the order interest
//     (CMP:Cpt_Interes), capital (CMP:Cpt_Capital), insurance
//     (CMP:Cpt_Seguro), each only for a finite amount greater than 0;
//   - with the per-concept switch Msp:DebugPgKSI on, up to three lines in the
//     trace file RRU (host/trace.h);
//   - in the day-count interest method, MSP:F_Ult_Int and MSP:Per_I filled
//     in the loan buffer when they are empty;
//   - on a failed ledger query, a stop message and the statement on the
//     clipboard.
//
// A loan whose amortization days differ from the payroll type's days per
// period is held back, when Msp:CtlPag is "S" for the concept, in every period
// by whose end no installment falls due: the call then appends nothing.
//
// PGKSI lets no exception escape. When memory runs out, in the procedure or in
// the host, the call ends quietly where it stands; the engine has no channel
// for the failure. Calls on different threads share nothing but the result
// queue, on which PGKSI takes no lock: the engine must not run two at once.
#ifndef PGKSI_CALC_PGKSI_H_
#define PGKSI_CALC_PGKSI_H_

#define PGKSI_EXPORT __attribute__((visibility("default")))

extern "C" PGKSI_EXPORT void PGKSI(void) noexcept;

#endif  // PGKSI_CALC_PGKSI_H_
