// commands/lookup.h: whether the codes a front end was given are in the
// payroll, so that it can answer "not found" in its own words before it
// calls a command (the service answers 404; the command line lets the
// command refuse).
//
// Each reads in the caller's transaction, or as one statement of its own
// when the caller holds none. Each throws Error when the database fails.
#ifndef PGKSI_COMMANDS_LOOKUP_H_
#define PGKSI_COMMANDS_LOOKUP_H_

#include <string>

#include "store/database.h"

namespace pgksi::payroll {

// Period `period` is in CPR.
bool PeriodExists(Database& db, const std::string& period);

// Loan `n_prestamo` is in MSP.
bool LoanExists(Database& db, const std::string& n_prestamo);

// Payroll type `type` is in TNM.
bool PayrollTypeExists(Database& db, const std::string& type);

// Period `period` has a stored run (store/latest_run.h): what the listings,
// the report, case and explain show.
bool PeriodWasRun(Database& db, const std::string& period);

}  // namespace pgksi::payroll

#endif  // PGKSI_COMMANDS_LOOKUP_H_
