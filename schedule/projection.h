// schedule/projection.h: a loan carried through coming periods, one real
// call of the plug-in a period.
//
// A projection is what `pgksi run` and then `pgksi post` of each period in
// turn would do to one loan, done in memory: for each period, the loan model
// gets the period's CPR record and PGKSI is called through the call step
// (call/call_step.h), exactly as a run calls it; the loan fields that the
// plug-in fills in its buffer (MSP:F_Ult_Int, MSP:Per_I) are kept as a run
// saves them; then the posting rules (posting/rules.h) carry the period's
// rows into the loan's balances and dates, as a post does. The next period
// starts from the result. The ledger rows stay as read: neither a run nor a
// post writes LIB.
//
// Since the figures come from the plug-in itself, a preview cannot drift
// from what the payroll then deducts.
//
// The projection ends at the first of:
//   - the balance of the loan's capital concept at 0 or below (paid off);
//   - the number of periods asked for;
//   - without such a number, the bound (a loan that does not pay off in it);
//   - a run of periods in a row without a capital row (stalled: the loan
//     would never pay off, because the installment does not cover the
//     interest, a balance below one whole unit is no longer charged, or the
//     ledger's pending amounts hold the capital at 0).
#ifndef PGKSI_SCHEDULE_PROJECTION_H_
#define PGKSI_SCHEDULE_PROJECTION_H_

#include <optional>
#include <string>
#include <vector>

#include "call/call_step.h"
#include "model/loan.h"
#include "schedule/coming_periods.h"

namespace pgksi::payroll {

// Where a projection ends.
struct ScheduleLimits {
  std::optional<int> periods;  // stop after this many periods; none: until paid off
  int bound = 600;             // without `periods`, the most periods projected
  // This many periods in a row without a capital row (held back or not) end
  // the projection as stalled: more than a year of the shortest rhythm, so
  // that a capital charged only in some months of the year is still seen.
  int stall = 60;
};

// What starts a projection.
struct ProjectionInput {
  Loan loan;  // the loan model as a run of the first period reads it
  // loan.ledger holds exactly the rows that the plug-in's statement
  // delivers (CallStep::Call).
  bool ledger_complete = false;
  // The currency's minor units (store/meta.h MoneyDecimals), for posting.
  int money_decimals = 2;
  // The periods that exist, in order: the database's, or a case's one.
  std::vector<SchedulePeriod> known;
  // When `known` is empty, the periods are made after this one.
  SchedulePeriod seed;
  double tnm_dias = 0;  // TNM:Dias, for periods made from the rhythm
};

enum class ScheduleEnd {
  kPaidOff,         // the capital balance reached 0
  kAlreadyPaidOff,  // it was at 0 or below before the first period: nothing projected
  kPeriods,         // the number of periods asked for
  kBound,           // the bound, still not paid off
  kStalled,         // no capital in `stall` periods in a row
};

// "paid off", "already paid off", "periods", "bound", "stalled".
const char* ScheduleEndName(ScheduleEnd end);

// One period of a projection.
struct ProjectedPeriod {
  SchedulePeriod period;
  bool held_back = false;         // the payment-due control held the loan back
  std::vector<CallResult::Row> rows;  // concept codes UTF-8, in the order of the call
  double balance_after = 0;       // the capital concept's balance once posted

  // Sums of the rows by rule; `total` of every row.
  double interest = 0, capital = 0, insurance = 0, total = 0;
};

struct Schedule {
  std::string capital_concept;  // CMP:Cpt_Capital, UTF-8
  double balance_before = 0;    // its balance before the first period
  std::vector<ProjectedPeriod> periods;
  std::optional<std::string> paid_off;  // the code of the period that paid it off
  ScheduleEnd end = ScheduleEnd::kPeriods;
  std::string end_text;  // why it ended, in words
};

// Projects `input.loan` through `input.known` and then through periods made
// from the rhythm of the last of them (schedule/coming_periods.h), calling the
// plug-in through `step`. Throws Error(kBadInput) when a capital row's
// concept has no balance (a post would refuse the loan), and when the call
// stops at the stop message of a failed ledger query.
Schedule Project(CallStep& step, ProjectionInput input, const ScheduleLimits& limits);

}  // namespace pgksi::payroll

#endif  // PGKSI_SCHEDULE_PROJECTION_H_
