// posting/post.h: `pgksi post`, the close of a payroll period.
//
// Posting makes a period's stored run final and carries it into the loans,
// as a payroll close does. The rules (docs/posting.md) belong to the engine:
// the plug-in only calculates one period of one loan, and what the engine
// keeps of it between periods is the engine's decision. In one write
// transaction, for the period's run:
//
//   1. each capital row lowers its loan's balance: SLD.SALDO of the loan
//      and the row's concept, less the row's amount, rounded to the
//      currency's minor units (META money_decimals; posting/rules.h);
//   2. MSP.F_ULT_DSCTO becomes the period's end for each loan that
//      produced a row;
//   3. MSP.F_ULT_INT becomes the period's end for each loan whose interest
//      the day-count method charged: the value of MSP:TpCalcInt that the
//      run read (RUN.TP_CALC_INT) selects the day-count method and the loan
//      has an interest row;
//   4. every value replaced is logged (CHANGE_LOG, KIND 'post'), the post
//      is recorded with its range of the log (POST), the payroll's change
//      count advances, and the period is marked posted (CPR.ESTADO): it can
//      be neither run nor posted again until it is reopened
//      (posting/reopen.h).
//
// What a post will not carry, it refuses, changing nothing:
//   - a period of which an earlier period of the same payroll type (earlier
//     CPR.F_INI) is still open: periods are posted in date order, each
//     starting from where the one before it left the loans;
//   - a stale run: one that read the payroll before a later import, post or
//     reopen (RUN.CHANGE_COUNT is not the change count now), whose rows
//     were calculated from loans that are no longer as it read them;
//   - a run of shards of which some are not stored (store/run_shards.h):
//     its rows are those of part of the loans;
//   - a run that left loans out for bad input (RUN.REJECTED), unless the
//     caller accepts them (PostOptions::accept_rejected).
// Result rows are never changed: what the plug-in calculated is posted as
// it is, and what looks wrong in it is listed in the summary.
#ifndef PGKSI_POSTING_POST_H_
#define PGKSI_POSTING_POST_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pgksi::payroll {

class Database;
struct Actor;

struct PostOptions {
  // Post a run that left loans out for bad input (RUN.REJECTED > 0); they
  // are listed in the summary, and keep their state.
  bool accept_rejected = false;
  // Who posts (store/actor.h): the post is recorded in the audit
  // (store/audit.h), stored or not, and the four-eyes rule
  // (posting/four_eyes.h) keeps them from posting a run they stored. None:
  // not audited, and refused while the rule is on.
  const Actor* actor = nullptr;
};

struct PostSummary {
  // A loan named in one of the summary's lists, and why.
  struct LoanNote {
    std::string n_prestamo;
    std::string note;
  };
  // The most loans that a list names; every one is counted.
  static constexpr std::size_t kListedLoans = 20;

  std::string period;  // UTF-8, as stored
  std::string f_fin;   // the period's end, 'YYYY-MM-DD'
  std::int64_t run_id = 0;
  char interest_method = 'N';
  int money_decimals = 2;               // the decimals balances are kept in
  std::string currency;                 // META currency; empty when none is set
  std::int64_t balances_lowered = 0;    // capital rows carried into SLD
  double capital_total = 0;             // their sum
  double shown_capital_total = 0;       // the sum of their amounts as shown (base/money.h)
  std::int64_t last_deduction_set = 0;  // loans whose F_ULT_DSCTO became f_fin
  std::int64_t last_interest_set = 0;   // loans whose F_ULT_INT became f_fin

  // Loans the run left out (REJECTED), posted without them.
  std::int64_t rejected = 0;
  std::vector<LoanNote> rejected_loans;
  // Balances of the loans the post carried that it leaves strictly between
  // 0 and 1: the plug-in rounds a balance to whole units, so it never clears
  // them while it charges the loan's insurance.
  std::int64_t small_balances = 0;
  std::vector<LoanNote> small_balance_loans;
  // Balances the post changed and left below 0: the run's capital rows
  // took more than the balance.
  std::int64_t below_zero = 0;
  std::vector<LoanNote> below_zero_loans;
};

// Posts `period` on `db`, open for writing. Throws Error(kBadInput), and
// changes nothing, when the period is unknown, already posted, comes after
// an open period of its type, was never run, has a stale or incomplete run
// or one with rejected loans (without options.accept_rejected), or when a capital row's
// loan has no balance for its concept in SLD; other kinds when the database
// fails.
PostSummary PostPeriod(Database& db, const std::string& period, const PostOptions& options = {});

// The summary as lines of text, ending with a newline.
std::string FormatPostSummary(const PostSummary& summary);

}  // namespace pgksi::payroll

#endif  // PGKSI_POSTING_POST_H_
