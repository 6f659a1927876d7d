/*
 * Turns a RunSummary into one line of JSON text. RunSummaryJson builds the nested parts first, the
 * concept totals and the shard's state, then joins them with the plain counts and the loan lists
 * in one object and dumps it. Top-level values that do not apply to a run are written as null
 * rather than left out, so that the top-level keys are the same for every run.
 */
#include "run/summary_json.h"

#include <nlohmann/json.hpp>

#include "run/shard_run.h"

namespace pgksi::payroll {
namespace {

using nlohmann::json;

json Loans(const std::vector<RunSummary::LoanNote>& notes) {
  json list = json::array();
  for (const RunSummary::LoanNote& n : notes) {
    list.push_back({{"n_prestamo", n.n_prestamo}, {"note", n.note}});
  }
  return list;
}

// Unlike Loans, each entry here carries the employee too.
json HeldBackLoans(const std::vector<RunSummary::LoanNote>& notes) {
  json list = json::array();
  for (const auto& n : notes) {
    list.push_back({{"n_prestamo", n.n_prestamo}, {"empleado", n.empleado}, {"note", n.note}});
  }
  return list;
}

json IntList(const std::vector<int>& list) {
  // Starting from json::array() makes an empty list print as [], where a default json value would
  // print as null.
  json out = json::array();
  for (int n : list) out.push_back(n);
  return out;
}

}  // namespace

std::string RunSummaryJson(const RunSummary& s) {
  // An explicit object, so that a run without concepts gives {} and not null.
  json concepts = json::object();
  for (const auto& [code, total] : s.concepts) {
    concepts[code] = {{"rows", total.rows}, {"total", total.total}};
  }
  // Stays null when the run has no shard number above 0.
  json shard = nullptr;
  if (s.shard > 0) {
    shard = {{"index", s.shard}, {"count", s.shards}};
    // A dry run reports just its index and count: the keys about committed shards are left out,
    // not set to null.
    if (!s.dry_run) {
      // The run counts as complete exactly when this list is empty, so the list and the flag
      // cannot disagree.
      const std::vector<int> missing =
          ShardState{s.shards, s.shards_committed}.Missing();
      shard["committed"] = IntList(s.shards_committed);
      shard["missing"] = IntList(missing);
      shard["run_complete"] = missing.empty();
    }
  }
  // The interest method goes in as a one-character string because the library would write a bare
  // char as a number. In dump, the indent of -1 keeps everything on one line, false leaves
  // non-ASCII text as UTF-8, and the replace handler substitutes bad bytes where the default
  // handler would throw.
  return json({{"period", s.period},
               {"payroll_type", s.payroll_type},
               {"f_ini", s.f_ini},
               {"f_fin", s.f_fin},
               {"interest_method", std::string(1, s.interest_method)},
               {"currency", s.money.currency.empty() ? json(nullptr) : json(s.money.currency)},
               {"money_decimals", s.money.decimals},
               {"dry_run", s.dry_run},
               {"run_id", s.dry_run ? json(nullptr) : json(s.run_id)},
               {"shard", shard},
               {"loans_seen", s.loans_seen},
               {"calculated", s.calculated},
               {"held_back", s.held_back},
               {"held_back_loans", HeldBackLoans(s.held_back_loans)},
               {"rejected", s.rejected},
               {"warnings", s.warnings},
               {"rows", s.rows},
               {"trace_lines", s.trace_lines},
               {"loans_updated", s.loans_updated},
               {"ledger_alerts", s.ledger_alerts},
               {"concepts", concepts},
               {"rejected_loans", Loans(s.rejected_loans)},
               {"alert_loans", Loans(s.alert_loans)},
               {"elapsed_seconds", s.elapsed_seconds}})
             .dump(-1, ' ', false, json::error_handler_t::replace) +
         "\n";
}

}  // namespace pgksi::payroll
