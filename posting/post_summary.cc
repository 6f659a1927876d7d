/*
 * Turns a finished post's PostSummary into a report for people (FormatPostSummary) or one JSON
 * object (PostSummaryJson). Both only read the summary, so neither needs the database. They share
 * the capped lists of loan notes but treat an empty one differently: the text drops its section,
 * the JSON keeps a zero count and an empty array.
 */
#include "posting/post_summary.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/json_line.h"
#include "base/money.h"
#include "base/values.h"

namespace pgksi::payroll {
namespace {

// `count` is the full tally and `loans` only the notes kept, so the two can differ. For the
// balance sections the tally is of balances, and a loan with two such balances is named twice.
void AppendLoans(std::string& out, const char* heading, std::int64_t count,
                 const std::vector<PostSummary::LoanNote>& loans, const char* why) {
  if (count == 0) return;
  // The widths match the columns of the fixed lines in FormatPostSummary. A 20-character heading
  // and the longest 64-bit count take 45 characters, so 96 hold the line; `why`, which is longer,
  // is appended to the string instead.
  char buf[96];
  std::snprintf(buf, sizeof buf, "  %-20s %10lld  ", heading, static_cast<long long>(count));
  out += buf;
  out += why;
  // With 5 counted and 3 kept, the heading adds "(the first 3 named)".
  if (count > static_cast<std::int64_t>(loans.size())) {
    out += " (the first " + std::to_string(loans.size()) + " named)";
  }
  out += ":\n";
  for (const PostSummary::LoanNote& loan : loans) {
    out += "    " + loan.n_prestamo + ": " + loan.note + "\n";
  }
}

// Starting from array() makes an empty list print as [] and not null.
nlohmann::json Loans(const std::vector<PostSummary::LoanNote>& notes) {
  nlohmann::json list = nlohmann::json::array();
  for (const PostSummary::LoanNote& n : notes) {
    list.push_back({{"n_prestamo", n.n_prestamo}, {"note", n.note}});
  }
  return list;
}

}  // namespace

// The total shown is the sum of amounts each rounded first, so it agrees with rows added up as
// displayed.
std::string FormatPostSummary(const PostSummary& s) {
  char buf[640];
  std::snprintf(buf, sizeof buf,
                "pgksi post: period %s posted (run %lld, period end %s, interest method %c)\n"
                "  balances lowered     %10lld  capital total %s, balances kept to %d decimals\n"
                "  last deduction set   %10lld  MSP F_ULT_DSCTO = %s\n"
                "  last interest set    %10lld  MSP F_ULT_INT = %s%s\n",
                s.period.c_str(), static_cast<long long>(s.run_id), s.f_fin.c_str(),
                s.interest_method, static_cast<long long>(s.balances_lowered),
                MoneyFormat{s.money_decimals, s.currency}
                    .WithCurrency(s.shown_capital_total)
                    .c_str(),
                s.money_decimals,
                static_cast<long long>(s.last_deduction_set), s.f_fin.c_str(),
                static_cast<long long>(s.last_interest_set), s.f_fin.c_str(),
                s.interest_method == 'D' ? "" : " (normal method: none)");
  std::string out = buf;
  AppendLoans(out, "rejected loans", s.rejected, s.rejected_loans,
              "left out of the run for bad input (REJECTED), posted without them, their loans "
              "unchanged");
  AppendLoans(out, "balances under 1", s.small_balances, s.small_balance_loans,
              "left between 0 and 1: the plug-in rounds balances to whole units, so it never "
              "clears these while it charges insurance");
  AppendLoans(out, "balances below 0", s.below_zero, s.below_zero_loans,
              "taken below 0 by the run's capital rows; posted as they are (the rows are the "
              "plug-in's, and posting never changes them)");
  return out;
}

// capital_total is the unrounded sum, so it can differ from the text: two rows of 0.004 at 2
// decimals give 0.008 here and 0 there. An empty currency becomes null. The method is wrapped in a
// string because a bare char would be written as a number.
std::string PostSummaryJson(const PostSummary& s) {
  return JsonLine({{"period", s.period},
                   {"f_fin", s.f_fin},
                   {"run_id", s.run_id},
                   {"interest_method", std::string(1, s.interest_method)},
                   {"money_decimals", s.money_decimals},
                   {"currency", s.currency.empty() ? nlohmann::json(nullptr)
                                                   : nlohmann::json(s.currency)},
                   {"balances_lowered", s.balances_lowered},
                   {"capital_total", s.capital_total},
                   {"last_deduction_set", s.last_deduction_set},
                   {"last_interest_set", s.last_interest_set},
                   {"rejected", s.rejected},
                   {"rejected_loans", Loans(s.rejected_loans)},
                   {"small_balances", s.small_balances},
                   {"small_balance_loans", Loans(s.small_balance_loans)},
                   {"below_zero", s.below_zero},
                   {"below_zero_loans", Loans(s.below_zero_loans)}});
}

}  // namespace pgksi::payroll
