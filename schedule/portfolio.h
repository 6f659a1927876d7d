// schedule/portfolio.h: every loan of a payroll projected through its coming
// periods, summed period by period: the payroll's cash-flow forecast.
//
// Each loan is projected exactly as `pgksi schedule` projects it
// (schedule/projection.h: a real call of the plug-in a period, the posting
// rules in memory after it), from the first open period of its payroll type,
// for the same number of periods; the forecast sums, for every payroll type
// and period, the loans charged, held back and paid off, the interest,
// capital and insurance deducted, and the capital balance outstanding after
// the period. A loan paid off stays in the outstanding balance with the
// balance it was left at.
//
// The loans are read and projected in chunks of kForecastChunk loans in the
// order of N_PRESTAMO, one chunk after another (`jobs` 1) or dealt to `jobs`
// processes, each with its own connection, plug-in host and result queue.
// Each chunk is summed by itself and the chunks' sums are added in chunk
// order, so the figures are the same, to the last bit, for every number of
// jobs. Memory stays flat in the number of loans: one chunk's loans at a
// time in each process, and a chunk's sums.
//
// The database is only read: the forecast writes nothing.
#ifndef PGKSI_SCHEDULE_PORTFOLIO_H_
#define PGKSI_SCHEDULE_PORTFOLIO_H_

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/money.h"
#include "call/plugin.h"
#include "schedule/coming_periods.h"

namespace pgksi::payroll {

class Database;

// Loans a chunk holds: enough that a chunk's sums are negligible beside its
// calls, few enough that a forecast of a few thousand loans still spreads
// over several jobs.
inline constexpr std::int64_t kForecastChunk = 512;

struct ForecastOptions {
  std::optional<std::string> payroll_type;  // none: every payroll type with loans
  int periods = 12;                         // how many periods each loan is projected
  int jobs = 1;                             // processes that project chunks at once
  // When set, one CSV line a loan, period and result row (header included):
  // period, payroll type, employee, loan, concept, amount, rule, balance
  // after; in the order of payroll type, loan and period.
  std::ostream* detail = nullptr;
};

// One period of one payroll type.
struct ForecastPeriod {
  std::string payroll_type;
  SchedulePeriod period;
  std::int64_t loans = 0;      // loans with a balance going into the period
  std::int64_t charged = 0;    // loans with a result row in it
  std::int64_t held_back = 0;  // loans held back by the payment-due control
  std::int64_t paid_off = 0;   // loans whose balance it took to 0
  double interest = 0, capital = 0, insurance = 0;
  double balance_after = 0;  // capital balances outstanding once posted
};

// A loan that is left out of the forecast, and why.
struct ForecastSkip {
  std::string n_prestamo;
  std::string reason;
};

struct Forecast {
  MoneyFormat money;                    // META money_decimals and currency
  std::vector<ForecastPeriod> periods;  // by payroll type (in code order), then period
  std::int64_t loans = 0;               // loans projected
  std::int64_t already_paid_off = 0;    // loans whose balance was 0 or below already
  std::int64_t skipped = 0;             // loans left out: input a run would reject
  std::vector<ForecastSkip> first_skipped;  // the first kMaxListedSkips of them
};
inline constexpr std::size_t kMaxListedSkips = 20;

// Forecasts the payroll of the database `db_path` (opened for reading, by
// each job on its own connection). Throws Error(kBadInput) for an unknown
// payroll type, one without periods, or a period that a run would refuse;
// kFailure when a job fails or dies; other kinds when the database fails.
Forecast ForecastPortfolio(const std::string& db_path, EntryPoint pgksi,
                           const ForecastOptions& options);

// The same over the connection `db`, open for reading, in one job: it never
// forks, so that a program with threads (the service) may call it; a child
// forked without exec from such a program could wait forever on a lock that
// another thread held at the fork. Throws Error(kBadInput) when
// options.jobs is above 1, and as above.
Forecast ForecastPortfolio(Database& db, EntryPoint pgksi, const ForecastOptions& options);

}  // namespace pgksi::payroll

#endif  // PGKSI_SCHEDULE_PORTFOLIO_H_
