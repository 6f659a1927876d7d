// report/held_back.h: the loans that a stored run held back, and when each
// loan's next installment falls due.
//
// A run stores each loan that the payment-due control held back in
// HELD_BACK, with the employee and the reason. The due date itself is the
// plug-in's own figure: each listed loan is rebuilt as the run read it
// (input/run_inputs.h) and called once through the diagnostic plug-in
// (explain/observed_call.h), whose payment-due control gives the due date
// and the control date it compared (the period's end, moved to the 30th in
// February). Nothing here works a date out again.
#ifndef PGKSI_REPORT_HELD_BACK_H_
#define PGKSI_REPORT_HELD_BACK_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "explain/observed_call.h"

namespace pgksi::payroll {

class Database;

struct HeldBackLoan {
  std::string n_prestamo, empleado, nota;  // HELD_BACK, as stored
  // From the diagnostic plug-in's call, 'YYYY-MM-DD'; none when it was not
  // made (see HeldBackList::dates_note).
  std::optional<std::string> due;      // due date of the next installment (FPagar)
  std::optional<std::string> control;  // the control date it was compared with (FCtCtl)
};

struct HeldBackList {
  std::vector<HeldBackLoan> first;  // the first rows, by loan number
  std::int64_t total = 0;           // HELD_BACK rows of the run
  // Why the due dates are missing, when they are: a run stored before
  // HELD_BACK existed, a payroll imported into since the run, no diagnostic
  // plug-in. Empty when every listed loan has its dates.
  std::string dates_note;
};

// The first `limit` HELD_BACK rows of run `run` and their count, in the
// caller's read transaction; none for a database older than HELD_BACK.
HeldBackList ReadHeldBack(Database& db, std::int64_t run, std::int64_t limit);

// Fills the due and control dates of `list`'s loans from one call each of
// the diagnostic plug-in, on the loan as run `run` of `period` read it. A
// loan that cannot be rebuilt keeps no dates, and dates_note says why.
void AddDueDates(Database& db, const std::string& period, std::int64_t run,
                 const DiagnosticPlugin& plugin, HeldBackList& list);

}  // namespace pgksi::payroll

#endif  // PGKSI_REPORT_HELD_BACK_H_
