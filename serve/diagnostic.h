// serve/diagnostic.h: the diagnostic plug-in of the service (explain/
// observed_call.h), loaded at its first use, beside libpgksi.so; its calls
// take turns, as the plug-in's do. Explanations and the report's due dates
// use it.
#ifndef PGKSI_SERVE_DIAGNOSTIC_H_
#define PGKSI_SERVE_DIAGNOSTIC_H_

#include <mutex>

#include "explain/observed_call.h"

namespace pgksi::serve {

// Holds `turn` while it lives; plugin() loads the plug-in at the first call
// (throws Error when it cannot be loaded).
class DiagnosticTurn {
 public:
  DiagnosticTurn();
  const payroll::DiagnosticPlugin& plugin();

 private:
  std::lock_guard<std::mutex> lock_;
};

}  // namespace pgksi::serve

#endif  // PGKSI_SERVE_DIAGNOSTIC_H_
