/*
 * Lists the loans a run held back, then dates them in a second step. ReadHeldBack fills the rows
 * and the full count from the database; AddDueDates works on that same list, so it must come
 * after, rebuilding each loan and copying two dates out of one observed plug-in call. Where a loan
 * cannot be rebuilt or is no longer held back, dates_note carries the reason to the caller.
 */
#include "report/held_back.h"

#include <cmath>
#include <optional>

#include "base/error.h"
#include "base/values.h"
#include "input/loan_reader.h"
#include "input/run_inputs.h"
#include "store/database.h"

namespace pgksi::payroll {
namespace {

constexpr int kHeldBackSince = 5;  // the schema version that added HELD_BACK

// A serial day number of the work area as 'YYYY-MM-DD', or none.
std::optional<std::string> DateOf(double serial) {
  // Negating >= also turns away NaN, which fails the comparison. The cast below thus gets only
  // whole numbers from 1 to 3000000; 45000.5 gives none.
  if (!(serial >= 1) || serial > 3e6 || serial != std::floor(serial)) return std::nullopt;
  return IsoDate(static_cast<std::int64_t>(serial));
}

}  // namespace

HeldBackList ReadHeldBack(Database& db, std::int64_t run, std::int64_t limit) {
  HeldBackList list;
  if (db.schema_version() < kHeldBackSince) {
    list.dates_note = "the database is of schema version " +
                      std::to_string(db.schema_version()) +
                      ", whose runs keep no list of held-back loans";
    return list;
  }
  Statement s(db,
              "SELECT N_PRESTAMO, EMPLEADO, NOTA FROM HELD_BACK WHERE RUN = ?1 "
              "ORDER BY N_PRESTAMO LIMIT ?2");
  s.BindInt(1, run).BindInt(2, limit);
  while (s.Step()) {
    list.first.push_back({std::string(s.Text(0)), std::string(s.Text(1)), std::string(s.Text(2)),
                          std::nullopt, std::nullopt});
  }
  // Counted apart because LIMIT cuts the rows: with 250 stored and a limit of 200, first holds 200
  // and total is 250.
  Statement count(db, "SELECT count(*) FROM HELD_BACK WHERE RUN = ?1");
  count.BindInt(1, run);
  list.total = count.Step() ? count.Int(0) : 0;
  return list;
}

void AddDueDates(Database& db, const std::string& period, std::int64_t run,
                 const DiagnosticPlugin& plugin, HeldBackList& list) {
  // Returns before touching dates_note, so a note set by ReadHeldBack for an old schema survives.
  if (list.first.empty()) return;
  LoanCaseReader reader(db);
  const PeriodCase read_period = reader.ReadPeriod(period);
  std::optional<RunInputs> inputs;
  try {
    std::optional<StoredRun> stored = FindStoredRun(db, read_period.code, run);
    // Caught just below, so a run that is gone ends as a note; errors of other kinds still reach
    // the caller.
    if (!stored) throw Error(ErrorKind::kBadInput, "the run is no longer stored");
    inputs.emplace(db, std::move(*stored));
  } catch (const Error& e) {
    if (e.kind() != ErrorKind::kBadInput) throw;
    list.dates_note = std::string("the loans cannot be rebuilt as the run read them: ") + e.what();
    return;
  }
  std::int64_t missing = 0;
  for (HeldBackLoan& held : list.first) {
    LoanCase loan = reader.ReadLoan(read_period, held.n_prestamo);
    if (!read_period.problems.empty() || !loan.problems.empty()) {
      ++missing;
      continue;
    }
    try {
      inputs->Rebuild(loan);
    } catch (const Error& e) {
      if (e.kind() != ErrorKind::kBadInput) throw;
      ++missing;
      continue;
    }
    const ObservedCall call = ObserveCall(loan.host, plugin);
    const Observation* dates = LastPoint(call, "payment_due.dates");
    // A nonzero se_paga means the control let the loan through this time, so its dates would not
    // explain the stored hold.
    const Observation* after = LastPoint(call, "run.payment_due");
    // Held back again: the call that the run made, made once more.
    if (dates == nullptr || after == nullptr || after->at.se_paga != 0) {
      ++missing;
      continue;
    }
    held.due = DateOf(dates->at.f_pagar);
    held.control = DateOf(dates->at.f_ct_ctl);
  }
  if (missing > 0) {
    list.dates_note = std::to_string(missing) +
                      " loan(s) show no dates: their input has changed since the run, so that "
                      "the plug-in no longer holds them back as the run read them";
  }
}

}  // namespace pgksi::payroll
