// demo/demo.h: a synthetic payroll to try the engine on.
//
// The demo payroll has a year of periods for a weekly, a 14-day, a
// semi-monthly and a monthly payroll type; loan concepts with and without
// interest and insurance; loans of both installment modes ("A", "V") and
// both year bases ("J" and the 360-day year), with the fields that either
// interest method reads; insurance above and below its threshold; loans
// amortized at another rhythm than their payroll, with payment control on
// for their concept; ledger rows with and without a marker; a balance for
// each loan's capital concept; and a few traced concepts.
//
// The amounts are of the size a real payroll has: loan amounts from a few
// hundred (salary advances) to 300,000 (housing), rates of 6 to 28 % a
// year, installments of an annuity over the loan's term, and insurance
// premiums of 0.025 to 0.16 % of the loan amount a month (TASA_SEG 25 to
// 160 with DIV_SEG 30: a housing loan of 153,000 pays about 27 a
// fortnight). The loans' dates are those a running payroll leaves: the last
// deduction at the end of the last period before the demo's year (or an
// earlier period of the amortization interval), and the last interest date
// at that end, or at the start of a loan newer than it (empty for half of
// those, for the day-count method to fill). So the first period of every
// payroll type, under either interest method, charges no loan more interest
// than its installment; the demo holds no loan that means to show that case.
//
// The same options give the same database, byte for byte in its rows. Rows
// are generated and inserted one loan at a time, so memory stays bounded
// whatever the number of loans.
#ifndef PGKSI_DEMO_DEMO_H_
#define PGKSI_DEMO_DEMO_H_

#include <atomic>
#include <cstdint>
#include <string>

namespace pgksi::payroll {

class Database;

struct DemoOptions {
  std::int64_t loans = 5000;
  std::uint64_t seed = 1;
  // The value of the system variable MSP:TpCalcInt: "N" selects the normal
  // interest method, "D" the day-count method.
  std::string interest_method = "N";
  // When set (a payroll type code of the demo: SEM, CAT, QUI or MEN), every
  // employee is of that payroll type, so that one of its periods holds every
  // loan; otherwise employees are spread over the four types. The loans are
  // otherwise the same as without it.
  std::string payroll_type = "";
  // Only the schema: no payroll types, periods, concepts or loans.
  bool schema_only = false;
  // The payroll's currency (META currency), an ISO 4217 code, and its minor
  // units (META money_decimals). Empty: no currency row, 2 decimals.
  std::string currency = "USD";
  int money_decimals = 2;
};

struct DemoCounts {
  std::int64_t payroll_types = 0;
  std::int64_t periods = 0;
  std::int64_t concepts = 0;
  std::int64_t employees = 0;
  std::int64_t loans = 0;
  std::int64_t ledger_rows = 0;
  std::int64_t balances = 0;
};

// Fills `db`, which holds the schema and no rows, in the caller's
// transaction. Between loans it looks at `*stop` (when given) and, once it is
// set, throws Error(kFailure). REQUIRES: options.loans >= 0.
DemoCounts FillDemo(Database& db, const DemoOptions& options,
                    const std::atomic<bool>* stop = nullptr);

// Writes a new demo payroll database at `path`. The database is built in a
// temporary file beside `path` and renamed to `path` only once complete and
// on disk, so a demo that fails or is stopped leaves no database at `path`
// (and removes its temporary file). An existing `path` is refused
// (kBadInput) unless `replace`. Throws Error.
DemoCounts WriteDemoDatabase(const std::string& path, const DemoOptions& options, bool replace,
                             const std::atomic<bool>* stop = nullptr);

}  // namespace pgksi::payroll

#endif  // PGKSI_DEMO_DEMO_H_
