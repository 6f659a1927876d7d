// serve/diagnostic.h: the diagnostic plug-in of the service (explain/
// observed_call.h), loaded at its first use, beside libpgksi.so.
// Explanations and the report's due dates use it. Its calls run on the
// service's threads at once, as the plug-in's do: like the plug-in it
// keeps nothing of its own but per thread (its observer), and its rows are
// taken from the result queue by the thread that appended them (serialized
// appends, turned on by the service).
#ifndef PGKSI_SERVE_DIAGNOSTIC_H_
#define PGKSI_SERVE_DIAGNOSTIC_H_

#include "explain/observed_call.h"

namespace pgksi::serve {

// The diagnostic plug-in, loaded at the first call; a load that fails is
// tried again at the next. Throws Error when it cannot be loaded.
const payroll::DiagnosticPlugin& ServiceDiagnosticPlugin();

}  // namespace pgksi::serve

#endif  // PGKSI_SERVE_DIAGNOSTIC_H_
