// explain/observed_call.h: one call of the diagnostic plug-in, observed.
//
// The diagnostic plug-in (bin/libpgksi_explain.so) is the plug-in's own
// sources built with their observation points (calc/observe.h). A call of it
// on a loan gives the same rows and trace as the plug-in, and besides them
// the work area and the call's locals at every point the call went through,
// in order. Nothing here computes a figure: each one is what the plug-in held.
#ifndef PGKSI_EXPLAIN_OBSERVED_CALL_H_
#define PGKSI_EXPLAIN_OBSERVED_CALL_H_

#include <string>
#include <vector>

#include "call/plugin.h"
#include "calc/observe.h"
#include "call/call_outcome.h"
#include "model/loan.h"

namespace pgksi::payroll {

// The diagnostic plug-in, loaded.
struct DiagnosticPlugin {
  EntryPoint pgksi = nullptr;
  PgksiSetObserverFn set_observer = nullptr;
};

// Loads the diagnostic plug-in at `path` (as LoadPlugin does). Throws
// Error(kFailure) when it cannot be loaded or exports no PGKSI_SetObserver
// (the production plug-in, for one, does not).
DiagnosticPlugin LoadDiagnosticPlugin(const std::string& path);

// libpgksi_explain.so in the folder of the running executable.
std::string DefaultDiagnosticPluginPath();

// One observation point, copied out of the call.
struct Observation {
  PgksiObservation at{};  // its texts point nowhere once the call is over:
  std::string point;      // use these copies
  std::string sql_stmt;
};

struct ObservedCall {
  std::vector<Observation> points;  // in the order the call passed them
  Outcome outcome;                  // rows, trace, loan fields, as `pgksi eval` shows them
};

// Sets up the calling thread's host for `loan` exactly as `pgksi eval` does,
// calls the diagnostic plug-in once with an observer and returns what it saw.
// A failed ledger query whose answer is to stop ends the call there
// (outcome.stopped). Throws what the host set-up throws.
ObservedCall ObserveCall(const Loan& loan, const DiagnosticPlugin& plugin);

// The points named `point`, in order.
std::vector<const Observation*> PointsNamed(const ObservedCall& call, const char* point);
// The last point named `point`, or null when the call did not pass it.
const Observation* LastPoint(const ObservedCall& call, const char* point);

}  // namespace pgksi::payroll

#endif  // PGKSI_EXPLAIN_OBSERVED_CALL_H_
