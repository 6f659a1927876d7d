/*
 * Turns the result of a post or a reopen into one line of JSON: each public function builds one
 * object, any loan lists going through Loans, and Dump serializes it.
 */
#include "posting/summary_json.h"

#include <nlohmann/json.hpp>

namespace pgksi::payroll {
namespace {

using nlohmann::json;

json Loans(const std::vector<PostSummary::LoanNote>& notes) {
  // Made an array at once because a default json is null: with no notes the list prints as [] and
  // not null.
  json list = json::array();
  for (const PostSummary::LoanNote& n : notes) {
    list.push_back({{"n_prestamo", n.n_prestamo}, {"note", n.note}});
  }
  return list;
}

// One line; bytes that are not UTF-8 become U+FFFD rather than an exception.
std::string Dump(const json& object) {
  // The indent of -1 gives the compact form and line breaks inside texts are escaped, so the
  // newline added here is the only one.
  return object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string PostSummaryJson(const PostSummary& s) {
  // A bare char would be written as a number, hence the one-character string; an empty currency
  // becomes null.
  return Dump({{"period", s.period},
               {"f_fin", s.f_fin},
               {"run_id", s.run_id},
               {"interest_method", std::string(1, s.interest_method)},
               {"money_decimals", s.money_decimals},
               {"currency", s.currency.empty() ? json(nullptr) : json(s.currency)},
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

std::string ReopenSummaryJson(const ReopenSummary& s) {
  return Dump({{"period", s.period},
               {"run_id", s.run_id},
               {"values_restored", s.values_restored},
               {"balances_restored", s.balances_restored},
               {"was_marked_open", s.was_marked_open}});
}

}  // namespace pgksi::payroll
