// posting/post_summary.h: what a post of a period did (posting/post.h), as
// text and as JSON.
#ifndef PGKSI_POSTING_POST_SUMMARY_H_
#define PGKSI_POSTING_POST_SUMMARY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pgksi::payroll {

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

// The summary as lines of text, ending with a newline.
std::string FormatPostSummary(const PostSummary& summary);

// The summary as one JSON object on one line (the fields are listed in
// docs/cli.md): texts UTF-8 as stored, the capital total the exact sum, not
// its rounded display; a list holds the loans named, its count all of them.
std::string PostSummaryJson(const PostSummary& summary);

}  // namespace pgksi::payroll

#endif  // PGKSI_POSTING_POST_SUMMARY_H_
